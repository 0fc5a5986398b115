// Exact files of the control directory under construction.
//
// Initialisation never rewrites what it finds: a file it needs is written as
// a private file of the publication protocol (unix_fs/publish.hpp) in a
// `tmp` directory, synced, and linked into place without replacing
// anything; a file already present (left by an earlier attempt, or linked by
// a concurrent one) is verified byte for byte and by mode instead. A retry therefore converges on exactly the bytes of the
// first durable attempt, and a file that differs stops the retry.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::repository {

// Publishes `bytes` as `name` in `target` with exactly `mode`, or verifies
// the file already there. `tmp` holds the temporary file while it is
// written; it is removed afterwards if its name still denotes it.
Result<void> publish_exact_init_file(const unix_fs::DirFd& tmp, std::string_view tmp_path,
                                     const unix_fs::DirFd& target, std::string_view target_path,
                                     std::string_view name, std::string_view bytes, std::uint32_t mode);

// InvalidRepository unless `name` in `dir` is a regular file (no links) of
// exactly `mode` holding exactly `expected`; SourceChanged if it changes
// while being read.
Result<void> verify_exact_init_file(const unix_fs::DirFd& dir, std::string_view dir_path, std::string_view name,
                                    std::string_view expected, std::uint32_t mode);

namespace detail {

// The action texts of one stable read, which callers name in their errors.
struct StableReadActions {
  std::string_view read;
  std::string_view reinspect;
  std::string_view verify;
};

// Reads at most `max` bytes of `file`, opened from `name` in `dir` and
// inspected as `before`; SourceChanged at `path` when its size or
// modification time moved during the read or `name` no longer denotes it.
Result<std::string> read_unchanged(const unix_fs::DirFd& dir, std::string_view name, unix_fs::File& file,
                                   const struct stat& before, std::size_t max, const std::string& path,
                                   const StableReadActions& actions);


}  // namespace detail

}  // namespace quorl::repository
