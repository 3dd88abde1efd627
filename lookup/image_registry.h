// The process's memory images, shared by its handles: one copy of each
// unchanged database file (cache memory) and one mapping of each shared area
// (shared memory), counted by the handles that use them. A site that opens
// the database in every request then pays for the copy once per process.
//
// A file is the same while its identity (device, inode, size, modification
// and change times) is; an area is the same while its name refers to the
// same inode. An image no handle uses stays for the next open of its file,
// until its path is opened again and the file has changed, or the process
// ends; a mapping no handle uses stays while its name refers to its area. A
// few of each at most are kept that way. The headers of the files opened
// last are kept too, so that opening an unchanged file in any mode reads
// nothing of it.
//
// The registry makes what it does not hold through memory_copy.h and knows
// nothing of handles: it gives a held_copy, which its holder gives back.
#ifndef VORLAXEN_LOOKUP_IMAGE_REGISTRY_H
#define VORLAXEN_LOOKUP_IMAGE_REGISTRY_H

#include <cstddef>
#include <cstdint>

#include "memory_copy.h"
#include "vorlaxen.h"

namespace vorlaxen::detail {

// A copy in use: shared through the registry (share set), or its holder's
// alone when the registry could not take it.
struct held_copy {
  memory_copy copy;
  void* share = nullptr;
};

// What a handle's mode choice takes from its options.
struct storage_options {
  uint32_t fill_wait_ms = 0;
  uint32_t other_wait_ms = 0;
  copy_progress progress;
  bool private_copy_when_refused = false;
  search_structure_choice search = search_structure_choice::automatic;
};

// The header of the file open as fd, whose identity is id, opened by path:
// from a held image of the same file, from the header kept for the same
// file, or from the file (and kept then). Lets go of unused images of an
// earlier file at that path.
db_header header_at_open(int fd, const char* path, const db_file_identity& id);

// Cache memory: the image of the file open as fd, shared when an unchanged
// copy made with the same choice of search structure is held, else made
// (and shared when the file did not change).
bool hold_file_image(int fd, const char* path, const copy_progress& progress, search_structure_choice search,
                     held_copy& out, db_failure& why);

// Shared memory: a mapping of the area the request names, shared while the
// name refers to the same area.
bool hold_shared_area(const area_request& request, held_copy& out, db_failure& why);

// Gives back the holder's share of a copy; held is empty afterwards.
void let_go(held_copy& held);

// What the registry holds, for tests.
struct registry_counts {
  size_t images = 0;  // copies of files, used or kept
  size_t images_in_use = 0;
  size_t areas = 0;    // mappings of shared areas, used or kept
  uint64_t loads = 0;  // copies made since the process started
};
registry_counts registry_state();

}  // namespace vorlaxen::detail

#endif
