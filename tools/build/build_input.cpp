// vorlaxen-build's input: addresses and networks as the CSV gives them,
// the inputs opened and their columns named, and every range read with its
// texts.
#include "build_parts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "system_compat.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <unordered_set>

#include "message_text.h"

namespace vorlaxen::build {

std::string lower(std::string s) {
  // std::tolower is undefined for negative values other than EOF, which bytes above 127 are where
  // char is signed; hence the cast.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Compares exactly, so map_columns passes the name through lower first. A name that is no field
// gives role_skip.
int field_by_name(const std::string& name) {
  for (int f = 0; f < w::FIELD_COUNT; ++f)
    if (name == w::field_names[f]) return f;
  return role_skip;
}

int smallest_type_storing(int f) {
  for (int t = 0; t <= 10; ++t)
    if (w::type_stores(t, static_cast<w::field>(f))) return t;
  // One above the highest type: no type stores the field.
  return 11;
}

std::string address_text(u128 v, int family) {
  char text[INET6_ADDRSTRLEN] = {};
  if (family == 4) {
    // The number is laid out highest byte first, as inet_ntop expects: 16909056 becomes the bytes
    // 1, 2, 3, 0 and the text 1.2.3.0.
    uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    inet_ntop(AF_INET, b, text, sizeof text);
  } else {
    uint8_t b[16];
    for (int i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(v >> (8 * (15 - i)));
    inet_ntop(AF_INET6, b, text, sizeof text);
  }
  return text;
}

// True for an empty text as well, so both callers test for emptiness themselves.
bool all_digits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// An address text or a decimal number.
bool parse_ip(std::string_view text, u128& value, uint8_t& k) {
  // The limit also keeps the copy below within z, which holds 45 characters and the closing NUL.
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
      // Tested before multiplying, since an overflow would wrap round unnoticed. 2^128-1 ends in
      // 5, so once v equals tenth a last digit of 5 is still accepted and 6 is refused.
      if (v > tenth || (v == tenth && d > last_digit)) return false;
      v = v * 10 + d;
    }
    value = v;
    // A decimal number carries no family. It keeps this kind until settle_family gives it one.
    k = kind_decimal;
    return true;
  }
  char z[46];
  // inet_pton needs a closing NUL, which a string_view does not promise.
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
  // At most three digits reach std::stoi below, so it can neither throw nor overflow. Signs and
  // blanks are refused here as well.
  if (slash == std::string::npos || length_text.empty() || length_text.size() > 3 || !all_digits(length_text)) {
    why = "is no network (ADDRESS/LENGTH, such as 1.2.3.0/24 or 2001:db8::/32)";
    return false;
  }
  u128 value;
  // A decimal number is refused because, without a family, nothing says whether the length counts
  // from 32 or 128 bits.
  if (!parse_ip(text.substr(0, slash), value, k) || k == kind_decimal) {
    why = "is no network: the part before / is no address";
    return false;
  }
  const int bits = k == kind_ipv4 ? 32 : 128;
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

// An input's name in messages.
std::string builder::input_name(uint32_t source) const {
  return st_.inputs[source] == "-" ? std::string("(standard input)") : excerpt(st_.inputs[source], 256);
}

std::string builder::where(uint32_t source, size_t line) const {
  return input_name(source) + ":" + std::to_string(line);
}

bool builder::open_input(uint32_t source, input_file& in, std::string& error) const {
  const std::string& path = st_.inputs[source];
  if (path == "-") {
    // Standard input was not opened here, so own is not set for it, as it is below for a file once
    // open has succeeded.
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

std::string builder::read_error(uint32_t source, const csv_reader& csv, const std::string& error) const {
  // A failed read has no meaningful place in the input, so only errors in the CSV itself are given
  // with a line number.
  if (csv.read_failed()) {
    return st_.inputs[source] == "-" ? "cannot read standard input: " + error
                                     : "cannot read " + excerpt(st_.inputs[source], 256);
  }
  return where(source, csv.line()) + ": " + error;
}

// The column roles of an input from its header row (or --columns).
bool builder::read_header(uint32_t source, csv_reader& csv, std::vector<int>& roles, std::string& error) {
  // Without header rows no record is read here, so the first row remains for read_file as data.
  // The index was settled by parse_arguments.
  if (!st_.header) return map_columns(source, st_.columns[st_.input_columns[source]], roles, error);
  std::vector<std::string_view> fields;
  if (!csv.next(fields, error)) {
    // next returns false both at the end of the input and on failure; only a failure leaves a
    // message in error.
    error = error.empty() ? input_name(source) + ": no header row" : read_error(source, csv, error);
    return false;
  }
  const std::vector<std::string> names(fields.begin(), fields.end());
  return map_columns(source, names, roles, error);
}

// Why a header row may not be one: another separator, or a first row of data.
std::string builder::header_hint(const std::vector<std::string>& names) {
  // Only a row with a single name can be one with the wrong separator: "ip_from;ip_to;city" holds
  // no comma and arrives as one name.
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
    // A bare decimal number counts as data too, so a first row that starts with 16777216 brings
    // this hint.
    if (parse_ip(name, from, k) || parse_network(name, from, to, k, why)) {
      return " (the first row looks like data: for input without a header row give --no-header and "
             "--columns, e.g. --no-header --columns ip_from,ip_to,country_short)";
    }
  }
  return "";
}

// The known column name nearest to an unknown one (edit distance, letters
// compared without case), or an empty string when none is near: for the
// message's "did you mean".
static std::string nearest_column(const std::string& name) {
  if (name.empty() || name.size() > 64) return "";
  const auto distance = [](const std::string& a, const std::string& b) {
    // Edit distance with one row of the table in place of all: before step i, row[j] is the
    // distance from the first i-1 letters of a to the first j of b. diagonal saves the value at
    // j-1 that the loop has just overwritten.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
      size_t diagonal = row[0];
      row[0] = i;
      for (size_t j = 1; j <= b.size(); ++j) {
        const size_t above = row[j];
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
        diagonal = above;
      }
    }
    return row[b.size()];
  };
  std::vector<std::string> known = {"ip_from", "ip_to", "network"};
  for (const char* f : w::field_names) known.emplace_back(f);
  // A name that begins the other ("country", "region_name").
  if (name.size() >= 3) {
    // The first match in list order wins, so "ip_" gives ip_from. Known names under three letters
    // do not count as beginnings, or "asset" would be taken for "as".
    for (const std::string& k : known) {
      if (k.rfind(name, 0) == 0 || (k.size() >= 3 && name.rfind(k, 0) == 0)) return k;
    }
  }
  std::string best;
  // The comparison below is strict, so a name of up to three letters may differ by one edit and a
  // longer one by two: "regoin" still finds region. Among equals the earlier name stays.
  size_t best_distance = name.size() <= 3 ? 2 : 3;  // at most 1 or 2 edits
  for (const std::string& k : known) {
    const size_t d = distance(name, k);
    if (d < best_distance) {
      best_distance = d;
      best = k;
    }
  }
  return best;
}

// Column roles from names; false for unknown or repeated names. Linear in
// the number of names, however many there are.
bool builder::map_columns(uint32_t source, const std::vector<std::string>& names, std::vector<int>& roles,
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
    // Names are compared in lower case, so City and city are a repeat. This holds for unknown
    // names too, even with --ignore-unknown.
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
    // The count goes up for each unknown name, but only the first eight are kept and searched for
    // a near name. With 20 unknown names the message lists eight "and 12 more".
    if (role == role_skip && unknown_count++ < unknown_listed) {
      const std::string nearest = nearest_column(name);
      unknown.push_back((raw.empty() ? "(empty name)" : excerpt(raw)) +
                        (nearest.empty() ? "" : " (did you mean " + nearest + "?)"));
    }
    // Skipped columns get an entry as well, since parse_record finds the role of a field by its
    // position.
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
  for (int role : roles) {
    // The range columns and skipped ones have negative roles; the others are field numbers, which
    // index the arrays below.
    if (role < 0) continue;
    // A negative type means that none was asked for, and then no column is refused here.
    if (st_.type >= 0 && !w::type_stores(st_.type, static_cast<w::field>(role))) {
      error = path + ": database type " + std::to_string(st_.type) + " cannot store the column " +
              w::field_names[role] + " (type " + std::to_string(smallest_type_storing(role)) + " or above can)";
      return false;
    }
    // present_ gathers the fields of all inputs, while source_fields_ keeps one bit per field for
    // each input on its own.
    present_[role] = true;
    source_fields_[source] |= 1u << role;
  }
  return true;
}

void builder::show_progress(uint64_t bytes_done) {
  if (st_.quiet) return;
  auto now = std::chrono::steady_clock::now();
  if (now - last_progress_ < std::chrono::milliseconds(500)) return;
  last_progress_ = now;
  progress_shown_ = true;
  // A total of zero would divide by zero, so it shows 0%. The percentage is capped when printed,
  // as more bytes may be read than the total says.
  int percent = total_bytes_ ? static_cast<int>(100 * bytes_done / total_bytes_) : 0;
  err_ << "vorlaxen-build: read " << ranges_read_ << " ranges (" << std::min(percent, 100) << "%)" << progress_line_end_
       << std::flush;
}

// One record's range and texts; false with a message naming the place.
bool builder::parse_record(uint32_t source, size_t line, const std::vector<std::string_view>& fields,
                           const std::vector<int>& roles, range& r, std::string_view* texts, uint32_t& given,
                           std::string& error) {
  // Has to come first: the loop below indexes roles by the field's position.
  if (fields.size() != roles.size()) {
    error = where(source, line) + ": " + std::to_string(fields.size()) + " fields where " +
            std::to_string(roles.size()) + " columns are named";
    return false;
  }
  // The range and given are cleared for each record but texts is not. Entries there may be left
  // from an earlier record, and only those whose bit is set in given belong to this one.
  r = range{};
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
        error = where(source, line) + ": column " + (role == role_ip_from ? "ip_from" : "ip_to") + ": " + quoted(text) +
                " is neither an address nor a decimal number of at most 128 bits";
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
      // Only a view is stored, so read_file interns the text before it asks the reader for the
      // next record.
      texts[role] = text;
      given |= 1u << role;
    }
  }
  return true;
}

// The general way: every range of the input is kept, with its texts as ids.
bool builder::read_file(uint32_t source, std::string& error) {
  input_file in;
  if (!open_input(source, in, error)) return false;
  csv_reader csv(in.fd);
  std::vector<std::string_view> fields;
  std::vector<int> roles;
  if (!read_header(source, csv, roles, error)) return false;

  // ranges_ already holds the ranges of earlier inputs; the family found below applies only from
  // here on.
  const size_t first = ranges_.size();
  bool any_wide_decimal = false;
  std::string_view texts[w::FIELD_COUNT];
  while (csv.next(fields, error)) {
    range r;
    uint32_t given;
    if (!parse_record(source, csv.line(), fields, roles, r, texts, given, error)) return false;
    if ((r.from_kind == kind_decimal && r.from > top_ipv4) || (r.to_kind == kind_decimal && r.to > top_ipv4))
      any_wide_decimal = true;
    ranges_.push_back(r);
    // Each range adds exactly FIELD_COUNT ids, in field order, so that ids and ranges stay in
    // step. A field the input lacks gets id 0.
    for (int f = 0; f < w::FIELD_COUNT; ++f) cell_ids_.push_back(given >> f & 1 ? strings_.intern(texts[f]) : 0);
    ++ranges_read_;
    // Looks at the clock only once in 16384 ranges; show_progress then limits the output by time.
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
bool builder::settle_family(range& r, uint8_t decimal_family, std::string& error) const {
  // The kinds of address texts serve directly as family numbers, 4 and 6. Mixed ends are compared
  // after this step, so a decimal ip_from may go with an IPv6 text in ip_to if decimals are IPv6.
  uint8_t from_family = r.from_kind == kind_decimal ? decimal_family : r.from_kind;
  uint8_t to_family = r.to_kind == kind_decimal ? decimal_family : r.to_kind;
  if (from_family != to_family) {
    error = where(r.source, r.line) + ": ip_from is an IPv" + std::to_string(from_family) +
            " address and ip_to an IPv" + std::to_string(to_family) + " address";
    return false;
  }
  r.family = from_family;
  // From read_file this happens only with --family 4, since otherwise so large a number makes the
  // decimal family 6.
  if (r.family == 4 && (r.from > top_ipv4 || r.to > top_ipv4)) {
    error = where(r.source, r.line) + ": a decimal address above 4294967295 cannot be IPv4 (--family 4)";
    return false;
  }
  // Equal ends pass: both are included, so that is a range of one address.
  if (r.from > r.to) {
    error = where(r.source, r.line) + ": ip_from " + address_text(r.from, r.family) + " lies above ip_to " +
            address_text(r.to, r.family);
    return false;
  }
  return true;
}

// The range must have been through settle_family, as its family decides how the addresses are
// written.
std::string builder::describe(uint32_t i) const {
  const range& r = ranges_[i];
  return where(r.source, r.line) + " (" + address_text(r.from, r.family) + " - " + address_text(r.to, r.family) + ")";
}

}  // namespace vorlaxen::build
