// The plain-PHP package's System V areas are found in the system's list and
// told from other programs' areas by their mark, read from a read-only
// attachment that is let go at once; nothing is written to any area.
#include "sysv_areas.h"

#include <pwd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "shm_areas.h"
#include "text_escape.h"

namespace vorlaxen::shm {

namespace {

using tools::display_text;
using tools::json_string;

// Finds the System V shared-memory areas that carry this package's mark, then prints them as text
// or JSON or removes them. sysv_main reads the arguments. For a listing, or for removal with
// --all, list_sysv_areas walks the system's table, and read_mark attaches to an area for a moment
// and hands a copy of its first bytes to parse_sysv_mark, whose answer decides whether the area
// belongs here. remove_sysv_area reads the mark again just before it removes, so a key given by
// hand passes the same check. No state is kept between calls; results travel through reference
// parameters and errno values.
constexpr std::string_view MARK_START = "vorlaxen-php 2 ";
// The longest mark: its numbers and a path of up to 9999 bytes.
constexpr size_t MARK_ROOM = 10240 + 256;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Exactly `digits` digits (any count of at least one when 0), then a space.
bool take_number(std::string_view s, size_t& at, bool sign, size_t digits, uint64_t& value, bool& negative) {
  negative = sign && at < s.size() && s[at] == '-';
  if (negative) ++at;
  const size_t first = at;
  value = 0;
  while (at < s.size() && is_digit(s[at])) {
    const uint64_t d = static_cast<uint64_t>(s[at] - '0');
    // Tested before multiplying, so the value cannot wrap: with value 1844674407370955161 a digit
    // 5 still fits, and a digit 6 is refused.
    if (value > (UINT64_MAX - d) / 10) return false;
    value = value * 10 + d;
    ++at;
  }
  const size_t n = at - first;
  // The closing space is required, so a number cut off at the end of the copied bytes is refused
  // and not taken as a shorter one.
  if (n == 0 || (digits != 0 && n != digits) || at >= s.size() || s[at] != ' ') return false;
  ++at;
  return true;
}

bool take_unsigned(std::string_view s, size_t& at, size_t digits, uint64_t& value) {
  bool negative = false;
  return take_number(s, at, false, digits, value, negative);
}

bool take_signed(std::string_view s, size_t& at, int64_t& value) {
  uint64_t magnitude = 0;
  bool negative = false;
  // The magnitude is held to INT64_MAX so that the cast and the negation below cannot overflow;
  // the lowest int64_t value is therefore refused as well.
  if (!take_number(s, at, true, 0, magnitude, negative) || magnitude > static_cast<uint64_t>(INT64_MAX)) return false;
  value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// The mark of the area with this id, read from a read-only attachment.
bool read_mark(int id, uint64_t size, sysv_mark& mark) {
  void* at = ::shmat(id, nullptr, SHM_RDONLY);
  if (at == reinterpret_cast<void*>(-1)) return false;
  // Copies no more than the area holds, since reading past a small segment would fault. With the
  // bytes copied, the area can be let go before they are parsed.
  const std::string bytes(static_cast<const char*>(at), static_cast<size_t>(std::min<uint64_t>(size, MARK_ROOM)));
  ::shmdt(at);
  return parse_sysv_mark(bytes, size, mark);
}

// One row of the system's table, cut down to the columns used here.
struct listed {
  int32_t key;
  int id;
  uint32_t mode;
  uint64_t size;
  uint64_t attached;
  uid_t uid;
  uid_t creator;
};

// The system's list: key shmid perms size cpid lpid nattch uid gid cuid ...
bool read_list(std::vector<listed>& out, std::string& error) {
  std::ifstream in(SYSV_LIST);
  if (!in) {
    error = std::string("cannot read ") + SYSV_LIST + ": " + std::strerror(errno);
    return false;
  }
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream f(line);
    long long key = 0, id = 0, size = 0, cpid = 0, lpid = 0, attached = 0, uid = 0, gid = 0, cuid = 0;
    std::string perms;
    // The columns are read in order, so the unused ones must still be taken to reach the later
    // ones. A line that does not fit is passed over.
    if (!(f >> key >> id >> perms >> size >> cpid >> lpid >> attached >> uid >> gid >> cuid)) continue;
    // The permissions are octal text while the other columns are decimal: "600" becomes 0600,
    // which is 384. That is why perms was read as a string.
    out.push_back({static_cast<int32_t>(key), static_cast<int>(id),
                   static_cast<uint32_t>(std::stoul(perms, nullptr, 8)), static_cast<uint64_t>(size),
                   static_cast<uint64_t>(attached), static_cast<uid_t>(uid), static_cast<uid_t>(cuid)});
  }
  return true;
}

std::string plural(uint64_t n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// Masks off any bits above the permission and set-id bits, so the text stays at four octal digits
// and fits the buffer.
std::string mode_text(uint32_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The mark's state byte outranks the attach count. An unfinished area with processes attached
// counts as being filled, and without any as incomplete.
const char* state_key(const sysv_area& a) {
  return a.mark.complete ? "complete" : a.attached > 0 ? "being_filled" : "incomplete";
}

std::string owner_text(uid_t uid, const std::string& user) {
  const std::string id = "uid " + std::to_string(uid);
  return user.empty() ? id : display_text(user) + " (" + id + ")";
}

std::string list_text(const std::vector<sysv_area>& areas) {
  if (areas.empty()) return "no System V areas of the plain-PHP package\n";
  std::string out;
  for (const sysv_area& a : areas) {
    if (!out.empty()) out += "\n";
    out += sysv_key_text(a.key) + " (System V, id " + std::to_string(a.id) + ")\n";
    out += "  owner     " + owner_text(a.uid, a.user) + "\n";
    out += "  mode      " + mode_text(a.mode) + "\n";
    out += "  size      " + plural(a.size, "byte") + "\n";
    out += "  attached  " + std::to_string(a.attached) + (a.attached == 1 ? " process" : " processes") + "\n";
    out += std::string("  state     ") +
           (a.mark.complete  ? "complete"
            : a.attached > 0 ? "being filled"
                             : "incomplete") +
           "\n";
    out += "  file      " + display_text(a.mark.path) + " (device " + std::to_string(a.mark.device) + ", inode " +
           std::to_string(a.mark.inode) + ", " + plural(a.mark.file_size, "byte") + ")\n";
    for (const std::string& note : a.notes) out += "  note      " + note + "\n";
  }
  return out;
}

std::string list_json(const std::vector<sysv_area>& areas) {
  std::string out = std::string("{\"list\":") + json_string(SYSV_LIST) + ",\"areas\":[";
  for (size_t i = 0; i < areas.size(); ++i) {
    const sysv_area& a = areas[i];
    if (i > 0) out += ",";
    // A user without a name becomes a bare null, not an empty string. The key is written as
    // hexadecimal text, in the form the remove command accepts.
    out += "{\"key\":" + json_string(sysv_key_text(a.key)) + ",\"id\":" + std::to_string(a.id) +
           ",\"uid\":" + std::to_string(a.uid) + ",\"user\":" + (a.user.empty() ? "null" : json_string(a.user)) +
           ",\"creator\":" + std::to_string(a.creator) + ",\"mode\":" + json_string(mode_text(a.mode)) +
           ",\"size\":" + std::to_string(a.size) + ",\"attached\":" + std::to_string(a.attached) + ",\"state\":\"" +
           state_key(a) + "\",\"file\":{\"path\":" + json_string(a.mark.path) +
           ",\"device\":" + std::to_string(a.mark.device) + ",\"inode\":" + std::to_string(a.mark.inode) +
           ",\"size\":" + std::to_string(a.mark.file_size) + ",\"at_path\":" + (a.file_at_path ? "true" : "false") +
           "},\"notes\":[";
    for (size_t n = 0; n < a.notes.size(); ++n) out += (n > 0 ? "," : "") + json_string(a.notes[n]);
    out += "]}";
  }
  return out + "]}\n";
}

// The flush belongs to the test: stdout is buffered, so a full disk or a closed pipe may show up
// only there.
bool write_out(const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
}

// Reads errno, so it has to be called straight after write_out fails.
int write_failed() {
  std::fprintf(stderr, "vorlaxen-shm: cannot write the output: %s\n", std::strerror(errno));
  return 1;
}

const char sysv_usage[] =
    "usage: vorlaxen-shm --system-v [list] [--json]\n"
    "       vorlaxen-shm --system-v remove [--json] (--all | KEY...)\n";

// Status 2 marks a wrong command line; failures while listing, removing or writing give 1.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "vorlaxen-shm: %s\n%s", message.c_str(), sysv_usage);
  return 2;
}

// ENOENT gets its own words because remove_sysv_area also gives it for an area that exists but
// holds no mark.
std::string removal_error(int err) {
  if (err == ENOENT) return "no area of the plain-PHP package under this key";
  std::string text = std::strerror(err);
  if (err == EPERM || err == EACCES) text += " (only its owner, its maker or root may remove it)";
  return text;
}

}  // namespace

// Layout: the 15-byte start, device, inode, file size, two signed times, the fill time in 20
// digits, the path length in 4, the path, a line feed and a state byte. With "8 42 100 5 5
// 00000000001700000000 0006 /d.bin" after the start, the path begins at 54, the line feed is at
// 60, the state at 61, and start becomes 62. On false, mark may be partly filled in.
bool parse_sysv_mark(std::string_view s, uint64_t area_size, sysv_mark& mark) {
  if (s.substr(0, MARK_START.size()) != MARK_START) return false;
  size_t at = MARK_START.size();
  uint64_t path_size = 0;
  uint64_t filled = 0;
  if (!take_unsigned(s, at, 0, mark.device) || !take_unsigned(s, at, 0, mark.inode) ||
      !take_unsigned(s, at, 0, mark.file_size) || !take_signed(s, at, mark.modified) ||
      !take_signed(s, at, mark.changed) || !take_unsigned(s, at, 20, filled) || !take_unsigned(s, at, 4, path_size)) {
    return false;
  }
  // at cannot exceed s.size(), so the subtraction does not wrap. The 2 covers the line feed and
  // the state byte, which makes both reads by index below stay inside s.
  if (filled > static_cast<uint64_t>(INT64_MAX) || path_size + 2 > s.size() - at || s[at + path_size] != '\n') {
    return false;
  }
  mark.filled = static_cast<int64_t>(filled);
  mark.path.assign(s.substr(at, path_size));
  const char state = s[at + path_size + 1];
  // The state is the byte value 1, not the digit '1'; any other value means the filling did not
  // finish.
  mark.complete = state == 1;
  mark.start = at + path_size + 2;
  return mark.start <= area_size;
}

bool list_sysv_areas(std::vector<sysv_area>& areas, std::string& error) {
  std::vector<listed> all;
  if (!read_list(all, error)) return false;
  const uid_t self = ::geteuid();
  for (const listed& l : all) {
    // An IPC_PRIVATE area cannot be looked up by key, so it could not be removed by key either.
    // Other users' areas are dropped before any attempt to attach.
    if (l.key == IPC_PRIVATE || (self != 0 && l.uid != self)) continue;
    sysv_area a;
    // Fails for areas without the mark and for areas that cannot be attached, for example one
    // removed since the table was read; neither is an error.
    if (!read_mark(l.id, l.size, a.mark)) continue;
    a.key = l.key;
    a.id = l.id;
    a.uid = l.uid;
    a.creator = l.creator;
    a.user = user_name(l.uid);
    a.mode = l.mode;
    a.size = l.size;
    a.attached = l.attached;
    struct stat st;
    // st is read only after stat succeeds. Device and inode together identify the file, so a new
    // file put under the same path gives false.
    a.file_at_path = ::stat(a.mark.path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_dev) == a.mark.device &&
                     static_cast<uint64_t>(st.st_ino) == a.mark.inode;
    if (!a.mark.complete && a.attached == 0) {
      a.notes.push_back("its maker stopped before it was full: the next process fills it again");
    }
    if (!a.file_at_path) {
      a.notes.push_back("its path names another file now, or none: left from a replaced file (remove it)");
    }
    // The file's bytes must end exactly where the area ends: a start of 62 and a file of 100 bytes
    // need an area of 162.
    if (a.mark.complete && a.mark.start + a.mark.file_size != a.size) {
      a.notes.push_back("its size is not its mark's file size: the package fills it again");
    }
    if (a.creator != a.uid) {
      a.notes.push_back("made by uid " + std::to_string(a.creator) + ", not its owner: the package refuses it");
    }
    // 0022 covers the write bits of the group and of others.
    if ((a.mode & 0022) != 0) a.notes.push_back("others than its owner may write to it: the package refuses it");
    areas.push_back(std::move(a));
  }
  // Compares the keys unsigned, so the order matches the hexadecimal text: 0x80000000, a negative
  // int32_t, comes after 0x7fffffff.
  std::sort(areas.begin(), areas.end(), [](const sysv_area& x, const sysv_area& y) {
    return static_cast<uint32_t>(x.key) < static_cast<uint32_t>(y.key);
  });
  return true;
}

int remove_sysv_area(int32_t key) {
  // Must come before shmget, which creates a new area for IPC_PRIVATE instead of looking one up.
  if (key == IPC_PRIVATE) return ENOENT;
  // Size 0 and no flags look up an existing area without creating one and without asking for any
  // access.
  const int id = ::shmget(key, 0, 0);
  if (id < 0) return errno == EACCES ? EACCES : ENOENT;
  struct shmid_ds ds;
  if (::shmctl(id, IPC_STAT, &ds) != 0) return errno;
  sysv_mark mark;
  // Guards the removal: a key that leads to another program's area is reported as not found, and
  // that area stays.
  if (!read_mark(id, ds.shm_segsz, mark)) return ENOENT;
  return ::shmctl(id, IPC_RMID, nullptr) == 0 ? 0 : errno;
}

std::string sysv_key_text(int32_t key) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(static_cast<uint32_t>(key)));
  return text;
}

// Takes exactly ten characters, so short forms such as 0x1f are refused while 0x0000001f gives 31.
// key is left alone on failure.
bool sysv_key_from_argument(std::string_view argument, int32_t& key) {
  if (argument.size() != 10 || argument[0] != '0' || (argument[1] != 'x' && argument[1] != 'X')) return false;
  uint32_t value = 0;
  for (char c : argument.substr(2)) {
    const int d = is_digit(c)              ? c - '0'
                  : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                  : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                           : -1;
    if (d < 0) return false;
    // Eight digits of four bits fill the 32 bits exactly, so nothing is shifted out.
    value = value << 4 | static_cast<uint32_t>(d);
  }
  key = static_cast<int32_t>(value);
  return true;
}

// Options may stand anywhere, but a key is accepted only after the word remove. Returns 0, 1 for a
// failure or 2 for wrong usage.
int sysv_main(const std::vector<std::string>& args) {
  std::string command;
  bool json = false;
  bool all = false;
  std::vector<int32_t> keys;
  for (const std::string& arg : args) {
    int32_t key = 0;
    if (arg == "--json") {
      json = true;
    } else if (arg == "--all") {
      all = true;
    } else if (command.empty() && (arg == "list" || arg == "remove")) {
      command = arg;
    } else if (command == "remove" && sysv_key_from_argument(arg, key)) {
      keys.push_back(key);
    } else {
      return usage_error("not a command, an option or a System V key (0x and eight hexadecimal digits): " +
                         display_text(arg));
    }
  }
  if (command.empty()) command = "list";
  std::vector<sysv_area> areas;
  std::string error;
  if (command == "list" || all) {
    if (command == "list" && all) return usage_error("--all goes with remove");
    if (!list_sysv_areas(areas, error)) {
      std::fprintf(stderr, "vorlaxen-shm: %s\n", error.c_str());
      return 1;
    }
  }
  if (command == "list") return write_out(json ? list_json(areas) : list_text(areas)) ? 0 : write_failed();
  // True in both wrong cases: --all together with keys, and neither of them.
  if (all == !keys.empty()) return usage_error("remove needs the keys of areas or --all, not both");
  // areas is empty unless --all was given, so keys named by hand pass through unchanged.
  for (const sysv_area& a : areas) keys.push_back(a.key);
  std::string out;
  std::string removed;
  std::string failures;
  bool failed = false;
  // A failure does not stop the loop; the remaining keys are still tried and the exit status
  // reports it at the end.
  for (int32_t key : keys) {
    const int err = remove_sysv_area(key);
    const std::string name = sysv_key_text(key);
    if (err == 0) {
      removed += (removed.empty() ? "" : ",") + json_string(name);
      if (!json) out += "removed " + name + "\n";
    } else {
      failed = true;
      failures += (failures.empty() ? "" : ",") + std::string("{\"key\":") + json_string(name) +
                  ",\"error\":" + json_string(removal_error(err)) + "}";
      if (!json) std::fprintf(stderr, "vorlaxen-shm: cannot remove %s: %s\n", name.c_str(), removal_error(err).c_str());
    }
  }
  if (json) {
    out = "{\"removed\":[" + removed + "],\"failed\":[" + failures + "]}\n";
  } else if (keys.empty()) {
    out = "no areas to remove\n";
  } else if (!removed.empty()) {
    out +=
        "processes that use a removed area keep it until they close the database; "
        "the next process that chooses shared memory fills a new one\n";
  }
  if (!write_out(out)) return write_failed();
  return failed ? 1 : 0;
}

}  // namespace vorlaxen::shm
