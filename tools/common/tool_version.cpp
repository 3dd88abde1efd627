/*
 * Turns the library's packed version number into a tool's --version line: 30200 gives 3, 2 and 0.
 */
#include "tool_version.h"

#include "vorlaxen.h"

namespace vorlaxen::tools {

std::string version_line(const char* tool) {
  const uint32_t v = db_api_version();  // major * 10000 + minor * 100 + release
  return std::string(tool) + " " + std::to_string(v / 10000) + "." + std::to_string(v / 100 % 100) + "." +
         std::to_string(v % 100) + "\n";
}

}  // namespace vorlaxen::tools
