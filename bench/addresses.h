// The fixed list of random addresses that every measurement uses: the same
// seed gives the same texts in the library benchmarks and the PHP scripts.
#ifndef VORLAXEN_BENCH_ADDRESSES_H
#define VORLAXEN_BENCH_ADDRESSES_H

#include <cstdint>
#include <string>
#include <vector>

namespace vorlaxen::bench {

constexpr uint64_t ADDRESS_SEED = 20260617;
constexpr size_t ADDRESS_COUNT = 1000000;

// IPv4: uniform over all 2^32 addresses, dotted quad.
std::vector<std::string> random_ipv4(size_t count = ADDRESS_COUNT, uint64_t seed = ADDRESS_SEED);
// IPv6: uniform over the global unicast block 2000::/3 (where the ranges
// of real data lie), in the compressed text form.
std::vector<std::string> random_ipv6(size_t count = ADDRESS_COUNT, uint64_t seed = ADDRESS_SEED + 1);

}  // namespace vorlaxen::bench

#endif
