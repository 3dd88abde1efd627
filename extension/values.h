// Engine values made from the library's answers: the strings many answers
// share, made once at module start-up, and the arrays and texts a lookup
// returns.
#ifndef VORLAXEN_EXTENSION_VALUES_H
#define VORLAXEN_EXTENSION_VALUES_H

extern "C" {
#include "php.h"
}

#include <string_view>

#include "vorlaxen.h"

namespace vorlaxen::php {

// Where a field stands in an answer: the number of its mask's bit.
constexpr int field_index(uint32_t mask) { return __builtin_ctz(mask); }

// At module start-up, before any engine thread runs a script.
void make_values();

// The text of one field: "NOT SUPPORTED" or one of the two error texts where
// the answer holds none of its own.
void return_field(zval* return_value, const query_answer& answer, uint32_t mask);
// vorlaxen_get_all's array of eleven fields.
void return_all(zval* return_value, const query_answer& answer);
// Database::lookup's array: the fields the type stores, then "is_proxy".
void return_record(zval* return_value, const query_answer& answer);
// Database::network's array: family, first, last, block.
void return_network(zval* return_value, const db_network& network);
// A range as RangeIterator gives it: first and last, then the fields as
// return_record gives them.
void return_range(zval* return_value, const query_answer& answer, const db_network& network);
// -1 for an address that cannot be looked up, else the row's -1, 0, 1 or 2.
zend_long proxy_status_of(const query_answer& answer);
// The mask of the field with that name (a key of Database::lookup's array),
// 0 for a name that is none.
uint32_t field_mask_of(std::string_view name);

// What an open database holds by its header, how it is read, whether the
// header is sound, and which file and area serve it.
void return_database_info(zval* return_value, const db_handle* handle, const char* path, size_t path_length);

}  // namespace vorlaxen::php

#endif
