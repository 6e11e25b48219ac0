#pragma once
// The printer list and the reading of a printer's state into a problem word.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/win/err.hpp"
#include "agent/win/platform.hpp"

namespace qv {

struct Printer {
  std::string Name;
  std::string Driver;
  std::string Port;
  std::int64_t Jobs = 0;
  std::string Problem;
  bool Default = false;
};

// The local and connected printers in the spooler's order.
Err listPrinters(Platform& p, std::vector<Printer>& out);
// The user's default printer, or "" when there is none or it cannot be read.
std::string defaultPrinter(Platform& p);
// The open printer's problem word and port; both "" when they cannot be read.
struct PrinterState {
  std::string Problem;
  std::string Port;
};
PrinterState printerState(Platform& p, Handle printer);
// The open printer's problem word; "" when it is fine or cannot be read.
std::string printerProblem(Platform& p, Handle printer);
// Whether printing to the port makes the spooler ask for a file name in a
// dialog: "PORTPROMPT:", "FILE:", "SHRFAX:", or a file path ending in .pdf,
// .xps or .prn (letter case aside; a pooled printer's ports are a list).
bool asksForFileName(std::string_view port);
// The first matching row of the status table: "offline", "paper", "jam",
// "door", "paused", "error" or "".
std::string problemWord(std::uint32_t attributes, std::uint32_t status);

}  // namespace qv
