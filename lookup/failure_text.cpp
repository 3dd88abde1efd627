// The library's sentences about what went wrong: the reason for a failure,
// and the sentences a database object gives with it.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform.h"
#include "vorlaxen.h"
#include "vorlaxen_text.h"

namespace vorlaxen {

namespace {

// Room for any of db_failure_text's sentences (the longest holds the path
// of an area's file) and of db_header_problem's.
constexpr size_t REASON_SIZE = 1024;

// A path as a sentence shows it: escaped, and cut past the room of a path.
struct shown_path {
  // Escaping can lengthen a path: a control byte takes four characters, a backslash two. A path
  // shorter than this array can therefore still be cut, and the text then ends in the cut mark.
  char text[platform::MAX_PATH_BYTES];
  // The path must not be null, since strlen reads it before anything is checked.
  explicit shown_path(const char* path) { display_text(path, std::strlen(path), text, sizeof text); }
};

// The words for a lookup mode in a sentence.
const char* mode_words(int32_t mode) {
  // The default takes every value but the two named, so there are words for any number a caller
  // passes.
  switch (mode) {
    case LOOKUP_FILE_IO: return "file I/O";
    case LOOKUP_CACHE_MEMORY: return "cache memory";
    default: return "shared memory";
  }
}

}  // namespace

// Fixed sentences are chosen in the switch and copied at the end. A text still null after the
// switch means the reason is in errno_value, which the platform then words; a code that no case
// names goes the same way.
const char* db_failure_text(const db_failure& failure, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  const char* text = nullptr;
  switch (failure.code) {
    case db_error::none: text = "no error"; break;
    case db_error::system: text = nullptr; break;
    case db_error::not_regular_file: {
      const platform::file_kind kind = platform::kind_of_code(failure.file_kind);
      using platform::file_kind;
      // Either sign of a directory is enough. db_open sets both errno_value and file_kind for one,
      // while failure_report::fail fills in only the code and the errno value. The other kinds
      // come with errno_value 0, so file_kind alone tells them apart.
      text = failure.errno_value == EISDIR || kind == file_kind::directory ? "is a directory"
             : kind == file_kind::fifo                                     ? "is a FIFO, not a regular file"
             : kind == file_kind::device                                   ? "is a device, not a regular file"
             : kind == file_kind::socket                                   ? "is a socket, not a regular file"
                                                                           : "is not a regular file";
      break;
    }
    case db_error::out_of_memory: text = "out of memory"; break;
    case db_error::no_database: text = "no database is open"; break;
    case db_error::unknown_mode: text = "unknown lookup mode (0, 1 or 2)"; break;
    case db_error::mode_already_chosen: text = "the lookup mode was chosen already for this database"; break;
    case db_error::empty_file: text = "the file is empty"; break;
    case db_error::file_too_large: text = "the file is larger than a database can be"; break;
    case db_error::file_changed: text = "the file changed while it was copied into memory"; break;
    case db_error::area_not_regular:
      text = "the shared-memory name holds something else than a shared-memory area";
      break;
    case db_error::area_foreign_owner: text = "the shared-memory area belongs to another user"; break;
    case db_error::area_writable_by_others: text = "others than its owner may write to the shared-memory area"; break;
    case db_error::area_unsound: text = "the shared-memory area has a size no database copy has"; break;
    case db_error::file_replaced:
      text = "another file has replaced this one at its path since it was opened: open it again";
      break;
    case db_error::area_holds_other_file:
      // This sentence holds a path that varies, so it is written straight into the buffer. It must
      // return here: text is still null, and going on would put the system's error text in its
      // place.
      std::snprintf(buffer, size,
                    "the shared-memory area holds another file, filled from %s: remove the area (vorlaxen-shm "
                    "remove, or vorlaxen_delete_shm() in PHP) and the next choice of shared memory fills it from "
                    "this file",
                    failure.area_file[0] != '\0' ? failure.area_file : "a path it does not record");
      return buffer;
    case db_error::area_busy: text = "another process held the shared-memory area for too long"; break;
    case db_error::header_incomplete: text = "the file is shorter than a database header"; break;
    case db_error::unknown_database_type: text = "the database type is above 10"; break;
    case db_error::column_count_mismatch: text = "the column count is not the database type's"; break;
    case db_error::ipv4_table_outside_file: text = "the IPv4 table does not fit in the file"; break;
    case db_error::ipv6_table_outside_file: text = "the IPv6 table does not fit in the file"; break;
    case db_error::ipv4_index_outside_file: text = "the IPv4 index does not fit in the file"; break;
    case db_error::ipv6_index_outside_file: text = "the IPv6 index does not fit in the file"; break;
  }
  if (text == nullptr) return platform::error_text(failure.errno_value, buffer, size);
  std::snprintf(buffer, size, "%s", text);
  return buffer;
}

const char* db_open_failure_text(const char* path, const db_failure& failure, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  char reason[REASON_SIZE];
  db_failure_text(failure, reason, sizeof reason);
  // The temporary shown_path lives until the end of this full expression, so its text is still
  // valid while snprintf reads it.
  std::snprintf(buffer, size, "cannot open %s: %s", shown_path(path).text, reason);
  return buffer;
}

const char* db_mode_failure_text(const char* path, int32_t mode, const char* area, const db_failure& failure,
                                 char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  char reason[REASON_SIZE];
  db_failure_text(failure, reason, sizeof reason);
  const shown_path shown(path);
  // A null area leaves out the parenthesis; nothing here checks that the mode is one that uses an
  // area.
  if (area != nullptr) {
    std::snprintf(buffer, size, "cannot use %s (area %s) for %s: %s", mode_words(mode), area, shown.text, reason);
  } else {
    std::snprintf(buffer, size, "cannot use %s for %s: %s", mode_words(mode), shown.text, reason);
  }
  return buffer;
}

// Gives true when the header has a problem, and then the sentence for it; a sound header leaves
// the buffer empty. A null buffer or size 0 still gets the yes or no. A null handle counts as a
// problem, with "no database is open" as its reason.
bool db_header_problem(const db_handle* handle, char* buffer, size_t size) {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  db_failure failure;
  if (db_check_header(handle, &failure) == 0) return false;
  if (buffer == nullptr || size == 0) return true;
  char reason[REASON_SIZE];
  db_failure_text(failure, reason, sizeof reason);
  // These two reasons turn on values in the header, so the sentence shows them, as in "the
  // database type is above 10 (type 12, 5 columns)". The handle is not null here, because a null
  // one fails with no_database instead.
  if (failure.code == db_error::unknown_database_type || failure.code == db_error::column_count_mismatch) {
    db_info info;
    db_get_info(handle, info);
    std::snprintf(buffer, size, "%s (type %u, %u columns)", reason, info.header.database_type,
                  info.header.column_count);
  } else {
    std::snprintf(buffer, size, "%s", reason);
  }
  return true;
}

// Meant for a handle whose header has failed its check: with a sound one, problem stays empty and
// the sentence ends after the colon.
const char* db_unsound_header_text(const char* path, const db_handle* handle, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  char problem[REASON_SIZE];
  db_header_problem(handle, problem, sizeof problem);
  std::snprintf(buffer, size, "%s is not a sound database: %s", shown_path(path).text, problem);
  return buffer;
}

const char* db_address_failure_text(answer_kind kind, const char* text, size_t length, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  // Room for any address text; a longer one is cut.
  char shown[64 + DISPLAY_ESCAPE_MAX];
  display_text(text, length, shown, sizeof shown);
  // Every kind other than ipv6_missing gets the second sentence, so the caller must already know
  // that the address failed.
  if (kind == answer_kind::ipv6_missing) {
    std::snprintf(buffer, size, "\"%s\" is an IPv6 address and the database holds no IPv6 ranges", shown);
  } else {
    std::snprintf(buffer, size, "\"%s\" is not an IP address", shown);
  }
  return buffer;
}

}  // namespace vorlaxen
