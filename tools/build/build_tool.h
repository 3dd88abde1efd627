// vorlaxen-build: turns CSV address ranges into a database file.
#ifndef VORLAXEN_TOOLS_BUILD_BUILD_TOOL_H
#define VORLAXEN_TOOLS_BUILD_BUILD_TOOL_H

#include <ostream>
#include <string>
#include <vector>

namespace vorlaxen::build {

// Runs the tool with its arguments (the program name left out). Help goes to
// out; progress, the summary and errors go to err. Returns the exit status:
// 0 done, 1 the input or the output failed, 2 bad usage.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace vorlaxen::build

#endif
