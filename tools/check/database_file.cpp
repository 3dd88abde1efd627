/*
 * Loads the front of a file through a single descriptor, so the kind and size checked belong to
 * the same file that is then read. A failure after the open closes the descriptor, sets error and
 * returns false.
 */
#include "database_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "system_compat.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vorlaxen::check {
namespace {

const char* not_regular(mode_t mode) {
  if (S_ISDIR(mode)) return "is a directory";
  if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
  if (S_ISSOCK(mode)) return "is a socket, not a regular file";
  return "is not a regular file";
}

}  // namespace

bool read_database_file(const std::string& path, uint64_t limit, std::vector<uint8_t>& bytes, uint64_t& size,
                        std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    error = std::strerror(errno);
    ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = not_regular(st.st_mode);
    ::close(fd);
    return false;
  }
  size = static_cast<uint64_t>(st.st_size);
  // The minimum is taken in 64 bits before the cast, so the buffer never exceeds limit.
  bytes.resize(static_cast<size_t>(std::min(size, limit)));
  size_t done = 0;
  while (done < bytes.size()) {
    // read may deliver fewer bytes than asked; done marks where the next call continues.
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;  // the file shrank while we read it
    done += static_cast<size_t>(n);
  }
  bytes.resize(done);
  // With limit 100, a 500-byte file that yields 100 bytes keeps size 500; one that yields only 60
  // reports 60.
  if (done < std::min(size, limit)) size = done;
  ::close(fd);
  return true;
}

}  // namespace vorlaxen::check
