// The functions: one database per engine thread (VORLAXEN_G(current_db)),
// opened by vorlaxen_open and read in the mode vorlaxen_open_mem chooses.
// Each lookup is a line over the one lookup helper (calls.h).
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

extern "C" {
#include "php.h"
}

#include <cstdio>
#include <cstring>

#include "calls.h"
#include "messages.h"
#include "php_vorlaxen.h"
#include "values.h"

using vorlaxen::php::answer_shape;
using vorlaxen::php::lookup_address;
using vorlaxen::php::lookup_caller;

namespace {

void close_current_db() {
  vorlaxen::db_handle* handle = VORLAXEN_G(current_db);
  VORLAXEN_G(current_db) = nullptr;
  if (handle != nullptr) {
    vorlaxen::db_close(handle);
  }
}

}  // namespace

// The twelve single-field lookups differ only in the field.
#define VORLAXEN_LOOKUP_FUNCTION(name, mask)                                                                        \
  PHP_FUNCTION(vorlaxen_get_##name) {                                                                               \
    lookup_address(INTERNAL_FUNCTION_PARAM_PASSTHRU, lookup_caller::function, answer_shape::field, vorlaxen::mask); \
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
  lookup_address(INTERNAL_FUNCTION_PARAM_PASSTHRU, lookup_caller::function, answer_shape::all_fields,
                 vorlaxen::MASK_ALL);
}

PHP_FUNCTION(vorlaxen_is_proxy) {
  lookup_address(INTERNAL_FUNCTION_PARAM_PASSTHRU, lookup_caller::function, answer_shape::proxy_status,
                 vorlaxen::MASK_PROXY_STATUS);
}

PHP_FUNCTION(vorlaxen_get_network) {
  lookup_address(INTERNAL_FUNCTION_PARAM_PASSTHRU, lookup_caller::function, answer_shape::network, 0);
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
  bool outside_basedir;
  VORLAXEN_G(current_db) =
      vorlaxen::php::open_path(path, true, nullptr, VORLAXEN_G(current_path), last_error, outside_basedir);
  // The engine's warning says why open_basedir refused the path.
  if (VORLAXEN_G(current_db) == nullptr && outside_basedir) RETURN_FALSE;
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
  vorlaxen::db_handle* handle = VORLAXEN_G(current_db);
  // Deliberately before the library: it counts every call, even one with an
  // unknown mode, as the handle's once-only choice, so an invalid method
  // must not reach it; and the library takes 32 bits, so a value such as
  // 2**32 + 1 would arrive cut down to the valid mode 1.
  if (method < vorlaxen::LOOKUP_FILE_IO || method > vorlaxen::LOOKUP_SHARED_MEMORY) {
    std::snprintf(last_error, VORLAXEN_LAST_ERROR_SIZE,
                  "unknown lookup mode " ZEND_LONG_FMT
                  " (VORLAXEN_FILE_IO, VORLAXEN_CACHE_MEMORY or "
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
    vorlaxen::db_mode_failure_text(VORLAXEN_G(current_path), mode,
                                   mode == vorlaxen::LOOKUP_SHARED_MEMORY ? vorlaxen::SHARED_MEMORY_NAME : nullptr,
                                   failure, last_error, VORLAXEN_LAST_ERROR_SIZE);
    RETURN_FALSE;
  }
  last_error[0] = '\0';
  RETURN_TRUE;
}

PHP_FUNCTION(vorlaxen_get_database_info) {
  vorlaxen::db_handle* handle = vorlaxen::php::function_database();
  if (handle == nullptr) RETURN_FALSE;
  ZEND_PARSE_PARAMETERS_NONE();
  const char* path = VORLAXEN_G(current_path);
  vorlaxen::php::return_database_info(return_value, handle, path, std::strlen(path));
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
