#include <windows.h>

#include "agent/main/dll_search.hpp"

namespace qv {

void restrictDllSearch() { SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }

}  // namespace qv
