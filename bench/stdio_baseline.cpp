/*
 * Looks up an address by binary search straight on the file, keeping only header values in memory.
 * A successful open() has to come first; lookup() then narrows the row range by the index, finds
 * the row and hands its position to record(), which follows the row's offsets to the strings. The
 * reads share one stream position, so each helper seeks before it reads, and one object cannot
 * serve two lookups at once.
 */
#include "stdio_baseline.h"

#include <arpa/inet.h>

#include <cstring>

#include "format.h"

namespace vorlaxen::bench {

// Positions are 1-based: the header's values stand at their offset + 1.
constexpr uint32_t header_position(size_t offset) { return static_cast<uint32_t>(offset + 1); }

stdio_baseline::~stdio_baseline() {
  if (file_ != nullptr) std::fclose(file_);
}

bool stdio_baseline::open(const std::string& path) {
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) return false;
  namespace at = format::header;
  type_ = u8(header_position(at::DATABASE_TYPE));
  columns_ = u8(header_position(at::COLUMN_COUNT));
  v4_count_ = u32(header_position(at::IPV4_ROW_COUNT));
  v4_base_ = u32(header_position(at::IPV4_TABLE_BASE));
  v6_count_ = u32(header_position(at::IPV6_ROW_COUNT));
  v6_base_ = u32(header_position(at::IPV6_TABLE_BASE));
  // A base of 0 stands for no index; lookup() then searches the whole table.
  v4_index_ = u32(header_position(at::IPV4_INDEX_BASE));
  v6_index_ = u32(header_position(at::IPV6_INDEX_BASE));
  return true;
}

uint8_t stdio_baseline::u8(uint32_t position) {
  std::fseek(file_, static_cast<long>(position - 1), SEEK_SET);
  const int c = std::fgetc(file_);
  return c == EOF ? 0 : static_cast<uint8_t>(c);
}

// Little-endian: the bytes 01 02 00 00 give 513. A value cut off by the end of the file reads as
// 0, not as the bytes read so far.
uint32_t stdio_baseline::u32(uint32_t position) {
  std::fseek(file_, static_cast<long>(position - 1), SEEK_SET);
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const int c = std::fgetc(file_);
    if (c == EOF) return 0;
    v |= static_cast<uint32_t>(c) << (8 * i);
  }
  return v;
}

// Takes the stored bytes last to first, which turns the little-endian value into network order, so
// that memcmp with inet_pton's bytes compares as numbers.
void stdio_baseline::u128(uint8_t out[16], uint32_t position) {
  for (int i = 0; i < 16; ++i) out[i] = u8(position + 15 - i);
}

// Unlike the positions above, offset counts from 0; it names the length byte, and the text follows
// it.
std::string stdio_baseline::str(uint32_t offset) {
  std::fseek(file_, static_cast<long>(offset), SEEK_SET);
  const int n = std::fgetc(file_);
  if (n == EOF || n == 0) return {};
  std::string s(static_cast<size_t>(n), '\0');
  if (std::fread(s.data(), static_cast<size_t>(n), 1, file_) != 1) return {};
  return s;
}

std::string stdio_baseline::record(uint32_t row, bool all) {
  if (type_ > format::MAX_DATABASE_TYPE) return {};
  if (!all) {
    const int c = format::column_of(type_, format::COUNTRY_SHORT);
    return c == 0 ? std::string("NOT SUPPORTED") : str(u32(row + 4 * (c - 1)));
  }
  std::string out;
  for (int f = 0; f < format::TEXT_FIELDS; ++f) {
    const int c = format::column_of(type_, f);
    // The long country name has no column value of its own to follow: its string lies a fixed
    // shift past the offset read.
    std::string field =
        c == 0 ? std::string("NOT SUPPORTED")
               : str(u32(row + 4 * (c - 1)) + (f == format::COUNTRY_LONG ? format::COUNTRY_LONG_SHIFT : 0));
    out += field;
    out += '|';
  }
  return out;
}

std::string stdio_baseline::lookup(const char* text, bool all) {
  uint8_t a[16];
  if (inet_pton(AF_INET, text, a) == 1) {
    uint32_t v = static_cast<uint32_t>(a[0]) << 24 | a[1] << 16 | a[2] << 8 | a[3];
    if (v == 0xFFFFFFFFu) v = 0xFFFFFFFEu;
    uint64_t lo = 0, hi = v4_count_;
    if (v4_index_ != 0) {
      const uint32_t entry = v4_index_ + (v >> format::IPV4_INDEX_SHIFT) * format::INDEX_ENTRY_BYTES;
      lo = u32(entry);
      hi = u32(entry + 4);
    }
    const auto width = static_cast<uint32_t>(format::ipv4_row_width(columns_));
    while (lo <= hi) {
      const uint64_t mid = (lo + hi) / 2;
      const uint32_t row = v4_base_ + static_cast<uint32_t>(mid) * width;
      const uint32_t from = u32(row);
      // A row stores only its start; the next row's start is its end.
      const uint32_t to = u32(row + width);
      if (from <= v && v < to) return record(row, all);
      if (v < from) {
        // hi is unsigned, so mid - 1 would wrap at row 0 and the loop would go on.
        if (mid == 0) break;
        hi = mid - 1;
      } else {
        lo = mid + 1;
      }
    }
    return {};
  }
  if (inet_pton(AF_INET6, text, a) != 1 || v6_count_ == 0) return {};
  uint64_t lo = 0, hi = v6_count_;
  if (v6_index_ != 0) {
    const uint32_t k = static_cast<uint32_t>(a[0]) << 8 | a[1];
    lo = u32(v6_index_ + k * format::INDEX_ENTRY_BYTES);
    hi = u32(v6_index_ + k * format::INDEX_ENTRY_BYTES + 4);
  }
  const auto width = static_cast<uint32_t>(format::ipv6_row_width(columns_));
  while (lo <= hi) {
    const uint64_t mid = (lo + hi) / 2;
    const uint32_t row = v6_base_ + static_cast<uint32_t>(mid) * width;
    uint8_t from[16], to[16];
    u128(from, row);
    u128(to, row + width);
    // The start takes 16 bytes here, not 4. Moving the row by 12 lets record() use one formula:
    // column 2 is at 12 + 4 = 16, just after the start.
    if (std::memcmp(from, a, 16) <= 0 && std::memcmp(a, to, 16) < 0) return record(row + 12, all);
    if (std::memcmp(a, from, 16) < 0) {
      if (mid == 0) break;
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return {};
}

}  // namespace vorlaxen::bench
