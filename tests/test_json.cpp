/*
 * Checks the reply JSON writer: how jsonString escapes text and repairs invalid UTF-8, which
 * Result members toJson emits, and the fixed reply that keyReply writes.
 */
#include <gtest/gtest.h>

#include "agent/main/json_out.hpp"

using qv::Result;

TEST(JsonString, EscapesByTheReplyRules) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\x01\x1f\x00", 3), "\"\\u0001\\u001f\\u0000\""},
      {"<a>&", "\"\\u003ca\\u003e\\u0026\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", "\"\\u2028\\u2029\""},
      {"caf\xc3\xa9 \xf0\x9f\x96\xa8", "\"caf\xc3\xa9 \xf0\x9f\x96\xa8\""},
      {"\x7f", "\"\x7f\""},
      {"a\xff" "b", "\"a\\ufffdb\""},
      {"\xc3", "\"\\ufffd\""},                                 // cut sequence
      {"\xe0\x80\x80", "\"\\ufffd\\ufffd\\ufffd\""},           // overlong: each byte
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},           // encoded surrogate
      {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    std::string out;
    qv::jsonString(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// ok is always written; queued, problem, cancelled and error appear only when they are true or
// non-empty, in that order.
TEST(ResultJson, WritesOnlyTheMembersThatAreSet) {
  auto make = [](bool ok, bool queued, std::string problem, bool cancelled, std::string error) {
    Result r;
    r.OK = ok;
    r.Queued = queued;
    r.Problem = std::move(problem);
    r.Cancelled = cancelled;
    r.Error = std::move(error);
    return r;
  };
  EXPECT_EQ(qv::toJson(make(true, false, "", false, "")), "{\"ok\":true}");
  EXPECT_EQ(qv::toJson(make(false, false, "", false, "")), "{\"ok\":false}");
  EXPECT_EQ(qv::toJson(make(true, true, "", false, "")), "{\"ok\":true,\"queued\":true}");
  EXPECT_EQ(qv::toJson(make(false, false, "paper", true, "problem")),
            "{\"ok\":false,\"problem\":\"paper\",\"cancelled\":true,\"error\":\"problem\"}");
}

// keyReply replaces any headers already set, leaving only the content type, which is looked up
// here by a lower-case name. It sets status 401, and the body ends with a newline.
TEST(JsonOut, KeyReply) {
  qv::Response res;
  res.set("Content-Type", "text/html");
  qv::keyReply(res);
  EXPECT_EQ(res.status, 401);
  EXPECT_EQ(*res.get("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(res.headers.size(), 1u);
  EXPECT_EQ(res.body, "{\"ok\":false,\"error\":\"key\"}\n");
}
