// What attaching to an existing shared area costs a second process: read
// calls on its database file while it attaches (counted by wrappers that
// this program defines in place of the C library's), and memory (from
// /proc/self/smaps_rollup) before and after attaching and after lookups.
//
//   vorlaxen_attach_probe FILE [--lookups=N]
//
// Creates the area from FILE, starts itself as a second process that
// attaches and measures, then closes and removes the area. Prints
// "attach KEY VALUE" lines; memory in KiB.
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "addresses.h"
#include "internal.h"
#include "vorlaxen.h"
#include "vorlaxen_records.h"

extern char** environ;

namespace {
int watched_fd = -1;
long long watched_reads = 0;
long counted(int fd, long result) {
  if (fd == watched_fd && watched_fd >= 0) ++watched_reads;
  return result;
}
}  // namespace

extern "C" {
ssize_t pread(int fd, void* buf, size_t n, off_t off) { return counted(fd, syscall(SYS_pread64, fd, buf, n, off)); }
ssize_t pread64(int fd, void* buf, size_t n, off_t off) { return counted(fd, syscall(SYS_pread64, fd, buf, n, off)); }
ssize_t read(int fd, void* buf, size_t n) { return counted(fd, syscall(SYS_read, fd, buf, n)); }
ssize_t readv(int fd, const struct iovec* iov, int n) { return counted(fd, syscall(SYS_readv, fd, iov, n)); }
ssize_t preadv(int fd, const struct iovec* iov, int n, off_t off) {
  return counted(fd, syscall(SYS_preadv, fd, iov, n, off, 0));
}
}

namespace {

using namespace vorlaxen;

std::map<std::string, long long> proc_values(const char* path) {
  std::map<std::string, long long> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream rest(line.substr(colon + 1));
    long long v = 0;
    if (rest >> v) out[line.substr(0, colon)] = v;
  }
  return out;
}

// Rss of this process's mapping of the shared area, in KiB.
long long area_rss() {
  std::ifstream in("/proc/self/smaps");
  std::string line;
  bool in_area = false;
  while (std::getline(in, line)) {
    if (line.find("-") != std::string::npos && line.find(" ") != std::string::npos &&
        std::isxdigit(static_cast<unsigned char>(line[0])) && line.find(':') > line.find(' ')) {
      in_area = line.find(SHARED_MEMORY_NAME + 1) != std::string::npos;
      continue;
    }
    if (in_area && line.rfind("Rss:", 0) == 0) return std::atoll(line.c_str() + 4);
  }
  return 0;
}

int attach(const char* file, size_t lookups) {
  const auto v4 = bench::random_ipv4(lookups / 2);
  const auto v6 = bench::random_ipv6(lookups / 2);
  db_handle* h = db_open(file);
  if (h == nullptr) return 1;
  const auto mem0 = proc_values("/proc/self/smaps_rollup");
  watched_fd = h->file.fd;
  if (db_set_lookup_mode(h, LOOKUP_SHARED_MEMORY) != 0) return 1;
  const long long attach_reads = watched_reads;
  watched_fd = -1;
  const auto mem1 = proc_values("/proc/self/smaps_rollup");
  for (const auto* list : {&v4, &v6}) {
    for (const auto& a : *list) record_free(db_query(h, a.data(), a.size(), MASK_ALL));
  }
  const auto mem2 = proc_values("/proc/self/smaps_rollup");
  const long long mapped = area_rss();
  std::printf("attach file_reads_while_attaching %lld\n", attach_reads);
  for (const char* key : {"Rss", "Pss", "Private_Clean", "Private_Dirty"}) {
    std::printf("attach %s_after_attach %lld\n", key, mem1.at(key) - mem0.at(key));
    std::printf("attach %s_after_lookups %lld\n", key, mem2.at(key) - mem0.at(key));
  }
  std::printf("attach area_pages_mapped_kib %lld\n", mapped);
  std::printf("attach lookups %zu\n", v4.size() + v6.size());
  db_close(h);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [--lookups=N]\n", argv[0]);
    return 2;
  }
  size_t lookups = 2000;
  for (int i = 2; i < argc; ++i) {
    if (std::strncmp(argv[i], "--lookups=", 10) == 0) lookups = std::strtoul(argv[i] + 10, nullptr, 10);
  }
  if (argc > 2 && std::strcmp(argv[argc - 1], "--second") == 0) return attach(argv[1], lookups);

  db_delete_shm();
  db_handle* first = db_open(argv[1]);
  if (first == nullptr || db_set_lookup_mode(first, LOOKUP_SHARED_MEMORY) != 0) return 1;
  std::printf("attach file_kib %lld\n", static_cast<long long>(first->file.image_size / 1024));
  std::fflush(stdout);
  std::string lookups_arg = "--lookups=" + std::to_string(lookups);
  char* child_argv[] = {argv[0], argv[1], lookups_arg.data(), const_cast<char*>("--second"), nullptr};
  pid_t pid;
  int status = 1;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, child_argv, environ) == 0) waitpid(pid, &status, 0);
  db_close(first);
  db_delete_shm();
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
