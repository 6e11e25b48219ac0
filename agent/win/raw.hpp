#pragma once
// RAW print jobs: bytes sent unchanged to a printer as one spooler document.
#include <cstdint>
#include <string_view>
#include <utility>

#include "agent/win/err.hpp"
#include "agent/win/result.hpp"
#include "agent/win/platform.hpp"
#include "agent/win/watch.hpp"

namespace qv {

// The one not-found error ("not_found"); every failure of openPrinter wraps it.
const Err& notFound();

// Opens a printer by name; on failure an error that is the not-found error.
Err openPrinter(Platform& p, std::string_view name, Handle& printer);

// The refusal of a printer whose port asks for a file name (the error
// "printer asks for a file name"), or that is offline or paused: its word as
// the Result's Problem and the error "printer <word>". Other words, or none,
// let a job go on (false).
bool refused(Platform& p, Handle printer, std::pair<Result, Err>& refusal);

// Sends data, repeated copies times back to back, as one RAW document, then
// watches the job. The repetition is written straight from data: the
// WritePrinter calls are those a buffer of all copies would give, chunks of at
// most 65536 bytes that may cross from one copy into the next.
std::pair<Result, Err> printRaw(Platform& p, std::string_view printer, std::string_view doc, std::string_view data,
                                std::int64_t copies = 1, const Waiter& waiter = Waiter::real());

}  // namespace qv
