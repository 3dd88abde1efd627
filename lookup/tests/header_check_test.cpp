// db_check_header: sound files pass in every type; each header that cannot
// describe its file is refused with its reason; nothing but the header and
// the size is needed.
#include <gtest/gtest.h>

#include "support.h"

namespace vorlaxen::test {
namespace {

// Opens the file in the given mode, runs the check and hands back its reason. The handle is
// released on return, so a later call on the same path opens it anew.
db_failure check(const std::string& path, int32_t mode = LOOKUP_FILE_IO) {
  db_failure why;
  handle_ptr h = open_in_mode(path, mode);
  EXPECT_NE(h, nullptr);
  // ASSERT_NE can't be used in a function that returns a value, so the null handle needs this
  // explicit way out before it is dereferenced.
  if (h == nullptr) return why;
  const int32_t result = db_check_header(h.get(), &why);
  // Ties the two results together for every caller: 0 goes with db_error::none, and a nonzero
  // result must carry a reason.
  EXPECT_EQ(result == 0, why.code == db_error::none);
  return why;
}

TEST(HeaderCheck, EveryTypeWrittenByTheWriterIsSound) {
  temp_dir dir;
  // Type 10 is the highest accepted; the next test has 11 refused.
  for (int type = 0; type <= 10; ++type) {
    for (bool indexes : {false, true}) {
      SCOPED_TRACE("type " + std::to_string(type) + (indexes ? " with indexes" : ""));
      writer::options opts;
      opts.database_type = type;
      opts.write_indexes = indexes;
      writer::database_writer w(opts);
      std::string error;
      ASSERT_TRUE(w.add_ipv4(0, tagged_fields("AA"), error)) << error;
      ASSERT_TRUE(w.add_ipv4(ipv4("1.0.0.0"), tagged_fields("BB"), error)) << error;
      const std::string path = dir.write("t.bin", build_database(w));
      for (int32_t mode : test_modes()) {
        SCOPED_TRACE(mode_name(mode));
        EXPECT_EQ(check(path, mode).code, db_error::none);
      }
    }
  }
}

TEST(HeaderCheck, EachUnsoundHeaderGivesItsReason) {
  temp_dir dir;
  // The undamaged file has to pass the check in itself, so that the one change made by a case
  // decides the reason.
  const bytes good = tagged_database("AA", true);
  struct damage {
    const char* name;
    void (*apply)(bytes&);
    db_error expected;
  };
  // Where one change breaks several things, the expected reason is the first in the order of the
  // checks: a file cut to its header lacks both tables, yet the IPv4 table is named. Column counts
  // 11 and 13 lie on either side of the right 12. A count of 0xFFFFFFFF times any row wider than
  // one byte exceeds 32 bits, so a wrapped product could pass for a small table.
  const damage cases[] = {
      {"empty", [](bytes& b) { b.clear(); }, db_error::header_incomplete},
      {"header cut", [](bytes& b) { b.resize(header::SIZE - 1); }, db_error::header_incomplete},
      {"header alone", [](bytes& b) { b.resize(header::SIZE); }, db_error::ipv4_table_outside_file},
      {"type 11", [](bytes& b) { put_u8(b, header::TYPE, 11); }, db_error::unknown_database_type},
      {"columns below", [](bytes& b) { put_u8(b, header::COLUMNS, 11); }, db_error::column_count_mismatch},
      {"columns above", [](bytes& b) { put_u8(b, header::COLUMNS, 13); }, db_error::column_count_mismatch},
      {"no columns", [](bytes& b) { put_u8(b, header::COLUMNS, 0); }, db_error::column_count_mismatch},
      {"ipv4 base 0", [](bytes& b) { put_u32(b, header::V4_BASE, 0); }, db_error::ipv4_table_outside_file},
      {"ipv4 rows", [](bytes& b) { put_u32(b, header::V4_COUNT, 0xFFFFFFFF); }, db_error::ipv4_table_outside_file},
      {"ipv4 base past end", [](bytes& b) { put_u32(b, header::V4_BASE, 0xFFFFFFF0); },
       db_error::ipv4_table_outside_file},
      {"ipv6 rows", [](bytes& b) { put_u32(b, header::V6_COUNT, 0x10000000); }, db_error::ipv6_table_outside_file},
      {"ipv4 index", [](bytes& b) { put_u32(b, header::V4_INDEX, static_cast<uint32_t>(b.size()) - 100); },
       db_error::ipv4_index_outside_file},
      {"ipv6 index", [](bytes& b) { put_u32(b, header::V6_INDEX, 0xFFFFFFFF); }, db_error::ipv6_index_outside_file},
      {"last byte cut", [](bytes& b) { b.pop_back(); }, db_error::ipv6_index_outside_file},
      // Without IPv6 rows nothing of the IPv6 table is read.
      {"no ipv6 rows",
       [](bytes& b) {
         // The index value 0xFFFFFFFF is refused in the "ipv6 index" case; here the row count of 0
         // makes it harmless.
         put_u32(b, header::V6_COUNT, 0);
         put_u32(b, header::V6_BASE, 0);
         put_u32(b, header::V6_INDEX, 0xFFFFFFFF);
       },
       db_error::none},
  };
  for (const damage& d : cases) {
    SCOPED_TRACE(d.name);
    // A fresh copy each time, so damage does not add up from case to case.
    bytes b = good;
    d.apply(b);
    const std::string path = dir.write("d.bin", b);
    // The reason must not depend on the mode. As d.bin is rewritten for each case, a mode working
    // from a loaded image must also not answer from the previous case's content.
    for (int32_t mode : test_modes()) {
      SCOPED_TRACE(mode_name(mode));
      // An empty file has no image to load.
      if (b.empty() && mode != LOOKUP_FILE_IO) continue;
      EXPECT_EQ(check(path, mode).code, d.expected);
    }
  }
  char text[128];
  EXPECT_STREQ(db_failure_text({db_error::unknown_database_type, 0}, text, sizeof text),
               "the database type is above 10");
  // Without a handle the check fails with -1, and on this path the reason pointer may be null as
  // well.
  EXPECT_EQ(db_check_header(nullptr, nullptr), -1);
}

}  // namespace
}  // namespace vorlaxen::test
