// Process entry: "-child" as the first argument makes the service process.
#include <cstring>

#include "agent/main/service.hpp"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "-child") == 0) qv::serve();
  // Until the supervisor exists, the program serves in this process.
  qv::serve();
}
