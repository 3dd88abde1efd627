#include "messages.h"

#include <cstdio>
#include <cstring>

#include "vorlaxen_text.h"

namespace vorlaxen::node {

namespace {

std::string shown(const char* text, size_t length, size_t room) {
  std::string buffer(room, '\0');
  buffer.resize(display_text(text, length, buffer.data(), buffer.size()));
  return buffer;
}

// A path whole, as long as a path can be.
std::string shown_path(const std::string& path) { return shown(path.data(), path.size(), 4 * 4096 + 4); }

const char* mode_words(int32_t mode) {
  switch (mode) {
    case LOOKUP_FILE_IO: return "file I/O";
    case LOOKUP_CACHE_MEMORY: return "cache memory";
    default: return "shared memory";
  }
}

}  // namespace

std::string failure_reason(const db_failure& failure) {
  char reason[256];
  return db_failure_text(failure, reason, sizeof reason);
}

std::string open_failure_text(const std::string& path, const db_failure& failure) {
  return "cannot open " + shown_path(path) + ": " + failure_reason(failure);
}

std::string mode_failure_text(const std::string& path, int32_t mode, const char* area, const db_failure& failure) {
  std::string text = std::string("cannot use ") + mode_words(mode);
  if (area != nullptr) text += std::string(" (area ") + area + ")";
  return text + " for " + shown_path(path) + ": " + failure_reason(failure);
}

bool header_problem(const db_handle* handle, std::string& problem) {
  db_failure failure;
  if (db_check_header(handle, &failure) == 0) return false;
  problem = failure_reason(failure);
  if (failure.code == db_error::unknown_database_type || failure.code == db_error::column_count_mismatch) {
    db_info info;
    db_get_info(handle, info);
    problem += " (type " + std::to_string(info.header.database_type) + ", " + std::to_string(info.header.column_count) +
               " columns)";
  }
  return true;
}

std::string unsound_header_text(const std::string& path, const db_handle* handle) {
  std::string problem;
  header_problem(handle, problem);
  return shown_path(path) + " is not a sound database: " + problem;
}

std::string address_failure_text(answer_kind kind, const char* text, size_t length) {
  // Room for any address text; a longer one is cut.
  const std::string address = shown(text, length, 64 + 4);
  if (kind == answer_kind::ipv6_missing) {
    return "\"" + address + "\" is an IPv6 address and the database holds no IPv6 ranges";
  }
  return "\"" + address + "\" is not an IP address";
}

std::string address_bytes_failure_text(answer_kind kind, const uint8_t* bytes, size_t length) {
  if (kind == answer_kind::ipv6_missing && length == 16) {
    char text[64];
    db_address_text(6, bytes, text, sizeof text);
    return address_failure_text(kind, text, std::strlen(text));
  }
  return "an address of " + std::to_string(length) + " bytes is not an IP address (4 or 16 bytes)";
}

}  // namespace vorlaxen::node
