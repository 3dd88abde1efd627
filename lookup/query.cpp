// Queries: address parsing, dispatch to the IPv4 or IPv6 table, and the range
// search over a table.
#include <arpa/inet.h>

#include <cstring>

#include "source.h"
#include "vorlaxen.h"

namespace vorlaxen {

namespace {

// No address text is this long (the longest IPv6 form has 45 characters), so
// a longer text is rejected without copying it.
constexpr size_t MAX_ADDRESS_TEXT = 63;

uint32_t be32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
         static_cast<uint32_t>(b[2]) << 8 | static_cast<uint32_t>(b[3]);
}

bool all_zero(const uint8_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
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

}  // namespace

parsed_address parse_address(const char* text) {
  if (text == nullptr) return parse_address("", 0);
  return parse_address(text, std::strlen(text));
}

parsed_address parse_address(const char* text, size_t length) {
  parsed_address result{};
  result.version = -1;
  if (text == nullptr || length > MAX_ADDRESS_TEXT || std::memchr(text, '\0', length) != nullptr) {
    return result;
  }
  char buffer[MAX_ADDRESS_TEXT + 1];
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';

  uint8_t v4[4];
  if (inet_pton(AF_INET, buffer, v4) == 1) {
    result.version = 4;
    result.ipv4 = be32(v4);
    return result;
  }
  uint8_t* b = result.ipv6;
  if (inet_pton(AF_INET6, buffer, b) != 1) return result;

  if (all_zero(b, 10) && b[10] == 0xFF && b[11] == 0xFF) {  // IPv4-mapped ::ffff:0:0/96
    result.version = 4;
    result.ipv4 = be32(b + 12);
  } else if (b[0] == 0x20 && b[1] == 0x02) {  // 6to4 2002::/16
    result.version = 4;
    result.ipv4 = be32(b + 2);
  } else if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0 && b[3] == 0) {  // Teredo 2001::/32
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

proxy_record* db_query(db_handle* handle, const char* text, uint32_t mask) {
  const size_t length = text == nullptr ? 0 : std::strlen(text);
  return db_query(handle, text == nullptr ? "" : text, length, mask);
}

proxy_record* db_query(db_handle* handle, const char* text, size_t length, uint32_t mask) {
  const parsed_address address = parse_address(text, length);
  if (address.version == -1) return make_error_record(INVALID_IP_ADDRESS);
  if (handle == nullptr) return nullptr;
  if (address.version == 4) return query_ipv4(handle, mask, address);
  if (handle->ipv6_row_count == 0) return make_error_record(IPV6_MISSING);
  return query_ipv6(handle, mask, address);
}

// Bounds and midpoint are 64-bit so that no row count or index entry, however
// damaged, can make the search wrap around and run forever; row positions are
// 32-bit as the format defines them.
proxy_record* query_ipv4(db_handle* handle, uint32_t mask, const parsed_address& address) {
  const db_file& file = handle->file;
  uint32_t a = address.ipv4;
  if (a == 0xFFFFFFFFu) a = 0xFFFFFFFEu;

  uint64_t lo = 0;
  uint64_t hi = handle->ipv4_row_count;
  if (handle->ipv4_index_base != 0) {
    const uint32_t entry = handle->ipv4_index_base + (a >> 16) * 8;
    lo = read_u32(file, entry);
    hi = read_u32(file, entry + 4);
  }
  const uint32_t base = handle->ipv4_table_base;
  const uint32_t width = static_cast<uint32_t>(handle->column_count) * 4;
  while (lo <= hi) {
    const uint64_t mid = (lo + hi) >> 1;
    const uint32_t row = base + static_cast<uint32_t>(mid) * width;
    uint8_t from_bytes[4];
    uint8_t to_bytes[4];
    read_row_starts(file, row, width, from_bytes, to_bytes);
    const uint32_t from = detail::load_u32(from_bytes);
    const uint32_t to = detail::load_u32(to_bytes);
    if (from <= a && a < to) return read_record(handle, row, mask);
    if (a < from) {
      if (mid == 0) break;
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return nullptr;
}

proxy_record* query_ipv6(db_handle* handle, uint32_t mask, const parsed_address& address) {
  if (handle->ipv6_row_count == 0) return nullptr;
  const db_file& file = handle->file;
  uint8_t a[16];
  std::memcpy(a, address.ipv6, 16);
  static const uint8_t top[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  if (compare_u128(a, top) == 0) a[15] = 0xFE;

  uint64_t lo = 0;
  uint64_t hi = handle->ipv6_row_count;
  if (handle->ipv6_index_base != 0) {
    const uint32_t key = static_cast<uint32_t>(a[0]) << 8 | a[1];
    const uint32_t entry = handle->ipv6_index_base + key * 8;
    lo = read_u32(file, entry);
    hi = read_u32(file, entry + 4);
  }
  const uint32_t base = handle->ipv6_table_base;
  const uint32_t width = static_cast<uint32_t>(handle->column_count) * 4 + 12;
  while (lo <= hi) {
    const uint64_t mid = (lo + hi) >> 1;
    const uint32_t row = base + static_cast<uint32_t>(mid) * width;
    uint8_t stored_from[16];
    uint8_t stored_to[16];
    read_row_starts(file, row, width, stored_from, stored_to);
    uint8_t from[16];
    uint8_t to[16];
    for (int i = 0; i < 16; ++i) {
      from[i] = stored_from[15 - i];
      to[i] = stored_to[15 - i];
    }
    if (compare_u128(from, a) <= 0 && compare_u128(a, to) < 0) {
      return read_record(handle, row + 12, mask);
    }
    if (compare_u128(a, from) < 0) {
      if (mid == 0) break;
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return nullptr;
}

}  // namespace vorlaxen
