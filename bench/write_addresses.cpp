// Writes the benchmark's address list for the PHP scripts:
//   vorlaxen_write_addresses DIR   ->  DIR/ipv4.txt, DIR/ipv6.txt
#include <cstdio>
#include <string>

#include "addresses.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  for (const auto& [name, list] :
       {std::pair{"ipv4.txt", vorlaxen::bench::random_ipv4()}, std::pair{"ipv6.txt", vorlaxen::bench::random_ipv6()}}) {
    FILE* f = std::fopen((dir + "/" + name).c_str(), "w");
    if (f == nullptr) return 1;
    for (const auto& a : list) std::fprintf(f, "%s\n", a.c_str());
    if (std::fclose(f) != 0) return 1;
  }
  return 0;
}
