// A search structure built from a database's own rows when its image is
// made (or its shared area filled), kept beside the file's bytes and never
// in the file. For each family it narrows a lookup from the file's index
// block (the address's top 16 bits) to a few rows: a table per block, whose
// entry for the address's next bits gives the first and the last row to
// search.
//
// It is built only where it cannot change an answer: the rows' starts
// ascend strictly up to the closing row at the family's top address, every
// row the search reads lies in the image, and the file's own index holds
// every address's row within the rows it gives. Then the row holding an
// address is the same one whichever bounds that contain it the search is
// given. A file that fails any of this is searched through its own index,
// as before. The query clamps what the structure gives to the family's rows,
// so that even a damaged structure cannot make a read leave the image.
//
// Where it fits, a family is instead given a first level that stays in the
// core's cache and, below it, the range starts of every block in one run of
// lines beside the answers that sites ask most (the hot table below): a
// lookup then waits for one load from memory.
//
// The structure is one block of plain values with offsets from its start,
// so that it can stand in a shared area beside the file's bytes.
#ifndef VORLAXEN_LOOKUP_SEARCH_INDEX_H
#define VORLAXEN_LOOKUP_SEARCH_INDEX_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format.h"
#include "vorlaxen.h"

namespace vorlaxen::detail {

namespace search_index {

constexpr uint64_t MAGIC = 0x3130584449535856ull;  // "VXSIDX01"
constexpr uint32_t VERSION = 3;
constexpr uint32_t BLOCKS = 65536;

// A block's entry, 8 bytes so that a family's 65,536 of them (512 KiB) stay
// in the processor's caches: rows from first on hold every address of the
// block. span's top 8 bits are the block's split: WHOLE_BLOCK, and its low
// 24 bits count its rows (0: none; it lies below the family's first row);
// or bits, and the block's addresses are split by their next bits bits:
// part j is searched from first + parts[at + j] to first + parts[at + j + 1],
// where at is span's low 24 bits.
struct block_entry {
  uint32_t first;
  uint32_t span;
};
constexpr uint32_t WHOLE_BLOCK = 0xFF;
constexpr unsigned SPLIT_SHIFT = 24;
constexpr uint32_t SPAN_LOW = (uint32_t{1} << SPLIT_SHIFT) - 1;  // the most rows or parts span can count

constexpr uint32_t make_span(uint32_t bits, uint32_t low) { return bits << SPLIT_SHIFT | low; }

struct family_table {
  uint32_t present;    // 0: search through the file's index
  uint32_t row_count;  // the header's, which the structure was built for
  uint64_t blocks_at;  // offset of BLOCKS block_entry values
  uint64_t parts_at;   // offset of part_count uint16_t values
  uint64_t part_count;
};

// A family's hot table (below): present 0 when it has none.
struct hot_table {
  uint32_t present;
  uint32_t row_count;   // the header's, which the table was built for
  uint64_t top_at;      // offset of BLOCKS top words
  uint64_t nodes_at;    // offset of the nodes
  uint32_t node_units;  // the nodes' size, in HOT_UNIT bytes
  uint32_t code_bits;   // the width of a pair code
};

struct header {
  uint64_t magic;
  uint32_t version;
  uint32_t pair_count;     // hot_pair values that follow the header
  uint64_t database_size;  // the bytes it was built from
  uint64_t total_size;     // of the whole block
  family_table family[2];  // IPv4, IPv6
  hot_table hot[2];
};

// The hot table of a family. A top word per block (the address's top 16
// bits), 256 KiB that stay in the core's cache, names a node:
// - a leaf (HOT_DIRECTORY clear): the rows that hold the addresses of the
//   block, or of a slot of it, as a run of bytes at HOT_UNIT * offset in
//   the nodes: the first row's number (4 bytes), then for each row from it
//   the 16 bits of its start (the slot's first address for a row that
//   starts before it) that follow the slot's own, then each row's pair
//   code of code_bits bits, packed. count rows (at most HOT_LEAF_ROWS; 0:
//   none holds them).
// - a directory (HOT_DIRECTORY set): the slot's addresses split by their
//   next count bits, a word like this one for each part at HOT_UNIT *
//   offset.
// A row's pair code names its country's and proxy type's column values in
// the pairs that follow the header, so that is_proxy and the country and
// proxy type answers need nothing of the row itself. A leaf's starts are
// whole below the block for IPv4; for IPv6 they keep 16 of the bits that
// follow the slot's, and rows whose kept bits equal the address's are told
// apart by their stored starts.
constexpr uint32_t HOT_DIRECTORY = 0x80000000u;
constexpr unsigned HOT_COUNT_SHIFT = 24;
constexpr uint32_t HOT_COUNT = 0x7F;
constexpr uint32_t HOT_OFFSET = (uint32_t{1} << HOT_COUNT_SHIFT) - 1;
constexpr uint64_t HOT_UNIT = 8;  // nodes are placed in units of this many bytes
constexpr uint32_t HOT_LEAF_ROWS = HOT_COUNT;

constexpr uint32_t hot_word(bool directory, uint32_t count, uint64_t at) {
  return (directory ? HOT_DIRECTORY : 0) | count << HOT_COUNT_SHIFT | static_cast<uint32_t>(at / HOT_UNIT);
}
// A leaf's bytes, with room for a 4-byte load of its last code.
constexpr uint64_t hot_leaf_bytes(uint32_t rows, uint32_t code_bits) {
  return 4 + 2 * uint64_t{rows} + (uint64_t{rows} * code_bits + 7) / 8 + 3;
}

// A row's answers as the pair code names them: the column values (as stored,
// before any shift) of its country and its proxy type (0 where the type
// stores none).
struct hot_pair {
  uint32_t country;
  uint32_t proxy_type;
};

struct hot_family {
  const uint32_t* top = nullptr;  // BLOCKS words
  const uint8_t* nodes = nullptr;
  uint64_t node_bytes = 0;
  uint32_t code_bits = 0;
  uint32_t row_count = 0;
};

// A structure ready for lookups: the block and its families' tables.
struct view {
  const uint8_t* base = nullptr;
  const block_entry* blocks[2] = {nullptr, nullptr};
  const uint16_t* parts[2] = {nullptr, nullptr};
  uint64_t part_count[2] = {0, 0};
  uint32_t row_count[2] = {0, 0};
  hot_family hot[2];
  const hot_pair* pairs = nullptr;
  uint32_t pair_count = 0;
};

// The address bits below the block's that choose a part: 16 for IPv4, the
// next 48 of an IPv6 address's top 64.
constexpr unsigned SUB_BITS[2] = {16, 48};

// The rows to search for an address of block `block` whose next
// SUB_BITS[family] bits are sub. False: the structure has no table for the
// family or gives nothing usable; the file's index serves instead.
inline bool narrow(const view& v, int family, uint32_t block, uint64_t sub, uint64_t& lo, uint64_t& hi) {
  const block_entry* blocks = v.blocks[family];
  if (blocks == nullptr) return false;
  const block_entry e = blocks[block];
  const uint32_t bits = e.span >> SPLIT_SHIFT;
  const uint32_t low = e.span & SPAN_LOW;
  uint64_t first = e.first;
  uint64_t last;
  if (bits == WHOLE_BLOCK) {
    if (low == 0) {
      lo = 1;  // no row: bounds that hold none
      hi = 0;
      return true;
    }
    last = first + low - 1;
  } else {
    if (bits > SUB_BITS[family]) return false;
    const uint64_t at = low + (sub >> (SUB_BITS[family] - bits));
    if (at + 1 >= v.part_count[family]) return false;
    last = first + v.parts[family][at + 1];
    first += v.parts[family][at];
  }
  // Within the rows the search may read, whatever the structure says.
  const uint64_t rows = v.row_count[family];
  if (last > rows) last = rows;
  lo = first;
  hi = last;
  return true;
}

// What a hot search gives: the row holding the address and its pair code;
// NONE: no row holds it; UNUSABLE: the table does not say (a damaged
// structure), and the file's index serves instead.
enum class hot_result { ROW, NONE, UNUSABLE };

// The 16 bits of a leaf's keys for a slot at depth bits below the block:
// those after the slot's own.
constexpr unsigned hot_key_shift(unsigned sub_bits, unsigned depth) {
  return sub_bits - depth > 16 ? sub_bits - depth - 16 : 0;
}

// A leaf's lines asked for at once, before it is searched: the search then
// waits for one load.
inline void prefetch_hot_leaf(const uint8_t* leaf, uint32_t count, uint32_t code_bits) {
  const uint64_t bytes = hot_leaf_bytes(count, code_bits);
  for (uint64_t at = 0; at < bytes; at += 64) __builtin_prefetch(leaf + at);
  __builtin_prefetch(leaf + bytes - 1);
}

// The leaf for an address of block `block` whose next sub_bits bits are
// sub (walking any directories), its count and its depth; false where the
// table is damaged.
inline bool hot_leaf(const hot_family& h, unsigned sub_bits, uint32_t block, uint64_t sub, const uint8_t*& leaf,
                     uint32_t& count, unsigned& depth) {
  uint32_t word = h.top[block];
  depth = 0;
  while ((word & HOT_DIRECTORY) != 0) {
    const unsigned bits = (word >> HOT_COUNT_SHIFT) & HOT_COUNT;
    const uint64_t at = uint64_t{word & HOT_OFFSET} * HOT_UNIT;
    if (bits == 0 || depth + bits > sub_bits || at + (uint64_t{4} << bits) > h.node_bytes) return false;
    const uint64_t slot = (sub >> (sub_bits - depth - bits)) & ((uint64_t{1} << bits) - 1);
    depth += bits;
    word = format::load_u32(h.nodes + at + 4 * slot);
  }
  count = (word >> HOT_COUNT_SHIFT) & HOT_COUNT;
  const uint64_t at = uint64_t{word & HOT_OFFSET} * HOT_UNIT;
  if (count != 0 && at + hot_leaf_bytes(count, h.code_bits) > h.node_bytes) return false;
  leaf = h.nodes + at;
  return true;
}

// The row holding an address in a leaf found by hot_leaf: the last row
// whose key is at most the address's; where keys keep only some bits
// (exact false), rows whose keys equal the address's are told apart by
// their starts (start_of(row) gives a row's stored start, or false where
// it cannot be read). Rows are numbered within the family's row_count.
template <bool exact, typename Key, typename StartOf>
inline hot_result hot_row(const uint8_t* leaf, uint32_t count, uint32_t code_bits, unsigned key_shift, uint64_t sub,
                          Key a, uint32_t row_count, StartOf&& start_of, uint32_t& row, uint32_t& code) {
  if (count == 0) return hot_result::NONE;
  const uint32_t first = format::load_u32(leaf);
  const uint8_t* keys = leaf + 4;
  const uint16_t x = static_cast<uint16_t>(sub >> key_shift);
  const auto key = [&](uint32_t j) { return static_cast<uint16_t>(keys[2 * j] | keys[2 * j + 1] << 8); };
  // The last row whose key is at most x.
  uint32_t lo = 0;
  uint32_t n = count;
  while (n > 1) {
    const uint32_t half = n / 2;
    lo = key(lo + half) <= x ? lo + half : lo;
    n -= half;
  }
  if (key(lo) > x) return hot_result::NONE;
  uint32_t j = lo;
  if constexpr (!exact) {
    if (key(j) == x) {
      // Rows whose keys equal the address's, from the last: the first whose
      // start is at most the address holds it, else the one before them.
      uint32_t p = j;
      while (p > 0 && key(p - 1) == x) --p;
      for (;;) {
        if (uint64_t{first} + j >= row_count) return hot_result::UNUSABLE;
        Key start;
        if (!start_of(first + j, start)) return hot_result::UNUSABLE;
        if (start <= a) break;
        if (j == p) {
          if (p == 0) return hot_result::NONE;
          --j;
          break;
        }
        --j;
      }
    }
  }
  if (uint64_t{first} + j >= row_count) return hot_result::UNUSABLE;
  row = first + j;
  const uint64_t bit = uint64_t{j} * code_bits;
  code = format::load_u32(keys + 2 * uint64_t{count} + bit / 8) >> (bit % 8) & ((uint32_t{1} << code_bits) - 1);
  return hot_result::ROW;
}

}  // namespace search_index

// What a structure for an image will hold: made by plan_search_index,
// which checks the rows and the file's index; size is 0 when none is built
// (a small file, or one whose rows or index fail the rules above).
struct search_index_plan {
  uint64_t size = 0;
  uint32_t bits[2][search_index::BLOCKS];
  uint32_t first[2][search_index::BLOCKS];
  uint32_t last[2][search_index::BLOCKS];
  bool present[2] = {false, false};
  uint64_t part_count[2] = {0, 0};
  // The hot tables: which families have one, the bytes of its nodes (its
  // directories first), each row's pair code and the pairs.
  bool hot[2] = {false, false};
  uint64_t hot_directories[2] = {0, 0};
  uint64_t hot_nodes[2] = {0, 0};
  uint16_t* codes[2] = {nullptr, nullptr};
  uint16_t* low_starts = nullptr;  // each IPv4 row's start's low 16 bits
  search_index::hot_pair* pairs = nullptr;
  uint32_t pair_count = 0;
  uint32_t code_bits = 0;
};
// The most bytes a structure for a file of database_size bytes may take:
// automatic, the share of the file's size the library allows; always, at
// least what the block tables and their parts at the fewest rows per part
// can take, whatever the size; never, 0. 0 too when no structure fits (a
// small file, automatic). A shared area is made with this much room for
// the structure before the file's rows are read.
uint64_t search_index_room(uint64_t database_size, search_structure_choice choice = search_structure_choice::automatic);
// At most budget bytes (the default: search_index_room's automatic share).
// Null when memory ran out (no structure then).
// The tables a structure may hold: hot tables where they fit, then block
// tables and their parts where the rest of the budget allows.
enum structure_tables : unsigned { HOT_TABLES = 1, BLOCK_TABLES = 2, BOTH_TABLES = 3 };
search_index_plan* plan_search_index(const uint8_t* image, uint64_t size, uint64_t budget = 0,
                                     structure_tables tables = BOTH_TABLES);
void free_search_index_plan(search_index_plan* plan);
// Builds the structure planned for the image into out (plan.size bytes,
// 8-byte aligned).
void build_search_index(const search_index_plan& plan, const uint8_t* image, uint64_t size, uint8_t* out);
// Plans and builds the structure for the image into out, room bytes that
// the caller has (8-byte aligned; what room it needs is search_index_room).
// Gives the structure's size, 0 when none is built (the rows or the room do
// not allow one, or memory for the plan ran out).
uint64_t build_search_index_within(const uint8_t* image, uint64_t size, uint64_t room, uint8_t* out);
// Builds the structure for an image that copy holds, beside it, as the
// choice says; without memory for it, or for a file it does not serve, the
// copy has none.
struct memory_copy;
void add_search_index(memory_copy& copy, search_structure_choice choice = search_structure_choice::automatic);
// Gives back what add_search_index took.
void drop_search_index(memory_copy& copy);

// For tests and fuzz targets: a structure for an image of any size, in a
// block to release with std::free (null when none is built), and its view;
// tables as plan_search_index takes them.
uint8_t* build_unbounded_search_index(const uint8_t* image, uint64_t size, search_index::view& out,
                                      structure_tables tables = BOTH_TABLES);

// The view of a block built for a database of database_size bytes; false
// when the block is not one of this version, of that database or whole.
bool open_search_index(const uint8_t* block, uint64_t block_size, uint64_t database_size, search_index::view& out);
// Whether a structure's header, of a block of block_size bytes, says it is
// of this version, built for a database of database_size bytes and whole
// (what open_search_index checks before it uses the block).
bool search_index_header_serves(const search_index::header& head, uint64_t block_size, uint64_t database_size);

}  // namespace vorlaxen::detail

#endif
