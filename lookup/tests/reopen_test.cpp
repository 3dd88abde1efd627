// Reopening a file in every lookup mode: while the file is unchanged, opening
// it reads nothing of it but its identity; after any change between two opens
// the header and the answers are the new file's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>

#include "support.h"

namespace vorlaxen::test {
namespace {

class Reopening : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override { clear_shared_area(); }
  void TearDown() override { clear_shared_area(); }

  // Opens the path in the test's mode; reports the bytes that opening read.
  handle_ptr open(const std::string& path, uint64_t* read_by_open = nullptr) {
    handle_ptr h;
    const uint64_t read = bytes_read_during([&] { h.reset(db_open(path.c_str())); });
    if (read_by_open != nullptr) *read_by_open = read;
    EXPECT_TRUE(h != nullptr);
    if (h) {
      EXPECT_EQ(set_mode(h.get(), GetParam()), 0);
    }
    return h;
  }

  temp_dir dir_;
};

void expect_header_of(const db_handle* h, const bytes& file) {
  EXPECT_EQ(h->header.database_type, file[header::TYPE]);
  EXPECT_EQ(h->header.column_count, file[header::COLUMNS]);
  EXPECT_EQ(h->header.ipv4_row_count, get_u32(file, header::V4_COUNT));
  EXPECT_EQ(h->header.ipv4_table_base, get_u32(file, header::V4_BASE));
  EXPECT_EQ(h->header.ipv6_row_count, get_u32(file, header::V6_COUNT));
  EXPECT_EQ(h->header.ipv6_table_base, get_u32(file, header::V6_BASE));
  EXPECT_EQ(h->header.ipv4_index_base, get_u32(file, header::V4_INDEX));
  EXPECT_EQ(h->header.ipv6_index_base, get_u32(file, header::V6_INDEX));
}

TEST_P(Reopening, AnUnchangedFileIsOpenedWithoutReadingIt) {
  const bytes content = tagged_database("AA", true);
  const std::string path = dir_.write("db.bin", content);
  let_files_settle();
  uint64_t read = 0;
  open(path, &read).reset();
  EXPECT_EQ(read, header::SIZE);
  handle_ptr h;
  const uint64_t read_again = bytes_read_during([&] {
    h.reset(db_open(path.c_str()));
    ASSERT_TRUE(h != nullptr);
    EXPECT_EQ(set_mode(h.get(), GetParam()), 0);
  });
  EXPECT_EQ(read_again, 0u);
  expect_header_of(h.get(), content);
  EXPECT_EQ(answer_tag(h.get(), "1.2.3.4"), "AA");
  EXPECT_EQ(answer_tag(h.get(), "2400::1"), "AA6");
}

// Each change gives the file a new header, except a touch; opening reads the
// header from the file again in every case.
TEST_P(Reopening, EveryChangeBetweenTwoOpensGivesTheNewFilesHeader) {
  const struct {
    const char* name;
    std::function<bytes(const temp_dir&, const std::string&)> change;
    const char* tag;
  } cases[] = {
      {"renamed over",
       [](const temp_dir& d, const std::string& path) {
         const bytes fresh = tagged_database("BB");
         const std::string written = d.write("fresh.bin", fresh);
         EXPECT_EQ(std::rename(written.c_str(), path.c_str()), 0);
         return fresh;
       },
       "BB"},
      {"rewritten in place",
       [](const temp_dir& d, const std::string&) {
         const bytes fresh = tagged_database("CC");
         d.write("db.bin", fresh);
         return fresh;
       },
       "CC"},
      {"touched",
       [](const temp_dir&, const std::string& path) {
         EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0);
         return tagged_database("AA", true);
       },
       "AA"},
  };
  const std::string path = dir_.file("db.bin");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_shared_area();
    dir_.write("db.bin", tagged_database("AA", true));
    let_files_settle();
    open(path).reset();
    uint64_t read = 0;
    handle_ptr before = open(path, &read);
    EXPECT_EQ(read, 0u);  // the header kept for the unchanged file
    EXPECT_EQ(answer_tag(before.get(), "1.2.3.4"), "AA");
    const bytes now = c.change(dir_, path);
    // A shared area holds the file it was filled from, whatever changes.
    clear_shared_area();
    handle_ptr h = open(path, &read);
    EXPECT_EQ(read, header::SIZE);
    expect_header_of(h.get(), now);
    EXPECT_EQ(answer_tag(h.get(), "1.2.3.4"), c.tag);
    EXPECT_EQ(answer_tag(h.get(), "2400::1"), std::string(c.tag) + "6");
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, Reopening, ::testing::ValuesIn(test_modes()),
                         [](const auto& info) { return mode_name(info.param); });

}  // namespace
}  // namespace vorlaxen::test
