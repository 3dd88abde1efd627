// The floor: the plainest fast lookup of the same ranges in C++. The range
// starts of a database file are copied into sorted arrays; a lookup parses
// the text with inet_pton, takes the row bounds for the address's top 16 bits
// from its own index and runs std::upper_bound between them. It answers the
// country code, or every field of the row, as pointers into the file's bytes.
#ifndef VORLAXEN_BENCH_FLOOR_H
#define VORLAXEN_BENCH_FLOOR_H

#include <cstdint>
#include <string>
#include <vector>

namespace vorlaxen::bench {

struct country_code {
  const char* data;
  size_t size;
};

class floor_lookup {
 public:
  bool load(const std::string& path, std::string& error);
  // Empty for a text that is no address.
  country_code country(const char* text) const;
  // Every string column of the row (columns 2 on); the number of columns
  // filled, 0 for a text that is no address.
  int all(const char* text, country_code* fields) const;

 private:
  using u128 = unsigned __int128;
  std::vector<uint8_t> bytes_;
  // The row holding an address, or nullptr; sets ipv6.
  const uint8_t* find(const char* text, bool& ipv6) const;

  int columns_ = 0, country_column_ = 0;
  std::vector<uint32_t> v4_starts_;
  std::vector<const uint8_t*> v4_country_, v4_rows_;
  std::vector<uint32_t> v4_lo_, v4_hi_;
  std::vector<u128> v6_starts_;
  std::vector<const uint8_t*> v6_country_, v6_rows_;
  std::vector<uint32_t> v6_lo_, v6_hi_;
};

}  // namespace vorlaxen::bench

#endif
