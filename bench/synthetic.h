// A database of type 10 with IPv4 and IPv6 rows and every field filled,
// written with the project's writer: values drawn from fixed pools of
// realistic lengths, the same file for the same seed.
#ifndef VORLAXEN_BENCH_SYNTHETIC_H
#define VORLAXEN_BENCH_SYNTHETIC_H

#include <random>
#include <string>
#include <vector>

namespace vorlaxen::bench {

constexpr size_t SYNTHETIC_IPV4_ROWS = 200000;
constexpr size_t SYNTHETIC_IPV6_ROWS = 100000;

// A capitalised word of letters, of a length in [min_len, max_len].
std::string word(std::mt19937_64& rng, size_t min_len, size_t max_len);
// n such words, each followed by suffix.
std::vector<std::string> pool(std::mt19937_64& rng, size_t n, size_t min_len, size_t max_len, const char* suffix = "");

bool write_synthetic_database(const std::string& path, std::string& error);
// The same with other row counts (a database of hundreds of megabytes).
bool write_synthetic_database(const std::string& path, std::string& error, size_t ipv4_rows, size_t ipv6_rows);

}  // namespace vorlaxen::bench

#endif
