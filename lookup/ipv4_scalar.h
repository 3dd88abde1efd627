// The dotted IPv4 text read a byte at a time, in line where the lookups
// start: every processor's parser, and the one parse_ipv4_ssse3
// (ipv4_ssse3.cpp) must agree with. Also the short copies the parsers read
// from.
#ifndef VORLAXEN_LOOKUP_IPV4_SCALAR_H
#define VORLAXEN_LOOKUP_IPV4_SCALAR_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "db_source.h"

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
VORLAXEN_ALWAYS_INLINE bool parse_ipv4_scalar(const char* text, size_t length, uint32_t& address) {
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

}  // namespace vorlaxen::detail

#endif
