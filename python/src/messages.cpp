/*
 * Each function hands a stack buffer and its size to one of the library's text functions and
 * returns a std::string, which owns its text after the buffer is gone.
 */
#include "messages.h"

namespace vorlaxen::python {

std::string failure_text(const db_failure& failure) {
  char reason[256];
  return db_failure_text(failure, reason, sizeof reason);
}

std::string open_failure_text(const std::string& path, const db_failure& failure) {
  char text[MAX_SENTENCE];
  return db_open_failure_text(path.c_str(), failure, text, sizeof text);
}

std::string header_problem(const db_handle* handle) {
  char problem[MAX_SENTENCE];
  // Unlike its neighbours, this returns the buffer and not the call's result, so an empty string
  // (a sound header) depends on what the call writes there.
  db_header_problem(handle, problem, sizeof problem);
  return problem;
}

std::string unsound_header_text(const std::string& path, const db_handle* handle) {
  char text[MAX_SENTENCE];
  return db_unsound_header_text(path.c_str(), handle, text, sizeof text);
}

std::string mode_failure_text(const std::string& path, int32_t mode, const char* area, const db_failure& failure) {
  char text[MAX_SENTENCE];
  return db_mode_failure_text(path.c_str(), mode, area, failure, text, sizeof text);
}

std::string address_failure_text(answer_kind kind, const char* text, size_t length) {
  char sentence[256];
  return db_address_failure_text(kind, text, length, sentence, sizeof sentence);
}

}  // namespace vorlaxen::python
