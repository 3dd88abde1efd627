/*
 * Builds lists of address texts straight from std::mt19937_64 output, whose sequence the C++
 * standard fixes, so no distribution class can make the lists differ between standard libraries.
 */
#include "addresses.h"

#include <arpa/inet.h>

#include <random>

namespace vorlaxen::bench {

std::vector<std::string> random_ipv4(size_t count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::string> out;
  out.reserve(count);
  char text[INET_ADDRSTRLEN];
  for (size_t i = 0; i < count; ++i) {
    const uint32_t a = static_cast<uint32_t>(rng());
    // Most significant byte first, the network order inet_ntop reads: 0xC0000201 becomes
    // 192.0.2.1.
    const uint8_t b[4] = {static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(a >> 16), static_cast<uint8_t>(a >> 8),
                          static_cast<uint8_t>(a)};
    inet_ntop(AF_INET, b, text, sizeof text);
    out.emplace_back(text);
  }
  return out;
}

std::vector<std::string> random_ipv6(size_t count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::string> out;
  out.reserve(count);
  char text[INET6_ADDRSTRLEN];
  for (size_t i = 0; i < count; ++i) {
    uint8_t b[16];
    const uint64_t hi = rng();
    const uint64_t lo = rng();
    for (int k = 0; k < 8; ++k) {
      b[k] = static_cast<uint8_t>(hi >> (56 - 8 * k));
      b[8 + k] = static_cast<uint8_t>(lo >> (56 - 8 * k));
    }
    // Keeps the low five random bits and forces the top three to 001, so 0xFF becomes 0x3F.
    b[0] = static_cast<uint8_t>(0x20 | (b[0] & 0x1F));  // 2000::/3
    inet_ntop(AF_INET6, b, text, sizeof text);
    out.emplace_back(text);
  }
  return out;
}

}  // namespace vorlaxen::bench
