#pragma once
#include <string>

namespace qv {

// The outcome record of print calls and of most replies. The job functions
// fill the first four fields (the job outcome); Error holds the reply code.
struct Result {
  bool OK = false;
  bool Queued = false;
  std::string Problem;  // a printer problem word
  bool Cancelled = false;
  std::string Error;
};

}  // namespace qv
