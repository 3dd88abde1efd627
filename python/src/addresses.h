// Addresses as Python gives them, made ready for the library: a text is
// kept as its bytes (parsed by the library), a packed address (bytes, an
// ipaddress object) or an IPv4 number is parsed here into the library's
// parsed_address without being written as text.
#ifndef VORLAXEN_PYTHON_ADDRESSES_H
#define VORLAXEN_PYTHON_ADDRESSES_H

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "vorlaxen.h"

namespace vorlaxen::python {

struct address_item {
  const char* text;  // a text's bytes (valid while its object lives), or null
  size_t length;
  parsed_address parsed;  // when text is null; version -1: no address
};

enum class address_kind { text, parsed, wrong_type };

// One Python object as an address. A str is its UTF-8 bytes; bytes,
// bytearray and ipaddress objects are packed addresses (4 or 16 bytes in
// network order); an int is an IPv4 number. Anything else is wrong_type.
// Holds the GIL; sets no Python error.
address_kind address_of(PyObject* object, address_item& item);

// The ipaddress classes, looked up once at module start.
void set_up_addresses();

// The message of ValueError for an item that is no address, or TypeError
// for an object of a wrong type.
std::string address_error_text(PyObject* object, const address_item& item, answer_kind kind);

}  // namespace vorlaxen::python

#endif
