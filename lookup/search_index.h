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
// The structure is one block of plain values with offsets from its start,
// so that it can stand in a shared area beside the file's bytes.
#ifndef VORLAXEN_LOOKUP_SEARCH_INDEX_H
#define VORLAXEN_LOOKUP_SEARCH_INDEX_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vorlaxen.h"

namespace vorlaxen::detail {

namespace search_index {

constexpr uint64_t MAGIC = 0x3130584449535856ull;  // "VXSIDX01"
constexpr uint32_t VERSION = 2;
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

struct header {
  uint64_t magic;
  uint32_t version;
  uint32_t reserved;
  uint64_t database_size;  // the bytes it was built from
  uint64_t total_size;     // of the whole block
  family_table family[2];  // IPv4, IPv6
};

// A structure ready for lookups: the block and its families' tables.
struct view {
  const uint8_t* base = nullptr;
  const block_entry* blocks[2] = {nullptr, nullptr};
  const uint16_t* parts[2] = {nullptr, nullptr};
  uint64_t part_count[2] = {0, 0};
  uint32_t row_count[2] = {0, 0};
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
search_index_plan* plan_search_index(const uint8_t* image, uint64_t size, uint64_t budget = 0);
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
// block to release with std::free (null when none is built), and its view.
uint8_t* build_unbounded_search_index(const uint8_t* image, uint64_t size, search_index::view& out);

// The view of a block built for a database of database_size bytes; false
// when the block is not one of this version, of that database or whole.
bool open_search_index(const uint8_t* block, uint64_t block_size, uint64_t database_size, search_index::view& out);
// Whether a structure's header, of a block of block_size bytes, says it is
// of this version, built for a database of database_size bytes and whole
// (what open_search_index checks before it uses the block).
bool search_index_header_serves(const search_index::header& head, uint64_t block_size, uint64_t database_size);

}  // namespace vorlaxen::detail

#endif
