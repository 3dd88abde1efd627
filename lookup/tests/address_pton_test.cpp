// parse_address against the C library's inet_pton, which decides what is an
// address: a table of the rules' edges, then many generated texts near them.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ipv4_text.h"
#include "vorlaxen.h"

using namespace vorlaxen;

namespace {

// The version and bytes that inet_pton gives, before the IPv4 embeddings:
// 4 with the address's four bytes, 6 with sixteen, -1 for no address.
struct pton_result {
  int version = -1;
  uint8_t bytes[16] = {};
};

pton_result pton(const std::string& text) {
  pton_result r;
  if (text.find('\0') != std::string::npos) return r;
  if (inet_pton(AF_INET, text.c_str(), r.bytes) == 1) {
    r.version = 4;
  } else if (inet_pton(AF_INET6, text.c_str(), r.bytes) == 1) {
    r.version = 6;
  }
  return r;
}

bool embeds_ipv4(const uint8_t* b) {
  static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::memcmp(b, mapped, 12) == 0 || (b[0] == 0x20 && b[1] == 0x02) ||
         (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0 && b[3] == 0);
}

void expect_same_as_pton(const std::string& text) {
  SCOPED_TRACE("text \"" + text + "\"");
  const pton_result want = pton(text);
  const parsed_address got = parse_address(text.data(), text.size());
  if (want.version == -1) {
    EXPECT_EQ(got.version, -1);
  } else if (want.version == 4) {
    ASSERT_EQ(got.version, 4);
    EXPECT_EQ(got.ipv4,
              static_cast<uint32_t>(want.bytes[0]) << 24 | want.bytes[1] << 16 | want.bytes[2] << 8 | want.bytes[3]);
  } else if (embeds_ipv4(want.bytes)) {
    EXPECT_EQ(got.version, 4);
  } else {
    ASSERT_EQ(got.version, 6);
    EXPECT_EQ(std::memcmp(got.ipv6, want.bytes, 16), 0);
  }
}

TEST(ParseAddressLikePton, EdgesOfTheTextRules) {
  const char* texts[] = {
      // IPv4: four parts, 0 to 255, no leading zeros, nothing around them.
      "0.0.0.0",
      "1.2.3.4",
      "255.255.255.255",
      "256.1.1.1",
      "1.2.3.256",
      "1.2.3",
      "1.2.3.4.5",
      "01.2.3.4",
      "1.02.3.4",
      "1.2.3.00",
      "1.2.3.0",
      "10.20.30.40",
      "1..2.3",
      ".1.2.3",
      "1.2.3.4.",
      "1.2.3.4 ",
      " 1.2.3.4",
      "+1.2.3.4",
      "-1.2.3.4",
      "1.2.3.-4",
      "0x1.2.3.4",
      "1.2.3.4a",
      "1.2.3.999",
      "1.2.3.2555",
      "4294967295",
      "1",
      "",
      ".",
      "...",
      "1.2.3.4\n",
      "١.2.3.4",
      // IPv6: groups, "::", embedded dotted quad.
      "::",
      "::1",
      "1::",
      "1::2",
      "::ffff:1.2.3.4",
      "::1.2.3.4",
      "1:2:3:4:5:6:7:8",
      "1:2:3:4:5:6:7:8:9",
      "1:2:3:4:5:6:7",
      "1:2:3:4:5:6:7::",
      "::2:3:4:5:6:7:8",
      "1::3:4:5:6:7:8",
      "1:2:3:4:5:6::8",
      "1:2:3:4:5:6:7:8::",
      "::1:2:3:4:5:6:7:8",
      ":::",
      "1:::2",
      "1::2::3",
      ":1",
      "1:",
      ":1::",
      "1::2:",
      "12345::",
      "1234::",
      "01234::",
      "0000::",
      "abcd:ABCD:aBcD::",
      "g::",
      "fffff::",
      "::ffff",
      "2001:db8::1",
      "2001:0db8:0000:0000:0000:0000:0000:0001",
      "1:2:3:4:5:6:1.2.3.4",
      "1:2:3:4:5:1.2.3.4",
      "1:2:3:4:5:6:7:1.2.3.4",
      "::1.2.3",
      "::1.2.3.4.5",
      "::01.2.3.4",
      "::256.1.1.1",
      "::a.2.3.4",
      "::1234.5.6.7",
      "1.2.3.4::",
      "::1.2.3.4:5",
      "::ffff:1.2.3.4 ",
      "2002:102:304::",
      "2001:0:0:0:0:0:fefd:fcfb",
      "2001:1::1",
      "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
      "fe80::1%eth0",
      "[::1]",
      "::1/128",
      "0:0:0:0:0:0:0:0",
      "0:0:0:0:0:0:0:0:0",
      "1:2:3:4:5:6:7:8:",
      ":1:2:3:4:5:6:7",
      "1::2:3:4:5:6:7:8",
  };
  for (const char* t : texts) expect_same_as_pton(t);
  expect_same_as_pton(std::string("1.2.3.4\0", 8));
  expect_same_as_pton(std::string("::1\0", 4));
  expect_same_as_pton(std::string("1.2\0.3.4", 8));
}

// Eight groups of four digits, each group checked with one test, with each
// byte in turn replaced by one at the edges of the digits' ranges, a colon,
// a dot or a byte with the high bit set.
TEST(ParseAddressLikePton, EightGroupsOfFourDigitsWithOneByteChanged) {
  const std::string forms[] = {"2f76:30D4:372f:cB28:91c8:4808:4c0a:c4eA", "0000:0000:0000:0000:0000:0000:0000:0000",
                               "FFFF:ffff:9999:aaaa:AAAA:0f0F:1234:5678"};
  const std::string replacements("09afAF/:@G`g. \x80\xb0\xc1\xe1\xff\0", 20);
  for (const std::string& form : forms) {
    expect_same_as_pton(form);
    for (size_t at = 0; at < form.size(); ++at) {
      for (const char c : replacements) {
        std::string s = form;
        s[at] = c;
        expect_same_as_pton(s);
      }
    }
  }
}

// Each dotted-text parser the library has (the scalar one, and the SSSE3
// one where this processor has it, whichever the lookups take) against inet_pton: texts of digits and
// dots, and addresses with a byte replaced, inserted or removed.
TEST(ParseAddressLikePton, EachIPv4Parser) {
  using parser = bool (*)(const char*, size_t, uint32_t&);
  std::vector<std::pair<const char*, parser>> parsers = {
      {"scalar", [](const char* t, size_t n, uint32_t& a) { return detail::parse_ipv4_scalar(t, n, a); }}};
#if VORLAXEN_IPV4_SSSE3
  if (detail::ssse3_available) {
    parsers.emplace_back("ssse3", [](const char* t, size_t n, uint32_t& a) {
      const int64_t value = detail::parse_ipv4_ssse3(t, n);
      a = static_cast<uint32_t>(value);
      return value >= 0;
    });
  }
#endif
  std::vector<std::string> texts;
  std::mt19937_64 rng(11);
  for (int i = 0; i < 200000; ++i) {
    std::string s;
    const size_t length = 5 + rng() % 13;
    for (size_t k = 0; k < length; ++k) s += "0123456789.012.9.."[rng() % 18];
    texts.push_back(s);
  }
  const std::string replacements("0159./:a +-\xff\0", 13);
  for (const std::string form :
       {"1.2.3.4", "0.0.0.0", "255.255.255.255", "100.20.3.0", "199.250.99.9", "10.1.255.21"}) {
    texts.push_back(form);
    for (size_t at = 0; at <= form.size(); ++at) {
      if (at < form.size()) texts.push_back(std::string(form).erase(at, 1));
      for (const char c : replacements) {
        texts.push_back(std::string(form).insert(at, 1, c));
        if (at < form.size()) texts.push_back(std::string(form).replace(at, 1, 1, c));
      }
    }
  }
  for (const auto& [name, parse] : parsers) {
    SCOPED_TRACE(name);
    for (const std::string& text : texts) {
      const pton_result want = pton(text);
      uint32_t got = 0;
      const bool ok = parse(text.data(), text.size(), got);
      ASSERT_EQ(ok, want.version == 4) << "text \"" << text << "\"";
      if (ok) {
        ASSERT_EQ(got,
                  static_cast<uint32_t>(want.bytes[0]) << 24 | want.bytes[1] << 16 | want.bytes[2] << 8 | want.bytes[3])
            << "text \"" << text << "\"";
      }
    }
  }
}

// Texts built from the characters that matter, most of them close to an
// address, so that every branch of the rules meets both answers.
TEST(ParseAddressLikePton, GeneratedTextsNearTheRules) {
  std::mt19937_64 rng(7);
  const std::string alphabet = "0123456789abcdefABCDEF:.:.:..g ";
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  auto ipv4 = [&]() {
    std::string s;
    const int parts = 3 + static_cast<int>(pick(3));
    for (int i = 0; i < parts; ++i) {
      if (i > 0) s += '.';
      const size_t kind = pick(6);
      if (kind == 0) {
        s += "0" + std::to_string(pick(10));
      } else if (kind == 1) {
        s += std::to_string(250 + pick(10));
      } else {
        s += std::to_string(pick(256));
      }
    }
    return s;
  };
  auto ipv6 = [&]() {
    std::string s;
    const int groups = 1 + static_cast<int>(pick(9));
    const int gap = static_cast<int>(pick(groups + 3)) - 1;
    for (int i = 0; i < groups; ++i) {
      if (i == gap)
        s += "::";
      else if (i > 0)
        s += ':';
      const size_t digits = 1 + pick(pick(8) == 0 ? 6 : 4);
      for (size_t d = 0; d < digits; ++d) s += "0123456789abcdefABCDEF"[pick(22)];
    }
    if (gap >= groups) s += "::";
    if (pick(4) == 0) s += (s.empty() || s.back() == ':' ? "" : ":") + ipv4();
    return s;
  };
  for (int i = 0; i < 300000; ++i) {
    std::string s = pick(3) == 0 ? ipv4() : ipv6();
    const size_t edits = pick(4) == 0 ? 1 + pick(2) : 0;
    for (size_t e = 0; e < edits && !s.empty(); ++e) {
      const size_t at = pick(s.size() + 1);
      switch (pick(3)) {
        case 0: s.insert(at, 1, alphabet[pick(alphabet.size())]); break;
        case 1:
          if (at < s.size()) s.erase(at, 1);
          break;
        default:
          if (at < s.size()) s[at] = alphabet[pick(alphabet.size())];
          break;
      }
    }
    expect_same_as_pton(s);
    if (HasFailure()) return;
  }
}

}  // namespace

// The lookups take the parser the setting asks for: the test run repeats
// the address suites with VORLAXEN_FORCE_SCALAR set, and that run must not
// take the SSSE3 one.
TEST(ParseAddressLikePton, ParserChosenBySetting) {
#if VORLAXEN_IPV4_SSSE3
  const char* forced = std::getenv("VORLAXEN_FORCE_SCALAR");
  const bool scalar = forced != nullptr && forced[0] != 0 && std::strcmp(forced, "0") != 0;
  EXPECT_EQ(detail::use_ssse3, detail::ssse3_available && !scalar);
#endif
}
