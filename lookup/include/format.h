// The database file format: where the header's values stand, which column
// holds which field for each database type, how wide rows and indexes are,
// and how large a file may be. The library, the writer, the checker and the
// benchmarks take the format from here; the tests keep a copy of their own.
#ifndef VORLAXEN_LOOKUP_FORMAT_H
#define VORLAXEN_LOOKUP_FORMAT_H

#include <cstddef>
#include <cstdint>

#include "fields.h"

namespace vorlaxen::format {

// Offsets (0-based) of the header's values; positions are offset + 1. The
// one-byte values come first, then six little-endian 32-bit values.
namespace header {
constexpr size_t DATABASE_TYPE = 0;
constexpr size_t COLUMN_COUNT = 1;
constexpr size_t YEAR = 2;
constexpr size_t MONTH = 3;
constexpr size_t DAY = 4;
constexpr size_t IPV4_ROW_COUNT = 5;
constexpr size_t IPV4_TABLE_BASE = 9;
constexpr size_t IPV6_ROW_COUNT = 13;
constexpr size_t IPV6_TABLE_BASE = 17;
constexpr size_t IPV4_INDEX_BASE = 21;
constexpr size_t IPV6_INDEX_BASE = 25;
constexpr size_t SIZE = 29;
}  // namespace header

// Offsets, and the file's size, fit a signed 32-bit number: a read beyond
// MAX_OFFSET finds nothing, and the writer, the checker and the memory modes
// all take a file of at most MAX_FILE_SIZE bytes (below 2 GiB).
constexpr uint64_t MAX_OFFSET = 0x7FFFFFFF;
constexpr uint64_t MAX_FILE_SIZE = 0x7FFFFFFF;

constexpr int MAX_DATABASE_TYPE = 10;

// Column (1-based; column 1 holds the range start) of each text field by
// database type 0 to 10; 0: the type does not store the field. The country
// code and its long name share the country column: the long name is read
// COUNTRY_LONG_SHIFT bytes after the offset the column holds.
constexpr uint8_t COLUMNS[TEXT_FIELDS][MAX_DATABASE_TYPE + 1] = {
    {0, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3},      // country_short
    {0, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3},      // country_long
    {0, 0, 0, 4, 4, 4, 4, 4, 4, 4, 4},      // region
    {0, 0, 0, 5, 5, 5, 5, 5, 5, 5, 5},      // city
    {0, 0, 0, 0, 6, 6, 6, 6, 6, 6, 6},      // isp
    {0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2},      // proxy_type
    {0, 0, 0, 0, 0, 7, 7, 7, 7, 7, 7},      // domain
    {0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8},      // usage_type
    {0, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9},      // asn
    {0, 0, 0, 0, 0, 0, 0, 10, 10, 10, 10},  // as
    {0, 0, 0, 0, 0, 0, 0, 0, 11, 11, 11},   // last_seen
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 12},    // threat
};
constexpr uint32_t COUNTRY_LONG_SHIFT = 3;

// The column of field f for a database type; 0 for a field the type does
// not store and for every field of a type above MAX_DATABASE_TYPE.
constexpr uint8_t column_of(int database_type, int f) {
  return database_type >= 0 && database_type <= MAX_DATABASE_TYPE ? COLUMNS[f][database_type] : 0;
}

// Columns of a row of a database type, the range start included: the
// highest column any field of the type has.
constexpr int columns_for_type(int database_type) {
  int count = 1;
  for (int f = 0; f < TEXT_FIELDS; ++f) {
    if (column_of(database_type, f) > count) count = column_of(database_type, f);
  }
  return count;
}

// A row is its columns of four bytes; an IPv6 row's range start takes
// sixteen bytes instead of four, so its columns start 12 bytes later.
constexpr uint32_t IPV4_START_BYTES = 4;
constexpr uint32_t IPV6_START_BYTES = 16;
constexpr uint64_t ipv4_row_width(uint64_t column_count) { return column_count * 4; }
constexpr uint64_t ipv6_row_width(uint64_t column_count) { return column_count * 4 + 12; }

// An index has an entry for each value of an address's top sixteen bits:
// the first and the last row to search, two 32-bit values.
constexpr uint32_t INDEX_ENTRIES = 65536;
constexpr uint32_t INDEX_ENTRY_BYTES = 8;
constexpr uint64_t INDEX_BYTES = uint64_t{INDEX_ENTRIES} * INDEX_ENTRY_BYTES;
constexpr unsigned IPV4_INDEX_SHIFT = 16;   // a 32-bit address >> this is its key
constexpr unsigned IPV6_INDEX_SHIFT = 112;  // a 128-bit address >> this is its key

// A string is a length byte and that many bytes.
constexpr size_t MAX_STRING = 255;

// Numbers are unsigned and little-endian, and stand at any byte.
constexpr uint32_t load_u32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

}  // namespace vorlaxen::format

#endif
