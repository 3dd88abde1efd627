// Queries: dispatch to the IPv4 or IPv6 table, and the range search over a
// table.
#include <cstring>
#include <utility>

#include "format.h"
#include "ipv4_text.h"
#include "rows.h"
#include "vorlaxen.h"

namespace vorlaxen {

namespace {

using detail::row_table;
using detail::u128;

// The range starts of the rows at row and row + width, read in one go when
// that range is contiguous and addressable (as the table reads them past
// the end of the file).
template <typename Source, typename Key>
void read_row_starts(const db_file& file, uint32_t row, uint32_t width, Key& from, Key& to) {
  using table = row_table<Key>;
  constexpr uint32_t W = table::START_BYTES;
  const uint64_t off = static_cast<uint32_t>(row - 1);
  const uint64_t span = static_cast<uint64_t>(width) + W;
  if (row >= 1 && width >= W && off + span - 1 <= detail::MAX_OFFSET && span <= 2048) {
    uint8_t buf[2048 + 16];
    const size_t got = Source::fetch(file, off, buf, span);
    from = table::start_in(buf, got, 0);
    to = table::start_in(buf, got, width);
    return;
  }
  from = table::start_at(file, row);
  to = table::start_at(file, row + width);
}

// The index entry at a position: the first and the last row to consider,
// each 0 when any of its bytes is missing. One read for both; in the memory
// modes two loads, inlined. Out of line (noinline), the file read keeps the
// memory modes' lookups shorter (figures in docs/benchmarks.md).
template <typename Source>
__attribute__((noinline)) void read_index_entry_from_file(const db_file& file, uint32_t entry, uint64_t& lo,
                                                          uint64_t& hi) {
  const uint64_t off = static_cast<uint32_t>(entry - 1);
  if (entry >= 1 && off + 7 <= detail::MAX_OFFSET) {
    uint8_t b[8];
    const size_t got = Source::fetch(file, off, b, 8);
    lo = got >= 4 ? detail::load_u32(b) : 0;
    hi = got >= 8 ? detail::load_u32(b + 4) : 0;
    return;
  }
  lo = read_u32(file, entry);
  hi = read_u32(file, entry + 4);
}

template <typename Source>
inline void read_index_entry(const db_file& file, uint32_t entry, uint64_t& lo, uint64_t& hi) {
  if constexpr (Source::IN_MEMORY) {
    const uint64_t off = static_cast<uint32_t>(entry - 1);
    if (entry >= 1 && off + 7 <= detail::MAX_OFFSET && off + 8 <= file.image_size) {
      lo = detail::load_u32(file.image + off);
      hi = detail::load_u32(file.image + off + 4);
      return;
    }
  }
  read_index_entry_from_file<Source>(file, entry, lo, hi);
}

// File I/O mode reads at most this many bytes of a table at once: the rows
// still in question when they fit, else as many around the probe (an index
// entry's rows of a database of hundreds of megabytes take up to some 20 KB).
constexpr uint64_t TABLE_WINDOW = 24576;

// One probe of the search: row mid, from its start to the next row's.
enum class probe { found, narrowed, none };

template <typename Key>
inline probe compare_probe(Key a, Key from, Key to, uint64_t mid, uint64_t& lo, uint64_t& hi) {
  if (from <= a && a < to) return probe::found;
  if (a < from) {
    if (mid == 0) return probe::none;
    hi = mid - 1;
  } else {
    lo = mid + 1;
  }
  return probe::narrowed;
}

// Where rows of a table lie: row r starts at offset base_off + r * width,
// and a probe of row r reads up to the start of row r + 1. plain: every
// row from the search's first to one past its last is addressable and free
// of 32-bit wrap-around, so those offsets are the rows' true places.
template <typename Key>
struct row_span {
  static constexpr uint64_t W = row_table<Key>::START_BYTES;
  uint64_t base_off;
  uint64_t width;
  bool plain;

  row_span(uint32_t base, uint32_t row_width, uint64_t lo, uint64_t hi)
      : base_off(static_cast<uint64_t>(base) - 1), width(row_width) {
    plain = base >= 1 && lo <= hi && hi < 0xFFFFFFFFu && end(hi) - 1 <= detail::MAX_OFFSET;
  }
  uint64_t begin(uint64_t first_row) const { return base_off + first_row * width; }
  // One past the last byte that a probe of rows up to last_row reads.
  uint64_t end(uint64_t last_row) const { return base_off + (last_row + 1) * width + W; }
};

// The search through the file's reads, where the rows do not all lie in a
// memory image (file I/O mode, or rows past an image's end): the row
// holding a among rows lo to hi, its columns' position in position and in
// row the bytes read that hold its start (null: none), within buffer.
template <typename Source, typename Key>
inline bool find_in_file(const db_file& file, Key a, uint64_t lo, uint64_t hi, const row_table<Key> t,
                         const row_span<Key>& span, uint8_t (&buffer)[TABLE_WINDOW], detail::read_window& window,
                         uint32_t& position, const detail::read_window*& row_bytes) {
  using table = row_table<Key>;
  constexpr uint64_t W = table::START_BYTES;
  const uint32_t width = t.width;
  while (lo <= hi) {
    const uint64_t mid = (lo + hi) >> 1;
    const uint32_t row = t.row_at(mid);
    const uint64_t off = static_cast<uint32_t>(row - 1);
    const uint64_t need = static_cast<uint64_t>(width) + W;
    bool windowed = row >= 1 && off + need - 1 <= detail::MAX_OFFSET && window.covers(off, need);
    if (!windowed && !Source::IN_MEMORY) {
      const uint64_t first = span.begin(lo);
      const uint64_t last = span.end(hi);
      if (span.plain && last - first <= TABLE_WINDOW) {
        const uint64_t n = last - first;
        window = {buffer, first, n, Source::fetch(file, first, buffer, static_cast<size_t>(n))};
        windowed = true;
      } else if (span.plain && need <= TABLE_WINDOW) {
        // The later probes close in on the address from here: a window
        // centred on this one, within the rows in question, holds most of
        // them. (plain: off is this row's true place, within first to last.)
        const uint64_t centre = off + need / 2;
        uint64_t start = centre > first + TABLE_WINDOW / 2 ? centre - TABLE_WINDOW / 2 : first;
        if (start > last - TABLE_WINDOW) start = last - TABLE_WINDOW;
        window = {buffer, start, TABLE_WINDOW, Source::fetch(file, start, buffer, TABLE_WINDOW)};
        windowed = true;
      } else if (row >= 1 && off + need - 1 <= detail::MAX_OFFSET && need <= TABLE_WINDOW) {
        window = {buffer, off, need, Source::fetch(file, off, buffer, static_cast<size_t>(need))};
        windowed = true;
      }
    }
    Key from;
    Key to;
    if (windowed) {
      from = table::start_in(window.bytes, window.got, off - window.start);
      to = table::start_in(window.bytes, window.got, off - window.start + width);
    } else {
      read_row_starts<Source>(file, row, width, from, to);
    }
    const probe p = compare_probe(a, from, to, mid, lo, hi);
    if (p == probe::found) {
      position = t.columns_at(mid);
      row_bytes = windowed ? &window : nullptr;
      return true;
    }
    if (p == probe::none) break;
  }
  return false;
}

// The file's search and the read of the row it finds. Kept out of line
// (noinline), with its buffer, so that the memory modes' search has a small
// frame; the library bench shows that pays (see read_index_entry_from_file).
template <typename Source, typename Key>
__attribute__((noinline)) bool answer_from_file(const db_handle* handle, uint32_t mask, Key a, uint64_t lo, uint64_t hi,
                                                const row_table<Key> t, const row_span<Key>& span, query_answer& out) {
  uint8_t buffer[TABLE_WINDOW];
  detail::read_window window;
  uint32_t position;
  const detail::read_window* row_bytes;
  if (!find_in_file<Source>(handle->file, a, lo, hi, t, span, buffer, window, position, row_bytes)) return false;
  detail::read_fields<Source>(handle, detail::request_of(handle, mask), position, row_bytes, out);
  return true;
}

// Asks for the bytes that a probe of the row at row compares: its start
// and the next row's.
template <typename Key>
inline void prefetch_probe(const uint8_t* row, uint32_t width) {
  constexpr uint32_t W = row_table<Key>::START_BYTES;
  __builtin_prefetch(row);
  __builtin_prefetch(row + width + W - 1);
}

// The search over the image, where rows lo to hi (and the start after
// them) lie in it: the row holding a, its columns' position in position.
template <typename Key>
VORLAXEN_ALWAYS_INLINE bool find_in_image(const db_file& file, Key a, uint64_t lo, uint64_t hi, const row_table<Key> t,
                                          const row_span<Key>& span, uint32_t& position) {
  using table = row_table<Key>;
  constexpr uint64_t W = table::START_BYTES;
  const uint32_t width = t.width;
  const uint8_t* rows = file.image + span.base_off;
  // The rows in question usually share a cache line or two: asking for
  // both ends at once lets their loads overlap instead of one waiting on
  // the other.
  __builtin_prefetch(rows + lo * width);
  __builtin_prefetch(rows + (hi + 1) * width + W - 1);
  // A few rows (as the search structure leaves): every line of them at
  // once, so that the whole search waits for one load.
  const uint64_t bytes = (hi + 1 - lo) * width + W;
  const bool all_asked = bytes <= 8 * 64;
  if (all_asked) {
    for (uint64_t at = 64; at < bytes; at += 64) __builtin_prefetch(rows + lo * width + at);
  }
  while (lo <= hi) {
    const uint64_t mid = (lo + hi) >> 1;
    const uint8_t* row = rows + mid * width;
    // In a large table every probe misses the caches: the rows of both
    // probes that may come next are asked for before this one is
    // compared, so that their loads overlap with its own.
    if (!all_asked) {
      if (mid > lo) prefetch_probe<Key>(rows + ((lo + mid - 1) >> 1) * width, width);
      if (mid < hi) prefetch_probe<Key>(rows + ((mid + 1 + hi) >> 1) * width, width);
    }
    const Key from = table::stored_start(row);
    const Key to = table::stored_start(row + width);
    const probe p = compare_probe(a, from, to, mid, lo, hi);
    if (p == probe::found) {
      position = t.columns_at(mid);
      return true;
    }
    if (p == probe::none) break;
  }
  return false;
}

// The binary search over rows lo to hi of a family's table (rows mid and
// mid + 1 compared with the address) by the byte source's search, then the
// row found read into out.
template <typename Source, typename Key>
bool search(const db_handle* handle, uint32_t mask, Key a, uint64_t lo, uint64_t hi, const row_table<Key> t,
            query_answer& out) {
  const db_file& file = handle->file;
  const row_span<Key> span(t.base, t.width, lo, hi);
  if constexpr (Source::IN_MEMORY) {
    if (span.plain && span.end(hi) <= file.image_size) {
      uint32_t position;
      if (!find_in_image(file, a, lo, hi, t, span, position)) return false;
      detail::read_fields<Source>(handle, detail::request_of(handle, mask), position, nullptr, out);
      return true;
    }
  }
  return answer_from_file<Source, Key>(handle, mask, a, lo, hi, t, span, out);
}

}  // namespace

namespace {

// Bounds and midpoint are 64-bit so that no row count or index entry, however
// damaged, can make the search wrap around and run forever; row positions are
// 32-bit as the format defines them.

// The rows to search for an address: through the search structure beside
// the image where it serves, else the file's index, else the whole table.
template <typename Source, typename Key>
inline void bounds(const db_handle* handle, const row_table<Key>& t, Key a, uint64_t& lo, uint64_t& hi) {
  using table = row_table<Key>;
  lo = 0;
  hi = t.rows;
  if (detail::search_index::narrow(handle->file.search, table::FAMILY, table::block(a), table::sub(a), lo, hi)) {
    // narrowed by the structure beside the image
  } else if (t.index_base != 0) {
    read_index_entry<Source>(handle->file, t.index_entry(a), lo, hi);
  }
}

namespace si = detail::search_index;

// The stored start of row r of a family's table in the image; false where
// it does not lie there.
template <typename Key>
inline bool image_start(const db_file& file, const row_table<Key>& t, uint64_t r, Key& start) {
  const uint64_t off = static_cast<uint64_t>(t.base) - 1 + r * t.width;
  if (t.base == 0 || off + row_table<Key>::START_BYTES > file.image_size) return false;
  start = row_table<Key>::stored_start(file.image + off);
  return true;
}

// The search of a leaf of the family's hot table, once its lines are asked
// for.
template <typename Key>
VORLAXEN_ALWAYS_INLINE si::hot_result hot_row_of(const db_handle* handle, const row_table<Key>& t, Key a,
                                                 const uint8_t* leaf, uint32_t count, unsigned depth, uint32_t& row,
                                                 uint32_t& code) {
  constexpr int family = row_table<Key>::FAMILY;
  const si::hot_family& h = handle->file.search.hot[family];
  return si::hot_row<row_table<Key>::IPV4>(
      leaf, count, h.code_bits, si::hot_key_shift(si::SUB_BITS[family], depth), row_table<Key>::sub(a), a, h.row_count,
      [&](uint64_t r, Key& start) { return image_start(handle->file, t, r, start); }, row, code);
}

// The answer for the row a hot table found: from its pair where that
// answers the mask, else from the row.
inline void answer_hot_row(const db_handle* handle, const detail::field_request& request, uint32_t position,
                           uint32_t code, query_answer& out) {
  const si::view& v = handle->file.search;
  if (request.pair_only && code < v.pair_count) {
    detail::read_pair_fields(handle, position, v.pairs[code], request.mask, out);
  } else {
    detail::read_fields<detail::memory_image>(handle, request, position, nullptr, out);
  }
}

// The lookup through the family's hot table; UNUSABLE where the table does
// not say, and the file's index serves.
template <typename Key>
VORLAXEN_ALWAYS_INLINE si::hot_result answer_hot(const db_handle* handle, const detail::field_request& request,
                                                 const row_table<Key>& t, Key a, query_answer& out) {
  constexpr int family = row_table<Key>::FAMILY;
  const uint8_t* leaf;
  uint32_t count;
  unsigned depth;
  if (!si::hot_leaf(handle->file.search.hot[family], si::SUB_BITS[family], row_table<Key>::block(a),
                    row_table<Key>::sub(a), leaf, count, depth))
    return si::hot_result::UNUSABLE;
  if (count != 0) si::prefetch_hot_leaf(leaf, count, handle->file.search.hot[family].code_bits);
  uint32_t row;
  uint32_t code;
  const si::hot_result r = hot_row_of(handle, t, a, leaf, count, depth, row, code);
  if (r == si::hot_result::ROW) answer_hot_row(handle, request, t.columns_at(row), code, out);
  return r;
}

// Whether a lookup of the family goes through its hot table: for what its
// pairs answer, and for any other field where the family has no block
// tables (which find a row's fields one load sooner).
template <typename Key>
inline bool uses_hot(const db_handle* handle, const detail::field_request& request) {
  constexpr int family = row_table<Key>::FAMILY;
  const si::view& v = handle->file.search;
  return v.hot[family].top != nullptr && (v.blocks[family] == nullptr || request.pair_only);
}

template <typename Source, typename Key>
bool answer_in(const db_handle* handle, uint32_t mask, Key a, query_answer& out) {
  const row_table<Key> t = row_table<Key>::of(handle->header);
  if constexpr (Source::IN_MEMORY) {
    const si::view& v = handle->file.search;
    if (v.hot[row_table<Key>::FAMILY].top != nullptr) {
      const detail::field_request request = detail::request_of(handle, mask);
      if (uses_hot<Key>(handle, request)) {
        const si::hot_result r = answer_hot(handle, request, t, a, out);
        if (r != si::hot_result::UNUSABLE) return r == si::hot_result::ROW;
      }
    }
  }
  uint64_t lo;
  uint64_t hi;
  bounds<Source>(handle, t, a, lo, hi);
  return search<Source>(handle, mask, a, lo, hi, t, out);
}

// The lookup in the byte source the handle holds, taken here once.
template <typename Key>
bool answer_key(const db_handle* handle, uint32_t mask, Key a, query_answer& out) {
  if (detail::holds_image(handle->file)) return answer_in<detail::memory_image>(handle, mask, a, out);
  return answer_in<detail::file_reads>(handle, mask, a, out);
}

// The batch query. The addresses of a group are searched side by side, a
// step of each in turn: while one address's probe is compared, the rows of
// the others' next probes are on their way from memory. Each search takes
// the bounds and the probes that a single lookup takes, so it finds the
// same row; an address whose rows do not all lie in the image (a damaged
// file) is answered by the single lookup itself.

// The place of the bounds that bounds() will read for an address, asked
// for ahead.
template <typename Key>
inline void prefetch_bounds(const db_handle* handle, const row_table<Key>& t, Key a) {
  constexpr int family = row_table<Key>::FAMILY;
  const detail::search_index::view& v = handle->file.search;
  if (v.blocks[family] != nullptr) {
    __builtin_prefetch(&v.blocks[family][row_table<Key>::block(a)]);
    return;
  }
  const uint64_t off = static_cast<uint32_t>(t.index_entry(a) - 1);
  if (t.index_base != 0 && off + 8 <= handle->file.image_size) __builtin_prefetch(handle->file.image + off);
}

// The second level of the search structure: a block's part, when the block
// entry is there.
inline void prefetch_part(const db_handle* handle, int family, uint32_t block, uint64_t sub) {
  const detail::search_index::view& v = handle->file.search;
  if (v.blocks[family] == nullptr) return;
  namespace si = detail::search_index;
  const uint32_t span = v.blocks[family][block].span;
  const uint32_t bits = span >> si::SPLIT_SHIFT;
  if (bits == si::WHOLE_BLOCK || bits > si::SUB_BITS[family]) return;
  const uint64_t at = (span & si::SPAN_LOW) + (sub >> (si::SUB_BITS[family] - bits));
  if (at + 1 < v.part_count[family]) __builtin_prefetch(&v.parts[family][at]);
}

template <typename Key>
struct lane {
  Key a;
  uint64_t lo;
  uint64_t hi;
  uint32_t at;   // the address's place in the group
  uint32_t row;  // the row found (its columns' position), 0: none
};

// The searches of up to QUERY_GROUP addresses of one family through its hot
// table (as answer_hot): every lane's top word asked for, then its leaf
// (through any directories, a step of each lane in turn), then the leaves
// searched and the answers read. A lane the table does not answer is
// answered by the single lookup.
template <typename Key>
void hot_group(const db_handle* handle, uint32_t mask, lane<Key>* lanes, size_t n, const parsed_address* parsed,
               query_answer* out) {
  using table = row_table<Key>;
  constexpr int family = table::FAMILY;
  constexpr unsigned S = si::SUB_BITS[family];
  const si::hot_family& h = handle->file.search.hot[family];
  const table t = table::of(handle->header);
  for (size_t i = 0; i < n; ++i) __builtin_prefetch(&h.top[table::block(lanes[i].a)]);
  struct walk {
    const uint8_t* leaf;
    uint32_t word;
    uint32_t count;
    unsigned depth;
  };
  walk w[QUERY_GROUP];
  for (size_t i = 0; i < n; ++i) w[i] = {nullptr, h.top[table::block(lanes[i].a)], 0, 0};
  // Directories: the next word of every lane at one asked for, then read.
  for (bool walking = true; walking;) {
    walking = false;
    for (size_t i = 0; i < n; ++i) {
      if ((w[i].word & si::HOT_DIRECTORY) == 0) continue;
      const unsigned bits = (w[i].word >> si::HOT_COUNT_SHIFT) & si::HOT_COUNT;
      const uint64_t at = uint64_t{w[i].word & si::HOT_OFFSET} * si::HOT_UNIT;
      if (bits == 0 || w[i].depth + bits > S || at + (uint64_t{4} << bits) > h.node_bytes) {
        w[i].word = 0xFFFFFFFFu;  // damaged: the single lookup answers
        w[i].leaf = nullptr;
        w[i].count = 0;
        continue;
      }
      const uint64_t slot = (table::sub(lanes[i].a) >> (S - w[i].depth - bits)) & ((uint64_t{1} << bits) - 1);
      w[i].depth += bits;
      w[i].leaf = h.nodes + at + 4 * slot;  // the word's place, for now
      __builtin_prefetch(w[i].leaf);
      walking = true;
    }
    if (!walking) break;
    for (size_t i = 0; i < n; ++i) {
      if ((w[i].word & si::HOT_DIRECTORY) != 0 && w[i].word != 0xFFFFFFFFu) w[i].word = detail::load_u32(w[i].leaf);
    }
  }
  for (size_t i = 0; i < n; ++i) {
    if (w[i].word == 0xFFFFFFFFu) continue;
    w[i].count = (w[i].word >> si::HOT_COUNT_SHIFT) & si::HOT_COUNT;
    const uint64_t at = uint64_t{w[i].word & si::HOT_OFFSET} * si::HOT_UNIT;
    if (w[i].count != 0 && at + si::hot_leaf_bytes(w[i].count, h.code_bits) > h.node_bytes) {
      w[i].word = 0xFFFFFFFFu;
      continue;
    }
    w[i].leaf = h.nodes + at;
    if (w[i].count != 0) si::prefetch_hot_leaf(w[i].leaf, w[i].count, h.code_bits);
  }
  const detail::field_request request = detail::request_of(handle, mask);
  uint32_t codes[QUERY_GROUP];
  for (size_t i = 0; i < n; ++i) {
    lane<Key>& l = lanes[i];
    l.row = 0;
    si::hot_result r = si::hot_result::UNUSABLE;
    uint32_t row = 0;
    if (w[i].word != 0xFFFFFFFFu) r = hot_row_of(handle, t, l.a, w[i].leaf, w[i].count, w[i].depth, row, codes[i]);
    if (r == si::hot_result::UNUSABLE) {
      detail::answer_address(const_cast<db_handle*>(handle), parsed[l.at], mask, out[l.at]);
      continue;
    }
    out[l.at].kind = answer_kind::no_row;
    if (r == si::hot_result::ROW) {
      l.row = t.columns_at(row);
      if (!request.pair_only) detail::prefetch_fields(handle, request, l.row);
    }
  }
  for (size_t i = 0; i < n; ++i) {
    if (lanes[i].row != 0) answer_hot_row(handle, request, lanes[i].row, codes[i], out[lanes[i].at]);
  }
}

// The searches of up to QUERY_GROUP addresses of one family (as in
// search()); each lane's answer goes to out[lane.at].
template <typename Key>
void search_group(const db_handle* handle, uint32_t mask, lane<Key>* lanes, size_t n, const parsed_address* parsed,
                  query_answer* out) {
  using table = row_table<Key>;
  constexpr int family = table::FAMILY;
  constexpr uint64_t W = table::START_BYTES;
  const db_file& file = handle->file;
  const table t = table::of(handle->header);
  const uint32_t base = t.base;
  const uint32_t width = t.width;
  for (size_t i = 0; i < n; ++i) prefetch_bounds(handle, t, lanes[i].a);
  if (file.search.blocks[family] != nullptr) {
    for (size_t i = 0; i < n; ++i) prefetch_part(handle, family, table::block(lanes[i].a), table::sub(lanes[i].a));
  }
  // Bounds, and the first probe of each search asked for.
  const uint8_t* rows = nullptr;
  size_t active = 0;
  for (size_t i = 0; i < n; ++i) {
    lane<Key> l = lanes[i];
    bounds<detail::memory_image>(handle, t, l.a, l.lo, l.hi);
    const row_span<Key> span(base, width, l.lo, l.hi);
    if (!(span.plain && span.end(l.hi) <= file.image_size)) {
      // Rows beyond the image: as a single lookup reads them.
      detail::answer_address(const_cast<db_handle*>(handle), parsed[l.at], mask, out[l.at]);
      continue;
    }
    rows = file.image + span.base_off;
    const uint64_t bytes = (l.hi + 1 - l.lo) * width + W;
    if (bytes <= 8 * 64) {
      for (uint64_t at = 0; at < bytes; at += 64) __builtin_prefetch(rows + l.lo * width + at);
      __builtin_prefetch(rows + l.lo * width + bytes - 1);
    } else {
      prefetch_probe<Key>(rows + ((l.lo + l.hi) >> 1) * width, width);
    }
    lanes[active++] = l;
  }
  // The searches, a probe of each in turn; rows is the same for every lane
  // (base and width are the family's).
  size_t searching = active;  // lanes before this one are still searching
  while (searching > 0) {
    size_t next = 0;
    for (size_t i = 0; i < searching; ++i) {
      lane<Key>& l = lanes[i];
      const uint64_t mid = (l.lo + l.hi) >> 1;
      const uint8_t* row = rows + mid * width;
      const Key from = table::stored_start(row);
      const Key to = table::stored_start(row + width);
      const probe p = compare_probe(l.a, from, to, mid, l.lo, l.hi);
      if (p == probe::found) {
        l.row = t.columns_at(mid);
      } else if (p == probe::narrowed && l.lo <= l.hi) {
        prefetch_probe<Key>(rows + ((l.lo + l.hi) >> 1) * width, width);
        std::swap(lanes[next++], l);
      }
      // A lane that has finished (found or not) drops out of the searching
      // ones at the front; each keeps its place in the group in at.
    }
    searching = next;
  }
  // The fields' strings of every row found asked for, then read.
  const detail::field_request request = detail::request_of(handle, mask);
  for (size_t i = 0; i < active; ++i) {
    if (lanes[i].row != 0) detail::prefetch_fields(handle, request, lanes[i].row);
  }
  for (size_t i = 0; i < active; ++i) {
    query_answer& o = out[lanes[i].at];
    o.kind = answer_kind::no_row;
    if (lanes[i].row != 0) detail::read_fields<detail::memory_image>(handle, request, lanes[i].row, nullptr, o);
  }
}

}  // namespace

namespace {

// The searches of one group of parsed addresses (up to QUERY_GROUP), side
// by side per family; out[i] answers parsed[i].
void answer_group(db_handle* handle, const parsed_address* parsed, size_t n, uint32_t mask, query_answer* out) {
  lane<uint32_t> v4[QUERY_GROUP];
  lane<u128> v6[QUERY_GROUP];
  size_t n4 = 0;
  size_t n6 = 0;
  for (size_t i = 0; i < n; ++i) {
    const parsed_address& p = parsed[i];
    if (p.version == 4) {
      v4[n4++] = {row_table<uint32_t>::key_of(p), 0, 0, static_cast<uint32_t>(i), 0};
    } else if (p.version == 6 && handle->header.ipv6_row_count != 0) {
      v6[n6++] = {row_table<u128>::key_of(p), 0, 0, static_cast<uint32_t>(i), 0};
    } else {
      detail::answer_address(handle, p, mask, out[i]);  // an error answer
    }
  }
  const detail::field_request request = detail::request_of(handle, mask);
  if (n4 != 0)
    (uses_hot<uint32_t>(handle, request) ? hot_group<uint32_t> : search_group<uint32_t>)(handle, mask, v4, n4, parsed,
                                                                                         out);
  if (n6 != 0)
    (uses_hot<u128>(handle, request) ? hot_group<u128> : search_group<u128>)(handle, mask, v6, n6, parsed, out);
}

}  // namespace

void db_query_answers(db_handle* handle, const address_text* texts, size_t count, uint32_t mask, query_answer* out) {
  if (handle == nullptr || !detail::holds_image(handle->file)) {
    for (size_t i = 0; i < count; ++i) db_query_answer(handle, texts[i].data, texts[i].length, mask, out[i]);
    return;
  }
  parsed_address parsed[QUERY_GROUP];
  for (size_t first = 0; first < count; first += QUERY_GROUP) {
    const size_t n = count - first < QUERY_GROUP ? count - first : QUERY_GROUP;
    for (size_t i = 0; i < n; ++i)
      detail::parse_address_into(texts[first + i].data, texts[first + i].length, parsed[i]);
    answer_group(handle, parsed, n, mask, out + first);
  }
}

void db_query_addresses(db_handle* handle, const parsed_address* addresses, size_t count, uint32_t mask,
                        query_answer* out) {
  if (handle == nullptr || !detail::holds_image(handle->file)) {
    for (size_t i = 0; i < count; ++i) db_query_address(handle, addresses[i], mask, out[i]);
    return;
  }
  parsed_address parsed[QUERY_GROUP];
  for (size_t first = 0; first < count; first += QUERY_GROUP) {
    const size_t n = count - first < QUERY_GROUP ? count - first : QUERY_GROUP;
    for (size_t i = 0; i < n; ++i) parsed[i] = detail::sound_address(addresses[first + i]);
    answer_group(handle, parsed, n, mask, out + first);
  }
}

answer_kind db_query_address(db_handle* handle, const parsed_address& address, uint32_t mask, query_answer& out) {
  return detail::answer_address(handle, detail::sound_address(address), mask, out);
}

answer_kind db_query_answer(db_handle* handle, const char* text, size_t length, uint32_t mask, query_answer& out) {
  parsed_address address;
  detail::parse_address_into(text, length, address);
  return detail::answer_address(handle, address, mask, out);
}

answer_kind detail::answer_address(db_handle* handle, const parsed_address& address, uint32_t mask, query_answer& out) {
  out.kind = answer_kind::no_row;
  if (address.version == -1) {
    detail::set_error(out, answer_kind::invalid_address);
  } else if (handle == nullptr) {
    // no database: no row
  } else if (address.version == 4) {
    answer_key(handle, mask, row_table<uint32_t>::key_of(address), out);
  } else if (handle->header.ipv6_row_count == 0) {
    detail::set_error(out, answer_kind::ipv6_missing);
  } else {
    answer_key(handle, mask, row_table<u128>::key_of(address), out);
  }
  return out.kind;
}

}  // namespace vorlaxen
