// Records: the column table of each database type, the proxy-status rules and
// field selection by mask, through queries in every lookup mode; error
// records and their release.
#include <gtest/gtest.h>

#include "support.h"

namespace vorlaxen::test {
namespace {

constexpr uint8_t RAW_COLUMNS = 12;

// Short text that column k's string offset points to, and the long name
// three bytes after it.
std::string column_short(int k) { return std::string("c") + static_cast<char>('a' + k); }
std::string column_long(int k) { return "long " + std::to_string(k); }

// A database written byte by byte: one IPv4 and one IPv6 range covering every
// address, whose columns 2 to 12 each point to a string of their own. Which
// string a field shows tells which column the library took it from.
bytes column_probe_database(uint8_t database_type) {
  bytes b(header::SIZE, 0);
  b[header::TYPE] = database_type;
  b[header::COLUMNS] = RAW_COLUMNS;
  const size_t v4_width = RAW_COLUMNS * 4;
  const size_t v6_width = RAW_COLUMNS * 4 + 12;
  const size_t v4_base = header::SIZE;  // 0-based
  const size_t v6_base = v4_base + 2 * v4_width;
  const size_t strings = v6_base + 2 * v6_width;
  put_u32(b, header::V4_COUNT, 1);
  put_u32(b, header::V4_BASE, static_cast<uint32_t>(v4_base + 1));
  put_u32(b, header::V6_COUNT, 1);
  put_u32(b, header::V6_BASE, static_cast<uint32_t>(v6_base + 1));

  // Row 0 starts at 0, row 1 at the top address: every address but the top
  // one lies in row 0.
  put_u32(b, v4_base, 0);
  put_u32(b, v4_base + v4_width, 0xFFFFFFFF);
  for (int i = 0; i < 16; ++i) {
    put_u8(b, v6_base + i, 0);
    put_u8(b, v6_base + v6_width + i, 0xFF);
  }
  size_t at = strings;
  for (int k = 2; k <= RAW_COLUMNS; ++k) {
    put_u32(b, v4_base + (k - 1) * 4, static_cast<uint32_t>(at));
    put_u32(b, v6_base + 16 + (k - 2) * 4, static_cast<uint32_t>(at));
    const std::string s = column_short(k);
    const std::string l = column_long(k);
    put_u8(b, at, static_cast<uint8_t>(s.size()));
    for (size_t i = 0; i < s.size(); ++i) put_u8(b, at + 1 + i, static_cast<uint8_t>(s[i]));
    put_u8(b, at + 3, static_cast<uint8_t>(l.size()));
    for (size_t i = 0; i < l.size(); ++i) put_u8(b, at + 4 + i, static_cast<uint8_t>(l[i]));
    at += 4 + l.size();
  }
  return b;
}

class Records : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override { clear_shared_area(); }
  void TearDown() override { clear_shared_area(); }

  handle_ptr open(const bytes& content) { return open_written(dir_, files_, content, GetParam()); }

  // One IPv4 row 10.0.0.0 and one IPv6 row 2400:: with these fields.
  handle_ptr open_one_row(int database_type, const writer::field_texts& f) {
    writer::options o;
    o.database_type = database_type;
    writer::database_writer w(o);
    std::string error;
    EXPECT_TRUE(w.add_ipv4(ipv4("10.0.0.0"), f, error)) << error;
    EXPECT_TRUE(w.add_ipv6(ipv6("2400::"), f, error)) << error;
    return open(build_database(w));
  }

  temp_dir dir_;
  int files_ = 0;
};

TEST_P(Records, EachDatabaseTypeTakesEachFieldFromItsColumn) {
  for (int t = 0; t <= 10; ++t) {
    SCOPED_TRACE("database type " + std::to_string(t));
    handle_ptr h = open(column_probe_database(static_cast<uint8_t>(t)));
    record_fields expected;
    const int writer_field_of[13] = {
        writer::COUNTRY_SHORT, writer::COUNTRY_LONG, writer::REGION,     writer::CITY, writer::ISP, -1,
        writer::PROXY_TYPE,    writer::DOMAIN,       writer::USAGE_TYPE, writer::ASN,  writer::AS,  writer::LAST_SEEN,
        writer::THREAT};
    for (int i = 0; i < 13; ++i) {
      if (i == 5) continue;
      const int c = column_for(t, writer_field_of[i]);
      expected[i] = c == 0 ? NOT_SUPPORTED : i == 1 ? column_long(c) : column_short(c);
    }
    // Country codes here are never "-", and no proxy type is DCH or SES.
    expected[5] = t == 0 ? "-1" : "1";
    const auto v4 = lookup(h.get(), "1.2.3.4");
    ASSERT_TRUE(v4.has_value());
    EXPECT_EQ(*v4, expected) << describe(v4);
    // The same values in an IPv6 row give the same record.
    EXPECT_EQ(lookup(h.get(), "2400::1"), v4);
  }
}

TEST_P(Records, TypesAboveTenStoreNoField) {
  for (int t : {11, 200, 255}) {
    SCOPED_TRACE("database type " + std::to_string(t));
    handle_ptr h = open(column_probe_database(static_cast<uint8_t>(t)));
    record_fields expected;
    expected.fill(NOT_SUPPORTED);
    expected[5] = "-1";
    EXPECT_EQ(lookup(h.get(), "1.2.3.4"), expected);
    EXPECT_EQ(lookup(h.get(), "2400::1"), expected);
    EXPECT_EQ(lookup(h.get(), "1.2.3.4", MASK_PROXY_STATUS), expected);
  }
}

TEST_P(Records, WrittenRowsGiveTheirFieldsForEveryType) {
  for (int t = 0; t <= 10; ++t) {
    SCOPED_TRACE("database type " + std::to_string(t));
    const writer::field_texts f = tagged_fields("QZ" + std::to_string(t));
    handle_ptr h = open_one_row(t, f);
    EXPECT_EQ(lookup(h.get(), "10.1.2.3"), expected_record(f, t));
    EXPECT_EQ(lookup(h.get(), "2400::5"), expected_record(f, t));
  }
}

struct status_case {
  int database_type;
  const char* country;
  const char* proxy_type;
  const char* status;
  const char* proxy_type_field;  // what the record shows with MASK_ALL
};

TEST_P(Records, ProxyStatusFollowsCountryAndProxyType) {
  const status_case cases[] = {
      {2, "US", "DCH", "2", "DCH"},
      {10, "US", "SES", "2", "SES"},
      {5, "US", "PUB", "1", "PUB"},
      {10, "US", "dch", "1", "dch"},
      {10, "US", "Ses", "1", "Ses"},
      {10, "US", "DCHX", "1", "DCHX"},
      {10, "US", "DC", "1", "DC"},
      {10, "US", "SES ", "1", "SES "},
      {10, "US", "", "1", ""},
      {10, "US", "NOT SUPPORTED", "1", "NOT SUPPORTED"},
      {2, "-", "DCH", "0", "DCH"},  // proxy_type is still read for MASK_ALL
      {10, "-", "PUB", "0", "PUB"},
      {10, "--", "PUB", "1", "PUB"},
      {10, "", "SES", "2", "SES"},
      {1, "US", "DCH", "1", NOT_SUPPORTED},  // type 1 has no proxy-type column
      {1, "-", "DCH", "0", NOT_SUPPORTED},
      {0, "US", "DCH", "-1", NOT_SUPPORTED},  // type 0 has no country column
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("type ") + std::to_string(c.database_type) + " country \"" + c.country +
                 "\" proxy type \"" + c.proxy_type + "\"");
    writer::field_texts f = tagged_fields("ST");
    f[writer::COUNTRY_SHORT] = c.country;
    f[writer::PROXY_TYPE] = c.proxy_type;
    handle_ptr h = open_one_row(c.database_type, f);
    for (const char* address : {"10.0.0.1", "2400::1"}) {
      const auto all = lookup(h.get(), address);
      ASSERT_TRUE(all.has_value());
      EXPECT_EQ((*all)[5], c.status);
      EXPECT_EQ((*all)[6], c.proxy_type_field);
      const auto status_only = lookup(h.get(), address, MASK_PROXY_STATUS);
      ASSERT_TRUE(status_only.has_value());
      EXPECT_EQ((*status_only)[5], c.status);
      record_ptr r(db_get_proxy_status(h.get(), address));
      ASSERT_NE(r, nullptr);
      EXPECT_STREQ(r->proxy_status, c.status);
    }
  }
}

TEST_P(Records, ProxyStatusAloneFillsOnlyWhatItReads) {
  const writer::field_texts proxy = tagged_fields("PR", "VPN");
  writer::field_texts none = tagged_fields("NO", "VPN");
  none[writer::COUNTRY_SHORT] = "-";
  for (int t : {2, 3, 10}) {
    SCOPED_TRACE("database type " + std::to_string(t));
    for (const writer::field_texts* f : {&proxy, static_cast<const writer::field_texts*>(&none)}) {
      handle_ptr h = open_one_row(t, *f);
      const auto r = lookup(h.get(), "10.0.0.1", MASK_PROXY_STATUS);
      ASSERT_TRUE(r.has_value());
      record_fields expected;
      expected.fill(NOT_SUPPORTED);
      expected[0] = (*f)[writer::COUNTRY_SHORT];
      const bool not_proxy = expected[0] == "-";
      expected[5] = not_proxy ? "0" : "1";
      expected[6] = not_proxy ? NOT_SUPPORTED : "VPN";
      EXPECT_EQ(*r, expected) << describe(r);
    }
  }
  // Type 1 has no proxy-type column: the type is "NOT SUPPORTED" and the
  // address counts as a proxy.
  handle_ptr h = open_one_row(1, proxy);
  record_fields expected;
  expected.fill(NOT_SUPPORTED);
  expected[0] = "PR";
  expected[5] = "1";
  EXPECT_EQ(lookup(h.get(), "10.0.0.1", MASK_PROXY_STATUS), expected);
}

TEST_P(Records, MaskSelectsFieldsAndIgnoresBitsAboveThreat) {
  const writer::field_texts f = tagged_fields("MK", "SES");
  handle_ptr h = open_one_row(10, f);
  const record_fields all = expected_record(f, 10);
  for (int bit = 0; bit < 13; ++bit) {
    const uint32_t mask = 1u << bit;
    SCOPED_TRACE("mask " + std::to_string(mask));
    record_fields expected;
    expected.fill(NOT_SUPPORTED);
    expected[5] = "-1";
    if (bit == 5) {
      expected[0] = all[0];
      expected[5] = all[5];
      expected[6] = all[6];
    } else {
      expected[bit] = all[bit];
    }
    EXPECT_EQ(lookup(h.get(), "10.0.0.1", mask), expected);
    EXPECT_EQ(lookup(h.get(), "10.0.0.1", mask | 0xFFFFE000u), expected);
    EXPECT_EQ(lookup(h.get(), "2400::1", mask), expected);
  }
  record_fields nothing;
  nothing.fill(NOT_SUPPORTED);
  nothing[5] = "-1";
  EXPECT_EQ(lookup(h.get(), "10.0.0.1", 0), nothing);
  EXPECT_EQ(lookup(h.get(), "10.0.0.1", 0xFFFFE000u), nothing);
  EXPECT_EQ(lookup(h.get(), "10.0.0.1", 0xFFFFFFFFu), all);
  // Country long alone: the name three bytes after the code, no code.
  const auto longname = lookup(h.get(), "10.0.0.1", MASK_COUNTRY_LONG);
  ASSERT_TRUE(longname.has_value());
  EXPECT_EQ((*longname)[0], NOT_SUPPORTED);
  EXPECT_EQ((*longname)[1], "Land of MK");
}

TEST_P(Records, EachGetterSelectsItsOwnField) {
  const writer::field_texts f = tagged_fields("GT", "DCH");
  handle_ptr h = open_one_row(10, f);
  const record_fields all = expected_record(f, 10);
  using getter = proxy_record* (*)(db_handle*, const char*);
  const getter getters[13] = {db_get_country_short, db_get_country_long, db_get_region,     db_get_city,
                              db_get_isp,           db_get_proxy_status, db_get_proxy_type, db_get_domain,
                              db_get_usage_type,    db_get_asn,          db_get_as,         db_get_last_seen,
                              db_get_threat};
  for (int i = 0; i < 13; ++i) {
    SCOPED_TRACE(record_field_names[i]);
    record_ptr r(getters[i](h.get(), "10.0.0.1"));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(fields_of(*r), *lookup(h.get(), "10.0.0.1", 1u << i));
    EXPECT_EQ(fields_of(*r)[i], all[i]);
  }
  record_ptr r(db_get_all(h.get(), "10.0.0.1"));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(fields_of(*r), all);
}

TEST_P(Records, CountryLongNameIsThreeBytesAfterTheCodeWhateverItsLength) {
  for (const char* code : {"", "-", "DE"}) {
    SCOPED_TRACE(std::string("code \"") + code + "\"");
    writer::field_texts f = tagged_fields("CL");
    f[writer::COUNTRY_SHORT] = code;
    f[writer::COUNTRY_LONG] = "A long country name";
    handle_ptr h = open_one_row(1, f);
    const auto r = lookup(h.get(), "10.0.0.1");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ((*r)[0], code);
    EXPECT_EQ((*r)[1], "A long country name");
  }
}

TEST_P(Records, TextsOfEveryLengthAreReadWhole) {
  // Long texts side by side in the string area: each string begins within
  // the bytes that reading the one before may have fetched.
  const size_t lengths[] = {255, 200, 1, 0, 254, 129, 60, 255, 3, 250};
  for (size_t shift = 0; shift < std::size(lengths); shift += 3) {
    writer::field_texts f = tagged_fields("LT");
    for (int i = writer::REGION; i < writer::FIELD_COUNT; ++i) {
      const size_t n = lengths[(i + shift) % std::size(lengths)];
      f[i].clear();
      for (size_t k = 0; k < n; ++k) f[i] += static_cast<char>('a' + (i * 7 + k) % 26);
    }
    f[writer::COUNTRY_LONG] = std::string(255, 'L');
    handle_ptr h = open_one_row(10, f);
    EXPECT_EQ(lookup(h.get(), "10.0.0.1"), expected_record(f, 10));
    EXPECT_EQ(lookup(h.get(), "2400::1"), expected_record(f, 10));
  }
  // A row's strings far apart: the country's first, its region gap bytes
  // on, and right after that a long city. Filler rows' strings take the gap.
  // For gaps around 4 KB the city starts within a read that takes the
  // country and the region together, but runs past its end.
  for (size_t gap = 3776; gap < 3904; gap += 4) {
    SCOPED_TRACE("gap " + std::to_string(gap));
    writer::options o;
    o.database_type = 10;
    writer::database_writer w(o);
    std::string error;
    writer::field_texts f = tagged_fields("RW");
    f[writer::CITY] = std::string(250, 'C');
    ASSERT_EQ(f[writer::REGION].size() + 1, 10u);
    // The country pair, written first, takes 4 bytes and the name's length.
    const size_t filler = gap - 4 - f[writer::COUNTRY_LONG].size();
    for (int row = 0; row < 2; ++row) {
      writer::field_texts fill = f;
      for (int i = writer::REGION; i < writer::FIELD_COUNT; ++i) {
        const size_t k = row * (writer::FIELD_COUNT - 2) + (i - writer::REGION);  // 0 to 19
        const size_t bytes = filler / 20 + (k == 19 ? filler % 20 : 0);
        fill[i] = static_cast<char>('a' + k) + std::string(bytes - 2, 'f');
      }
      ASSERT_TRUE(w.add_ipv4(ipv4(row == 0 ? "1.0.0.0" : "1.1.0.0"), fill, error)) << error;
    }
    ASSERT_TRUE(w.add_ipv4(ipv4("10.0.0.0"), f, error)) << error;
    const bytes file = build_database(w);
    // The row at 10.0.0.0 (the third): its country, region and city offsets.
    const size_t row = get_u32(file, header::V4_BASE) - 1 + 2 * 4 * file[header::COLUMNS];
    ASSERT_EQ(get_u32(file, row + 12) - get_u32(file, row + 8), gap);
    ASSERT_EQ(get_u32(file, row + 16) - get_u32(file, row + 12), 10u);
    handle_ptr h = open(file);
    EXPECT_EQ(lookup(h.get(), "10.0.0.1"), expected_record(f, 10));
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, Records, ::testing::ValuesIn(test_modes()),
                         [](const auto& info) { return mode_name(info.param); });

}  // namespace
}  // namespace vorlaxen::test
