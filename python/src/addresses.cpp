/*
 * Sorts a Python object by type into either borrowed text bytes, which are handed on unparsed, or
 * a parsed address. The caller tells the two apart by whether the item's text is null. A value of
 * an accepted type that holds no address still counts as parsed, with version -1, so that
 * address_error_text can later work out the reason from the object itself. set_up_addresses has to
 * run before ipaddress objects are recognised.
 */
#include "addresses.h"

#include <cstring>

#include "messages.h"

namespace vorlaxen::python {

namespace {

// Strong references kept once set. While a class pointer is null, is_ip_address skips that class,
// so its objects end as wrong_type.
PyObject* ipv4_address_type = nullptr;
PyObject* ipv6_address_type = nullptr;
PyObject* packed_name = nullptr;

parsed_address no_address() {
  parsed_address a{};
  a.version = -1;
  return a;
}

parsed_address packed(const char* bytes, Py_ssize_t length) {
  return parse_address_bytes(reinterpret_cast<const uint8_t*>(bytes), static_cast<size_t>(length));
}

bool is_ip_address(PyObject* object) {
  return (ipv4_address_type != nullptr &&
          PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(ipv4_address_type))) ||
         (ipv6_address_type != nullptr &&
          PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(ipv6_address_type)));
}

}  // namespace

void set_up_addresses() {
  PyObject* module = PyImport_ImportModule("ipaddress");
  if (module == nullptr) {
    PyErr_Clear();
    return;
  }
  ipv4_address_type = PyObject_GetAttrString(module, "IPv4Address");
  ipv6_address_type = PyObject_GetAttrString(module, "IPv6Address");
  PyErr_Clear();
  Py_DECREF(module);
  packed_name = PyUnicode_InternFromString("packed");
}

address_kind address_of(PyObject* object, address_item& item) {
  // Callers choose between text and parsed by this null, so it must be set before any branch
  // returns.
  item.text = nullptr;
  item.length = 0;
  if (PyUnicode_Check(object)) {
    // Address texts are ASCII: their bytes are the str's own, at hand.
    if (PyUnicode_IS_COMPACT_ASCII(object)) {
      item.text = static_cast<const char*>(PyUnicode_DATA(object));
      item.length = static_cast<size_t>(PyUnicode_GET_LENGTH(object));
      return address_kind::text;
    }
    // The UTF-8 form is cached inside the str, so the pointer stays good as long as the object
    // does and needs no freeing.
    Py_ssize_t length;
    const char* text = PyUnicode_AsUTF8AndSize(object, &length);
    if (text == nullptr) {
      // Lone surrogates have no UTF-8 form: no address either.
      PyErr_Clear();
      item.parsed = no_address();
      return address_kind::parsed;
    }
    item.text = text;
    item.length = static_cast<size_t>(length);
    return address_kind::text;
  }
  if (PyBytes_Check(object)) {
    item.parsed = packed(PyBytes_AS_STRING(object), PyBytes_GET_SIZE(object));
    return address_kind::parsed;
  }
  if (PyByteArray_Check(object)) {
    item.parsed = packed(PyByteArray_AS_STRING(object), PyByteArray_GET_SIZE(object));
    return address_kind::parsed;
  }
  // bool is a subclass of int: without the second test True would pass as 0.0.0.1.
  if (PyLong_Check(object) && !PyBool_Check(object)) {
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(object, &overflow);
    if (overflow != 0 || number < 0 || number > 0xFFFFFFFFLL) {
      PyErr_Clear();
      item.parsed = no_address();
    } else {
      item.parsed = parsed_address{};
      item.parsed.version = 4;
      item.parsed.ipv4 = static_cast<uint32_t>(number);
    }
    return address_kind::parsed;
  }
  if (is_ip_address(object)) {
    PyObject* bytes = PyObject_GetAttr(object, packed_name);
    // A subclass may override the attribute, so the result's type is checked before its bytes are
    // read.
    if (bytes == nullptr || !PyBytes_Check(bytes)) {
      PyErr_Clear();
      Py_XDECREF(bytes);
      item.parsed = no_address();
      return address_kind::parsed;
    }
    item.parsed = packed(PyBytes_AS_STRING(bytes), PyBytes_GET_SIZE(bytes));
    Py_DECREF(bytes);
    return address_kind::parsed;
  }
  return address_kind::wrong_type;
}

std::string address_error_text(PyObject* object, const address_item& item, answer_kind kind) {
  if (item.text != nullptr) return address_failure_text(kind, item.text, item.length);
  if (kind == answer_kind::ipv6_missing) {
    // A packed or ipaddress IPv6 address: shown as its text.
    char text[64];
    db_address_text(6, item.parsed.ipv6, text, sizeof text);
    return address_failure_text(kind, text, std::strlen(text));
  }
  // A str gets here only when its UTF-8 conversion failed, since otherwise item.text is set.
  if (PyUnicode_Check(object)) return "the text is not an IP address (it cannot be written as UTF-8)";
  if (PyBytes_Check(object) || PyByteArray_Check(object)) {
    const Py_ssize_t size = PyBytes_Check(object) ? PyBytes_GET_SIZE(object) : PyByteArray_GET_SIZE(object);
    return "a packed IP address is 4 or 16 bytes, not " + std::to_string(size);
  }
  if (PyLong_Check(object)) return "an IPv4 address number is 0 to 4294967295";
  return "not an IP address";
}

}  // namespace vorlaxen::python
