/*
 * Lists the spooler's local and connected printers, reads one open printer's state, turns its
 * attribute and status bits into a short problem word, and tells whether a port list makes the
 * spooler ask for a file name. listPrinters and printerState both query level 2 in two calls: the
 * first, with no buffer, learns the size, and the second fills an 8-byte aligned RecordBuffer.
 * Each printerInfo2 is then copied out with memcpy, and its UTF-16 strings are converted with u16.
 * listPrinters also calls defaultPrinter and marks the entry whose name matches it exactly.
 */
#include "agent/win/printers.hpp"

#include <algorithm>
#include <cstring>

#include "agent/win/wide.hpp"

namespace qv {

namespace {

// A buffer aligned for the records the spooler writes into it.
struct RecordBuffer {
  // Rounds the byte count up to whole 8-byte words so that the records' pointer fields are
  // aligned; for example, 137 bytes become 18 words, or 144 bytes.
  explicit RecordBuffer(std::uint32_t size) : words((size + 7) / 8) {}
  unsigned char* data() { return reinterpret_cast<unsigned char*>(words.data()); }
  std::vector<std::uint64_t> words;
};

}  // namespace

// The order of the tests sets the priority: a printer that is both offline and out of paper
// reports "offline". Bits not tested here, such as no toner, give "".
std::string problemWord(std::uint32_t attributes, std::uint32_t status) {
  if (attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE) return "offline";
  if (status & (PRINTER_STATUS_OFFLINE | PRINTER_STATUS_NOT_AVAILABLE)) return "offline";
  if (status & (PRINTER_STATUS_PAPER_OUT | PRINTER_STATUS_PAPER_PROBLEM)) return "paper";
  if (status & PRINTER_STATUS_PAPER_JAM) return "jam";
  if (status & PRINTER_STATUS_DOOR_OPEN) return "door";
  if (status & PRINTER_STATUS_PAUSED) return "paused";
  if (status & (PRINTER_STATUS_ERROR | PRINTER_STATUS_USER_INTERVENTION)) return "error";
  return "";
}

std::string defaultPrinter(Platform& p) {
  char16_t buf[512] = {};
  std::uint32_t size = 512;
  // A zero r means the call failed, whether because there is no default or because 512 units were
  // too few, and the result is then "".
  if (p.GetDefaultPrinterW(buf, &size).r == 0) return "";
  // Forces a terminator even when the call filled all 512 units.
  buf[511] = 0;
  return u16(buf);
}

Err listPrinters(Platform& p, std::vector<Printer>& out) {
  out.clear();
  const std::uint32_t flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
  std::uint32_t needed = 0, count = 0;
  // This call only learns the size. When needed stays 0 there is nothing to list, so out stays
  // empty and no error is returned.
  p.EnumPrintersW(flags, nullptr, 2, nullptr, 0, &needed, &count);
  if (needed == 0) return {};
  RecordBuffer buf(needed);
  Ret r = p.EnumPrintersW(flags, nullptr, 2, buf.data(), needed, &needed, &count);
  if (r.r == 0) return Err(p.errorText(r.err));
  std::string def = defaultPrinter(p);
  // Never read past the buffer, whatever the count says.
  std::size_t n = std::min<std::size_t>(count, buf.words.size() * 8 / sizeof(printerInfo2));
  for (std::size_t i = 0; i < n; ++i) {
    printerInfo2 rec;
    // The copied record's string pointers still point into buf, so every u16 read must happen
    // while buf is alive.
    std::memcpy(&rec, buf.data() + i * sizeof rec, sizeof rec);
    Printer pr;
    pr.Name = u16(rec.pPrinterName);
    pr.Driver = u16(rec.pDriverName);
    pr.Port = u16(rec.pPortName);
    pr.Jobs = rec.cJobs;
    pr.Problem = problemWord(rec.Attributes, rec.Status);
    // The comparison is exact and case-sensitive. When defaultPrinter gives "", only a printer
    // with an empty name would match.
    pr.Default = pr.Name == def;
    out.push_back(std::move(pr));
  }
  return {};
}

PrinterState printerState(Platform& p, Handle printer) {
  std::uint32_t needed = 0;
  p.GetPrinterW(printer, 2, nullptr, 0, &needed);
  if (needed == 0) return {};
  // Room for one record at least, whatever size was asked for.
  RecordBuffer buf(std::max<std::uint32_t>(needed, sizeof(printerInfo2)));
  if (p.GetPrinterW(printer, 2, buf.data(), needed, &needed).r == 0) return {};
  printerInfo2 rec;
  std::memcpy(&rec, buf.data(), sizeof rec);
  return {problemWord(rec.Attributes, rec.Status), u16(rec.pPortName)};
}

std::string printerProblem(Platform& p, Handle printer) { return printerState(p, printer).Problem; }

bool asksForFileName(std::string_view ports) {
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
  };
  auto endsWith = [](const std::string& s, std::string_view end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
  };
  std::string all = lower(ports);
  // The test uses <= so that the segment after the last comma is checked too, including an empty
  // input. For example, "LPT1:, C:\out.PDF" lowers and trims to "c:\out.pdf", which matches
  // ".pdf".
  for (std::size_t at = 0; at <= all.size();) {
    std::size_t comma = all.find(',', at);
    if (comma == std::string::npos) comma = all.size();
    std::string port = all.substr(at, comma - at);
    while (!port.empty() && port.front() == ' ') port.erase(0, 1);
    while (!port.empty() && port.back() == ' ') port.pop_back();
    if (port == "portprompt:" || port == "file:" || port == "shrfax:" || endsWith(port, ".pdf") ||
        endsWith(port, ".xps") || endsWith(port, ".prn"))
      return true;
    at = comma + 1;
  }
  return false;
}

}  // namespace qv
