// Address texts: parse_address against inet_pton, which decides what is an
// address, with the IPv4 embeddings (IPv4-mapped, 6to4, Teredo) worked out
// here again from the sixteen bytes; and the scalar and SSSE3 dotted-text
// parsers against each other. parse_address takes the one the library
// chose: the test run runs this target once more with VORLAXEN_FORCE_SCALAR.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ipv4_text.h"
#include "vorlaxen.h"
#include "vorlaxen_records.h"

using namespace vorlaxen;

namespace {

[[noreturn]] void fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "fuzz_address: %s for a text of %zu bytes:", what, text.size());
  for (unsigned char c : text) std::fprintf(stderr, " %02x", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

uint32_t octets(const uint8_t* b) {
  uint32_t v;
  std::memcpy(&v, b, 4);
  return ntohl(v);
}

// What the address should parse to, from inet_pton alone.
parsed_address expected(const std::string& text) {
  parsed_address e{};
  e.version = -1;
  if (text.find('\0') != std::string::npos) return e;
  uint8_t b[16] = {};
  if (inet_pton(AF_INET, text.c_str(), b) == 1) {
    e.version = 4;
    e.ipv4 = octets(b);
    return e;
  }
  if (inet_pton(AF_INET6, text.c_str(), b) != 1) return e;
  std::memcpy(e.ipv6, b, 16);
  static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  static const uint8_t six_to_four[2] = {0x20, 0x02};
  static const uint8_t teredo[4] = {0x20, 0x01, 0x00, 0x00};
  e.version = 4;
  if (std::memcmp(b, mapped, 12) == 0) {
    e.ipv4 = octets(b + 12);
  } else if (std::memcmp(b, six_to_four, 2) == 0) {
    e.ipv4 = octets(b + 2);
  } else if (std::memcmp(b, teredo, 4) == 0) {
    e.ipv4 = 0xFFFFFFFFu ^ octets(b + 12);
  } else {
    e.version = 6;
  }
  return e;
}

void compare(const parsed_address& got, const parsed_address& want, const std::string& text, const char* form) {
  if (got.version != want.version) fail((std::string(form) + ": version differs").c_str(), text);
  if (want.version == 4 && got.ipv4 != want.ipv4) {
    fail((std::string(form) + ": IPv4 number differs").c_str(), text);
  }
  if (want.version == 6 && std::memcmp(got.ipv6, want.ipv6, 16) != 0) {
    fail((std::string(form) + ": IPv6 bytes differ").c_str(), text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const parsed_address want = expected(text);
  uint32_t scalar = 0;
  const bool scalar_read = detail::parse_ipv4_scalar(text.data(), text.size(), scalar);
  if (scalar_read != (want.version == 4 && text.find(':') == std::string::npos) ||
      (scalar_read && scalar != want.ipv4)) {
    fail("the scalar IPv4 parser differs from inet_pton", text);
  }
#if VORLAXEN_IPV4_SSSE3
  if (detail::ssse3_available) {
    const int64_t ssse3 = detail::parse_ipv4_ssse3(text.data(), text.size());
    if ((ssse3 >= 0) != scalar_read || (scalar_read && static_cast<uint32_t>(ssse3) != scalar)) {
      fail("the SSSE3 and scalar IPv4 parsers differ", text);
    }
  }
#endif
  compare(parse_address(text.data(), text.size()), want, text, "with length");
  // The NUL-terminated form sees the text up to its first NUL byte.
  const std::string head = text.substr(0, text.find('\0'));
  compare(parse_address(text.c_str()), expected(head), head, "NUL-terminated");
  // An invalid text never touches the handle, so none is needed for it.
  if (want.version == -1) {
    proxy_record* r = db_query(nullptr, text.data(), text.size(), MASK_ALL);
    if (r == nullptr || std::strcmp(r->country_short, INVALID_IP_ADDRESS) != 0 ||
        std::strcmp(r->threat, INVALID_IP_ADDRESS) != 0 || std::strcmp(r->proxy_status, "-1") != 0) {
      fail("no INVALID IP ADDRESS record", text);
    }
    record_free(r);
  }
  return 0;
}
