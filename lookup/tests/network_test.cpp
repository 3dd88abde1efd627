// The network an address matched: its range in the family of its table and
// the largest CIDR block inside the range, on range edges, the ends of each
// family, single-address ranges and ranges that are not CIDR-aligned, in
// every mode; the addresses written as inet_ntop writes them.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <string>
#include <tuple>

#include "support.h"

namespace vorlaxen::test {
namespace {

// Writes a small database with IPv4 and IPv6 rows, opens it in the mode under test, and checks
// which range an address falls in. A row gives only its start, so a range ends just before the
// next start of its family, or at the family's top address. Lookups by text and by address bytes
// must agree on range, block and prefix length. A separate walk by index must meet the same ranges
// in order.
class Networks : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    writer::options o;
    o.database_type = 1;
    writer::database_writer w(o);
    std::string error;
    // The ASSERT inside leaves only this lambda, so SetUp goes on to the next row after a failed
    // one.
    const auto row = [&](const char* start, const char* tag) {
      writer::field_texts f;
      f.fill("-");
      f[writer::COUNTRY_SHORT] = tag;
      const bool ok = std::string(start).find(':') != std::string::npos ? w.add_ipv6(ipv6(start), f, error)
                                                                        : w.add_ipv4(ipv4(start), f, error);
      ASSERT_TRUE(ok) << error;
    };
    // Each family starts at its lowest address, so no address lies before the first range.
    row("0.0.0.0", "AA");
    row("1.0.0.0", "BB");    // a single address
    row("1.0.0.1", "CC");    // 1.0.0.1 to 1.0.2.99: not aligned
    row("1.0.2.100", "DD");  // up to the top address
    row("::", "EE");
    // Range ends as inet_ntop writes them: dotted within ::ffff:0:0/96, and
    // the first of two equally long runs of zero groups compressed.
    row("::fff0:0:0", "MA");      // to ::ffff:0.255.255.255
    row("::ffff:1.0.0.0", "MB");  // to ::ffff:255.255.255.255
    row("::1:0:0:0", "EE");       // to 1::1:0:0:1:0
    // Puts the end of the range before it at 1:0:0:1:0:0:1:0, which has two zero runs of equal
    // length and is written 1::1:0:0:1:0.
    row("1:0:0:1:0:0:1:1", "ER");
    row("1:0:0:2:0:0:2:1", "EE");
    row("2400::", "FF");  // up to the top address
    path_ = dir_.write("net.bin", build_database(w));
    // In shared mode an area left by an earlier run could hold another file; in the private modes
    // this does nothing.
    clear_shared_area();
    handle_ = open_in_mode(path_, GetParam());
    ASSERT_TRUE(handle_);
  }
  // Runs while handle_ is still open, since members are destroyed only after TearDown.
  void TearDown() override { clear_shared_area(); }

  temp_dir dir_;
  std::string path_;
  // Declared last and so destroyed first: the handle is closed before the temporary directory
  // goes.
  handle_ptr handle_;
};

TEST_P(Networks, RangeAndLargestBlockOfTheAddress) {
  struct network_case {
    const char* address;
    const char* country;
    int32_t family;
    const char* first;
    const char* last;
    const char* block;
  };
  const network_case cases[] = {
      {"0.0.0.0", "AA", 4, "0.0.0.0", "0.255.255.255", "0.0.0.0/8"},  // the family's first address
      {"0.255.255.255", "AA", 4, "0.0.0.0", "0.255.255.255", "0.0.0.0/8"},
      {"1.0.0.0", "BB", 4, "1.0.0.0", "1.0.0.0", "1.0.0.0/32"},
      {"1.0.0.1", "CC", 4, "1.0.0.1", "1.0.2.99", "1.0.0.1/32"},
      {"1.0.1.7", "CC", 4, "1.0.0.1", "1.0.2.99", "1.0.1.0/24"},
      {"1.0.2.99", "CC", 4, "1.0.0.1", "1.0.2.99", "1.0.2.96/30"},
      {"1.0.2.100", "DD", 4, "1.0.2.100", "255.255.255.255", "1.0.2.100/30"},
      {"200.1.2.3", "DD", 4, "1.0.2.100", "255.255.255.255", "128.0.0.0/1"},
      {"255.255.255.255", "DD", 4, "1.0.2.100", "255.255.255.255", "128.0.0.0/1"},  // the family's last
      // IPv4 carried in IPv6 forms: the range is in the IPv4 table.
      {"::ffff:1.0.1.7", "CC", 4, "1.0.0.1", "1.0.2.99", "1.0.1.0/24"},
      {"2002:100:107::1", "CC", 4, "1.0.0.1", "1.0.2.99", "1.0.1.0/24"},
      {"2001:0:4136:e378:8000:63bf:fefe:fef8", "DD", 4, "1.0.2.100", "255.255.255.255", "1.1.0.0/16"},  // 1.1.1.7
      {"::", "EE", 6, "::", "::ffef:ffff:ffff", "::/81"},
      {"::fff0:0:1", "MA", 6, "::fff0:0:0", "::ffff:0.255.255.255", "::fff0:0:0/93"},
      {"1:0:0:1:0:0:1:0", "EE", 6, "::1:0:0:0", "1::1:0:0:1:0", "1::1:0:0:1:0/128"},
      {"1:0:0:1:0:0:1:1", "ER", 6, "1::1:0:0:1:1", "1::2:0:0:2:0", "1::1:0:0:1:1/128"},
      {"1::1:0:0:2:0", "ER", 6, "1::1:0:0:1:1", "1::2:0:0:2:0", "1::1:0:0:2:0/111"},
      {"23ff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "EE", 6, "1::2:0:0:2:1", "23ff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
       "2000::/6"},
      {"2400::1", "FF", 6, "2400::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "2400::/6"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "FF", 6, "2400::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
       "8000::/1"},
  };
  for (const network_case& c : cases) {
    SCOPED_TRACE(c.address);
    query_answer answer;
    db_network network;
    ASSERT_EQ(db_query_network(handle_.get(), c.address, std::strlen(c.address), MASK_COUNTRY_SHORT, answer, network),
              answer_kind::row);
    EXPECT_EQ(std::string(answer.text[0].data, answer.text[0].size), c.country);
    EXPECT_EQ(network.family, c.family);
    // Reused by the three checks below, each done before the next call overwrites it. The longest
    // IPv6 text with its prefix length fits in 64 bytes.
    char text[64];
    EXPECT_STREQ(db_address_text(network.family, network.first, text, sizeof text), c.first);
    EXPECT_STREQ(db_address_text(network.family, network.last, text, sizeof text), c.last);
    EXPECT_STREQ(db_block_text(network, text, sizeof text), c.block);
    // The address's bytes find the same network.
    uint8_t b[16];
    // IPv4 carried in an IPv6 form has a colon, so it goes in as 16 bytes and must still reach the
    // IPv4 table.
    const bool dotted = std::strchr(c.address, ':') == nullptr;
    ASSERT_EQ(inet_pton(dotted ? AF_INET : AF_INET6, c.address, b), 1);
    db_network by_bytes;
    // For a dotted address inet_pton fills only the first 4 bytes of b, so the length passed must
    // be 4.
    ASSERT_EQ(db_query_address_network(handle_.get(), parse_address_bytes(b, dotted ? 4 : 16), MASK_COUNTRY_SHORT,
                                       answer, by_bytes),
              answer_kind::row);
    EXPECT_EQ(by_bytes.family, network.family);
    // Compares all 16 bytes for IPv4 too, so the bytes an IPv4 address leaves unused must also
    // agree.
    EXPECT_EQ(0, std::memcmp(by_bytes.first, network.first, 16));
    EXPECT_EQ(0, std::memcmp(by_bytes.last, network.last, 16));
    EXPECT_EQ(0, std::memcmp(by_bytes.block, network.block, 16));
    EXPECT_EQ(by_bytes.prefix_length, network.prefix_length);
  }
}

TEST_P(Networks, NoRangeForATextThatIsNoAddress) {
  for (const char* text : {"", "1.2.3", "1.2.3.4\n", "x"}) {
    query_answer answer;
    db_network network;
    // A value no lookup gives, so the 0 expected below shows that a refused text resets the
    // network.
    network.family = 9;
    EXPECT_EQ(db_query_network(handle_.get(), text, std::strlen(text), MASK_ALL, answer, network),
              answer_kind::invalid_address);
    EXPECT_EQ(network.family, 0);
  }
}

TEST_P(Networks, EveryRangeOfEachFamilyInOrder) {
  struct range_case {
    int32_t family;
    const char* first;
    const char* last;
    const char* country;
  };
  const range_case expected[] = {
      {4, "0.0.0.0", "0.255.255.255", "AA"},
      {4, "1.0.0.0", "1.0.0.0", "BB"},
      {4, "1.0.0.1", "1.0.2.99", "CC"},
      {4, "1.0.2.100", "255.255.255.255", "DD"},
      {6, "::", "::ffef:ffff:ffff", "EE"},
      {6, "::fff0:0:0", "::ffff:0.255.255.255", "MA"},
      {6, "::ffff:1.0.0.0", "::ffff:255.255.255.255", "MB"},
      {6, "::1:0:0:0", "1::1:0:0:1:0", "EE"},
      {6, "1::1:0:0:1:1", "1::2:0:0:2:0", "ER"},
      {6, "1::2:0:0:2:1", "23ff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "EE"},
      {6, "2400::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "FF"},
  };
  // Runs on across both families: 0 to 3 are the IPv4 ranges, 4 to 10 the IPv6 ones.
  size_t at = 0;
  for (const int32_t family : {4, 6}) {
    const uint32_t n = db_range_count(handle_.get(), family);
    EXPECT_EQ(n, family == 4 ? 4u : 7u);
    for (uint32_t i = 0; i < n; ++i, ++at) {
      // Stops before reading past the table if a count is larger than expected.
      ASSERT_LT(at, std::size(expected));
      const range_case& c = expected[at];
      SCOPED_TRACE(c.first);
      query_answer answer;
      db_network network;
      ASSERT_TRUE(db_range_at(handle_.get(), family, i, MASK_ALL, answer, network));
      EXPECT_EQ(answer.kind, answer_kind::row);
      const text_ref country = answer_text(answer, 0);
      EXPECT_EQ(std::string(country.data, country.size), c.country);
      char text[64];
      EXPECT_EQ(network.family, c.family);
      EXPECT_STREQ(db_address_text(family, network.first, text, sizeof text), c.first);
      EXPECT_STREQ(db_address_text(family, network.last, text, sizeof text), c.last);
    }
    query_answer answer;
    db_network network;
    // Valid indexes are 0 to n - 1; n itself must be refused.
    EXPECT_FALSE(db_range_at(handle_.get(), family, n, MASK_ALL, answer, network));  // the closing row is none
  }
  // Catches a walk that ended early, which the checks inside the loop would not notice.
  EXPECT_EQ(at, std::size(expected));
  // A family other than 4 or 6 counts no ranges.
  EXPECT_EQ(db_range_count(handle_.get(), 5), 0u);
}

// The modes come from the test_modes() linked into the executable, so the same tests run for
// private and shared images.
INSTANTIATE_TEST_SUITE_P(Modes, Networks, ::testing::ValuesIn(test_modes()),
                         [](const auto& info) { return mode_name(info.param); });

}  // namespace
}  // namespace vorlaxen::test
