// Lays out a database file: header, string area, the two range tables and the
// two indexes. The string area comes right after the header, so a row's
// string offsets are final as soon as the row is added.
#include "writer.h"

#include "output_file.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string_view>
#include <unordered_set>

namespace vorlaxen::writer {

const std::array<const char*, FIELD_COUNT> field_names = [] {
  std::array<const char*, FIELD_COUNT> names{};
  for (int f = 0; f < FIELD_COUNT; ++f) names[f] = format::FIELD_NAMES[f];
  return names;
}();

namespace {

using u128 = unsigned __int128;

constexpr int max_type = format::MAX_DATABASE_TYPE;
constexpr uint32_t header_size = format::header::SIZE;
constexpr uint32_t index_entries = format::INDEX_ENTRIES;
constexpr uint64_t index_size = format::INDEX_BYTES;
constexpr uint32_t top_ipv4 = 0xFFFFFFFFu;
constexpr u128 top_ipv6 = ~u128{0};

bool valid_type(int t) { return t >= 0 && t <= max_type; }

std::string type_error(int t) { return "database type " + std::to_string(t) + " is not one of 0 to 10"; }

std::string ipv4_text(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) + "." +
         std::to_string(a & 255);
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

// The last n (below 8) bytes at p as one number, without a byte loop: two
// overlapping loads, or three bytes for the shortest.
uint64_t tail_bytes(const char* p, size_t n) {
  if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    return uint64_t{a} << 32 | b;
  }
  if (n == 0) return 0;
  return uint64_t{static_cast<uint8_t>(p[0])} << 16 | uint64_t{static_cast<uint8_t>(p[n / 2])} << 8 |
         static_cast<uint8_t>(p[n - 1]);
}

// A word at a time: the hash only places strings in the interning tables,
// so it has no part in the file's bytes.
uint64_t hash_one(std::string_view a, uint64_t h) {
  h ^= a.size() * 0x9E3779B97F4A7C15ull;
  size_t i = 0;
  for (; i + 8 <= a.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, a.data() + i, 8);
    h = (h ^ word) * 0xff51afd7ed558ccdull;
    h ^= h >> 32;
  }
  return (h ^ tail_bytes(a.data() + i, a.size() - i)) * 0xc4ceb9fe1a85ec53ull;
}

uint64_t hash_bytes(std::string_view a) { return mix(hash_one(a, 1469598103934665603ull)); }

uint64_t hash_bytes(std::string_view a, std::string_view b) {
  return mix(hash_one(b, hash_one(a, 1469598103934665603ull) ^ 0xFF));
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

  // Fetching ahead what an intern with hash h will read: first the table
  // slot, then (once the slot is in) the string it names. Many lookups that
  // wait for memory then wait at once.
  void prefetch_slot(uint64_t h, bool pair) const {
    const std::vector<uint32_t>& t = pair ? pairs_ : plain_;
    __builtin_prefetch(t.data() + (h & (t.size() - 1)));
  }
  void prefetch_string(uint64_t h, bool pair) const {
    const std::vector<uint32_t>& t = pair ? pairs_ : plain_;
    const uint32_t slot = t[h & (t.size() - 1)];
    if (slot != 0) __builtin_prefetch(bytes_.data() + slot - 1);
  }

  // Local offset of text (at most 255 bytes), stored once.
  uint32_t intern(std::string_view text) { return intern(text, hash_bytes(text)); }
  // The same with text's hash_bytes.
  uint32_t intern(std::string_view text, uint64_t h) {
    if (2 * (plain_count_ + 1) > plain_.size()) grow(plain_, false);
    size_t mask = plain_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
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
    return intern_pair(code, name, hash_bytes(code, name));
  }
  uint32_t intern_pair(std::string_view code, std::string_view name, uint64_t h) {
    if (2 * (pairs_count_ + 1) > pairs_.size()) grow(pairs_, true);
    size_t mask = pairs_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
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
  size_t operator()(u128 v) const { return mix(static_cast<uint64_t>(v) ^ mix(static_cast<uint64_t>(v >> 64))); }
};

// A growing block of bytes. It grows by realloc, which moves a large block's
// pages instead of copying them, so growth never holds the rows twice.
class byte_block {
 public:
  byte_block() = default;
  ~byte_block() { std::free(data_); }
  byte_block(const byte_block&) = delete;
  byte_block& operator=(const byte_block&) = delete;

  // n more bytes at the end; throws std::bad_alloc.
  uint8_t* append(size_t n) {
    if (n > capacity_ - size_) {
      size_t c = std::max<size_t>(capacity_ * 2, 1 << 16);
      while (c - size_ < n) c *= 2;
      void* p = std::realloc(data_, c);
      if (p == nullptr) throw std::bad_alloc();
      data_ = static_cast<uint8_t*>(p);
      capacity_ = c;
    }
    uint8_t* at = data_ + size_;
    size_ += n;
    return at;
  }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0, capacity_ = 0;
};

// A row's start as the file stores it: least significant byte first.
void put_start(uint8_t* row, uint32_t start) { put_u32(row, start); }
void put_start(uint8_t* row, u128 start) {
  for (int i = 0; i < 16; ++i) row[i] = static_cast<uint8_t>(start >> (8 * i));
}
void get_start(const uint8_t* row, uint32_t& start) {
  start = static_cast<uint32_t>(row[0]) | static_cast<uint32_t>(row[1]) << 8 | static_cast<uint32_t>(row[2]) << 16 |
          static_cast<uint32_t>(row[3]) << 24;
}
void get_start(const uint8_t* row, u128& start) {
  start = 0;
  for (int i = 15; i >= 0; --i) start = start << 8 | row[i];
}

// One range table: its rows as the file stores them, in the order added.
// Rows are sorted when the file is laid out unless they came in order.
template <typename Address, typename Hash>
struct table {
  uint64_t row_bytes = 0;
  byte_block rows;
  size_t count = 0;
  Address last = 0;                        // start of the row added last
  bool ascending = true;                   // starts added in strictly ascending order so far
  bool has_top = false;                    // a row starts at the family's top address
  std::unordered_set<Address, Hash> seen;  // filled once the order breaks

  Address start_of(const uint8_t* base, size_t r) const {
    Address a;
    get_start(base + r * row_bytes, a);
    return a;
  }

  // false when start was added before.
  bool note_start(Address start) {
    if (ascending) {
      if (count == 0 || start > last) return true;
      ascending = false;
      seen.reserve(count * 2);
      for (size_t r = 0; r < count; ++r) seen.insert(start_of(rows.data(), r));
    }
    return seen.insert(start).second;
  }

  // Physical rows: the real rows, and the closing row unless a real row
  // starts at the top address and takes its place.
  uint64_t physical_rows() const { return count + (has_top ? 0 : 1); }
  uint32_t header_rows() const { return static_cast<uint32_t>(physical_rows() - 1); }
};

std::array<std::string_view, FIELD_COUNT> views_of(const field_texts& fields) {
  std::array<std::string_view, FIELD_COUNT> v;
  for (int f = 0; f < FIELD_COUNT; ++f) v[f] = fields[f];
  return v;
}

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
  std::vector<uint8_t> closing_cells;  // "-" in every column, as stored
  table<uint32_t, std::hash<uint32_t>> v4;
  table<u128, u128_hash> v6;

  explicit impl(const options& o) : opts(o) {
    if (!valid_type(opts.database_type)) return;
    columns = column_count_for_type(opts.database_type);
    v4.row_bytes = ipv4_row_bytes();
    v6.row_bytes = ipv6_row_bytes();
    field_views dashes;
    dashes.fill("-");
    closing_cells.resize(4 * (columns - 1));
    fill_cells(dashes, closing_cells.data());
  }

  bool check_fields(const field_views& fields, std::string& error) const {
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
      error = "the country code \"" + std::string(fields[COUNTRY_SHORT]) + "\" is longer than two bytes";
      return false;
    }
    // The string area lies below every table, so it must stay addressable.
    if (strings.bytes().size() + 12 * 256 > format::MAX_FILE_SIZE) {
      error = "the strings exceed the " + std::to_string(format::MAX_FILE_SIZE) + " bytes a database file can hold";
      return false;
    }
    return true;
  }

  // The row's string columns (columns 2 to the column count), as stored.
  // The hashes come first and the tables are fetched ahead, so that the
  // row's lookups wait for memory together rather than one by one.
  void fill_cells(const field_views& fields, uint8_t* cells) {
    const int t = opts.database_type;
    uint64_t h[FIELD_COUNT];
    for (int f = 0; f < FIELD_COUNT; ++f) {
      if (format::column_of(t, f) == 0 || f == COUNTRY_LONG) continue;
      h[f] = f == COUNTRY_SHORT ? hash_bytes(fields[COUNTRY_SHORT], fields[COUNTRY_LONG]) : hash_bytes(fields[f]);
      strings.prefetch_slot(h[f], f == COUNTRY_SHORT);
    }
    for (int f = 0; f < FIELD_COUNT; ++f) {
      if (format::column_of(t, f) == 0 || f == COUNTRY_LONG) continue;
      strings.prefetch_string(h[f], f == COUNTRY_SHORT);
    }
    for (int f = 0; f < FIELD_COUNT; ++f) {
      const int column = format::column_of(t, f);
      if (column == 0 || f == COUNTRY_LONG) continue;
      const uint32_t local = f == COUNTRY_SHORT ? strings.intern_pair(fields[COUNTRY_SHORT], fields[COUNTRY_LONG], h[f])
                                                : strings.intern(fields[f], h[f]);
      put_u32(cells + 4 * (column - 2), header_size + local);
    }
  }

  template <typename Table, typename Address>
  void add_row(Table& tab, Address start, bool top, const field_views& fields) {
    uint8_t* row = tab.rows.append(tab.row_bytes);
    put_start(row, start);
    fill_cells(fields, row + tab.row_bytes - 4 * (columns - 1));
    ++tab.count;
    tab.last = start;
    tab.has_top = tab.has_top || top;
  }

  uint64_t ipv4_row_bytes() const { return format::ipv4_row_width(columns); }
  uint64_t ipv6_row_bytes() const { return format::ipv6_row_width(columns); }

  uint64_t size() const {
    uint64_t total = header_size + strings.bytes().size();
    total += v4.physical_rows() * ipv4_row_bytes();
    if (opts.write_indexes) total += index_size;
    if (v6.count != 0) {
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
      error = "the database would take " + std::to_string(total) + " bytes, more than the " + std::to_string(limit()) +
              " bytes allowed";
      return false;
    }
    return true;
  }

  // The file as pieces in order, pointing into the tables where they can;
  // what has to be made for the file (header, sorted rows, closing rows,
  // indexes) is kept in owned.
  struct layout {
    std::vector<byte_span> pieces;
    std::vector<std::vector<uint8_t>> owned;

    uint8_t* own(size_t n) {
      owned.emplace_back(n, 0);
      pieces.push_back({owned.back().data(), n});
      return owned.back().data();
    }
  };

  // The table's rows sorted, then its closing row; the index (65,536
  // first/last pairs) into index when asked.
  template <typename Table, typename Address, typename Key>
  void lay_out_table(const Table& tab, Address top, layout& out, Key key, uint8_t* index) const {
    const uint8_t* rows = tab.rows.data();
    if (tab.count != 0 && !tab.ascending) {
      std::vector<uint32_t> order(tab.count);
      std::iota(order.begin(), order.end(), 0u);
      std::sort(order.begin(), order.end(),
                [&](uint32_t a, uint32_t b) { return tab.start_of(rows, a) < tab.start_of(rows, b); });
      uint8_t* sorted = out.own(tab.count * tab.row_bytes);
      for (size_t r = 0; r < order.size(); ++r)
        std::memcpy(sorted + r * tab.row_bytes, rows + order[r] * tab.row_bytes, tab.row_bytes);
      rows = sorted;
    } else if (tab.count != 0) {
      out.pieces.push_back({rows, tab.count * tab.row_bytes});
    }
    if (!tab.has_top) {
      uint8_t* row = out.own(tab.row_bytes);
      put_start(row, top);
      if (!closing_cells.empty())  // type 0 rows hold the start alone
        std::memcpy(row + tab.row_bytes - closing_cells.size(), closing_cells.data(), closing_cells.size());
    }
    if (index == nullptr) return;
    const size_t physical = tab.physical_rows();
    auto start = [&](size_t r) { return r < tab.count ? tab.start_of(rows, r) : top; };
    // Entry k: the first and last row whose range meets block k; the closing
    // row's range is the top address alone. Blocks that no row meets lie
    // below the first row and get an empty span (first = last + 1).
    std::vector<uint32_t> first(index_entries, 1), last(index_entries, 0);
    std::vector<bool> met(index_entries, false);
    Address here = physical > 0 ? start(0) : top;
    for (size_t r = 0; r < physical; ++r) {
      const Address next = r + 1 < physical ? start(r + 1) : top;
      Address end = r + 1 < physical ? Address(next - 1) : top;
      for (uint32_t k = key(here), ke = key(end); k <= ke; ++k) {
        if (!met[k]) {
          met[k] = true;
          first[k] = static_cast<uint32_t>(r);
        }
        last[k] = static_cast<uint32_t>(r);
      }
      here = next;
    }
    for (uint32_t k = 0; k < index_entries; ++k) {
      put_u32(index + format::INDEX_ENTRY_BYTES * k, first[k]);
      put_u32(index + format::INDEX_ENTRY_BYTES * k + 4, last[k]);
    }
  }

  // The whole file as pieces; check_size first.
  void lay_out(layout& out) const {
    const bool has_v6 = v6.count != 0;
    out.pieces.reserve(10);
    out.owned.reserve(8);  // every owned block keeps its place
    uint64_t at = header_size + strings.bytes().size();
    const uint64_t v4_table = at;
    at += v4.physical_rows() * ipv4_row_bytes();
    const uint64_t v6_table = has_v6 ? at : 0;
    if (has_v6) at += v6.physical_rows() * ipv6_row_bytes();
    const uint64_t v4_index = opts.write_indexes ? at : 0;
    if (opts.write_indexes) at += index_size;
    const uint64_t v6_index = opts.write_indexes && has_v6 ? at : 0;

    uint8_t* p = out.own(header_size);
    namespace hdr = format::header;
    p[hdr::DATABASE_TYPE] = static_cast<uint8_t>(opts.database_type);
    p[hdr::COLUMN_COUNT] = static_cast<uint8_t>(columns);
    p[hdr::YEAR] = opts.year;
    p[hdr::MONTH] = opts.month;
    p[hdr::DAY] = opts.day;
    // Bases are 1-based positions; 0 means "absent".
    auto position = [](uint64_t offset) { return offset == 0 ? 0u : static_cast<uint32_t>(offset + 1); };
    put_u32(p + hdr::IPV4_ROW_COUNT, v4.header_rows());
    put_u32(p + hdr::IPV4_TABLE_BASE, position(v4_table));
    put_u32(p + hdr::IPV6_ROW_COUNT, has_v6 ? v6.header_rows() : 0);
    put_u32(p + hdr::IPV6_TABLE_BASE, position(v6_table));
    put_u32(p + hdr::IPV4_INDEX_BASE, position(v4_index));
    put_u32(p + hdr::IPV6_INDEX_BASE, position(v6_index));
    out.pieces.push_back({reinterpret_cast<const uint8_t*>(strings.bytes().data()), strings.bytes().size()});

    // The indexes come last, after both tables.
    std::vector<uint8_t> index4(v4_index ? index_size : 0), index6(v6_index ? index_size : 0);
    lay_out_table(
        v4, top_ipv4, out, [](uint32_t a) { return a >> format::IPV4_INDEX_SHIFT; },
        v4_index ? index4.data() : nullptr);
    if (has_v6) {
      lay_out_table(
          v6, top_ipv6, out, [](u128 a) { return static_cast<uint32_t>(a >> format::IPV6_INDEX_SHIFT); },
          v6_index ? index6.data() : nullptr);
    }
    for (std::vector<uint8_t>* index : {&index4, &index6}) {
      if (index->empty()) continue;
      out.owned.push_back(std::move(*index));
      out.pieces.push_back({out.owned.back().data(), out.owned.back().size()});
    }
  }
};

database_writer::database_writer(const options& opts) : impl_(std::make_unique<impl>(opts)) {}
database_writer::~database_writer() = default;

bool database_writer::add_ipv4(uint32_t start, const field_texts& fields, std::string& error) {
  return add_ipv4(start, views_of(fields), error);
}

bool database_writer::add_ipv6(const ipv6_address& start, const field_texts& fields, std::string& error) {
  return add_ipv6(start, views_of(fields), error);
}

bool database_writer::add_ipv4(uint32_t start, const field_views& fields, std::string& error) {
  if (!impl_->check_fields(fields, error)) return false;
  if (!impl_->v4.note_start(start)) {
    error = "a second row starts at " + ipv4_text(start);
    return false;
  }
  impl_->add_row(impl_->v4, start, start == top_ipv4, fields);
  return true;
}

bool database_writer::add_ipv6(const ipv6_address& start, const field_views& fields, std::string& error) {
  if (!impl_->check_fields(fields, error)) return false;
  u128 value = to_u128(start);
  if (!impl_->v6.note_start(value)) {
    error = "a second row starts at " + ipv6_text(start);
    return false;
  }
  impl_->add_row(impl_->v6, value, value == top_ipv6, fields);
  return true;
}

size_t database_writer::ipv4_rows() const { return impl_->v4.count; }
size_t database_writer::ipv6_rows() const { return impl_->v6.count; }

uint64_t database_writer::file_size() const { return impl_->size(); }

bool database_writer::build(std::vector<uint8_t>& out, std::string& error) const {
  const impl& m = *impl_;
  if (!m.check_size(error)) return false;
  const uint64_t total = m.size();
  try {
    out.assign(total, 0);
    impl::layout l;
    m.lay_out(l);
    uint8_t* p = out.data();
    for (const byte_span& piece : l.pieces) {
      if (piece.size != 0) std::memcpy(p, piece.data, piece.size);
      p += piece.size;
    }
  } catch (const std::bad_alloc&) {
    error = "out of memory for a database of " + std::to_string(total) + " bytes";
    return false;
  }
  return true;
}

bool database_writer::write(const std::string& path, std::string& error) const {
  if (!check_output_path(path, error)) return false;
  if (!impl_->check_size(error)) return false;
  impl::layout l;
  try {
    impl_->lay_out(l);
  } catch (const std::bad_alloc&) {
    error = "out of memory for a database of " + std::to_string(impl_->size()) + " bytes";
    return false;
  }
  return replace_file(path, l.pieces, error);
}

}  // namespace vorlaxen::writer
