// The PHP module vorlaxen: sixteen functions over the lookup library.
//
// Each function takes its arguments from the engine first, then calls the
// library, then copies the result into engine values. A fatal engine error
// (zend_bailout) is a longjmp that skips C++ cleanup, so no lookup record is
// left unreleased across an engine call that can bail out: the copy runs
// inside zend_try and the record is freed on both paths.
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

extern "C" {
#include "php.h"
#include "ext/standard/info.h"
}

#include <cstdio>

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

// Copies one field into the return value; a record of null (no row holds
// the address, or memory ran out) gives false.
void return_field(zval* return_value, proxy_record* record, char* proxy_record::*field) {
  if (record == nullptr) {
    RETURN_FALSE;
  }
  zend_try {
    RETVAL_STRING(record->*field);
  } zend_catch {
    vorlaxen::record_free(record);
    zend_bailout();
  } zend_end_try();
  vorlaxen::record_free(record);
}

struct array_entry {
  const char* key;
  char* proxy_record::*field;
};

// vorlaxen_get_all's keys, in the order the array holds them. The proxy
// status and proxy type are not exposed.
const array_entry all_fields[] = {
    {"country_short", &proxy_record::country_short},
    {"country_long", &proxy_record::country_long},
    {"region", &proxy_record::region},
    {"city", &proxy_record::city},
    {"isp", &proxy_record::isp},
    {"domain", &proxy_record::domain},
    {"usage_type", &proxy_record::usage_type},
    {"asn", &proxy_record::asn},
    {"as", &proxy_record::as},
    {"last_seen", &proxy_record::last_seen},
    {"threat", &proxy_record::threat},
};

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
  zend_try {
    array_init(return_value);
    for (const array_entry& entry : all_fields) {
      add_assoc_string(return_value, entry.key, record->*entry.field);
    }
  } zend_catch {
    vorlaxen::record_free(record);
    zend_bailout();
  } zend_end_try();
  vorlaxen::record_free(record);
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
