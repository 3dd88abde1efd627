// Concurrent use: threads that each open their own database, choose a mode,
// look up and close, over and over, must never see another thread's answers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support.h"

namespace vorlaxen::test {
namespace {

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
        if (choice < 2 && db_set_lookup_mode(h.get(), choice) != 0) ++failures;
        if (db_set_lookup_mode(h.get(), LOOKUP_CACHE_MEMORY) != (choice < 2 ? -1 : 0)) ++failures;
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
  EXPECT_EQ(lookups.load(), THREADS * ITERATIONS * 30 * 4);
}

}  // namespace
}  // namespace vorlaxen::test
