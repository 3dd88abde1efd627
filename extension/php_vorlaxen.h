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

// Room for a path the engine resolved and for the sentence about it, whose
// reason may name a second path (the file a shared area holds).
#define VORLAXEN_LAST_ERROR_SIZE (2 * MAXPATHLEN + 512)

ZEND_BEGIN_MODULE_GLOBALS(vorlaxen)
// The database this engine thread's scripts opened, or null. Owned here.
vorlaxen::db_handle* current_db;
// The absolute path current_db was opened from.
char current_path[MAXPATHLEN];
// Why the thread's last vorlaxen_open or vorlaxen_open_mem failed; empty
// after a success.
char last_error[VORLAXEN_LAST_ERROR_SIZE];
ZEND_END_MODULE_GLOBALS(vorlaxen)

ZEND_EXTERN_MODULE_GLOBALS(vorlaxen)

#define VORLAXEN_G(v) ZEND_MODULE_GLOBALS_ACCESSOR(vorlaxen, v)

#if defined(ZTS) && defined(COMPILE_DL_VORLAXEN)
ZEND_TSRMLS_CACHE_EXTERN()
#endif

#endif
