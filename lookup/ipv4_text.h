// Address texts read in line where the lookups start: the whole IPv4
// text, the short copy that the parsers read from, and parse_address's
// entry.
#ifndef VORLAXEN_LOOKUP_IPV4_TEXT_H
#define VORLAXEN_LOOKUP_IPV4_TEXT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "internal.h"
#include "vorlaxen.h"

namespace vorlaxen::detail {

// Copies a text of 4 to 16 bytes as two copies of fixed size that overlap,
// each within the text: a few moves instead of a call for a copy of variable
// length.
VORLAXEN_ALWAYS_INLINE void copy_text_up_to_16(unsigned char* to, const char* from, size_t length) {
  if (length >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + length - 8, from + length - 8, 8);
  } else {
    std::memcpy(to, from, 4);
    std::memcpy(to + length - 4, from + length - 4, 4);
  }
}

// The same for a text of 4 to 64 bytes.
VORLAXEN_ALWAYS_INLINE void copy_short_text(unsigned char* to, const char* from, size_t length) {
  if (length >= 32) {
    std::memcpy(to, from, 32);
    std::memcpy(to + length - 32, from + length - 32, 32);
  } else if (length >= 16) {
    std::memcpy(to, from, 16);
    std::memcpy(to + length - 16, from + length - 16, 16);
  } else {
    copy_text_up_to_16(to, from, length);
  }
}

// An IPv4 address text as inet_pton reads it (exactly four decimal parts of
// 0 to 255 separated by dots; a part has no leading zero and no sign, and
// nothing precedes or follows), the form most lookups come in. The text is
// copied behind zero bytes, which are no digit and no dot, so that each
// part's up to three digits are read without checking for the end.
VORLAXEN_ALWAYS_INLINE bool parse_ipv4_whole(const char* text, size_t length, uint32_t& address) {
  if (length < 7 || length > 15) return false;  // "0.0.0.0" to "255.255.255.255"
  unsigned char copy[20] = {};
  copy_text_up_to_16(copy, text, length);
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

// The same parse with SSSE3's shuffles (ipv4_simd.cpp), on processors that
// have it (has_ssse3): no branch on the parts' lengths, which a stream of
// random addresses mispredicts.
#if defined(__GNUC__) && defined(__x86_64__)
#define VORLAXEN_IPV4_SSSE3 1
extern const bool has_ssse3;
// The address, or -1 for a text that is none: returned in a register, so
// that the caller's parsed address need not live in memory across the call.
int64_t parse_ipv4_ssse3(const char* text, size_t length);
#else
#define VORLAXEN_IPV4_SSSE3 0
#endif

// A dotted IPv4 text, by the parse this processor runs fastest.
VORLAXEN_ALWAYS_INLINE bool parse_ipv4_text(const char* text, size_t length, uint32_t& address) {
  if (length < 7 || length > 15) return false;  // an IPv6 text, most often: no call
#if VORLAXEN_IPV4_SSSE3
  if (has_ssse3) {
    const int64_t value = parse_ipv4_ssse3(text, length);
    address = static_cast<uint32_t>(value);
    return value >= 0;
  }
#endif
  return parse_ipv4_whole(text, length, address);
}

// parse_address for a text that is no dotted IPv4 text (address.cpp).
parsed_address parse_address_not_dotted(const char* text, size_t length);

// The family of IPv6 bytes as the lookups take them: version 4 (and ipv4
// set) for the mapped, 6to4 and Teredo forms, which carry an IPv4 address,
// version 6 otherwise.
void classify_ipv6(parsed_address& address);

// An address a caller parsed as the lookups take it: an IPv6 form that
// carries an IPv4 address is that address; a version other than 4 or 6 is
// no address.
parsed_address sound_address(const parsed_address& address);

// parse_address into address, the dotted IPv4 text in line, where the
// lookups start: every other text by parse_address_not_dotted, which
// decides. For a dotted text only the version and ipv4 are set.
VORLAXEN_ALWAYS_INLINE void parse_address_into(const char* text, size_t length, parsed_address& address) {
  if (text != nullptr && parse_ipv4_text(text, length, address.ipv4)) {
    address.version = 4;
  } else {
    address = parse_address_not_dotted(text, length);
  }
}

}  // namespace vorlaxen::detail

#endif
