// Storage modes of a handle: file I/O, a private copy of the file (cache
// memory), or a shared-memory area (the one area per machine, or an area of
// the handle's own file). The copies come from the process's registry
// (image_registry.h), which makes what it does not hold; this file attaches
// them to the handle and gives them back.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "format.h"
#include "image_registry.h"
#include "internal.h"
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
  request.fill_wait_ms = options.fill_wait_ms;
  request.other_wait_ms = options.other_wait_ms;
  request.progress = options.progress;
  request.search = options.search;
  if (detail::hold_shared_area(request, handle->held, why)) return true;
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
