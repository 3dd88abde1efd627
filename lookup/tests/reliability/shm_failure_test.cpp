// The shared area under stress: processes that race to create and fill it
// at the same moment, a filler killed while it fills, and areas left behind
// incomplete by a filler that died. Every process must answer from a
// complete copy of its file, and an incomplete area must be rebuilt.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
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
#include "support.h"

namespace vorlaxen::test {
namespace {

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
    EXPECT_EQ(after.size, file_->size() + 1);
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
    EXPECT_EQ(rebuilt.size, file_->size() + 1);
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
    EXPECT_EQ(rebuilt.size, n + 1);
    EXPECT_EQ(rebuilt.complete_byte, 1);
  }
}

}  // namespace
}  // namespace vorlaxen::test
