// Database.lookup_many's native part. The GIL is held only to read the
// Python objects given (a list's str, an object array's items) and to make
// the results; reading a numpy array's texts or numbers, the searches and
// the answers' texts to codes run without it, so that threads add
// throughput. Each field's texts become codes into the distinct texts met,
// and each distinct text becomes one str (or a categorical's category).
#include <pybind11/numpy.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "addresses.h"
#include "database.h"

namespace vorlaxen::python {

namespace {

constexpr int STATUS_INDEX = 5;

// The longest text that can be an address ("ffff:...:ffff:255.255.255.255"
// is 45 bytes); a longer one is no address, and is not copied.
constexpr size_t TEXT_ROOM = 64;

constexpr size_t GROUP = QUERY_GROUP;
static_assert(GROUP <= 64, "a group's parsed items are bits of a uint64_t");

// One group of addresses as the library takes them: texts, which it parses
// itself (the dotted IPv4 ones in line), or, for the items whose bit is
// set in parsed_items, addresses parsed here (packed bytes, numbers). No
// address at all is a text of length 0.
struct group_input {
  address_text text[GROUP];
  parsed_address parsed[GROUP];
  uint64_t parsed_items;
};

void no_address(group_input& g, size_t j) { g.text[j] = {nullptr, 0}; }

// The answers of count addresses (up to a group) given as texts, or as
// parsed addresses where their bits in parsed_items are set.
void search(db_handle* handle, const address_text* text, parsed_address* parsed, uint64_t parsed_items, size_t count,
            uint32_t mask, query_answer* answers) {
  if (parsed_items == 0) {
    db_query_answers(handle, text, count, mask, answers);
    return;
  }
  for (size_t j = 0; j < count; ++j) {
    if ((parsed_items >> j & 1) == 0) parsed[j] = parse_address(text[j].data, text[j].length);
  }
  db_query_addresses(handle, parsed, count, mask, answers);
}

// A chunk of a list's or object array's addresses, read with the GIL: as
// a group's, for many groups.
constexpr size_t CHUNK = 1024;
static_assert(CHUNK % GROUP == 0 && CHUNK % 64 == 0, "a chunk holds whole groups and words of bits");
struct chunk_input {
  address_text text[CHUNK];
  parsed_address parsed[CHUNK];
  uint64_t parsed_items[CHUNK / 64];
  // The str objects whose bytes text points to, each held by a reference
  // until the lookups without the GIL have read them.
  PyObject* held[CHUNK];
  size_t holding = 0;

  uint64_t group_bits(size_t start, size_t count) const {
    const uint64_t word = parsed_items[start / 64] >> (start % 64);
    return count >= 64 ? word : word & ((uint64_t{1} << count) - 1);
  }
  // Lets every held object go (with the GIL).
  void let_go() {
    for (size_t j = 0; j < holding; ++j) Py_DECREF(held[j]);
    holding = 0;
  }
};

// The addresses of one call, however they came.
struct address_source {
  enum kind_t { objects, byte_texts, ucs4_texts, integers } kind = objects;
  size_t count = 0;
  // objects: a list (whose items may change when Python code runs, as an
  // ipaddress subclass's packed may), a tuple, or an object array's
  // pointers, which cannot move while its buffer is held.
  PyObject* list = nullptr;
  PyObject* const* objects_at = nullptr;
  Py_ssize_t objects_step = 1;  // in pointers: an object array may be strided
  // The buffer of a numpy array.
  const char* base = nullptr;
  Py_ssize_t stride = 0;
  Py_ssize_t item_size = 0;
  bool is_signed = false;
  // One past the buffer's last byte: how far a read may reach.
  const char* readable_end = nullptr;
  // UCS-4 texts: the bit of the element's end in a first step of sixteen
  // characters (1 << 16 for an element of sixteen or more).
  unsigned first_step_end = 1u << 16;

  // Object i, or null past the end of a list that became shorter.
  PyObject* object(size_t i) const {
    if (list != nullptr) {
      return static_cast<Py_ssize_t>(i) < PyList_GET_SIZE(list) ? PyList_GET_ITEM(list, static_cast<Py_ssize_t>(i))
                                                                : nullptr;
    }
    return objects_at[static_cast<Py_ssize_t>(i) * objects_step];
  }

  // Objects i to i + n - 1 into the chunk, read while the GIL is held. A
  // str is kept as its own bytes, and held; anything else is parsed here.
  void read_objects(size_t i, size_t n, chunk_input& c) const {
    // The objects ahead are asked for while these are read: a list's str
    // objects lie anywhere in memory.
    constexpr size_t AHEAD = 32;
    std::memset(c.parsed_items, 0, sizeof c.parsed_items);
    for (size_t j = 0; j < n; ++j) {
      if (j + AHEAD < n) {
        if (PyObject* ahead = object(i + j + AHEAD)) {
          __builtin_prefetch(ahead);
          __builtin_prefetch(reinterpret_cast<const char*>(ahead) + 48);
        }
      }
      PyObject* o = object(i + j);
      if (o == nullptr) {
        c.text[j] = {nullptr, 0};
        continue;
      }
      if (PyUnicode_CheckExact(o) && PyUnicode_IS_COMPACT_ASCII(o)) {
        // Most addresses: a str whose bytes are its characters.
        c.text[j] = {static_cast<const char*>(PyUnicode_DATA(o)), static_cast<size_t>(PyUnicode_GET_LENGTH(o))};
      } else {
        address_item item;
        if (address_of(o, item) == address_kind::wrong_type) {
          // An element of another type (None among them) is no address.
          c.text[j] = {nullptr, 0};
          continue;
        }
        if (item.text == nullptr) {
          if (item.parsed.version == -1) {
            c.text[j] = {nullptr, 0};
          } else {
            c.parsed[j] = item.parsed;
            c.parsed_items[j / 64] |= uint64_t{1} << (j % 64);
          }
          continue;
        }
        c.text[j] = {item.text, item.length};
      }
      Py_INCREF(o);
      c.held[c.holding++] = o;
    }
  }

  // Asks for the first 64 bytes of elements i to i + n - 1 (those within
  // the array).
  void prefetch(size_t i, size_t n) const {
    for (size_t j = i; j < i + n && j < count; ++j) {
      const char* at = base + static_cast<Py_ssize_t>(j) * stride;
      __builtin_prefetch(at);
      __builtin_prefetch(at + 63);
    }
  }

  // Address i of an array as item j of g; a UCS-4 text is written into room.
  void get(size_t i, group_input& g, size_t j, char (&room)[TEXT_ROOM]) const {
    const char* at = base + static_cast<Py_ssize_t>(i) * stride;
    switch (kind) {
      case objects: no_address(g, j); return;
      case byte_texts:
        // Fixed-width texts are padded with NUL bytes.
        g.text[j] = {at, strnlen(at, static_cast<size_t>(item_size))};
        return;
      case ucs4_texts: ucs4_text(at, g.text[j], room); return;
      case integers:
        integer(at, g.parsed[j]);
        g.parsed_items |= uint64_t{1} << j;
        return;
    }
  }

  // A UCS-4 text of ASCII characters as bytes, up to its first 0; any
  // other is no address. Most texts end within their first sixteen
  // characters: those take one step here, the rest of the others
  // ucs4_text_at_length.
  void ucs4_text(const char* at, address_text& text, char (&room)[TEXT_ROOM]) const {
#ifdef __SSE2__
    if (at + 64 <= readable_end) {
      const __m128i* p = reinterpret_cast<const __m128i*>(at);
      const __m128i c0 = _mm_loadu_si128(p), c1 = _mm_loadu_si128(p + 1);
      const __m128i c2 = _mm_loadu_si128(p + 2), c3 = _mm_loadu_si128(p + 3);
      const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(c0, c1), _mm_packs_epi32(c2, c3));
      const unsigned zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
      const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
      const unsigned negative =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(c0, c1), _mm_or_si128(c2, c3))) & 0x8888);
      // The text's end: its first 0, or the element's end within the step.
      const unsigned length = static_cast<unsigned>(__builtin_ctz(zeros | first_step_end));
      if (negative == 0 && (high & ((1u << length) - 1)) == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(room), bytes);
        if (length < 16) {
          text = {room, length};
          return;
        }
        // Sixteen characters, and more to come (an IPv6 text, most often).
        ucs4_text_at_length(at, text, room, 16);
        return;
      }
    }
#endif
    ucs4_text_at_length(at, text, room, 0);
  }

  // The text from character n on, the n before it already in room.
  __attribute__((noinline)) void ucs4_text_at_length(const char* at, address_text& text, char (&room)[TEXT_ROOM],
                                                     size_t n) const {
    const size_t chars = std::min(static_cast<size_t>(item_size) / 4, TEXT_ROOM + 1);
#ifdef __SSE2__
    // Sixteen characters a step where the array's buffer holds 64 bytes
    // from there (a step may read into the next element, never past the
    // buffer). Packed with saturation, each character below 0x80000000
    // becomes a byte that is 0 for 0 and 0x80 or more for 0x80 or more;
    // a step that meets one of 0x80000000 or more (no character) is read
    // one character at a time below.
    while (n < chars && at + 4 * n + 64 <= readable_end) {
      const __m128i* p = reinterpret_cast<const __m128i*>(at + 4 * n);
      const __m128i c0 = _mm_loadu_si128(p), c1 = _mm_loadu_si128(p + 1);
      const __m128i c2 = _mm_loadu_si128(p + 2), c3 = _mm_loadu_si128(p + 3);
      if ((_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(c0, c1), _mm_or_si128(c2, c3))) & 0x8888) != 0) break;
      const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(c0, c1), _mm_packs_epi32(c2, c3));
      const unsigned zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
      const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
      const size_t left = std::min<size_t>(16, chars - n);
      const size_t length = static_cast<size_t>(__builtin_ctz(zeros | (1u << left)));
      if ((high & ((1u << length) - 1)) != 0 || n + length > TEXT_ROOM) {
        text = {nullptr, 0};
        return;
      }
      if (n + 16 <= TEXT_ROOM) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(room + n), bytes);
      } else {
        for (size_t k = 0; k < length; ++k) room[n + k] = at[4 * (n + k)];
      }
      n += length;
      if (length < 16) {
        text = {room, n};
        return;
      }
    }
#endif
    for (; n < chars; ++n) {
      uint32_t c;
      std::memcpy(&c, at + 4 * n, 4);
      if (c == 0) break;
      if (c > 0x7F || n >= TEXT_ROOM) {
        text = {nullptr, 0};
        return;
      }
      room[n] = static_cast<char>(c);
    }
    if (n > TEXT_ROOM) {
      text = {nullptr, 0};
      return;
    }
    text = {room, n};
  }

  void integer(const char* at, parsed_address& parsed) const {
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
    parsed = parsed_address{};
    parsed.version = negative || value > 0xFFFFFFFFu ? -1 : 4;
    parsed.ipv4 = static_cast<uint32_t>(value);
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
    source.first_step_end = 1u << std::min<Py_ssize_t>(16, item_size / 4);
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
    return code_of_bytes(text, p);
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
  // A text not found by its place: by its bytes, or a new code.
  __attribute__((noinline)) int32_t code_of_bytes(const text_ref& text, place* p) {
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
  bool stable_;
  const char* scratch_;
  const char* scratch_end_;
  std::vector<place> places_;
  std::deque<std::string> texts_;
  std::unordered_map<std::string_view, int32_t> codes_;
};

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
  current();
  // Held while the GIL is let go, when another thread may close the object
  // or switch it to a newer file.
  std::shared_ptr<handle_set> set = set_;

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
    if (source.count > 0) {
      // The element at the highest address: the first or the last.
      const Py_ssize_t last = static_cast<Py_ssize_t>(source.count - 1) * source.stride;
      source.readable_end = source.base + std::max<Py_ssize_t>(0, last) + v.itemsize;
    }
    const std::string format = v.format != nullptr ? v.format : "B";
    if (format == "O") {
      // Object pointers, read while the GIL is held as a list's items are.
      if (source.stride % static_cast<Py_ssize_t>(sizeof(PyObject*)) != 0) {
        raise(PyExc_ValueError, "an object array of addresses must hold its pointers aligned");
      }
      source.kind = address_source::objects;
      source.objects_step = source.stride / static_cast<Py_ssize_t>(sizeof(PyObject*));
      source.objects_at = static_cast<PyObject* const*>(v.buf);
    } else if (!read_format(v.format, v.itemsize, source)) {
      raise(PyExc_TypeError,
            "an array of addresses holds texts (S, U or object) or IPv4 numbers (integers), not " + format);
    }
  } else {
    sequence = py::reinterpret_steal<py::object>(
        PySequence_Fast(given, "the addresses must be a list, a tuple, a numpy array or a pandas Series"));
    if (!sequence) throw py::error_already_set();
    source.count = static_cast<size_t>(PySequence_Fast_GET_SIZE(sequence.ptr()));
    source.kind = address_source::objects;
    if (PyList_Check(sequence.ptr())) {
      source.list = sequence.ptr();
    } else {
      source.objects_at = PySequence_Fast_ITEMS(sequence.ptr());
    }
  }

  const size_t n = source.count;
  const bool stable_places = set->mode() != LOOKUP_FILE_IO;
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
  for (size_t k = 0; k < text_fields.size(); ++k)
    codes.emplace_back(stable_places, answers.get(), answers.get() + GROUP);
  field_codes.resize(text_fields.size());
  for (auto& c : field_codes) c.resize(n);
  if (wants_status) status.resize(n);

  // The outputs by plain pointers: the loops below run once per address.
  const size_t field_count = text_fields.size();
  int32_t* outs[RECORD_FIELDS];
  uint32_t bits[RECORD_FIELDS];
  for (size_t k = 0; k < field_count; ++k) {
    outs[k] = field_codes[k].data();
    bits[k] = 1u << text_fields[k];
  }
  int8_t* const status_out = wants_status ? status.data() : nullptr;
  // The answers of addresses first to first + count - 1 into the outputs.
  const auto put = [&](size_t first, size_t count) {
    if (field_count == 1) {
      // One text field, the most common call: without the loop over fields.
      const uint32_t bit = bits[0];
      const int index = text_fields[0];
      text_codes& c = codes[0];
      int32_t* out = outs[0] + first;
      for (size_t j = 0; j < count; ++j) {
        const query_answer& a = answers[j];
        out[j] = a.kind == answer_kind::row && (a.from_row & bit) != 0 ? c.code(a.text[index]) : -1;
        if (status_out != nullptr) status_out[first + j] = static_cast<int8_t>(proxy_status_number(a));
      }
      return;
    }
    for (size_t j = 0; j < count; ++j) {
      const query_answer& a = answers[j];
      const uint32_t from_row = a.kind == answer_kind::row ? a.from_row : 0;
      for (size_t k = 0; k < field_count; ++k) {
        outs[k][first + j] = (from_row & bits[k]) != 0 ? codes[k].code(a.text[text_fields[k]]) : -1;
      }
      if (status_out != nullptr) status_out[first + j] = static_cast<int8_t>(proxy_status_number(a));
    }
  };

  db_handle* handle;
  {
    py::gil_scoped_release unlocked;
    handle = set->take();
  }
  if (handle == nullptr) raise(error_type, "the database is closed");
  // Given back however this ends.
  std::unique_ptr<db_handle, std::function<void(db_handle*)>> given_back(handle,
                                                                         [&set](db_handle* h) { set->give(h); });
  if (source.kind == address_source::objects) {
    // A chunk's objects read with the GIL, then looked up without it.
    std::unique_ptr<chunk_input> c(new chunk_input);
    struct letting_go {
      chunk_input& c;
      ~letting_go() { c.let_go(); }
    };
    for (size_t begin = 0; begin < n; begin += CHUNK) {
      const size_t n_here = std::min(CHUNK, n - begin);
      letting_go after{*c};
      source.read_objects(begin, n_here, *c);
      py::gil_scoped_release unlocked;
      for (size_t start = 0; start < n_here; start += GROUP) {
        const size_t count = std::min(GROUP, n_here - start);
        search(handle, c->text + start, c->parsed + start, c->group_bits(start, count), count, mask, answers.get());
        put(begin + start, count);
      }
    }
  } else {
    py::gil_scoped_release unlocked;
    group_input g;
    char rooms[GROUP][TEXT_ROOM];
    for (size_t start = 0; start < n; start += GROUP) {
      const size_t count = std::min(GROUP, n - start);
      g.parsed_items = 0;
      // Asked for eight groups ahead: a wide array's texts (a U39 element
      // is 156 bytes) otherwise keep the loads waiting on memory.
      source.prefetch(start + 8 * GROUP, count);
      for (size_t j = 0; j < count; ++j) source.get(start + j, g, j, rooms[j]);
      search(handle, g.text, g.parsed, g.parsed_items, count, mask, answers.get());
      put(start, count);
    }
  }
  given_back.reset();

  // The results. A text field's distinct texts become str objects with the
  // GIL; the arrays (or lists) of them are filled without it, their
  // references counted per text and added at the end: nothing else sees
  // these new objects meanwhile (numpy's object arrays are not tracked by
  // the collector, and the lists are untracked until filled).
  struct filling {
    PyObject** out;
    const int32_t* codes;
    std::vector<py::object> texts;   // held until the end
    std::vector<PyObject*> objects;  // by code + 1: None first
    std::vector<Py_ssize_t> uses;
    PyObject* untracked_list;  // to be tracked once filled, or null
  };
  std::vector<py::object> outputs;
  std::vector<filling> fills;
  size_t k = 0;
  for (int f : fields) {
    if (f == STATUS_INDEX) {
      outputs.push_back(number_array(status, numpy));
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
      outputs.push_back(py::make_tuple(number_array(c, numpy), categories));
      continue;
    }
    filling fill;
    fill.untracked_list = nullptr;
    if (numpy) {
      // Pointers numpy leaves null, each then set.
      py::array array(py::dtype("O"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(n)},
                      std::vector<py::ssize_t>{});
      fill.out = static_cast<PyObject**>(array.mutable_data());
      outputs.push_back(std::move(array));
    } else {
      py::list list(n);
      PyObject_GC_UnTrack(list.ptr());
      fill.untracked_list = list.ptr();
      fill.out = reinterpret_cast<PyListObject*>(list.ptr())->ob_item;
      outputs.push_back(std::move(list));
    }
    fill.codes = c.data();
    fill.objects.push_back(Py_None);
    for (const py::object& t : texts) fill.objects.push_back(t.ptr());
    fill.texts = std::move(texts);
    fill.uses.assign(fill.objects.size(), 0);
    fills.push_back(std::move(fill));
  }
  {
    py::gil_scoped_release unlocked;
    for (filling& fill : fills) {
      PyObject* const* objects = fill.objects.data() + 1;
      Py_ssize_t* uses = fill.uses.data() + 1;
      for (size_t i = 0; i < n; ++i) {
        const int32_t code = fill.codes[i];
        fill.out[i] = objects[code];
        ++uses[code];
      }
    }
  }
  for (filling& fill : fills) {
    for (size_t t = 0; t < fill.objects.size(); ++t) {
      if (fill.uses[t] != 0) Py_SET_REFCNT(fill.objects[t], Py_REFCNT(fill.objects[t]) + fill.uses[t]);
    }
    if (fill.untracked_list != nullptr) PyObject_GC_Track(fill.untracked_list);
  }
  py::list results;
  for (py::object& o : outputs) results.append(o);
  return results;
}

}  // namespace vorlaxen::python
