// A database's header: its values from the file's first bytes, and whether
// they can describe the file (the checks a reader can afford at every
// opening: the header and the file's size, no row).
#include "format.h"
#include "vorlaxen.h"

namespace vorlaxen {

namespace {

using format::INDEX_BYTES;

// The table's rows and its closing row, and the index when there is one,
// lie inside the readable bytes. Positions are 1-based, 0 is no place.
db_error place_problem(uint32_t row_count, uint32_t table_base, uint32_t index_base, uint64_t row_width,
                       uint64_t readable, db_error table_error, db_error index_error) {
  const uint64_t table_bytes = (uint64_t{row_count} + 1) * row_width;
  if (table_base == 0 || table_base - 1 > readable || table_bytes > readable - (table_base - 1)) {
    return table_error;
  }
  if (index_base != 0 && (index_base - 1 > readable || INDEX_BYTES > readable - (index_base - 1))) {
    return index_error;
  }
  return db_error::none;
}

}  // namespace

db_header db_read_header(const uint8_t* bytes, size_t got) {
  // A value whose bytes are missing is 0, exactly as the single readers
  // give it.
  namespace at = format::header;
  auto u8 = [&](size_t off) -> uint8_t { return off < got ? bytes[off] : 0; };
  auto u32 = [&](size_t off) -> uint32_t { return off + 4 <= got ? format::load_u32(bytes + off) : 0; };
  db_header h;
  h.database_type = u8(at::DATABASE_TYPE);
  h.column_count = u8(at::COLUMN_COUNT);
  h.year = u8(at::YEAR);
  h.month = u8(at::MONTH);
  h.day = u8(at::DAY);
  h.ipv4_row_count = u32(at::IPV4_ROW_COUNT);
  h.ipv4_table_base = u32(at::IPV4_TABLE_BASE);
  h.ipv6_row_count = u32(at::IPV6_ROW_COUNT);
  h.ipv6_table_base = u32(at::IPV6_TABLE_BASE);
  h.ipv4_index_base = u32(at::IPV4_INDEX_BASE);
  h.ipv6_index_base = u32(at::IPV6_INDEX_BASE);
  return h;
}

int32_t db_check_header_values(const db_header& header, uint64_t size, db_failure* failure) {
  db_failure ignored;
  db_failure& why = failure != nullptr ? *failure : ignored;
  why = db_failure{};
  db_error problem = db_error::none;
  const uint64_t cc = header.column_count;
  if (size > format::MAX_FILE_SIZE) {
    problem = db_error::file_too_large;
  } else if (size < format::header::SIZE) {
    problem = db_error::header_incomplete;
  } else if (header.database_type > format::MAX_DATABASE_TYPE) {
    problem = db_error::unknown_database_type;
  } else if (cc != static_cast<uint64_t>(format::columns_for_type(header.database_type))) {
    problem = db_error::column_count_mismatch;
  } else {
    problem =
        place_problem(header.ipv4_row_count, header.ipv4_table_base, header.ipv4_index_base, format::ipv4_row_width(cc),
                      size, db_error::ipv4_table_outside_file, db_error::ipv4_index_outside_file);
    // No IPv6 rows: the file holds no IPv6 table and nothing of it is read.
    if (problem == db_error::none && header.ipv6_row_count != 0) {
      problem = place_problem(header.ipv6_row_count, header.ipv6_table_base, header.ipv6_index_base,
                              format::ipv6_row_width(cc), size, db_error::ipv6_table_outside_file,
                              db_error::ipv6_index_outside_file);
    }
  }
  if (problem == db_error::none) return 0;
  why = {problem, 0};
  return -1;
}

}  // namespace vorlaxen
