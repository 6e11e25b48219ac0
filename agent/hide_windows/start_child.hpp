#pragma once
// Starting the service process: the program's own executable with the single
// argument "-child", hidden and without a console, standard streams on the
// null device; then waiting for its end.
#include <cstdint>
#include <string>

namespace qv {

struct ChildEnd {
  bool started = false;
  std::string startError;  // the platform's message when it could not be started
  bool signaled = false;   // ended by a signal (not on Windows)
  int signal = 0;
  std::uint32_t code = 0;  // exit code
};

// The path of the running executable; "" when it cannot be read.
std::string selfPath();

// Starts exe with the argument "-child" and waits until it has ended.
ChildEnd runChild(const std::string& exe);

}  // namespace qv
