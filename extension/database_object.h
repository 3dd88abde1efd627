// What a Vorlaxen\Database object holds: a handle of its own, released when
// the object goes or close() is called, what it needs to follow its path to
// a newer file, and the exception classes of the object API.
#ifndef VORLAXEN_EXTENSION_DATABASE_OBJECT_H
#define VORLAXEN_EXTENSION_DATABASE_OBJECT_H

extern "C" {
#include "php.h"
}

#include <cstddef>
#include <cstdint>

#include "vorlaxen.h"

namespace vorlaxen::php {

// A handle that an object shares with its range iterators: an iteration
// stays on the file it started on when the object switches to a newer one,
// and the handle is closed when the last of them lets go of it.
struct shared_handle {
  db_handle* handle;  // null once the object was closed
  uint32_t users;
};

struct database_object {
  shared_handle* shared;  // null before construction and after close()
  zend_string* path;      // the absolute path it was opened from
  int32_t mode;           // the mode asked for, which a newer file is opened in too
  uint64_t follow_ns;     // how often the path is checked for a newer file; 0: never
  uint64_t checked_ns;    // when it was last checked, on the coarse monotonic clock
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
// The same for a lookup: first, when the object follows its path and the
// interval has passed, the check for a newer file (database_class.cpp).
db_handle* lookup_handle(zval* this_value);

// Another user of a shared handle, and one that lets go of it.
shared_handle* share(shared_handle* shared);
void let_go(shared_handle* shared);

// Makes handle the object's; the one before goes once nothing uses it.
// false (and the handle closed) when there is no memory for it.
bool switch_handle(database_object* object, db_handle* handle);

// Closes the handle (at once, even while iterators hold it: they find the
// object closed) and forgets the path.
void database_release(database_object* object);

}  // namespace vorlaxen::php

#endif
