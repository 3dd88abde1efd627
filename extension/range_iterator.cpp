// Each iterator holds its database object, so the object's handle lives as
// long as the iteration, and a share of the handle it started on, so that it
// stays on one file when the object switches to a newer one. It reads one
// row per call: the table never comes into the engine's memory.
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "range_iterator.h"

extern "C" {
#include "zend_exceptions.h"
}

#include <cstring>

#include "database_object.h"
#include "values.h"
#include "vorlaxen.h"

namespace vorlaxen::php {

namespace {

struct range_iterator {
  zval database;          // held; undefined for an object the engine made without ranges()
  shared_handle* shared;  // the handle read; null once let go
  int32_t family;
  uint32_t count;
  uint32_t index;
  zend_object std;
};

range_iterator* iterator_of(zend_object* object) {
  return reinterpret_cast<range_iterator*>(reinterpret_cast<char*>(object) - offsetof(range_iterator, std));
}

zend_class_entry* range_iterator_ce;
zend_object_handlers range_iterator_handlers;

zend_object* range_iterator_create(zend_class_entry* ce) {
  auto* iterator = static_cast<range_iterator*>(zend_object_alloc(sizeof(range_iterator), ce));
  ZVAL_UNDEF(&iterator->database);
  iterator->shared = nullptr;
  iterator->family = 4;
  iterator->count = 0;
  iterator->index = 0;
  zend_object_std_init(&iterator->std, ce);
  object_properties_init(&iterator->std, ce);
  iterator->std.handlers = &range_iterator_handlers;
  return &iterator->std;
}

void let_go_of_handle(range_iterator* iterator) {
  if (iterator->shared != nullptr) let_go(iterator->shared);
  iterator->shared = nullptr;
}

void range_iterator_free(zend_object* object) {
  range_iterator* iterator = iterator_of(object);
  let_go_of_handle(iterator);
  zval_ptr_dtor(&iterator->database);
  ZVAL_UNDEF(&iterator->database);
  zend_object_std_dtor(object);
}

// The database, for the cycle collector: a script may store the iterator
// in a property of its own database object.
HashTable* range_iterator_gc(zend_object* object, zval** table, int* n) {
  range_iterator* iterator = iterator_of(object);
  *table = &iterator->database;
  *n = Z_ISUNDEF(iterator->database) ? 0 : 1;
  return zend_std_get_properties(object);
}

// Only Database::ranges() makes one.
zend_function* range_iterator_constructor(zend_object*) {
  zend_throw_error(nullptr, "Vorlaxen\\RangeIterator cannot be constructed: Vorlaxen\\Database::ranges() gives one");
  return nullptr;
}

// The handle the iteration reads, or null after a Vorlaxen\Exception when
// the database was closed, also when it was constructed again since (the
// handle the iteration shares is then closed).
db_handle* reading_handle(zval* this_value) {
  range_iterator* iterator = iterator_of(Z_OBJ_P(this_value));
  if (Z_ISUNDEF(iterator->database) || database_of(Z_OBJ(iterator->database))->shared == nullptr ||
      iterator->shared == nullptr || iterator->shared->handle == nullptr) {
    let_go_of_handle(iterator);
    zend_throw_exception(exception_ce, "the database is closed", 0);
    return nullptr;
  }
  return iterator->shared->handle;
}

}  // namespace

void set_up_range_iterators(zend_class_entry* range_iterator) {
  range_iterator_ce = range_iterator;
  range_iterator->create_object = range_iterator_create;
  std::memcpy(&range_iterator_handlers, zend_get_std_object_handlers(), sizeof range_iterator_handlers);
  range_iterator_handlers.offset = offsetof(struct range_iterator, std);
  range_iterator_handlers.free_obj = range_iterator_free;
  range_iterator_handlers.get_constructor = range_iterator_constructor;
  range_iterator_handlers.get_gc = range_iterator_gc;
  range_iterator_handlers.clone_obj = nullptr;
}

void return_ranges(zval* return_value, zend_object* database, int32_t family) {
  object_init_ex(return_value, range_iterator_ce);
  range_iterator* iterator = iterator_of(Z_OBJ_P(return_value));
  ZVAL_OBJ_COPY(&iterator->database, database);
  iterator->shared = share(database_of(database)->shared);
  iterator->family = family;
  iterator->count = db_range_count(iterator->shared->handle, family);
  iterator->index = 0;
}

}  // namespace vorlaxen::php

using vorlaxen::php::iterator_of;
using vorlaxen::php::reading_handle;

ZEND_METHOD(Vorlaxen_RangeIterator, current) {
  ZEND_PARSE_PARAMETERS_NONE();
  vorlaxen::db_handle* handle = reading_handle(ZEND_THIS);
  if (handle == nullptr) RETURN_THROWS();
  auto* iterator = iterator_of(Z_OBJ_P(ZEND_THIS));
  vorlaxen::query_answer answer;
  vorlaxen::db_network network;
  if (iterator->index >= iterator->count ||
      !vorlaxen::db_range_at(handle, iterator->family, iterator->index, vorlaxen::MASK_ALL, answer, network)) {
    zend_throw_exception(vorlaxen::php::exception_ce, "the iteration is past the last range", 0);
    RETURN_THROWS();
  }
  vorlaxen::php::return_range(return_value, answer, network);
}

ZEND_METHOD(Vorlaxen_RangeIterator, key) {
  ZEND_PARSE_PARAMETERS_NONE();
  if (reading_handle(ZEND_THIS) == nullptr) RETURN_THROWS();
  RETURN_LONG(iterator_of(Z_OBJ_P(ZEND_THIS))->index);
}

ZEND_METHOD(Vorlaxen_RangeIterator, next) {
  ZEND_PARSE_PARAMETERS_NONE();
  if (reading_handle(ZEND_THIS) == nullptr) RETURN_THROWS();
  auto* iterator = iterator_of(Z_OBJ_P(ZEND_THIS));
  if (iterator->index < iterator->count) ++iterator->index;
}

ZEND_METHOD(Vorlaxen_RangeIterator, rewind) {
  ZEND_PARSE_PARAMETERS_NONE();
  if (reading_handle(ZEND_THIS) == nullptr) RETURN_THROWS();
  iterator_of(Z_OBJ_P(ZEND_THIS))->index = 0;
}

ZEND_METHOD(Vorlaxen_RangeIterator, valid) {
  ZEND_PARSE_PARAMETERS_NONE();
  if (reading_handle(ZEND_THIS) == nullptr) RETURN_THROWS();
  auto* iterator = iterator_of(Z_OBJ_P(ZEND_THIS));
  RETURN_BOOL(iterator->index < iterator->count);
}
