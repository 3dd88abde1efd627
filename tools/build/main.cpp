// vorlaxen-build: CSV address ranges to a database file.
#include <iostream>

#include "build_tool.h"
#include "output_file.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  // An interrupted build leaves no temporary file behind.
  vorlaxen::writer::remove_temporary_on_signals();
  std::vector<std::string> args(argv + 1, argv + argc);
  return vorlaxen::build::run(args, std::cout, std::cerr);
}
