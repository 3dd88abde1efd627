// Writes a synthetic type 10 database with the given row counts:
//   vorlaxen_write_synthetic FILE IPV4_ROWS IPV6_ROWS
#include <cstdio>
#include <cstdlib>
#include <string>

#include "synthetic.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s FILE IPV4_ROWS IPV6_ROWS\n", argv[0]);
    return 2;
  }
  std::string error;
  if (!vorlaxen::bench::write_synthetic_database(argv[1], error, std::strtoull(argv[2], nullptr, 10),
                                                 std::strtoull(argv[3], nullptr, 10))) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    return 1;
  }
  return 0;
}
