// ledger::index_writer: building `index.db` whole and installing it.
//
// Files, under the control directory:
//   index.db                              the installed index, mode 0600
//   tmp/.index-<pid>-<16 hex>.db          a staging file: an image being
//                                         built, exclusively created 0600
//
// Installation, in order: open `tmp`; create a staging file; build the
// database (build.hpp: pragmas, tables, every row and then the indexes in
// one transaction) in the staging file itself, or the delta build of
// delta.hpp in memory; verify it; prove the image the staging file holds
// and hash it, or export the image in memory into the staging file
// (image.hpp); close the database; set the stamp (stamp.hpp) when the caller gives what
// it describes; set mode 0600; fsync the file; fsync `tmp`; unlink the
// journal of an update in place that never finished (delta.hpp), if any;
// rename the staging file over `index.db` in one step; fsync the control directory;
// fsync `tmp` again. The stamp is set before the file is synced and
// renamed, so the rename publishes bytes and stamp together.
//
// `index.db` changes only at the rename, so after a crash at any step it is
// the old or the new complete image, never a mix. A failure before the rename
// leaves `index.db` as it was and unlinks the staging file (the first error
// is the one reported); a failure of the syncs after the rename is reported
// although the new index is in place. A crash leaves at most one staging file
// behind. The caller holds the exclusive history lock for the whole call, so
// a staging file that the next holder of that lock finds belongs to a writer
// that is gone, and the lock's sweep removes it (ledger/lock/staging_sweep.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "ledger/index/build.hpp"
#include "ledger/index/sqlite.hpp"
#include "ledger/lock/staging_sweep.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::ledger::index_writer {

inline constexpr std::uint32_t kIndexFileMode = 0600;
inline constexpr std::string_view kStagingPrefix = kIndexStagingPrefix;
inline constexpr std::string_view kStagingSuffix = kIndexStagingSuffix;
// Fresh staging names tried before giving up.
inline constexpr int kStagingAttempts = 128;

// Writes every row into the open build transaction.
using FillRows = std::function<Result<void>(IndexInsertStatements&)>;
// Proves the committed build database before anything is exported.
using VerifyBuild = std::function<Result<void>(const sql::Connection&)>;

// Yields the committed build database, already verified: built in the
// staging file `target` itself, or in memory to export into it.
using BuildDatabase = std::function<Result<sql::Connection>(const BuildTarget& target)>;

// What the stamp of an installed image describes.
struct StampFacts {
  std::uint32_t repository_format = 0;
  std::uint64_t event_count = 0;
  std::string event_set_fingerprint;  // 64 lower-case hex digits
};

// The full build: the build database opened, filled by `fill` in one
// transaction, its indexes created, committed and checked with `verify`; in
// the staging file `target` when given (a failed write of its file reported
// as that), else in memory.
Result<sql::Connection> build_full_database(std::string_view control_path, const FillRows& fill,
                                            const VerifyBuild& verify, const BuildTarget* target = nullptr);

// Installs the database `build` yields as `index.db` of `control_dir`,
// whose path `control_path` errors name, stamped when `stamp` is given.
Result<void> install_built_index(std::string_view control_path, const unix_fs::DirFd& control_dir,
                                 const BuildDatabase& build, const StampFacts* stamp);

// Builds an index with `fill`, checks it with `verify` and installs it
// without a stamp: install_built_index over build_full_database.
Result<void> install_index_image(std::string_view control_path, const unix_fs::DirFd& control_dir,
                                 const FillRows& fill, const VerifyBuild& verify);

// True for exactly the names the installer gives its staging files.
inline bool is_staging_name(std::string_view name) { return ledger::is_index_staging_name(name); }

}  // namespace quorl::ledger::index_writer
