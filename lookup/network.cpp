// The network an address matched: its row's range, from the row's start to
// the next row's, and the largest CIDR block around the address inside it.
#include <cstring>

#include "format.h"
#include "ipv4_text.h"
#include "rows.h"
#include "vorlaxen.h"

namespace vorlaxen {

namespace {

using detail::u128;

u128 from_bytes(const uint8_t b[16]) {
  return static_cast<u128>(detail::load_be64(b)) << 64 | detail::load_be64(b + 8);
}

void to_bytes(u128 v, uint8_t b[16]) {
  const auto high = static_cast<uint64_t>(v >> 64);
  const auto low = static_cast<uint64_t>(v);
  for (int i = 0; i < 8; ++i) {
    b[i] = static_cast<uint8_t>(high >> (56 - 8 * i));
    b[8 + i] = static_cast<uint8_t>(low >> (56 - 8 * i));
  }
}

// An IPv4 address in the first four of sixteen bytes.
void set_ipv4(uint32_t v, uint8_t b[16]) {
  std::memset(b, 0, 16);
  b[0] = static_cast<uint8_t>(v >> 24);
  b[1] = static_cast<uint8_t>(v >> 16);
  b[2] = static_cast<uint8_t>(v >> 8);
  b[3] = static_cast<uint8_t>(v);
}

// The largest block a/p with first <= a/p and its end <= last; bits is 32
// or 128. A longer prefix gives a block inside a shorter one's, so the
// shortest prefix that fits is found by bisection.
void largest_block(u128 a, u128 first, u128 last, int bits, db_network& out) {
  const u128 all = bits == 128 ? ~u128{0} : (u128{1} << bits) - 1;
  const auto host_of = [&](int p) { return p == bits ? u128{0} : all >> p; };
  const auto fits = [&](int p) {
    const u128 host = host_of(p);
    const u128 start = a & ~host & all;
    return start >= first && (start | host) <= last;
  };
  int lo = 0;
  int hi = bits;  // a/bits, the address alone, always fits
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (fits(mid)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  const u128 start = a & ~host_of(lo) & all;
  out.prefix_length = static_cast<uint8_t>(lo);
  if (bits == 32) {
    set_ipv4(static_cast<uint32_t>(start), out.block);
  } else {
    to_bytes(start, out.block);
  }
}

}  // namespace

namespace {

void set_address(uint32_t v, uint8_t b[16]) { set_ipv4(v, b); }
void set_address(u128 v, uint8_t b[16]) { to_bytes(v, b); }

// The range of the row whose start is at row: from its start to the next
// row's start less one, to the top address where the next is the closing
// row (or reads as 0, past the end of a damaged file).
template <typename Key>
struct row_range {
  Key start;
  Key last;
};
template <typename Key>
row_range<Key> range_of_row(const db_file& file, const detail::row_table<Key>& t, uint32_t row) {
  using table = detail::row_table<Key>;
  constexpr Key top = static_cast<Key>(~Key{0});
  const Key start = table::start_at(file, row);
  const Key next = table::start_at(file, row + t.width);
  return {start, next == top || next == 0 ? top : next - 1};
}

template <typename Key>
void set_network(const row_range<Key>& r, Key a, db_network& network) {
  network.family = detail::row_table<Key>::IPV4 ? 4 : 6;
  set_address(r.start, network.first);
  set_address(r.last, network.last);
  largest_block(a, r.start, r.last < r.start ? r.start : r.last, static_cast<int>(detail::row_table<Key>::KEY_BITS),
                network);
}

template <typename Key>
void range_at(db_handle* handle, uint32_t index, uint32_t mask, query_answer& out, db_network& network) {
  const auto t = detail::row_table<Key>::of(handle->header);
  const row_range<Key> r = range_of_row(handle->file, t, t.row_at(index));
  set_network(r, r.start, network);
  detail::read_fields_held(handle, mask, t.columns_at(index), out);
}

// The network of the row an answer's columns are at, around address a.
template <typename Key>
void network_of_answer(const db_handle* handle, const query_answer& out, Key a, db_network& network) {
  using table = detail::row_table<Key>;
  const auto t = table::of(handle->header);
  set_network(range_of_row(handle->file, t, table::row_of_columns(out.row_position)), a, network);
}

}  // namespace

uint32_t db_range_count(const db_handle* handle, int32_t family) {
  if (handle == nullptr) return 0;
  const uint32_t rows = family == 4 ? handle->header.ipv4_row_count : family == 6 ? handle->header.ipv6_row_count : 0;
  return rows;
}

bool db_range_at(db_handle* handle, int32_t family, uint32_t index, uint32_t mask, query_answer& out,
                 db_network& network) {
  network = db_network{};
  out.kind = answer_kind::no_row;
  if (index >= db_range_count(handle, family)) return false;
  if (family == 4) {
    range_at<uint32_t>(handle, index, mask, out, network);
  } else {
    range_at<u128>(handle, index, mask, out, network);
  }
  return true;
}

answer_kind db_query_network(db_handle* handle, const char* text, size_t length, uint32_t mask, query_answer& out,
                             db_network& network) {
  return db_query_address_network(handle, parse_address(text, length), mask, out, network);
}

answer_kind db_query_address_network(db_handle* handle, const parsed_address& given, uint32_t mask, query_answer& out,
                                     db_network& network) {
  network = db_network{};
  const parsed_address address = detail::sound_address(given);
  if (detail::answer_address(handle, address, mask, out) != answer_kind::row) return out.kind;
  // The search found the row with start <= a < next; the top address is
  // answered by the row below the closing row.
  if (address.version == 4) {
    network_of_answer<uint32_t>(handle, out, address.ipv4, network);
  } else {
    network_of_answer<u128>(handle, out, from_bytes(address.ipv6), network);
  }
  return out.kind;
}

namespace {

// Writes v in decimal at p; gives the end.
char* decimal(char* p, unsigned v) {
  if (v >= 100) *p++ = static_cast<char>('0' + v / 100);
  if (v >= 10) *p++ = static_cast<char>('0' + v / 10 % 10);
  *p++ = static_cast<char>('0' + v % 10);
  return p;
}

char* dotted(char* p, const uint8_t* b) {
  for (int i = 0; i < 4; ++i) {
    if (i != 0) *p++ = '.';
    p = decimal(p, b[i]);
  }
  return p;
}

// Writes v in lower-case hexadecimal without leading zeros.
char* hexadecimal(char* p, unsigned v) {
  static const char digits[] = "0123456789abcdef";
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const unsigned d = (v >> shift) & 0xF;
    if (d != 0 || started || shift == 0) {
      *p++ = digits[d];
      started = true;
    }
  }
  return p;
}

// The address as text at p (room for 46 bytes, no closing zero); gives the
// end. The forms of inet_ntop (RFC 5952: lower-case hexadecimal without
// leading zeros, the first longest run of two or more zero groups as "::"),
// with the last 32 bits dotted where the first 96 are zero (but for the
// addresses of one group) or are ::ffff, as the C library writes them; by
// hand, so that every system gives the same text, and at a fraction of the
// C library's cost, which would exceed a lookup's.
char* write_address(char* p, int32_t family, const uint8_t* address) {
  if (family == 4) return dotted(p, address);
  unsigned words[8];
  for (int i = 0; i < 8; ++i) words[i] = static_cast<unsigned>(address[2 * i]) << 8 | address[2 * i + 1];
  int best = -1;
  int best_length = 0;
  for (int i = 0; i < 8;) {
    if (words[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && words[j] == 0) ++j;
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j;
  }
  if (best_length < 2) best = -1;
  for (int i = 0; i < 8; ++i) {
    if (best >= 0 && i >= best && i < best + best_length) {
      if (i == best) *p++ = ':';
      continue;
    }
    if (i != 0) *p++ = ':';
    if (i == 6 && best == 0 && (best_length == 6 || (best_length == 5 && words[5] == 0xffff))) {
      return dotted(p, address + 12);
    }
    p = hexadecimal(p, words[i]);
  }
  if (best >= 0 && best + best_length == 8) *p++ = ':';
  return p;
}

const char* copy_out(const char* text, size_t length, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  const size_t n = length < size ? length : size - 1;
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return buffer;
}

}  // namespace

const char* db_address_text(int32_t family, const uint8_t address[16], char* buffer, size_t size) {
  char text[48];
  return copy_out(text, static_cast<size_t>(write_address(text, family, address) - text), buffer, size);
}

const char* db_block_text(const db_network& network, char* buffer, size_t size) {
  char text[56];
  char* end = write_address(text, network.family, network.block);
  *end++ = '/';
  end = decimal(end, network.prefix_length);
  return copy_out(text, static_cast<size_t>(end - text), buffer, size);
}

}  // namespace vorlaxen
