// vorlaxen-shm run as a command over areas that the tests make in /dev/shm:
// every state an area can be in (complete, incomplete, held by its filler,
// something else under an area's name, another user's), listed as text and
// JSON and removed by name or all at once, and its usage errors. Runs only
// where /dev/shm holds no other areas of vorlaxen (a /dev/shm of its own).
#include "check.h"
#include "child_process.h"
#include "dir_entries.h"
#include "internal.h"
#include "search_index.h"
#include "shm_layout.h"
#include "vorlaxen.h"
#include "writer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace w = vorlaxen::writer;

namespace {

const std::string shm = "/dev/shm/";
const char after_removal[] =
    "processes that have a removed area mapped keep it until they close the database; "
    "the next process that chooses shared memory fills a new one\n";
constexpr uid_t nobody = 65534;

using result = command_result;

bool exists(const std::string& name) {
  struct stat st;
  return lstat((shm + name).c_str(), &st) == 0;
}

std::string owner_text(uid_t uid) {
  const passwd* pw = getpwuid(uid);
  const std::string id = "uid " + std::to_string(uid);
  return pw != nullptr ? std::string(pw->pw_name) + " (" + id + ")" : id;
}

std::string user_json(uid_t uid) {
  const passwd* pw = getpwuid(uid);
  return pw != nullptr ? "\"" + std::string(pw->pw_name) + "\"" : "null";
}

// A small type 10 database dated 2026-12-22: one IPv4 and one IPv6 row (and
// the closing rows, which the header does not count).
std::vector<uint8_t> database_bytes() {
  w::options o;
  o.year = 26;
  o.month = 12;
  o.day = 22;
  w::database_writer db(o);
  std::string error;
  w::field_texts f;
  for (int i = 0; i < w::FIELD_COUNT; ++i) f[i] = "x";
  f[w::COUNTRY_SHORT] = "US";
  EXPECT_TRUE(db.add_ipv4(0, f, error)) << error;
  EXPECT_TRUE(db.add_ipv6(w::ipv6_address{}, f, error)) << error;
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(db.build(bytes, error)) << error;
  return bytes;
}

enum class setup { complete, incomplete, held, fifo, foreign, open_to_all, unsound };

// One area that a test makes, what vorlaxen-shm lists for it and what a user
// other than its owner sees of it.
struct area_case {
  std::string name;
  setup how;
  uid_t owner;
  std::string mode;
  uint64_t size;
  std::string state_text;
  std::string state_key;
  std::string database_text;  // "" for none
  std::string database_json;  // "null" for none
  std::vector<std::string> notes;
};

class ShmToolTest : public ::testing::Test {
 protected:
  std::string dir_;
  std::vector<std::string> made_;
  std::vector<int> held_;  // descriptors of the areas that a "filler" holds
  std::vector<uint8_t> db_ = database_bytes();
  uid_t self_ = geteuid();

  void SetUp() override {
    for (const std::string& n : dir_entries(shm)) {
      if (n.rfind("Vorlaxen_", 0) == 0) GTEST_SKIP() << "/dev/shm holds " << n << ": run in a /dev/shm of its own";
    }
    std::string t = (std::filesystem::temp_directory_path() / "vorlaxen-shm-XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir_ = t;
  }

  void TearDown() override {
    for (int fd : held_) close(fd);
    for (const std::string& n : made_) unlink((shm + n).c_str());
    if (dir_.empty()) return;
    for (const std::string& n : dir_entries(dir_)) unlink((dir_ + "/" + n).c_str());
    rmdir(dir_.c_str());
  }

  // Writes the test database to path and opens it in shared memory, in an
  // area of its own that the library fills; h and the area's name.
  void open_in_file_area(const std::string& path, const vorlaxen::db_options* options, vorlaxen::db_handle*& h,
                         std::string& name) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(db_.data(), 1, db_.size(), f), db_.size());
    std::fclose(f);
    h = vorlaxen::db_open(path.c_str(), nullptr, options);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(vorlaxen::db_use_file_area(h), 0);
    ASSERT_EQ(vorlaxen::db_set_lookup_mode(h, vorlaxen::LOOKUP_SHARED_MEMORY), 0);
    vorlaxen::db_info info;
    vorlaxen::db_get_info(h, info);
    name = info.area_name;
  }

  std::string per_file(uid_t uid, int n) const {
    char name[64];
    std::snprintf(name, sizeof name, "Vorlaxen_%u_%016x_%x", static_cast<unsigned>(uid), 0xabc00 + n, 0x5eed + n);
    return name;
  }

  void write_area(const std::string& name, const std::vector<uint8_t>& bytes, mode_t mode, bool hold) {
    const int fd = open((shm + name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << name;
    made_.push_back(name);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(fchmod(fd, mode), 0);
    if (hold) {
      ASSERT_EQ(flock(fd, LOCK_EX), 0);
      held_.push_back(fd);
    } else {
      close(fd);
    }
  }

  void make(const area_case& c) {
    std::vector<uint8_t> bytes = db_;
    switch (c.how) {
      case setup::complete:
      case setup::open_to_all:
        bytes.push_back(1);
        return write_area(c.name, bytes, c.how == setup::open_to_all ? 0666 : 0600, false);
      case setup::incomplete: bytes.push_back(0); return write_area(c.name, bytes, 0600, false);
      case setup::held:  // a filler that has just begun: empty, locked
        return write_area(c.name, {}, 0600, true);
      case setup::unsound:
        bytes.assign(40, 0);
        bytes[0] = 200;
        bytes[2] = 150;  // a year that two digits cannot hold
        bytes.push_back(1);
        return write_area(c.name, bytes, 0600, false);
      case setup::fifo:
        ASSERT_EQ(mkfifo((shm + c.name).c_str(), 0600), 0);
        made_.push_back(c.name);
        return;
      case setup::foreign: {
        bytes.push_back(1);
        write_area(c.name, bytes, 0600, false);
        ASSERT_EQ(chown((shm + c.name).c_str(), nobody, nobody), 0);
        return;
      }
    }
  }

  // Every case that this user can make, sorted by name as the tool lists them.
  std::vector<area_case> cases() {
    const uint64_t area = db_.size() + 1;
    const std::string db_text = "type 10, 12 columns, 2026-12-22, 1 IPv4 row, 1 IPv6 row";
    const std::string db_json =
        R"({"type":10,"columns":12,"date":"2026-12-22","ipv4_rows":1,"ipv6_rows":1,"sound":true})";
    const std::string incomplete_note =
        "incomplete: its filler stopped before the end; the next process of its owner that chooses shared "
        "memory replaces it";
    std::vector<uint8_t> bad(40, 0);
    bad[0] = 200;
    bad[2] = 150;
    // The readers' own header check says why.
    vorlaxen::db_failure refused;
    vorlaxen::db_check_header_values(vorlaxen::db_read_header(bad.data(), 29), bad.size(), &refused);
    char reason[256];
    const std::string bad_problem = vorlaxen::db_failure_text(refused, reason, sizeof reason);
    std::vector<area_case> all = {
        {per_file(self_, 1), setup::complete, self_, "0600", area, "complete", "complete", db_text, db_json, {}},
        {per_file(self_, 2),
         setup::incomplete,
         self_,
         "0600",
         area,
         "incomplete",
         "incomplete",
         "",
         "null",
         {incomplete_note}},
        {per_file(self_, 3),
         setup::held,
         self_,
         "0600",
         0,
         "being filled (its filler holds the lock)",
         "being_filled",
         "",
         "null",
         {}},
        {per_file(self_, 4),
         setup::fifo,
         self_,
         "0600",
         0,
         "not an area (fifo)",
         "not_an_area",
         "",
         "null",
         {"not an area (a fifo): processes that choose shared memory refuse it; remove it by name"}},
        {per_file(self_, 5),
         setup::open_to_all,
         self_,
         "0666",
         area,
         "complete",
         "complete",
         db_text,
         db_json,
         {"writable by other users than its owner: every process refuses it"}},
        {per_file(self_, 6),
         setup::unsound,
         self_,
         "0600",
         41,
         "complete",
         "complete",
         "type 200, 0 columns, no date (year 150), 0 IPv4 rows, 0 IPv6 rows",
         R"({"type":200,"columns":0,"date":null,"ipv4_rows":0,"ipv6_rows":0,"sound":false})",
         {"holds no sound database: " + bad_problem}},
    };
    if (self_ == 0) {
      // A name made for this user, taken by another.
      all.push_back({per_file(self_, 8),
                     setup::foreign,
                     nobody,
                     "0600",
                     area,
                     "complete",
                     "complete",
                     db_text,
                     db_json,
                     {"another user's area: named for uid 0 but owned by uid " + std::to_string(nobody) +
                      "; the processes it is named for cannot use it (the database object falls back to a private "
                      "copy): remove it as root (vorlaxen-shm remove /" +
                      per_file(self_, 8) + ")"}});
      all.push_back(
          {per_file(nobody, 7), setup::foreign, nobody, "0600", area, "complete", "complete", db_text, db_json, {}});
    }
    area_case machine{"Vorlaxen_Shm", setup::complete, self_,   "0600",  area,
                      "complete",     "complete",      db_text, db_json, {}};
    if (self_ == 0) {
      machine.notes.push_back(
          "owned by root: processes of other users cannot use it (remove it as root: vorlaxen-shm remove "
          "/Vorlaxen_Shm)");
    }
    all.push_back(machine);
    return all;
  }

  static std::string text_block(const area_case& c, bool shown) {
    std::string s = "/" + c.name + "\n  owner     " + owner_text(c.owner) + "\n  mode      " + c.mode +
                    "\n  size      " + std::to_string(c.size) + (c.size == 1 ? " byte" : " bytes") + "\n  state     " +
                    (shown ? c.state_text : "not shown (another user's area: root sees it)") + "\n";
    if (shown && !c.database_text.empty()) s += "  database  " + c.database_text + "\n";
    // Written by hand, without the record: no search structure.
    if (shown && c.state_key == "complete") s += "  search    none (searched through the file's index)\n";
    for (const std::string& n : c.notes) {
      // What the folder shows of an area is said to every user.
      const bool from_folder =
          n.rfind("owned by root", 0) == 0 || n.rfind("not an area", 0) == 0 || n.rfind("writable", 0) == 0;
      if (shown || from_folder) s += "  note      " + n + "\n";
    }
    return s;
  }

  static std::string json_object(const area_case& c) {
    std::string s =
        "{\"name\":\"/" + c.name + "\",\"kind\":\"" + (c.how == setup::fifo ? "fifo" : "area") +
        "\",\"uid\":" + std::to_string(c.owner) + ",\"user\":" + user_json(c.owner) + ",\"mode\":\"" + c.mode +
        "\",\"size\":" + std::to_string(c.size) + ",\"state\":\"" + c.state_key + "\",\"database\":" + c.database_json +
        (c.state_key == "complete" ? ",\"search_structure\":0,\"search_structure_serves\":false" : "") + ",\"notes\":[";
    for (size_t i = 0; i < c.notes.size(); ++i) s += (i > 0 ? ",\"" : "\"") + c.notes[i] + "\"";
    return s + "]}";
  }

  // Runs vorlaxen-shm (as user as_uid when given, which needs root).
  result run(std::vector<std::string> args, uid_t as_uid = SAME_USER) {
    args.insert(args.begin(), VORLAXEN_SHM_BINARY);
    return run_command(args, dir_, std::nullopt, as_uid);
  }
};

TEST_F(ShmToolTest, ListsEveryKindOfAreaAsTextAndJson) {
  const std::vector<area_case> all = cases();
  for (const area_case& c : all) make(c);
  // Neither a name outside the patterns nor a file elsewhere is listed.
  const std::vector<uint8_t> complete(db_.size() + 1, 1);
  write_area("Vorlaxen_x1", complete, 0600, false);
  write_area("vorlaxen_1", complete, 0600, false);

  std::string text;
  std::string json = R"({"folder":"/dev/shm","areas":[)";
  for (size_t i = 0; i < all.size(); ++i) {
    text += (i > 0 ? "\n" : "") + text_block(all[i], true);
    json += (i > 0 ? "," : "") + json_object(all[i]);
  }
  json += "]}\n";
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"list"}}) {
    const result r = run(args);
    EXPECT_EQ(r.status, 0) << r.err << " (-1: ended by its alarm)";
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, text);
  }
  const result j = run({"list", "--json"});
  EXPECT_EQ(j.status, 0) << j.err;
  EXPECT_EQ(j.out, json);
  // Listing changed nothing: the filler still holds its lock alone.
  for (const area_case& c : all) EXPECT_TRUE(exists(c.name)) << c.name;
  ASSERT_FALSE(held_.empty());
  EXPECT_EQ(flock(held_[0], LOCK_EX | LOCK_NB), 0);
}

// Another user sees the names, owners, modes and sizes of root's areas but
// not their state or content, and cannot remove them; --all removes only
// that user's own areas.
TEST_F(ShmToolTest, AnotherUserSeesOnlyOwnerAndSizeAndRemovesOnlyItsOwn) {
  if (self_ != 0) GTEST_SKIP() << "needs root to run the tool as another user";
  const std::vector<area_case> all = cases();
  for (const area_case& c : all) make(c);
  std::string text;
  for (size_t i = 0; i < all.size(); ++i) {
    const bool own = all[i].owner == nobody;
    text += (i > 0 ? "\n" : "") + text_block(all[i], own || all[i].how == setup::fifo);
  }
  const result r = run({}, nobody);
  ASSERT_NE(r.status, 127) << "the tool cannot be run as uid " << nobody;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, text);

  const result refused = run({"remove", "/Vorlaxen_Shm"}, nobody);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("cannot remove /Vorlaxen_Shm: Permission denied (owned by root (uid 0): "
                             "only its owner or root may remove it)"),
            std::string::npos)
      << refused.err;
  EXPECT_TRUE(exists("Vorlaxen_Shm"));

  const result mine = run({"remove", "--all"}, nobody);
  EXPECT_EQ(mine.status, 0) << mine.err;
  // Its own: the area it took under a name made for root too.
  EXPECT_EQ(mine.out, "removed /" + per_file(self_, 8) + "\nremoved /" + per_file(nobody, 7) + "\nleft " +
                          std::to_string(all.size() - 3) +
                          " areas of other users (only their owners or root may remove them)\n" + after_removal);
  for (const area_case& c : all) EXPECT_EQ(exists(c.name), c.owner != nobody) << c.name;
}

// An area the library filled says which file it holds, and is marked once
// its path names another file.
TEST_F(ShmToolTest, ShowsTheFileAnAreaWasFilledFrom) {
  const std::string path = dir_ + "/db.bin";
  std::string name;
  vorlaxen::db_handle* h = nullptr;
  ASSERT_NO_FATAL_FAILURE(open_in_file_area(path, nullptr, h, name));
  const result listed = run({});
  EXPECT_NE(listed.out.find(name + "\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("  file      " + path + "\n"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("no longer at that path"), std::string::npos) << listed.out;
  // Another file at the path.
  const std::string next = dir_ + "/next.bin";
  ASSERT_EQ(std::rename(path.c_str(), next.c_str()), 0);
  const result moved = run({"--json"});
  EXPECT_NE(moved.out.find("\"file\":{\"path\":\"" + path + "\",\"at_path\":false,\"name_matches\":true}"),
            std::string::npos)
      << moved.out;
  EXPECT_NE(moved.out.find("its file is no longer at that path"), std::string::npos) << moved.out;
  vorlaxen::db_close(h);
  ::shm_unlink(name.c_str());
  std::remove(next.c_str());
}

// An area whose name was not made from the file its record names (copied
// under another file's name, or forged by whoever may write it) is said to
// be no area of that file; a relative path is recorded made absolute, as
// its name was made.
TEST_F(ShmToolTest, MarksAnAreaWhoseRecordIsNotOfItsName) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  std::string name;
  vorlaxen::db_handle* h = nullptr;
  open_in_file_area("db.bin", nullptr, h, name);
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_NE(h, nullptr);
  made_.push_back(name.substr(1));
  std::ifstream in(shm + name.substr(1), std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty());
  const std::string copy = per_file(self_, 7);
  write_area(copy, bytes, 0600, false);
  const result listed = run({});
  const std::string path = dir_ + "/db.bin";
  EXPECT_NE(listed.out.find(name.substr(1) + "\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("  file      " + path + "\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("  file      " + path + " (recorded, but not the file the name was made for)\n"),
            std::string::npos)
      << listed.out;
  const std::string note = "its record names a file its name was not made from";
  const size_t first = listed.out.find(note);
  EXPECT_NE(first, std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find(note, first + 1), std::string::npos) << "one of the two areas only: " << listed.out;
  const result json = run({"--json"});
  EXPECT_NE(json.out.find("\"file\":{\"path\":\"" + path + "\",\"at_path\":true,\"name_matches\":true}"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"file\":{\"path\":\"" + path + "\",\"at_path\":true,\"name_matches\":false}"),
            std::string::npos)
      << json.out;
  vorlaxen::db_close(h);
}

// An area filled with the search structure shows its size; one whose
// structure's header no longer matches is said to be searched without it.
TEST_F(ShmToolTest, ShowsTheSearchStructureAnAreaHolds) {
  const std::string path = dir_ + "/db.bin";
  vorlaxen::db_options options;
  options.search_structure = vorlaxen::search_structure_choice::always;
  std::string name;
  vorlaxen::db_handle* h = nullptr;
  ASSERT_NO_FATAL_FAILURE(open_in_file_area(path, &options, h, name));
  const uint64_t size =
      h->file.search.base != nullptr
          ? reinterpret_cast<const vorlaxen::detail::search_index::header*>(h->file.search.base)->total_size
          : 0;
  ASSERT_NE(size, 0u);
  const result listed = run({});
  EXPECT_NE(listed.out.find("  search    structure of " + std::to_string(size) + " bytes\n"), std::string::npos)
      << listed.out;
  const result json = run({"--json"});
  EXPECT_NE(json.out.find(",\"search_structure\":" + std::to_string(size) + ",\"search_structure_serves\":true,"),
            std::string::npos)
      << json.out;
  // Another version of the structure in the area.
  const int fd = ::shm_open(name.c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  const uint32_t version = vorlaxen::detail::search_index::VERSION + 1;
  const off_t at = static_cast<off_t>(vorlaxen::shm_layout::search_offset(db_.size()) + 8);
  ASSERT_EQ(::pwrite(fd, &version, sizeof version, at), static_cast<ssize_t>(sizeof version));
  ::close(fd);
  const result other = run({"--json"});
  EXPECT_NE(other.out.find("\"search_structure_serves\":false"), std::string::npos) << other.out;
  EXPECT_NE(other.out.find("its search structure is of another version or not of its file"), std::string::npos)
      << other.out;
  vorlaxen::db_close(h);
  ::shm_unlink(name.c_str());
}

TEST_F(ShmToolTest, RemovesEachKindByName) {
  const std::vector<area_case> all = cases();
  for (const area_case& c : all) make(c);
  for (size_t i = 0; i < all.size(); ++i) {
    const area_case& c = all[i];
    SCOPED_TRACE(c.name);
    // Both spellings: as listed, and as the folder holds it.
    const std::string arg = i % 2 == 0 ? "/" + c.name : c.name;
    const result r = run({"remove", arg});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "removed /" + c.name + "\n" + after_removal);
    EXPECT_FALSE(exists(c.name));
    for (size_t k = i + 1; k < all.size(); ++k) EXPECT_TRUE(exists(all[k].name)) << all[k].name;
  }
  // A name is shown safely for a terminal (as the listing shows it).
  const result gone = run({"remove", "/Vorlaxen_Shm", "Vorlaxen_1\x1b[2J"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.out, "");
  EXPECT_EQ(gone.err,
            "vorlaxen-shm: cannot remove /Vorlaxen_Shm: no such area\n"
            "vorlaxen-shm: cannot remove /Vorlaxen_1\\x1b[2J: no such area\n");
}

// --all removes every area (as root, other users' too) and leaves what is
// no area to be removed by name.
TEST_F(ShmToolTest, RemovesAllAreasAsTextAndJson) {
  const result none = run({"remove", "--all"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "no areas to remove\n");
  const result empty = run({"--json"});
  EXPECT_EQ(empty.out, "{\"folder\":\"/dev/shm\",\"areas\":[]}\n");
  EXPECT_EQ(run({}).out, "no vorlaxen shared-memory areas in /dev/shm\n");

  const std::vector<area_case> all = cases();
  for (const area_case& c : all) make(c);
  std::string removed;
  std::string fifo;
  for (const area_case& c : all) {
    if (c.how == setup::fifo) {
      fifo = c.name;
    } else {
      removed += (removed.empty() ? "\"/" : ",\"/") + c.name + "\"";
    }
  }
  const result r = run({"remove", "--all", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"removed\":[" + removed + "],\"failed\":[],\"left_to_other_users\":0}\n");
  for (const area_case& c : all) EXPECT_EQ(exists(c.name), c.how == setup::fifo) << c.name;

  const result by_name = run({"remove", "--json", fifo, "Vorlaxen_Shm"});
  EXPECT_EQ(by_name.status, 1);
  EXPECT_EQ(by_name.out, "{\"removed\":[\"/" + fifo +
                             "\"],\"failed\":[{\"name\":\"/Vorlaxen_Shm\",\"error\":\"no such area\"}],"
                             "\"left_to_other_users\":0}\n");
  EXPECT_FALSE(exists(fifo));
}

TEST_F(ShmToolTest, UsageErrorsRemoveNothing) {
  const area_case machine{"Vorlaxen_Shm", setup::complete, self_, "0600", 0, "", "", "", "", {}};
  make(machine);
  struct usage_case {
    std::vector<std::string> args;
    std::string message;
  };
  const usage_case cases[] = {
      {{"remove"}, "remove needs the names of areas or --all"},
      {{"remove", "--all", "/Vorlaxen_Shm"}, "remove takes names or --all, not both"},
      {{"remove", "/Vorlaxen_Shm", "passwd"}, "not the name of a vorlaxen area: passwd"},
      {{"remove", "/Vorlaxen_Shm", "Vorlaxen_1/../../etc/passwd"}, "not the name of a vorlaxen area: Vorlaxen_1/"},
      {{"remove", "Vorlaxen_"}, "not the name of a vorlaxen area: Vorlaxen_ "},
      {{"remove", "Vorlaxen_x"}, "not the name of a vorlaxen area: Vorlaxen_x "},
      {{"remove", "//Vorlaxen_Shm"}, "not the name of a vorlaxen area: //Vorlaxen_Shm"},
      {{"delete", "/Vorlaxen_Shm"}, "unknown command delete"},
      {{"list", "--all"}, "--all goes with remove"},
      {{"list", "/Vorlaxen_Shm"}, "list takes no names"},
      {{"--bogus"}, "unknown option --bogus"},
  };
  for (const usage_case& c : cases) {
    SCOPED_TRACE(c.message);
    const result r = run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("vorlaxen-shm: " + c.message, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("usage: vorlaxen-shm"), std::string::npos);
    EXPECT_TRUE(exists("Vorlaxen_Shm"));
  }
  const result help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: vorlaxen-shm [list] [--json]\n", 0), 0u);
  const result version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("vorlaxen-shm ", 0), 0u) << version.out;
}

}  // namespace
