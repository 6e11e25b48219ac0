/*
 * Gives each test its own new directory under the system temp directory and removes it, with all
 * it holds, when the TempDir goes out of scope. Paths cross the boundary as UTF-8 std::string and
 * are converted through char8_t strings, so their bytes are read as UTF-8 rather than in the
 * narrow locale encoding.
 */
#pragma once
// A fresh directory for one test, removed afterwards; its path in UTF-8.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

inline std::filesystem::path fsPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

class TempDir {
public:
  explicit TempDir(const std::string& name = "qv-test") {
    // The steady-clock stamp alone could repeat within one clock tick; the process-wide atomic
    // counter keeps two TempDirs with the same name apart even when made at once on different
    // threads.
    static std::atomic<int> n{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(stamp) + "-" + std::to_string(n++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // The error_code overload of remove_all does not throw, so a failed removal cannot escape the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string str() const {
    auto u = path_.u8string();
    return std::string(u.begin(), u.end());
  }
  // A path inside, by the platform's rules.
  std::string sub(const std::string& name) const {
    auto u = (path_ / fsPath(name)).u8string();
    return std::string(u.begin(), u.end());
  }

private:
  std::filesystem::path path_;
};
