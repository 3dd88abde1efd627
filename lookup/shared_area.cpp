// Shared-memory areas: a copy of a database file in a named area that every
// process asking for the same name uses while it exists (shm_layout.h says
// what an area holds). The filler holds an exclusive lock on the area while
// it fills; users take a shared lock, so nobody ever uses an area that is
// still being filled, and an area left incomplete by a filler that died is
// recognised and replaced.
//
// Nothing here blocks for long: the area's name is opened without blocking
// and anything but an area of this user is refused at once; every wait of a
// mode choice is bounded (see wait_budget).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "file_copy.h"
#include "format.h"
#include "memory_copy.h"
#include "shm_layout.h"

namespace vorlaxen::detail {

namespace {

using steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long an area may stay empty (created, not yet locked by its creator)
// before it counts as abandoned; drawn from the waits that are not for a
// fill. The process's own fill is no wait: it lasts as long as reading its
// file.
constexpr milliseconds EMPTY_GRACE{200};
constexpr milliseconds POLL_INTERVAL{2};

void sleep_for(steady::duration d) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  struct timespec ts = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// The waits of one mode choice: a deadline computed once, at its start, for
// all of them, and a smaller share for those that are not for a fill.
class wait_budget {
 public:
  wait_budget(uint32_t call_ms, uint32_t other_ms)
      : deadline_(steady::now() + milliseconds(call_ms)), other_left_(milliseconds(other_ms)) {}

  bool expired() const { return steady::now() >= deadline_; }
  // Pauses a moment while another process fills the area; false once the
  // call's bound is reached.
  bool pause_for_fill() { return pause(false); }
  // Pauses a moment for anything else; false once such waits have used
  // their share.
  bool pause_for_other() { return pause(true); }

 private:
  bool pause(bool other) {
    const steady::time_point now = steady::now();
    if (now >= deadline_ || (other && other_left_ <= steady::duration::zero())) return false;
    steady::duration step = std::min<steady::duration>(POLL_INTERVAL, deadline_ - now);
    if (other) step = std::min(step, other_left_);
    sleep_for(step);
    if (other) other_left_ -= steady::now() - now;
    return true;
  }

  const steady::time_point deadline_;
  steady::duration other_left_;
};

// Opens the area's name without ever blocking (a FIFO there would block an
// open for ever) and checks what the descriptor refers to before any other
// use: only a regular file of this user that nobody else may write to is an
// area. Gives -1 with the reason otherwise (system ENOENT: no such name).
int open_area(const char* name, int flags, db_failure& failure) {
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
  const int now = open_area(name, O_RDONLY, ignored);
  if (now < 0) return false;
  struct stat a;
  struct stat b;
  const bool same = ::fstat(fd, &a) == 0 && ::fstat(now, &b) == 0 && a.st_dev == b.st_dev &&
                    a.st_ino == b.st_ino;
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

// The mapping as a copy, with the area's device and inode.
void take_mapping(memory_copy& out, void* mapping, uint64_t mapping_size, const struct stat& area) {
  out.what = memory_copy::kind::mapping;
  out.base = static_cast<uint8_t*>(mapping);
  out.length = mapping_size;
  out.source = db_file_identity{};
  out.source.device = static_cast<uint64_t>(area.st_dev);
  out.source.inode = static_cast<uint64_t>(area.st_ino);
}

// Whether another file has been renamed over the path since the file open
// as fd was opened by it. A path that names nothing any more leaves the
// opened file as the only one.
bool replaced_at_its_path(const char* path, int fd) {
  if (path == nullptr) return false;
  struct stat at_path;
  struct stat opened;
  return ::stat(path, &at_path) == 0 && ::fstat(fd, &opened) == 0 &&
         (at_path.st_dev != opened.st_dev || at_path.st_ino != opened.st_ino);
}

// Fills a newly created area from the file as it is now. On failure the
// area is removed again, so no other process ever uses it.
bool fill_new_area(const area_request& request, int fd, wait_budget& budget, memory_copy& out, db_failure& failure) {
  // Only a process that took the new area for abandoned can hold it, briefly.
  db_file_identity before;
  bool ok = lock_area(fd, LOCK_EX, budget);
  if (!ok) failure = {db_error::area_busy, 0};
  ok = ok && state_for_copy(request.fd, before, failure);
  const size_t mapping_size = static_cast<size_t>(shm_layout::area_size(before.size));
  if (ok && ::ftruncate(fd, static_cast<off_t>(mapping_size)) != 0) {
    failure = {db_error::system, errno};
    ok = false;
  }
  void* mapping = MAP_FAILED;
  bool replaced = false;
  if (ok) {
    mapping = ::mmap(nullptr, mapping_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED) failure = {db_error::system, errno};
    ok = mapping != MAP_FAILED;
  }
  if (ok) {
    auto* bytes = static_cast<uint8_t*>(mapping);
    ok = copy_unchanged_file(request.fd, before, bytes, request.progress, failure);
    // Checked once the copy is made, just before the area counts as complete,
    // so a file replaced at any time up to here is seen. The one area of the
    // functions, filled from such a file, would serve the old file to every
    // process that opens the new one, also after the update's removal of
    // the old area (a replacement after this check is followed by it): it is
    // not filled. An area of a file's own serves only that file, but would
    // stay behind once the new file's filler has removed the earlier areas:
    // it serves this handle and loses its name below.
    replaced = ok && replaced_at_its_path(request.path, request.fd);
    if (replaced && request.prefix_length == 0) {
      failure = {db_error::file_replaced, 0};
      ok = false;
    }
    if (ok) {
      __atomic_store_n(&bytes[before.size], shm_layout::AREA_COMPLETE, __ATOMIC_RELEASE);
      ok = ::mprotect(mapping, mapping_size, PROT_READ) == 0;
      if (!ok) failure = {db_error::system, errno};
    }
  }
  if (!ok) {
    if (mapping != MAP_FAILED) ::munmap(mapping, mapping_size);
    // Removed while still locked, so that waiting processes find it gone.
    if (same_area(request.name, fd)) ::shm_unlink(request.name);
    ::close(fd);
    return false;
  }
  if (replaced && same_area(request.name, fd)) ::shm_unlink(request.name);
  struct stat area;
  if (::fstat(fd, &area) != 0) std::memset(&area, 0, sizeof area);
  // The mapping keeps the open file alive, so closing fd alone would keep
  // the exclusive lock until munmap and make every other process wait.
  ::flock(fd, LOCK_UN);
  ::close(fd);
  take_mapping(out, mapping, mapping_size, area);
  if (!replaced && request.prefix_length != 0) {
    remove_earlier_areas(request.name, request.prefix_length, request.path, request.fd);
  }
  return true;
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
attach_result attach_area(const char* name, wait_budget& budget, memory_copy& out, db_failure& failure) {
  const int fd = open_area(name, O_RDONLY, failure);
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
  if (mapping_size < 2 || mapping_size - 1 > format::MAX_FILE_SIZE) {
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
  const auto* bytes = static_cast<const uint8_t*>(mapping);
  if (__atomic_load_n(&bytes[mapping_size - 1], __ATOMIC_ACQUIRE) == shm_layout::AREA_COMPLETE) {
    // The mapping keeps the shared lock for as long as it exists.
    ::close(fd);
    take_mapping(out, mapping, mapping_size, st);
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
  const int fd = open_area(name, O_RDONLY, ignored);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 &&
      st.st_size == 0 && same_area(name, fd)) {
    ::shm_unlink(name);
  }
  ::close(fd);
}

}  // namespace

bool map_shared_area(const area_request& request, memory_copy& out, db_failure& why) {
  // A file that cannot be copied is refused before the area is touched.
  db_file_identity now;
  if (!state_for_copy(request.fd, now, why)) return false;
  wait_budget budget(request.fill_wait_ms, request.other_wait_ms);
  bool empty_seen = false;
  steady::time_point empty_since;
  for (;;) {
    const int fd = ::shm_open(request.name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return fill_new_area(request, fd, budget, out, why);
    if (errno != EEXIST) {
      why = {db_error::system, errno};
      return false;
    }
    const attach_result result = attach_area(request.name, budget, out, why);
    if (result == attach_result::attached) return true;
    if (result == attach_result::refused) return false;
    if (result == attach_result::empty) {
      // Just created by a process that has yet to lock it, or abandoned by
      // one that died before: a moment's grace, then it counts as abandoned.
      if (!empty_seen) {
        empty_seen = true;
        empty_since = steady::now();
      }
      if (steady::now() - empty_since >= EMPTY_GRACE) {
        remove_if_abandoned(request.name);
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
  return false;
}

bool remove_area_name(const char* name, db_failure& why) {
  if (::shm_unlink(name) == 0 || errno == ENOENT) return true;
  why = {db_error::system, errno};
  return false;
}

}  // namespace vorlaxen::detail
