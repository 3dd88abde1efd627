// Areas of one file each (db_use_file_area): a name per file and user, the
// one area left alone, and the areas of earlier files at a path removed once
// the file there now is filled.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "image_registry.h"

#include "support.h"

namespace vorlaxen::test {
namespace {

bool area_exists(const std::string& name) {
  struct stat st;
  return ::stat(("/dev/shm" + name).c_str(), &st) == 0;
}

// Opens the file in an area of its own; gives the area's name, empty on failure.
std::string fill_own_area(const std::string& path, handle_ptr& h) {
  h.reset(db_open(path.c_str()));
  if (!h || use_file_area(h.get()) != 0 || set_mode(h.get(), LOOKUP_SHARED_MEMORY) != 0) return "";
  return h->area_name;
}

TEST(FileArea, OneAreaPerFileAndUser) {
  temp_dir dir;
  ::chmod(dir.path().c_str(), 0755);  // readable by the other user below
  const std::string a = dir.write("a.bin", tagged_database("AA"));
  const std::string b = dir.write("b.bin", tagged_database("BB"));
  ::chmod(a.c_str(), 0644);
  handle_ptr ha, hb, ha2;
  const std::string name_a = fill_own_area(a, ha);
  const std::string name_b = fill_own_area(b, hb);
  ASSERT_FALSE(name_a.empty());
  ASSERT_FALSE(name_b.empty());
  EXPECT_NE(name_a, name_b);
  EXPECT_EQ(fill_own_area(a, ha2), name_a);  // the same file: the same area
  EXPECT_EQ(answer_tag(ha.get(), "1.0.0.1"), "AA");
  EXPECT_EQ(answer_tag(hb.get(), "1.0.0.1"), "BB");
  const std::string prefix = TEST_FILE_AREA_PREFIX;
  EXPECT_EQ(name_a.rfind(prefix + "_" + std::to_string(::geteuid()) + "_", 0), 0u) << name_a;
  EXPECT_FALSE(area_exists(SHARED_MEMORY_NAME));

  // Another user gets an area of its own for the same file, and never meets ours.
  if (::geteuid() == 0) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(out[0]);
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      handle_ptr h;
      const std::string name = fill_own_area(a, h);
      if (name.empty()) ::_exit(4);
      if (::write(out[1], name.data(), name.size()) != static_cast<ssize_t>(name.size())) ::_exit(5);
      ::_exit(answer_tag(h.get(), "1.0.0.1") == "AA" ? 0 : 6);
    }
    ::close(out[1]);
    char buffer[128] = {};
    const ssize_t got = ::read(out[0], buffer, sizeof buffer - 1);
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string theirs(buffer, got > 0 ? static_cast<size_t>(got) : 0);
    EXPECT_EQ(theirs.rfind(prefix + "_65534_", 0), 0u) << theirs;
    // The same path and file: only the user differs.
    EXPECT_EQ(theirs.substr(theirs.find('_', prefix.size() + 1)), name_a.substr(name_a.find('_', prefix.size() + 1)));
    EXPECT_TRUE(area_exists(name_a));
    ::shm_unlink(theirs.c_str());
  }
  ::shm_unlink(name_a.c_str());
  ::shm_unlink(name_b.c_str());
}

TEST(FileArea, ANewFileAtThePathRemovesTheEarlierArea) {
  temp_dir dir;
  const std::string path = dir.write("db.bin", tagged_database("OLD"));
  handle_ptr old_handle, new_handle, stale_handle;
  const std::string old_name = fill_own_area(path, old_handle);
  ASSERT_FALSE(old_name.empty());
  // A handle still on the old file, its mode not yet chosen.
  stale_handle.reset(db_open(path.c_str()));
  const std::string next = dir.write("db.bin.new", tagged_database("NEW"));
  ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
  const std::string new_name = fill_own_area(path, new_handle);
  ASSERT_FALSE(new_name.empty());
  EXPECT_NE(new_name, old_name);
  EXPECT_EQ(new_name.substr(0, new_handle->area_prefix_length), old_name.substr(0, old_handle->area_prefix_length));
  EXPECT_FALSE(area_exists(old_name));
  EXPECT_TRUE(area_exists(new_name));
  EXPECT_EQ(answer_tag(old_handle.get(), "1.0.0.1"), "OLD");  // its mapping stays
  EXPECT_EQ(answer_tag(new_handle.get(), "1.0.0.1"), "NEW");
  // Filling the old file's area again does not displace the newer file's.
  ASSERT_EQ(use_file_area(stale_handle.get()), 0);
  ASSERT_EQ(set_mode(stale_handle.get(), LOOKUP_SHARED_MEMORY), 0);
  EXPECT_EQ(answer_tag(stale_handle.get(), "1.0.0.1"), "OLD");
  EXPECT_TRUE(area_exists(new_name));
  // Filled from a file replaced at its path, the area serves its handle but
  // keeps no name, so no area of the old file is left behind.
  EXPECT_FALSE(area_exists(stale_handle->area_name));
  EXPECT_EQ(use_file_area(stale_handle.get()), -1);  // the mode is chosen
  EXPECT_EQ(last_failure().code, db_error::mode_already_chosen);
  ::shm_unlink(new_name.c_str());
}

// A site switches a link to a new release (a new link renamed over the old):
// a relative path through it keeps its name, so the new release's area
// displaces the old one's as for a file renamed over the path.
TEST(FileArea, ARelativePathThroughASwitchedLinkKeepsItsName) {
  temp_dir dir;
  ASSERT_EQ(::mkdir(dir.file("r1").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir.file("r2").c_str(), 0700), 0);
  dir.write("r1/db.bin", tagged_database("R1"));
  dir.write("r2/db.bin", tagged_database("R2"));
  ASSERT_EQ(::symlink("r1", dir.file("current").c_str()), 0);
  char before[4096];
  ASSERT_NE(::getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  handle_ptr old_handle, new_handle;
  const std::string old_name = fill_own_area("current/db.bin", old_handle);
  ASSERT_EQ(::symlink("r2", "current.new"), 0);
  ASSERT_EQ(std::rename("current.new", "current"), 0);
  EXPECT_EQ(db_path_changed(old_handle.get()), 1);
  const std::string new_name = fill_own_area("current/db.bin", new_handle);
  ASSERT_EQ(::chdir(before), 0);
  ASSERT_FALSE(old_name.empty());
  ASSERT_FALSE(new_name.empty());
  EXPECT_EQ(new_name.substr(0, new_handle->area_prefix_length), old_name.substr(0, old_handle->area_prefix_length));
  EXPECT_FALSE(area_exists(old_name));
  EXPECT_EQ(answer_tag(old_handle.get(), "1.0.0.1"), "R1");
  EXPECT_EQ(answer_tag(new_handle.get(), "1.0.0.1"), "R2");
  ::shm_unlink(old_name.c_str());
  ::shm_unlink(new_name.c_str());
}

// Mappings of shared areas in this process whose names were removed.
int mappings_of_removed_areas() {
  std::ifstream maps("/proc/self/maps");
  int n = 0;
  for (std::string line; std::getline(maps, line);) {
    if (line.find("/dev/shm/Vorlaxen_") != std::string::npos && line.find("(deleted)") != std::string::npos) ++n;
  }
  return n;
}

// Every change of the file gives its area a new name: the mapping of the
// area displaced goes once no handle uses it, however often the file
// changes, and the unused mappings kept are few.
TEST(FileArea, TheMappingOfADisplacedAreaGoesWithItsLastUser) {
  temp_dir dir;
  const std::string path = dir.write("db.bin", tagged_database("V0"));
  handle_ptr current;
  std::vector<std::string> names;
  const auto changes = {"renamed", "touched", "chmod", "renamed", "touched", "renamed"};
  int step = 0;
  for (const std::string change : changes) {
    SCOPED_TRACE(change);
    ++step;
    const std::string tag = "V" + std::to_string(step);
    if (change == "renamed") {
      const std::string next = dir.write("next.bin", tagged_database(tag));
      ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
    } else if (change == "touched") {
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0);
    } else {
      ASSERT_EQ(::chmod(path.c_str(), step % 2 == 0 ? 0640 : 0600), 0);
    }
    handle_ptr next;
    const std::string name = fill_own_area(path, next);
    ASSERT_FALSE(name.empty());
    names.push_back(name);
    // The old handle is still open: its mapping stays, and answers.
    if (current) {
      EXPECT_FALSE(answer_tag(current.get(), "1.0.0.1").empty());
    }
    current = std::move(next);
    EXPECT_EQ(mappings_of_removed_areas(), 0);
    EXPECT_LE(detail::registry_state().areas, 1u + 4u);
  }
  // The handle of the last file keeps its area; closed, nothing unnamed stays.
  current.reset();
  EXPECT_EQ(mappings_of_removed_areas(), 0);
  for (const auto& name : names) ::shm_unlink(name.c_str());
  handle_ptr probe(db_open(path.c_str()));
  ASSERT_EQ(use_file_area(probe.get()), 0);
  ASSERT_EQ(set_mode(probe.get(), LOOKUP_SHARED_MEMORY), 0);
  probe.reset();
  EXPECT_EQ(mappings_of_removed_areas(), 0);
  EXPECT_LE(detail::registry_state().areas, 1u);
  ::shm_unlink(names.back().c_str());
}

// An area removed by its name while a handle holds it (as vorlaxen-shm
// --delete does): the handle keeps answering from its mapping; once let go,
// the next hold of an area in the process leaves no mapping of it, and the
// new area serves.
TEST(FileArea, TheMappingOfAnAreaRemovedWhileHeldGoesAtTheNextHold) {
  temp_dir dir;
  const std::string path = dir.write("db.bin", tagged_database("V0"));
  handle_ptr held;
  const std::string name = fill_own_area(path, held);
  ASSERT_FALSE(name.empty());
  ASSERT_EQ(::shm_unlink(name.c_str()), 0);
  EXPECT_EQ(answer_tag(held.get(), "1.0.0.1"), "V0");
  held.reset();
  handle_ptr next;
  ASSERT_EQ(fill_own_area(path, next), name);
  EXPECT_TRUE(area_exists(name));
  EXPECT_EQ(mappings_of_removed_areas(), 0);
  EXPECT_EQ(answer_tag(next.get(), "1.0.0.1"), "V0");
  next.reset();
  ::shm_unlink(name.c_str());
}

}  // namespace
}  // namespace vorlaxen::test
