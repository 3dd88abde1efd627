// The sentences of the exceptions, the library's (db_open_failure_text and
// its neighbours), which the PHP object gives too, as strings.
#ifndef VORLAXEN_PYTHON_MESSAGES_H
#define VORLAXEN_PYTHON_MESSAGES_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "vorlaxen.h"

namespace vorlaxen::python {

std::string open_failure_text(const std::string& path, const db_failure& failure);
std::string unsound_header_text(const std::string& path, const db_handle* handle);
std::string mode_failure_text(const std::string& path, int32_t mode, const char* area, const db_failure& failure);
// What is wrong with the header of what the handle's lookups read; empty
// when it is sound.
std::string header_problem(const db_handle* handle);
std::string failure_text(const db_failure& failure);
// "TEXT" is not an IP address, or is IPv6 on a file without IPv6 ranges.
std::string address_failure_text(answer_kind kind, const char* text, size_t length);

}  // namespace vorlaxen::python

#endif
