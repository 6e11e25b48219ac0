#pragma once
// The body of a print request, decoded as it streams in: the base64 content
// is decoded piece by piece, so its text is never held whole beside its bytes.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "agent/main/http.hpp"

namespace qv {

// Base64 content as the request carried it.
struct Content {
  bool given = false;  // the text was non-empty
  bool valid = true;   // the text was valid base64
  std::string bytes;   // what it decodes to
};

struct printReq {
  std::string Printer;
  std::string Doc;
  Content Raw;
  Content Png;
  double MM = 0;
  std::int64_t Copies = 0;
};

// The JSON reader sees no byte beyond this.
inline constexpr std::size_t kBodyLimit = 25'165'824;

class PrintReqReader {
public:
  // sizeHint: the body's declared length, if known; the decoded content's
  // room is taken once from it (untouched until written), not grown by copies.
  explicit PrintReqReader(printReq& out, std::size_t sizeHint = 0);
  ~PrintReqReader();
  // Takes more of the body; false once nothing more is needed (the value is
  // complete, has failed, or the limit is reached).
  bool feed(std::string_view piece);
  // After the last piece: whether the body decoded into a print request.
  bool finish();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Reads the request's body into a print request; false when it does not decode.
bool readPrintReq(Body& body, printReq& out, std::size_t sizeHint = 0);
// The same for a body held whole.
bool decodePrintReq(std::string_view body, printReq& out);

}  // namespace qv
