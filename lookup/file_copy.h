// Files as the memory modes see them: their identity, and a copy of one
// into memory that is never used when the file changed while it was made.
#ifndef VORLAXEN_LOOKUP_FILE_COPY_H
#define VORLAXEN_LOOKUP_FILE_COPY_H

#include <cstdint>

#include "memory_copy.h"
#include "vorlaxen.h"

namespace vorlaxen::detail {

bool identity_of(int fd, db_file_identity& id, db_failure& why);

// The file open as fd as it is now, when it can be copied into memory: not
// empty, and no larger than the format allows.
bool state_for_copy(int fd, db_file_identity& state, db_failure& why);

// Copies the file as it was in before into dst (before.size bytes). Fails
// with file_changed when it is cut short or changes meanwhile, as when it is
// copied over during the copy.
bool copy_unchanged_file(int fd, const db_file_identity& before, uint8_t* dst, const copy_progress& progress,
                         db_failure& why);

}  // namespace vorlaxen::detail

#endif
