/*
 * Sends bytes to a printer as one RAW spooler document. The printer is opened, a PrinterCloser is
 * placed on it, and a printer that refused() turns down is given up. Otherwise the document and
 * page are started, the data is written copies times in chunks, and the page and document are
 * ended. Last, watchJob follows the job until it has printed, stays queued or is cancelled.
 */
#include "agent/win/raw.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "agent/win/printers.hpp"
#include "agent/win/wide.hpp"

namespace qv {

namespace {

// The most bytes passed to one WritePrinter call.
constexpr std::size_t kChunk = 65536;

// Closes the printer handle on every way out, last of all.
class PrinterCloser {
public:
  PrinterCloser(Platform& p, Handle h) : p_(p), h_(h) {}
  // Built right after a successful open, so it runs on every later return, after the End calls.
  ~PrinterCloser() { p_.ClosePrinter(h_); }

private:
  Platform& p_;
  Handle h_;
};

}  // namespace

const Err& notFound() {
  // A function-local static: one instance, built on first use.
  static const Err e("not_found");
  return e;
}

Err openPrinter(Platform& p, std::string_view name, Handle& printer) {
  WStr n = w(name);
  Handle h = 0;
  Ret r = p.OpenPrinterW(n.get(), &h, nullptr);
  // On failure, printer is left unchanged.
  if (r.r == 0) return Err::wrap(notFound(), p.errorText(r.err));
  printer = h;
  return {};
}

bool refused(Platform& p, Handle printer, std::pair<Result, Err>& refusal) {
  PrinterState state = printerState(p, printer);
  // The file-name test runs first, so a file port that is also offline gets the file-name error
  // with an empty Problem.
  if (asksForFileName(state.Port)) {
    // Its save or fax dialog would have no owner in the hidden service process
    // and never return, holding the print lock for ever.
    refusal = {Result{}, Err("printer asks for a file name")};
    return true;
  }
  const std::string& word = state.Problem;
  // Only offline and paused refuse the job. Paper, jam and other words let it spool, and watchJob
  // deals with trouble once the job is running.
  if (word != "offline" && word != "paused") return false;
  refusal.first = Result{};
  refusal.first.Problem = word;
  refusal.second = Err("printer " + word);
  return true;
}

std::pair<Result, Err> printRaw(Platform& p, std::string_view printer, std::string_view doc, std::string_view data,
                                std::int64_t copies, const Waiter& waiter) {
  Handle h = 0;
  if (Err e = openPrinter(p, printer, h)) return {Result{}, e};
  PrinterCloser closer(p, h);

  std::pair<Result, Err> refusal;
  if (refused(p, h, refusal)) return refusal;

  WStr docName = w(doc);
  WStr datatype = w("RAW");
  docInfo1 info{docName.get(), nullptr, datatype.get()};
  Ret started = p.StartDocPrinterW(h, 1, &info);
  if (started.r == 0) return {Result{}, Err("StartDocPrinter: " + p.errorText(started.err))};
  // A nonzero r is the new job's id, which watchJob follows.
  auto jobId = static_cast<std::uint32_t>(started.r);
  p.StartPagePrinter(h);

  // With empty data, total is 0 and the loop never runs: the document is started and ended with no
  // bytes written, and then still watched.
  const std::uint64_t n = data.size();
  // A copies value below 1 counts as one. For example, 100000 bytes and 2 copies give a total of
  // 200000.
  const std::uint64_t total = n * static_cast<std::uint64_t>(std::max<std::int64_t>(copies, 1));
  std::vector<char> scratch;  // only for chunks that cross from one copy into the next
  for (std::uint64_t off = 0; off < total;) {
    std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(total - off, kChunk));
    std::size_t at = static_cast<std::size_t>(off % n);
    const char* chunk = data.data() + at;
    // For example, with n = 100000 and off = 65536, at is 65536 and count is 65536, so the chunk
    // crosses into the next copy. scratch then takes 34464 bytes from offset 65536 and 31072 bytes
    // from offset 0.
    if (at + count > n) {
      scratch.resize(kChunk);
      for (std::size_t filled = 0; filled < count;) {
        std::size_t from = (at + filled) % n;
        std::size_t take = std::min<std::size_t>(count - filled, n - from);
        std::memcpy(scratch.data() + filled, data.data() + from, take);
        filled += take;
      }
      chunk = scratch.data();
    }
    std::uint32_t written = 0;
    Ret r = p.WritePrinter(h, chunk, static_cast<std::uint32_t>(count), &written);
    // Zero bytes written counts as a failure, so the loop cannot spin without progress. The page
    // and document are still ended before returning.
    if (r.r == 0 || written == 0) {
      p.EndPagePrinter(h);
      p.EndDocPrinter(h);
      return {Result{}, Err("WritePrinter: " + p.errorText(r.err))};
    }
    // A partial write advances off only by what was taken, so the next chunk starts from there.
    off += std::min<std::uint64_t>(written, count);
  }
  p.EndPagePrinter(h);
  p.EndDocPrinter(h);
  return {watchJob(p, h, jobId, waiter), Err()};
}

}  // namespace qv
