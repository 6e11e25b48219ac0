/*
 * Turns a print request into a job and its outcome into a Result. printRoute checks the method and
 * key, then streams the body into a printReq through readPrintReq. doPrint validates the content,
 * takes a process-wide lock and prints either raw bytes or a decoded PNG. Failures become short
 * codes in Error.
 */
#include "agent/main/print.hpp"

#include <algorithm>
#include <charconv>
#include <mutex>

#include "agent/main/json_out.hpp"
#include "agent/main/key.hpp"
#include "agent/main/log.hpp"
#include "agent/main/quote.hpp"
#include "agent/main/png.hpp"
#include "agent/win/image_doc.hpp"
#include "agent/win/raw.hpp"

namespace qv {

namespace {

// A request for 80 copies prints 50; a count of 0 or below prints 1.
constexpr std::int64_t kMaxCopies = 50;

std::mutex& printLock() {
  static std::mutex m;
  return m;
}

Result reply(const char* code) {
  Result r;
  r.Error = code;
  return r;
}

}  // namespace

Result doPrint(Platform& p, printReq& req, const Waiter& waiter) {
  if (req.Printer.empty()) return reply("no_printer");
  std::string doc = req.Doc.empty() ? "Quorvane" : req.Doc;
  std::int64_t copies = std::clamp<std::int64_t>(req.Copies, 1, kMaxCopies);

  // The lock is held through decoding and every copy, so a second request waits until this whole
  // job is done.
  std::lock_guard<std::mutex> lock(printLock());
  Result outcome;
  Err err;
  if (req.Raw.given) {
    if (!req.Raw.valid || req.Raw.bytes.empty()) return reply("bad_data");
    std::tie(outcome, err) = printRaw(p, req.Printer, doc, req.Raw.bytes, copies, waiter);
  } else {
    if (!req.Png.given || !req.Png.valid) return reply("bad_data");
    Image img;
    std::string why;
    if (!decodePng(req.Png.bytes, img, why)) return reply("bad_image");
    ImageBits image(std::move(img));
    // Raw data passes copies to printRaw in one call. An image is sent once per copy, stopping at
    // the first error or unsuccessful outcome.
    for (std::int64_t copy = 0; copy < copies; ++copy) {
      std::tie(outcome, err) = printImage(p, req.Printer, doc, image, req.MM, waiter);
      if (err || !outcome.OK) break;
    }
  }
  // not_found goes back without logging. Any other error is logged first; too many pages counts as
  // a bad image.
  if (err) {
    if (err.is(notFound())) return reply("not_found");
    logPrint("print " + quote(req.Printer) + ": " + err.text());
    if (err.is(tooManyPages())) return reply("bad_image");
    if (outcome.Problem.empty()) return reply("failed");
    Result r;
    r.Problem = outcome.Problem;
    r.Error = "problem";
    return r;
  }
  if (!outcome.OK) outcome.Error = "problem";
  return outcome;
}

void printRoute(Platform& p, std::string_view agentKey, Response& res, Request& req, const Waiter& waiter) {
  if (req.method != "POST") {
    res.status = 405;
    return;
  }
  if (!keyOK(agentKey, req)) {
    keyReply(res);
    return;
  }
  printReq pr;
  std::size_t declared = 0;
  std::string_view length = req.header("Content-Length");
  // When the header is missing or not a number, from_chars leaves declared at 0, so no room is
  // reserved.
  std::from_chars(length.data(), length.data() + length.size(), declared);
  if (!req.body || !readPrintReq(*req.body, pr, declared)) {
    jsonOut(res, reply("bad_data"));
    return;
  }
  jsonOut(res, doPrint(p, pr, waiter));
}

}  // namespace qv
