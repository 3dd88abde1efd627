// vorlaxen-update [--config FILE] [--json] [--dry-run]: fetches a new
// database file as its configuration says, checks it, and puts it in place
// of the live file. Exit 0 replaced or unchanged, 1 failed (the live file
// untouched), 2 bad usage or configuration.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "build_tool.h"
#include "check.h"
#include "database_file.h"
#include "download.h"
#include "format.h"
#include "sha256.h"
#include "shm_layout.h"
#include "text_escape.h"
#include "tool_version.h"
#include "update_config.h"
#include "vorlaxen.h"

namespace {

using vorlaxen::update::config;

// Printed on standard output for --help, and on standard error after the message when
// usage_error() refuses the command line.
const char usage[] =
    "usage: vorlaxen-update [--config FILE] [--json] [--dry-run]\n"
    "Downloads a new database file (or CSV files to build one) over HTTPS, checks\n"
    "its checksum and its structure, and renames it over the live file, keeping\n"
    "the old one as FILE.previous; removes the functions' shared-memory area when\n"
    "it was filled from the old file. One run at a time per live file.\n"
    "  --config FILE  the configuration (default /etc/vorlaxen/update.conf)\n"
    "  --json         the summary as one JSON object\n"
    "  --dry-run      download and check, but leave the live file as it is\n"
    "  --version      the version\n"
    "Exit status: 0 replaced or unchanged, 1 failed (the live file is untouched),\n"
    "2 bad usage or configuration.\n";

// Largest CSV download: well above any public data set.
constexpr uint64_t MAX_CSV_BYTES = uint64_t{16} << 30;
// The checksum file is kept in memory as one string, so its limit is small: 1 << 20 is 1,048,576
// bytes, room for about ten thousand lines of 100 bytes.
constexpr uint64_t MAX_CHECKSUM_BYTES = 1 << 20;

// Only passes the stop on to the download code. A download under way then gives a failure, so the
// run ends by the usual path: temp_file's destructor removes the partial file and main returns 1.
void on_signal(int) { vorlaxen::update::stop_downloads(); }

// Expects a path with a slash in it, which parse_config ensures by taking only absolute ones.
// "/data/geo.bin" gives "/data"; for "/geo.bin" the slash is at 0 and the substring would be
// empty, so the root is returned by hand.
std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}
std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The last part of a URL's path, as a checksum file names the file.
std::string url_file_name(const std::string& url) {
  // The query goes first, since it may hold slashes of its own: "/dl/geo.bin?x=a/b" becomes
  // "/dl/geo.bin" and then "geo.bin". With no slash at all, rfind gives npos, npos + 1 wraps to 0,
  // and the whole text is the name.
  std::string u = url.substr(0, url.find_first_of("?#"));
  return u.substr(u.rfind('/') + 1);
}

// What the run did, for the summary.
struct outcome {
  // Starts as failed, so a run that stops before install() sets another word counts as a failure.
  // main takes the exit status and the output stream from this string, and the summaries compare
  // it too, so a new word needs a look at all of them.
  std::string result = "failed";  // replaced, unchanged, checked (dry run), failed
  std::string step;               // where it failed
  std::string error;
  std::string source;
  // Summed over the data files; tries spent on the checksum file are not counted.
  int tries = 0;
  // Each download writes its own size here, and a CSV build replaces that with the size of the
  // built file.
  uint64_t bytes = 0;
  std::string sha256;
  // Set as soon as check() has a report, even when the file then proves unsound, so a failed run's
  // JSON can still describe what was fetched.
  bool have_header = false;
  vorlaxen::db_header header;
  bool proxy_data = false;
  std::string previous;
  // Stays empty unless a live file was replaced and a shared area is configured; the JSON then
  // shows null for the area.
  std::string area;
  bool area_removed = false;
  std::string area_note;
};

// Temporary files beside the live file, removed unless kept.
struct temp_file {
  // Filled in only once the file exists, so after a failed make_temp() the destructor has nothing
  // to unlink.
  std::string path;
  int fd = -1;
  bool keep = false;
  // The object owns both the descriptor and the name. A copy would close and unlink them a second
  // time, so pass it by reference and do not let a container of them grow.
  ~temp_file() {
    if (fd >= 0) ::close(fd);
    if (!path.empty() && !keep) ::unlink(path.c_str());
  }
};

// mkostemp writes the chosen name into the pattern itself and creates the file with mode 0600:
// "/data/.geo.bin.update-" may become "/data/.geo.bin.update-a1B2c3". The prefix must lie in the
// live file's folder, because the final rename works only within one file system.
bool make_temp(const std::string& prefix, temp_file& t, std::string& error) {
  std::string pattern = prefix + "XXXXXX";
  t.fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (t.fd < 0) {
    error = "cannot make a file in " + folder_of(prefix) + ": " + std::strerror(errno);
    return false;
  }
  t.path = pattern;
  return true;
}

// Leftovers of runs that were killed: their names begin with the prefix.
void remove_leftovers(const std::string& folder, const std::string& name_prefix) {
  std::string command;
  // A folder that cannot be opened is passed over in silence, as is a file that cannot be removed:
  // leftovers take up space but do not stop an update.
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const struct dirent* e = ::readdir(d)) {
      // Also catches the "previous" link that install() makes under the same prefix, should a run
      // die between the link and its rename.
      if (std::strncmp(e->d_name, name_prefix.c_str(), name_prefix.size()) == 0) {
        ::unlinkat(::dirfd(d), e->d_name, 0);
      }
    }
    ::closedir(d);
  }
}

// The expected checksum of the file named file_name from a checksum file in
// sha256sum's form ("HEX  name" or "HEX *name" lines); a file of one line
// serves whatever it names.
bool checksum_for(const std::string& text, const std::string& file_name, std::string& hex, std::string& error) {
  std::istringstream in(text);
  std::vector<std::pair<std::string, std::string>> entries;
  for (std::string line; std::getline(in, line);) {
    // Without this, a file with CRLF line ends would give names that end in a carriage return and
    // match no URL.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string digest;
    std::string name;
    // Blank lines are skipped; they make no entry and no error.
    if (!(words >> digest)) continue;
    // The rest of the line is taken whole, so a name with spaces inside survives; only the blanks
    // and the star before it are cut off. A line with a digest alone gets an empty name.
    std::getline(words, name);
    const size_t start = name.find_first_not_of(" \t*");
    name = start == std::string::npos ? "" : name.substr(start);
    for (char& c : digest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // One malformed line refuses the whole list, even if another line names the file. An HTML
    // error page served in place of the list therefore ends here and not as a missing name.
    if (digest.size() != 64 || digest.find_first_not_of("0123456789abcdef") != std::string::npos) {
      error = "the checksum file holds no SHA-256 (64 hex digits) in the line: " + line.substr(0, 80);
      return false;
    }
    entries.emplace_back(digest, name);
  }
  if (entries.size() == 1) {
    hex = entries[0].first;
    return true;
  }
  for (const auto& [digest, name] : entries) {
    // A listed name may carry folders: "./out/geo.csv" also serves "geo.csv". When a name is
    // listed twice, the first line wins.
    if (name == file_name || url_file_name(name) == file_name) {
      hex = digest;
      return true;
    }
  }
  error = entries.empty() ? "the checksum file is empty" : "the checksum file names no " + file_name;
  return false;
}

// The identity of the file a path names now (links followed).
bool identity_at(const std::string& path, vorlaxen::db_file_identity& id) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // Times are folded into whole nanoseconds: 5 s and 7 ns become 5,000,000,007.
  id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
        static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
        static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
  return true;
}

// Whether the shared area's record says it was filled from the file old.
bool area_filled_from(const std::string& name, const vorlaxen::db_file_identity& old, std::string& note) {
  char where[256];
  if (!vorlaxen::shm_layout::name_path(name.c_str(), where, sizeof where)) return false;
  // O_NOFOLLOW refuses a symbolic link in the area's place, and O_NONBLOCK keeps the open from
  // hanging on a FIFO; the S_ISREG test below then turns away what is not a plain file.
  const int fd = ::open(where, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool filled = false;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const auto size = static_cast<uint64_t>(st.st_size);
    // The record is read from just before the area's last byte. With a size of 1000 and a tail of
    // 100, the read starts at 899 and covers bytes 899 to 998, leaving out byte 999. A tail of 0
    // means there is nothing to read.
    const uint64_t tail = vorlaxen::shm_layout::tail_length(size);
    std::vector<uint8_t> bytes(tail);
    const bool read =
        tail != 0 && ::pread(fd, bytes.data(), tail, static_cast<off_t>(size - 1 - tail)) == static_cast<ssize_t>(tail);
    const vorlaxen::shm_layout::area_source s = vorlaxen::shm_layout::source_of(read ? bytes.data() : nullptr, size);
    filled = s.recorded && s.file.same_inode(old);
    // The note lets the caller tell an area without a record from one filled from another file, as
    // both return false.
    if (!s.recorded) note = "it records no file (filled by an earlier version): left alone";
  }
  ::close(fd);
  return filled;
}

// Carries out one update: lock, fetch, check, install. Each step returns true to go on, or records
// the reason with fail() and returns false, and out_ collects the facts for the summary along the
// way. The live path is changed only by the rename in install(), and no failure is reported after
// it. An object is meant for a single run(), since out_ and the lock descriptor are not reset.
class updater {
 public:
  updater(const config& c, bool dry_run) : c_(c), dry_run_(dry_run) {}

  outcome run() {
    // parse_config accepts either url or at least one csv_url, so front() has an element here.
    // With several CSV files only the first is named as the source.
    out_.source = c_.url.empty() ? c_.csv_urls.front() : c_.url;
    const std::string folder = folder_of(c_.path);
    const std::string name = name_of(c_.path);
    prefix_ = folder + "/." + name + ".update-";
    struct stat st {};
    // The folder is not created, so a mistyped path fails before the download starts.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return fail("install", "the folder " + folder + " does not exist");
    }
    // One run at a time: the lock lives beside the file, as long as the run.
    const std::string lock_path = folder + "/." + name + ".update.lock";
    // The file stays on disk after the run on purpose: unlinking it would let a second run create
    // and lock a new file while the first still holds the old one. The descriptor stays open until
    // the process ends, which is what releases the lock, even after a crash.
    lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock_fd_ < 0) return fail("lock", "cannot open the lock " + lock_path + ": " + std::strerror(errno));
    // LOCK_NB makes a second run fail at once instead of queueing behind the first.
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
      return fail("lock", errno == EWOULDBLOCK ? "another update of " + c_.path + " is running"
                                               : "cannot lock " + lock_path + ": " + std::strerror(errno));
    }
    // Must come after the lock, or it would delete the files of a run still at work. The lock's
    // own name ends in ".update.lock", so the prefix ending in ".update-" does not match it.
    remove_leftovers(folder, "." + name + ".update-");

    // Lives until run() returns, so each early return below also deletes the temporary file; only
    // a completed rename sets keep.
    temp_file database;
    if (!fetch_database(database)) return out_;
    if (!check(database)) return out_;
    if (!install(database)) return out_;
    return out_;
  }

 private:
  // Returns out_ so that run() can return it directly; the other methods ignore it and return
  // false.
  outcome& fail(const char* step, const std::string& error) {
    out_.result = "failed";
    out_.step = step;
    out_.error = error;
    return out_;
  }

  // True with hex left empty means that the configuration waives the checksum; download_checked
  // then skips the comparison. False means that fail() has already been called.
  bool expected_checksum(const std::string& url, std::string& hex) {
    if (!c_.sha256.empty()) {
      hex = c_.sha256;
      return true;
    }
    if (c_.checksum_none) return true;
    // Fetched once and kept, so several CSV files are checked against the same list.
    if (checksum_text_.empty()) {
      const auto got = vorlaxen::update::download_to_text(c_, c_.sha256_url, checksum_text_, MAX_CHECKSUM_BYTES);
      if (!got.ok) {
        fail("checksum", got.error);
        return false;
      }
    }
    std::string error;
    if (!checksum_for(checksum_text_, url_file_name(url), hex, error)) {
      fail("checksum", error);
      return false;
    }
    return true;
  }

  // Downloads url into t and compares its SHA-256 with the expected one.
  bool download_checked(const std::string& url, temp_file& t, uint64_t max_bytes, std::string& hex) {
    std::string error;
    if (!make_temp(prefix_, t, error)) {
      fail("download", error);
      return false;
    }
    const auto got = vorlaxen::update::download_to_file(c_, url, t.fd, max_bytes);
    out_.tries += got.tries;
    if (!got.ok) {
      fail("download", got.error);
      return false;
    }
    out_.bytes = got.bytes;
    // Forces the data out now, so that a write error the system had put off shows up here and not
    // after the file is in place.
    if (::fsync(t.fd) != 0) {
      fail("download", "cannot write the download: " + std::string(std::strerror(errno)));
      return false;
    }
    std::string expected;
    if (!expected_checksum(url, expected)) return false;
    // Hashes the file as read back by its path, so the comparison covers what was stored. The
    // digest is computed even when none is expected, as install() and the summary use it.
    if (!vorlaxen::update::sha256_of_file(t.path, hex)) {
      fail("checksum", "cannot read the download: " + std::string(std::strerror(errno)));
      return false;
    }
    if (!expected.empty() && hex != expected) {
      fail("checksum", "the SHA-256 of " + url_file_name(url) + " is " + hex + ", not the expected " + expected);
      return false;
    }
    return true;
  }

  // Leaves in database a file ready for check(), and its digest in out_.sha256, in one of two
  // ways: a direct download, or CSV files downloaded one by one and then built into a database
  // within this process.
  bool fetch_database(temp_file& database) {
    if (!c_.url.empty()) {
      return download_checked(c_.url, database, vorlaxen::format::MAX_FILE_SIZE, out_.sha256);
    }
    // Sized once, so that no element is copied or moved. The CSV files are deleted when this
    // function returns, whether the build worked or not.
    std::vector<temp_file> csv(c_.csv_urls.size());
    std::vector<std::string> args = {"--quiet"};
    args.insert(args.end(), c_.build_options.begin(), c_.build_options.end());
    std::string error;
    // Made before the downloads because its path is an argument of the build.
    if (!make_temp(prefix_, database, error)) {
      fail("build", error);
      return false;
    }
    args.push_back("-o");
    args.push_back(database.path);
    uint64_t downloaded = 0;
    for (size_t i = 0; i < csv.size(); ++i) {
      std::string hex;
      if (!download_checked(c_.csv_urls[i], csv[i], MAX_CSV_BYTES, hex)) return false;
      // download_checked overwrites out_.bytes for each file, so the sum is kept apart: files of
      // 300 and 200 bytes leave 200 there and 500 here.
      downloaded += out_.bytes;
      args.push_back(csv[i].path);
    }
    std::ostringstream build_out;
    std::ostringstream build_err;
    if (vorlaxen::build::run(args, build_out, build_err) != 0) {
      std::string first = build_err.str();
      // Only the first line of the build's messages goes into the one-line summary; with no
      // newline, find gives npos and the whole text is kept.
      first = first.substr(0, first.find('\n'));
      fail("build", "vorlaxen-build refused the CSV files: " + first);
      return false;
    }
    // The build renamed its file over the temporary one: open it again.
    ::close(database.fd);
    // The old descriptor would still refer to the replaced inode, and install() would then set
    // owner and mode on a file that no longer has a name.
    database.fd = ::open(database.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (database.fd < 0 || !vorlaxen::update::sha256_of_file(database.path, out_.sha256)) {
      fail("build", "cannot read the built file: " + std::string(std::strerror(errno)));
      return false;
    }
    struct stat st {};
    out_.bytes = ::fstat(database.fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : downloaded;
    return true;
  }

  // vorlaxen-check's checks, through the library's header check too.
  bool check(const temp_file& database) {
    std::vector<uint8_t> bytes;
    uint64_t size = 0;
    std::string error;
    if (!vorlaxen::check::read_database_file(database.path, vorlaxen::format::MAX_OFFSET + 1, bytes, size, error)) {
      fail("check", "cannot read the download: " + error);
      return false;
    }
    const vorlaxen::check::report r = vorlaxen::check::check_database(bytes.data(), bytes.size(), size, 1);
    out_.have_header = true;
    // Copied before the verdict, so that the summary has the header of a refused file too.
    out_.header = r.header;
    if (!r.sound()) {
      std::string first;
      // The list may hold lesser findings, so the first entry of level error is looked for rather
      // than simply the first one.
      for (const auto& p : r.problems) {
        if (p.level == vorlaxen::check::severity::error) {
          first = p.message;
          break;
        }
      }
      fail("check", "the file is no sound database (" + std::to_string(r.errors) + " errors; " + first + ")");
      return false;
    }
    return true;
  }

  // Everything that can fail is done on the temporary file or on spare names first, so the live
  // path goes from the old file to the new one in a single rename.
  bool install(temp_file& database) {
    struct stat live {};
    // lstat looks at the name itself and stat at what it leads to. A folder or device at the path
    // is refused, while a symbolic link passes, even a dangling one, and the rename later replaces
    // the link, not its target.
    const bool live_exists = ::lstat(c_.path.c_str(), &live) == 0;
    struct stat target {};
    const bool live_file = live_exists && ::stat(c_.path.c_str(), &target) == 0 && S_ISREG(target.st_mode);
    if (live_exists && !live_file && !S_ISLNK(live.st_mode)) {
      fail("install", c_.path + " is not a regular file");
      return false;
    }
    if (live_file) {
      std::string hex;
      // If the live file cannot be read, the comparison is skipped and the update goes on. After a
      // CSV build, "unchanged" needs a build that gives the same bytes again.
      if (vorlaxen::update::sha256_of_file(c_.path, hex) && hex == out_.sha256) {
        out_.result = "unchanged";
        return true;
      }
    }
    // Placed after the comparison, so a dry run also reports "unchanged" when there is nothing
    // new.
    if (dry_run_) {
      out_.result = "checked";
      return true;
    }
    // Owner, group and mode: the configuration's, else the live file's.
    const uid_t owner = c_.owner != static_cast<uid_t>(-1) ? c_.owner : live_file ? target.st_uid : -1;
    // An id of -1 tells fchown to leave that id alone; it remains when neither the configuration
    // nor a live file gives one.
    const gid_t group = c_.group != static_cast<gid_t>(-1) ? c_.group : live_file ? target.st_gid : -1;
    // Zero stands for "not configured". A live file with 0640 passes that on, and a first
    // installation gets 0644; fchmod sets the bits exactly, whatever the umask.
    const mode_t mode = c_.mode != 0 ? c_.mode : live_file ? (target.st_mode & 07777) : 0644;
    struct stat now {};
    if (::fstat(database.fd, &now) != 0) {
      fail("install", std::string("cannot examine the download: ") + std::strerror(errno));
      return false;
    }
    // fchown is called only for a real difference, so a user without the right to change owners
    // can still update a file of their own.
    if ((owner != static_cast<uid_t>(-1) && owner != now.st_uid) ||
        (group != static_cast<gid_t>(-1) && group != now.st_gid)) {
      if (::fchown(database.fd, owner, group) != 0) {
        fail("install", std::string("cannot give the new file its owner and group: ") + std::strerror(errno));
        return false;
      }
    }
    // After fchown, because a change of owner can clear the set-user-ID and set-group-ID bits. The
    // fsync comes before the rename, so that a crash does not leave the live name on a file with
    // missing data.
    if (::fchmod(database.fd, mode) != 0 || ::fsync(database.fd) != 0) {
      fail("install", std::string("cannot give the new file its mode: ") + std::strerror(errno));
      return false;
    }
    // Taken before the renames: afterwards the live path leads to the new file, and the shared
    // area could no longer be matched with the old one.
    vorlaxen::db_file_identity old;
    const bool have_old = live_file && identity_at(c_.path, old);
    // The old file stays whole at the live path until the rename: the
    // previous one is a second name for it.
    if (live_file && c_.keep_previous) {
      const std::string previous = c_.path + ".previous";
      // link() does not replace an existing name, so the link is made under a spare name and then
      // renamed over the last ".previous".
      const std::string link_name = prefix_ + "previous";
      ::unlink(link_name.c_str());
      if (::link(c_.path.c_str(), link_name.c_str()) != 0 || ::rename(link_name.c_str(), previous.c_str()) != 0) {
        // Saved first, since the unlink may change errno.
        const int error = errno;
        ::unlink(link_name.c_str());
        fail("install", "cannot keep the old file as " + previous + ": " + std::strerror(error));
        return false;
      }
      out_.previous = previous;
    }
    if (::rename(database.path.c_str(), c_.path.c_str()) != 0) {
      fail("install", "cannot rename the new file over " + c_.path + ": " + std::strerror(errno));
      return false;
    }
    // The temporary name is gone after the rename, so the destructor must only close the
    // descriptor.
    database.keep = true;
    // Syncing the folder makes the rename itself last through a crash. The new file is already
    // live by now, so a failure here is not reported.
    const int folder = ::open(folder_of(c_.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      ::fsync(folder);
      ::close(folder);
    }
    out_.result = "replaced";
    if (have_old && !c_.shared_area.empty()) {
      out_.area = c_.shared_area;
      // Only an area filled from the replaced file is removed; one that belongs to another file is
      // left in place. A failed removal becomes a note and the run still counts as replaced.
      if (area_filled_from(c_.shared_area, old, out_.area_note)) {
        vorlaxen::db_options options;
        options.area_name = c_.shared_area.c_str();
        vorlaxen::db_failure why;
        vorlaxen::db_delete_shm(&why, &options);
        char text[1024];
        if (why.code == vorlaxen::db_error::none) {
          out_.area_removed = true;
        } else {
          out_.area_note = std::string("cannot remove it: ") + vorlaxen::db_failure_text(why, text, sizeof text);
        }
      } else if (out_.area_note.empty()) {
        out_.area_note = "not filled from the old file";
      }
    }
    return true;
  }

  // Held by reference, so the configuration must outlive the updater; in main both last until the
  // end.
  const config& c_;
  bool dry_run_;
  outcome out_;
  std::string prefix_;
  std::string checksum_text_;
  int lock_fd_ = -1;
};

// Two digits of the year are kept and the century is fixed: a year of 24, month 5 and day 1 give
// "2024-05-01".
std::string date_of(const vorlaxen::db_header& h) {
  char date[16];
  std::snprintf(date, sizeof date, "20%02u-%02u-%02u", h.year % 100u, h.month, h.day);
  return date;
}

// Builds the one line for people. Text that may come from outside, such as paths and error
// messages, goes through display_text first.
std::string summary_text(const outcome& o, const config& c, double seconds) {
  using vorlaxen::tools::display_text;
  std::string line = "vorlaxen-update: ";
  if (o.result == "failed") {
    line += "failed to update " + display_text(c.path) + " (" + o.step + "): " + display_text(o.error) +
            "; the live file is untouched";
    return line + "\n";
  }
  // Only 16 of the 64 digits of the digest are shown here; the JSON has them all.
  const std::string facts = std::to_string(o.bytes) + " bytes, sha256 " + o.sha256.substr(0, 16) + "…, type " +
                            std::to_string(o.header.database_type) + " of " + date_of(o.header) + ", " +
                            std::to_string(o.header.ipv4_row_count) + " IPv4 and " +
                            std::to_string(o.header.ipv6_row_count) + " IPv6 rows";
  if (o.result == "unchanged") {
    line += display_text(c.path) + " is unchanged (" + facts + ")";
  } else if (o.result == "checked") {
    line += "checked a new file for " + display_text(c.path) + " (" + facts + "); dry run: nothing replaced";
  } else {
    line += "replaced " + display_text(c.path) + " (" + facts + ")";
    if (!o.previous.empty()) line += "; the old file kept as " + display_text(o.previous);
    // This text must stay the same as the note set in install(): it marks the ordinary case, which
    // the line leaves out while the JSON still reports it.
    if (o.area_removed)
      line += "; shared area " + o.area + " of the old file removed";
    else if (!o.area.empty() && !o.area_note.empty() && o.area_note != "not filled from the old file") {
      line += "; shared area " + o.area + ": " + o.area_note;
    }
  }
  char tail[32];
  std::snprintf(tail, sizeof tail, " in %.1f s\n", seconds);
  return line + tail;
}

// Builds the object by hand, each string passing through json_string. The source is cut at the
// query, so a key carried there does not reach this field.
std::string summary_json(const outcome& o, const config& c, double seconds) {
  using vorlaxen::tools::json_string;
  std::string j = "{\"result\":" + json_string(o.result) + ",\"path\":" + json_string(c.path) +
                  ",\"source\":" + json_string(o.source.substr(0, o.source.find_first_of("?#")));
  if (o.result == "failed") j += ",\"step\":" + json_string(o.step) + ",\"error\":" + json_string(o.error);
  j += ",\"tries\":" + std::to_string(o.tries);
  // A failed run gives size and digest only if it got as far as check(); before that they could be
  // those of a single CSV file.
  if (o.result != "failed" || o.have_header) {
    j += ",\"bytes\":" + std::to_string(o.bytes) + ",\"sha256\":" + (o.sha256.empty() ? "null" : json_string(o.sha256));
  }
  if (o.have_header) {
    j += ",\"database\":{\"type\":" + std::to_string(o.header.database_type) +
         ",\"date\":" + json_string(date_of(o.header)) + ",\"ipv4_rows\":" + std::to_string(o.header.ipv4_row_count) +
         ",\"ipv6_rows\":" + std::to_string(o.header.ipv6_row_count) + "}";
  }
  j += ",\"previous\":" + (o.previous.empty() ? std::string("null") : json_string(o.previous));
  if (o.area.empty()) {
    j += ",\"shared_area\":null";
  } else {
    j += ",\"shared_area\":{\"name\":" + json_string(o.area) + ",\"removed\":" + (o.area_removed ? "true" : "false");
    if (!o.area_note.empty()) j += ",\"note\":" + json_string(o.area_note);
    j += "}";
  }
  char tail[48];
  std::snprintf(tail, sizeof tail, ",\"seconds\":%.3f}\n", seconds);
  return j + tail;
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "vorlaxen-update: %s\n%s", message.c_str(), usage);
  return 2;
}

}  // namespace

// Options are handled from left to right, so --help or --version ends the program at once, even
// with a bad argument after it.
int main(int argc, char** argv) {
  std::string config_path = "/etc/vorlaxen/update.conf";
  bool json = false;
  bool dry_run = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(usage, stdout);
      return 0;
    } else if (arg == "--version") {
      std::fputs(vorlaxen::tools::version_line("vorlaxen-update").c_str(), stdout);
      return 0;
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--dry-run") {
      dry_run = true;
    } else if (arg == "--config") {
      if (i + 1 >= argc) return usage_error("--config needs a file");
      config_path = argv[++i];
    } else {
      return usage_error("unknown argument " + arg);
    }
  }
  config c;
  std::string error;
  // With --json a configuration error gives a short object of three fields, and the plain message
  // still goes to standard error.
  if (!vorlaxen::update::read_config(config_path, c, error)) {
    if (json) {
      std::printf("{\"result\":\"failed\",\"step\":\"config\",\"error\":%s}\n",
                  vorlaxen::tools::json_string(error).c_str());
    }
    std::fprintf(stderr, "vorlaxen-update: %s\n", vorlaxen::tools::display_text(error).c_str());
    return 2;
  }
  // The zeroed flags leave out SA_RESTART, so a blocking system call that a signal interrupts can
  // return instead of being resumed.
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &action, nullptr);
  ::umask(077);
  if (!vorlaxen::update::start_downloads()) {
    std::fprintf(stderr, "vorlaxen-update: cannot start libcurl\n");
    return 1;
  }
  // The steady clock does not jump when the system time is set during a long download.
  const auto start = std::chrono::steady_clock::now();
  updater u(c, dry_run);
  const outcome o = u.run();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string text = summary_text(o, c, seconds);
  if (json) {
    // Standard output then holds nothing but the object; on failure the readable line goes to
    // standard error as well.
    std::fputs(summary_json(o, c, seconds).c_str(), stdout);
    if (o.result == "failed") std::fputs(text.c_str(), stderr);
  } else {
    std::fputs(text.c_str(), o.result == "failed" ? stderr : stdout);
  }
  return o.result == "failed" ? 1 : 0;
}
