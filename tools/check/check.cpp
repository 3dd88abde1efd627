/*
 * Checks a database file for damage that would make lookups read the wrong bytes or miss rows, and
 * turns the findings into text or JSON. The checker judges the header first, then for each address
 * family the places of its table and index, the order of the rows, the strings they point to and
 * the index entries. Later steps are skipped when one they build on has failed, since the index
 * check needs rising rows and the string check a known column layout. Findings go through one
 * function into a shared report, which counts them and keeps the first few of each kind for the
 * format functions.
 */
#include "check.h"

#include "system_compat.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "format.h"
#include "text_escape.h"
#include "vorlaxen.h"
#include "writer.h"

namespace vorlaxen::check {
namespace {

using u128 = unsigned __int128;

constexpr uint64_t header_size = format::header::SIZE;
constexpr uint64_t readable_limit = format::MAX_OFFSET + 1;  // lookups read nothing beyond
constexpr uint64_t index_entries = format::INDEX_ENTRIES;
constexpr uint64_t index_bytes = format::INDEX_BYTES;

// inet_ntop wants network byte order: the IPv4 value is swapped by htonl, and the IPv6 bytes are
// filled from the last one back as the value is shifted down.
std::string address_text(u128 a, bool ipv6) {
  char buf[INET6_ADDRSTRLEN];
  if (!ipv6) {
    const uint32_t v = htonl(static_cast<uint32_t>(a));
    inet_ntop(AF_INET, &v, buf, sizeof buf);
  } else {
    uint8_t bytes[16];
    for (int i = 15; i >= 0; --i) {
      bytes[i] = static_cast<uint8_t>(a);
      a >>= 8;
    }
    inet_ntop(AF_INET6, bytes, buf, sizeof buf);
  }
  return buf;
}

// What the checks need to know of one address family, so that the same functions serve both. The
// bases are 1-based positions in the file, with 0 for none, and the row count leaves out the
// closing row.
struct family {
  bool ipv6;
  const char* area;        // "ipv4" or "ipv6"
  const char* index_area;  // "ipv4 index" or "ipv6 index"
  uint32_t row_count;
  uint32_t table_base;
  uint32_t index_base;
  uint64_t row_width;
  u128 top;
  unsigned key_shift;  // address >> key_shift is the index key
};

class checker {
 public:
  // header_only: data holds the header alone, and the places of the tables
  // and indexes are checked against file_size.
  checker(const uint8_t* data, size_t length, uint64_t file_size, size_t max_listed, report& r,
          bool header_only = false)
      : data_(data),
        limit_(header_only ? std::min(file_size, readable_limit)
                           : std::min<uint64_t>({length, file_size, readable_limit})),
        max_listed_(max_listed),
        header_only_(header_only),
        r_(r) {
    r_.file_size = file_size;
  }

  void run() {
    // Not a reason to stop: the part within the reach of lookups is still checked.
    if (r_.file_size > format::MAX_FILE_SIZE) {
      add(severity::error, kind::file_too_large, "header", -1, -1,
          "the file is " + std::to_string(r_.file_size) + " bytes; a database holds at most " +
              std::to_string(format::MAX_FILE_SIZE) + " bytes");
    }
    if (r_.file_size < header_size) {
      add(severity::error, kind::file_too_short, "header", -1, 0,
          "the file is " + std::to_string(r_.file_size) + " bytes, shorter than the " + std::to_string(header_size) +
              "-byte header");
      return;
    }
    // The header's values as the library reads them.
    const db_header read = db_read_header(data_, static_cast<size_t>(std::min<uint64_t>(limit_, header_size)));
    r_.header = read;
    const header_values& h = r_.header;

    // Tells whether the type's columns can be found in a row, which the string checks need. A
    // column count above the type's is an error but leaves this true, as the wider row still holds
    // the type's columns.
    bool columns_sound = true;
    if (h.database_type > format::MAX_DATABASE_TYPE) {
      add(severity::error, kind::database_type, "header", -1, 0,
          "database type " + std::to_string(h.database_type) + " is above 10: no field can be read from it");
      columns_sound = false;
    } else {
      const int needed = writer::column_count_for_type(h.database_type);
      if (h.column_count < needed) {
        add(severity::error, kind::column_count, "header", -1, 1,
            "column count " + std::to_string(h.column_count) + " is below the " + std::to_string(needed) +
                " columns of database type " + std::to_string(h.database_type) +
                ": rows are read with the wrong width");
        columns_sound = false;
      } else if (h.column_count > needed) {
        // Readers refuse it (the library's header check): its type and its
        // rows disagree on what the file holds.
        add(severity::error, kind::column_count, "header", -1, 1,
            "column count " + std::to_string(h.column_count) + " is above the " + std::to_string(needed) +
                " columns of database type " + std::to_string(h.database_type) +
                ": readers refuse a file whose rows are not its type's");
      }
    }
    // When columns_sound is already false an error was reported above, and this one is not added
    // to it.
    if (h.column_count == 0 && columns_sound) {
      add(severity::error, kind::column_count, "header", -1, 1,
          "column count 0: every row would be read at the same place");
    }
    if (h.column_count == 0) columns_sound = false;

    const uint64_t cc = h.column_count;
    check_family({false, "ipv4", "ipv4 index", h.ipv4_row_count, h.ipv4_table_base, h.ipv4_index_base,
                  format::ipv4_row_width(cc), u128{0xFFFFFFFFu}, format::IPV4_INDEX_SHIFT},
                 columns_sound);
    // An IPv6 row count of 0 means the file holds no IPv6 table: nothing of it is read.
    if (h.ipv6_row_count != 0) {
      check_family({true, "ipv6", "ipv6 index", h.ipv6_row_count, h.ipv6_table_base, h.ipv6_index_base,
                    format::ipv6_row_width(cc), ~u128{0}, format::IPV6_INDEX_SHIFT},
                   columns_sound);
    }
    // The readers' own header check decides too: what it refuses is never
    // reported sound, whatever the details above found.
    db_failure refused;
    // Adds a problem just when no error was found so far, so that a header already reported in
    // detail is not reported again in general terms.
    if (db_check_header_values(read, r_.file_size, &refused) != 0 && r_.errors == 0) {
      char reason[256];
      db_failure_text(refused, reason, sizeof reason);
      add(severity::error, kind::header_refused, "header", -1, -1, std::string("readers refuse the header: ") + reason);
    }
  }

 private:
  const uint8_t* data_;
  uint64_t limit_;  // bytes that lookups can read
  size_t max_listed_;
  // When set, limit_ describes the file while data_ holds the header alone, so no byte of a table
  // or index may be read.
  bool header_only_;
  report& r_;

  // Compares by subtraction, since offset + n could overflow. With limit_ 100, offset 98 and n 4,
  // the 4 is above the 2 bytes left.
  bool readable(uint64_t offset, uint64_t n) const { return offset <= limit_ && n <= limit_ - offset; }
  uint8_t u8(uint64_t offset) const { return offset < limit_ ? data_[offset] : 0; }
  uint32_t u32(uint64_t offset) const {
    if (!readable(offset, 4)) return 0;
    return format::load_u32(data_ + offset);
  }
  // Lowest byte first. There is no bounds check here: check_table_place must have passed for the
  // table.
  u128 u128_le(uint64_t offset) const {
    u128 v = 0;
    for (int i = 15; i >= 0; --i) v = v << 8 | data_[offset + i];
    return v;
  }

  // Every problem is counted, but the list takes the first max_listed_ of each kind, so the totals
  // stay right when the list is cut.
  void add(severity level, const char* k, const std::string& area, int64_t row, int64_t offset, std::string message) {
    if (level == severity::error) {
      ++r_.errors;
    } else {
      ++r_.warnings;
    }
    if (r_.counts[k]++ < max_listed_) {
      r_.problems.push_back({level, k, area, row, offset, std::move(message)});
    }
  }

  // Acts as an array of row starts but reads each one from the file's bytes when asked. Row r
  // stands at the table's offset plus r times the row width: base 65 and width 8 put row 2 at 64 +
  // 16 = 80.
  struct row_starts {
    const checker* c;
    const family* f;
    u128 operator[](uint64_t r) const {
      const uint64_t off = row_offset(*f, r);
      return f->ipv6 ? c->u128_le(off) : u128{c->u32(off)};
    }
  };

  // Offset of row r's first byte (positions are 1-based, offsets 0-based).
  static uint64_t row_offset(const family& f, uint64_t r) { return uint64_t{f.table_base} - 1 + r * f.row_width; }

  // Runs the checks in the order in which they rely on each other. An index base of 0 is no error
  // here; the index checks are then left out.
  void check_family(const family& f, bool columns_sound) {
    const bool table_fits = check_table_place(f);
    const bool index_fits = f.index_base != 0 && check_index_place(f);
    // Both places have been judged by now, which is as far as a header-only check goes. A column
    // count of 0 gives no usable row width.
    if (!table_fits || r_.header.column_count == 0 || header_only_) return;

    // Row starts 0..row_count, the last one the closing row, read in place:
    // a copy could take several times the file's size.
    const row_starts starts{this, &f};
    const bool ordered = check_rows(f, starts);
    // Which columns hold strings is known only for a type and column count that fit.
    if (columns_sound) check_strings(f);
    // This check and the next need rising row starts: one ends a row just below the next start,
    // the other walks the rows with cursors that do not go back.
    if (columns_sound && ordered && f.ipv6) check_unreachable(f, starts);
    if (index_fits && ordered && f.row_count > 0) check_index(f, starts);
  }

  // Lookups take the IPv4 address out of the IPv4-mapped, 6to4 and Teredo
  // forms and search the IPv4 table: an IPv6 row wholly inside one of those
  // blocks is never answered. Rows without a country ("-", as the gaps
  // between ranges get) lose nothing and are left unsaid.
  void check_unreachable(const family& f, const row_starts& starts) {
    struct block {
      u128 first;
      u128 last;
      const char* name;
    };
    const u128 one = 1;
    // Both ends belong to the block. A /16 fixes the top 16 bits and leaves 128 - 16 = 112 free,
    // which gives the shift and the mask for 2002::.
    const block blocks[] = {
        {u128{0xFFFF} << 32, (u128{0xFFFF} << 32) | 0xFFFFFFFFu, "IPv4-mapped ::ffff:0:0/96"},
        {u128{0x2002} << 112, (u128{0x2002} << 112) | ((one << 112) - 1), "6to4 2002::/16"},
        {u128{0x20010000} << 96, (u128{0x20010000} << 96) | ((one << 96) - 1), "Teredo 2001::/32"},
    };
    const unsigned country = format::column_of(r_.header.database_type, format::COUNTRY_SHORT);
    if (country == 0) return;
    for (uint64_t r = 0; r < f.row_count; ++r) {
      const u128 first = starts[r];
      // Since the starts rise, the next one is at least 1 and the subtraction cannot wrap.
      const u128 last = starts[r + 1] - 1;
      for (const block& b : blocks) {
        if (first < b.first || last > b.last) continue;
        // The address is column 1 and takes 16 bytes where the others take 4, hence the 12: column
        // 2 lies at 12 + 4 = 16, right after the address.
        const uint64_t column_at = row_offset(f, r) + 12 + (country - 1) * 4;
        const uint32_t offset = u32(column_at);
        // check_strings has already reported a string out of reach. The order of the tests
        // matters: the length byte is read once its offset is known to be inside.
        if (offset >= limit_ || !readable(uint64_t{offset} + 1, data_[offset])) break;
        const uint8_t n = data_[offset];
        // A string is a length byte and then its text; an empty one or a lone dash means no
        // country.
        if (n == 0 || (n == 1 && data_[uint64_t{offset} + 1] == '-')) break;
        add(severity::warning, kind::unreachable_row, f.area, static_cast<int64_t>(r),
            static_cast<int64_t>(row_offset(f, r)),
            "row " + std::to_string(r) + " (" + address_text(first, true) + " to " + address_text(last, true) +
                ") lies in the " + b.name +
                " block, whose addresses are looked up in the IPv4 table: no lookup "
                "answers from it");
        break;
      }
    }
  }

  bool check_table_place(const family& f) {
    const uint64_t rows = uint64_t{f.row_count} + 1;  // the closing row included
    if (f.table_base == 0) {
      add(severity::error, kind::table_outside_file, f.area, -1, f.ipv6 ? 17 : 9,
          std::string("table base is 0: positions start at 1, so row 0 lies before the file"));
      return false;
    }
    const uint64_t begin = uint64_t{f.table_base} - 1;
    const uint64_t bytes = rows * f.row_width;
    if (!readable(begin, bytes)) {
      add(severity::error, kind::table_outside_file, f.area, -1, f.ipv6 ? 17 : 9,
          "table of " + std::to_string(f.row_count) + " rows and a closing row, " + std::to_string(f.row_width) +
              " bytes each, runs from offset " + std::to_string(begin) + " to " + std::to_string(begin + bytes) +
              ", past the end of the readable file (" + std::to_string(limit_) + " bytes)");
      return false;
    }
    return true;
  }

  bool check_index_place(const family& f) {
    const uint64_t begin = uint64_t{f.index_base} - 1;
    if (f.index_base == 0 || !readable(begin, index_bytes)) {
      add(severity::error, kind::index_outside_file, f.index_area, -1, f.ipv6 ? 25 : 21,
          "index of " + std::to_string(index_bytes) + " bytes at offset " + std::to_string(begin) +
              " runs past the end of the readable file (" + std::to_string(limit_) + " bytes)");
      return false;
    }
    return true;
  }

  // The result tells only whether the starts rise. An empty table, a late first row or a closing
  // row away from the top address is reported without changing it.
  bool check_rows(const family& f, const row_starts& starts) {
    const uint64_t n = f.row_count;
    if (n == 0) {
      add(severity::warning, kind::empty_table, f.area, -1, -1,
          "the table holds no row before its closing row: every lookup in it finds no row");
    } else if (starts[0] != 0) {
      add(severity::warning, kind::first_row, f.area, 0, static_cast<int64_t>(row_offset(f, 0)),
          "row 0 starts at " + address_text(starts[0], f.ipv6) + ": lookups of lower addresses find no row");
    }
    bool ordered = true;
    // Runs up to n, so the closing row is compared too. Each row is held against the one before
    // it: starts 0, 50, 20, 80 give one problem, at row 2.
    for (uint64_t r = 1; r <= n; ++r) {
      if (starts[r] <= starts[r - 1]) {
        ordered = false;
        add(severity::error, kind::row_order, f.area, static_cast<int64_t>(r), static_cast<int64_t>(row_offset(f, r)),
            "row " + std::to_string(r) + " starts at " + address_text(starts[r], f.ipv6) + ", not above row " +
                std::to_string(r - 1) + " (" + address_text(starts[r - 1], f.ipv6) + ")");
      }
    }
    if (starts[n] != f.top) {
      add(severity::error, kind::closing_row, f.area, static_cast<int64_t>(n), static_cast<int64_t>(row_offset(f, n)),
          "the row after the last one (row " + std::to_string(n) + ") starts at " + address_text(starts[n], f.ipv6) +
              ", not at " + address_text(f.top, f.ipv6) + ": the last range has no proper end");
    }
    return ordered;
  }

  // Follows the string offsets of the real rows; the closing row's columns are left alone. The
  // same pass finds out whether the table holds proxy data.
  void check_strings(const family& f) {
    const uint8_t t = r_.header.database_type;
    // Position from which read_record counts columns: the row's start, or for
    // IPv6 the last 4 bytes of its 16-byte address column.
    const uint64_t column_shift = f.ipv6 ? 12 : 0;
    const unsigned proxy_column = format::column_of(t, format::PROXY_TYPE);
    // Below 0 means not looked at. The test keeps a 1 found in the IPv4 table when the IPv6 table
    // is checked later.
    if (r_.proxy_data < 0) r_.proxy_data = 0;
    for (uint64_t r = 0; r < f.row_count; ++r) {
      const uint64_t row = row_offset(f, r) + column_shift;
      // The country column's offset names the code; the long name stands
      // COUNTRY_LONG_SHIFT bytes further on.
      for (int field = 0; field < format::TEXT_FIELDS; ++field) {
        if (field == format::COUNTRY_LONG) continue;
        const unsigned c = format::column_of(t, field);
        if (c == 0) continue;
        const uint64_t column_at = row + (c - 1) * 4;
        const uint32_t offset = u32(column_at);
        check_string(f, r, column_at, format::FIELD_NAMES[field], offset, kind::string_outside_file);
        // One proxy type other than a dash settles the question, and later rows are not asked. The
        // offset is tested again because check_string reports without returning a result.
        if (field == format::PROXY_TYPE && proxy_column != 0 && r_.proxy_data == 0 && offset < limit_) {
          const uint64_t n = data_[offset];
          if (readable(uint64_t{offset} + 1, n) && n != 0 && !(n == 1 && data_[uint64_t{offset} + 1] == '-')) {
            r_.proxy_data = 1;
          }
        }
        if (field == format::COUNTRY_SHORT) {
          // The long name has no offset of its own to follow. Its problems get a separate kind, so
          // they are counted apart from those of the code.
          check_string(f, r, column_at, format::FIELD_NAMES[format::COUNTRY_LONG], offset + format::COUNTRY_LONG_SHIFT,
                       kind::country_name_outside_file);
        }
      }
    }
  }

  // Two things can go wrong: the length byte lies outside, or the text after it does. With limit_
  // 100, a string at offset 95 with length 10 would need bytes 96 to 105 and is reported.
  void check_string(const family& f, uint64_t r, uint64_t column_at, const char* name, uint32_t offset, const char* k) {
    if (offset >= limit_) {
      add(severity::error, k, f.area, static_cast<int64_t>(r), static_cast<int64_t>(column_at),
          std::string(name) + " string at offset " + std::to_string(offset) + " lies outside the readable file (" +
              std::to_string(limit_) + " bytes)");
      return;
    }
    const uint64_t n = data_[offset];
    if (!readable(uint64_t{offset} + 1, n)) {
      add(severity::error, k, f.area, static_cast<int64_t>(r), static_cast<int64_t>(column_at),
          std::string(name) + " string at offset " + std::to_string(offset) + " (" + std::to_string(n) +
              " bytes) runs past the end of the readable file (" + std::to_string(limit_) + " bytes)");
    }
  }

  // Entry k names the first and the last row whose range meets block k (the
  // addresses whose top 16 bits are k); the closing row's range is the top
  // address alone, and a block that no row meets gets the empty span 1..0.
  // An entry that misses a row holding an address of its block, or that names
  // rows past the closing row, makes lookups wrong; any other difference only
  // costs probes.
  void check_index(const family& f, const row_starts& starts) {
    const uint64_t n = f.row_count;
    const uint64_t index_begin = uint64_t{f.index_base} - 1;
    const u128 block_mask = (u128{1} << f.key_shift) - 1;
    // The real row holding address a, or -1 below row 0; cursors only advance.
    const auto row_of = [&](u128 a, uint64_t& cursor) -> int64_t {
      while (cursor < n && starts[cursor] <= a) ++cursor;
      // The cursor counts the rows that start at or below a, so the row holding a is one less.
      // With starts 0, 10, 20 and a = 15 the cursor stops at 2, which gives row 1.
      return static_cast<int64_t>(cursor) - 1;
    };
    // Block starts and block ends both rise with k but can lie in different rows, so each has its
    // own cursor and the table is walked at most once for each.
    uint64_t first_cursor = 0;
    uint64_t last_cursor = 0;
    for (uint64_t k = 0; k < index_entries; ++k) {
      const u128 block_start = u128{k} << f.key_shift;
      const u128 block_end = block_start | block_mask;
      const bool holds_top = block_end == f.top;
      // The top address is searched one below it, so real rows serve it.
      const u128 searched_end = holds_top ? f.top - 1 : block_end;
      const int64_t last = row_of(searched_end, last_cursor);
      int64_t first = row_of(block_start, first_cursor);
      if (first < 0 && last >= 0) first = 0;  // the block begins below row 0
      int64_t expect_lo = 1;
      int64_t expect_hi = 0;
      if (last >= 0) {
        // If row 4 starts before the block, row 5 inside it and row 6 beyond it, the span is 4 to
        // 5.
        expect_lo = first;
        // The last block also meets the closing row, which belongs at the top address.
        expect_hi = holds_top ? static_cast<int64_t>(n) : last;
      }
      // An entry is two 4-byte numbers, the first and the last row, so entry 3 is 24 bytes in.
      const uint64_t entry_at = index_begin + k * 8;
      const uint32_t lo = u32(entry_at);
      const uint32_t hi = u32(entry_at + 4);
      if (lo == expect_lo && hi == expect_hi) continue;
      const std::string holds =
          "index entry " + std::to_string(k) + " holds rows " + std::to_string(lo) + " to " + std::to_string(hi);
      const std::string wanted =
          last < 0 ? std::string("no row meets its block (expected the empty span 1 to 0)")
                   : "its block lies in rows " + std::to_string(expect_lo) + " to " + std::to_string(expect_hi);
      const auto entry = static_cast<int64_t>(k);
      const auto at = static_cast<int64_t>(entry_at);
      // A span whose first number is above its last names no row, so a last number past the table
      // is not held against it here.
      if (hi > n && lo <= hi) {
        add(severity::error, kind::index_entry, f.index_area, entry, at,
            holds + ", past the table's closing row " + std::to_string(n) + "; " + wanted);
      } else if (last >= 0 && (lo > first || hi < last)) {
        // The test uses last and not expect_hi, so an entry of the last block that leaves out just
        // the closing row is a warning.
        add(severity::error, kind::index_entry, f.index_area, entry, at,
            holds + ", but " + wanted + ": lookups there find the wrong row or none");
      } else {
        // Reached for instance when the span is wider than needed, such as 3 to 9 for 4 to 6, or
        // names rows for a block that has none.
        add(severity::warning, kind::index_entry, f.index_area, entry, at,
            holds + "; " + wanted + " (lookups still find their row)");
      }
    }
  }
};

const char* level_name(severity s) { return s == severity::error ? "error" : "warning"; }

std::string plural(uint64_t n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

std::string place_text(uint32_t base) {
  return base == 0 ? std::string("none") : "offset " + std::to_string(uint64_t{base} - 1);
}

// A base (1-based position, 0 for none) as a JSON offset or null.
std::string place_json(uint32_t base) { return base == 0 ? std::string("null") : std::to_string(uint64_t{base} - 1); }

// The header's date in full; the two-digit year is 20YY.
std::string date_text(const header_values& h) {
  char date[48];
  // A year above 99 is no two-digit year, so the stored numbers are shown instead of a date.
  // Otherwise 24 becomes 2024, with month and day shown as stored.
  if (h.year > 99) {
    std::snprintf(date, sizeof date, "none (year %u, month %u, day %u)", h.year, h.month, h.day);
  } else {
    std::snprintf(date, sizeof date, "%04u-%02u-%02u", 2000u + h.year, h.month, h.day);
  }
  return date;
}

}  // namespace

// data may hold fewer than file_size bytes; what lies beyond length then counts as outside the
// readable file. max_listed applies to each kind of problem.
report check_database(const uint8_t* data, size_t length, uint64_t file_size, size_t max_listed) {
  report r;
  checker(data, length, file_size, max_listed, r).run();
  return r;
}

report check_header(const uint8_t* data, size_t length, uint64_t file_size) {
  // Zero bytes fill up a short header, so the checker has header_size bytes at hand. With length 0
  // the copy is skipped and data is not touched.
  uint8_t header[header_size] = {};
  if (length > 0) std::memcpy(header, data, std::min<size_t>(length, header_size));
  report r;
  checker(header, header_size, file_size, 20, r, true).run();
  return r;
}

std::string format_text(const report& r, const std::string& path) {
  const std::string name = tools::display_text(path);
  std::string out;
  const header_values& h = r.header;
  if (r.file_size >= header_size) {
    out += name + ": database type " + std::to_string(h.database_type) + ", " + plural(h.column_count, "column") +
           ", date " + date_text(h) + ", " + plural(r.file_size, "byte") + "\n";
    out += "  IPv4: " + plural(h.ipv4_row_count, "row") + " at " + place_text(h.ipv4_table_base) + ", index at " +
           place_text(h.ipv4_index_base) + "\n";
    if (h.ipv6_row_count == 0) {
      out += "  IPv6: no rows\n";
    } else {
      out += "  IPv6: " + plural(h.ipv6_row_count, "row") + " at " + place_text(h.ipv6_table_base) + ", index at " +
             place_text(h.ipv6_index_base) + "\n";
    }
    // A value below 0 prints neither line: the strings were not checked.
    if (r.proxy_data == 1) {
      out += "  proxy data: yes\n";
    } else if (r.proxy_data == 0) {
      out +=
          "  proxy data: none (no row has a proxy type other than \"-\"): is_proxy is 1 for every address "
          "with a country, and says nothing about proxies\n";
    }
  }
  // Counts what is printed of each kind; with 25 found and 20 listed, the loop further down tells
  // of 5 more.
  std::map<std::string, uint64_t> listed;
  for (const problem& p : r.problems) {
    ++listed[p.kind];
    out += std::string(level_name(p.level)) + ": " + p.area;
    if (p.row >= 0) {
      // Index problems carry their entry number in the row member, and the area's name tells them
      // apart.
      out += p.area.find("index") != std::string::npos ? " entry " : " row ";
      out += std::to_string(p.row);
    }
    if (p.offset >= 0) out += " (offset " + std::to_string(p.offset) + ")";
    out += ": " + p.message + "\n";
  }
  for (const auto& [k, count] : r.counts) {
    if (count > listed[k]) {
      out += "  ... and " + std::to_string(count - listed[k]) + " more " + k + " problems\n";
    }
  }
  out += name + ": " + (r.sound() ? "sound" : "damaged") + " (" + plural(r.errors, "error") + ", " +
         plural(r.warnings, "warning") + ")\n";
  return out;
}

// Writes one object on one line, closed by a line break. proxy_data is null when the strings were
// not checked, so that it is not mistaken for false.
std::string format_json(const report& r, const std::string& path) {
  const header_values& h = r.header;
  std::string out = "{\"file\":" + tools::json_string(path) + ",\"size\":" + std::to_string(r.file_size) +
                    ",\"sound\":" + (r.sound() ? "true" : "false") + ",\"errors\":" + std::to_string(r.errors) +
                    ",\"warnings\":" + std::to_string(r.warnings) + ",\"proxy_data\":" +
                    (r.proxy_data < 0    ? "null"
                     : r.proxy_data == 1 ? "true"
                                         : "false");
  if (r.file_size >= header_size) {
    out += ",\"header\":{\"database_type\":" + std::to_string(h.database_type) +
           ",\"column_count\":" + std::to_string(h.column_count) + ",\"year\":" + std::to_string(h.year) +
           ",\"month\":" + std::to_string(h.month) + ",\"day\":" + std::to_string(h.day) +
           ",\"date\":" + tools::json_string(date_text(h)) + ",\"ipv4_row_count\":" + std::to_string(h.ipv4_row_count) +
           ",\"ipv4_table_offset\":" + place_json(h.ipv4_table_base) +
           ",\"ipv6_row_count\":" + std::to_string(h.ipv6_row_count) +
           ",\"ipv6_table_offset\":" + place_json(h.ipv6_table_base) +
           ",\"ipv4_index_offset\":" + place_json(h.ipv4_index_base) +
           ",\"ipv6_index_offset\":" + place_json(h.ipv6_index_base) + "}";
  }
  // Holds the full totals; the list of problems that follows may be shorter.
  out += ",\"counts\":{";
  bool first = true;
  for (const auto& [k, count] : r.counts) {
    if (!first) out += ",";
    first = false;
    out += tools::json_string(k) + ":" + std::to_string(count);
  }
  out += "},\"problems\":[";
  first = true;
  for (const problem& p : r.problems) {
    if (!first) out += ",";
    first = false;
    out += "{\"severity\":\"" + std::string(level_name(p.level)) + "\",\"kind\":" + tools::json_string(p.kind) +
           ",\"area\":" + tools::json_string(p.area);
    // Below 0 means the problem has no row or entry, and the member is left out instead of written
    // as -1. The offset below works the same way.
    if (p.row >= 0) {
      out += p.area.find("index") != std::string::npos ? ",\"entry\":" : ",\"row\":";
      out += std::to_string(p.row);
    }
    if (p.offset >= 0) out += ",\"offset\":" + std::to_string(p.offset);
    out += ",\"message\":" + tools::json_string(p.message) + "}";
  }
  out += "]}\n";
  return out;
}

}  // namespace vorlaxen::check
