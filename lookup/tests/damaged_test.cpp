// Damaged database files: every query answers with a record, an error record
// or none, without crashing or hanging, and a memory mode answers exactly as
// file I/O does for the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>

#include "support.h"

namespace vorlaxen::test {
namespace {

const char* const addresses[] = {
    "0.0.0.0",
    "0.0.0.5",
    "0.1.2.3",
    "1.0.0.0",
    "1.2.3.4",
    "10.0.0.1",
    "200.1.1.1",
    "255.255.255.255",
    "::ffff:1.2.3.4",
    "2400::1",
    "2400::1:5",
    "2a00::1",
    "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
    "::1",
    "::5",
    "abc",
};
const uint32_t masks[] = {MASK_ALL, MASK_PROXY_STATUS, MASK_COUNTRY_LONG, MASK_THREAT};

using answers = std::vector<std::optional<record_fields>>;

answers answer_all(db_handle* h) {
  answers out;
  for (const char* a : addresses) {
    for (uint32_t m : masks) out.push_back(lookup(h, a, m));
  }
  // The batch query answers each address as alone, damage or not.
  const std::vector<std::string> texts(std::begin(addresses), std::end(addresses));
  for (uint32_t m : masks) expect_batch_as_single(h, texts, m);
  return out;
}

struct variant {
  std::string name;
  bytes content;
};

// A well-formed database of the given type.
bytes good_database(int database_type, bool indexes) {
  writer::options o;
  o.database_type = database_type;
  o.write_indexes = indexes;
  writer::database_writer w(o);
  std::string error;
  // Ranges from 0.0.0.0 and ::1:0, and a next start whose low bytes are not
  // zero: a start cut short must read as 0, not as its first bytes, which
  // addresses near the bottom would fall below.
  const std::pair<const char*, const char*> v4[] = {
      {"0.0.0.0", "ZZ"}, {"1.0.3.7", "AA"}, {"1.2.3.0", "BB"}, {"10.0.0.0", "-D"}, {"200.0.0.0", "EE"}};
  const std::pair<const char*, const char*> v6[] = {
      {"::1:0", "YY"}, {"2400::", "GG"}, {"2400::1:0", "HH"}, {"2a00::", "II"}};
  for (const auto& [start, tag] : v4) EXPECT_TRUE(w.add_ipv4(ipv4(start), tagged_fields(tag, "DCH"), error));
  for (const auto& [start, tag] : v6) EXPECT_TRUE(w.add_ipv6(ipv6(start), tagged_fields(tag, "SES"), error));
  return build_database(w);
}

void add_truncations(const bytes& good, const std::string& name, std::vector<variant>& out) {
  std::vector<size_t> cuts;
  for (size_t n = 0; n <= header::SIZE + 12; ++n) cuts.push_back(n);
  // Around every area that the header points to, and the ends of the tables
  // and indexes.
  const uint32_t columns = good[header::COLUMNS];
  const uint32_t v4_base = get_u32(good, header::V4_BASE);
  const uint32_t v6_base = get_u32(good, header::V6_BASE);
  const uint32_t v4_end = v4_base + get_u32(good, header::V4_COUNT) * columns * 4;
  const uint32_t v6_end = v6_base + get_u32(good, header::V6_COUNT) * (columns * 4 + 12);
  std::vector<uint64_t> marks = {v4_base, v6_base, v4_end, v6_end};
  for (size_t f : {header::V4_INDEX, header::V6_INDEX}) {
    const uint32_t base = get_u32(good, f);
    if (base != 0) {
      marks.push_back(base);
      marks.push_back(base + 0x0102 * 8);
      marks.push_back(base + 65536 * 8);
    }
  }
  for (uint64_t m : marks) {
    for (int d = -5; d <= 20; d += 1) {
      const int64_t n = static_cast<int64_t>(m) - 1 + d;
      if (n >= 0 && static_cast<uint64_t>(n) < good.size()) cuts.push_back(static_cast<size_t>(n));
    }
  }
  // Every length that ends within a range table.
  for (uint64_t n = std::min(v4_base, v6_base) - 1; n < std::max(v4_end, v6_end) + 4 && n < good.size(); ++n) {
    cuts.push_back(static_cast<size_t>(n));
  }
  for (size_t k = 1; k <= 64 && k < good.size(); ++k) cuts.push_back(good.size() - k);
  std::mt19937 rng(7);
  for (int i = 0; i < 25; ++i) cuts.push_back(rng() % good.size());
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  for (size_t n : cuts) {
    out.push_back({name + " cut to " + std::to_string(n) + " bytes", bytes(good.begin(), good.begin() + n)});
  }
}

void add_header_values(const bytes& good, const std::string& name, std::vector<variant>& out) {
  const std::pair<size_t, const char*> fields32[] = {
      {header::V4_COUNT, "IPv4 row count"},  {header::V4_BASE, "IPv4 table base"},
      {header::V6_COUNT, "IPv6 row count"},  {header::V6_BASE, "IPv6 table base"},
      {header::V4_INDEX, "IPv4 index base"}, {header::V6_INDEX, "IPv6 index base"},
  };
  const uint32_t values[] = {0,          1,          0x7FFFFFFE, 0x7FFFFFFF, 0x80000000, 0x80000001,
                             0xFFF80001, 0xFFFFFFF0, 0xFFFFFFF8, 0xFFFFFFFE, 0xFFFFFFFF};
  for (const auto& [offset, field] : fields32) {
    for (uint32_t v : values) {
      bytes b = good;
      put_u32(b, offset, v);
      out.push_back({name + " with " + field + " " + std::to_string(v), b});
    }
  }
  for (uint32_t v : {0u, 1u, 2u, 255u}) {
    bytes b = good;
    b[header::COLUMNS] = static_cast<uint8_t>(v);
    out.push_back({name + " with column count " + std::to_string(v), b});
  }
  for (uint32_t v : {11u, 200u, 255u}) {
    bytes b = good;
    b[header::TYPE] = static_cast<uint8_t>(v);
    out.push_back({name + " with type " + std::to_string(v), b});
  }
}

void add_index_entries(const bytes& good, const std::string& name, std::vector<variant>& out) {
  const std::pair<uint32_t, uint32_t> entries[] = {
      {0, 0xFFFFFFFF}, {0xFFFFFFFF, 0xFFFFFFFF}, {0x7FFFFFFF, 0x80000000}, {0xFFFFFFFE, 0}, {3, 2}};
  for (size_t f : {header::V4_INDEX, header::V6_INDEX}) {
    const uint32_t base = get_u32(good, f);
    if (base == 0) continue;
    for (const auto& [lo, hi] : entries) {
      bytes b = good;
      for (size_t k = 0; k < 65536; ++k) {
        put_u32(b, base - 1 + k * 8, lo);
        put_u32(b, base - 1 + k * 8 + 4, hi);
      }
      out.push_back({name + (f == header::V4_INDEX ? " IPv4" : " IPv6") + " index entries " + std::to_string(lo) +
                         ".." + std::to_string(hi),
                     b});
    }
    // The entry of the block of 1.2.3.4 (rows AA and BB) or of 2400::1:5
    // (GG and HH) ends a row early: its last row is not searched.
    const size_t entry = base - 1 + (f == header::V4_INDEX ? 0x0102 : 0x2400) * 8;
    const uint32_t lo = get_u32(good, entry);
    const uint32_t hi = get_u32(good, entry + 4);
    EXPECT_LT(lo, hi) << name;
    bytes b = good;
    put_u32(b, entry + 4, hi - 1);
    out.push_back(
        {name + (f == header::V4_INDEX ? " IPv4" : " IPv6") + " index entry ending before its block's last row", b});
  }
}

// Every string offset of every row replaced.
void add_string_offsets(const bytes& good, const std::string& name, std::vector<variant>& out) {
  const uint32_t columns = good[header::COLUMNS];
  const uint32_t file_end = static_cast<uint32_t>(good.size());
  for (uint32_t v : {0xFFFFFFFFu, 0xFFFFFFFDu, 0x7FFFFFFFu, 0x7FFFFFFDu, 0x80000000u, file_end - 16, file_end - 8,
                     file_end - 6, file_end - 5, file_end - 4, file_end - 3, file_end - 2, file_end - 1, file_end}) {
    bytes b = good;
    const std::pair<size_t, uint32_t> tables[] = {{get_u32(good, header::V4_BASE), columns * 4},
                                                  {get_u32(good, header::V6_BASE), columns * 4 + 12}};
    const uint32_t counts[] = {get_u32(good, header::V4_COUNT), get_u32(good, header::V6_COUNT)};
    for (int t = 0; t < 2; ++t) {
      const auto [base, width] = tables[t];
      for (uint32_t r = 0; r <= counts[t]; ++r) {
        const size_t row = base - 1 + static_cast<size_t>(r) * width;
        for (uint32_t k = 2; k <= columns; ++k) {
          const size_t col = row + width - (columns - k + 1) * 4;
          if (col + 4 <= b.size()) put_u32(b, col, v);
        }
      }
    }
    out.push_back({name + " with string offsets " + std::to_string(v), b});
  }
}

// A row narrower than the columns its type reads: the record's columns run
// into the following rows and past the end of a cut file.
void add_narrow_rows_cut(const bytes& good, const std::string& name, std::vector<variant>& out) {
  for (uint8_t columns : {2, 5}) {
    bytes narrow = good;
    narrow[header::COLUMNS] = columns;
    const uint32_t first = std::min(get_u32(good, header::V4_BASE), get_u32(good, header::V6_BASE));
    for (size_t n = first - 1; n <= narrow.size(); ++n) {
      out.push_back({name + " with column count " + std::to_string(columns) + " cut to " + std::to_string(n),
                     bytes(narrow.begin(), narrow.begin() + n)});
    }
  }
}

// A zero byte at each place of the string area in turn: a string then ends
// at its zero byte in every mode, whether short (up to 16 bytes) or long.
void add_zeroed_string_bytes(std::vector<variant>& out) {
  writer::options o;
  o.database_type = 10;
  o.write_indexes = false;
  writer::database_writer w(o);
  std::string error;
  EXPECT_TRUE(w.add_ipv4(ipv4("0.0.0.0"), tagged_fields("ZZ", "DCH"), error));
  EXPECT_TRUE(w.add_ipv4(ipv4("1.2.3.0"), tagged_fields("BB: a tag long enough for long texts", "SES"), error));
  EXPECT_TRUE(w.add_ipv6(ipv6("2400::"), tagged_fields("-G", "DCH"), error));
  const bytes good = build_database(w);
  const uint32_t strings_end = std::min(get_u32(good, header::V4_BASE), get_u32(good, header::V6_BASE)) - 1;
  for (size_t at = header::SIZE; at < strings_end; ++at) {
    bytes b = good;
    b[at] = 0;
    out.push_back({"zero byte at " + std::to_string(at), b});
  }
}

void add_random_bytes(const bytes& good, const std::string& name, std::vector<variant>& out) {
  std::mt19937 rng(1234);
  // Damage where the searches look: header, tables and the first strings.
  const size_t hot = std::min<size_t>(good.size(), 4096);
  for (int i = 0; i < 40; ++i) {
    bytes b = good;
    for (int j = 0; j < 12; ++j) b[rng() % hot] = static_cast<uint8_t>(rng());
    out.push_back({name + " random damage " + std::to_string(i), b});
  }
}

void expect_answers(db_handle* h, const answers& reference) {
  const answers got = answer_all(h);
  ASSERT_EQ(got.size(), reference.size());
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i], reference[i]) << addresses[i / std::size(masks)] << " mask " << masks[i % std::size(masks)]
                                    << ": " << describe(got[i]) << " but file I/O gives " << describe(reference[i]);
  }
}

// The handle's answers with a search structure built from its image
// whatever the file's size (the library builds one for large files only),
// which must be file I/O's; gives whether one was built.
bool expect_answers_with_structure(db_handle* h, const answers& reference) {
  return with_each_structure(h, [&](detail::structure_tables tables) {
           SCOPED_TRACE(tables_name(tables));
           expect_answers(h, reference);
         }) != 0;
}

// Each variant in file I/O mode gives the reference; in a memory mode, the
// handle that loads the image and a second one served by the process's
// image (its header taken from there too) must answer alike. The files are
// written in batches and left to settle, so that the second handle's image
// is the one the first made.
void check_variants(const std::vector<variant>& variants) {
  constexpr size_t BATCH = 64;
  for (size_t first = 0; first < variants.size(); first += BATCH) {
    temp_dir dir;
    std::vector<std::string> paths;
    for (size_t i = first; i < variants.size() && i < first + BATCH; ++i) {
      paths.push_back(dir.write("damaged-" + std::to_string(i) + ".bin", variants[i].content));
    }
    let_files_settle();
    for (size_t i = first; i < first + paths.size(); ++i) {
      const variant& v = variants[i];
      const std::string& path = paths[i - first];
      SCOPED_TRACE(v.name);
      answers reference;
      {
        handle_ptr h = open_in_mode(path, LOOKUP_FILE_IO);
        ASSERT_TRUE(h != nullptr);
        reference = answer_all(h.get());
      }
      for (int32_t mode : test_modes()) {
        if (mode == LOOKUP_FILE_IO) continue;
        SCOPED_TRACE(mode_name(mode));
        clear_shared_area();
        handle_ptr loader(db_open(path.c_str()));
        handle_ptr served(db_open(path.c_str()));
        ASSERT_TRUE(loader != nullptr && served != nullptr);
        const int32_t expected = v.content.empty() ? -1 : 0;
        EXPECT_EQ(set_mode(loader.get(), mode), expected);
        expect_answers(loader.get(), reference);
        if (expected == 0 && mode == LOOKUP_CACHE_MEMORY) {
          SCOPED_TRACE("search structure");
          expect_answers_with_structure(loader.get(), reference);
        }
        handle_ptr reopened(db_open(path.c_str()));
        ASSERT_TRUE(reopened != nullptr);
        for (db_handle* h : {served.get(), reopened.get()}) {
          EXPECT_EQ(set_mode(h, mode), expected);
          if (expected == 0) {
            EXPECT_EQ(h->file.image, loader->file.image);
          }
          expect_answers(h, reference);
        }
        if (expected == 0 && mode == LOOKUP_SHARED_MEMORY) {
          // An area filled with the search structure whatever the file's
          // size (where its rows allow one), searched through it.
          SCOPED_TRACE("search structure in the area");
          clear_shared_area();
          db_options o = test_options();
          o.search_structure = search_structure_choice::always;
          handle_ptr filler(vorlaxen::db_open(path.c_str(), nullptr, &o));
          ASSERT_TRUE(filler != nullptr);
          EXPECT_EQ(set_mode(filler.get(), mode), 0);
          expect_answers(filler.get(), reference);
        }
      }
    }
  }
  clear_shared_area();
}

class DamagedFiles : public ::testing::Test {
 protected:
  void SetUp() override { clear_shared_area(); }
  void TearDown() override { clear_shared_area(); }
};

TEST_F(DamagedFiles, WellFormedFilesAnswerAsWritten) {
  for (const bool indexes : {false, true}) {
    const bytes good = good_database(10, indexes);
    temp_dir dir;
    handle_ptr h = open_in_mode(dir.write("good.bin", good), LOOKUP_FILE_IO);
    ASSERT_TRUE(h != nullptr);
    EXPECT_EQ(lookup(h.get(), "1.2.3.4"), expected_record(tagged_fields("BB", "DCH"), 10));
    EXPECT_EQ(lookup(h.get(), "10.9.9.9"), expected_record(tagged_fields("-D", "DCH"), 10));
    EXPECT_EQ(lookup(h.get(), "2400::1"), expected_record(tagged_fields("GG", "SES"), 10));
    EXPECT_EQ(lookup(h.get(), "0.0.0.1"), expected_record(tagged_fields("ZZ", "DCH"), 10));
    EXPECT_EQ(lookup(h.get(), "::1"), std::nullopt);
    check_variants({{"well-formed", good}});
  }
}

TEST_F(DamagedFiles, EmptyFile) { check_variants({{"empty", {}}}); }

TEST_F(DamagedFiles, TruncatedWithIndexes) {
  std::vector<variant> v;
  add_truncations(good_database(10, true), "indexed", v);
  check_variants(v);
}

TEST_F(DamagedFiles, TruncatedWithoutIndexes) {
  std::vector<variant> v;
  const bytes good = good_database(3, false);
  add_truncations(good, "type 3", v);
  for (size_t n = 0; n < good.size(); n += 3)
    v.push_back({"type 3 cut to " + std::to_string(n), bytes(good.begin(), good.begin() + n)});
  check_variants(v);
}

TEST_F(DamagedFiles, HeaderValuesNearTwoToThe32) {
  std::vector<variant> v;
  add_header_values(good_database(10, true), "indexed", v);
  add_header_values(good_database(10, false), "plain", v);
  check_variants(v);
}

TEST_F(DamagedFiles, IndexEntriesOutOfRange) {
  std::vector<variant> v;
  add_index_entries(good_database(10, true), "indexed", v);
  check_variants(v);
}

TEST_F(DamagedFiles, StringOffsetsOutOfRange) {
  std::vector<variant> v;
  add_string_offsets(good_database(10, false), "plain", v);
  add_string_offsets(good_database(1, false), "type 1", v);
  check_variants(v);
}

TEST_F(DamagedFiles, NarrowRowsCut) {
  std::vector<variant> v;
  add_narrow_rows_cut(good_database(10, false), "plain", v);
  check_variants(v);
}

TEST_F(DamagedFiles, RandomDamage) {
  std::vector<variant> v;
  add_random_bytes(good_database(10, false), "plain", v);
  add_random_bytes(good_database(10, true), "indexed", v);
  check_variants(v);
}

TEST_F(DamagedFiles, ZeroBytesWithinStrings) {
  std::vector<variant> v;
  add_zeroed_string_bytes(v);
  check_variants(v);
}

// The search structure on well-formed files of every type, with and
// without the file's indexes: it is built, and many addresses on both sides
// of its parts' edges answer as file I/O does. A structure whose bytes are
// damaged afterwards never makes a lookup read outside the image (the
// sanitizer build) nor loop.
TEST_F(DamagedFiles, SearchStructureAnswersAsTheRows) {
  std::mt19937_64 rng(28);
  for (const int type : {1, 2, 5, 10}) {
    for (const bool indexes : {false, true}) {
      SCOPED_TRACE("type " + std::to_string(type) + (indexes ? " with indexes" : " without indexes"));
      temp_dir dir;
      const std::string path = dir.write("good.bin", good_database(type, indexes));
      handle_ptr file = open_in_mode(path, LOOKUP_FILE_IO);
      handle_ptr cached = open_in_mode(path, LOOKUP_CACHE_MEMORY);
      ASSERT_TRUE(file != nullptr && cached != nullptr);
      for (const detail::structure_tables tables : STRUCTURE_TABLES) {
        SCOPED_TRACE(tables_name(tables));
        detail::search_index::view view;
        uint8_t* block =
            detail::build_unbounded_search_index(cached->file.image, cached->file.image_size, view, tables);
        ASSERT_TRUE(block != nullptr);
        EXPECT_EQ(view.hot[0].top != nullptr && view.hot[1].top != nullptr, (tables & detail::HOT_TABLES) != 0);
        EXPECT_EQ(view.blocks[0] != nullptr && view.blocks[1] != nullptr, (tables & detail::BLOCK_TABLES) != 0);
        cached->file.search = view;
        std::vector<std::string> texts;
        for (const char* edge :
             {"1.0.3.6", "1.0.3.7", "1.2.2.255", "1.2.3.0", "9.255.255.255", "10.0.0.0", "199.255.255.255", "200.0.0.0",
              "::1:0", "::0:ffff", "23ff:ffff::", "2400::", "2400::0:ffff", "2400::1:0", "2a00::"}) {
          texts.push_back(edge);
        }
        for (int i = 0; i < 2000; ++i) {
          const uint32_t v = static_cast<uint32_t>(rng());
          texts.push_back(std::to_string(v >> 24) + "." + std::to_string(v >> 16 & 255) + "." +
                          std::to_string(v >> 8 & 255) + "." + std::to_string(v & 255));
          char six[64];
          std::snprintf(six, sizeof six, "%x:%x::%x", static_cast<unsigned>(0x2000 + rng() % 0x1000),
                        static_cast<unsigned>(rng() & 0xFFFF), static_cast<unsigned>(rng() & 0xFFFF));
          texts.push_back(six);
        }
        // Every field, and the masks that a hot table's pairs answer.
        for (const uint32_t mask : {MASK_ALL, MASK_COUNTRY_SHORT, MASK_PROXY_STATUS, MASK_PROXY_TYPE,
                                    MASK_COUNTRY_SHORT | MASK_PROXY_STATUS | MASK_PROXY_TYPE, MASK_CITY}) {
          for (const std::string& t : texts) {
            ASSERT_EQ(lookup(cached.get(), t.c_str(), mask), lookup(file.get(), t.c_str(), mask)) << t << " " << mask;
          }
        }
        // Damage in the structure's tables: lookups stay within the image.
        const auto* head = reinterpret_cast<const detail::search_index::header*>(block);
        for (int round = 0; round < 200; ++round) {
          const uint64_t at = sizeof *head + rng() % (head->total_size - sizeof *head);
          block[at] = static_cast<uint8_t>(rng());
          for (size_t i = 0; i < 40; ++i) {
            lookup(cached.get(), texts[i].c_str(), MASK_ALL);
            lookup(cached.get(), texts[i].c_str(), MASK_PROXY_STATUS);
          }
        }
        cached->file.search = detail::search_index::view{};
        std::free(block);
      }
    }
  }
}

}  // namespace
}  // namespace vorlaxen::test
