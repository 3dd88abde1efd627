#include "database.h"

#include <cstring>

#include "addresses.h"
#include "messages.h"

namespace vorlaxen::python {

PyObject* error_type = nullptr;
PyObject* invalid_database_type = nullptr;

void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

namespace {

// Where a stored text field (format::text_field) stands in a record: the
// proxy status, which has no column, is the record's sixth field.
constexpr int record_index(int text_field) { return text_field < format::PROXY_TYPE ? text_field : text_field + 1; }
constexpr int STATUS_INDEX = 5;

PyObject* keys[RECORD_FIELDS];
PyObject* first_key;
PyObject* last_key;
PyObject* family_key;
PyObject* block_key;

void make_keys() {
  if (first_key != nullptr) return;
  for (int f = 0; f < format::TEXT_FIELDS; ++f)
    keys[record_index(f)] = PyUnicode_InternFromString(format::FIELD_NAMES[f]);
  keys[STATUS_INDEX] = PyUnicode_InternFromString(format::PROXY_STATUS_NAME);
  first_key = PyUnicode_InternFromString("first");
  last_key = PyUnicode_InternFromString("last");
  family_key = PyUnicode_InternFromString("family");
  block_key = PyUnicode_InternFromString("block");
}

std::shared_ptr<handle_set> open_set(const std::string& path, int32_t mode) {
  open_failure failure;
  db_handle* handle = open_checked(path, mode, failure);
  if (handle == nullptr) raise(failure.invalid_database ? invalid_database_type : error_type, failure.message);
  return std::make_shared<handle_set>(path, mode, handle);
}

[[noreturn]] void raise_closed() { raise(error_type, "the database is closed"); }

// The set's handle for a caller that holds the GIL, for the length of a
// scope. Waiting for one, when every handle is busy and no other may be
// opened, lets the GIL go so that their holders can give them back.
class gil_handle {
 public:
  explicit gil_handle(handle_set& set) : set_(set), handle_(set.take_quickly()) {
    if (handle_ == nullptr && !set.closed()) {
      // Another thread may close the object meanwhile.
      keep_ = set.shared_from_this();
      py::gil_scoped_release unlocked;
      handle_ = set.take();
    }
    if (handle_ == nullptr) raise_closed();
  }
  ~gil_handle() { set_.give_quickly(handle_); }
  gil_handle(const gil_handle&) = delete;
  gil_handle& operator=(const gil_handle&) = delete;
  db_handle* get() const { return handle_; }

 private:
  handle_set& set_;
  db_handle* handle_;
  std::shared_ptr<handle_set> keep_;
};

void set_item(PyObject* dict, PyObject* key, PyObject* value) {
  if (value == nullptr) throw py::error_already_set();
  const int failed = PyDict_SetItem(dict, key, value);
  Py_DECREF(value);
  if (failed != 0) throw py::error_already_set();
}

}  // namespace

// The str of a text met before, by the text's place in a memory image,
// where each stored text lies once; a text elsewhere (file I/O mode copies
// it into the answer) is made anew.
PyObject* text_cache::get(const text_ref& text, const query_answer& answer) {
  const char* at = text.data;
  const char* scratch = reinterpret_cast<const char*>(&answer);
  if (!on_ || (at >= scratch && at < scratch + sizeof answer)) return text_object(text);
  entry& e = entries_[(reinterpret_cast<uintptr_t>(at) * 0x9E3779B97F4A7C15ull) >> (64 - BITS)];
  if (e.data != at || e.size != text.size || e.object == nullptr) {
    PyObject* made = text_object(text);
    if (made == nullptr) return nullptr;
    Py_XDECREF(e.object);
    e = {at, text.size, made};
  }
  Py_INCREF(e.object);
  return e.object;
}

void text_cache::clear(bool on) {
  for (entry& e : entries_) {
    Py_XDECREF(e.object);
    e = entry{};
  }
  on_ = on;
  if (on_ && entries_.empty()) entries_.resize(size_t{1} << BITS);
}

text_cache::~text_cache() { clear(false); }

namespace {

// The fields the row gave, in record order, then the proxy status.
void add_record_fields(PyObject* dict, const query_answer& answer, text_cache& cache) {
  for (unsigned rest = answer.from_row & ~(1u << STATUS_INDEX); rest != 0; rest &= rest - 1) {
    const int index = __builtin_ctz(rest);
    set_item(dict, keys[index], cache.get(answer.text[index], answer));
  }
  set_item(dict, keys[STATUS_INDEX], PyLong_FromLong(proxy_status_number(answer)));
}

// A new dict of the answer's fields; null after a Python error.
PyObject* new_record(const query_answer& answer, text_cache& cache) {
  PyObject* dict = PyDict_New();
  if (dict == nullptr) return nullptr;
  try {
    add_record_fields(dict, answer, cache);
  } catch (py::error_already_set& e) {
    Py_DECREF(dict);
    e.restore();
    return nullptr;
  }
  return dict;
}

}  // namespace

PyObject* record_cache::get(const query_answer& answer, text_cache& texts) {
  if (!on_) return new_record(answer, texts);
  if (resting_ != 0) {
    --resting_;
    return new_record(answer, texts);
  }
  const uint32_t fields = answer.from_row & ~(1u << STATUS_INDEX);
  const int32_t status = proxy_status_number(answer);
  if (width_ == 0) {
    fields_ = fields;
    width_ = 2 + static_cast<size_t>(__builtin_popcount(fields));
    slots_.assign(width_ << BITS, 0);
  }
  if (++looked_ == ROUND) {
    if (found_ < ROUND / 4) resting_ = REST;
    looked_ = found_ = 0;
  }
  return find(answer, texts, fields, status);
}

PyObject* record_cache::find(const query_answer& answer, text_cache& texts, uint32_t fields, int32_t status) {
  // Answers of other fields than the first's (none: lookups ask for every
  // field the file has) are not kept.
  if (fields != fields_) return new_record(answer, texts);
  const uintptr_t word = static_cast<uintptr_t>(status + 2);
  const char* scratch = reinterpret_cast<const char*>(&answer);
  uint64_t hash = word * 0x9E3779B97F4A7C15ull;
  for (unsigned rest = fields; rest != 0; rest &= rest - 1) {
    const char* at = answer.text[__builtin_ctz(rest)].data;
    // A text copied into the answer (the same place every time) says
    // nothing by its place.
    if (at >= scratch && at < scratch + sizeof answer) return new_record(answer, texts);
    hash = (hash ^ reinterpret_cast<uintptr_t>(at)) * 0x9E3779B97F4A7C15ull;
  }
  uintptr_t* slot = &slots_[(hash >> (64 - BITS)) * width_];
  bool same = slot[1] == word;
  size_t k = 2;
  for (unsigned rest = fields; same && rest != 0; rest &= rest - 1, ++k) {
    same = slot[k] == reinterpret_cast<uintptr_t>(answer.text[__builtin_ctz(rest)].data);
  }
  PyObject*& dict = reinterpret_cast<PyObject*&>(slot[0]);
  if (same && dict != nullptr) {
    ++found_;
    return PyDict_Copy(dict);
  }
  if (!same) {
    // Met for the first time (or again after another took its place): only
    // its key is kept.
    Py_CLEAR(dict);
    slot[1] = word;
    k = 2;
    for (unsigned rest = fields; rest != 0; rest &= rest - 1, ++k) {
      slot[k] = reinterpret_cast<uintptr_t>(answer.text[__builtin_ctz(rest)].data);
    }
    return new_record(answer, texts);
  }
  // Met the second time: kept, and a copy given.
  dict = new_record(answer, texts);
  if (dict == nullptr) return nullptr;
  return PyDict_Copy(dict);
}

void record_cache::clear(bool on) {
  for (size_t i = 0; i < slots_.size(); i += width_) {
    PyObject*& dict = reinterpret_cast<PyObject*&>(slots_[i]);
    Py_CLEAR(dict);
  }
  slots_.clear();
  slots_.shrink_to_fit();
  width_ = 0;
  looked_ = found_ = resting_ = 0;
  on_ = on;
}

record_cache::~record_cache() { clear(false); }

namespace {

PyObject* address_object(int32_t family, const uint8_t address[16]) {
  char text[64];
  db_address_text(family, address, text, sizeof text);
  return PyUnicode_FromString(text);
}

// One address's answer, or the exception for what is no address.
answer_kind query(db_handle* handle, py::handle address, uint32_t mask, query_answer& answer, db_network* network) {
  address_item item;
  const address_kind kind = address_of(address.ptr(), item);
  if (kind == address_kind::wrong_type) {
    raise(PyExc_TypeError, std::string("an address is a str, bytes (packed), an int (IPv4) or an ipaddress "
                                       "address, not ") +
                               Py_TYPE(address.ptr())->tp_name);
  }
  answer_kind got;
  if (network != nullptr) {
    got = item.text != nullptr ? db_query_network(handle, item.text, item.length, mask, answer, *network)
                               : db_query_address_network(handle, item.parsed, mask, answer, *network);
  } else {
    got = item.text != nullptr ? db_query_answer(handle, item.text, item.length, mask, answer)
                               : db_query_address(handle, item.parsed, mask, answer);
  }
  if (got == answer_kind::invalid_address || got == answer_kind::ipv6_missing) {
    raise(PyExc_ValueError, address_error_text(address.ptr(), item, got));
  }
  return got;
}

}  // namespace

PyObject* record_key(int index) { return keys[index]; }

PyObject* text_object(const text_ref& text) {
  return PyUnicode_DecodeUTF8(text.data, static_cast<Py_ssize_t>(text.size), "surrogateescape");
}

int proxy_status_number(const query_answer& answer) {
  if (answer.kind != answer_kind::row) return -1;
  const char* status = answer.proxy_status;
  return status[0] == '-' ? -1 : status[0] - '0';
}

database::database(const std::string& path, int32_t mode, double follow_seconds)
    : path_(path), mode_(mode), follow_ns_(0), checked_ns_(db_coarse_clock_ns()) {
  make_keys();
  if (mode < LOOKUP_FILE_IO || mode > LOOKUP_SHARED_MEMORY) raise(PyExc_ValueError, "unknown lookup mode");
  if (!(follow_seconds >= 0)) raise(PyExc_ValueError, "follow must be 0 or more seconds");
  // Intervals beyond what the clock counts in nanoseconds are never reached.
  follow_ns_ = follow_seconds > 9.0e9 ? UINT64_MAX / 2 : static_cast<uint64_t>(follow_seconds * 1e9);
  set_ = open_set(path, mode);
  texts_.clear(mode != LOOKUP_FILE_IO);
  records_.clear(mode != LOOKUP_FILE_IO);
}

// The GIL held keeps the set as it is until the caller lets the GIL go.
handle_set& database::current() {
  if (set_ == nullptr) raise_closed();
  if (follow_ns_ != 0 && db_coarse_clock_ns() - checked_ns_ >= follow_ns_) follow_path();
  return *set_;
}

// When the path names another file than the object's: opens it as the
// constructor did and switches to it. A file that cannot be used leaves the
// object as it is, to be tried at the next check.
bool database::follow_path() {
  checked_ns_ = db_coarse_clock_ns();
  {
    gil_handle handle(*set_);
    if (db_path_changed(handle.get()) != 1) return false;
  }
  open_failure failure;
  db_handle* handle = open_checked(path_, mode_, failure);
  if (handle == nullptr) return false;
  // The set before goes once nothing uses it (an iteration may).
  set_ = std::make_shared<handle_set>(path_, mode_, handle);
  texts_.clear(mode_ != LOOKUP_FILE_IO);
  records_.clear(mode_ != LOOKUP_FILE_IO);
  return true;
}

py::object database::lookup(py::handle address) {
  handle_set& set = current();
  gil_handle handle(set);
  query_answer answer;
  if (query(handle.get(), address, MASK_ALL, answer, nullptr) == answer_kind::no_row) return py::none();
  PyObject* record = records_.get(answer, texts_);
  if (record == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(record);
}

int database::is_proxy(py::handle address) {
  handle_set& set = current();
  gil_handle handle(set);
  query_answer answer;
  query(handle.get(), address, MASK_PROXY_STATUS, answer, nullptr);
  return proxy_status_number(answer);
}

py::object database::network(py::handle address) {
  handle_set& set = current();
  gil_handle handle(set);
  query_answer answer;
  db_network network;
  if (query(handle.get(), address, 0, answer, &network) == answer_kind::no_row) return py::none();
  py::dict result;
  set_item(result.ptr(), family_key, PyLong_FromLong(network.family));
  set_item(result.ptr(), first_key, address_object(network.family, network.first));
  set_item(result.ptr(), last_key, address_object(network.family, network.last));
  char block[64];
  set_item(result.ptr(), block_key, PyUnicode_FromString(db_block_text(network, block, sizeof block)));
  return std::move(result);
}

bool database::refresh() {
  if (set_ == nullptr) raise_closed();
  return follow_path();
}

void database::close() {
  if (set_ == nullptr) raise_closed();
  set_->close();
  set_ = nullptr;
  texts_.clear(false);
  records_.clear(false);
}

py::dict database::metadata() {
  handle_set& set = current();
  gil_handle handle(set);
  db_info info;
  db_get_info(handle.get(), info);
  const db_header& h = info.header;
  char date[16];
  std::snprintf(date, sizeof date, "%04u-%02u-%02u", 2000u + h.year, h.month, h.day);
  py::dict m;
  m["path"] = py::str(path_);
  m["type"] = h.database_type;
  m["columns"] = h.column_count;
  m["date"] = date;
  m["ipv4_rows"] = h.ipv4_row_count;
  m["ipv6_rows"] = h.ipv6_row_count;
  m["ipv4_indexed"] = info.ipv4_indexed;
  m["ipv6_indexed"] = info.ipv6_indexed;
  m["file_size"] = info.file_size;
  m["mode"] = info.mode;
  const std::string problem = header_problem(handle.get());
  m["header_sound"] = problem.empty();
  m["header_problem"] = problem.empty() ? py::object(py::none()) : py::str(problem);
  // The shared area in use, or the one refused.
  const bool refused = info.shared_refused.code != db_error::none;
  m["area"] = info.mode == LOOKUP_SHARED_MEMORY || refused ? py::object(py::str(info.area_name)) : py::none();
  m["shared_refused"] = refused ? py::object(py::str(failure_text(info.shared_refused))) : py::none();
  py::dict opened;
  opened["device"] = info.opened.device;
  opened["inode"] = info.opened.inode;
  opened["size"] = info.opened.size;
  opened["modified"] = info.opened.modified_ns / 1000000000;
  opened["changed"] = info.opened.changed_ns / 1000000000;
  m["opened"] = opened;
  return m;
}

std::shared_ptr<range_iterator> database::ranges(int family) {
  if (family != 4 && family != 6) raise(PyExc_ValueError, "family must be 4 or 6");
  current();
  return std::make_shared<range_iterator>(set_, family);
}

range_iterator::range_iterator(std::shared_ptr<handle_set> set, int family) : set_(std::move(set)), family_(family) {
  texts_.clear(set_->mode() != LOOKUP_FILE_IO);
  gil_handle handle(*set_);
  count_ = db_range_count(handle.get(), family);
}

py::dict range_iterator::next() {
  gil_handle handle(*set_);
  query_answer answer;
  db_network network;
  if (index_ >= count_ || !db_range_at(handle.get(), family_, index_, MASK_ALL, answer, network)) {
    // The iteration is over: the file it read can go.
    index_ = count_;
    throw py::stop_iteration();
  }
  ++index_;
  py::dict range;
  set_item(range.ptr(), first_key, address_object(network.family, network.first));
  set_item(range.ptr(), last_key, address_object(network.family, network.last));
  add_record_fields(range.ptr(), answer, texts_);
  return range;
}

}  // namespace vorlaxen::python
