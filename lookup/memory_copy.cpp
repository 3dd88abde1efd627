// Private images of database files (cache memory), and the copy of a file
// into memory that every memory mode makes.
#include "memory_copy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "file_copy.h"
#include "format.h"
#include "platform.h"

namespace vorlaxen::detail {

namespace {

// Files are copied in chunks of this size.
constexpr uint64_t COPY_CHUNK = uint64_t{1} << 20;

bool read_fully(int fd, uint8_t* dst, uint64_t offset, uint64_t n, db_failure& why) {
  int error = 0;
  if (platform::read_at(fd, offset, dst, static_cast<size_t>(n), &error) == n) return true;
  // Cut short, or a read failed.
  why = error == 0 ? db_failure{db_error::file_changed, 0} : db_failure{db_error::system, error};
  return false;
}

// Whether the file's bytes are still those of the copy.
bool file_matches_copy(int fd, const uint8_t* copy, uint64_t size, db_failure& why) {
  uint8_t chunk[64 * 1024];
  for (uint64_t done = 0; done < size;) {
    const uint64_t n = std::min<uint64_t>(sizeof chunk, size - done);
    if (!read_fully(fd, chunk, done, n, why)) return false;
    if (std::memcmp(chunk, copy + done, static_cast<size_t>(n)) != 0) {
      why = {db_error::file_changed, 0};
      return false;
    }
    done += n;
  }
  return true;
}

}  // namespace

bool identity_of(int fd, db_file_identity& id, db_failure& why) {
  platform::file_kind kind;
  int error = 0;
  if (platform::status_of(fd, id, kind, error)) return true;
  why = {db_error::system, error};
  return false;
}

bool state_for_copy(int fd, db_file_identity& state, db_failure& why) {
  if (!identity_of(fd, state, why)) return false;
  if (state.size > format::MAX_FILE_SIZE) {
    why = {db_error::file_too_large, EFBIG};
    return false;
  }
  if (state.size == 0) {
    why = {db_error::empty_file, 0};
    return false;
  }
  return true;
}

// A copy taken between two equal states is the file as it was (a rewrite
// within one timestamp tick that keeps the size and the change time is the
// one change it cannot see). The change time alone also moves when the file
// is renamed over or unlinked, as the documented update does, which leaves
// the open file's bytes as they were, and when its times are set back after
// a rewrite (cp -p): when only the change time moved, the copy is compared
// with the file once more.
bool copy_unchanged_file(int fd, const db_file_identity& b, uint8_t* dst, const copy_progress& progress,
                         db_failure& why) {
  const uint64_t size = b.size;
  for (uint64_t done = 0; done < size;) {
    const uint64_t end = std::min(size, done + COPY_CHUNK);
    if (!read_fully(fd, dst + done, done, end - done, why)) return false;
    done = end;
    if (progress.report != nullptr) progress.report(progress.context, done, size);
  }
  db_file_identity a;
  if (!identity_of(fd, a, why)) return false;
  if (a == b) return true;
  if (!a.same_inode(b) || a.size != b.size || a.modified_ns != b.modified_ns) {
    why = {db_error::file_changed, 0};
    return false;
  }
  if (!file_matches_copy(fd, dst, size, why)) return false;
  // Unchanged while it was compared, too.
  db_file_identity last;
  if (!identity_of(fd, last, why)) return false;
  if (!last.same_inode(b) || last.size != b.size || last.modified_ns != b.modified_ns) {
    why = {db_error::file_changed, 0};
    return false;
  }
  return true;
}

bool make_file_image(int fd, const copy_progress& progress, search_structure_choice search, memory_copy& out,
                     db_failure& why) {
  db_file_identity before;
  if (!state_for_copy(fd, before, why)) return false;
  const uint64_t size = before.size;
  uint8_t* block = platform::allocate_image(size);
  if (block == nullptr) {
    why = {db_error::out_of_memory, ENOMEM};
    return false;
  }
  if (!copy_unchanged_file(fd, before, block, progress, why)) {
    platform::free_image(block, size);
    return false;
  }
  block[size] = 0;
  out.what = memory_copy::kind::image;
  out.base = block;
  out.length = size;
  out.source = before;
  add_search_index(out, search);
  return true;
}

void release_copy(memory_copy& copy) {
  drop_search_index(copy);
  if (copy.what == memory_copy::kind::image) {
    platform::free_image(copy.base, copy.length);
  } else if (copy.what == memory_copy::kind::mapping && copy.base != nullptr) {
    platform::unmap_area(copy.base, copy.length, copy.system);
  }
  copy = memory_copy{};
}

}  // namespace vorlaxen::detail
