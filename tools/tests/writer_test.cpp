// The writer's output, decoded here byte by byte without the lookup library.
#include "writer.h"
#include "dir_entries.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

using namespace vorlaxen::writer;

namespace {

// A minimal reader of the layout, for checking what was written.
struct decoded {
  // The whole built file. Reads go through at(), so an offset past the end throws and fails the
  // test instead of reading stray memory.
  std::vector<uint8_t> b;

  // Assembles four bytes stored least significant first. The top byte is widened to uint32_t
  // before its shift, because a value of 0x80 or more shifted by 24 would not fit an int.
  uint32_t u32_at(uint64_t offset) const {
    return b.at(offset) | b.at(offset + 1) << 8 | b.at(offset + 2) << 16 | uint32_t(b.at(offset + 3)) << 24;
  }
  // Header values by 1-based position.
  uint8_t type() const { return b.at(0); }
  // Counts the start address as column 1, so the row widths below can be computed from it alone.
  uint8_t columns() const { return b.at(1); }
  // Leaves out the closing row: a table with count n holds n + 1 rows, and row n is the closing
  // one.
  uint32_t v4_count() const { return u32_at(5); }
  uint32_t v4_base() const { return u32_at(9); }
  uint32_t v6_count() const { return u32_at(13); }
  // 0 when the file has no IPv6 rows. The IPv6 row helpers must not be used then, since they
  // subtract 1 from it.
  uint32_t v6_base() const { return u32_at(17); }
  // Position of the index, 1-based like the table bases, or 0 when indexes are switched off.
  uint32_t v4_index() const { return u32_at(21); }
  uint32_t v6_index() const { return u32_at(25); }

  // Takes 1 off the 1-based base to get a byte offset, then skips r rows of four bytes per column.
  // With 5 columns, row 2 starts 40 bytes after row 0.
  uint64_t v4_row(uint32_t r) const { return v4_base() - 1 + uint64_t(r) * columns() * 4; }
  // An IPv6 start takes 16 bytes where an IPv4 start takes 4, hence the extra 12 bytes per row.
  uint64_t v6_row(uint32_t r) const { return v6_base() - 1 + uint64_t(r) * (columns() * 4 + 12); }
  uint32_t v4_start(uint32_t r) const { return u32_at(v4_row(r)); }
  // The row holds the address reversed, so byte 0 of the result is read from offset 15 of the row.
  ipv6_address v6_start(uint32_t r) const {
    ipv6_address a{};
    for (int i = 0; i < 16; ++i) a[i] = b.at(v6_row(r) + 15 - i);
    return a;
  }
  // Column k (2..) of a row, as a string offset.
  uint32_t v4_cell(uint32_t r, int k) const { return u32_at(v4_row(r) + 4 * (k - 1)); }
  // Column 2 follows the 16-byte start: 12 + 4 * (2 - 1) = 16.
  uint32_t v6_cell(uint32_t r, int k) const { return u32_at(v6_row(r) + 12 + 4 * (k - 1)); }

  // A string is one length byte followed by that many bytes, which is why no field may exceed 255
  // bytes.
  std::string str(uint32_t offset) const {
    size_t n = b.at(offset);
    EXPECT_LE(offset + 1 + n, b.size());
    return std::string(b.begin() + offset + 1, b.begin() + offset + 1 + n);
  }
  // Each entry is 8 bytes: the first and the last row for one value k of the top 16 address bits.
  // A first row greater than the last marks a block that no row reaches.
  std::pair<uint32_t, uint32_t> entry(uint32_t index_position, uint32_t k) const {
    return {u32_at(index_position - 1 + 8 * k), u32_at(index_position - 1 + 8 * k + 4)};
  }
};

// Fills every field with rest first, then overwrites the two country fields, so rest never reaches
// them, even when long_name is left out.
field_texts texts(const std::string& country, const std::string& long_name = "", const std::string& rest = "") {
  field_texts f;
  f.fill(rest);
  f[COUNTRY_SHORT] = country;
  f[COUNTRY_LONG] = long_name;
  return f;
}

// Gives each field its own text, such as a field name followed by 1, so a value stored in the
// wrong column shows up. The country code uses only the last digit of n, because a code may have
// at most two characters.
field_texts numbered(int n) {
  field_texts f;
  for (int i = 0; i < FIELD_COUNT; ++i) f[i] = std::string(field_names[i]) + std::to_string(n);
  f[COUNTRY_SHORT] = "C" + std::to_string(n % 10);
  return f;
}

// Takes at most 16 bytes and leaves the rest zero: {0x20, 0x01} is 2001::.
ipv6_address v6(std::initializer_list<uint8_t> leading) {
  ipv6_address a{};
  std::copy(leading.begin(), leading.end(), a.begin());
  return a;
}

// Also holds file_size() to the length really built, so the tests that compare or limit sizes can
// rely on it.
decoded build_ok(const database_writer& w) {
  decoded d;
  std::string error;
  EXPECT_TRUE(w.build(d.b, error)) << error;
  EXPECT_EQ(d.b.size(), w.file_size());
  return d;
}

// The first octet is widened before the shift, since 192 << 24 does not fit an int.
uint32_t ipv4(int a, int b, int c, int d) { return uint32_t(a) << 24 | b << 16 | c << 8 | d; }

// Returns an empty string when the folder cannot be made; the fixture checks for that. mkdtemp
// writes the final name over the X characters, so it needs a writable, terminated buffer.
std::string temp_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string t = std::string(base && *base ? base : "/tmp") + "/vorlaxen-writer-XXXXXX";
  std::vector<char> buf(t.begin(), t.end());
  buf.push_back('\0');
  char* made = mkdtemp(buf.data());
  return made ? made : "";
}

}  // namespace

TEST(ColumnTable, CountsAndStoredFieldsPerType) {
  // Indexed by type and counting the start address. Type 1 has 2 columns although it stores both
  // country fields, because the code and the long name share one column.
  const int counts[] = {1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 12};
  for (int t = 0; t <= 10; ++t) EXPECT_EQ(column_count_for_type(t), counts[t]) << "type " << t;
  EXPECT_FALSE(type_stores(0, COUNTRY_SHORT));
  EXPECT_TRUE(type_stores(1, COUNTRY_LONG));
  EXPECT_FALSE(type_stores(1, PROXY_TYPE));
  EXPECT_TRUE(type_stores(2, PROXY_TYPE));
  EXPECT_FALSE(type_stores(8, THREAT));
  EXPECT_TRUE(type_stores(9, THREAT));
  EXPECT_FALSE(type_stores(11, COUNTRY_SHORT));
}

TEST(Writer, HeaderAndIpv4Rows) {
  options o;
  o.database_type = 3;
  o.year = 24;
  o.month = 7;
  o.day = 31;
  database_writer w(o);
  std::string error;
  field_texts f = texts("DE", "Germany");
  f[REGION] = "Berlin";
  f[CITY] = "Berlin";
  f[ISP] = "not stored by type 3";
  // The higher address goes in first, so the row order checked below can only come from sorting.
  ASSERT_TRUE(w.add_ipv4(ipv4(10, 0, 0, 0), f, error)) << error;
  ASSERT_TRUE(w.add_ipv4(ipv4(1, 2, 3, 4), texts("US", "United States"), error)) << error;
  decoded d = build_ok(w);

  EXPECT_EQ(d.type(), 3);
  EXPECT_EQ(d.columns(), 5);
  EXPECT_EQ(d.b[2], 24);
  EXPECT_EQ(d.b[3], 7);
  EXPECT_EQ(d.b[4], 31);
  EXPECT_EQ(d.v4_count(), 2u);
  EXPECT_EQ(d.v6_count(), 0u);
  EXPECT_EQ(d.v6_base(), 0u);
  EXPECT_EQ(d.v6_index(), 0u);
  EXPECT_NE(d.v4_index(), 0u);

  // Sorted, then the closing row.
  EXPECT_EQ(d.v4_start(0), ipv4(1, 2, 3, 4));
  EXPECT_EQ(d.v4_start(1), ipv4(10, 0, 0, 0));
  EXPECT_EQ(d.v4_start(2), 0xFFFFFFFFu);
  EXPECT_EQ(d.str(d.v4_cell(0, 3)), "US");
  // The long name has no column of its own. It starts 3 bytes after the code: one length byte and
  // two code bytes.
  EXPECT_EQ(d.str(d.v4_cell(0, 3) + 3), "United States");
  EXPECT_EQ(d.str(d.v4_cell(1, 3)), "DE");
  EXPECT_EQ(d.str(d.v4_cell(1, 3) + 3), "Germany");
  EXPECT_EQ(d.str(d.v4_cell(1, 4)), "Berlin");
  EXPECT_EQ(d.v4_cell(1, 4), d.v4_cell(1, 5)) << "equal strings are stored once";
  EXPECT_EQ(d.str(d.v4_cell(0, 2)), "");
  for (int k = 2; k <= 5; ++k) EXPECT_EQ(d.str(d.v4_cell(2, k)), "-") << "closing row column " << k;
  EXPECT_EQ(d.str(d.v4_cell(2, 3) + 3), "-");
  // Row 2 is the closing row, so row 3 would begin at the first byte after the table.
  EXPECT_EQ(d.v4_row(3), d.v4_index() - 1u) << "the index follows the closing row";
}

TEST(Writer, Ipv6RowsStoreTheStartLeastSignificantByteFirst) {
  options o;
  o.database_type = 10;
  database_writer w(o);
  std::string error;
  ipv6_address a{0x20, 0x01, 0x0d, 0xb8, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ASSERT_TRUE(w.add_ipv6(a, numbered(1), error)) << error;
  ASSERT_TRUE(w.add_ipv6(v6({0x20, 0x01}), numbered(2), error)) << error;
  decoded d = build_ok(w);

  EXPECT_EQ(d.columns(), 12);
  EXPECT_EQ(d.v6_count(), 2u);
  EXPECT_EQ(d.v4_count(), 0u);
  EXPECT_EQ(d.v6_start(0), v6({0x20, 0x01}));
  EXPECT_EQ(d.v6_start(1), a);
  // The last byte of the address is the first byte of its row.
  EXPECT_EQ(d.b[d.v6_row(1)], 12) << "least significant byte first";
  ipv6_address top;
  top.fill(0xFF);
  EXPECT_EQ(d.v6_start(2), top);
  field_texts expected = numbered(1);
  for (int f = 0; f < FIELD_COUNT; ++f) {
    // Maps a field number to its column. Both country fields are in column 3, and field 5 comes
    // before them in column 2.
    int column = f == COUNTRY_LONG ? 3 : std::vector<int>{3, 3, 4, 5, 6, 2, 7, 8, 9, 10, 11, 12}[f];
    uint32_t offset = d.v6_cell(1, column) + (f == COUNTRY_LONG ? 3 : 0);
    EXPECT_EQ(d.str(offset), expected[f]) << field_names[f];
  }
  for (int k = 2; k <= 12; ++k) EXPECT_EQ(d.str(d.v6_cell(2, k)), "-");
  // The IPv4 table still has its closing row.
  EXPECT_EQ(d.v4_start(0), 0xFFFFFFFFu);
  EXPECT_NE(d.v6_index(), 0u);
}

TEST(Writer, IndexEntriesCoverTheirBlocks) {
  options o;
  o.database_type = 1;
  database_writer w(o);
  std::string error;
  // Rows 0..3: 1.0.0.0, 1.0.128.0, 1.0.200.0 (up to 1.4.255.255), 1.5.0.0.
  for (uint32_t s : {ipv4(1, 5, 0, 0), ipv4(1, 0, 128, 0), ipv4(1, 0, 0, 0), ipv4(1, 0, 200, 0)})
    ASSERT_TRUE(w.add_ipv4(s, texts("AA"), error)) << error;
  decoded d = build_ok(w);
  const uint32_t idx = d.v4_index();
  using span = std::pair<uint32_t, uint32_t>;
  EXPECT_EQ(d.entry(idx, 0x0000), span(1, 0)) << "block below the first row";
  EXPECT_EQ(d.entry(idx, 0x00FF), span(1, 0));
  EXPECT_EQ(d.entry(idx, 0x0100), span(0, 2)) << "three rows in one block";
  EXPECT_EQ(d.entry(idx, 0x0101), span(2, 2));
  EXPECT_EQ(d.entry(idx, 0x0104), span(2, 2)) << "one row over several blocks";
  EXPECT_EQ(d.entry(idx, 0x0105), span(3, 3));
  EXPECT_EQ(d.entry(idx, 0xFFFE), span(3, 3));
  EXPECT_EQ(d.entry(idx, 0xFFFF), span(3, 4)) << "the closing row meets the top block";
}

TEST(Writer, Ipv6IndexAndEmptyTables) {
  options o;
  o.database_type = 1;
  {
    database_writer w(o);
    decoded d = build_ok(w);
    EXPECT_EQ(d.v4_count(), 0u);
    EXPECT_EQ(d.v4_start(0), 0xFFFFFFFFu);
    EXPECT_EQ(d.entry(d.v4_index(), 0), std::make_pair(1u, 0u));
    // With no rows added, the closing row is row 0 and the only one in the top block.
    EXPECT_EQ(d.entry(d.v4_index(), 0xFFFF), std::make_pair(0u, 0u));
    EXPECT_EQ(d.v6_base(), 0u);
    EXPECT_EQ(d.v6_index(), 0u);
  }
  database_writer w(o);
  std::string error;
  ASSERT_TRUE(w.add_ipv6(v6({0x20, 0x01, 0x0d, 0xb8}), texts("AA"), error));
  ASSERT_TRUE(w.add_ipv6(v6({0x20, 0x01, 0x0d, 0xb9}), texts("BB"), error));
  ASSERT_TRUE(w.add_ipv6(v6({0x30}), texts("CC"), error));
  decoded d = build_ok(w);
  EXPECT_EQ(d.entry(d.v6_index(), 0x2000), std::make_pair(1u, 0u));
  // Both rows start with 2001, so they share a block; the part of it below row 0 does not change
  // the entry.
  EXPECT_EQ(d.entry(d.v6_index(), 0x2001), std::make_pair(0u, 1u));
  // Row 1 has no successor before 3000::, so it alone fills the blocks in between.
  EXPECT_EQ(d.entry(d.v6_index(), 0x2002), std::make_pair(1u, 1u));
  EXPECT_EQ(d.entry(d.v6_index(), 0x3000), std::make_pair(2u, 2u));
  EXPECT_EQ(d.entry(d.v6_index(), 0xFFFF), std::make_pair(2u, 3u));
}

TEST(Writer, WithoutIndexes) {
  options o;
  o.write_indexes = false;
  database_writer w(o);
  std::string error;
  ASSERT_TRUE(w.add_ipv4(1, numbered(1), error));
  ASSERT_TRUE(w.add_ipv6(v6({1}), numbered(1), error));
  decoded d = build_ok(w);
  EXPECT_EQ(d.v4_index(), 0u);
  EXPECT_EQ(d.v6_index(), 0u);
  // Row 1 is the closing row, so its end must be the end of the file. The strings therefore lie
  // before the IPv6 table.
  EXPECT_EQ(d.v6_row(1) + d.columns() * 4 + 12, d.b.size()) << "nothing after the IPv6 closing row";
}

TEST(Writer, RowAtTheTopAddressIsTheClosingRow) {
  options o;
  o.database_type = 1;
  database_writer w(o);
  std::string error;
  ASSERT_TRUE(w.add_ipv4(0xFFFFFFFFu, texts("ZZ", "Top"), error));
  ASSERT_TRUE(w.add_ipv4(0, texts("AA"), error));
  decoded d = build_ok(w);
  EXPECT_EQ(d.v4_count(), 1u);
  EXPECT_EQ(d.v4_start(1), 0xFFFFFFFFu);
  EXPECT_EQ(d.str(d.v4_cell(1, 2)), "ZZ");
  // Only rows 0 and 1 precede the index, so no second closing row was put after the given one.
  EXPECT_EQ(d.v4_row(2), d.v4_index() - 1u);
}

TEST(Writer, CountryCodeAndLongNameLayout) {
  struct row {
    std::string code, name;
  } cases[] = {{"", "Nowhere"}, {"X", "Ex"}, {"US", "United States"}, {"-", "-"}, {"US", ""}};
  options o;
  o.database_type = 1;
  database_writer w(o);
  std::string error;
  uint32_t start = 0;
  for (const row& c : cases) ASSERT_TRUE(w.add_ipv4(start++, texts(c.code, c.name), error)) << error;
  // The same pair again, and the same code with another name.
  ASSERT_TRUE(w.add_ipv4(start++, texts("US", "United States"), error));
  decoded d = build_ok(w);
  for (uint32_t r = 0; r < std::size(cases); ++r) {
    uint32_t o = d.v4_cell(r, 2);
    EXPECT_EQ(d.str(o), cases[r].code) << r;
    // The name is 3 bytes after the code even when the code is shorter: "X" takes a length byte
    // and one character, and the next byte is unused.
    EXPECT_EQ(d.str(o + 3), cases[r].name) << r;
  }
  EXPECT_EQ(d.v4_cell(5, 2), d.v4_cell(2, 2)) << "equal pairs are stored once";
  // Equal codes are not enough to share an entry, because the name is found by its fixed distance
  // from the code.
  EXPECT_NE(d.v4_cell(4, 2), d.v4_cell(2, 2));
}

TEST(Writer, EqualStringsAreStoredOnce) {
  options o;
  database_writer lots(o), once(o);
  std::string error;
  // Only three different sets of texts are used, so rows 0 and 3 hold the same strings.
  for (uint32_t i = 0; i < 5000; ++i) ASSERT_TRUE(lots.add_ipv4(i * 7, numbered(int(i % 3)), error));
  for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(once.add_ipv4(i * 7, numbered(int(i)), error));
  // Same strings, so the same string area: only the row bytes differ.
  EXPECT_EQ(lots.file_size() - once.file_size(), uint64_t(5000 - 3) * 12 * 4);
  decoded d = build_ok(lots);
  EXPECT_EQ(d.v4_cell(0, 4), d.v4_cell(3, 4));
  EXPECT_EQ(d.str(d.v4_cell(4999, 12)), "threat" + std::to_string(4999 % 3));
}

TEST(Writer, RefusesBadRows) {
  options o;
  o.database_type = 3;
  database_writer w(o);
  std::string error;
  struct bad {
    field f;
    std::string text;
    const char* message_part;
  } cases[] = {
      {CITY, std::string(256, 'c'), "city"},
      {COUNTRY_LONG, std::string(256, 'n'), "country_long"},
      {COUNTRY_SHORT, "USA", "country code"},
  };
  for (const bad& c : cases) {
    field_texts f = texts("US");
    f[c.f] = c.text;
    // Cleared so that a message left by the previous case cannot satisfy the search below.
    error.clear();
    EXPECT_FALSE(w.add_ipv4(1, f, error)) << c.message_part;
    EXPECT_NE(error.find(c.message_part), std::string::npos) << error;
    EXPECT_FALSE(w.add_ipv6(v6({1}), f, error));
  }
  // Exactly 255 bytes is fine; fields the type does not store are not looked at.
  field_texts f = texts("US");
  f[CITY] = std::string(255, 'c');
  f[THREAT] = std::string(300, 't');
  EXPECT_TRUE(w.add_ipv4(1, f, error)) << error;
  // The refused rows left nothing behind: they used the same start address 1, yet this row was
  // accepted and is the only one counted.
  EXPECT_EQ(w.ipv4_rows(), 1u);

  EXPECT_FALSE(w.add_ipv4(1, texts("US"), error));
  EXPECT_NE(error.find("0.0.0.1"), std::string::npos) << error;
  ASSERT_TRUE(w.add_ipv4(0, texts("US"), error));  // out of order, then a duplicate
  // Address 1 is no longer the row added last, so a comparison with the previous row alone would
  // miss this duplicate.
  EXPECT_FALSE(w.add_ipv4(1, texts("US"), error));
  ASSERT_TRUE(w.add_ipv6(v6({0x20, 0x01, 0x0d, 0xb8}), texts("US"), error));
  EXPECT_FALSE(w.add_ipv6(v6({0x20, 0x01, 0x0d, 0xb8}), texts("US"), error));
  EXPECT_NE(error.find("2001:db8::"), std::string::npos) << error;
  EXPECT_EQ(w.ipv4_rows(), 2u);
  EXPECT_EQ(w.ipv6_rows(), 1u);
}

TEST(Writer, RefusesTypeAboveTen) {
  options o;
  o.database_type = 11;
  // The constructor cannot report a bad type, so the error comes from the calls that can: adding a
  // row and building.
  database_writer w(o);
  std::string error;
  EXPECT_FALSE(w.add_ipv4(1, texts("US"), error));
  EXPECT_NE(error.find("11"), std::string::npos);
  std::vector<uint8_t> out;
  EXPECT_FALSE(w.build(out, error));
}

// Gives each test its own empty folder, so a check of the folder's contents sees only what that
// test wrote.
class WriterFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = temp_dir();
    ASSERT_FALSE(dir.empty());
  }
  // Goes one level deep, and rmdir needs an empty folder, so a test that fills a subfolder must
  // empty it itself.
  void TearDown() override {
    for (const std::string& n : dir_entries(dir)) std::remove((dir + "/" + n).c_str());
    rmdir(dir.c_str());
  }
  std::string dir;
};

TEST_F(WriterFiles, WritesTheBuiltBytesAndReplacesAnOldFile) {
  database_writer w{options{}};
  std::string error;
  ASSERT_TRUE(w.add_ipv4(ipv4(192, 0, 2, 0), numbered(1), error));
  std::string path = dir + "/db.bin";
  { std::ofstream(path) << "old"; }
  ASSERT_TRUE(w.write(path, error)) << error;
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> written((std::istreambuf_iterator<char>(in)), {});
  std::vector<uint8_t> built;
  ASSERT_TRUE(w.build(built, error));
  EXPECT_EQ(written, built);
  EXPECT_EQ(dir_entries(dir), std::set<std::string>{"db.bin"}) << "no temporary file left";
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The umask can only be read by setting it, so it is put back at once.
  mode_t mask = umask(0);
  umask(mask);
  // The old file was itself created with 0666 less the umask, so the result is the same whether
  // its mode is kept or a new one is given.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(WriterFiles, FailedWriteLeavesNothingBehind) {
  std::string error;
  database_writer w{options{}};
  // The target is a folder that cannot be replaced: the rename fails.
  std::string target = dir + "/taken";
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  { std::ofstream(target + "/keep") << "x"; }
  EXPECT_FALSE(w.write(target, error));
  EXPECT_NE(error.find("taken"), std::string::npos) << error;
  EXPECT_EQ(dir_entries(dir), std::set<std::string>{"taken"});
  // A folder that does not exist.
  EXPECT_FALSE(w.write(dir + "/missing/db.bin", error));
  EXPECT_EQ(dir_entries(dir), std::set<std::string>{"taken"});
  // Emptied here because TearDown does not descend into folders, and because the last check
  // expects the folder to be empty.
  std::remove((target + "/keep").c_str());
  rmdir(target.c_str());

  // A write cut short (file size limit, as on a full disk) removes its temporary file.
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  // Lowers only the soft limit, which an unprivileged process may raise again. Even without rows
  // the file has an index of 65536 entries of 8 bytes, far over 4096.
  small.rlim_cur = 4096;
  // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
  // write return an error instead.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool written = w.write(dir + "/db.bin", error);
  // The limit and the signal are restored before the result is checked, so that a failure report
  // is not itself cut short.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(written);
  EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
  EXPECT_TRUE(dir_entries(dir).empty());
}

TEST_F(WriterFiles, RefusesAFileOverTheLimitBeforeWriting) {
  options o;
  // The index alone takes 65536 * 8 = 524288 bytes, and 101 rows of 48 bytes add 4848. That leaves
  // under 900 bytes, which the strings of 100 different rows exceed.
  o.max_file_size = 530000;  // stands in for 2 GiB
  database_writer w(o);
  std::string error;
  for (uint32_t i = 0; i < 100; ++i) ASSERT_TRUE(w.add_ipv4(i, numbered(int(i)), error));
  ASSERT_GT(w.file_size(), o.max_file_size);
  std::string path = dir + "/big.bin";
  EXPECT_FALSE(w.write(path, error));
  EXPECT_NE(error.find("530000"), std::string::npos) << error;
  EXPECT_TRUE(dir_entries(dir).empty());
  std::vector<uint8_t> out;
  EXPECT_FALSE(w.build(out, error));
}
