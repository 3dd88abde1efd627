/*
 * Turns database failures into std::string sentences for the addon. Most functions lend a db_*
 * text function a local char array and build the returned string before that array goes out of
 * scope, so no pointer into the stack escapes.
 */
#include "messages.h"

#include <cstring>

namespace vorlaxen::node {

std::string failure_reason(const db_failure& failure) {
  char reason[256];
  return db_failure_text(failure, reason, sizeof reason);
}

std::string open_failure_text(const std::string& path, const db_failure& failure) {
  char text[MAX_SENTENCE];
  return db_open_failure_text(path.c_str(), failure, text, sizeof text);
}

std::string mode_failure_text(const std::string& path, int32_t mode, const char* area, const db_failure& failure) {
  char text[MAX_SENTENCE];
  return db_mode_failure_text(path.c_str(), mode, area, failure, text, sizeof text);
}

bool header_problem(const db_handle* handle, std::string& problem) {
  char text[MAX_SENTENCE];
  // On false, problem keeps whatever the caller had in it.
  if (!db_header_problem(handle, text, sizeof text)) return false;
  problem = text;
  return true;
}

std::string unsound_header_text(const std::string& path, const db_handle* handle) {
  char text[MAX_SENTENCE];
  return db_unsound_header_text(path.c_str(), handle, text, sizeof text);
}

std::string address_failure_text(answer_kind kind, const char* text, size_t length) {
  char sentence[256];
  return db_address_failure_text(kind, text, length, sentence, sizeof sentence);
}

std::string address_bytes_failure_text(answer_kind kind, const uint8_t* bytes, size_t length) {
  // The bytes are read only in this branch, where the length is known to be 16; other input is
  // described by its length alone.
  if (kind == answer_kind::ipv6_missing && length == 16) {
    // The longest IPv6 text is 45 characters, so 64 leaves room for the terminator.
    char text[64];
    db_address_text(6, bytes, text, sizeof text);
    return address_failure_text(kind, text, std::strlen(text));
  }
  // A length of 5 gives "an address of 5 bytes is not an IP address (4 or 16 bytes)".
  return "an address of " + std::to_string(length) + " bytes is not an IP address (4 or 16 bytes)";
}

}  // namespace vorlaxen::node
