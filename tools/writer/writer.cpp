// Lays out a database file: header, string area, the two range tables and the
// two indexes. The string area comes right after the header, so a row's
// string offsets are final as soon as the row is added.
#include "writer.h"

#include "output_file.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <numeric>
#include <random>
#include <string_view>
#include <unordered_set>

namespace vorlaxen::writer {

const std::array<const char*, FIELD_COUNT> field_names = {
    "country_short", "country_long", "region",   "city", "isp",       "proxy_type",
    "domain",        "usage_type",   "asn",      "as",   "last_seen", "threat"};

namespace {

using u128 = unsigned __int128;

constexpr int max_type = format::MAX_DATABASE_TYPE;
constexpr uint32_t header_size = format::header::SIZE;
constexpr uint32_t index_entries = format::INDEX_ENTRIES;
constexpr uint64_t index_size = format::INDEX_BYTES;
constexpr uint32_t top_ipv4 = 0xFFFFFFFFu;
constexpr u128 top_ipv6 = ~u128{0};

bool valid_type(int t) { return t >= 0 && t <= max_type; }

std::string type_error(int t) {
  return "database type " + std::to_string(t) + " is not one of 0 to 10";
}

std::string ipv4_text(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
         std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
}

std::string ipv6_text(const ipv6_address& a) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, a.data(), text, sizeof text);
  return text;
}

u128 to_u128(const ipv6_address& a) {
  u128 v = 0;
  for (uint8_t b : a) v = (v << 8) | b;
  return v;
}

void put_u32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint64_t mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

uint64_t hash_bytes(std::string_view a, std::string_view b = {}) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : a) h = (h ^ c) * 1099511628211ull;
  h = (h ^ 0xFF) * 1099511628211ull;  // separates code from name
  for (unsigned char c : b) h = (h ^ c) * 1099511628211ull;
  return mix(h);
}

// The string area with two interning tables that point into it: one for
// plain strings, one for country code + long name pairs. Slots hold a local
// offset + 1 (0 is empty); keys are compared against the area's own bytes.
class string_area {
 public:
  string_area() {
    plain_.assign(1024, 0);
    pairs_.assign(1024, 0);
  }

  const std::string& bytes() const { return bytes_; }

  // Local offset of text (at most 255 bytes), stored once.
  uint32_t intern(std::string_view text) {
    if (2 * (plain_count_ + 1) > plain_.size()) grow(plain_, false);
    size_t mask = plain_.size() - 1;
    for (size_t i = hash_bytes(text) & mask;; i = (i + 1) & mask) {
      uint32_t slot = plain_[i];
      if (slot == 0) {
        uint32_t at = append_string(text);
        plain_[i] = at + 1;
        ++plain_count_;
        return at;
      }
      if (plain_equal(slot - 1, text)) return slot - 1;
    }
  }

  // Local offset of a code (0 to 2 bytes) whose long name lies 3 bytes on.
  uint32_t intern_pair(std::string_view code, std::string_view name) {
    if (2 * (pairs_count_ + 1) > pairs_.size()) grow(pairs_, true);
    size_t mask = pairs_.size() - 1;
    for (size_t i = hash_bytes(code, name) & mask;; i = (i + 1) & mask) {
      uint32_t slot = pairs_[i];
      if (slot == 0) {
        uint32_t at = static_cast<uint32_t>(bytes_.size());
        append_string(code);
        bytes_.append(2 - code.size(), '\0');  // the name's length byte sits at code + 3
        append_string(name);
        pairs_[i] = at + 1;
        ++pairs_count_;
        return at;
      }
      uint32_t at = slot - 1;
      if (plain_equal(at, code) && plain_equal(at + 3, name)) return at;
    }
  }

 private:
  uint32_t append_string(std::string_view text) {
    uint32_t at = static_cast<uint32_t>(bytes_.size());
    bytes_.push_back(static_cast<char>(text.size()));
    bytes_.append(text.data(), text.size());
    return at;
  }

  bool plain_equal(uint32_t at, std::string_view text) const {
    auto n = static_cast<unsigned char>(bytes_[at]);
    return n == text.size() && std::memcmp(bytes_.data() + at + 1, text.data(), n) == 0;
  }

  std::string_view string_at(uint32_t at) const {
    return {bytes_.data() + at + 1, static_cast<unsigned char>(bytes_[at])};
  }

  void grow(std::vector<uint32_t>& table, bool pairs) {
    std::vector<uint32_t> bigger(table.size() * 2, 0);
    size_t mask = bigger.size() - 1;
    for (uint32_t slot : table) {
      if (slot == 0) continue;
      uint32_t at = slot - 1;
      uint64_t h = pairs ? hash_bytes(string_at(at), string_at(at + 3)) : hash_bytes(string_at(at));
      size_t i = h & mask;
      while (bigger[i] != 0) i = (i + 1) & mask;
      bigger[i] = slot;
    }
    table.swap(bigger);
  }

  std::string bytes_;
  std::vector<uint32_t> plain_, pairs_;
  size_t plain_count_ = 0, pairs_count_ = 0;
};

struct u128_hash {
  size_t operator()(u128 v) const {
    return mix(static_cast<uint64_t>(v) ^ mix(static_cast<uint64_t>(v >> 64)));
  }
};

// One range table: the starts as added and each row's string columns
// (columns 2 to the column count), flat. Rows are sorted when the file is
// laid out.
template <typename Address, typename Hash>
struct table {
  std::vector<Address> starts;
  std::vector<uint32_t> cells;
  bool ascending = true;  // starts added in strictly ascending order so far
  bool has_top = false;   // a row starts at the family's top address
  std::unordered_set<Address, Hash> seen;  // filled once the order breaks

  // false when start was added before.
  bool note_start(Address start) {
    if (ascending) {
      if (starts.empty() || start > starts.back()) return true;
      ascending = false;
      seen.reserve(starts.size() * 2);
      seen.insert(starts.begin(), starts.end());
    }
    return seen.insert(start).second;
  }

  // Row order by start.
  std::vector<uint32_t> order() const {
    std::vector<uint32_t> idx(starts.size());
    std::iota(idx.begin(), idx.end(), 0u);
    if (!ascending) {
      std::sort(idx.begin(), idx.end(),
                [this](uint32_t a, uint32_t b) { return starts[a] < starts[b]; });
    }
    return idx;
  }

  // Physical rows: the real rows, and the closing row unless a real row
  // starts at the top address and takes its place.
  uint64_t physical_rows() const { return starts.size() + (has_top ? 0 : 1); }
  uint32_t header_rows() const { return static_cast<uint32_t>(physical_rows() - 1); }
};

}  // namespace

bool type_stores(int database_type, field f) {
  if (!valid_type(database_type) || f < 0 || f >= FIELD_COUNT) return false;
  return format::column_of(database_type, f) != 0;
}

int column_count_for_type(int database_type) {
  if (!valid_type(database_type)) return 0;
  return format::columns_for_type(database_type);
}

struct database_writer::impl {
  options opts;
  int columns = 1;  // column count of a row
  string_area strings;
  std::vector<uint32_t> closing_cells;  // "-" in every column
  table<uint32_t, std::hash<uint32_t>> v4;
  table<u128, u128_hash> v6;

  explicit impl(const options& o) : opts(o) {
    if (!valid_type(opts.database_type)) return;
    columns = column_count_for_type(opts.database_type);
    field_texts dashes;
    dashes.fill("-");
    closing_cells.resize(columns - 1);
    fill_cells(dashes, closing_cells.data());
  }

  bool check_fields(const field_texts& fields, std::string& error) const {
    if (!valid_type(opts.database_type)) {
      error = type_error(opts.database_type);
      return false;
    }
    for (int f = 0; f < FIELD_COUNT; ++f) {
      if (!type_stores(opts.database_type, static_cast<field>(f))) continue;
      if (fields[f].size() > 255) {
        error = "the " + std::string(field_names[f]) + " text of " + std::to_string(fields[f].size()) +
                " bytes is longer than 255 bytes";
        return false;
      }
    }
    if (type_stores(opts.database_type, COUNTRY_SHORT) && fields[COUNTRY_SHORT].size() > 2) {
      error = "the country code \"" + fields[COUNTRY_SHORT] + "\" is longer than two bytes";
      return false;
    }
    // The string area lies below every table, so it must stay addressable.
    if (strings.bytes().size() + 12 * 256 > format::MAX_FILE_SIZE) {
      error = "the strings exceed the " + std::to_string(format::MAX_FILE_SIZE) + " bytes a database file can hold";
      return false;
    }
    return true;
  }

  void fill_cells(const field_texts& fields, uint32_t* cells) {
    int t = opts.database_type;
    for (int f = 0; f < FIELD_COUNT; ++f) {
      int column = format::column_of(t, f);
      if (column == 0 || f == COUNTRY_LONG) continue;
      uint32_t local = f == COUNTRY_SHORT ? strings.intern_pair(fields[COUNTRY_SHORT], fields[COUNTRY_LONG])
                                          : strings.intern(fields[f]);
      cells[column - 2] = header_size + local;
    }
  }

  template <typename Table, typename Address>
  void add_row(Table& tab, Address start, bool top, const field_texts& fields) {
    tab.starts.push_back(start);
    tab.has_top = tab.has_top || top;
    size_t at = tab.cells.size();
    tab.cells.resize(at + columns - 1);
    fill_cells(fields, tab.cells.data() + at);
  }

  uint64_t ipv4_row_bytes() const { return format::ipv4_row_width(columns); }
  uint64_t ipv6_row_bytes() const { return format::ipv6_row_width(columns); }

  uint64_t size() const {
    uint64_t total = header_size + strings.bytes().size();
    total += v4.physical_rows() * ipv4_row_bytes();
    if (opts.write_indexes) total += index_size;
    if (!v6.starts.empty()) {
      total += v6.physical_rows() * ipv6_row_bytes();
      if (opts.write_indexes) total += index_size;
    }
    return total;
  }

  uint64_t limit() const { return std::min(opts.max_file_size, format::MAX_FILE_SIZE); }

  bool check_size(std::string& error) const {
    if (!valid_type(opts.database_type)) {
      error = type_error(opts.database_type);
      return false;
    }
    uint64_t total = size();
    if (total > limit()) {
      error = "the database would take " + std::to_string(total) + " bytes, more than the " +
              std::to_string(limit()) + " bytes allowed";
      return false;
    }
    return true;
  }

  // Writes the table's rows from out[base], sorted, then the closing row;
  // fills index (65,536 first/last pairs) when asked.
  template <typename Table, typename Address, typename WriteStart, typename Key>
  void lay_out_table(const Table& tab, Address top, uint64_t row_bytes, uint8_t* out,
                     WriteStart write_start, Key key, uint8_t* index) const {
    std::vector<uint32_t> order = tab.order();
    std::vector<Address> sorted;
    sorted.reserve(tab.physical_rows());
    const size_t cells = columns - 1;
    uint8_t* row = out;
    for (uint32_t i : order) {
      write_start(row, tab.starts[i]);
      uint8_t* c = row + row_bytes - cells * 4;
      for (size_t k = 0; k < cells; ++k) put_u32(c + 4 * k, tab.cells[i * cells + k]);
      sorted.push_back(tab.starts[i]);
      row += row_bytes;
    }
    if (!tab.has_top) {
      write_start(row, top);
      uint8_t* c = row + row_bytes - cells * 4;
      for (size_t k = 0; k < cells; ++k) put_u32(c + 4 * k, closing_cells[k]);
      sorted.push_back(top);
    }
    if (index == nullptr) return;
    // Entry k: the first and last row whose range meets block k; the closing
    // row's range is the top address alone. Blocks that no row meets lie
    // below the first row and get an empty span (first = last + 1).
    std::vector<uint32_t> first(index_entries, 1), last(index_entries, 0);
    std::vector<bool> met(index_entries, false);
    for (size_t r = 0; r < sorted.size(); ++r) {
      Address end = r + 1 < sorted.size() ? Address(sorted[r + 1] - 1) : top;
      for (uint32_t k = key(sorted[r]), ke = key(end); k <= ke; ++k) {
        if (!met[k]) {
          met[k] = true;
          first[k] = static_cast<uint32_t>(r);
        }
        last[k] = static_cast<uint32_t>(r);
      }
    }
    for (uint32_t k = 0; k < index_entries; ++k) {
      put_u32(index + format::INDEX_ENTRY_BYTES * k, first[k]);
      put_u32(index + format::INDEX_ENTRY_BYTES * k + 4, last[k]);
    }
  }
};

database_writer::database_writer(const options& opts) : impl_(std::make_unique<impl>(opts)) {}
database_writer::~database_writer() = default;

bool database_writer::add_ipv4(uint32_t start, const field_texts& fields, std::string& error) {
  if (!impl_->check_fields(fields, error)) return false;
  if (!impl_->v4.note_start(start)) {
    error = "a second row starts at " + ipv4_text(start);
    return false;
  }
  impl_->add_row(impl_->v4, start, start == top_ipv4, fields);
  return true;
}

bool database_writer::add_ipv6(const ipv6_address& start, const field_texts& fields, std::string& error) {
  if (!impl_->check_fields(fields, error)) return false;
  u128 value = to_u128(start);
  if (!impl_->v6.note_start(value)) {
    error = "a second row starts at " + ipv6_text(start);
    return false;
  }
  impl_->add_row(impl_->v6, value, value == top_ipv6, fields);
  return true;
}

size_t database_writer::ipv4_rows() const { return impl_->v4.starts.size(); }
size_t database_writer::ipv6_rows() const { return impl_->v6.starts.size(); }

uint64_t database_writer::file_size() const { return impl_->size(); }

bool database_writer::build(std::vector<uint8_t>& out, std::string& error) const {
  const impl& m = *impl_;
  if (!m.check_size(error)) return false;
  const uint64_t total = m.size();
  try {
    out.assign(total, 0);
  } catch (const std::bad_alloc&) {
    error = "out of memory for a database of " + std::to_string(total) + " bytes";
    return false;
  }
  const bool has_v6 = !m.v6.starts.empty();
  uint64_t at = header_size;
  std::memcpy(out.data() + at, m.strings.bytes().data(), m.strings.bytes().size());
  at += m.strings.bytes().size();
  const uint64_t v4_table = at;
  at += m.v4.physical_rows() * m.ipv4_row_bytes();
  const uint64_t v6_table = has_v6 ? at : 0;
  if (has_v6) at += m.v6.physical_rows() * m.ipv6_row_bytes();
  const uint64_t v4_index = m.opts.write_indexes ? at : 0;
  if (m.opts.write_indexes) at += index_size;
  const uint64_t v6_index = m.opts.write_indexes && has_v6 ? at : 0;

  uint8_t* p = out.data();
  namespace hdr = format::header;
  p[hdr::DATABASE_TYPE] = static_cast<uint8_t>(m.opts.database_type);
  p[hdr::COLUMN_COUNT] = static_cast<uint8_t>(m.columns);
  p[hdr::YEAR] = m.opts.year;
  p[hdr::MONTH] = m.opts.month;
  p[hdr::DAY] = m.opts.day;
  // Bases are 1-based positions; 0 means "absent".
  auto position = [](uint64_t offset) { return offset == 0 ? 0u : static_cast<uint32_t>(offset + 1); };
  put_u32(p + hdr::IPV4_ROW_COUNT, m.v4.header_rows());
  put_u32(p + hdr::IPV4_TABLE_BASE, position(v4_table));
  put_u32(p + hdr::IPV6_ROW_COUNT, has_v6 ? m.v6.header_rows() : 0);
  put_u32(p + hdr::IPV6_TABLE_BASE, position(v6_table));
  put_u32(p + hdr::IPV4_INDEX_BASE, position(v4_index));
  put_u32(p + hdr::IPV6_INDEX_BASE, position(v6_index));

  m.lay_out_table(
      m.v4, top_ipv4, m.ipv4_row_bytes(), p + v4_table,
      [](uint8_t* row, uint32_t start) { put_u32(row, start); },
      [](uint32_t a) { return a >> format::IPV4_INDEX_SHIFT; }, v4_index ? p + v4_index : nullptr);
  if (has_v6) {
    m.lay_out_table(
        m.v6, top_ipv6, m.ipv6_row_bytes(), p + v6_table,
        [](uint8_t* row, u128 start) {
          // least significant byte first
          for (int i = 0; i < 16; ++i) row[i] = static_cast<uint8_t>(start >> (8 * i));
        },
        [](u128 a) { return static_cast<uint32_t>(a >> format::IPV6_INDEX_SHIFT); }, v6_index ? p + v6_index : nullptr);
  }
  return true;
}

bool database_writer::write(const std::string& path, std::string& error) const {
  if (!check_output_path(path, error)) return false;
  if (!impl_->check_size(error)) return false;
  std::vector<uint8_t> bytes;
  if (!build(bytes, error)) return false;
  return replace_file(path, bytes.data(), bytes.size(), error);
}

}  // namespace vorlaxen::writer
