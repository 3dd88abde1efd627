// A database file copied over (truncated, then written in chunks, as cp
// does; or written over in place with its times set back, as cp -p does)
// while a process copies it into memory. The copy must not be used: a torn
// shared area would serve every later process. The load fails, the handle
// goes on reading its file, and no area is left behind. A new file renamed
// over the path meanwhile (the documented update) leaves the open file's
// bytes as they were: that load succeeds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <cstring>

#include "big_database.h"
#include "support.h"

namespace vorlaxen::test {
namespace {

// What happens to the file while it is copied: the rewrite as cp does it,
// caught at one moment.
enum class rewrite {
  none,                     // nothing: the load succeeds
  rest_appended,            // the copy was under way when the load began: the rest arrives meanwhile
  truncated_partly,         // truncated during the load and not yet written whole
  rewritten_whole,          // truncated and written whole during the load: same size, other bytes
  rewritten_keeping_times,  // written over in place, same size, its modification time set back (cp -p)
  renamed_over,             // another file renamed over the path: the open file stays as it was
};

// The observer runs inside the load, after its first chunk.
struct rewrite_plan {
  rewrite kind = rewrite::none;
  std::string path;
  const bytes* fresh = nullptr;
  size_t written_before = 0;  // bytes of fresh already in the file (rest_appended)
  bool mid_copy_seen = false;
};
rewrite_plan plan;

bool write_at(int fd, const uint8_t* data, size_t n, size_t offset) {
  // In chunks, as cp writes.
  constexpr size_t CHUNK = 128 * 1024;
  for (size_t done = 0; done < n;) {
    const size_t step = n - done < CHUNK ? n - done : CHUNK;
    if (::pwrite(fd, data + done, step, static_cast<off_t>(offset + done)) != static_cast<ssize_t>(step)) return false;
    done += step;
  }
  return true;
}

void rewrite_during_copy(void*, uint64_t copied, uint64_t size) {
  if (copied >= size || plan.mid_copy_seen) return;
  plan.mid_copy_seen = true;
  const bytes& b = *plan.fresh;
  if (plan.kind == rewrite::renamed_over) {
    const std::string next = plan.path + ".new";
    const int out = ::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) return;
    write_at(out, b.data(), b.size(), 0);
    ::close(out);
    std::rename(next.c_str(), plan.path.c_str());
    return;
  }
  struct stat before;
  if (::stat(plan.path.c_str(), &before) != 0) return;
  const int fd = ::open(plan.path.c_str(), O_WRONLY);
  if (fd < 0) return;
  switch (plan.kind) {
    case rewrite::none:
    case rewrite::renamed_over: break;
    case rewrite::rewritten_keeping_times: {
      write_at(fd, b.data(), b.size(), 0);
      const struct timespec times[2] = {before.st_atim, before.st_mtim};
      ::futimens(fd, times);
      break;
    }
    case rewrite::rest_appended:
      write_at(fd, b.data() + plan.written_before, b.size() - plan.written_before, plan.written_before);
      break;
    case rewrite::truncated_partly:
      if (::ftruncate(fd, 0) == 0) write_at(fd, b.data(), b.size() / 2, 0);
      break;
    case rewrite::rewritten_whole:
      if (::ftruncate(fd, 0) == 0) write_at(fd, b.data(), b.size(), 0);
      break;
  }
  ::close(fd);
}

bool area_exists() {
  const int fd = ::shm_open(SHARED_MEMORY_NAME, O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

class RewrittenDuringCopy : public ::testing::Test {
 protected:
  // A few MiB: the copy takes several chunks.
  static constexpr uint32_t ROWS = 60000;

  static void SetUpTestSuite() {
    old_ = new bytes(big_database(ROWS, "R"));
    new_ = new bytes(big_database(ROWS, "N"));
  }
  static void TearDownTestSuite() {
    delete old_;
    delete new_;
  }
  void SetUp() override {
    ASSERT_FALSE(old_->empty());
    ASSERT_EQ(old_->size(), new_->size());
    db_delete_shm();
  }
  void TearDown() override { db_delete_shm(); }

  static bytes* old_;
  static bytes* new_;
  temp_dir dir_;
};
bytes* RewrittenDuringCopy::old_ = nullptr;
bytes* RewrittenDuringCopy::new_ = nullptr;

TEST_F(RewrittenDuringCopy, ChangedFileIsNotUsedAndFileIoGoesOn) {
  struct rewrite_case {
    const char* name;
    rewrite kind;
  };
  const rewrite_case cases[] = {
      {"untouched", rewrite::none},
      {"rest appended during the load", rewrite::rest_appended},
      {"truncated and partly rewritten during the load", rewrite::truncated_partly},
      {"truncated and rewritten whole during the load", rewrite::rewritten_whole},
      {"rewritten in place with its times set back during the load", rewrite::rewritten_keeping_times},
      {"another file renamed over the path during the load", rewrite::renamed_over},
  };
  const std::string probe = big_address(ROWS / 2);
  for (const int32_t mode : {LOOKUP_CACHE_MEMORY, LOOKUP_SHARED_MEMORY}) {
    for (const rewrite_case& c : cases) {
      SCOPED_TRACE(mode_name(mode) + ", " + c.name);
      db_delete_shm();
      const std::string path = dir_.write("live.bin", *old_);
      db_options options = test_options();
      options.copy_progress = rewrite_during_copy;
      handle_ptr h(vorlaxen::db_open(path.c_str(), nullptr, &options));
      ASSERT_TRUE(h);

      plan = rewrite_plan{};
      plan.kind = c.kind;
      plan.path = path;
      plan.fresh = new_;
      if (c.kind == rewrite::rest_appended) {
        // cp has truncated the file and written its first part.
        plan.written_before = new_->size() * 2 / 3;
        const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(write_at(fd, new_->data(), plan.written_before, 0));
        ::close(fd);
      }
      const int32_t result = set_mode(h.get(), mode);
      EXPECT_TRUE(plan.mid_copy_seen) << "the copy took a single chunk";

      // The one area is never filled from a file replaced at its path (it
      // would serve the old file to those that open the new one).
      const bool refused_as_replaced = c.kind == rewrite::renamed_over && mode == LOOKUP_SHARED_MEMORY;
      if (refused_as_replaced) {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(last_failure().code, db_error::file_replaced);
        EXPECT_FALSE(area_exists());
        continue;
      }
      if (c.kind == rewrite::none || c.kind == rewrite::renamed_over) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(h->storage_mode, mode);
        EXPECT_EQ(h->file.image_size, old_->size());
        if (h->file.image != nullptr) {
          EXPECT_EQ(std::memcmp(h->file.image, old_->data(), old_->size()), 0);
        }
        continue;
      }
      EXPECT_EQ(result, -1);
      EXPECT_EQ(last_failure().code, db_error::file_changed);
      EXPECT_EQ(h->storage_mode, LOOKUP_FILE_IO);
      EXPECT_EQ(h->file.image, nullptr);
      EXPECT_FALSE(area_exists()) << "a torn area was left for others";

      // The handle reads the file as it is now.
      if (c.kind != rewrite::truncated_partly) {
        handle_ptr reference(db_open(path.c_str()));
        ASSERT_TRUE(reference);
        EXPECT_EQ(lookup(h.get(), probe), lookup(reference.get(), probe));
        EXPECT_EQ(h->file.image, nullptr);
      }
      // Once the copy is over, a new load takes the whole new file.
      if (mode == LOOKUP_SHARED_MEMORY && c.kind != rewrite::truncated_partly) {
        handle_ptr next(db_open(path.c_str()));
        ASSERT_TRUE(next);
        ASSERT_EQ(set_mode(next.get(), mode), 0);
        ASSERT_EQ(next->file.image_size, new_->size());
        EXPECT_EQ(std::memcmp(next->file.image, new_->data(), new_->size()), 0);
      }
    }
  }
}

}  // namespace
}  // namespace vorlaxen::test
