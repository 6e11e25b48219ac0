#include "agent/main/dll_search.hpp"

namespace qv {

// libcups is opened by its soname through the system's loader paths.
void restrictDllSearch() {}

}  // namespace qv
