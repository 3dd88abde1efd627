// A database file changed on disk while a process has it open in file I/O
// mode: renamed over (as an update is installed) the process keeps answering
// from the file it opened; cut short in place it answers what is left and
// never crashes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "support.h"

namespace vorlaxen::test {
namespace {

TEST(ReplacedFile, RenamedOverKeepsAnsweringFromTheOpenedFile) {
  temp_dir dir;
  const std::string path = dir.write("live.bin", tagged_database("OLD1", true));
  handle_ptr before(db_open(path.c_str()));
  ASSERT_TRUE(before);
  ASSERT_EQ(set_mode(before.get(), LOOKUP_FILE_IO), 0);
  ASSERT_EQ(answer_tag(before.get(), "1.2.3.4"), "OLD1");

  const std::string fresh = dir.write("fresh.bin", tagged_database("NEW22", false));
  ASSERT_EQ(std::rename(fresh.c_str(), path.c_str()), 0);

  for (const char* address : {"1.2.3.4", "1.255.0.1"}) EXPECT_EQ(answer_tag(before.get(), address), "OLD1");
  EXPECT_EQ(answer_tag(before.get(), "2.0.0.1"), "OLD12");
  EXPECT_EQ(answer_tag(before.get(), "2400::1"), "OLD16");
  // A handle opened now reads the new file.
  handle_ptr after(db_open(path.c_str()));
  ASSERT_TRUE(after);
  EXPECT_EQ(answer_tag(after.get(), "1.2.3.4"), "NEW22");
  EXPECT_EQ(answer_tag(before.get(), "1.2.3.4"), "OLD1");
}

TEST(ReplacedFile, CutShortInPlaceAnswersWithoutCrashing) {
  temp_dir dir;
  const bytes original = tagged_database("CUT1", true);
  const std::string path = dir.write("cut.bin", original);
  handle_ptr h(db_open(path.c_str()));
  ASSERT_TRUE(h);
  ASSERT_EQ(answer_tag(h.get(), "1.2.3.4"), "CUT1");
  for (const size_t keep : {original.size() / 2, size_t{29}, size_t{0}}) {
    SCOPED_TRACE(keep);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(keep)), 0);
    for (const char* address : {"1.2.3.4", "2.0.0.1", "2400::1", "255.255.255.255"}) {
      record_ptr r(db_get_all(h.get(), address));
      if (r) {
        const std::string status = r->proxy_status;
        EXPECT_TRUE(status == "-1" || status == "0" || status == "1" || status == "2") << status;
      }
    }
  }
}

}  // namespace
}  // namespace vorlaxen::test
