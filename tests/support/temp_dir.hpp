// A fresh directory under /tmp for one test, removed with everything in it
// afterwards. Header-only, since the test build compiles only *_test.cpp
// files.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quorl::test {

class TempDir {
 public:
  // `prefix` names the directory for whoever finds one left behind.
  explicit TempDir(std::string_view prefix = "quorl-test") {
    std::string pattern = "/tmp/" + std::string(prefix) + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = std::move(pattern);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace quorl::test
