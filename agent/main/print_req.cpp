/*
 * Parses a print request's JSON body as it arrives. JsonObjectReader drives the PrintFields
 * callbacks, which fill a printReq field by field. The raw and png strings pass piece by piece
 * through a Base64Decoder straight into their content's bytes. PrintReqReader wraps both, counts
 * bytes against kBodyLimit, and its finish tells whether the top value was an object or null.
 */
#include "agent/main/print_req.hpp"

#include <algorithm>
#include <optional>

#include "agent/main/base64.hpp"
#include "agent/main/json_fields.hpp"
#include "agent/main/json_read.hpp"
#include "agent/win/utf8.hpp"

namespace qv {

namespace {

// The order must match the names given to matchField, since field returns an index into that list.
enum Field { kPrinter, kDoc, kRaw, kPng, kMM, kCopies };

class PrintFields : public JsonFields {
public:
  PrintFields(printReq& r, std::size_t sizeHint) : r_(r), sizeHint_(sizeHint) {}

  int field(std::string_view name) override {
    return matchField(name, {"printer", "doc", "raw", "png", "mm", "copies"});
  }
  bool stringBegin(int f) override {
    switch (f) {
      case kPrinter: r_.Printer.clear(); return true;
      case kDoc: r_.Doc.clear(); return true;
      case kRaw:
      case kPng:
        // reset drops content from an earlier key of the same name. A declared length of 1000 then
        // reserves 1000/4*3+3 = 753 bytes.
        reset(f);
        // The most a body of the declared length can decode to.
        if (sizeHint_) content(f).bytes.reserve(std::min(sizeHint_, kBodyLimit) / 4 * 3 + 3);
        decoder_.emplace(content(f).bytes);
        return true;
      default: return false;
    }
  }
  bool stringPart(int f, std::string_view part) override {
    switch (f) {
      case kPrinter: r_.Printer.append(part); return true;
      case kDoc: r_.Doc.append(part); return true;
      default:
        // given is set only when a piece arrives, so an empty string leaves given false and valid
        // true.
        content(f).given = true;
        decoder_->feed(part);
        return true;
    }
  }
  bool stringEnd(int f) override {
    switch (f) {
      case kPrinter: r_.Printer = fixUtf8(r_.Printer); return true;
      case kDoc: r_.Doc = fixUtf8(r_.Doc); return true;
      default:
        // Invalid base64 clears the bytes, so no partial content is kept.
        content(f).valid = decoder_->finish();
        if (!content(f).valid) content(f).bytes.clear();
        decoder_.reset();
        return true;
    }
  }
  bool integer(int f, std::int64_t v) override {
    if (f == kCopies) r_.Copies = v;
    if (f == kMM) r_.MM = static_cast<double>(v);
    // Any other field with an integer value fails the parse.
    return f == kCopies || f == kMM;
  }
  bool number(int f, double v, bool) override {
    if (f != kMM) return false;  // copies only as an integer within 64 bits
    r_.MM = v;
    return true;
  }
  // null restores a field's default: empty text, no content, or 0.
  bool null(int f) override {
    switch (f) {
      case kPrinter: r_.Printer.clear(); break;
      case kDoc: r_.Doc.clear(); break;
      case kRaw:
      case kPng: reset(f); break;
      case kMM: r_.MM = 0; break;
      case kCopies: r_.Copies = 0; break;
    }
    return true;
  }
  // Any value reported through other fails the parse, whatever the field.
  bool other(int) override { return false; }

private:
  Content& content(int f) { return f == kRaw ? r_.Raw : r_.Png; }
  void reset(int f) {
    Content& c = content(f);
    c.given = false;
    c.valid = true;
    // Swapping with an empty string releases the capacity, not just the length.
    std::string().swap(c.bytes);
  }

  printReq& r_;
  std::optional<Base64Decoder> decoder_;
  std::size_t sizeHint_;
};

}  // namespace

struct PrintReqReader::Impl {
  PrintFields fields;
  JsonObjectReader reader;
  std::size_t fed = 0;
  Impl(printReq& r, std::size_t sizeHint) : fields(r, sizeHint), reader(fields) {}
};

PrintReqReader::PrintReqReader(printReq& out, std::size_t sizeHint)
    : impl_(std::make_unique<Impl>(out, sizeHint)) {}
PrintReqReader::~PrintReqReader() = default;

bool PrintReqReader::feed(std::string_view piece) {
  auto& r = impl_->reader;
  // Once the limit is met nothing more is taken. With 25,165,000 bytes already fed, a 2,000-byte
  // piece gives only 824, and feed then returns false.
  if (r.done() || r.failed() || impl_->fed >= kBodyLimit) return false;
  std::size_t take = std::min(piece.size(), kBodyLimit - impl_->fed);
  r.write(piece.data(), take, true);
  impl_->fed += take;
  return !r.done() && !r.failed() && impl_->fed < kBodyLimit;
}

bool PrintReqReader::finish() {
  auto& r = impl_->reader;
  // An empty final write tells the reader the input has ended, so it completes or fails a value
  // still open.
  if (!r.done() && !r.failed()) r.write(nullptr, 0, false);
  if (!r.done()) return false;
  auto top = r.top();
  // A body of just null is accepted and leaves the request at its defaults.
  return top == JsonObjectReader::Top::Object || top == JsonObjectReader::Top::Null;
}

bool readPrintReq(Body& body, printReq& out, std::size_t sizeHint) {
  PrintReqReader reader(out, sizeHint);
  Err err;
  for (;;) {
    std::string_view piece = body.next(err);
    if (err) return false;
    // An empty piece ends the body. A false from feed means nothing more is wanted, and finish
    // decides the outcome.
    if (piece.empty() || !reader.feed(piece)) break;
  }
  return reader.finish();
}

bool decodePrintReq(std::string_view body, printReq& out) {
  PrintReqReader reader(out);
  // feed's result is not needed here; finish reports the outcome either way.
  reader.feed(body);
  return reader.finish();
}

}  // namespace qv
