// The unit of the memory-bound figures: one dependent load from DRAM. A
// single chain of loads walks a random cyclic order over the 64-byte lines
// of 1 GiB of huge-page memory (far beyond the processor's caches), so each
// load waits for the one before; its time per load is what one cache miss
// of a lookup costs at least in the same run.
#ifndef VORLAXEN_BENCH_DRAM_PROBE_H
#define VORLAXEN_BENCH_DRAM_PROBE_H

#include <cstddef>
#include <cstdint>

namespace vorlaxen::bench {

class dram_probe {
 public:
  explicit dram_probe(size_t bytes = size_t{1} << 30);
  ~dram_probe();
  dram_probe(const dram_probe&) = delete;
  dram_probe& operator=(const dram_probe&) = delete;

  bool ready() const { return lines_ != nullptr; }
  // Follows the chain for n loads; gives where it ended (so that the loads
  // cannot be left out).
  uint64_t walk(size_t n);
  // Whether the kernel gave the memory huge pages (AnonHugePages of the
  // mapping, in kB); -1 when it cannot be read.
  long huge_kb() const;

 private:
  void* base_ = nullptr;
  uint64_t* lines_ = nullptr;  // 8 words a line; word 0 holds the next line's index
  size_t count_ = 0;
  size_t mapped_ = 0;
  uint64_t at_ = 0;
};

}  // namespace vorlaxen::bench

#endif
