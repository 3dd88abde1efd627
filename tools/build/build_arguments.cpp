// vorlaxen-build's command line: the help text and the settings the
// arguments give.
#include "build_parts.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

#include "message_text.h"

namespace vorlaxen::build {

// A raw string literal, so line breaks and quotes come out as typed. The limits and defaults told
// here are enforced in code such as parse_arguments, so a change to an option has to be made in
// both places.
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

// The header's date: the year in two digits, 2000..2099.
bool parse_date(const std::string& s, settings& st) {
  int y, m, d;
  char tail;
  // The fixed length and hyphen positions force two-digit months and days. The %c at the end must
  // find nothing: 2024-01-05 gives three conversions, while 2024-01-5x gives four and is refused.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-' || std::sscanf(s.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3)
    return false;
  // sscanf skips blanks and accepts signs before a number, so "2024-01- 5" gets through the line
  // above. Hyphens pass here too, but 2024-01--5 reads as day -5 and fails the range check below.
  if (!std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) || c == '-'; })) return false;
  // February has 29 days here. The leap year test below takes the last one back in other years, so
  // 2023-02-29 passes the table and is refused there.
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested first because it indexes the table.
  if (m < 1 || m > 12 || d < 1 || d > days[m - 1]) return false;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (m == 2 && d == 29 && !leap) return false;
  if (y < 2000 || y > 2099) return false;
  // The settings are written only after every check has passed, so a refused date leaves them as
  // they were. 2031 is kept as 31.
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
  // getline gives no empty part after a final comma, so it is added here: "a,b," makes three
  // parts, as "a,,b" does. An empty string makes none.
  if (!s.empty() && s.back() == ',') parts.emplace_back();
  return parts;
}

// Marks an input that stands before any --columns list. It is the largest size_t, which no index
// into the lists reaches.
constexpr size_t no_list = ~size_t{0};
// Only named in the message for an empty --country-names; it is not used when the option is
// absent.
constexpr const char* default_country_names = "/usr/share/iso-codes/json/iso_3166-1.json";

// Parses the command line; false with a message for bad usage.
bool parse_arguments(const std::vector<std::string>& args, settings& st, std::string& error) {
  bool options_end = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    // After "--" every argument is an input, even one that begins with a hyphen. The test for an
    // empty argument has to come before a[0] is looked at.
    if (options_end || a.empty() || a[0] != '-' || a == "-") {
      st.inputs.push_back(a);
      // Ties the input to the latest list so far, in step with inputs: "--columns A x.csv y.csv
      // --columns B z.csv" gives 0, 0, 1.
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
    // Only long options are split at "=". "-o=x" stays whole and ends as an unknown option.
    // has_value keeps "--type=", an empty value, apart from "--type", which takes the next
    // argument.
    if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
      has_value = true;
    }
    // Gives an option its value, from after the "=" or from the next argument. Moving i on keeps
    // the loop from reading that argument again. It is taken whatever it looks like, so "-o
    // --merge" names an output file called --merge.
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
    // For options without a value: false, with the message set, when one was given with "=".
    auto flag = [&]() {
      if (has_value) error = a + " takes no value";
      return !has_value;
    };
    std::string v;
    if (a == "-o" || a == "--output") {
      if (!take(st.output)) return false;
    } else if (a == "--type") {
      if (!take(v)) return false;
      // The order matters: std::stoi throws on an empty text, and is reached only with one or two
      // digits. "07" is taken as 7, "010" is refused for its length.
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
      // Each --columns adds a list instead of replacing the last one, since inputs refer to lists
      // by index.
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
      // Returns before the checks below, so --help and --version need neither an output nor an
      // input. A bad argument that stands before them still fails.
      st.help = true;
      return true;
    } else if (a == "--version") {
      st.version = true;
      return true;
    } else {
      error = "unknown option " + excerpt(a);
      return false;
    }
  }
  // These checks wait for the end of the loop because options and inputs may come in any order. An
  // empty "--output=" is caught here too.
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
  // With several lists the order on the command line decides which inputs a list names, so an
  // input before the first list has no columns and is refused.
  if (st.columns.size() > 1) {
    for (size_t i = 0; i < st.inputs.size(); ++i) {
      if (st.input_columns[i] == no_list) {
        error = "with several --columns, each input follows the list that names its columns; " + quoted(st.inputs[i]) +
                " comes before the first";
        return false;
      }
    }
  } else {
    // A single list names the columns of every input, also of those before it: "x.csv --columns
    // LIST" had no_list and gets 0 here. With header rows there is no list, and read_header does
    // not use the index.
    std::fill(st.input_columns.begin(), st.input_columns.end(), 0);
  }
  return true;
}

}  // namespace vorlaxen::build
