// Whether a database holds proxy data. The proxy status of a row with a
// country is 1 or 2 whatever its proxy type is; a file built from data
// without proxy types (a country or ASN set) therefore calls every address
// with a country a proxy. Callers show this beside the status: it reads the
// proxy-type column of the rows in blocks, until a row has a type, and the
// strings the rows point to once each.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "format.h"
#include "internal.h"
#include "vorlaxen.h"

namespace vorlaxen {

namespace {

// Bytes at a 0-based offset of what lookups read, as many as there are.
size_t read_at(const db_file& file, uint64_t offset, uint8_t* out, size_t size) {
  if (file.image != nullptr) {
    if (offset >= file.image_size) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, file.image_size - offset));
    std::memcpy(out, file.image + offset, n);
    return n;
  }
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(file.fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

// Whether the string at offset is a proxy type: neither empty nor "-" (a
// string not in the file whole reads as empty, as the readers give it).
bool names_a_type(const db_file& file, uint32_t offset) {
  uint8_t text[1 + format::MAX_STRING];
  if (read_at(file, offset, text, 1) != 1 || text[0] == 0) return false;
  const size_t n = text[0];
  if (read_at(file, uint64_t{offset} + 1, text + 1, n) != n) return false;
  return !(n == 1 && text[1] == '-');
}

bool family_holds_types(const db_handle* handle, int32_t family, unsigned column) {
  const db_header& h = handle->header;
  const uint64_t width = family == 4 ? format::ipv4_row_width(h.column_count) : format::ipv6_row_width(h.column_count);
  const uint64_t base = family == 4 ? h.ipv4_table_base : h.ipv6_table_base;
  const uint32_t rows = db_range_count(handle, family);
  if (rows == 0 || base == 0 || width == 0) return false;
  // Where the column's 4 bytes lie in a row: IPv6 rows count columns from
  // the last 4 bytes of their 16-byte address.
  const uint64_t at = (family == 4 ? 0 : 12) + (uint64_t{column} - 1) * 4;
  constexpr uint32_t BLOCK_ROWS = 4096;
  std::vector<uint8_t> block(static_cast<size_t>(BLOCK_ROWS * width));
  std::vector<uint32_t> dashes;  // string offsets seen to hold no type
  for (uint32_t first = 0; first < rows; first += BLOCK_ROWS) {
    const uint32_t count = std::min(BLOCK_ROWS, rows - first);
    const size_t got = read_at(handle->file, base - 1 + uint64_t{first} * width, block.data(), count * width);
    for (uint32_t r = 0; r < count; ++r) {
      const uint64_t o = r * width + at;
      const uint32_t offset = o + 4 <= got ? uint32_t{block[o]} | uint32_t{block[o + 1]} << 8 |
                                                 uint32_t{block[o + 2]} << 16 | uint32_t{block[o + 3]} << 24
                                           : 0;
      bool seen = false;
      for (uint32_t d : dashes) seen = seen || d == offset;
      if (seen) continue;
      if (names_a_type(handle->file, offset)) return true;
      if (dashes.size() < 64) dashes.push_back(offset);
    }
  }
  return false;
}

}  // namespace

int32_t db_proxy_data(const db_handle* handle) {
  if (handle == nullptr) return -1;
  const unsigned column = format::column_of(handle->header.database_type, format::PROXY_TYPE);
  if (column == 0) return 0;
  return family_holds_types(handle, 4, column) || family_holds_types(handle, 6, column) ? 1 : 0;
}

}  // namespace vorlaxen
