#include "database_object.h"

#include <cstring>

#include "zend_exceptions.h"

namespace vorlaxen::php {

zend_class_entry* exception_ce;
zend_class_entry* invalid_database_ce;

namespace {

zend_object_handlers database_handlers;

zend_object* database_create(zend_class_entry* ce) {
  auto* object = static_cast<database_object*>(zend_object_alloc(sizeof(database_object), ce));
  object->handle = nullptr;
  object->path = nullptr;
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
  std::memcpy(&database_handlers, zend_get_std_object_handlers(), sizeof database_handlers);
  database_handlers.offset = offsetof(database_object, std);
  database_handlers.free_obj = database_free;
  // Two objects must not share one handle.
  database_handlers.clone_obj = nullptr;
}

db_handle* open_handle(zval* this_value) {
  database_object* object = database_of(Z_OBJ_P(this_value));
  if (object->handle == nullptr) {
    zend_throw_exception(exception_ce, "the database is closed", 0);
  }
  return object->handle;
}

void database_release(database_object* object) {
  if (object->handle != nullptr) db_close(object->handle);
  object->handle = nullptr;
  if (object->path != nullptr) zend_string_release(object->path);
  object->path = nullptr;
}

}  // namespace vorlaxen::php
