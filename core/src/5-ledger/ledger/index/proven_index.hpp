// The proven query index: `index.db` read by a strict list, show or log in
// place of loading and replaying history, when the index provably holds the
// rows of exactly the Events the namespace holds now. The page then costs
// what the page reads, not what history holds.
//
// Trust. The writer that leaves a committed index (an append, whatever
// build it took, `index rebuild`, the repair of a read that found the index
// stale and that of `operation restore`) holds the exclusive history lock, and once the index is committed and the Event
// it describes stored, it writes the proof record
// (proof_record.hpp): the stamp, the file's identity taken after the stamp
// was set, and the Event namespace it built the index from, as
// each shard directory's identity and count, proved against its own
// snapshot shard by shard (a shard it could not prove leaves no proof of
// the namespace at all). A reader, under the shared lock held until its
// page is read, takes the record's head alone (its stamp, identity and
// namespace, sealed on their own, never the subtree values behind them) and:
//   - opens `index.db` read-only (open.hpp) and requires, of the very
//     descriptor SQLite reads, that its attribute is byte for byte the
//     recorded stamp and its identity, status-change time included, the
//     recorded one (any write, truncation, attribute change or a mtime put
//     back moves the status-change time), and that the stamp is this
//     program's (schema, projection tag) for this repository's format;
//   - walks the namespace (event_namespace.hpp) with the record as its
//     prover: a shard directory whose device, inode, size, modification and
//     status-change times equal the recorded ones, both times older than the
//     record's time minus the file system's timestamp granularity (the racy
//     rule, checkpoint/stat_cache/stat_cache.hpp), holds the names it held,
//     since adding, removing or renaming an entry moves its times; any other
//     shard is listed, and stands only when the record lists its names and
//     they are the names found now;
//   - requires the set of shard directories to be the recorded one and the
//     counts to add up to the stamp's Event count.
// The writer proved that the recorded names are the Events of the snapshot
// whose count and fingerprint the stamp and the meta rows hold, so the rows
// are the strict read's rows. On any doubt (no record, another layout, a
// failed step) the reader has no index and the written load, replay and
// views answer.
//
// What a crash leaves: the record is replaced whole by a rename after the
// commit and after the Event is stored, once per write. A stop or power
// cut before it leaves the record of the file before, whose stamp or
// identity no longer match (the commit moved both), or a file that fails
// its digest: no proof, one command on the written path, and the next
// write records again.
//
// Damage contract: an Event file rewritten in place, its directory
// untouched, goes unseen by a proven read. `fsck`, `index rebuild` and every
// full replay read every Event and find it.
#pragma once

#include <optional>

#include "ledger/index/proof_record.hpp"
#include "ledger/index/sqlite.hpp"
#include "ledger/index/stamp.hpp"
#include "ledger/lock/history_lock.hpp"
#include "ledger/replay/snapshot.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// A proven index and the shared history lock held while it is read.
struct ProvenIndex {
  HistoryLock lock;
  sql::Connection connection;
  index_stamp::Stamp stamp;
};

// The proven index of `repo`, by the rules above; none on any doubt.
std::optional<ProvenIndex> open_proven_index(const repository::Repository& repo);

// Whether `record` stands for the opened `index.db` whose attribute is
// `attribute` and whose descriptor's status is `status`: the attribute is
// byte for byte the recorded stamp, the identity (status-change time
// included) the recorded one, and the stamp's own record of the file's
// identity and length agrees. Then the bytes are those the recording writer
// stamped, as a hash of every byte would prove, short of a change made
// behind the kernel's back. Whose stamp it is (schema, projection, format,
// Events) is the caller's to check.
bool record_stands_for_opened_index(const index_proof::Head& record, const index_stamp::Stamp& attribute,
                                    const struct stat& status);

// For tests that compare both paths: while set, no index is proven and
// every strict read takes the written path. The program sets it when
// started with QUORL_TEST_IGNORE_INDEX_READS=1 in its environment.
void set_index_reads_ignored(bool ignored);
bool index_reads_ignored();

namespace index_proof {

// Whether the Event namespace now is the one `recorded` (a proof record's)
// proves, of `event_count` Events, by a reader's rules above; the shards it
// keeps names for are listed. What a writer asks before it stores its
// Event: then the Events before its own are the record's stamp's.
bool namespace_is_recorded(const repository::Repository& repo, const NamespaceProof& recorded,
                           std::uint64_t event_count);
// The same for a writer whose snapshot holds the Events its load read
// under the exclusive lock it still holds, and `appended`, its own, not yet
// stored: a shard the record keeps names for whose directory's identity is
// the one that load found (LedgerSnapshot::walked_shards) is taken with the
// snapshot's names of it (but `appended`), not listed again.
bool namespace_is_recorded(const repository::Repository& repo, const NamespaceProof& recorded,
                           std::uint64_t event_count, const LedgerSnapshot& snapshot, const id::ObjectId& appended);

// The namespace under the exclusive lock, once every Event of `snapshot` is
// stored and its index committed: each shard taken from `before` where that
// proves it unchanged, or, when `before` is given, from the record of Event
// shards (shard_record.hpp) where that does, every other shard listed, and
// each compared with the Events of `snapshot` in it; none when any differs
// or cannot be read.
// With `appended`, the one Event the writer stored since its load read the
// namespace under the lock it still holds: its shard is taken with the
// snapshot's names of it, not listed again, as is any other shard whose
// directory's identity is the one the load found.
std::optional<NamespaceProof> prove_namespace(const repository::Repository& repo, const LedgerSnapshot& snapshot,
                                              const std::optional<NamespaceProof>& before,
                                              const id::ObjectId* appended = nullptr);

// The namespace the record of `control_dir` proves, if any: what a writer
// reads before it changes the index, to spare listing the shards it leaves.
std::optional<NamespaceProof> recorded_namespace(const unix_fs::DirFd& control_dir);

// The same for the holder of `lock`: taken from the record its read ahead
// read when it holds one (index_writer::InstalledImageReadAhead), so that
// a write reads the record once.
std::optional<NamespaceProof> recorded_namespace(const HistoryLock& lock);

// Writes the record of the committed `index.db` of `snapshot`, every Event
// of which is stored: its stamp and identity, the subtree values and table
// rows of the record it finds when that stands for the file, and the
// namespace (prove_namespace). Best effort: the record is derived, and
// nothing is written when the file is not stamped for `snapshot` or the
// namespace cannot be proved.
void record_namespace(const repository::Repository& repo, const unix_fs::DirFd& control_dir,
                      const LedgerSnapshot& snapshot, const std::optional<NamespaceProof>& before);
// The same for the holder of `lock`: with a read ahead attached, the
// subtree values and rows are those the update in place of this write left
// with it (none when the index was built whole), no record is read, and a
// namespace that cannot be proved still leaves those values recorded.
// `appended` as prove_namespace takes it.
void record_namespace(const repository::Repository& repo, const HistoryLock& lock, const LedgerSnapshot& snapshot,
                      const std::optional<NamespaceProof>& before, const id::ObjectId* appended = nullptr);

}  // namespace index_proof

}  // namespace quorl::ledger
