// The residue a Workspace path restore leaves in the control directory's
// `tmp` while it runs, recognised by reserved names alone:
//
//   restore-journal-<token>            the restore's journal
//   restore-stage-<token>              the entry staged for the Workspace
//   restore-tombstone-<token>          the entry the restore replaced
//   restore-source-<token>-<32 hex>    the source entry being prepared
//
// where <token> is exactly 24 characters of 0-9 and a-f. A name that begins
// with one of the four prefixes must have exactly its form; every other name
// in `tmp` belongs to other writers and is ignored. The residue of one token
// is one restore, and it is never without its journal: the journal is
// written before anything else of the restore and removed last.
//
// Everything here reads; nothing in `tmp` is changed. The caller holds the
// history lock, so no restore starts or finishes during a scan.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "unix_fs/unix_fs.hpp"
#include "workspace/directories.hpp"

namespace quorl::workspace {

inline constexpr std::string_view kRestoreJournalPrefix = "restore-journal-";
inline constexpr std::string_view kRestoreStagePrefix = "restore-stage-";
inline constexpr std::string_view kRestoreTombstonePrefix = "restore-tombstone-";
inline constexpr std::string_view kRestoreSourcePrefix = "restore-source-";
inline constexpr std::size_t kRestoreTokenLength = 24;
inline constexpr std::size_t kRestoreSourceSuffixLength = 32;

// The reserved names of one restore token, as found in `tmp`.
struct RestoreResidueNames {
  std::string token;
  std::optional<std::string> journal;
  std::optional<std::string> stage;
  std::optional<std::string> tombstone;
  std::vector<std::string> sources;  // in listing order

  friend bool operator==(const RestoreResidueNames&, const RestoreResidueNames&) = default;
};

// The restore residue of `tmp` (at `tmp_path`), one group per token in
// token order, each with its journal. InvalidWorkspace (no Workspace):
// "cannot enumerate Workspace recovery state: {cause}" (an I/O failure
// "enumerate Workspace recovery state in" `tmp_path` when descriptors or
// memory ran out), "malformed reserved Workspace restore entry `{name}`",
// "Workspace restore residue for token {token} exists without its journal".
Result<std::vector<RestoreResidueNames>> scan_restore_residue(const unix_fs::DirFd& tmp, std::string_view tmp_path);

}  // namespace quorl::workspace
