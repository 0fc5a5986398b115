// The restore residue of the control directory's `tmp`: every unfinished
// Workspace path restore, found from the reserved names it leaves there
// (see restore_journal/journal.hpp for the templates):
//
//   restore-journal-source-<32 hex>     a journal being written (staging)
//   restore-journal-<token>             the restore's journal
//   restore-stage-<token>               the entry staged for the Workspace
//   restore-tombstone-<token>           the entry the restore replaced
//   restore-source-<token>-<32 hex>     the Checkpoint's entry, materialised
//
// A name that begins with one of these prefixes, tested in this order, must
// have exactly its form; every other name in `tmp` belongs to other writers
// and is ignored. Names are grouped by token; each group with a journal is
// one restore, whose journal is loaded and proved to be that token's.
//
// Staging residue is not a restore: a journal staging file, or the source
// entries of a token that has no journal, no stage and no tombstone. A
// restore changes its Workspace only after its journal is published, so
// such residue is Checkpoint material no Workspace depends on; it is listed
// apart for removal by the next restore or recovery and never refuses a
// command. A stage or tombstone without a journal is a fault.
//
// Everything here reads; nothing in `tmp` is changed. The caller holds the
// repository control lock, so no restore starts or finishes during a scan.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "unix_fs/unix_fs.hpp"
#include "workspace/ids.hpp"
#include "workspace/restore_journal/journal.hpp"
#include "workspace/restore_journal/journal_file.hpp"

namespace quorl::workspace {

// The reserved names of one restore token, as found in `tmp`.
struct RestoreResidueNames {
  std::vector<std::string> sources;  // in listing order
  std::optional<std::string> journal;
  std::optional<std::string> stage;
  std::optional<std::string> tombstone;

  friend bool operator==(const RestoreResidueNames&, const RestoreResidueNames&) = default;
};

// One unfinished restore: its three names and its journal, loaded and still
// open.
struct LoadedRestoreOperation {
  RestoreNames names;
  LoadedRestoreJournal journal;
};

// The Workspaces a bounded listing examines. The scan adds the Workspace of
// every restore it finds, and refuses more distinct tokens, or more distinct
// Workspaces, than `maximum` with QueryLimitExceeded on `bound_name`.
struct WorkspaceCandidates {
  std::string bound_name;
  std::set<WorkspaceId> set;
  std::uint64_t maximum = 0;
};

// Every restore of `tmp`, sorted by journal name (which is token order).
// Errors, the first met ending the scan (InvalidWorkspace without a
// Workspace unless stated):
//   "cannot enumerate Workspace recovery state: {cause}" (Io "enumerate
//     Workspace recovery state in" the path of `tmp` when descriptors or
//     memory ran out);
//   "malformed reserved Workspace restore entry `{name}`";
//   with candidates: QueryLimitExceeded for one token or Workspace too many,
//     "Workspace restore residue for token {} has more than one source";
//   "Workspace restore residue for token {} exists without its journal" (a
//     stage or tombstone);
//   the errors of load_restore_journal; "enumerated Workspace restore journal
//     for token {} disappeared";
//   the errors of validate_restore_journal_names;
//   for the journal's Workspace: "restore journal name does not match its
//     retained initiating key", "Workspace restore source residue is not
//     bound by its journal".
Result<std::vector<LoadedRestoreOperation>> scan_restore_operations_with_candidates(
    std::string_view control_path, const unix_fs::DirFd& tmp, WorkspaceCandidates* candidates);

// The staging residue of `tmp` in byte order of names: journal staging
// files, and the source entries of tokens that have nothing else. The errors
// of the listing and the names as for the scan; nothing is loaded.
Result<std::vector<std::string>> list_restore_staging_residue(std::string_view control_path, const unix_fs::DirFd& tmp);

}  // namespace quorl::workspace
