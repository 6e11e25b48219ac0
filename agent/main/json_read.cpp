// The one place where Boost.JSON is compiled.
#include <boost/json/src.hpp>

#include "agent/main/json_read.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <string>

#include "agent/main/http.hpp"
#include "agent/main/json_surrogates.hpp"

namespace qv {

namespace {

namespace json = boost::json;
using json::error_code;

// Longer member names cannot name any field.
constexpr std::size_t kMaxName = 64;

// Turns basic_parser events into JsonFields calls. Only values at depth 1 whose key named a field
// reach fields, and deeper values only move depth up and down. The size limits set to the maximum
// leave sizes unbounded for the parser.
struct Handler {
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  JsonFields& fields;
  JsonObjectReader::Top top = JsonObjectReader::Top::None;
  int depth = 0;
  std::string name;
  bool nameTooLong = false;
  // The field of the member being read, set by each key at depth 1. A value's
  // end leaves it: what comes next at that depth is a key or the object's end.
  int current = -1;
  bool inString = false;
  bool refused = false;

  explicit Handler(JsonFields& f) : fields(f) {}

  // Returning false with an error set makes write_some stop. refused records that the stop came
  // from here.
  bool fail(error_code& ec) {
    refused = true;
    ec = json::error::syntax;
    return false;
  }
  // A scalar or container value begins at the current depth.
  bool atTop(JsonObjectReader::Top t, error_code& ec) {
    // Only the top-level value's kind is recorded. A top-level string, number, bool or array fails
    // at once. A top-level null is recorded and accepted, so the caller checks top().
    if (depth != 0) return true;
    top = t;
    if (t == JsonObjectReader::Top::Other) return fail(ec);
    return true;
  }
  // current is -1 for an unknown name or one too long, so that member's value is skipped.
  bool member() const { return depth == 1 && current >= 0; }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code& ec) {
    if (!atTop(JsonObjectReader::Top::Object, ec)) return false;
    // For an object or array under a field, fields.other decides. If it accepts, the contents pass
    // without further calls, since depth is then above 1.
    if (member() && !fields.other(current)) return fail(ec);
    ++depth;
    return true;
  }
  bool on_object_end(std::size_t, error_code&) {
    --depth;
    return true;
  }
  bool on_array_begin(error_code& ec) {
    if (!atTop(JsonObjectReader::Top::Other, ec)) return false;
    if (member() && !fields.other(current)) return fail(ec);
    ++depth;
    return true;
  }
  bool on_array_end(std::size_t, error_code&) {
    --depth;
    return true;
  }
  bool on_key_part(json::string_view s, std::size_t, error_code&) {
    if (depth != 1) return true;
    // A name is gathered only up to kMaxName bytes. A 65-byte name sets nameTooLong and selects
    // field -1.
    if (!nameTooLong) {
      if (name.size() + s.size() > kMaxName)
        nameTooLong = true;
      else
        name.append(s.data(), s.size());
    }
    return true;
  }
  bool on_key(json::string_view s, std::size_t n, error_code& ec) {
    if (depth != 1) return true;
    on_key_part(s, n, ec);
    // Name and flag are reset here, so the next key starts empty.
    current = nameTooLong ? -1 : fields.field(name);
    name.clear();
    nameTooLong = false;
    return true;
  }
  bool on_string_part(json::string_view s, std::size_t, error_code& ec) {
    if (!atTop(JsonObjectReader::Top::Other, ec)) return false;
    if (!member()) return true;
    // inString makes stringBegin run once per string even when it arrives in parts. Empty parts
    // are not forwarded, so "" gives only stringBegin and then stringEnd.
    if (!inString) {
      inString = true;
      if (!fields.stringBegin(current)) return fail(ec);
    }
    if (!s.empty() && !fields.stringPart(current, std::string_view(s.data(), s.size()))) return fail(ec);
    return true;
  }
  bool on_string(json::string_view s, std::size_t n, error_code& ec) {
    if (!on_string_part(s, n, ec)) return false;
    if (!member()) return true;
    inString = false;
    if (!fields.stringEnd(current)) return fail(ec);
    return true;
  }
  // A number's text, for those that arrive in parts.
  std::string numberText;
  bool on_number_part(json::string_view s, error_code&) {
    numberText.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t v, json::string_view, error_code& ec) {
    // Parts already gathered belong to this number and are dropped, because the parser delivers
    // the value itself.
    numberText.clear();
    if (!atTop(JsonObjectReader::Top::Other, ec)) return false;
    if (member() && !fields.integer(current, v)) return fail(ec);
    return true;
  }
  bool on_uint64(std::uint64_t v, json::string_view, error_code& ec) {
    numberText.clear();
    if (!atTop(JsonObjectReader::Top::Other, ec)) return false;
    // Only integers above INT64_MAX arrive here, passed on as double with exact true. For example
    // 18446744073709551615 becomes 2^64.
    if (member() && !fields.number(current, double(v), true)) return fail(ec);
    return true;
  }
  bool on_double(double v, json::string_view s, error_code& ec) {
    // The swap leaves numberText empty for the next number.
    numberText.append(s.data(), s.size());
    std::string text;
    text.swap(numberText);
    if (!atTop(JsonObjectReader::Top::Other, ec)) return false;
    // The parser's own conversion can be one unit in the last place off; the
    // text's, correctly rounded, is what a width in millimetres needs.
    double exactValue = 0;
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), exactValue);
    // The parser's v is replaced only when the whole text converts.
    if (err == std::errc() && end == text.data() + text.size()) v = exactValue;
    // Integers beyond 64 bits also arrive here; the text tells them apart.
    bool exact = text.find_first_of(".eE") == std::string::npos;
    if (member() && !fields.number(current, v, exact)) return fail(ec);
    return true;
  }
  bool on_bool(bool, error_code& ec) {
    if (!atTop(JsonObjectReader::Top::Other, ec)) return false;
    if (member() && !fields.other(current)) return fail(ec);
    return true;
  }
  bool on_null(error_code& ec) {
    if (!atTop(JsonObjectReader::Top::Null, ec)) return false;
    if (member() && !fields.null(current)) return fail(ec);
    return true;
  }
  bool on_comment_part(json::string_view, error_code&) { return true; }
  bool on_comment(json::string_view, error_code&) { return true; }
};

json::parse_options options() {
  json::parse_options o;
  o.max_depth = 10000;
  // Invalid UTF-8 is let through so that stringPart sees the bytes as sent.
  o.allow_invalid_utf8 = true;
  return o;
}

}  // namespace

// The mender rewrites each piece before the parser sees it, and the parser's handler holds the
// fields reference.
struct JsonObjectReader::Impl {
  SurrogateMender mender;
  json::basic_parser<Handler> parser;
  bool failed = false;
  explicit Impl(JsonFields& f) : parser(options(), f) {}
};

JsonObjectReader::JsonObjectReader(JsonFields& fields) : impl_(std::make_unique<Impl>(fields)) {}
JsonObjectReader::~JsonObjectReader() = default;

std::size_t JsonObjectReader::write(const char* data, std::size_t size, bool more) {
  // After a failure or a complete value, nothing more is taken.
  if (impl_->failed || impl_->parser.done()) return 0;
  std::size_t heldBefore = impl_->mender.held();
  std::string_view text = impl_->mender.mend(std::string_view(data, size), more);
  error_code ec;
  std::size_t n = impl_->parser.write_some(more, text.data(), text.size(), ec);
  if (ec) impl_->failed = true;
  // In terms of this call's text: the bytes held from before come first.
  return n > heldBefore ? n - heldBefore : 0;
}

// A value counts as done only if nothing failed; a refusal also ends parsing.
bool JsonObjectReader::done() const { return impl_->parser.done() && !impl_->failed; }
bool JsonObjectReader::failed() const { return impl_->failed; }
JsonObjectReader::Top JsonObjectReader::top() const { return impl_->parser.handler().top; }

}  // namespace qv
