// Address texts: which are IPv4, which IPv6, which IPv4 embeddings in IPv6
// are looked up as IPv4, and which texts are no address.
#include <gtest/gtest.h>

#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include "internal.h"
#include "support.h"

namespace vorlaxen::test {
namespace {

struct address_case {
  std::string text;
  int32_t version;
  uint32_t ipv4;     // version 4
  const char* ipv6;  // version 6: the address in text form
};

std::string show(const std::string& text) {
  std::string s;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      s += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      s += buf;
    }
  }
  return "\"" + s + "\"";
}

void check(const address_case& c, const parsed_address& p) {
  SCOPED_TRACE(show(c.text));
  ASSERT_EQ(p.version, c.version);
  if (c.version == 4) {
    EXPECT_EQ(p.ipv4, c.ipv4);
  }
  if (c.version == 6) {
    const writer::ipv6_address want = ipv6(c.ipv6);
    EXPECT_EQ(0, std::memcmp(p.ipv6, want.data(), 16));
  }
}

TEST(ParseAddress, TextsAndWhatTheyAre) {
  const address_case cases[] = {
      {"1.2.3.4", 4, 0x01020304, nullptr},
      {"0.0.0.0", 4, 0, nullptr},
      {"255.255.255.255", 4, 0xFFFFFFFF, nullptr},
      // IPv4-mapped
      {"::ffff:1.2.3.4", 4, 0x01020304, nullptr},
      {"::ffff:102:304", 4, 0x01020304, nullptr},
      {"::FFFF:1.2.3.4", 4, 0x01020304, nullptr},
      {"0:0:0:0:0:ffff:ffff:ffff", 4, 0xFFFFFFFF, nullptr},
      {"0000:0000:0000:0000:0000:ffff:255.255.255.255", 4, 0xFFFFFFFF, nullptr},
      // 6to4
      {"2002:102:304::", 4, 0x01020304, nullptr},
      {"2002:102:304:ffff:ffff:ffff:ffff:ffff", 4, 0x01020304, nullptr},
      {"2002::", 4, 0, nullptr},
      // Teredo: the client address is the complement of the last 32 bits
      {"2001:0:0:0:0:0:fefd:fcfb", 4, 0x01020304, nullptr},
      {"2001::fefd:fcfb", 4, 0x01020304, nullptr},
      {"2001:0:4136:e378:8000:63bf:3fff:fdd2", 4, 0xC000022D, nullptr},
      {"2001:0:0:0:0:0:0:0", 4, 0xFFFFFFFF, nullptr},
      // forms that stay IPv6
      {"2001:1::1", 6, 0, "2001:1::1"},
      {"2001:100::1", 6, 0, "2001:100::1"},
      {"2003:102:304::", 6, 0, "2003:102:304::"},
      {"::1.2.3.4", 6, 0, "::1.2.3.4"},
      {"::fffe:1.2.3.4", 6, 0, "::fffe:1.2.3.4"},
      {"0:0:0:0:1:ffff:102:304", 6, 0, "0:0:0:0:1:ffff:102:304"},
      {"::", 6, 0, "::"},
      {"::1", 6, 0, "::1"},
      {"2400:cb00::1", 6, 0, "2400:cb00::1"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 6, 0, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      // no address: nothing is trimmed or completed
      {"", -1, 0, nullptr},
      {"abc", -1, 0, nullptr},
      {" 1.2.3.4", -1, 0, nullptr},
      {"1.2.3.4 ", -1, 0, nullptr},
      {"1.2.3.4\n", -1, 0, nullptr},
      {"\t::1", -1, 0, nullptr},
      {"1.2.3", -1, 0, nullptr},
      {"1.2.3.256", -1, 0, nullptr},
      {"1.2.3.4.5", -1, 0, nullptr},
      {"1.2.3.4/24", -1, 0, nullptr},
      {":::", -1, 0, nullptr},
      {"1::2::3", -1, 0, nullptr},
      {"gggg::", -1, 0, nullptr},
      {"12345::", -1, 0, nullptr},
      {std::string(10000, '1'), -1, 0, nullptr},
      {"::ffff:" + std::string(5000, '0') + "1.2.3.4", -1, 0, nullptr},
      {std::string(100, ':'), -1, 0, nullptr},
  };
  for (const auto& c : cases) {
    check(c, parse_address(c.text.c_str()));
    check(c, parse_address(c.text.data(), c.text.size()));
    // An address's bytes are what its text is.
    uint8_t b[16];
    const bool dotted = c.text.find(':') == std::string::npos;
    if (c.version != -1 && inet_pton(dotted ? AF_INET : AF_INET6, c.text.c_str(), b) == 1) {
      SCOPED_TRACE("bytes of " + c.text);
      check(c, parse_address_bytes(b, dotted ? 4 : 16));
    }
  }
}

TEST(ParseAddress, BytesOfNoAddress) {
  const uint8_t b[17] = {1, 2, 3, 4};
  for (const size_t n : {size_t{0}, size_t{3}, size_t{5}, size_t{15}, size_t{17}}) {
    EXPECT_EQ(parse_address_bytes(b, n).version, -1) << n;
  }
  EXPECT_EQ(parse_address_bytes(nullptr, 4).version, -1);
  EXPECT_EQ(parse_address_bytes(b, 4).ipv4, 0x01020304u);
  // A caller's parsed address of an unknown version is no address.
  parsed_address odd{};
  odd.version = 5;
  query_answer out;
  EXPECT_EQ(db_query_address(nullptr, odd, MASK_ALL, out), answer_kind::invalid_address);
}

TEST(ParseAddress, LengthOverloadReadsExactlyTheGivenBytes) {
  // A NUL byte within the length makes the text no address, whatever the
  // bytes before it say.
  for (const std::string& text : {std::string("1.2.3.4\0", 8), std::string("1.2.3.4\0junk", 12),
                                  std::string("\0"
                                              "1.2.3.4",
                                              8),
                                  std::string("::1\0", 4)}) {
    SCOPED_TRACE(show(text));
    EXPECT_EQ(parse_address(text.data(), text.size()).version, -1);
  }
  // Bytes after the length are not part of the text.
  const char buffer[] = "10.20.30.40999";
  const parsed_address p = parse_address(buffer, 11);
  EXPECT_EQ(p.version, 4);
  EXPECT_EQ(p.ipv4, 0x0A141E28u);
  EXPECT_EQ(parse_address(buffer, 0).version, -1);
  // A long text that is cut to an address by its length.
  const std::string padded = "1.2.3.4" + std::string(100000, ' ');
  EXPECT_EQ(parse_address(padded.data(), 7).version, 4);
  EXPECT_EQ(parse_address(padded.data(), padded.size()).version, -1);
}

TEST(CompareU128, OrdersByTheFirstDifferingByteUnsigned) {
  uint8_t a[16] = {};
  uint8_t b[16] = {};
  EXPECT_EQ(compare_u128(a, b), 0);
  b[15] = 1;
  EXPECT_EQ(compare_u128(a, b), -1);
  EXPECT_EQ(compare_u128(b, a), 1);
  a[0] = 0x80;  // unsigned: 0x80 is above 0x7F
  b[0] = 0x7F;
  EXPECT_EQ(compare_u128(a, b), 1);
  EXPECT_EQ(compare_u128(b, a), -1);
  std::memset(a, 0xFF, 16);
  std::memset(b, 0xFF, 16);
  EXPECT_EQ(compare_u128(a, b), 0);
  b[7] = 0xFE;
  EXPECT_EQ(compare_u128(a, b), 1);
}

}  // namespace
}  // namespace vorlaxen::test
