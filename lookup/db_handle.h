// The open database: the handle with its byte source, header and storage
// state, and how a call that can fail reports why.
#ifndef VORLAXEN_LOOKUP_DB_HANDLE_H
#define VORLAXEN_LOOKUP_DB_HANDLE_H

#include <cstdint>

#include "db_source.h"
#include "image_registry.h"
#include "vorlaxen.h"

namespace vorlaxen {

// An open database. Header values are read at opening, and again from the
// image a memory mode attaches, so that they describe the bytes lookups
// read. The storage state (lookup mode, the once-only gate, the image held)
// belongs to the handle.
struct db_handle {
  db_file file;
  db_file_identity opened;
  db_header header;

  int32_t mode_locked = 0;
  int32_t storage_mode = LOOKUP_FILE_IO;
  detail::held_copy held;  // the image or mapping of a memory mode
  // Shared memory was refused for this reason and a private copy taken
  // instead (db_options::private_copy_when_refused).
  db_failure shared_refused;

  char* opened_path = nullptr;  // the path as given to db_open
  detail::storage_options storage;

  // The shared-memory area this handle uses: the one area, or an area of its
  // own file (db_use_file_area), whose first area_prefix_length bytes name
  // the user and the path.
  char area_name[MAX_AREA_NAME] = "";
  uint8_t area_prefix_length = 0;
  char file_area_prefix[MAX_AREA_NAME / 2] = "";
};

// The release of what a handle holds, its file among it (db_close calls
// it); gives 0.
int32_t release_storage(db_handle* handle);

namespace detail {

// Where a call that can fail reports why: the caller's db_failure, or one
// nobody reads; none to begin with.
class failure_report {
 public:
  explicit failure_report(db_failure* given) : to_(given != nullptr ? *given : unread_) { to_ = db_failure{}; }
  // Reports the reason and gives the call's -1.
  int32_t fail(db_error code, int errno_value = 0) {
    to_ = {code, errno_value};
    return -1;
  }
  db_failure& to() { return to_; }

 private:
  db_failure unread_;
  db_failure& to_;
};

}  // namespace detail

}  // namespace vorlaxen

#endif
