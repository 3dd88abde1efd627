// The library's internals, shared by its sources and called by its tests
// and fuzz targets: the handle, the byte source and the readers, the row
// reader that takes bytes a search has read, and the answers below the
// public calls. Not visible to the module and the tools.
#ifndef VORLAXEN_LOOKUP_INTERNAL_H
#define VORLAXEN_LOOKUP_INTERNAL_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format.h"
#include "image_registry.h"
#include "platform.h"
#include "search_index.h"
#include "vorlaxen.h"
#include "vorlaxen_records.h"

// The functions of a lookup's path that the compiler must inline even at
// -O2, where PHP builds the module (phpize's default flags), whatever its
// heuristics say: called, they cost the PHP lookups some 50 instructions.
#define VORLAXEN_ALWAYS_INLINE __attribute__((always_inline)) inline

namespace vorlaxen {

// Where the readers take their bytes from: the open file, or a memory image
// of it while a memory mode is in force. Reads past image_size give what a
// read past the end of the file gives.
struct db_file {
  int fd = -1;
  const uint8_t* image = nullptr;
  uint64_t image_size = 0;
  // The search structure beside the image, when it has one.
  detail::search_index::view search;
};

// An open database. Header values are read at opening, and again from the
// image a memory mode attaches, so that they describe the bytes lookups
// read. The storage state (lookup mode, the once-only gate, the image held)
// belongs to the handle.
struct db_handle {
  db_file file;
  db_file_identity opened;
  db_header header;

  int32_t mode_locked = 0;
  int32_t storage_mode = LOOKUP_FILE_IO;
  detail::held_copy held;  // the image or mapping of a memory mode
  // Shared memory was refused for this reason and a private copy taken
  // instead (db_options::private_copy_when_refused).
  db_failure shared_refused;

  char* opened_path = nullptr;  // the path as given to db_open
  detail::storage_options storage;

  // The shared-memory area this handle uses: the one area, or an area of its
  // own file (db_use_file_area), whose first area_prefix_length bytes name
  // the user and the path.
  char area_name[MAX_AREA_NAME] = "";
  uint8_t area_prefix_length = 0;
  char file_area_prefix[MAX_AREA_NAME / 2] = "";
};

// Readers. Positions are 1-based, string offsets 0-based; what cannot be
// read is 0 or an empty string.
uint8_t read_u8(const db_file& file, uint32_t position);
uint32_t read_u32(const db_file& file, uint32_t position);
uint8_t* read_u128(uint8_t destination[16], const db_file& file, uint32_t position);
// A new string (release with std::free), or null when memory ran out.
char* read_str(const db_file& file, uint32_t offset);

// A record's field at index (0 to 12 in record order, the proxy status
// sixth).
const char* record_field(const proxy_record& record, int index);

// The order of two 128-bit addresses in network order (-1, 0 or 1).
int compare_u128(const uint8_t a[16], const uint8_t b[16]);

// The release of what a handle holds, its file among it (db_close calls
// it); gives 0.
int32_t release_storage(db_handle* handle);

namespace detail {

// Where a call that can fail reports why: the caller's db_failure, or one
// nobody reads; none to begin with.
class failure_report {
 public:
  explicit failure_report(db_failure* given) : to_(given != nullptr ? *given : unread_) { to_ = db_failure{}; }
  // Reports the reason and gives the call's -1.
  int32_t fail(db_error code, int errno_value = 0) {
    to_ = {code, errno_value};
    return -1;
  }
  db_failure& to() { return to_; }

 private:
  db_failure unread_;
  db_failure& to_;
};

// Offsets beyond a signed 32-bit number read as missing in every mode.
using format::MAX_OFFSET;

// Copies up to n bytes at file offset off into dst and returns how many exist.
// Bytes past the end of the file (or of the image, which is the file) are
// missing, so every mode gives the same bytes.
inline size_t fetch(const db_file& file, uint64_t off, uint8_t* dst, size_t n) {
  if (off > MAX_OFFSET) return 0;
  if (file.image != nullptr) {
    if (off >= file.image_size) return 0;
    const uint64_t left = file.image_size - off;
    const size_t got = left < n ? static_cast<size_t>(left) : n;
    std::memcpy(dst, file.image + off, got);
    return got;
  }
  return platform::read_at(file.fd, off, dst, n);
}

using format::load_u32;

// Addresses in network order (most significant byte first).
inline uint32_t be32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
         static_cast<uint32_t>(b[3]);
}
inline uint64_t load_be64(const uint8_t* b) { return static_cast<uint64_t>(be32(b)) << 32 | be32(b + 4); }

// The string whose length byte is bytes[at], of which the first got bytes
// exist: a string that is missing or not there whole is empty, as is one of
// length 0. Every read of a string comes here.
inline text_ref string_at(const uint8_t* bytes, uint64_t got, uint64_t at) {
  static const char empty[] = "";
  if (at >= got) return {empty, 0};
  const uint32_t n = bytes[at];
  if (n == 0 || got - at - 1 < n) return {empty, 0};
  return {reinterpret_cast<const char*>(bytes + at + 1), n};
}

// The string at a 0-based offset in a memory image.
inline text_ref image_text(const db_file& file, uint64_t offset) {
  return string_at(file.image, offset > MAX_OFFSET ? 0 : file.image_size, offset);
}

// A string at a 0-based offset, without allocating: in the memory modes it
// points into the image, otherwise into scratch.
inline text_ref read_text(const db_file& file, uint32_t offset, uint8_t (&scratch)[format::MAX_STRING + 1]) {
  if (file.image != nullptr) return image_text(file, offset);
  return string_at(scratch, fetch(file, offset, scratch, sizeof scratch), 0);
}

// The bytes at file offsets [start, start + asked) were asked for; the
// first got of them exist, the rest lie past the end of the file.
struct read_window {
  const uint8_t* bytes = nullptr;
  uint64_t start = 0;
  uint64_t asked = 0;
  uint64_t got = 0;

  bool covers(uint64_t off, uint64_t n) const { return bytes != nullptr && off >= start && off - start + n <= asked; }
  // The 32-bit value at off, which covers() must accept; 0 when any of its
  // bytes is missing.
  uint32_t u32(uint64_t off) const {
    const uint64_t i = off - start;
    return i + 4 > got ? 0 : load_u32(bytes + i);
  }
};

// A stored string ends at a zero byte within its length, as in a record.
inline size_t up_to_zero(const char* data, size_t size) {
  // A short one (a country code, a proxy type) by a loop in line, a longer
  // one by memchr.
  if (size <= 4) {
    for (size_t i = 0; i < size; ++i) {
      if (data[i] == 0) return i;
    }
    return size;
  }
  const void* zero = std::memchr(data, 0, size);
  return zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - data) : size;
}

// db_query_answer for an address already parsed.
answer_kind answer_address(db_handle* handle, const parsed_address& address, uint32_t mask, query_answer& out);

// The answer for the row at row_position, taking the columns from row where
// it holds them.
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

// Where each text field's column lies in a row (the row readers and the
// one-field path), in bytes from the row's
// columns' start, by database type (0: the type does not store it), and
// what is added to the offset it holds (the long country name's shift).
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

inline bool read_one_image_field(const db_handle* handle, uint32_t row_position, uint32_t mask, query_answer& out) {
  return read_one_field(handle->file, one_field_of(handle, mask), row_position, out);
}

// File I/O mode: the answer for the wanted fields of the row at
// row_position, reading what row does not hold.
void read_file_fields(const db_handle* handle, uint32_t row_position, const read_window* row, uint16_t wanted,
                      uint16_t stored, bool status_wanted, query_answer& out);

}  // namespace detail

}  // namespace vorlaxen

#endif
