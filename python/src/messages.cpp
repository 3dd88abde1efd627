#include "messages.h"

#include <cstdio>
#include <vector>

#include "vorlaxen_text.h"

namespace vorlaxen::python {

namespace {

const char* mode_words(int32_t mode) {
  switch (mode) {
    case LOOKUP_FILE_IO: return "file I/O";
    case LOOKUP_CACHE_MEMORY: return "cache memory";
    default: return "shared memory";
  }
}

std::string shown_path(const std::string& path) { return shown_text(path.data(), path.size()); }

}  // namespace

std::string shown_text(const char* bytes, size_t length, size_t room) {
  std::vector<char> buffer(room);
  const size_t written = display_text(bytes, length, buffer.data(), buffer.size());
  return std::string(buffer.data(), written);
}

std::string failure_text(const db_failure& failure) {
  char reason[256];
  return db_failure_text(failure, reason, sizeof reason);
}

std::string open_failure_text(const std::string& path, const db_failure& failure) {
  return "cannot open " + shown_path(path) + ": " + failure_text(failure);
}

std::string header_problem(const db_handle* handle) {
  db_failure failure;
  if (db_check_header(handle, &failure) == 0) return std::string();
  std::string problem = failure_text(failure);
  if (failure.code == db_error::unknown_database_type || failure.code == db_error::column_count_mismatch) {
    db_info info;
    db_get_info(handle, info);
    problem += " (type " + std::to_string(info.header.database_type) + ", " + std::to_string(info.header.column_count) +
               " columns)";
  }
  return problem;
}

std::string unsound_header_text(const std::string& path, const db_handle* handle) {
  return shown_path(path) + " is not a sound database: " + header_problem(handle);
}

std::string mode_failure_text(const std::string& path, int32_t mode, const char* area, const db_failure& failure) {
  std::string text = std::string("cannot use ") + mode_words(mode);
  if (area != nullptr) text += std::string(" (area ") + area + ")";
  return text + " for " + shown_path(path) + ": " + failure_text(failure);
}

std::string address_failure_text(answer_kind kind, const char* text, size_t length) {
  // Room for any address text; a longer one is cut.
  const std::string shown = "\"" + shown_text(text, length, 64 + 4) + "\"";
  if (kind == answer_kind::ipv6_missing) return shown + " is an IPv6 address and the database holds no IPv6 ranges";
  return shown + " is not an IP address";
}

}  // namespace vorlaxen::python
