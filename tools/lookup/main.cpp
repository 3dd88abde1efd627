// vorlaxen-lookup [--json] [--mode file|cache|shared] DB [ADDRESS ...]: prints
// every field that the database holds for each address (from standard input,
// one a line, when none are given).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "format.h"
#include "system_compat.h"
#include "text_escape.h"
#include "tool_version.h"
#include "vorlaxen.h"
#include "vorlaxen_records.h"

namespace {

// Answers addresses from a database file and prints one record for each on standard output, as
// aligned text or as JSON. Control runs through main: it reads the arguments, opens the file,
// checks its header, sets the lookup mode, and then hands the addresses one by one to a lambda
// that queries the library and passes the result to the printer. One answer and one network object
// are refilled by every query, so each result is written out before the next lookup begins.
// Trouble with the database goes to standard error, while trouble with a single address is an
// ordinary answer among the others.
const char usage[] =
    "usage: vorlaxen-lookup [--json] [--network] [--mode file|cache|shared] DB [ADDRESS ...]\n"
    "Looks addresses up in a vorlaxen database file and prints every field of the\n"
    "record under the names PHP uses, the proxy status last as is_proxy (in JSON\n"
    "a number: -1, 0, 1 or 2; every stored field is a string). Without ADDRESS\n"
    "arguments the addresses are read from standard input, one a line (empty\n"
    "lines are skipped).\n"
    "  --json   one JSON object a line instead of aligned text\n"
    "  --network  also the network the address matched: its range (first and\n"
    "           last address, in the family of the table it is in: an IPv4\n"
    "           address in an IPv6 form is in the IPv4 table) and the largest\n"
    "           CIDR block that holds the address inside the range\n"
    "  --mode   file (default): read the file for each lookup; cache: copy it into\n"
    "           memory first; shared: use the machine's shared-memory area\n"
    "  --version  the version\n"
    "Only a regular file is opened (a FIFO or device is refused without waiting),\n"
    "and its header is checked first, as vorlaxen-check does.\n"
    "Exit status: 0 when every address was looked up, 1 when the database could\n"
    "not be opened or the mode could not be set, 2 for a usage error or a file\n"
    "that is not a sound database, 3 when some address was no address (or an\n"
    "IPv6 address on a file without IPv6 rows); the others are answered.\n";

// The record's fields as PHP's Database::lookup names and orders them: the
// stored fields in the format's order, then the proxy status; each with its
// index in the answer, where the proxy status stands after isp.
struct output_field {
  const char* name;
  int index;
};
// The mask has the bit of its field set, and counting the zeros below that bit gives the field's
// index in an answer: a mask of 1 << 5 would give 5.
constexpr int status_index = __builtin_ctz(vorlaxen::MASK_PROXY_STATUS);
// Maps a position in the output to a name and an answer index. Stored fields below status_index
// keep their number and the later ones move up by one, because the status takes a slot among them:
// if status_index were 9, field 8 would read slot 8, field 9 slot 10, and the last output position
// slot 9.
constexpr output_field output_field_at(int i) {
  return i == vorlaxen::format::TEXT_FIELDS
             ? output_field{vorlaxen::format::PROXY_STATUS_NAME, status_index}
             : output_field{vorlaxen::format::FIELD_NAMES[i], i < status_index ? i : i + 1};
}
constexpr size_t field_count = vorlaxen::format::TEXT_FIELDS + 1;
// Stops the build when the library's record gains or loses a field; otherwise the loops in
// printer::record would drop a field or ask for an index that the answer does not have.
static_assert(field_count == vorlaxen::RECORD_FIELDS, "one name a field");

// Makes no copy: the view refers to text held elsewhere, so use it before the answer is filled by
// another query.
std::string_view field_value(const vorlaxen::query_answer& answer, int index) {
  const vorlaxen::text_ref t = vorlaxen::answer_text(answer, index);
  return {t.data, t.size};
}

constexpr int label_width = 15;  // "country_short" and two spaces

// Pads with spaces up to label_width, so "isp" gets 12 of them. resize also cuts, so a name of 15
// characters would lose its gap and a longer one its end; a longer field name needs a larger
// label_width.
std::string label(const char* name) {
  std::string s = name;
  s.resize(label_width, ' ');
  return s;
}

// The network's parts as text.
struct network_text {
  std::string family, first, last, block;
};
// One buffer serves all three calls, which works because each result is copied into its string
// before the next call overwrites the buffer.
network_text text_of(const vorlaxen::db_network& n) {
  char buffer[64];
  network_text t;
  t.family = n.family == 4 ? "4" : "6";
  t.first = vorlaxen::db_address_text(n.family, n.first, buffer, sizeof buffer);
  t.last = vorlaxen::db_address_text(n.family, n.last, buffer, sizeof buffer);
  t.block = vorlaxen::db_block_text(n, buffer, sizeof buffer);
  return t;
}

// Builds each answer whole in out_ and writes it with one call. The JSON branches start by
// assigning to out_ and the text branches by begin_block, which clears it, so nothing of the
// previous answer is carried over.
class printer {
 public:
  explicit printer(bool json) : json_(json) {}

  // A null network means that the network was not asked for, and its part is then left out in both
  // forms.
  void record(std::string_view address, const vorlaxen::query_answer& r, const vorlaxen::db_network* network) {
    if (json_) {
      out_ = "{\"address\":" + vorlaxen::tools::json_string(address);
      // The proxy status is a number ("-1" to "2"); the stored fields are
      // text, whatever they hold.
      for (size_t i = 0; i < field_count; ++i) {
        const output_field f = output_field_at(static_cast<int>(i));
        out_ += ",\"";
        out_ += f.name;
        out_ += "\":";
        if (i == vorlaxen::format::TEXT_FIELDS)
          out_ += field_value(r, f.index);
        else
          out_ += vorlaxen::tools::json_string(field_value(r, f.index));
      }
      if (network != nullptr) {
        const network_text n = text_of(*network);
        // The family goes in without quotes, as a JSON number, while the two addresses and the
        // block are strings.
        out_ += ",\"network\":{\"family\":" + n.family + ",\"first\":\"" + n.first + "\",\"last\":\"" + n.last +
                "\",\"block\":\"" + n.block + "\"}";
      }
      out_ += "}\n";
    } else {
      begin_block(address);
      for (size_t i = 0; i < field_count; ++i) {
        const output_field f = output_field_at(static_cast<int>(i));
        out_ += label(f.name) + vorlaxen::tools::display_text(field_value(r, f.index)) + "\n";
      }
      if (network != nullptr) {
        const network_text n = text_of(*network);
        out_ += label("range") + n.first + " - " + n.last + " (IPv" + n.family + ")\n";
        out_ += label("block") + n.block + "\n";
      }
    }
    flush();
  }

  // The error answer of an address that cannot be looked up.
  void error(std::string_view address, std::string_view message) {
    if (json_) {
      out_ = "{\"address\":" + vorlaxen::tools::json_string(address) +
             ",\"error\":" + vorlaxen::tools::json_string(message) + "}\n";
    } else {
      begin_block(address);
      out_ += label("error") + vorlaxen::tools::display_text(message) + "\n";
    }
    flush();
  }

  // No row holds the address: only a damaged file does that.
  void not_found(std::string_view address) {
    if (json_) {
      out_ = "{\"address\":" + vorlaxen::tools::json_string(address) + ",\"found\":false}\n";
    } else {
      begin_block(address);
      out_ += label("not found") + "no row holds this address (is the database damaged?)\n";
    }
    flush();
  }

  // Once true it stays true, so callers may test it after any number of answers. It knows only of
  // failures that fwrite reported; output still held in the stdio buffer can fail later, at the
  // flush in main.
  bool failed() const { return failed_; }

 private:
  bool json_;
  bool first_ = true;
  bool failed_ = false;
  std::string out_;

  // Starts a text answer. The blank line goes before every block but the first, so the output
  // neither begins nor ends with one.
  void begin_block(std::string_view address) {
    out_.clear();
    if (!first_) out_ += "\n";
    first_ = false;
    out_ += label("address") + vorlaxen::tools::display_text(address) + "\n";
  }

  void flush() {
    if (std::fwrite(out_.data(), 1, out_.size(), stdout) != out_.size()) failed_ = true;
  }
};

// Returns the exit status, so that main can report and leave in one statement.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "vorlaxen-lookup: %s\n%s", message.c_str(), usage);
  return 2;
}

// Why the database cannot be used, on standard error: a line of text, or
// with --json one JSON object, so that standard output holds answers only.
void report_failure(bool json, const std::string& what, const std::string& path, const vorlaxen::db_failure& failure) {
  char reason[1024];
  vorlaxen::db_failure_text(failure, reason, sizeof reason);
  std::string line;
  if (json) {
    line = "{\"database\":" + vorlaxen::tools::json_string(path) + ",\"error\":" + vorlaxen::tools::json_string(what) +
           ",\"reason\":" + vorlaxen::tools::json_string(reason) + "}\n";
  } else {
    line = "vorlaxen-lookup: " + what + " " + vorlaxen::tools::display_text(path) + ": " + reason + "\n";
  }
  std::fputs(line.c_str(), stderr);
}

// Ask this before the lookup mode is set: once shared memory is in use the area exists either way,
// and its creator can no longer be told.
bool shared_area_exists() { return vorlaxen::tools::named_area_exists(vorlaxen::SHARED_MEMORY_NAME); }

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  bool with_network = false;
  int32_t mode = vorlaxen::LOOKUP_FILE_IO;
  std::string path;
  bool have_path = false;
  bool options_done = false;
  std::vector<std::string> addresses;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Only the first "--" ends the options; a second one falls through to the operands. With
    // options_done set, each later argument is the path or an address, whatever it starts with.
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && (arg == "--help" || arg == "-h")) {
      std::fputs(usage, stdout);
      return 0;
    } else if (!options_done && arg == "--version") {
      std::fputs(vorlaxen::tools::version_line("vorlaxen-lookup").c_str(), stdout);
      return 0;
    } else if (!options_done && arg == "--json") {
      json = true;
    } else if (!options_done && arg == "--network") {
      with_network = true;
    } else if (!options_done && (arg == "--mode" || arg.rfind("--mode=", 0) == 0)) {
      std::string value;
      if (arg == "--mode") {
        if (i + 1 >= argc) return usage_error("--mode needs file, cache or shared");
        value = argv[++i];
      } else {
        // Skips the 7 characters of "--mode=". An empty value matches none of the three names and
        // is a usage error.
        value = arg.substr(7);
      }
      if (value == "file") {
        mode = vorlaxen::LOOKUP_FILE_IO;
      } else if (value == "cache") {
        mode = vorlaxen::LOOKUP_CACHE_MEMORY;
      } else if (value == "shared") {
        mode = vorlaxen::LOOKUP_SHARED_MEMORY;
      } else {
        return usage_error("unknown mode " + value + " (file, cache or shared)");
      }
    } else if (!options_done && arg.size() > 1 && arg[0] == '-' && !have_path) {
      // Reached only before the path is known. After it, an unknown word with a dash is taken as
      // an address and gets its own answer, while the known options above still work. A lone "-"
      // is never an option, as it has just one character.
      return usage_error("unknown option " + arg);
    } else if (!have_path) {
      path = arg;
      // A flag of its own instead of a test for an empty path, so that an empty first operand
      // still counts as the path and the next one as an address.
      have_path = true;
    } else {
      addresses.push_back(arg);
    }
  }
  if (!have_path) return usage_error("no database file given");

  // The library's open never blocks and takes only regular files.
  vorlaxen::db_failure failure;
  vorlaxen::db_handle* db = vorlaxen::db_open(path.c_str(), &failure);
  if (db == nullptr) {
    report_failure(json, "cannot open the database", path, failure);
    return 1;
  }
  // A file whose header cannot be right is said to be so, with the
  // library's reason, instead of answering "not found".
  if (vorlaxen::db_check_header(db, &failure) != 0) {
    char reason[256];
    vorlaxen::db_failure_text(failure, reason, sizeof reason);
    vorlaxen::db_info info;
    vorlaxen::db_get_info(db, info);
    std::string why = reason;
    if (failure.code == vorlaxen::db_error::unknown_database_type ||
        failure.code == vorlaxen::db_error::column_count_mismatch) {
      // For these two errors the numbers themselves help: type 3 with 7 columns adds " (type 3, 7
      // columns)" to the reason.
      why += " (type " + std::to_string(info.header.database_type) + ", " + std::to_string(info.header.column_count) +
             " columns)";
    }
    const std::string name = vorlaxen::tools::display_text(path);
    if (json) {
      std::fputs(("{\"database\":" + vorlaxen::tools::json_string(path) +
                  ",\"error\":\"not a sound database\",\"reason\":" + vorlaxen::tools::json_string(why) + "}\n")
                     .c_str(),
                 stderr);
    } else {
      std::fprintf(stderr, "vorlaxen-lookup: %s is not a sound database: %s (vorlaxen-check %s tells more)\n",
                   name.c_str(), why.c_str(), name.c_str());
    }
    vorlaxen::db_close(db);
    return 2;
  }
  // A shared area that this run creates is removed at the end: left behind, it
  // would serve this file to every later process that asks for shared memory.
  bool created_shared_area = false;
  if (mode != vorlaxen::LOOKUP_FILE_IO) {
    // Must stand before db_set_lookup_mode, which may create the area. In cache mode it is false
    // without looking.
    const bool existed = mode == vorlaxen::LOOKUP_SHARED_MEMORY && shared_area_exists();
    if (vorlaxen::db_set_lookup_mode(db, mode, &failure) != 0) {
      report_failure(
          json, mode == vorlaxen::LOOKUP_CACHE_MEMORY ? "cannot use cache memory for" : "cannot use shared memory for",
          path, failure);
      vorlaxen::db_close(db);
      return 1;
    }
    if (existed) {
      std::fprintf(stderr,
                   "vorlaxen-lookup: note: using the existing shared-memory area %s, "
                   "filled from this file (or by an earlier version, which records no file)\n",
                   vorlaxen::SHARED_MEMORY_NAME);
    }
    // Reached only when the mode was set. An area that was there before is left in place at the
    // end, as other processes may be using it.
    created_shared_area = mode == vorlaxen::LOOKUP_SHARED_MEMORY && !existed;
  }

  printer out(json);
  vorlaxen::query_answer answer;
  vorlaxen::db_network network;
  bool not_looked_up = false;
  const auto look_up = [&](std::string_view address) {
    // The network is always queried, and --network decides only whether it is printed.
    switch (vorlaxen::db_query_network(db, address.data(), address.size(), vorlaxen::MASK_ALL, answer, network)) {
      // Does not set not_looked_up, so an address without a row leaves the exit status at 0.
      case vorlaxen::answer_kind::no_row: out.not_found(address); break;
      case vorlaxen::answer_kind::invalid_address:
      case vorlaxen::answer_kind::ipv6_missing:
        // For these two kinds the message is read from the answer's first field, in place of a
        // record.
        out.error(address, field_value(answer, 0));
        not_looked_up = true;
        break;
      case vorlaxen::answer_kind::row: out.record(address, answer, with_network ? &network : nullptr); break;
    }
  };

  if (!addresses.empty()) {
    for (const std::string& a : addresses) {
      // Ends the run at the first failed write, since further lookups would have nowhere to go.
      if (out.failed()) break;
      look_up(a);
    }
  } else {
    std::string line;
    while (!out.failed() && std::getline(std::cin, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      look_up(line);
    }
  }
  // The flush has to happen before the exit status is chosen: a short output may sit in the buffer
  // until now, and a full disk would show only here.
  const bool write_failed = out.failed() || std::fflush(stdout) != 0;

  vorlaxen::db_close(db);
  if (created_shared_area) vorlaxen::db_delete_shm();
  // A failed write outranks bad addresses: the status is 1 even when not_looked_up is set, because
  // the output is incomplete.
  if (write_failed) {
    std::fprintf(stderr, "vorlaxen-lookup: cannot write the results\n");
    return 1;
  }
  // Scripts that feed addresses learn that some were none.
  return not_looked_up ? 3 : 0;
}
