// Whether a database's header can describe the file: the checks a reader
// can afford at every opening (the header and the file's size, no row).
#include "format.h"
#include "internal.h"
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

int32_t db_check_header(const db_handle* handle, db_failure* failure) {
  db_failure ignored;
  db_failure& why = failure != nullptr ? *failure : ignored;
  why = db_failure{};
  if (handle == nullptr) {
    why = {db_error::no_database, 0};
    return -1;
  }
  // What lookups read: the image, or the file as it was opened.
  const uint64_t size = handle->file.image != nullptr ? handle->file.image_size : handle->opened.size;
  db_error problem = db_error::none;
  const uint64_t cc = handle->column_count;
  if (size > format::MAX_FILE_SIZE) {
    problem = db_error::file_too_large;
  } else if (size < format::header::SIZE) {
    problem = db_error::header_incomplete;
  } else if (handle->database_type > format::MAX_DATABASE_TYPE) {
    problem = db_error::unknown_database_type;
  } else if (cc != static_cast<uint64_t>(format::columns_for_type(handle->database_type))) {
    problem = db_error::column_count_mismatch;
  } else {
    problem = place_problem(handle->ipv4_row_count, handle->ipv4_table_base, handle->ipv4_index_base, format::ipv4_row_width(cc), size,
                            db_error::ipv4_table_outside_file, db_error::ipv4_index_outside_file);
    // No IPv6 rows: the file holds no IPv6 table and nothing of it is read.
    if (problem == db_error::none && handle->ipv6_row_count != 0) {
      problem = place_problem(handle->ipv6_row_count, handle->ipv6_table_base, handle->ipv6_index_base, format::ipv6_row_width(cc),
                              size, db_error::ipv6_table_outside_file, db_error::ipv6_index_outside_file);
    }
  }
  if (problem == db_error::none) return 0;
  why = {problem, 0};
  return -1;
}

}  // namespace vorlaxen
