// Opening: the one message the library prints, when a file cannot be opened.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support.h"

namespace vorlaxen::test {
namespace {

// Standard output of a child process that calls db_open on the path and ends
// without flushing anything itself, so only what the library flushed arrives.
std::string output_of_open(const std::string& path, const std::string& out_file, bool& opened) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) ::_exit(90);
    // A file is fully buffered: unless the library flushes, the message is
    // lost with _exit.
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    db_handle* h = db_open(path.c_str());
    ::_exit(h == nullptr ? 0 : 1);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  opened = WEXITSTATUS(status) == 1;
  EXPECT_LT(WEXITSTATUS(status), 2);
  std::ifstream in(out_file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Open, MissingFilePrintsTheMessageWithThePathUnchangedAndFlushed) {
  temp_dir dir;
  for (const std::string& path : {dir.file("no-such.bin"), dir.file("100% %s %n %d.bin"), std::string("")}) {
    SCOPED_TRACE(path);
    bool opened = true;
    const std::string out = output_of_open(path, dir.file("stdout.txt"), opened);
    EXPECT_FALSE(opened);
    EXPECT_EQ(out, "Vorlaxen library error in opening database " + path + ".\n");
  }
}

TEST(Open, ExistingFilePrintsNothing) {
  temp_dir dir;
  const std::string path = dir.write("db.bin", tagged_database("AA"));
  bool opened = false;
  EXPECT_EQ(output_of_open(path, dir.file("stdout.txt"), opened), "");
  EXPECT_TRUE(opened);
}

}  // namespace
}  // namespace vorlaxen::test
