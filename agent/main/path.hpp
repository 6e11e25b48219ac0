#pragma once
// Joining and cleaning file paths by the platform's rules (backslashes and a
// volume name on Windows).
#include <string>
#include <string_view>

namespace qv {

std::string joinPath(std::string_view base, std::string_view name);
std::string cleanWindowsPath(std::string_view p);
std::string cleanPosixPath(std::string_view p);

}  // namespace qv
