// The byte source of a lookup: the open file, or a memory image of it while
// a memory mode is in force, and the rules every read of it follows (what
// lies past the end, offsets beyond 31 bits, how a string is stored and
// where it ends).
#ifndef VORLAXEN_LOOKUP_DB_SOURCE_H
#define VORLAXEN_LOOKUP_DB_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format.h"
#include "platform.h"
#include "search_index.h"
#include "vorlaxen.h"

// The functions of a lookup's path that the compiler must inline even at
// -O2, where PHP builds the module (phpize's default flags), whatever its
// heuristics say: called, they cost the PHP lookups some 50 instructions.
#define VORLAXEN_ALWAYS_INLINE __attribute__((always_inline)) inline

namespace vorlaxen {

// Where the readers take their bytes from: the open file, or a memory image
// of it while a memory mode is in force. Reads past image_size give what a
// read past the end of the file gives.
struct db_file {
  int fd = -1;
  const uint8_t* image = nullptr;
  uint64_t image_size = 0;
  // The search structure beside the image, when it has one.
  detail::search_index::view search;
};

// Readers. Positions are 1-based, string offsets 0-based; what cannot be
// read is 0 or an empty string.
uint8_t read_u8(const db_file& file, uint32_t position);
uint32_t read_u32(const db_file& file, uint32_t position);
uint8_t* read_u128(uint8_t destination[16], const db_file& file, uint32_t position);
// A new string (release with std::free), or null when memory ran out.
char* read_str(const db_file& file, uint32_t offset);

namespace detail {

// Offsets beyond a signed 32-bit number read as missing in every mode.
using format::MAX_OFFSET;

// The two byte sources, with one small interface: the file's reads (file
// I/O mode) and the memory image (cache and shared memory), which the
// handle holds from the mode's choice on (file.image). A lookup takes its
// handle's source once, where it starts, and each read along its path is
// that source's; both give the same bytes. fetch copies up to n bytes at
// file offset off into dst and gives how many exist: bytes past the end of
// the file (or of the image, which is the file) and beyond MAX_OFFSET are
// missing.
struct file_reads {
  static constexpr bool IN_MEMORY = false;
  static size_t fetch(const db_file& file, uint64_t off, uint8_t* dst, size_t n) {
    if (off > MAX_OFFSET) return 0;
    return platform::read_at(file.fd, off, dst, n);
  }
};
struct memory_image {
  static constexpr bool IN_MEMORY = true;
  static size_t fetch(const db_file& file, uint64_t off, uint8_t* dst, size_t n) {
    if (off > MAX_OFFSET || off >= file.image_size) return 0;
    const uint64_t left = file.image_size - off;
    const size_t got = left < n ? static_cast<size_t>(left) : n;
    std::memcpy(dst, file.image + off, got);
    return got;
  }
};

// Whether the handle holds the memory image: the one place a lookup asks.
inline bool holds_image(const db_file& file) { return file.image != nullptr; }

// fetch from whichever source the handle holds, for the reads off the
// lookup path (the header, the ranges' walk).
inline size_t fetch(const db_file& file, uint64_t off, uint8_t* dst, size_t n) {
  return holds_image(file) ? memory_image::fetch(file, off, dst, n) : file_reads::fetch(file, off, dst, n);
}

using format::load_u32;

// Addresses in network order (most significant byte first).
inline uint32_t be32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
         static_cast<uint32_t>(b[3]);
}
inline uint64_t load_be64(const uint8_t* b) { return static_cast<uint64_t>(be32(b)) << 32 | be32(b + 4); }

// The string whose length byte is bytes[at], of which the first got bytes
// exist: a string that is missing or not there whole is empty, as is one of
// length 0. Every read of a string comes here.
inline text_ref string_at(const uint8_t* bytes, uint64_t got, uint64_t at) {
  static const char empty[] = "";
  if (at >= got) return {empty, 0};
  const uint32_t n = bytes[at];
  if (n == 0 || got - at - 1 < n) return {empty, 0};
  return {reinterpret_cast<const char*>(bytes + at + 1), n};
}

// The string at a 0-based offset in a memory image.
inline text_ref image_text(const db_file& file, uint64_t offset) {
  return string_at(file.image, offset > MAX_OFFSET ? 0 : file.image_size, offset);
}

// A string at a 0-based offset, without allocating: in the memory modes it
// points into the image, otherwise into scratch.
inline text_ref read_text(const db_file& file, uint32_t offset, uint8_t (&scratch)[format::MAX_STRING + 1]) {
  if (holds_image(file)) return image_text(file, offset);
  return string_at(scratch, fetch(file, offset, scratch, sizeof scratch), 0);
}

// The bytes at file offsets [start, start + asked) were asked for; the
// first got of them exist, the rest lie past the end of the file.
struct read_window {
  const uint8_t* bytes = nullptr;
  uint64_t start = 0;
  uint64_t asked = 0;
  uint64_t got = 0;

  bool covers(uint64_t off, uint64_t n) const { return bytes != nullptr && off >= start && off - start + n <= asked; }
  // The 32-bit value at off, which covers() must accept; 0 when any of its
  // bytes is missing.
  uint32_t u32(uint64_t off) const {
    const uint64_t i = off - start;
    return i + 4 > got ? 0 : load_u32(bytes + i);
  }
};

// A stored string ends at a zero byte within its length, as in a record.
inline size_t up_to_zero(const char* data, size_t size) {
  // A short one (a country code, a proxy type) by a loop in line, a longer
  // one by memchr.
  if (size <= 4) {
    for (size_t i = 0; i < size; ++i) {
      if (data[i] == 0) return i;
    }
    return size;
  }
  const void* zero = std::memchr(data, 0, size);
  return zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - data) : size;
}

}  // namespace detail

}  // namespace vorlaxen

#endif
