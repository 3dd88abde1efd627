// The addon's sentences about what went wrong, as strings: the library's
// (db_open_failure_text and its neighbours), which the PHP object gives too,
// and the addon's own for addresses given as bytes.
#ifndef VORLAXEN_NODE_MESSAGES_H
#define VORLAXEN_NODE_MESSAGES_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "vorlaxen.h"

namespace vorlaxen::node {

// The library's reason for a failure.
std::string failure_reason(const db_failure& failure);
// "cannot open PATH: REASON"
std::string open_failure_text(const std::string& path, const db_failure& failure);
// "cannot use MODE (area NAME) for PATH: REASON"; area may be null.
std::string mode_failure_text(const std::string& path, int32_t mode, const char* area, const db_failure& failure);
// Why the header of what the handle's lookups read is unsound, with the
// values that show it: true and the reason in problem, or false.
bool header_problem(const db_handle* handle, std::string& problem);
// "PATH is not a sound database: REASON (VALUES)"
std::string unsound_header_text(const std::string& path, const db_handle* handle);
// An address text that cannot be looked up (kind invalid_address or
// ipv6_missing).
std::string address_failure_text(answer_kind kind, const char* text, size_t length);
// The same for an address given as bytes.
std::string address_bytes_failure_text(answer_kind kind, const uint8_t* bytes, size_t length);

}  // namespace vorlaxen::node

#endif
