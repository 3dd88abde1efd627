// Two processes and one shared area on Windows: the area that one process
// filled serves another that asks for the same name, and a named mapping
// goes with the last process that holds it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "../support.h"

namespace vorlaxen::test {
namespace {

// The child's part: opens the file it is given in shared memory under the
// area name it is given and exits with the tag of the answer it found:
// 1 for "A", 2 for "B", 3 for a failure, 4 when the area was refused as
// one of another file.
TEST(WindowsSharingChild, AnswersFromTheArea) {
  const char* path = std::getenv("VORLAXEN_CHILD_FILE");
  const char* area = std::getenv("VORLAXEN_CHILD_AREA");
  if (path == nullptr || area == nullptr) GTEST_SKIP() << "run by WindowsSharing";
  db_options options;
  options.area_name = area;
  db_failure failure;
  db_handle* h = vorlaxen::db_open(path, &failure, &options);
  int code = 3;
  if (h != nullptr && vorlaxen::db_set_lookup_mode(h, LOOKUP_SHARED_MEMORY, &failure) == 0) {
    const std::string tag = answer_tag(h, "1.2.3.4");
    code = tag == "A" ? 1 : tag == "B" ? 2 : 3;
  } else if (h != nullptr && failure.code == db_error::area_holds_other_file) {
    code = 4;
  }
  vorlaxen::db_close(h);
  std::exit(code);
}

// Runs this executable's child test with the file and area; its exit code.
int run_child(const std::string& path, const std::string& area) {
  char self[MAX_PATH];
  if (::GetModuleFileNameA(nullptr, self, sizeof self) == 0) return -1;
  ::SetEnvironmentVariableA("VORLAXEN_CHILD_FILE", path.c_str());
  ::SetEnvironmentVariableA("VORLAXEN_CHILD_AREA", area.c_str());
  std::string command = std::string("\"") + self + "\" --gtest_filter=WindowsSharingChild.*";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child = {};
  const BOOL started =
      ::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child);
  ::SetEnvironmentVariableA("VORLAXEN_CHILD_FILE", nullptr);
  ::SetEnvironmentVariableA("VORLAXEN_CHILD_AREA", nullptr);
  if (!started) return -1;
  DWORD code = 0;
  if (::WaitForSingleObject(child.hProcess, 60000) != WAIT_OBJECT_0) {
    ::TerminateProcess(child.hProcess, 99);
    code = 99;
  } else {
    ::GetExitCodeProcess(child.hProcess, &code);
  }
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  return static_cast<int>(code);
}

bytes database_tagged(const std::string& tag) {
  writer::database_writer w(writer::options{});
  std::string error;
  EXPECT_TRUE(w.add_ipv4(ipv4("1.0.0.0"), tagged_fields(tag), error)) << error;
  return build_database(w);
}

TEST(WindowsSharing, AnotherProcessUsesTheAreaWhileItIsHeld) {
  temp_dir dir;
  const std::string a = dir.write("a.bin", database_tagged("A"));
  const std::string b = dir.write("b.bin", database_tagged("B"));
  const std::string area = std::string(SHARED_MEMORY_NAME) + "_two";
  db_options options = test_options();
  options.area_name = area.c_str();
  {
    handle_ptr h(vorlaxen::db_open(a.c_str(), nullptr, &options));
    ASSERT_TRUE(h);
    ASSERT_EQ(vorlaxen::db_set_lookup_mode(h.get(), LOOKUP_SHARED_MEMORY), 0);
    EXPECT_EQ(answer_tag(h.get(), "1.2.3.4"), "A");
    // A child that opens a.bin answers from the area this process filled;
    // one that opens b.bin is refused it, as the area records a.bin.
    EXPECT_EQ(run_child(a, area), 1);
    EXPECT_EQ(run_child(b, area), 4);
    // Removing the name is nothing on Windows: the area stays.
    vorlaxen::db_delete_shm(nullptr, &options);
    EXPECT_EQ(run_child(b, area), 4);
  }
  // This process keeps the unused mapping for its next open, so the area
  // lives on.
  EXPECT_EQ(run_child(b, area), 4);
  EXPECT_EQ(run_child(a, area), 1);
}

TEST(WindowsSharing, AnAreaGoesWithTheLastProcessThatHeldIt) {
  temp_dir dir;
  const std::string a = dir.write("a.bin", database_tagged("A"));
  const std::string b = dir.write("b.bin", database_tagged("B"));
  const std::string area = std::string(SHARED_MEMORY_NAME) + "_last";
  EXPECT_EQ(run_child(b, area), 2);
  // The first child's area went with it: this one fills its own.
  EXPECT_EQ(run_child(a, area), 1);
}

}  // namespace
}  // namespace vorlaxen::test
