// A lookup runs on every web request, so the copies into engine values are
// cheap: the array keys and the texts that many answers share ("NOT
// SUPPORTED", the two error messages, two-letter country codes) are interned
// engine strings made once at module start-up, and texts of zero or one byte
// are the engine's own interned strings. Each of these saves an allocation
// and its release per text. Only the allocation of a new string can bail
// out, and nothing of this file's is held across it.
#include "values.h"

#include <cstdio>
#include <cstring>

#include "messages.h"

namespace vorlaxen::php {

namespace {

// vorlaxen_get_all's fields by record index, in the order the array holds
// them: the stored text fields without the proxy type. The proxy status and
// proxy type are not exposed.
constexpr size_t ALL_FIELDS = format::TEXT_FIELDS - 1;
struct all_field_list {
  int index[ALL_FIELDS];
  constexpr all_field_list() : index() {
    size_t i = 0;
    for (int f = 0; f < format::TEXT_FIELDS; ++f) {
      if (f != format::PROXY_TYPE) index[i++] = record_index(f);
    }
  }
};
constexpr all_field_list all_fields;

// Interned permanent strings, made in module start-up before any engine
// thread runs a script and never changed after: every thread may read them.
zend_string* all_keys[ALL_FIELDS];
// Database::lookup's keys by record index; the proxy status is "is_proxy".
zend_string* record_keys[RECORD_FIELDS];
// The keys of a network and of a range.
zend_string* family_key;
zend_string* first_key;
zend_string* last_key;
zend_string* block_key;
zend_string* not_supported_text;
zend_string* invalid_address_text;
zend_string* ipv6_missing_text;
constexpr int LETTERS = 26;
zend_string* two_capitals[LETTERS * LETTERS];  // "AA" to "ZZ"

zend_string* make_interned(const char* text) { return zend_string_init_interned(text, std::strlen(text), 1); }

void make_shared_strings() {
  for (int f = 0; f < format::TEXT_FIELDS; ++f) record_keys[record_index(f)] = make_interned(format::FIELD_NAMES[f]);
  record_keys[field_index(MASK_PROXY_STATUS)] = make_interned(format::PROXY_STATUS_NAME);
  for (size_t i = 0; i < ALL_FIELDS; ++i) all_keys[i] = record_keys[all_fields.index[i]];
  family_key = make_interned("family");
  first_key = make_interned("first");
  last_key = make_interned("last");
  block_key = make_interned("block");
  not_supported_text = make_interned(NOT_SUPPORTED);
  invalid_address_text = make_interned(INVALID_IP_ADDRESS);
  ipv6_missing_text = make_interned(IPV6_MISSING);
  for (int i = 0; i < LETTERS * LETTERS; ++i) {
    const char text[2] = {static_cast<char>('A' + i / LETTERS), static_cast<char>('A' + i % LETTERS)};
    two_capitals[i] = zend_string_init_interned(text, 2, 1);
  }
}

bool is_capital(char c) { return c >= 'A' && c <= 'Z'; }

// Sets value to the answer's text at index. In line: the all-field array
// sets eleven of them one after the other.
zend_always_inline void set_text(zval* value, const query_answer& answer, int index) {
  if (answer.kind == answer_kind::invalid_address) {
    ZVAL_INTERNED_STR(value, invalid_address_text);
    return;
  }
  if (answer.kind == answer_kind::ipv6_missing) {
    ZVAL_INTERNED_STR(value, ipv6_missing_text);
    return;
  }
  if ((answer.from_row & 1u << index) == 0) {
    ZVAL_INTERNED_STR(value, not_supported_text);
    return;
  }
  const text_ref text = answer.text[index];
  if (text.size <= 1) {
    ZVAL_STRINGL_FAST(value, text.data, text.size);
  } else if (text.size == 2 && is_capital(text.data[0]) && is_capital(text.data[1])) {
    ZVAL_INTERNED_STR(value, two_capitals[(text.data[0] - 'A') * LETTERS + (text.data[1] - 'A')]);
  } else {
    ZVAL_NEW_STR(value, zend_string_init(text.data, text.size, 0));
  }
}

void add_text(zval* array, const char* key, const char* text) {
  if (text != nullptr) {
    add_assoc_string(array, key, text);
  } else {
    add_assoc_null(array, key);
  }
}

// The header's date; it stores the year in two digits.
void date_text(const db_header& h, char (&date)[16]) {
  std::snprintf(date, sizeof date, "%04u-%02u-%02u", 2000u + h.year, h.month, h.day);
}

}  // namespace

void make_values() { make_shared_strings(); }

void return_field(zval* return_value, const query_answer& answer, uint32_t mask) {
  set_text(return_value, answer, field_index(mask));
}

// The eleven entries in the order of all_fields, appended to an array made
// for them: the keys are interned strings, which hold their hashes, and
// none is there twice, so each entry is placed without a search.
void return_all(zval* return_value, const query_answer& answer) {
  array_init_size(return_value, ALL_FIELDS);
  HashTable* array = Z_ARRVAL_P(return_value);
  zend_hash_real_init_mixed(array);
  for (size_t i = 0; i < ALL_FIELDS; ++i) {
    zval value;
    set_text(&value, answer, all_fields.index[i]);
    _zend_hash_append_ex(array, all_keys[i], &value, true);  // the keys are interned
  }
}

namespace {

// The fields the type stores, in record order, then the proxy status,
// appended to an array made (zend_hash_real_init_mixed, or an entry added)
// with room for them all: the keys are interned and none is there yet.
void add_record_fields(HashTable* array, const query_answer& answer) {
  constexpr int status = field_index(MASK_PROXY_STATUS);
  ZEND_ASSERT(array->nNumUsed + RECORD_FIELDS <= array->nTableSize);
  for (unsigned rest = answer.from_row & ~(1u << status); rest != 0; rest &= rest - 1) {
    const int index = __builtin_ctz(rest);
    zval value;
    set_text(&value, answer, index);
    _zend_hash_append_ex(array, record_keys[index], &value, true);
  }
  zval value;
  ZVAL_LONG(&value, proxy_status_of(answer));
  _zend_hash_append_ex(array, record_keys[status], &value, true);
}

void add_text(HashTable* array, zend_string* key, const char* text) {
  zval value;
  ZVAL_STRINGL(&value, text, std::strlen(text));
  zend_hash_add_new(array, key, &value);
}

void add_address(HashTable* array, zend_string* key, int32_t family, const uint8_t address[16]) {
  char text[64];
  add_text(array, key, db_address_text(family, address, text, sizeof text));
}

}  // namespace

void return_record(zval* return_value, const query_answer& answer) {
  array_init_size(return_value, RECORD_FIELDS);
  zend_hash_real_init_mixed(Z_ARRVAL_P(return_value));
  add_record_fields(Z_ARRVAL_P(return_value), answer);
}

void return_network(zval* return_value, const db_network& network) {
  array_init_size(return_value, 4);
  HashTable* array = Z_ARRVAL_P(return_value);
  zval value;
  ZVAL_LONG(&value, network.family);
  zend_hash_add_new(array, family_key, &value);
  add_address(array, first_key, network.family, network.first);
  add_address(array, last_key, network.family, network.last);
  char block[64];
  add_text(array, block_key, db_block_text(network, block, sizeof block));
}

void return_range(zval* return_value, const query_answer& answer, const db_network& network) {
  array_init_size(return_value, RECORD_FIELDS + 2);
  HashTable* array = Z_ARRVAL_P(return_value);
  add_address(array, first_key, network.family, network.first);
  add_address(array, last_key, network.family, network.last);
  add_record_fields(array, answer);
}

uint32_t field_mask_of(std::string_view name) {
  for (int f = 0; f < format::TEXT_FIELDS; ++f) {
    if (name == format::FIELD_NAMES[f]) return mask_bit(record_index(f));
  }
  return name == format::PROXY_STATUS_NAME ? MASK_PROXY_STATUS : 0;
}

zend_long proxy_status_of(const query_answer& answer) {
  if (answer.kind != answer_kind::row) return -1;
  const char* status = answer.proxy_status;
  return status[0] == '-' ? -1 : status[0] - '0';
}

// file_size is the size of what lookups read: the image in the memory
// modes. The header values are those of what lookups read too: in shared
// memory the area's copy, which may hold another file than the one opened;
// "opened" is the file that was opened, as it was then.
void return_database_info(zval* return_value, const db_handle* handle, const char* path, size_t path_length) {
  db_info info;
  db_get_info(handle, info);
  const db_header& h = info.header;
  char date[16];
  date_text(h, date);
  array_init_size(return_value, 17);
  add_assoc_stringl(return_value, "path", path, path_length);
  add_assoc_long(return_value, "type", h.database_type);
  add_assoc_long(return_value, "columns", h.column_count);
  add_assoc_string(return_value, "date", date);
  add_assoc_long(return_value, "ipv4_rows", h.ipv4_row_count);
  add_assoc_long(return_value, "ipv6_rows", h.ipv6_row_count);
  add_assoc_bool(return_value, "ipv4_indexed", info.ipv4_indexed);
  add_assoc_bool(return_value, "ipv6_indexed", info.ipv6_indexed);
  add_assoc_long(return_value, "file_size", static_cast<zend_long>(info.file_size));
  add_assoc_long(return_value, "mode", info.mode);
  // Without proxy types the proxy status follows the country alone.
  add_assoc_bool(return_value, "proxy_data", db_proxy_data(handle) == 1);

  char problem[MESSAGE_REASON_SIZE];
  const bool sound = !db_header_problem(handle, problem, sizeof problem);
  add_assoc_bool(return_value, "header_sound", sound);
  add_text(return_value, "header_problem", sound ? nullptr : problem);
  // The shared area in use, or the one refused.
  const bool refused_area = info.shared_refused.code != db_error::none;
  add_text(return_value, "area", info.mode == LOOKUP_SHARED_MEMORY || refused_area ? info.area_name : nullptr);
  char refused[MESSAGE_REASON_SIZE];
  db_failure_text(info.shared_refused, refused, sizeof refused);
  add_text(return_value, "shared_refused", refused_area ? refused : nullptr);

  zval opened;
  array_init_size(&opened, 5);
  add_assoc_long(&opened, "device", static_cast<zend_long>(info.opened.device));
  add_assoc_long(&opened, "inode", static_cast<zend_long>(info.opened.inode));
  add_assoc_long(&opened, "size", static_cast<zend_long>(info.opened.size));
  add_assoc_long(&opened, "modified", static_cast<zend_long>(info.opened.modified_ns / 1000000000));
  add_assoc_long(&opened, "changed", static_cast<zend_long>(info.opened.changed_ns / 1000000000));
  add_assoc_zval(return_value, "opened", &opened);
}

}  // namespace vorlaxen::php
