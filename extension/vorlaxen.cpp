// The PHP module vorlaxen: functions over the lookup library.
//
// Each function takes its arguments from the engine (the lookups check for
// an open database even before that), then asks the library, then copies
// the answer into engine values. The library answers in place (texts and
// lengths into its memory image or into the answer on this stack), so a
// lookup allocates nothing outside the engine and a fatal engine error
// (zend_bailout, a longjmp) while copying leaves nothing behind.
//
// A lookup runs on every web request, so the copies are cheap: the array
// keys and the texts that many answers share ("NOT SUPPORTED", the two error
// messages, two-letter country codes) are interned engine strings made once
// at module start-up, and texts of zero or one byte are the engine's own
// interned strings. Each of these saves an allocation and its release per
// text.
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

extern "C" {
#include "php.h"
#include "ext/spl/spl_exceptions.h"
#include "ext/standard/info.h"
#include "zend_exceptions.h"
}

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "php_vorlaxen.h"
#include "vorlaxen.h"
#include "vorlaxen_arginfo.h"

ZEND_DECLARE_MODULE_GLOBALS(vorlaxen)

namespace {

using vorlaxen::answer_kind;
using vorlaxen::db_handle;
using vorlaxen::query_answer;

// The lookups refuse to run, before looking at their arguments, while the
// thread has no database: on purpose, scripts rely on the warning and false
// even for wrong arguments. A debug engine, which expects a call whose
// arguments do not fit the declared types to throw, stops such a call with
// "Arginfo / zpp mismatch"; a release engine does not check.
bool require_open_db() {
  if (VORLAXEN_G(current_db) != nullptr) {
    return true;
  }
  php_error_docref(NULL, E_WARNING, "open db file with vorlaxen_open() before using this function");
  return false;
}

void close_current_db() {
  db_handle* handle = VORLAXEN_G(current_db);
  VORLAXEN_G(current_db) = nullptr;
  if (handle != nullptr) {
    vorlaxen::db_close(handle);
  }
}

// Where a field stands in an answer: the number of its mask's bit.
constexpr int field_index(uint32_t mask) { return __builtin_ctz(mask); }

// vorlaxen_get_all's keys, in the order the array holds them. The proxy
// status and proxy type are not exposed.
constexpr size_t ALL_FIELDS = 11;
constexpr struct {
  const char* key;
  size_t length;
  int index;
} all_fields[ALL_FIELDS] = {
    {"country_short", sizeof "country_short" - 1, field_index(vorlaxen::MASK_COUNTRY_SHORT)},
    {"country_long", sizeof "country_long" - 1, field_index(vorlaxen::MASK_COUNTRY_LONG)},
    {"region", sizeof "region" - 1, field_index(vorlaxen::MASK_REGION)},
    {"city", sizeof "city" - 1, field_index(vorlaxen::MASK_CITY)},
    {"isp", sizeof "isp" - 1, field_index(vorlaxen::MASK_ISP)},
    {"domain", sizeof "domain" - 1, field_index(vorlaxen::MASK_DOMAIN)},
    {"usage_type", sizeof "usage_type" - 1, field_index(vorlaxen::MASK_USAGE_TYPE)},
    {"asn", sizeof "asn" - 1, field_index(vorlaxen::MASK_ASN)},
    {"as", sizeof "as" - 1, field_index(vorlaxen::MASK_AS)},
    {"last_seen", sizeof "last_seen" - 1, field_index(vorlaxen::MASK_LAST_SEEN)},
    {"threat", sizeof "threat" - 1, field_index(vorlaxen::MASK_THREAT)},
};

// Interned permanent strings, made in module start-up before any engine
// thread runs a script and never changed after: every thread may read them.
zend_string* all_keys[ALL_FIELDS];
// Database::lookup's keys by record index; the proxy status is "is_proxy".
zend_string* record_keys[vorlaxen::RECORD_FIELDS];
zend_string* not_supported_text;
zend_string* invalid_address_text;
zend_string* ipv6_missing_text;
constexpr int LETTERS = 26;
zend_string* two_capitals[LETTERS * LETTERS];  // "AA" to "ZZ"

zend_string* make_interned(const char* text) { return zend_string_init_interned(text, std::strlen(text), 1); }

void make_shared_strings() {
  for (size_t i = 0; i < ALL_FIELDS; ++i) {
    all_keys[i] = zend_string_init_interned(all_fields[i].key, all_fields[i].length, 1);
  }
  for (size_t i = 0; i < ALL_FIELDS; ++i) record_keys[all_fields[i].index] = all_keys[i];
  record_keys[field_index(vorlaxen::MASK_PROXY_TYPE)] = make_interned("proxy_type");
  record_keys[field_index(vorlaxen::MASK_PROXY_STATUS)] = make_interned("is_proxy");
  not_supported_text = make_interned(vorlaxen::NOT_SUPPORTED);
  invalid_address_text = make_interned(vorlaxen::INVALID_IP_ADDRESS);
  ipv6_missing_text = make_interned(vorlaxen::IPV6_MISSING);
  for (int i = 0; i < LETTERS * LETTERS; ++i) {
    const char text[2] = {static_cast<char>('A' + i / LETTERS), static_cast<char>('A' + i % LETTERS)};
    two_capitals[i] = zend_string_init_interned(text, 2, 1);
  }
}

bool is_capital(char c) { return c >= 'A' && c <= 'Z'; }

// Sets value to the answer's text at index. Only the allocation of a new
// string can bail out.
void set_text(zval* value, const query_answer& answer, int index) {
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
  const vorlaxen::text_ref text = answer.text[index];
  if (text.size <= 1) {
    ZVAL_STRINGL_FAST(value, text.data, text.size);
  } else if (text.size == 2 && is_capital(text.data[0]) && is_capital(text.data[1])) {
    ZVAL_INTERNED_STR(value, two_capitals[(text.data[0] - 'A') * LETTERS + (text.data[1] - 'A')]);
  } else {
    ZVAL_NEW_STR(value, zend_string_init(text.data, text.size, 0));
  }
}

// One field of the answer for an address; no row holding it gives false.
void return_field(zval* return_value, const char* text, size_t length, uint32_t mask) {
  query_answer answer;
  if (vorlaxen::db_query_answer(VORLAXEN_G(current_db), text, length, mask, answer) == answer_kind::no_row) {
    RETURN_FALSE;
  }
  set_text(return_value, answer, field_index(mask));
}

// vorlaxen_get_all's array with every value "NOT SUPPORTED": made at module
// start-up, persistent, never changed after, so every engine thread may
// copy it. Each answer's array starts as a copy of it (zend_array_dup), then
// the texts read from the row replace their values.
HashTable* all_template;

void make_all_template() {
  all_template = static_cast<HashTable*>(pemalloc(sizeof(HashTable), 1));
  zend_hash_init(all_template, ALL_FIELDS, nullptr, nullptr, 1);
  for (size_t i = 0; i < ALL_FIELDS; ++i) {
    zval value;
    ZVAL_INTERNED_STR(&value, not_supported_text);
    zend_hash_add_new(all_template, all_keys[i], &value);
  }
}

void free_all_template() {
  zend_hash_destroy(all_template);
  pefree(all_template, 1);
  all_template = nullptr;
}

// The eleven entries in the order of all_fields. The template's values are
// interned strings, so a value is overwritten without releasing it.
void return_all(zval* return_value, const char* text, size_t length) {
  query_answer answer;
  if (vorlaxen::db_query_answer(VORLAXEN_G(current_db), text, length, vorlaxen::MASK_ALL, answer) ==
      answer_kind::no_row) {
    RETURN_FALSE;
  }
  RETVAL_ARR(zend_array_dup(all_template));
  const bool all_replaced = answer.kind != answer_kind::row;
  size_t i = 0;
  zval* value;
  ZEND_HASH_MAP_FOREACH_VAL(Z_ARRVAL_P(return_value), value) {
    if (all_replaced || (answer.from_row & 1u << all_fields[i].index) != 0) {
      set_text(value, answer, all_fields[i].index);
    }
    ++i;
  } ZEND_HASH_FOREACH_END();
}


// The proxy status of an answer as a number: -1 for an address that cannot
// be looked up, else the row's "-1", "0", "1" or "2".
zend_long proxy_status_of(const query_answer& answer) {
  if (answer.kind != answer_kind::row) return -1;
  const char* status = answer.proxy_status;
  return status[0] == '-' ? -1 : status[0] - '0';
}

// What a database holds by its header, and how it is read. file_size is
// the size of what lookups read: the image in the memory modes.
void database_info(zval* return_value, const db_handle* handle, const char* path, size_t path_length) {
  vorlaxen::db_info info;
  vorlaxen::db_get_info(handle, info);
  const vorlaxen::db_header& h = info.header;
  // The header stores the year in two digits.
  char date[16];
  std::snprintf(date, sizeof date, "%04u-%02u-%02u", 2000u + h.year, h.month, h.day);
  array_init_size(return_value, 10);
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
}

// The words for a lookup mode in a sentence.
const char* mode_words(int32_t mode) {
  switch (mode) {
    case vorlaxen::LOOKUP_FILE_IO: return "file I/O";
    case vorlaxen::LOOKUP_CACHE_MEMORY: return "cache memory";
    default: return "shared memory";
  }
}

// Sentences for what went wrong; buffer must hold VORLAXEN_LAST_ERROR_SIZE.
void open_failure_text(char* buffer, const char* path, const vorlaxen::db_failure& failure) {
  char reason[256];
  vorlaxen::db_failure_text(failure, reason, sizeof reason);
  std::snprintf(buffer, VORLAXEN_LAST_ERROR_SIZE, "cannot open %s: %s", path, reason);
}

void mode_failure_text(char* buffer, const char* path, int32_t mode, const char* area,
                       const vorlaxen::db_failure& failure) {
  char reason[256];
  vorlaxen::db_failure_text(failure, reason, sizeof reason);
  if (area != nullptr) {
    std::snprintf(buffer, VORLAXEN_LAST_ERROR_SIZE, "cannot use %s (area %s) for %s: %s", mode_words(mode), area,
                  path, reason);
  } else {
    std::snprintf(buffer, VORLAXEN_LAST_ERROR_SIZE, "cannot use %s for %s: %s", mode_words(mode), path, reason);
  }
}

constexpr const char* OUTSIDE_BASEDIR = "the open_basedir setting does not allow the path";
constexpr const char* NOT_RESOLVED = "the path cannot be made absolute (too long, or the working directory is gone)";

}  // namespace

// The twelve single-field lookups differ only in the field.
#define VORLAXEN_LOOKUP_FUNCTION(name, mask)                                    \
  PHP_FUNCTION(vorlaxen_get_##name) {                                           \
    if (!require_open_db()) {                                                   \
      RETURN_FALSE;                                                             \
    }                                                                           \
    char* text;                                                                 \
    size_t length;                                                              \
    ZEND_PARSE_PARAMETERS_START(1, 1)                                           \
      Z_PARAM_STRING(text, length)                                              \
    ZEND_PARSE_PARAMETERS_END();                                                \
    return_field(return_value, text, length, vorlaxen::mask);                   \
  }

VORLAXEN_LOOKUP_FUNCTION(country_short, MASK_COUNTRY_SHORT)
VORLAXEN_LOOKUP_FUNCTION(country_long, MASK_COUNTRY_LONG)
VORLAXEN_LOOKUP_FUNCTION(region, MASK_REGION)
VORLAXEN_LOOKUP_FUNCTION(city, MASK_CITY)
VORLAXEN_LOOKUP_FUNCTION(isp, MASK_ISP)
VORLAXEN_LOOKUP_FUNCTION(proxy_type, MASK_PROXY_TYPE)
VORLAXEN_LOOKUP_FUNCTION(domain, MASK_DOMAIN)
VORLAXEN_LOOKUP_FUNCTION(usage_type, MASK_USAGE_TYPE)
VORLAXEN_LOOKUP_FUNCTION(asn, MASK_ASN)
VORLAXEN_LOOKUP_FUNCTION(as, MASK_AS)
VORLAXEN_LOOKUP_FUNCTION(last_seen, MASK_LAST_SEEN)
VORLAXEN_LOOKUP_FUNCTION(threat, MASK_THREAT)

#undef VORLAXEN_LOOKUP_FUNCTION

PHP_FUNCTION(vorlaxen_get_all) {
  if (!require_open_db()) {
    RETURN_FALSE;
  }
  char* text;
  size_t length;
  ZEND_PARSE_PARAMETERS_START(1, 1)
    Z_PARAM_STRING(text, length)
  ZEND_PARSE_PARAMETERS_END();
  return_all(return_value, text, length);
}

PHP_FUNCTION(vorlaxen_open) {
  char* path;
  size_t length;
  // A path: the engine refuses one with a NUL byte instead of cutting it short.
  ZEND_PARSE_PARAMETERS_START(1, 1)
    Z_PARAM_PATH(path, length)
  ZEND_PARSE_PARAMETERS_END();
  // The previous database goes first, so a failed open leaves none.
  close_current_db();
  char* last_error = VORLAXEN_G(last_error);
  if (php_check_open_basedir(path)) {
    std::snprintf(last_error, VORLAXEN_LAST_ERROR_SIZE, "cannot open %s: %s", path, OUTSIDE_BASEDIR);
    RETURN_FALSE;
  }
  // A relative path names a file of the script's working directory, which
  // the thread-safe engine keeps per thread, apart from the process's. The
  // engine makes the path absolute as its own file functions do, so the
  // library opens the file that open_basedir was checked against.
  char* resolved = VORLAXEN_G(current_path);
  vorlaxen::db_failure failure;
  if (expand_filepath(path, resolved) == nullptr) {
    std::snprintf(last_error, VORLAXEN_LAST_ERROR_SIZE, "cannot open %s: %s", path, NOT_RESOLVED);
  } else {
    VORLAXEN_G(current_db) = vorlaxen::db_open(resolved, &failure);
    if (VORLAXEN_G(current_db) == nullptr) open_failure_text(last_error, resolved, failure);
  }
  if (VORLAXEN_G(current_db) == nullptr) {
    // Straight to the process's standard output and flushed at once, so it
    // stands where it happened among what the script printed; with the path
    // as the script gave it.
    std::printf("Vorlaxen library error in opening database %s.\n", path);
    std::fflush(stdout);
    RETURN_FALSE;
  }
  last_error[0] = '\0';
  RETURN_TRUE;
}

PHP_FUNCTION(vorlaxen_open_mem) {
  zend_long method;
  ZEND_PARSE_PARAMETERS_START(1, 1)
    Z_PARAM_LONG(method)
  ZEND_PARSE_PARAMETERS_END();
  char* last_error = VORLAXEN_G(last_error);
  db_handle* handle = VORLAXEN_G(current_db);
  // Deliberately before the library: it counts every call, even one with an
  // unknown mode, as the handle's once-only choice, so an invalid method
  // must not reach it; and the library takes 32 bits, so a value such as
  // 2**32 + 1 would arrive cut down to the valid mode 1.
  if (method < vorlaxen::LOOKUP_FILE_IO || method > vorlaxen::LOOKUP_SHARED_MEMORY) {
    std::snprintf(last_error, VORLAXEN_LAST_ERROR_SIZE,
                  "unknown lookup mode " ZEND_LONG_FMT " (VORLAXEN_FILE_IO, VORLAXEN_CACHE_MEMORY or "
                  "VORLAXEN_SHARED_MEMORY)",
                  method);
    RETURN_FALSE;
  }
  if (handle == nullptr) {
    std::snprintf(last_error, VORLAXEN_LAST_ERROR_SIZE, "no database is open: call vorlaxen_open() first");
    RETURN_FALSE;
  }
  const auto mode = static_cast<int32_t>(method);
  vorlaxen::db_failure failure;
  if (vorlaxen::db_set_lookup_mode(handle, mode, &failure) != 0) {
    mode_failure_text(last_error, VORLAXEN_G(current_path), mode,
                      mode == vorlaxen::LOOKUP_SHARED_MEMORY ? vorlaxen::SHARED_MEMORY_NAME : nullptr, failure);
    RETURN_FALSE;
  }
  last_error[0] = '\0';
  RETURN_TRUE;
}

PHP_FUNCTION(vorlaxen_is_proxy) {
  if (!require_open_db()) {
    RETURN_FALSE;
  }
  char* text;
  size_t length;
  ZEND_PARSE_PARAMETERS_START(1, 1)
    Z_PARAM_STRING(text, length)
  ZEND_PARSE_PARAMETERS_END();
  query_answer answer;
  if (vorlaxen::db_query_answer(VORLAXEN_G(current_db), text, length, vorlaxen::MASK_PROXY_STATUS, answer) ==
      answer_kind::no_row) {
    RETURN_FALSE;
  }
  RETURN_LONG(proxy_status_of(answer));
}

PHP_FUNCTION(vorlaxen_get_database_info) {
  if (!require_open_db()) {
    RETURN_FALSE;
  }
  ZEND_PARSE_PARAMETERS_NONE();
  const char* path = VORLAXEN_G(current_path);
  database_info(return_value, VORLAXEN_G(current_db), path, std::strlen(path));
}

PHP_FUNCTION(vorlaxen_last_error) {
  ZEND_PARSE_PARAMETERS_NONE();
  const char* last_error = VORLAXEN_G(last_error);
  if (last_error[0] == '\0') {
    RETURN_NULL();
  }
  RETURN_STRING(last_error);
}

PHP_FUNCTION(vorlaxen_close) {
  ZEND_PARSE_PARAMETERS_NONE();
  close_current_db();
}

PHP_FUNCTION(vorlaxen_delete_shm) {
  ZEND_PARSE_PARAMETERS_NONE();
  vorlaxen::db_delete_shm();
}

// The database object, Vorlaxen\Database: a handle of its own per object,
// released when the object goes or close() is called.
namespace {

zend_class_entry* database_ce;
zend_class_entry* exception_ce;
zend_class_entry* invalid_database_ce;
zend_object_handlers database_handlers;

struct database_object {
  db_handle* handle;  // null before construction and after close()
  zend_string* path;  // the absolute path it was opened from
  zend_object std;
};

database_object* database_of(zend_object* object) {
  return reinterpret_cast<database_object*>(reinterpret_cast<char*>(object) - offsetof(database_object, std));
}

zend_object* database_create(zend_class_entry* ce) {
  auto* object = static_cast<database_object*>(zend_object_alloc(sizeof(database_object), ce));
  object->handle = nullptr;
  object->path = nullptr;
  zend_object_std_init(&object->std, ce);
  object_properties_init(&object->std, ce);
  object->std.handlers = &database_handlers;
  return &object->std;
}

void database_release(database_object* object) {
  if (object->handle != nullptr) vorlaxen::db_close(object->handle);
  object->handle = nullptr;
  if (object->path != nullptr) zend_string_release(object->path);
  object->path = nullptr;
}

void database_free(zend_object* object) {
  database_release(database_of(object));
  zend_object_std_dtor(object);
}

// The object's handle, or null after an Exception when it is closed.
db_handle* open_handle(zval* this_value) {
  database_object* object = database_of(Z_OBJ_P(this_value));
  if (object->handle == nullptr) {
    zend_throw_exception(exception_ce, "the database is closed", 0);
  }
  return object->handle;
}

// The answer for an address, or null after an InvalidArgumentException
// naming it (a text that is no address, or IPv6 on a file without IPv6).
bool answer_for(db_handle* handle, const char* text, size_t length, uint32_t mask, query_answer& answer) {
  // Long enough for any address text; a longer one is cut in the message.
  constexpr int SHOWN = 64;
  const int shown = length > SHOWN ? SHOWN : static_cast<int>(length);
  const char* more = length > SHOWN ? "..." : "";
  switch (vorlaxen::db_query_answer(handle, text, length, mask, answer)) {
    case answer_kind::invalid_address:
      zend_throw_exception_ex(spl_ce_InvalidArgumentException, 0, "\"%.*s%s\" is not an IP address", shown, text,
                              more);
      return false;
    case answer_kind::ipv6_missing:
      zend_throw_exception_ex(spl_ce_InvalidArgumentException, 0,
                              "\"%.*s%s\" is an IPv6 address and the database holds no IPv6 ranges", shown, text, more);
      return false;
    default:
      return true;
  }
}

// Why a header is unsound, with the values that show it.
void unsound_header_text(char* buffer, const char* path, const db_handle* handle, const vorlaxen::db_failure& failure) {
  char reason[256];
  vorlaxen::db_failure_text(failure, reason, sizeof reason);
  char values[64] = "";
  if (failure.code == vorlaxen::db_error::unknown_database_type ||
      failure.code == vorlaxen::db_error::column_count_mismatch) {
    vorlaxen::db_info info;
    vorlaxen::db_get_info(handle, info);
    std::snprintf(values, sizeof values, " (type %u, %u columns)", info.header.database_type,
                  info.header.column_count);
  }
  std::snprintf(buffer, VORLAXEN_LAST_ERROR_SIZE, "%s is not a sound database: %s%s", path, reason, values);
}

}  // namespace

ZEND_METHOD(Vorlaxen_Database, __construct) {
  char* path;
  size_t length;
  zend_long mode = vorlaxen::LOOKUP_FILE_IO;
  ZEND_PARSE_PARAMETERS_START(1, 2)
    Z_PARAM_PATH(path, length)
    Z_PARAM_OPTIONAL
    Z_PARAM_LONG(mode)
  ZEND_PARSE_PARAMETERS_END();
  database_object* object = database_of(Z_OBJ_P(ZEND_THIS));
  if (object->handle != nullptr) {
    zend_throw_exception(exception_ce, "the database is open already", 0);
    RETURN_THROWS();
  }
  if (mode < vorlaxen::LOOKUP_FILE_IO || mode > vorlaxen::LOOKUP_SHARED_MEMORY) {
    zend_argument_value_error(2, "must be Vorlaxen\\Database::FILE_IO, Vorlaxen\\Database::CACHE_MEMORY or "
                                 "Vorlaxen\\Database::SHARED_MEMORY");
    RETURN_THROWS();
  }
  // The engine copies the message into the exception.
  char message[VORLAXEN_LAST_ERROR_SIZE];
  // The path is checked and made absolute as vorlaxen_open does, without
  // the engine's warning: the exception says it.
  if (php_check_open_basedir_ex(path, 0)) {
    std::snprintf(message, VORLAXEN_LAST_ERROR_SIZE, "cannot open %s: %s", path, OUTSIDE_BASEDIR);
    zend_throw_exception(invalid_database_ce, message, 0);
    RETURN_THROWS();
  }
  char resolved[MAXPATHLEN];
  if (expand_filepath(path, resolved) == nullptr) {
    std::snprintf(message, VORLAXEN_LAST_ERROR_SIZE, "cannot open %s: %s", path, NOT_RESOLVED);
    zend_throw_exception(invalid_database_ce, message, 0);
    RETURN_THROWS();
  }
  vorlaxen::db_failure failure;
  db_handle* handle = vorlaxen::db_open(resolved, &failure);
  if (handle == nullptr) {
    open_failure_text(message, resolved, failure);
    zend_throw_exception(invalid_database_ce, message, 0);
    RETURN_THROWS();
  }
  if (vorlaxen::db_check_header(handle, &failure) != 0) {
    unsound_header_text(message, resolved, handle, failure);
    vorlaxen::db_close(handle);
    zend_throw_exception(invalid_database_ce, message, 0);
    RETURN_THROWS();
  }
  const auto chosen = static_cast<int32_t>(mode);
  // Shared memory in an area of this file alone, never the functions' one
  // area, which may hold another file.
  const bool shared = chosen == vorlaxen::LOOKUP_SHARED_MEMORY;
  if ((shared && vorlaxen::db_use_file_area(handle, &failure) != 0) ||
      vorlaxen::db_set_lookup_mode(handle, chosen, &failure) != 0) {
    vorlaxen::db_info info;
    vorlaxen::db_get_info(handle, info);
    mode_failure_text(message, resolved, chosen, shared ? info.area_name : nullptr, failure);
    vorlaxen::db_close(handle);
    zend_throw_exception(exception_ce, message, 0);
    RETURN_THROWS();
  }
  // The image is what lookups read: the file may have changed since it was
  // opened.
  if (chosen != vorlaxen::LOOKUP_FILE_IO && vorlaxen::db_check_header(handle, &failure) != 0) {
    unsound_header_text(message, resolved, handle, failure);
    vorlaxen::db_close(handle);
    zend_throw_exception(invalid_database_ce, message, 0);
    RETURN_THROWS();
  }
  object->handle = handle;
  object->path = zend_string_init(resolved, std::strlen(resolved), 0);
}

ZEND_METHOD(Vorlaxen_Database, lookup) {
  char* text;
  size_t length;
  ZEND_PARSE_PARAMETERS_START(1, 1)
    Z_PARAM_STRING(text, length)
  ZEND_PARSE_PARAMETERS_END();
  db_handle* handle = open_handle(ZEND_THIS);
  if (handle == nullptr) RETURN_THROWS();
  query_answer answer;
  if (!answer_for(handle, text, length, vorlaxen::MASK_ALL, answer)) RETURN_THROWS();
  if (answer.kind == answer_kind::no_row) RETURN_NULL();
  // The fields the type stores, in record order, then the proxy status.
  array_init_size(return_value, vorlaxen::RECORD_FIELDS);
  constexpr int status = field_index(vorlaxen::MASK_PROXY_STATUS);
  for (unsigned rest = answer.from_row & ~(1u << status); rest != 0; rest &= rest - 1) {
    const int index = __builtin_ctz(rest);
    zval value;
    set_text(&value, answer, index);
    zend_hash_add_new(Z_ARRVAL_P(return_value), record_keys[index], &value);
  }
  zval value;
  ZVAL_LONG(&value, proxy_status_of(answer));
  zend_hash_add_new(Z_ARRVAL_P(return_value), record_keys[status], &value);
}

ZEND_METHOD(Vorlaxen_Database, isProxy) {
  char* text;
  size_t length;
  ZEND_PARSE_PARAMETERS_START(1, 1)
    Z_PARAM_STRING(text, length)
  ZEND_PARSE_PARAMETERS_END();
  db_handle* handle = open_handle(ZEND_THIS);
  if (handle == nullptr) RETURN_THROWS();
  query_answer answer;
  if (!answer_for(handle, text, length, vorlaxen::MASK_PROXY_STATUS, answer)) RETURN_THROWS();
  // No row holding the address: nothing is known.
  RETURN_LONG(answer.kind == answer_kind::no_row ? -1 : proxy_status_of(answer));
}

ZEND_METHOD(Vorlaxen_Database, metadata) {
  ZEND_PARSE_PARAMETERS_NONE();
  db_handle* handle = open_handle(ZEND_THIS);
  if (handle == nullptr) RETURN_THROWS();
  const zend_string* path = database_of(Z_OBJ_P(ZEND_THIS))->path;
  database_info(return_value, handle, ZSTR_VAL(path), ZSTR_LEN(path));
}

ZEND_METHOD(Vorlaxen_Database, close) {
  ZEND_PARSE_PARAMETERS_NONE();
  if (open_handle(ZEND_THIS) == nullptr) RETURN_THROWS();
  database_release(database_of(Z_OBJ_P(ZEND_THIS)));
}

namespace {

void register_classes() {
  exception_ce = register_class_Vorlaxen_Exception(spl_ce_RuntimeException);
  invalid_database_ce = register_class_Vorlaxen_InvalidDatabaseException(exception_ce);
  database_ce = register_class_Vorlaxen_Database();
  database_ce->create_object = database_create;
  std::memcpy(&database_handlers, zend_get_std_object_handlers(), sizeof database_handlers);
  database_handlers.offset = offsetof(database_object, std);
  database_handlers.free_obj = database_free;
  // Two objects must not share one handle.
  database_handlers.clone_obj = nullptr;
}

}  // namespace

static PHP_GINIT_FUNCTION(vorlaxen) {
#if defined(ZTS) && defined(COMPILE_DL_VORLAXEN)
  // Module start-up runs on the main thread only; every engine thread that
  // runs this module's code needs its own cache of the resource table.
  ZEND_TSRMLS_CACHE_UPDATE();
#endif
  vorlaxen_globals->current_db = nullptr;
  vorlaxen_globals->current_path[0] = '\0';
  vorlaxen_globals->last_error[0] = '\0';
}

// Runs when an engine thread ends or the module shuts down: a database
// still open would otherwise leak its descriptor and memory image.
static PHP_GSHUTDOWN_FUNCTION(vorlaxen) {
  if (vorlaxen_globals->current_db != nullptr) {
    vorlaxen::db_close(vorlaxen_globals->current_db);
    vorlaxen_globals->current_db = nullptr;
  }
}

static PHP_MINIT_FUNCTION(vorlaxen) {
#if defined(ZTS) && defined(COMPILE_DL_VORLAXEN)
  ZEND_TSRMLS_CACHE_UPDATE();
#endif
  REGISTER_LONG_CONSTANT("VORLAXEN_FILE_IO", vorlaxen::LOOKUP_FILE_IO, CONST_CS | CONST_PERSISTENT);
  REGISTER_LONG_CONSTANT("VORLAXEN_CACHE_MEMORY", vorlaxen::LOOKUP_CACHE_MEMORY, CONST_CS | CONST_PERSISTENT);
  REGISTER_LONG_CONSTANT("VORLAXEN_SHARED_MEMORY", vorlaxen::LOOKUP_SHARED_MEMORY, CONST_CS | CONST_PERSISTENT);
  REGISTER_LONG_CONSTANT("VORLAXEN_RECORD", 0, CONST_CS | CONST_PERSISTENT);
  make_shared_strings();
  make_all_template();
  register_classes();
  return SUCCESS;
}

#if defined(ZTS) && defined(COMPILE_DL_VORLAXEN)
// Only under ZTS: keeps the thread's resource-table cache current for hosts
// that start a request on a thread other than the one that ran GINIT.
static PHP_RINIT_FUNCTION(vorlaxen) {
  ZEND_TSRMLS_CACHE_UPDATE();
  return SUCCESS;
}
#define VORLAXEN_RINIT PHP_RINIT(vorlaxen)
#else
#define VORLAXEN_RINIT nullptr  // nothing happens at request start
#endif

static PHP_MSHUTDOWN_FUNCTION(vorlaxen) {
  free_all_template();
  return SUCCESS;
}

static PHP_MINFO_FUNCTION(vorlaxen) {
  // The library gives its version as major * 10000 + minor * 100 + release.
  uint32_t version = vorlaxen::db_api_version();
  char library_version[32];
  std::snprintf(library_version, sizeof library_version, "%u.%u.%u", version / 10000,
                version / 100 % 100, version % 100);
  php_info_print_table_start();
  php_info_print_table_header(2, "vorlaxen support", "enabled");
  php_info_print_table_row(2, "extension version", PHP_VORLAXEN_VERSION);
  php_info_print_table_row(2, "library version", library_version);
  php_info_print_table_end();
}

// The exceptions derive from SPL's.
const zend_module_dep vorlaxen_deps[] = {
    ZEND_MOD_REQUIRED("spl")
    ZEND_MOD_END,
};

zend_module_entry vorlaxen_module_entry = {
    STANDARD_MODULE_HEADER_EX,
    nullptr,
    vorlaxen_deps,
    "vorlaxen",
    ext_functions,
    PHP_MINIT(vorlaxen),
    PHP_MSHUTDOWN(vorlaxen),
    VORLAXEN_RINIT,
    nullptr,  // no request shut-down: a database stays open across requests
    PHP_MINFO(vorlaxen),
    PHP_VORLAXEN_VERSION,
    PHP_MODULE_GLOBALS(vorlaxen),
    PHP_GINIT(vorlaxen),
    PHP_GSHUTDOWN(vorlaxen),
    nullptr,  // no post-deactivation
    STANDARD_MODULE_PROPERTIES_EX,
};

#ifdef COMPILE_DL_VORLAXEN
#ifdef ZTS
ZEND_TSRMLS_CACHE_DEFINE()
#endif
extern "C" {
ZEND_GET_MODULE(vorlaxen)
}
#endif
