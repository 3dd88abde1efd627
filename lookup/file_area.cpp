// Shared-memory areas of one file each (shm_layout.h names them): an area
// never answers for another file, several files are shared at once, and
// areas of different users never meet. Once a process has filled the area
// of the file that the path now names, it removes the areas of earlier files
// at that path by name; processes that have one mapped keep it until they
// let go.
#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file_copy.h"
#include "memory_copy.h"
#include "shm_layout.h"

namespace vorlaxen::detail {

// A relative path is made absolute by the system. Symbolic links are not
// resolved on purpose: a site that switches a link to a new release keeps
// the name of its path, so the new file's area replaces the old one's.
const char* area_path(const char* path, char* resolved) {
  if (path == nullptr) return nullptr;
  if (path[0] == '/') return path;
  return ::realpath(path, resolved);
}

void remove_earlier_areas(const char* name, size_t prefix_length, const char* path, int fd) {
  if (prefix_length < 2 || path == nullptr) return;
  // Only the area of the file the path names now may displace the others: a
  // process still on an earlier file must not remove the newer one's area.
  char resolved[PATH_MAX];
  const char* absolute = area_path(path, resolved);
  struct stat at_path;
  struct stat own;
  if (absolute == nullptr || ::stat(absolute, &at_path) != 0 || ::fstat(fd, &own) != 0 ||
      identity_of(at_path) != identity_of(own)) {
    return;
  }
  DIR* folder = ::opendir(shm_layout::AREA_FOLDER);
  if (folder == nullptr) return;
  const char* own_name = name + 1;  // without the leading '/'
  const size_t prefix = prefix_length - 1;
  while (const struct dirent* e = ::readdir(folder)) {
    if (std::strncmp(e->d_name, own_name, prefix) != 0 || std::strcmp(e->d_name, own_name) == 0) continue;
    char other[MAX_AREA_NAME + 1];
    if (std::snprintf(other, sizeof other, "/%s", e->d_name) >= static_cast<int>(sizeof other)) continue;
    ::shm_unlink(other);
  }
  ::closedir(folder);
}

}  // namespace vorlaxen::detail
