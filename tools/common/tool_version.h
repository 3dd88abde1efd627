// The version that the tools print for --version: the lookup library's, so
// the number is defined once (db_api_version).
#ifndef VORLAXEN_TOOLS_COMMON_TOOL_VERSION_H
#define VORLAXEN_TOOLS_COMMON_TOOL_VERSION_H

#include <string>

namespace vorlaxen::tools {

// "vorlaxen-build 3.2.0\n" for tool "vorlaxen-build".
std::string version_line(const char* tool);

}  // namespace vorlaxen::tools

#endif
