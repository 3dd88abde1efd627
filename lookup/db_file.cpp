// Opening and closing a database file, and the readers through which every
// byte of it is read.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "db_handle.h"
#include "file_copy.h"
#include "format.h"
#include "image_registry.h"
#include "platform.h"
#include "vorlaxen.h"

namespace vorlaxen {

using detail::fetch;
using detail::load_u32;

namespace {

// Turns a path into a database handle, reports on that handle, puts failures into words and reads
// numbers and texts from the file. db_open records the file's identity, path, options and header,
// and the later checks compare against that record. When the handle has an image in memory, sizes
// are taken from the image, otherwise from the file. The number readers take positions that count
// from 1 and turn them into offsets for fetch, giving zero for what cannot be read. A handle ends
// with db_close, after which it must not be used.
constexpr uint32_t API_VERSION = 30200;  // 3.2.0

// Only regular files are databases: a directory would open and answer
// nothing, and a FIFO or device could block the process forever. id is the
// file's identity, for the image registry.
int open_database_file(const char* path, db_file_identity& id, db_failure& failure) {
  // On success the descriptor passes to the caller, who must close it; on failure the result is
  // -1, failure is filled in and no descriptor stays open.
  int error = 0;
  const int fd = platform::open_for_reading(path, error);
  if (fd < 0) {
    failure = {db_error::system, error};
    return -1;
  }
  platform::file_kind kind;
  // The kind and identity come from the open descriptor, not from the path, so they describe the
  // very file that will be read even if the path is given to another file meanwhile.
  if (!platform::status_of(fd, id, kind, error)) {
    failure = {db_error::system, error};
    platform::close_file(fd);
    return -1;
  }
  if (kind != platform::file_kind::regular) {
    // Only a directory has a fitting errno value; other kinds get 0 there, and the kind code lets
    // db_failure_text tell a FIFO from a device or a socket.
    failure = {db_error::not_regular_file, kind == platform::file_kind::directory ? EISDIR : 0,
               platform::kind_code(kind)};
    platform::close_file(fd);
    return -1;
  }
  return fd;
}

}  // namespace

namespace {

// VORLAXEN_FORCE_SEARCH_STRUCTURE set to anything but "" or "0" (read when
// the library loads): an open that leaves the search structure to the
// library gets one whatever the file's size, so that the test suites of the
// module and the other faces, whose fixtures are small, run their memory
// modes through it too. The answers are the same either way.
bool search_structure_forced() {
  const char* value = std::getenv("VORLAXEN_FORCE_SEARCH_STRUCTURE");
  return value != nullptr && value[0] != 0 && std::strcmp(value, "0") != 0;
}
const bool force_search_structure = search_structure_forced();

// What the handle keeps of its options. A name that does not fit is cut
// short rather than overflow; no deployment has one that long.
void take_options(db_handle* handle, const db_options& options) {
  std::snprintf(handle->area_name, sizeof handle->area_name, "%s",
                options.area_name != nullptr ? options.area_name : SHARED_MEMORY_NAME);
  std::snprintf(handle->file_area_prefix, sizeof handle->file_area_prefix, "%s",
                options.file_area_prefix != nullptr ? options.file_area_prefix : FILE_AREA_PREFIX);
  handle->storage.fill_wait_ms = options.fill_wait_ms;
  handle->storage.other_wait_ms = options.other_wait_ms;
  handle->storage.progress = {options.copy_progress, options.copy_progress_context};
  handle->storage.private_copy_when_refused = options.private_copy_when_refused;
  handle->storage.search = force_search_structure && options.search_structure == search_structure_choice::automatic
                               ? search_structure_choice::always
                               : options.search_structure;
}

}  // namespace

// Returns a handle that the caller must give to db_close, or null with the reason in failure. The
// header is stored here without a verdict on its values, so a handle alone does not mean a sound
// database; db_check_header gives that verdict.
db_handle* db_open(const char* path, db_failure* failure, const db_options* options) {
  detail::failure_report report(failure);
  db_failure& why = report.to();
  // A null path is tried as an empty one, so that the calls below, strdup among them, get a real
  // string.
  if (path == nullptr) path = "";
  db_file_identity opened;
  const int fd = open_database_file(path, opened, why);
  if (fd < 0) return nullptr;
  db_handle* handle = new (std::nothrow) db_handle;
  if (handle == nullptr) {
    platform::close_file(fd);
    why = {db_error::out_of_memory, ENOMEM};
    return nullptr;
  }
  handle->file.fd = fd;
  handle->opened = opened;
  // The handle keeps its own copy, because db_path_changed looks at the path again long after the
  // caller's string may be gone.
  handle->opened_path = ::strdup(path);
  if (handle->opened_path == nullptr) {
    delete handle;
    platform::close_file(fd);
    why = {db_error::out_of_memory, ENOMEM};
    return nullptr;
  }
  take_options(handle, options != nullptr ? *options : db_options{});
  handle->header = detail::header_at_open(fd, path, opened);
  return handle;
}

int32_t db_check_header(const db_handle* handle, db_failure* failure) {
  if (handle == nullptr) return detail::failure_report(failure).fail(db_error::no_database);
  // What lookups read: the image, or the file as it was opened.
  const uint64_t size = handle->file.image != nullptr ? handle->file.image_size : handle->opened.size;
  return db_check_header_values(handle->header, size, failure);
}

// Gives 1 when the path now leads to a file with another identity than the one opened, and 0 when
// it is the same. A path whose status cannot be read is a failure, not a change.
int32_t db_path_changed(const db_handle* handle, db_failure* failure) {
  detail::failure_report why(failure);
  if (handle == nullptr) return why.fail(db_error::no_database);
  db_file_identity now;
  platform::file_kind kind;
  int error = 0;
  if (!platform::status_at(handle->opened_path, now, kind, error)) return why.fail(db_error::system, error);
  return now != handle->opened ? 1 : 0;
}

uint64_t db_coarse_clock_ns() { return platform::coarse_monotonic_ns(); }

int32_t db_get_info(const db_handle* handle, db_info& info, db_failure* failure) {
  detail::failure_report why(failure);
  // Cleared before the null check, so a failed call leaves no values from an earlier one.
  info = db_info{};
  if (handle == nullptr) return why.fail(db_error::no_database);
  info.header = handle->header;
  // An index base of 0 in the header means that the database has no such index.
  info.ipv4_indexed = handle->header.ipv4_index_base != 0;
  info.ipv6_indexed = handle->header.ipv6_index_base != 0;
  info.mode = handle->storage_mode;
  info.opened = handle->opened;
  info.shared_refused = handle->shared_refused;
  if (handle->file.image != nullptr) {
    info.file_size = handle->file.image_size;
  } else {
    db_file_identity now;
    platform::file_kind kind;
    int error = 0;
    // Asks for the size as it is now, which may differ from the one in info.opened; 0 stands for a
    // status that cannot be read.
    info.file_size = platform::status_of(handle->file.fd, now, kind, error) ? now.size : 0;
  }
  // Copies the whole array by the size of the destination, so the handle's area_name must be at
  // least as large as the one in db_info.
  std::memcpy(info.area_name, handle->area_name, sizeof info.area_name);
  return 0;
}

int db_close(db_handle* handle) {
  if (handle == nullptr) return 0;
  // The storage is released first because that step still needs the handle, which the next line
  // frees.
  release_storage(handle);
  delete handle;
  return 0;
}

// The number is major * 10000 + minor * 100 + patch, so later versions compare as greater.
uint32_t db_api_version() { return API_VERSION; }

// Position 1 is the file's first byte, at offset 0. Position 0 wraps to offset 0xFFFFFFFF. The
// byte starts as 0, which is the answer when fetch delivers nothing.
uint8_t read_u8(const db_file& file, uint32_t position) {
  uint8_t b = 0;
  fetch(file, static_cast<uint32_t>(position - 1), &b, 1);
  return b;
}

uint32_t read_u32(const db_file& file, uint32_t position) {
  uint8_t b[4];
  // A value cut off by the end of the file becomes 0 as a whole, never a number made of some of
  // its bytes; callers cannot tell it from a stored 0.
  if (fetch(file, static_cast<uint32_t>(position - 1), b, 4) < 4) return 0;
  return load_u32(b);
}

uint8_t* read_u128(uint8_t destination[16], const db_file& file, uint32_t position) {
  uint8_t stored[16] = {};
  // The sum is taken in 64 bits so that it cannot wrap: position 0xFFFFFFF8 gives 0x100000006,
  // where 32 bits would give 6 and pass the test.
  if (position >= 1 && static_cast<uint64_t>(position - 1) + 15 <= detail::MAX_OFFSET) {
    // The sixteen bytes are contiguous: one read; a missing byte is 0.
    fetch(file, position - 1, stored, 16);
  } else {
    // Positions wrap around 2^32 or leave the addressable range: byte by byte.
    for (uint32_t i = 0; i < 16; ++i) stored[i] = read_u8(file, position + i);
  }
  // The file holds the lowest byte first. Reversing puts the highest byte at index 0, the order in
  // which compare_u128 compares addresses.
  for (int i = 0; i < 16; ++i) destination[i] = stored[15 - i];
  return destination;
}

// Returns a NUL-terminated copy that the caller must release with free, or null when malloc fails.
char* read_str(const db_file& file, uint32_t offset) {
  // scratch lives only as long as this call, so the text is copied to the heap before returning.
  uint8_t scratch[format::MAX_STRING + 1];
  const text_ref text = detail::read_text(file, offset, scratch);
  char* out = static_cast<char*>(std::malloc(text.size + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text.data, text.size);
  out[text.size] = '\0';
  return out;
}

}  // namespace vorlaxen
