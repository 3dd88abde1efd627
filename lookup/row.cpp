// Rows: which fields a lookup reads from a row for each database type, and
// how their texts are found: straight from the image in the memory modes,
// through the file reader (file_row_reader.cpp) in file I/O mode. A row's
// answer holds each text as bytes and a length: in the memory modes they
// point into the image, in file I/O mode into the answer. A field that is
// not selected costs no read.
#include <cstring>

#include "format.h"
#include "rows.h"
#include "vorlaxen.h"

namespace vorlaxen {

namespace {

using detail::STATUS_UNKNOWN;
using format::MAX_DATABASE_TYPE;
using format::text_field;
using format::TEXT_FIELDS;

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

// One field of a row in the image.
text_ref image_field(const db_file& file, int type, uint32_t row_position, text_field f) {
  const uint32_t position = row_position + detail::COLUMN_BYTES.at[type][f];
  const uint64_t off = static_cast<uint32_t>(position - 1);
  const uint32_t offset = off <= detail::MAX_OFFSET && off + 4 <= file.image_size ? detail::load_u32(file.image + off)
                                                                                  : read_u32(file, position);
  return detail::image_text(file, offset + detail::COLUMN_BYTES.shift[f]);
}

// Asks for the strings of the fields used (a text_field bit set) of a row
// in the image.
inline void prefetch_strings(const db_file& file, int type, uint32_t row_position, uint16_t used) {
  for (unsigned rest = used; rest != 0; rest &= rest - 1) {
    const uint64_t off = static_cast<uint32_t>(row_position + detail::COLUMN_BYTES.at[type][__builtin_ctz(rest)] - 1);
    if (off <= detail::MAX_OFFSET && off + 4 <= file.image_size) {
      const uint32_t offset = detail::load_u32(file.image + off);
      if (offset < file.image_size) __builtin_prefetch(file.image + offset);
    }
  }
}

inline uint16_t used_fields(uint16_t wanted, uint16_t stored, bool status_wanted) {
  return wanted | (status_wanted ? (field_bit(format::COUNTRY_SHORT) | field_bit(format::PROXY_TYPE)) & stored : 0);
}

// The first zero byte among the first n (at most 16) of the 16 bytes at
// data, n when there is none: a word at a time, without a call.
VORLAXEN_ALWAYS_INLINE uint32_t up_to_zero_16(const uint8_t* data, uint32_t n) {
  constexpr uint64_t ONES = 0x0101010101010101ull;
  constexpr uint64_t HIGHS = 0x8080808080808080ull;
  // The lowest bit set marks the first zero byte of a word.
  const auto zeros = [](uint64_t word) { return (word - ONES) & ~word & HIGHS; };
  uint64_t word;
  std::memcpy(&word, data, 8);
  uint32_t zero = 16;
  if (const uint64_t z = zeros(word); z != 0) {
    zero = static_cast<uint32_t>(__builtin_ctzll(z)) / 8;
  } else if (n > 8) {
    std::memcpy(&word, data + 8, 8);
    if (const uint64_t z8 = zeros(word); z8 != 0) zero = 8 + static_cast<uint32_t>(__builtin_ctzll(z8)) / 8;
  }
  return zero < n ? zero : n;
}

// The string at offset in an image up to its first zero byte, as
// image_text and up_to_zero give it. A string that ends before the image's
// last MAX_STRING + 1 bytes (below limit) is read without further checks,
// one of at most 16 bytes (most are) by up_to_zero_16.
VORLAXEN_ALWAYS_INLINE text_ref image_text_up_to_zero(const db_file& file, uint64_t limit, uint32_t offset) {
  if (offset < limit) {
    const uint8_t* at = file.image + offset;
    const uint32_t n = at[0];
    const auto* data = reinterpret_cast<const char*>(at + 1);
    return {data, n <= 16 ? up_to_zero_16(at + 1, n) : static_cast<uint32_t>(detail::up_to_zero(data, n))};
  }
  const text_ref t = detail::image_text(file, offset);
  return {t.data, static_cast<uint32_t>(detail::up_to_zero(t.data, t.size))};
}

// The memory modes, for a row whose columns lie wholly in the image (as
// every row of a sound file does): the strings of the wanted fields (and of
// the country, for the status) asked for first, so that their loads overlap,
// then the texts put in the answer; a proxy's type for its status only once
// it is known to be a proxy. The same texts, status and fields as the reads
// of read_wanted_fields.
// column(f) gives field f's column value as stored.
template <typename Column>
VORLAXEN_ALWAYS_INLINE void read_whole_image_row(const db_file& file, Column&& column, uint16_t wanted, uint16_t stored,
                                                 bool status_wanted, query_answer& out) {
  uint16_t filled = static_cast<uint16_t>(wanted | (status_wanted ? field_bit(format::COUNTRY_SHORT) : 0));
  uint32_t offsets[TEXT_FIELDS];
  const auto offset_of = [&](int f) { return column(f) + detail::COLUMN_BYTES.shift[f]; };
  for (unsigned rest = filled; rest != 0; rest &= rest - 1) {
    const int f = __builtin_ctz(rest);
    offsets[f] = offset_of(f);
    if (offsets[f] < file.image_size) __builtin_prefetch(file.image + offsets[f]);
  }
  // Offsets below limit leave a whole string's bytes in the image, and are
  // offsets that every mode reads.
  constexpr uint64_t LONGEST = format::MAX_STRING + 1;  // a length byte and its string
  const uint64_t in_image = file.image_size >= LONGEST ? file.image_size - LONGEST + 1 : 0;
  const uint64_t limit = in_image < detail::MAX_OFFSET + 1 ? in_image : detail::MAX_OFFSET + 1;
  for (unsigned rest = filled; rest != 0; rest &= rest - 1) {
    const int f = __builtin_ctz(rest);
    out.text[record_index(f)] = image_text_up_to_zero(file, limit, offsets[f]);
  }
  const char* proxy_status = STATUS_UNKNOWN;
  if (status_wanted) {
    // The stored texts whole, before any zero byte shortens them.
    constexpr text_field TYPE = format::PROXY_TYPE;
    proxy_status = detail::proxy_status_of(
        detail::image_text(file, offsets[format::COUNTRY_SHORT]), (stored & field_bit(TYPE)) != 0, [&] {
          if ((filled & field_bit(TYPE)) == 0) {
            offsets[TYPE] = offset_of(TYPE);
            out.text[record_index(TYPE)] = image_text_up_to_zero(file, limit, offsets[TYPE]);
            filled = static_cast<uint16_t>(filled | field_bit(TYPE));
          }
          return detail::image_text(file, offsets[TYPE]);
        });
  }
  out.kind = answer_kind::row;
  out.proxy_status = proxy_status;
  out.from_row = mask_of_text_fields(filled);
}

// The memory modes: each field's column and string straight from the image.
void read_image_fields(const db_handle* handle, uint32_t row_position, uint16_t wanted, uint16_t stored,
                       bool status_wanted, query_answer& out) {
  const db_file& file = handle->file;
  const int type = handle->header.database_type;
  const uint64_t first = static_cast<uint64_t>(row_position) - 1;
  if (row_position >= 1 && first + detail::COLUMN_BYTES.last[type] <= detail::MAX_OFFSET &&
      first + detail::COLUMN_BYTES.last[type] + 4 <= file.image_size) {
    const uint8_t* columns = file.image + first;
    return read_whole_image_row(
        file, [&](int f) { return detail::load_u32(columns + detail::COLUMN_BYTES.at[type][f]); }, wanted, stored,
        status_wanted, out);
  }
  // Some column lies past the image (a damaged file): each one read alone.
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
  if (type > MAX_DATABASE_TYPE) return;
  const uint16_t stored = STORED.fields[type];
  const bool status_wanted = (mask & MASK_PROXY_STATUS) != 0 && (stored & field_bit(format::COUNTRY_SHORT)) != 0;
  prefetch_strings(handle->file, type, row_position,
                   used_fields(text_fields_of_mask(mask) & stored, stored, status_wanted));
}

template <typename Source>
void read_row(const db_handle* handle, uint32_t row_position, uint32_t mask, const read_window* row,
              query_answer& out) {
  out.row_position = row_position;
  const int type = handle->header.database_type;
  const uint16_t stored = type <= MAX_DATABASE_TYPE ? STORED.fields[type] : 0;
  const bool status_wanted = (mask & MASK_PROXY_STATUS) != 0 && (stored & field_bit(format::COUNTRY_SHORT)) != 0;
  uint16_t wanted = text_fields_of_mask(mask) & stored;
  if (wanted == 0 && !status_wanted) return set_row_answer(out, {}, 0, STATUS_UNKNOWN, false);
  if constexpr (Source::IN_MEMORY) {
    return read_image_fields(handle, row_position, wanted, stored, status_wanted, out);
  } else {
    return read_file_fields(handle, row_position, row, wanted, stored, status_wanted, out);
  }
}
void read_pair_fields(const db_handle* handle, uint32_t row_position, const search_index::hot_pair& pair, uint32_t mask,
                      query_answer& out) {
  out.row_position = row_position;
  const int type = handle->header.database_type;
  const uint16_t stored = type <= MAX_DATABASE_TYPE ? STORED.fields[type] : 0;
  const bool status_wanted = (mask & MASK_PROXY_STATUS) != 0 && (stored & field_bit(format::COUNTRY_SHORT)) != 0;
  const uint16_t wanted = text_fields_of_mask(mask) & stored;
  if (wanted == 0 && !status_wanted) return set_row_answer(out, {}, 0, STATUS_UNKNOWN, false);
  read_whole_image_row(
      handle->file, [&](int f) { return f == format::COUNTRY_SHORT ? pair.country : pair.proxy_type; }, wanted, stored,
      status_wanted, out);
}

bool pair_fields_only(const db_handle* handle, uint32_t mask) {
  const int type = handle->header.database_type;
  if (type < 0 || type > MAX_DATABASE_TYPE) return false;
  const uint16_t others = static_cast<uint16_t>(~(field_bit(format::COUNTRY_SHORT) | field_bit(format::PROXY_TYPE)));
  return (text_fields_of_mask(mask) & STORED.fields[type] & others) == 0;
}

template void read_row<file_reads>(const db_handle*, uint32_t, uint32_t, const read_window*, query_answer&);
template void read_row<memory_image>(const db_handle*, uint32_t, uint32_t, const read_window*, query_answer&);

}  // namespace detail

}  // namespace vorlaxen
