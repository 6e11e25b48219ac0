// Process entry: "-child" as the first argument makes the service process;
// anything else the supervisor.
#include <cstring>

#include "agent/main/crash.hpp"
#include "agent/main/dll_search.hpp"
#include "agent/main/log.hpp"
#include "agent/main/service.hpp"
#include "agent/main/supervisor.hpp"

int main(int argc, char** argv) {
  qv::restrictDllSearch();
  qv::setupLog();
  qv::armCrashGuards();
  if (argc > 1 && std::strcmp(argv[1], "-child") == 0) qv::serve();
  return qv::supervise();
}
