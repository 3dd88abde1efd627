/*
 * Turns failure codes, paths and addresses into one-sentence messages in buffers the caller owns.
 * A db_failure first becomes a reason in a local buffer, display_text prepares the path or
 * address, and snprintf joins them, cutting at the buffer's size and ending with a NUL. Nothing
 * here throws or warns; the caller decides where the text goes.
 */
#include "messages.h"

#include <cstdio>
#include <cstring>

#include "vorlaxen_text.h"

namespace vorlaxen::php {

namespace {

// A path as a message shows it: a normal one whole.
struct shown_path {
  char text[MAXPATHLEN];
  explicit shown_path(const char* path) { display_text(path, std::strlen(path), text, sizeof text); }
};

// The words for a lookup mode in a sentence.
const char* mode_words(int32_t mode) {
  switch (mode) {
    case LOOKUP_FILE_IO: return "file I/O";
    case LOOKUP_CACHE_MEMORY: return "cache memory";
    // Any other value reads as shared memory, so callers check the range of mode beforehand.
    default: return "shared memory";
  }
}

}  // namespace

void open_failure_text(char* buffer, const char* path, const char* reason) {
  // The temporary shown_path lives until snprintf returns, so its text stays valid for the call.
  std::snprintf(buffer, VORLAXEN_LAST_ERROR_SIZE, "cannot open %s: %s", shown_path(path).text, reason);
}

void open_failure_text(char* buffer, const char* path, const db_failure& failure) {
  char reason[MESSAGE_REASON_SIZE];
  db_failure_text(failure, reason, sizeof reason);
  open_failure_text(buffer, path, reason);
}

void mode_failure_text(char* buffer, const char* path, int32_t mode, const char* area, const db_failure& failure) {
  char reason[MESSAGE_REASON_SIZE];
  db_failure_text(failure, reason, sizeof reason);
  const shown_path shown(path);
  if (area != nullptr) {
    std::snprintf(buffer, VORLAXEN_LAST_ERROR_SIZE, "cannot use %s (area %s) for %s: %s", mode_words(mode), area,
                  shown.text, reason);
  } else {
    std::snprintf(buffer, VORLAXEN_LAST_ERROR_SIZE, "cannot use %s for %s: %s", mode_words(mode), shown.text, reason);
  }
}

void shared_refused_text(char* buffer, const char* path, const db_info& info) {
  char reason[MESSAGE_REASON_SIZE];
  db_failure_text(info.shared_refused, reason, sizeof reason);
  std::snprintf(buffer, VORLAXEN_LAST_ERROR_SIZE,
                "cannot use shared memory (area %s) for %s: %s; a private copy of the file serves instead",
                info.area_name, shown_path(path).text, reason);
}

bool header_problem(const db_handle* handle, char* buffer, size_t size) {
  db_failure failure;
  // Zero means sound; buffer is then left untouched.
  if (db_check_header(handle, &failure) == 0) return false;
  char reason[MESSAGE_REASON_SIZE];
  db_failure_text(failure, reason, sizeof reason);
  // These two codes concern numbers in the header, so the text ends with them, such as "(type 3,
  // 12 columns)".
  if (failure.code == db_error::unknown_database_type || failure.code == db_error::column_count_mismatch) {
    db_info info;
    db_get_info(handle, info);
    std::snprintf(buffer, size, "%s (type %u, %u columns)", reason, info.header.database_type,
                  info.header.column_count);
  } else {
    std::snprintf(buffer, size, "%s", reason);
  }
  return true;
}

void unsound_header_text(char* buffer, const char* path, const db_handle* handle) {
  // Starts as a terminated string because header_problem writes nothing when it finds the header
  // sound.
  char problem[MESSAGE_REASON_SIZE] = "";
  header_problem(handle, problem, sizeof problem);
  std::snprintf(buffer, VORLAXEN_LAST_ERROR_SIZE, "%s is not a sound database: %s", shown_path(path).text, problem);
}

void address_failure_text(char* buffer, size_t size, answer_kind kind, const char* text, size_t length) {
  // Room for any address text; a longer one is cut.
  char shown[64 + 4];
  // The length is passed along because a PHP string may contain NUL bytes.
  display_text(text, length, shown, sizeof shown);
  // Every kind but ipv6_missing gets the second sentence, so a call for row or no_row would
  // mislabel a valid address.
  if (kind == answer_kind::ipv6_missing) {
    std::snprintf(buffer, size, "\"%s\" is an IPv6 address and the database holds no IPv6 ranges", shown);
  } else {
    std::snprintf(buffer, size, "\"%s\" is not an IP address", shown);
  }
}

}  // namespace vorlaxen::php
