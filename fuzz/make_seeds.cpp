// Writes the seed corpora of the fuzz targets into a folder:
//   fuzz_database/  small databases of every type 0..10, with and without
//                   IPv6 rows and indexes, each followed by a newline and an
//                   address text
//   fuzz_address/   address texts, the embeddings and their neighbours
//   fuzz_csv/       an options byte followed by a CSV file
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "writer.h"

namespace w = vorlaxen::writer;

namespace {

// Builds fuzzing inputs with the database writer and from fixed tables of texts, and saves each
// input as one file. main creates the folders first, because opening a file for writing does not
// create its folder, and then runs the three writers in turn. A writer returns false at its first
// failure, which keeps the following writers from running. Each counts its saved files through a
// reference; for address and CSV seeds that count also numbers the file names, so names do not
// collide within a folder. Nothing is random, so a rerun truncates and rewrites the same names.
bool save(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Fills one row's fields, mostly from the tag, so that a looked-up text shows which row it came
// from: tag "one" gives "City one" and "one.example". A country of "-" gets "-" as its long name
// too. The usage type, ASN, last-seen and threat texts are the same in each row.
w::field_texts texts(const std::string& country, const std::string& tag, const std::string& proxy_type) {
  w::field_texts f;
  f[w::COUNTRY_SHORT] = country;
  f[w::COUNTRY_LONG] = country == "-" ? "-" : "Land " + tag;
  f[w::REGION] = "Region " + tag;
  f[w::CITY] = "City " + tag;
  f[w::ISP] = "ISP " + tag;
  f[w::PROXY_TYPE] = proxy_type;
  f[w::DOMAIN] = tag + ".example";
  f[w::USAGE_TYPE] = "DCH";
  f[w::ASN] = "64500";
  f[w::AS] = "AS " + tag;
  f[w::LAST_SEEN] = "7";
  f[w::THREAT] = "SPAM";
  return f;
}

// The value-initialised array leaves the bytes not named here at zero, so v6(0x24, 0x00, 0) is
// 2400::.
w::ipv6_address v6(uint8_t b0, uint8_t b1, uint8_t b15) {
  w::ipv6_address a{};
  a[0] = b0;
  a[1] = b1;
  a[15] = b15;
  return a;
}

bool write_databases(const std::string& dir, int& count) {
  static const char* const addresses[] = {"1.2.3.4",
                                          "10.0.0.1",
                                          "0.0.0.0",
                                          "255.255.255.255",
                                          "2001:db8::1",
                                          "::ffff:10.1.2.3",
                                          "2002:a01:203::",
                                          "2001:0:0:0:0:0:f5fe:fdfc",
                                          "2400:cb00::1",
                                          "::1",
                                          "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"};
  // Runs on across all three loops instead of restarting. The 11 types with 4 variants each give
  // 44 databases, so each of the 11 addresses is used four times; type 2 takes entries 8, 9, 10
  // and then 0 again. As 4 and 11 share no factor, each variant meets every address once.
  size_t next_address = 0;
  for (int type = 0; type <= 10; ++type) {
    for (int with_v6 = 0; with_v6 <= 1; ++with_v6) {
      for (int with_index = 0; with_index <= 1; ++with_index) {
        w::options o;
        o.database_type = type;
        o.write_indexes = with_index != 0;
        w::database_writer db(o);
        std::string error;
        bool ok = db.add_ipv4(0x00000000u, texts("-", "zero", "-"), error) &&
                  db.add_ipv4(0x01000000u, texts("AU", "one", "PUB"), error) &&
                  db.add_ipv4(0x0A000000u, texts("US", "ten", "DCH"), error) &&
                  db.add_ipv4(0x0A010000u, texts("DE", "ten-one", "SES"), error) &&
                  db.add_ipv4(0xC0000000u, texts("JP", "high", "VPN"), error);
        // Testing ok first keeps a failed IPv4 row from being followed by more calls that take the
        // same error string.
        if (ok && with_v6) {
          ok = db.add_ipv6(v6(0, 0, 0), texts("-", "v6zero", "-"), error) &&
               db.add_ipv6(v6(0x20, 0x01, 0), texts("NL", "v6doc", "TOR"), error) &&
               db.add_ipv6(v6(0x24, 0x00, 0), texts("FR", "v6cb", "DCH"), error);
        }
        std::vector<uint8_t> bytes;
        // build runs only when all rows were added; either way error is what gets printed.
        if (!ok || !db.build(bytes, error)) {
          std::fprintf(stderr, "make_seeds: %s\n", error.c_str());
          return false;
        }
        std::string input(bytes.begin(), bytes.end());
        // The database bytes may contain newlines themselves, but no address text does, so the
        // address is what follows the last newline.
        input += '\n';
        input += addresses[next_address++ % (sizeof addresses / sizeof addresses[0])];
        const std::string name =
            "type" + std::to_string(type) + (with_v6 ? "-v6" : "-v4only") + (with_index ? "-index" : "-noindex");
        if (!save(dir + "/" + name, input)) return false;
        ++count;
      }
    }
  }
  return true;
}

bool write_addresses(const std::string& dir, int& count) {
  static const char* const texts[] = {"1.2.3.4",
                                      "0.0.0.0",
                                      "255.255.255.255",
                                      "01.2.3.4",
                                      "1.2.3",
                                      "1.2.3.4 ",
                                      " 1.2.3.4",
                                      "::",
                                      "::1",
                                      "::ffff:1.2.3.4",
                                      "::ffff:102:304",
                                      "::1.2.3.4",
                                      "2002:102:304::",
                                      "2001:0:0:0:0:0:fefd:fcfb",
                                      "2001::",
                                      "2001:1::1",
                                      "2001:db8::1%eth0",
                                      "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
                                      "0000:0000:0000:0000:0000:ffff:255.255.255.255",
                                      "1:2:3:4:5:6:7:8",
                                      "1::2::3",
                                      "abc",
                                      ""};
  for (const char* t : texts) {
    if (!save(dir + "/address" + std::to_string(count), t)) return false;
    ++count;
  }
  return true;
}

bool write_csvs(const std::string& dir, int& count) {
  struct seed {
    uint8_t flags;
    const char* csv;
  };
  // The type sits in bits 3 to 6, and 15 there lies above the real types 0 to 10. Bits 0 to 2 and
  // bit 7 stay free for the switches that the seeds below add with |.
  const uint8_t auto_type = 15 << 3;
  static const seed seeds[] = {
      {auto_type,
       "ip_from,ip_to,country_short,country_long\n1.0.0.0,1.0.0.255,AU,Australia\n"
       "10.0.0.0,10.255.255.255,US,United States\n"},
      {static_cast<uint8_t>(10 << 3),
       "ip_from,ip_to,country_short,proxy_type,threat\r\n"
       "16777216,16777471,AU,PUB,SPAM\r\n\"2001:db8::\",\"2001:db8::ffff\",NL,\"T\"\"OR\",-\r\n"},
      {static_cast<uint8_t>(auto_type | 0x01 | 0x02),
       "ip_from,ip_to,city,region\n0.0.0.0,255.255.255.255,All,Any\n1.2.3.0,1.2.3.255,One,Two\n"},
      {static_cast<uint8_t>(auto_type | 0x04), "ip_from,ip_to,unknown,isp\n::,ffff::,x,Net\n"},
      {static_cast<uint8_t>(auto_type | 0x80), "1.0.0.0,1.0.0.255,AU,Australia,Queensland,VPN\n"},
      {static_cast<uint8_t>(3 << 3), "ip_from,ip_to,country_short\n5.0.0.0,4.0.0.0,XX\n"},
  };
  for (const seed& s : seeds) {
    std::string input(1, static_cast<char>(s.flags));
    input += s.csv;
    if (!save(dir + "/csv" + std::to_string(count), input)) return false;
    ++count;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds FOLDER\n");
    return 2;
  }
  const std::string top = argv[1];
  // The empty entry comes first so that the top folder exists before its subfolders. mkdir makes
  // one level only, so the parent of FOLDER must exist already; EEXIST is accepted so that the
  // program can run again on the same folder.
  for (const char* sub : {"", "/fuzz_database", "/fuzz_address", "/fuzz_csv"}) {
    const std::string path = top + sub;
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
      std::perror(path.c_str());
      return 1;
    }
  }
  int databases = 0;
  int addresses = 0;
  int csvs = 0;
  if (!write_databases(top + "/fuzz_database", databases) || !write_addresses(top + "/fuzz_address", addresses) ||
      !write_csvs(top + "/fuzz_csv", csvs)) {
    std::fprintf(stderr, "make_seeds: could not write the seeds into %s\n", top.c_str());
    return 1;
  }
  std::printf("%d database seeds, %d address seeds, %d CSV seeds\n", databases, addresses, csvs);
  return 0;
}
