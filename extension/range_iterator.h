// Vorlaxen\RangeIterator: the ranges of one family of a database object, one
// row read per step, never the whole table in the engine's memory.
#ifndef VORLAXEN_EXTENSION_RANGE_ITERATOR_H
#define VORLAXEN_EXTENSION_RANGE_ITERATOR_H

extern "C" {
#include "php.h"
}

#include <cstdint>

namespace vorlaxen::php {

// At module start-up, with the class the engine registered.
void set_up_range_iterators(zend_class_entry* range_iterator);

// A new iterator over family (4 or 6) of the open database object, on the
// file it holds now.
void return_ranges(zval* return_value, zend_object* database, int32_t family);

}  // namespace vorlaxen::php

#endif
