/*
 * Finds, creates and checks the agent key. decodeKeyFile runs the JSON reader over agent.json,
 * with KeyFields collecting the "key" member. loadKey returns that key when the file reads and
 * decodes. Otherwise it turns 24 random bytes into 48 lowercase hex digits and writes them back
 * with keyFileText. keyOK compares a request's header with the key.
 */
#include "agent/main/key.hpp"

#include "agent/main/files.hpp"
#include "agent/main/json_fields.hpp"
#include "agent/main/json_read.hpp"
#include "agent/main/path.hpp"
#include "agent/main/random.hpp"
#include "agent/win/utf8.hpp"

namespace qv {

std::string dataDir() {
  std::string base = getEnv("ProgramData");
#ifdef _WIN32
  if (base.empty()) base = "C:\\ProgramData";
#else
  // Outside Windows, an empty HOME as well leaves a relative path under .config.
  if (base.empty()) {
    base = getEnv("XDG_CONFIG_HOME");
    if (base.empty()) base = joinPath(getEnv("HOME"), ".config");
  }
#endif
  return joinPath(base, "Quorvane");
}

namespace {

class KeyFields : public JsonFields {
public:
  std::optional<std::string> key;

  int field(std::string_view name) override { return matchField(name, {"key"}); }
  // Each string start resets the key, so when several members match, the last one wins.
  bool stringBegin(int) override {
    key.emplace();
    return true;
  }
  bool stringPart(int, std::string_view part) override {
    key->append(part);
    return true;
  }
  bool stringEnd(int) override {
    *key = fixUtf8(*key);
    return true;
  }
  bool integer(int, std::int64_t) override { return false; }
  bool number(int, double, bool) override { return false; }
  // A null key becomes an empty string, which the size check in decodeKeyFile then refuses.
  bool null(int) override {
    key.emplace();
    return true;
  }
  bool other(int) override { return false; }
};

constexpr std::size_t kMinKey = 32;

}  // namespace

std::optional<std::string> decodeKeyFile(std::string_view content) {
  KeyFields fields;
  JsonObjectReader reader(fields);
  std::size_t n = reader.write(content.data(), content.size(), false);
  if (!reader.done() || reader.top() != JsonObjectReader::Top::Object) return std::nullopt;
  // Only white space may follow the value; the parser takes that in with it,
  // so whatever it leaves over is something else.
  if (n != content.size()) return std::nullopt;
  if (!fields.key || fields.key->size() < kMinKey) return std::nullopt;
  return fields.key;
}

std::string keyFileText(std::string_view key) { return "{\n  \"key\": \"" + std::string(key) + "\"\n}"; }

Err loadKey(const std::string& dir, std::string& key) {
  std::string path = joinPath(dir, "agent.json");
  std::string content;
  // readFile yields no error on success; a failed read and a refused file both fall through to
  // making a new key.
  if (!readFile(path, content)) {
    if (auto k = decodeKeyFile(content)) {
      key = std::move(*k);
      return {};
    }
  }
  unsigned char raw[24];
  if (Err e = cryptoRandom(raw, sizeof raw)) return e;
  static const char digits[] = "0123456789abcdef";
  std::string made;
  // Each byte gives two digits, high nibble first: 0x3a becomes "3a".
  for (unsigned char b : raw) {
    made += digits[b >> 4];
    made += digits[b & 15];
  }
  makeDirs(dir);
  if (Err e = writeFile(path, keyFileText(made), true)) return e;
  key = std::move(made);
  return {};
}

bool keyOK(std::string_view agentKey, const Request& req) {
  std::string_view got = req.header("X-QV-Key");
  if (got.empty() || got.size() != agentKey.size()) return false;
  // Differences are ORed together, so the loop runs to the end instead of stopping at the first
  // mismatch.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < got.size(); ++i)
    diff |= static_cast<unsigned char>(got[i] ^ agentKey[i]);
  return diff == 0;
}

}  // namespace qv
