// The baseline for file I/O mode: the file format read the straightforward
// way, every value through a buffered stdio stream, one fseek and one fgetc
// per byte (a string's bytes in one fread), and a new std::string per field.
#ifndef VORLAXEN_BENCH_STDIO_BASELINE_H
#define VORLAXEN_BENCH_STDIO_BASELINE_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace vorlaxen::bench {

class stdio_baseline {
 public:
  ~stdio_baseline();
  bool open(const std::string& path);
  // The country code, or every stored field joined (all = true); empty when
  // the text is no address or no row holds it.
  std::string lookup(const char* text, bool all);

 private:
  uint8_t u8(uint32_t position);
  uint32_t u32(uint32_t position);
  void u128(uint8_t out[16], uint32_t position);
  std::string str(uint32_t offset);
  std::string record(uint32_t row, bool all);

  FILE* file_ = nullptr;
  uint8_t type_ = 0, columns_ = 0;
  uint32_t v4_count_ = 0, v4_base_ = 0, v6_count_ = 0, v6_base_ = 0, v4_index_ = 0, v6_index_ = 0;
};

}  // namespace vorlaxen::bench

#endif
