#pragma once
// Whole-file reads and writes with the platform's error texts.
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/win/err.hpp"

namespace qv {

Err readFile(const std::string& path, std::string& out);
// Creates or truncates the file. secret: readable by its owner only, where the platform has modes.
Err writeFile(const std::string& path, const std::string& data, bool secret);
// Creates the directory with any missing parents; errors are not reported.
void makeDirs(const std::string& path);
// The file's size, or -1 when it cannot be read.
long long fileSize(const std::string& path);
// Renames, replacing the target, unless another process holds the file open
// as an AppendFile; false when it did not move.
bool moveAsideUnlessOpen(const std::string& from, const std::string& to);
// A file that every write appends to, shared with other processes for reading
// and writing but not for renaming or deleting. Stays open for good. On
// Windows the sharing mode says so; on POSIX, which cannot forbid a rename,
// every holder takes a shared advisory lock (flock) that moveAsideUnlessOpen
// respects.
class AppendFile {
public:
  bool open(const std::string& path);
  // Writes data with a single write; failures are not reported.
  void write(std::string_view data) const;

private:
  std::intptr_t handle_ = -1;
};

// The value of an environment variable, "" when unset.
std::string getEnv(const char* name);

}  // namespace qv
