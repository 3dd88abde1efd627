// This executable runs the mode-parametrized suites in the modes that keep
// their image in the process.
#include "support.h"

namespace vorlaxen::test {
const std::vector<int32_t>& test_modes() {
  static const std::vector<int32_t> modes = {LOOKUP_FILE_IO, LOOKUP_CACHE_MEMORY};
  return modes;
}
void clear_shared_area() {}
}  // namespace vorlaxen::test
