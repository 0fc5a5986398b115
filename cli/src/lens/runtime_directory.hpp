// The private runtime directory of one Lens launch.
//
// `$TMPDIR/quorl-lens-<pid>-<32 hex>` (TMPDIR canonicalized, "/tmp" when
// unset) holds the subdirectories `quorlhub` (with its `__pycache__`) and
// `web` and the files of runtime_files.hpp, which the interpreter that
// replaces this process runs.
//
// Invariants:
//   - the name is built from the process ID and 16 random bytes only, and
//     created exactly (never its parents); an existing name is never
//     reused: a collision draws new bytes, sixteen names in all;
//   - every directory is 0700 and every file 0600, set exactly whatever the
//     umask, and every file is created new (an existing one is an error),
//     so no other user can read the tree and nothing found there is trusted;
//   - from its creation until the value is dropped, the directory belongs
//     to the value: dropping it removes the whole tree, beneath the handle of
//     the temporary directory and never through a symbolic link, and ignores
//     any error. A failed extraction removes what it made before it returns.
//     Once the process is replaced nothing drops it; the interpreter removes
//     it when the inspector ends.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "lens/failure.hpp"
#include "lens/runtime_files.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::cli::lens {

// Fills its buffer with random bytes; the operating system's source in a
// launch, a chosen sequence in tests.
using RandomSource = std::function<unix_fs::IoResult<void>(std::span<std::uint8_t>)>;

// Names tried before a launch gives up on colliding names.
inline constexpr int kRuntimeNameAttempts = 16;

struct RuntimeSettings {
  // The value of TMPDIR; none when it is unset, which means "/tmp".
  std::optional<std::string> temporary_directory;
  RandomSource random = unix_fs::fill_random;
};

class RuntimeDirectory {
 public:
  // Creates and fills the directory. Every failure is kRuntimeUnavailable:
  // a temporary directory that cannot be canonicalized or opened, a failed
  // random source, a creation error other than a taken name, sixteen taken
  // names, or any failure creating a subdirectory or creating or writing a
  // file (after which the directory is already removed).
  static std::expected<RuntimeDirectory, LaunchFailure> extract(const RuntimeSettings& settings);

  RuntimeDirectory(RuntimeDirectory&& other) noexcept;
  RuntimeDirectory& operator=(RuntimeDirectory&&) = delete;
  RuntimeDirectory(const RuntimeDirectory&) = delete;
  RuntimeDirectory& operator=(const RuntimeDirectory&) = delete;
  ~RuntimeDirectory();

  // The directory's absolute path: the canonical temporary directory and
  // the directory's name.
  const std::string& path() const { return path_; }

 private:
  RuntimeDirectory(unix_fs::DirFd parent, std::string name, std::string path)
      : parent_(std::move(parent)), name_(std::move(name)), path_(std::move(path)) {}

  std::optional<unix_fs::DirFd> parent_;  // none once moved from
  std::string name_;
  std::string path_;
};

// The name of a runtime directory: "quorl-lens-<pid>-<hex of random>".
std::string runtime_directory_name(std::int64_t pid, std::span<const std::uint8_t> random);

}  // namespace quorl::cli::lens
