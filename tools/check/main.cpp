// vorlaxen-check [--json] DB: reports everything in a database file that
// would make lookups wrong. Exit 0 for a sound file, 1 for a damaged one, 2
// for a usage error or a file that cannot be read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "format.h"

namespace {

const char usage[] =
    "usage: vorlaxen-check [--json] [--max-listed N] DB\n"
    "Checks the structure of a vorlaxen database file: header values, row order,\n"
    "the closing rows, the indexes and every string the rows point to.\n"
    "  --json          one JSON object instead of text\n"
    "  --max-listed N  list at most N problems of each kind (default 20); all are counted\n"
    "Exit status: 0 sound, 1 damaged, 2 usage error or unreadable file.\n";

int usage_error(const std::string& message) {
  std::fprintf(stderr, "vorlaxen-check: %s\n%s", message.c_str(), usage);
  return 2;
}

// Reads at most limit bytes; the size is the file's whole size.
bool read_file(const std::string& path, uint64_t limit, std::vector<uint8_t>& bytes,
               uint64_t& size, std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    error = std::strerror(errno);
    close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
    close(fd);
    return false;
  }
  size = static_cast<uint64_t>(st.st_size);
  bytes.resize(static_cast<size_t>(std::min(size, limit)));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;  // the file shrank while we read it
    done += static_cast<size_t>(n);
  }
  bytes.resize(done);
  if (done < std::min(size, limit)) size = done;
  close(fd);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  size_t max_listed = 20;
  std::string path;
  bool have_path = false;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && (arg == "--help" || arg == "-h")) {
      std::fputs(usage, stdout);
      return 0;
    } else if (!options_done && arg == "--json") {
      json = true;
    } else if (!options_done && arg == "--max-listed") {
      if (i + 1 >= argc) return usage_error("--max-listed needs a number");
      char* end = nullptr;
      errno = 0;
      const unsigned long long n = std::strtoull(argv[++i], &end, 10);
      if (errno != 0 || end == argv[i] || *end != '\0') {
        return usage_error(std::string("--max-listed: not a number: ") + argv[i]);
      }
      max_listed = static_cast<size_t>(n);
    } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
      return usage_error("unknown option " + arg);
    } else if (have_path) {
      return usage_error("only one database file can be checked at a time");
    } else {
      path = arg;
      have_path = true;
    }
  }
  if (!have_path) return usage_error("no database file given");

  std::vector<uint8_t> bytes;
  uint64_t size = 0;
  std::string error;
  // Lookups read nothing beyond the last addressable offset.
  if (!read_file(path, vorlaxen::format::MAX_OFFSET + 1, bytes, size, error)) {
    std::fprintf(stderr, "vorlaxen-check: cannot read %s: %s\n", path.c_str(), error.c_str());
    return 2;
  }
  const vorlaxen::check::report r =
      vorlaxen::check::check_database(bytes.data(), bytes.size(), size, max_listed);
  const std::string out = json ? vorlaxen::check::format_json(r, path)
                               : vorlaxen::check::format_text(r, path);
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "vorlaxen-check: cannot write the report: %s\n", std::strerror(errno));
    return 2;
  }
  return r.sound() ? 0 : 1;
}
