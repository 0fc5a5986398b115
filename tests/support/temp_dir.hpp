// A fresh directory for one test, removed with everything in it afterwards,
// made below the scratch parent every test's files go to. Header-only,
// since the test build compiles only *_test.cpp files.
//
// The scratch parent is a memory file system where there is one: the tests
// make, copy and remove many small files (a crash sweep copies its
// repository once per step), and on a disk file system each of those waits
// on its journal, which on a busy machine costs more than the work itself.
// QUORL_TEST_SCRATCH_DIR names another parent, to run the suite on the file
// system it is on.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quorl::test {

// The directory scratch files and directories are made in: the one
// QUORL_TEST_SCRATCH_DIR names, else /dev/shm when it is a directory, else
// /tmp. Read once per process.
inline const std::string& scratch_parent() {
  static const std::string parent = [] {
    if (const char* named = std::getenv("QUORL_TEST_SCRATCH_DIR"); named != nullptr && *named != '\0')
      return std::string(named);
    std::error_code ec;
    return std::filesystem::is_directory("/dev/shm", ec) ? std::string("/dev/shm") : std::string("/tmp");
  }();
  return parent;
}

class TempDir {
 public:
  // `prefix` names the directory for whoever finds one left behind.
  explicit TempDir(std::string_view prefix = "quorl-test") {
    std::string pattern = scratch_parent() + "/" + std::string(prefix) + "-XXXXXX";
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
