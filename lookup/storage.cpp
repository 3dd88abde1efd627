// Storage modes: file I/O, a private copy of the file (cache memory), or one
// named shared-memory area per machine that every process choosing shared
// memory uses while it exists.
//
// The shared area holds the file's bytes followed by one byte that its filler
// sets to 1 once the copy is complete. The filler holds an exclusive lock on
// the area while it fills; users take a shared lock, so nobody ever uses an
// area that is still being filled, and an area left incomplete by a filler
// that died is recognised and replaced.
//
// Nothing here blocks for long: the area's name is opened without blocking
// and anything but an area of this user is refused at once; every wait of a
// mode choice is bounded (see wait_budget); a file that changes while it is
// copied into memory is not used.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "format.h"
#include "image_registry.h"
#include "internal.h"
#include "vorlaxen.h"

namespace vorlaxen {

namespace detail {
// Test seams (declared for the tests in their own header).
using copy_observer = void (*)(uint64_t copied, uint64_t size);
void set_copy_observer(copy_observer observer);
void set_shared_wait_bounds(std::chrono::milliseconds call, std::chrono::milliseconds other);
}  // namespace detail

namespace {

using steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint8_t AREA_COMPLETE = 1;

// Bounds of one shared-memory mode choice, all counted from its start:
// - CALL_BOUND: all its waits together. Only a wait for another process's
//   fill may last that long: it covers a fill of the largest file (2 GiB)
//   read from a disk at about 70 MB/s.
// - OTHER_BOUND: the share of the waits that are not for a fill in
//   progress: a lock held on a complete area, an incomplete area that others
//   hold shared, the grace of an empty area, locking a new area.
// - EMPTY_GRACE: how long an area may stay empty (created, not yet locked by
//   its creator) before it counts as abandoned; drawn from OTHER_BOUND.
// The process's own fill is no wait: it lasts as long as reading its file.
constexpr milliseconds CALL_BOUND{30000};
constexpr milliseconds OTHER_BOUND{3000};
constexpr milliseconds EMPTY_GRACE{200};
constexpr milliseconds POLL_INTERVAL{2};

// Files are copied in chunks of this size.
constexpr uint64_t COPY_CHUNK = uint64_t{1} << 20;

std::atomic<detail::copy_observer> copy_observer_for_tests{nullptr};
std::atomic<int64_t> call_bound_ms{0};   // tests only; 0: CALL_BOUND
std::atomic<int64_t> other_bound_ms{0};  // tests only; 0: OTHER_BOUND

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
  wait_budget()
      : deadline_(steady::now() + bound(call_bound_ms, CALL_BOUND)), other_left_(bound(other_bound_ms, OTHER_BOUND)) {}

  bool expired() const { return steady::now() >= deadline_; }
  // Pauses a moment while another process fills the area; false once the
  // call's bound is reached.
  bool pause_for_fill() { return pause(false); }
  // Pauses a moment for anything else; false once such waits have used
  // their share.
  bool pause_for_other() { return pause(true); }

 private:
  static steady::duration bound(const std::atomic<int64_t>& for_tests, milliseconds built_in) {
    const int64_t ms = for_tests.load(std::memory_order_relaxed);
    return ms > 0 ? steady::duration(milliseconds(ms)) : steady::duration(built_in);
  }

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

// A file as its open descriptor shows it: its identity and what changes
// with its content. A copy taken between two equal states is the file as it
// was (a rewrite within one timestamp tick that keeps the size is the one
// change it cannot see). The change time is left out: it also moves when
// the file is renamed over or unlinked, as the update procedure does, which
// leaves the bytes of the open file as they were.
struct file_state {
  dev_t device = 0;
  ino_t inode = 0;
  uint64_t size = 0;
  struct timespec modified = {};
};

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool same_state(const file_state& a, const file_state& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size && same_time(a.modified, b.modified);
}

bool read_state(int fd, file_state& state, db_failure& failure) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    failure = {db_error::system, errno};
    return false;
  }
  state.device = st.st_dev;
  state.inode = st.st_ino;
  state.size = st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size);
  state.modified = st.st_mtim;
  return true;
}

// The file as it is now, when it can be copied into memory: not empty, and
// below 2 GiB as the format requires.
bool state_for_copy(int fd, file_state& state, db_failure& failure) {
  if (!read_state(fd, state, failure)) return false;
  if (state.size > format::MAX_FILE_SIZE) {
    failure = {db_error::file_too_large, EFBIG};
    return false;
  }
  if (state.size == 0) {
    failure = {db_error::empty_file, 0};
    return false;
  }
  return true;
}

// Copies the file as it was in before into dst (before.size bytes). Fails
// with file_changed when it is cut short or changes meanwhile, as when it is
// copied over (truncated, then written in chunks) during the copy.
bool copy_unchanged_file(int fd, const file_state& before, uint8_t* dst, db_failure& failure) {
  const uint64_t size = before.size;
  for (uint64_t done = 0; done < size;) {
    const uint64_t end = std::min(size, done + COPY_CHUNK);
    while (done < end) {
      const ssize_t r = ::pread(fd, dst + done, static_cast<size_t>(end - done), static_cast<off_t>(done));
      if (r > 0) {
        done += static_cast<uint64_t>(r);
      } else if (r == 0) {
        failure = {db_error::file_changed, 0};
        return false;
      } else if (errno != EINTR) {
        failure = {db_error::system, errno};
        return false;
      }
    }
    if (const detail::copy_observer observer = copy_observer_for_tests.load()) observer(done, size);
  }
  file_state after;
  if (!read_state(fd, after, failure)) return false;
  if (!same_state(before, after)) {
    failure = {db_error::file_changed, 0};
    return false;
  }
  return true;
}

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
         last == AREA_COMPLETE;
}

// Takes the lock without blocking, pausing within the budget while it is held.
bool lock_area(int fd, int operation, wait_budget& budget) {
  for (;;) {
    if (::flock(fd, operation | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (!budget.pause_for_other()) return false;
  }
}

void use_mapping(db_handle* handle, void* mapping, size_t mapping_size) {
  handle->shared_mapping = mapping;
  handle->shared_mapping_size = mapping_size;
  handle->file.image = static_cast<const uint8_t*>(mapping);
  handle->file.image_size = mapping_size - 1;
  handle->storage_mode = LOOKUP_SHARED_MEMORY;
  // An existing area may hold another file than the handle's: its header
  // must describe the bytes that lookups read.
  detail::read_header(handle);
}

// Fills a newly created area from the handle's file as it is now. On failure
// the area is removed again, so no other process ever uses it.
// Whether another file has been renamed over the handle's path since it
// opened its file. A path that names nothing any more leaves the opened file
// as the only one.
bool replaced_at_its_path(const db_handle* handle) {
  if (handle->opened_path == nullptr) return false;
  struct stat at_path;
  struct stat opened;
  return ::stat(handle->opened_path, &at_path) == 0 && ::fstat(handle->file.fd, &opened) == 0 &&
         (at_path.st_dev != opened.st_dev || at_path.st_ino != opened.st_ino);
}

bool is_the_one_area(const db_handle* handle) { return std::strcmp(handle->area_name, SHARED_MEMORY_NAME) == 0; }

int32_t fill_new_area(db_handle* handle, int fd, wait_budget& budget) {
  db_failure& failure = handle->mode_failure;
  // Only a process that took the new area for abandoned can hold it, briefly.
  file_state before;
  bool ok = lock_area(fd, LOCK_EX, budget);
  if (!ok) failure = {db_error::area_busy, 0};
  ok = ok && state_for_copy(handle->file.fd, before, failure);
  const size_t mapping_size = static_cast<size_t>(before.size) + 1;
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
    ok = copy_unchanged_file(handle->file.fd, before, bytes, failure);
    // Checked once the copy is made, just before the area counts as complete,
    // so a file replaced at any time up to here is seen. The one area of the
    // functions, filled from such a file, would serve the old file to every
    // process that opens the new one, also after the update's removal of
    // the old area (a replacement after this check is followed by it): it is
    // not filled. An area of a file's own serves only that file, but would
    // stay behind once the new file's filler has removed the earlier areas:
    // it serves this handle and loses its name below.
    replaced = ok && replaced_at_its_path(handle);
    if (replaced && is_the_one_area(handle)) {
      failure = {db_error::file_replaced, 0};
      ok = false;
    }
    if (ok) {
      __atomic_store_n(&bytes[before.size], AREA_COMPLETE, __ATOMIC_RELEASE);
      ok = ::mprotect(mapping, mapping_size, PROT_READ) == 0;
      if (!ok) failure = {db_error::system, errno};
    }
  }
  if (!ok) {
    if (mapping != MAP_FAILED) ::munmap(mapping, mapping_size);
    // Removed while still locked, so that waiting processes find it gone.
    if (same_area(handle->area_name, fd)) ::shm_unlink(handle->area_name);
    ::close(fd);
    return -1;
  }
  if (replaced && same_area(handle->area_name, fd)) ::shm_unlink(handle->area_name);
  // The mapping keeps the open file alive, so closing fd alone would keep
  // the exclusive lock until munmap and make every other process wait.
  ::flock(fd, LOCK_UN);
  ::close(fd);
  use_mapping(handle, mapping, mapping_size);
  if (!replaced) detail::remove_earlier_areas(handle);
  return 0;
}

enum class attach_result { attached, refused, empty, retry };

// An area that its filler left incomplete (it died, or gave up and removed
// it): removed unless another process has replaced it meanwhile.
attach_result remove_incomplete(db_handle* handle, int fd, wait_budget& budget) {
  // Others that found it incomplete let go of their shared locks at once.
  if (!lock_area(fd, LOCK_EX, budget)) {
    handle->mode_failure = {db_error::area_busy, 0};
    return attach_result::refused;
  }
  if (same_area(handle->area_name, fd) && ::shm_unlink(handle->area_name) != 0 && errno != ENOENT) {
    handle->mode_failure = {db_error::system, errno};
    return attach_result::refused;
  }
  return attach_result::retry;
}

// Uses an area that exists already, once nobody fills it.
attach_result attach_area(db_handle* handle, wait_budget& budget) {
  db_failure& failure = handle->mode_failure;
  const int fd = open_area(handle->area_name, O_RDONLY, failure);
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
  if (__atomic_load_n(&bytes[mapping_size - 1], __ATOMIC_ACQUIRE) == AREA_COMPLETE) {
    // The mapping keeps the shared lock for as long as it exists.
    ::close(fd);
    use_mapping(handle, mapping, mapping_size);
    return attach_result::attached;
  }
  ::munmap(mapping, mapping_size);
  ::flock(fd, LOCK_UN);
  const attach_result result = remove_incomplete(handle, fd, budget);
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

namespace detail {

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

void set_copy_observer(copy_observer observer) { copy_observer_for_tests.store(observer); }

void set_shared_wait_bounds(std::chrono::milliseconds call, std::chrono::milliseconds other) {
  call_bound_ms.store(call.count());
  other_bound_ms.store(other.count());
}

}  // namespace detail

int32_t db_set_lookup_mode(db_handle* handle, int32_t mode) {
  if (handle == nullptr) return -1;
  if (handle->mode_locked != 0) {
    handle->mode_failure = {db_error::mode_already_chosen, 0};
    return -1;
  }
  handle->mode_locked = 1;
  handle->mode_failure = db_failure{};
  switch (mode) {
    case LOOKUP_FILE_IO:
      return 0;
    case LOOKUP_CACHE_MEMORY:
      return detail::choose_cache_memory(handle);
    case LOOKUP_SHARED_MEMORY:
      return detail::choose_shared_memory(handle);
    default:
      handle->mode_failure = {db_error::unknown_mode, 0};
      return -1;
  }
}

int32_t load_cache_memory(db_handle* handle) {
  // The file as it is at this moment; one that changes during the copy is
  // not used, and the handle goes on reading the file.
  file_state before;
  if (!state_for_copy(handle->file.fd, before, handle->mode_failure)) return -1;
  const uint64_t size = before.size;
  uint8_t* block = detail::allocate_image(size);
  if (block == nullptr) {
    handle->mode_failure = {db_error::out_of_memory, ENOMEM};
    return -1;
  }
  if (!copy_unchanged_file(handle->file.fd, before, block, handle->mode_failure)) {
    detail::free_image(block, size);
    return -1;
  }
  block[size] = 0;
  handle->memory_image = block;
  handle->memory_image_size = size;
  handle->file.image = block;
  handle->file.image_size = size;
  handle->storage_mode = LOOKUP_CACHE_MEMORY;
  // The header and the image must come from the same bytes, also when the
  // file changed in place since it was opened.
  detail::read_header(handle);
  return 0;
}

int32_t load_shared_memory(db_handle* handle) {
  // A file that cannot be copied is refused before the area is touched.
  file_state now;
  if (!state_for_copy(handle->file.fd, now, handle->mode_failure)) return -1;
  wait_budget budget;
  bool empty_seen = false;
  steady::time_point empty_since;
  for (;;) {
    const int fd = ::shm_open(handle->area_name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return fill_new_area(handle, fd, budget);
    if (errno != EEXIST) {
      handle->mode_failure = {db_error::system, errno};
      return -1;
    }
    const attach_result result = attach_area(handle, budget);
    if (result == attach_result::attached) return 0;
    if (result == attach_result::refused) return -1;
    if (result == attach_result::empty) {
      // Just created by a process that has yet to lock it, or abandoned by
      // one that died before: a moment's grace, then it counts as abandoned.
      if (!empty_seen) {
        empty_seen = true;
        empty_since = steady::now();
      }
      if (steady::now() - empty_since >= EMPTY_GRACE) {
        remove_if_abandoned(handle->area_name);
        empty_seen = false;
      } else if (!budget.pause_for_other()) {
        break;
      }
    } else {
      empty_seen = false;
    }
    if (budget.expired()) break;
  }
  handle->mode_failure = {db_error::area_busy, 0};
  return -1;
}

int32_t release_storage(db_handle* handle) {
  if (handle == nullptr) return 0;
  detail::release_held_image(handle);
  if (handle->memory_image != nullptr) detail::free_image(handle->memory_image, handle->memory_image_size);
  if (handle->shared_mapping != nullptr) ::munmap(handle->shared_mapping, handle->shared_mapping_size);
  if (handle->file.fd >= 0) ::close(handle->file.fd);
  handle->memory_image = nullptr;
  handle->memory_image_size = 0;
  handle->shared_mapping = nullptr;
  handle->shared_mapping_size = 0;
  handle->file = db_file{};
  handle->storage_mode = LOOKUP_FILE_IO;
  return 0;
}

void db_delete_shm() { ::shm_unlink(SHARED_MEMORY_NAME); }

}  // namespace vorlaxen
