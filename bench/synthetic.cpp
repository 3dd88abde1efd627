/*
 * Builds the rows in memory from random draws and passes them to the writer, IPv4 first, then
 * IPv6, each in ascending order of start. A single generator with a fixed seed feeds the pools,
 * the row starts and the field values in turn, so adding, removing or moving one draw changes what
 * comes after it.
 */
#include "synthetic.h"

#include <random>
#include <set>
#include <vector>

#include "writer.h"

namespace vorlaxen::bench {

using writer::field_texts;

// min_len must be at least 1, since the first letter is replaced by its capital.
std::string word(std::mt19937_64& rng, size_t min_len, size_t max_len) {
  std::uniform_int_distribution<size_t> len(min_len, max_len);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::string s(len(rng), ' ');
  for (auto& c : s) c = static_cast<char>(letter(rng));
  s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

// Words may repeat within a pool, and the suffix comes on top of max_len.
std::vector<std::string> pool(std::mt19937_64& rng, size_t n, size_t min_len, size_t max_len, const char* suffix) {
  std::vector<std::string> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(word(rng, min_len, max_len) + suffix);
  return out;
}

bool write_synthetic_database(const std::string& path, std::string& error) {
  return write_synthetic_database(path, error, SYNTHETIC_IPV4_ROWS, SYNTHETIC_IPV6_ROWS);
}

bool write_synthetic_database(const std::string& path, std::string& error, size_t ipv4_rows, size_t ipv6_rows) {
  std::mt19937_64 rng(4242);
  std::vector<std::pair<std::string, std::string>> countries;
  for (char a = 'A'; a <= 'Z' && countries.size() < 250; ++a) {
    // Steps of 3 give nine second letters, A to Y, so 26 * 9 = 234 codes, and the limit of 250 is
    // not reached.
    for (char b = 'A'; b <= 'Z' && countries.size() < 250; b += 3) {
      countries.push_back({std::string{a, b}, word(rng, 5, 28)});
    }
  }
  const auto regions = pool(rng, 3000, 5, 20);
  const auto cities = pool(rng, 30000, 4, 18);
  const auto isps = pool(rng, 10000, 8, 40, " Communications");
  const auto domains = pool(rng, 10000, 5, 15, ".example");
  const auto as_names = pool(rng, 10000, 6, 30, " Networks");
  const std::vector<std::string> proxy_types = {"VPN", "TOR", "DCH", "PUB", "WEB", "SES", "RES", "-"};
  const std::vector<std::string> usage_types = {"COM", "ORG", "GOV", "MIL", "EDU", "LIB",    "CDN",
                                                "ISP", "MOB", "DCH", "SES", "RSV", "ISP/MOB"};
  const std::vector<std::string> threats = {"-", "SPAM", "SCANNER", "BOTNET", "SPAM/SCANNER"};

  // Returns a reference into the pool, which must not be empty: size() - 1 would wrap.
  auto pick = [&](const std::vector<std::string>& p) -> const std::string& {
    return p[std::uniform_int_distribution<size_t>(0, p.size() - 1)(rng)];
  };
  auto fields = [&]() {
    field_texts f;
    const auto& c = countries[std::uniform_int_distribution<size_t>(0, countries.size() - 1)(rng)];
    f[writer::COUNTRY_SHORT] = c.first;
    f[writer::COUNTRY_LONG] = c.second;
    f[writer::REGION] = pick(regions);
    f[writer::CITY] = pick(cities);
    f[writer::ISP] = pick(isps);
    f[writer::PROXY_TYPE] = pick(proxy_types);
    f[writer::DOMAIN] = pick(domains);
    f[writer::USAGE_TYPE] = pick(usage_types);
    const uint32_t asn = std::uniform_int_distribution<uint32_t>(1, 400000)(rng);
    f[writer::ASN] = std::to_string(asn);
    // The name follows from the number, so equal numbers have equal names: with 10000 names, 12345
    // takes entry 2345.
    f[writer::AS] = as_names[asn % as_names.size()];
    f[writer::LAST_SEEN] = std::to_string(std::uniform_int_distribution<int>(1, 30)(rng));
    f[writer::THREAT] = pick(threats);
    return f;
  };

  writer::options opts;
  opts.database_type = 10;
  writer::database_writer w(opts);

  std::set<uint32_t> v4;
  // Start 0 leaves no address before the first row. The set sorts the starts and drops duplicates,
  // so the loop draws until the count is reached. Clearing the low four bits puts starts 16
  // addresses apart or more, which leaves 2^28 possible values; ipv4_rows must not exceed that.
  v4.insert(0);
  while (v4.size() < ipv4_rows) v4.insert(static_cast<uint32_t>(rng()) & 0xFFFFFFF0u);
  for (uint32_t start : v4) {
    if (!w.add_ipv4(start, fields(), error)) return false;
  }
  // IPv6 rows over 2000::/3, where the benchmark's addresses lie, and one
  // at :: so that every address is covered.
  std::set<std::pair<uint64_t, uint64_t>> v6;
  v6.insert({0, 0});
  while (v6.size() < ipv6_rows) {
    // Keeps 61 random bits and sets the top three to 001, which gives 2000:: up to
    // 3fff:ffff:ffff:ffff::. The low half stays 0, so each row starts on a /64 boundary.
    const uint64_t hi = (rng() & 0x1FFFFFFFFFFFFFFFull) | 0x2000000000000000ull;
    v6.insert({hi, 0});
  }
  for (const auto& [hi, lo] : v6) {
    writer::ipv6_address a{};
    for (int k = 0; k < 8; ++k) {
      // Most significant byte first: a hi that begins 0x2001 gives a[0] = 0x20 and a[1] = 0x01.
      a[k] = static_cast<uint8_t>(hi >> (56 - 8 * k));
      a[8 + k] = static_cast<uint8_t>(lo >> (56 - 8 * k));
    }
    if (!w.add_ipv6(a, fields(), error)) return false;
  }
  return w.write(path, error);
}

}  // namespace vorlaxen::bench
