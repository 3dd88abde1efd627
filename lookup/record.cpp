// Records: which column holds which field for each database type, and how a
// row's texts are found and handed out.
//
// A row's answer holds each text as bytes and a length: in the memory modes
// they point into the image, in file I/O mode into the answer. A record is
// made from an answer as one heap block: the structure, then twelve copies
// of "NOT SUPPORTED", then the texts read, each field with bytes of its own.
// A lookup costs one allocation and record_free one release, and a field
// that is not selected costs no read and no allocation.
#include <cstdlib>
#include <cstring>

#include "format.h"
#include "internal.h"
#include "vorlaxen.h"

namespace vorlaxen {

namespace {

using format::text_field;
using format::TEXT_FIELDS;
using format::MAX_DATABASE_TYPE;

constexpr uint16_t bit(text_field f) { return static_cast<uint16_t>(1u << f); }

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

constexpr const char* STATUS_UNKNOWN = "-1";
constexpr const char* STATUS_NOT_PROXY = "0";
constexpr const char* STATUS_PROXY = "1";
constexpr const char* STATUS_DATA_CENTER = "2";

constexpr size_t NOT_SUPPORTED_BYTES = sizeof("NOT SUPPORTED");  // with its zero byte

struct not_supported_copies {
  char text[TEXT_FIELDS][NOT_SUPPORTED_BYTES];
};
constexpr not_supported_copies NOT_SUPPORTED_ALL = {{"NOT SUPPORTED", "NOT SUPPORTED", "NOT SUPPORTED",
                                                     "NOT SUPPORTED", "NOT SUPPORTED", "NOT SUPPORTED",
                                                     "NOT SUPPORTED", "NOT SUPPORTED", "NOT SUPPORTED",
                                                     "NOT SUPPORTED", "NOT SUPPORTED", "NOT SUPPORTED"}};

char* proxy_record::*const slots[TEXT_FIELDS] = {
    &proxy_record::country_short, &proxy_record::country_long, &proxy_record::region,
    &proxy_record::city,          &proxy_record::isp,          &proxy_record::proxy_type,
    &proxy_record::domain,        &proxy_record::usage_type,   &proxy_record::asn,
    &proxy_record::as,            &proxy_record::last_seen,    &proxy_record::threat};

bool equals(text_ref t, const char* s, size_t n) {
  return t.size == n && std::memcmp(t.data, s, n) == 0;
}

// One block: the structure, the "NOT SUPPORTED" copies, then each text of
// filled with its terminating zero. Fields outside filled get their copy.
proxy_record* assemble(const text_ref (&text)[TEXT_FIELDS], uint16_t filled,
                       const char* proxy_status) {
  size_t size = sizeof(proxy_record) + sizeof(not_supported_copies);
  for (unsigned rest = filled; rest != 0; rest &= rest - 1) size += text[__builtin_ctz(rest)].size + 1;
  auto* record = static_cast<proxy_record*>(std::malloc(size));
  if (record == nullptr) return nullptr;
  auto* copies = reinterpret_cast<not_supported_copies*>(record + 1);
  std::memcpy(copies, &NOT_SUPPORTED_ALL, sizeof NOT_SUPPORTED_ALL);
  // One store per field (the loop unrolled: this runs on every lookup).
#pragma GCC unroll 12
  for (int f = 0; f < TEXT_FIELDS; ++f) record->*slots[f] = copies->text[f];
  char* out = reinterpret_cast<char*>(copies + 1);
  for (unsigned rest = filled; rest != 0; rest &= rest - 1) {
    const int f = __builtin_ctz(rest);
    std::memcpy(out, text[f].data, text[f].size);
    out[text[f].size] = '\0';
    record->*slots[f] = out;
    out += text[f].size + 1;
  }
  record->proxy_status = proxy_status;
  return record;
}

// Where text field f stands among the record's thirteen fields (the proxy
// status is the sixth).
constexpr int record_index(int f) { return f < format::PROXY_TYPE ? f : f + 1; }
constexpr int STATUS_INDEX = format::PROXY_TYPE;

constexpr char NOT_SUPPORTED_TEXT[] = "NOT SUPPORTED";

// A stored string ends at a zero byte within it, as a record's C string
// does. Most texts are short and hold none: for those, two overlapping
// word loads tell, and only a text that holds one is searched byte by byte.
template <typename Word>
bool word_has_zero(Word v) {
  constexpr Word ones = static_cast<Word>(~Word{0}) / 0xFF;  // 0x0101...
  return ((v - ones) & ~v & (ones << 7)) != 0;
}

template <typename Word>
bool ends_have_zero(const char* data, size_t size) {
  Word first;
  Word last;
  std::memcpy(&first, data, sizeof first);
  std::memcpy(&last, data + size - sizeof last, sizeof last);
  return word_has_zero(first) || word_has_zero(last);
}

inline __attribute__((always_inline)) size_t up_to_zero(const char* data, size_t size) {
  bool zero;
  if (size >= 8 && size <= 16) {
    zero = ends_have_zero<uint64_t>(data, size);
  } else if (size >= 4 && size < 8) {
    zero = ends_have_zero<uint32_t>(data, size);
  } else if (size < 4) {
    zero = (size > 0 && data[0] == '\0') || (size > 1 && data[1] == '\0') || (size > 2 && data[2] == '\0');
  } else {
    const void* at = std::memchr(data, 0, size);
    return at == nullptr ? size : static_cast<size_t>(static_cast<const char*>(at) - data);
  }
  if (!zero) return size;
  size_t i = 0;
  while (data[i] != '\0') ++i;
  return i;
}

// The answer for a row: the texts of filled in their places, copied into the
// answer when they lie in buffers about to go.
void set_row_answer(query_answer& out, const text_ref (&text)[TEXT_FIELDS], uint16_t filled,
                    const char* proxy_status, bool copy) {
  out.kind = answer_kind::row;
  out.proxy_status = proxy_status;
  uint32_t from_row = 0;
  char* bytes = out.bytes;
  for (unsigned rest = filled; rest != 0; rest &= rest - 1) {
    const int f = __builtin_ctz(rest);
    const char* data = text[f].data;
    const size_t size = up_to_zero(data, text[f].size);
    if (copy) {
      std::memcpy(bytes, data, size);
      data = bytes;
      bytes += size;
    }
    out.text[record_index(f)] = {data, static_cast<uint32_t>(size)};
    from_row |= 1u << record_index(f);
  }
  out.from_row = from_row;
}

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
  row_reader(const db_file& file, uint32_t row_position, const detail::read_window* row,
             uint32_t first_column, uint32_t last_column)
      : file_(file), p_(row_position), first_(first_column), last_(last_column) {
    if (row != nullptr) row_ = *row;
  }

  uint32_t column(uint32_t k) {
    const uint32_t position = p_ + 4 * (k - 1);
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
        const size_t got = detail::fetch(file_, start, buf, static_cast<size_t>(asked));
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
    if (strings_ == TEXT_FIELDS || off > detail::MAX_OFFSET) return detail::read_text(file_, offset, spare_);
    uint64_t asked = format::MAX_STRING + 1 + (country ? format::COUNTRY_LONG_SHIFT : 0);
    if (asked > detail::MAX_OFFSET + 1 - off) asked = detail::MAX_OFFSET + 1 - off;
    uint8_t* buf = own_[strings_];
    const size_t got = detail::fetch(file_, off, buf, static_cast<size_t>(asked));
    string_[strings_++] = {buf, off, asked, got};
    return detail::string_at(buf, got, 0);
  }

 private:
  // The columns first_ to last_ in one read, where they are contiguous and
  // addressable; otherwise each column is read by itself.
  void read_columns() {
    columns_read_ = true;
    if (first_ == 0) return;
    const uint64_t off = static_cast<uint32_t>(p_ + 4 * (first_ - 1) - 1);
    const uint64_t n = 4 * (last_ - first_ + 1);
    if (off + n - 1 > detail::MAX_OFFSET) return;
    const size_t got = detail::fetch(file_, off, columns_, static_cast<size_t>(n));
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

// One field of a row in the image; read in the loops of every lookup, so
// it is inlined there.
inline __attribute__((always_inline)) text_ref image_field(const db_file& file, int type, uint32_t row_position,
                                                           text_field f) {
  const uint32_t position = row_position + 4 * (format::column_of(type, f) - 1u);
  const uint64_t off = static_cast<uint32_t>(position - 1);
  uint32_t offset = off <= detail::MAX_OFFSET && off + 4 <= file.image_size ? detail::load_u32(file.image + off)
                                                                            : read_u32(file, position);
  if (f == format::COUNTRY_LONG) offset += format::COUNTRY_LONG_SHIFT;
  return detail::image_text(file, offset);
}

// Reads the wanted fields of a row through read (which sets text[f]) and
// gives the proxy status; filled says which fields were read. With the
// status wanted, the country is read first and, for a proxy, the proxy type,
// and neither is read again. Without a proxy-type column the type stays
// "NOT SUPPORTED", which is neither "DCH" nor "SES".
template <typename Read>
inline __attribute__((always_inline)) const char* read_wanted_fields(Read&& read,
                                                                     const text_ref (&text)[TEXT_FIELDS],
                                                                     uint16_t wanted, uint16_t stored,
                                                                     bool status_wanted, uint16_t& filled) {
  auto take = [&](text_field f) {
    read(f);
    filled = static_cast<uint16_t>(filled | bit(f));
  };
  const char* proxy_status = STATUS_UNKNOWN;
  if (status_wanted) {
    take(format::COUNTRY_SHORT);
    if (equals(text[format::COUNTRY_SHORT], "-", 1)) {
      proxy_status = STATUS_NOT_PROXY;
    } else {
      proxy_status = STATUS_PROXY;
      if ((stored & bit(format::PROXY_TYPE)) != 0) {
        take(format::PROXY_TYPE);
        if (equals(text[format::PROXY_TYPE], "DCH", 3) || equals(text[format::PROXY_TYPE], "SES", 3)) {
          proxy_status = STATUS_DATA_CENTER;
        }
      }
    }
  }
  for (unsigned rest = wanted & ~filled; rest != 0; rest &= rest - 1) {
    take(static_cast<text_field>(__builtin_ctz(rest)));
  }
  return proxy_status;
}

// The memory modes: each field's column and string straight from the image.
void read_image_fields(const db_handle* handle, uint32_t row_position, uint16_t wanted, uint16_t stored,
                       bool status_wanted, query_answer& out) {
  const db_file& file = handle->file;
  const int type = handle->database_type;
  text_ref text[TEXT_FIELDS];
  uint16_t filled = 0;
  const char* proxy_status = read_wanted_fields(
      [&](text_field f) { text[f] = image_field(file, type, row_position, f); }, text, wanted, stored, status_wanted,
      filled);
  set_row_answer(out, text, filled, proxy_status, false);
}

// File I/O mode, kept out of line with its buffers so that the memory
// modes' reads have a small frame. The fields that may be read: their
// columns in one read where the search's bytes do not hold them, and their
// strings in as few reads as their offsets allow. country_long lies within
// the read of country_short when both are wanted.
__attribute__((noinline)) void read_file_fields(const db_handle* handle, uint32_t row_position,
                                                const detail::read_window* row, uint16_t wanted, uint16_t stored,
                                                bool status_wanted, query_answer& out) {
  const int type = handle->database_type;
  const unsigned used = wanted | (status_wanted ? (bit(format::COUNTRY_SHORT) | bit(format::PROXY_TYPE)) & stored : 0u);
  uint32_t first = 0;
  uint32_t last = 0;
  for (unsigned rest = used; rest != 0; rest &= rest - 1) {
    const uint32_t c = format::column_of(type, static_cast<text_field>(__builtin_ctz(rest)));
    if (first == 0 || c < first) first = c;
    if (c > last) last = c;
  }
  row_reader reader(handle->file, row_position, row, first, last);
  {
    const unsigned strings = (used & bit(format::COUNTRY_SHORT)) != 0 ? used & ~bit(format::COUNTRY_LONG) : used;
    uint32_t offsets[TEXT_FIELDS];
    int n = 0;
    for (unsigned rest = strings; rest != 0; rest &= rest - 1) {
      const auto f = static_cast<text_field>(__builtin_ctz(rest));
      offsets[n++] = reader.column(format::column_of(type, f)) + (f == format::COUNTRY_LONG ? format::COUNTRY_LONG_SHIFT : 0u);
    }
    reader.prefetch(offsets, n);
  }
  text_ref text[TEXT_FIELDS];
  uint16_t filled = 0;
  const char* proxy_status = read_wanted_fields(
      [&](text_field f) {
        uint32_t offset = reader.column(format::column_of(type, f));
        if (f == format::COUNTRY_LONG) offset += format::COUNTRY_LONG_SHIFT;
        text[f] = reader.text(offset, f == format::COUNTRY_SHORT || f == format::COUNTRY_LONG);
      },
      text, wanted, stored, status_wanted, filled);
  // The reader's buffers go with this frame: the texts are copied out.
  set_row_answer(out, text, filled, proxy_status, true);
}

}  // namespace

namespace detail {

void read_row(const db_handle* handle, uint32_t row_position, uint32_t mask, const read_window* row,
              query_answer& out) {
  const int type = handle->database_type;
  const uint16_t stored = type <= MAX_DATABASE_TYPE ? STORED.fields[type] : 0;
  const bool status_wanted = (mask & MASK_PROXY_STATUS) != 0 && (stored & bit(format::COUNTRY_SHORT)) != 0;
  uint16_t wanted = selected_fields(mask) & stored;
  if (wanted == 0 && !status_wanted) return set_row_answer(out, {}, 0, STATUS_UNKNOWN, false);
  if (handle->file.image != nullptr) {
    if (!status_wanted && (wanted & (wanted - 1)) == 0) {
      // One field, the single-field lookups: straight into the answer.
      const auto f = static_cast<text_field>(__builtin_ctz(wanted));
      const text_ref t = image_field(handle->file, type, row_position, f);
      out.kind = answer_kind::row;
      out.proxy_status = STATUS_UNKNOWN;
      out.text[record_index(f)] = {t.data, static_cast<uint32_t>(up_to_zero(t.data, t.size))};
      out.from_row = 1u << record_index(f);
      return;
    }
    return read_image_fields(handle, row_position, wanted, stored, status_wanted, out);
  }
  return read_file_fields(handle, row_position, row, wanted, stored, status_wanted, out);
}

proxy_record* record_of(const query_answer& answer) {
  text_ref text[TEXT_FIELDS];
  uint16_t filled = 0;
  for (unsigned rest = answer.from_row; rest != 0; rest &= rest - 1) {
    const int index = __builtin_ctz(rest);
    const int f = index < STATUS_INDEX ? index : index - 1;
    text[f] = {answer.text[index].data, answer.text[index].size};
    filled = static_cast<uint16_t>(filled | 1u << f);
  }
  // The status is one of the zero-terminated constants above.
  return assemble(text, filled, answer.proxy_status);
}

void set_error(query_answer& out, answer_kind kind) {
  out.kind = kind;
  out.from_row = 0;
  out.proxy_status = STATUS_UNKNOWN;
}

}  // namespace detail

proxy_record* read_record(const db_handle* handle, uint32_t row_position, uint32_t mask) {
  query_answer answer;
  detail::read_row(handle, row_position, mask, nullptr, answer);
  return detail::record_of(answer);
}

text_ref answer_text(const query_answer& answer, int index) {
  auto ref = [](const char* t) { return text_ref{t, static_cast<uint32_t>(std::strlen(t))}; };
  if (index == STATUS_INDEX) return ref(answer.kind == answer_kind::row ? answer.proxy_status : STATUS_UNKNOWN);
  if (answer.kind == answer_kind::invalid_address) return ref(INVALID_IP_ADDRESS);
  if (answer.kind == answer_kind::ipv6_missing) return ref(IPV6_MISSING);
  if ((answer.from_row & 1u << index) != 0) return answer.text[index];
  return ref(NOT_SUPPORTED_TEXT);
}

proxy_record* make_error_record(const char* message) {
  text_ref text[TEXT_FIELDS];
  const text_ref t{message, static_cast<uint32_t>(std::strlen(message))};
  for (auto& each : text) each = t;
  return assemble(text, (1u << TEXT_FIELDS) - 1, STATUS_UNKNOWN);
}

void record_free(proxy_record* record) { std::free(record); }

}  // namespace vorlaxen
