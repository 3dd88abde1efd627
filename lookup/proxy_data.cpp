// Whether a database holds proxy data. The proxy status of a row with a
// country is 1 or 2 whatever its proxy type is; a file built from data
// without proxy types (a country or ASN set) therefore calls every address
// with a country a proxy. Callers show this beside the status: it reads the
// proxy-type column of the rows in blocks, until a row has a type, and the
// strings the rows point to once each.
#include <algorithm>
#include <new>
#include <vector>

#include "db_handle.h"
#include "db_source.h"
#include "format.h"
#include "row_table.h"
#include "vorlaxen.h"

namespace vorlaxen {

namespace {

// Whether the string at offset is a proxy type: neither empty nor "-" (a
// string not in the file whole reads as empty, as the readers give it).
bool names_a_type(const db_file& file, uint32_t offset) {
  uint8_t scratch[format::MAX_STRING + 1];
  const text_ref text = detail::read_text(file, offset, scratch);
  return text.size != 0 && !(text.size == 1 && text.data[0] == '-');
}

// column_at: where the proxy-type column lies in a row's columns, in bytes.
template <typename Key>
bool family_holds_types(const db_handle* handle, uint32_t column_at) {
  const auto t = detail::row_table<Key>::of(handle->header);
  const uint64_t width = t.width;
  const uint32_t rows = t.rows;
  if (rows == 0 || t.base == 0 || width == 0) return false;
  const uint64_t at = detail::row_table<Key>::COLUMNS_SHIFT + column_at;
  constexpr uint32_t BLOCK_ROWS = 4096;
  std::vector<uint8_t> block(static_cast<size_t>(BLOCK_ROWS * width));
  std::vector<uint32_t> dashes;  // string offsets seen to hold no type
  for (uint32_t first = 0; first < rows; first += BLOCK_ROWS) {
    const uint32_t count = std::min(BLOCK_ROWS, rows - first);
    const size_t got = detail::fetch(handle->file, t.base - 1 + uint64_t{first} * width, block.data(), count * width);
    for (uint32_t r = 0; r < count; ++r) {
      const uint64_t o = r * width + at;
      const uint32_t offset = o + 4 <= got ? detail::load_u32(block.data() + o) : 0;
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
  const int type = handle->header.database_type;
  if (format::column_of(type, format::PROXY_TYPE) == 0) return 0;
  const uint32_t column_at = detail::COLUMN_BYTES.at[type][format::PROXY_TYPE];
  // The rows are read into a block of memory: without it, no answer.
  try {
    return family_holds_types<uint32_t>(handle, column_at) || family_holds_types<detail::u128>(handle, column_at);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

}  // namespace vorlaxen
