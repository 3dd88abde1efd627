// vorlaxen-build's output: the rows given to the writer, streamed as the
// inputs are read where they allow it, and the database written.
#include "build_parts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "system_compat.h"

#include <ctime>
#include <memory>

#include "message_text.h"
#include "output_file.h"
#include "vorlaxen.h"

namespace vorlaxen::build {

int builder::chosen_type() const {
  if (st_.type >= 0) return st_.type;
  int type = 0;
  for (int f = 0; f < w::FIELD_COUNT; ++f)
    if (present_[f]) type = std::max(type, smallest_type_storing(f));
  return type;
}

w::options builder::writer_options(int type) const {
  w::options o;
  o.database_type = type;
  o.write_indexes = st_.indexes;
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
void builder::name_country(w::field_views& texts) {
  if (names_.size() == 0 || texts[w::COUNTRY_LONG] != "-") return;
  const std::string_view code = texts[w::COUNTRY_SHORT];
  if (code == "-" || code.empty()) return;
  const std::string_view name = names_.name(code);
  if (!name.empty())
    texts[w::COUNTRY_LONG] = name;
  else if (unknown_codes_.size() < 1000)
    unknown_codes_.emplace(code);
}

bool builder::write(const w::database_writer& db, int type, std::string& error) {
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
  warn_without_proxy_data(type);
  return true;
}

// The proxy status of a row with a country is 1 or 2 whatever its proxy
// type: a file without proxy types (a country or ASN set) calls every such
// address a proxy. Said as the library sees the file written, also with
// --quiet.
void builder::warn_without_proxy_data(int type) {
  if (!w::type_stores(type, w::COUNTRY_SHORT) || !present_[w::COUNTRY_SHORT]) return;
  vorlaxen::db_handle* db = vorlaxen::db_open(st_.output.c_str());
  if (db == nullptr) return;
  if (vorlaxen::db_proxy_data(db) == 0) {
    err_ << "vorlaxen-build: warning: " << excerpt(st_.output, 256)
         << " holds no proxy data (no proxy_type other than \"-\"): its proxy status (is_proxy) is 1 for every "
            "address with a country, and says nothing about proxies\n";
  }
  vorlaxen::db_close(db);
}

// Whether the inputs may be streamed: all regular files whose headers are
// sound. Sets the database type, which the writer needs before any row.
bool builder::can_stream(int& type) {
  std::string ignored;
  for (uint32_t source = 0; source < st_.inputs.size(); ++source) {
    input_file in;
    struct stat s {};
    if (st_.inputs[source] == "-" || !open_input(source, in, ignored) || ::fstat(in.fd, &s) != 0 || !S_ISREG(s.st_mode))
      return false;
    csv_reader csv(in.fd);
    std::vector<int> roles;
    if (!read_header(source, csv, roles, ignored)) return false;
  }
  type = chosen_type();
  return true;
}

bool builder::stream_row(w::database_writer& db, int family, u128 start, const w::field_views& texts) {
  std::string ignored;
  if (family == 4) return db.add_ipv4(static_cast<uint32_t>(start), texts, ignored);
  w::ipv6_address a;
  for (int i = 0; i < 16; ++i) a[i] = static_cast<uint8_t>(start >> (8 * (15 - i)));
  return db.add_ipv6(a, texts, ignored);
}

// The "-" row after a family's last range, as add_rows gives it.
bool builder::close_family(w::database_writer& db, int family, family_rows& rows) {
  if (family == 4 && !rows.any) return stream_row(db, 4, 0, dashes_);
  if (rows.any && !rows.reached_top) return stream_row(db, family, rows.uncovered, dashes_);
  return true;
}

// Reads every input and gives its rows to db in order, with the same rows
// that arrange and add_rows would give. false when the input is not sorted
// and disjoint or anything else is amiss: then nothing is kept.
bool builder::stream(w::database_writer& db) {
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
      if (decimal && decimal_family == 4 && !st_.family) narrow_decimal = true;
      if (narrow_decimal && any_wide_decimal) return false;
      if (!settle_family(r, decimal_family, error)) return false;

      family_rows& rows = r.family == 4 ? v4 : v6;
      if (r.family == 4 && v4_closed) return false;  // IPv4 after IPv6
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
      if (r.to == (r.family == 4 ? top_ipv4 : top_ipv6))
        rows.reached_top = true;
      else
        rows.uncovered = r.to + 1;
      ++ranges_read_;
      if ((ranges_read_ & 0x3FFF) == 0) show_progress(bytes_done_ + csv.position());
    }
    if (!error.empty()) return false;
    bytes_done_ += csv.position();
  }
  if (!v4_closed && !close_family(db, 4, v4)) return false;
  return close_family(db, 6, v6);
}

bool builder::finish(const w::database_writer& db, int type, std::string& error) {
  if (progress_shown_) err_ << "vorlaxen-build: read " << ranges_read_ << " ranges (100%)\n";
  return write(db, type, error);
}

bool builder::add_row(w::database_writer& db, int family, u128 start, uint32_t owner, std::string& error) {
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
  if (!ok && owner != no_owner) error = describe(owner) + ": " + error;
  return ok;
}

// Rows for the pieces, with "-" rows for the gaps between them.
bool builder::add_rows(w::database_writer& db, int family, u128 top, const std::vector<segment>& pieces,
                       std::string& error) {
  u128 uncovered = 0;  // first address that no row holds yet
  bool reached_top = false;
  for (const segment& s : pieces) {
    if (s.from > uncovered && !add_row(db, family, uncovered, no_owner, error)) return false;
    if (!add_row(db, family, s.from, s.owner, error)) return false;
    if (s.to == top) {
      reached_top = true;
      break;
    }
    uncovered = s.to + 1;
  }
  if (!pieces.empty() && !reached_top) return add_row(db, family, uncovered, no_owner, error);
  return true;
}

}  // namespace vorlaxen::build
