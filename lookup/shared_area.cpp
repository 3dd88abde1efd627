// Shared-memory areas: a copy of a database file in a named area that every
// process asking for the same name uses while it exists (shm_layout.h says
// what an area holds). The platform layer finds a complete area or hands a
// new one, locked against the others, to this process to fill; nobody ever
// uses an area that is still being filled. Every wait of a mode choice is
// bounded (platform::wait_budget).
#include <cstring>

#include "file_copy.h"
#include "format.h"
#include "memory_copy.h"
#include "platform.h"
#include "search_index.h"
#include "shm_layout.h"

namespace vorlaxen::detail {

namespace {

// The mapping as a copy, with the area's device and inode, and the search
// structure the area holds when its header says it serves the file's bytes
// there (an area of an earlier version, or whose structure is of another
// version, is searched through the file's index). The structure stays part
// of the mapping: the copy does not own it.
void take_mapping(memory_copy& out, const platform::area& a) {
  out.what = memory_copy::kind::mapping;
  out.base = a.bytes;
  out.length = a.length;
  const uint64_t tail = shm_layout::tail_length(a.length);
  const shm_layout::area_source source =
      shm_layout::source_of(tail != 0 ? a.bytes + a.length - 1 - tail : nullptr, a.length);
  out.database_length = source.database_size;
  if (source.search_size != 0 &&
      !open_search_index(a.bytes + source.search_offset, source.search_size, source.database_size, out.search)) {
    out.search = search_index::view{};
  }
  out.source = a.id;
  out.system = a.system;
}

// Whether another file has been renamed over the path since the file open
// as fd was opened by it. A path that names nothing any more leaves the
// opened file as the only one.
bool replaced_at_its_path(const char* path, int fd) {
  if (path == nullptr) return false;
  db_file_identity at_path;
  db_file_identity opened;
  platform::file_kind kind;
  int error = 0;
  return platform::status_at(path, at_path, kind, error) && platform::status_of(fd, opened, kind, error) &&
         !at_path.same_inode(opened);
}

// Fills a newly created area from the file as it is now. On failure the
// area is removed again, so no other process ever uses it.
bool fill_new_area(const area_request& request, platform::area& a, memory_copy& out, db_failure& failure) {
  db_file_identity before;
  bool ok = state_for_copy(request.fd, before, failure);
  // Room for the largest structure the file's size allows, known before its
  // rows are read.
  const uint64_t room = ok ? search_index_room(before.size, request.search) : 0;
  const uint64_t size = shm_layout::area_size(before.size, room);
  ok = ok && platform::size_new_area(a, size, failure);
  bool replaced = false;
  if (ok) {
    ok = copy_unchanged_file(request.fd, before, a.bytes, request.progress, failure);
    // The structure from the checked copy, so that no process that uses the
    // area builds one; and which file the area holds, for those who look at
    // it (vorlaxen-shm).
    if (ok) {
      const uint64_t at = shm_layout::search_offset(before.size);
      const uint64_t built = build_search_index_within(a.bytes, before.size, room, a.bytes + at);
      shm_layout::write_source(a.bytes + size - 1 - shm_layout::SEARCH_RECORD, before.size, before, request.path, at,
                               built);
    }
    // Checked once the copy is made, just before the area counts as complete,
    // so a file replaced at any time up to here is seen. The one area of the
    // functions, filled from such a file, would serve the old file to every
    // process that opens the new one, also after the update's removal of
    // the old area (a replacement after this check is followed by it): it is
    // not filled. An area of a file's own serves only that file, but would
    // stay behind once the new file's filler has removed the earlier areas:
    // it serves this handle and loses its name.
    replaced = ok && replaced_at_its_path(request.path, request.fd);
    if (replaced && request.prefix_length == 0) {
      failure = {db_error::file_replaced, 0};
      ok = false;
    }
    ok = ok && platform::publish_area(a, request.name, !replaced, failure);
  }
  if (!ok) {
    platform::discard_area(a, request.name);
    return false;
  }
  take_mapping(out, a);
  if (!replaced && request.prefix_length != 0) {
    remove_earlier_areas(request.name, request.prefix_length, request.path, request.fd);
  }
  return true;
}

}  // namespace

bool map_shared_area(const area_request& request, memory_copy& out, db_failure& why) {
  // A file that cannot be copied is refused before the area is touched.
  db_file_identity now;
  if (!state_for_copy(request.fd, now, why)) return false;
  platform::wait_budget budget(request.fill_wait_ms, request.other_wait_ms);
  platform::area a;
  const uint64_t size = shm_layout::area_size(now.size, search_index_room(now.size, request.search));
  switch (platform::open_area(request.name, size, budget, a, why)) {
    case platform::area_opened::existing: take_mapping(out, a); return true;
    case platform::area_opened::created: return fill_new_area(request, a, out, why);
    case platform::area_opened::failed: break;
  }
  return false;
}

bool remove_area_name(const char* name, db_failure& why) { return platform::remove_area_name(name, why); }

}  // namespace vorlaxen::detail
