// Storage modes of a handle: file I/O, a private copy of the file (cache
// memory), or a shared-memory area (the one area per machine, or an area of
// the handle's own file). The copies come from the process's registry
// (image_registry.h), which makes what it does not hold; this file attaches
// them to the handle and gives them back.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "db_handle.h"
#include "format.h"
#include "image_registry.h"
#include "memory_copy.h"
#include "platform.h"
#include "shm_layout.h"
#include "vorlaxen.h"

namespace vorlaxen {

namespace {

// The copy becomes what lookups read; the header must describe its bytes,
// also when the file changed in place since it was opened.
void attach(db_handle* handle) {
  const detail::memory_copy& copy = handle->held.copy;
  handle->file.image = copy.bytes();
  handle->file.image_size = copy.readable();
  handle->file.search = copy.search;
  handle->storage_mode = copy.what == detail::memory_copy::kind::image ? LOOKUP_CACHE_MEMORY : LOOKUP_SHARED_MEMORY;
  handle->header =
      db_read_header(copy.bytes(), static_cast<size_t>(std::min<uint64_t>(copy.readable(), format::header::SIZE)));
}

// Another user's area, or something else under the name: nothing this
// process can mend.
bool area_taken(db_error code) {
  return code == db_error::area_foreign_owner || code == db_error::area_writable_by_others ||
         code == db_error::area_not_regular;
}

// The one area serves only the file it was filled from: an area whose
// record names another file than this handle's (as opened, or as it is
// now) is let go, and lookups stay on the file. An area without a record
// (filled by an earlier version, or by another program) is used as it is.
bool holds_other_file(const db_handle* handle, db_failure& why) {
  const detail::memory_copy& copy = handle->held.copy;
  if (handle->area_prefix_length != 0 || copy.what != detail::memory_copy::kind::mapping) return false;
  const uint64_t tail = shm_layout::tail_length(copy.length);
  const shm_layout::area_source source =
      shm_layout::source_of(tail != 0 ? copy.base + copy.length - 1 - tail : nullptr, copy.length);
  if (!source.recorded || source.file == handle->opened) return false;
  db_file_identity now;
  platform::file_kind kind;
  int error = 0;
  if (platform::status_of(handle->file.fd, now, kind, error) && source.file == now) return false;
  why = db_failure{db_error::area_holds_other_file, 0};
  const size_t room = sizeof why.area_file - 1;
  const size_t length = std::min<size_t>(source.path_length, room);
  std::memcpy(why.area_file, source.path, length);
  why.area_file[length] = '\0';
  // A path cut short says so; the same path names a file since replaced.
  if (source.path_length > room) {
    std::memcpy(why.area_file + room - 3, "...", 3);
  } else if (handle->opened_path != nullptr && std::strlen(handle->opened_path) == length &&
             std::memcmp(handle->opened_path, source.path, length) == 0) {
    std::snprintf(why.area_file + length, sizeof why.area_file - length, " as it was before a change");
  }
  return true;
}

bool hold_for_mode(db_handle* handle, int32_t mode, db_failure& why) {
  const detail::storage_options& options = handle->storage;
  if (mode == LOOKUP_CACHE_MEMORY) {
    return detail::hold_file_image(handle->file.fd, handle->opened_path, options.progress, options.search, handle->held,
                                   why);
  }
  detail::area_request request;
  request.name = handle->area_name;
  request.prefix_length = handle->area_prefix_length;
  request.fd = handle->file.fd;
  request.path = handle->opened_path;
  // An area of one file records the absolute path its name was made from,
  // so that whoever looks at it can check the name against the record.
  char absolute[platform::MAX_PATH_BYTES];
  if (handle->area_prefix_length != 0) {
    const char* made_absolute = detail::area_path(handle->opened_path, absolute);
    if (made_absolute != nullptr) request.path = made_absolute;
  }
  request.fill_wait_ms = options.fill_wait_ms;
  request.other_wait_ms = options.other_wait_ms;
  request.progress = options.progress;
  request.search = options.search;
  if (detail::hold_shared_area(request, handle->held, why)) {
    if (!holds_other_file(handle, why)) return true;
    detail::let_go(handle->held);
    return false;
  }
  if (!options.private_copy_when_refused || !area_taken(why.code)) return false;
  // The area cannot be this process's: its lookups go on from a copy of
  // their own, and the handle says why.
  db_failure refused = why;
  if (!detail::hold_file_image(handle->file.fd, handle->opened_path, options.progress, options.search, handle->held,
                               why)) {
    why = refused;
    return false;
  }
  handle->shared_refused = refused;
  why = db_failure{};
  return true;
}

}  // namespace

int32_t db_set_lookup_mode(db_handle* handle, int32_t mode, db_failure* failure) {
  detail::failure_report why(failure);
  if (handle == nullptr) return why.fail(db_error::no_database);
  if (handle->mode_locked != 0) return why.fail(db_error::mode_already_chosen);
  handle->mode_locked = 1;
  switch (mode) {
    case LOOKUP_FILE_IO: return 0;
    case LOOKUP_CACHE_MEMORY:
    case LOOKUP_SHARED_MEMORY:
      if (!hold_for_mode(handle, mode, why.to())) return -1;
      attach(handle);
      return 0;
    default: return why.fail(db_error::unknown_mode);
  }
}

int32_t db_use_file_area(db_handle* handle, db_failure* failure) {
  detail::failure_report why(failure);
  if (handle == nullptr) return why.fail(db_error::no_database);
  if (handle->mode_locked != 0) return why.fail(db_error::mode_already_chosen);
  char resolved[platform::MAX_PATH_BYTES];
  errno = ENOENT;
  const char* path = detail::area_path(handle->opened_path, resolved);
  if (path == nullptr) return why.fail(db_error::system, errno);
  char name[MAX_AREA_NAME];
  const size_t prefix =
      shm_layout::file_area_name(name, handle->file_area_prefix, platform::user_number(), path, handle->opened);
  if (prefix == 0) return why.fail(db_error::system, ENAMETOOLONG);
  std::memcpy(handle->area_name, name, sizeof name);
  handle->area_prefix_length = static_cast<uint8_t>(prefix);
  return 0;
}

int32_t release_storage(db_handle* handle) {
  if (handle == nullptr) return 0;
  detail::let_go(handle->held);
  platform::close_file(handle->file.fd);
  std::free(handle->opened_path);
  handle->opened_path = nullptr;
  handle->file = db_file{};
  handle->storage_mode = LOOKUP_FILE_IO;
  return 0;
}

void db_delete_shm(db_failure* failure, const db_options* options) {
  detail::failure_report why(failure);
  const db_options defaults;
  const char* name = (options != nullptr ? *options : defaults).area_name;
  detail::remove_area_name(name != nullptr ? name : SHARED_MEMORY_NAME, why.to());
}

}  // namespace vorlaxen
