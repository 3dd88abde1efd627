// The search structure beside an image (search_index.h): the checks that
// make it answer as the rows do, its plan within a memory budget, and its
// build, each one pass over the rows in order.
#include "search_index.h"

#include "platform.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "format.h"
#include "memory_copy.h"
#include "row_table.h"

namespace vorlaxen::detail {

namespace {

using search_index::BLOCKS;
using search_index::WHOLE_BLOCK;

// The structure takes at most this share of the file's size (8 in 100); a
// file too small to hold a block table within it keeps its own index,
// which serves such a file as well.
constexpr uint64_t BUDGET_SHARE = 8;
constexpr uint64_t BUDGET_OF = 100;
// Rows per part tried, fewest first; the first that fits the budget is taken.
constexpr uint32_t ROWS_PER_PART[] = {2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64};
// Parts of a block: at most 2^MAX_BITS.
constexpr uint32_t MAX_BITS[2] = {16, 20};

// A family's table (row_table.h) in an image, its starts read as numbers.
template <typename Key>
struct table {
  using rows_of = row_table<Key>;
  const uint8_t* image;
  uint64_t base_off;
  uint64_t width;
  uint32_t rows;  // the header's row count; rows + 1 rows stand in the table
  static table in(const uint8_t* image, const rows_of& t) {
    return {image, static_cast<uint64_t>(t.base) - 1, t.width, t.rows};
  }
  Key start(uint64_t r) const { return rows_of::stored_start(image + base_off + r * width); }
};

// The row holding each of a rising series of addresses: the last row whose
// start is at most the address (row 0 for an address below every row).
// Needs starts that ascend to a closing row above every address asked.
// Checking, it also finds whether the starts it passes ascend strictly;
// it stops at the first start above the address, which the caller bounds.
template <typename Key, bool checking = false>
struct row_cursor {
  const table<Key>& t;
  uint64_t row = 0;
  Key here = t.start(0);
  bool ascending = true;
  uint64_t at(Key a) {
    for (Key next; (next = t.start(row + 1)) <= a; here = next) {
      if (checking) ascending &= here < next;
      ++row;
    }
    return row;
  }
};

// Reads the family's table from the header; false when the search might
// read rows outside the image or there is no closing row at the top
// address (plan_blocks checks that the starts ascend to it).
template <typename Key>
bool table_fit(const uint8_t* image, uint64_t size, const row_table<Key>& rt, table<Key>& t) {
  constexpr uint32_t W = row_table<Key>::START_BYTES;
  const uint32_t rows = rt.rows;
  const uint64_t width = rt.width;
  if (rt.base == 0 || rows == 0 || rows == 0xFFFFFFFFu || width < W) return false;
  t = table<Key>::in(image, rt);
  // Every start up to the closing row's is in the image. (The search may
  // also read the start after the closing row, which it reads alike
  // whatever bounds it is given.)
  const uint64_t end = t.base_off + static_cast<uint64_t>(rows) * width + W;
  if (end - 1 > format::MAX_OFFSET || end > size) return false;
  return t.start(rows) == static_cast<Key>(~Key{0});
}

// The rows that hold the addresses of each block (first > last: none), and
// whether the file's index, where it has one, gives bounds that contain
// them, so that its search and one narrowed further find the same row.
template <typename Key>
bool plan_blocks(const table<Key>& t, const uint8_t* image, uint64_t size, uint32_t index_base, uint32_t* first,
                 uint32_t* last) {
  constexpr unsigned shift = row_table<Key>::KEY_BITS - 16;
  const Key lowest = t.start(0);
  const Key highest = static_cast<Key>(~Key{0}) - 1;  // the top address is looked up as the one below
  if (index_base != 0) {
    const uint64_t off = static_cast<uint64_t>(index_base) - 1;
    if (off + format::INDEX_BYTES > size || off + format::INDEX_BYTES - 1 > format::MAX_OFFSET) return false;
  }
  row_cursor<Key, true> cursor{t};
  for (uint32_t k = 0; k < BLOCKS; ++k) {
    const Key from = static_cast<Key>(k) << shift;
    Key to = from + ((static_cast<Key>(1) << shift) - 1);
    if (to > highest) to = highest;
    const bool empty = to < lowest;
    if (empty) {
      first[k] = 1;
      last[k] = 0;
    } else {
      first[k] = static_cast<uint32_t>(cursor.at(from < lowest ? lowest : from));
      last[k] = static_cast<uint32_t>(cursor.at(to));
      if (last[k] - first[k] >= search_index::SPAN_LOW) return false;  // more rows than an entry counts
    }
    if (index_base == 0) continue;
    const uint8_t* entry = image + (static_cast<uint64_t>(index_base) - 1) + uint64_t{k} * format::INDEX_ENTRY_BYTES;
    const uint32_t lo = load_u32(entry);
    const uint32_t hi = load_u32(entry + 4);
    // Bounds past the closing row read what is no row.
    if (lo <= hi && hi > t.rows) return false;
    if (!empty && (lo > first[k] || hi < last[k])) return false;
  }
  // The cursor went through every start up to the highest address: each
  // rose above the one before, and the first above that address is the
  // closing row's.
  if (t.start(0) > highest) return false;
  cursor.at(highest);
  return cursor.ascending && cursor.row + 1 == t.rows;
}

uint32_t bits_for(uint32_t first, uint32_t last, uint32_t per_part, int family) {
  if (first > last) return WHOLE_BLOCK;
  const uint64_t n = uint64_t{last} - first + 1;
  if (n <= per_part || n > 0xFFFF) return WHOLE_BLOCK;
  const uint64_t parts = (n + per_part - 1) / per_part;
  uint32_t bits = 0;
  while ((uint64_t{1} << bits) < parts && bits < MAX_BITS[family]) ++bits;
  return bits;
}

constexpr uint64_t round8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }
constexpr uint64_t round64(uint64_t n) { return (n + 63) & ~uint64_t{63}; }
constexpr uint64_t BLOCKS_BYTES = uint64_t{BLOCKS} * sizeof(search_index::block_entry);
constexpr uint64_t HOT_TOP_BYTES = uint64_t{BLOCKS} * sizeof(uint32_t);

template <typename Key>
void build_family(const table<Key>& t, const search_index_plan& plan, search_index::block_entry* blocks,
                  uint16_t* parts) {
  constexpr int family = row_table<Key>::FAMILY;
  constexpr unsigned shift = row_table<Key>::KEY_BITS - 16;
  const Key lowest = t.start(0);
  const Key highest = static_cast<Key>(~Key{0}) - 1;
  row_cursor<Key> cursor{t};
  uint32_t at = 0;
  for (uint32_t k = 0; k < BLOCKS; ++k) {
    const uint32_t bits = plan.bits[family][k];
    const uint32_t first_row = plan.first[family][k];
    const uint32_t last_row = plan.last[family][k];
    if (bits == WHOLE_BLOCK) {
      // (The plan leaves out a family with a block of more rows than span counts.)
      blocks[k] = first_row > last_row ? search_index::block_entry{1, search_index::make_span(WHOLE_BLOCK, 0)}
                                       : search_index::block_entry{
                                             first_row, search_index::make_span(WHOLE_BLOCK, last_row - first_row + 1)};
      continue;
    }
    blocks[k] = {first_row, search_index::make_span(bits, at)};
    const Key from = static_cast<Key>(k) << shift;
    const uint32_t first = plan.first[family][k];
    for (uint64_t j = 0; j < (uint64_t{1} << bits); ++j) {
      Key a = from + (static_cast<Key>(j) << (shift - bits));
      if (a < lowest) a = lowest;
      if (a > highest) a = highest;
      parts[at++] = static_cast<uint16_t>(cursor.at(a) - first);
    }
    parts[at++] = static_cast<uint16_t>(plan.last[family][k] - first);
  }
}

// The hot tables (search_index.h).

using search_index::hot_pair;
using search_index::HOT_UNIT;

constexpr uint64_t round_unit(uint64_t n) { return (n + HOT_UNIT - 1) & ~(HOT_UNIT - 1); }
// A slot of more rows than this is split by a directory, into parts of
// about HOT_PART_ROWS rows: a leaf is at most 5 lines then.
constexpr uint32_t HOT_SPLIT_ROWS = search_index::HOT_LEAF_ROWS;
constexpr uint32_t HOT_PART_ROWS = 64;
// Pair codes are at most 16 bits.
constexpr uint32_t MOST_PAIRS = 65536;

// A pair seen lately and its code + 1 (0: none yet).
struct recent {
  uint64_t pair;
  uint32_t code;
};

// The pairs seen, each with its code: open addressing, grown as it fills
// so that it stays small enough for the core's cache, behind a table of
// the pairs seen lately, one place each, which answers most rows with one
// comparison.
struct pair_codes {
  static constexpr unsigned RECENT_BITS = 13;
  recent* lately = static_cast<recent*>(std::calloc(uint64_t{1} << RECENT_BITS, sizeof(recent)));
  recent& recent_of(uint64_t pair) { return lately[(pair * 0x9E3779B97F4A7C15ull) >> (64 - RECENT_BITS)]; }

  uint64_t* keys = nullptr;
  uint32_t* codes = nullptr;  // code + 1; 0: an empty slot
  uint32_t slots = 0;
  uint32_t count = 0;
  hot_pair* pairs = nullptr;  // by code

  ~pair_codes() {
    std::free(lately);
    std::free(keys);
    std::free(codes);
  }
  static uint32_t slot_of(uint64_t pair, uint32_t slots) {
    return static_cast<uint32_t>((pair * 0x9E3779B97F4A7C15ull) >> 40) & (slots - 1);
  }
  bool grow() {
    const uint32_t n = slots == 0 ? 1024 : 2 * slots;
    auto* k = static_cast<uint64_t*>(std::malloc(uint64_t{n} * sizeof(uint64_t)));
    auto* c = static_cast<uint32_t*>(std::calloc(n, sizeof(uint32_t)));
    if (k == nullptr || c == nullptr) {
      std::free(k);
      std::free(c);
      return false;
    }
    for (uint32_t i = 0; i < slots; ++i) {
      if (codes[i] == 0) continue;
      uint32_t at = slot_of(keys[i], n);
      while (c[at] != 0) at = (at + 1) & (n - 1);
      k[at] = keys[i];
      c[at] = codes[i];
    }
    std::free(keys);
    std::free(codes);
    keys = k;
    codes = c;
    slots = n;
    return true;
  }
  // The pair's code; -1 when there are more pairs than codes or memory ran out.
  int32_t code(uint32_t country, uint32_t proxy_type) {
    const uint64_t pair = uint64_t{proxy_type} << 32 | country;
    uint32_t at = slot_of(pair, slots);
    while (codes[at] != 0 && keys[at] != pair) at = (at + 1) & (slots - 1);
    if (codes[at] != 0) return static_cast<int32_t>(codes[at] - 1);
    if (count == MOST_PAIRS) return -1;
    pairs[count] = {country, proxy_type};
    keys[at] = pair;
    codes[at] = ++count;
    if (2 * count > slots && !grow()) return -1;
    return static_cast<int32_t>(count - 1);
  }
};

// Each row's pair code, and for IPv4 the low 16 bits of its start, for
// every family that has a plan, and the pairs; false when there are more
// pairs than codes, the type stores no country or memory ran out (no hot
// table then).
bool plan_pairs(const uint8_t* image, const db_header& h, search_index_plan& plan) {
  const int type = h.database_type;
  if (type < 1 || type > format::MAX_DATABASE_TYPE || format::COLUMNS[format::COUNTRY_SHORT][type] == 0) return false;
  const bool typed = format::COLUMNS[format::PROXY_TYPE][type] != 0;
  const uint32_t country_at = COLUMN_BYTES.at[type][format::COUNTRY_SHORT];
  const uint32_t type_at = COLUMN_BYTES.at[type][format::PROXY_TYPE];
  pair_codes seen;
  plan.pairs = static_cast<hot_pair*>(std::malloc(MOST_PAIRS * sizeof(hot_pair)));
  seen.pairs = plan.pairs;
  if (plan.pairs == nullptr || seen.lately == nullptr || !seen.grow()) return false;
  for (int f = 0; f < 2; ++f) {
    if (!plan.present[f]) continue;
    const bool v4 = f == 0;
    const uint64_t base_off = static_cast<uint64_t>(v4 ? h.ipv4_table_base : h.ipv6_table_base) - 1;
    const uint64_t width = v4 ? format::ipv4_row_width(h.column_count) : format::ipv6_row_width(h.column_count);
    const uint32_t rows = v4 ? h.ipv4_row_count : h.ipv6_row_count;
    const uint64_t shift = v4 ? row_table<uint32_t>::COLUMNS_SHIFT : row_table<u128>::COLUMNS_SHIFT;
    plan.codes[f] = static_cast<uint16_t*>(std::malloc(uint64_t{rows} * sizeof(uint16_t)));
    if (plan.codes[f] == nullptr) return false;
    if (v4) {
      plan.low_starts = static_cast<uint16_t*>(std::malloc(uint64_t{rows} * sizeof(uint16_t)));
      if (plan.low_starts == nullptr) return false;
    }
    // Every row's columns lie in the image (table_fit).
    const uint8_t* row = image + base_off;
    for (uint32_t r = 0; r < rows; ++r, row += width) {
      const uint8_t* columns = row + shift;
      const uint32_t country = load_u32(columns + country_at);
      const uint32_t proxy_type = typed ? load_u32(columns + type_at) : 0;
      const uint64_t pair = uint64_t{proxy_type} << 32 | country;
      recent& hit = seen.recent_of(pair);
      if (hit.code == 0 || hit.pair != pair) {
        const int32_t code = seen.code(country, proxy_type);
        if (code < 0) return false;
        hit = {pair, static_cast<uint32_t>(code) + 1};
      }
      plan.codes[f][r] = static_cast<uint16_t>(hit.code - 1);
      if (v4) plan.low_starts[r] = static_cast<uint16_t>(load_u32(row));
    }
  }
  plan.pair_count = seen.count;
  uint32_t bits = 1;
  while ((uint64_t{1} << bits) < plan.pair_count) ++bits;
  plan.code_bits = bits;
  return true;
}

// Measures (nodes null) or writes a family's hot table: the top word of
// each block and the nodes below it, directories from directory_at and
// leaves from leaf_at. False when the table cannot hold the rows (a slot of
// more rows than a leaf holds at full depth, or nodes past what a word can
// name).
template <typename Key>
struct hot_builder {
  using rows_of = row_table<Key>;
  static constexpr int FAMILY = rows_of::FAMILY;
  static constexpr unsigned S = search_index::SUB_BITS[FAMILY];
  static constexpr unsigned SLOT_SHIFT = rows_of::KEY_BITS - 16;  // a block's bits below its top 16
  static constexpr Key highest = static_cast<Key>(~Key{0}) - 1;
  const table<Key>& t;
  const search_index_plan& plan;
  uint8_t* nodes;  // null: measuring
  uint64_t directory_at;
  uint64_t leaf_at;
  // The last leaf of one row that holds its slot whole (0: none yet).
  uint32_t shared_row = 0;
  uint32_t shared_word = 0;

  // The last row from lo to hi whose start is at most a (lo when none is):
  // a directory's parts are visited in order, so that each of its rows is
  // read once, one after another.
  uint32_t row_holding(Key a, uint32_t lo, uint32_t hi) const {
    while (lo < hi && t.start(lo + 1) <= a) ++lo;
    return lo;
  }

  // The node for the slot from `from` at depth bits below the block, which
  // rows first to last hold; its word in word.
  bool node(Key from, unsigned depth, uint32_t first, uint32_t last, uint32_t& word) {
    const uint32_t n = last - first + 1;
    if (n <= HOT_SPLIT_ROWS || depth == S) {
      if (n > search_index::HOT_LEAF_ROWS) return false;
      // Slots that one row holds whole, one after another, share its leaf,
      // whose key is the slot's first address: where that key is 0.
      const bool whole = n == 1 && t.start(first) <= from &&
                         static_cast<uint16_t>(rows_of::sub(from) >> search_index::hot_key_shift(S, depth)) == 0;
      if (whole && shared_word != 0 && shared_row == first) {
        word = shared_word;
        return true;
      }
      const uint64_t at = leaf_at;
      leaf_at += round_unit(search_index::hot_leaf_bytes(n, plan.code_bits));
      word = search_index::hot_word(false, n, at);
      if (nodes != nullptr) write_leaf(from, depth, first, n, nodes + at);
      if (whole) {
        shared_row = first;
        shared_word = word;
      }
      return true;
    }
    unsigned bits = 1;
    while (bits < S - depth && ((uint64_t{n} + (uint64_t{1} << bits) - 1) >> bits) > HOT_PART_ROWS) ++bits;
    const uint64_t at = directory_at;
    directory_at += round_unit(uint64_t{4} << bits);
    word = search_index::hot_word(true, bits, at);
    const unsigned part_shift = SLOT_SHIFT - depth - bits;
    const Key lowest = t.start(0);
    uint32_t row = first;
    for (uint64_t j = 0; j < (uint64_t{1} << bits); ++j) {
      const Key part_from = from + (static_cast<Key>(j) << part_shift);
      Key part_to = part_from + ((static_cast<Key>(1) << part_shift) - 1);
      if (part_to > highest) part_to = highest;
      uint32_t w;
      if (part_to < lowest) {
        w = search_index::hot_word(false, 0, 0);
      } else {
        row = row_holding(part_from < lowest ? lowest : part_from, row, last);
        const uint32_t part_last = row_holding(part_to, row, last);
        if (!node(part_from, depth + bits, row, part_last, w)) return false;
        row = part_last;
      }
      if (nodes != nullptr) std::memcpy(nodes + at + 4 * j, &w, 4);
    }
    return true;
  }

  // A row's key in a leaf of depth depth (its start at least from).
  uint16_t key_of(uint32_t r, Key from, unsigned shift, bool first_of_leaf) const {
    if constexpr (rows_of::IPV4) {
      if (!first_of_leaf) return plan.low_starts[r];
    }
    Key start = t.start(r);
    if (start < from) start = from;
    return static_cast<uint16_t>(rows_of::sub(start) >> shift);
  }

  void write_leaf(Key from, unsigned depth, uint32_t first, uint32_t n, uint8_t* leaf) const {
    std::memcpy(leaf, &first, 4);
    const unsigned shift = search_index::hot_key_shift(S, depth);
    uint8_t* codes = leaf + 4 + 2 * uint64_t{n};
    const uint16_t* row_codes = plan.codes[FAMILY] + first;
    const uint32_t bits = plan.code_bits;
    for (uint32_t j = 0; j < n; ++j) {
      const uint16_t key = key_of(first + j, from, shift, j == 0);
      std::memcpy(leaf + 4 + 2 * j, &key, 2);
      // The nodes were zeroed: codes are or-ed in, a byte at a time.
      const uint64_t bit = uint64_t{j} * bits;
      const uint32_t value = uint32_t{row_codes[j]} << (bit % 8);
      for (uint64_t b = 0; b < 3; ++b) codes[bit / 8 + b] |= static_cast<uint8_t>(value >> (8 * b));
    }
  }

  // Every block's top word into top (null: measuring).
  bool blocks(uint32_t* top) {
    for (uint32_t k = 0; k < BLOCKS; ++k) {
      const uint32_t first = plan.first[FAMILY][k];
      const uint32_t last = plan.last[FAMILY][k];
      uint32_t w = search_index::hot_word(false, 0, 0);
      if (first <= last && !node(static_cast<Key>(k) << SLOT_SHIFT, 0, first, last, w)) return false;
      if (top != nullptr) top[k] = w;
    }
    return true;
  }
};

// The bytes of a family's hot table's nodes (directories first), as
// plan.hot_directories and plan.hot_nodes; false when it has none.
template <typename Key>
bool measure_hot(const table<Key>& t, search_index_plan& plan) {
  constexpr int f = row_table<Key>::FAMILY;
  hot_builder<Key> measure{t, plan, nullptr, 0, 0};
  if (!measure.blocks(nullptr)) return false;
  // Leaves follow the directories: every node within what a word names.
  plan.hot_directories[f] = measure.directory_at;
  plan.hot_nodes[f] = measure.directory_at + measure.leaf_at;
  return plan.hot_nodes[f] / HOT_UNIT <= search_index::HOT_OFFSET;
}

template <typename Key>
void build_hot(const table<Key>& t, const search_index_plan& plan, uint32_t* top, uint8_t* nodes) {
  hot_builder<Key> build{t, plan, nodes, 0, plan.hot_directories[row_table<Key>::FAMILY]};
  build.blocks(top);
}

// The parts' counts for the families in `parted` at per_part rows a part,
// and the bytes they take.
uint64_t plan_parts(search_index_plan& plan, const bool (&parted)[2], uint32_t per_part, bool& counted) {
  uint64_t total = 0;
  counted = true;  // every family's parts within what an entry counts
  for (int f = 0; f < 2; ++f) {
    if (!parted[f]) continue;
    uint64_t count = 0;
    for (uint32_t k = 0; k < BLOCKS; ++k) {
      plan.bits[f][k] = bits_for(plan.first[f][k], plan.last[f][k], per_part, f);
      if (plan.bits[f][k] != WHOLE_BLOCK) count += (uint64_t{1} << plan.bits[f][k]) + 1;
    }
    plan.part_count[f] = count;
    // A block entry counts parts and rows in 24 bits.
    counted &= count <= search_index::SPAN_LOW;
    total += BLOCKS_BYTES + round8(count * sizeof(uint16_t));
  }
  return total;
}

}  // namespace

uint64_t search_index_room(uint64_t database_size, search_structure_choice choice) {
  constexpr uint64_t least = sizeof(search_index::header) + HOT_TOP_BYTES;
  uint64_t room = database_size / BUDGET_OF * BUDGET_SHARE + database_size % BUDGET_OF * BUDGET_SHARE / BUDGET_OF;
  if (choice == search_structure_choice::never) return 0;
  if (choice == search_structure_choice::always) {
    // Both families' block tables, and their parts at two rows per part:
    // fewer than a row's entry plus two per block each (2 bytes), where
    // every row takes 8 bytes of the file at least; or their hot tables:
    // 4 bytes a row, at most two leaves' places a block and the pairs.
    const uint64_t tables = sizeof(search_index::header) + 2 * (BLOCKS_BYTES + 4 * uint64_t{BLOCKS} + 8) +
                            2 * (HOT_TOP_BYTES + 2 * uint64_t{BLOCKS} * HOT_UNIT) + MOST_PAIRS * sizeof(hot_pair);
    room = std::max(room, tables + database_size / 2);
  }
  return room < least ? 0 : room & ~uint64_t{7};
}

search_index_plan* plan_search_index(const uint8_t* image, uint64_t size, uint64_t budget, structure_tables tables) {
  auto* plan = new (std::nothrow) search_index_plan;
  if (plan == nullptr) return nullptr;
  if (budget == 0) budget = search_index_room(size);
  if (size < format::header::SIZE || sizeof(search_index::header) + HOT_TOP_BYTES > budget) return plan;
  const db_header h = db_read_header(image, format::header::SIZE);
  // Nothing that could fit: no pass over the rows.
  const uint64_t head = sizeof(search_index::header);
  const uint64_t rows[2] = {h.ipv4_row_count, h.ipv6_row_count};
  const bool hot_might_fit = (tables & HOT_TABLES) != 0 && (head + HOT_TOP_BYTES + 2 * rows[0] <= budget ||
                                                            head + HOT_TOP_BYTES + 2 * rows[1] <= budget);
  const bool parts_might_fit = (tables & BLOCK_TABLES) != 0 && head + BLOCKS_BYTES <= budget;
  if (!hot_might_fit && !parts_might_fit) return plan;
  table<uint32_t> v4{};
  table<u128> v6{};
  plan->present[0] = table_fit(image, size, row_table<uint32_t>::of(h), v4) &&
                     plan_blocks(v4, image, size, h.ipv4_index_base, plan->first[0], plan->last[0]);
  plan->present[1] = h.ipv6_row_count != 0 && table_fit(image, size, row_table<u128>::of(h), v6) &&
                     plan_blocks(v6, image, size, h.ipv6_index_base, plan->first[1], plan->last[1]);
  uint64_t total = head;
  // Hot tables first, IPv4's before IPv6's, each where it fits; none where
  // even the keys of a family's rows would not fit (a pass over the rows
  // saved).
  bool might_fit = false;
  for (int f = 0; f < 2; ++f) might_fit |= plan->present[f] && total + HOT_TOP_BYTES + 2 * rows[f] <= budget;
  if ((tables & HOT_TABLES) != 0 && might_fit && plan_pairs(image, h, *plan)) {
    total += round_unit(uint64_t{plan->pair_count} * sizeof(hot_pair));
    for (int f = 0; f < 2; ++f) {
      if (!plan->present[f]) continue;
      const bool measured = f == 0 ? measure_hot(v4, *plan) : measure_hot(v6, *plan);
      const uint64_t bytes = HOT_TOP_BYTES + plan->hot_nodes[f];
      if (measured && total + bytes <= budget) {
        plan->hot[f] = true;
        total += bytes;
      }
    }
    if (!plan->hot[0] && !plan->hot[1]) total = head;
  }
  // Then the block tables and their parts, which serve the lookups that a
  // hot table's pairs do not answer: both families, else IPv4's alone, else
  // IPv6's, at the fewest rows per part that fits.
  const bool tried[3][2] = {{plan->present[0], plan->present[1]}, {plan->present[0], false}, {false, plan->present[1]}};
  bool parted[2] = {false, false};
  for (const auto& families : tried) {
    if ((tables & BLOCK_TABLES) == 0) break;
    if (!families[0] && !families[1]) continue;
    for (const uint32_t per_part : ROWS_PER_PART) {
      bool counted;
      const uint64_t bytes = plan_parts(*plan, families, per_part, counted);
      if (counted && total + bytes <= budget) {
        parted[0] = families[0];
        parted[1] = families[1];
        total += bytes;
        break;
      }
    }
    if (parted[0] || parted[1]) break;
  }
  plan->present[0] = parted[0];
  plan->present[1] = parted[1];
  if (parted[0] || parted[1] || plan->hot[0] || plan->hot[1]) plan->size = total;
  return plan;
}

void free_search_index_plan(search_index_plan* plan) {
  if (plan == nullptr) return;
  std::free(plan->codes[0]);
  std::free(plan->codes[1]);
  std::free(plan->low_starts);
  std::free(plan->pairs);
  delete plan;
}

void build_search_index(const search_index_plan& plan, const uint8_t* image, uint64_t size, uint8_t* out) {
  std::memset(out, 0, static_cast<size_t>(plan.size));
  search_index::header head{};
  head.magic = search_index::MAGIC;
  head.version = search_index::VERSION;
  head.database_size = size;
  head.total_size = plan.size;
  const db_header h = db_read_header(image, format::header::SIZE);
  uint64_t at = sizeof head;
  if (plan.hot[0] || plan.hot[1]) {
    head.pair_count = plan.pair_count;
    std::memcpy(out + at, plan.pairs, uint64_t{plan.pair_count} * sizeof(hot_pair));
    at += round_unit(uint64_t{plan.pair_count} * sizeof(hot_pair));
  }
  for (int f = 0; f < 2; ++f) {
    if (!plan.hot[f]) continue;
    search_index::hot_table& ht = head.hot[f];
    ht.present = 1;
    ht.row_count = f == 0 ? h.ipv4_row_count : h.ipv6_row_count;
    ht.top_at = at;
    ht.nodes_at = at + HOT_TOP_BYTES;
    ht.node_units = static_cast<uint32_t>(plan.hot_nodes[f] / HOT_UNIT);
    ht.code_bits = plan.code_bits;
    at = ht.nodes_at + plan.hot_nodes[f];
  }
  for (int f = 0; f < 2; ++f) {
    if (!plan.present[f]) continue;
    search_index::family_table& ft = head.family[f];
    ft.present = 1;
    ft.row_count = f == 0 ? h.ipv4_row_count : h.ipv6_row_count;
    ft.blocks_at = at;
    ft.parts_at = at + BLOCKS_BYTES;
    ft.part_count = plan.part_count[f];
    auto* blocks = reinterpret_cast<search_index::block_entry*>(out + ft.blocks_at);
    auto* parts = reinterpret_cast<uint16_t*>(out + ft.parts_at);
    if (f == 0) {
      build_family(table<uint32_t>::in(image, row_table<uint32_t>::of(h)), plan, blocks, parts);
    } else {
      build_family(table<u128>::in(image, row_table<u128>::of(h)), plan, blocks, parts);
    }
    at = ft.parts_at + round8(ft.part_count * sizeof(uint16_t));
  }
  // The hot tables last, IPv4's after IPv6's (which reads the rows again),
  // so that they are still in the caches when lookups begin.
  for (int f = 1; f >= 0; --f) {
    if (!plan.hot[f]) continue;
    const search_index::hot_table& ht = head.hot[f];
    auto* top = reinterpret_cast<uint32_t*>(out + ht.top_at);
    if (f == 0) {
      build_hot(table<uint32_t>::in(image, row_table<uint32_t>::of(h)), plan, top, out + ht.nodes_at);
    } else {
      build_hot(table<u128>::in(image, row_table<u128>::of(h)), plan, top, out + ht.nodes_at);
    }
  }
  std::memcpy(out, &head, sizeof head);
}

bool search_index_header_serves(const search_index::header& head, uint64_t block_size, uint64_t database_size) {
  if (block_size < sizeof head || head.magic != search_index::MAGIC || head.version != search_index::VERSION ||
      head.database_size != database_size || head.total_size > block_size)
    return false;
  const uint64_t pairs_end = sizeof head + uint64_t{head.pair_count} * sizeof(hot_pair);
  if (head.pair_count > MOST_PAIRS || pairs_end > head.total_size) return false;
  for (int f = 0; f < 2; ++f) {
    const search_index::family_table& ft = head.family[f];
    if (ft.present == 0) continue;
    if (ft.blocks_at < sizeof head || ft.blocks_at % 8 != 0 || ft.blocks_at + BLOCKS_BYTES > ft.parts_at ||
        ft.part_count > head.total_size || ft.parts_at + ft.part_count * sizeof(uint16_t) > head.total_size)
      return false;
  }
  for (int f = 0; f < 2; ++f) {
    const search_index::hot_table& ht = head.hot[f];
    if (ht.present == 0) continue;
    if (ht.top_at < pairs_end || ht.top_at % 8 != 0 || ht.top_at + HOT_TOP_BYTES > ht.nodes_at ||
        ht.nodes_at > head.total_size || uint64_t{ht.node_units} * HOT_UNIT > head.total_size - ht.nodes_at ||
        ht.code_bits == 0 || ht.code_bits > 16)
      return false;
  }
  return true;
}

}  // namespace vorlaxen::detail

namespace vorlaxen {

static_assert(sizeof(detail::search_index::header) == SEARCH_STRUCTURE_HEAD_BYTES,
              "the structure's head as made public");

bool db_search_structure_serves(const uint8_t* head, size_t got, uint64_t room, uint64_t database_size) {
  detail::search_index::header h;
  if (head == nullptr || got < sizeof h) return false;
  std::memcpy(&h, head, sizeof h);
  return detail::search_index_header_serves(h, room, database_size);
}

}  // namespace vorlaxen

namespace vorlaxen::detail {

bool open_search_index(const uint8_t* block, uint64_t block_size, uint64_t database_size, search_index::view& out) {
  out = search_index::view{};
  search_index::header head;
  if (block == nullptr || block_size < sizeof head || (reinterpret_cast<uintptr_t>(block) & 7) != 0) return false;
  std::memcpy(&head, block, sizeof head);
  if (!search_index_header_serves(head, block_size, database_size)) return false;
  out.base = block;
  out.pairs = reinterpret_cast<const hot_pair*>(block + sizeof head);
  out.pair_count = head.pair_count;
  for (int f = 0; f < 2; ++f) {
    const search_index::hot_table& ht = head.hot[f];
    if (ht.present == 0) continue;
    out.hot[f] = {reinterpret_cast<const uint32_t*>(block + ht.top_at), block + ht.nodes_at,
                  uint64_t{ht.node_units} * HOT_UNIT, ht.code_bits, ht.row_count};
  }
  for (int f = 0; f < 2; ++f) {
    const search_index::family_table& ft = head.family[f];
    if (ft.present == 0) continue;
    out.row_count[f] = ft.row_count;
    out.blocks[f] = reinterpret_cast<const search_index::block_entry*>(block + ft.blocks_at);
    out.parts[f] = reinterpret_cast<const uint16_t*>(block + ft.parts_at);
    out.part_count[f] = ft.part_count;
  }
  return true;
}

uint8_t* build_unbounded_search_index(const uint8_t* image, uint64_t size, search_index::view& out,
                                      structure_tables tables) {
  out = search_index::view{};
  search_index_plan* plan = plan_search_index(image, size, ~uint64_t{0}, tables);
  if (plan == nullptr) return nullptr;
  uint8_t* block = nullptr;
  if (plan->size != 0) {
    block = static_cast<uint8_t*>(std::malloc(round64(plan->size)));  // aligned for any value it holds
    if (block != nullptr) {
      build_search_index(*plan, image, size, block);
      if (!open_search_index(block, plan->size, size, out)) {
        std::free(block);
        block = nullptr;
      }
    }
  }
  free_search_index_plan(plan);
  return block;
}

namespace {

// A block of its own pages, on huge pages where the system gives them on
// request (as an image's): the structure's every lookup otherwise misses the
// TLB too.
uint8_t* allocate_block(uint64_t size) { return platform::allocate_image(size); }

void free_block(uint8_t* block, uint64_t size) { platform::free_image(block, size); }

}  // namespace

uint64_t build_search_index_within(const uint8_t* image, uint64_t size, uint64_t room, uint8_t* out) {
  if (room == 0) return 0;
  search_index_plan* plan = plan_search_index(image, size, room);
  if (plan == nullptr) return 0;
  const uint64_t built = plan->size <= room ? plan->size : 0;
  if (built != 0) build_search_index(*plan, image, size, out);
  free_search_index_plan(plan);
  return built;
}

void add_search_index(memory_copy& copy, search_structure_choice choice) {
  if (copy.what != memory_copy::kind::image) return;
  // A block of the whole room, as an area has: the pages the structure
  // leaves untouched take no memory.
  const uint64_t room = search_index_room(copy.readable(), choice);
  if (room == 0) return;
  uint8_t* block = allocate_block(room);
  if (block == nullptr) return;
  const uint64_t built = build_search_index_within(copy.bytes(), copy.readable(), room, block);
  if (built != 0 && open_search_index(block, built, copy.readable(), copy.search)) {
    copy.search_owned = block;
    copy.search_size = room;
  } else {
    free_block(block, room);
  }
}

void drop_search_index(memory_copy& copy) {
  free_block(copy.search_owned, copy.search_size);
  copy.search_owned = nullptr;
  copy.search_size = 0;
  copy.search = search_index::view{};
}

}  // namespace vorlaxen::detail
