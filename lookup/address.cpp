// Address texts: the forms the C library's inet_pton accepts, parsed without
// copying the text, and the IPv6 forms that carry an IPv4 address.
#include <cstring>

#include "db_source.h"
#include "ipv4_text.h"
#include "vorlaxen.h"

namespace vorlaxen {

namespace {

// No address text is this long (the longest IPv6 form has 45 characters), so
// a longer text is rejected without copying it.
constexpr size_t MAX_ADDRESS_TEXT = 63;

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

// Each byte's value as a hex digit, -1 for a byte that is none: one load per
// character instead of three range tests.
struct hex_digits {
  int8_t value[256];
};
constexpr hex_digits make_hex_digits() {
  hex_digits t{};
  for (int c = 0; c < 256; ++c) {
    t.value[c] = c >= '0' && c <= '9'   ? static_cast<int8_t>(c - '0')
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
  int filled = 0;  // bytes written to tmp
  int gap = -1;    // where "::" stands, in bytes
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

// Reads the group of one to four hex digits at p into value and moves p past
// it; false when p holds no digit. The texts are copied behind zero bytes,
// which are neither digits nor colons, so that a group's four places are
// read without checking for the end.
inline bool read_group(const char*& p, unsigned& value) {
  const int h0 = hex_value(p[0]);
  const int h1 = hex_value(p[1]);
  const int h2 = hex_value(p[2]);
  const int h3 = hex_value(p[3]);
  if ((h0 | h1 | h2 | h3) >= 0) {
    // Four digits, as most groups have: one test for all of them.
    value = static_cast<unsigned>(h0 << 12 | h1 << 8 | h2 << 4 | h3);
    p += 4;
  } else if (h0 < 0) {
    return false;
  } else if (h1 < 0) {
    value = static_cast<unsigned>(h0);
    p += 1;
  } else if (h2 < 0) {
    value = static_cast<unsigned>(h0 << 4 | h1);
    p += 2;
  } else {
    value = static_cast<unsigned>(h0 << 8 | h1 << 4 | h2);
    p += 3;
  }
  return true;
}

inline void put_group(uint8_t* to, unsigned value) {
  to[0] = static_cast<uint8_t>(value >> 8);
  to[1] = static_cast<uint8_t>(value);
}

// The form most addresses come in, eight groups of one to four hex digits
// with no "::" and no dotted quad, read in one pass. Every text this accepts
// is an address; anything else is left to parse_ipv6_compressed and
// parse_ipv6_text, which decides.
bool parse_ipv6_full(const char* text, size_t length, uint8_t out[16]) {
  if (length < 15 || length > 39) return false;
  char copy[44];
  detail::copy_short_text(reinterpret_cast<unsigned char*>(copy), text, length);
  std::memset(copy + length, 0, 4);
  const char* p = copy;
  for (int group = 0; group < 8; ++group) {
    unsigned value;
    if (!read_group(p, value)) return false;
    put_group(out + 2 * group, value);
    if (group < 7) {
      if (*p != ':') return false;
      ++p;
    }
  }
  return p == copy + length;
}

// The compressed forms, as servers print addresses: groups around one "::",
// which stands for one or more zero groups, and no dotted quad; read in one
// pass. Every text this accepts is an address; anything else is left to
// parse_ipv6_text, which decides.
bool parse_ipv6_compressed(const char* text, size_t length, uint8_t out[16]) {
  if (length < 2 || length > 39) return false;  // "::" to seven groups of four digits
  char copy[44] = {};
  if (length >= 4) {
    detail::copy_short_text(reinterpret_cast<unsigned char*>(copy), text, length);
  } else {
    for (size_t i = 0; i < length; ++i) copy[i] = text[i];
  }
  const char* p = copy;
  const char* const end = copy + length;
  uint8_t groups[16];  // in network order, as read
  int count = 0;
  int gap = -1;  // the number of groups before the "::"
  if (p[0] == ':') {
    if (p[1] != ':') return false;
    gap = 0;
    p += 2;
  }
  while (p != end) {
    unsigned value;
    if (!read_group(p, value)) return false;  // ":::", say
    if (count == 7) return false;
    put_group(groups + 2 * count++, value);
    if (p == end) break;
    if (*p != ':') return false;  // a fifth digit, a dotted quad, any other byte
    ++p;
    if (*p == ':') {
      if (gap >= 0) return false;
      gap = count;
      ++p;
    } else if (p == end) {
      return false;  // a single colon last
    }
  }
  if (gap < 0) return false;  // eight groups are the full form's
  // The zero groups stand between those before the "::" and those after it.
  std::memset(out, 0, 16);
  for (int i = 0; i < gap; ++i) std::memcpy(out + 2 * i, groups + 2 * i, 2);
  for (int i = gap, place = 8 - (count - gap); i < count; ++i, ++place) {
    std::memcpy(out + 2 * place, groups + 2 * i, 2);
  }
  return true;
}

}  // namespace

parsed_address parse_address(const char* text) {
  if (text == nullptr) return parse_address("", 0);
  return parse_address(text, std::strlen(text));
}

parsed_address parse_address(const char* text, size_t length) {
  parsed_address result{};
  detail::parse_address_into(text, length, result);
  return result;
}

parsed_address detail::parse_address_not_dotted(const char* text, size_t length) {
  parsed_address result{};
  result.version = -1;
  if (text == nullptr || length > MAX_ADDRESS_TEXT) return result;
  const char* end = text + length;
  uint8_t* b = result.ipv6;
  if (!parse_ipv6_full(text, length, b) && !parse_ipv6_compressed(text, length, b) && !parse_ipv6_text(text, end, b)) {
    return result;
  }

  detail::classify_ipv6(result);
  return result;
}

void detail::classify_ipv6(parsed_address& address) {
  const uint8_t* b = address.ipv6;
  const uint64_t high = detail::load_be64(b);
  if (high == 0 && (detail::load_be64(b + 8) >> 32) == 0xFFFF) {  // IPv4-mapped ::ffff:0:0/96
    address.version = 4;
    address.ipv4 = detail::be32(b + 12);
  } else if (high >> 48 == 0x2002) {  // 6to4 2002::/16
    address.version = 4;
    address.ipv4 = detail::be32(b + 2);
  } else if (high >> 32 == 0x20010000) {  // Teredo 2001::/32
    address.version = 4;
    address.ipv4 = ~detail::be32(b + 12);
  } else {
    address.version = 6;
  }
}

parsed_address parse_address_bytes(const uint8_t* bytes, size_t length) {
  parsed_address result{};
  result.version = -1;
  if (bytes == nullptr) return result;
  if (length == 4) {
    result.version = 4;
    result.ipv4 = detail::be32(bytes);
  } else if (length == 16) {
    std::memcpy(result.ipv6, bytes, 16);
    detail::classify_ipv6(result);
  }
  return result;
}

parsed_address detail::sound_address(const parsed_address& address) {
  parsed_address result = address;
  if (address.version == 6) {
    detail::classify_ipv6(result);
  } else if (address.version != 4) {
    result = parsed_address{};
    result.version = -1;
  }
  return result;
}

int compare_u128(const uint8_t a[16], const uint8_t b[16]) {
  for (int i = 0; i < 16; ++i) {
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  }
  return 0;
}

}  // namespace vorlaxen
