// The orientation file `QUORL.md` that initialisation may leave in a blank
// repository root.
//
// The file is a courtesy, not authority: it is added only to a root observed
// blank, never overwritten, and once published it is ordinary source. To
// keep retries exact, the text is first staged as `tmp/quorl-guide-v1` in
// the keyed staging directory and published from the control directory's
// `tmp` after `.quorl` exists; the first durably staged bytes win, so a
// retry after the built-in text changed still publishes the retained bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/digest.hpp"
#include "base/result.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::repository {

struct Repository;
struct RepositoryInitOperationOutcome;
struct RepositoryInitialization;

inline constexpr std::string_view kGuideFileName = "QUORL.md";
inline constexpr std::string_view kPendingGuideName = "quorl-guide-v1";
inline constexpr std::size_t kMaxGuideBytes = 65'536;
inline constexpr std::uint32_t kGuideMode = 0644;

enum class RepositoryGuideStatus : std::uint8_t {
  Created = 0,            // this initialisation (or a retry of it) published the staged guide
  ExistingExact = 1,      // `QUORL.md` exists with exactly the bytes offered
  PreservedExisting = 2,  // an entry `QUORL.md` exists otherwise; left alone
  SkippedNonblank = 3,    // no `QUORL.md` and nothing staged: the root was not blank
};

// "created", "existing_exact", "preserved_existing", "skipped_nonblank".
std::string_view to_string(RepositoryGuideStatus status);

struct RepositoryGuideOutcome {
  RepositoryGuideStatus status = RepositoryGuideStatus::SkippedNonblank;
  // BLAKE3 of the guide file's bytes: for "created", and for an existing
  // regular `QUORL.md` of at most 65,536 bytes.
  std::optional<digest::Digest> digest;

  friend bool operator==(const RepositoryGuideOutcome&, const RepositoryGuideOutcome&) = default;
};

// True when the root's only entry is the keyed staging directory.
Result<bool> root_contains_only_init_staging(const unix_fs::DirFd& root, std::string_view root_path,
                                             std::string_view staging_name);

// Stages `guide` as the pending guide in the staging `tmp`, or validates and
// keeps a pending guide staged by an earlier attempt, whatever its bytes.
Result<void> preserve_or_publish_pending_repository_guide(const unix_fs::DirFd& tmp, std::string_view tmp_path,
                                                          std::string_view guide);
// Removes a staged guide from the staging directory's `tmp`, if any.
Result<void> remove_pending_repository_guide(const unix_fs::DirFd& staging, std::string_view staging_path);
// Removes the pending guide of `dir` (a `tmp` directory) if present.
Result<void> remove_named_file_if_present(const unix_fs::DirFd& dir, std::string_view dir_path);
// Removes the pending guide of `dir` only while its name still denotes `file`.
Result<void> remove_named_file_if_same(const unix_fs::DirFd& dir, std::string_view dir_path,
                                       const unix_fs::File& file);
// The pending guide's bytes: mode 0644, 1 to 65,536 bytes, unchanged while read.
Result<std::string> read_pending_repository_guide(const unix_fs::DirFd& tmp, std::string_view pending_path,
                                                  unix_fs::File& file);

// What the root's `QUORL.md` is, compared with `guide`: none when absent.
Result<std::optional<RepositoryGuideOutcome>> classify_existing_repository_guide(const Repository& repository,
                                                                                 std::string_view guide);

// Publishes the staged guide of a repository whose control directory exists
// and reports what became of the guide; without a guide the outcome is
// passed through alone.
Result<RepositoryInitialization> finish_initialization_with_guide(RepositoryInitOperationOutcome outcome,
                                                                  std::optional<std::string_view> guide);

}  // namespace quorl::repository
