// Test seams of the storage modes, defined in the library's storage code and
// used by tests only.
#ifndef VORLAXEN_LOOKUP_TESTS_RELIABILITY_STORAGE_SEAMS_H
#define VORLAXEN_LOOKUP_TESTS_RELIABILITY_STORAGE_SEAMS_H

#include <chrono>
#include <cstdint>

namespace vorlaxen::detail {

// Called after each chunk of a file copied into memory (cache memory, or the
// fill of a new shared area) with the bytes copied so far and the size the
// copy expects; null for none.
using copy_observer = void (*)(uint64_t copied, uint64_t size);
void set_copy_observer(copy_observer observer);

// Bounds of a shared-memory mode choice: all its waits together, and those
// of them that are not for another process's fill. Zero restores the
// built-in bound.
void set_shared_wait_bounds(std::chrono::milliseconds call, std::chrono::milliseconds other);

}  // namespace vorlaxen::detail

#endif
