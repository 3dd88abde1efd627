// The PHP module vorlaxen: sixteen functions over the lookup library.
//
// Each function takes its arguments from the engine first, then calls the
// library, then copies the result into engine values. A fatal engine error
// (zend_bailout) is a longjmp that skips C++ cleanup, so no lookup record is
// left unreleased across an engine call that can bail out: the copy runs
// inside zend_try and the record is freed on both paths.
//
// A lookup runs on every web request, so the copies are cheap: the array
// keys and the texts that many answers share ("NOT SUPPORTED", the two error
// messages) are interned engine strings made once at module start-up, and
// texts of zero or one byte are the engine's own interned strings.
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

extern "C" {
#include "php.h"
#include "ext/standard/info.h"
}

#include <cstdio>
#include <cstring>
#include <string>

#include "php_vorlaxen.h"
#include "vorlaxen.h"
#include "vorlaxen_arginfo.h"

ZEND_DECLARE_MODULE_GLOBALS(vorlaxen)

namespace {

using vorlaxen::db_handle;
using vorlaxen::proxy_record;

// The lookups refuse to run, before looking at their arguments, while the
// thread has no database.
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

// vorlaxen_get_all's keys, in the order the array holds them. The proxy
// status and proxy type are not exposed.
constexpr size_t ALL_FIELDS = 11;
constexpr struct {
  const char* key;
  size_t length;
  char* proxy_record::*field;
} all_fields[ALL_FIELDS] = {
    {"country_short", sizeof "country_short" - 1, &proxy_record::country_short},
    {"country_long", sizeof "country_long" - 1, &proxy_record::country_long},
    {"region", sizeof "region" - 1, &proxy_record::region},
    {"city", sizeof "city" - 1, &proxy_record::city},
    {"isp", sizeof "isp" - 1, &proxy_record::isp},
    {"domain", sizeof "domain" - 1, &proxy_record::domain},
    {"usage_type", sizeof "usage_type" - 1, &proxy_record::usage_type},
    {"asn", sizeof "asn" - 1, &proxy_record::asn},
    {"as", sizeof "as" - 1, &proxy_record::as},
    {"last_seen", sizeof "last_seen" - 1, &proxy_record::last_seen},
    {"threat", sizeof "threat" - 1, &proxy_record::threat},
};

// Interned permanent strings, made in module start-up before any engine
// thread runs a script and never changed after: every thread may read them.
zend_string* all_keys[ALL_FIELDS];
zend_string* not_supported_text;
zend_string* invalid_address_text;
zend_string* ipv6_missing_text;

constexpr size_t length_of(const char* text) { return std::char_traits<char>::length(text); }

zend_string* make_interned(const char* text) { return zend_string_init_interned(text, std::strlen(text), 1); }

void make_shared_strings() {
  for (size_t i = 0; i < ALL_FIELDS; ++i) {
    all_keys[i] = zend_string_init_interned(all_fields[i].key, all_fields[i].length, 1);
  }
  not_supported_text = make_interned(vorlaxen::NOT_SUPPORTED);
  invalid_address_text = make_interned(vorlaxen::INVALID_IP_ADDRESS);
  ipv6_missing_text = make_interned(vorlaxen::IPV6_MISSING);
}

// Whether text, of the given length, is the interned string's text. The
// length is a constant at each call, so the comparison is inlined.
template <size_t N>
bool is_text(const char* text, const char (&value)[N]) {
  return std::memcmp(text, value, N - 1) == 0;
}

// Sets value to an engine string holding text up to its terminating NUL.
// Only the allocation of a new string can bail out.
void set_text(zval* value, const char* text) {
  static constexpr const char not_supported[] = "NOT SUPPORTED";
  static constexpr const char invalid_address[] = "INVALID IP ADDRESS";
  static constexpr const char ipv6_missing[] = "IPV6 ADDRESS MISSING IN IPV4 BIN";
  static_assert(length_of(not_supported) == length_of(vorlaxen::NOT_SUPPORTED) &&
                length_of(invalid_address) == length_of(vorlaxen::INVALID_IP_ADDRESS) &&
                length_of(ipv6_missing) == length_of(vorlaxen::IPV6_MISSING));
  const size_t length = std::strlen(text);
  switch (length) {
    case 0:
    case 1:
      ZVAL_STRINGL_FAST(value, text, length);
      return;
    case sizeof not_supported - 1:
      if (is_text(text, not_supported)) {
        ZVAL_INTERNED_STR(value, not_supported_text);
        return;
      }
      break;
    case sizeof invalid_address - 1:
      if (is_text(text, invalid_address)) {
        ZVAL_INTERNED_STR(value, invalid_address_text);
        return;
      }
      break;
    case sizeof ipv6_missing - 1:
      if (is_text(text, ipv6_missing)) {
        ZVAL_INTERNED_STR(value, ipv6_missing_text);
        return;
      }
      break;
    default:
      break;
  }
  ZVAL_NEW_STR(value, zend_string_init(text, length, 0));
}

// Copies one field into the return value; a record of null (no row holds
// the address, or memory ran out) gives false.
void return_field(zval* return_value, proxy_record* record, char* proxy_record::*field) {
  if (record == nullptr) {
    RETURN_FALSE;
  }
  zend_try {
    set_text(return_value, record->*field);
  } zend_catch {
    vorlaxen::record_free(record);
    zend_bailout();
  } zend_end_try();
  vorlaxen::record_free(record);
}

// The eleven entries in order into a new array sized for them. The keys are
// interned and distinct, so each entry is appended without a search.
void return_all(zval* return_value, proxy_record* record) {
  zend_try {
    array_init_size(return_value, ALL_FIELDS);
    HashTable* table = Z_ARRVAL_P(return_value);
    zend_hash_real_init_mixed(table);
    for (size_t i = 0; i < ALL_FIELDS; ++i) {
      zval value;
      set_text(&value, record->*all_fields[i].field);
      _zend_hash_append(table, all_keys[i], &value);
    }
  } zend_catch {
    vorlaxen::record_free(record);
    zend_bailout();
  } zend_end_try();
  vorlaxen::record_free(record);
}

}  // namespace

// The eleven single-field lookups differ only in the getter and the field.
#define VORLAXEN_LOOKUP_FUNCTION(name, field)                                   \
  PHP_FUNCTION(vorlaxen_get_##name) {                                           \
    if (!require_open_db()) {                                                   \
      RETURN_FALSE;                                                             \
    }                                                                           \
    char* text;                                                                 \
    size_t length;                                                              \
    ZEND_PARSE_PARAMETERS_START(1, 1)                                           \
      Z_PARAM_STRING(text, length)                                              \
    ZEND_PARSE_PARAMETERS_END();                                                \
    proxy_record* record = vorlaxen::db_get_##name(VORLAXEN_G(current_db), text, length); \
    return_field(return_value, record, &proxy_record::field);                   \
  }

VORLAXEN_LOOKUP_FUNCTION(country_short, country_short)
VORLAXEN_LOOKUP_FUNCTION(country_long, country_long)
VORLAXEN_LOOKUP_FUNCTION(region, region)
VORLAXEN_LOOKUP_FUNCTION(city, city)
VORLAXEN_LOOKUP_FUNCTION(isp, isp)
VORLAXEN_LOOKUP_FUNCTION(domain, domain)
VORLAXEN_LOOKUP_FUNCTION(usage_type, usage_type)
VORLAXEN_LOOKUP_FUNCTION(asn, asn)
VORLAXEN_LOOKUP_FUNCTION(as, as)
VORLAXEN_LOOKUP_FUNCTION(last_seen, last_seen)
VORLAXEN_LOOKUP_FUNCTION(threat, threat)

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
  proxy_record* record = vorlaxen::db_get_all(VORLAXEN_G(current_db), text, length);
  if (record == nullptr) {
    RETURN_FALSE;
  }
  return_all(return_value, record);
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
  if (php_check_open_basedir(path)) {
    RETURN_FALSE;
  }
  // On failure the library prints its message to stdout and flushes it.
  VORLAXEN_G(current_db) = vorlaxen::db_open(path);
  RETURN_BOOL(VORLAXEN_G(current_db) != nullptr);
}

PHP_FUNCTION(vorlaxen_open_mem) {
  zend_long method;
  ZEND_PARSE_PARAMETERS_START(1, 1)
    Z_PARAM_LONG(method)
  ZEND_PARSE_PARAMETERS_END();
  if (method < vorlaxen::LOOKUP_FILE_IO || method > vorlaxen::LOOKUP_SHARED_MEMORY) {
    RETURN_FALSE;
  }
  int32_t result = vorlaxen::db_set_lookup_mode(VORLAXEN_G(current_db), static_cast<int32_t>(method));
  RETURN_BOOL(result == 0);
}

PHP_FUNCTION(vorlaxen_close) {
  ZEND_PARSE_PARAMETERS_NONE();
  close_current_db();
}

PHP_FUNCTION(vorlaxen_delete_shm) {
  ZEND_PARSE_PARAMETERS_NONE();
  vorlaxen::db_delete_shm();
}

static PHP_GINIT_FUNCTION(vorlaxen) {
#if defined(ZTS) && defined(COMPILE_DL_VORLAXEN)
  // Module start-up runs on the main thread only; every engine thread that
  // runs this module's code needs its own cache of the resource table.
  ZEND_TSRMLS_CACHE_UPDATE();
#endif
  vorlaxen_globals->current_db = nullptr;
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

zend_module_entry vorlaxen_module_entry = {
    STANDARD_MODULE_HEADER,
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
