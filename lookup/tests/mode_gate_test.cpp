// Choosing the lookup mode: once per opened database, per handle, and where
// the reads go afterwards. Whether a handle reads its file or an image shows
// when the file changes on disk after the choice.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "support.h"

namespace vorlaxen::test {
namespace {

// Tells file reads from image reads by changing the file after a mode has been chosen. The fixture
// writes one tagged database and one empty file into a temporary directory before each test. A
// typical test opens a handle, chooses a mode, rewrites the file under a new tag and looks an
// address up: the new tag means that the handle reads the file, the old one that it answers from
// an image. The order of opening, choice and rewrite therefore decides what a lookup can show.
class ModeGate : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.write("db.bin", tagged_database("AA"));
    empty_ = dir_.write("empty.bin", {});
  }

  handle_ptr open() {
    handle_ptr h(db_open(path_.c_str()));
    EXPECT_TRUE(h != nullptr);
    return h;
  }

  // Replaces the file's content in place (same file, same size), so that a
  // handle reading the file sees the new texts and one reading an image
  // keeps the old.
  void rewrite(const std::string& tag) { dir_.write("db.bin", tagged_database(tag)); }

  temp_dir dir_;
  std::string path_;
  std::string empty_;
};

TEST_F(ModeGate, NoHandleIsRefusedAndLeavesNothingLocked) {
  // Without a handle the number does not matter: each is refused. The handle opened afterwards
  // still gets its one choice, so the refusals leave no state behind that handles share.
  for (int32_t mode : {0, 1, 2, 3, -1}) EXPECT_EQ(set_mode(nullptr, mode), -1);
  handle_ptr h = open();
  EXPECT_EQ(set_mode(h.get(), LOOKUP_CACHE_MEMORY), 0);
  EXPECT_EQ(answer_tag(h.get(), "1.2.3.4"), "AA");
}

TEST_F(ModeGate, FileIoIsAcceptedOnceAndReadsStayOnTheFile) {
  handle_ptr h = open();
  EXPECT_EQ(set_mode(h.get(), LOOKUP_FILE_IO), 0);
  // The choice is spent by the first call, so each further number is refused, whether or not it
  // equals the one accepted.
  for (int32_t mode : {0, 1, 2, 3}) EXPECT_EQ(set_mode(h.get(), mode), -1) << mode;
  rewrite("BB");
  EXPECT_EQ(answer_tag(h.get(), "1.2.3.4"), "BB");
}

TEST_F(ModeGate, CacheMemoryIsAcceptedOnceAndReadsTheImage) {
  handle_ptr h = open();
  EXPECT_EQ(set_mode(h.get(), LOOKUP_CACHE_MEMORY), 0);
  for (int32_t mode : {0, 1, 2}) EXPECT_EQ(set_mode(h.get(), mode), -1) << mode;
  rewrite("BB");
  EXPECT_EQ(answer_tag(h.get(), "1.2.3.4"), "AA");
  // These two lookups reach another IPv4 row and the IPv6 table after the rewrite, so the image
  // must hold both tables with their texts and not just the row asked for first.
  EXPECT_EQ(answer_tag(h.get(), "2.0.0.1"), "AA2");
  EXPECT_EQ(answer_tag(h.get(), "2400::1"), "AA6");
}

TEST_F(ModeGate, NumbersThatAreNoModeAreRefusedAndLockTheChoice) {
  for (int32_t bad : {3, -1, 4, 100, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(bad);
    // The pass before left CC in the file, so AA is put back before a new handle is opened. A
    // handle cannot be used for two numbers, because the first refusal already spends its choice.
    rewrite("AA");
    handle_ptr h = open();
    EXPECT_EQ(set_mode(h.get(), bad), -1);
    EXPECT_EQ(set_mode(h.get(), LOOKUP_CACHE_MEMORY), -1);
    EXPECT_EQ(set_mode(h.get(), LOOKUP_FILE_IO), -1);
    // The refused handle stays on the file: it answers with the tag written after the refusals.
    rewrite("CC");
    EXPECT_EQ(answer_tag(h.get(), "1.2.3.4"), "CC");
  }
}

TEST_F(ModeGate, CacheMemoryOfAnEmptyFileFailsAndLocksTheChoice) {
  handle_ptr h(db_open(empty_.c_str()));
  ASSERT_TRUE(h != nullptr);
  EXPECT_EQ(set_mode(h.get(), LOOKUP_CACHE_MEMORY), -1);
  // The fields are read directly because the database is empty and no tag could show where the
  // handle reads. A failed load must leave file mode set and no image behind.
  EXPECT_EQ(h->storage_mode, LOOKUP_FILE_IO);
  EXPECT_EQ(h->file.image, nullptr);
  for (int32_t mode : {0, 1, 2}) EXPECT_EQ(set_mode(h.get(), mode), -1) << mode;
  // Lookups go on, on the file.
  EXPECT_EQ(lookup(h.get(), "1.2.3.4"), std::nullopt);
  // An empty file gives no row for IPv4, but for IPv6 a record with the message in each field
  // except field 5, which is "-1".
  EXPECT_EQ(lookup(h.get(), "2400::1"), (std::optional<record_fields>{[] {
              record_fields f;
              f.fill(IPV6_MISSING);
              f[5] = "-1";
              return f;
            }()}));
}

TEST_F(ModeGate, ARefusalSaysWhyAndASuccessClearsTheReason) {
  const struct {
    const char* name;
    bool empty;
    std::vector<int32_t> modes;  // the last one is refused
    db_error code;
  } cases[] = {
      {"unknown mode", false, {7}, db_error::unknown_mode},
      {"chosen twice", false, {LOOKUP_FILE_IO, LOOKUP_FILE_IO}, db_error::mode_already_chosen},
      {"empty file, cache", true, {LOOKUP_CACHE_MEMORY}, db_error::empty_file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    handle_ptr h(db_open(c.empty ? empty_.c_str() : path_.c_str()));
    ASSERT_TRUE(h != nullptr);
    // Runs over the modes before the last, which must succeed. Writing i + 1 < size keeps the loop
    // empty for a list of one; each list needs at least one mode, since back() is called on it
    // below.
    for (size_t i = 0; i + 1 < c.modes.size(); ++i) {
      EXPECT_EQ(set_mode(h.get(), c.modes[i]), 0);
      // last_failure takes no handle, so it is read directly after the call it belongs to, before
      // another one can replace the reason.
      EXPECT_EQ(last_failure().code, db_error::none);
    }
    EXPECT_EQ(set_mode(h.get(), c.modes.back()), -1);
    EXPECT_EQ(last_failure().code, c.code);
  }
}

TEST_F(ModeGate, AfterCloseAndOpenAModeCanBeChosenAgain) {
  {
    handle_ptr h = open();
    EXPECT_EQ(set_mode(h.get(), LOOKUP_CACHE_MEMORY), 0);
  }
  rewrite("BB");
  {
    handle_ptr h = open();
    EXPECT_EQ(set_mode(h.get(), LOOKUP_CACHE_MEMORY), 0);
    EXPECT_EQ(answer_tag(h.get(), "1.2.3.4"), "BB");  // a new image, of the file now
  }
  {
    // This opening chooses the file and the next one the image, so neither choice carries over to
    // a later handle on the same path.
    handle_ptr h = open();
    EXPECT_EQ(set_mode(h.get(), LOOKUP_FILE_IO), 0);
  }
  handle_ptr h = open();
  EXPECT_EQ(set_mode(h.get(), LOOKUP_CACHE_MEMORY), 0);
}

TEST_F(ModeGate, EachHandleHasItsOwnGateAndImage) {
  handle_ptr first = open();
  handle_ptr second = open();
  EXPECT_EQ(set_mode(first.get(), LOOKUP_CACHE_MEMORY), 0);
  EXPECT_EQ(set_mode(second.get(), LOOKUP_FILE_IO), 0);
  // Opened before the rewrite but given its mode after it. Its answer is BB and not AA, which
  // shows that the image is made when the mode is chosen and not when the file is opened.
  handle_ptr third = open();
  rewrite("BB");
  EXPECT_EQ(answer_tag(first.get(), "1.2.3.4"), "AA");
  EXPECT_EQ(answer_tag(second.get(), "1.2.3.4"), "BB");
  EXPECT_EQ(set_mode(third.get(), LOOKUP_CACHE_MEMORY), 0);
  // Closing one handle releases only its own image.
  first.reset();
  EXPECT_EQ(answer_tag(third.get(), "1.2.3.4"), "BB");
  EXPECT_EQ(set_mode(second.get(), LOOKUP_CACHE_MEMORY), -1);
  // A second change separates the two handles still open: the third keeps BB from its image, the
  // second follows the file to CC.
  rewrite("CC");
  EXPECT_EQ(answer_tag(third.get(), "1.2.3.4"), "BB");
  EXPECT_EQ(answer_tag(second.get(), "1.2.3.4"), "CC");
}

TEST_F(ModeGate, RecordsOutliveTheirHandle) {
  handle_ptr h = open();
  EXPECT_EQ(set_mode(h.get(), LOOKUP_CACHE_MEMORY), 0);
  // The record is fetched while the image exists and read after the handle is gone, so its texts
  // must not point into the handle or its image.
  record_ptr r(db_get_all(h.get(), "1.2.3.4"));
  ASSERT_NE(r, nullptr);
  h.reset();
  EXPECT_STREQ(r->city, "City AA");
  EXPECT_STREQ(r->threat, "THREAT-AA");
}

TEST(Close, NoHandleGivesZero) { EXPECT_EQ(db_close(nullptr), 0); }

TEST(Library, ApiVersionIs30200) { EXPECT_EQ(db_api_version(), 30200u); }

}  // namespace
}  // namespace vorlaxen::test
