// Opening: the library prints nothing and says why a file cannot be opened.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "support.h"

namespace vorlaxen::test {
namespace {

// Standard output of a child process that calls db_open on the path and ends
// without flushing anything itself, so only what the library flushed arrives.
std::string output_of_open(const std::string& path, const std::string& out_file, bool& opened) {
  // The child gets a copy of the stdio buffers. They are emptied before the fork, because text
  // still waiting in them could otherwise turn up in the child's output.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Status 90 marks a failed redirection. It differs from the 0 and 1 used for the result of
    // db_open, and the parent's check for a status below 2 catches it.
    if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) ::_exit(90);
    // Without a buffer each print reaches the file at once. This is needed because _exit flushes
    // nothing, so buffered text would be lost and the test would pass wrongly.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    db_handle* h = db_open(path.c_str());
    ::_exit(h == nullptr ? 0 : 1);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  // The exit status is the child's way to report the result: 1 for a handle, 0 for null.
  opened = WEXITSTATUS(status) == 1;
  EXPECT_LT(WEXITSTATUS(status), 2);
  std::ifstream in(out_file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Open, PrintsNothingWhetherItOpensOrNot) {
  temp_dir dir;
  const std::string db = dir.write("db.bin", tagged_database("AA"));
  for (const std::string& path : {db, dir.file("no-such.bin"), std::string("")}) {
    SCOPED_TRACE(path);
    bool opened = false;
    EXPECT_EQ(output_of_open(path, dir.file("stdout.txt"), opened), "");
    EXPECT_EQ(opened, path == db);
  }
}

TEST(Open, SaysWhyAFileCannotBeOpened) {
  temp_dir dir;
  const std::string fifo = dir.file("fifo");
  // A blocking open of a FIFO for reading waits for a writer, and here there is none, so db_open
  // has to refuse it without waiting.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The errno value does not follow from the code alone: of the two paths that are not regular
  // files, the directory carries EISDIR and the FIFO 0. An empty path fails just like a missing
  // file.
  const struct {
    std::string path;
    db_error code;
    int errno_value;
    const char* text;
  } cases[] = {
      {dir.file("no-such.bin"), db_error::system, ENOENT, "No such file or directory"},
      {"", db_error::system, ENOENT, "No such file or directory"},
      {dir.path(), db_error::not_regular_file, EISDIR, "is a directory"},
      {fifo, db_error::not_regular_file, 0, "is a FIFO, not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    db_failure failure;
    EXPECT_EQ(db_open(c.path.c_str(), &failure), nullptr);
    EXPECT_EQ(failure.code, c.code);
    EXPECT_EQ(failure.errno_value, c.errno_value);
    char text[128];
    EXPECT_STREQ(db_failure_text(failure, text, sizeof text), c.text);
  }
  // The failure starts out filled, so db_error::none afterwards shows that a successful open
  // resets it.
  db_failure failure{db_error::system, EACCES};
  db_handle* h = db_open(dir.write("db.bin", tagged_database("AA")).c_str(), &failure);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(failure.code, db_error::none);
  db_close(h);
}

// Whether the path now names another file than the handle's: each way a
// file changes at its path, and a path gone.
TEST(Open, TellsWhetherThePathNamesAnotherFile) {
  temp_dir dir;
  // A touch alters only the file's times and still counts as changed, so equal content is not
  // enough for 0. A missing path gives -1, apart from both other answers.
  const struct {
    const char* name;
    std::function<void(const std::string&)> change;
    int32_t expected;
  } cases[] = {
      {"unchanged", [](const std::string&) {}, 0},
      {"another file renamed over it",
       [&dir](const std::string& path) {
         const std::string next = dir.write("next.bin", tagged_database("BB"));
         ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
       },
       1},
      {"touched", [](const std::string& path) { ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0); }, 1},
      {"removed", [](const std::string& path) { ASSERT_EQ(::unlink(path.c_str()), 0); }, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, because the case before may have replaced, touched or removed
    // the file.
    const std::string path = dir.write("db.bin", tagged_database("AA"));
    // Comes between the write and the open because the touched case differs from the opened file
    // only in its times: the touch can be noticed only if it gets a later time than the write.
    let_files_settle();
    handle_ptr h(db_open(path.c_str()));
    ASSERT_TRUE(h);
    c.change(path);
    db_failure failure;
    EXPECT_EQ(db_path_changed(h.get(), &failure), c.expected);
    // A changed file is an answer and not a failure, so only the missing path leaves a reason.
    EXPECT_EQ(failure.code, c.expected == -1 ? db_error::system : db_error::none);
    EXPECT_EQ(answer_tag(h.get(), "1.2.3.4"), "AA");  // the handle keeps its file
  }
}

// The clock that spaces the checks of a path: nanoseconds, never backwards.
TEST(Open, CoarseClockCountsNanoseconds) {
  const uint64_t before = db_coarse_clock_ns();
  ::usleep(50'000);
  const uint64_t elapsed = db_coarse_clock_ns() - before;
  EXPECT_GE(elapsed, 30'000'000u);  // less than 50 ms by its coarseness at most
  EXPECT_LT(elapsed, 3'600'000'000'000u);
}

}  // namespace
}  // namespace vorlaxen::test
