// JSONTestSuite's parsing cases through the print route: each file is the
// value of an unknown member of an otherwise valid body, which names a
// printer the spooler does not know. Accepted: "not_found"; refused: "bad_data".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "agent/main/json_out.hpp"
#include "agent/main/print.hpp"
#include "fake_waiter.hpp"
#include "support/spooler_memory.hpp"

using namespace qv;

TEST(JsonTestSuite, EveryCaseThroughThePrintRoute) {
  // i_ files the reader refuses: text that is not UTF-8, a byte-order mark
  // inside the body, and an exponent beyond the parser's range. Every other
  // i_ file is well-formed JSON and is accepted: numbers of any size (skipped,
  // as the member names no field), invalid UTF-8 and lone surrogates in
  // strings (read as U+FFFD), 500 nested arrays.
  const std::set<std::string> refusedI = {"i_string_UTF-16LE_with_BOM.json", "i_string_utf16BE_no_BOM.json",
                                          "i_string_utf16LE_no_BOM.json", "i_structure_UTF-8_BOM_empty_object.json",
                                          "i_number_huge_exp.json"};
  // n_ files that end the body's one value early: what follows it is not looked at.
  const std::set<std::string> acceptedN = {"n_structure_object_followed_by_closing_object.json"};

  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(QV_FIXTURES "/jsontestsuite/test_parsing")) {
    std::string name = entry.path().filename().string();
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    bool accept = name[0] == 'y' || (name[0] == 'i' && !refusedI.count(name)) || acceptedN.count(name);
    MemorySpooler sp;
    printReq req;
    FakeTime t;
    std::string body = R"({"printer":"No Such","raw":"QUJD","zz":)" + text.str() + "}";
    std::string reply = decodePrintReq(body, req) ? toJson(doPrint(sp, req, t.waiter)) : R"({"ok":false,"error":"bad_data"})";
    EXPECT_EQ(reply, accept ? R"({"ok":false,"error":"not_found"})" : R"({"ok":false,"error":"bad_data"})") << name;
    ++files;
  }
  EXPECT_EQ(files, 318);
}
