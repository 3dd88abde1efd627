#include "calls.h"

extern "C" {
#include "ext/spl/spl_exceptions.h"
#include "zend_exceptions.h"
}

#include "database_object.h"
#include "messages.h"
#include "php_vorlaxen.h"
#include "values.h"

#include <cstdio>
#include <cstring>

namespace vorlaxen::php {

namespace {

constexpr const char* OUTSIDE_BASEDIR = "the open_basedir setting does not allow the path";
constexpr const char* NOT_RESOLVED = "the path cannot be made absolute (too long, or the working directory is gone)";
constexpr const char* EMPTY_PATH = "cannot open the database: the path is empty";

// Appends text to out (length used, MAXPATHLEN bytes); false when it does
// not fit.
bool append(char* out, size_t& used, const char* text, size_t length) {
  if (length >= MAXPATHLEN - used) return false;
  std::memcpy(out + used, text, length);
  used += length;
  out[used] = '\0';
  return true;
}

// Made absolute against the script's working directory (the engine's own
// under ZTS), "." parts and repeated slashes dropped; links and ".." are left
// for the system to resolve as it finds the file, so the file opened is the
// one open_basedir was checked against, and a path through a link that a
// site switches to a new release keeps its name. A trailing slash stays: the
// system then refuses a file that is no folder.
bool absolute_path(const char* path, char* out) {
#ifdef PHP_WIN32
  // Windows resolves "." and ".." by the text of the path, before any link.
  return expand_filepath_with_mode(path, out, nullptr, 0, CWD_EXPAND) != nullptr;
#else
  // The engine's limits: the path, and the working directory with it, under
  // MAXPATHLEN less the closing zero and one.
  const size_t given = std::strlen(path);
  if (given >= MAXPATHLEN - 1) return false;
  size_t used = 0;
  out[0] = '\0';
  if (!IS_SLASH(path[0])) {
    if (VCWD_GETCWD(out, MAXPATHLEN) == nullptr) return false;
    used = std::strlen(out);
    if (used + 1 + given >= MAXPATHLEN - 1) return false;
  }
  for (const char* part = path; *part != '\0';) {
    const char* end = part;
    while (*end != '\0' && !IS_SLASH(*end)) ++end;
    const auto length = static_cast<size_t>(end - part);
    if (length != 0 && !(length == 1 && part[0] == '.')) {
      const bool separate = used == 0 || !IS_SLASH(out[used - 1]);
      if ((separate && !append(out, used, "/", 1)) || !append(out, used, part, length)) return false;
    }
    part = *end == '\0' ? end : end + 1;
  }
  // "x/" and "x/." name x only as a folder.
  const bool folder = IS_SLASH(path[given - 1]) || (path[given - 1] == '.' && given >= 2 && IS_SLASH(path[given - 2]));
  if ((folder || used == 0) && (used == 0 || !IS_SLASH(out[used - 1]))) return append(out, used, "/", 1);
  return true;
#endif
}

}  // namespace

// On purpose, scripts rely on the warning and false even for wrong
// arguments. A debug engine, which expects a call whose arguments do not fit
// the declared types to throw, stops such a call with "Arginfo / zpp
// mismatch"; a release engine does not check.
db_handle* function_database() {
  db_handle* handle = VORLAXEN_G(current_db);
  if (handle == nullptr) {
    php_error_docref(NULL, E_WARNING, "open db file with vorlaxen_open() before using this function");
  }
  return handle;
}

void lookup_address(INTERNAL_FUNCTION_PARAMETERS, lookup_caller caller, answer_shape shape, uint32_t mask) {
  db_handle* handle = nullptr;
  if (caller == lookup_caller::function) {
    handle = function_database();
    if (handle == nullptr) RETURN_FALSE;
  }
  char* text;
  size_t length;
  ZEND_PARSE_PARAMETERS_START(1, 1)
  Z_PARAM_STRING(text, length)
  ZEND_PARSE_PARAMETERS_END();
  query_answer answer;
  db_network network;
  const auto query = [&]() {
    return shape == answer_shape::network ? db_query_network(handle, text, length, mask, answer, network)
                                          : db_query_answer(handle, text, length, mask, answer);
  };
  if (caller == lookup_caller::function) {
    const answer_kind kind = query();
    if (kind == answer_kind::no_row) RETURN_FALSE;
    // A network is false too for what is no address.
    if (shape == answer_shape::network && kind != answer_kind::row) RETURN_FALSE;
  } else {
    // Before the lookup, never within it: the switch to a newer file.
    handle = lookup_handle(ZEND_THIS);
    if (handle == nullptr) RETURN_THROWS();
    const answer_kind kind = query();
    if (kind == answer_kind::invalid_address || kind == answer_kind::ipv6_missing) {
      char message[128];
      db_address_failure_text(kind, text, length, message, sizeof message);
      zend_throw_exception(spl_ce_InvalidArgumentException, message, 0);
      RETURN_THROWS();
    }
    // No row holding the address: nothing is known.
    if (kind == answer_kind::no_row) {
      if (shape == answer_shape::record || shape == answer_shape::network) RETURN_NULL();
      RETURN_LONG(-1);
    }
  }
  switch (shape) {
    case answer_shape::field: return_field(return_value, answer, mask); break;
    case answer_shape::all_fields: return_all(return_value, answer); break;
    case answer_shape::proxy_status: RETVAL_LONG(proxy_status_of(answer)); break;
    case answer_shape::record: return_record(return_value, answer); break;
    case answer_shape::network: return_network(return_value, network); break;
  }
}

// A relative path names a file of the script's working directory, which the
// thread-safe engine keeps per thread, apart from the process's.
db_handle* open_path(const char* path, bool warn, const db_options* options, char* resolved, char* message,
                     bool& outside_basedir) {
  outside_basedir = false;
  if (path[0] == '\0') {
    std::snprintf(message, VORLAXEN_LAST_ERROR_SIZE, "%s", EMPTY_PATH);
    return nullptr;
  }
  outside_basedir = warn ? php_check_open_basedir(path) != 0 : php_check_open_basedir_ex(path, 0) != 0;
  if (outside_basedir) {
    open_failure_text(message, path, OUTSIDE_BASEDIR);
    return nullptr;
  }
  if (!absolute_path(path, resolved)) {
    open_failure_text(message, path, NOT_RESOLVED);
    return nullptr;
  }
  db_failure failure;
  db_handle* handle = db_open(resolved, &failure, options);
  if (handle == nullptr) db_open_failure_text(resolved, failure, message, VORLAXEN_LAST_ERROR_SIZE);
  return handle;
}

}  // namespace vorlaxen::php
