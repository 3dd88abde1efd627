// The process's memory images, shared by its handles: one copy of each
// unchanged database file (cache memory) and one mapping of each shared area
// (shared memory), counted by the handles that use them. A site that opens
// the database in every request then pays for the copy once per process.
//
// A file is the same while its device, inode, size, modification and change
// times (nanoseconds) are; an area is the same while its name refers to the
// same inode. An image no handle uses stays for the next open of its file,
// until its path is opened again and the file has changed, or the process
// ends; a few at most are kept that way. The headers of the files opened
// last are kept too, so that opening an unchanged file in any mode reads
// nothing of it.
#ifndef VORLAXEN_LOOKUP_IMAGE_REGISTRY_H
#define VORLAXEN_LOOKUP_IMAGE_REGISTRY_H

#include <cstddef>
#include <cstdint>

#include <sys/stat.h>

#include "vorlaxen.h"

namespace vorlaxen::detail {

// db_open: remembers the path, lets go of unused images of an earlier file
// at that path, and reads the header of the file open as handle->file.fd,
// whose status is st: from a held image of the same file, from the header
// kept for the same file, or from the file (and keeps it then).
void read_header_at_open(db_handle* handle, const char* path, const struct stat& st);

// db_set_lookup_mode: cache memory and shared memory through the images the
// process holds; the storage functions load only what is not held.
int32_t choose_cache_memory(db_handle* handle);
int32_t choose_shared_memory(db_handle* handle);

// release_storage: gives back the handle's share of an image.
void release_held_image(db_handle* handle);

// What the registry holds, for tests.
struct registry_counts {
  size_t images = 0;         // copies of files, used or kept
  size_t images_in_use = 0;
  size_t areas = 0;          // mappings of shared areas, used or kept
  uint64_t loads = 0;        // copies made since the process started
};
registry_counts registry_state();

}  // namespace vorlaxen::detail

#endif
