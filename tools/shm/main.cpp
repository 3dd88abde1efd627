// vorlaxen-shm [list] [--json] | remove [--json] (--all | NAME...): the
// shared-memory areas of vorlaxen on this machine, and their removal.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "shm_areas.h"
#include "sysv_areas.h"
#include "text_escape.h"
#include "tool_version.h"

namespace {

using vorlaxen::shm::area_info;
using vorlaxen::shm::area_state;
using vorlaxen::tools::display_text;
using vorlaxen::tools::json_string;

// Goes to stdout with status 0 for --help, and to stderr after the message with status 2 for a
// usage error. The exit statuses promised at its end are the ones list, remove and main return.
const char usage[] =
    "usage: vorlaxen-shm [list] [--json]\n"
    "       vorlaxen-shm remove [--json] NAME...\n"
    "       vorlaxen-shm remove [--json] --all\n"
    "       vorlaxen-shm --system-v [list | remove (KEY... | --all)] [--json]\n"
    "Lists the shared-memory areas of vorlaxen in /dev/shm: the machine's area\n"
    "/Vorlaxen_Shm and the areas per database file and user (/Vorlaxen_<uid>_...),\n"
    "each with its owner, mode, size, state (complete, incomplete, being filled)\n"
    "the header of the database it holds (type, date, row counts) and the file\n"
    "it was filled from (the path it was opened by; an area whose path now names\n"
    "another file, or none, is marked so).\n"
    "Only root sees the state and database of other users' areas; nothing is\n"
    "mapped or changed, and nothing waits for a lock.\n"
    "  list      (default) list the areas\n"
    "  remove    remove the areas named (as listed, with or without the leading /);\n"
    "            --all: every area of the user running it (as root: every area);\n"
    "            something else under an area's name (a FIFO, ...) only by name.\n"
    "            Processes that have an area mapped keep it, with its content, until\n"
    "            they close the database; the next one that chooses shared memory\n"
    "            fills a new area. Only an area's owner or root may remove it.\n"
    "  --json    one JSON object instead of text\n"
    "  --system-v  list or remove (by key, 0x and eight hexadecimal digits, or\n"
    "            --all) the System V areas of the plain-PHP package instead: one per\n"
    "            file and user, each with its owner, maker, size, attach count, state\n"
    "            and the file it copies (an area whose path names another file now\n"
    "            is marked so); each is attached read-only for a moment to read it\n"
    "  --version the version\n"
    "Exit status: 0 done, 1 an area could not be removed or /dev/shm could not be\n"
    "read, 2 usage error.\n";

const char after_removal[] =
    "processes that have a removed area mapped keep it until they close the database; "
    "the next process that chooses shared memory fills a new one";

int usage_error(const std::string& message) {
  std::fprintf(stderr, "vorlaxen-shm: %s\n%s", message.c_str(), usage);
  return 2;
}

// True only if the text also left the buffer: fwrite can accept everything and the error, such as
// a full disk, show up only at the flush. Empty text counts as written (0 == 0), which remove
// relies on when every removal failed and there is nothing for stdout.
bool write_out(const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
}

// Reads errno, so call it straight after a failed write_out, before another call can change it.
int write_failed() {
  std::fprintf(stderr, "vorlaxen-shm: cannot write the output: %s\n", std::strerror(errno));
  return 1;
}

// Names are held without the slash, as the folder lists them. The slash is put back for output,
// and area_name_from_argument accepts it, so a printed name can be given to remove as it stands.
std::string shown_name(const std::string& name) { return "/" + name; }

// As vorlaxen-check shows it: the stored two-digit year as 20YY (a year
// above 99 is no date).
std::string date_text(const vorlaxen::shm::database_header& h) {
  char date[16];
  // Year 24, month 5, day 1 give "2024-05-01". Year 100 would come out as 2100, so both callers
  // test for a year above 99 first. Month and day are printed unchecked.
  std::snprintf(date, sizeof date, "%04u-%02u-%02u", 2000u + h.values.year, static_cast<unsigned>(h.values.month),
                static_cast<unsigned>(h.values.day));
  return date;
}

std::string mode_text(uint32_t mode) {
  char text[8];
  // Four octal digits are enough because take_stat masks the mode with 07777: read and write for
  // the owner alone gives "0600". The JSON carries it as a string, since a JSON number may not
  // start with a zero.
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

std::string plural(uint64_t n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// The state's name for JSON, one fixed word for programs to compare. list_json puts it between
// quotes without json_string, so a new key must need no escaping.
const char* state_key(area_state s) {
  switch (s) {
    case area_state::complete: return "complete";
    case area_state::incomplete: return "incomplete";
    case area_state::being_filled: return "being_filled";
    case area_state::not_shown: return "not_shown";
    // Also catches a state added to the enum later: without its own case here and in state_text,
    // it would be reported as not an area.
    default: return "not_an_area";
  }
}

std::string state_text(const area_info& a) {
  switch (a.state) {
    case area_state::complete: return "complete";
    case area_state::incomplete: return "incomplete";
    case area_state::being_filled: return "being filled (its filler holds the lock)";
    case area_state::not_shown: return "not shown (another user's area: root sees it)";
    default: return "not an area (" + a.kind + ")";
  }
}

std::string owner_text(const area_info& a) {
  const std::string id = "uid " + std::to_string(a.uid);
  // user is empty when the user database has no entry for the uid, so uid 33 shows as "www-data
  // (uid 33)" or just "uid 33".
  return a.user.empty() ? id : display_text(a.user) + " (" + id + ")";
}

std::string list_text(const std::vector<area_info>& areas) {
  if (areas.empty()) return std::string("no vorlaxen shared-memory areas in ") + vorlaxen::shm::SHM_FOLDER + "\n";
  std::string out;
  for (const area_info& a : areas) {
    if (!out.empty()) out += "\n";
    out += display_text(shown_name(a.name)) + "\n";
    out += "  owner     " + owner_text(a) + "\n";
    out += "  mode      " + mode_text(a.mode) + "\n";
    out += "  size      " + plural(a.size, "byte") + "\n";
    out += "  state     " + state_text(a) + "\n";
    // Set only for a complete area whose header could be read in full, so areas in other states
    // get no database line. An unsound header still has its values printed here; add_notes
    // supplies the reason as a note.
    if (a.has_header) {
      const vorlaxen::shm::database_header& h = a.header;
      out += "  database  type " + std::to_string(h.values.database_type) + ", " +
             plural(h.values.column_count, "column") + ", " +
             (h.values.year > 99 ? "no date (year " + std::to_string(h.values.year) + ")" : date_text(h)) + ", " +
             plural(h.values.ipv4_row_count, "IPv4 row") + ", " + plural(h.values.ipv6_row_count, "IPv6 row") + "\n";
    }
    // Only an area with a record of its file gets this line. That the path now names another file
    // is not tested here, because add_notes has already made a note of it.
    if (a.has_file) {
      out += "  file      " + display_text(a.file_path) +
             (a.record_matches_name ? "" : " (recorded, but not the file the name was made for)") + "\n";
    }
    // search_size is filled in only for complete areas; in other states a 0 would wrongly read as
    // "none". A structure that is present but cannot serve is told by a note.
    if (a.state == area_state::complete) {
      out += "  search    " +
             (a.search_size != 0 ? "structure of " + plural(a.search_size, "byte")
                                 : std::string("none (searched through the file's index)")) +
             "\n";
    }
    for (const std::string& note : a.notes) out += "  note      " + display_text(note) + "\n";
  }
  return out;
}

std::string list_json(const std::vector<area_info>& areas) {
  std::string out = "{\"folder\":" + json_string(vorlaxen::shm::SHM_FOLDER) + ",\"areas\":[";
  for (size_t i = 0; i < areas.size(); ++i) {
    const area_info& a = areas[i];
    if (i > 0) out += ",";
    // Text that may need escaping goes through json_string; numbers, the date and the state key
    // are inserted directly. A uid without a user name gives null, not an empty string.
    out += "{\"name\":" + json_string(shown_name(a.name)) + ",\"kind\":" + json_string(a.kind) +
           ",\"uid\":" + std::to_string(a.uid) + ",\"user\":" + (a.user.empty() ? "null" : json_string(a.user)) +
           ",\"mode\":" + json_string(mode_text(a.mode)) + ",\"size\":" + std::to_string(a.size) + ",\"state\":\"" +
           state_key(a.state) + "\",\"database\":";
    if (a.has_header) {
      const vorlaxen::shm::database_header& h = a.header;
      out += "{\"type\":" + std::to_string(h.values.database_type) +
             ",\"columns\":" + std::to_string(h.values.column_count) +
             ",\"date\":" + (h.values.year > 99 ? "null" : "\"" + date_text(h) + "\"") +
             ",\"ipv4_rows\":" + std::to_string(h.values.ipv4_row_count) +
             ",\"ipv6_rows\":" + std::to_string(h.values.ipv6_row_count) +
             ",\"sound\":" + (h.sound ? "true" : "false") + "}";
    } else {
      // The database key is there for every area, null when no header was read. The file and
      // search_structure keys are instead left out when they do not apply, so a consumer has to
      // test for them.
      out += "null";
    }
    if (a.has_file) {
      out += ",\"file\":{\"path\":" + json_string(a.file_path) + ",\"at_path\":" + (a.file_at_path ? "true" : "false") +
             ",\"name_matches\":" + (a.record_matches_name ? "true" : "false") + "}";
    }
    if (a.state == area_state::complete) {
      out += ",\"search_structure\":" + std::to_string(a.search_size) +
             ",\"search_structure_serves\":" + (a.search_serves ? "true" : "false");
    }
    out += ",\"notes\":[";
    for (size_t n = 0; n < a.notes.size(); ++n) out += (n > 0 ? "," : "") + json_string(a.notes[n]);
    out += "]}";
  }
  return out + "]}\n";
}

int list(bool json) {
  std::vector<area_info> areas;
  std::string error;
  // A folder that cannot be read gives a message on stderr and nothing on stdout, even with
  // --json. A folder without areas is no failure: the text says so, and the JSON has an empty
  // array.
  if (!vorlaxen::shm::list_areas(vorlaxen::shm::SHM_FOLDER, areas, error)) {
    std::fprintf(stderr, "vorlaxen-shm: %s\n", error.c_str());
    return 1;
  }
  return write_out(json ? list_json(areas) : list_text(areas)) ? 0 : write_failed();
}

struct removal {
  std::string name;
  std::string error;  // empty when removed
};

// err is the errno value that remove_area returned. It is passed by value because the listing
// below makes system calls that can change errno itself.
std::string removal_error(const std::string& name, int err) {
  if (err == ENOENT) return "no such area";
  std::string text = std::strerror(err);
  if (err == EPERM || err == EACCES) {
    std::vector<area_info> areas;
    std::string ignored;
    // Lists the folder again only to name the owner. If that fails, areas stays empty and the
    // plain system message is returned, so the second error can be ignored.
    vorlaxen::shm::list_areas(vorlaxen::shm::SHM_FOLDER, areas, ignored);
    for (const area_info& a : areas) {
      if (a.name == name) text += " (owned by " + owner_text(a) + ": only its owner or root may remove it)";
    }
  }
  return text;
}

int remove(bool json, bool all, const std::vector<std::string>& names) {
  // Repeated names are not merged: the second attempt finds nothing, is reported as "no such area"
  // and makes the exit status 1.
  std::vector<std::string> targets = names;
  size_t left_to_others = 0;
  if (all) {
    std::vector<area_info> areas;
    std::string error;
    if (!vorlaxen::shm::list_areas(vorlaxen::shm::SHM_FOLDER, areas, error)) {
      std::fprintf(stderr, "vorlaxen-shm: %s\n", error.c_str());
      return 1;
    }
    // The same effective uid that list_areas goes by when it decides which areas to inspect.
    const uid_t self = ::geteuid();
    for (const area_info& a : areas) {
      // --all takes regular files only. A FIFO or directory under an area's name is skipped here
      // and is not counted in left_to_others either.
      if (a.kind != "area") continue;
      if (self == 0 || a.uid == self) {
        targets.push_back(a.name);
      } else {
        ++left_to_others;
      }
    }
  }
  std::vector<removal> done;
  for (const std::string& name : targets) {
    const int err = vorlaxen::shm::remove_area(name);
    // A failure is recorded and the loop goes on, so one refused area does not keep the others
    // from being removed.
    done.push_back({name, err == 0 ? std::string() : removal_error(name, err)});
  }
  bool failed = false;
  std::string out;
  if (json) {
    std::string removed;
    std::string failures;
    for (const removal& r : done) {
      // Each result goes into one of two arrays, and the comma depends on the array chosen, not on
      // the position in done. Removed areas are plain names; failed ones are objects with name and
      // error.
      std::string& list = r.error.empty() ? removed : failures;
      if (!list.empty()) list += ",";
      list += r.error.empty()
                  ? json_string(shown_name(r.name))
                  : "{\"name\":" + json_string(shown_name(r.name)) + ",\"error\":" + json_string(r.error) + "}";
      failed = failed || !r.error.empty();
    }
    out = "{\"removed\":[" + removed + "],\"failed\":[" + failures +
          "],\"left_to_other_users\":" + std::to_string(left_to_others) + "}\n";
  } else {
    bool any_removed = false;
    for (const removal& r : done) {
      if (r.error.empty()) {
        out += "removed " + display_text(shown_name(r.name)) + "\n";
        any_removed = true;
      } else {
        // In text mode failures go to stderr and only successes to stdout; with --json both are in
        // the one object on stdout.
        std::fprintf(stderr, "vorlaxen-shm: cannot remove %s: %s\n", display_text(shown_name(r.name)).c_str(),
                     r.error.c_str());
        failed = true;
      }
    }
    // Can appear together with the next line: if the only two areas belong to others, the output
    // is "no areas to remove" and then "left 2 areas of other users".
    if (all && done.empty()) out += "no areas to remove\n";
    if (left_to_others > 0) {
      out += "left " + plural(left_to_others, "area") + " of other users (only their owners or root may remove them)\n";
    }
    if (any_removed) out += std::string(after_removal) + "\n";
  }
  // By now the areas are gone, so status 1 from here does not mean that nothing was removed.
  if (!write_out(out)) return write_failed();
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The plain-PHP package's System V areas: another kind, listed apart.
  std::vector<std::string> args(argv + 1, argv + argc);
  const auto system_v = std::find(args.begin(), args.end(), "--system-v");
  if (system_v != args.end()) {
    args.erase(system_v);
    // Looked for before the other options are parsed, so --system-v may stand before or after the
    // command. sysv_main gets the remaining arguments, without the program name, and its result is
    // the exit status.
    return vorlaxen::shm::sysv_main(args);
  }
  std::string command;
  bool json = false;
  bool all = false;
  bool options_done = false;
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!options_done && arg == "--") {
      // From here on words starting with a dash are plain words: "remove -- --all" takes --all as
      // a name, which the name check then refuses, and removes nothing.
      options_done = true;
    } else if (!options_done && (arg == "--help" || arg == "-h")) {
      // Answers at once, so later arguments are not looked at, but an unknown option before it is
      // still an error.
      return write_out(usage) ? 0 : write_failed();
    } else if (!options_done && arg == "--version") {
      return write_out(vorlaxen::tools::version_line("vorlaxen-shm")) ? 0 : write_failed();
    } else if (!options_done && arg == "--json") {
      json = true;
    } else if (!options_done && arg == "--all") {
      all = true;
    } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
      return usage_error("unknown option " + display_text(arg));
    } else if (command.empty()) {
      // The first plain word must be the command. An area's name alone is refused, not taken as
      // something to list.
      if (arg != "list" && arg != "remove") return usage_error("unknown command " + display_text(arg));
      command = arg;
    } else {
      names.push_back(arg);
    }
  }
  // Options alone also mean list, so "--json" lists as JSON, while "--all" alone is refused just
  // below and never removes anything.
  if (command.empty()) command = "list";
  if (command == "list") {
    if (all) return usage_error("--all goes with remove");
    if (!names.empty()) return usage_error("list takes no names");
    return list(json);
  }
  if (all && !names.empty()) return usage_error("remove takes names or --all, not both");
  if (!all && names.empty()) return usage_error("remove needs the names of areas or --all");
  // Every name is checked before anything is removed.
  std::vector<std::string> areas;
  for (const std::string& n : names) {
    const std::string area = vorlaxen::shm::area_name_from_argument(n);
    if (area.empty()) {
      return usage_error("not the name of a vorlaxen area: " + display_text(n) +
                         " (/Vorlaxen_Shm or /Vorlaxen_<uid>_...)");
    }
    // The name without its leading slash, the form remove_area expects, as it adds the slash
    // itself.
    areas.push_back(area);
  }
  return remove(json, all, areas);
}
