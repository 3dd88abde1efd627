// vorlaxen-check's findings on files written by the writer, intact and with
// bytes patched into each kind of damage.
#include "check.h"
#include "writer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <functional>
#include <string>
#include <vector>

namespace w = vorlaxen::writer;
namespace c = vorlaxen::check;

namespace {

using bytes = std::vector<uint8_t>;

// Put together from single bytes, lowest first, so the result does not depend on the byte order of
// the machine. The caller must keep at + 3 inside the vector.
uint32_t get_u32(const bytes& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
// The reverse of get_u32: 0x0A000000 is stored as 00 00 00 0A. It overwrites four bytes in place
// and never grows the file, so offsets worked out before a patch stay valid after it.
void put_u32(bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t ipv4(const char* text) {
  uint32_t n = 0;
  inet_pton(AF_INET, text, &n);
  return ntohl(n);
}
// The bytes stay in network order, highest first. In the file they lie the other way round, which
// is why a patch to the highest byte of a stored start goes to offset 15 of its row.
w::ipv6_address ipv6(const char* text) {
  w::ipv6_address a{};
  inet_pton(AF_INET6, text, a.data());
  return a;
}

// Field name and tag together make each text tell its field and its row. The two country fields
// are set after the loop because they replace what it wrote there.
w::field_texts fields(const std::string& country, const std::string& tag) {
  w::field_texts f;
  for (int i = 0; i < w::FIELD_COUNT; ++i) f[i] = std::string(w::field_names[i]) + "-" + tag;
  f[w::COUNTRY_SHORT] = country;
  f[w::COUNTRY_LONG] = "Land " + tag;
  return f;
}

// An aggregate filled by position in the test tables, so the order of the fields matters: {7,
// false} is type 7 without indexes and keeps the other defaults. The defaults describe the file
// that the damage tests patch.
struct layout {
  int type = 10;
  bool indexes = true;
  bool with_ipv4 = true;
  bool with_ipv6 = true;
  bool from_zero = true;  // a row starts at the lowest address
  bool top_row = false;   // a real row starts at the top address
};

// Builds the file in memory. A refused row or a failed build is recorded as a test failure, but
// the function goes on and returns what it has.
bytes write_file(const layout& l) {
  w::options o;
  o.database_type = l.type;
  o.write_indexes = l.indexes;
  w::database_writer db(o);
  std::string error;
  if (l.with_ipv4) {
    const char* starts[] = {"0.0.0.0",  "1.2.3.0",   "1.2.4.0",     "10.0.0.0",
                            "10.1.0.0", "192.0.2.0", "192.0.2.128", "200.0.0.0"};
    int n = 0;
    for (const char* s : starts) {
      // The skipped start still counts in n, so the later rows keep the country they have in the
      // full file.
      if (!l.from_zero && n == 0) {
        ++n;
        continue;
      }
      // Even rows get the country "-" and odd ones "DE". Row 0 therefore holds a "-" string, which
      // the proxy data test borrows.
      EXPECT_TRUE(db.add_ipv4(ipv4(s), fields(n % 2 ? "DE" : "-", s), error)) << error;
      ++n;
    }
    if (l.top_row) {
      EXPECT_TRUE(db.add_ipv4(0xFFFFFFFFu, fields("US", "top"), error)) << error;
    }
  }
  if (l.with_ipv6) {
    // Row 1 is 2001:db8:: and row 3 is 2400::; the IPv6 damage cases name them by these numbers.
    const char* starts[] = {"::", "2001:db8::", "2001:db8:1::", "2400::", "fe80::"};
    for (const char* s : starts) {
      EXPECT_TRUE(db.add_ipv6(ipv6(s), fields("JP", s), error)) << error;
    }
  }
  bytes out;
  EXPECT_TRUE(db.build(out, error)) << error;
  return out;
}

// Header fields, as byte offsets.
constexpr size_t type_at = 0, columns_at = 1, v4_count_at = 5, v4_base_at = 9, v6_count_at = 13, v6_base_at = 17,
                 v4_index_at = 21, v6_index_at = 25;

// The header holds the table base as a position counted from 1, hence the - 1. A row is one 4-byte
// cell per column: with the 12 columns of type 10 it takes 48 bytes, so row 2 starts 96 bytes into
// the table. Base and column count are read from b itself, so a patch to either moves the result.
size_t v4_row(const bytes& b, uint32_t r) { return get_u32(b, v4_base_at) - 1 + r * b[columns_at] * 4; }
// An IPv6 start takes 16 bytes where an IPv4 one takes 4, hence 12 more per row: 60 bytes for type
// 10, and row 3 starts 180 bytes in.
size_t v6_row(const bytes& b, uint32_t r) { return get_u32(b, v6_base_at) - 1 + r * (b[columns_at] * 4 + 12); }

// Looks through the listed problems only, so one that was counted but left out by the listing cap
// is not found.
bool has(const c::report& r, const std::string& kind, c::severity level) {
  for (const c::problem& p : r.problems) {
    if (p.kind == kind && p.level == level) return true;
  }
  return false;
}

std::string listing(const c::report& r) { return c::format_text(r, "file"); }

}  // namespace

// Every layout the writer can produce checks sound; only the empty IPv4
// table and a first row above the lowest address earn a warning.
TEST(CheckTest, WrittenFilesAreSound) {
  struct sound_case {
    const char* name;
    layout l;
    const char* warning;  // expected warning kind, or null for none
  };
  // Read by position: {10, true, true, false} leaves out the IPv6 rows, {10, true, false, true}
  // the IPv4 rows, and a fifth value of false the row at 0.0.0.0.
  const sound_case cases[] = {
      {"type 10", {}, nullptr},
      {"type 0", {0}, nullptr},
      {"type 1", {1}, nullptr},
      {"type 2", {2}, nullptr},
      {"type 7 without indexes", {7, false}, nullptr},
      {"IPv4 only", {10, true, true, false}, nullptr},
      {"a real row at the top address", {10, true, true, true, true, true}, nullptr},
      {"IPv6 only", {10, true, false, true}, c::kind::empty_table},
      {"first row above 0.0.0.0", {10, true, true, true, false}, c::kind::first_row},
  };
  for (const sound_case& sc : cases) {
    SCOPED_TRACE(sc.name);
    const c::report r = c::check_database(write_file(sc.l));
    EXPECT_TRUE(r.sound()) << listing(r);
    // The count is exact, so a second, unexpected warning fails the case even when the right one
    // is there too.
    EXPECT_EQ(r.warnings, sc.warning ? 1u : 0u) << listing(r);
    if (sc.warning) {
      EXPECT_TRUE(has(r, sc.warning, c::severity::warning)) << listing(r);
    }
  }
}

// One patch per kind of damage; each must be found, with its row or entry
// and the offset of the damaged bytes where they apply.
TEST(CheckTest, DamageIsReported) {
  struct damage_case {
    const char* name;
    // Gets its own copy of the intact file and may change its size.
    std::function<void(bytes&)> patch;
    const char* kind;
    c::severity level;
    int64_t row;                                  // expected row or index entry, -1 for none
    std::function<int64_t(const bytes&)> offset;  // expected offset, null: not compared
  };
  using s = c::severity;
  // An index entry is 8 bytes, first row then last row, and is numbered by the upper 16 bits of
  // the address. Entry 0x0102 covers 1.2.x.x, which ends in row 2, so a last row of 1 is an error.
  // Entry 0x2001 begins inside row 0, so a first row of 2 is too late. Entry 0x0A00 needs row 3
  // alone; starting at 0 still finds the answer and is a mere warning.
  const damage_case cases[] = {
      {"file shorter than the header", [](bytes& b) { b.resize(20); }, c::kind::file_too_short, s::error, -1, nullptr},
      {"type above 10", [](bytes& b) { b[type_at] = 11; }, c::kind::database_type, s::error, -1, nullptr},
      {"column count below the type's", [](bytes& b) { b[columns_at] = 11; }, c::kind::column_count, s::error, -1,
       nullptr},
      {"column count above the type's", [](bytes& b) { b[columns_at] = 13; }, c::kind::column_count, s::error, -1,
       nullptr},
      {"IPv4 row count past the end", [](bytes& b) { put_u32(b, v4_count_at, 1000000); }, c::kind::table_outside_file,
       s::error, -1, nullptr},
      {"IPv6 table base past the end", [](bytes& b) { put_u32(b, v6_base_at, static_cast<uint32_t>(b.size())); },
       c::kind::table_outside_file, s::error, -1, nullptr},
      {"IPv4 table base 0", [](bytes& b) { put_u32(b, v4_base_at, 0); }, c::kind::table_outside_file, s::error, -1,
       nullptr},
      {"IPv4 index base past the end", [](bytes& b) { put_u32(b, v4_index_at, static_cast<uint32_t>(b.size() - 100)); },
       c::kind::index_outside_file, s::error, -1, nullptr},
      {"IPv4 starts not ascending", [](bytes& b) { put_u32(b, v4_row(b, 4), ipv4("9.0.0.0")); }, c::kind::row_order,
       s::error, 4, [](const bytes& b) { return static_cast<int64_t>(v4_row(b, 4)); }},
      {"IPv6 starts not ascending", [](bytes& b) { b[v6_row(b, 3) + 15] = 0x10; }, c::kind::row_order, s::error, 3,
       [](const bytes& b) { return static_cast<int64_t>(v6_row(b, 3)); }},
      {"IPv4 closing row not at the top",
       [](bytes& b) { put_u32(b, v4_row(b, get_u32(b, v4_count_at)), ipv4("250.0.0.0")); }, c::kind::closing_row,
       s::error, 8, [](const bytes& b) { return static_cast<int64_t>(v4_row(b, 8)); }},
      {"IPv4 closing row missing (row count one too high)",
       [](bytes& b) { put_u32(b, v4_count_at, get_u32(b, v4_count_at) + 1); }, c::kind::closing_row, s::error, -1,
       nullptr},
      {"IPv4 index entry missing its last row",
       [](bytes& b) { put_u32(b, get_u32(b, v4_index_at) - 1 + (0x0102 * 8) + 4, 1); }, c::kind::index_entry, s::error,
       0x0102, [](const bytes& b) { return static_cast<int64_t>(get_u32(b, v4_index_at) - 1 + 0x0102 * 8); }},
      {"IPv4 index entry past the closing row",
       [](bytes& b) { put_u32(b, get_u32(b, v4_index_at) - 1 + (0xC800 * 8) + 4, 50); }, c::kind::index_entry, s::error,
       0xC800, nullptr},
      {"IPv6 index entry starting too late",
       [](bytes& b) { put_u32(b, get_u32(b, v6_index_at) - 1 + (0x2001 * 8), 2); }, c::kind::index_entry, s::error,
       0x2001, nullptr},
      {"IPv4 index entry wider than needed",
       [](bytes& b) { put_u32(b, get_u32(b, v4_index_at) - 1 + (0x0A00 * 8), 0); }, c::kind::index_entry, s::warning,
       0x0A00, nullptr},
      {"string offset past the end",
       [](bytes& b) { put_u32(b, v4_row(b, 2) + 4 * 4, static_cast<uint32_t>(b.size() + 10)); },
       c::kind::string_outside_file, s::error, 2,
       [](const bytes& b) { return static_cast<int64_t>(v4_row(b, 2) + 16); }},
      {"string running past the end",
       [](bytes& b) {
         // The byte in front of a string is its length. 200 is claimed here with two bytes left in
         // the file, so the offset itself is valid and only the text runs out.
         b[b.size() - 3] = 200;
         put_u32(b, v6_row(b, 1) + 12 + 6 * 4, static_cast<uint32_t>(b.size() - 3));
       },
       c::kind::string_outside_file, s::error, 1,
       [](const bytes& b) { return static_cast<int64_t>(v6_row(b, 1) + 12 + 24); }},
      {"country long name past the end",
       [](bytes& b) {
         // Length 0 keeps the short name inside the file. What falls outside is the long name,
         // which is reached through the same country column.
         b[b.size() - 2] = 0;
         put_u32(b, v4_row(b, 5) + 2 * 4, static_cast<uint32_t>(b.size() - 2));
       },
       c::kind::country_name_outside_file, s::error, 5,
       [](const bytes& b) { return static_cast<int64_t>(v4_row(b, 5) + 8); }},
  };
  const bytes intact = write_file({});
  // Without this, a finding could come from the intact file and not from the patch.
  ASSERT_TRUE(c::check_database(intact).sound());
  for (const damage_case& dc : cases) {
    SCOPED_TRACE(dc.name);
    // A fresh copy per case, so that patches do not add up.
    bytes b = intact;
    dc.patch(b);
    const c::report r = c::check_database(b);
    // One damaged place can cause further findings, so the test looks for the expected problem
    // among them and does not compare the whole list.
    bool found = false;
    for (const c::problem& p : r.problems) {
      if (p.kind != dc.kind || p.level != dc.level) continue;
      // With -1 the row is not compared at all; a problem that carries a row would match as well.
      if (dc.row >= 0 && p.row != dc.row) continue;
      // Worked out on the patched bytes, the same ones the check was given.
      if (dc.offset && p.offset != dc.offset(b)) continue;
      found = true;
    }
    EXPECT_TRUE(found) << listing(r);
    // A warning leaves the verdict alone, so it is tested for errors only.
    if (dc.level == s::error) {
      EXPECT_FALSE(r.sound());
    }
  }
}

TEST(CheckTest, FileBeyondTwoGibibytesIsAnError) {
  const bytes b = write_file({});
  // The file size is passed apart from the bytes at hand. That lets a small buffer stand for a
  // file one byte over 2 GiB without allocating it.
  const c::report r = c::check_database(b.data(), b.size(), (uint64_t{1} << 31) + 1);
  EXPECT_TRUE(has(r, c::kind::file_too_large, c::severity::error)) << listing(r);
}

// Thousands of damaged rows are all counted, but only a few are listed.
TEST(CheckTest, ListingIsCappedAndCountsAreWhole) {
  w::options o;
  o.database_type = 1;
  w::database_writer db(o);
  std::string error;
  for (uint32_t i = 0; i < 5000; ++i) ASSERT_TRUE(db.add_ipv4(i * 256, fields("DE", "x"), error));
  bytes b;
  ASSERT_TRUE(db.build(b, error)) << error;
  // Rows 1, 3, 5 up to 4999 are set to 0, which is 2500 rows. None of them lies above the row
  // before it, not even row 1, whose predecessor starts at 0 itself.
  for (uint32_t r = 1; r < 5000; r += 2) put_u32(b, v4_row(b, r), 0);  // every other start
  // The last argument is the number of problems listed for a kind; the counts are not bound by it.
  const c::report r = c::check_database(b.data(), b.size(), b.size(), 5);
  EXPECT_GE(r.counts.at(c::kind::row_order), 2499u);
  size_t listed = 0;
  for (const c::problem& p : r.problems) listed += p.kind == c::kind::row_order;
  EXPECT_EQ(listed, 5u);
  EXPECT_NE(c::format_text(r, "f").find("more row_order problems"), std::string::npos);
}

TEST(CheckTest, JsonNamesEveryProblem) {
  bytes b = write_file({});
  b[type_at] = 11;
  // A second, unrelated damage: the check must go on to the rows after it has found the type
  // wrong.
  put_u32(b, v4_row(b, 4), ipv4("9.0.0.0"));
  const std::string json = c::format_json(c::check_database(b), "a\"b");
  // rfind from position 0 tests for a prefix. The quote in the file name must come out escaped.
  EXPECT_EQ(json.rfind("{\"file\":\"a\\\"b\",", 0), 0u) << json;
  EXPECT_NE(json.find("\"sound\":false"), std::string::npos) << json;
  EXPECT_NE(json.find("\"kind\":\"database_type\""), std::string::npos) << json;
  // Stops before the value of the offset, which depends on the layout of the file.
  EXPECT_NE(json.find("\"kind\":\"row_order\",\"area\":\"ipv4\",\"row\":4,\"offset\":"), std::string::npos) << json;
  EXPECT_EQ(json.back(), '\n');
}

namespace {

// Whether the rows carry proxy types, said in text and JSON: a type with a
// proxy-type column and types in it; one whose every type is "-"; a type
// without the column; only the header read.
TEST(Check, SaysWhetherTheFileHoldsProxyData) {
  layout typed;  // fields() gives every row the proxy type "proxy_type-<start>"
  layout no_column;
  no_column.type = 1;
  // Every row's proxy type made the string of row 0's country, "-".
  bytes dashes = write_file(typed);
  // Columns are numbered from 1 and the first is the address, so column 3 lies 8 bytes into an
  // IPv4 row.
  const auto column_at = [](int field) { return (vorlaxen::format::column_of(10, field) - 1) * 4; };
  // Strings are named by their offset, so pointing another column at this one gives it the text
  // "-" without writing a new string.
  const uint32_t dash = get_u32(dashes, v4_row(dashes, 0) + column_at(vorlaxen::format::COUNTRY_SHORT));
  // Reads the lowest byte of the count only, which is enough for fewer than 256 rows.
  for (uint32_t r = 0; r < dashes[v4_count_at]; ++r) {
    put_u32(dashes, v4_row(dashes, r) + column_at(vorlaxen::format::PROXY_TYPE), dash);
  }
  for (uint32_t r = 0; r < dashes[v6_count_at]; ++r) {
    // column_at reckons with a 4-byte address, hence the 12 bytes more for IPv6.
    put_u32(dashes, v6_row(dashes, r) + 12 + column_at(vorlaxen::format::PROXY_TYPE), dash);
  }
  const struct {
    const char* name;
    bytes file;
    bool header_only;
    // 1 when there are proxy types, 0 when there are none, -1 when the rows were not read.
    int expected;
    const char* json;
  } cases[] = {
      {"proxy types", write_file(typed), false, 1, "\"proxy_data\":true"},
      {"every type -", dashes, false, 0, "\"proxy_data\":false"},
      {"no proxy-type column", write_file(no_column), false, 0, "\"proxy_data\":false"},
      {"the header alone", write_file(typed), true, -1, "\"proxy_data\":null"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    const c::report r =
        t.header_only ? c::check_header(t.file.data(), t.file.size(), t.file.size()) : c::check_database(t.file);
    EXPECT_TRUE(r.sound()) << listing(r);
    EXPECT_EQ(r.proxy_data, t.expected);
    EXPECT_NE(c::format_json(r, "f").find(t.json), std::string::npos);
    // The text may say "none" only for 0. For -1 nothing is known, and saying it there would be
    // wrong.
    EXPECT_EQ(listing(r).find("proxy data: none") != std::string::npos, t.expected == 0) << listing(r);
  }
}

}  // namespace

namespace {

// IPv6 rows with a country wholly inside the IPv4-mapped, 6to4 or Teredo
// block are never answered (lookups go to the IPv4 table): a warning each;
// rows of "-" there, and rows reaching out of the blocks, are not named.
TEST(Check, WarnsOfIpv6RowsThatLookupsNeverReach) {
  w::options o;
  o.database_type = 10;
  w::database_writer db(o);
  std::string error;
  // Without an IPv4 row the file would also earn the warning for an empty IPv4 table.
  EXPECT_TRUE(db.add_ipv4(0, fields("-", "v4"), error)) << error;
  // A row ends just before the next start. Row 1 is thus exactly ::ffff:0:0/96 and row 3 exactly
  // 2001::/32, both with a country: the two warnings. Row 5 fills the 6to4 block but holds "-",
  // and row 6 starts right after that block.
  const struct {
    const char* start;
    const char* country;
  } rows[] = {
      {"::", "-"},       {"::ffff:0:0", "JP"}, {"::1:0:0:0", "-"}, {"2001::", "JP"},
      {"2001:1::", "-"}, {"2002::", "-"},      {"2003::", "JP"},   {"2400::", "JP"},
  };
  for (const auto& r : rows) EXPECT_TRUE(db.add_ipv6(ipv6(r.start), fields(r.country, r.start), error)) << error;
  bytes file;
  ASSERT_TRUE(db.build(file, error)) << error;
  const c::report r = c::check_database(file);
  EXPECT_TRUE(r.sound()) << listing(r);
  // A kind that was not found may have no entry, and at() would throw then.
  EXPECT_EQ(r.counts.count(c::kind::unreachable_row) ? r.counts.at(c::kind::unreachable_row) : 0, 2u) << listing(r);
  const std::string text = listing(r);
  EXPECT_NE(text.find("row 1 (::ffff:0.0.0.0 to ::ffff:255.255.255.255) lies in the IPv4-mapped"), std::string::npos)
      << text;
  EXPECT_NE(text.find("row 3 (2001:: to 2001:0:ffff:ffff:ffff:ffff:ffff:ffff) lies in the Teredo"), std::string::npos)
      << text;
}

}  // namespace
