// The file I/O mode's row reader: a row's columns and strings read from the
// file in as few reads as their places allow, with the bytes a search has
// read already used again.
#include <cstring>

#include "format.h"
#include "rows.h"
#include "vorlaxen.h"

namespace vorlaxen {

namespace {

using format::text_field;
using format::TEXT_FIELDS;

// File I/O mode reads the strings of one row that lie close together in one
// call: a read spans at most GROUP_SPAN bytes, and all such reads together
// at most GROUP_BUFFER bytes.
// A whole string, and the bytes more that country_long, which starts a few
// bytes later, needs.
constexpr uint64_t STRING_READ = format::MAX_STRING + 1 + format::COUNTRY_LONG_SHIFT;
constexpr uint64_t GROUP_SPAN = 4096;
constexpr size_t GROUP_BUFFER = 8192;

// Column values and strings of one row in file I/O mode: the columns come
// from the bytes the search read, or from one read of the columns needed,
// and the strings from reads of several close together (prefetch) or one
// read each, which later strings reuse where it holds them.
class row_reader {
 public:
  // The columns asked for lie from first_at to last_at (bytes from the
  // row's columns, as COLUMN_BYTES gives them; first_at > last_at: none).
  row_reader(const db_file& file, uint32_t row_position, const detail::read_window* row, uint32_t first_at,
             uint32_t last_at)
      : file_(file), p_(row_position), first_(first_at), last_(last_at) {
    if (row != nullptr) row_ = *row;
  }

  // The column at bytes from the row's columns.
  uint32_t column(uint32_t at) {
    const uint32_t position = p_ + at;
    const uint64_t off = static_cast<uint32_t>(position - 1);
    if (!row_.covers(off, 4) && !columns_read_) read_columns();
    if (row_.covers(off, 4)) return row_.u32(off);
    return read_u32(file_, position);
  }

  // Reads the strings at these offsets that lie within GROUP_SPAN of each
  // other, one call per group; text() then takes them from there like from
  // any earlier read. Offsets left out, or a group that no longer fits the
  // buffer, are read by text() itself.
  void prefetch(uint32_t* offsets, int n) {
    for (int i = 1; i < n; ++i) {  // insertion sort: at most twelve
      const uint32_t v = offsets[i];
      int j = i;
      for (; j > 0 && offsets[j - 1] > v; --j) offsets[j] = offsets[j - 1];
      offsets[j] = v;
    }
    size_t used = 0;
    for (int first = 0; first < n;) {
      const uint64_t start = offsets[first];
      if (start > detail::MAX_OFFSET) break;
      int last = first;
      while (last + 1 < n && offsets[last + 1] + STRING_READ - start <= GROUP_SPAN) ++last;
      if (last > first) {
        uint64_t asked = offsets[last] + STRING_READ - start;
        if (asked > detail::MAX_OFFSET + 1 - start) asked = detail::MAX_OFFSET + 1 - start;
        if (used + asked > GROUP_BUFFER) break;
        uint8_t* buf = group_bytes_ + used;
        const size_t got = detail::file_reads::fetch(file_, start, buf, static_cast<size_t>(asked));
        group_[groups_++] = {buf, start, asked, got};
        used += static_cast<size_t>(asked);
      }
      first = last + 1;
    }
  }

  // The string at offset; country strings are read with the three bytes
  // more that the long name, which starts three bytes later, needs.
  text_ref text(uint32_t offset, bool country) {
    const uint64_t off = offset;
    for (int i = 0; i < groups_ + strings_; ++i) {
      const detail::read_window& w = i < groups_ ? group_[i] : string_[i - groups_];
      if (!w.covers(off, 1)) continue;
      // A string that runs past what this read asked for may lie whole in
      // another read, or in the file.
      const uint64_t at = off - w.start;
      if (at < w.got && w.bytes[at] != 0 && !w.covers(off + 1, w.bytes[at])) continue;
      return detail::string_at(w.bytes, w.got, at);
    }
    // Twelve reads at most: one per field.
    if (strings_ == TEXT_FIELDS || off > detail::MAX_OFFSET)
      return detail::string_at(spare_, detail::file_reads::fetch(file_, offset, spare_, sizeof spare_), 0);
    uint64_t asked = format::MAX_STRING + 1 + (country ? format::COUNTRY_LONG_SHIFT : 0);
    if (asked > detail::MAX_OFFSET + 1 - off) asked = detail::MAX_OFFSET + 1 - off;
    uint8_t* buf = own_[strings_];
    const size_t got = detail::file_reads::fetch(file_, off, buf, static_cast<size_t>(asked));
    string_[strings_++] = {buf, off, asked, got};
    return detail::string_at(buf, got, 0);
  }

 private:
  // The columns from first_ to last_ in one read, where they are contiguous and
  // addressable; otherwise each column is read by itself.
  void read_columns() {
    columns_read_ = true;
    if (first_ > last_) return;
    const uint64_t off = static_cast<uint32_t>(p_ + first_ - 1);
    const uint64_t n = last_ - first_ + 4;
    if (off + n - 1 > detail::MAX_OFFSET) return;
    const size_t got = detail::file_reads::fetch(file_, off, columns_, static_cast<size_t>(n));
    row_ = {columns_, off, n, got};
  }

  const db_file& file_;
  uint32_t p_;
  uint32_t first_;
  uint32_t last_;
  detail::read_window row_;
  bool columns_read_ = false;
  uint8_t columns_[4 * 12];
  detail::read_window string_[TEXT_FIELDS];
  int strings_ = 0;
  // Each group holds two strings at least and GROUP_BUFFER bounds them all.
  detail::read_window group_[TEXT_FIELDS / 2];
  int groups_ = 0;
  uint8_t group_bytes_[GROUP_BUFFER];
  uint8_t own_[TEXT_FIELDS][STRING_READ];
  uint8_t spare_[format::MAX_STRING + 1];
};

}  // namespace

namespace detail {

// The fields that may be read: their columns in one read where the
// search's bytes do not hold them, and their strings in as few reads as
// their offsets allow. country_long lies within the read of country_short
// when both are wanted. This source of its own keeps the reader's buffers
// out of the memory modes' frames.
void read_file_fields(const db_handle* handle, uint32_t row_position, const read_window* row, uint16_t wanted,
                      uint16_t stored, bool status_wanted, query_answer& out) {
  const int type = handle->header.database_type;
  const unsigned used =
      wanted | (status_wanted ? (field_bit(format::COUNTRY_SHORT) | field_bit(format::PROXY_TYPE)) & stored : 0u);
  const uint8_t* column_at = detail::COLUMN_BYTES.at[type];  // read_row passes known types only
  uint32_t first = ~uint32_t{0};
  uint32_t last = 0;
  for (unsigned rest = used; rest != 0; rest &= rest - 1) {
    const uint32_t at = column_at[__builtin_ctz(rest)];
    if (at < first) first = at;
    if (at > last) last = at;
  }
  row_reader reader(handle->file, row_position, row, first, last);
  // Where field f's string lies: the offset its column holds, shifted as
  // the field's strings are.
  const auto string_at = [&](text_field f) { return reader.column(column_at[f]) + detail::COLUMN_BYTES.shift[f]; };
  {
    const unsigned strings =
        (used & field_bit(format::COUNTRY_SHORT)) != 0 ? used & ~field_bit(format::COUNTRY_LONG) : used;
    uint32_t offsets[TEXT_FIELDS];
    int n = 0;
    for (unsigned rest = strings; rest != 0; rest &= rest - 1) {
      const auto f = static_cast<text_field>(__builtin_ctz(rest));
      offsets[n++] = string_at(f);
    }
    reader.prefetch(offsets, n);
  }
  text_ref text[TEXT_FIELDS];
  uint16_t filled = 0;
  const char* proxy_status = detail::read_wanted_fields(
      [&](text_field f) {
        text[f] = reader.text(string_at(f), f == format::COUNTRY_SHORT || f == format::COUNTRY_LONG);
      },
      text, wanted, stored, status_wanted, filled);
  // The reader's buffers go with this frame: the texts are copied out.
  detail::set_row_answer(out, text, filled, proxy_status, true);
}

}  // namespace detail

}  // namespace vorlaxen
