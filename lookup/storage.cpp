// Storage modes: file I/O, a private copy of the file (cache memory), or one
// named shared-memory area per machine that every process choosing shared
// memory uses while it exists.
//
// The shared area holds the file's bytes followed by one byte that its filler
// sets to 1 once the copy is complete. The filler holds an exclusive lock on
// the area while it fills; users take a shared lock, so nobody ever uses an
// area that is still being filled, and an area left incomplete by a filler
// that died is recognised and replaced.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "format.h"
#include "internal.h"
#include "vorlaxen.h"

namespace vorlaxen {

namespace {

constexpr uint8_t AREA_COMPLETE = 1;
// Longest wait for another process to finish filling the area.
constexpr long FILL_WAIT_MS = 60000;
// How long an area may stay empty (created, not yet locked by its filler)
// before it counts as abandoned.
constexpr long EMPTY_WAIT_MS = 200;
constexpr int MAX_ATTEMPTS = 8;

void sleep_ms(long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// The file's size, when a database can have it.
bool file_size(int fd, uint64_t& size, db_failure& failure) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    failure = {db_error::system, errno};
    return false;
  }
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > format::MAX_FILE_SIZE) {
    failure = {db_error::file_too_large, EFBIG};
    return false;
  }
  if (st.st_size == 0) {
    failure = {db_error::empty_file, 0};
    return false;
  }
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

// Reads the whole file into dst; false unless every byte arrived. An empty
// file cannot be loaded.
bool read_whole_file(int fd, uint8_t* dst, uint64_t size) {
  if (size == 0) return false;
  db_file source;
  source.fd = fd;
  return detail::fetch(source, 0, dst, size) == size;
}

bool lock_within(int fd, int operation, long timeout_ms) {
  for (long waited = 0;; waited += 1) {
    if (::flock(fd, operation | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (waited >= timeout_ms) return false;
    sleep_ms(1);
  }
}

bool same_area(int fd) {
  const int now = ::shm_open(SHARED_MEMORY_NAME, O_RDONLY | O_CLOEXEC, 0);
  if (now < 0) return false;
  struct stat a;
  struct stat b;
  const bool same = ::fstat(fd, &a) == 0 && ::fstat(now, &b) == 0 && a.st_dev == b.st_dev &&
                    a.st_ino == b.st_ino;
  ::close(now);
  return same;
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

// Fills a newly created area from the handle's file. On failure the area is
// removed again, so no other process ever uses it.
int32_t fill_new_area(db_handle* handle, int fd, uint64_t size) {
  const size_t mapping_size = static_cast<size_t>(size) + 1;
  void* mapping = MAP_FAILED;
  bool ok = ::flock(fd, LOCK_EX) == 0 && size > 0 &&
            ::ftruncate(fd, static_cast<off_t>(mapping_size)) == 0;
  if (ok) {
    mapping = ::mmap(nullptr, mapping_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ok = mapping != MAP_FAILED;
  }
  if (ok) {
    auto* bytes = static_cast<uint8_t*>(mapping);
    ok = read_whole_file(handle->file.fd, bytes, size);
    if (!ok) handle->mode_failure = {db_error::file_changed, 0};
    if (ok) {
      __atomic_store_n(&bytes[size], AREA_COMPLETE, __ATOMIC_RELEASE);
      ok = ::mprotect(mapping, mapping_size, PROT_READ) == 0;
    }
  }
  if (!ok) {
    if (handle->mode_failure.code == db_error::none) handle->mode_failure = {db_error::system, errno};
    if (mapping != MAP_FAILED) ::munmap(mapping, mapping_size);
    ::shm_unlink(SHARED_MEMORY_NAME);
    ::close(fd);
    return -1;
  }
  // The mapping keeps the open file alive, so closing fd alone would keep
  // the exclusive lock until munmap and make every other process wait.
  ::flock(fd, LOCK_UN);
  ::close(fd);
  use_mapping(handle, mapping, mapping_size);
  return 0;
}

enum class attach_result { attached, refused, empty, retry };

// Uses an area that exists already. Refused when another user owns it or
// when anyone else may write to it.
attach_result attach_area(db_handle* handle) {
  db_failure& failure = handle->mode_failure;
  const int fd = ::shm_open(SHARED_MEMORY_NAME, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) {
    if (errno == ENOENT) return attach_result::retry;
    failure = {db_error::system, errno};
    return attach_result::refused;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    failure = {db_error::system, errno};
    ::close(fd);
    return attach_result::refused;
  }
  if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    failure = {st.st_uid != ::geteuid() ? db_error::area_foreign_owner : db_error::area_writable_by_others, 0};
    ::close(fd);
    return attach_result::refused;
  }
  // Wait while its filler holds the exclusive lock.
  if (!lock_within(fd, LOCK_SH, FILL_WAIT_MS) || ::fstat(fd, &st) != 0) {
    failure = {db_error::area_busy, 0};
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
    ::close(fd);
    use_mapping(handle, mapping, mapping_size);
    return attach_result::attached;
  }
  // Not complete although nobody fills it: its filler died. Remove it, unless
  // another process has replaced it meanwhile.
  ::munmap(mapping, mapping_size);
  ::flock(fd, LOCK_UN);
  if (lock_within(fd, LOCK_EX, FILL_WAIT_MS) && same_area(fd)) ::shm_unlink(SHARED_MEMORY_NAME);
  ::close(fd);
  return attach_result::retry;
}

// Removes an area that stayed empty: its creator died before filling it.
void remove_if_abandoned() {
  const int fd = ::shm_open(SHARED_MEMORY_NAME, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size == 0 && st.st_uid == ::geteuid() &&
      lock_within(fd, LOCK_EX, 0) && ::fstat(fd, &st) == 0 && st.st_size == 0 && same_area(fd)) {
    ::shm_unlink(SHARED_MEMORY_NAME);
  }
  ::close(fd);
}

}  // namespace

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
      return load_cache_memory(handle);
    case LOOKUP_SHARED_MEMORY:
      return load_shared_memory(handle);
    default:
      handle->mode_failure = {db_error::unknown_mode, 0};
      return -1;
  }
}

int32_t load_cache_memory(db_handle* handle) {
  uint64_t size = 0;
  if (!file_size(handle->file.fd, size, handle->mode_failure)) return -1;
  auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size) + 1));
  if (block == nullptr) {
    handle->mode_failure = {db_error::out_of_memory, ENOMEM};
    return -1;
  }
  if (!read_whole_file(handle->file.fd, block, size)) {
    std::free(block);
    handle->mode_failure = {db_error::file_changed, 0};
    return -1;
  }
  block[size] = 0;
  handle->memory_image = block;
  handle->file.image = block;
  handle->file.image_size = size;
  handle->storage_mode = LOOKUP_CACHE_MEMORY;
  // The header and the image must come from the same bytes, also when the
  // file changed in place since it was opened.
  detail::read_header(handle);
  return 0;
}

int32_t load_shared_memory(db_handle* handle) {
  uint64_t size = 0;
  if (!file_size(handle->file.fd, size, handle->mode_failure)) return -1;
  for (int attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
    const int fd = ::shm_open(SHARED_MEMORY_NAME, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return fill_new_area(handle, fd, size);
    if (errno != EEXIST) {
      handle->mode_failure = {db_error::system, errno};
      return -1;
    }
    attach_result result = attach_area(handle);
    // An empty area has just been created by a process that has yet to lock
    // it; give it a moment before treating it as abandoned.
    for (long waited = 0; result == attach_result::empty && waited < EMPTY_WAIT_MS; ++waited) {
      sleep_ms(1);
      result = attach_area(handle);
    }
    switch (result) {
      case attach_result::attached:
        return 0;
      case attach_result::refused:
        return -1;
      case attach_result::empty:
        remove_if_abandoned();
        break;
      case attach_result::retry:
        break;
    }
  }
  handle->mode_failure = {db_error::area_busy, 0};
  return -1;
}

int32_t release_storage(db_handle* handle) {
  if (handle == nullptr) return 0;
  if (handle->memory_image != nullptr) std::free(handle->memory_image);
  if (handle->shared_mapping != nullptr) ::munmap(handle->shared_mapping, handle->shared_mapping_size);
  if (handle->file.fd >= 0) ::close(handle->file.fd);
  handle->memory_image = nullptr;
  handle->shared_mapping = nullptr;
  handle->shared_mapping_size = 0;
  handle->file = db_file{};
  handle->storage_mode = LOOKUP_FILE_IO;
  return 0;
}

void db_delete_shm() { ::shm_unlink(SHARED_MEMORY_NAME); }

}  // namespace vorlaxen
