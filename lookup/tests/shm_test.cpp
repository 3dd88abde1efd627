// Shared memory across processes: one area per machine, filled by the first
// process that loads it and used as it is by the others; areas that others
// could have written are refused; removing the name leaves mappings alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "support.h"

namespace vorlaxen::test {
namespace {

bool area_exists() {
  const int fd = ::shm_open(SHARED_MEMORY_NAME, O_RDONLY, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A child process that runs steps on command: the parent sends a byte, the
// child runs the next step and answers with its result byte.
class child_process {
 public:
  explicit child_process(std::vector<std::function<char()>> steps) {
    if (::pipe(to_child_) != 0 || ::pipe(to_parent_) != 0) throw std::runtime_error("pipe");
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(to_child_[1]);
      ::close(to_parent_[0]);
      for (auto& step : steps) {
        char c;
        if (::read(to_child_[0], &c, 1) != 1) ::_exit(2);
        const char r = step();
        if (::write(to_parent_[1], &r, 1) != 1) ::_exit(3);
      }
      ::_exit(0);
    }
    ::close(to_child_[0]);
    ::close(to_parent_[1]);
  }

  ~child_process() {
    ::close(to_child_[1]);
    ::close(to_parent_[0]);
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  // Runs the child's next step and gives its result, or '?' when the child
  // is gone.
  char step() {
    const char go = 'g';
    char r = '?';
    if (::write(to_child_[1], &go, 1) != 1 || ::read(to_parent_[0], &r, 1) != 1) return '?';
    return r;
  }

  // Waits for the child's end; true when it ran all its steps.
  bool finish() {
    ::close(to_child_[1]);
    to_child_[1] = -1;
    int status = 0;
    const bool ok = ::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    pid_ = -1;
    return ok;
  }

 private:
  int to_child_[2] = {-1, -1};
  int to_parent_[2] = {-1, -1};
  pid_t pid_ = -1;
};

class SharedMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    db_delete_shm();
    a_ = dir_.write("a.bin", tagged_database("AA"));
    b_ = dir_.write("b.bin", tagged_database("BB"));
  }
  void TearDown() override {
    db_delete_shm();
    EXPECT_FALSE(area_exists());
  }

  // Opens the file and loads shared memory, keeping the area's name.
  handle_ptr load(const std::string& path, int32_t expected = 0) {
    handle_ptr h(db_open(path.c_str()));
    EXPECT_TRUE(h != nullptr);
    if (h) {
      EXPECT_EQ(set_mode(h.get(), LOOKUP_SHARED_MEMORY), expected);
    }
    return h;
  }

  // Makes the area as another process could have, with the content of a
  // file, then gives it the mode (and owner) asked for; complete: with the
  // completion byte, as an earlier version filled areas (no record of the
  // file).
  void make_area(const bytes& content, mode_t mode, bool change_owner = false, bool complete = false) {
    const int fd = ::shm_open(SHARED_MEMORY_NAME, O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(content.size() + 1)), 0);
    void* m = ::mmap(nullptr, content.size() + 1, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(m, MAP_FAILED);
    std::memcpy(m, content.data(), content.size());
    if (complete) static_cast<uint8_t*>(m)[content.size()] = 1;
    ::munmap(m, content.size() + 1);
    ASSERT_EQ(::fchmod(fd, mode), 0);
    if (change_owner) {
      ASSERT_EQ(::fchown(fd, 65534, 65534), 0) << std::strerror(errno);
    }
    ::close(fd);
  }

  temp_dir dir_;
  std::string a_;
  std::string b_;
};

TEST_F(SharedMemory, SecondProcessAnswersFromTheFirstsAreaOfTheSameFile) {
  handle_ptr in_child;
  child_process child({
      [&] {  // load A
        in_child = load(a_);
        return in_child && in_child->storage_mode == LOOKUP_SHARED_MEMORY ? 'y' : 'n';
      },
      [&] {  // still answers from A
        return answer_tag(in_child.get(), "1.2.3.4") == "AA" ? 'y' : 'n';
      },
  });
  ASSERT_EQ(child.step(), 'y');
  // The parent opens A too and loads shared memory: the area exists, and
  // its answers are the area's, also once the file has changed on disk.
  handle_ptr h = load(a_);
  EXPECT_EQ(h->storage_mode, LOOKUP_SHARED_MEMORY);
  dir_.write("a.bin", tagged_database("CC"));
  EXPECT_EQ(answer_tag(h.get(), "1.2.3.4"), "AA");
  EXPECT_EQ(answer_tag(h.get(), "2.3.4.5"), "AA2");
  EXPECT_EQ(answer_tag(h.get(), "2400::1"), "AA6");
  EXPECT_EQ(child.step(), 'y');
  EXPECT_TRUE(child.finish());
  // The area outlives the process that filled it until its name is removed.
  EXPECT_TRUE(area_exists());
  EXPECT_EQ(answer_tag(h.get(), "1.2.3.4"), "AA");
}

// The area records the file it was filled from: a process that opened
// another file, or the file at the same path since replaced, is refused it
// and reads its own file; the reason names the area's file. An area
// without the record (an earlier version's) is used as before.
TEST_F(SharedMemory, TheAreaOfAnotherFileIsRefusedAndFileIoGoesOn) {
  const struct {
    const char* name;
    bool replace_at_path;  // else B, another path
  } cases[] = {{"another path", false}, {"a file renamed over the path since the fill", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db_delete_shm();
    const std::string filled_from = dir_.write("filled.bin", tagged_database("AA"));
    ASSERT_EQ(run_in_child([&] { return load(filled_from) ? 0 : 1; }, 10), 0);
    ASSERT_TRUE(area_exists());
    std::string own = b_;
    if (c.replace_at_path) {
      ASSERT_EQ(std::rename(dir_.write("new.bin", tagged_database("BB")).c_str(), filled_from.c_str()), 0);
      own = filled_from;
    }
    handle_ptr h = load(own, -1);
    ASSERT_TRUE(h != nullptr);
    const db_failure why = last_failure();
    EXPECT_EQ(why.code, db_error::area_holds_other_file);
    EXPECT_EQ(std::string(why.area_file), filled_from + (c.replace_at_path ? " as it was before a change" : ""));
    char text[1024];
    EXPECT_NE(std::string(db_failure_text(why, text, sizeof text)).find("filled from " + filled_from),
              std::string::npos)
        << text;
    EXPECT_EQ(h->storage_mode, LOOKUP_FILE_IO);
    EXPECT_EQ(answer_tag(h.get(), "1.2.3.4"), "BB");
    EXPECT_TRUE(area_exists());
    // Once the area is removed, the next choice fills it from this file.
    db_delete_shm();
    handle_ptr again = load(own);
    EXPECT_EQ(answer_tag(again.get(), "1.2.3.4"), "BB");
  }
  db_delete_shm();
  make_area(read_file(a_), 0600, false, true);
  handle_ptr h = load(b_);
  EXPECT_EQ(h->storage_mode, LOOKUP_SHARED_MEMORY);
  EXPECT_EQ(answer_tag(h.get(), "1.2.3.4"), "AA");
}

TEST_F(SharedMemory, AreaIsCreatedForItsOwnerOnly) {
  handle_ptr h = load(a_);
  const int fd = ::shm_open(SHARED_MEMORY_NAME, O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(::fstat(fd, &st), 0);
  ::close(fd);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_GE(static_cast<uint64_t>(st.st_size), tagged_database("AA").size());
  // The mapping is read-only: the image cannot be changed through it.
  EXPECT_EQ(answer_tag(h.get(), "1.2.3.4"), "AA");
}

TEST_F(SharedMemory, AreaWritableByOthersIsRefusedAndFileIoGoesOn) {
  for (mode_t mode : {0666, 0602, 0620}) {
    SCOPED_TRACE(mode);
    db_delete_shm();
    make_area(tagged_database("AA"), mode);
    handle_ptr h = load(b_, -1);
    EXPECT_EQ(h->storage_mode, LOOKUP_FILE_IO);
    EXPECT_EQ(set_mode(h.get(), LOOKUP_SHARED_MEMORY), -1);
    EXPECT_EQ(answer_tag(h.get(), "1.2.3.4"), "BB");
    dir_.write("b.bin", tagged_database("CC"));
    EXPECT_EQ(answer_tag(h.get(), "1.2.3.4"), "CC");  // reads the file
    dir_.write("b.bin", tagged_database("BB"));
  }
}

TEST_F(SharedMemory, AreaOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving the area to another user needs root";
  make_area(tagged_database("AA"), 0600, true);
  handle_ptr h = load(b_, -1);
  EXPECT_EQ(h->storage_mode, LOOKUP_FILE_IO);
  EXPECT_EQ(answer_tag(h.get(), "1.2.3.4"), "BB");
}

// Where shm_open keeps the area's name on this system.
std::string area_path(const char* name = SHARED_MEMORY_NAME) { return std::string("/dev/shm") + name; }

// Removes whatever the name holds, whatever its kind.
void remove_at(const std::string& path) {
  if (::unlink(path.c_str()) != 0) ::rmdir(path.c_str());
}

enum class object_kind { fifo, directory, symlink, socket, regular };

// Makes an object of the kind at the area's name, the complete copy of a
// database where it is a regular file (or where a symlink points).
bool make_object_at_name(object_kind kind, mode_t mode, uid_t owner, const bytes& content) {
  const std::string path = area_path();
  switch (kind) {
    case object_kind::fifo:
      if (::mkfifo(path.c_str(), 0600) != 0) return false;
      break;
    case object_kind::directory:
      if (::mkdir(path.c_str(), 0700) != 0) return false;
      break;
    case object_kind::socket: {
      const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
      const bool bound = s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      if (s >= 0) ::close(s);
      if (!bound) return false;
      break;
    }
    case object_kind::symlink:
    case object_kind::regular: {
      const std::string target = kind == object_kind::symlink ? area_path("/Vorlaxen_Target") : path;
      const int fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
      if (fd < 0) return false;
      bytes complete = content;
      complete.push_back(1);  // marked complete
      const bool written = ::write(fd, complete.data(), complete.size()) == static_cast<ssize_t>(complete.size());
      ::close(fd);
      if (!written) return false;
      if (kind == object_kind::symlink && ::symlink(target.c_str(), path.c_str()) != 0) return false;
      break;
    }
  }
  if (kind != object_kind::symlink && ::chmod(path.c_str(), mode) != 0) return false;
  return ::lchown(path.c_str(), owner, static_cast<gid_t>(-1)) == 0;
}

// Nothing but a regular file of this user that only its owner may write is
// an area: everything else at the name is refused at once, with the reason,
// and never blocks the process (a FIFO would block an open without
// O_NONBLOCK for ever, for root even when its mode is 0600).
TEST_F(SharedMemory, AnythingButAnAreaOfThisUserIsRefusedAtOnce) {
  const uid_t self = ::geteuid();
  constexpr uid_t NOBODY = 65534;
  struct object_case {
    const char* name;
    object_kind kind;
    mode_t mode;
    bool foreign;
    db_error expected;
  };
  const object_case cases[] = {
      {"FIFO 0666 of this user", object_kind::fifo, 0666, false, db_error::area_not_regular},
      {"FIFO 0600 of this user", object_kind::fifo, 0600, false, db_error::area_not_regular},
      {"FIFO 0666 of another user", object_kind::fifo, 0666, true, db_error::area_not_regular},
      {"FIFO 0600 of another user", object_kind::fifo, 0600, true, db_error::area_not_regular},
      {"directory of this user", object_kind::directory, 0700, false, db_error::area_not_regular},
      {"directory of another user", object_kind::directory, 0777, true, db_error::area_not_regular},
      {"symlink of this user to an area", object_kind::symlink, 0, false, db_error::area_not_regular},
      {"symlink of another user to an area", object_kind::symlink, 0, true, db_error::area_not_regular},
      {"socket of this user", object_kind::socket, 0600, false, db_error::area_not_regular},
      {"socket of another user", object_kind::socket, 0666, true, db_error::area_not_regular},
      {"area 0600 of another user", object_kind::regular, 0600, true, db_error::area_foreign_owner},
      {"area 0666 of another user", object_kind::regular, 0666, true, db_error::area_foreign_owner},
      {"area 0666 of this user", object_kind::regular, 0666, false, db_error::area_writable_by_others},
      {"area 0620 of this user", object_kind::regular, 0620, false, db_error::area_writable_by_others},
  };
  int skipped = 0;
  for (const object_case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.foreign && self != 0) {
      ++skipped;  // giving an object to another user needs root
      continue;
    }
    db_delete_shm();
    remove_at(area_path());
    remove_at(area_path("/Vorlaxen_Target"));
    ASSERT_TRUE(make_object_at_name(c.kind, c.mode, c.foreign ? NOBODY : self, tagged_database("AA")))
        << std::strerror(errno);
    struct stat before;
    ASSERT_EQ(::lstat(area_path().c_str(), &before), 0);

    // In a child that is killed if it blocks: the parent must not hang.
    const std::string own = b_;
    const int result = run_in_child(
        [&own] {
          handle_ptr h(db_open(own.c_str()));
          if (!h) return 200;
          if (set_mode(h.get(), LOOKUP_SHARED_MEMORY) != -1) return 201;
          if (h->storage_mode != LOOKUP_FILE_IO) return 202;
          if (answer_tag(h.get(), "1.2.3.4") != "BB") return 203;  // answers from its file
          return static_cast<int>(last_failure().code);
        },
        10);
    EXPECT_EQ(result, static_cast<int>(c.expected)) << (result == CHILD_TIMED_OUT ? "the load blocked" : "exit code");

    // The object is left as it was.
    struct stat after;
    ASSERT_EQ(::lstat(area_path().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    remove_at(area_path());
    remove_at(area_path("/Vorlaxen_Target"));
  }
  if (skipped > 0) std::printf("%d cases of objects of another user need root and were skipped\n", skipped);
}

TEST_F(SharedMemory, DeletingTheNameKeepsMappingsAndALaterLoadFillsANewArea) {
  handle_ptr in_child;
  child_process child({
      [&] {
        in_child = load(a_);
        return in_child && in_child->storage_mode == LOOKUP_SHARED_MEMORY ? 'y' : 'n';
      },
      [&] { return answer_tag(in_child.get(), "1.2.3.4") == "AA" ? 'y' : 'n'; },
      [&] { return answer_tag(in_child.get(), "2400::1") == "AA6" ? 'y' : 'n'; },
  });
  ASSERT_EQ(child.step(), 'y');
  handle_ptr first = load(a_);
  EXPECT_EQ(answer_tag(first.get(), "1.2.3.4"), "AA");

  db_delete_shm();
  EXPECT_FALSE(area_exists());
  EXPECT_EQ(child.step(), 'y');  // the child keeps its mapping and content
  EXPECT_EQ(answer_tag(first.get(), "1.2.3.4"), "AA");

  // A new load makes a new area from its own file.
  handle_ptr second = load(b_);
  EXPECT_EQ(answer_tag(second.get(), "1.2.3.4"), "BB");
  EXPECT_EQ(answer_tag(first.get(), "1.2.3.4"), "AA");
  EXPECT_EQ(child.step(), 'y');
  EXPECT_TRUE(child.finish());
  // db_delete_shm without an area does nothing harmful.
  db_delete_shm();
  db_delete_shm();
}

TEST_F(SharedMemory, AFileReplacedAtItsPathSinceItWasOpenedFillsNoArea) {
  // Opened before the update renamed the new file over it, and choosing
  // shared memory after the old area was removed: the new area must come
  // from the new file, so this handle fills none and reads its own file.
  const std::string live = dir_.write("live.bin", tagged_database("AA"));
  handle_ptr old_file(db_open(live.c_str()));
  ASSERT_TRUE(old_file != nullptr);
  ASSERT_EQ(std::rename(b_.c_str(), live.c_str()), 0);
  EXPECT_EQ(set_mode(old_file.get(), LOOKUP_SHARED_MEMORY), -1);
  EXPECT_EQ(last_failure().code, db_error::file_replaced);
  EXPECT_FALSE(area_exists());
  EXPECT_EQ(answer_tag(old_file.get(), "1.2.3.4"), "AA");

  handle_ptr new_file = load(live);
  EXPECT_EQ(answer_tag(new_file.get(), "1.2.3.4"), "BB");
  // A path that names nothing any more leaves the opened file the only one.
  const std::string gone = dir_.write("gone.bin", tagged_database("CC"));
  db_delete_shm();
  handle_ptr removed(db_open(gone.c_str()));
  ASSERT_TRUE(removed != nullptr);
  ASSERT_EQ(std::remove(gone.c_str()), 0);
  EXPECT_EQ(set_mode(removed.get(), LOOKUP_SHARED_MEMORY), 0);
  EXPECT_EQ(answer_tag(removed.get(), "1.2.3.4"), "CC");
}

TEST_F(SharedMemory, AnAreaOfAnotherLayoutIsReadWithItsOwnHeader) {
  // One file without indexes, one with (and so far larger), each as the
  // area and as the file of the handle that finds the area.
  const std::string plain = dir_.write("plain.bin", tagged_database("AA"));
  const std::string indexed = dir_.write("indexed.bin", tagged_database("BB", true));
  for (const auto& [area_file, own_file] : {std::pair(plain, indexed), std::pair(indexed, plain)}) {
    SCOPED_TRACE("area from " + area_file);
    db_delete_shm();
    make_area(read_file(area_file), 0600, false, true);  // no record: used whatever file opens it
    handle_ptr h = load(own_file);
    handle_ptr reference(db_open(area_file.c_str()));
    ASSERT_TRUE(reference != nullptr);
    EXPECT_EQ(h->header.ipv4_index_base, reference->header.ipv4_index_base);
    EXPECT_EQ(h->header.ipv6_index_base, reference->header.ipv6_index_base);
    for (const char* address : {"1.2.3.4", "2.0.0.1", "2400::1", "0.0.0.1", "255.255.255.255", "ffff::1"}) {
      SCOPED_TRACE(address);
      for (uint32_t mask : {MASK_ALL, MASK_PROXY_STATUS, MASK_COUNTRY_LONG}) {
        EXPECT_EQ(lookup(h.get(), address, mask), lookup(reference.get(), address, mask));
      }
    }
  }
}

TEST_F(SharedMemory, ThreadsLoadingTheSameFileShareOneArea) {
  constexpr int THREADS = 6;
  constexpr int ITERATIONS = 30;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < ITERATIONS; ++i) {
        handle_ptr h(db_open(a_.c_str()));
        if (!h) {
          ++failures;
          return;
        }
        const int32_t mode = (i + t) % 4 == 0 ? LOOKUP_FILE_IO : LOOKUP_SHARED_MEMORY;
        if (set_mode(h.get(), mode) != 0 || h->storage_mode != mode) ++failures;
        for (int k = 0; k < 20; ++k) {
          const std::string v4 = "1." + std::to_string(k) + ".0.1";
          if (answer_tag(h.get(), v4.c_str()) != "AA") ++failures;
          if (answer_tag(h.get(), "2400::1") != "AA6") ++failures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(SharedMemory, FailedFillLeavesNoArea) {
  const std::string empty = dir_.write("empty.bin", {});
  handle_ptr h = load(empty, -1);
  EXPECT_EQ(h->storage_mode, LOOKUP_FILE_IO);
  EXPECT_FALSE(area_exists());
  EXPECT_EQ(lookup(h.get(), "1.2.3.4"), std::nullopt);
  // The next load is not hindered by the failed one.
  handle_ptr a = load(a_);
  EXPECT_EQ(answer_tag(a.get(), "1.2.3.4"), "AA");
}

TEST_F(SharedMemory, ClosingTheLastHandleKeepsTheAreaForTheNextLoad) {
  {
    handle_ptr h = load(a_);
    EXPECT_EQ(answer_tag(h.get(), "1.2.3.4"), "AA");
  }
  EXPECT_TRUE(area_exists());
  handle_ptr h = load(a_);
  EXPECT_EQ(answer_tag(h.get(), "1.2.3.4"), "AA");
}

// Mappings of the area in this process, by the process's map.
int area_mappings() {
  std::ifstream maps("/proc/self/maps");
  int count = 0;
  for (std::string line; std::getline(maps, line);) {
    if (line.find(SHARED_MEMORY_NAME + 1) != std::string::npos) ++count;
  }
  return count;
}

TEST_F(SharedMemory, ReopeningKeepsTheMappingWhileTheNameRefersToTheArea) {
  const void* image = nullptr;
  {
    handle_ptr h = load(a_);
    image = h->file.image;
  }
  EXPECT_EQ(area_mappings(), 1);
  // Choosing the mode reads nothing.
  handle_ptr h(db_open(a_.c_str()));
  ASSERT_TRUE(h != nullptr);
  std::string tag;
  const uint64_t read = bytes_read_during([&] {
    EXPECT_EQ(set_mode(h.get(), LOOKUP_SHARED_MEMORY), 0);
    tag = answer_tag(h.get(), "1.2.3.4");
  });
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(tag, "AA");
  EXPECT_EQ(h->file.image, image);
  handle_ptr second = load(a_);
  EXPECT_EQ(second->file.image, image);
  EXPECT_EQ(area_mappings(), 1);
}

TEST_F(SharedMemory, AnAreaDeletedAndRefilledByAnotherProcessIsUsedAtTheNextOpen) {
  {
    handle_ptr h = load(a_);
    EXPECT_EQ(answer_tag(h.get(), "1.2.3.4"), "AA");
  }
  handle_ptr in_child;
  child_process child({
      [&] {
        db_delete_shm();
        in_child = load(b_);
        return answer_tag(in_child.get(), "1.2.3.4") == "BB" ? 'y' : 'n';
      },
  });
  ASSERT_EQ(child.step(), 'y');
  ASSERT_TRUE(child.finish());
  ASSERT_TRUE(area_exists());
  // The old area's name is gone: its mapping here serves no one any more.
  handle_ptr h = load(b_);
  EXPECT_EQ(answer_tag(h.get(), "1.2.3.4"), "BB");
  EXPECT_EQ(answer_tag(h.get(), "2400::1"), "BB6");
  EXPECT_EQ(area_mappings(), 1);
  // And it is deleted here and filled from this process's file.
  db_delete_shm();
  handle_ptr again = load(a_);
  EXPECT_EQ(answer_tag(again.get(), "1.2.3.4"), "AA");
  EXPECT_EQ(answer_tag(h.get(), "1.2.3.4"), "BB");
}

}  // namespace
}  // namespace vorlaxen::test
