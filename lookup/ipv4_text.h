// Address texts read in line where the lookups start: the dotted IPv4
// text by the parser chosen once (ipv4_scalar.h, or ipv4_ssse3.cpp where the
// processor has SSSE3 and VORLAXEN_FORCE_SCALAR does not ask for the scalar
// one), and parse_address's entry.
#ifndef VORLAXEN_LOOKUP_IPV4_TEXT_H
#define VORLAXEN_LOOKUP_IPV4_TEXT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "db_source.h"
#include "ipv4_scalar.h"
#include "vorlaxen.h"

namespace vorlaxen {

// The order of two 128-bit addresses in network order (-1, 0 or 1).
int compare_u128(const uint8_t a[16], const uint8_t b[16]);

namespace detail {

// parse_ipv4_scalar with SSSE3's shuffles (ipv4_ssse3.cpp): no branch on
// the parts' lengths, which a stream of random addresses mispredicts. The
// build option VORLAXEN_SCALAR_ONLY leaves it out.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(VORLAXEN_SCALAR_ONLY)
#define VORLAXEN_IPV4_SSSE3 1
// The processor has SSSE3.
extern const bool ssse3_available;
// The lookups take parse_ipv4_ssse3: the processor has SSSE3 and the
// environment variable VORLAXEN_FORCE_SCALAR (read when the library loads)
// is unset, empty or "0".
extern const bool use_ssse3;
// The address, or -1 for a text that is none: returned in a register, so
// that the caller's parsed address need not live in memory across the call.
int64_t parse_ipv4_ssse3(const char* text, size_t length);
#else
#define VORLAXEN_IPV4_SSSE3 0
#endif

// A dotted IPv4 text, by the parser chosen when the library loaded.
VORLAXEN_ALWAYS_INLINE bool parse_ipv4_text(const char* text, size_t length, uint32_t& address) {
  if (length < 7 || length > 15) return false;  // an IPv6 text, most often: no call
#if VORLAXEN_IPV4_SSSE3
  if (use_ssse3) {
    const int64_t value = parse_ipv4_ssse3(text, length);
    address = static_cast<uint32_t>(value);
    return value >= 0;
  }
#endif
  return parse_ipv4_scalar(text, length, address);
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

}  // namespace detail

}  // namespace vorlaxen

#endif
