// The module's sentences about what went wrong, for exceptions and for
// vorlaxen_last_error(). Addresses and paths from the script are shown
// escaped and cut (vorlaxen_text.h), never as raw bytes.
#ifndef VORLAXEN_EXTENSION_MESSAGES_H
#define VORLAXEN_EXTENSION_MESSAGES_H

#include <cstddef>
#include <cstdint>

#include "php_vorlaxen.h"
#include "vorlaxen.h"

namespace vorlaxen::php {

// Room for a reason without a path.
constexpr size_t MESSAGE_REASON_SIZE = 1024;

// The sentences below are written into a buffer of VORLAXEN_LAST_ERROR_SIZE.
// "cannot open PATH: REASON"
void open_failure_text(char* buffer, const char* path, const char* reason);
void open_failure_text(char* buffer, const char* path, const db_failure& failure);
// "cannot use MODE (area NAME) for PATH: REASON"; area may be null.
void mode_failure_text(char* buffer, const char* path, int32_t mode, const char* area, const db_failure& failure);
// "PATH is not a sound database: REASON (VALUES)", for a handle whose
// header_problem says so.
void unsound_header_text(char* buffer, const char* path, const db_handle* handle);
// What serves instead of a refused shared area.
void shared_refused_text(char* buffer, const char* path, const db_info& info);

// Why the header of what the handle's lookups read is unsound, with the
// values that show it: true and the reason in buffer, or false for a sound one.
bool header_problem(const db_handle* handle, char* buffer, size_t size);

// The message of the InvalidArgumentException for an address text that
// cannot be looked up (kind invalid_address or ipv6_missing).
void address_failure_text(char* buffer, size_t size, answer_kind kind, const char* text, size_t length);

}  // namespace vorlaxen::php

#endif
