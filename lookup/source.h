// Byte access shared by the readers, the records and the searches: the one
// place that knows where bytes come from and what is missing.
#ifndef VORLAXEN_LOOKUP_SOURCE_H
#define VORLAXEN_LOOKUP_SOURCE_H

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <unistd.h>

#include "format.h"
#include "vorlaxen.h"

namespace vorlaxen::detail {

// Offsets beyond a signed 32-bit number read as missing in every mode.
using format::MAX_OFFSET;

// Copies up to n bytes at file offset off into dst and returns how many exist.
// Bytes past the end of the file (or of the image, which is the file) are
// missing, so every mode gives the same bytes.
inline size_t fetch(const db_file& file, uint64_t off, uint8_t* dst, size_t n) {
  if (off > MAX_OFFSET) return 0;
  if (file.image != nullptr) {
    if (off >= file.image_size) return 0;
    const uint64_t left = file.image_size - off;
    const size_t got = left < n ? static_cast<size_t>(left) : n;
    std::memcpy(dst, file.image + off, got);
    return got;
  }
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(file.fd, dst + got, n - got, static_cast<off_t>(off + got));
    if (r > 0) {
      got += static_cast<size_t>(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return got;
}

// Reads the header values into the handle from its current source.
void read_header(db_handle* handle);

inline uint32_t load_u32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

// A string at a 0-based offset, without allocating: in the memory modes it
// points into the image, otherwise into scratch. Missing or partial strings
// are empty, as are strings of length 0.
struct text_view {
  const char* data;
  size_t size;
};

inline text_view read_text(const db_file& file, uint32_t offset, uint8_t (&scratch)[256]) {
  static const char empty[] = "";
  if (file.image != nullptr) {
    const uint64_t off = offset;
    if (off > MAX_OFFSET || off >= file.image_size) return {empty, 0};
    const size_t n = file.image[off];
    if (n == 0 || file.image_size - off - 1 < n) return {empty, 0};
    return {reinterpret_cast<const char*>(file.image + off + 1), n};
  }
  const size_t got = fetch(file, offset, scratch, sizeof scratch);
  if (got == 0) return {empty, 0};
  const size_t n = scratch[0];
  if (n == 0 || got - 1 < n) return {empty, 0};
  return {reinterpret_cast<const char*>(scratch + 1), n};
}

}  // namespace vorlaxen::detail

#endif
