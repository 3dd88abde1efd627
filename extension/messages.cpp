/*
 * Builds error sentences in the caller's buffer, escaping the path first; snprintf cuts what does
 * not fit.
 */
#include "messages.h"

#include <cstdio>
#include <cstring>

#include "vorlaxen_text.h"

namespace vorlaxen::php {

namespace {

// A path as a message shows it: a normal one whole.
struct shown_path {
  char text[MAXPATHLEN];
  explicit shown_path(const char* path) { display_text(path, std::strlen(path), text, sizeof text); }
};

}  // namespace

// reason must not point into buffer, which snprintf writes while still reading it.
void open_failure_text(char* buffer, const char* path, const char* reason) {
  // The temporary shown_path lasts until the full expression ends, so its text outlives the
  // snprintf call.
  std::snprintf(buffer, VORLAXEN_LAST_ERROR_SIZE, "cannot open %s: %s", shown_path(path).text, reason);
}

void shared_refused_text(char* buffer, const char* path, const db_info& info) {
  char reason[MESSAGE_REASON_SIZE];
  db_failure_text(info.shared_refused, reason, sizeof reason);
  // area_name goes in as it stands; only the path passes through display_text.
  std::snprintf(buffer, VORLAXEN_LAST_ERROR_SIZE,
                "cannot use shared memory (area %s) for %s: %s; a private copy of the file serves instead",
                info.area_name, shown_path(path).text, reason);
}

}  // namespace vorlaxen::php
