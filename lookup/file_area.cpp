// Shared-memory areas of one file each (shm_layout.h names them): an area
// never answers for another file, several files are shared at once, and
// areas of different users never meet. Once a process has filled the area
// of the file that the path now names, it removes the areas of earlier files
// at that path by name; processes that have one mapped keep it until they
// let go.
#include "file_copy.h"
#include "memory_copy.h"
#include "platform.h"

namespace vorlaxen::detail {

// A relative path is made absolute by the system. Symbolic links are not
// resolved on purpose: a site that switches a link to a new release keeps
// the name of its path, so the new file's area replaces the old one's.
const char* area_path(const char* path, char* resolved) {
  if (path == nullptr) return nullptr;
  if (platform::is_absolute(path)) return path;
  return platform::make_absolute(path, resolved);
}

void remove_earlier_areas(const char* name, size_t prefix_length, const char* path, int fd) {
  if (prefix_length < 2 || path == nullptr) return;
  // Only the area of the file the path names now may displace the others: a
  // process still on an earlier file must not remove the newer one's area.
  char resolved[platform::MAX_PATH_BYTES];
  const char* absolute = area_path(path, resolved);
  db_file_identity at_path;
  db_file_identity own;
  platform::file_kind kind;
  int error = 0;
  if (absolute == nullptr || !platform::status_at(absolute, at_path, kind, error) ||
      !platform::status_of(fd, own, kind, error) || at_path != own) {
    return;
  }
  platform::remove_areas_sharing_prefix(name, prefix_length);
}

}  // namespace vorlaxen::detail
