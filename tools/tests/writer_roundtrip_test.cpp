// Files written by the writer, read back through the lookup library in each
// lookup mode.
#include "vorlaxen.h"
#include "vorlaxen_records.h"
#include "writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace w = vorlaxen::writer;

namespace {

// One row of a test table. The writer is given only start and the texts; last is never stored, it
// is the far end that the lookups probe. Since start also goes into the field texts, each row can
// be told from its neighbours.
struct range {
  const char* start;  // address text of the first address
  const char* last;   // and of the last one in the range
  const char* country;
  const char* long_name;
  const char* proxy_type;
};

// Consecutive ranges; each runs to the address before the next one's start.
const range ipv4_ranges[] = {
    {"0.0.0.0", "1.255.255.255", "-", "-", "-"},        {"2.0.0.0", "2.0.0.0", "US", "United States", "VPN"},
    {"2.0.0.1", "2.3.255.255", "DE", "Germany", "DCH"}, {"2.4.0.0", "192.0.2.255", "X", "Ex", "SES"},
    {"192.0.3.0", "255.255.255.255", "", "", "PUB"},
};
// No gaps from :: to the top address, so every lookup has a row: 2001:db8::ffff plus one is
// 2001:db8::1:0, the next start.
const range ipv6_ranges[] = {
    {"::", "2001:db7:ffff:ffff:ffff:ffff:ffff:ffff", "-", "-", "-"},
    {"2001:db8::", "2001:db8::ffff", "JP", "Japan", "TOR"},
    {"2001:db8::1:0", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "FR", "France", "DCH"},
};

// Builds the texts both for writing a row and for checking it, so the two sides agree only if it
// depends on nothing but r. Each field gets its own name and the row's start, which exposes a
// swapped column or a neighbouring row; the three fields with meaning are then overwritten, so the
// loop must come first.
w::field_texts fields_of(const range& r) {
  w::field_texts f;
  for (int i = 0; i < w::FIELD_COUNT; ++i) f[i] = std::string(w::field_names[i]) + "@" + r.start;
  f[w::COUNTRY_SHORT] = r.country;
  f[w::COUNTRY_LONG] = r.long_name;
  f[w::PROXY_TYPE] = r.proxy_type;
  return f;
}

// Returns the path and hands the new directory back through dir; the caller removes both. Checks
// here are EXPECT because gtest's ASSERT macros need a function returning void.
std::string write_database(bool indexes, std::string& dir) {
  w::options o;
  o.database_type = 10;
  o.write_indexes = indexes;
  w::database_writer db(o);
  std::string error;
  for (const range& r : ipv4_ranges) {
    auto a = vorlaxen::parse_address(r.start);
    EXPECT_TRUE(db.add_ipv4(a.ipv4, fields_of(r), error)) << error;
  }
  for (const range& r : ipv6_ranges) {
    auto a = vorlaxen::parse_address(r.start);
    w::ipv6_address b;
    std::copy(a.ipv6, a.ipv6 + 16, b.begin());
    EXPECT_TRUE(db.add_ipv6(b, fields_of(r), error)) << error;
  }
  const char* base = std::getenv("TMPDIR");
  std::string t = std::string(base && *base ? base : "/tmp") + "/vorlaxen-roundtrip-XXXXXX";
  // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(t.begin(), t.end());
  buf.push_back('\0');
  dir = mkdtemp(buf.data()) ? buf.data() : "";
  std::string path = dir + "/db.bin";
  EXPECT_TRUE(db.write(path, error)) << error;
  return path;
}

const char* status_for(const range& r) {
  std::string c = r.country, t = r.proxy_type;
  if (c == "-") return "0";
  return t == "DCH" || t == "SES" ? "2" : "1";
}

// A null record ends only this call, and the caller goes on to the next address. The other checks
// don't return, so the record is still freed after a mismatch.
void expect_record(vorlaxen::db_handle* h, const std::string& address, const range& r) {
  vorlaxen::proxy_record* rec = vorlaxen::db_get_all(h, address.c_str());
  ASSERT_NE(rec, nullptr) << address;
  w::field_texts f = fields_of(r);
  EXPECT_EQ(rec->country_short, f[w::COUNTRY_SHORT]) << address;
  EXPECT_EQ(rec->country_long, f[w::COUNTRY_LONG]) << address;
  EXPECT_EQ(rec->region, f[w::REGION]) << address;
  EXPECT_EQ(rec->city, f[w::CITY]) << address;
  EXPECT_EQ(rec->isp, f[w::ISP]) << address;
  EXPECT_EQ(rec->proxy_type, f[w::PROXY_TYPE]) << address;
  EXPECT_EQ(rec->domain, f[w::DOMAIN]) << address;
  EXPECT_EQ(rec->usage_type, f[w::USAGE_TYPE]) << address;
  EXPECT_EQ(rec->asn, f[w::ASN]) << address;
  EXPECT_EQ(rec->as, f[w::AS]) << address;
  EXPECT_EQ(rec->last_seen, f[w::LAST_SEEN]) << address;
  EXPECT_EQ(rec->threat, f[w::THREAT]) << address;
  // Both sides are C strings here, so EXPECT_EQ would compare pointers; above, the std::string
  // operand makes it compare contents.
  EXPECT_STREQ(rec->proxy_status, status_for(r)) << address;
  vorlaxen::record_free(rec);
}

struct roundtrip_case {
  int mode;
  bool indexes;
};

class WriterRoundTrip : public ::testing::TestWithParam<roundtrip_case> {};

TEST_P(WriterRoundTrip, EveryRangeStartAndEndAnswersItsRow) {
  std::string dir;
  std::string path = write_database(GetParam().indexes, dir);
  // An area left by an earlier run would hold another database.
  if (GetParam().mode == vorlaxen::LOOKUP_SHARED_MEMORY) vorlaxen::db_delete_shm();
  vorlaxen::db_handle* h = vorlaxen::db_open(path.c_str());
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(vorlaxen::db_set_lookup_mode(h, GetParam().mode), 0);
  for (const range& r : ipv4_ranges) {
    expect_record(h, r.start, r);
    expect_record(h, r.last, r);
  }
  for (const range& r : ipv6_ranges) {
    expect_record(h, r.start, r);
    expect_record(h, r.last, r);
  }
  // IPv4 carried in IPv6 text is answered from the IPv4 table.
  expect_record(h, "::ffff:2.0.0.0", ipv4_ranges[1]);
  vorlaxen::db_close(h);
  if (GetParam().mode == vorlaxen::LOOKUP_SHARED_MEMORY) vorlaxen::db_delete_shm();
  // rmdir removes only an empty directory, so the file goes first.
  unlink(path.c_str());
  rmdir(dir.c_str());
}

INSTANTIATE_TEST_SUITE_P(Modes, WriterRoundTrip,
                         ::testing::Values(roundtrip_case{0, true}, roundtrip_case{0, false}, roundtrip_case{1, true},
                                           roundtrip_case{1, false}, roundtrip_case{2, true}, roundtrip_case{2, false}),
                         [](const auto& info) {
                           // gtest needs unique names made of letters, digits and underscores,
                           // such as mode1_unindexed.
                           return "mode" + std::to_string(info.param.mode) +
                                  (info.param.indexes ? "_indexed" : "_unindexed");
                         });

TEST(WriterRoundTripGaps, AddressBelowTheFirstRowAndNoIpv6Table) {
  w::options o;
  o.database_type = 1;
  w::database_writer db(o);
  std::string error;
  ASSERT_TRUE(db.add_ipv4(0x01000000, w::field_texts{"AU", "Australia"}, error));
  const char* base = std::getenv("TMPDIR");
  std::string dir = std::string(base && *base ? base : "/tmp") + "/vorlaxen-roundtrip-XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  std::string path = dir + "/db.bin";
  ASSERT_TRUE(db.write(path, error)) << error;
  vorlaxen::db_handle* h = vorlaxen::db_open(path.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(vorlaxen::db_get_country_short(h, "0.255.255.255"), nullptr);
  for (const char* a : {"1.0.0.0", "255.255.255.255"}) {
    vorlaxen::proxy_record* rec = vorlaxen::db_get_all(h, a);
    ASSERT_NE(rec, nullptr) << a;
    EXPECT_STREQ(rec->country_long, "Australia");
    vorlaxen::record_free(rec);
  }
  vorlaxen::proxy_record* rec = vorlaxen::db_get_country_short(h, "2001:db8::1");
  ASSERT_NE(rec, nullptr);
  EXPECT_STREQ(rec->country_short, vorlaxen::IPV6_MISSING);
  vorlaxen::record_free(rec);
  vorlaxen::db_close(h);
  unlink(path.c_str());
  rmdir(dir.c_str());
}

}  // namespace
