// Database.lookup_many's native part. The GIL is held only to read the
// Python objects given (a list's str, an object array's items) and to make
// the results; reading a numpy array's texts or numbers, the searches and
// the answers' texts to codes run without it, so that threads add
// throughput. Each field's texts become codes into the distinct texts met,
// and each distinct text becomes one str (or a categorical's category).
#include <pybind11/numpy.h>

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <deque>

#include "addresses.h"
#include "database.h"

namespace vorlaxen::python {

namespace {

constexpr int STATUS_INDEX = 5;

// The addresses of one call, however they came.
struct address_source {
  enum kind_t { objects, byte_texts, ucs4_texts, integers } kind = objects;
  size_t count = 0;
  // objects: made while the GIL is held, the objects held meanwhile.
  std::vector<address_item> items;
  std::vector<PyObject*> held;
  // The buffer of a numpy array.
  const char* base = nullptr;
  Py_ssize_t stride = 0;
  Py_ssize_t item_size = 0;
  bool is_signed = false;

  address_source() = default;
  address_source(const address_source&) = delete;
  address_source& operator=(const address_source&) = delete;
  // Destroyed with the GIL held.
  ~address_source() {
    for (PyObject* o : held) Py_DECREF(o);
  }

  // Address i as an item; a text of a UCS-4 array is written into room.
  void get(size_t i, address_item& item, char (&room)[64]) const {
    const char* at = base + static_cast<Py_ssize_t>(i) * stride;
    switch (kind) {
      case objects: item = items[i]; return;
      case byte_texts:
        // Fixed-width texts are padded with NUL bytes.
        item.text = at;
        item.length = strnlen(at, static_cast<size_t>(item_size));
        return;
      case ucs4_texts: {
        const size_t chars = static_cast<size_t>(item_size) / 4;
        size_t n = 0;
        bool ascii = true;
        for (; n < chars; ++n) {
          uint32_t c;
          std::memcpy(&c, at + 4 * n, 4);
          if (c == 0) break;
          if (c > 0x7F || n >= sizeof room) {
            ascii = false;
            break;
          }
          room[n] = static_cast<char>(c);
        }
        if (!ascii) {
          // No address has such a text.
          item.text = nullptr;
          item.parsed = parsed_address{};
          item.parsed.version = -1;
          return;
        }
        item.text = room;
        item.length = n;
        return;
      }
      case integers: {
        uint64_t value = 0;
        bool negative = false;
        switch (item_size) {
          case 1: {
            uint8_t v;
            std::memcpy(&v, at, 1);
            negative = is_signed && (v & 0x80);
            value = v;
            break;
          }
          case 2: {
            uint16_t v;
            std::memcpy(&v, at, 2);
            negative = is_signed && (v & 0x8000);
            value = v;
            break;
          }
          case 4: {
            uint32_t v;
            std::memcpy(&v, at, 4);
            negative = is_signed && (v & 0x80000000u);
            value = v;
            break;
          }
          default: {
            uint64_t v;
            std::memcpy(&v, at, 8);
            negative = is_signed && (v >> 63);
            value = v;
            break;
          }
        }
        item.text = nullptr;
        item.parsed = parsed_address{};
        if (negative || value > 0xFFFFFFFFu) {
          item.parsed.version = -1;
        } else {
          item.parsed.version = 4;
          item.parsed.ipv4 = static_cast<uint32_t>(value);
        }
        return;
      }
    }
  }
};

// A numpy array's buffer format: its kind, or false for one not taken.
bool read_format(const char* format, Py_ssize_t item_size, address_source& source) {
  std::string f = format != nullptr ? format : "B";
  if (!f.empty() && (f[0] == '@' || f[0] == '=' || f[0] == '<' || f[0] == '>' || f[0] == '!')) {
    const bool foreign = f[0] == '>' || f[0] == '!';
    f.erase(0, 1);
    if (foreign && item_size > 1 && f != "s" && f.back() != 's') return false;
  }
  while (!f.empty() && f[0] >= '0' && f[0] <= '9') f.erase(0, 1);
  if (f == "s") {
    source.kind = address_source::byte_texts;
  } else if (f == "w") {
    source.kind = address_source::ucs4_texts;
  } else if (f.size() == 1 && std::strchr("bhilqBHILQ", f[0]) != nullptr &&
             (item_size == 1 || item_size == 2 || item_size == 4 || item_size == 8)) {
    source.kind = address_source::integers;
    source.is_signed = std::strchr("bhilq", f[0]) != nullptr;
  } else {
    return false;
  }
  return true;
}

// Codes for the texts of one field: each distinct text once, in the order
// met. In the memory modes a text lies where the file stores it, once, so
// its place finds its code before its bytes are compared.
class text_codes {
 public:
  // Texts that lie within [scratch, scratch_end) were copied there (file
  // I/O mode does so): their place says nothing.
  text_codes(bool stable_places, const void* scratch, const void* scratch_end)
      : stable_(stable_places),
        scratch_(static_cast<const char*>(scratch)),
        scratch_end_(static_cast<const char*>(scratch_end)),
        places_(stable_places ? PLACES : 0) {}

  int32_t code(const text_ref& text) {
    place* p = nullptr;
    if (stable_ && !(text.data >= scratch_ && text.data < scratch_end_)) {
      const uintptr_t at = reinterpret_cast<uintptr_t>(text.data);
      p = &places_[(at * 0x9E3779B97F4A7C15ull) >> (64 - PLACE_BITS)];
      if (p->data == text.data && p->size == text.size) return p->code;
    }
    const std::string_view bytes(text.data, text.size);
    auto found = codes_.find(bytes);
    int32_t code;
    if (found != codes_.end()) {
      code = found->second;
    } else {
      code = static_cast<int32_t>(texts_.size());
      texts_.emplace_back(bytes);
      codes_.emplace(std::string_view(texts_.back()), code);
    }
    if (p != nullptr) *p = {text.data, text.size, code};
    return code;
  }
  const std::deque<std::string>& texts() const { return texts_; }

 private:
  static constexpr int PLACE_BITS = 12;
  static constexpr size_t PLACES = size_t{1} << PLACE_BITS;
  struct place {
    const char* data = nullptr;
    uint32_t size = 0;
    int32_t code = 0;
  };
  bool stable_;
  const char* scratch_;
  const char* scratch_end_;
  std::vector<place> places_;
  std::deque<std::string> texts_;
  std::unordered_map<std::string_view, int32_t> codes_;
};

// The objects of a list, tuple or object array read while the GIL is held.
void read_objects(PyObject* sequence, address_source& source) {
  source.kind = address_source::objects;
  source.items.resize(source.count);
  source.held.reserve(source.count);
  PyObject** objects = PySequence_Fast_ITEMS(sequence);
  for (size_t i = 0; i < source.count; ++i) {
    PyObject* o = objects[i];
    Py_INCREF(o);
    source.held.push_back(o);
    address_item& item = source.items[i];
    if (address_of(o, item) == address_kind::wrong_type) {
      // An element of another type is no address, as None is.
      item.text = nullptr;
      item.parsed = parsed_address{};
      item.parsed.version = -1;
    }
  }
}

struct held_buffer {
  Py_buffer view{};
  bool held = false;
  ~held_buffer() {
    if (held) PyBuffer_Release(&view);
  }
};

template <typename T>
py::object number_array(const std::vector<T>& values, bool numpy) {
  if (numpy) {
    py::array_t<T> array(static_cast<py::ssize_t>(values.size()));
    if (!values.empty()) std::memcpy(array.mutable_data(), values.data(), values.size() * sizeof(T));
    return std::move(array);
  }
  py::list list(values.size());
  for (size_t i = 0; i < values.size(); ++i) list[i] = py::int_(values[i]);
  return std::move(list);
}

}  // namespace

py::list database::many(py::handle addresses, const std::vector<int>& fields, bool categorical, bool numpy) {
  uint32_t mask = 0;
  for (int f : fields) {
    if (f < 0 || f >= RECORD_FIELDS) raise(PyExc_ValueError, "unknown field");
    mask |= 1u << f;
  }
  std::shared_ptr<handle_set> set = current();

  address_source source;
  held_buffer buffer;
  py::object sequence;
  PyObject* given = addresses.ptr();
  if (!PyList_Check(given) && !PyTuple_Check(given) && PyObject_CheckBuffer(given) && !PyBytes_Check(given) &&
      !PyByteArray_Check(given)) {
    if (PyObject_GetBuffer(given, &buffer.view, PyBUF_RECORDS_RO) != 0) throw py::error_already_set();
    buffer.held = true;
    const Py_buffer& v = buffer.view;
    if (v.ndim != 1) raise(PyExc_ValueError, "the addresses must be a one-dimensional array");
    source.count = static_cast<size_t>(v.shape[0]);
    source.base = static_cast<const char*>(v.buf);
    source.stride = v.strides != nullptr ? v.strides[0] : v.itemsize;
    source.item_size = v.itemsize;
    const std::string format = v.format != nullptr ? v.format : "B";
    if (format == "O") {
      // Object pointers: read with the GIL, as a list's items are.
      sequence = py::reinterpret_steal<py::object>(PySequence_Fast(given, "addresses"));
      if (!sequence) throw py::error_already_set();
      source.count = static_cast<size_t>(PySequence_Fast_GET_SIZE(sequence.ptr()));
      read_objects(sequence.ptr(), source);
    } else if (!read_format(v.format, v.itemsize, source)) {
      raise(PyExc_TypeError, "an array of addresses holds texts (S, U or object) or IPv4 numbers (integers), not " +
                                 format);
    }
  } else {
    sequence = py::reinterpret_steal<py::object>(
        PySequence_Fast(given, "the addresses must be a list, a tuple, a numpy array or a pandas Series"));
    if (!sequence) throw py::error_already_set();
    source.count = static_cast<size_t>(PySequence_Fast_GET_SIZE(sequence.ptr()));
    read_objects(sequence.ptr(), source);
  }

  const size_t n = source.count;
  const bool stable_places = set->mode() != LOOKUP_FILE_IO;
  constexpr size_t GROUP = QUERY_GROUP;
  std::unique_ptr<query_answer[]> answers(new query_answer[GROUP]);
  std::vector<text_codes> codes;
  std::vector<std::vector<int32_t>> field_codes;
  std::vector<int8_t> status;
  const bool wants_status = (mask & (1u << STATUS_INDEX)) != 0;
  std::vector<int> text_fields;
  for (int f : fields) {
    if (f != STATUS_INDEX) text_fields.push_back(f);
  }
  codes.reserve(text_fields.size());
  for (size_t k = 0; k < text_fields.size(); ++k) codes.emplace_back(stable_places, answers.get(), answers.get() + GROUP);
  field_codes.resize(text_fields.size());
  for (auto& c : field_codes) c.resize(n);
  if (wants_status) status.resize(n);

  bool was_closed = false;
  {
    py::gil_scoped_release unlocked;
    taken_handle handle(*set);
    if (handle.get() == nullptr) {
      was_closed = true;
    } else {
      parsed_address parsed[GROUP];
      char rooms[GROUP][64];
      for (size_t start = 0; start < n; start += GROUP) {
        const size_t count = std::min(GROUP, n - start);
        for (size_t j = 0; j < count; ++j) {
          address_item item;
          source.get(start + j, item, rooms[j]);
          parsed[j] = item.text != nullptr ? parse_address(item.text, item.length) : item.parsed;
        }
        db_query_addresses(handle.get(), parsed, count, mask, answers.get());
        for (size_t j = 0; j < count; ++j) {
          const query_answer& a = answers[j];
          const bool row = a.kind == answer_kind::row;
          for (size_t k = 0; k < text_fields.size(); ++k) {
            const int f = text_fields[k];
            field_codes[k][start + j] = row && (a.from_row & (1u << f)) != 0 ? codes[k].code(a.text[f]) : -1;
          }
          if (wants_status) status[start + j] = static_cast<int8_t>(proxy_status_number(a));
        }
      }
    }
  }
  if (was_closed) raise(error_type, "the database is closed");

  py::list results;
  size_t k = 0;
  for (int f : fields) {
    if (f == STATUS_INDEX) {
      results.append(number_array(status, numpy));
      continue;
    }
    const std::vector<int32_t>& c = field_codes[k];
    std::vector<py::object> texts;
    for (const std::string& t : codes[k].texts()) {
      texts.push_back(py::reinterpret_steal<py::object>(text_object({t.data(), static_cast<uint32_t>(t.size())})));
      if (!texts.back()) throw py::error_already_set();
    }
    ++k;
    if (categorical) {
      py::list categories;
      for (const py::object& t : texts) categories.append(t);
      results.append(py::make_tuple(number_array(c, numpy), categories));
      continue;
    }
    PyObject* none = Py_None;
    if (numpy) {
      // numpy.empty fills an object array with None.
      py::array array = py::module_::import("numpy").attr("empty")(static_cast<py::ssize_t>(n), "O");
      PyObject** out = static_cast<PyObject**>(array.mutable_data());
      for (size_t i = 0; i < n; ++i) {
        PyObject* o = c[i] < 0 ? none : texts[static_cast<size_t>(c[i])].ptr();
        Py_INCREF(o);
        PyObject* before = out[i];
        out[i] = o;
        Py_XDECREF(before);
      }
      results.append(std::move(array));
    } else {
      py::list list(n);
      for (size_t i = 0; i < n; ++i) {
        PyObject* o = c[i] < 0 ? none : texts[static_cast<size_t>(c[i])].ptr();
        Py_INCREF(o);
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), o);
      }
      results.append(std::move(list));
    }
  }
  return results;
}

}  // namespace vorlaxen::python
