// Vorlaxen\Database: a database of its own per object. The constructor
// checks the header and, in shared memory, uses an area of the object's file
// alone; the lookups are lines over the one lookup helper (calls.h). An
// object that follows its path opens a newer file there the same way and
// switches to it between lookups.
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

extern "C" {
#include "php.h"
#include "zend_exceptions.h"
}

#include <cstring>

#include "calls.h"
#include "database_object.h"
#include "messages.h"
#include "php_vorlaxen.h"
#include "range_iterator.h"
#include "values.h"

using vorlaxen::php::answer_shape;
using vorlaxen::php::lookup_address;
using vorlaxen::php::lookup_caller;

namespace {

// The handle for the object in the mode chosen, or null with the class of
// the exception in failed and its message in message
// (VORLAXEN_LAST_ERROR_SIZE bytes).
vorlaxen::db_handle* open_for_object(const char* path, int32_t mode, char* resolved, char* message,
                                     zend_class_entry*& failed) {
  namespace v = vorlaxen;
  const bool shared = mode == v::LOOKUP_SHARED_MEMORY;
  // A shared area that this process cannot use (another user's, or something
  // else under its name) must not end the object's lookups: a private copy
  // serves instead, and metadata() and vorlaxen_last_error() say why.
  v::db_options options;
  options.private_copy_when_refused = shared;
  bool outside_basedir;
  v::db_handle* handle = vorlaxen::php::open_path(path, false, &options, resolved, message, outside_basedir);
  if (handle == nullptr) {
    failed = vorlaxen::php::invalid_database_ce;
    return nullptr;
  }
  failed = nullptr;
  v::db_failure failure;
  if (v::db_check_header(handle) != 0) {
    v::db_unsound_header_text(resolved, handle, message, VORLAXEN_LAST_ERROR_SIZE);
    failed = vorlaxen::php::invalid_database_ce;
  } else if ((shared && v::db_use_file_area(handle, &failure) != 0) ||
             v::db_set_lookup_mode(handle, mode, &failure) != 0) {
    // Shared memory in an area of this file alone, never the functions' one
    // area, which may hold another file.
    v::db_info info;
    v::db_get_info(handle, info);
    v::db_mode_failure_text(resolved, mode, shared ? info.area_name : nullptr, failure, message,
                            VORLAXEN_LAST_ERROR_SIZE);
    failed = vorlaxen::php::exception_ce;
  } else if (mode != v::LOOKUP_FILE_IO && v::db_check_header(handle) != 0) {
    // The image is what lookups read: the file may have changed since it
    // was opened.
    v::db_unsound_header_text(resolved, handle, message, VORLAXEN_LAST_ERROR_SIZE);
    failed = vorlaxen::php::invalid_database_ce;
  }
  if (failed != nullptr) {
    v::db_close(handle);
    return nullptr;
  }
  v::db_info info;
  v::db_get_info(handle, info);
  if (info.shared_refused.code != v::db_error::none) {
    vorlaxen::php::shared_refused_text(VORLAXEN_G(last_error), resolved, info);
  }
  return handle;
}

// When the path names another file than the object's: opens it as the
// constructor would and switches to it; true when it did. A file that
// cannot be used, or a path that cannot be examined, leaves the object as
// it is. Apart from the lookups, whose frame stays small.
__attribute__((noinline)) bool follow_path(vorlaxen::php::database_object* object) {
  object->checked_ns = vorlaxen::db_coarse_clock_ns();
  if (vorlaxen::db_path_changed(object->shared->handle) != 1) return false;
  char message[VORLAXEN_LAST_ERROR_SIZE];
  char resolved[MAXPATHLEN];
  zend_class_entry* failed;
  vorlaxen::db_handle* handle = open_for_object(ZSTR_VAL(object->path), object->mode, resolved, message, failed);
  return handle != nullptr && vorlaxen::php::switch_handle(object, handle);
}

}  // namespace

namespace vorlaxen::php {

db_handle* lookup_handle(zval* this_value) {
  database_object* object = database_of(Z_OBJ_P(this_value));
  if (object->shared == nullptr) return open_handle(this_value);
  if (object->follow_ns != 0 && vorlaxen::db_coarse_clock_ns() - object->checked_ns >= object->follow_ns)
    follow_path(object);
  return object->shared->handle;
}

}  // namespace vorlaxen::php

ZEND_METHOD(Vorlaxen_Database, __construct) {
  char* path;
  size_t length;
  zend_long mode = vorlaxen::LOOKUP_FILE_IO;
  zend_long follow = 0;
  ZEND_PARSE_PARAMETERS_START(1, 3)
  Z_PARAM_PATH(path, length)
  Z_PARAM_OPTIONAL
  Z_PARAM_LONG(mode)
  Z_PARAM_LONG(follow)
  ZEND_PARSE_PARAMETERS_END();
  vorlaxen::php::database_object* object = vorlaxen::php::database_of(Z_OBJ_P(ZEND_THIS));
  if (object->shared != nullptr) {
    zend_throw_exception(vorlaxen::php::exception_ce, "the database is open already", 0);
    RETURN_THROWS();
  }
  if (mode < vorlaxen::LOOKUP_FILE_IO || mode > vorlaxen::LOOKUP_SHARED_MEMORY) {
    zend_argument_value_error(2,
                              "must be Vorlaxen\\Database::FILE_IO, Vorlaxen\\Database::CACHE_MEMORY or "
                              "Vorlaxen\\Database::SHARED_MEMORY");
    RETURN_THROWS();
  }
  if (follow < 0) {
    zend_argument_value_error(3, "must be greater than or equal to 0");
    RETURN_THROWS();
  }
  // The engine copies the message into the exception.
  char message[VORLAXEN_LAST_ERROR_SIZE];
  char resolved[MAXPATHLEN];
  zend_class_entry* failed;
  vorlaxen::db_handle* handle = open_for_object(path, static_cast<int32_t>(mode), resolved, message, failed);
  if (handle == nullptr) {
    zend_throw_exception(failed, message, 0);
    RETURN_THROWS();
  }
  if (!vorlaxen::php::switch_handle(object, handle)) {
    zend_throw_exception(vorlaxen::php::exception_ce, "out of memory", 0);
    RETURN_THROWS();
  }
  object->path = zend_string_init(resolved, std::strlen(resolved), 0);
  object->mode = static_cast<int32_t>(mode);
  // Seconds beyond what the clock counts in nanoseconds are never reached.
  constexpr zend_long longest = INT64_MAX / 1000000000;
  object->follow_ns = static_cast<uint64_t>(follow > longest ? longest : follow) * 1000000000u;
  object->checked_ns = vorlaxen::db_coarse_clock_ns();
}

ZEND_METHOD(Vorlaxen_Database, lookup) {
  lookup_address(INTERNAL_FUNCTION_PARAM_PASSTHRU, lookup_caller::method, answer_shape::record, vorlaxen::MASK_ALL);
}

ZEND_METHOD(Vorlaxen_Database, isProxy) {
  lookup_address(INTERNAL_FUNCTION_PARAM_PASSTHRU, lookup_caller::method, answer_shape::proxy_status,
                 vorlaxen::MASK_PROXY_STATUS);
}

ZEND_METHOD(Vorlaxen_Database, network) {
  lookup_address(INTERNAL_FUNCTION_PARAM_PASSTHRU, lookup_caller::method, answer_shape::network, 0);
}

ZEND_METHOD(Vorlaxen_Database, ranges) {
  zend_long family = 4;
  ZEND_PARSE_PARAMETERS_START(0, 1)
  Z_PARAM_OPTIONAL
  Z_PARAM_LONG(family)
  ZEND_PARSE_PARAMETERS_END();
  if (family != 4 && family != 6) {
    zend_argument_value_error(1, "must be 4 or 6");
    RETURN_THROWS();
  }
  // An iteration starts on the newer file, and stays on the one it started on.
  if (vorlaxen::php::lookup_handle(ZEND_THIS) == nullptr) RETURN_THROWS();
  vorlaxen::php::return_ranges(return_value, Z_OBJ_P(ZEND_THIS), static_cast<int32_t>(family));
}

ZEND_METHOD(Vorlaxen_Database, refresh) {
  ZEND_PARSE_PARAMETERS_NONE();
  if (vorlaxen::php::open_handle(ZEND_THIS) == nullptr) RETURN_THROWS();
  RETURN_BOOL(follow_path(vorlaxen::php::database_of(Z_OBJ_P(ZEND_THIS))));
}

ZEND_METHOD(Vorlaxen_Database, metadata) {
  ZEND_PARSE_PARAMETERS_NONE();
  vorlaxen::db_handle* handle = vorlaxen::php::open_handle(ZEND_THIS);
  if (handle == nullptr) RETURN_THROWS();
  const zend_string* path = vorlaxen::php::database_of(Z_OBJ_P(ZEND_THIS))->path;
  vorlaxen::php::return_database_info(return_value, handle, ZSTR_VAL(path), ZSTR_LEN(path));
}

ZEND_METHOD(Vorlaxen_Database, close) {
  ZEND_PARSE_PARAMETERS_NONE();
  if (vorlaxen::php::open_handle(ZEND_THIS) == nullptr) RETURN_THROWS();
  vorlaxen::php::database_release(vorlaxen::php::database_of(Z_OBJ_P(ZEND_THIS)));
}
