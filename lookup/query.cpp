// Queries: address parsing, dispatch to the IPv4 or IPv6 table, and the range
// search over a table.
#include <cstring>

#include "format.h"
#include "internal.h"
#include "vorlaxen.h"

namespace vorlaxen {

namespace {

// No address text is this long (the longest IPv6 form has 45 characters), so
// a longer text is rejected without copying it.
constexpr size_t MAX_ADDRESS_TEXT = 63;

inline uint32_t be32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
         static_cast<uint32_t>(b[2]) << 8 | static_cast<uint32_t>(b[3]);
}

bool is_digit(const char* p, const char* end) { return p != end && static_cast<unsigned>(*p - '0') <= 9; }

// The address texts that the C library's inet_pton accepts, parsed without
// copying the text: a NUL byte, like any other stray character, makes the
// text no address.
//
// AF_INET: exactly four decimal parts of 0 to 255 separated by dots; a part
// has no leading zero and no sign, and nothing precedes or follows.
bool parse_ipv4_text(const char* p, const char* end, uint8_t out[4]) {
  for (int part = 0; part < 4; ++part) {
    if (!is_digit(p, end)) return false;
    unsigned value = static_cast<unsigned>(*p++ - '0');
    // At most three digits, unrolled.
    if (is_digit(p, end)) {
      if (value == 0) return false;  // leading zero
      value = value * 10 + static_cast<unsigned>(*p++ - '0');
      if (is_digit(p, end)) {
        value = value * 10 + static_cast<unsigned>(*p++ - '0');
        if (value > 255 || is_digit(p, end)) return false;
      }
    }
    out[part] = static_cast<uint8_t>(value);
    if (part < 3) {
      if (p == end || *p != '.') return false;
      ++p;
    }
  }
  return p == end;
}

// parse_ipv4_text for a whole text, the form most lookups come in: the text
// is copied behind zero bytes, which are no digit and no dot, so that each
// part's up to three digits are read without checking for the end.
bool parse_ipv4_whole(const char* text, size_t length, uint32_t& address) {
  if (length < 7 || length > 15) return false;  // "0.0.0.0" to "255.255.255.255"
  unsigned char copy[20] = {};
  std::memcpy(copy, text, length);
  const unsigned char* p = copy;
  uint32_t result = 0;
  for (int part = 0; part < 4; ++part) {
    const unsigned d0 = p[0] - unsigned{'0'};
    const unsigned d1 = p[1] - unsigned{'0'};
    const unsigned d2 = p[2] - unsigned{'0'};
    if (d0 > 9) return false;
    unsigned value;
    if (d1 > 9) {
      value = d0;
      p += 1;
    } else if (d2 > 9) {
      if (d0 == 0) return false;  // leading zero
      value = d0 * 10 + d1;
      p += 2;
    } else {
      if (d0 == 0) return false;
      value = d0 * 100 + d1 * 10 + d2;
      if (value > 255 || p[3] - unsigned{'0'} <= 9) return false;
      p += 3;
    }
    result = result << 8 | value;
    if (part < 3) {
      if (*p != '.') return false;
      ++p;
    }
  }
  if (p != copy + length) return false;
  address = result;
  return true;
}

// Each byte's value as a hex digit, -1 for a byte that is none: one load per
// character instead of three range tests.
struct hex_digits {
  int8_t value[256];
};
constexpr hex_digits make_hex_digits() {
  hex_digits t{};
  for (int c = 0; c < 256; ++c) {
    t.value[c] = c >= '0' && c <= '9' ? static_cast<int8_t>(c - '0')
                 : c >= 'a' && c <= 'f' ? static_cast<int8_t>(c - 'a' + 10)
                 : c >= 'A' && c <= 'F' ? static_cast<int8_t>(c - 'A' + 10)
                                        : int8_t{-1};
  }
  return t;
}
constexpr hex_digits HEX = make_hex_digits();

int hex_value(char c) { return HEX.value[static_cast<unsigned char>(c)]; }

// AF_INET6: groups of one to four hex digits separated by colons, at most
// one "::" standing for one or more zero groups, and optionally a dotted
// quad in place of the last two groups.
bool parse_ipv6_text(const char* p, const char* end, uint8_t out[16]) {
  uint8_t tmp[16] = {};
  int filled = 0;      // bytes written to tmp
  int gap = -1;        // where "::" stands, in bytes
  if (p == end) return false;
  if (*p == ':') {
    ++p;
    if (p == end || *p != ':') return false;
  }
  const char* token = p;
  int digits = 0;
  unsigned value = 0;
  while (p != end) {
    const char c = *p++;
    const int h = hex_value(c);
    if (h >= 0) {
      if (digits == 4) return false;
      value = value << 4 | static_cast<unsigned>(h);
      ++digits;
      continue;
    }
    if (c == ':') {
      token = p;
      if (digits == 0) {
        if (gap >= 0) return false;
        gap = filled;
        continue;
      }
      if (p == end || filled + 2 > 16) return false;
      tmp[filled++] = static_cast<uint8_t>(value >> 8);
      tmp[filled++] = static_cast<uint8_t>(value);
      digits = 0;
      value = 0;
      continue;
    }
    if (c == '.' && filled + 4 <= 16 && parse_ipv4_text(token, end, tmp + filled)) {
      filled += 4;
      digits = 0;
      break;
    }
    return false;
  }
  if (digits > 0) {
    if (filled + 2 > 16) return false;
    tmp[filled++] = static_cast<uint8_t>(value >> 8);
    tmp[filled++] = static_cast<uint8_t>(value);
  }
  if (gap >= 0) {
    if (filled == 16) return false;  // "::" must stand for at least one group
    const int tail = filled - gap;
    std::memmove(tmp + 16 - tail, tmp + gap, static_cast<size_t>(tail));
    std::memset(tmp + gap, 0, static_cast<size_t>(16 - tail - gap));
    filled = 16;
  }
  if (filled != 16) return false;
  std::memcpy(out, tmp, 16);
  return true;
}

// The form most addresses come in, eight groups of one to four hex digits
// with no "::" and no dotted quad, read in one pass. Every text this accepts
// is an address; anything else is left to parse_ipv6_text, which decides.
// The text is copied behind a zero byte, which is neither a digit nor a
// colon, so the digits are read without checking for the end.
bool parse_ipv6_full(const char* text, size_t length, uint8_t out[16]) {
  if (length < 15 || length > 39) return false;
  char copy[40];
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  const char* p = copy;
  for (int group = 0; group < 8; ++group) {
    const int h0 = hex_value(p[0]);
    if (h0 < 0) return false;
    unsigned value = static_cast<unsigned>(h0);
    // Unrolled: most groups have four digits.
    const int h1 = hex_value(p[1]);
    if (h1 < 0) {
      p += 1;
    } else {
      value = value << 4 | static_cast<unsigned>(h1);
      const int h2 = hex_value(p[2]);
      if (h2 < 0) {
        p += 2;
      } else {
        value = value << 4 | static_cast<unsigned>(h2);
        const int h3 = hex_value(p[3]);
        if (h3 < 0) {
          p += 3;
        } else {
          value = value << 4 | static_cast<unsigned>(h3);
          p += 4;
        }
      }
    }
    out[2 * group] = static_cast<uint8_t>(value >> 8);
    out[2 * group + 1] = static_cast<uint8_t>(value);
    if (group < 7) {
      if (*p != ':') return false;
      ++p;
    }
  }
  return p == copy + length;
}

// The first columns of rows mid and mid + 1 of a table, which lie one row
// width apart. Read in one go when that range is contiguous and addressable;
// each value is 0 (all bytes) when any of its bytes is missing.
template <size_t W>
void read_row_starts(const db_file& file, uint32_t row, uint32_t width, uint8_t (&from)[W],
                     uint8_t (&to)[W]) {
  const uint64_t off = static_cast<uint32_t>(row - 1);
  const uint64_t span = static_cast<uint64_t>(width) + W;
  if (row >= 1 && width >= W && off + span - 1 <= detail::MAX_OFFSET && span <= 2048) {
    uint8_t buf[2048 + 16];
    const size_t got = detail::fetch(file, off, buf, span);
    std::memset(from, 0, W);
    std::memset(to, 0, W);
    if (W == 4) {
      if (got >= 4) std::memcpy(from, buf, 4);
      if (got >= span) std::memcpy(to, buf + width, 4);
    } else {
      std::memcpy(from, buf, got < W ? got : W);
      if (got > width) std::memcpy(to, buf + width, got - width < W ? got - width : W);
    }
    return;
  }
  if (W == 4) {
    const uint32_t a = read_u32(file, row);
    const uint32_t b = read_u32(file, row + width);
    for (int i = 0; i < 4; ++i) {
      from[i] = static_cast<uint8_t>(a >> (8 * i));
      to[i] = static_cast<uint8_t>(b >> (8 * i));
    }
  } else {
    uint8_t a[16];
    uint8_t b[16];
    read_u128(a, file, row);
    read_u128(b, file, row + width);
    // Keep the stored (least significant first) order here; callers reverse.
    for (int i = 0; i < 16; ++i) {
      from[i] = a[15 - i];
      to[i] = b[15 - i];
    }
  }
}

using u128 = unsigned __int128;

inline uint64_t load_u64(const uint8_t* b) {
  return static_cast<uint64_t>(detail::load_u32(b)) | static_cast<uint64_t>(detail::load_u32(b + 4)) << 32;
}

inline uint64_t load_be64(const uint8_t* b) { return static_cast<uint64_t>(be32(b)) << 32 | be32(b + 4); }

// A range start as stored (least significant byte first) as a number.
inline uint32_t stored_start(const uint8_t* b, uint32_t) { return detail::load_u32(b); }
inline u128 stored_start(const uint8_t* b, u128) {
  return static_cast<u128>(load_u64(b + 8)) << 64 | load_u64(b);
}

// The index entry at a position: the first and the last row to consider,
// each 0 when any of its bytes is missing. One read for both; in the memory
// modes two loads, inlined.
__attribute__((noinline)) void read_index_entry_from_file(const db_file& file, uint32_t entry, uint64_t& lo,
                                                          uint64_t& hi) {
  const uint64_t off = static_cast<uint32_t>(entry - 1);
  if (entry >= 1 && off + 7 <= detail::MAX_OFFSET) {
    uint8_t b[8];
    const size_t got = detail::fetch(file, off, b, 8);
    lo = got >= 4 ? detail::load_u32(b) : 0;
    hi = got >= 8 ? detail::load_u32(b + 4) : 0;
    return;
  }
  lo = read_u32(file, entry);
  hi = read_u32(file, entry + 4);
}

inline void read_index_entry(const db_file& file, uint32_t entry, uint64_t& lo, uint64_t& hi) {
  const uint64_t off = static_cast<uint32_t>(entry - 1);
  if (file.image != nullptr && entry >= 1 && off + 7 <= detail::MAX_OFFSET && off + 8 <= file.image_size) {
    lo = detail::load_u32(file.image + off);
    hi = detail::load_u32(file.image + off + 4);
    return;
  }
  read_index_entry_from_file(file, entry, lo, hi);
}

// File I/O mode reads at most this many bytes of a table at once: the rows
// still in question when they fit, else the two starts of one probe.
constexpr uint64_t TABLE_WINDOW = 4096;

// One probe of the search: row mid, from its start to the next row's.
enum class probe { found, narrowed, none };

template <typename Key>
inline probe compare_probe(Key a, Key from, Key to, uint64_t mid, uint64_t& lo, uint64_t& hi) {
  if (from <= a && a < to) return probe::found;
  if (a < from) {
    if (mid == 0) return probe::none;
    hi = mid - 1;
  } else {
    lo = mid + 1;
  }
  return probe::narrowed;
}

// Where rows of a table lie: row r starts at offset base_off + r * width,
// and a probe of row r reads up to the start of row r + 1. plain: every
// row from the search's first to one past its last is addressable and free
// of 32-bit wrap-around, so those offsets are the rows' true places.
template <size_t W>
struct row_span {
  uint64_t base_off;
  uint64_t width;
  bool plain;

  row_span(uint32_t base, uint32_t row_width, uint64_t lo, uint64_t hi)
      : base_off(static_cast<uint64_t>(base) - 1), width(row_width) {
    plain = base >= 1 && lo <= hi && hi < 0xFFFFFFFFu && end(hi) - 1 <= detail::MAX_OFFSET;
  }
  uint64_t begin(uint64_t first_row) const { return base_off + first_row * width; }
  // One past the last byte that a probe of rows up to last_row reads.
  uint64_t end(uint64_t last_row) const { return base_off + (last_row + 1) * width + W; }
};

// search where the rows do not all lie in a memory image: file I/O mode,
// or rows past an image's end. Kept out of line, with its buffer, so that
// the memory modes' search has a small frame.
template <size_t W, typename Key>
__attribute__((noinline)) bool search_read(const db_handle* handle, uint32_t mask, Key a, uint64_t lo, uint64_t hi,
                                           uint32_t base, const row_span<W>& span, query_answer& out) {
  const db_file& file = handle->file;
  constexpr uint32_t record_shift = W - 4;
  const auto width = static_cast<uint32_t>(span.width);

  uint8_t buffer[TABLE_WINDOW];
  detail::read_window window;
  while (lo <= hi) {
    const uint64_t mid = (lo + hi) >> 1;
    const uint32_t row = base + static_cast<uint32_t>(mid) * width;
    const uint64_t off = static_cast<uint32_t>(row - 1);
    const uint64_t need = static_cast<uint64_t>(width) + W;
    bool windowed = row >= 1 && off + need - 1 <= detail::MAX_OFFSET && window.covers(off, need);
    if (!windowed && file.image == nullptr) {
      if (span.plain && span.end(hi) - span.begin(lo) <= TABLE_WINDOW) {
        const uint64_t start = span.begin(lo);
        const uint64_t n = span.end(hi) - start;
        window = {buffer, start, n, detail::fetch(file, start, buffer, static_cast<size_t>(n))};
        windowed = true;
      } else if (row >= 1 && off + need - 1 <= detail::MAX_OFFSET && need <= TABLE_WINDOW) {
        window = {buffer, off, need, detail::fetch(file, off, buffer, static_cast<size_t>(need))};
        windowed = true;
      }
    }
    Key from;
    Key to;
    if (windowed) {
      // A missing byte is 0 in a 128-bit start; any missing byte makes a
      // 32-bit start 0.
      uint8_t f[W];
      uint8_t t[W];
      for (uint64_t i = 0; i < W; ++i) {
        const uint64_t fi = off - window.start + i;
        const uint64_t ti = fi + width;
        f[i] = fi < window.got ? window.bytes[fi] : 0;
        t[i] = ti < window.got ? window.bytes[ti] : 0;
      }
      from = W == 4 && off - window.start + 4 > window.got ? Key{0} : stored_start(f, a);
      to = W == 4 && off - window.start + width + 4 > window.got ? Key{0} : stored_start(t, a);
    } else {
      uint8_t f[W];
      uint8_t t[W];
      read_row_starts(file, row, width, f, t);
      from = stored_start(f, a);
      to = stored_start(t, a);
    }
    const probe p = compare_probe(a, from, to, mid, lo, hi);
    if (p == probe::found) {
      detail::read_row(handle, row + record_shift, mask, windowed ? &window : nullptr, out);
      return true;
    }
    if (p == probe::none) break;
  }
  return false;
}

// The binary search over rows lo to hi of a table whose range starts are W
// bytes wide (4: IPv4, 16: IPv6). Rows mid and mid + 1 are compared with
// the address; the row found is read into out, with the bytes read so far.
template <size_t W, typename Key>
bool search(const db_handle* handle, uint32_t mask, Key a, uint64_t lo, uint64_t hi, uint32_t base,
            uint32_t width, query_answer& out) {
  const db_file& file = handle->file;
  constexpr uint32_t record_shift = W - 4;  // IPv6 columns are counted from the start + 12
  const row_span<W> span(base, width, lo, hi);
  if (file.image != nullptr && span.plain && span.end(hi) <= file.image_size) {
    const uint8_t* rows = file.image + span.base_off;
    // The rows in question usually share a cache line or two: asking for
    // both ends at once lets their loads overlap instead of one waiting on
    // the other.
    __builtin_prefetch(rows + lo * width);
    __builtin_prefetch(rows + (hi + 1) * width + W - 1);
    while (lo <= hi) {
      const uint64_t mid = (lo + hi) >> 1;
      const uint8_t* row = rows + mid * width;
      const Key from = stored_start(row, a);
      const Key to = stored_start(row + width, a);
      const probe p = compare_probe(a, from, to, mid, lo, hi);
      if (p == probe::found) {
        detail::read_row(handle, base + static_cast<uint32_t>(mid) * width + record_shift, mask, nullptr, out);
        return true;
      }
      if (p == probe::none) break;
    }
    return false;
  }
  return search_read<W>(handle, mask, a, lo, hi, base, span, out);
}

}  // namespace

parsed_address parse_address(const char* text) {
  if (text == nullptr) return parse_address("", 0);
  return parse_address(text, std::strlen(text));
}

parsed_address parse_address(const char* text, size_t length) {
  parsed_address result{};
  result.version = -1;
  if (text == nullptr || length > MAX_ADDRESS_TEXT) return result;
  const char* end = text + length;

  if (parse_ipv4_whole(text, length, result.ipv4)) {
    result.version = 4;
    return result;
  }
  uint8_t* b = result.ipv6;
  if (!parse_ipv6_full(text, length, b) && !parse_ipv6_text(text, end, b)) return result;

  const uint64_t high = load_be64(b);
  if (high == 0 && (load_be64(b + 8) >> 32) == 0xFFFF) {  // IPv4-mapped ::ffff:0:0/96
    result.version = 4;
    result.ipv4 = be32(b + 12);
  } else if (high >> 48 == 0x2002) {  // 6to4 2002::/16
    result.version = 4;
    result.ipv4 = be32(b + 2);
  } else if (high >> 32 == 0x20010000) {  // Teredo 2001::/32
    result.version = 4;
    result.ipv4 = ~be32(b + 12);
  } else {
    result.version = 6;
  }
  return result;
}

int compare_u128(const uint8_t a[16], const uint8_t b[16]) {
  for (int i = 0; i < 16; ++i) {
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  }
  return 0;
}

namespace {

// Bounds and midpoint are 64-bit so that no row count or index entry, however
// damaged, can make the search wrap around and run forever; row positions are
// 32-bit as the format defines them.
bool answer_ipv4(const db_handle* handle, uint32_t mask, const parsed_address& address, query_answer& out) {
  uint32_t a = address.ipv4;
  if (a == 0xFFFFFFFFu) a = 0xFFFFFFFEu;
  uint64_t lo = 0;
  uint64_t hi = handle->ipv4_row_count;
  if (handle->ipv4_index_base != 0) {
    const uint32_t key = a >> format::IPV4_INDEX_SHIFT;
    read_index_entry(handle->file, handle->ipv4_index_base + key * format::INDEX_ENTRY_BYTES, lo, hi);
  }
  return search<format::IPV4_START_BYTES>(handle, mask, a, lo, hi, handle->ipv4_table_base,
                                          static_cast<uint32_t>(format::ipv4_row_width(handle->column_count)), out);
}

bool answer_ipv6(const db_handle* handle, uint32_t mask, const parsed_address& address, query_answer& out) {
  if (handle->ipv6_row_count == 0) return false;
  // The address bytes are in network order, most significant first.
  const uint64_t high = load_be64(address.ipv6);
  uint64_t low = load_be64(address.ipv6 + 8);
  if (high == ~uint64_t{0} && low == ~uint64_t{0}) low = ~uint64_t{1};  // the top address: as the one below
  uint64_t lo = 0;
  uint64_t hi = handle->ipv6_row_count;
  if (handle->ipv6_index_base != 0) {
    const uint32_t key = static_cast<uint32_t>(high >> (format::IPV6_INDEX_SHIFT - 64));
    read_index_entry(handle->file, handle->ipv6_index_base + key * format::INDEX_ENTRY_BYTES, lo, hi);
  }
  return search<format::IPV6_START_BYTES>(handle, mask, static_cast<u128>(high) << 64 | low, lo, hi,
                                          handle->ipv6_table_base,
                                          static_cast<uint32_t>(format::ipv6_row_width(handle->column_count)), out);
}

// A record for an answer, or null for no row (or when memory ran out).
proxy_record* record_for(const query_answer& answer) {
  switch (answer.kind) {
    case answer_kind::row:
      return detail::record_of(answer);
    case answer_kind::invalid_address:
      return make_error_record(INVALID_IP_ADDRESS);
    case answer_kind::ipv6_missing:
      return make_error_record(IPV6_MISSING);
    case answer_kind::no_row:
      break;
  }
  return nullptr;
}

}  // namespace

answer_kind db_query_answer(db_handle* handle, const char* text, size_t length, uint32_t mask,
                            query_answer& out) {
  out.kind = answer_kind::no_row;
  const parsed_address address = parse_address(text, length);
  if (address.version == -1) {
    detail::set_error(out, answer_kind::invalid_address);
  } else if (handle == nullptr) {
    // no database: no row
  } else if (address.version == 4) {
    answer_ipv4(handle, mask, address, out);
  } else if (handle->ipv6_row_count == 0) {
    detail::set_error(out, answer_kind::ipv6_missing);
  } else {
    answer_ipv6(handle, mask, address, out);
  }
  return out.kind;
}

proxy_record* db_query(db_handle* handle, const char* text, uint32_t mask) {
  const size_t length = text == nullptr ? 0 : std::strlen(text);
  return db_query(handle, text == nullptr ? "" : text, length, mask);
}

proxy_record* db_query(db_handle* handle, const char* text, size_t length, uint32_t mask) {
  query_answer answer;
  db_query_answer(handle, text, length, mask, answer);
  return record_for(answer);
}

proxy_record* query_ipv4(db_handle* handle, uint32_t mask, const parsed_address& address) {
  query_answer answer;
  answer.kind = answer_kind::no_row;
  answer_ipv4(handle, mask, address, answer);
  return record_for(answer);
}

proxy_record* query_ipv6(db_handle* handle, uint32_t mask, const parsed_address& address) {
  query_answer answer;
  answer.kind = answer_kind::no_row;
  answer_ipv6(handle, mask, address, answer);
  return record_for(answer);
}

}  // namespace vorlaxen
