// vorlaxen-check [--json] DB: reports everything in a database file that
// would make lookups wrong. Exit 0 for a sound file, 1 for a damaged one, 2
// for a usage error or a file that cannot be read.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "database_file.h"
#include "format.h"
#include "text_escape.h"
#include "tool_version.h"

namespace {

// Printed whole to standard output for --help, and to standard error after the message of a usage
// error.
const char usage[] =
    "usage: vorlaxen-check [--json] [--max-listed N] DB\n"
    "Checks the structure of a vorlaxen database file: header values, row order,\n"
    "the closing rows, the indexes and every string the rows point to.\n"
    "  --json          one JSON object instead of text\n"
    "  --max-listed N  list at most N problems of each kind (default 20); all are counted\n"
    "  --version       the version\n"
    "Places in the file, in text and JSON alike, are 0-based byte offsets from the\n"
    "file's start (the header stores its table and index bases as 1-based positions,\n"
    "the offset + 1, and 0 for none; the report shows the offset, or none). The date\n"
    "is shown in full, its two-digit year taken as 20YY.\n"
    "Only a regular file is read: a FIFO or device is refused without waiting.\n"
    "Exit status: 0 sound, 1 damaged, 2 usage error or unreadable file (with\n"
    "--json: {\"file\":...,\"error\":\"cannot read the file\",\"reason\":...} on\n"
    "standard output).\n";

// Always returns 2, so main can report and leave in one return statement.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "vorlaxen-check: %s\n%s", message.c_str(), usage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  size_t max_listed = 20;
  std::string path;
  // Kept apart from path because an empty argument also counts as a path, which path.empty() could
  // not tell from none given.
  bool have_path = false;
  // Set by "--": whatever follows is taken as a path, so "-- --json" checks a file named --json.
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && (arg == "--help" || arg == "-h")) {
      std::fputs(usage, stdout);
      return 0;
    } else if (!options_done && arg == "--version") {
      std::fputs(vorlaxen::tools::version_line("vorlaxen-check").c_str(), stdout);
      return 0;
    } else if (!options_done && arg == "--json") {
      json = true;
    } else if (!options_done && arg == "--max-listed") {
      // Tested before argv[++i] below steps onto the value, which the loop then does not see as an
      // argument of its own.
      if (i + 1 >= argc) return usage_error("--max-listed needs a number");
      char* end = nullptr;
      // strtoull reports overflow through errno but never clears it, so a stale value would reject
      // a good number. No digits leave end at the start, and "20x" leaves it at the x.
      errno = 0;
      const unsigned long long n = std::strtoull(argv[++i], &end, 10);
      if (errno != 0 || end == argv[i] || *end != '\0') {
        return usage_error(std::string("--max-listed: not a number: ") + argv[i]);
      }
      max_listed = static_cast<size_t>(n);
    } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
      // A lone "-" is only one character long, so it passes this test and is taken as a path.
      return usage_error("unknown option " + arg);
    } else if (have_path) {
      return usage_error("only one database file can be checked at a time");
    } else {
      path = arg;
      have_path = true;
    }
  }
  if (!have_path) return usage_error("no database file given");

  std::vector<uint8_t> bytes;
  // The whole file's size, which can exceed bytes.size() because the read stops at the limit;
  // check_database takes both.
  uint64_t size = 0;
  std::string error;
  // Lookups read nothing beyond the last addressable offset.
  if (!vorlaxen::check::read_database_file(path, vorlaxen::format::MAX_OFFSET + 1, bytes, size, error)) {
    // With --json the report is JSON whatever happened.
    if (json) {
      // json_string supplies the quotes itself, so the format has none around %s.
      std::printf("{\"file\":%s,\"error\":\"cannot read the file\",\"reason\":%s}\n",
                  vorlaxen::tools::json_string(path).c_str(), vorlaxen::tools::json_string(error).c_str());
    } else {
      std::fprintf(stderr, "vorlaxen-check: cannot read %s: %s\n", vorlaxen::tools::display_text(path).c_str(),
                   error.c_str());
    }
    return 2;
  }
  const vorlaxen::check::report r = vorlaxen::check::check_database(bytes.data(), bytes.size(), size, max_listed);
  const std::string out = json ? vorlaxen::check::format_json(r, path) : vorlaxen::check::format_text(r, path);
  // fwrite may only fill the buffer, so a full disk can first show at fflush. Without both tests a
  // cut-off report could still exit 0.
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "vorlaxen-check: cannot write the report: %s\n", std::strerror(errno));
    return 2;
  }
  // Only errors make the status 1; a report with nothing but warnings still exits 0.
  return r.sound() ? 0 : 1;
}
