// Helpers shared by the repository tests: files and modes as plain values,
// a scoped umask, and a repository made by initialisation. Header-only,
// since the test build compiles only *_test.cpp files.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "repository/init.hpp"

namespace quorl::repository::test_support {

namespace fs = std::filesystem;

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t saved_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Permission bits of the entry itself (a link is not followed); -1 when absent.
inline int mode_of(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// The entry names of a directory, sorted.
inline std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Initialises a repository without a guide and returns its canonical root.
inline std::string make_repository(const std::string& root, std::string_view key = "fixture") {
  auto made = Repository::init_idempotent_internal(root, key, std::nullopt);
  if (!made) throw std::runtime_error(made.error().message());
  return made->outcome.repository.root;
}

}  // namespace quorl::repository::test_support
