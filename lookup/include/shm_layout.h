// The shared-memory areas as they stand on the machine: where their names
// live, what an area holds, and how the areas of one file each are named.
// The library fills and reads areas by these rules; the operator tool
// (vorlaxen-shm) finds and describes them by the same ones.
//
// An area holds the database file's bytes followed by one byte that its
// filler sets to AREA_COMPLETE once the copy is whole. The filler holds an
// exclusive lock (flock) on the area while it fills; users take a shared
// lock, which their mapping keeps.
#ifndef VORLAXEN_LOOKUP_SHM_LAYOUT_H
#define VORLAXEN_LOOKUP_SHM_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "vorlaxen.h"

namespace vorlaxen::shm_layout {

// Where the system keeps the names of shared-memory areas.
constexpr const char* AREA_FOLDER = "/dev/shm";

// The last byte of a complete area.
constexpr uint8_t AREA_COMPLETE = 1;

// An area's size for a file of file_size bytes, and the other way round.
constexpr uint64_t area_size(uint64_t file_size) { return file_size + 1; }
constexpr uint64_t database_size(uint64_t area_size) { return area_size - 1; }

// The path of an area's name in AREA_FOLDER ("/Vorlaxen_Shm" ->
// "/dev/shm/Vorlaxen_Shm"); false when it does not fit.
inline bool name_path(const char* name, char* out, size_t size) {
  const int n = std::snprintf(out, size, "%s%s", AREA_FOLDER, name);
  return n > 0 && static_cast<size_t>(n) < size;
}

// 64-bit FNV-1a, the hash in a file's area name.
inline uint64_t name_hash(const void* data, size_t size, uint64_t hash = 0xcbf29ce484222325ull) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= 0x100000001b3ull;
  }
  return hash;
}

inline uint64_t identity_hash(const db_file_identity& id) {
  const uint64_t values[] = {id.device, id.inode, id.size, static_cast<uint64_t>(id.modified_ns),
                             static_cast<uint64_t>(id.changed_ns)};
  return name_hash(values, sizeof values);
}

// The area of one file: <prefix>_<uid>_<hash of the absolute path>_<hash of
// the file's identity>. Gives the length of the part that names the user and
// the path (the areas of earlier files at the path share it), or 0 when the
// name does not fit.
inline size_t file_area_name(char (&out)[MAX_AREA_NAME], const char* prefix, unsigned long uid, const char* path,
                             const db_file_identity& file) {
  const int n = std::snprintf(out, sizeof out, "%s_%lu_%016llx_", prefix, uid,
                              static_cast<unsigned long long>(name_hash(path, std::strlen(path))));
  if (n <= 0 || static_cast<size_t>(n) + 17 > sizeof out) {
    out[0] = '\0';
    return 0;
  }
  std::snprintf(out + n, sizeof out - n, "%016llx", static_cast<unsigned long long>(identity_hash(file)));
  return static_cast<size_t>(n);
}

}  // namespace vorlaxen::shm_layout

#endif
