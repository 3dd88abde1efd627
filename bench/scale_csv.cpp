// Writes a full-size type-10 input for vorlaxen-build: an IPv4 and an IPv6
// CSV file of sorted, disjoint ranges with every field filled, in the form
// that vendors publish (a header row, addresses as decimal numbers), fields
// quoted where they hold a comma. The same seed and sizes give the same bytes.
//
//   vorlaxen_scale_csv [--seed N] [--ipv4 N] [--ipv6 N] [--strings N] IPV4.csv IPV6.csv
//
// --ipv4/--ipv6: ranges per file (default 6,000,000 and 2,000,000);
// --strings: distinct values of each large field (region, city, isp,
// domain, as; default 30,000). The IPv4 ranges cover all addresses with a
// gap here and there; the IPv6 ranges lie over 2000::/3 (where the
// benchmark's random addresses are), after one range from :: up to it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "synthetic.h"

namespace {

using u128 = unsigned __int128;

using vorlaxen::bench::pool;
using vorlaxen::bench::word;

// Decimal digits of v.
void put_decimal(std::string& out, u128 v) {
  char digits[40];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  while (n > 0) out.push_back(digits[--n]);
}

struct generator {
  std::mt19937_64 rng;
  std::vector<std::pair<std::string, std::string>> countries;
  std::vector<std::string> regions, cities, isps, domains, as_names;
  const std::vector<std::string> proxy_types = {"VPN", "TOR", "DCH", "PUB", "WEB", "SES", "RES", "-"};
  const std::vector<std::string> usage_types = {"COM", "ORG", "GOV", "MIL", "EDU", "LIB",    "CDN",
                                                "ISP", "MOB", "DCH", "SES", "RSV", "ISP/MOB"};
  const std::vector<std::string> threats = {"-", "SPAM", "SCANNER", "BOTNET", "SPAM/SCANNER"};

  generator(uint64_t seed, size_t strings) : rng(seed) {
    for (char a = 'A'; a <= 'Z' && countries.size() < 250; ++a) {
      for (char b = 'A'; b <= 'Z' && countries.size() < 250; b += 3) {
        countries.push_back({std::string{a, b}, word(rng, 5, 20)});
      }
    }
    regions = pool(rng, strings / 10 + 1, 5, 20);
    cities = pool(rng, strings, 4, 18);
    isps = pool(rng, strings, 4, 20, " Communications");
    // One in four with a comma, which the CSV quotes.
    for (size_t i = 0; i < isps.size(); i += 4) isps[i] += ", Inc.";
    domains = pool(rng, strings, 4, 12, ".example");
    as_names = pool(rng, strings, 4, 16, " Networks");
  }

  const std::string& pick(const std::vector<std::string>& p) {
    return p[std::uniform_int_distribution<size_t>(0, p.size() - 1)(rng)];
  }

  static void quoted(std::string& out, const std::string& text) {
    out.push_back(',');
    if (text.find_first_of(",\"\n") == std::string::npos) {
      out += text;
      return;
    }
    out.push_back('"');
    for (char c : text) {
      if (c == '"') out.push_back('"');
      out.push_back(c);
    }
    out.push_back('"');
  }

  void line(std::string& out, u128 from, u128 to) {
    put_decimal(out, from);
    out.push_back(',');
    put_decimal(out, to);
    const auto& c = countries[std::uniform_int_distribution<size_t>(0, countries.size() - 1)(rng)];
    quoted(out, c.first);
    quoted(out, c.second);
    quoted(out, pick(regions));
    quoted(out, pick(cities));
    quoted(out, pick(isps));
    quoted(out, pick(proxy_types));
    quoted(out, pick(domains));
    quoted(out, pick(usage_types));
    const uint32_t asn = std::uniform_int_distribution<uint32_t>(1, 400000)(rng);
    quoted(out, std::to_string(asn));
    quoted(out, as_names[asn % as_names.size()]);
    quoted(out, std::to_string(std::uniform_int_distribution<int>(1, 30)(rng)));
    quoted(out, pick(threats));
    out.push_back('\n');
  }

  // count ranges over [first, last], in order: each takes its share of what
  // is left, more or less, and one in ten leaves a gap before it.
  bool ranges(FILE* f, u128 first, u128 last, size_t count, const std::string& prefix) {
    std::string out = prefix;
    u128 at = first;
    for (size_t left = count; left > 0; --left) {
      const u128 space = last - at + 1;
      const u128 share = space / left;
      u128 size = share;
      if (share > 1) {
        // 1 .. 2*share-1, so that the ranges use about all of the space.
        const u128 spread = share * 2 - 1 > space ? space : share * 2 - 1;
        size = 1 + (u128{rng()} << 64 | rng()) % spread;
        if (size > space - (left - 1)) size = space - (left - 1);
      }
      u128 from = at;
      if (left > 1 && size > 1 && rng() % 10 == 0) from += size / 2;  // a gap
      const u128 to = left == 1 ? last : at + size - 1;
      line(out, from, to);
      at = to + 1;
      if (out.size() > (1u << 20)) {
        if (std::fwrite(out.data(), 1, out.size(), f) != out.size()) return false;
        out.clear();
      }
    }
    return std::fwrite(out.data(), 1, out.size(), f) == out.size();
  }
};

const char header[] =
    "ip_from,ip_to,country_short,country_long,region,city,isp,proxy_type,domain,usage_type,asn,as,last_seen,threat\n";

bool write_file(const char* path, generator& g, bool ipv6, size_t count) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) {
    std::perror(path);
    return false;
  }
  bool ok;
  if (!ipv6) {
    ok = g.ranges(f, 0, 0xFFFFFFFFu, count, header);
  } else {
    // One range below 2000::/3, the rest over it.
    std::string first = header;
    const u128 block = u128{1} << 125;
    g.line(first, 0, block - 1);
    ok = std::fwrite(first.data(), 1, first.size(), f) == first.size();
    if (count > 1) ok = ok && g.ranges(f, block, block * 2 - 1, count - 1, "");
  }
  if (std::fclose(f) != 0) ok = false;
  if (!ok) std::fprintf(stderr, "cannot write %s\n", path);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t seed = 20260617;
  size_t ipv4 = 6000000, ipv6 = 2000000, strings = 30000;
  std::vector<const char*> paths;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    auto value = [&](const char* name, auto& into) {
      if (std::strcmp(a, name) != 0 || i + 1 >= argc) return false;
      into = std::strtoull(argv[++i], nullptr, 10);
      return true;
    };
    if (value("--seed", seed) || value("--ipv4", ipv4) || value("--ipv6", ipv6) || value("--strings", strings))
      continue;
    if (a[0] == '-') {
      paths.clear();
      break;
    }
    paths.push_back(a);
  }
  if (paths.size() != 2 || strings == 0 || ipv4 == 0) {
    std::fprintf(stderr, "usage: %s [--seed N] [--ipv4 N] [--ipv6 N] [--strings N] IPV4.csv IPV6.csv\n", argv[0]);
    return 2;
  }
  generator g(seed, strings);
  if (!write_file(paths[0], g, false, ipv4)) return 1;
  if (ipv6 > 0 && !write_file(paths[1], g, true, ipv6)) return 1;
  if (ipv6 == 0) {
    // No IPv6 ranges: a file with the header alone.
    FILE* f = std::fopen(paths[1], "wb");
    if (f == nullptr || std::fwrite(header, 1, sizeof header - 1, f) != sizeof header - 1 || std::fclose(f) != 0)
      return 1;
  }
  return 0;
}
