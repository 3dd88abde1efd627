// vorlaxen-build: CSV address ranges to a database file.
#include <iostream>

#include "build_tool.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  return vorlaxen::build::run(args, std::cout, std::cerr);
}
