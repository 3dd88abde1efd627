// Read system calls per lookup in file I/O mode, counted by wrappers around
// the C library's read calls that this program defines in place of them.
//
//   vorlaxen_fileio_reads NAME=FILE... [--count=N]
//
// Prints one line per database, family and field selection:
//   reads NAME ipv4|ipv6 country_short|all CALLS_PER_LOOKUP BYTES_PER_LOOKUP
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "addresses.h"
#include "vorlaxen.h"
#include "vorlaxen_records.h"

namespace {
// Both totals run for the whole process and are not reset; main takes differences around each
// measured loop.
unsigned long long read_calls = 0;
unsigned long long read_bytes = 0;

ssize_t counted(long result) {
  // A call that fails or reaches the end of the file still counts as a call, but adds no bytes.
  ++read_calls;
  if (result > 0) read_bytes += static_cast<unsigned long long>(result);
  return static_cast<ssize_t>(result);
}
}  // namespace

extern "C" {
// Goes to the kernel through syscall, because calling the C library's pread here would come back
// to this function.
ssize_t pread(int fd, void* buf, size_t n, off_t off) { return counted(syscall(SYS_pread64, fd, buf, n, off)); }
ssize_t pread64(int fd, void* buf, size_t n, off_t off) { return counted(syscall(SYS_pread64, fd, buf, n, off)); }
ssize_t read(int fd, void* buf, size_t n) { return counted(syscall(SYS_read, fd, buf, n)); }
ssize_t readv(int fd, const struct iovec* iov, int n) { return counted(syscall(SYS_readv, fd, iov, n)); }
ssize_t preadv(int fd, const struct iovec* iov, int n, off_t off) {
  // The kernel takes the offset in two halves; on 64-bit Linux the first holds all of it, so the
  // second is 0.
  return counted(syscall(SYS_preadv, fd, iov, n, off, 0));
}
}

int main(int argc, char** argv) {
  size_t count = 100000;
  int databases = 0;
  const auto v4 = vorlaxen::bench::random_ipv4();
  const auto v6 = vorlaxen::bench::random_ipv6();
  // The flags are read in a pass of their own, so --count also applies to databases named before
  // it.
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--count=", 8) == 0) count = std::strtoul(argv[i] + 8, nullptr, 10);
  }
  for (int i = 1; i < argc; ++i) {
    const char* eq = std::strchr(argv[i], '=');
    // The test for "--" comes first because --count=N contains an equals sign too and would pass
    // for a database.
    if (std::strncmp(argv[i], "--", 2) == 0 || eq == nullptr) continue;
    const std::string name(argv[i], static_cast<size_t>(eq - argv[i]));
    vorlaxen::db_handle* h = vorlaxen::db_open(eq + 1);
    if (h == nullptr || vorlaxen::db_set_lookup_mode(h, vorlaxen::LOOKUP_FILE_IO) != 0) return 1;
    ++databases;
    for (int family = 0; family < 2; ++family) {
      const auto& list = family == 0 ? v4 : v6;
      for (const bool all : {false, true}) {
        const size_t n = count < list.size() ? count : list.size();
        // Taken after opening and choosing the mode, so the reads of those steps stay out of the
        // figures.
        const unsigned long long calls0 = read_calls, bytes0 = read_bytes;
        for (size_t k = 0; k < n; ++k) {
          vorlaxen::record_free(vorlaxen::db_query(h, list[k].data(), list[k].size(),
                                                   all ? vorlaxen::MASK_ALL : vorlaxen::MASK_COUNTRY_SHORT));
        }
        // For example, 250000 calls over 100000 lookups print as 2.500.
        std::printf("reads %s %s %s %.3f %.1f\n", name.c_str(), family == 0 ? "ipv4" : "ipv6",
                    all ? "all" : "country_short", static_cast<double>(read_calls - calls0) / n,
                    static_cast<double>(read_bytes - bytes0) / n);
      }
    }
    vorlaxen::db_close(h);
  }
  if (databases == 0) {
    std::fprintf(stderr, "usage: %s NAME=FILE... [--count=N]\n", argv[0]);
    return 2;
  }
  return 0;
}
