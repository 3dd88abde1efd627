// vorlaxen-merge-compare: checks a database that vorlaxen-build --merge made
// from a country CSV pair and an ASN CSV pair against the four CSV files,
// address by address. Used by the real-data test stage; exit 0 only when
// every answer is the sources' own.
//
// Which addresses: every range's first and last address and their outer
// neighbours in both sources, and seeded random addresses of each family.
// An address that no range of a source covers must answer "-" in that
// source's columns; where ranges of one source overlap, the later line's
// texts are expected (the build's --later-wins). The top address of a family is answered as the one below
// it, and an IPv6 address that carries an IPv4 address (IPv4-mapped, 6to4,
// Teredo) from the IPv4 table: such addresses are not probed in IPv6.
#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "csv_reader.h"
#include "vorlaxen.h"

namespace {

using u128 = unsigned __int128;

const char usage[] =
    "usage: vorlaxen-merge-compare [--random N] [--seed S] DB COUNTRY_IPV4 COUNTRY_IPV6 ASN_IPV4 ASN_IPV6\n"
    "  COUNTRY_*  lines of first address,last address,country code\n"
    "  ASN_*      lines of first address,last address,ASN,AS name\n"
    "  --random N  random addresses per family (default 1000000)\n"
    "  --seed S    seed of the random addresses (default 20260617)\n";

struct range {
  u128 first, last;
  size_t line;
  std::vector<std::string> texts;
};

// A source's ranges by first address, with the highest last address up to
// each, so that the ranges holding an address are found by walking back.
struct source {
  std::vector<range> ranges;
  std::vector<u128> reach;
};

bool parse_address(const std::string& text, u128& v) {
  uint8_t b[16];
  if (inet_pton(AF_INET, text.c_str(), b) == 1) {
    v = u128(b[0]) << 24 | u128(b[1]) << 16 | u128(b[2]) << 8 | b[3];
    return true;
  }
  if (inet_pton(AF_INET6, text.c_str(), b) == 1) {
    v = 0;
    for (uint8_t x : b) v = v << 8 | x;
    return true;
  }
  return false;
}

std::string address_text(u128 v, bool ipv6) {
  char text[INET6_ADDRSTRLEN];
  uint8_t b[16];
  const int n = ipv6 ? 16 : 4;
  for (int i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
  inet_ntop(ipv6 ? AF_INET6 : AF_INET, b, text, sizeof text);
  return text;
}

// A headerless CSV of ranges: the address pair, then `texts` fields.
bool read_ranges(const char* path, size_t texts, source& s) {
  std::vector<range>& out = s.ranges;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(path);
    return false;
  }
  vorlaxen::build::csv_reader csv(fd);
  std::vector<std::string_view> fields;
  std::string error;
  while (csv.next(fields, error)) {
    range r;
    r.line = csv.line();
    if (fields.size() != 2 + texts || !parse_address(std::string(fields[0]), r.first) ||
        !parse_address(std::string(fields[1]), r.last)) {
      std::fprintf(stderr, "%s:%zu: not a range with %zu fields\n", path, csv.line(), texts);
      close(fd);
      return false;
    }
    for (size_t i = 0; i < texts; ++i) r.texts.emplace_back(fields[2 + i]);
    out.push_back(std::move(r));
  }
  close(fd);
  if (!error.empty()) {
    std::fprintf(stderr, "%s: %s\n", path, error.c_str());
    return false;
  }
  std::sort(out.begin(), out.end(), [](const range& a, const range& b) { return a.first < b.first; });
  u128 reach = 0;
  for (const range& r : out) s.reach.push_back(reach = std::max(reach, r.last));
  return true;
}

// The texts of the range that holds a (of overlapping ones, the one on the
// latest line, as --later-wins takes it), or "-" for each.
std::vector<std::string> expected(const source& s, u128 a, size_t texts) {
  const std::vector<range>& ranges = s.ranges;
  size_t i = std::upper_bound(ranges.begin(), ranges.end(), a, [](u128 v, const range& r) { return v < r.first; }) -
             ranges.begin();
  const range* best = nullptr;
  while (i > 0 && s.reach[i - 1] >= a) {
    --i;
    if (ranges[i].last >= a && (best == nullptr || ranges[i].line > best->line)) best = &ranges[i];
  }
  return best ? best->texts : std::vector<std::string>(texts, "-");
}

bool carries_ipv4(u128 a) { return a >> 32 == 0xFFFF || a >> 112 == 0x2002 || a >> 96 == 0x20010000; }

struct family {
  bool ipv6;
  source countries, asns;
};

}  // namespace

int main(int argc, char** argv) {
  uint64_t random_count = 1000000, seed = 20260617;
  std::vector<const char*> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--random" || a == "--seed") && i + 1 < argc) {
      (a == "--random" ? random_count : seed) = std::stoull(argv[++i]);
    } else if (a.size() > 1 && a[0] == '-') {
      std::fputs(usage, stderr);
      return 2;
    } else {
      paths.push_back(argv[i]);
    }
  }
  if (paths.size() != 5) {
    std::fputs(usage, stderr);
    return 2;
  }
  family families[2] = {{false, {}, {}}, {true, {}, {}}};
  if (!read_ranges(paths[1], 1, families[0].countries) || !read_ranges(paths[2], 1, families[1].countries) ||
      !read_ranges(paths[3], 2, families[0].asns) || !read_ranges(paths[4], 2, families[1].asns))
    return 2;
  vorlaxen::db_failure failure;
  vorlaxen::db_handle* db = vorlaxen::db_open(paths[0], &failure);
  if (db == nullptr) {
    std::fprintf(stderr, "vorlaxen-merge-compare: cannot open %s\n", paths[0]);
    return 2;
  }
  // Copied into memory: millions of lookups without a read each.
  if (vorlaxen::db_set_lookup_mode(db, vorlaxen::LOOKUP_CACHE_MEMORY) != 0) {
    std::fprintf(stderr, "vorlaxen-merge-compare: cannot copy %s into memory\n", paths[0]);
    vorlaxen::db_close(db);
    return 2;
  }
  const int country = __builtin_ctz(vorlaxen::MASK_COUNTRY_SHORT);
  const int asn = __builtin_ctz(vorlaxen::MASK_ASN);
  const int as = __builtin_ctz(vorlaxen::MASK_AS);
  std::mt19937_64 random(seed);
  uint64_t compared = 0, differing = 0;
  vorlaxen::query_answer answer;
  for (const family& f : families) {
    const u128 top = f.ipv6 ? ~u128{0} : u128{0xFFFFFFFFu};
    std::vector<u128> probes;
    for (const source* s : {&f.countries, &f.asns}) {
      for (const range& r : s->ranges) {
        for (u128 a : {r.first, r.last}) probes.push_back(a);
        if (r.first > 0) probes.push_back(r.first - 1);
        if (r.last < top) probes.push_back(r.last + 1);
      }
    }
    for (uint64_t i = 0; i < random_count; ++i) {
      u128 a = f.ipv6 ? u128(random()) << 64 | random() : u128(random() & 0xFFFFFFFFu);
      probes.push_back(a);
    }
    for (u128 a : probes) {
      if (f.ipv6 && carries_ipv4(a)) continue;
      const std::string text = address_text(a, f.ipv6);
      const u128 asked = a == top ? top - 1 : a;
      const std::vector<std::string> c = expected(f.countries, asked, 1), n = expected(f.asns, asked, 2);
      ++compared;
      const bool row = vorlaxen::db_query_answer(db, text.data(), text.size(), vorlaxen::MASK_ALL, answer) ==
                       vorlaxen::answer_kind::row;
      const auto got = [&](int index) {
        const vorlaxen::text_ref t = vorlaxen::answer_text(answer, index);
        return std::string(t.data, t.size);
      };
      if (!row || got(country) != c[0] || got(asn) != n[0] || got(as) != n[1]) {
        if (++differing <= 10) {
          std::fprintf(stderr, "%s: database %s,%s,%s; sources %s,%s,%s\n", text.c_str(),
                       row ? got(country).c_str() : "(no row)", row ? got(asn).c_str() : "", row ? got(as).c_str() : "",
                       c[0].c_str(), n[0].c_str(), n[1].c_str());
        }
      }
    }
  }
  vorlaxen::db_close(db);
  std::printf("vorlaxen-merge-compare: %llu addresses, %llu differ\n", static_cast<unsigned long long>(compared),
              static_cast<unsigned long long>(differing));
  return differing == 0 ? 0 : 1;
}
