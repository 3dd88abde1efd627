// vorlaxen-dump [-o OUT.csv] [-q] DB: writes a database file's ranges as the
// CSV that vorlaxen-build reads, so that building the CSV with the file's type
// and date gives the same file again, byte for byte.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "database_file.h"
#include "format.h"
#include "output_file.h"
#include "text_escape.h"
#include "tool_version.h"

namespace {

namespace format = vorlaxen::format;
using u128 = unsigned __int128;

const char usage[] =
    "usage: vorlaxen-dump [-o OUT.csv] [-q] DB\n"
    "Writes the ranges of a vorlaxen database file as CSV for vorlaxen-build: a\n"
    "header row of ip_from, ip_to and the columns the database type stores, then\n"
    "one row per range, the IPv4 table first, then the IPv6 table, in address\n"
    "order. Building that CSV with the same type, date and index choice gives a\n"
    "file identical byte for byte to one that vorlaxen-build wrote; standard\n"
    "error says which options (unless -q).\n"
    "Ranges whose every field is \"-\" are left out where the builder makes the\n"
    "same row for the gap; the top address of a family is given as a range of\n"
    "its own only when its row (which lookups never read) holds other texts.\n"
    "  -o, --output FILE  write the CSV to FILE (replaced in one step) instead of\n"
    "                     standard output\n"
    "  -q, --quiet        no summary on standard error\n"
    "  --version          the version\n"
    "The file is checked first, as vorlaxen-check does. A stored string with a\n"
    "NUL byte cannot be given to vorlaxen-build and is refused.\n"
    "Exit status: 0 written, 1 the file could not be read or the CSV not\n"
    "written, 2 bad usage or a file that is not a sound database.\n";

int usage_error(const std::string& message) {
  std::fprintf(stderr, "vorlaxen-dump: %s\n%s", message.c_str(), usage);
  return 2;
}

void put_field(std::string& out, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string address_text(u128 v, bool ipv6) {
  char text[INET6_ADDRSTRLEN] = {};
  uint8_t b[16];
  if (!ipv6) {
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
    inet_ntop(AF_INET, b, text, sizeof text);
  } else {
    for (int i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(v >> (8 * (15 - i)));
    inet_ntop(AF_INET6, b, text, sizeof text);
  }
  return text;
}

// The ranges of a sound file (vorlaxen-check found no error) as CSV rows.
class dumper {
 public:
  dumper(const uint8_t* data, size_t size) : data_(data), size_(size) {
    type_ = data[format::header::DATABASE_TYPE];
    columns_ = data[format::header::COLUMN_COUNT];
    for (int f = 0; f < format::TEXT_FIELDS; ++f)
      if (format::column_of(type_, f) != 0) stored_.push_back(f);
  }

  void header(std::string& out) const {
    out += "ip_from,ip_to";
    for (int f : stored_) {
      out += ',';
      out += format::FIELD_NAMES[f];
    }
    out += '\n';
  }

  // The rows of one table. Row r holds start[r] up to start[r + 1] - 1; the
  // last row before the closing row also holds the top address, which
  // lookups answer as the one below it. A row with "-" in every field is left
  // out when the builder would make it for the gap anyway: when the row
  // before it was written (or it is the first), as the builder gives every
  // gap one row. Only the first of a run of such rows is left out.
  bool table(bool ipv6, std::string& out, uint64_t& written, std::string& error) {
    namespace at = format::header;
    const uint32_t count = u32(ipv6 ? at::IPV6_ROW_COUNT : at::IPV4_ROW_COUNT);
    if (ipv6 && count == 0) return true;
    const uint64_t base = uint64_t{u32(ipv6 ? at::IPV6_TABLE_BASE : at::IPV4_TABLE_BASE)} - 1;
    const uint64_t width = ipv6 ? format::ipv6_row_width(columns_) : format::ipv4_row_width(columns_);
    const u128 top = ipv6 ? ~u128{0} : u128{0xFFFFFFFFu};
    const char* area = ipv6 ? "IPv6" : "IPv4";
    const auto start = [&](uint64_t r) {
      const uint8_t* row = data_ + base + r * width;
      u128 v = 0;
      if (ipv6) {
        for (int i = 15; i >= 0; --i) v = v << 8 | row[i];
      } else {
        v = format::load_u32(row);
      }
      return v;
    };
    std::vector<std::string_view> texts(format::TEXT_FIELDS);
    const uint64_t before = written;
    bool last_left_out = false;
    // The closing row's texts: a range of the top address when they are not all "-".
    if (!row_texts(ipv6, base + uint64_t{count} * width, texts, area, count, error)) return false;
    const bool closing_range = !all_dashes(texts);
    for (uint64_t r = 0; r <= count; ++r) {
      if (r == count && !closing_range) break;
      if (!row_texts(ipv6, base + r * width, texts, area, r, error)) return false;
      const bool dashes = all_dashes(texts);
      if (r < count && dashes && !last_left_out && !(ipv6 && r + 1 == count && written == before)) {
        last_left_out = true;
        continue;
      }
      last_left_out = false;
      const u128 from = start(r);
      const u128 to = r == count ? top : r + 1 == count && !closing_range ? top : start(r + 1) - 1;
      out += address_text(from, ipv6);
      out += ',';
      out += address_text(to, ipv6);
      for (int f : stored_) {
        out += ',';
        put_field(out, texts[f]);
      }
      out += '\n';
      ++written;
    }
    return true;
  }

  int type() const { return type_; }

 private:
  uint32_t u32(size_t offset) const { return format::load_u32(data_ + offset); }

  std::string_view string_at(uint64_t offset) const {
    // The checker has made sure that every string starts inside the file;
    // one that would run past its end is cut there, as lookups read it.
    if (offset >= size_) return {};
    const size_t length = std::min<size_t>(data_[offset], size_ - offset - 1);
    return {reinterpret_cast<const char*>(data_ + offset + 1), length};
  }

  // The stored texts of the row at offset row.
  bool row_texts(bool ipv6, uint64_t row, std::vector<std::string_view>& texts, const char* area, uint64_t r,
                 std::string& error) const {
    // Columns are counted from the row's start, or for IPv6 from the last 4
    // bytes of its 16-byte address.
    const uint64_t column_base = row + (ipv6 ? 12 : 0);
    for (int f : stored_) {
      const uint64_t cell = column_base + (format::column_of(type_, f) - 1) * 4;
      uint64_t offset = u32(cell);
      if (f == format::COUNTRY_LONG) offset += format::COUNTRY_LONG_SHIFT;
      texts[f] = string_at(offset);
      if (texts[f].find('\0') != std::string_view::npos) {
        error = std::string(area) + " row " + std::to_string(r) + ": the " + format::FIELD_NAMES[f] +
                " text holds a NUL byte, which vorlaxen-build does not take";
        return false;
      }
    }
    return true;
  }

  bool all_dashes(const std::vector<std::string_view>& texts) const {
    for (int f : stored_)
      if (texts[f] != "-") return false;
    return true;
  }

  const uint8_t* data_;
  size_t size_;
  int type_ = 0;
  unsigned columns_ = 0;
  std::vector<int> stored_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string path, output;
  bool have_path = false, quiet = false, options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && (arg == "-h" || arg == "--help")) {
      std::fputs(usage, stdout);
      return 0;
    } else if (!options_done && arg == "--version") {
      std::fputs(vorlaxen::tools::version_line("vorlaxen-dump").c_str(), stdout);
      return 0;
    } else if (!options_done && (arg == "-q" || arg == "--quiet")) {
      quiet = true;
    } else if (!options_done && (arg == "-o" || arg == "--output")) {
      if (i + 1 >= argc) return usage_error(arg + " needs a file name");
      output = argv[++i];
    } else if (!options_done && arg.rfind("--output=", 0) == 0) {
      output = arg.substr(9);
    } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
      return usage_error("unknown option " + vorlaxen::tools::display_text(arg));
    } else if (!have_path) {
      path = arg;
      have_path = true;
    } else {
      return usage_error("one database file only");
    }
  }
  if (!have_path) return usage_error("no database file given");
  if (output == "-") output.clear();
  std::string error;
  if (!output.empty() && !vorlaxen::writer::check_output_path(output, error)) {
    std::fprintf(stderr, "vorlaxen-dump: %s\n", error.c_str());
    return 1;
  }

  const std::string name = vorlaxen::tools::display_text(path);
  std::vector<uint8_t> bytes;
  uint64_t size = 0;
  if (!vorlaxen::check::read_database_file(path, format::MAX_FILE_SIZE + 1, bytes, size, error)) {
    std::fprintf(stderr, "vorlaxen-dump: cannot read %s: %s\n", name.c_str(), error.c_str());
    return 1;
  }
  const vorlaxen::check::report report = vorlaxen::check::check_database(bytes.data(), bytes.size(), size, 1);
  if (!report.sound()) {
    std::string why;
    for (const vorlaxen::check::problem& p : report.problems) {
      if (p.level == vorlaxen::check::severity::error) {
        why = p.message;
        break;
      }
    }
    std::fprintf(stderr, "vorlaxen-dump: %s is not a sound database: %s (vorlaxen-check %s tells more)\n", name.c_str(),
                 why.c_str(), name.c_str());
    return 2;
  }

  dumper d(bytes.data(), bytes.size());
  std::string csv;
  csv.reserve(bytes.size() * 2);
  d.header(csv);
  uint64_t v4 = 0, v6 = 0;
  if (!d.table(false, csv, v4, error) || !d.table(true, csv, v6, error)) {
    std::fprintf(stderr, "vorlaxen-dump: %s: %s\n", name.c_str(), error.c_str());
    return 1;
  }
  bytes.clear();
  bytes.shrink_to_fit();

  if (output.empty()) {
    if (std::fwrite(csv.data(), 1, csv.size(), stdout) != csv.size() || std::fflush(stdout) != 0) {
      std::fprintf(stderr, "vorlaxen-dump: cannot write the CSV\n");
      return 1;
    }
  } else {
    vorlaxen::writer::remove_temporary_on_signals();
    if (!vorlaxen::writer::replace_file(output, reinterpret_cast<const uint8_t*>(csv.data()), csv.size(), error)) {
      std::fprintf(stderr, "vorlaxen-dump: %s\n", error.c_str());
      return 1;
    }
  }
  if (!quiet) {
    const vorlaxen::check::header_values& h = report.header;
    char date[16];
    std::snprintf(date, sizeof date, "20%02u-%02u-%02u", unsigned{h.year} % 100, unsigned{h.month}, unsigned{h.day});
    std::fprintf(stderr,
                 "vorlaxen-dump: %llu IPv4 and %llu IPv6 ranges of %s; the same file again: "
                 "vorlaxen-build --type %d --date %s%s -o OUT.bin CSV\n",
                 static_cast<unsigned long long>(v4), static_cast<unsigned long long>(v6), name.c_str(), d.type(), date,
                 h.ipv4_index_base == 0 ? " --no-index" : "");
  }
  return 0;
}
