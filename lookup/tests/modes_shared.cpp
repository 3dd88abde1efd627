// This executable runs the mode-parametrized suites in shared-memory mode; its
// tests hold the lock on the machine's one shared area.
#include "support.h"

namespace vorlaxen::test {
const std::vector<int32_t>& test_modes() {
  static const std::vector<int32_t> modes = {LOOKUP_SHARED_MEMORY};
  return modes;
}
void clear_shared_area() { db_delete_shm(); }
}  // namespace vorlaxen::test
