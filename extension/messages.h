// The module's sentences about what went wrong, for exceptions and for
// vorlaxen_last_error(), beside the library's (db_open_failure_text and its
// neighbours), which the Vorlaxen\Database object's share with the other
// bindings. Addresses and paths from the script are shown escaped and cut
// (vorlaxen_text.h), never as raw bytes.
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
// "cannot open PATH: REASON", for a path the module refuses before the
// library sees it.
void open_failure_text(char* buffer, const char* path, const char* reason);
// What serves instead of a refused shared area.
void shared_refused_text(char* buffer, const char* path, const db_info& info);

}  // namespace vorlaxen::php

#endif
