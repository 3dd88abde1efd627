// The PHP module vorlaxen over the lookup library: its entry, its per-thread
// globals and its lifecycle. The functions are in functions.cpp, the class
// Vorlaxen\Database in database_class.cpp, its Vorlaxen\RangeIterator in
// range_iterator.cpp, what both share in calls.cpp, the
// engine values in values.cpp.
//
// Each function and method takes its arguments from the engine, then asks
// the library, then copies the answer into engine values. The library
// answers in place (texts and lengths into its memory image or into the
// answer on the stack), so a lookup allocates nothing outside the engine
// and a fatal engine error (zend_bailout, a longjmp) while copying leaves
// nothing behind.
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

extern "C" {
#include "ext/spl/spl_exceptions.h"
#include "ext/standard/info.h"
#include "php.h"
#include "zend_interfaces.h"
}

#include <cstdio>

#include "database_object.h"
#include "php_vorlaxen.h"
#include "range_iterator.h"
#include "values.h"
#include "vorlaxen.h"
#include "vorlaxen_arginfo.h"

ZEND_DECLARE_MODULE_GLOBALS(vorlaxen)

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
  vorlaxen::php::make_values();
  zend_class_entry* exception = register_class_Vorlaxen_Exception(spl_ce_RuntimeException);
  zend_class_entry* invalid_database = register_class_Vorlaxen_InvalidDatabaseException(exception);
  vorlaxen::php::set_up_database_objects(register_class_Vorlaxen_Database(), exception, invalid_database);
  vorlaxen::php::set_up_range_iterators(register_class_Vorlaxen_RangeIterator(zend_ce_iterator));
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

static PHP_MINFO_FUNCTION(vorlaxen) {
  // The library gives its version as major * 10000 + minor * 100 + release.
  uint32_t version = vorlaxen::db_api_version();
  char library_version[32];
  std::snprintf(library_version, sizeof library_version, "%u.%u.%u", version / 10000, version / 100 % 100,
                version % 100);
  php_info_print_table_start();
  php_info_print_table_header(2, "vorlaxen support", "enabled");
  php_info_print_table_row(2, "extension version", PHP_VORLAXEN_VERSION);
  php_info_print_table_row(2, "library version", library_version);
  php_info_print_table_end();
}

// The exceptions derive from SPL's.
const zend_module_dep vorlaxen_deps[] = {
    ZEND_MOD_REQUIRED("spl") ZEND_MOD_END,
};

zend_module_entry vorlaxen_module_entry = {
    STANDARD_MODULE_HEADER_EX,
    nullptr,
    vorlaxen_deps,
    "vorlaxen",
    ext_functions,
    PHP_MINIT(vorlaxen),
    nullptr,  // nothing to release at shutdown: the shared strings are the engine's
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
