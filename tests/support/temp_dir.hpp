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

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quorl::test {

// The directory scratch files and directories are made in: the one
// QUORL_TEST_SCRATCH_DIR names, else /dev/shm when it is a directory with
// 4 GiB free, else /tmp. Read once per process.
inline const std::string& scratch_parent() {
  static const std::string parent = [] {
    if (const char* named = std::getenv("QUORL_TEST_SCRATCH_DIR"); named != nullptr && *named != '\0')
      return std::string(named);
    // A memory file system only when it has room for a parallel run's
    // copies: a container's default one is a few megabytes, and a full one
    // would fail tests with ENOSPC that have nothing to do with space.
    constexpr std::uintmax_t kRoomNeeded = std::uintmax_t{4} << 30;
    std::error_code ec;
    const auto room = std::filesystem::space("/dev/shm", ec);
    return !ec && std::filesystem::is_directory("/dev/shm", ec) && room.available >= kRoomNeeded
               ? std::string("/dev/shm")
               : std::string("/tmp");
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
