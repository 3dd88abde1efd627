// Running a tool as a child process, and waiting for one with a bound, so
// that a tool that blocks makes its test fail instead of hanging the run.
#ifndef VORLAXEN_TOOLS_TESTS_CHILD_PROCESS_H
#define VORLAXEN_TOOLS_TESTS_CHILD_PROCESS_H

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// The child's wait status, or -1 when it had not ended after the timeout (it
// is then killed and reaped).
inline int wait_with_timeout(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() >= end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    const timespec pause{0, 2 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

// The bytes of a file ("" when it cannot be read).
inline std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What a command left.
struct command_result {
  int status = -1;  // exit code, or -1 when the command did not exit normally
  std::string out;
  std::string err;
};

// No change of user for run_command.
constexpr uid_t SAME_USER = static_cast<uid_t>(-1);

// Runs argv (argv[0] the program's path) without a shell, its output and
// errors written to the files out and err of dir, and with input, if given,
// as its standard input (through the file in of dir); as the user as_uid
// when one is given (which needs root). A command that has not ended after
// ten seconds is killed (status -1).
inline command_result run_command(const std::vector<std::string>& argv, const std::string& dir,
                                  const std::optional<std::string>& input = std::nullopt, uid_t as_uid = SAME_USER) {
  const std::string in_path = dir + "/in";
  const std::string out_path = dir + "/out";
  const std::string err_path = dir + "/err";
  if (input) std::ofstream(in_path, std::ios::binary) << *input;
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = input ? open(in_path.c_str(), O_RDONLY) : 0;
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    if (input) dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (as_uid != SAME_USER && (setgid(as_uid) != 0 || setuid(as_uid) != 0)) _exit(126);
    alarm(30);  // a command that blocks ends instead of hanging the test run
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  command_result r;
  const int status = pid > 0 ? wait_with_timeout(pid) : -1;
  if (status != -1 && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  r.out = read_all(out_path);
  r.err = read_all(err_path);
  return r;
}

#endif
