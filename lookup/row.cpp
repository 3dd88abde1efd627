// Rows: which fields a lookup reads from a row for each database type, and
// how their texts are found: straight from the image in the memory modes,
// through the file reader (file_row_reader.cpp) in file I/O mode. A row's
// answer holds each text as bytes and a length: in the memory modes they
// point into the image, in file I/O mode into the answer. A field that is
// not selected costs no read.
#include <cstring>

#include "format.h"
#include "internal.h"
#include "vorlaxen.h"

namespace vorlaxen {

namespace {

using detail::bit;
using detail::STATUS_UNKNOWN;
using format::MAX_DATABASE_TYPE;
using format::text_field;
using format::TEXT_FIELDS;

// Text fields selected by a mask: the mask bits of fields 1 to 5 are bits 0
// to 4, those of fields 7 to 13 bits 6 to 12 (bit 5 is the proxy status).
constexpr uint16_t selected_fields(uint32_t mask) {
  return static_cast<uint16_t>((mask & 0x1Fu) | ((mask >> 1) & 0xFE0u));
}

// Bit f set: the database type stores text field f.
struct stored_table {
  uint16_t fields[MAX_DATABASE_TYPE + 1];
};
constexpr stored_table make_stored_table() {
  stored_table t{};
  for (int type = 0; type <= MAX_DATABASE_TYPE; ++type) {
    for (int f = 0; f < TEXT_FIELDS; ++f) {
      if (format::COLUMNS[f][type] != 0) t.fields[type] = static_cast<uint16_t>(t.fields[type] | 1u << f);
    }
  }
  return t;
}
constexpr stored_table STORED = make_stored_table();

// A stored string ends at a zero byte within it, as a record's C string does.
// memchr: in the library bench as fast as a word-wise search of our own.

// One field of a row in the image.
text_ref image_field(const db_file& file, int type, uint32_t row_position, text_field f) {
  const uint32_t position = row_position + 4 * (format::column_of(type, f) - 1u);
  const uint64_t off = static_cast<uint32_t>(position - 1);
  uint32_t offset = off <= detail::MAX_OFFSET && off + 4 <= file.image_size ? detail::load_u32(file.image + off)
                                                                            : read_u32(file, position);
  if (f == format::COUNTRY_LONG) offset += format::COUNTRY_LONG_SHIFT;
  return detail::image_text(file, offset);
}

// Asks for the strings of the fields used (a text_field bit set) of a row
// in the image.
inline void prefetch_strings(const db_file& file, int type, uint32_t row_position, uint16_t used) {
  for (unsigned rest = used; rest != 0; rest &= rest - 1) {
    const uint32_t column = format::column_of(type, static_cast<text_field>(__builtin_ctz(rest)));
    const uint64_t off = static_cast<uint32_t>(row_position + 4 * (column - 1u) - 1);
    if (off <= detail::MAX_OFFSET && off + 4 <= file.image_size) {
      const uint32_t offset = detail::load_u32(file.image + off);
      if (offset < file.image_size) __builtin_prefetch(file.image + offset);
    }
  }
}

inline uint16_t used_fields(uint16_t wanted, uint16_t stored, bool status_wanted) {
  return wanted | (status_wanted ? (bit(format::COUNTRY_SHORT) | bit(format::PROXY_TYPE)) & stored : 0);
}

// The memory modes: each field's column and string straight from the image.
void read_image_fields(const db_handle* handle, uint32_t row_position, uint16_t wanted, uint16_t stored,
                       bool status_wanted, query_answer& out) {
  const db_file& file = handle->file;
  const int type = handle->header.database_type;
  // The strings of a row lie apart, each most likely a cache miss: all are
  // asked for before the first is read, so that their loads overlap.
  prefetch_strings(file, type, row_position, used_fields(wanted, stored, status_wanted));
  text_ref text[TEXT_FIELDS];
  uint16_t filled = 0;
  const char* proxy_status =
      detail::read_wanted_fields([&](text_field f) { text[f] = image_field(file, type, row_position, f); }, text,
                                 wanted, stored, status_wanted, filled);
  detail::set_row_answer(out, text, filled, proxy_status, false);
}

}  // namespace

namespace detail {

void prefetch_row_fields(const db_handle* handle, uint32_t row_position, uint32_t mask) {
  const int type = handle->header.database_type;
  if (handle->file.image == nullptr || type > MAX_DATABASE_TYPE) return;
  const uint16_t stored = STORED.fields[type];
  const bool status_wanted = (mask & MASK_PROXY_STATUS) != 0 && (stored & bit(format::COUNTRY_SHORT)) != 0;
  prefetch_strings(handle->file, type, row_position,
                   used_fields(selected_fields(mask) & stored, stored, status_wanted));
}

void read_row(const db_handle* handle, uint32_t row_position, uint32_t mask, const read_window* row,
              query_answer& out) {
  out.row_position = row_position;
  const int type = handle->header.database_type;
  const uint16_t stored = type <= MAX_DATABASE_TYPE ? STORED.fields[type] : 0;
  const bool status_wanted = (mask & MASK_PROXY_STATUS) != 0 && (stored & bit(format::COUNTRY_SHORT)) != 0;
  uint16_t wanted = selected_fields(mask) & stored;
  if (wanted == 0 && !status_wanted) return set_row_answer(out, {}, 0, STATUS_UNKNOWN, false);
  if (handle->file.image != nullptr) {
    if (read_one_image_field(handle, row_position, mask, out)) return;
    return read_image_fields(handle, row_position, wanted, stored, status_wanted, out);
  }
  return read_file_fields(handle, row_position, row, wanted, stored, status_wanted, out);
}

}  // namespace detail

}  // namespace vorlaxen
