/*
 * Builds the bytes of a level-2 printer query from PrinterRecords: an array of printerInfo2,
 * followed by the NUL-terminated UTF-16 strings that the records point into. printerInfo2Size and
 * packPrinterInfo2 must agree on this layout, because the buffer is sized by the one and filled by
 * the other.
 */
#include "agent/win/records.hpp"

#include <cstring>

#include "agent/win/wide.hpp"

namespace qv {

namespace {

std::u16string utf16(const std::string& s) {
  WStr ws = w(s);
  // A null WStr, as w gives for text containing a NUL, becomes an empty string.
  return ws.null() ? std::u16string() : ws.str();
}

}  // namespace

std::uint32_t printerInfo2Size(const std::vector<PrinterRecord>& printers) {
  std::size_t size = printers.size() * sizeof(printerInfo2);
  for (const auto& p : printers)
    size += (utf16(p.name).size() + utf16(p.driver).size() + utf16(p.port).size() + 3) * sizeof(char16_t);
  return static_cast<std::uint32_t>(size);
}

void packPrinterInfo2(const std::vector<PrinterRecord>& printers, unsigned char* buf) {
  auto* records = reinterpret_cast<printerInfo2*>(buf);
  auto* strings = reinterpret_cast<char16_t*>(buf + printers.size() * sizeof(printerInfo2));
  auto put = [&](const std::string& s) {
    std::u16string u = utf16(s);
    char16_t* at = strings;
    std::memcpy(at, u.c_str(), (u.size() + 1) * sizeof(char16_t));
    strings += u.size() + 1;
    return at;
  };
  for (std::size_t i = 0; i < printers.size(); ++i) {
    printerInfo2 r{};
    r.pPrinterName = put(printers[i].name);
    r.pDriverName = put(printers[i].driver);
    r.pPortName = put(printers[i].port);
    r.Attributes = printers[i].attributes;
    r.Status = printers[i].status;
    r.cJobs = printers[i].jobs;
    // Every field other than the three strings, Attributes, Status and cJobs stays null or zero.
    std::memcpy(&records[i], &r, sizeof r);
  }
}

}  // namespace qv
