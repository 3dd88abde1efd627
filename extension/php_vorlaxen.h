// The PHP module vorlaxen: module entry and per-thread globals.
#ifndef PHP_VORLAXEN_H
#define PHP_VORLAXEN_H

extern "C" {
#include "php.h"
}

namespace vorlaxen {
struct db_handle;
}

extern zend_module_entry vorlaxen_module_entry;
#define phpext_vorlaxen_ptr &vorlaxen_module_entry

#define PHP_VORLAXEN_VERSION "3.0.1"

ZEND_BEGIN_MODULE_GLOBALS(vorlaxen)
  // The database this engine thread's scripts opened, or null. Owned here.
  vorlaxen::db_handle* current_db;
ZEND_END_MODULE_GLOBALS(vorlaxen)

ZEND_EXTERN_MODULE_GLOBALS(vorlaxen)

#define VORLAXEN_G(v) ZEND_MODULE_GLOBALS_ACCESSOR(vorlaxen, v)

#if defined(ZTS) && defined(COMPILE_DL_VORLAXEN)
ZEND_TSRMLS_CACHE_EXTERN()
#endif

#endif
