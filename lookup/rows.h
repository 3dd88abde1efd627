// Rows: the answer for a row a search found (row.cpp, file_row_reader.cpp,
// and in line here the memory modes' one-field path), the proxy status
// rule, records (record.cpp), and the answers below the public calls.
#ifndef VORLAXEN_LOOKUP_ROWS_H
#define VORLAXEN_LOOKUP_ROWS_H

#include <cstddef>
#include <cstdint>

#include "db_handle.h"
#include "db_source.h"
#include "fields.h"
#include "format.h"
#include "row_table.h"
#include "search_index.h"
#include "vorlaxen.h"
#include "vorlaxen_records.h"

namespace vorlaxen {

// A record's field at index (0 to 12 in record order, the proxy status
// sixth).
const char* record_field(const proxy_record& record, int index);

namespace detail {

// db_query_answer for an address already parsed.
answer_kind answer_address(db_handle* handle, const parsed_address& address, uint32_t mask, query_answer& out);

// The answer for the row at row_position from the byte source Source
// (file_reads: taking the columns from row where it holds them); read_fields
// tries the one-field path first.
template <typename Source>
void read_row(const db_handle* handle, uint32_t row_position, uint32_t mask, const read_window* row, query_answer& out);

// Memory modes: asks for the strings of the fields that read_row would read
// for the row at row_position, so that the reads of many rows' strings
// overlap (the batch query).
void prefetch_row_fields(const db_handle* handle, uint32_t row_position, uint32_t mask);

// An answer of an error kind, whose every text field answer_text gives as
// the kind's message.
void set_error(query_answer& out, answer_kind kind);

// A record holding an answer of kind row; null when memory ran out.
proxy_record* record_of(const query_answer& answer);

// Rows (row.cpp, file_row_reader.cpp) and records (record.cpp).

// The proxy statuses a row can give; one object each, so that a status is
// the same pointer wherever it was set.
inline constexpr char STATUS_UNKNOWN[] = "-1";
inline constexpr char STATUS_NOT_PROXY[] = "0";
inline constexpr char STATUS_PROXY[] = "1";
inline constexpr char STATUS_DATA_CENTER[] = "2";

// A loop rather than memcmp, which the compiler calls for these few bytes.
inline bool equals(text_ref t, const char* s, size_t n) {
  if (t.size != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (t.data[i] != s[i]) return false;
  }
  return true;
}

// The proxy status of a row from its stored country code and, for a proxy
// whose type the database stores, its stored proxy type (read by
// proxy_type only then); both compared whole. Without a proxy-type column
// the type is "NOT SUPPORTED", which is neither "DCH" nor "SES".
template <typename ProxyType>
inline const char* proxy_status_of(text_ref country, bool type_stored, ProxyType&& proxy_type) {
  if (equals(country, "-", 1)) return STATUS_NOT_PROXY;
  if (!type_stored) return STATUS_PROXY;
  const text_ref type = proxy_type();
  return equals(type, "DCH", 3) || equals(type, "SES", 3) ? STATUS_DATA_CENTER : STATUS_PROXY;
}

// The answer for a row: the texts of filled in their places, copied into the
// answer when they lie in buffers about to go.
void set_row_answer(query_answer& out, const text_ref (&text)[format::TEXT_FIELDS], uint16_t filled,
                    const char* proxy_status, bool copy);

// Reads the wanted fields of a row through read (which sets text[f]) and
// gives the proxy status; filled says which fields were read. With the
// status wanted, the country is read first and, for a proxy, the proxy type,
// and neither is read again.
template <typename Read>
inline const char* read_wanted_fields(Read&& read, const text_ref (&text)[format::TEXT_FIELDS], uint16_t wanted,
                                      uint16_t stored, bool status_wanted, uint16_t& filled) {
  auto take = [&](format::text_field f) {
    read(f);
    filled = static_cast<uint16_t>(filled | field_bit(f));
  };
  const char* proxy_status = STATUS_UNKNOWN;
  if (status_wanted) {
    take(format::COUNTRY_SHORT);
    proxy_status = proxy_status_of(text[format::COUNTRY_SHORT], (stored & field_bit(format::PROXY_TYPE)) != 0, [&] {
      take(format::PROXY_TYPE);
      return text[format::PROXY_TYPE];
    });
  }
  for (unsigned rest = wanted & ~filled; rest != 0; rest &= rest - 1) {
    take(static_cast<format::text_field>(__builtin_ctz(rest)));
  }
  return proxy_status;
}

// The memory modes' path of the single-field lookups, in line in the
// search: a mask of one text field that the type stores, read from a row
// whose column lies in the image. Any other mask or row goes to read_row,
// which gives the same texts.
struct one_field {
  int index = -1;          // in record order; -1: not a mask of this path
  uint32_t column_at = 0;  // the column's place in the row, in bytes
  uint32_t shift = 0;      // added to the offset the column holds
};

inline one_field one_field_of(const db_handle* handle, uint32_t mask) {
  constexpr uint32_t TEXT_BITS = MASK_ALL & ~MASK_PROXY_STATUS;
  const uint32_t m = mask & TEXT_BITS;
  const int type = handle->header.database_type;
  if ((mask & MASK_PROXY_STATUS) != 0 || m == 0 || (m & (m - 1)) != 0 || type < 0 || type > format::MAX_DATABASE_TYPE) {
    return {};
  }
  const int index = __builtin_ctz(m);
  const int f = text_field_at(index);
  if (format::COLUMNS[f][type] == 0) return {};
  return {index, COLUMN_BYTES.at[type][f], COLUMN_BYTES.shift[f]};
}

// The image offset of the column of field for the row at row_position;
// false when it does not lie in the image.
inline bool one_field_column(const db_file& file, const one_field& field, uint32_t row_position, uint64_t& off) {
  off = static_cast<uint32_t>(row_position + field.column_at - 1);
  return field.index >= 0 && off <= MAX_OFFSET && off + 4 <= file.image_size;
}

// Asks for the string of field for the row at row_position (the batch).
inline void prefetch_one_field(const db_file& file, const one_field& field, uint32_t row_position) {
  uint64_t off;
  if (!one_field_column(file, field, row_position, off)) return;
  const uint32_t offset = load_u32(file.image + off) + field.shift;
  if (offset < file.image_size) __builtin_prefetch(file.image + offset);
}

inline bool read_one_field(const db_file& file, const one_field& field, uint32_t row_position, query_answer& out) {
  uint64_t off;
  if (!one_field_column(file, field, row_position, off)) return false;
  const text_ref t = image_text(file, load_u32(file.image + off) + field.shift);
  out.kind = answer_kind::row;
  out.row_position = row_position;
  out.proxy_status = STATUS_UNKNOWN;
  out.text[field.index] = {t.data, static_cast<uint32_t>(up_to_zero(t.data, t.size))};
  out.from_row = mask_bit(field.index);
  return true;
}

// The answer for the row at row_position from the column values of its
// country and proxy type that a hot table's pair holds (the fields and
// status as read_row gives them), for a mask that pair_fields_only allows.
void read_pair_fields(const db_handle* handle, uint32_t row_position, const search_index::hot_pair& pair, uint32_t mask,
                      query_answer& out);
// Whether the mask asks of the type's stored fields only the country, the
// proxy type or the proxy status.
bool pair_fields_only(const db_handle* handle, uint32_t mask);

// What a mask asks of a row, worked out once for a lookup or a group of
// them.
struct field_request {
  uint32_t mask;
  one_field field;  // the memory modes' one-field path, for a mask of one field
  bool pair_only;   // a hot table's pair answers it
};
inline field_request request_of(const db_handle* handle, uint32_t mask) {
  return {mask, one_field_of(handle, mask), pair_fields_only(handle, mask)};
}

// The answer for the row whose columns are at position: the fields the
// request asks for, from the byte source, with the file's bytes that a
// search read (row, or null) taken where they hold the row. Every search's
// row is read here.
template <typename Source>
VORLAXEN_ALWAYS_INLINE void read_fields(const db_handle* handle, const field_request& request, uint32_t position,
                                        const read_window* row, query_answer& out) {
  if constexpr (Source::IN_MEMORY) {
    if (read_one_field(handle->file, request.field, position, out)) return;
  }
  read_row<Source>(handle, position, request.mask, row, out);
}

// read_fields from the byte source the handle holds (the ranges' walk).
inline void read_fields_held(const db_handle* handle, uint32_t mask, uint32_t position, query_answer& out) {
  if (holds_image(handle->file))
    return read_fields<memory_image>(handle, request_of(handle, mask), position, nullptr, out);
  read_fields<file_reads>(handle, request_of(handle, mask), position, nullptr, out);
}

// Memory modes: asks for the strings that read_fields will read, so that
// the reads of many rows' strings overlap (the batch query).
inline void prefetch_fields(const db_handle* handle, const field_request& request, uint32_t position) {
  if (request.field.index >= 0) {
    prefetch_one_field(handle->file, request.field, position);
  } else {
    prefetch_row_fields(handle, position, request.mask);
  }
}

// File I/O mode: the answer for the wanted fields of the row at
// row_position, reading what row does not hold.
void read_file_fields(const db_handle* handle, uint32_t row_position, const read_window* row, uint16_t wanted,
                      uint16_t stored, bool status_wanted, query_answer& out);

}  // namespace detail

}  // namespace vorlaxen

#endif
