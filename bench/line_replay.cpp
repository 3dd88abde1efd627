// A replay of the memory modes' search that counts, per lookup, the cache
// lines it touches and the chain of dependent loads among them (where the
// machine has no hardware counters): through the file's index as the search
// ran before the search structure, and through the structure. It also
// checks that both give the same row for every address of the list.
//
//   vorlaxen_line_replay FILE [COUNT]
//
// A step of the chain is a load that needs the one before (an index entry,
// a probe whose row start was not asked for by an earlier step, the row's
// column, its string). Lines asked for ahead (the search's prefetches)
// count as lines, not as steps. The string of the country is counted too,
// although the few hundred of them mostly stay in the caches.
#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "addresses.h"
#include "internal.h"
#include "vorlaxen.h"

namespace {

using namespace vorlaxen;
using detail::u128;

struct tally {
  double lines = 0;
  double steps = 0;
  size_t count = 0;
};

// The lines touched by one lookup; a step counts when it touches a line not
// asked for before it.
struct tracker {
  std::set<uint64_t> asked;
  int steps = 0;
  void ask(const uint8_t* p, size_t n = 1) {
    for (auto l = reinterpret_cast<uintptr_t>(p) >> 6; l <= (reinterpret_cast<uintptr_t>(p) + n - 1) >> 6; ++l)
      asked.insert(l);
  }
  // A dependent load of n bytes at p.
  void load(const uint8_t* p, size_t n) {
    bool fresh = false;
    for (auto l = reinterpret_cast<uintptr_t>(p) >> 6; l <= (reinterpret_cast<uintptr_t>(p) + n - 1) >> 6; ++l)
      fresh |= asked.insert(l).second;
    steps += fresh;
  }
};

// The search over rows lo to hi as query.cpp runs it in memory; the row
// found, or -1.
template <typename Key>
int64_t replay_search(const uint8_t* rows, uint64_t width, Key a, uint64_t lo, uint64_t hi, tracker& t) {
  using table = detail::row_table<Key>;
  constexpr size_t W = table::START_BYTES;
  if (lo > hi) return -1;
  t.ask(rows + lo * width);
  t.ask(rows + (hi + 1) * width + W - 1);
  const uint64_t bytes = (hi + 1 - lo) * width + W;
  if (bytes <= 8 * 64)
    for (uint64_t at = 64; at < bytes; at += 64) t.ask(rows + lo * width + at);
  while (lo <= hi) {
    const uint64_t mid = (lo + hi) >> 1;
    const uint8_t* row = rows + mid * width;
    t.load(row, W);
    t.load(row + width, W);
    if (mid > lo) {
      const uint8_t* p = rows + ((lo + mid - 1) >> 1) * width;
      t.ask(p);
      t.ask(p + width + W - 1);
    }
    if (mid < hi) {
      const uint8_t* p = rows + ((mid + 1 + hi) >> 1) * width;
      t.ask(p);
      t.ask(p + width + W - 1);
    }
    const Key from = table::stored_start(row), to = table::stored_start(row + width);
    if (from <= a && a < to) return static_cast<int64_t>(mid);
    if (a < from) {
      if (mid == 0) return -1;
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return -1;
}

// One family's lookups of the list, through the file's index (before) and
// through the structure (after), the table as the row table places it.
template <typename Key>
void replay_family(const db_file& file, const db_header& hd, const std::vector<std::string>& list, tally& before,
                   tally& after, size_t& differ) {
  using table = detail::row_table<Key>;
  constexpr int family = table::FAMILY;
  const table rt = table::of(hd);
  const detail::search_index::view& view = file.search;
  const uint8_t* rows = file.image + rt.base - 1;
  const uint32_t country_at = detail::COLUMN_BYTES.at[hd.database_type][format::COUNTRY_SHORT];
  for (const std::string& text : list) {
    // The address as the list has it (inet_pton: 6to4 and Teredo stay IPv6).
    parsed_address p{};
    uint8_t b[16];
    if (table::IPV4) {
      inet_pton(AF_INET, text.c_str(), b);
      p.version = 4;
      p.ipv4 = detail::be32(b);
    } else {
      inet_pton(AF_INET6, text.c_str(), p.ipv6);
      p.version = 6;
    }
    const Key a = table::key_of(p);
    const uint32_t block = table::block(a);
    const uint64_t sub = table::sub(a);
    int64_t found[2];
    for (int way = 0; way < 2; ++way) {
      tracker t;
      uint64_t lo = 0, hi = rt.rows;
      if (way == 1 && view.blocks[family] != nullptr) {
        const auto& e = view.blocks[family][block];
        t.load(reinterpret_cast<const uint8_t*>(&e), sizeof e);
        const uint32_t bits = e.span >> detail::search_index::SPLIT_SHIFT;
        if (bits != detail::search_index::WHOLE_BLOCK) {
          const uint64_t at =
              (e.span & detail::search_index::SPAN_LOW) + (sub >> (detail::search_index::SUB_BITS[family] - bits));
          t.load(reinterpret_cast<const uint8_t*>(view.parts[family] + at), 4);
        }
        detail::search_index::narrow(view, family, block, sub, lo, hi);
      } else if (rt.index_base != 0) {
        const uint8_t* entry = file.image + rt.index_entry(a) - 1;
        t.load(entry, 8);
        lo = detail::load_u32(entry);
        hi = detail::load_u32(entry + 4);
      }
      found[way] = replay_search<Key>(rows, rt.width, a, lo, hi, t);
      if (found[way] >= 0) {
        const uint8_t* column = file.image + rt.columns_at(static_cast<uint64_t>(found[way])) - 1 + country_at;
        t.load(column, 4);
        t.load(file.image + detail::load_u32(column), 3);
      }
      tally& out = way == 0 ? before : after;
      out.lines += static_cast<double>(t.asked.size());
      out.steps += t.steps;
      ++out.count;
    }
    differ += found[0] != found[1];
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [COUNT]\n", argv[0]);
    return 2;
  }
  const size_t count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 200000;
  db_handle* h = db_open(argv[1]);
  if (h == nullptr || db_set_lookup_mode(h, LOOKUP_CACHE_MEMORY) != 0) {
    std::fprintf(stderr, "cannot open %s in cache memory\n", argv[1]);
    return 1;
  }
  const db_file& file = h->file;
  const db_header& hd = h->header;
  const detail::search_index::view& view = file.search;
  // The structure's own size (its block may have room beyond it).
  const uint64_t structure =
      view.base != nullptr ? reinterpret_cast<const detail::search_index::header*>(view.base)->total_size : 0;
  std::printf("structure: ipv4 %s, ipv6 %s, %llu bytes (%.2f%% of the file); parts ipv4 %llu, ipv6 %llu\n",
              view.blocks[0] ? "yes" : "no", view.blocks[1] ? "yes" : "no", static_cast<unsigned long long>(structure),
              100.0 * static_cast<double>(structure) / static_cast<double>(file.image_size),
              static_cast<unsigned long long>(view.part_count[0]), static_cast<unsigned long long>(view.part_count[1]));
  {
    // The structure's build alone, as making the image runs it.
    const auto t0 = std::chrono::steady_clock::now();
    detail::search_index_plan* plan = detail::plan_search_index(file.image, file.image_size);
    uint8_t* block = plan != nullptr && plan->size != 0 ? new uint8_t[plan->size] : nullptr;
    if (block != nullptr) detail::build_search_index(*plan, file.image, file.image_size, block);
    const auto t1 = std::chrono::steady_clock::now();
    std::printf("structure build: %.1f ms\n", std::chrono::duration<double, std::milli>(t1 - t0).count());
    delete[] block;
    detail::free_search_index_plan(plan);
  }
  size_t differ = 0;
  for (int family = 0; family < 2; ++family) {
    const auto list = family == 0 ? bench::random_ipv4(count) : bench::random_ipv6(count);
    tally before, after;
    if (family == 0) {
      replay_family<uint32_t>(file, hd, list, before, after, differ);
    } else {
      replay_family<u128>(file, hd, list, before, after, differ);
    }
    for (int way = 0; way < 2; ++way) {
      const tally& t = way == 0 ? before : after;
      std::printf("%s %s: %.2f lines, %.2f dependent steps per one-field lookup\n", family == 0 ? "ipv4" : "ipv6",
                  way == 0 ? "file index" : "structure", t.lines / t.count, t.steps / t.count);
    }
  }
  std::printf("rows differing: %zu\n", differ);
  db_close(h);
  return differ == 0 ? 0 : 1;
}
