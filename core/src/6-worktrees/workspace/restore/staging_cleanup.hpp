// The removal of restore staging residue: journal staging files and the
// source entries of tokens that have no journal, stage or tombstone.
//
// A restore changes its Workspace only after its journal is published, so
// what it left in `tmp` before that is Checkpoint material no Workspace
// depends on; it refuses no command, and a caller that holds the exclusive
// control lock (the next restore, or `workspace recover`) removes it. Each
// entry is inspected, proved unchanged and purged entry by entry (never
// following a link, never crossing a mount, bounded per call); a purge that
// runs out of its budget reports so, and the next call continues from what
// is left.
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::workspace {

// Removes every staging name list_restore_staging_residue finds in `tmp`, in
// byte order. Its failures, then those of open_removal_target and
// purge_restore_target on the first entry that cannot be removed.
Result<void> purge_restore_staging_residue(std::string_view control_path, const unix_fs::DirFd& tmp);

}  // namespace quorl::workspace
