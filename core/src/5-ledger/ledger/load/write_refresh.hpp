// The refresh of the replay checkpoint a write makes once its Event is
// stored, so that a small history's next command starts from a checkpoint
// that covers it (replay_checkpoint.hpp, refresh_due).
#pragma once

#include "ledger/replay/snapshot.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// Under the exclusive lock, with `snapshot` the replay of every Event of the
// history (the write's own last): while the history has at most
// kRefreshAfter * kWriterTailShare Events, writes the checkpoint of
// `snapshot` when the Events the checkpoint in place covers (as its first
// bytes declare them, 0 without one) leave a tail a writer refreshes. The
// namespace is walked again for the Event files' identities, and nothing is
// written unless it lists exactly the snapshot's Events. Past that size the
// loads refresh alone: a commit never walks a large namespace, and a large
// history's writes cost what they did. Best effort, as every refresh; while
// the checkpoint is ignored, nothing.
void refresh_replay_checkpoint_after_write(const repository::Repository& repo, const LedgerSnapshot& snapshot);

}  // namespace quorl::ledger
