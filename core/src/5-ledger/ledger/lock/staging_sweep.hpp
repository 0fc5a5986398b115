// The sweep of staging files that stopped processes leave in `.quorl/tmp`,
// made by every command as it takes the exclusive history lock.
//
// A staging file is written in `tmp` by one process and then either moved
// to its final name or removed by that process. No attempt ever resumes from
// one: what an interrupted operation goes on from has a keyed name. So a
// staging file whose writer is gone is garbage, and one whose writer is not
// proved gone is left alone. A writer is proved gone:
//
//   by the lock   the names below that only a holder of the exclusive
//                 history lock writes, and removes before it lets the lock
//                 go. The sweeper holds that lock: their writer has ended.
//                   "working-copy-record-" + 32 hex   a working-copy record
//                   "workspace-record-" + 32 hex      a Workspace record
//                   ".index-" P "-" 16 hex ".db"      a query index being built
//   by the pid    every private name ("." prefix, P, "-", 16 hex: the
//                 object store's, the receipts', the derived files', the
//                 format marker's): no process has the ID P, or the one that
//                 has it started after the file was last modified
//                 (unix_fs::creator_may_run). Their writers take no lock
//                 this sweeper holds, or none at all.
//
// P is a process ID in decimal and hex is lowercase. Only a regular file is
// removed, never through a symbolic link, and only while its name still
// denotes the file examined. Whatever a pending operation needs (a restore
// journal and its stage, tombstone and source, an active or retired sync, a
// Workspace removal's pending and deleting names and marker, a create
// staging directory) has a name of none of these forms and is never touched.
//
// Left to others, since their proofs differ: the staging a restore leaves
// before its journal (whole trees, purged with identity checks by the next
// restore or recovery, which also refuse a malformed reserved name); the
// prepare directories of materialisation and `object get` (beside their
// destination, not in `tmp`, owned by their lock and the Tree's shape); and
// the object store, the derived files and the receipts, which reclaim their
// own private files where they write them, in commands that take no
// exclusive history lock.
//
// Housekeeping: a sweep never fails the command. What cannot be examined or
// removed stays for the next sweep. One sweep lists `tmp` once and removes
// at most unix_fs::kReclaimLimit files.
#pragma once

#include <cstddef>
#include <string_view>

#include "unix_fs/publish.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::ledger {

inline constexpr std::string_view kWorkingCopyRecordStagingPrefix = "working-copy-record-";
inline constexpr std::string_view kWorkspaceRecordStagingPrefix = "workspace-record-";
inline constexpr std::string_view kIndexStagingPrefix = ".index-";
inline constexpr std::string_view kIndexStagingSuffix = ".db";

// True for exactly the names the index installer gives its staging files.
bool is_index_staging_name(std::string_view name);

// Removes from `tmp` up to `limit` staging files whose writer is proved
// gone (above) and answers how many went; `tmp` is not synced. The
// caller holds the exclusive history lock of the control directory `tmp`
// belongs to.
std::size_t sweep_stopped_staging(const unix_fs::DirFd& tmp, std::size_t limit = unix_fs::kReclaimLimit);

}  // namespace quorl::ledger
