#include "output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

namespace vorlaxen::writer {
namespace {

// The temporary file being written, for the signal handler. Set and cleared
// only while the handled signals are blocked, so the handler never sees a
// file that exists without its name here, nor a name being changed.
const char* volatile pending_temporary = nullptr;

const int handled_signals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_pending_and_reraise(int sig) {
  const char* temp = pending_temporary;
  if (temp != nullptr) ::unlink(temp);
  // The handler was reset to the default on entry (SA_RESETHAND); the signal
  // is blocked until the handler returns, and then ends the process.
  ::raise(sig);
}

// Blocks the handled signals for its lifetime.
class signals_blocked {
 public:
  signals_blocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : handled_signals) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~signals_blocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  signals_blocked(const signals_blocked&) = delete;
  signals_blocked& operator=(const signals_blocked&) = delete;

 private:
  sigset_t old_;
};

std::string system_error(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

bool write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, std::min<size_t>(size, size_t{1} << 30));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Creates a new file with a unique name beside path.
int create_temporary(const std::string& path, mode_t mode, std::string& temp) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::random_device seed;
  std::mt19937_64 random(seed() ^ static_cast<uint64_t>(getpid()) ^
                         static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%012llx", static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
    temp = dir + "." + base + suffix + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// What is at path: found false when nothing is; the status of the regular
// file that will be replaced (a link's target for a link). false with a
// message when path may not be replaced.
bool inspect_output_path(const std::string& path, bool& found, struct stat& target, std::string& error) {
  found = false;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    error = system_error("cannot look at", path);
    return false;
  }
  const std::string refusal = "will not replace " + path + ": it is ";
  if (S_ISLNK(st.st_mode)) {
    if (::stat(path.c_str(), &target) != 0) {
      error = refusal + "a symbolic link to nothing that can be read (" + std::strerror(errno) + ")";
      return false;
    }
    if (!S_ISREG(target.st_mode)) {
      error = refusal + "a symbolic link to " + kind_of(target.st_mode) + "; only a regular file is replaced";
      return false;
    }
    found = true;
    return true;
  }
  if (!S_ISREG(st.st_mode)) {
    error = refusal + kind_of(st.st_mode) + "; only a regular file is replaced";
    return false;
  }
  target = st;
  found = true;
  return true;
}

}  // namespace

bool check_output_path(const std::string& path, std::string& error) {
  if (path.empty()) {
    error = "no output path";
    return false;
  }
  bool found;
  struct stat target;
  return inspect_output_path(path, found, target, error);
}

bool replace_file(const std::string& path, const uint8_t* data, size_t size, std::string& error) {
  return replace_file(path, std::vector<byte_span>{{data, size}}, error);
}

bool replace_file(const std::string& path, const std::vector<byte_span>& pieces, std::string& error) {
  if (path.empty()) {
    error = "no output path";
    return false;
  }
  bool found;
  struct stat target;
  if (!inspect_output_path(path, found, target, error)) return false;

  std::string temp;
  int fd;
  {
    signals_blocked blocked;
    // A file that replaces another stays private until it gets that file's mode.
    fd = create_temporary(path, found ? 0600 : 0666, temp);
    if (fd >= 0) pending_temporary = temp.c_str();
  }
  if (fd < 0) {
    error = system_error("cannot create a temporary file beside", path);
    return false;
  }
  bool ok = true;
  for (const byte_span& piece : pieces) {
    if (!ok) break;
    ok = write_all(fd, piece.data, piece.size);
  }
  if (!ok) error = system_error("cannot write", temp);
  if (ok && found) {
    // The owner first: a change of owner may clear mode bits. Without the
    // right to give the file away, the group alone may still be kept.
    if ((target.st_uid != ::geteuid() || target.st_gid != ::getegid()) &&
        ::fchown(fd, target.st_uid, target.st_gid) != 0 && target.st_gid != ::getegid()) {
      (void)::fchown(fd, static_cast<uid_t>(-1), target.st_gid);
    }
    if (::fchmod(fd, target.st_mode & 0777) != 0) {
      ok = false;
      error = system_error("cannot set the mode of", temp);
    }
  }
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    error = system_error("cannot flush", temp);
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = system_error("cannot close", temp);
  }
  // The path is looked at again just before the rename: it may have changed
  // during a long write.
  if (ok) ok = inspect_output_path(path, found, target, error);
  signals_blocked blocked;
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    error = system_error("cannot rename the temporary file to", path);
  }
  if (!ok) ::unlink(temp.c_str());
  pending_temporary = nullptr;
  return ok;
}

void remove_temporary_on_signals() {
  for (int sig : handled_signals) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = remove_pending_and_reraise;
    sigemptyset(&action.sa_mask);
    for (int other : handled_signals) sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(sig, &action, nullptr);
  }
}

}  // namespace vorlaxen::writer
