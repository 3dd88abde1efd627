/*
 * Links the 64-byte lines of an anonymous mapping into one closed chain and follows it, each load
 * supplying the index of the next. The constructor maps and links, and walk resumes where its last
 * call stopped. A failed mapping leaves no chain, so ready() has to be checked before walk.
 */
#include "dram_probe.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

namespace vorlaxen::bench {

namespace {
constexpr size_t HUGE_PAGE = size_t{2} << 20;
constexpr size_t LINE_WORDS = 8;
}  // namespace

dram_probe::dram_probe(size_t bytes) {
  // The extra 2 MiB leaves room to round the start up to a huge page boundary.
  mapped_ = bytes + HUGE_PAGE;
  void* p = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return;
  // Aligned to a huge page so that every page can be one.
  auto start = (reinterpret_cast<uintptr_t>(p) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  ::madvise(reinterpret_cast<void*>(start), bytes, MADV_HUGEPAGE);
  lines_ = reinterpret_cast<uint64_t*>(start);
  base_ = p;
  count_ = bytes / (LINE_WORDS * sizeof(uint64_t));
  // One cycle through every line in a random order (Sattolo's shuffle).
  std::vector<uint32_t> order(count_);
  std::iota(order.begin(), order.end(), 0u);
  std::mt19937_64 rng(20260617);
  for (size_t i = count_ - 1; i > 0; --i) {
    // Drawing below i, never i itself, guarantees a single cycle; otherwise short loops could form
    // that fit in a cache.
    std::uniform_int_distribution<size_t> pick(0, i - 1);
    std::swap(order[i], order[pick(rng)]);
  }
  for (size_t i = 0; i < count_; ++i) lines_[order[i] * LINE_WORDS] = order[(i + 1) % count_];
}

dram_probe::~dram_probe() {
  if (base_ != nullptr) ::munmap(base_, mapped_);
}

uint64_t dram_probe::walk(size_t n) {
  uint64_t at = at_;
  for (size_t i = 0; i < n; ++i) at = lines_[at * LINE_WORDS];
  at_ = at;
  return at;
}

long dram_probe::huge_kb() const {
  FILE* f = std::fopen("/proc/self/smaps", "r");
  if (f == nullptr) return -1;
  char line[256];
  bool inside = false;
  long kb = -1;
  const auto self = reinterpret_cast<uintptr_t>(lines_);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned long from = 0, to = 0;
    if (std::sscanf(line, "%lx-%lx ", &from, &to) == 2 && std::strchr(line, ':') != nullptr &&
        std::strchr(line, '-') < std::strchr(line, ' ')) {
      // A header line opens each mapping, so this flag holds for the detail lines below it.
      inside = from <= self && self < to;
      continue;
    }
    long v = 0;
    if (inside && std::sscanf(line, "AnonHugePages: %ld kB", &v) == 1) kb = v;
  }
  std::fclose(f);
  return kb;
}

}  // namespace vorlaxen::bench
