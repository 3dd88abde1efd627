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

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <list>
#include <mutex>
#include <new>
#include <string>

#include "internal.h"

namespace vorlaxen::detail {

namespace {

// Unused copies (and unused mappings of areas) kept for a later open, the
// most recently used.
constexpr size_t KEPT_UNUSED_IMAGES = 4;
constexpr size_t KEPT_UNUSED_AREAS = 4;
// Headers kept for a later open of their files, the most recently used.
constexpr size_t KEPT_HEADERS = 8;
constexpr size_t HEADER_BYTES = 29;
// How long before a copy began the file's last change must lie: many clock
// ticks, or two seconds where the file system keeps whole seconds only.
constexpr int64_t FINE_STAMP_MARGIN_NS = 100'000'000;
constexpr int64_t COARSE_STAMP_MARGIN_NS = 2'000'000'000;
// Longest wait for another thread's copy of the same file; then a handle
// makes a copy of its own.
constexpr auto COPY_WAIT = std::chrono::seconds(10);

struct file_identity {
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;

  bool same_inode(const file_identity& o) const { return dev == o.dev && ino == o.ino; }
  bool operator==(const file_identity& o) const {
    return same_inode(o) && size == o.size && mtime_ns == o.mtime_ns && ctime_ns == o.ctime_ns;
  }
  bool operator!=(const file_identity& o) const { return !(*this == o); }
};

int64_t ns_of(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

file_identity identity_of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
          static_cast<int64_t>(st.st_size), ns_of(st.st_mtim), ns_of(st.st_ctim)};
}

bool identity_of(int fd, file_identity& id) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  id = identity_of(st);
  return true;
}

int64_t now_ns() {
  struct timespec t;
  ::clock_gettime(CLOCK_REALTIME, &t);
  return ns_of(t);
}

enum class kind : uint8_t { image, area };

// A copy of a file or a mapping of an area. Entries live in a list, so a
// handle may point at its own.
struct entry {
  kind what = kind::image;
  file_identity id;  // an area: device and inode only
  std::string path;  // an image: the path of the handle that made it; an area: its name
  uint8_t* bytes = nullptr;
  uint64_t size = 0;  // an image: the file's size; an area: the mapping's
  int64_t copied_at = 0;
  size_t users = 0;
  uint64_t last_used = 0;
  bool copying = false;  // a placeholder while one thread makes the copy
  bool stale = false;    // no longer handed out; goes with its last user
};

// A file's header as one open read it, for the next opens of the same file.
struct kept_header {
  file_identity id;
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
    ::pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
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
bool settled_before(const file_identity& id, int64_t moment) {
  const int64_t margin = id.ctime_ns % 1'000'000'000 == 0 ? COARSE_STAMP_MARGIN_NS : FINE_STAMP_MARGIN_NS;
  return id.ctime_ns < moment - margin;
}

bool trusted(const entry& e, int64_t asked_at) {
  return e.copied_at >= asked_at || settled_before(e.id, e.copied_at);
}

// The header values from the bytes of the file's beginning.
void header_from(db_handle* handle, const uint8_t* bytes, uint64_t size) {
  const db_file own = handle->file;
  handle->file = db_file{-1, bytes, size};
  read_header(handle);
  handle->file = own;
}

kept_header* kept_header_of(registry& r, const file_identity& id) {
  for (kept_header& h : r.headers) {
    if (h.last_used != 0 && h.id == id && settled_before(h.id, h.read_at)) return &h;
  }
  return nullptr;
}

// Keeps the header in the slot of an earlier state of the same file, or a
// free one, or the least recently used.
void keep_header(registry& r, const file_identity& id, int64_t read_at, const uint8_t* bytes, size_t size) {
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
  if (it->what == kind::image) {
    free_image(it->bytes, it->size);
  } else if (it->bytes != nullptr) {
    ::munmap(it->bytes, it->size);
  }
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
  const file_identity* id;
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

std::list<entry>::iterator find(registry& r, kind what, const file_identity& id) {
  for (auto it = r.entries.begin(); it != r.entries.end(); ++it) {
    if (it->what != what || it->stale) continue;
    if (what == kind::image ? it->id == id : it->id.same_inode(id)) return it;
  }
  return r.entries.end();
}

void use_entry(registry& r, entry& e, db_handle* handle) {
  ++e.users;
  e.last_used = ++r.uses;
  handle->registry_share = &e;
  handle->file.image = e.bytes;
  handle->file.image_size = e.what == kind::image ? e.size : e.size - 1;
  handle->storage_mode = e.what == kind::image ? LOOKUP_CACHE_MEMORY : LOOKUP_SHARED_MEMORY;
  // The header must describe the bytes the lookups read.
  read_header(handle);
}

// The area's name as it is now, opened without blocking on whatever the name
// holds.
bool area_now(const char* name, struct stat& st) {
  const int fd = ::shm_open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::fstat(fd, &st) == 0;
  ::close(fd);
  return ok;
}

// The device and inode of the object mapped at the address, from the
// process's map.
bool mapping_identity(const void* mapping, file_identity& id) {
  FILE* maps = std::fopen("/proc/self/maps", "re");
  if (maps == nullptr) return false;
  bool found = false;
  char* line = nullptr;
  size_t capacity = 0;
  while (!found && ::getline(&line, &capacity, maps) > 0) {
    unsigned long start = 0;
    unsigned long end = 0;
    unsigned long long offset = 0;
    unsigned major_number = 0;
    unsigned minor_number = 0;
    unsigned long long inode = 0;
    if (std::sscanf(line, "%lx-%lx %*s %llx %x:%x %llu", &start, &end, &offset, &major_number,
                    &minor_number, &inode) == 6 &&
        start == reinterpret_cast<uintptr_t>(mapping)) {
      id.dev = static_cast<uint64_t>(makedev(major_number, minor_number));
      id.ino = inode;
      found = offset == 0;
    }
  }
  std::free(line);
  std::fclose(maps);
  return found;
}

// Whether the area's name still refers to the mapped area: one look at the
// name, without a link followed.
bool still_named(const entry& e) {
  char name_path[sizeof "/dev/shm" + 64];
  if (std::snprintf(name_path, sizeof name_path, "/dev/shm%s", e.path.c_str()) >= static_cast<int>(sizeof name_path)) {
    return false;
  }
  struct stat st;
  return ::lstat(name_path, &st) == 0 && identity_of(st).same_inode(e.id);
}

bool unnamed(const entry& e, const void*) { return !still_named(e); }

// Mappings of areas whose names were removed or now refer to newer areas
// (another file's area at the same path displaced them, or an operator
// removed them) serve no one new: the unused go now, the others with their
// last user. Without this a process that sees its file replaced again and
// again would keep every old area's memory.
void retire_unnamed_areas(registry& r) {
  retire_where(r, kind::area, unnamed, nullptr);
  trim_unused(r, kind::area);
}

bool area_serves(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A mapping of another area under the same name: the name was removed or
// now refers to a newer area. Areas of other names (other files' own areas)
// stay.
bool not_this_area(const entry& e, const void* arg) {
  const auto* now = static_cast<const opened_file*>(arg);
  return e.path == now->path && (now->id == nullptr || !e.id.same_inode(*now->id));
}

}  // namespace

void read_header_at_open(db_handle* handle, const char* path, const struct stat& st) {
  const file_identity id = identity_of(st);
  handle->opened_path = ::strdup(path);
  const int64_t asked_at = now_ns();
  registry& r = the_registry();
  {
    std::lock_guard<std::mutex> guard(r.lock);
    const opened_file now = {&id, path};
    retire_where(r, kind::image, earlier_state, &now);
    auto it = find(r, kind::image, id);
    if (it != r.entries.end() && !it->copying && trusted(*it, asked_at)) {
      header_from(handle, it->bytes, it->size);
      return;
    }
    if (kept_header* kept = kept_header_of(r, id)) {
      kept->last_used = ++r.uses;
      header_from(handle, kept->bytes, kept->size);
      return;
    }
  }
  uint8_t bytes[HEADER_BYTES];
  const size_t got = fetch(handle->file, 0, bytes, HEADER_BYTES);
  header_from(handle, bytes, got);
  // A read cut short by an error is not kept.
  if (got != std::min<uint64_t>(HEADER_BYTES, static_cast<uint64_t>(id.size))) return;
  std::lock_guard<std::mutex> guard(r.lock);
  keep_header(r, id, asked_at, bytes, got);
}

int32_t choose_cache_memory(db_handle* handle) {
  file_identity before;
  // load_cache_memory reports what keeps the file from being copied.
  if (!identity_of(handle->file.fd, before)) return load_cache_memory(handle);
  const int64_t asked_at = now_ns();
  registry& r = the_registry();
  std::unique_lock<std::mutex> guard(r.lock);
  const opened_file now = {&before, handle->opened_path};
  retire_where(r, kind::image, earlier_state, &now);
  const auto deadline = std::chrono::steady_clock::now() + COPY_WAIT;
  bool placeholder = true;
  for (;;) {
    auto it = find(r, kind::image, before);
    if (it == r.entries.end()) break;
    if (it->copying) {
      if (r.copied.wait_until(guard, deadline) == std::cv_status::timeout) {
        placeholder = false;  // copy without the registry
        break;
      }
      continue;
    }
    if (trusted(*it, asked_at)) {
      use_entry(r, *it, handle);
      return 0;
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
      if (handle->opened_path != nullptr) slot->path = handle->opened_path;
      slot->copying = true;
      slot->copied_at = now_ns();
    } catch (const std::bad_alloc&) {
      if (slot != nullptr) r.entries.pop_back();
      slot = nullptr;
    }
  }
  guard.unlock();

  const int32_t result = load_cache_memory(handle);
  file_identity after;
  const bool unchanged = result == 0 && handle->memory_image != nullptr && identity_of(handle->file.fd, after) &&
                         after == before && handle->file.image_size == static_cast<uint64_t>(before.size);

  guard.lock();
  if (result == 0) ++r.loads;
  if (slot != nullptr) {
    auto it = r.entries.begin();
    while (&*it != slot) ++it;
    if (unchanged && !slot->stale) {
      slot->bytes = handle->memory_image;
      slot->size = handle->memory_image_size;
      slot->copying = false;
      handle->memory_image = nullptr;
      handle->memory_image_size = 0;
      ++slot->users;
      slot->last_used = ++r.uses;
      handle->registry_share = slot;
      trim_unused(r, kind::image);
    } else {
      // The handle keeps its own copy, or has none: nothing to hand out.
      r.entries.erase(it);
    }
    r.copied.notify_all();
  }
  return result;
}

int32_t choose_shared_memory(db_handle* handle) {
  registry& r = the_registry();
  struct stat st;
  // The name refers to an area this process has mapped: one look at the
  // name, without a link followed. Anything else takes the full way.
  char name_path[sizeof "/dev/shm" + sizeof handle->area_name];
  std::snprintf(name_path, sizeof name_path, "/dev/shm%s", handle->area_name);
  if (::lstat(name_path, &st) == 0 && area_serves(st)) {
    const file_identity area = identity_of(st);
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = find(r, kind::area, area);
    if (it != r.entries.end()) {
      const opened_file now = {&area, handle->area_name};
      retire_where(r, kind::area, not_this_area, &now);
      use_entry(r, *it, handle);
      retire_unnamed_areas(r);
      return 0;
    }
  }
  const bool named = area_now(handle->area_name, st);
  const file_identity area = named ? identity_of(st) : file_identity{};
  {
    std::lock_guard<std::mutex> guard(r.lock);
    // A mapping of an area whose name is gone or replaced serves no one new.
    const opened_file now = {named ? &area : nullptr, handle->area_name};
    retire_where(r, kind::area, not_this_area, &now);
    auto it = named && area_serves(st) ? find(r, kind::area, area) : r.entries.end();
    if (it != r.entries.end()) {
      use_entry(r, *it, handle);
      retire_unnamed_areas(r);
      return 0;
    }
  }
  const int32_t result = load_shared_memory(handle);
  file_identity mapped;
  if (result != 0 || handle->shared_mapping == nullptr || !mapping_identity(handle->shared_mapping, mapped)) {
    return result;
  }
  // The name may have moved on while this thread mapped the area (removed,
  // refilled by another): such a mapping serves this handle only, so that it
  // is not kept for later opens after the others have let go of its kind.
  struct stat now;
  if (::lstat(name_path, &now) != 0 || !identity_of(now).same_inode(mapped)) return result;
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = find(r, kind::area, mapped);
  if (it != r.entries.end()) {
    // Another thread mapped the same area meanwhile: one mapping serves both.
    ::munmap(handle->shared_mapping, handle->shared_mapping_size);
  } else {
    try {
      r.entries.emplace_back();
    } catch (const std::bad_alloc&) {
      return result;  // the handle keeps its own mapping
    }
    it = std::prev(r.entries.end());
    it->what = kind::area;
    it->path = handle->area_name;
    it->id.dev = mapped.dev;
    it->id.ino = mapped.ino;
    it->bytes = static_cast<uint8_t*>(handle->shared_mapping);
    it->size = handle->shared_mapping_size;
  }
  handle->shared_mapping = nullptr;
  handle->shared_mapping_size = 0;
  use_entry(r, *it, handle);
  // A fill of a file's own area has just removed the names of the areas of
  // earlier files at its path.
  retire_unnamed_areas(r);
  return result;
}

void release_held_image(db_handle* handle) {
  std::free(handle->opened_path);
  handle->opened_path = nullptr;
  auto* share = static_cast<entry*>(handle->registry_share);
  if (share == nullptr) return;
  handle->registry_share = nullptr;
  handle->file.image = nullptr;
  handle->file.image_size = 0;
  registry& r = the_registry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.entries.begin();
  while (&*it != share) ++it;
  if (--it->users > 0) return;
  if (it->stale || (it->what == kind::area && !still_named(*it))) {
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
