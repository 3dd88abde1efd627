// A family's table of rows as the header places it, the one description
// every search (file reads, the memory image, the batch, the network
// answer, the search structure's build) takes: where the table starts, how
// wide a row is, how a range start is read and what missing bytes read as,
// the step from a row's start to its columns, the index entry of an
// address, and where each field's column lies in a row by database type.
#ifndef VORLAXEN_LOOKUP_ROW_TABLE_H
#define VORLAXEN_LOOKUP_ROW_TABLE_H

#include <cstddef>
#include <cstdint>

#include "db_source.h"
#include "format.h"
#include "vorlaxen.h"

namespace vorlaxen::detail {

using u128 = unsigned __int128;

inline uint64_t load_u64(const uint8_t* b) {
  return static_cast<uint64_t>(load_u32(b)) | static_cast<uint64_t>(load_u32(b + 4)) << 32;
}

// The table of one family, its range starts read as Key: IPv4 (32-bit
// starts of 4 bytes) or IPv6 (128-bit starts of 16 bytes). Row r starts at
// position base + r * width (1-based, in 32-bit arithmetic as the format
// defines positions); rows + 1 rows stand in the table, the last the
// closing row.
template <typename Key>
struct row_table {
  static constexpr bool IPV4 = sizeof(Key) == 4;
  static constexpr int FAMILY = IPV4 ? 0 : 1;  // the search structure's numbering
  static constexpr uint32_t START_BYTES = IPV4 ? format::IPV4_START_BYTES : format::IPV6_START_BYTES;
  // From a row's start to its columns: an IPv6 start takes 12 bytes more
  // than the one column it stands in; field columns count from there.
  static constexpr uint32_t COLUMNS_SHIFT = START_BYTES - 4;
  static constexpr unsigned KEY_BITS = 8 * sizeof(Key);

  uint32_t base;
  uint32_t index_base;  // 0: no index
  uint32_t width;
  uint32_t rows;

  static row_table of(const db_header& h) {
    if constexpr (IPV4) {
      return {h.ipv4_table_base, h.ipv4_index_base, static_cast<uint32_t>(format::ipv4_row_width(h.column_count)),
              h.ipv4_row_count};
    } else {
      return {h.ipv6_table_base, h.ipv6_index_base, static_cast<uint32_t>(format::ipv6_row_width(h.column_count)),
              h.ipv6_row_count};
    }
  }

  // Row r's start, and its columns, as positions.
  uint32_t row_at(uint64_t r) const { return base + static_cast<uint32_t>(r) * width; }
  uint32_t columns_at(uint64_t r) const { return row_at(r) + COLUMNS_SHIFT; }
  // The start of the row whose columns are at a position.
  static uint32_t row_of_columns(uint32_t columns) { return columns - COLUMNS_SHIFT; }

  // A range start from its stored bytes (least significant first).
  static Key stored_start(const uint8_t* b) {
    if constexpr (IPV4) {
      return load_u32(b);
    } else {
      return static_cast<u128>(load_u64(b + 8)) << 64 | load_u64(b);
    }
  }
  // The start at bytes[at] of which only the first got bytes exist: a
  // 32-bit start with a byte missing is 0, a 128-bit start's missing bytes
  // are 0 each. Every read of a start past the end of the file comes here
  // or to start_at, which follow the same rule.
  static Key start_in(const uint8_t* bytes, uint64_t got, uint64_t at) {
    if constexpr (IPV4) {
      return at + 4 <= got ? load_u32(bytes + at) : 0;
    } else {
      uint8_t b[16];
      for (uint64_t i = 0; i < 16; ++i) b[i] = at + i < got ? bytes[at + i] : 0;
      return stored_start(b);
    }
  }
  // The start at a position, through the file's reads.
  static Key start_at(const db_file& file, uint32_t position) {
    if constexpr (IPV4) {
      return read_u32(file, position);
    } else {
      uint8_t b[16];
      read_u128(b, file, position);  // most significant first
      return static_cast<u128>(load_be64(b)) << 64 | load_be64(b + 8);
    }
  }

  // The address as the search compares it: the top address as the one
  // below, which the row below the closing row holds.
  static Key key_of(const parsed_address& address) {
    if constexpr (IPV4) {
      return address.ipv4 == 0xFFFFFFFFu ? 0xFFFFFFFEu : address.ipv4;
    } else {
      const uint64_t high = load_be64(address.ipv6);
      uint64_t low = load_be64(address.ipv6 + 8);
      if (high == ~uint64_t{0} && low == ~uint64_t{0}) low = ~uint64_t{1};
      return static_cast<u128>(high) << 64 | low;
    }
  }

  // An address's block (its top 16 bits), which the file's index and the
  // search structure enter by, and the bits below the block that the
  // structure's parts split (at most 48).
  static constexpr uint32_t block(Key a) { return static_cast<uint32_t>(a >> (KEY_BITS - 16)); }
  static uint64_t sub(Key a) {
    if constexpr (IPV4) {
      return a & 0xFFFFu;
    } else {
      return static_cast<uint64_t>(a >> 64) & 0xFFFFFFFFFFFFull;
    }
  }
  // The position of the file's index entry for an address's block.
  uint32_t index_entry(Key a) const { return index_base + block(a) * format::INDEX_ENTRY_BYTES; }
};
static_assert(row_table<uint32_t>::block(0xABCD1234u) == 0xABCDu, "IPv4 blocks are the top 16 bits");
static_assert(format::IPV4_INDEX_SHIFT == 16 && format::IPV6_INDEX_SHIFT == 112, "blocks as the index has them");

// Where each text field's column lies in a row, in bytes from the row's
// columns (0: the type does not store it), by database type, and what is
// added to the offset it holds (the long country name's shift).
struct column_bytes_table {
  uint8_t at[format::MAX_DATABASE_TYPE + 1][format::TEXT_FIELDS];
  uint8_t last[format::MAX_DATABASE_TYPE + 1];  // the type's last column
  uint8_t shift[format::TEXT_FIELDS];
};
constexpr column_bytes_table make_column_bytes() {
  column_bytes_table t{};
  for (int type = 0; type <= format::MAX_DATABASE_TYPE; ++type) {
    for (int f = 0; f < format::TEXT_FIELDS; ++f) {
      const int column = format::COLUMNS[f][type];
      t.at[type][f] = static_cast<uint8_t>(column != 0 ? 4 * (column - 1) : 0);
    }
    t.last[type] = static_cast<uint8_t>(4 * (format::columns_for_type(type) - 1));
  }
  t.shift[format::COUNTRY_LONG] = format::COUNTRY_LONG_SHIFT;
  return t;
}
inline constexpr column_bytes_table COLUMN_BYTES = make_column_bytes();

}  // namespace vorlaxen::detail

#endif
