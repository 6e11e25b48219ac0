#pragma once
// The agent key: the one shared secret that guards the HTTP interface.
#include <optional>
#include <string>
#include <string_view>

#include "agent/win/err.hpp"
#include "agent/main/http.hpp"

namespace qv {

// The data directory: ProgramData\Quorvane on Windows. On Linux ProgramData/Quorvane
// when that variable is set, else $XDG_CONFIG_HOME/Quorvane (~/.config/Quorvane).
std::string dataDir();

// The key that agent.json holds, when the file is acceptable: one JSON object
// whose member "key" (any letter case, the last one counting) is a string of
// at least 32 bytes.
std::optional<std::string> decodeKeyFile(std::string_view content);

// agent.json as the agent writes it for a 48-digit key: exactly 63 bytes.
std::string keyFileText(std::string_view key);

// Reads the key from dir/agent.json, or makes a new one and writes the file.
Err loadKey(const std::string& dir, std::string& key);

// Whether the request carries the agent key in "X-QV-Key". The comparison
// takes a time that depends only on the length of the presented value.
bool keyOK(std::string_view agentKey, const Request& req);

}  // namespace qv
