// The shared-memory areas as they stand on the machine: where their names
// live, what an area holds, and how the areas of one file each are named.
// The library fills and reads areas by these rules; the operator tool
// (vorlaxen-shm) finds and describes them by the same ones.
//
// An area holds the database file's bytes, then room for the search
// structure that its filler builds from them (lookup/search_index.h), then a
// record of the file they were copied from (its identity and the path it
// was opened by) and of the structure, then one byte that its filler sets
// to AREA_COMPLETE once the copy and the structure are whole:
//
//   [file: N bytes][zeros to a multiple of 64][structure room: R bytes]
//   [identity: 5 x u64][path: PATH_ROOM bytes, zero-padded]
//   [structure offset: u64][structure size: u64]
//   [N: u64][path length: u32][SEARCH_MARK: u32][AREA_COMPLETE]
//
// (numbers little-endian). Without room (R = 0: a file too small for a
// structure, or none asked for) the record follows the file's bytes at
// once. The structure's size is at most R, and 0 when none was built (the
// file's rows did not allow one): the area is then searched through the
// file's own index, as is one whose structure is of another version or not
// of this file (the structure's own header says). The room is sized before
// the file is read, from its size; the pages of room left unwritten take no
// memory where areas are files of tmpfs.
//
// Areas filled by earlier versions: with SOURCE_MARK the record lacks the
// structure's offset and size and follows the file's bytes at once (no
// structure); without either mark before the completion byte the area holds
// the file's bytes alone. The filler holds an exclusive lock (flock) on the
// area while it fills; users take a shared lock, which their mapping keeps.
#ifndef VORLAXEN_LOOKUP_SHM_LAYOUT_H
#define VORLAXEN_LOOKUP_SHM_LAYOUT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "format.h"
#include "vorlaxen.h"

namespace vorlaxen::shm_layout {

// Where the system keeps the names of shared-memory areas.
constexpr const char* AREA_FOLDER = "/dev/shm";

// The last byte of a complete area.
constexpr uint8_t AREA_COMPLETE = 1;

// Room for the path in the record of the file an area holds.
constexpr size_t PATH_ROOM = 4096;
constexpr uint32_t SOURCE_MARK = 0x31415856;  // "VXA1": earlier areas, without a structure
constexpr uint64_t SOURCE_RECORD = 5 * 8 + PATH_ROOM + 8 + 4 + 4;
constexpr uint32_t SEARCH_MARK = 0x32415856;  // "VXA2"
constexpr uint64_t SEARCH_RECORD = SOURCE_RECORD + 8 + 8;
// The most bytes before the completion byte that hold a record.
constexpr uint64_t TAIL_ROOM = SEARCH_RECORD;
// Above any room for a structure that the library gives an area
// (search_index_room): half the file and the tables of both kinds.
constexpr uint64_t MAX_SEARCH_ROOM = format::MAX_FILE_SIZE / 2 + (uint64_t{8} << 20);

// Where the structure's room begins in an area of a file of file_size bytes.
constexpr uint64_t search_offset(uint64_t file_size) { return (file_size + 63) & ~uint64_t{63}; }
// An area's size for a file of file_size bytes with search_room bytes of
// room for its structure; the largest file size an area of area_size bytes
// can hold (what a check of its size may allow).
constexpr uint64_t area_size(uint64_t file_size, uint64_t search_room = 0) {
  return (search_room == 0 ? file_size : search_offset(file_size) + search_room) + SEARCH_RECORD + 1;
}
constexpr uint64_t database_size(uint64_t area_size) { return area_size - 1; }
// The largest area there can be: one of the largest file.
constexpr uint64_t MAX_AREA_SIZE = area_size(format::MAX_FILE_SIZE, MAX_SEARCH_ROOM);

inline uint64_t load_le(const uint8_t* b, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b[i];
  return v;
}
inline void store_le(uint8_t* b, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}

// What an area of size bytes (its completion byte last) says of itself.
struct area_source {
  uint64_t database_size = 0;  // the file's bytes at the area's start
  uint32_t mark = 0;           // the record's, SEARCH_MARK or SOURCE_MARK; 0: none
  bool recorded = false;       // the record of the file is there
  db_file_identity file;       // the file copied, as it was at the fill
  const char* path = nullptr;  // the path it was opened by (path_length bytes)
  uint32_t path_length = 0;
  // The structure's block, within the area after the file's bytes (size 0:
  // none). Its own header says whether it serves this file.
  uint64_t search_offset = 0;
  uint64_t search_size = 0;
};

// How many bytes before an area's completion byte source_of reads.
constexpr uint64_t tail_length(uint64_t size) { return size < 1 ? 0 : std::min<uint64_t>(size - 1, TAIL_ROOM); }

// tail: the tail_length(size) bytes before the completion byte (null when
// they cannot be read).
inline area_source source_of(const uint8_t* tail, uint64_t size) {
  area_source s;
  s.database_size = size >= 1 ? size - 1 : 0;
  const uint64_t available = tail_length(size);
  if (tail == nullptr || available < SOURCE_RECORD) return s;
  const uint8_t* end = tail + available;
  const auto mark = static_cast<uint32_t>(load_le(end - 4, 4));
  const uint64_t record = mark == SEARCH_MARK ? SEARCH_RECORD : SOURCE_RECORD;
  if ((mark != SEARCH_MARK && mark != SOURCE_MARK) || available < record) return s;
  // The bytes before the record: the file's, and in SEARCH_MARK's areas the
  // room for the structure.
  const uint64_t before = size - 1 - record;
  const uint64_t n = load_le(end - 16, 8);
  const auto length = static_cast<uint32_t>(load_le(end - 8, 4));
  if (length > PATH_ROOM || (mark == SOURCE_MARK ? n != before : n > before)) return s;
  const uint8_t* start = end - record;
  s.database_size = n;
  s.mark = mark;
  s.recorded = true;
  s.file = {load_le(start, 8), load_le(start + 8, 8), load_le(start + 16, 8),
            static_cast<int64_t>(load_le(start + 24, 8)), static_cast<int64_t>(load_le(start + 32, 8))};
  s.path = reinterpret_cast<const char*>(start + 40);
  s.path_length = length;
  if (mark == SEARCH_MARK) {
    const uint64_t at = load_le(end - 32, 8);
    const uint64_t bytes = load_le(end - 24, 8);
    if (bytes != 0 && at >= n && at <= before && bytes <= before - at) {
      s.search_offset = at;
      s.search_size = bytes;
    }
  }
  return s;
}

// Writes the record of the file and of its structure (search_size 0: none)
// at tail, the SEARCH_RECORD bytes before the completion byte; a longer
// path than PATH_ROOM is recorded cut.
inline void write_source(uint8_t* tail, uint64_t file_size, const db_file_identity& file, const char* path,
                         uint64_t search_offset = 0, uint64_t search_size = 0) {
  std::memset(tail, 0, SEARCH_RECORD);
  const uint64_t values[] = {file.device, file.inode, file.size, static_cast<uint64_t>(file.modified_ns),
                             static_cast<uint64_t>(file.changed_ns)};
  for (int i = 0; i < 5; ++i) store_le(tail + 8 * i, values[i], 8);
  const size_t length = path == nullptr ? 0 : std::min(std::strlen(path), PATH_ROOM);
  if (length != 0) std::memcpy(tail + 40, path, length);
  uint8_t* end = tail + SEARCH_RECORD;
  store_le(end - 32, search_size == 0 ? 0 : search_offset, 8);
  store_le(end - 24, search_size, 8);
  store_le(end - 16, file_size, 8);
  store_le(end - 8, length, 4);
  store_le(end - 4, SEARCH_MARK, 4);
}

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
