// The native side of the vorlaxen package: plain functions over a database
// state (an External that index.js's Database keeps in a private field) and
// a range cursor. index.js gives it the error classes at load time and
// builds the objects a caller gets.
//
// A lookup runs on every web request, and every property that native code
// sets on a new object costs as much as the lookup itself (Node-API sets it
// through the engine's generic path). So objects are built in JavaScript:
// a lookup answers with a number, the slot of a record cache whose frozen
// record index.js hands out, or, when the cache has no record of these
// texts yet, with the texts joined into one string for index.js to split,
// build, freeze and keep in that slot.
#include <napi.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "messages.h"
#include "vorlaxen.h"

namespace {

namespace v = vorlaxen;
using vorlaxen::node::address_bytes_failure_text;
using vorlaxen::node::address_failure_text;

// A handle that a database shares with its range cursors: a cursor stays on
// the file it started on when the database switches to a newer one, and the
// handle is closed when the last of them lets go of it (or at close()).
struct handle_box {
  v::db_handle* handle;
  explicit handle_box(v::db_handle* h) : handle(h) {}
  handle_box(const handle_box&) = delete;
  handle_box& operator=(const handle_box&) = delete;
  ~handle_box() { close(); }
  void close() {
    if (handle != nullptr) v::db_close(handle);
    handle = nullptr;
  }
};

// What each Node environment (the main thread, every worker) holds.
struct addon_data {
  Napi::FunctionReference vorlaxen_error;
  Napi::FunctionReference invalid_database_error;
  Napi::FunctionReference invalid_address_error;
  bool ready = false;
};

addon_data& data_of(Napi::Env env) { return *env.GetInstanceData<addon_data>(); }

[[noreturn]] void throw_as(Napi::Env env, Napi::FunctionReference& error_class, const std::string& message) {
  throw Napi::Error(env, error_class.New({Napi::String::New(env, message)}));
}

[[noreturn]] void throw_closed(Napi::Env env) { throw_as(env, data_of(env).vorlaxen_error, "the database is closed"); }

[[noreturn]] void throw_address(Napi::Env env, v::answer_kind kind, const std::string& message) {
  throw Napi::Error(
      env, data_of(env).invalid_address_error.New(
               {Napi::String::New(env, message),
                Napi::String::New(env, kind == v::answer_kind::ipv6_missing ? "ipv6_missing" : "invalid_address")}));
}

// Why a database could not be had: the error class (InvalidDatabaseError or
// VorlaxenError) and the sentence.
struct open_failure {
  bool invalid_database = false;
  std::string message;
};

// The handle for a database in the mode chosen, or null with the reason: as
// the PHP object, the header checked, and shared memory in an area of this
// file alone (a private copy when this process cannot use the area).
v::db_handle* open_for_object(const std::string& path, int32_t mode, open_failure& failed) {
  const bool shared = mode == v::LOOKUP_SHARED_MEMORY;
  v::db_options options;
  options.private_copy_when_refused = shared;
  v::db_failure failure;
  v::db_handle* handle = v::db_open(path.c_str(), &failure, &options);
  if (handle == nullptr) {
    failed = {true, vorlaxen::node::open_failure_text(path, failure)};
    return nullptr;
  }
  if (v::db_check_header(handle) != 0) {
    failed = {true, vorlaxen::node::unsound_header_text(path, handle)};
  } else if ((shared && v::db_use_file_area(handle, &failure) != 0) ||
             v::db_set_lookup_mode(handle, mode, &failure) != 0) {
    v::db_info info;
    v::db_get_info(handle, info);
    failed = {false, vorlaxen::node::mode_failure_text(path, mode, shared ? info.area_name : nullptr, failure)};
  } else if (mode != v::LOOKUP_FILE_IO && v::db_check_header(handle) != 0) {
    // The image is what lookups read: the file may have changed since it
    // was opened.
    failed = {true, vorlaxen::node::unsound_header_text(path, handle)};
  } else {
    return handle;
  }
  v::db_close(handle);
  return nullptr;
}

int32_t proxy_status_of(const v::query_answer& answer) {
  if (answer.kind != v::answer_kind::row) return -1;
  const char* status = answer.proxy_status;
  return status[0] == '-' ? -1 : status[0] - '0';
}

constexpr int STATUS_INDEX = __builtin_ctz(v::MASK_PROXY_STATUS);

// The answer of a row as index.js splits it: the fields read from the row
// as a mask (record order, without the proxy status), the proxy status, and
// the stored texts of those fields, each after a NUL (stored texts hold
// none).
struct joined_answer {
  // Room for what comes before the texts (a slot number, or a range's first
  // and last address, each with its NUL: at most 92 bytes), the mask and
  // the status, and twelve texts of the longest length, each after a NUL.
  char bytes[128 + (v::RECORD_FIELDS - 1) * (v::MAX_TEXT + 1)];
  size_t length = 0;

  void add(const char* text, size_t size) {
    std::memcpy(bytes + length, text, size);
    length += size;
  }
  // Decimal digits by hand: printf's machinery costs more than the lookup.
  void add_number(int64_t value) {
    if (value < 0) {
      bytes[length++] = '-';
      value = -value;
    }
    char digits[24];
    size_t n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n != 0) bytes[length++] = digits[--n];
  }
  void separate() { bytes[length++] = '\0'; }
  // mask NUL status, then NUL text for each field of the mask.
  void add_answer(const v::query_answer& answer) {
    const uint32_t mask = answer.from_row & ~(1u << STATUS_INDEX);
    add_number(mask);
    separate();
    add_number(proxy_status_of(answer));
    for (unsigned rest = mask; rest != 0; rest &= rest - 1) {
      const v::text_ref text = answer.text[__builtin_ctz(rest)];
      separate();
      add(text.data, text.size);
    }
  }
};

// The records index.js has built, by the texts that make them. Each texts
// have two slots they may be in, found from their hash; a new record takes
// an empty one or else the one filled longer ago, so that two answers that
// share a slot do not keep putting each other out.
class record_cache {
 public:
  static constexpr size_t SLOTS = 4096;
  record_cache() : slots_(SLOTS) {}

  // The slot for these texts, and whether it holds them already.
  uint32_t find(const char* key, size_t length, bool& found) {
    // Eight bytes a step: a byte-wise hash's chain of multiplications
    // costs more than the rest of a cached lookup.
    uint64_t hash = length * 0x9e3779b97f4a7c15u;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
      uint64_t word;
      std::memcpy(&word, key + i, 8);
      hash = (hash ^ word) * 0xff51afd7ed558ccdu;
      hash ^= hash >> 32;
    }
    uint64_t tail = 0;
    std::memcpy(&tail, key + i, length - i);
    hash = (hash ^ tail) * 0xc4ceb9fe1a85ec53u;
    hash ^= hash >> 29;
    const auto first = static_cast<uint32_t>(hash & (SLOTS - 1));
    const auto second = static_cast<uint32_t>((hash >> 32) & (SLOTS - 1));
    for (const uint32_t slot : {first, second}) {
      const std::string& held = slots_[slot].texts;
      if (held.size() == length && std::memcmp(held.data(), key, length) == 0) {
        found = true;
        return slot;
      }
    }
    found = false;
    const uint32_t slot = slots_[first].filled <= slots_[second].filled ? first : second;
    slots_[slot].texts.assign(key, length);
    slots_[slot].filled = ++fills_;
    return slot;
  }

 private:
  struct slot {
    std::string texts;
    uint64_t filled = 0;  // when, counted in fills; 0: never
  };
  std::vector<slot> slots_;
  uint64_t fills_ = 0;
};

constexpr uint64_t DATABASE_MARK = 0x766f726c6178656eu;  // "vorlaxen"
constexpr uint64_t CURSOR_MARK = 0x637572736f72766fu;

struct database_state {
  uint64_t mark = DATABASE_MARK;
  std::shared_ptr<handle_box> current;  // null after close()
  std::shared_ptr<bool> closed = std::make_shared<bool>(false);
  std::string path;
  int32_t mode = v::LOOKUP_FILE_IO;
  uint64_t follow_ns = 0;  // 0: never
  uint64_t checked_ns = 0;
  record_cache records;

  // When the path names another file than the database's: opens it as the
  // constructor did and switches to it; true when it did. A file that
  // cannot be used, or a path that cannot be examined, leaves the database
  // as it is, to be tried again at the next check.
  bool follow_path() {
    checked_ns = v::db_coarse_clock_ns();
    if (v::db_path_changed(current->handle) != 1) return false;
    open_failure failed;
    v::db_handle* handle = open_for_object(path, mode, failed);
    if (handle == nullptr) return false;
    current = std::make_shared<handle_box>(handle);
    return true;
  }

  // The handle for a lookup: first, when the database follows its path and
  // the interval has passed, the check for a newer file.
  v::db_handle* lookup_handle(Napi::Env env) {
    if (current == nullptr) throw_closed(env);
    if (follow_ns != 0 && v::db_coarse_clock_ns() - checked_ns >= follow_ns) follow_path();
    return current->handle;
  }
};

struct cursor_state {
  uint64_t mark = CURSOR_MARK;
  std::shared_ptr<handle_box> box;  // null once finished
  std::shared_ptr<bool> closed;
  int32_t family = 4;
  uint32_t index = 0;
  uint32_t count = 0;
};

template <typename State>
State* state_of(const Napi::CallbackInfo& info, uint64_t mark) {
  void* data = nullptr;
  // Anything but an External is refused by the call itself.
  if (info.Length() > 0) napi_get_value_external(info.Env(), info[0], &data);
  auto* state = static_cast<State*>(data);
  if (state == nullptr || state->mark != mark) throw Napi::TypeError::New(info.Env(), "vorlaxen: not a handle");
  return state;
}

// Up to this many bytes an address text is read on the stack; a longer one
// (never an address, but answered as the library answers it) on the heap.
constexpr size_t TEXT_ON_STACK = 128;

// The address argument (info[1]) of a lookup, answered: a string is looked
// up as its text (UTF-8), a Uint8Array (a Buffer) of 4 or 16 bytes as the
// address in network order. Throws the error of an address that cannot be
// looked up; gives the kind of a lookup that found a row or none.
v::answer_kind answer_for(const Napi::CallbackInfo& info, v::db_handle* handle, uint32_t mask, v::query_answer& out,
                          v::db_network* network) {
  napi_env env = info.Env();
  napi_value value = info[1];
  v::answer_kind kind;
  // A string is the common case: tried first, without asking the type. Its
  // code units are copied as they are (cheaper than encoding UTF-8); a text
  // of ASCII alone is its own bytes, any other is read as UTF-8.
  char16_t units[TEXT_ON_STACK];
  size_t length;
  const napi_status read = napi_get_value_string_utf16(env, value, units, TEXT_ON_STACK, &length);
  if (read == napi_ok) {
    char stack[TEXT_ON_STACK];
    char16_t any = 0;
    for (size_t i = 0; i < length; ++i) {
      any |= units[i];
      stack[i] = static_cast<char>(units[i]);
    }
    const char* text = stack;
    std::string heap;
    if (any >= 0x80 || length == TEXT_ON_STACK - 1) {
      // Not ASCII, or perhaps cut: read it whole as UTF-8.
      size_t whole;
      NAPI_THROW_IF_FAILED(env, napi_get_value_string_utf8(env, value, nullptr, 0, &whole), v::answer_kind::no_row);
      heap.resize(whole + 1);
      NAPI_THROW_IF_FAILED(env, napi_get_value_string_utf8(env, value, heap.data(), heap.size(), &length),
                           v::answer_kind::no_row);
      text = heap.data();
    }
    kind = network != nullptr ? v::db_query_network(handle, text, length, mask, out, *network)
                              : v::db_query_answer(handle, text, length, mask, out);
    if (kind == v::answer_kind::invalid_address || kind == v::answer_kind::ipv6_missing) {
      throw_address(env, kind, address_failure_text(kind, text, length));
    }
    return kind;
  }
  if (read != napi_string_expected) NAPI_THROW_IF_FAILED(env, read, v::answer_kind::no_row);
  bool typed = false;
  napi_typedarray_type array_type = napi_int8_array;
  void* bytes = nullptr;
  length = 0;
  NAPI_THROW_IF_FAILED(env, napi_is_typedarray(env, value, &typed), v::answer_kind::no_row);
  if (typed) {
    NAPI_THROW_IF_FAILED(env, napi_get_typedarray_info(env, value, &array_type, &length, &bytes, nullptr, nullptr),
                         v::answer_kind::no_row);
  }
  if (!typed || array_type != napi_uint8_array) {
    throw Napi::TypeError::New(env, "the address must be a string or a Uint8Array (a Buffer)");
  }
  const auto* address_bytes = static_cast<const uint8_t*>(bytes);
  const v::parsed_address address = v::parse_address_bytes(address_bytes, length);
  kind = network != nullptr ? v::db_query_address_network(handle, address, mask, out, *network)
                            : v::db_query_address(handle, address, mask, out);
  if (kind == v::answer_kind::invalid_address || kind == v::answer_kind::ipv6_missing) {
    throw_address(env, kind, address_bytes_failure_text(kind, address_bytes, length));
  }
  return kind;
}

Napi::Value utf8(Napi::Env env, const char* bytes, size_t length) {
  napi_value value;
  NAPI_THROW_IF_FAILED(env, napi_create_string_utf8(env, bytes, length, &value), Napi::Value());
  return Napi::Value(env, value);
}

const char* mode_name(int32_t mode) {
  switch (mode) {
    case v::LOOKUP_FILE_IO: return "file";
    case v::LOOKUP_CACHE_MEMORY: return "cache";
    default: return "shared";
  }
}

void finalize_database(Napi::Env, database_state* state) { delete state; }
void finalize_cursor(Napi::Env, cursor_state* state) { delete state; }

// open(path, mode, follow): the state of a database, for index.js, which
// checks the options and makes the path absolute first.
Napi::Value open(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  addon_data& data = data_of(env);
  if (!data.ready) throw Napi::Error::New(env, "vorlaxen: the addon was loaded without index.js");
  if (info.Length() < 3 || !info[0].IsString() || !info[1].IsNumber() || !info[2].IsNumber()) {
    throw Napi::TypeError::New(env, "open(path, mode, follow): a string and two numbers");
  }
  auto state = std::make_unique<database_state>();
  state->path = info[0].As<Napi::String>().Utf8Value();
  const double mode = info[1].As<Napi::Number>().DoubleValue();
  const double follow = info[2].As<Napi::Number>().DoubleValue();
  if (mode != 0 && mode != 1 && mode != 2) throw Napi::RangeError::New(env, "the mode must be 0, 1 or 2");
  if (!(follow >= 0)) throw Napi::RangeError::New(env, "follow must be a number of seconds, 0 or more");
  if (state->path.find('\0') != std::string::npos) {
    throw Napi::TypeError::New(env, "the path must not hold a NUL byte");
  }
  state->mode = static_cast<int32_t>(mode);
  // Intervals beyond what the clock counts in nanoseconds are never reached.
  state->follow_ns = follow >= 9.2e9 ? UINT64_MAX / 2 : static_cast<uint64_t>(follow * 1e9);
  open_failure failed;
  v::db_handle* handle = open_for_object(state->path, state->mode, failed);
  if (handle == nullptr) {
    throw_as(env, failed.invalid_database ? data.invalid_database_error : data.vorlaxen_error, failed.message);
  }
  state->current = std::make_shared<handle_box>(handle);
  state->checked_ns = v::db_coarse_clock_ns();
  return Napi::External<database_state>::New(env, state.release(), finalize_database);
}

// lookup(state, address): null when no range holds the address; the slot
// of the record cache that holds its record already; or, for a record to be
// built, "slot NUL mask NUL status NUL text ..." (joined_answer).
Napi::Value lookup(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  database_state* state = state_of<database_state>(info, DATABASE_MARK);
  v::db_handle* handle = state->lookup_handle(env);
  v::query_answer answer;
  if (answer_for(info, handle, v::MASK_ALL, answer, nullptr) == v::answer_kind::no_row) return env.Null();
  joined_answer joined;
  joined.add_answer(answer);
  bool found;
  const uint32_t slot = state->records.find(joined.bytes, joined.length, found);
  if (found) return Napi::Number::New(env, slot);
  // The slot in front of what was written.
  joined_answer built;
  built.add_number(slot);
  built.separate();
  built.add(joined.bytes, joined.length);
  return utf8(env, built.bytes, built.length);
}

// isProxy(state, address): the proxy status; -1 when no range holds it.
Napi::Value is_proxy(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  database_state* state = state_of<database_state>(info, DATABASE_MARK);
  v::db_handle* handle = state->lookup_handle(env);
  v::query_answer answer;
  answer_for(info, handle, v::MASK_PROXY_STATUS, answer, nullptr);
  return Napi::Number::New(env, proxy_status_of(answer));
}

// network(state, address): null, or "family NUL first NUL last NUL block".
Napi::Value network(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  database_state* state = state_of<database_state>(info, DATABASE_MARK);
  v::db_handle* handle = state->lookup_handle(env);
  v::query_answer answer;
  v::db_network found;
  if (answer_for(info, handle, 0, answer, &found) == v::answer_kind::no_row) return env.Null();
  char first[64], last[64], block[64];
  const std::string text = std::to_string(found.family) + '\0' +
                           v::db_address_text(found.family, found.first, first, sizeof first) + '\0' +
                           v::db_address_text(found.family, found.last, last, sizeof last) + '\0' +
                           v::db_block_text(found, block, sizeof block);
  return utf8(env, text.data(), text.size());
}

// What the database is, as the PHP object's metadata() with the names in
// camel case. The header values and fileSize are those of what lookups
// read (in shared memory the area's copy); opened is the file as it was
// opened, times in seconds.
Napi::Value metadata(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  database_state* state = state_of<database_state>(info, DATABASE_MARK);
  if (state->current == nullptr) throw_closed(env);
  const v::db_handle* handle = state->current->handle;
  v::db_info db;
  v::db_get_info(handle, db);
  const v::db_header& h = db.header;
  char date[16];
  std::snprintf(date, sizeof date, "%04u-%02u-%02u", 2000u + h.year, h.month, h.day);
  Napi::Object result = Napi::Object::New(env);
  result.Set("path", state->path);
  result.Set("type", h.database_type);
  result.Set("columns", h.column_count);
  result.Set("date", date);
  result.Set("ipv4Rows", h.ipv4_row_count);
  result.Set("ipv6Rows", h.ipv6_row_count);
  result.Set("ipv4Indexed", db.ipv4_indexed);
  result.Set("ipv6Indexed", db.ipv6_indexed);
  result.Set("fileSize", static_cast<double>(db.file_size));
  result.Set("mode", mode_name(db.mode));
  // Whether some row has a proxy type: without, isProxy follows the country
  // alone and says nothing about proxies.
  result.Set("proxyData", v::db_proxy_data(handle) == 1);
  std::string problem;
  const bool sound = !vorlaxen::node::header_problem(handle, problem);
  result.Set("headerSound", sound);
  result.Set("headerProblem", sound ? env.Null() : Napi::String::New(env, problem));
  const bool refused = db.shared_refused.code != v::db_error::none;
  result.Set("area", db.mode == v::LOOKUP_SHARED_MEMORY || refused ? Napi::String::New(env, db.area_name) : env.Null());
  result.Set("sharedRefused",
             refused ? Napi::String::New(env, vorlaxen::node::failure_reason(db.shared_refused)) : env.Null());
  Napi::Object opened = Napi::Object::New(env);
  opened.Set("device", static_cast<double>(db.opened.device));
  opened.Set("inode", static_cast<double>(db.opened.inode));
  opened.Set("size", static_cast<double>(db.opened.size));
  opened.Set("modified", static_cast<double>(db.opened.modified_ns / 1000000000));
  opened.Set("changed", static_cast<double>(db.opened.changed_ns / 1000000000));
  result.Set("opened", opened);
  return result;
}

// refresh(state): checks now, whatever follow is; true when it switched.
Napi::Value refresh(const Napi::CallbackInfo& info) {
  database_state* state = state_of<database_state>(info, DATABASE_MARK);
  if (state->current == nullptr) throw_closed(info.Env());
  return Napi::Boolean::New(info.Env(), state->follow_path());
}

// close(state): closes the file at once, even while cursors hold it: they
// find the database closed. A second close() is the closed database's error.
Napi::Value close(const Napi::CallbackInfo& info) {
  database_state* state = state_of<database_state>(info, DATABASE_MARK);
  if (state->current == nullptr) throw_closed(info.Env());
  *state->closed = true;
  state->current->close();
  state->current.reset();
  return info.Env().Undefined();
}

// rangeCursor(state, family): a cursor over one family's ranges of the file
// the database holds now (after the check for a newer one).
Napi::Value range_cursor(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  database_state* state = state_of<database_state>(info, DATABASE_MARK);
  v::db_handle* handle = state->lookup_handle(env);
  const int32_t family = info.Length() > 1 && info[1].IsNumber() ? info[1].As<Napi::Number>().Int32Value() : 0;
  if (family != 4 && family != 6) throw Napi::RangeError::New(env, "the family must be 4 or 6");
  auto cursor = std::make_unique<cursor_state>();
  cursor->box = state->current;
  cursor->closed = state->closed;
  cursor->family = family;
  cursor->count = v::db_range_count(handle, family);
  return Napi::External<cursor_state>::New(env, cursor.release(), finalize_cursor);
}

// rangeNext(cursor): undefined past the last range, otherwise
// "first NUL last NUL mask NUL status NUL text ...".
Napi::Value range_next(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  cursor_state* cursor = state_of<cursor_state>(info, CURSOR_MARK);
  if (*cursor->closed) {
    cursor->box.reset();
    throw_closed(env);
  }
  if (cursor->box == nullptr) return env.Undefined();
  v::query_answer answer;
  v::db_network network;
  if (cursor->index >= cursor->count ||
      !v::db_range_at(cursor->box->handle, cursor->family, cursor->index, v::MASK_ALL, answer, network)) {
    // Finished: the file may go once its database has moved on.
    cursor->box.reset();
    return env.Undefined();
  }
  ++cursor->index;
  joined_answer joined;
  char address[64];
  const char* first = v::db_address_text(network.family, network.first, address, sizeof address);
  joined.add(first, std::strlen(first));
  joined.separate();
  const char* last = v::db_address_text(network.family, network.last, address, sizeof address);
  joined.add(last, std::strlen(last));
  joined.separate();
  joined.add_answer(answer);
  return utf8(env, joined.bytes, joined.length);
}

// setup({ VorlaxenError, InvalidDatabaseError, InvalidAddressError }), once
// per environment, from index.js.
Napi::Value setup(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  addon_data& data = data_of(env);
  Napi::Object given = info[0].As<Napi::Object>();
  data.vorlaxen_error = Napi::Persistent(given.Get("VorlaxenError").As<Napi::Function>());
  data.invalid_database_error = Napi::Persistent(given.Get("InvalidDatabaseError").As<Napi::Function>());
  data.invalid_address_error = Napi::Persistent(given.Get("InvalidAddressError").As<Napi::Function>());
  data.ready = true;
  return env.Undefined();
}

Napi::Value api_version(const Napi::CallbackInfo& info) { return Napi::Number::New(info.Env(), v::db_api_version()); }

Napi::Object init(Napi::Env env, Napi::Object exports) {
  env.SetInstanceData(new addon_data());
  exports.Set("setup", Napi::Function::New<setup>(env, "setup"));
  exports.Set("open", Napi::Function::New<open>(env, "open"));
  exports.Set("lookup", Napi::Function::New<lookup>(env, "lookup"));
  exports.Set("isProxy", Napi::Function::New<is_proxy>(env, "isProxy"));
  exports.Set("network", Napi::Function::New<network>(env, "network"));
  exports.Set("metadata", Napi::Function::New<metadata>(env, "metadata"));
  exports.Set("refresh", Napi::Function::New<refresh>(env, "refresh"));
  exports.Set("close", Napi::Function::New<close>(env, "close"));
  exports.Set("rangeCursor", Napi::Function::New<range_cursor>(env, "rangeCursor"));
  exports.Set("rangeNext", Napi::Function::New<range_next>(env, "rangeNext"));
  exports.Set("apiVersion", Napi::Function::New<api_version>(env, "apiVersion"));
  return exports;
}

}  // namespace

NODE_API_MODULE(vorlaxen, init)
