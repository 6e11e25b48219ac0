#pragma once
// Streaming reader for a JSON object whose members fill the fields of a record.
// It is fed the text piece by piece and hands string values over in parts, so
// a large member never has to be held as a whole. Member names match a field
// exactly first, then without regard to ASCII letter case.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace qv {

// What the record makes of the members of the top-level object. Each call
// returns false to fail the decoding (a value of the wrong type, say).
class JsonFields {
public:
  virtual ~JsonFields() = default;
  // The field a member name selects, or -1 for none (the member is skipped).
  virtual int field(std::string_view name) = 0;
  // A string value: begin, then parts (possibly none), then end. Bad UTF-8
  // comes through as it is.
  virtual bool stringBegin(int f) = 0;
  virtual bool stringPart(int f, std::string_view part) = 0;
  virtual bool stringEnd(int f) = 0;
  // An integer written without fraction or exponent that fits 64 bits signed.
  virtual bool integer(int f, std::int64_t v) = 0;
  // Any other number; exact tells whether it was written as an integer.
  virtual bool number(int f, double v, bool exact) = 0;
  virtual bool null(int f) = 0;
  // A boolean, array or object.
  virtual bool other(int f) = 0;
};

class JsonObjectReader {
public:
  enum class Top { None, Object, Null, Other };

  explicit JsonObjectReader(JsonFields& fields);
  ~JsonObjectReader();
  JsonObjectReader(const JsonObjectReader&) = delete;
  JsonObjectReader& operator=(const JsonObjectReader&) = delete;

  // Feeds more text; returns the bytes taken. It takes nothing after the end
  // of the one value. more = false says that no text follows.
  std::size_t write(const char* data, std::size_t size, bool more);
  bool done() const;    // the value is complete
  bool failed() const;  // the text is not well-formed, or a field refused its value
  Top top() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv
