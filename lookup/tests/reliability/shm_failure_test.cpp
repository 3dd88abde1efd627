// The shared area under stress: processes that race to create and fill it
// at the same moment, a filler killed while it fills, and areas left behind
// incomplete by a filler that died. Every process must answer from a
// complete copy of its file, and an incomplete area must be rebuilt.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

#include "big_database.h"
#include "search_index.h"
#include "shm_layout.h"
#include "support.h"

namespace vorlaxen::test {
namespace {

// The size of an area filled from a file of n bytes: with room for the
// search structure the library gives a file of that size.
uint64_t filled_area_size(uint64_t n) {
  return vorlaxen::shm_layout::area_size(n, vorlaxen::detail::search_index_room(n));
}

class SharedAreaFailures : public ::testing::Test {
 protected:
  // About 60 MB: a fill takes long enough to be caught halfway.
  static constexpr uint32_t ROWS = 1000000;

  static void SetUpTestSuite() {
    dir_ = new temp_dir;
    file_ = new bytes(big_database(ROWS));
    path_ = new std::string(dir_->write("big.bin", *file_));
  }
  static void TearDownTestSuite() {
    db_delete_shm();
    delete path_;
    delete file_;
    delete dir_;
  }
  void SetUp() override {
    ASSERT_FALSE(file_->empty());
    db_delete_shm();
  }
  void TearDown() override { db_delete_shm(); }

  static temp_dir* dir_;
  static bytes* file_;
  static std::string* path_;
};
temp_dir* SharedAreaFailures::dir_ = nullptr;
bytes* SharedAreaFailures::file_ = nullptr;
std::string* SharedAreaFailures::path_ = nullptr;

int exit_code(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A child that loads shared memory and checks it; with a gate (a pipe), it
// first waits until the parent closes the gate's write end.
pid_t fork_checker(const std::string& path, const bytes& file, uint32_t rows, const int* gate = nullptr) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (gate != nullptr) {
      ::close(gate[1]);
      char c;
      // Blocks until the parent closes the pipe, which releases every child at once.
      while (::read(gate[0], &c, 1) < 0 && errno == EINTR) {
      }
    }
    ::_exit(load_shared_and_check(path, file, rows));
  }
  return pid;
}

// The area as it stands: its size and its completion byte (-1 when absent).
struct area_state {
  bool exists = false;
  uint64_t size = 0;
  int complete_byte = -1;
};

area_state area_now() {
  area_state s;
  const int fd = ::shm_open(SHARED_MEMORY_NAME, O_RDONLY, 0);
  if (fd < 0) return s;
  s.exists = true;
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    s.size = static_cast<uint64_t>(st.st_size);
    uint8_t last = 0;
    if (::pread(fd, &last, 1, st.st_size - 1) == 1) s.complete_byte = last;
  }
  ::close(fd);
  return s;
}

TEST_F(SharedAreaFailures, ProcessesRacingToFillAllAnswerFromACompleteCopy) {
  constexpr int PROCESSES = 8;
  constexpr int ROUNDS = 4;
  for (int round = 0; round < ROUNDS; ++round) {
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < PROCESSES; ++p) children.push_back(fork_checker(*path_, *file_, ROWS, gate));
    ::close(gate[0]);
    ::close(gate[1]);  // go
    for (pid_t pid : children) EXPECT_EQ(exit_code(pid), CHILD_OK) << "round " << round;
    const area_state after = area_now();
    EXPECT_TRUE(after.exists);
    EXPECT_EQ(after.size, filled_area_size(file_->size()));
    EXPECT_EQ(after.complete_byte, 1);
    db_delete_shm();
  }
}

TEST_F(SharedAreaFailures, FillerKilledWhileFillingIsDetectedAndRebuilt) {
  // Kill the filler at a random moment after it has sized the area and
  // before it has marked it complete; try until that has happened a few times.
  std::mt19937 random(20260617);
  int killed_halfway = 0;
  int attempts = 0;
  for (int attempt = 0; attempt < 40 && killed_halfway < 3; ++attempt) {
    ++attempts;
    db_delete_shm();
    const pid_t filler = fork_checker(*path_, *file_, ROWS);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (area_now().size == 0 && std::chrono::steady_clock::now() < deadline) {
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 5000));
    ::kill(filler, SIGKILL);
    exit_code(filler);
    const area_state left = area_now();
    if (!left.exists || left.complete_byte == 1) continue;  // too late or too early
    ++killed_halfway;

    // The next process must neither use the incomplete area nor give up.
    const pid_t next = fork_checker(*path_, *file_, ROWS);
    EXPECT_EQ(exit_code(next), CHILD_OK) << "after a kill at attempt " << attempt;
    const area_state rebuilt = area_now();
    EXPECT_EQ(rebuilt.size, filled_area_size(file_->size()));
    EXPECT_EQ(rebuilt.complete_byte, 1);
  }
  std::printf("filler killed halfway through its fill %d times in %d attempts\n", killed_halfway, attempts);
  EXPECT_GT(killed_halfway, 0) << "no filler was caught halfway through its fill";
}

// Areas that a filler which died could have left: created and never sized,
// sized and partly written, fully written but not marked complete, and
// sized for another file.
TEST_F(SharedAreaFailures, AreaLeftIncompleteByADeadFillerIsReplaced) {
  struct left_behind {
    const char* name;
    uint64_t size;     // of the area
    uint64_t written;  // file bytes copied into it
  };
  const uint64_t n = file_->size();
  const left_behind cases[] = {
      {"never sized", 0, 0},
      {"half written", n + 1, n / 2},
      {"all written, not marked", n + 1, n},
      {"smaller, for another file", 4096, 4095},
  };
  for (const left_behind& c : cases) {
    SCOPED_TRACE(c.name);
    db_delete_shm();
    const int fd = ::shm_open(SHARED_MEMORY_NAME, O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    if (c.size > 0) {
      ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(c.size)), 0);
      ASSERT_EQ(::pwrite(fd, file_->data(), c.written, 0), static_cast<ssize_t>(c.written));
    }
    ::close(fd);  // its creator is gone: nobody holds a lock on it

    const pid_t next = fork_checker(*path_, *file_, ROWS);
    EXPECT_EQ(exit_code(next), CHILD_OK);
    const area_state rebuilt = area_now();
    EXPECT_EQ(rebuilt.size, filled_area_size(n));
    EXPECT_EQ(rebuilt.complete_byte, 1);
  }
}

// A process that holds a lock on the area and does nothing else until it is
// killed (or its alarm ends it).
class lock_holder {
 public:
  explicit lock_holder(int operation) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::alarm(120);
      const int fd = ::shm_open(SHARED_MEMORY_NAME, O_RDWR, 0);
      const char r = fd >= 0 && ::flock(fd, operation) == 0 ? 'y' : 'n';
      if (::write(ready[1], &r, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char r = '?';
    locked_ = pid_ > 0 && ::read(ready[0], &r, 1) == 1 && r == 'y';
    ::close(ready[0]);
  }
  ~lock_holder() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  bool locked_ = false;
};

// Another process holds the area and never lets go: the mode choice gives
// up within its bound, whatever the number of attempts it makes, and leaves
// the area alone. A fill in progress may be waited for longest; the call's
// bound is made short here to keep the test short.
TEST_F(SharedAreaFailures, AreaHeldWithoutEndIsGivenUpWithinTheBound) {
  struct held_case {
    const char* name;
    bool complete;
    int lock;
    std::chrono::milliseconds call_bound;  // zero: the built-in one
  };
  const held_case cases[] = {
      {"complete area, exclusive lock held", true, LOCK_EX, std::chrono::milliseconds(0)},
      {"incomplete area, shared lock held", false, LOCK_SH, std::chrono::milliseconds(0)},
      {"fill that never ends", false, LOCK_EX, std::chrono::milliseconds(2000)},
  };
  const uint64_t n = file_->size();
  for (const held_case& c : cases) {
    SCOPED_TRACE(c.name);
    db_delete_shm();
    const int fd = ::shm_open(SHARED_MEMORY_NAME, O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(n + 1)), 0);
    ASSERT_EQ(::pwrite(fd, file_->data(), n, 0), static_cast<ssize_t>(n));
    const uint8_t complete = c.complete ? 1 : 0;
    ASSERT_EQ(::pwrite(fd, &complete, 1, static_cast<off_t>(n)), 1);
    ::close(fd);
    lock_holder holder(c.lock);
    ASSERT_TRUE(holder.locked());

    // Generous against the bound of a few seconds; the waits this replaces
    // lasted minutes.
    const std::string path = *path_;
    const auto call_bound = c.call_bound;
    const int result = run_in_child(
        [&path, call_bound] {
          db_options options = test_options();
          options.fill_wait_ms = static_cast<uint32_t>(call_bound.count());
          handle_ptr h(vorlaxen::db_open(path.c_str(), nullptr, &options));
          if (!h) return 200;
          if (set_mode(h.get(), LOOKUP_SHARED_MEMORY) != -1) return 201;
          if (h->storage_mode != LOOKUP_FILE_IO) return 202;
          return static_cast<int>(last_failure().code);
        },
        25);
    EXPECT_EQ(result, static_cast<int>(db_error::area_busy))
        << (result == CHILD_TIMED_OUT ? "the load waited without bound" : "exit code");
    const area_state left = area_now();
    EXPECT_TRUE(left.exists);
    EXPECT_EQ(left.size, n + 1);
    EXPECT_EQ(left.complete_byte, complete);
  }
}

}  // namespace
}  // namespace vorlaxen::test
