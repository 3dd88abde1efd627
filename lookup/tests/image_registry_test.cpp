// Cache memory once per file per process: a later open of the same unchanged
// file reads nothing of it but its identity, every change of the file gives
// a new copy and new answers, and handles share one copy.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "image_registry.h"
#include "support.h"

namespace vorlaxen::test {
namespace {

using detail::registry_state;

class ImageRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.write("db.bin", tagged_database("AA"));
    let_files_settle();
  }

  handle_ptr open_cached(const std::string& path) {
    handle_ptr h(db_open(path.c_str()));
    EXPECT_TRUE(h != nullptr);
    if (h) {
      EXPECT_EQ(set_mode(h.get(), LOOKUP_CACHE_MEMORY), 0);
    }
    return h;
  }

  temp_dir dir_;
  std::string path_;
};

TEST_F(ImageRegistry, ReopeningAnUnchangedFileReadsNothingOfIt) {
  // The measure sees the first copy.
  const size_t size = tagged_database("AA").size();
  EXPECT_GE(bytes_read_during([&] { open_cached(path_).reset(); }), size);
  const uint64_t loads = registry_state().loads;
  handle_ptr h;
  std::string tag;
  const uint64_t read = bytes_read_during([&] {
    h.reset(db_open(path_.c_str()));
    ASSERT_TRUE(h != nullptr);
    EXPECT_EQ(set_mode(h.get(), LOOKUP_CACHE_MEMORY), 0);
    tag = answer_tag(h.get(), "1.2.3.4");
  });
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(registry_state().loads, loads);
  EXPECT_EQ(tag, "AA");
  // The header came from the image: the same values as the file's.
  handle_ptr plain(db_open(path_.c_str()));
  set_mode(plain.get(), LOOKUP_FILE_IO);
  EXPECT_EQ(h->header.ipv4_table_base, plain->header.ipv4_table_base);
  EXPECT_EQ(h->header.ipv6_row_count, plain->header.ipv6_row_count);
  EXPECT_EQ(h->header.column_count, plain->header.column_count);
  // The once-only choice is the handle's as before.
  EXPECT_EQ(set_mode(h.get(), LOOKUP_CACHE_MEMORY), -1);
  EXPECT_EQ(last_failure().code, db_error::mode_already_chosen);
}

TEST_F(ImageRegistry, EveryChangeOfTheFileBetweenTwoOpensGivesANewCopy) {
  const struct {
    const char* name;
    std::function<void(const temp_dir&, const std::string&)> change;
    const char* expected;
  } cases[] = {
      {"replaced by rename",
       [](const temp_dir& d, const std::string& path) {
         const std::string fresh = d.write("fresh.bin", tagged_database("BB"));
         ASSERT_EQ(std::rename(fresh.c_str(), path.c_str()), 0);
       },
       "BB"},
      // Same inode and size, at once after the copy: the times alone tell.
      {"rewritten in place", [](const temp_dir& d, const std::string&) { d.write("db.bin", tagged_database("CC")); },
       "CC"},
      {"rewritten with another layout",
       [](const temp_dir& d, const std::string&) { d.write("db.bin", tagged_database("DD", true)); }, "DD"},
      {"touched",
       [](const temp_dir&, const std::string& path) { ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0); },
       "AA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.write("db.bin", tagged_database("AA"));
    let_files_settle();
    handle_ptr kept = open_cached(path_);
    EXPECT_EQ(answer_tag(kept.get(), "1.2.3.4"), "AA");
    open_cached(path_).reset();  // served by the same copy
    const auto before = registry_state();
    c.change(dir_, path_);
    handle_ptr h = open_cached(path_);
    EXPECT_EQ(registry_state().loads, before.loads + 1);
    EXPECT_EQ(answer_tag(h.get(), "1.2.3.4"), c.expected);
    EXPECT_EQ(answer_tag(h.get(), "2400::1"), std::string(c.expected) + "6");
    EXPECT_NE(h->file.image, kept->file.image);
    // The handle that was open keeps its copy; closed, the copy goes.
    EXPECT_EQ(answer_tag(kept.get(), "1.2.3.4"), "AA");
    kept.reset();
    EXPECT_EQ(registry_state().images, before.images);
  }
}

TEST_F(ImageRegistry, AFileChangedJustBeforeItsCopyIsCopiedAgainAtTheNextOpen) {
  // No settling: the change time lies within the copy's margin.
  dir_.write("db.bin", tagged_database("EE"));
  open_cached(path_).reset();
  const uint64_t loads = registry_state().loads;
  dir_.write("db.bin", tagged_database("FF"));
  handle_ptr h = open_cached(path_);
  EXPECT_EQ(answer_tag(h.get(), "1.2.3.4"), "FF");
  EXPECT_EQ(registry_state().loads, loads + 1);
}

TEST_F(ImageRegistry, ClosingAHandleLeavesTheCopyToTheOthersThatShareIt) {
  const uint64_t loads = registry_state().loads;
  handle_ptr first = open_cached(path_);
  handle_ptr second = open_cached(path_);
  EXPECT_EQ(registry_state().loads, loads + 1);
  EXPECT_EQ(first->file.image, second->file.image);
  first.reset();
  EXPECT_EQ(answer_tag(second.get(), "1.2.3.4"), "AA");
  EXPECT_EQ(answer_tag(second.get(), "2400::1"), "AA6");
  // A record outlives the handles and the copy.
  record_ptr r(db_get_all(second.get(), "2.0.0.1"));
  second.reset();
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->city, "City AA2");
}

TEST_F(ImageRegistry, TwoThreadsOpeningTheSameFileAtOnceMakeOneCopy) {
  constexpr int THREADS = 2;
  const uint64_t loads = registry_state().loads;
  std::atomic<int> ready{0};
  std::vector<handle_ptr> handles(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (ready.load() < THREADS) {
      }
      handles[t] = open_cached(path_);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(registry_state().loads, loads + 1);
  EXPECT_EQ(handles[0]->file.image, handles[1]->file.image);
  for (auto& h : handles) EXPECT_EQ(answer_tag(h.get(), "1.2.3.4"), "AA");
}

TEST_F(ImageRegistry, ImagesOfDifferentFilesAreHeldAtOnce) {
  const char* tags[] = {"G1", "G2", "G3", "G4", "G5", "G6"};
  std::vector<std::string> paths;
  for (const char* tag : tags) paths.push_back(dir_.write(std::string(tag) + ".bin", tagged_database(tag)));
  let_files_settle();
  std::vector<handle_ptr> handles;
  for (const auto& p : paths) handles.push_back(open_cached(p));
  EXPECT_GE(registry_state().images_in_use, std::size(tags));
  for (size_t i = 0; i < handles.size(); ++i) {
    EXPECT_EQ(answer_tag(handles[i].get(), "1.2.3.4"), tags[i]);
    for (size_t j = 0; j < i; ++j) EXPECT_NE(handles[i]->file.image, handles[j]->file.image);
  }
  handles.clear();
  // Unused copies are kept for a few files only.
  const auto state = registry_state();
  EXPECT_LE(state.images - state.images_in_use, 4u);
  // The most recent are among them.
  const uint64_t loads = state.loads;
  open_cached(paths.back()).reset();
  EXPECT_EQ(registry_state().loads, loads);
}

TEST_F(ImageRegistry, FileIoAndRefusedChoicesTakeNoCopy) {
  const auto before = registry_state();
  handle_ptr h(db_open(path_.c_str()));
  EXPECT_EQ(set_mode(h.get(), LOOKUP_FILE_IO), 0);
  EXPECT_EQ(set_mode(h.get(), LOOKUP_CACHE_MEMORY), -1);
  const std::string empty = dir_.write("empty.bin", {});
  handle_ptr e(db_open(empty.c_str()));
  EXPECT_EQ(set_mode(e.get(), LOOKUP_CACHE_MEMORY), -1);
  EXPECT_EQ(last_failure().code, db_error::empty_file);
  const auto after = registry_state();
  EXPECT_EQ(after.loads, before.loads);
  EXPECT_EQ(after.images, before.images);
}

}  // namespace
}  // namespace vorlaxen::test
