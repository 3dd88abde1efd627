/*
 * Loads a database file whole and answers lookups by binary search over its range starts. load
 * keeps the bytes and fills arrays that run in parallel per address family: entry i of the starts,
 * country pointers and row pointers describes the same row. country and find use the index on the
 * top 16 bits to narrow the search, and all builds on find to read every field. Lookups need one
 * successful load first, and their answers point into bytes_, so they last no longer than the
 * object's bytes.
 */
#include "floor.h"

#include <arpa/inet.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "format.h"

namespace vorlaxen::bench {

namespace {

using format::load_u32;

// Row bounds per top-16-bit key: the row that holds the key's first address,
// and one past the last row that starts within the key.
template <typename T, typename Key>
void build_index(const std::vector<T>& starts, Key first_of, std::vector<uint32_t>& lo, std::vector<uint32_t>& hi) {
  lo.resize(65536);
  hi.resize(65536);
  for (uint32_t k = 0; k < 65536; ++k) {
    // With starts {0, 0x18000, 0x30000}, key 1 begins at 0x10000: the first start above it is
    // entry 1, so lo is 0. The first start not below 0x20000 is entry 2, so hi is 2, and the
    // search covers entries 0 and 1.
    const auto b = std::upper_bound(starts.begin(), starts.end(), first_of(k));
    lo[k] = static_cast<uint32_t>(std::max<ptrdiff_t>(0, b - starts.begin() - 1));
    // The last key has no successor: shifting 65536 into place would wrap to 0 and give an empty
    // range.
    const auto e = k == 65535 ? starts.end() : std::lower_bound(starts.begin(), starts.end(), first_of(k + 1));
    hi[k] = static_cast<uint32_t>(e - starts.begin());
  }
}

}  // namespace

bool floor_lookup::load(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  namespace at = format::header;
  if (bytes_.size() < at::SIZE) {
    error = path + " is too short";
    return false;
  }
  const uint8_t* b = bytes_.data();
  const int type = b[at::DATABASE_TYPE];
  const uint32_t columns = b[at::COLUMN_COUNT];
  const int country_column = format::column_of(type, format::COUNTRY_SHORT);
  const uint64_t v4_rows = load_u32(b + at::IPV4_ROW_COUNT) + uint64_t{1};  // the last row closes the table
  const uint32_t v4_base = load_u32(b + at::IPV4_TABLE_BASE);
  const uint32_t v6_count = load_u32(b + at::IPV6_ROW_COUNT);
  const uint32_t v6_base = load_u32(b + at::IPV6_TABLE_BASE);
  const uint64_t v4_width = format::ipv4_row_width(columns);
  const uint64_t v6_width = format::ipv6_row_width(columns);
  columns_ = static_cast<int>(columns);
  country_column_ = country_column;
  if (country_column == 0) {
    error = path + ": the database type stores no country";
    return false;
  }
  // Table bases count from 1, so a base of 0 has to be refused before the subtraction. The sums
  // are done in 64 bits so that large counts cannot wrap past the size check.
  if (v4_base == 0 || (v4_base - 1) + v4_rows * v4_width > bytes_.size() ||
      (v6_count != 0 && (v6_base == 0 || (v6_base - 1) + (v6_count + uint64_t{1}) * v6_width > bytes_.size()))) {
    error = path + ": tables outside the file";
    return false;
  }
  for (uint64_t r = 0; r < v4_rows; ++r) {
    const uint8_t* row = b + (v4_base - 1) + r * v4_width;
    v4_starts_.push_back(load_u32(row));
    // Column c of an IPv4 row lies 4 * (c - 1) bytes in, column 1 being the range start. The value
    // there is an offset from the start of the file.
    v4_country_.push_back(b + load_u32(row + 4 * (country_column - 1)));
    v4_rows_.push_back(row);
  }
  build_index(
      v4_starts_, [](uint32_t k) { return k << 16; }, v4_lo_, v4_hi_);
  if (v6_count != 0) {
    for (uint64_t r = 0; r <= v6_count; ++r) {
      const uint8_t* row = b + (v6_base - 1) + r * v6_width;
      u128 start = 0;
      // The start is stored lowest byte first, so reading from byte 15 down leaves byte 0 in the
      // lowest place.
      for (int i = 15; i >= 0; --i) start = start << 8 | row[i];
      v6_starts_.push_back(start);
      v6_country_.push_back(b + load_u32(row + 12 + 4 * (country_column - 1)));
      // An IPv6 start takes 16 bytes instead of 4. Moving the pointer on by 12 lets all use the
      // same column arithmetic for both families.
      v6_rows_.push_back(row + 12);
    }
    build_index(
        v6_starts_, [](uint32_t k) { return static_cast<u128>(k) << 112; }, v6_lo_, v6_hi_);
  }
  return true;
}

country_code floor_lookup::country(const char* text) const {
  uint8_t a[16];
  const uint8_t* code = nullptr;
  if (inet_pton(AF_INET, text, a) == 1) {
    const uint32_t v = static_cast<uint32_t>(a[0]) << 24 | a[1] << 16 | a[2] << 8 | a[3];
    const uint32_t k = v >> 16;
    const auto it = std::upper_bound(v4_starts_.begin() + v4_lo_[k], v4_starts_.begin() + v4_hi_[k], v);
    // upper_bound gives the first start above v, so the row before it holds the address. If no
    // start in the bounds is above v, that is the last row within them.
    code = v4_country_[it - v4_starts_.begin() - 1];
  } else if (inet_pton(AF_INET6, text, a) == 1 && !v6_starts_.empty()) {
    u128 v = 0;
    for (int i = 0; i < 16; ++i) v = v << 8 | a[i];
    const uint32_t k = static_cast<uint32_t>(v >> 112);
    const auto it = std::upper_bound(v6_starts_.begin() + v6_lo_[k], v6_starts_.begin() + v6_hi_[k], v);
    code = v6_country_[it - v6_starts_.begin() - 1];
  } else {
    return {"", 0};
  }
  // Strings carry their length in the first byte and have no terminator to rely on: the bytes 2,
  // 'D', 'E' give a size of 2 and the text DE.
  return {reinterpret_cast<const char*>(code + 1), code[0]};
}

const uint8_t* floor_lookup::find(const char* text, bool& ipv6) const {
  uint8_t a[16];
  ipv6 = false;
  if (inet_pton(AF_INET, text, a) == 1) {
    const uint32_t v = static_cast<uint32_t>(a[0]) << 24 | a[1] << 16 | a[2] << 8 | a[3];
    const uint32_t k = v >> 16;
    const auto it = std::upper_bound(v4_starts_.begin() + v4_lo_[k], v4_starts_.begin() + v4_hi_[k], v);
    return v4_rows_[it - v4_starts_.begin() - 1];
  }
  if (inet_pton(AF_INET6, text, a) == 1 && !v6_starts_.empty()) {
    ipv6 = true;
    u128 v = 0;
    for (int i = 0; i < 16; ++i) v = v << 8 | a[i];
    const uint32_t k = static_cast<uint32_t>(v >> 112);
    const auto it = std::upper_bound(v6_starts_.begin() + v6_lo_[k], v6_starts_.begin() + v6_hi_[k], v);
    return v6_rows_[it - v6_starts_.begin() - 1];
  }
  return nullptr;
}

// The caller provides room for columns_ entries. With 4 columns, columns 2 to 4 fill entries 0 to
// 2 and the country's long name fills entry 3.
int floor_lookup::all(const char* text, country_code* fields) const {
  bool ipv6;
  const uint8_t* row = find(text, ipv6);
  if (row == nullptr) return 0;
  const uint8_t* b = bytes_.data();
  for (int c = 2; c <= columns_; ++c) {
    const uint8_t* s = b + load_u32(row + 4 * (c - 1));
    fields[c - 2] = {reinterpret_cast<const char*>(s + 1), s[0]};
  }
  // The country's long name lies 3 bytes after its code.
  const uint8_t* code = b + load_u32(row + 4 * (country_column_ - 1));
  // The code takes a length byte and two letters, so byte 3 is the long name's length and its text
  // starts at byte 4.
  fields[columns_ - 1] = {reinterpret_cast<const char*>(code + 4), code[3]};
  return columns_;
}

}  // namespace vorlaxen::bench
