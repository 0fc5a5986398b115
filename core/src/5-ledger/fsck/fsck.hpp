// The repository check: whether the immutable authority of a repository is
// intact. It walks the object namespace, reads and verifies every object
// file, loads the objects those name that the walk did not find, checks
// every reference and the three object graphs (Trees, Checkpoint parents,
// Event parents) for cycles, replays the whole history, and returns one
// report listing every finding (report.hpp).
//
// Invariants:
//   - nothing is written: no file is created, repaired or removed;
//   - the query index is not authority and is never read, so a stale or
//     forged one changes no verdict;
//   - every fault of stored authority is a finding and the check goes on;
//     only a failure to examine the repository is an error, and then no
//     report is returned: a directory of the namespace that cannot be
//     listed, a process or system out of descriptors or memory anywhere
//     (a read that fails so says nothing about what it was reading), and
//     a history replay that fails for a reason that is not a finding;
//   - object files are opened without following links and without
//     blocking, and only a regular file is read, so an entry swapped for a
//     FIFO or a device between the walk and the read is a finding, never a
//     hang;
//   - namespace directories are opened without following links and proved
//     to be the entry that was inspected before it was opened.
//   - object files are read on the thread pool, one fan-out directory per
//     item, and what each read found is taken in identity order: the
//     findings, counts and first error are those a single thread gives;
//   - the history replay is handed the Events, records and Checkpoints the
//     object pass verified instead of reading them again; an object whose
//     read failed is not handed over, so the replay reads it and reports
//     what it reports without the pass.
// Without a lock held by the caller the namespace is read while writers
// may publish: an object published after the walk is read through the
// store when a verified object names it, and the history is replayed under
// the exclusive history lock taken for that step alone.
#pragma once

#include "base/result.hpp"
#include "fsck/report.hpp"
#include "ledger/load/load.hpp"
#include "ledger/lock/history_lock.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::fsck {

// The `fsck` command: the authority check, then the operational health of
// the local-operation receipts.
Result<FsckReport> fsck(const repository::Repository& repo);

// For a caller holding the exclusive history lock (migration): the lock is
// proved to be on this repository's control directory, then the authority
// check runs under it. No operational-health step.
Result<FsckReport> fsck_authority_locked(const repository::Repository& repo, const ledger::HistoryLock& lock);

// The authority check itself; `lock`, when given, is the caller's exclusive
// history lock, under which the history is replayed.
Result<FsckReport> fsck_authority_impl(const repository::Repository& repo, const ledger::HistoryLock* lock);

// The object pass of the authority check alone (walk, reads, references
// loaded) and what it hands the history replay, for measuring that replay
// as the check runs it. Its findings are dropped.
Result<ledger::VerifiedObjects> verified_for_replay(const repository::Repository& repo);

// Appends one finding when the local-operation receipt namespace is not
// valid. Fails only when the process or system ran out of descriptors or
// memory while examining it, which says nothing about the receipts.
Result<FsckReport> append_operational_health(const repository::Repository& repo, FsckReport report);

}  // namespace quorl::fsck
