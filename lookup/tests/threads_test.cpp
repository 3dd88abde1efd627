// Concurrent use: threads that each open their own database, choose a mode,
// look up and close, over and over, must never see another thread's answers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <thread>

#include "image_registry.h"
#include "support.h"

namespace vorlaxen::test {
namespace {

// Each thread works out its expected tag from its own number, so data from another thread's
// database would show up as a wrong tag. The threads only count into atomics, and the main thread
// judges the totals once all of them have been joined.
TEST(Threads, EachThreadAnswersFromItsOwnDatabaseInEveryMode) {
  constexpr int THREADS = 8;
  constexpr int ITERATIONS = 40;
  temp_dir dir;
  std::vector<std::string> paths;
  for (int t = 0; t < THREADS; ++t) {
    // Distinct tags of equal length; half the files have indexes.
    const std::string tag = "T" + std::to_string(t);
    paths.push_back(dir.write("db" + std::to_string(t) + ".bin", tagged_database(tag, t % 2 == 0)));
  }
  std::atomic<int> failures{0};
  std::atomic<int> lookups{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      const std::string tag = "T" + std::to_string(t);
      for (int i = 0; i < ITERATIONS; ++i) {
        handle_ptr h(db_open(paths[t].c_str()));
        if (!h) {
          ++failures;
          return;
        }
        // Modes 0 and 1, and now and then no choice at all.
        const int choice = (i + t) % 3;
        // A handle accepts its first choice of mode and answers -1 to a second, so the next line
        // expects -1 after choice 0 or 1 and 0 after choice 2. Thread 3 at i = 2 gets (2 + 3) % 3
        // = 2: it skips this line, its cache-memory request is the first, and its lookups run in
        // that mode.
        if (choice < 2 && set_mode(h.get(), choice) != 0) ++failures;
        if (set_mode(h.get(), LOOKUP_CACHE_MEMORY) != (choice < 2 ? -1 : 0)) ++failures;
        for (int k = 0; k < 30; ++k) {
          const std::string v4 = "1." + std::to_string(k) + "." + std::to_string(i) + ".9";
          const std::string v4b = "2." + std::to_string(k) + ".0.1";
          const std::string v6 = "2400::" + std::to_string(k + 1);
          if (answer_tag(h.get(), v4.c_str()) != tag) ++failures;
          if (answer_tag(h.get(), v4b.c_str()) != tag + "2") ++failures;
          if (answer_tag(h.get(), v6.c_str()) != tag + "6") ++failures;
          if (answer_tag(h.get(), "0.1.2.3") != "(none)") ++failures;
          lookups += 4;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // 8 * 40 * 30 * 4 = 38400 lookups. A thread that gave up at a failed open would leave the count
  // short.
  EXPECT_EQ(lookups.load(), THREADS * ITERATIONS * 30 * 4);
}

TEST(Threads, OpeningClosingAndReopeningFilesShareOneCopyPerFile) {
  constexpr int THREADS = 8;
  constexpr int ITERATIONS = 40;
  constexpr int FILES = 3;
  temp_dir dir;
  std::vector<std::string> paths;
  for (int f = 0; f < FILES; ++f) {
    paths.push_back(dir.write("db" + std::to_string(f) + ".bin", tagged_database("S" + std::to_string(f), f == 1)));
  }
  let_files_settle();
  // The registry belongs to the whole process, so tests run earlier may already have counted in
  // it. The checks at the end therefore compare differences, not absolute numbers.
  const auto before = detail::registry_state();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      handle_ptr kept;  // now and then a second handle stays open meanwhile
      std::string kept_tag;
      for (int i = 0; i < ITERATIONS; ++i) {
        // Even threads stay on one file, odd ones go round all of them.
        const int f = t % 2 == 0 ? t / 2 % FILES : (i + t) % FILES;
        const std::string tag = "S" + std::to_string(f);
        handle_ptr h(db_open(paths[f].c_str()));
        if (!h) {
          ++failures;
          return;
        }
        // One iteration in five reads the file directly, 8 of each thread's 40, so handles in both
        // modes are open on the same files while images are being shared.
        const int32_t mode = (i + t) % 5 == 0 ? LOOKUP_FILE_IO : LOOKUP_CACHE_MEMORY;
        if (set_mode(h.get(), mode) != 0 || h->storage_mode != mode) ++failures;
        for (int k = 0; k < 10; ++k) {
          const std::string v4 = "1." + std::to_string(k) + ".0." + std::to_string(i);
          if (answer_tag(h.get(), v4.c_str()) != tag) ++failures;
          if (answer_tag(h.get(), "2400::7") != tag + "6") ++failures;
        }
        if (kept && answer_tag(kept.get(), "2.0.0.1") != kept_tag + "2") ++failures;
        // The handle moved away at i % 7 == 3 stays open during the next iterations and is closed
        // at i % 7 == 6. The last one is kept at i = 38 and closes when the thread's function
        // returns, so none is open after the joins.
        if (i % 7 == 3) {
          kept = std::move(h);
          kept_tag = tag;
        } else if (i % 7 == 6) {
          kept.reset();
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  const auto after = detail::registry_state();
  // One copy per file, whatever the number of threads and handles.
  EXPECT_EQ(after.loads - before.loads, static_cast<uint64_t>(FILES));
  // All handles are closed by now, so every image that these threads took must have been given
  // back.
  EXPECT_EQ(after.images_in_use, before.images_in_use);
}

TEST(Threads, AFileReplacedWhileThreadsOpenItAnswersFromTheVersionEachHandleOpened) {
  constexpr int READERS = 6;
  constexpr int VERSIONS = 12;
  temp_dir dir;
  const std::string path = dir.write("db.bin", tagged_database("RA"));
  // Each version is a file of its own, moved over the path in turn; a
  // handle's descriptor tells which one it opened.
  std::map<ino_t, std::string> tag_of;
  std::vector<std::string> versions;
  for (int v = 0; v <= VERSIONS; ++v) {
    const std::string tag = "R" + std::string(1, static_cast<char>('A' + v));
    const std::string p = v == 0 ? path : dir.write("v" + std::to_string(v) + ".bin", tagged_database(tag, v % 2 == 0));
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // A rename keeps the inode number, so this map still names the version after the move. All
    // versions exist before the first rename, which keeps their numbers distinct, and the map does
    // not change once the readers run, so they share it without a lock.
    tag_of[st.st_ino] = tag;
    versions.push_back(p);
  }
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::atomic<int> opened{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < READERS; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        handle_ptr h(db_open(path.c_str()));
        if (!h || set_mode(h.get(), LOOKUP_CACHE_MEMORY) != 0) {
          ++failures;
          return;
        }
        struct stat st;
        // This asks the open descriptor, not the path, because the path may already name a newer
        // version by now.
        if (::fstat(h->file.fd, &st) != 0 || tag_of.count(st.st_ino) == 0) {
          ++failures;
          return;
        }
        const std::string& tag = tag_of.at(st.st_ino);
        // A rename can fall between the open and the choice of mode. The answers must still come
        // from the file behind the descriptor, not from the one that the path names by then.
        if (answer_tag(h.get(), "1.2.3.4") != tag || answer_tag(h.get(), "2400::1") != tag + "6") ++failures;
        ++opened;
      }
    });
  }
  for (int v = 1; v <= VERSIONS; ++v) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(std::rename(versions[v].c_str(), path.c_str()), 0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  done = true;
  for (auto& th : readers) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(opened.load(), VERSIONS);
}

}  // namespace
}  // namespace vorlaxen::test
