// One registry per process, behind one mutex. Lookups never come here: only
// opening, choosing a mode and closing do.
//
// Timestamps of the same tick. File systems stamp changes with a coarse
// clock, so a file rewritten within a few milliseconds of its copy can keep
// its identity. A copy therefore serves a later handle by identity only when
// the file's change time lies clearly before the copy began: any change after
// that moment gets a later change time and a new identity. A copy of a file
// that changed just before it began serves only the handles that asked for
// it while it was made; the next one copies the file again. A kept header
// serves by the same rule.
#include "image_registry.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <new>
#include <string>

#include "file_copy.h"
#include "format.h"
#include "platform.h"
#include "shm_layout.h"

namespace vorlaxen::detail {

namespace {

// Unused copies (and unused mappings of areas) kept for a later open, the
// most recently used.
constexpr size_t KEPT_UNUSED_IMAGES = 4;
constexpr size_t KEPT_UNUSED_AREAS = 4;
// Headers kept for a later open of their files, the most recently used.
constexpr size_t KEPT_HEADERS = 8;
constexpr size_t HEADER_BYTES = format::header::SIZE;
// How long before a copy began the file's last change must lie: many clock
// ticks, or two seconds where the file system keeps whole seconds only.
constexpr int64_t FINE_STAMP_MARGIN_NS = 100'000'000;
constexpr int64_t COARSE_STAMP_MARGIN_NS = 2'000'000'000;
// Longest wait for another thread's copy of the same file; then a handle
// makes a copy of its own.
constexpr auto COPY_WAIT = std::chrono::seconds(10);

int64_t now_ns() { return platform::wall_clock_ns(); }

enum class kind : uint8_t { image, area };

// A copy of a file or a mapping of an area. Entries live in a list, so a
// handle may point at its own.
struct entry {
  kind what = kind::image;
  db_file_identity id;  // an area: device and inode only
  std::string path;     // an image: the path of the handle that made it; an area: its name
  memory_copy copy;     // none while a placeholder
  int64_t copied_at = 0;
  size_t users = 0;
  uint64_t last_used = 0;
  search_structure_choice search = search_structure_choice::automatic;  // an image: the structure asked for
  bool copying = false;                                                 // a placeholder while one thread makes the copy
  bool stale = false;                                                   // no longer handed out; goes with its last user
};

// A file's header as one open read it, for the next opens of the same file.
struct kept_header {
  db_file_identity id;
  int64_t read_at = 0;     // when the read began
  uint64_t last_used = 0;  // 0: a free slot
  uint8_t size = 0;        // the header's bytes, or the file's if it is shorter
  uint8_t bytes[HEADER_BYTES] = {};
};

struct registry {
  std::mutex lock;
  std::condition_variable copied;
  std::list<entry> entries;
  kept_header headers[KEPT_HEADERS];
  uint64_t uses = 0;
  uint64_t loads = 0;
};

void before_fork();
void after_fork_in_parent();
void after_fork_in_child();

bool fork_handlers_set = false;

registry* make_registry() {
  auto* made = new registry;
  if (!fork_handlers_set) {
    platform::at_fork(before_fork, after_fork_in_parent, after_fork_in_child);
    fork_handlers_set = true;
  }
  return made;
}

// Made when the library is loaded, before any thread can ask for it. At the
// process's end (or the module's unloading) it goes only when no handle
// uses an image any more: a handle closed later still finds it.
registry* process_registry = make_registry();

registry& the_registry() {
  if (process_registry == nullptr) process_registry = make_registry();
  return *process_registry;
}

// No fork happens while another thread holds the lock; the child has no
// thread that could finish a copy under way.
void before_fork() { the_registry().lock.lock(); }
void after_fork_in_parent() { the_registry().lock.unlock(); }
void after_fork_in_child() {
  registry& r = the_registry();
  r.entries.remove_if([](const entry& e) { return e.copying; });
  r.lock.unlock();
}

// Whether the file's last change lies clearly before the moment, so that any
// change after it gives the file a new identity.
bool settled_before(const db_file_identity& id, int64_t moment) {
  const int64_t margin = id.changed_ns % 1'000'000'000 == 0 ? COARSE_STAMP_MARGIN_NS : FINE_STAMP_MARGIN_NS;
  return id.changed_ns < moment - margin;
}

bool trusted(const entry& e, int64_t asked_at) { return e.copied_at >= asked_at || settled_before(e.id, e.copied_at); }

// The header values from the bytes of the file's beginning.
db_header header_from(const uint8_t* bytes, uint64_t size) {
  return db_read_header(bytes, static_cast<size_t>(std::min<uint64_t>(size, HEADER_BYTES)));
}

// Up to n bytes from the file's beginning; how many were read.
size_t read_start(int fd, uint8_t* bytes, size_t n) { return platform::read_at(fd, 0, bytes, n); }

kept_header* kept_header_of(registry& r, const db_file_identity& id) {
  for (kept_header& h : r.headers) {
    if (h.last_used != 0 && h.id == id && settled_before(h.id, h.read_at)) return &h;
  }
  return nullptr;
}

// Keeps the header in the slot of an earlier state of the same file, or a
// free one, or the least recently used.
void keep_header(registry& r, const db_file_identity& id, int64_t read_at, const uint8_t* bytes, size_t size) {
  kept_header* slot = &r.headers[0];
  for (kept_header& h : r.headers) {
    if (h.last_used != 0 && h.id.same_inode(id)) {
      slot = &h;
      break;
    }
    if (h.last_used < slot->last_used) slot = &h;
  }
  slot->id = id;
  slot->read_at = read_at;
  slot->last_used = ++r.uses;
  slot->size = static_cast<uint8_t>(size);
  std::memcpy(slot->bytes, bytes, size);
}

void discard(registry& r, std::list<entry>::iterator it) {
  release_copy(it->copy);
  r.entries.erase(it);
}

// Hands the entry out no more; it goes now, or with its last user.
void retire(registry& r, std::list<entry>::iterator it) {
  if (it->users == 0 && !it->copying) {
    discard(r, it);
  } else {
    it->stale = true;
  }
}

void retire_where(registry& r, kind what, bool (*outdated)(const entry&, const void*), const void* arg) {
  for (auto it = r.entries.begin(); it != r.entries.end();) {
    auto next = std::next(it);
    if (it->what == what && !it->stale && outdated(*it, arg)) retire(r, it);
    it = next;
  }
}

struct opened_file {
  const db_file_identity* id;
  const char* path;
};

// An image of an earlier state of the file: the same inode changed in place,
// or another file at the same path.
bool earlier_state(const entry& e, const void* arg) {
  const auto* now = static_cast<const opened_file*>(arg);
  if (e.id == *now->id) return false;
  return e.id.same_inode(*now->id) || (now->path != nullptr && e.path == now->path);
}

// Keeps at most a few unused entries of the kind, dropping the least
// recently used.
void trim_unused(registry& r, kind what) {
  const size_t kept = what == kind::image ? KEPT_UNUSED_IMAGES : KEPT_UNUSED_AREAS;
  for (;;) {
    size_t unused = 0;
    auto oldest = r.entries.end();
    for (auto it = r.entries.begin(); it != r.entries.end(); ++it) {
      if (it->what != what || it->users != 0 || it->copying) continue;
      ++unused;
      if (oldest == r.entries.end() || it->last_used < oldest->last_used) oldest = it;
    }
    if (unused <= kept) return;
    discard(r, oldest);
  }
}

// search: an image made with that choice of search structure only.
std::list<entry>::iterator find(registry& r, kind what, const db_file_identity& id,
                                const search_structure_choice* search = nullptr) {
  for (auto it = r.entries.begin(); it != r.entries.end(); ++it) {
    if (it->what != what || it->stale || (search != nullptr && it->search != *search)) continue;
    if (what == kind::image ? it->id == id : it->id.same_inode(id)) return it;
  }
  return r.entries.end();
}

void use_entry(registry& r, entry& e, held_copy& out) {
  ++e.users;
  e.last_used = ++r.uses;
  out.copy = e.copy;
  out.share = &e;
}

// Whether the area's name still refers to the mapped area: one look at the
// name, without a link followed.
bool still_named(const entry& e) {
  db_file_identity now;
  return platform::area_named(e.path.c_str(), now) && now.same_inode(e.id);
}

// known: a name just looked at (its id null when it names nothing), so
// that mappings under that name are judged without another look.
bool unnamed(const entry& e, const void* arg) {
  const auto* known = static_cast<const opened_file*>(arg);
  if (known != nullptr && e.path == known->path) return known->id == nullptr || !e.id.same_inode(*known->id);
  return !still_named(e);
}

// Mappings of areas whose names were removed or now refer to newer areas
// (another file's area at the same path displaced them, or an operator
// removed them) serve no one new: the unused go now, the others with their
// last user. Without this a process that sees its file replaced again and
// again would keep every old area's memory.
void retire_unnamed_areas(registry& r, const opened_file* known = nullptr) {
  retire_where(r, kind::area, unnamed, known);
  trim_unused(r, kind::area);
}

// A mapping of another area under the same name: the name was removed or
// now refers to a newer area. Areas of other names (other files' own areas)
// stay.
bool not_this_area(const entry& e, const void* arg) {
  const auto* now = static_cast<const opened_file*>(arg);
  return e.path == now->path && (now->id == nullptr || !e.id.same_inode(*now->id));
}

}  // namespace

db_header header_at_open(int fd, const char* path, const db_file_identity& id) {
  const int64_t asked_at = now_ns();
  registry& r = the_registry();
  {
    std::lock_guard<std::mutex> guard(r.lock);
    const opened_file now = {&id, path};
    retire_where(r, kind::image, earlier_state, &now);
    auto it = find(r, kind::image, id);
    if (it != r.entries.end() && !it->copying && trusted(*it, asked_at)) {
      return header_from(it->copy.bytes(), it->copy.readable());
    }
    if (kept_header* kept = kept_header_of(r, id)) {
      kept->last_used = ++r.uses;
      return header_from(kept->bytes, kept->size);
    }
  }
  uint8_t bytes[HEADER_BYTES];
  const size_t got = read_start(fd, bytes, HEADER_BYTES);
  const db_header header = header_from(bytes, got);
  // A read cut short by an error is not kept.
  if (got != std::min<uint64_t>(HEADER_BYTES, id.size)) return header;
  std::lock_guard<std::mutex> guard(r.lock);
  keep_header(r, id, asked_at, bytes, got);
  return header;
}

bool hold_file_image(int fd, const char* path, const copy_progress& progress, search_structure_choice search,
                     held_copy& out, db_failure& why) {
  out = held_copy{};
  db_file_identity before;
  if (!identity_of(fd, before, why)) return false;
  const int64_t asked_at = now_ns();
  registry& r = the_registry();
  std::unique_lock<std::mutex> guard(r.lock);
  const opened_file now = {&before, path};
  retire_where(r, kind::image, earlier_state, &now);
  const auto deadline = std::chrono::steady_clock::now() + COPY_WAIT;
  bool placeholder = true;
  for (;;) {
    auto it = find(r, kind::image, before, &search);
    if (it == r.entries.end()) break;
    if (it->copying) {
      if (r.copied.wait_until(guard, deadline) == std::cv_status::timeout) {
        placeholder = false;  // copy without the registry
        break;
      }
      continue;
    }
    if (trusted(*it, asked_at)) {
      use_entry(r, *it, out);
      return true;
    }
    retire(r, it);  // too close to a change of the file: copy it again
    break;
  }
  entry* slot = nullptr;
  if (placeholder) {
    try {
      r.entries.emplace_back();
      slot = &r.entries.back();
      slot->id = before;
      slot->search = search;
      if (path != nullptr) slot->path = path;
      slot->copying = true;
      slot->copied_at = now_ns();
    } catch (const std::bad_alloc&) {
      if (slot != nullptr) r.entries.pop_back();
      slot = nullptr;
    }
  }
  guard.unlock();

  memory_copy made;
  const bool ok = make_file_image(fd, progress, search, made, why);
  db_file_identity after;
  db_failure ignored;
  const bool unchanged = ok && identity_of(fd, after, ignored) && after == before && made.length == before.size;

  guard.lock();
  if (ok) ++r.loads;
  if (slot != nullptr) {
    auto it = r.entries.begin();
    while (&*it != slot) ++it;
    if (unchanged && !slot->stale) {
      slot->copy = made;
      slot->copying = false;
      use_entry(r, *slot, out);
      trim_unused(r, kind::image);
      r.copied.notify_all();
      return true;
    }
    r.entries.erase(it);
    r.copied.notify_all();
  }
  // The holder keeps its own copy, or has none: nothing to hand out.
  if (ok) out.copy = made;
  return ok;
}

bool hold_shared_area(const area_request& request, held_copy& out, db_failure& why) {
  out = held_copy{};
  registry& r = the_registry();
  // The name refers to an area this process has mapped: one look at the
  // name, without a link followed. Anything else takes the full way.
  db_file_identity area;
  bool serves = false;
  if (platform::area_at_name(request.name, area, serves) && serves) {
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = find(r, kind::area, area);
    if (it != r.entries.end()) {
      const opened_file now = {&area, request.name};
      retire_where(r, kind::area, not_this_area, &now);
      use_entry(r, *it, out);
      retire_unnamed_areas(r, &now);
      return true;
    }
  }
  const bool named = platform::area_opened_by_name(request.name, area, serves);
  if (!named) area = db_file_identity{};
  {
    std::lock_guard<std::mutex> guard(r.lock);
    // A mapping of an area whose name is gone or replaced serves no one new.
    const opened_file now = {named ? &area : nullptr, request.name};
    retire_where(r, kind::area, not_this_area, &now);
    auto it = named && serves ? find(r, kind::area, area) : r.entries.end();
    if (it != r.entries.end()) {
      use_entry(r, *it, out);
      retire_unnamed_areas(r, &now);
      return true;
    }
  }
  memory_copy made;
  if (!map_shared_area(request, made, why)) return false;
  // The name may have moved on while this thread mapped the area (removed,
  // refilled by another): such a mapping serves this holder only, so that it
  // is not kept for later opens after the others have let go of its kind.
  db_file_identity now;
  if (!platform::area_at_name(request.name, now, serves) || !now.same_inode(made.source)) {
    out.copy = made;
    return true;
  }
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = find(r, kind::area, made.source);
  if (it != r.entries.end()) {
    // Another thread mapped the same area meanwhile: one mapping serves both.
    release_copy(made);
  } else {
    try {
      r.entries.emplace_back();
    } catch (const std::bad_alloc&) {
      out.copy = made;  // the holder keeps its own mapping
      return true;
    }
    it = std::prev(r.entries.end());
    it->what = kind::area;
    it->path = request.name;
    it->id.device = made.source.device;
    it->id.inode = made.source.inode;
    it->copy = made;
  }
  use_entry(r, *it, out);
  // A fill of a file's own area has just removed the names of the areas of
  // earlier files at its path.
  const opened_file named_now = {&now, request.name};
  retire_unnamed_areas(r, &named_now);
  return true;
}

void let_go(held_copy& held) {
  auto* share = static_cast<entry*>(held.share);
  if (share == nullptr) {
    release_copy(held.copy);
    held = held_copy{};
    return;
  }
  held = held_copy{};
  registry& r = the_registry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.entries.begin();
  while (&*it != share) ++it;
  if (--it->users > 0) return;
  // A mapping whose name has moved on since its last hold goes at this
  // process's next hold of an area (retire_unnamed_areas), without a look at
  // the name here: a site lets its handle go and holds the next one in
  // every request. Until then it is one of the few unused ones kept.
  if (it->stale) {
    discard(r, it);
  } else {
    trim_unused(r, it->what);
  }
}

registry_counts registry_state() {
  registry& r = the_registry();
  std::lock_guard<std::mutex> guard(r.lock);
  registry_counts counts;
  for (const entry& e : r.entries) {
    if (e.copying) continue;
    if (e.what == kind::image) {
      ++counts.images;
      if (e.users > 0) ++counts.images_in_use;
    } else {
      ++counts.areas;
    }
  }
  counts.loads = r.loads;
  return counts;
}

namespace {

// At the end of the process (or when the module is unloaded) the unused
// images and mappings go.
struct release_at_exit {
  ~release_at_exit() {
    registry& r = the_registry();
    {
      std::lock_guard<std::mutex> guard(r.lock);
      for (auto it = r.entries.begin(); it != r.entries.end();) {
        auto next = std::next(it);
        if (it->users == 0 && !it->copying) discard(r, it);
        it = next;
      }
      if (!r.entries.empty()) return;
    }
    delete process_registry;
    process_registry = nullptr;
  }
} release_unused_at_exit;

}  // namespace

}  // namespace vorlaxen::detail
