// Unrelated dirty data: what a user's build or download leaves in the page
// cache beside a command. A benchmark writes it, unflushed, to a file of its
// own on the file system of the repository right before the command it
// times, then removes it untimed, so that a command which waits for other
// programs' writes shows it in its figure and one that waits only for its
// own does not.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace quorl::bench {

inline constexpr std::uint64_t kUnrelatedDirtyBytes = std::uint64_t{1} << 30;

// A file of `bytes` bytes written under `dir` and not flushed: removed, with
// whatever of it is still unwritten, when this goes.
class UnrelatedDirtyData {
 public:
  explicit UnrelatedDirtyData(const std::string& dir, std::uint64_t bytes = kUnrelatedDirtyBytes)
      : path_(dir + "/unrelated-dirty-data-" + std::to_string(::getpid())) {
    // A new file, never a truncated one: closing a file truncated to
    // nothing makes some file systems start writing it back at once.
    ::unlink(path_.c_str());
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      std::fprintf(stderr, "benchmark: cannot create %s\n", path_.c_str());
      std::exit(1);
    }
    // Bytes that vary, so that no layer can fold them away.
    std::vector<char> chunk(std::size_t{1} << 20);
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    for (std::uint64_t written = 0; written < bytes; written += chunk.size()) {
      for (std::size_t i = 0; i < chunk.size(); i += 64) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        chunk[i] = static_cast<char>(state >> 56);
      }
      if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
        std::fprintf(stderr, "benchmark: cannot write %s\n", path_.c_str());
        std::exit(1);
      }
    }
    ::close(fd);
  }
  ~UnrelatedDirtyData() { ::unlink(path_.c_str()); }
  UnrelatedDirtyData(const UnrelatedDirtyData&) = delete;
  UnrelatedDirtyData& operator=(const UnrelatedDirtyData&) = delete;

 private:
  std::string path_;
};

}  // namespace quorl::bench
