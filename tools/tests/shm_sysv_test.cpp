// vorlaxen-shm --system-v over System V areas that the tests make as the
// plain-PHP package makes them (its mark, then the file's bytes), in an IPC
// namespace of their own (root only): complete, unfinished, left from a
// replaced file, handed over by another user, another program's area, and
// damaged marks; listed as text and JSON, removed by key and all at once.
#include "child_process.h"
#include "sysv_areas.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using vorlaxen::shm::parse_sysv_mark;
using vorlaxen::shm::sysv_mark;

// The user who makes the handed-over area and runs the tool without root's rights. One expected
// note below spells the number out as "uid 65534", so the two must change together.
constexpr uid_t nobody = 65534;

using result = command_result;

// The mark the package writes for the file at path as it is now.
std::string mark_for(const std::string& path, char state) {
  // The mark takes device, inode, size and times from a fresh stat, so it describes the file at
  // the path at the moment of the call. A path that cannot be read gives an empty mark.
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "";
  char head[256];
  std::snprintf(head, sizeof head, "vorlaxen-php 2 %llu %llu %lld %lld %lld %020lld %04zu ",
                static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
                static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtime),
                static_cast<long long>(st.st_ctime), 99999999999LL, path.size());
  // The path is added outside snprintf, so its length is not bound by head. The state is a raw
  // byte (0 or 1), not a digit.
  return head + path + "\n" + state;
}

TEST(SysvMark, ParsesThePackagesMarkAndRefusesDamagedOnes) {
  // The 0004 is the length of "/a/b". The tests append the file's bytes at run time: written in
  // the same literal, "\1" followed by "12345" would be read as the octal escape \112.
  const std::string good = "vorlaxen-php 2 65024 77 5 -3 1799000000 00000000099999999999 0004 /a/b\n\1";
  sysv_mark m;
  ASSERT_TRUE(parse_sysv_mark(good + "12345", good.size() + 5, m));
  EXPECT_EQ(m.device, 65024u);
  EXPECT_EQ(m.inode, 77u);
  EXPECT_EQ(m.file_size, 5u);
  EXPECT_EQ(m.modified, -3);
  EXPECT_EQ(m.filled, 99999999999LL);
  EXPECT_EQ(m.path, "/a/b");
  EXPECT_TRUE(m.complete);
  // The file's bytes begin right after the state byte, so start equals the length of the whole
  // mark.
  EXPECT_EQ(m.start, good.size());
  // The number beside each string is the area size told to the parser, separate from the bytes at
  // hand. The entry with 20 gives a 62-byte mark to an area said to hold only 20.
  const std::vector<std::pair<std::string, uint64_t>> bad = {
      {"", 0},
      {"vorlaxen-php 1 65024 77 5 3 4 ", 64},                                    // an earlier kind
      {"vorlaxen-php 2 65024 77 5 3 4 00000000099999999999 0004 /a/b", 64},      // no newline
      {"vorlaxen-php 2 65024 77 5 3 4 00000000099999999999 0009 /a/b\n\1", 64},  // path past the bytes
      {"vorlaxen-php 2 65024 77 5 3 4 0000000009999999999 0004 /a/b\n\1", 64},   // 19 digits
      {"vorlaxen-php 2 99999999999999999999999 77 5 3 4 00000000099999999999 0004 /a/b\n\1", 128},  // too large
      {"vorlaxen-php 2 65024 -77 5 3 4 00000000099999999999 0004 /a/b\n\1", 64},                    // a negative inode
      {"vorlaxen-php 2 65024 77 5 3 4 00000000099999999999 0004 /a/b\n\1", 20},  // a mark past the area
      {"vorlaxen-php 2 65024 77 5 3 4 00000000099999999999 0004 /a/b\n", 64},    // no state byte
  };
  for (const auto& [bytes, size] : bad) EXPECT_FALSE(parse_sysv_mark(bytes, size, m)) << bytes;
}

class SysvToolTest : public ::testing::Test {
 protected:
  // Stays empty when SetUp skips before making the folder; TearDown still runs then and relies on
  // that.
  std::string dir_;
  // The 300 bytes here are the "300 bytes" and "size":300 that the listings are expected to show.
  std::vector<uint8_t> db_ = std::vector<uint8_t>(300, 7);

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for an IPC namespace of its own";
    // Moves this process into a new, empty namespace that children forked later inherit, so the
    // makers, the tool and the shmget checks all see the same areas. The fixed keys cannot clash
    // with the host's, and the kernel drops the areas once the last process leaves, so TearDown
    // removes only files.
    if (unshare(CLONE_NEWIPC) != 0) GTEST_SKIP() << "no IPC namespace of its own: " << std::strerror(errno);
    std::string t = (std::filesystem::temp_directory_path() / "vorlaxen-sysv-XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir_ = t;
  }

  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  std::string file(const std::string& name) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream is closed at the end of this statement, so a stat that follows sees the
    // full size.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(db_.data()), db_.size());
    return path;
  }

  // An area under key holding bytes, made by maker (another user's area is
  // then handed to root with IPC_SET, as an attacker would); its id.
  int make(int32_t key, const std::string& bytes, int mode = 0600, uid_t maker = 0) {
    // A child makes the area because giving up root cannot be undone in the test process, and
    // because the kernel records the creator from the process that calls shmget.
    const pid_t pid = fork();
    if (pid == 0) {
      // The group goes first: after setuid the process would no longer have the right to change
      // it.
      if (maker != 0 && (setgid(maker) != 0 || setuid(maker) != 0)) _exit(2);
      const int id = shmget(key, bytes.size(), IPC_CREAT | IPC_EXCL | mode);
      // shmat reports failure as -1, not null, so a failed shmget is turned into the same value
      // and one check covers both.
      void* at = id < 0 ? reinterpret_cast<void*>(-1) : shmat(id, nullptr, 0);
      if (at == reinterpret_cast<void*>(-1)) _exit(3);
      std::memcpy(at, bytes.data(), bytes.size());
      shmdt(at);
      struct shmid_ds ds;
      // IPC_STAT comes first because IPC_SET writes owner, group and mode together. Only the owner
      // becomes 0; the creator stays maker, and that difference is what the tool reports.
      if (maker != 0 && (shmctl(id, IPC_STAT, &ds) != 0 || (ds.shm_perm.uid = 0, shmctl(id, IPC_SET, &ds)) != 0)) {
        _exit(4);
      }
      _exit(0);
    }
    // Waiting ensures that the area is filled and detached before the tool lists it, as "attached
    // 0 processes" expects. The area itself outlives its maker.
    const int status = wait_with_timeout(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "making area " << key;
    // Size 0 with no flags only looks the key up; it gives -1 if nothing is there.
    return shmget(key, 0, 0);
  }

  std::string area_bytes(const std::string& path, char state) {
    return mark_for(path, state) + std::string(db_.begin(), db_.end());
  }

  // Runs vorlaxen-shm --system-v (as user as_uid when given).
  result run(std::vector<std::string> args, uid_t as_uid = SAME_USER) {
    args.insert(args.begin(), {VORLAXEN_SHM_BINARY, "--system-v"});
    return run_command(args, dir_, std::nullopt, as_uid);
  }
};

TEST_F(SysvToolTest, ListsThePackagesAreasAndRemovesThem) {
  const std::string live = file("live.bin");
  const std::string replaced = file("replaced.bin");
  const std::string unfinished = file("unfinished.bin");
  const int live_id = make(0x10000001, area_bytes(live, 1));
  const int replaced_id = make(0x10000002, area_bytes(replaced, 1));
  make(0x10000003, area_bytes(unfinished, 0));
  // The bytes are a valid mark for live.bin, so only the creator sets this area apart from the
  // first one.
  const int forged_id = make(0x10000004, area_bytes(live, 1), 0600, nobody);
  const int other_id = make(0x10000005, "another program's bytes");
  make(0x10000006, "vorlaxen-php 2 1 2 3 4 5 00000000099999999999 9999 /x\n\1");  // a path past the area
  ASSERT_GE(other_id, 0);
  // A new file at the path: the old area copies a file the path no longer names.
  file("replaced.bin.new");
  // The new file is made while the old one still exists, which guarantees it another inode;
  // deleting and recreating the path could reuse the old number.
  std::filesystem::rename(replaced + ".new", replaced);

  struct stat st;
  ASSERT_EQ(stat(live.c_str(), &st), 0);
  // The mark's length varies with the path and the digits of the stat values, so the size is
  // computed: mark plus 300.
  const std::string size = std::to_string(mark_for(live, 1).size() + db_.size());
  const std::string file_line =
      " (device " + std::to_string(st.st_dev) + ", inode " + std::to_string(st.st_ino) + ", 300 bytes)\n";
  const result r = run({});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string live_block = "0x10000001 (System V, id " + std::to_string(live_id) +
                                 ")\n  owner     root (uid 0)\n  mode      0600\n  size      " + size +
                                 " bytes\n  attached  0 processes\n  state     complete\n  file      " + live +
                                 file_line;
  // The extra character compared is the empty line after the block, which proves that no note
  // follows for a sound area.
  EXPECT_EQ(r.out.substr(0, live_block.size() + 1), live_block + "\n") << r.out;
  EXPECT_NE(r.out.find("0x10000002 (System V, id " + std::to_string(replaced_id) + ")"), std::string::npos);
  EXPECT_NE(r.out.find("  note      its path names another file now, or none: left from a replaced file (remove it)\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("  state     incomplete\n"), std::string::npos);
  EXPECT_NE(r.out.find("  note      its maker stopped before it was full: the next process fills it again\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("0x10000004 (System V, id " + std::to_string(forged_id) + ")"), std::string::npos);
  EXPECT_NE(r.out.find("  note      made by uid 65534, not its owner: the package refuses it\n"), std::string::npos);
  EXPECT_EQ(r.out.find("0x10000005"), std::string::npos) << "another program's area is listed";
  EXPECT_EQ(r.out.find("0x10000006"), std::string::npos) << "a damaged mark is listed";

  const result j = run({"list", "--json"});
  EXPECT_EQ(j.status, 0) << j.err;
  const std::string live_json =
      "{\"list\":\"/proc/sysvipc/shm\",\"areas\":[{\"key\":\"0x10000001\",\"id\":" + std::to_string(live_id) +
      ",\"uid\":0,\"user\":\"root\",\"creator\":0,\"mode\":\"0600\",\"size\":" + size +
      ",\"attached\":0,\"state\":\"complete\",\"file\":{\"path\":\"" + live +
      "\",\"device\":" + std::to_string(st.st_dev) + ",\"inode\":" + std::to_string(st.st_ino) +
      ",\"size\":300,\"at_path\":true},\"notes\":[]},";
  EXPECT_EQ(j.out.substr(0, live_json.size()), live_json) << j.out;
  EXPECT_NE(j.out.find("\"key\":\"0x10000002\""), std::string::npos);
  EXPECT_NE(j.out.find("\"at_path\":false"), std::string::npos);

  // Another user sees none of root's areas and removes none.
  const result other = run({}, nobody);
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(other.out, "no System V areas of the plain-PHP package\n");
  const result refused = run({"remove", "0x10000001"}, nobody);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("cannot remove 0x10000001: "), std::string::npos) << refused.err;
  // Looked up as root in the same namespace: the refused removal left the area in place.
  EXPECT_GE(shmget(0x10000001, 0, 0), 0);

  const result by_key = run({"remove", "0x10000002"});
  EXPECT_EQ(by_key.status, 0) << by_key.err;
  // 8 characters of "removed ", 10 of the key and the newline make 19; whatever the tool prints
  // after that is not checked here.
  EXPECT_EQ(by_key.out.substr(0, 19), "removed 0x10000002\n");
  EXPECT_LT(shmget(0x10000002, 0, 0), 0);
  const result not_ours = run({"remove", "0x10000005", "--json"});
  EXPECT_EQ(not_ours.status, 1);
  // With --json a failed removal is reported on standard output, while the exit status is still 1.
  EXPECT_EQ(not_ours.out,
            "{\"removed\":[],\"failed\":[{\"key\":\"0x10000005\",\"error\":"
            "\"no area of the plain-PHP package under this key\"}]}\n");
  const result all = run({"remove", "--all", "--json"});
  EXPECT_EQ(all.status, 0) << all.err;
  // 0x10000002 is absent because it was removed by key above. The unfinished area and the one made
  // by another user go too.
  EXPECT_EQ(all.out, "{\"removed\":[\"0x10000001\",\"0x10000003\",\"0x10000004\"],\"failed\":[]}\n");
  // Another program's area and the damaged one stay.
  EXPECT_GE(shmget(0x10000005, 0, 0), 0);
  EXPECT_GE(shmget(0x10000006, 0, 0), 0);
  EXPECT_EQ(run({}).out, "no System V areas of the plain-PHP package\n");
  EXPECT_EQ(run({"remove", "--all"}).out, "no areas to remove\n");

  const result usage = run({"remove", "0x1"});
  // Status 2 stands for a command line that the tool turns down, as against 1 above for a removal
  // that failed.
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(run({"remove"}).status, 2);
  EXPECT_EQ(run({"list", "--all"}).status, 2);
}

}  // namespace
