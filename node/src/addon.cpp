// The native side of the vorlaxen package: Database, a handle of its own per
// object, and the cursor that ranges() steps through. index.js gives it the
// error classes and the property names at load time, and adds the options'
// checks and the iterator around it.
//
// A lookup runs on every web request, so its path stays short: the address
// is read into a buffer on the stack, answered by the library without
// allocation, and the record built with property names made once (the
// internalized strings of index.js's literals).
#include <napi.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>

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

// Names of the record's properties by record index (the proxy status sixth,
// as isProxy), and of a network's.
enum extra_key { FAMILY, FIRST, LAST, BLOCK, EXTRA_KEYS };

// What each Node environment (the main thread, every worker) holds.
struct addon_data {
  Napi::FunctionReference vorlaxen_error;
  Napi::FunctionReference invalid_database_error;
  Napi::FunctionReference invalid_address_error;
  Napi::FunctionReference cursor_class;
  // Node-API before version 10 refers to objects only: the names are
  // held in two arrays.
  Napi::ObjectReference record_keys;  // by record index
  Napi::ObjectReference extra_keys;
  bool ready = false;
};

addon_data& data_of(Napi::Env env) { return *env.GetInstanceData<addon_data>(); }

[[noreturn]] void throw_as(Napi::Env env, Napi::FunctionReference& error_class, const std::string& message) {
  throw Napi::Error(env, error_class.New({Napi::String::New(env, message)}));
}

[[noreturn]] void throw_closed(Napi::Env env) { throw_as(env, data_of(env).vorlaxen_error, "the database is closed"); }

// A clock read without a system call (the vDSO serves it), a few
// milliseconds coarse: enough for intervals of seconds.
uint64_t coarse_now_ns() {
  timespec now;
#ifdef CLOCK_MONOTONIC_COARSE
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
#else
  clock_gettime(CLOCK_MONOTONIC, &now);
#endif
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// Why a database could not be had: the error class (invalid_database or not)
// and the sentence.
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

// Up to this many bytes an address text is read on the stack; a longer one
// (never an address, but answered as the library answers it) on the heap.
constexpr size_t TEXT_ON_STACK = 128;

// The address argument of a lookup, answered: a string is looked up as its
// text (UTF-8), a Uint8Array (a Buffer) of 4 or 16 bytes as the address in
// network order. Throws the error of a bad address; gives the kind of a
// lookup that found a row or none.
v::answer_kind answer_for(const Napi::CallbackInfo& info, v::db_handle* handle, uint32_t mask, v::query_answer& out,
                          v::db_network* network) {
  napi_env env = info.Env();
  if (info.Length() < 1) throw Napi::TypeError::New(env, "the address must be a string or a Uint8Array");
  napi_value value = info[0];
  napi_valuetype type;
  NAPI_THROW_IF_FAILED(env, napi_typeof(env, value, &type), v::answer_kind::no_row);
  v::answer_kind kind;
  if (type == napi_string) {
    char stack[TEXT_ON_STACK];
    size_t length;
    NAPI_THROW_IF_FAILED(env, napi_get_value_string_utf8(env, value, stack, sizeof stack, &length),
                         v::answer_kind::no_row);
    const char* text = stack;
    std::string heap;
    if (length == sizeof stack - 1) {
      // Perhaps cut: read it whole.
      size_t whole;
      NAPI_THROW_IF_FAILED(env, napi_get_value_string_utf8(env, value, nullptr, 0, &whole), v::answer_kind::no_row);
      if (whole > length) {
        heap.resize(whole + 1);
        NAPI_THROW_IF_FAILED(env, napi_get_value_string_utf8(env, value, heap.data(), heap.size(), &length),
                             v::answer_kind::no_row);
        text = heap.data();
      }
    }
    kind = network != nullptr ? v::db_query_network(handle, text, length, mask, out, *network)
                              : v::db_query_answer(handle, text, length, mask, out);
    if (kind == v::answer_kind::invalid_address || kind == v::answer_kind::ipv6_missing) {
      throw Napi::Error(env, data_of(env).invalid_address_error.New(
                                 {Napi::String::New(env, address_failure_text(kind, text, length)),
                                  Napi::String::New(env, kind == v::answer_kind::ipv6_missing ? "ipv6_missing"
                                                                                              : "invalid_address")}));
    }
    return kind;
  }
  bool typed = false;
  napi_typedarray_type array_type = napi_int8_array;
  void* bytes = nullptr;
  size_t length = 0;
  if (type == napi_object) NAPI_THROW_IF_FAILED(env, napi_is_typedarray(env, value, &typed), v::answer_kind::no_row);
  if (typed) {
    NAPI_THROW_IF_FAILED(env, napi_get_typedarray_info(env, value, &array_type, &length, &bytes, nullptr, nullptr),
                         v::answer_kind::no_row);
  }
  if (!typed || array_type != napi_uint8_array) {
    throw Napi::TypeError::New(env, "the address must be a string or a Uint8Array");
  }
  const auto* address_bytes = static_cast<const uint8_t*>(bytes);
  const v::parsed_address address = v::parse_address_bytes(address_bytes, length);
  kind = network != nullptr ? v::db_query_address_network(handle, address, mask, out, *network)
                            : v::db_query_address(handle, address, mask, out);
  if (kind == v::answer_kind::invalid_address || kind == v::answer_kind::ipv6_missing) {
    throw Napi::Error(env, data_of(env).invalid_address_error.New(
                               {Napi::String::New(env, address_bytes_failure_text(kind, address_bytes, length)),
                                Napi::String::New(env, kind == v::answer_kind::ipv6_missing ? "ipv6_missing"
                                                                                            : "invalid_address")}));
  }
  return kind;
}

int32_t proxy_status_of(const v::query_answer& answer) {
  if (answer.kind != v::answer_kind::row) return -1;
  const char* status = answer.proxy_status;
  return status[0] == '-' ? -1 : status[0] - '0';
}

void set(napi_env env, napi_value object, napi_value key, napi_value value) {
  NAPI_THROW_IF_FAILED_VOID(env, napi_set_property(env, object, key, value));
}

// The names of one of the two arrays, for the properties of one object.
struct key_list {
  napi_env env;
  napi_value array;
  key_list(napi_env e, Napi::ObjectReference& reference) : env(e) {
    NAPI_THROW_IF_FAILED_VOID(env, napi_get_reference_value(env, reference, &array));
  }
  napi_value operator[](uint32_t index) const {
    napi_value key;
    NAPI_THROW_IF_FAILED(env, napi_get_element(env, array, index, &key), nullptr);
    return key;
  }
};

// The fields the type stores, in record order, then isProxy. Stored texts
// are bytes; they are read as UTF-8, which the tools write.
void add_record_fields(napi_env env, addon_data& data, napi_value object, const v::query_answer& answer) {
  constexpr int status = __builtin_ctz(v::MASK_PROXY_STATUS);
  const key_list keys(env, data.record_keys);
  for (unsigned rest = answer.from_row & ~(1u << status); rest != 0; rest &= rest - 1) {
    const int index = __builtin_ctz(rest);
    const v::text_ref text = answer.text[index];
    napi_value value;
    NAPI_THROW_IF_FAILED_VOID(env, napi_create_string_utf8(env, text.data, text.size, &value));
    set(env, object, keys[index], value);
  }
  napi_value value;
  NAPI_THROW_IF_FAILED_VOID(env, napi_create_int32(env, proxy_status_of(answer), &value));
  set(env, object, keys[status], value);
}

napi_value new_object(napi_env env) {
  napi_value object;
  NAPI_THROW_IF_FAILED(env, napi_create_object(env, &object), nullptr);
  return object;
}

napi_value text_value(napi_env env, const char* text) {
  napi_value value;
  NAPI_THROW_IF_FAILED(env, napi_create_string_utf8(env, text, NAPI_AUTO_LENGTH, &value), nullptr);
  return value;
}

void add_address(napi_env env, napi_value object, napi_value key, int32_t family, const uint8_t address[16]) {
  char text[64];
  set(env, object, key, text_value(env, v::db_address_text(family, address, text, sizeof text)));
}

const char* mode_name(int32_t mode) {
  switch (mode) {
    case v::LOOKUP_FILE_IO: return "file";
    case v::LOOKUP_CACHE_MEMORY: return "cache";
    default: return "shared";
  }
}

class RangeCursor : public Napi::ObjectWrap<RangeCursor> {
 public:
  static Napi::Function define(Napi::Env env) {
    return DefineClass(env, "RangeCursor", {InstanceMethod<&RangeCursor::next>("next")});
  }

  explicit RangeCursor(const Napi::CallbackInfo& info) : Napi::ObjectWrap<RangeCursor>(info) {}

  void start(std::shared_ptr<handle_box> box, std::shared_ptr<bool> closed, int32_t family) {
    box_ = std::move(box);
    closed_ = std::move(closed);
    family_ = family;
    count_ = v::db_range_count(box_->handle, family);
  }

  // The next range, or undefined past the last one.
  Napi::Value next(const Napi::CallbackInfo& info) {
    napi_env env = info.Env();
    if (closed_ == nullptr || *closed_) {
      box_.reset();
      throw_closed(info.Env());
    }
    if (box_ == nullptr) return info.Env().Undefined();
    v::query_answer answer;
    v::db_network network;
    if (index_ >= count_ || !v::db_range_at(box_->handle, family_, index_, v::MASK_ALL, answer, network)) {
      // Finished: the file may go once its database has moved on.
      box_.reset();
      return info.Env().Undefined();
    }
    ++index_;
    addon_data& data = data_of(env);
    const key_list keys(env, data.extra_keys);
    napi_value range = new_object(env);
    add_address(env, range, keys[FIRST], network.family, network.first);
    add_address(env, range, keys[LAST], network.family, network.last);
    add_record_fields(env, data, range, answer);
    return Napi::Value(env, range);
  }

 private:
  std::shared_ptr<handle_box> box_;
  std::shared_ptr<bool> closed_;
  int32_t family_ = 4;
  uint32_t index_ = 0;
  uint32_t count_ = 0;
};

class Database : public Napi::ObjectWrap<Database> {
 public:
  static Napi::Function define(Napi::Env env) {
    return DefineClass(env, "Database",
                       {
                           InstanceMethod<&Database::lookup>("lookup"),
                           InstanceMethod<&Database::is_proxy>("isProxy"),
                           InstanceMethod<&Database::network>("network"),
                           InstanceMethod<&Database::metadata>("metadata"),
                           InstanceMethod<&Database::refresh>("refresh"),
                           InstanceMethod<&Database::close>("close"),
                           InstanceMethod<&Database::range_cursor>("_rangeCursor"),
                       });
  }

  // (absolute path, mode number, follow seconds): index.js checks the
  // options and makes the path absolute first.
  explicit Database(const Napi::CallbackInfo& info) : Napi::ObjectWrap<Database>(info) {
    Napi::Env env = info.Env();
    addon_data& data = data_of(env);
    if (!data.ready) throw Napi::Error::New(env, "vorlaxen: the addon was loaded without index.js");
    if (info.Length() < 3 || !info[0].IsString() || !info[1].IsNumber() || !info[2].IsNumber()) {
      throw Napi::TypeError::New(env, "Database(path, mode, follow): a string and two numbers");
    }
    path_ = info[0].As<Napi::String>().Utf8Value();
    const double mode = info[1].As<Napi::Number>().DoubleValue();
    const double follow = info[2].As<Napi::Number>().DoubleValue();
    if (mode != 0 && mode != 1 && mode != 2) throw Napi::RangeError::New(env, "the mode must be 0, 1 or 2");
    if (!(follow >= 0)) throw Napi::RangeError::New(env, "follow must be a number of seconds, 0 or more");
    if (path_.find('\0') != std::string::npos) throw Napi::TypeError::New(env, "the path must not hold a NUL byte");
    mode_ = static_cast<int32_t>(mode);
    // Intervals beyond what the clock counts in nanoseconds are never reached.
    follow_ns_ = follow >= 9.2e9 ? UINT64_MAX / 2 : static_cast<uint64_t>(follow * 1e9);
    open_failure failed;
    v::db_handle* handle = open_for_object(path_, mode_, failed);
    if (handle == nullptr) {
      throw_as(env, failed.invalid_database ? data.invalid_database_error : data.vorlaxen_error, failed.message);
    }
    current_ = std::make_shared<handle_box>(handle);
    checked_ns_ = coarse_now_ns();
  }

 private:
  // The handle for a lookup: first, when the database follows its path and
  // the interval has passed, the check for a newer file.
  v::db_handle* lookup_handle(Napi::Env env) {
    if (current_ == nullptr) throw_closed(env);
    if (follow_ns_ != 0 && coarse_now_ns() - checked_ns_ >= follow_ns_) follow_path();
    return current_->handle;
  }

  // When the path names another file than the database's: opens it as the
  // constructor would and switches to it; true when it did. A file that
  // cannot be used, or a path that cannot be examined, leaves the database
  // as it is, to be tried again at the next check.
  bool follow_path() {
    checked_ns_ = coarse_now_ns();
    if (v::db_path_changed(current_->handle) != 1) return false;
    open_failure failed;
    v::db_handle* handle = open_for_object(path_, mode_, failed);
    if (handle == nullptr) return false;
    current_ = std::make_shared<handle_box>(handle);
    return true;
  }

  Napi::Value lookup(const Napi::CallbackInfo& info) {
    napi_env env = info.Env();
    v::db_handle* handle = lookup_handle(info.Env());
    v::query_answer answer;
    if (answer_for(info, handle, v::MASK_ALL, answer, nullptr) == v::answer_kind::no_row) return info.Env().Null();
    napi_value record = new_object(env);
    add_record_fields(env, data_of(env), record, answer);
    return Napi::Value(env, record);
  }

  Napi::Value is_proxy(const Napi::CallbackInfo& info) {
    v::db_handle* handle = lookup_handle(info.Env());
    v::query_answer answer;
    answer_for(info, handle, v::MASK_PROXY_STATUS, answer, nullptr);
    return Napi::Number::New(info.Env(), proxy_status_of(answer));
  }

  Napi::Value network(const Napi::CallbackInfo& info) {
    napi_env env = info.Env();
    v::db_handle* handle = lookup_handle(info.Env());
    v::query_answer answer;
    v::db_network found;
    if (answer_for(info, handle, 0, answer, &found) == v::answer_kind::no_row) return info.Env().Null();
    addon_data& data = data_of(env);
    const key_list keys(env, data.extra_keys);
    napi_value result = new_object(env);
    napi_value family;
    NAPI_THROW_IF_FAILED(env, napi_create_int32(env, found.family, &family), Napi::Value());
    set(env, result, keys[FAMILY], family);
    add_address(env, result, keys[FIRST], found.family, found.first);
    add_address(env, result, keys[LAST], found.family, found.last);
    char block[64];
    set(env, result, keys[BLOCK], text_value(env, v::db_block_text(found, block, sizeof block)));
    return Napi::Value(env, result);
  }

  // What the database is, as the PHP object's metadata() with the names in
  // camel case. The header values and fileSize are those of what lookups
  // read (in shared memory the area's copy); opened is the file as it was
  // opened, times in seconds.
  Napi::Value metadata(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (current_ == nullptr) throw_closed(env);
    const v::db_handle* handle = current_->handle;
    v::db_info db;
    v::db_get_info(handle, db);
    const v::db_header& h = db.header;
    char date[16];
    std::snprintf(date, sizeof date, "%04u-%02u-%02u", 2000u + h.year, h.month, h.day);
    Napi::Object result = Napi::Object::New(env);
    result.Set("path", path_);
    result.Set("type", h.database_type);
    result.Set("columns", h.column_count);
    result.Set("date", date);
    result.Set("ipv4Rows", h.ipv4_row_count);
    result.Set("ipv6Rows", h.ipv6_row_count);
    result.Set("ipv4Indexed", db.ipv4_indexed);
    result.Set("ipv6Indexed", db.ipv6_indexed);
    result.Set("fileSize", static_cast<double>(db.file_size));
    result.Set("mode", mode_name(db.mode));
    std::string problem;
    const bool sound = !vorlaxen::node::header_problem(handle, problem);
    result.Set("headerSound", sound);
    result.Set("headerProblem", sound ? env.Null() : Napi::String::New(env, problem));
    const bool refused = db.shared_refused.code != v::db_error::none;
    result.Set("area", db.mode == v::LOOKUP_SHARED_MEMORY || refused ? Napi::String::New(env, db.area_name)
                                                                     : env.Null());
    result.Set("sharedRefused", refused ? Napi::String::New(env, vorlaxen::node::failure_reason(db.shared_refused))
                                        : env.Null());
    Napi::Object opened = Napi::Object::New(env);
    opened.Set("device", static_cast<double>(db.opened.device));
    opened.Set("inode", static_cast<double>(db.opened.inode));
    opened.Set("size", static_cast<double>(db.opened.size));
    opened.Set("modified", static_cast<double>(db.opened.modified_ns / 1000000000));
    opened.Set("changed", static_cast<double>(db.opened.changed_ns / 1000000000));
    result.Set("opened", opened);
    return result;
  }

  // Checks now, whatever follow is; true when it switched to a newer file.
  Napi::Value refresh(const Napi::CallbackInfo& info) {
    if (current_ == nullptr) throw_closed(info.Env());
    return Napi::Boolean::New(info.Env(), follow_path());
  }

  // Closes the file at once, even while cursors hold it: they find the
  // database closed. A second close() is the closed database's error.
  Napi::Value close(const Napi::CallbackInfo& info) {
    if (current_ == nullptr) throw_closed(info.Env());
    *closed_ = true;
    current_->close();
    current_.reset();
    return info.Env().Undefined();
  }

  // A cursor over one family's ranges of the file the database holds now
  // (after the check for a newer one).
  Napi::Value range_cursor(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    lookup_handle(env);
    const int32_t family = info.Length() > 0 && info[0].IsNumber() ? info[0].As<Napi::Number>().Int32Value() : 0;
    if (family != 4 && family != 6) throw Napi::RangeError::New(env, "the family must be 4 or 6");
    Napi::Object cursor = data_of(env).cursor_class.New({});
    RangeCursor::Unwrap(cursor)->start(current_, closed_, family);
    return cursor;
  }

  std::shared_ptr<handle_box> current_;  // null after close()
  std::shared_ptr<bool> closed_ = std::make_shared<bool>(false);
  std::string path_;
  int32_t mode_ = v::LOOKUP_FILE_IO;
  uint64_t follow_ns_ = 0;  // 0: never
  uint64_t checked_ns_ = 0;
};

// setup({ VorlaxenError, InvalidDatabaseError, InvalidAddressError,
//         recordKeys: [13 names in record order], networkKeys: [family,
//         first, last, block] }), once per environment, from index.js.
Napi::Value setup(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  addon_data& data = data_of(env);
  Napi::Object given = info[0].As<Napi::Object>();
  data.vorlaxen_error = Napi::Persistent(given.Get("VorlaxenError").As<Napi::Function>());
  data.invalid_database_error = Napi::Persistent(given.Get("InvalidDatabaseError").As<Napi::Function>());
  data.invalid_address_error = Napi::Persistent(given.Get("InvalidAddressError").As<Napi::Function>());
  Napi::Array record_keys = given.Get("recordKeys").As<Napi::Array>();
  Napi::Array network_keys = given.Get("networkKeys").As<Napi::Array>();
  if (record_keys.Length() != v::RECORD_FIELDS || network_keys.Length() != EXTRA_KEYS) {
    throw Napi::Error::New(env, "vorlaxen: setup() was given other names than it needs");
  }
  data.record_keys = Napi::Persistent(record_keys.As<Napi::Object>());
  data.extra_keys = Napi::Persistent(network_keys.As<Napi::Object>());
  data.ready = true;
  return env.Undefined();
}

Napi::Value api_version(const Napi::CallbackInfo& info) { return Napi::Number::New(info.Env(), v::db_api_version()); }

Napi::Object init(Napi::Env env, Napi::Object exports) {
  auto* data = new addon_data();
  env.SetInstanceData(data);
  data->cursor_class = Napi::Persistent(RangeCursor::define(env));
  exports.Set("Database", Database::define(env));
  exports.Set("setup", Napi::Function::New(env, setup));
  exports.Set("apiVersion", Napi::Function::New(env, api_version));
  return exports;
}

}  // namespace

NODE_API_MODULE(vorlaxen, init)
