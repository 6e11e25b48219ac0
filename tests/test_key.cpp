/*
 * Tests the agent key: parsing the key file, creating or replacing it, comparing the request
 * header, the data directory each platform chooses, and the file and random helpers underneath.
 * loadKey reads agent.json under a directory and keeps any file whose key decodes. Otherwise it
 * writes a fresh 48-character lower-case hex key in a fixed layout. A returned Err that tests
 * false means success throughout.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "agent/main/files.hpp"
#include "agent/main/key.hpp"
#include "agent/main/random.hpp"
#include "temp_dir.hpp"

namespace {

// Exactly 32 bytes; dropping the first byte makes the 31-byte case that must be refused.
const std::string k32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ  zzz!";  // 32 arbitrary bytes

// Fails the test if the read reports an error, so callers can compare the text directly.
std::string slurp(const std::string& path) {
  std::string out;
  EXPECT_FALSE(qv::readFile(path, out));
  return out;
}

void put(const std::string& path, const std::string& data) { ASSERT_FALSE(qv::writeFile(path, data, false)); }

}  // namespace

// The member name matches "key" in any letter case, and the last match wins, so a later null or
// number rejects an earlier valid string. The value must decode to exactly 32 bytes. A key nested
// inside other members is ignored. Only whitespace may surround the single object, so a byte-order
// mark, trailing text or a second value is refused.
TEST(KeyFile, DecodesOnlyAcceptableContent) {
  struct Case {
    const char* what;
    std::string content;
    std::optional<std::string> key;
  } cases[] = {
      {"as written", "{\n  \"key\": \"" + k32 + "\"\n}", k32},
      {"white space around", " \r\n\t{\"key\":\"" + k32 + "\"}\n\n ", k32},
      {"other members", "{\"a\":[1,{\"key\":2}],\"key\":\"" + k32 + "\",\"b\":null}", k32},
      {"KEY", "{\"KEY\":\"" + k32 + "\"}", k32},
      {"Key, last counts", "{\"key\":\"" + k32 + "\",\"Key\":\"" + k32 + "x\"}", k32 + "x"},
      {"escapes resolved", "{\"key\":\"\\u0041" + k32.substr(1) + "\"}", k32},
      {"lone surrogate in another member", "{\"note\":\"\\ud800\",\"key\":\"" + k32 + "\"}", k32},
      {"CRLF and tab after the object, as Notepad saves it", "{\"key\":\"" + k32 + "\"}\r\n\t", k32},
      {"31 bytes", "{\"key\":\"" + k32.substr(1) + "\"}", std::nullopt},
      {"number", "{\"key\":12345678901234567890123456789012345}", std::nullopt},
      {"boolean", "{\"key\":true}", std::nullopt},
      {"object", "{\"key\":{\"key\":\"" + k32 + "\"}}", std::nullopt},
      {"null", "{\"key\":\"" + k32 + "\",\"key\":null}", std::nullopt},
      {"a number after the string", "{\"key\":\"" + k32 + "\",\"key\":5}", std::nullopt},
      {"no key", "{\"keys\":\"" + k32 + "\"}", std::nullopt},
      {"text after", "{\"key\":\"" + k32 + "\"}x", std::nullopt},
      {"second value", "{\"key\":\"" + k32 + "\"}{}", std::nullopt},
      {"byte-order mark", "\xef\xbb\xbf{\"key\":\"" + k32 + "\"}", std::nullopt},
      {"array", "[\"" + k32 + "\"]", std::nullopt},
      {"string", "\"" + k32 + "\"", std::nullopt},
      {"broken", "{\"key\":\"" + k32 + "\"", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::decodeKeyFile(c.content), c.key) << c.what;
}

// loadKey creates every missing directory, including one with a UTF-8 name. The file length of 63
// is the 12 bytes before the key, the 48 key characters, and 3 closing bytes. A second load
// returns the same key and leaves the text unchanged, while a different directory gets a different
// key.
TEST(LoadKey, MakesTheDirectoryAndTheFileThenReadsItBack) {
  TempDir tmp;
  std::string dir = tmp.sub("nested") + "/" + "Quorvane \xc3\xa9t\xc3\xa9";  // a UTF-8 name
  std::string key;
  ASSERT_FALSE(qv::loadKey(dir, key));
  ASSERT_EQ(key.size(), 48u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  std::string file = dir + "/agent.json";
  std::string text = slurp(file);
  EXPECT_EQ(text.size(), 63u);
  EXPECT_EQ(text, "{\n  \"key\": \"" + key + "\"\n}");

  std::string again;
  ASSERT_FALSE(qv::loadKey(dir, again));
  EXPECT_EQ(again, key);
  EXPECT_EQ(slurp(file), text);

  std::string other;
  TempDir tmp2;
  ASSERT_FALSE(qv::loadKey(tmp2.str(), other));
  EXPECT_NE(other, key);
}

// An acceptable file is returned as it stands and is not rewritten, even with extra members and
// KEY in upper case. A 31-byte key is replaced by a new 48-character key in the standard layout.
TEST(LoadKey, KeepsAnAcceptableFileAndReplacesAnUnacceptableOne) {
  TempDir tmp;
  std::string file = tmp.sub("agent.json");
  std::string keep = "{\"note\":1,\"KEY\":\"" + k32 + "\"}";
  put(file, keep);
  std::string key;
  ASSERT_FALSE(qv::loadKey(tmp.str(), key));
  EXPECT_EQ(key, k32);
  EXPECT_EQ(slurp(file), keep);

  put(file, "{\"note\":1,\"key\":\"" + k32.substr(1) + "\"}");
  ASSERT_FALSE(qv::loadKey(tmp.str(), key));
  EXPECT_EQ(key.size(), 48u);
  EXPECT_EQ(slurp(file), "{\n  \"key\": \"" + key + "\"\n}");
}

// A directory at the file's path makes the write fail. The error names agent.json, and key is left
// empty.
TEST(LoadKey, FailsWhenTheFileCannotBeWritten) {
  TempDir tmp;
  // A directory where the file should be.
  std::filesystem::create_directories(fsPath(tmp.sub("agent.json")));
  std::string key;
  qv::Err e = qv::loadKey(tmp.str(), key);
  ASSERT_TRUE(e);
  EXPECT_NE(e.text().find("agent.json"), std::string::npos) << e.text();
  EXPECT_TRUE(key.empty());
}

// The header name matches in any case, but the value must equal the key byte for byte, so
// upper-case hex fails. When the header appears twice, only the first value is compared.
TEST(KeyOK, ComparesTheWholeValue) {
  const std::string key = "0123456789abcdef0123456789abcdef0123456789abcdef";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> headers;
    bool ok;
  } cases[] = {
      {"right", {{"X-QV-Key", key}}, true},
      {"header name in lower case", {{"x-qv-key", key}}, true},
      {"absent", {}, false},
      {"empty", {{"X-QV-Key", ""}}, false},
      {"upper-case digits", {{"X-QV-Key", "0123456789ABCDEF0123456789abcdef0123456789abcdef"}}, false},
      {"one byte more", {{"X-QV-Key", key + "0"}}, false},
      {"one byte less", {{"X-QV-Key", key.substr(1)}}, false},
      {"last byte differs", {{"X-QV-Key", key.substr(0, 47) + "e"}}, false},
      {"first value counts", {{"X-QV-Key", "wrong"}, {"X-QV-Key", key}}, false},
      {"first value counts, right", {{"X-QV-Key", key}, {"X-QV-Key", "wrong"}}, true},
  };
  for (const auto& c : cases) {
    qv::Request req;
    req.headers = c.headers;
    EXPECT_EQ(qv::keyOK(key, req), c.ok) << c.what;
  }
}

#ifdef _WIN32
// An empty ProgramData falls back to C:\ProgramData. The value is normalised: slashes become
// backslashes, doubled separators collapse, ".." removes the part before it, and a trailing
// separator is dropped. The last line restores the usual value for later tests.
TEST(DataDir, FollowsProgramData) {
  _putenv_s("ProgramData", "");
  EXPECT_EQ(qv::dataDir(), "C:\\ProgramData\\Quorvane");
  _putenv_s("ProgramData", "D:/Data//x/..\\");
  EXPECT_EQ(qv::dataDir(), "D:\\Data\\Quorvane");
  _putenv_s("ProgramData", "C:\\ProgramData");
}
#else
// The order of the steps matters. A non-empty ProgramData wins and doubled slashes collapse. Once
// it is empty, XDG_CONFIG_HOME is used. Once that is unset, HOME/.config is used.
TEST(DataDir, FollowsProgramDataThenXdg) {
  setenv("ProgramData", "/srv//data/", 1);
  EXPECT_EQ(qv::dataDir(), "/srv/data/Quorvane");
  setenv("ProgramData", "", 1);
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(qv::dataDir(), "/cfg/Quorvane");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/shop", 1);
  EXPECT_EQ(qv::dataDir(), "/home/shop/.config/Quorvane");
  unsetenv("ProgramData");
}

TEST(LoadKey, WritesTheKeyForItsOwnerOnly) {
  TempDir tmp;
  std::string key;
  ASSERT_FALSE(qv::loadKey(tmp.str(), key));
  auto perms = std::filesystem::status(tmp.sub("agent.json")).permissions();
  // Only owner read and write survive the mask, which is mode 0600.
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}
#endif

TEST(Files, AReadReplacesWhatTheStringHeld) {
  TempDir dir;
  std::string path = dir.sub("f");
  put(path, "new");
  std::string held = "old";
  // held starts non-empty, so an append would show "oldnew". The read must replace the string's
  // contents.
  ASSERT_FALSE(qv::readFile(path, held));
  EXPECT_EQ(held, "new");
}

#ifdef __linux__
TEST(Files, AReadLeavesNoDescriptorOpen) {
  TempDir dir;
  std::string path = dir.sub("f");
  put(path, "data");
  // Counts the entries in /proc/self/fd. The iterator's own descriptor is counted in both calls,
  // so it cancels out.
  auto open = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
  };
  auto before = open();
  for (int i = 0; i < 10; ++i) slurp(path);
  EXPECT_EQ(open(), before);
}
#endif

TEST(CryptoRandom, FillsEveryByte) {
  // A byte left as it was would stay 0xAA in every draw; any byte that is
  // random is 0xAA eight times running with a chance of 2^-64.
  std::vector<bool> changed(48, false);
  for (int draw = 0; draw < 8; ++draw) {
    std::vector<unsigned char> buf(changed.size(), 0xAA);
    ASSERT_FALSE(qv::cryptoRandom(buf.data(), buf.size()));
    // changed is combined across draws with OR, so a byte only has to differ from 0xAA in one of
    // the eight draws.
    for (std::size_t i = 0; i < buf.size(); ++i) changed[i] = changed[i] || buf[i] != 0xAA;
  }
  for (std::size_t i = 0; i < changed.size(); ++i) EXPECT_TRUE(changed[i]) << "byte " << i;
}
