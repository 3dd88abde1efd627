// Private images of database files (cache memory), and the copy of a file
// into memory that every memory mode makes.
#include "memory_copy.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "file_copy.h"
#include "format.h"

namespace vorlaxen::detail {

namespace {

// Files are copied in chunks of this size.
constexpr uint64_t COPY_CHUNK = uint64_t{1} << 20;

// Images of at least this size are placed on transparent huge pages where
// the system allows them on request: at hundreds of megabytes a lookup's
// every probe otherwise also misses the TLB.
constexpr uint64_t HUGE_PAGE = uint64_t{2} << 20;

// The length of the mapping that holds an image of size bytes and the zero
// byte after it.
uint64_t image_mapping_size(uint64_t size) {
  const uint64_t n = size + 1;
  return size >= HUGE_PAGE ? (n + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1) : n;
}

// A zeroed block of size bytes and one more, from a mapping of its own.
uint8_t* allocate_image(uint64_t size) {
  const uint64_t length = image_mapping_size(size);
  if (size < HUGE_PAGE) {
    void* p = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
  }
  // Mapped one huge page longer, then trimmed to a start on a huge-page
  // boundary, so that every page of the image can be a huge one.
  const size_t mapped = static_cast<size_t>(length + HUGE_PAGE);
  void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (start + HUGE_PAGE - 1) & ~static_cast<uintptr_t>(HUGE_PAGE - 1);
  if (aligned > start) ::munmap(p, aligned - start);
  const uintptr_t tail = aligned + length;
  if (start + mapped > tail) ::munmap(reinterpret_cast<void*>(tail), start + mapped - tail);
  // Advice only: without it the image is on ordinary pages.
  ::madvise(reinterpret_cast<void*>(aligned), static_cast<size_t>(length), MADV_HUGEPAGE);
  return reinterpret_cast<uint8_t*>(aligned);
}

void free_image(uint8_t* image, uint64_t size) {
  if (image != nullptr) ::munmap(image, static_cast<size_t>(image_mapping_size(size)));
}

bool read_fully(int fd, uint8_t* dst, uint64_t offset, uint64_t n, db_failure& why) {
  for (uint64_t done = 0; done < n;) {
    const ssize_t r = ::pread(fd, dst + done, static_cast<size_t>(n - done), static_cast<off_t>(offset + done));
    if (r > 0) {
      done += static_cast<uint64_t>(r);
    } else if (r == 0) {
      why = {db_error::file_changed, 0};  // cut short
      return false;
    } else if (errno != EINTR) {
      why = {db_error::system, errno};
      return false;
    }
  }
  return true;
}

// Whether the file's bytes are still those of the copy.
bool file_matches_copy(int fd, const uint8_t* copy, uint64_t size, db_failure& why) {
  uint8_t chunk[64 * 1024];
  for (uint64_t done = 0; done < size;) {
    const uint64_t n = std::min<uint64_t>(sizeof chunk, size - done);
    if (!read_fully(fd, chunk, done, n, why)) return false;
    if (std::memcmp(chunk, copy + done, static_cast<size_t>(n)) != 0) {
      why = {db_error::file_changed, 0};
      return false;
    }
    done += n;
  }
  return true;
}

}  // namespace

db_file_identity identity_of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
          st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
          static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

bool identity_of(int fd, db_file_identity& id, db_failure& why) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    why = {db_error::system, errno};
    return false;
  }
  id = identity_of(st);
  return true;
}

bool state_for_copy(int fd, db_file_identity& state, db_failure& why) {
  if (!identity_of(fd, state, why)) return false;
  if (state.size > format::MAX_FILE_SIZE) {
    why = {db_error::file_too_large, EFBIG};
    return false;
  }
  if (state.size == 0) {
    why = {db_error::empty_file, 0};
    return false;
  }
  return true;
}

// A copy taken between two equal states is the file as it was (a rewrite
// within one timestamp tick that keeps the size and the change time is the
// one change it cannot see). The change time alone also moves when the file
// is renamed over or unlinked, as the documented update does, which leaves
// the open file's bytes as they were, and when its times are set back after
// a rewrite (cp -p): when only the change time moved, the copy is compared
// with the file once more.
bool copy_unchanged_file(int fd, const db_file_identity& b, uint8_t* dst, const copy_progress& progress,
                         db_failure& why) {
  const uint64_t size = b.size;
  for (uint64_t done = 0; done < size;) {
    const uint64_t end = std::min(size, done + COPY_CHUNK);
    if (!read_fully(fd, dst + done, done, end - done, why)) return false;
    done = end;
    if (progress.report != nullptr) progress.report(progress.context, done, size);
  }
  db_file_identity a;
  if (!identity_of(fd, a, why)) return false;
  if (a == b) return true;
  if (!a.same_inode(b) || a.size != b.size || a.modified_ns != b.modified_ns) {
    why = {db_error::file_changed, 0};
    return false;
  }
  if (!file_matches_copy(fd, dst, size, why)) return false;
  // Unchanged while it was compared, too.
  db_file_identity last;
  if (!identity_of(fd, last, why)) return false;
  if (!last.same_inode(b) || last.size != b.size || last.modified_ns != b.modified_ns) {
    why = {db_error::file_changed, 0};
    return false;
  }
  return true;
}

bool make_file_image(int fd, const copy_progress& progress, memory_copy& out, db_failure& why) {
  db_file_identity before;
  if (!state_for_copy(fd, before, why)) return false;
  const uint64_t size = before.size;
  uint8_t* block = allocate_image(size);
  if (block == nullptr) {
    why = {db_error::out_of_memory, ENOMEM};
    return false;
  }
  if (!copy_unchanged_file(fd, before, block, progress, why)) {
    free_image(block, size);
    return false;
  }
  block[size] = 0;
  out.what = memory_copy::kind::image;
  out.base = block;
  out.length = size;
  out.source = before;
  add_search_index(out);
  return true;
}

void release_copy(memory_copy& copy) {
  drop_search_index(copy);
  if (copy.what == memory_copy::kind::image) {
    free_image(copy.base, copy.length);
  } else if (copy.what == memory_copy::kind::mapping && copy.base != nullptr) {
    ::munmap(copy.base, static_cast<size_t>(copy.length));
  }
  copy = memory_copy{};
}

}  // namespace vorlaxen::detail
