/*
 * Creates, switches and frees the engine objects behind Vorlaxen\Database and counts the users of
 * each open handle. An object reaches its handle through a shared_handle, which iterators may hold
 * too; switch_handle replaces that link, while database_release closes the handle under all its
 * users. set_up_database_objects must run before the first object exists, since creation relies on
 * the handler table it fills.
 */
#include "database_object.h"

#include <cstring>
#include <new>

#include "zend_exceptions.h"

namespace vorlaxen::php {

zend_class_entry* exception_ce;
zend_class_entry* invalid_database_ce;

namespace {

zend_object_handlers database_handlers;

zend_object* database_create(zend_class_entry* ce) {
  auto* object = static_cast<database_object*>(zend_object_alloc(sizeof(database_object), ce));
  object->shared = nullptr;
  object->path = nullptr;
  object->mode = LOOKUP_FILE_IO;
  object->follow_ns = 0;
  object->checked_ns = 0;
  zend_object_std_init(&object->std, ce);
  object_properties_init(&object->std, ce);
  object->std.handlers = &database_handlers;
  return &object->std;
}

void database_free(zend_object* object) {
  database_release(database_of(object));
  zend_object_std_dtor(object);
}

}  // namespace

void set_up_database_objects(zend_class_entry* database, zend_class_entry* exception,
                             zend_class_entry* invalid_database) {
  exception_ce = exception;
  invalid_database_ce = invalid_database;
  database->create_object = database_create;
  // The copy comes first, as it would overwrite the entries set below.
  std::memcpy(&database_handlers, zend_get_std_object_handlers(), sizeof database_handlers);
  // The engine holds pointers to std; the offset leads it back to the start of the allocation when
  // it frees the object.
  database_handlers.offset = offsetof(database_object, std);
  database_handlers.free_obj = database_free;
  // Two objects must not share one handle.
  database_handlers.clone_obj = nullptr;
}

db_handle* open_handle(zval* this_value) {
  database_object* object = database_of(Z_OBJ_P(this_value));
  if (object->shared == nullptr) {
    zend_throw_exception(exception_ce, "the database is closed", 0);
    return nullptr;
  }
  return object->shared->handle;
}

shared_handle* share(shared_handle* shared) {
  ++shared->users;
  return shared;
}

void let_go(shared_handle* shared) {
  // With an object and one iterator, users is 2: a switch leaves 1 and the handle open, then the
  // iterator's release closes it.
  if (--shared->users != 0) return;
  if (shared->handle != nullptr) db_close(shared->handle);
  delete shared;
}

// Outside the engine's allocator, which would bail out with the handle open.
bool switch_handle(database_object* object, db_handle* handle) {
  auto* shared = new (std::nothrow) shared_handle{handle, 1};
  if (shared == nullptr) {
    db_close(handle);
    return false;
  }
  shared_handle* before = object->shared;
  object->shared = shared;
  if (before != nullptr) let_go(before);
  return true;
}

void database_release(database_object* object) {
  if (object->shared != nullptr) {
    db_close(object->shared->handle);
    // Null tells the remaining users that the handle is gone and keeps the last let_go from
    // closing it twice.
    object->shared->handle = nullptr;
    let_go(object->shared);
  }
  object->shared = nullptr;
  if (object->path != nullptr) zend_string_release(object->path);
  object->path = nullptr;
}

}  // namespace vorlaxen::php
