// Queries: dispatch between the tables, range boundaries, the top addresses,
// and the search with and without indexes, in every lookup mode.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <cstdio>
#include <map>
#include <random>
#include <tuple>

#include "search_index.h"
#include "support.h"

namespace vorlaxen::test {
namespace {

// Builds databases from lists of row starts, looks texts up and compares each answer with the row
// that should hold the address. A row is known by its tag, from which its texts are made, so an
// answer from the wrong row shows. In the Queries fixture, sample builds the bytes, open writes
// them and opens a handle in the mode under test, and expect_row and expect_error compare the
// results. Some tests edit the bytes between building and opening, to give the search a count or
// an index entry that does not fit the rows. IndexEntries reuses the fixture with indexes written.
struct row {
  const char* start;
  const char* tag;
};

const row v4_rows[] = {
    {"1.0.0.0", "AA"},  {"1.2.3.0", "BB"},   {"1.2.4.0", "CC"},
    {"10.0.0.0", "DD"}, {"200.0.0.0", "EE"}, {"255.255.255.0", "FF"},
};
// GG and HH agree in their first 96 bits, so a search that compares only the leading part of an
// address would mix them up.
const row v6_rows[] = {
    {"2400::", "GG"},
    {"2400::1:0", "HH"},
    {"2a00::", "II"},
    {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ff00", "JJ"},
};

using params = std::tuple<int32_t, bool>;  // lookup mode, indexes written

class Queries : public ::testing::TestWithParam<params> {
 protected:
  void SetUp() override { clear_shared_area(); }
  void TearDown() override { clear_shared_area(); }

  int32_t mode() const { return std::get<0>(GetParam()); }
  bool indexes() const { return std::get<1>(GetParam()); }

  writer::options options() const {
    writer::options o;
    o.database_type = 10;
    // Indexes must not change an answer on an intact database, so most tests expect the same rows
    // with and without them.
    o.write_indexes = indexes();
    return o;
  }

  // A failed ASSERT returns from this helper only; the caller goes on and builds whatever was
  // added so far.
  void add_rows(writer::database_writer& w, bool with_v4, bool with_v6) {
    std::string error;
    if (with_v4) {
      for (const auto& r : v4_rows) ASSERT_TRUE(w.add_ipv4(ipv4(r.start), tagged_fields(r.tag), error)) << error;
    }
    if (with_v6) {
      for (const auto& r : v6_rows) ASSERT_TRUE(w.add_ipv6(ipv6(r.start), tagged_fields(r.tag), error)) << error;
    }
  }

  bytes sample(bool with_v4 = true, bool with_v6 = true) {
    writer::database_writer w(options());
    add_rows(w, with_v4, with_v6);
    return build_database(w);
  }

  handle_ptr open(const bytes& content) { return open_written(dir_, files_, content, mode()); }

  // Checks that the text is found in the row with this tag, or in none.
  void expect_row(db_handle* h, const std::string& text, const char* tag) {
    SCOPED_TRACE(text);
    const auto got = lookup(h, text);
    if (tag == nullptr) {
      EXPECT_FALSE(got.has_value()) << describe(got);
    } else {
      // The whole record is compared, not just one field. The 10 must match the database type set
      // in options().
      EXPECT_EQ(got, expected_record(tagged_fields(tag), 10)) << "expected row " << tag;
    }
  }

  void expect_error(db_handle* h, const std::string& text, const char* message) {
    SCOPED_TRACE(text);
    record_fields expected;
    // An error record carries the message in each field except field 5, which is "-1".
    expected.fill(message);
    expected[5] = "-1";
    // The text is passed with its size, so a zero byte inside it reaches the library instead of
    // ending the text.
    record_ptr r(db_query(h, text.data(), text.size(), MASK_ALL));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(fields_of(*r), expected);
  }

  temp_dir dir_;
  int files_ = 0;
};

TEST_P(Queries, IPv4RangeBoundaries) {
  handle_ptr h = open(sample());
  const std::pair<const char*, const char*> cases[] = {
      {"0.0.0.0", nullptr},                             // below row 0
      {"0.255.255.255", nullptr}, {"1.0.0.0", "AA"},    // a range's first address
      {"1.0.0.1", "AA"},          {"1.2.2.255", "AA"},  // one below the next start
      {"1.2.3.0", "BB"},                                // the next start
      {"1.2.3.255", "BB"},        {"1.2.4.0", "CC"},         {"9.255.255.255", "CC"},   {"10.0.0.0", "DD"},
      {"127.0.0.1", "DD"},        {"199.255.255.255", "DD"}, {"200.0.0.0", "EE"},       {"255.255.254.255", "EE"},
      {"255.255.255.0", "FF"},    {"255.255.255.254", "FF"}, {"255.255.255.255", "FF"},  // searched as 255.255.255.254
  };
  for (const auto& [text, tag] : cases) expect_row(h.get(), text, tag);
}

TEST_P(Queries, IPv4EmbeddedInIPv6IsSearchedInTheIPv4Table) {
  // Runs without IPv6 rows too, because an embedded IPv4 address must be recognized before missing
  // IPv6 data is reported.
  for (const bool with_v6 : {true, false}) {
    SCOPED_TRACE(with_v6 ? "with IPv6 rows" : "without IPv6 rows");
    handle_ptr h = open(sample(true, with_v6));
    expect_row(h.get(), "::ffff:1.2.3.4", "BB");
    expect_row(h.get(), "::ffff:102:304", "BB");
    expect_row(h.get(), "2002:102:304::", "BB");
    expect_row(h.get(), "2001::fefd:fcfb", "BB");
    expect_row(h.get(), "2001::", "FF");  // Teredo client 255.255.255.255
    expect_row(h.get(), "::ffff:0.0.0.1", nullptr);
    expect_row(h.get(), "::ffff:255.255.255.255", "FF");
  }
}

TEST_P(Queries, IPv6RangeBoundaries) {
  handle_ptr h = open(sample());
  // The order is that of the full 128 bits. 2400:1:: lies above 2400::1:0 because its second group
  // is already larger, so it falls into HH.
  const std::pair<const char*, const char*> cases[] = {
      {"::", nullptr},
      {"::1", nullptr},
      {"::1.2.3.4", nullptr},  // IPv4-compatible stays IPv6
      {"23ff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", nullptr},
      {"2400::", "GG"},
      {"2400::ffff", "GG"},
      {"2400::1:0", "HH"},
      {"2400:1::", "HH"},
      {"29ff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "HH"},
      {"2a00::", "II"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:feff", "II"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ff00", "JJ"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe", "JJ"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "JJ"},  // searched with the last bit clear
  };
  for (const auto& [text, tag] : cases) expect_row(h.get(), text, tag);
}

TEST_P(Queries, IPv6OnADatabaseWithoutIPv6Rows) {
  handle_ptr h = open(sample(true, false));
  EXPECT_EQ(h->header.ipv6_row_count, 0u);
  expect_error(h.get(), "2400::1", IPV6_MISSING);
  expect_error(h.get(), "::", IPV6_MISSING);
  expect_error(h.get(), "::1.2.3.4", IPV6_MISSING);
  expect_row(h.get(), "::ffff:1.2.3.4", "BB");
  expect_row(h.get(), "1.2.3.4", "BB");
}

TEST_P(Queries, IPv4OnADatabaseWithoutIPv4Rows) {
  handle_ptr h = open(sample(false, true));
  // Unlike the IPv6 case, an empty IPv4 table gives no separate message: the address is simply
  // found in no row.
  expect_row(h.get(), "1.2.3.4", nullptr);
  expect_row(h.get(), "255.255.255.255", nullptr);
  expect_row(h.get(), "::ffff:1.2.3.4", nullptr);
  expect_row(h.get(), "2400::1", "GG");
}

TEST_P(Queries, TextsThatAreNoAddressGiveTheInvalidAddressRecord) {
  handle_ptr h = open(sample());
  // The explicit lengths keep the zero byte inside the strings. The second literal is split after
  // its zero because \05 would be read as a single octal escape.
  for (const std::string& text : {std::string(""), std::string("abc"), std::string(" 1.2.3.4"), std::string("1.2.3.4 "),
                                  std::string("1.2.3.4\0", 8),
                                  std::string("1.2.3.4\0"
                                              "5",
                                              9),
                                  std::string(5000, '9')}) {
    expect_error(h.get(), text, INVALID_IP_ADDRESS);
  }
  // A query for one field reports the error in that field, and the proxy status is "-1" here as
  // well.
  record_ptr r(db_get_city(h.get(), ""));
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->city, INVALID_IP_ADDRESS);
  EXPECT_STREQ(r->proxy_status, "-1");
}

TEST_P(Queries, IPv4RowCountZeroStillProbesRowZero) {
  bytes content = sample();
  put_u32(content, header::V4_COUNT, 0);
  handle_ptr h = open(content);
  // Without an index the search is rows 0 to the count: row 0 alone. With an
  // index the count is not used.
  expect_row(h.get(), "1.0.0.5", "AA");
  expect_row(h.get(), "1.2.3.4", indexes() ? "BB" : nullptr);
  expect_row(h.get(), "0.0.0.1", nullptr);
}

TEST_P(Queries, ManyRangesAgreeWithAnOrderedMap) {
  // The fixed seed gives the same ranges and addresses on each run, so a failure can be repeated.
  std::mt19937 rng(20240607);
  writer::database_writer w(options());
  std::map<uint32_t, std::string> v4;
  std::map<writer::ipv6_address, std::string> v6;
  std::string error;
  // Ranges cluster in a few 16-bit blocks, so that blocks hold many rows,
  // and spread thinly elsewhere, so that ranges span many blocks.
  while (v4.size() < 1500) {
    uint32_t start = rng();
    if (v4.size() % 3 == 0) start = 0x0A000000u | (start & 0x0003FFFFu);
    // The top address is searched as the one below it, so a row starting there could not be found.
    // A repeated start would replace the tag in the map while the writer got two rows. A skipped
    // draw leaves the size as it was, so the next one takes the same branch.
    if (start == 0xFFFFFFFFu || v4.count(start)) continue;
    const std::string tag = "v" + std::to_string(v4.size());
    v4[start] = tag;
    ASSERT_TRUE(w.add_ipv4(start, tagged_fields(tag), error)) << error;
  }
  while (v6.size() < 500) {
    writer::ipv6_address a{};
    for (auto& b : a) b = static_cast<uint8_t>(rng());
    // Every second row starts with 2400, which puts 250 of the 500 into one 16-bit block.
    if (v6.size() % 2 == 0) {
      a[0] = 0x24;
      a[1] = 0x00;
    }
    if (v6.count(a)) continue;
    const std::string tag = "w" + std::to_string(v6.size());
    v6[a] = tag;
    ASSERT_TRUE(w.add_ipv6(a, tagged_fields(tag), error)) << error;
  }
  handle_ptr h = open(build_database(w));

  auto v4_text = [](uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 255) + "." + std::to_string(a >> 8 & 255) + "." +
           std::to_string(a & 255);
  };
  auto check_v4 = [&](uint32_t a) {
    const uint32_t searched = a == 0xFFFFFFFFu ? 0xFFFFFFFEu : a;
    // upper_bound gives the first start above the address, so the row before it holds the address.
    // If that is already the first row, the address lies below all ranges and no row is expected.
    auto it = v4.upper_bound(searched);
    const std::optional<std::string> tag =
        it == v4.begin() ? std::nullopt : std::optional<std::string>(std::prev(it)->second);
    const auto got = lookup(h.get(), v4_text(a), MASK_REGION);
    ASSERT_EQ(got.has_value(), tag.has_value()) << v4_text(a);
    if (tag) {
      ASSERT_EQ((*got)[2], "Region " + *tag) << v4_text(a);
    }
  };
  auto check_v6 = [&](writer::ipv6_address a) {
    char text[INET6_ADDRSTRLEN];
    ASSERT_NE(inet_ntop(AF_INET6, a.data(), text, sizeof text), nullptr);
    // The library's own parser decides whether the text stays IPv6. Embedded IPv4 addresses are
    // searched in the other table, so the IPv6 map cannot foretell their answer.
    const parsed_address p = parse_address(text);
    if (p.version != 6) return;  // an embedded IPv4 address
    writer::ipv6_address searched = a;
    if (searched == writer::ipv6_address{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                         0xFF, 0xFF, 0xFF}) {
      searched[15] = 0xFE;
    }
    auto it = v6.upper_bound(searched);
    const std::optional<std::string> tag =
        it == v6.begin() ? std::nullopt : std::optional<std::string>(std::prev(it)->second);
    const auto got = lookup(h.get(), text, MASK_CITY);
    ASSERT_EQ(got.has_value(), tag.has_value()) << text;
    if (tag) {
      ASSERT_EQ((*got)[3], "City " + *tag) << text;
    }
  };

  for (const auto& [start, tag] : v4) {
    check_v4(start);
    // A start of 0 would wrap to 0xFFFFFFFF, which is still an address that check_v4 handles.
    // Adding 1 cannot wrap, because 0xFFFFFFFF was kept out of the starts.
    check_v4(start - 1);
    check_v4(start + 1);
  }
  for (int i = 0; i < 1000; ++i) check_v4(rng());
  // The ends of the family, and the dense area's first address, its last one and the one just
  // beyond it.
  for (uint32_t a : {0u, 0xFFFFFFFFu, 0xFFFFFFFEu, 0x0A000000u, 0x0A03FFFFu, 0x0A040000u}) check_v4(a);
  for (const auto& [start, tag] : v6) {
    check_v6(start);
    writer::ipv6_address below = start;
    // Subtracts one from the 128-bit number, last byte first. A byte that was 0 becomes 255 and
    // the borrow moves on; the first other byte ends the loop. An ending of 01 00 becomes 00 ff.
    // An address of zeros would wrap to the top address.
    for (int i = 15; i >= 0 && below[i]-- == 0; --i) {
    }
    check_v6(below);
  }
  for (int i = 0; i < 500; ++i) {
    writer::ipv6_address a{};
    for (auto& b : a) b = static_cast<uint8_t>(rng());
    check_v6(a);
  }
}

// The search structure splits a crowded block into parts of equal address
// spans, each searched from the row that holds its first address. Here a
// range starts one address after each part's first address (every 256
// addresses of 10.0/16, and of 2400::/16 in the bits that choose a part), so
// that first address lies in the range before. With the structure in use
// (built whatever the file's size) every answer is the rows' own.
TEST_P(Queries, RangesFromOneAfterAPartsFirstAddressWithTheSearchStructure) {
  writer::database_writer w(options());
  std::string error;
  ASSERT_TRUE(w.add_ipv4(0, tagged_fields("L4"), error)) << error;
  ASSERT_TRUE(w.add_ipv6(ipv6("::"), tagged_fields("L6"), error)) << error;
  // A part's first address (the next range starts at the text with "1"
  // appended), the tag of the range from there, and for the first part the
  // tag of the range below.
  std::vector<std::tuple<std::string, std::string, const char*>> cases;
  for (unsigned j = 0; j < 256; ++j) {
    char v6[64];
    std::snprintf(v6, sizeof v6, "2400:%x::", j << 8);
    cases.emplace_back("10.0." + std::to_string(j) + ".", "P4-" + std::to_string(j), j == 0 ? "L4" : nullptr);
    cases.emplace_back(v6, "P6-" + std::to_string(j), j == 0 ? "L6" : nullptr);
  }
  // A block whose ranges crowd its first addresses: a directory splits it,
  // and its last part, like the blocks after it, lies in its last range.
  for (unsigned j = 0; j < 150; ++j)
    cases.emplace_back("10.1." + std::to_string(j) + ".", "Q4-" + std::to_string(j), nullptr);
  for (const auto& [first, tag, lowest] : cases) {
    const std::string start = first + "1";
    const bool v4 = tag[1] == '4';
    ASSERT_TRUE(v4 ? w.add_ipv4(ipv4(start.c_str()), tagged_fields(tag), error)
                   : w.add_ipv6(ipv6(start.c_str()), tagged_fields(tag), error))
        << error;
  }
  const std::string path = dir_.write("parts.bin", build_database(w));
  db_options o = test_options();
  o.search_structure = search_structure_choice::always;
  int32_t chosen = -2;
  handle_ptr h = open_in_mode(path, mode(), &chosen, &o);
  ASSERT_TRUE(h != nullptr);
  ASSERT_EQ(chosen, 0);
  const auto expect_rows = [&] {
    const char* before[2] = {nullptr, nullptr};  // the previous range's tag in each family
    for (const auto& [first, tag, lowest] : cases) {
      const int family = tag[1] == '4' ? 0 : 1;
      // The part's first address, the range's start and the address after it.
      expect_row(h.get(), first + "0", lowest != nullptr ? lowest : before[family]);
      expect_row(h.get(), first + "1", tag.c_str());
      expect_row(h.get(), first + "2", tag.c_str());
      before[family] = tag.c_str();
    }
    for (const char* after : {"10.1.200.0", "10.2.0.0", "10.3.128.0", "200.0.0.0"})
      expect_row(h.get(), after, "Q4-149");
  };
  if (mode() == LOOKUP_FILE_IO) return expect_rows();
  {
    // Both kinds of table are in use. The hot tables split both crowded
    // blocks by directories (IPv6's starts there differ only in their low
    // bits, which the leaves tell apart by the rows' starts).
    const detail::search_index::view& v = h->file.search;
    ASSERT_TRUE(v.hot[0].top != nullptr && v.hot[1].top != nullptr);
    EXPECT_NE(v.hot[0].top[0x0A00] & detail::search_index::HOT_DIRECTORY, 0u);
    EXPECT_NE(v.hot[1].top[0x2400] & detail::search_index::HOT_DIRECTORY, 0u);
    ASSERT_TRUE(v.blocks[0] != nullptr && v.blocks[1] != nullptr);
    EXPECT_NE(v.blocks[0][0x0A00].span >> detail::search_index::SPLIT_SHIFT, detail::search_index::WHOLE_BLOCK);
    EXPECT_NE(v.blocks[1][0x2400].span >> detail::search_index::SPLIT_SHIFT, detail::search_index::WHOLE_BLOCK);
  }
  // Every kind alone and together, the fields that hot tables' pairs
  // answer among them, as file I/O answers them.
  handle_ptr reference = open_in_mode(path, LOOKUP_FILE_IO);
  ASSERT_TRUE(reference != nullptr);
  const int built = with_each_structure(h.get(), [&](detail::structure_tables tables) {
    SCOPED_TRACE(tables_name(tables));
    expect_rows();
    for (const uint32_t mask : {MASK_COUNTRY_SHORT, MASK_PROXY_STATUS, MASK_PROXY_TYPE | MASK_PROXY_STATUS}) {
      for (const auto& [first, tag, lowest] : cases) {
        for (const char* last : {"0", "1", "2"}) {
          const std::string text = first + last;
          EXPECT_EQ(lookup(h.get(), text, mask), lookup(reference.get(), text, mask)) << text;
        }
      }
    }
  });
  EXPECT_EQ(built, static_cast<int>(std::size(STRUCTURE_TABLES)));
}

INSTANTIATE_TEST_SUITE_P(Modes, Queries, ::testing::Combine(::testing::ValuesIn(test_modes()), ::testing::Bool()),
                         [](const auto& info) {
                           // Test names must be unique within the suite, so the name carries the
                           // index choice as well as the mode.
                           return mode_name(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "WithIndexes" : "WithoutIndexes");
                         });

// Index entries decide which rows the search considers.
class IndexEntries : public Queries {};

TEST_P(IndexEntries, EntryWhoseFirstRowExceedsItsLastFindsNothing) {
  bytes content = sample();
  const uint32_t v4_index = get_u32(content, header::V4_INDEX);
  const uint32_t v6_index = get_u32(content, header::V6_INDEX);
  // A position of 0 would make the subtraction of 1 below wrap around, so the test stops here if
  // an index is absent.
  ASSERT_NE(v4_index, 0u);
  ASSERT_NE(v6_index, 0u);
  // Block 1.2 (row BB lies there) and block 2400 (rows GG, HH).
  const size_t v4_entry = v4_index - 1 + 0x0102 * 8;
  // The stored position counts from 1, hence the - 1. An entry takes 8 bytes, the first row and
  // then the last row, and is found by the top 16 bits of the address: 0x2400 * 8 is byte 73728 of
  // the index.
  const size_t v6_entry = v6_index - 1 + 0x2400 * 8;
  ASSERT_LE(get_u32(content, v4_entry), get_u32(content, v4_entry + 4));
  // The first row now lies one above the last, which leaves no row to probe. Addresses of this
  // block are then not found, although their rows are still in the table.
  put_u32(content, v4_entry, get_u32(content, v4_entry + 4) + 1);
  put_u32(content, v6_entry, get_u32(content, v6_entry + 4) + 1);
  handle_ptr h = open(content);
  expect_row(h.get(), "1.2.3.4", nullptr);
  expect_row(h.get(), "1.2.255.255", nullptr);
  expect_row(h.get(), "1.1.0.0", "AA");  // other blocks are untouched
  expect_row(h.get(), "1.3.0.0", "CC");
  expect_row(h.get(), "2400::1", nullptr);
  expect_row(h.get(), "2400::2:0", nullptr);
  expect_row(h.get(), "2401::", "HH");
}

TEST_P(IndexEntries, SearchStaysWithinTheEntrysRows) {
  bytes content = sample();
  const uint32_t v4_index = get_u32(content, header::V4_INDEX);
  const uint32_t v6_index = get_u32(content, header::V6_INDEX);
  // Block 1.2 narrowed to row 0 (AA): addresses of BB are no longer found,
  // those of AA still are.
  put_u32(content, v4_index - 1 + 0x0102 * 8, 0);
  put_u32(content, v4_index - 1 + 0x0102 * 8 + 4, 0);
  // Block 2400 narrowed to row 1 (HH).
  put_u32(content, v6_index - 1 + 0x2400 * 8, 1);
  // Here the narrowing cuts off the lower side: 2400::1 belongs to row 0, below the only row
  // allowed, while 2400::1:1 lies in row 1.
  put_u32(content, v6_index - 1 + 0x2400 * 8 + 4, 1);
  handle_ptr h = open(content);
  expect_row(h.get(), "1.2.0.1", "AA");
  expect_row(h.get(), "1.2.3.4", nullptr);
  expect_row(h.get(), "2400::1", nullptr);
  expect_row(h.get(), "2400::1:1", "HH");
}

// Only databases with indexes are used, since the tests edit index entries. With one value for
// that parameter, the mode alone makes the names unique.
INSTANTIATE_TEST_SUITE_P(Modes, IndexEntries,
                         ::testing::Combine(::testing::ValuesIn(test_modes()), ::testing::Values(true)),
                         [](const auto& info) { return mode_name(std::get<0>(info.param)); });

}  // namespace
}  // namespace vorlaxen::test
