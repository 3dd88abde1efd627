// What a Vorlaxen\Database object holds: a handle of its own, released when
// the object goes or close() is called, and the exception classes of the
// object API.
#ifndef VORLAXEN_EXTENSION_DATABASE_OBJECT_H
#define VORLAXEN_EXTENSION_DATABASE_OBJECT_H

extern "C" {
#include "php.h"
}

#include <cstddef>

#include "vorlaxen.h"

namespace vorlaxen::php {

struct database_object {
  db_handle* handle;  // null before construction and after close()
  zend_string* path;  // the absolute path it was opened from
  zend_object std;
};

inline database_object* database_of(zend_object* object) {
  return reinterpret_cast<database_object*>(reinterpret_cast<char*>(object) - offsetof(database_object, std));
}

// Vorlaxen\Exception and Vorlaxen\InvalidDatabaseException.
extern zend_class_entry* exception_ce;
extern zend_class_entry* invalid_database_ce;

// At module start-up, with the classes the engine registered.
void set_up_database_objects(zend_class_entry* database, zend_class_entry* exception,
                             zend_class_entry* invalid_database);

// The object's handle, or null after a Vorlaxen\Exception when it is closed.
db_handle* open_handle(zval* this_value);

// Closes the handle and forgets the path.
void database_release(database_object* object);

}  // namespace vorlaxen::php

#endif
