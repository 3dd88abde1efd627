// vorlaxen.Database's native part: a file opened in a mode, its lookups one
// at a time and many at once, its ranges, and following its path to a
// newer file. The Python class (vorlaxen/_database.py) adds the argument
// conversions and the context manager.
#ifndef VORLAXEN_PYTHON_DATABASE_H
#define VORLAXEN_PYTHON_DATABASE_H

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "handles.h"

namespace vorlaxen::python {

namespace py = pybind11;

// Error and InvalidDatabaseError, made at module start.
extern PyObject* error_type;
extern PyObject* invalid_database_type;
[[noreturn]] void raise(PyObject* type, const std::string& message);

// A record's key by record index (0 to 12); the proxy status is "is_proxy".
PyObject* record_key(int index);
// A stored text as str: UTF-8, any other byte kept by surrogateescape.
PyObject* text_object(const text_ref& text);
int proxy_status_number(const query_answer& answer);

class range_iterator;

// The str objects of the texts a database's lookups gave last, so that a
// text met again costs a reference instead of a new str.
class text_cache {
 public:
  text_cache() = default;
  ~text_cache();
  text_cache(const text_cache&) = delete;
  text_cache& operator=(const text_cache&) = delete;
  // A new reference, or null after a Python error.
  PyObject* get(const text_ref& text, const query_answer& answer);
  // Forgets every text; on: whether texts keep their places (a memory mode).
  void clear(bool on);

 private:
  static constexpr int BITS = 10;
  struct entry {
    const char* data = nullptr;
    uint32_t size = 0;
    PyObject* object = nullptr;
  };
  std::vector<entry> entries_;
  bool on_ = false;
};

// The dicts of the answers met again, by the places of their texts in a
// memory image (where each stored text lies once, its length with it) and
// the proxy status: a copy of one costs a fraction of a dict filled key by
// key. An answer met once leaves only its key, so that answers that do not
// come back cost a hash and no copy; where few come back (files of many
// distinct records) the cache rests, and tries again later.
class record_cache {
 public:
  record_cache() = default;
  ~record_cache();
  record_cache(const record_cache&) = delete;
  record_cache& operator=(const record_cache&) = delete;
  // A new dict of the answer (kind row) as add_record_fields makes it, or
  // null after a Python error.
  PyObject* get(const query_answer& answer, text_cache& texts);
  // Forgets every dict; on: whether texts keep their places (a memory mode).
  void clear(bool on);

 private:
  static constexpr int BITS = 12;
  // How often the cache checks its share of answers found, and how long it
  // rests when few were.
  static constexpr uint32_t ROUND = 4096;
  static constexpr uint32_t REST = 65536;
  PyObject* find(const query_answer& answer, text_cache& texts, uint32_t fields, int32_t status);
  // Each slot: the dict (or null), the status + 2 (0 for no key), then the
  // places of the texts of the fields in record order. Made at the first
  // lookup, for the fields of its answer.
  std::vector<uintptr_t> slots_;
  uint32_t fields_ = 0;
  size_t width_ = 0;
  bool on_ = false;
  uint32_t looked_ = 0;
  uint32_t found_ = 0;
  uint32_t resting_ = 0;
};

class database {
 public:
  database(const std::string& path, int32_t mode, double follow_seconds);

  py::object lookup(py::handle address);
  int is_proxy(py::handle address);
  py::object network(py::handle address);
  py::dict metadata();
  bool refresh();
  void close();
  bool closed() const { return set_ == nullptr; }
  std::shared_ptr<range_iterator> ranges(int family);
  // The fields (record indexes, 5 the proxy status) of every address, in
  // order: for a text field an array of str and None (a categorical's codes
  // and categories when asked), for the proxy status an array of int8; lists
  // without numpy.
  py::list many(py::handle addresses, const std::vector<int>& fields, bool categorical, bool numpy);

  const std::string& path() const { return path_; }

 private:
  // The set of the file lookups read now; first, when the object follows
  // its path and the interval has passed, the switch to a newer file.
  handle_set& current();
  bool follow_path();

  std::shared_ptr<handle_set> set_;
  std::string path_;
  int32_t mode_;
  uint64_t follow_ns_;
  uint64_t checked_ns_;
  text_cache texts_;
  record_cache records_;
};

// Database.ranges(family): one range per step, read from the file the
// object held when the iteration began.
class range_iterator {
 public:
  range_iterator(std::shared_ptr<handle_set> set, int family);
  py::dict next();

 private:
  std::shared_ptr<handle_set> set_;
  int family_;
  uint32_t index_ = 0;
  uint32_t count_;
  text_cache texts_;
};

}  // namespace vorlaxen::python

#endif
