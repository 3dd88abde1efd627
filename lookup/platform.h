// What the library needs of the operating system, in one place: reading a
// file at an offset, a file's identity, the memory that holds an image, the
// named shared areas and their lock, waiting, and the clock. Two sides
// implement it: platform_posix.cpp (Linux and other POSIX systems) and
// platform_win32.cpp (Windows); the build picks one. This layer is the
// lowest of the library: it calls nothing above it.
//
// Files are C runtime descriptors on both systems, so the rest of the
// library holds an int. Failures carry errno values (on Windows the system's
// error codes are mapped to the nearest one).
#ifndef VORLAXEN_LOOKUP_PLATFORM_H
#define VORLAXEN_LOOKUP_PLATFORM_H

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "vorlaxen.h"

namespace vorlaxen::platform {

// Room for an absolute path made by make_absolute, its closing zero included.
constexpr size_t MAX_PATH_BYTES = 4096;

// Files.

enum class file_kind : uint8_t { regular, directory, fifo, device, socket, other };

// Opens a file for reading without blocking on what it is (a FIFO) and
// without letting child processes inherit it; on Windows others may still
// rename or replace the file while it is open. -1 with errno's value in
// error otherwise.
int open_for_reading(const char* path, int& error);
void close_file(int fd);

// The file open as fd (or at path, links followed): its identity and kind.
bool status_of(int fd, db_file_identity& id, file_kind& kind, int& error);
bool status_at(const char* path, db_file_identity& id, file_kind& kind, int& error);
// The kind as db_failure::file_kind holds it, and back.
uint32_t kind_code(file_kind kind);
file_kind kind_of_code(uint32_t code);

// Reads up to n bytes at offset into dst, retrying interrupted reads; gives
// how many exist. Fewer at the end of the file, or when a read fails: then
// error (if given) is set to errno's value, and left 0 at the end of the file.
size_t read_at(int fd, uint64_t offset, void* dst, size_t n, int* error = nullptr);

bool is_absolute(const char* path);
// The absolute path the system makes of path, without resolving symbolic
// links where it can avoid it, in out (MAX_PATH_BYTES); null when it cannot.
const char* make_absolute(const char* path, char* out);

// The system's sentence for an errno value, in buffer.
const char* error_text(int error, char* buffer, size_t size);

// Time, the process, the user.

int64_t wall_clock_ns();
// Monotonic, a few milliseconds coarse, and read without a system call.
uint64_t coarse_monotonic_ns();
void sleep_for(std::chrono::steady_clock::duration d);
// A number for the user this process runs as, for the names of the areas of
// one file each (the effective user id; on Windows a hash of the user's SID).
unsigned long user_number();
// Handlers around fork() where the system has one; nothing elsewhere.
void at_fork(void (*prepare)(), void (*parent)(), void (*child)());

// Memory for private images: zeroed, size bytes and one more, placed on huge
// pages where the system offers them on request.
uint8_t* allocate_image(uint64_t size);
void free_image(uint8_t* image, uint64_t size);

// The waits of one shared-memory mode choice: a deadline computed once, at
// its start, for all of them, and a smaller share for those that are not for
// a fill.
class wait_budget {
 public:
  using steady = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds POLL_INTERVAL{2};

  wait_budget(uint32_t call_ms, uint32_t other_ms)
      : deadline_(steady::now() + std::chrono::milliseconds(call_ms)),
        other_left_(std::chrono::milliseconds(other_ms)) {}

  bool expired() const { return steady::now() >= deadline_; }
  steady::duration left() const {
    const steady::time_point now = steady::now();
    return now >= deadline_ ? steady::duration::zero() : deadline_ - now;
  }
  // Pauses a moment while another process fills the area; false once the
  // call's bound is reached.
  bool pause_for_fill() { return pause(false); }
  // Pauses a moment for anything else; false once such waits have used
  // their share.
  bool pause_for_other() { return pause(true); }

 private:
  bool pause(bool other) {
    const steady::time_point now = steady::now();
    if (now >= deadline_ || (other && other_left_ <= steady::duration::zero())) return false;
    steady::duration step = std::min<steady::duration>(POLL_INTERVAL, deadline_ - now);
    if (other) step = std::min(step, other_left_);
    sleep_for(step);
    if (other) other_left_ -= steady::now() - now;
    return true;
  }

  const steady::time_point deadline_;
  steady::duration other_left_;
};

// Named shared areas (shm_layout.h says what one holds). An area is opened
// in two steps: open_area finds a complete area of this user under the name
// and maps it read-only, or creates a new one and hands it over, locked
// against every other process, for its creator to fill; publish_area or
// discard_area ends the fill.
struct area {
  uint8_t* bytes = nullptr;
  uint64_t length = 0;     // the mapping's length: the area's size (shm_layout.h)
  db_file_identity id;     // device and inode: the same area while they are
  void* system = nullptr;  // what the mapping keeps open (Windows: the mapping's handle)
  // While a new area is filled: its descriptor, its lock.
  int fd = -1;
  void* lock = nullptr;
};

enum class area_opened { existing, created, failed };

// Opens the area of the name. expected_size is the size a new area would
// have (shm_layout::area_size). Every wait is bounded by the budget; a
// failure says why (area_busy once the budget is spent).
area_opened open_area(const char* name, uint64_t expected_size, wait_budget& budget, area& out, db_failure& why);
// Gives a new area its size (shm_layout::area_size) and maps it for writing
// (bytes, length).
bool size_new_area(area& a, uint64_t area_size, db_failure& why);
// Marks the filled area complete, maps it read-only for its creator and lets
// the others in. keep_name false: the area serves its creator only and loses
// its name where names can be removed.
bool publish_area(area& a, const char* name, bool keep_name, db_failure& why);
// Ends a failed fill: the area is removed, so no other process ever uses it.
void discard_area(area& a, const char* name);
// Unmaps a mapping that open_area or publish_area gave.
void unmap_area(uint8_t* bytes, uint64_t length, void* system);

// Removes an area's name; a name that is not there is no failure. On Windows
// a named area lasts while a process holds it and cannot be removed: nothing
// happens there.
bool remove_area_name(const char* name, db_failure& why);
// One look at the name, without a link followed: the area it refers to now,
// and whether that is an area of this user that only this user may write.
bool area_at_name(const char* name, db_file_identity& id, bool& serves);
// The same look for the area's identity alone (no question of its owner).
bool area_named(const char* name, db_file_identity& id);
// The same through opening the name (links followed), without blocking.
bool area_opened_by_name(const char* name, db_file_identity& id, bool& serves);
// Removes the areas whose names share the first prefix_length bytes of name,
// name's own excepted (where names can be removed).
void remove_areas_sharing_prefix(const char* name, size_t prefix_length);

}  // namespace vorlaxen::platform

#endif
