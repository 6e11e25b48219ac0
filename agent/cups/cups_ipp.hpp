#pragma once
// Reading CUPS' IPP answers into the spooler's records. Every text libcups
// hands back may be null (an attribute with an out-of-band value, say) and is
// read as "".
#include <cups/ipp.h>

#include <cstdint>
#include <string>

#include "agent/win/records.hpp"

namespace qv {

// Binds libcups' functions once; false when it or one of them is missing.
bool cupsLoaded();

// A text from libcups: "" for null.
std::string cupsText(const char* s);

// printer-state-reasons and printer-state as the status bits of the Windows
// spooler.
std::uint32_t statusBits(ipp_attribute_t* reasons, int state, bool accepting);

// The printer of the attribute group starting at attr; attr moves past it.
PrinterRecord readPrinter(ipp_t* response, ipp_attribute_t*& attr);

}  // namespace qv
