/*
 * Turns CSV address ranges into a lookup database: run parses the arguments, checks the output
 * path and starts a builder. The builder first tries a single pass that hands sorted, disjoint
 * ranges straight to the writer; failing that, it holds all ranges in memory and arranges or
 * merges them into disjoint pieces. Both ways share the header and record parsing and end in the
 * same write step. A row is given by its start address alone, so gaps between ranges need rows of
 * their own. Headers must be read before the database type is chosen, and the type before the
 * first row is added.
 */
#include "build_tool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "system_compat.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <queue>
#include <set>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "country_names.h"
#include "csv_reader.h"
#include "message_text.h"
#include "output_file.h"
#include "tool_version.h"
#include "writer.h"

namespace vorlaxen::build {
namespace {

namespace w = vorlaxen::writer;
using u128 = unsigned __int128;

// All 128 bits set, 2^128 - 1. Adding 1 to it wraps to 0, which is why the code below tests for
// the top address before it steps past the end of a range.
constexpr u128 top_ipv6 = ~u128{0};
constexpr u128 top_ipv4 = 0xFFFFFFFFu;

// A raw string that run prints as it stands, so the line breaks and indentation here are what the
// user sees. The defaults it names are set in settings, chosen_type and writer_options and have to
// change together with it.
const char* const help_text = R"(Usage: vorlaxen-build [options] -o OUT.bin INPUT.csv...

Builds a vorlaxen database file from CSV address ranges.

Input: CSV (RFC 4180: comma-separated, quoted fields, doubled quotes, CRLF or
LF); bytes are stored as they are, and a NUL byte is an error. The first row
names the columns: ip_from and ip_to (the first and the last address of a
range, both included), or instead of them network (a range as one field in
CIDR form, 1.2.3.0/24 or 2001:db8::/32, with no bits set after the prefix),
and any of country_short, country_long, region, city, isp, proxy_type,
domain, usage_type, asn, as, last_seen, threat (names are matched without
regard to letter case). Each input file has its own header row. An INPUT of
- is standard input.

Addresses are address texts (1.2.3.4, 2001:db8::1) or decimal numbers (up to
2^128-1). Address texts carry their family; IPv4 in IPv6 text, such as
::ffff:1.2.3.4, is an IPv6 range and goes to the IPv6 table as given (lookups
answer such addresses from the IPv4 table). Decimal numbers are IPv6 in a file
in which any decimal number exceeds 2^32-1, and IPv4 otherwise, unless
--family says.

Output: every address gets a row. Addresses that no range covers get "-" in
every field, as do fields that the database stores but the input lacks (a
missing country_long is "-"). Ranges may come in any order; overlapping
ranges are an error unless --later-wins. Without IPv6 ranges the file has no
IPv6 table.

Several sources (--merge): each input gives some of the columns, such as a
country CSV and an ASN CSV whose ranges do not line up. The ranges of each
input are taken on their own (overlaps within one input as above), then laid
over each other: the file's ranges are split wherever a range of any input
starts or ends, and each carries the fields of every input that covers it.
A column that two inputs give, where ranges of both cover an address, is an
error unless --later-wins, when the later input's text (even "-") wins.
Gaps: where an input has no range, its columns are "-"; an address that no
input covers is "-" in every field. The inputs of one data set for IPv4 and
for IPv6 may be given as two inputs. --merge holds every range in memory.

Writing: the file is written to a temporary file beside OUT and renamed over
OUT, so readers see the old file or the new one, never a part. OUT must not
exist or be a regular file; a symbolic link to a regular file is replaced by
the new file (as a rename over it does), its target left as it is; anything
else (a directory, FIFO, device, a link to one) is refused. A file that is
replaced keeps its permission bits, and its owner and group when the tool
may set them (as root); otherwise the new file belongs to the user who runs
the tool. A new file has mode 0666 less the umask. Nothing is left behind on
failure, nor on SIGINT, SIGTERM or SIGHUP (the temporary file is removed).

Options:
  -o, --output FILE     the database file to write (required)
  --type N              database type 0..10; default: the smallest type that
                        stores every column present; a present column that
                        the type cannot store is an error
  --no-header           the inputs have no header row; name their columns
                        with --columns
  --columns LIST        comma-separated column names for --no-header, e.g.
                        ip_from,ip_to,country_short or network,country_short;
                        given once, it names the columns of every input;
                        given several times, each names those of the inputs
                        that follow it
  --ignore-unknown      skip columns with other names instead of failing
  --family 4|6          family of decimal addresses
  --later-wins          where ranges overlap, each address takes the range
                        that comes later in the input (files in the order
                        given, lines in file order); with --merge, also where
                        two inputs give one column
  --merge               each input gives some of the columns: see above
  --country-names FILE  fill country_long, where the input gives none (or
                        "-"), with the name of the row's country_short code
                        from FILE, the ISO 3166-1 list of Debian's iso-codes
                        (/usr/share/iso-codes/json/iso_3166-1.json); the
                        codes the list lacks are named on standard error and
                        keep "-"
  --no-index            leave out the two indexes
  --date YYYY-MM-DD     the date in the header (default: today); the year is
                        stored in two digits, so it lies in 2000..2099
  -q, --quiet           no progress or summary on standard error
  -h, --help            this text
  --version             the version

Exit status: 0 written, 1 bad input or the file could not be written,
2 bad usage.
)";

// Where a CSV column goes.
constexpr int role_ip_from = -1;
// The special roles are negative so that a role of 0 or more can serve directly as a field index
// of the writer. parse_record and map_columns both rely on the sign.
constexpr int role_ip_to = -2;
constexpr int role_skip = -3;
constexpr int role_network = -4;  // CIDR: both ends in one field

// Filled by parse_arguments and then read by the builder, which keeps a reference to it, so it has
// to outlive the builder. A negative type or year means that no option gave one: the type then
// follows from the columns and the date from the clock.
struct settings {
  std::string output;
  std::vector<std::string> inputs;
  int type = -1;  // -1: choose
  bool header = true;
  // The --columns lists, and for each input the list it takes: one list
  // serves every input; with several, each serves the inputs after it.
  std::vector<std::vector<std::string>> columns;
  std::vector<size_t> input_columns;
  bool ignore_unknown = false;
  bool merge = false;
  std::string country_names;  // the ISO 3166-1 JSON of iso-codes, or empty
  int family = 0;             // 0: by value
  bool later_wins = false;
  bool indexes = true;
  bool quiet = false;
  bool help = false;
  bool version = false;
  int year = -1, month = 0, day = 0;
};

// The two address kinds equal their family numbers, so parse_network and settle_family can use
// them as 4 and 6 directly. A decimal number has no family of its own until settle_family gives it
// one.
enum kind : uint8_t { kind_decimal = 0, kind_ipv4 = 4, kind_ipv6 = 6 };

// Both ends are included. A range's position in ranges_ is its identity: it is the input order
// that --later-wins compares, and it locates the range's texts in cell_ids_.
struct range {
  u128 from, to;
  uint32_t source;  // index of the input file
  uint32_t line;
  uint8_t from_kind, to_kind;
  uint8_t family;  // 4 or 6 once known
};

// Both ends are included here too. The pieces that arrange and merge put out are disjoint and
// ascend by address, and add_rows depends on that order. The owner is no_owner for a piece that
// holds only dashes.
struct segment {
  u128 from, to;
  uint32_t owner;  // index of the range whose fields it carries
};

// The cast to unsigned char is needed because tolower is undefined for negative values other than
// EOF, and a byte above 127 can be negative as a plain char.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

int field_by_name(const std::string& name) {
  for (int f = 0; f < w::FIELD_COUNT; ++f)
    if (name == w::field_names[f]) return f;
  return role_skip;
}

// Tries the types upwards from 0. The result 11 lies above the highest type and says that none of
// them stores the field.
int smallest_type_storing(int f) {
  for (int t = 0; t <= 10; ++t)
    if (w::type_stores(t, static_cast<w::field>(f))) return t;
  return 11;
}

// The bytes are laid out most significant first, as inet_ntop expects: for IPv6, byte 0 comes from
// a shift by 8 * 15 = 120 and byte 15 from a shift by 0.
std::string address_text(u128 v, int family) {
  char text[INET6_ADDRSTRLEN] = {};
  if (family == 4) {
    uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    inet_ntop(AF_INET, b, text, sizeof text);
  } else {
    uint8_t b[16];
    for (int i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(v >> (8 * (15 - i)));
    inet_ntop(AF_INET6, b, text, sizeof text);
  }
  return text;
}

// An empty text counts as all digits, so parse_ip and parse_network test for emptiness themselves.
bool all_digits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// An address text or a decimal number.
bool parse_ip(std::string_view text, u128& value, uint8_t& k) {
  // The limit of 45 is the longest IPv6 text, one with a dotted IPv4 tail, and keeps the copy into
  // z below within its 46 bytes. Decimal numbers share the limit; 2^128 - 1 has 39 digits, so only
  // leading zeros can make a valid number longer.
  if (text.empty() || text.size() > 45) return false;
  if (all_digits(text)) {
    // Up to 19 digits fit 64 bits; longer numbers are checked digit by digit.
    uint64_t low = 0;
    const size_t head = std::min<size_t>(text.size(), 19);
    for (size_t i = 0; i < head; ++i) low = low * 10 + static_cast<unsigned>(text[i] - '0');
    u128 v = low;
    constexpr u128 tenth = top_ipv6 / 10;
    constexpr unsigned last_digit = static_cast<unsigned>(top_ipv6 % 10);
    for (size_t i = head; i < text.size(); ++i) {
      const unsigned d = static_cast<unsigned>(text[i] - '0');
      // The test comes before the multiplication because an unsigned 128-bit value wraps without
      // notice. The largest value ends in 455, so when v equals tenth (ending in 45) a further
      // digit 5 still fits and 6 is refused.
      if (v > tenth || (v == tenth && d > last_digit)) return false;
      v = v * 10 + d;
    }
    value = v;
    k = kind_decimal;
    return true;
  }
  char z[46];
  // inet_pton reads up to a zero byte, which a string_view does not promise, hence the terminated
  // copy.
  std::memcpy(z, text.data(), text.size());
  z[text.size()] = '\0';
  uint8_t b[16];
  if (inet_pton(AF_INET, z, b) == 1) {
    value = u128(b[0]) << 24 | u128(b[1]) << 16 | u128(b[2]) << 8 | b[3];
    k = kind_ipv4;
    return true;
  }
  if (inet_pton(AF_INET6, z, b) == 1) {
    value = 0;
    for (uint8_t byte : b) value = value << 8 | byte;
    k = kind_ipv6;
    return true;
  }
  return false;
}

// A network in CIDR form, ADDRESS/LENGTH: its first and last address.
bool parse_network(std::string_view text, u128& from, u128& to, uint8_t& k, std::string& why) {
  const size_t slash = text.find('/');
  const std::string length_text(slash == std::string::npos ? std::string_view() : text.substr(slash + 1));
  if (slash == std::string::npos || length_text.empty() || length_text.size() > 3 || !all_digits(length_text)) {
    why = "is no network (ADDRESS/LENGTH, such as 1.2.3.0/24 or 2001:db8::/32)";
    return false;
  }
  u128 value;
  if (!parse_ip(text.substr(0, slash), value, k) || k == kind_decimal) {
    why = "is no network: the part before / is no address";
    return false;
  }
  const int bits = k == kind_ipv4 ? 32 : 128;
  // At most three digits get here, so the conversion cannot overflow. A length such as 999 is
  // caught by the comparison with bits.
  const int length = std::stoi(length_text);
  if (length > bits) {
    why = "is no network: an IPv" + std::to_string(int(k)) + " prefix length is at most " + std::to_string(bits);
    return false;
  }
  const u128 top = k == kind_ipv4 ? top_ipv4 : top_ipv6;
  const u128 host = length == bits ? 0 : (top >> length);
  if ((value & host) != 0) {
    why = "sets address bits after the prefix (the network is " + address_text(value & ~host & top, k) + "/" +
          length_text + ")";
    return false;
  }
  from = value;
  to = value | host;
  return true;
}

// The header's date: the year in two digits, 2000..2099.
bool parse_date(const std::string& s, settings& st) {
  int y, m, d;
  char tail;
  // The %c at the end must find nothing: three conversions mean that the text stopped after the
  // day. The fixed length and dash positions refuse short forms such as 2024-1-5, and the check
  // that follows refuses the blanks and plus signs that sscanf would accept.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-' || std::sscanf(s.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3)
    return false;
  if (!std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) || c == '-'; })) return false;
  // February has 29 days here; the leap-year test below turns the 29th away in other years.
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1 || d > days[m - 1]) return false;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (m == 2 && d == 29 && !leap) return false;
  if (y < 2000 || y > 2099) return false;
  st.year = y % 100;
  st.month = m;
  st.day = d;
  return true;
}

std::vector<std::string> split_commas(const std::string& s) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, ',')) parts.push_back(part);
  // getline gives no last part after a trailing comma, so it is added here: "a,b," becomes a, b
  // and an empty name, which map_columns then treats as an unknown column instead of losing it.
  if (!s.empty() && s.back() == ',') parts.emplace_back();
  return parts;
}

// Marks an input that came before any --columns on the command line. That is an error only when
// several lists are given.
constexpr size_t no_list = ~size_t{0};
constexpr const char* default_country_names = "/usr/share/iso-codes/json/iso_3166-1.json";

// Parses the command line; false with a message for bad usage.
bool parse_arguments(const std::vector<std::string>& args, settings& st, std::string& error) {
  bool options_end = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    if (options_end || a.empty() || a[0] != '-' || a == "-") {
      st.inputs.push_back(a);
      // Records the latest list given so far, which is how each of several --columns applies to
      // the inputs that follow it.
      st.input_columns.push_back(st.columns.empty() ? no_list : st.columns.size() - 1);
      continue;
    }
    if (a == "--") {
      options_end = true;
      continue;
    }
    std::string value;
    bool has_value = false;
    size_t eq = a.find('=');
    if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
      has_value = true;
    }
    // The value comes from the part after "=" or from the next argument, which is taken even if it
    // begins with a dash. In the second case i moves on, so the loop does not see that argument
    // again as an input or option.
    auto take = [&](std::string& into) {
      if (has_value) {
        into = value;
        return true;
      }
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      into = args[++i];
      return true;
    };
    auto flag = [&]() {
      if (has_value) error = a + " takes no value";
      return !has_value;
    };
    std::string v;
    if (a == "-o" || a == "--output") {
      if (!take(st.output)) return false;
    } else if (a == "--type") {
      if (!take(v)) return false;
      if (v.empty() || v.size() > 2 ||
          !std::all_of(v.begin(), v.end(), [](unsigned char c) { return std::isdigit(c); }) || std::stoi(v) > 10) {
        error = "--type takes a database type from 0 to 10, not " + quoted(v);
        return false;
      }
      st.type = std::stoi(v);
    } else if (a == "--family") {
      if (!take(v)) return false;
      if (v != "4" && v != "6") {
        error = "--family takes 4 or 6, not " + quoted(v);
        return false;
      }
      st.family = v == "4" ? 4 : 6;
    } else if (a == "--columns") {
      if (!take(v)) return false;
      st.columns.push_back(split_commas(v));
    } else if (a == "--date") {
      if (!take(v)) return false;
      if (!parse_date(v, st)) {
        error =
            "--date takes a date as YYYY-MM-DD from 2000-01-01 to 2099-12-31 (the year is stored in "
            "two digits), not " +
            quoted(v);
        return false;
      }
    } else if (a == "--no-header") {
      if (!flag()) return false;
      st.header = false;
    } else if (a == "--ignore-unknown") {
      if (!flag()) return false;
      st.ignore_unknown = true;
    } else if (a == "--country-names") {
      if (!take(st.country_names)) return false;
      if (st.country_names.empty()) {
        error = "--country-names needs a file (" + std::string(default_country_names) + ")";
        return false;
      }
    } else if (a == "--merge") {
      if (!flag()) return false;
      st.merge = true;
    } else if (a == "--later-wins") {
      if (!flag()) return false;
      st.later_wins = true;
    } else if (a == "--no-index") {
      if (!flag()) return false;
      st.indexes = false;
    } else if (a == "-q" || a == "--quiet") {
      if (!flag()) return false;
      st.quiet = true;
    } else if (a == "-h" || a == "--help") {
      st.help = true;
      // Returns before the checks for output and inputs at the end, so --help and --version work
      // without either. Arguments after them are not looked at.
      return true;
    } else if (a == "--version") {
      st.version = true;
      return true;
    } else {
      error = "unknown option " + excerpt(a);
      return false;
    }
  }
  if (st.output.empty()) {
    error = "no output file (-o OUT.bin)";
    return false;
  }
  if (st.inputs.empty()) {
    error = "no input file";
    return false;
  }
  if (std::count(st.inputs.begin(), st.inputs.end(), "-") > 1) {
    error = "standard input (-) can be read once only";
    return false;
  }
  if (!st.header && st.columns.empty()) {
    error = "--no-header needs --columns";
    return false;
  }
  if (st.header && !st.columns.empty()) {
    error = "--columns goes with --no-header";
    return false;
  }
  if (st.columns.size() > 1) {
    for (size_t i = 0; i < st.inputs.size(); ++i) {
      if (st.input_columns[i] == no_list) {
        error = "with several --columns, each input follows the list that names its columns; " + quoted(st.inputs[i]) +
                " comes before the first";
        return false;
      }
    }
  } else {
    // With one list, inputs that came before it use it as well, so all of them get index 0. With a
    // header row there is no list, and the index is not read.
    std::fill(st.input_columns.begin(), st.input_columns.end(), 0);
  }
  return true;
}

// Strings stored once, numbered from 0 in the order first seen: each as a
// length byte and its bytes in one block, found through an open-addressing
// table of ids.
class string_pool {
 public:
  // A slot holds an id plus one, so that 0 can mean empty. The number of slots has to stay a power
  // of two, here 1024 and then doubled, because the probing masks the hash instead of dividing it.
  string_pool() : slots_(1024, 0) {}

  // The id of text (at most 255 bytes).
  uint32_t intern(std::string_view text) {
    // Keeps at least half the slots empty, so the endless probe loop below always reaches a free
    // slot or the text itself. With 1024 slots, 512 strings fit; the call after that doubles the
    // table first.
    if (2 * (offsets_.size() + 1) > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash(text) & mask;; i = (i + 1) & mask) {
      const uint32_t slot = slots_[i];
      if (slot == 0) {
        const uint32_t id = static_cast<uint32_t>(offsets_.size());
        offsets_.push_back(bytes_.size());
        // The length has to fit this single byte, which is why parse_record refuses texts over 255
        // bytes. text_of reads it back as unsigned, or lengths above 127 could turn negative.
        bytes_.push_back(static_cast<char>(text.size()));
        bytes_.append(text.data(), text.size());
        slots_[i] = id + 1;
        return id;
      }
      if (text_of(slot - 1) == text) return slot - 1;
    }
  }

  // The view points into bytes_, and a later intern may move that block. Take views only once
  // interning is over, as add_row does, or use them before the next intern.
  std::string_view text(uint32_t id) const { return text_of(id); }

 private:
  std::string_view text_of(uint32_t id) const {
    const size_t at = offsets_[id];
    return {bytes_.data() + at + 1, static_cast<unsigned char>(bytes_[at])};
  }

  static uint64_t hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

  // The stored ids belong to distinct texts, so placing them again needs no comparison, just the
  // next free slot. The ids themselves stay as they are, which keeps those already in cell_ids_
  // valid.
  void grow() {
    std::vector<uint32_t> bigger(slots_.size() * 2, 0);
    const size_t mask = bigger.size() - 1;
    for (uint32_t id = 0; id < offsets_.size(); ++id) {
      size_t i = hash(text_of(id)) & mask;
      while (bigger[i] != 0) i = (i + 1) & mask;
      bigger[i] = id + 1;
    }
    slots_.swap(bigger);
  }

  std::string bytes_;
  std::vector<uint64_t> offsets_;
  std::vector<uint32_t> slots_;
};

// Carries one build from the inputs to the written file, started by a single call of run. Two
// members grow in step: range i in ranges_ has its texts at i * FIELD_COUNT onwards in cell_ids_,
// so whoever appends to one must append to the other.
class builder {
 public:
  builder(const settings& st, std::ostream& err) : st_(st), err_(err), source_fields_(st.inputs.size(), 0) {
    // The first string interned gets id 0, so 0 in cell_ids_ means "-" everywhere, including for
    // columns that an input lacks.
    strings_.intern("-");
    // On a terminal each progress line overwrites the one before it; in a log or a pipe each gets
    // a line of its own.
    progress_line_end_ = &err == &std::cerr && isatty(STDERR_FILENO) ? '\r' : '\n';
  }

  bool run(std::string& error) {
    if (!st_.country_names.empty() && !names_.load(st_.country_names, error)) return false;
    for (const std::string& path : st_.inputs) {
      // The sizes serve only the percentage, so an input whose size cannot be found is left out
      // here and its error comes when it is opened.
      struct stat s {};
      if (::stat(path.c_str(), &s) == 0) total_bytes_ += static_cast<uint64_t>(s.st_size);
    }
    last_progress_ = std::chrono::steady_clock::now();

    // Sorted, disjoint ranges in regular files (what published data sets
    // are) go to the writer as they are read. Anything else, or anything
    // that goes wrong on the way, is read again the general way, which
    // holds every range: it sorts, resolves overlaps and names the errors.
    int type = -1;
    // The type is not known yet, since it depends on the headers; both ways below set it before
    // they create their writer.
    w::options o = writer_options(-1);
    if (!st_.merge && can_stream(type)) {
      o.database_type = type;
      auto db = std::make_unique<w::database_writer>(o);
      // Once stream has succeeded, the result of finish is final: a file that cannot be written is
      // reported, not tried again the general way.
      if (stream(*db)) return finish(*db, type, error);
      // The half-filled writer is dropped with this block, and the counters start again because
      // every input is now read from its beginning.
      ranges_read_ = 0;
      bytes_done_ = 0;
    }

    for (uint32_t i = 0; i < st_.inputs.size(); ++i)
      if (!read_file(i, error)) return false;
    if (progress_shown_) err_ << "vorlaxen-build: read " << ranges_read_ << " ranges (100%)\n";

    // Has to come after all inputs are read, since each header may add columns that call for a
    // higher type.
    type = chosen_type();
    std::vector<segment> v4, v6;
    if (st_.merge) {
      if (!merge(4, top_ipv4, v4, error) || !merge(6, top_ipv6, v6, error)) return false;
    } else if (!arrange(4, top_ipv4, v4, error) || !arrange(6, top_ipv6, v6, error)) {
      return false;
    }

    o.database_type = type;
    w::database_writer db(o);
    // An IPv4 table without ranges still answers "-" for every address.
    if (v4.empty()) v4.push_back({0, top_ipv4, no_owner});
    if (!add_rows(db, 4, top_ipv4, v4, error) || !add_rows(db, 6, top_ipv6, v6, error)) return false;
    return write(db, type, error);
  }

 private:
  static constexpr uint32_t no_owner = 0xFFFFFFFFu;

  // The highest of the fields' smallest types is enough for all of them, provided that a higher
  // type stores whatever a lower one does. Needs present_ to be complete, so map_columns must have
  // run for every input.
  int chosen_type() const {
    if (st_.type >= 0) return st_.type;
    int type = 0;
    for (int f = 0; f < w::FIELD_COUNT; ++f)
      if (present_[f]) type = std::max(type, smallest_type_storing(f));
    return type;
  }

  w::options writer_options(int type) const {
    w::options o;
    o.database_type = type;
    o.write_indexes = st_.indexes;
    // Without --date the local date of this machine is used, not UTC. tm_year counts from 1900, so
    // 2024 is 124 and 124 % 100 gives the two digits 24.
    if (st_.year < 0) {
      std::time_t now = std::time(nullptr);
      std::tm local{};
      localtime_r(&now, &local);
      o.year = static_cast<uint8_t>(local.tm_year % 100);
      o.month = static_cast<uint8_t>(local.tm_mon + 1);
      o.day = static_cast<uint8_t>(local.tm_mday);
    } else {
      o.year = static_cast<uint8_t>(st_.year);
      o.month = static_cast<uint8_t>(st_.month);
      o.day = static_cast<uint8_t>(st_.day);
    }
    return o;
  }

  // With --country-names: the code's name where the row has none.
  void name_country(w::field_views& texts) {
    // A text that the input gave is left alone; only "-" is replaced. Both add_row and stream call
    // this just before a row goes to the writer, so the two ways fill in the same names.
    if (names_.size() == 0 || texts[w::COUNTRY_LONG] != "-") return;
    const std::string_view code = texts[w::COUNTRY_SHORT];
    if (code == "-" || code.empty()) return;
    const std::string_view name = names_.name(code);
    if (!name.empty())
      texts[w::COUNTRY_LONG] = name;
    else if (unknown_codes_.size() < 1000)
      unknown_codes_.emplace(code);
  }

  bool write(const w::database_writer& db, int type, std::string& error) {
    // The codes are reported even with --quiet, which silences just the progress and the summary.
    // They come from a set, so each is named once and in sorted order.
    if (!unknown_codes_.empty()) {
      err_ << "vorlaxen-build: " << excerpt(st_.country_names, 256) << " has no name for the country code"
           << (unknown_codes_.size() > 1 ? "s" : "");
      const char* separator = " ";
      for (const std::string& code : unknown_codes_) {
        err_ << separator << quoted(code);
        separator = ", ";
      }
      err_ << (unknown_codes_.size() >= 1000 ? " and more" : "")
           << (unknown_codes_.size() > 1 ? ": their country_long stays \"-\"\n" : ": its country_long stays \"-\"\n");
    }
    if (!db.write(st_.output, error)) return false;
    if (!st_.quiet) {
      err_ << "vorlaxen-build: wrote " << excerpt(st_.output, 256) << ": type " << type << ", " << db.ipv4_rows()
           << " IPv4 rows, " << db.ipv6_rows() << " IPv6 rows, " << db.file_size() << " bytes\n";
    }
    return true;
  }

  // An input's name in messages.
  std::string input_name(uint32_t source) const {
    return st_.inputs[source] == "-" ? std::string("(standard input)") : excerpt(st_.inputs[source], 256);
  }

  std::string where(uint32_t source, size_t line) const { return input_name(source) + ":" + std::to_string(line); }

  // An input open for reading; closed with the object.
  struct input_file {
    int fd = -1;
    // Stays false for standard input, which the process did not open here and which the destructor
    // therefore leaves open.
    bool own = false;
    ~input_file() {
      if (own) ::close(fd);
    }
  };

  bool open_input(uint32_t source, input_file& in, std::string& error) const {
    const std::string& path = st_.inputs[source];
    if (path == "-") {
      in.fd = STDIN_FILENO;
      return true;
    }
    in.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) {
      error = "cannot open " + excerpt(path, 256) + ": " + std::strerror(errno);
      return false;
    }
    in.own = true;
    return true;
  }

  std::string read_error(uint32_t source, const csv_reader& csv, const std::string& error) const {
    if (csv.read_failed()) {
      return st_.inputs[source] == "-" ? "cannot read standard input: " + error
                                       : "cannot read " + excerpt(st_.inputs[source], 256);
    }
    return where(source, csv.line()) + ": " + error;
  }

  // The column roles of an input from its header row (or --columns).
  bool read_header(uint32_t source, csv_reader& csv, std::vector<int>& roles, std::string& error) {
    if (!st_.header) return map_columns(source, st_.columns[st_.input_columns[source]], roles, error);
    std::vector<std::string_view> fields;
    // When next gives false, an empty error means the end of the input and a filled one a reading
    // or syntax error. The loops over the records make the same distinction after they end.
    if (!csv.next(fields, error)) {
      error = error.empty() ? input_name(source) + ": no header row" : read_error(source, csv, error);
      return false;
    }
    const std::vector<std::string> names(fields.begin(), fields.end());
    return map_columns(source, names, roles, error);
  }

  // Why a header row may not be one: another separator, or a first row of data.
  static std::string header_hint(const std::vector<std::string>& names) {
    // A separator other than the comma leaves the whole header as one name, so it is looked for
    // only then: "ip_from;ip_to;city" is a single column name with a semicolon in it.
    if (names.size() == 1) {
      static const struct {
        char c;
        const char* name;
      } separators[] = {{';', "semicolon"}, {'\t', "tab"}, {'|', "vertical bar"}};
      for (const auto& sep : separators) {
        if (names[0].find(sep.c) != std::string::npos) {
          return std::string(" (the header row holds no comma but a ") + sep.name +
                 ": the input must be comma-separated)";
        }
      }
    }
    for (const std::string& name : names) {
      u128 from, to;
      uint8_t k;
      std::string why;
      if (parse_ip(name, from, k) || parse_network(name, from, to, k, why)) {
        return " (the first row looks like data: for input without a header row give --no-header and "
               "--columns, e.g. --no-header --columns ip_from,ip_to,country_short)";
      }
    }
    return "";
  }

  // Column roles from names; false for unknown or repeated names. Linear in
  // the number of names, however many there are.
  bool map_columns(uint32_t source, const std::vector<std::string>& names, std::vector<int>& roles,
                   std::string& error) {
    const std::string path = st_.header ? input_name(source) : "--columns";
    const std::string hint = st_.header ? header_hint(names) : "";
    roles.clear();
    constexpr size_t unknown_listed = 8;
    std::vector<std::string> unknown;
    size_t unknown_count = 0;
    std::unordered_set<std::string> seen;
    bool has_from = false, has_to = false, has_network = false;
    for (const std::string& raw : names) {
      std::string name = lower(raw);
      // Compared after lowering, so IP_From and ip_from are the same column. The check comes
      // before the role is known and therefore also refuses repeated unknown names, even with
      // --ignore-unknown.
      if (!seen.insert(name).second) {
        error = path + ": column " + excerpt(raw) + " appears twice" + hint;
        return false;
      }
      int role = name == "ip_from"   ? role_ip_from
                 : name == "ip_to"   ? role_ip_to
                 : name == "network" ? role_network
                                     : field_by_name(name);
      has_from |= role == role_ip_from;
      has_to |= role == role_ip_to;
      has_network |= role == role_network;
      // The first eight unknown names are kept for the message and the rest merely counted, so 11
      // of them are reported as eight names "and 3 more". This bounds the message however wide the
      // header is.
      if (role == role_skip && unknown_count++ < unknown_listed) {
        unknown.push_back(raw.empty() ? "(empty name)" : excerpt(raw));
      }
      roles.push_back(role);
    }
    if (unknown_count > 0 && !st_.ignore_unknown) {
      error = path + ": unknown column" + (unknown_count > 1 ? "s " : " ");
      for (size_t i = 0; i < unknown.size(); ++i) error += (i ? ", " : "") + unknown[i];
      if (unknown_count > unknown.size()) {
        error += " and " + std::to_string(unknown_count - unknown.size()) + " more";
      }
      error += hint.empty() ? " (--ignore-unknown skips them)" : hint;
      return false;
    }
    if (has_network && (has_from || has_to)) {
      error = path + ": the column network takes the place of ip_from and ip_to: name one or the other";
      return false;
    }
    if (!has_network && !(has_from && has_to)) {
      error = path + ": the columns ip_from and ip_to (or network) are required" + hint;
      return false;
    }
    // Runs only after the names have passed. present_ gathers the columns of all inputs and
    // decides the type; source_fields_ keeps them per input, so that merge can tell a column given
    // as "-" from one the input lacks. Reading a header twice sets the same bits again.
    for (int role : roles) {
      if (role < 0) continue;
      if (st_.type >= 0 && !w::type_stores(st_.type, static_cast<w::field>(role))) {
        error = path + ": database type " + std::to_string(st_.type) + " cannot store the column " +
                w::field_names[role] + " (type " + std::to_string(smallest_type_storing(role)) + " or above can)";
        return false;
      }
      present_[role] = true;
      source_fields_[source] |= 1u << role;
    }
    return true;
  }

  void show_progress(uint64_t bytes_done) {
    if (st_.quiet) return;
    auto now = std::chrono::steady_clock::now();
    // At most two lines a second. The callers ask once in 16384 ranges (the mask 0x3FFF), so the
    // clock is not read for every record.
    if (now - last_progress_ < std::chrono::milliseconds(500)) return;
    last_progress_ = now;
    progress_shown_ = true;
    // A total of zero, as with input from a pipe alone, shows 0% instead of dividing by it. The
    // caller caps the figure at 100 because a file can grow while it is read.
    int percent = total_bytes_ ? static_cast<int>(100 * bytes_done / total_bytes_) : 0;
    err_ << "vorlaxen-build: read " << ranges_read_ << " ranges (" << std::min(percent, 100) << "%)"
         << progress_line_end_ << std::flush;
  }

  // One record's range and texts; false with a message naming the place.
  bool parse_record(uint32_t source, size_t line, const std::vector<std::string_view>& fields,
                    const std::vector<int>& roles, range& r, std::string_view* texts, uint32_t& given,
                    std::string& error) {
    // Checked first because the loop below uses one index for both the fields and their roles.
    if (fields.size() != roles.size()) {
      error = where(source, line) + ": " + std::to_string(fields.size()) + " fields where " +
              std::to_string(roles.size()) + " columns are named";
      return false;
    }
    r = range{};
    // A bit in given says that texts holds this record's text for that field. Entries without a
    // bit are not touched and may still hold the previous record's view, so the callers must test
    // the bit before they use one.
    given = 0;
    r.source = source;
    r.line = static_cast<uint32_t>(line);
    for (size_t c = 0; c < fields.size(); ++c) {
      const int role = roles[c];
      const std::string_view text = fields[c];
      if (role == role_network) {
        std::string why;
        if (!parse_network(text, r.from, r.to, r.from_kind, why)) {
          error = where(source, line) + ": column network: " + quoted(text) + " " + why;
          return false;
        }
        r.to_kind = r.from_kind;
      } else if (role == role_ip_from || role == role_ip_to) {
        u128& value = role == role_ip_from ? r.from : r.to;
        uint8_t& k = role == role_ip_from ? r.from_kind : r.to_kind;
        if (!parse_ip(text, value, k)) {
          error = where(source, line) + ": column " + (role == role_ip_from ? "ip_from" : "ip_to") + ": " +
                  quoted(text) + " is neither an address nor a decimal number of at most 128 bits";
          return false;
        }
      } else if (role >= 0) {
        if (text.size() > 255) {
          error = where(source, line) + ": column " + w::field_names[role] + ": the text of " +
                  std::to_string(text.size()) + " bytes is longer than 255 bytes";
          return false;
        }
        if (role == w::COUNTRY_SHORT && text.size() > 2) {
          error = where(source, line) + ": column country_short: the country code " + quoted(text) +
                  " is longer than two bytes";
          return false;
        }
        // A view of the same bytes as the field, valid no longer than the field is. read_file
        // interns it and stream hands it to the writer before either asks for the next record.
        texts[role] = text;
        given |= 1u << role;
      }
    }
    return true;
  }

  // The general way: every range of the input is kept, with its texts as ids.
  bool read_file(uint32_t source, std::string& error) {
    input_file in;
    if (!open_input(source, in, error)) return false;
    csv_reader csv(in.fd);
    std::vector<std::string_view> fields;
    std::vector<int> roles;
    if (!read_header(source, csv, roles, error)) return false;

    // Marks where this input's ranges begin, so that the loop at the end settles the family of
    // these alone and leaves those of earlier inputs as they are.
    const size_t first = ranges_.size();
    bool any_wide_decimal = false;
    std::string_view texts[w::FIELD_COUNT];
    while (csv.next(fields, error)) {
      range r;
      uint32_t given;
      if (!parse_record(source, csv.line(), fields, roles, r, texts, given, error)) return false;
      // The family of decimal numbers is decided for the file as a whole. If the first row says
      // 16777216 and a much later one 4294967296, both are IPv6, so no family can be settled until
      // the last record has been read.
      if ((r.from_kind == kind_decimal && r.from > top_ipv4) || (r.to_kind == kind_decimal && r.to > top_ipv4))
        any_wide_decimal = true;
      ranges_.push_back(r);
      // Adds exactly FIELD_COUNT ids for each range, given or not, which keeps the index
      // arithmetic into cell_ids_ right.
      for (int f = 0; f < w::FIELD_COUNT; ++f) cell_ids_.push_back(given >> f & 1 ? strings_.intern(texts[f]) : 0);
      ++ranges_read_;
      if ((ranges_read_ & 0x3FFF) == 0) show_progress(bytes_done_ + csv.position());
    }
    if (!error.empty()) {
      error = read_error(source, csv, error);
      return false;
    }
    bytes_done_ += csv.position();

    // Decimal addresses take the file's family.
    const uint8_t decimal_family = st_.family ? st_.family : any_wide_decimal ? 6 : 4;
    for (size_t i = first; i < ranges_.size(); ++i) {
      range& r = ranges_[i];
      if (!settle_family(r, decimal_family, error)) return false;
    }
    return true;
  }

  // The range's family; false with a message when its ends disagree or lie
  // in the wrong order.
  bool settle_family(range& r, uint8_t decimal_family, std::string& error) const {
    // An address text keeps its own family and only a decimal end takes the file's. A decimal from
    // of 16777216 with an IPv6 text as its to is thus an error in a file whose decimal numbers
    // count as IPv4.
    uint8_t from_family = r.from_kind == kind_decimal ? decimal_family : r.from_kind;
    uint8_t to_family = r.to_kind == kind_decimal ? decimal_family : r.to_kind;
    if (from_family != to_family) {
      error = where(r.source, r.line) + ": ip_from is an IPv" + std::to_string(from_family) +
              " address and ip_to an IPv" + std::to_string(to_family) + " address";
      return false;
    }
    r.family = from_family;
    if (r.family == 4 && (r.from > top_ipv4 || r.to > top_ipv4)) {
      error = where(r.source, r.line) + ": a decimal address above 4294967295 cannot be IPv4 (--family 4)";
      return false;
    }
    if (r.from > r.to) {
      error = where(r.source, r.line) + ": ip_from " + address_text(r.from, r.family) + " lies above ip_to " +
              address_text(r.to, r.family);
      return false;
    }
    return true;
  }

  // Whether the inputs may be streamed: all regular files whose headers are
  // sound. Sets the database type, which the writer needs before any row.
  bool can_stream(int& type) {
    // Messages are dropped here because a false answer sends run the general way, which meets the
    // same trouble again and reports it.
    std::string ignored;
    for (uint32_t source = 0; source < st_.inputs.size(); ++source) {
      input_file in;
      struct stat s {};
      // Streaming reads an input once here for its header and again for its rows, and perhaps a
      // third time the general way. A pipe or standard input would have lost its first bytes by
      // then, so only regular files qualify.
      if (st_.inputs[source] == "-" || !open_input(source, in, ignored) || ::fstat(in.fd, &s) != 0 ||
          !S_ISREG(s.st_mode))
        return false;
      csv_reader csv(in.fd);
      std::vector<int> roles;
      if (!read_header(source, csv, roles, ignored)) return false;
    }
    type = chosen_type();
    return true;
  }

  // Where the rows of one family have got to while streaming.
  struct family_rows {
    bool any = false;
    bool reached_top = false;
    u128 uncovered = 0;  // first address that no row holds yet
  };

  bool stream_row(w::database_writer& db, int family, u128 start, const w::field_views& texts) {
    std::string ignored;
    // The writer's message is not passed on: a refused row ends the streaming, and the general way
    // produces the message with its place in the input.
    if (family == 4) return db.add_ipv4(static_cast<uint32_t>(start), texts, ignored);
    w::ipv6_address a;
    for (int i = 0; i < 16; ++i) a[i] = static_cast<uint8_t>(start >> (8 * (15 - i)));
    return db.add_ipv6(a, texts, ignored);
  }

  // The "-" row after a family's last range, as add_rows gives it.
  bool close_family(w::database_writer& db, int family, family_rows& rows) {
    // An IPv4 table without ranges gets one "-" row from address 0, while a family 6 without
    // ranges gets no row at all and so no table. A family that reached its top address has nothing
    // left to close.
    if (family == 4 && !rows.any) return stream_row(db, 4, 0, dashes_);
    if (rows.any && !rows.reached_top) return stream_row(db, family, rows.uncovered, dashes_);
    return true;
  }

  // Reads every input and gives its rows to db in order, with the same rows
  // that arrange and add_rows would give. false when the input is not sorted
  // and disjoint or anything else is amiss: then nothing is kept.
  bool stream(w::database_writer& db) {
    dashes_.fill("-");
    family_rows v4, v6;
    bool v4_closed = false;
    std::vector<std::string_view> fields;
    std::vector<int> roles;
    std::string error;
    for (uint32_t source = 0; source < st_.inputs.size(); ++source) {
      input_file in;
      if (!open_input(source, in, error)) return false;
      csv_reader csv(in.fd);
      if (!read_header(source, csv, roles, error)) return false;
      // Decimal numbers of an IPv6 file up to 2^32-1 would be taken for IPv4
      // before its first larger number shows: such a file is read the
      // general way.
      bool any_wide_decimal = false, narrow_decimal = false;
      while (csv.next(fields, error)) {
        range r;
        std::string_view texts[w::FIELD_COUNT];
        uint32_t given;
        if (!parse_record(source, csv.line(), fields, roles, r, texts, given, error)) return false;
        const bool decimal = r.from_kind == kind_decimal || r.to_kind == kind_decimal;
        if ((r.from_kind == kind_decimal && r.from > top_ipv4) || (r.to_kind == kind_decimal && r.to > top_ipv4))
          any_wide_decimal = true;
        const uint8_t decimal_family = st_.family ? st_.family : any_wide_decimal ? 6 : 4;
        // Remembers that a decimal row of this file has been taken for IPv4 for want of a larger
        // number. If one turns up later, that row may already be in the IPv4 table, so the whole
        // pass is given up. With --family the question does not arise.
        if (decimal && decimal_family == 4 && !st_.family) narrow_decimal = true;
        if (narrow_decimal && any_wide_decimal) return false;
        if (!settle_family(r, decimal_family, error)) return false;

        family_rows& rows = r.family == 4 ? v4 : v6;
        if (r.family == 4 && v4_closed) return false;  // IPv4 after IPv6
        // The first IPv6 range ends the IPv4 table, closing row included, so that all IPv4 rows
        // are added before any IPv6 row. An IPv4 range after this point sends the input the
        // general way.
        if (r.family == 6 && !v4_closed) {
          if (!close_family(db, 4, v4)) return false;
          v4_closed = true;
        }
        if (rows.reached_top || (rows.any && r.from < rows.uncovered)) return false;  // unsorted or overlapping
        w::field_views row_texts = dashes_;
        for (int f = 0; f < w::FIELD_COUNT; ++f)
          if (given >> f & 1) row_texts[f] = texts[f];
        name_country(row_texts);
        if (r.from > rows.uncovered && !stream_row(db, r.family, rows.uncovered, dashes_)) return false;
        if (!stream_row(db, r.family, r.from, row_texts)) return false;
        rows.any = true;
        // At the top there is no next address: for IPv6 the sum would wrap to 0. The flag records
        // it instead, and uncovered is not to be used after that.
        if (r.to == (r.family == 4 ? top_ipv4 : top_ipv6))
          rows.reached_top = true;
        else
          rows.uncovered = r.to + 1;
        ++ranges_read_;
        if ((ranges_read_ & 0x3FFF) == 0) show_progress(bytes_done_ + csv.position());
      }
      // The loop also ends at a reading or syntax error, and then the rows so far do not make up
      // the whole input.
      if (!error.empty()) return false;
      bytes_done_ += csv.position();
    }
    if (!v4_closed && !close_family(db, 4, v4)) return false;
    return close_family(db, 6, v6);
  }

  bool finish(const w::database_writer& db, int type, std::string& error) {
    if (progress_shown_) err_ << "vorlaxen-build: read " << ranges_read_ << " ranges (100%)\n";
    return write(db, type, error);
  }

  std::string describe(uint32_t i) const {
    const range& r = ranges_[i];
    return where(r.source, r.line) + " (" + address_text(r.from, r.family) + " - " + address_text(r.to, r.family) + ")";
  }

  // The ranges of one family (of one input, or of all when source is
  // all_sources) as disjoint pieces in address order.
  static constexpr uint32_t all_sources = 0xFFFFFFFFu;
  bool arrange(int family, u128 top, std::vector<segment>& out, std::string& error,
               uint32_t source = all_sources) const {
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < ranges_.size(); ++i)
      if (ranges_[i].family == family && (source == all_sources || ranges_[i].source == source)) order.push_back(i);
    // Ranges are numbered in input order, so the number breaks ties.
    std::sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
      return ranges_[a].from != ranges_[b].from ? ranges_[a].from < ranges_[b].from : a < b;
    });
    out.reserve(order.size());
    if (!st_.later_wins) {
      for (size_t k = 0; k < order.size(); ++k) {
        const range& r = ranges_[order[k]];
        // Looking at the direct predecessor is enough: the ranges before it were found disjoint in
        // order of their starts, so it also has the highest end so far. Ends are included, so
        // equal addresses overlap. The message names the range that came first in the input first.
        if (k > 0 && r.from <= ranges_[order[k - 1]].to) {
          uint32_t a = std::min(order[k - 1], order[k]), b = std::max(order[k - 1], order[k]);
          error =
              "overlapping ranges: " + describe(a) + " and " + describe(b) + " (--later-wins lets the later one win)";
          return false;
        }
        out.push_back({r.from, r.to, order[k]});
      }
      return true;
    }
    // Each address takes the latest range in input order that covers it.
    std::priority_queue<uint32_t> active;
    size_t next = 0;
    u128 at = 0;
    for (;;) {
      if (active.empty()) {
        if (next == order.size()) break;
        at = ranges_[order[next]].from;
      }
      while (next < order.size() && ranges_[order[next]].from <= at) active.push(order[next++]);
      while (!active.empty() && ranges_[active.top()].to < at) active.pop();
      // The heap's top is the highest number, thus the latest range. Ranges that have ended are
      // removed only when they come to the top; those further down do no harm, since just the top
      // is ever used.
      if (active.empty()) continue;
      uint32_t owner = active.top();
      u128 end = ranges_[owner].to;
      // The piece stops before the next range starts, as that one may win from there on. Ranges
      // that start at or before the current address have been pushed already, so this start is
      // above 0 and subtracting 1 cannot wrap.
      if (next < order.size() && ranges_[order[next]].from - 1 < end) end = ranges_[order[next]].from - 1;
      // A range that starts inside a later one splits it without winning. If range 1 covers .0 -
      // .255 and range 0 covers .64 - .127, the sweep stops at .63, finds range 1 still on top and
      // extends its piece here instead of adding a second row with the same texts.
      if (!out.empty() && out.back().owner == owner && out.back().to + 1 == at)
        out.back().to = end;
      else
        out.push_back({at, end, owner});
      if (end == top) break;
      at = end + 1;
    }
    return true;
  }

  // --merge: each input's ranges arranged on their own, then laid over each
  // other. The pieces split wherever any input's piece starts or ends; each
  // field of a piece comes from the input that covers it and names the
  // field's column. Two such inputs for one piece are an error, unless
  // --later-wins, when the later input's text wins. A piece that one input
  // covers keeps that input's range as its owner; one that several cover
  // gets a range of its own with the fields put together.
  bool merge(int family, u128 top, std::vector<segment>& out, std::string& error) {
    const uint32_t sources = static_cast<uint32_t>(st_.inputs.size());
    std::vector<std::vector<segment>> layers(sources);
    std::vector<u128> cuts;
    // All inputs are arranged before the first joined range is added to ranges_ below. A joined
    // range carries the source of one of its inputs, so a later arrange of the same family would
    // take it for a range of that input.
    for (uint32_t s = 0; s < sources; ++s) {
      if (!arrange(family, top, layers[s], error, s)) return false;
      for (const segment& piece : layers[s]) {
        cuts.push_back(piece.from);
        if (piece.to != top) cuts.push_back(piece.to + 1);
      }
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::vector<size_t> at(sources, 0);
    std::vector<uint32_t> covering;
    for (size_t c = 0; c < cuts.size(); ++c) {
      const u128 from = cuts[c];
      const u128 to = c + 1 < cuts.size() ? cuts[c + 1] - 1 : top;
      covering.clear();
      for (uint32_t s = 0; s < sources; ++s) {
        // Cuts and pieces both ascend, so at[s] only moves forward and each layer is walked once
        // in all. An input adds at most one owner, and covering lists them in the order of the
        // inputs.
        const std::vector<segment>& layer = layers[s];
        while (at[s] < layer.size() && layer[at[s]].to < from) ++at[s];
        if (at[s] < layer.size() && layer[at[s]].from <= from) covering.push_back(layer[at[s]].owner);
      }
      if (covering.empty()) continue;  // a gap: the row of "-" comes with add_rows
      if (covering.size() == 1) {
        out.push_back({from, to, covering[0]});
        continue;
      }
      uint32_t ids[w::FIELD_COUNT] = {};
      uint32_t giver[w::FIELD_COUNT];
      std::fill(std::begin(giver), std::end(giver), no_owner);
      for (uint32_t owner : covering) {
        // Goes by the columns the input names, not by its texts, so a "-" in a named column counts
        // as given: it can conflict with another input's text and, with --later-wins, replace it.
        const uint32_t fields = source_fields_[ranges_[owner].source];
        for (int f = 0; f < w::FIELD_COUNT; ++f) {
          if ((fields >> f & 1) == 0) continue;
          if (giver[f] != no_owner && !st_.later_wins) {
            error = "two inputs give the column " + std::string(w::field_names[f]) + " for " +
                    address_text(from, family) + " - " + address_text(to, family) + ": " + describe(giver[f]) +
                    " and " + describe(owner) + " (--later-wins lets the later input win)";
            return false;
          }
          // Inputs come in their order, so with --later-wins the last to write here is the latest.
          // Fields that no covering input gives keep id 0, the dash.
          giver[f] = owner;
          ids[f] = cell_ids_[size_t(owner) * w::FIELD_COUNT + f];
        }
      }
      // A copy of the first covering range with new ends, so a message about this piece names that
      // input's line. Its index is the size of ranges_ before the push, and its ids follow in
      // cell_ids_ to keep the two in step.
      range joined = ranges_[covering[0]];
      joined.from = from;
      joined.to = to;
      out.push_back({from, to, static_cast<uint32_t>(ranges_.size())});
      ranges_.push_back(joined);
      cell_ids_.insert(cell_ids_.end(), std::begin(ids), std::end(ids));
    }
    return true;
  }

  bool add_row(w::database_writer& db, int family, u128 start, uint32_t owner, std::string& error) {
    // The texts are views into the string pool, which does not change any more at this stage. A
    // gap has no range to look up, so all of its fields take string 0.
    for (int f = 0; f < w::FIELD_COUNT; ++f)
      texts_[f] = owner == no_owner ? strings_.text(0) : strings_.text(cell_ids_[size_t(owner) * w::FIELD_COUNT + f]);
    name_country(texts_);
    bool ok;
    if (family == 4) {
      ok = db.add_ipv4(static_cast<uint32_t>(start), texts_, error);
    } else {
      w::ipv6_address a;
      for (int i = 0; i < 16; ++i) a[i] = static_cast<uint8_t>(start >> (8 * (15 - i)));
      ok = db.add_ipv6(a, texts_, error);
    }
    // A row that stems from a range gets its place in the input put before the writer's message; a
    // gap row has no such place.
    if (!ok && owner != no_owner) error = describe(owner) + ": " + error;
    return ok;
  }

  // Rows for the pieces, with "-" rows for the gaps between them.
  bool add_rows(w::database_writer& db, int family, u128 top, const std::vector<segment>& pieces, std::string& error) {
    u128 uncovered = 0;  // first address that no row holds yet
    bool reached_top = false;
    for (const segment& s : pieces) {
      if (s.from > uncovered && !add_row(db, family, uncovered, no_owner, error)) return false;
      if (!add_row(db, family, s.from, s.owner, error)) return false;
      // Stops before the sum below, which would wrap for IPv6 and leave the 32 bits of an address
      // for IPv4.
      if (s.to == top) {
        reached_top = true;
        break;
      }
      uncovered = s.to + 1;
    }
    if (!pieces.empty() && !reached_top) return add_row(db, family, uncovered, no_owner, error);
    return true;
  }

  const settings& st_;
  std::ostream& err_;
  std::vector<range> ranges_;
  std::vector<uint32_t> cell_ids_;  // FIELD_COUNT string ids per range, 0 = "-"
  string_pool strings_;
  bool present_[w::FIELD_COUNT] = {};
  std::vector<uint32_t> source_fields_;  // by input: a bit for each field its columns give
  country_names names_;
  std::set<std::string> unknown_codes_;
  w::field_views texts_;
  w::field_views dashes_;
  uint64_t ranges_read_ = 0;
  uint64_t total_bytes_ = 0, bytes_done_ = 0;
  std::chrono::steady_clock::time_point last_progress_;
  bool progress_shown_ = false;
  char progress_line_end_ = '\n';
};

}  // namespace

// Gives the exit status: 2 for a faulty command line, 1 for bad input, a failed write or a lack of
// memory, and 0 for success, help and version. Results asked for go to out, messages to err.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  settings st;
  std::string error;
  if (!parse_arguments(args, st, error)) {
    err << "vorlaxen-build: " << error << "\nTry 'vorlaxen-build --help'.\n";
    return 2;
  }
  if (st.help) {
    out << help_text;
    return 0;
  }
  if (st.version) {
    out << tools::version_line("vorlaxen-build");
    return 0;
  }
  // Before a long build: an output path that cannot be replaced fails now.
  if (!w::check_output_path(st.output, error)) {
    err << "vorlaxen-build: " << error << "\n";
    return 1;
  }
  // Large inputs are held in vectors that may fail to grow, so a failed allocation at any depth of
  // the builder ends here as an ordinary error with status 1.
  try {
    builder b(st, err);
    if (!b.run(error)) {
      err << "vorlaxen-build: " << error << "\n";
      return 1;
    }
  } catch (const std::bad_alloc&) {
    err << "vorlaxen-build: out of memory\n";
    return 1;
  }
  return 0;
}

}  // namespace vorlaxen::build
