// Shared-memory areas of one file each: the name says whose and which file
// it is, so an area never answers for another file, several files are shared
// at once, and areas of different users never meet.
//
//   /Vorlaxen_<uid>_<hash of the absolute path>_<hash of the file's identity>
//
// The identity is the device, inode, size and the modification and change
// times in nanoseconds of the file as it was opened: a new file at the path,
// or the file changed in place, gets an area of its own. Once a process has filled the area of the file
// that the path now names, it removes the areas of earlier files at that path
// by name; processes that have one mapped keep it until they let go.
#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "vorlaxen.h"

namespace vorlaxen {

namespace {

// Where the system keeps the names of shared-memory areas.
constexpr const char* AREA_FOLDER = "/dev/shm";

uint64_t fnv1a(const void* data, size_t size, uint64_t hash = 0xcbf29ce484222325ull) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= 0x100000001b3ull;
  }
  return hash;
}

uint64_t identity_hash(const db_file_identity& id) {
  const uint64_t values[] = {id.device, id.inode, id.size, static_cast<uint64_t>(id.modified_ns),
                             static_cast<uint64_t>(id.changed_ns)};
  return fnv1a(values, sizeof values);
}

// The path the area is named after: the absolute path the handle was opened
// by, as it was given (the PHP module gives one the engine made absolute);
// a relative one made absolute by the system. Symbolic links are not
// resolved on purpose: a site that switches a link to a new release keeps
// the name of its path, so the new file's area replaces the old one's.
const char* area_path(const db_handle* handle, char (&resolved)[PATH_MAX]) {
  const char* path = handle->opened_path;
  if (path == nullptr) return nullptr;
  if (path[0] == '/') return path;
  return ::realpath(path, resolved);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

int32_t db_use_file_area(db_handle* handle) {
  if (handle == nullptr) return -1;
  if (handle->mode_locked != 0) {
    handle->mode_failure = {db_error::mode_already_chosen, 0};
    return -1;
  }
  char resolved[PATH_MAX];
  errno = ENOENT;
  const char* path = area_path(handle, resolved);
  if (path == nullptr) {
    handle->mode_failure = {db_error::system, errno};
    return -1;
  }
  const int prefix = std::snprintf(handle->area_name, sizeof handle->area_name, "/Vorlaxen_%lu_%016llx_",
                                   static_cast<unsigned long>(::geteuid()),
                                   static_cast<unsigned long long>(fnv1a(path, std::strlen(path))));
  std::snprintf(handle->area_name + prefix, sizeof handle->area_name - prefix, "%016llx",
                static_cast<unsigned long long>(identity_hash(handle->opened)));
  handle->area_prefix_length = static_cast<uint8_t>(prefix);
  return 0;
}

namespace detail {

void remove_earlier_areas(const db_handle* handle) {
  if (handle->area_prefix_length == 0 || handle->opened_path == nullptr) return;
  // Only the area of the file the path names now may displace the others: a
  // process still on an earlier file must not remove the newer one's area.
  char resolved[PATH_MAX];
  const char* path = area_path(handle, resolved);
  struct stat at_path;
  struct stat own;
  if (path == nullptr || ::stat(path, &at_path) != 0 || ::fstat(handle->file.fd, &own) != 0 ||
      !same_file(at_path, own)) {
    return;
  }
  DIR* folder = ::opendir(AREA_FOLDER);
  if (folder == nullptr) return;
  const char* own_name = handle->area_name + 1;  // without the leading '/'
  const size_t prefix = handle->area_prefix_length - 1u;
  while (const struct dirent* e = ::readdir(folder)) {
    if (std::strncmp(e->d_name, own_name, prefix) != 0 || std::strcmp(e->d_name, own_name) == 0) continue;
    char name[sizeof handle->area_name + 1];
    if (std::snprintf(name, sizeof name, "/%s", e->d_name) >= static_cast<int>(sizeof name)) continue;
    ::shm_unlink(name);
  }
  ::closedir(folder);
}

}  // namespace detail

}  // namespace vorlaxen
