// The platform layer on POSIX systems: descriptors and pread, stat's device
// and inode, anonymous mappings for images, and named shared areas made
// with shm_open, guarded by flock and mapped with mmap.
//
// An area's filler holds an exclusive lock on it while it fills; users take
// a shared lock, which their mapping keeps, so nobody ever uses an area that
// is still being filled, and an area left incomplete by a filler that died
// is recognised and replaced. Nothing here blocks for long: the area's name
// is opened without blocking and anything but an area of this user is
// refused at once.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "format.h"
#include "platform.h"
#include "shm_layout.h"

namespace vorlaxen::platform {

namespace {

db_file_identity identity_of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
          st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
          static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

bool area_serves(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

file_kind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return file_kind::regular;
  if (S_ISDIR(mode)) return file_kind::directory;
  if (S_ISFIFO(mode)) return file_kind::fifo;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return file_kind::device;
  if (S_ISSOCK(mode)) return file_kind::socket;
  return file_kind::other;
}

}  // namespace

int open_for_reading(const char* path, int& error) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  error = fd < 0 ? errno : 0;
  return fd;
}

void close_file(int fd) {
  if (fd >= 0) ::close(fd);
}

bool status_of(int fd, db_file_identity& id, file_kind& kind, int& error) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    error = errno;
    return false;
  }
  id = identity_of(st);
  kind = kind_of(st.st_mode);
  return true;
}

bool status_at(const char* path, db_file_identity& id, file_kind& kind, int& error) {
  struct stat st;
  if (::stat(path, &st) != 0) {
    error = errno;
    return false;
  }
  id = identity_of(st);
  kind = kind_of(st.st_mode);
  return true;
}

uint32_t kind_code(file_kind kind) {
  switch (kind) {
    case file_kind::regular: return S_IFREG;
    case file_kind::directory: return S_IFDIR;
    case file_kind::fifo: return S_IFIFO;
    case file_kind::device: return S_IFCHR;
    case file_kind::socket: return S_IFSOCK;
    case file_kind::other: break;
  }
  return 0;
}

file_kind kind_of_code(uint32_t code) { return code == 0 ? file_kind::other : kind_of(static_cast<mode_t>(code)); }

size_t read_at(int fd, uint64_t offset, void* dst, size_t n, int* error) {
  auto* out = static_cast<uint8_t*>(dst);
  size_t got = 0;
  if (error != nullptr) *error = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(offset + got));
    if (r > 0) {
      got += static_cast<size_t>(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      if (r < 0 && error != nullptr) *error = errno;
      break;
    }
  }
  return got;
}

bool is_absolute(const char* path) { return path != nullptr && path[0] == '/'; }

const char* make_absolute(const char* path, char* out) {
  // The working directory and the path as given: links in it are left for
  // the system to resolve each time the path is used.
  if (::getcwd(out, MAX_PATH_BYTES) == nullptr) return nullptr;
  const size_t used = std::strlen(out);
  const size_t room = MAX_PATH_BYTES - used;
  const int n = std::snprintf(out + used, room, "%s%s", used != 0 && out[used - 1] == '/' ? "" : "/", path);
  if (n < 0 || static_cast<size_t>(n) >= room) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  return out;
}

const char* error_text(int error, char* buffer, size_t size) {
  // GNU strerror_r: gives a static text or one written into buffer.
  const char* text = ::strerror_r(error, buffer, size);
  if (text != buffer) std::snprintf(buffer, size, "%s", text);
  return buffer;
}

int64_t wall_clock_ns() {
  struct timespec t;
  ::clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

uint64_t coarse_monotonic_ns() {
  // The vDSO serves both clocks; the coarse one is the cheaper.
  struct timespec t;
#ifdef CLOCK_MONOTONIC_COARSE
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
#else
  ::clock_gettime(CLOCK_MONOTONIC, &t);
#endif
  return static_cast<uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(t.tv_nsec);
}

void sleep_for(std::chrono::steady_clock::duration d) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  struct timespec ts = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

unsigned long user_number() { return static_cast<unsigned long>(::geteuid()); }

void at_fork(void (*prepare)(), void (*parent)(), void (*child)()) { ::pthread_atfork(prepare, parent, child); }

namespace {

// Images of at least this size are placed on transparent huge pages where
// the system allows them on request: at hundreds of megabytes a lookup's
// every probe otherwise also misses the TLB.
constexpr uint64_t HUGE_PAGE = uint64_t{2} << 20;

// The length of the mapping that holds an image of size bytes and the zero
// byte after it.
uint64_t image_mapping_size(uint64_t size) {
  const uint64_t n = size + 1;
  return size >= HUGE_PAGE ? (n + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1) : n;
}

// Asks for huge pages for a shared area's mapping: where the system gives
// them to shared memory on request (transparent_hugepage/shmem_enabled
// "advise"), the filler's writes are placed on them and every user's probes
// stop missing the TLB; a tmpfs mounted with huge=within_size gives them
// without the request. Advice only.
void advise_huge_pages(void* mapping, uint64_t size) {
  if (size >= HUGE_PAGE) ::madvise(mapping, static_cast<size_t>(size), MADV_HUGEPAGE);
}

}  // namespace

uint8_t* allocate_image(uint64_t size) {
  const uint64_t length = image_mapping_size(size);
  if (size < HUGE_PAGE) {
    void* p = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
  }
  // Mapped one huge page longer, then trimmed to a start on a huge-page
  // boundary, so that every page of the image can be a huge one.
  const size_t mapped = static_cast<size_t>(length + HUGE_PAGE);
  void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (start + HUGE_PAGE - 1) & ~static_cast<uintptr_t>(HUGE_PAGE - 1);
  if (aligned > start) ::munmap(p, aligned - start);
  const uintptr_t tail = aligned + length;
  if (start + mapped > tail) ::munmap(reinterpret_cast<void*>(tail), start + mapped - tail);
  // Advice only: without it the image is on ordinary pages.
  ::madvise(reinterpret_cast<void*>(aligned), static_cast<size_t>(length), MADV_HUGEPAGE);
  return reinterpret_cast<uint8_t*>(aligned);
}

void free_image(uint8_t* image, uint64_t size) {
  if (image != nullptr) ::munmap(image, static_cast<size_t>(image_mapping_size(size)));
}

// Shared areas.

namespace {

using steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long an area may stay empty (created, not yet locked by its creator)
// before it counts as abandoned; drawn from the waits that are not for a
// fill. The process's own fill is no wait: it lasts as long as reading its
// file.
constexpr milliseconds EMPTY_GRACE{200};

// Opens the area's name without ever blocking (a FIFO there would block an
// open for ever) and checks what the descriptor refers to before any other
// use: only a regular file of this user that nobody else may write to is an
// area. Gives -1 with the reason otherwise (system ENOENT: no such name).
int open_checked(const char* name, int flags, db_failure& failure) {
  const int fd = ::shm_open(name, flags | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) {
    // A symlink (O_NOFOLLOW), a socket or a device without driver, a
    // directory opened for writing.
    const bool other_kind = errno == ELOOP || errno == ENXIO || errno == EISDIR;
    failure = {other_kind ? db_error::area_not_regular : db_error::system, errno};
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    failure = {db_error::system, errno};
  } else if (!S_ISREG(st.st_mode)) {
    failure = {db_error::area_not_regular, 0};
  } else if (st.st_uid != ::geteuid()) {
    failure = {db_error::area_foreign_owner, 0};
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    failure = {db_error::area_writable_by_others, 0};
  } else {
    return fd;
  }
  ::close(fd);
  return -1;
}

// Whether the name still refers to the area open as fd.
bool same_area(const char* name, int fd) {
  db_failure ignored;
  const int now = open_checked(name, O_RDONLY, ignored);
  if (now < 0) return false;
  struct stat a;
  struct stat b;
  const bool same = ::fstat(fd, &a) == 0 && ::fstat(now, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  ::close(now);
  return same;
}

// Whether the area's completion byte is set; read without a lock, to tell a
// fill in progress from a lock held on a complete area.
bool area_marked_complete(int fd) {
  struct stat st;
  uint8_t last = 0;
  return ::fstat(fd, &st) == 0 && st.st_size >= 2 && ::pread(fd, &last, 1, st.st_size - 1) == 1 &&
         last == shm_layout::AREA_COMPLETE;
}

// Takes the lock without blocking, pausing within the budget while it is held.
bool lock_area(int fd, int operation, wait_budget& budget) {
  for (;;) {
    if (::flock(fd, operation | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (!budget.pause_for_other()) return false;
  }
}

void set_identity(area& out, const struct stat& st) {
  out.id = db_file_identity{};
  out.id.device = static_cast<uint64_t>(st.st_dev);
  out.id.inode = static_cast<uint64_t>(st.st_ino);
}

enum class attach_result { attached, refused, empty, retry };

// An area that its filler left incomplete (it died, or gave up and removed
// it): removed unless another process has replaced it meanwhile.
attach_result remove_incomplete(const char* name, int fd, wait_budget& budget, db_failure& failure) {
  // Others that found it incomplete let go of their shared locks at once.
  if (!lock_area(fd, LOCK_EX, budget)) {
    failure = {db_error::area_busy, 0};
    return attach_result::refused;
  }
  if (same_area(name, fd) && ::shm_unlink(name) != 0 && errno != ENOENT) {
    failure = {db_error::system, errno};
    return attach_result::refused;
  }
  return attach_result::retry;
}

// Uses an area that exists already, once nobody fills it.
attach_result attach_area(const char* name, wait_budget& budget, area& out, db_failure& failure) {
  const int fd = open_checked(name, O_RDONLY, failure);
  if (fd < 0) {
    if (failure.code != db_error::system || failure.errno_value != ENOENT) return attach_result::refused;
    failure = db_failure{};
    return attach_result::retry;  // removed meanwhile
  }
  // Wait while another process holds the exclusive lock: as long as a fill
  // can take while the area is incomplete, briefly once it is complete.
  for (;;) {
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) break;
    const bool held = errno == EWOULDBLOCK || errno == EINTR;
    if (!held || !(area_marked_complete(fd) ? budget.pause_for_other() : budget.pause_for_fill())) {
      failure = held ? db_failure{db_error::area_busy, 0} : db_failure{db_error::system, errno};
      ::close(fd);
      return attach_result::refused;
    }
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    failure = {db_error::system, errno};
    ::close(fd);
    return attach_result::refused;
  }
  const uint64_t mapping_size = static_cast<uint64_t>(st.st_size);
  if (mapping_size < 2 || mapping_size > shm_layout::MAX_AREA_SIZE) {
    ::close(fd);
    if (mapping_size == 0) return attach_result::empty;
    failure = {db_error::area_unsound, 0};
    return attach_result::refused;
  }
  void* mapping = ::mmap(nullptr, mapping_size, PROT_READ, MAP_SHARED, fd, 0);
  if (mapping == MAP_FAILED) {
    failure = {db_error::system, errno};
    ::close(fd);
    return attach_result::refused;
  }
  advise_huge_pages(mapping, mapping_size);
  const auto* bytes = static_cast<const uint8_t*>(mapping);
  if (__atomic_load_n(&bytes[mapping_size - 1], __ATOMIC_ACQUIRE) == shm_layout::AREA_COMPLETE) {
    // The mapping keeps the shared lock for as long as it exists.
    ::close(fd);
    out.bytes = static_cast<uint8_t*>(mapping);
    out.length = mapping_size;
    set_identity(out, st);
    return attach_result::attached;
  }
  ::munmap(mapping, mapping_size);
  ::flock(fd, LOCK_UN);
  const attach_result result = remove_incomplete(name, fd, budget, failure);
  ::close(fd);
  return result;
}

// Removes an area that stayed empty: its creator died before filling it.
void remove_if_abandoned(const char* name) {
  db_failure ignored;
  const int fd = open_checked(name, O_RDONLY, ignored);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 &&
      st.st_size == 0 && same_area(name, fd)) {
    ::shm_unlink(name);
  }
  ::close(fd);
}

// A new area, locked for its creator's fill. Only a process that took it for
// abandoned can hold it, briefly.
area_opened take_new_area(const char* name, int fd, wait_budget& budget, area& out, db_failure& why) {
  out = area{};
  out.fd = fd;
  if (!lock_area(fd, LOCK_EX, budget)) {
    why = {db_error::area_busy, 0};
    discard_area(out, name);
    return area_opened::failed;
  }
  return area_opened::created;
}

}  // namespace

area_opened open_area(const char* name, uint64_t, wait_budget& budget, area& out, db_failure& why) {
  bool empty_seen = false;
  steady::time_point empty_since;
  for (;;) {
    const int fd = ::shm_open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return take_new_area(name, fd, budget, out, why);
    if (errno != EEXIST) {
      why = {db_error::system, errno};
      return area_opened::failed;
    }
    const attach_result result = attach_area(name, budget, out, why);
    if (result == attach_result::attached) return area_opened::existing;
    if (result == attach_result::refused) return area_opened::failed;
    if (result == attach_result::empty) {
      // Just created by a process that has yet to lock it, or abandoned by
      // one that died before: a moment's grace, then it counts as abandoned.
      if (!empty_seen) {
        empty_seen = true;
        empty_since = steady::now();
      }
      if (steady::now() - empty_since >= EMPTY_GRACE) {
        remove_if_abandoned(name);
        empty_seen = false;
      } else if (!budget.pause_for_other()) {
        break;
      }
    } else {
      empty_seen = false;
    }
    if (budget.expired()) break;
  }
  why = {db_error::area_busy, 0};
  return area_opened::failed;
}

bool size_new_area(area& a, uint64_t area_size, db_failure& why) {
  // The pages of the area that its filler never writes (the room left over
  // by the search structure) take no memory: the area is a sparse file.
  const size_t mapping_size = static_cast<size_t>(area_size);
  if (::ftruncate(a.fd, static_cast<off_t>(mapping_size)) != 0) {
    why = {db_error::system, errno};
    return false;
  }
  void* mapping = ::mmap(nullptr, mapping_size, PROT_READ | PROT_WRITE, MAP_SHARED, a.fd, 0);
  if (mapping == MAP_FAILED) {
    why = {db_error::system, errno};
    return false;
  }
  advise_huge_pages(mapping, mapping_size);
  a.bytes = static_cast<uint8_t*>(mapping);
  a.length = mapping_size;
  return true;
}

bool publish_area(area& a, const char* name, bool keep_name, db_failure& why) {
  __atomic_store_n(&a.bytes[a.length - 1], shm_layout::AREA_COMPLETE, __ATOMIC_RELEASE);
  if (::mprotect(a.bytes, static_cast<size_t>(a.length), PROT_READ) != 0) {
    why = {db_error::system, errno};
    return false;
  }
  if (!keep_name && same_area(name, a.fd)) ::shm_unlink(name);
  struct stat st;
  if (::fstat(a.fd, &st) != 0) std::memset(&st, 0, sizeof st);
  set_identity(a, st);
  // The mapping keeps the open file alive, so closing fd alone would keep
  // the exclusive lock until munmap and make every other process wait.
  ::flock(a.fd, LOCK_UN);
  ::close(a.fd);
  a.fd = -1;
  return true;
}

void discard_area(area& a, const char* name) {
  if (a.bytes != nullptr) ::munmap(a.bytes, static_cast<size_t>(a.length));
  // Removed while still locked, so that waiting processes find it gone.
  if (a.fd >= 0 && same_area(name, a.fd)) ::shm_unlink(name);
  if (a.fd >= 0) ::close(a.fd);
  a = area{};
}

void unmap_area(uint8_t* bytes, uint64_t length, void*) {
  if (bytes != nullptr) ::munmap(bytes, static_cast<size_t>(length));
}

bool remove_area_name(const char* name, db_failure& why) {
  if (::shm_unlink(name) == 0 || errno == ENOENT) return true;
  why = {db_error::system, errno};
  return false;
}

bool area_at_name(const char* name, db_file_identity& id, bool& serves) {
  char name_path[64 + MAX_AREA_NAME];
  struct stat st;
  if (!shm_layout::name_path(name, name_path, sizeof name_path) || ::lstat(name_path, &st) != 0) return false;
  id = identity_of(st);
  serves = area_serves(st);
  return true;
}

bool area_named(const char* name, db_file_identity& id) {
  char name_path[64 + MAX_AREA_NAME];
  struct stat st;
  if (!shm_layout::name_path(name, name_path, sizeof name_path) || ::lstat(name_path, &st) != 0) return false;
  id = identity_of(st);
  return true;
}

bool area_opened_by_name(const char* name, db_file_identity& id, bool& serves) {
  const int fd = ::shm_open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return false;
  struct stat st;
  const bool ok = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (ok) {
    id = identity_of(st);
    serves = area_serves(st);
  }
  return ok;
}

void remove_areas_sharing_prefix(const char* name, size_t prefix_length) {
  DIR* folder = ::opendir(shm_layout::AREA_FOLDER);
  if (folder == nullptr) return;
  const char* own_name = name + 1;  // without the leading '/'
  const size_t prefix = prefix_length - 1;
  while (const struct dirent* e = ::readdir(folder)) {
    if (std::strncmp(e->d_name, own_name, prefix) != 0 || std::strcmp(e->d_name, own_name) == 0) continue;
    char other[MAX_AREA_NAME + 1];
    if (std::snprintf(other, sizeof other, "/%s", e->d_name) >= static_cast<int>(sizeof other)) continue;
    ::shm_unlink(other);
  }
  ::closedir(folder);
}

}  // namespace vorlaxen::platform
