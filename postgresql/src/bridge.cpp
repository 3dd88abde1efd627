// The library's calls for the PostgreSQL glue (bridge.h): a database opened
// as Vorlaxen\Database opens one (header checked; in shared memory an area of
// its own file), and answers laid out in the SQL record's field order.
#include "bridge.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "format.h"
#include "vorlaxen.h"
#include "vorlaxen_text.h"

namespace v = vorlaxen;
namespace f = vorlaxen::format;

static_assert(VX_FIELDS == f::TEXT_FIELDS, "one SQL field per stored text field");
static_assert(VX_FILE_IO == v::LOOKUP_FILE_IO && VX_CACHE_MEMORY == v::LOOKUP_CACHE_MEMORY &&
                  VX_SHARED_MEMORY == v::LOOKUP_SHARED_MEMORY,
              "the modes are the library's");

const char* const vx_field_names[VX_FIELDS] = {
    f::FIELD_NAMES[0], f::FIELD_NAMES[1], f::FIELD_NAMES[2], f::FIELD_NAMES[3], f::FIELD_NAMES[4],  f::FIELD_NAMES[5],
    f::FIELD_NAMES[6], f::FIELD_NAMES[7], f::FIELD_NAMES[8], f::FIELD_NAMES[9], f::FIELD_NAMES[10], f::FIELD_NAMES[11],
};

struct vx_source {
  v::db_handle* handle;
  v::query_answer answer;
  vx_answer view;
};

namespace {

// Where a stored text field stands in the library's record: the proxy status,
// which has no column, is its sixth field.
constexpr int record_index(int field) { return field < f::PROXY_TYPE ? field : field + 1; }
constexpr int STATUS_INDEX = 5;
static_assert(v::MASK_PROXY_STATUS == 1u << STATUS_INDEX, "the proxy status is the sixth field");

uint32_t library_mask(uint32_t fields, bool status) {
  uint32_t mask = status ? v::MASK_PROXY_STATUS : 0;
  for (int i = 0; i < VX_FIELDS; ++i) {
    if (fields & 1u << i) mask |= 1u << record_index(i);
  }
  return mask;
}

// A path as a message shows it: escaped, so a control byte cannot fake a line.
struct shown_path {
  char text[1024];
  explicit shown_path(const char* path) { v::display_text(path, std::strlen(path), text, sizeof text); }
};

const char* mode_words(int mode) {
  switch (mode) {
    case v::LOOKUP_FILE_IO: return "file I/O";
    case v::LOOKUP_CACHE_MEMORY: return "cache memory";
    default: return "shared memory";
  }
}

vx_failure failure_kind(const v::db_failure& failure) {
  switch (failure.code) {
    case v::db_error::system: return VX_FAIL_SYSTEM;
    case v::db_error::not_regular_file: return VX_FAIL_NOT_REGULAR;
    case v::db_error::out_of_memory: return VX_FAIL_MEMORY;
    case v::db_error::file_too_large: return VX_FAIL_TOO_LARGE;
    default: return VX_FAIL_MODE;
  }
}

// The header's problem as the object words it: for a type or column count,
// the values found.
bool header_problem(const v::db_handle* handle, char* buffer, size_t size) {
  v::db_failure failure;
  if (v::db_check_header(handle, &failure) == 0) return false;
  char reason[256];
  v::db_failure_text(failure, reason, sizeof reason);
  if (failure.code == v::db_error::unknown_database_type || failure.code == v::db_error::column_count_mismatch) {
    v::db_info info;
    v::db_get_info(handle, info);
    std::snprintf(buffer, size, "%s (type %u, %u columns)", reason, info.header.database_type,
                  info.header.column_count);
  } else {
    std::snprintf(buffer, size, "%s", reason);
  }
  return true;
}

void unsound(vx_error* error, const char* path, const v::db_handle* handle) {
  char problem[256] = "";
  header_problem(handle, problem, sizeof problem);
  error->kind = VX_FAIL_UNSOUND;
  error->errno_value = 0;
  std::snprintf(error->message, sizeof error->message, "%s is not a sound database: %s", shown_path(path).text,
                problem);
}

const vx_answer* make_view(vx_source* source, v::answer_kind kind) {
  vx_answer& view = source->view;
  const v::query_answer& answer = source->answer;
  view.stored = 0;
  view.is_proxy = -1;
  switch (kind) {
    case v::answer_kind::no_row: view.kind = VX_NO_ROW; return &view;
    case v::answer_kind::invalid_address: view.kind = VX_INVALID_ADDRESS; return &view;
    case v::answer_kind::ipv6_missing: view.kind = VX_IPV6_MISSING; return &view;
    case v::answer_kind::row: break;
  }
  view.kind = VX_ROW;
  for (int i = 0; i < VX_FIELDS; ++i) {
    const int index = record_index(i);
    if ((answer.from_row & 1u << index) == 0) continue;
    view.stored |= 1u << i;
    view.text[i].data = answer.text[index].data;
    view.text[i].size = answer.text[index].size;
  }
  const char* status = answer.proxy_status;
  view.is_proxy = status == nullptr || status[0] == '-' ? -1 : status[0] - '0';
  return &view;
}

void copy_network(const v::db_network& from, vx_network* to) {
  if (to == nullptr) return;
  to->family = from.family;
  std::memcpy(to->first, from.first, 16);
  std::memcpy(to->last, from.last, 16);
  std::memcpy(to->block, from.block, 16);
  to->prefix_length = from.prefix_length;
}

}  // namespace

vx_source* vx_open(const char* path, int mode, vx_error* error) {
  error->kind = VX_OK;
  error->errno_value = 0;
  error->message[0] = '\0';
  const bool shared = mode == v::LOOKUP_SHARED_MEMORY;
  // A shared area this process cannot use (another user's, or something else
  // under its name) must not stop the lookups: a private copy serves, and
  // vorlaxen_metadata() says why.
  v::db_options options;
  options.private_copy_when_refused = shared;
  v::db_failure failure;
  v::db_handle* handle = v::db_open(path, &failure, &options);
  if (handle == nullptr) {
    char reason[256];
    v::db_failure_text(failure, reason, sizeof reason);
    error->kind = failure_kind(failure);
    error->errno_value = failure.errno_value;
    std::snprintf(error->message, sizeof error->message, "cannot open %s: %s", shown_path(path).text, reason);
    return nullptr;
  }
  if (v::db_check_header(handle) != 0) {
    unsound(error, path, handle);
    v::db_close(handle);
    return nullptr;
  }
  // Shared memory in an area of this file alone, never the one area of the
  // PHP functions, which may hold another file.
  if ((shared && v::db_use_file_area(handle, &failure) != 0) || v::db_set_lookup_mode(handle, mode, &failure) != 0) {
    v::db_info info;
    v::db_get_info(handle, info);
    char reason[256];
    v::db_failure_text(failure, reason, sizeof reason);
    error->kind = failure.code == v::db_error::system ? VX_FAIL_SYSTEM : failure_kind(failure);
    if (error->kind == VX_FAIL_NOT_REGULAR) error->kind = VX_FAIL_MODE;
    error->errno_value = failure.errno_value;
    const shown_path shown(path);
    if (shared) {
      std::snprintf(error->message, sizeof error->message, "cannot use %s (area %s) for %s: %s", mode_words(mode),
                    info.area_name, shown.text, reason);
    } else {
      std::snprintf(error->message, sizeof error->message, "cannot use %s for %s: %s", mode_words(mode), shown.text,
                    reason);
    }
    v::db_close(handle);
    return nullptr;
  }
  // In the memory modes lookups read the image: the file may have changed
  // since it was opened.
  if (mode != v::LOOKUP_FILE_IO && v::db_check_header(handle) != 0) {
    unsound(error, path, handle);
    v::db_close(handle);
    return nullptr;
  }
  auto* source = new (std::nothrow) vx_source;
  if (source == nullptr) {
    v::db_close(handle);
    error->kind = VX_FAIL_MEMORY;
    std::snprintf(error->message, sizeof error->message, "cannot open %s: out of memory", shown_path(path).text);
    return nullptr;
  }
  source->handle = handle;
  return source;
}

void vx_close(vx_source* source) {
  if (source == nullptr) return;
  v::db_close(source->handle);
  delete source;
}

int vx_path_changed(const vx_source* source) { return v::db_path_changed(source->handle); }

const vx_answer* vx_lookup_bytes(vx_source* source, const uint8_t* bytes, size_t length, uint32_t fields,
                                 int want_status, vx_network* network) {
  const v::parsed_address address = v::parse_address_bytes(bytes, length);
  const uint32_t mask = library_mask(fields, want_status != 0);
  v::answer_kind kind;
  if (network != nullptr) {
    v::db_network found;
    kind = v::db_query_address_network(source->handle, address, mask, source->answer, found);
    if (kind == v::answer_kind::row) copy_network(found, network);
  } else {
    kind = v::db_query_address(source->handle, address, mask, source->answer);
  }
  return make_view(source, kind);
}

const vx_answer* vx_lookup_text(vx_source* source, const char* text, size_t length, uint32_t fields, int want_status,
                                vx_network* network) {
  const uint32_t mask = library_mask(fields, want_status != 0);
  v::answer_kind kind;
  if (network != nullptr) {
    v::db_network found;
    kind = v::db_query_network(source->handle, text, length, mask, source->answer, found);
    if (kind == v::answer_kind::row) copy_network(found, network);
  } else {
    kind = v::db_query_answer(source->handle, text, length, mask, source->answer);
  }
  return make_view(source, kind);
}

uint32_t vx_range_count(const vx_source* source, int family) { return v::db_range_count(source->handle, family); }

const vx_answer* vx_range_at(vx_source* source, int family, uint32_t index, vx_network* network) {
  v::db_network found;
  if (!v::db_range_at(source->handle, family, index, library_mask(VX_ALL_FIELDS, true), source->answer, found)) {
    return make_view(source, v::answer_kind::no_row);
  }
  copy_network(found, network);
  return make_view(source, v::answer_kind::row);
}

void vx_address_failure(vx_kind kind, const char* text, size_t length, const uint8_t* bytes, size_t byte_length,
                        char* buffer, size_t size) {
  char address[64];
  if (text == nullptr) {
    uint8_t full[16] = {};
    std::memcpy(full, bytes, byte_length < 16 ? byte_length : 16);
    v::db_address_text(byte_length == 4 ? 4 : 6, full, address, sizeof address);
    text = address;
    length = std::strlen(address);
  }
  // Room for any address text; a longer one is cut.
  char shown[64 + 4];
  v::display_text(text, length, shown, sizeof shown);
  if (kind == VX_IPV6_MISSING) {
    std::snprintf(buffer, size, "\"%s\" is an IPv6 address and the database holds no IPv6 ranges", shown);
  } else {
    std::snprintf(buffer, size, "\"%s\" is not an IP address", shown);
  }
}

void vx_get_metadata(const vx_source* source, vx_metadata* out) {
  v::db_info info;
  v::db_get_info(source->handle, info);
  const v::db_header& h = info.header;
  out->type = h.database_type;
  out->columns = h.column_count;
  out->year = 2000 + h.year;
  out->month = h.month;
  out->day = h.day;
  out->ipv4_rows = h.ipv4_row_count;
  out->ipv6_rows = h.ipv6_row_count;
  out->ipv4_indexed = info.ipv4_indexed;
  out->ipv6_indexed = info.ipv6_indexed;
  out->file_size = static_cast<int64_t>(info.file_size);
  out->mode = info.mode;
  out->proxy_data = v::db_proxy_data(source->handle) == 1;
  out->header_problem[0] = '\0';
  out->header_sound = !header_problem(source->handle, out->header_problem, sizeof out->header_problem);
  const bool refused = info.shared_refused.code != v::db_error::none;
  out->area[0] = '\0';
  if (info.mode == v::LOOKUP_SHARED_MEMORY || refused) std::snprintf(out->area, sizeof out->area, "%s", info.area_name);
  out->shared_refused[0] = '\0';
  if (refused) v::db_failure_text(info.shared_refused, out->shared_refused, sizeof out->shared_refused);
  out->opened_device = static_cast<int64_t>(info.opened.device);
  out->opened_inode = static_cast<int64_t>(info.opened.inode);
  out->opened_size = static_cast<int64_t>(info.opened.size);
  out->opened_modified_ns = info.opened.modified_ns;
}

const char* vx_address_text(int family, const uint8_t address[16], char* buffer, size_t size) {
  return v::db_address_text(family, address, buffer, size);
}
