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

// The page of an image document: the printer's default media and resolution.
struct Page {
  double widthMM = 210, lengthMM = 297;             // the sheet
  double left = 0, right = 0, top = 0, bottom = 0;  // margins, mm
  int dpiX = 300, dpiY = 300;
};

// The page from a printer's media-col-default (size and margins), else its
// media-default (a PWG name), and printer-resolution-default; what is missing
// or unusable keeps the A4, no margins, 300 dpi above.
Page readPage(ipp_t* response);

}  // namespace qv
