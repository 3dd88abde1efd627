// vorlaxen-compare: looks the same addresses up in a vorlaxen database built
// from a country CSV pair and, with libmaxminddb as an independent reader, in
// the MMDB file made from the same data, and counts where the country codes
// differ. Used by the real-data test stage; exit 0 only when nothing differs.
//
// Which addresses: every range's first and last address and their outer
// neighbours, and seeded random addresses of each family (uniform over the
// family, uniform inside a random range, and IPv6 addresses carrying an IPv4
// address). "-" in the vorlaxen database (no data) must meet no entry in the
// MMDB. An IPv6 address that carries an IPv4 address (IPv4-mapped, 6to4,
// Teredo) is looked up in the IPv4 table here, so it is compared with the
// MMDB's answer for that IPv4 address; the top address of a family is looked
// up one below it here, so it is compared with the MMDB's answer there.
#include <arpa/inet.h>
#include <maxminddb.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "vorlaxen.h"
#include "vorlaxen_records.h"

namespace {

using u128 = unsigned __int128;

const char usage[] =
    "usage: vorlaxen-compare [--random N] [--seed S] [--field NAME] DB MMDB IPV4_CSV IPV6_CSV\n"
    "  DB        vorlaxen database built from the two CSV files\n"
    "  MMDB      MMDB file of the same data (IPv4 and IPv6)\n"
    "  IPV4_CSV, IPV6_CSV  lines of first address,last address,country code\n"
    "  --random N    random addresses per family (default 1000000)\n"
    "  --seed S      seed of the random addresses (default 20260617)\n"
    "  --field NAME  the MMDB's country code field (default country_code)\n";

struct range {
  u128 first;
  u128 last;
  std::string country;
};

u128 from_bytes(const uint8_t b[16]) {
  u128 v = 0;
  for (int i = 0; i < 16; ++i) v = v << 8 | b[i];
  return v;
}

void to_bytes(u128 v, uint8_t b[16]) {
  for (int i = 15; i >= 0; --i) {
    b[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

std::string ipv4_text(uint32_t a) {
  char buf[INET_ADDRSTRLEN];
  const uint32_t n = htonl(a);
  inet_ntop(AF_INET, &n, buf, sizeof buf);
  return buf;
}

std::string ipv6_text(u128 a) {
  uint8_t b[16];
  to_bytes(a, b);
  char buf[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, b, buf, sizeof buf);
  return buf;
}

bool parse(const std::string& text, bool ipv6, u128& out) {
  if (!ipv6) {
    uint32_t n;
    if (inet_pton(AF_INET, text.c_str(), &n) != 1) return false;
    out = ntohl(n);
    return true;
  }
  uint8_t b[16];
  if (inet_pton(AF_INET6, text.c_str(), b) != 1) return false;
  out = from_bytes(b);
  return true;
}

bool read_csv(const char* path, bool ipv6, std::vector<range>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "vorlaxen-compare: cannot read %s\n", path);
    return false;
  }
  std::string line;
  size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const size_t c1 = line.find(',');
    const size_t c2 = c1 == std::string::npos ? c1 : line.find(',', c1 + 1);
    range r;
    if (c2 == std::string::npos || !parse(line.substr(0, c1), ipv6, r.first) ||
        !parse(line.substr(c1 + 1, c2 - c1 - 1), ipv6, r.last) || r.last < r.first) {
      std::fprintf(stderr, "vorlaxen-compare: %s line %zu: not a range line\n", path, number);
      return false;
    }
    r.country = line.substr(c2 + 1);
    out.push_back(std::move(r));
  }
  return true;
}

// The IPv4 address that an IPv6 address carries, in the three embeddings that
// the lookup library converts (IPv4-mapped, 6to4, Teredo).
enum class embedding { none, mapped, six_to_four, teredo };

embedding embedded_ipv4(u128 a, uint32_t& ipv4) {
  uint8_t b[16];
  to_bytes(a, b);
  const auto word = [&](int i) {
    return uint32_t{b[i]} << 24 | uint32_t{b[i + 1]} << 16 | uint32_t{b[i + 2]} << 8 | b[i + 3];
  };
  if (a >> 32 == 0xFFFF) {
    ipv4 = word(12);
    return embedding::mapped;
  }
  if (b[0] == 0x20 && b[1] == 0x02) {
    ipv4 = word(2);
    return embedding::six_to_four;
  }
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0 && b[3] == 0) {
    ipv4 = ~word(12);
    return embedding::teredo;
  }
  return embedding::none;
}

struct tally {
  uint64_t compared = 0;
  uint64_t same_country = 0;
  uint64_t both_without = 0;  // "-" here, no entry in the MMDB
  uint64_t mismatches = 0;
};

class comparison {
 public:
  comparison(vorlaxen::db_handle* db, MMDB_s* mmdb, std::string field)
      : db_(db), mmdb_(mmdb), field_(std::move(field)) {}

  // Compares one address, given as text of its family; ipv6 says which.
  void compare(const std::string& category, u128 address, bool ipv6) {
    const std::string text = ipv6 ? ipv6_text(address) : ipv4_text(static_cast<uint32_t>(address));
    // What the MMDB is asked for: the carried IPv4 address, one below the top.
    std::string oracle_text = text;
    if (ipv6) {
      uint32_t v4;
      if (embedded_ipv4(address, v4) != embedding::none) {
        oracle_text = ipv4_text(v4 == 0xFFFFFFFFu ? v4 - 1 : v4);
      } else if (address == ~u128{0}) {
        oracle_text = ipv6_text(address - 1);
      }
    } else if (address == 0xFFFFFFFFu) {
      oracle_text = ipv4_text(0xFFFFFFFEu);
    }

    std::string ours;
    const bool ours_found = country_of(text, ours);
    std::string theirs;
    const bool theirs_found = mmdb_country(oracle_text, theirs);

    tally& t = tallies_[category];
    ++t.compared;
    const bool ours_none = ours_found && ours == "-";
    if (ours_found && !ours_none && theirs_found && ours == theirs) {
      ++t.same_country;
    } else if (ours_none && !theirs_found) {
      ++t.both_without;
    } else {
      ++t.mismatches;
      note(category + " " + text + (oracle_text != text ? " (MMDB asked for " + oracle_text + ")" : "") +
           ": vorlaxen " + (ours_found ? "\"" + ours + "\"" : std::string("no row")) + ", MMDB " +
           (theirs_found ? "\"" + theirs + "\"" : std::string("no entry")));
    }
  }

  // The CSV's own country for a range's first and last address.
  void compare_with_csv(const std::string& category, u128 address, bool ipv6, const std::string& country) {
    const std::string text = ipv6 ? ipv6_text(address) : ipv4_text(static_cast<uint32_t>(address));
    uint32_t v4;
    if (ipv6 && embedded_ipv4(address, v4) != embedding::none) return;  // looked up in IPv4
    std::string ours;
    if (!country_of(text, ours)) ours = "(no row)";
    tally& t = tallies_[category];
    ++t.compared;
    if (ours == country) {
      ++t.same_country;
    } else {
      ++t.mismatches;
      note(category + " " + text + ": vorlaxen \"" + ours + "\", CSV \"" + country + "\"");
    }
  }

  bool failed() const { return failed_; }

  // Our country code for an address text (or the error message the lookup
  // gives in its place); false when no row holds the address.
  bool country_of(const std::string& text, std::string& country) {
    if (vorlaxen::db_query_answer(db_, text.data(), text.size(), vorlaxen::MASK_COUNTRY_SHORT, answer_) ==
        vorlaxen::answer_kind::no_row) {
      return false;
    }
    const vorlaxen::text_ref t = vorlaxen::answer_text(answer_, 0);
    country.assign(t.data, t.size);
    return true;
  }

  uint64_t print() const {
    uint64_t mismatches = 0;
    std::printf("%-28s %10s %12s %12s %10s\n", "addresses", "compared", "same country", "both no data", "mismatches");
    for (const auto& [category, t] : tallies_) {
      std::printf("%-28s %10llu %12llu %12llu %10llu\n", category.c_str(), static_cast<unsigned long long>(t.compared),
                  static_cast<unsigned long long>(t.same_country), static_cast<unsigned long long>(t.both_without),
                  static_cast<unsigned long long>(t.mismatches));
      mismatches += t.mismatches;
    }
    for (const std::string& s : examples_) std::printf("mismatch: %s\n", s.c_str());
    if (mismatches > examples_.size()) {
      std::printf("(%llu more mismatches not listed)\n",
                  static_cast<unsigned long long>(mismatches - examples_.size()));
    }
    return mismatches;
  }

 private:
  vorlaxen::db_handle* db_;
  vorlaxen::query_answer answer_;  // reused by every lookup
  MMDB_s* mmdb_;
  std::string field_;
  std::map<std::string, tally> tallies_;
  std::vector<std::string> examples_;
  bool failed_ = false;

  void note(std::string s) {
    if (examples_.size() < 30) examples_.push_back(std::move(s));
  }

  bool mmdb_country(const std::string& text, std::string& country) {
    int gai_error = 0;
    int mmdb_error = MMDB_SUCCESS;
    MMDB_lookup_result_s result = MMDB_lookup_string(mmdb_, text.c_str(), &gai_error, &mmdb_error);
    if (gai_error != 0 || mmdb_error != MMDB_SUCCESS) {
      std::fprintf(stderr, "vorlaxen-compare: MMDB lookup of %s failed: %s\n", text.c_str(),
                   gai_error != 0 ? gai_strerror(gai_error) : MMDB_strerror(mmdb_error));
      failed_ = true;
      return false;
    }
    if (!result.found_entry) return false;
    MMDB_entry_data_s data;
    if (MMDB_get_value(&result.entry, &data, field_.c_str(), nullptr) != MMDB_SUCCESS || !data.has_data ||
        data.type != MMDB_DATA_TYPE_UTF8_STRING) {
      return false;
    }
    country.assign(data.utf8_string, data.data_size);
    return true;
  }
};

// Prints the first record found, so a log shows the MMDB's field names.
void show_sample_record(MMDB_s* mmdb, const std::vector<range>& ranges) {
  for (const range& r : ranges) {
    int gai_error = 0;
    int mmdb_error = 0;
    const std::string text = ipv4_text(static_cast<uint32_t>(r.first));
    MMDB_lookup_result_s result = MMDB_lookup_string(mmdb, text.c_str(), &gai_error, &mmdb_error);
    if (gai_error != 0 || mmdb_error != MMDB_SUCCESS || !result.found_entry) continue;
    MMDB_entry_data_list_s* list = nullptr;
    if (MMDB_get_entry_data_list(&result.entry, &list) == MMDB_SUCCESS) {
      std::printf("MMDB record for %s:\n", text.c_str());
      MMDB_dump_entry_data_list(stdout, list, 2);
      std::printf("\n");
    }
    MMDB_free_entry_data_list(list);
    return;
  }
}

u128 random_u128(std::mt19937_64& rng) { return u128{rng()} << 64 | rng(); }

// Uniform in [first, last] (the tiny modulo bias does not matter here).
u128 random_in(std::mt19937_64& rng, u128 first, u128 last) {
  const u128 span = last - first + 1;  // 0: the whole 128-bit space
  const u128 v = random_u128(rng);
  return span == 0 ? v : first + v % span;
}

uint32_t random_ipv4(std::mt19937_64& rng, const std::vector<range>& v4) {
  if (v4.empty() || rng() % 2 == 0) return static_cast<uint32_t>(rng());
  const range& r = v4[rng() % v4.size()];
  return static_cast<uint32_t>(random_in(rng, r.first, r.last));
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t random_count = 1000000;
  uint64_t seed = 20260617;
  std::string field = "country_code";
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--random" || arg == "--seed" || arg == "--field") && i + 1 < argc) {
      const char* value = argv[++i];
      if (arg == "--field") {
        field = value;
      } else {
        char* end = nullptr;
        const unsigned long long n = std::strtoull(value, &end, 10);
        if (end == value || *end != '\0') {
          std::fprintf(stderr, "vorlaxen-compare: %s: not a number: %s\n%s", arg.c_str(), value, usage);
          return 2;
        }
        (arg == "--random" ? random_count : seed) = n;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "vorlaxen-compare: unknown option %s\n%s", arg.c_str(), usage);
      return 2;
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.size() != 4) {
    std::fputs(usage, stderr);
    return 2;
  }
  const auto started = std::chrono::steady_clock::now();

  std::vector<range> v4;
  std::vector<range> v6;
  if (!read_csv(files[2], false, v4) || !read_csv(files[3], true, v6)) return 2;

  vorlaxen::db_handle* db = vorlaxen::db_open(files[0]);
  if (db == nullptr) return 2;
  if (vorlaxen::db_set_lookup_mode(db, vorlaxen::LOOKUP_CACHE_MEMORY) != 0) {
    std::fprintf(stderr, "vorlaxen-compare: cannot load %s into memory\n", files[0]);
    vorlaxen::db_close(db);
    return 2;
  }
  MMDB_s mmdb;
  const int status = MMDB_open(files[1], MMDB_MODE_MMAP, &mmdb);
  if (status != MMDB_SUCCESS) {
    std::fprintf(stderr, "vorlaxen-compare: cannot open %s: %s\n", files[1], MMDB_strerror(status));
    vorlaxen::db_close(db);
    return 2;
  }
  if (mmdb.metadata.ip_version != 6) {
    std::fprintf(stderr, "vorlaxen-compare: %s is not an IPv6 (IPv4 and IPv6) MMDB\n", files[1]);
    MMDB_close(&mmdb);
    vorlaxen::db_close(db);
    return 2;
  }
  std::printf("%zu IPv4 and %zu IPv6 ranges; %llu random addresses per family, seed %llu\n", v4.size(), v6.size(),
              static_cast<unsigned long long>(random_count), static_cast<unsigned long long>(seed));
  show_sample_record(&mmdb, v4);

  comparison c(db, &mmdb, field);
  const u128 top4 = 0xFFFFFFFFu;
  const u128 top6 = ~u128{0};
  for (const range& r : v4) {
    c.compare_with_csv("ipv4 range ends vs CSV", r.first, false, r.country);
    c.compare_with_csv("ipv4 range ends vs CSV", r.last, false, r.country);
    c.compare("ipv4 range ends", r.first, false);
    c.compare("ipv4 range ends", r.last, false);
    if (r.first > 0) c.compare("ipv4 range neighbours", r.first - 1, false);
    if (r.last < top4) c.compare("ipv4 range neighbours", r.last + 1, false);
  }
  for (const range& r : v6) {
    c.compare_with_csv("ipv6 range ends vs CSV", r.first, true, r.country);
    c.compare_with_csv("ipv6 range ends vs CSV", r.last, true, r.country);
    c.compare("ipv6 range ends", r.first, true);
    c.compare("ipv6 range ends", r.last, true);
    if (r.first > 0) c.compare("ipv6 range neighbours", r.first - 1, true);
    if (r.last < top6) c.compare("ipv6 range neighbours", r.last + 1, true);
  }
  c.compare("ipv4 top address", top4, false);
  c.compare("ipv6 top address", top6, true);

  std::mt19937_64 rng(seed);
  for (uint64_t i = 0; i < random_count; ++i) {
    c.compare("ipv4 random", random_ipv4(rng, v4), false);
  }
  for (uint64_t i = 0; i < random_count; ++i) {
    const uint64_t pick = rng() % 10;
    if (pick < 3) {
      // Uniform over the whole space; ::/96 (the old IPv4-compatible form,
      // which the MMDB maps onto its IPv4 tree) is left out as the library
      // looks it up as IPv6.
      u128 a;
      do a = random_u128(rng);
      while (a >> 32 == 0);
      c.compare("ipv6 random", a, true);
    } else if (pick < 7) {
      const range& r = v6.empty() ? range{0, top6, ""} : v6[rng() % v6.size()];
      c.compare("ipv6 random", random_in(rng, r.first, r.last), true);
    } else if (pick == 7) {
      c.compare("ipv6 random ipv4-mapped", u128{0xFFFF} << 32 | random_ipv4(rng, v4), true);
    } else if (pick == 8) {
      const u128 low80 = random_u128(rng) & ((u128{1} << 80) - 1);
      c.compare("ipv6 random 6to4", u128{0x2002} << 112 | u128{random_ipv4(rng, v4)} << 80 | low80, true);
    } else {
      // Teredo: prefix, server, flags and port random, client address inverted.
      const u128 middle = random_u128(rng) & ((u128{1} << 64) - 1);
      const uint32_t client = ~random_ipv4(rng, v4);
      c.compare("ipv6 random teredo", u128{0x20010000} << 96 | middle << 32 | client, true);
    }
  }

  const uint64_t mismatches = c.print();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("compared in %.1f s: %s\n", seconds, mismatches == 0 && !c.failed() ? "no mismatches" : "MISMATCHES");
  MMDB_close(&mmdb);
  vorlaxen::db_close(db);
  return mismatches == 0 && !c.failed() ? 0 : 1;
}
