// The batch query: many addresses in one call, each answered as a single
// lookup answers it, in every lookup mode, on files of several types, with
// and without indexes and the search structure, and at batch sizes around
// the group the memory modes search side by side.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <tuple>

#include "support.h"

namespace vorlaxen::test {
namespace {

std::string v4_text(uint32_t v) {
  return std::to_string(v >> 24) + "." + std::to_string(v >> 16 & 255) + "." + std::to_string(v >> 8 & 255) + "." +
         std::to_string(v & 255);
}

std::string v6_text(uint64_t high) {
  char six[64];
  std::snprintf(six, sizeof six, "%x:%x:%x:%x::", static_cast<unsigned>(high >> 48),
                static_cast<unsigned>(high >> 32 & 0xFFFF), static_cast<unsigned>(high >> 16 & 0xFFFF),
                static_cast<unsigned>(high & 0xFFFF));
  return six;
}

// A database of the type with many ranges, so that a search takes many
// probes: 3000 IPv4 starts (in a few top blocks, so that index entries hold
// many rows) and, with with_v6, 1000 IPv6 ones.
bytes many_rows(int type, bool indexes, bool with_v6) {
  writer::options o;
  o.database_type = type;
  o.write_indexes = indexes;
  writer::database_writer w(o);
  std::mt19937 rng(static_cast<uint32_t>(type * 2 + indexes));
  std::set<uint32_t> v4;
  while (v4.size() < 3000) v4.insert((rng() % 4 == 0 ? rng() : (10u << 24 | (rng() & 0x3FFFFF))) & ~0xFu);
  std::string error;
  int n = 0;
  for (uint32_t s : v4) {
    ++n;
    EXPECT_TRUE(w.add_ipv4(s, tagged_fields("T" + std::to_string(n), n % 3 ? "PUB" : "DCH"), error)) << error;
  }
  if (with_v6) {
    std::set<uint64_t> v6;
    while (v6.size() < 1000)
      v6.insert(0x2400000000000000ull | (static_cast<uint64_t>(rng()) << 12 & 0xFFFFFFFFFFFFull));
    for (uint64_t s : v6) {
      ++n;
      EXPECT_TRUE(w.add_ipv6(ipv6(v6_text(s).c_str()), tagged_fields("S" + std::to_string(n), "SES"), error)) << error;
    }
  }
  return build_database(w);
}

// Addresses of every kind mixed: inside and at the edges of ranges, of both
// families, no address at all, and IPv4 in IPv6 forms.
std::vector<std::string> mixed_addresses(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  const char* const fixed[] = {"",
                               "abc",
                               "1.2.3",
                               "10.0.0.0",
                               "255.255.255.255",
                               "0.0.0.0",
                               "::ffff:10.1.2.3",
                               "2400::",
                               "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
                               "::",
                               "10.0.0.1 ",
                               "2002:a00:1::"};
  std::vector<std::string> out;
  for (size_t i = 0; out.size() < count; ++i) {
    switch (rng() % 5) {
      case 0: out.push_back(fixed[rng() % std::size(fixed)]); break;
      case 1: out.push_back(v4_text(rng())); break;
      case 2: out.push_back(v4_text(10u << 24 | (rng() & 0x3FFFFF))); break;
      default:
        out.push_back(v6_text(0x2400000000000000ull | (static_cast<uint64_t>(rng()) << 12 & 0xFFFFFFFFFFFFull) |
                              (rng() & 0xFFF)));
    }
  }
  return out;
}

const uint32_t masks[] = {MASK_ALL, MASK_COUNTRY_SHORT, MASK_PROXY_STATUS, MASK_CITY | MASK_THREAT, 0};

using params = std::tuple<int32_t, int, bool>;  // lookup mode, database type, indexes written

class Batch : public ::testing::TestWithParam<params> {
 protected:
  void SetUp() override { clear_shared_area(); }
  void TearDown() override { clear_shared_area(); }

  handle_ptr open(const bytes& content) { return open_written(dir_, files_, content, std::get<0>(GetParam())); }

  temp_dir dir_;
  int files_ = 0;
};

TEST_P(Batch, AnswersAsSingleLookups) {
  const auto [mode, type, indexes] = GetParam();
  handle_ptr h = open(many_rows(type, indexes, true));
  const std::vector<std::string> texts = mixed_addresses(700, 7);
  for (uint32_t mask : masks) expect_batch_as_single(h.get(), texts, mask);
  // Sizes around the group searched side by side, each starting elsewhere.
  for (const size_t n : {size_t{1}, QUERY_GROUP - 1, QUERY_GROUP, QUERY_GROUP + 1, 2 * QUERY_GROUP + 1}) {
    SCOPED_TRACE(n);
    expect_batch_as_single(h.get(), std::vector<std::string>(texts.begin() + 3, texts.begin() + 3 + n), MASK_ALL);
  }
  // Rows found by the batch are the rows written.
  const auto got = lookup_batch(h.get(), {"10.0.0.0", "abc", "2400::1"}, MASK_CITY);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].value()[0], INVALID_IP_ADDRESS);
  EXPECT_EQ(got[0], lookup(h.get(), "10.0.0.0", MASK_CITY));
  if (mode == LOOKUP_CACHE_MEMORY) {
    // Through the search structure the library builds beside large images,
    // of each kind of table.
    const int built = with_each_structure(h.get(), [&](detail::structure_tables tables) {
      SCOPED_TRACE(tables_name(tables));
      for (uint32_t mask : masks) expect_batch_as_single(h.get(), texts, mask);
    });
    EXPECT_EQ(built, static_cast<int>(std::size(STRUCTURE_TABLES)));
  }
}

TEST_P(Batch, IPv6OnAnIPv4OnlyFile) {
  handle_ptr h = open(many_rows(std::get<1>(GetParam()), std::get<2>(GetParam()), false));
  const std::vector<std::string> texts = mixed_addresses(200, 11);
  for (uint32_t mask : {MASK_ALL, MASK_COUNTRY_SHORT}) expect_batch_as_single(h.get(), texts, mask);
  const auto got = lookup_batch(h.get(), {"2400::1", "10.0.0.0"});
  EXPECT_EQ(got[0].value()[0], IPV6_MISSING);
  EXPECT_TRUE(got[1].has_value());
}

TEST_P(Batch, EmptyBatchAndNoHandle) {
  handle_ptr h = open(many_rows(std::get<1>(GetParam()), std::get<2>(GetParam()), true));
  db_query_answers(h.get(), nullptr, 0, MASK_ALL, nullptr);
  EXPECT_TRUE(lookup_batch(h.get(), {}).empty());
  // Without a database each address answers as a single lookup does: an
  // error for no address, no row otherwise.
  expect_batch_as_single(nullptr, mixed_addresses(40, 3), MASK_ALL);
}

INSTANTIATE_TEST_SUITE_P(Modes, Batch,
                         ::testing::Combine(::testing::ValuesIn(test_modes()), ::testing::Values(1, 4, 10),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return mode_name(std::get<0>(info.param)) + "Type" +
                                  std::to_string(std::get<1>(info.param)) +
                                  (std::get<2>(info.param) ? "WithIndexes" : "WithoutIndexes");
                         });

}  // namespace
}  // namespace vorlaxen::test
