// Making the copies that the memory modes read: a private image of a file
// (cache memory) and a read-only mapping of a shared area (shared memory).
// These calls take plain values and give back what they made; they know
// nothing of handles or of the process's sharing of copies.
#ifndef VORLAXEN_LOOKUP_MEMORY_COPY_H
#define VORLAXEN_LOOKUP_MEMORY_COPY_H

#include <cstddef>
#include <cstdint>

#include "search_index.h"
#include "vorlaxen.h"

namespace vorlaxen::detail {

// An image or a mapping, and what it was made from.
struct memory_copy {
  enum class kind : uint8_t { none, image, mapping };
  kind what = kind::none;
  uint8_t* base = nullptr;
  // An image: the file's size (the image holds one zero byte more); a
  // mapping: the area's size, the file's and the completion byte.
  uint64_t length = 0;
  // An image: the file as it was copied; a mapping: the area's device and
  // inode.
  db_file_identity source;
  // The search structure beside the file's bytes (search_index.h): owned
  // when search_owned; a mapping's lies within the area and is never freed
  // on its own.
  search_index::view search;
  uint8_t* search_owned = nullptr;
  uint64_t search_size = 0;  // the owned block's length, as allocated
  // A mapping: what keeps it open where the system needs that (Windows: the
  // mapping's handle).
  void* system = nullptr;

  // A mapping: how many of its bytes are the file's (the rest is the record
  // of the file and the completion byte, shm_layout.h).
  uint64_t database_length = 0;

  const uint8_t* bytes() const { return base; }
  // The bytes that lookups read: the file's.
  uint64_t readable() const { return what == kind::mapping ? database_length : length; }
};

struct copy_progress {
  void (*report)(void* context, uint64_t copied, uint64_t size) = nullptr;
  void* context = nullptr;
};

// Copies the file open as fd into a private image, with the search
// structure the choice asks for. Fails (empty_file, file_too_large,
// out_of_memory, file_changed, system) without an image; a file that
// changes while it is copied is not used.
bool make_file_image(int fd, const copy_progress& progress, search_structure_choice search, memory_copy& out,
                     db_failure& why);

// The shared area a mode choice asks for.
struct area_request {
  const char* name = nullptr;
  size_t prefix_length = 0;    // an area of one file: the part of its name shared by the path's areas; 0: the one area
  int fd = -1;                 // the database file to fill it from
  const char* path = nullptr;  // the path the file was opened by
  uint32_t fill_wait_ms = 0;
  uint32_t other_wait_ms = 0;
  copy_progress progress;
  // The search structure built into an area this process fills.
  search_structure_choice search = search_structure_choice::automatic;
};

// Maps the area read-only: an existing complete one of this user, or one
// this process creates and fills from the file. Every wait is bounded by
// the request. A fill that fails removes the area again; an area of one
// file filled from a file that has been replaced at its path serves this
// mapping only and loses its name.
bool map_shared_area(const area_request& request, memory_copy& out, db_failure& why);

// Gives back an image or unmaps a mapping; out is none afterwards.
void release_copy(memory_copy& copy);

// Removes an area's name (shm_unlink); a name that is not there is no
// failure.
bool remove_area_name(const char* name, db_failure& why);

// After a fill of the area of the file that path names now: removes the
// areas of earlier files at the path (those whose names share the first
// prefix_length bytes of name).
void remove_earlier_areas(const char* name, size_t prefix_length, const char* path, int fd);

// The absolute path an area of one file is named after: path itself when it
// is absolute (links are not resolved on purpose), else made absolute by
// the system into resolved (platform::MAX_PATH_BYTES bytes); null when it cannot be.
const char* area_path(const char* path, char* resolved);

}  // namespace vorlaxen::detail

#endif
