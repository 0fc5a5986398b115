// The delta build: the index of a new snapshot made from the installed
// index of the snapshot before it, touching only the rows that differ.
//
// It applies only when the installed `index.db` is a regular file without
// group or other permission bits whose stamp (stamp.hpp) is proven by its
// bytes and describes this repository format and exactly the Events of the
// snapshot before the write (`before`). Then, in a private in-memory
// database started from those exact bytes:
//   1. every row of the new snapshot is projected (projection.hpp) and kept,
//      not written, the families of records and runs of Events projected
//      on the thread pool;
//   2. each table is read whole and compared with its projected rows by row
//      key (sqlite.hpp): a stored row no longer projected is deleted, a
//      projected row not stored is inserted, every other row is left alone
//      (foreign keys are checked at COMMIT, so the order of the two within
//      the transaction does not matter);
//   3. the meta rows are written again;
//   4. after COMMIT: the meta rows are compared with the snapshot, every
//      table's row count with the number of its projected rows, and every
//      deleted row is proved absent and every inserted row present.
// The tables are WITHOUT ROWID, so their rows sit in key order whatever
// order they were written in: the database holds the same logical content
// as the full build of the same snapshot (only the page layout differs).
// The comparison of step 2 runs on several read-only connections over the
// one image, the Event tables in ranges of the Event ID.
//
// Anything else (no stamp, another history, a statement of the projection
// that is not a known table insert, any failure on the way) answers none,
// and the caller takes the full build, which is the reference and reports
// every failure exactly. Nothing here changes a file.
//
// The update in place (update_index_in_place) is the same delta applied to
// `index.db` itself, so that a write costs its changed pages and not the
// image. It applies only when no journal lies beside `index.db` and the
// file, opened read-write, is a regular file without group or other
// permission bits whose stamp describes `before` and whose identity
// (device, inode, size, mtime: stamp.hpp) is the one the stamp recorded
// when it was set after the last install or commit. Then:
//   1. the rows are projected and compared with the stored tables as above,
//      through read-only connections on the file (open.hpp), before
//      anything changes. When the causal order of the Events before is the
//      start of the new snapshot's (the writer appended onto the frontier:
//      IndexPredecessor::order_is_prefix) and every byte of the file is
//      proven to be the image its stamp was set for (the proof a reader
//      makes, read ahead under the lock while the history loads), the rows
//      of those Events are kept, neither projected nor read: an Event's
//      row and its parent rows hold its own bytes, its position, and the
//      Actor, Change and Run it is filed under, which are fields of the
//      records it names, fixed when they were stored; so an Event keeps
//      its rows while its position does. The Event tables then gain the
//      rows of the new Events and lose none, and their counts are the
//      snapshot's; every other table (whose rows are derived from several
//      records, from order or from `main`) is compared whole as above,
//      except for the types whose replay changes only the records the
//      Event names (Actors registered; Changes created, decided, accepted
//      or selected; Runs started or ended; Evidence attached; Leases and
//      Intents; Rationales, Context Manifests and Relations; Integrations
//      started, applied or resolved; Tags and Workspace Events, which touch
//      no row but the Event's), where only the rows of those records are
//      read and replaced
//      (record_touched_rows, projection.hpp), and a table's count that the
//      snapshot gives only by walking a whole family of records is the
//      table's stored count moved by the rows replaced.
//      Without the proof, or without the prefix, every row is compared.
//   2. one SQLite transaction on the file, through the in-place VFS
//      (in_place_vfs.hpp: every write through the file layer), with a
//      rollback journal "index.db-journal" beside it: the deltas and the
//      meta rows applied, then the checks of step 4 made inside the
//      transaction, then COMMIT (journal mode DELETE, synchronous NORMAL:
//      the journal's name is synced with the directory before any page of
//      the file is overwritten, and the file is synced before the journal
//      is unlinked);
//   3. the file's digest and identity taken and set as its stamp.
// Durability. The index is derived: a power cut may cost the update (and a
// rebuild), never a stamp or record that stands for bytes not there. Two
// syncs earn their place, and no more are made:
//   - the journal's name, durable before the first page is overwritten: a
//     file whose pages a power cut left half written always has the
//     journal beside it, which every reader refuses and every writer
//     rebuilds past (open.hpp). Its content is never synced: nothing ever
//     rolls the file back from a journal found after a crash (the in-place
//     writer refuses one; only the full install, which replaces the file,
//     removes it), so it is only ever that mark;
//   - the file at COMMIT, before the journal is unlinked and before the
//     stamp is set: the bytes, and the size and times a full fsync keeps
//     with them, are durable before anything stands for them.
// The unlink of the journal is not synced: a journal a power cut brings
// back costs a rebuild, as above. Nor is the stamp: it stands for bytes
// already durable, and a power cut that takes it leaves the stamp before
// on the new bytes, which proves nothing (its digest is not theirs, its
// identity not the file's), and refuses the proof record written after it,
// whose stamp is no longer the file's (proof_record.hpp).
// When the proof of every byte was read ahead, it also kept what spares
// the write two passes over the whole file: the subtree values of the image
// digest, so that step 3 reads and hashes again only the 1 MiB subtrees the
// transaction wrote (the VFS notes every range written; no other byte moves
// under the exclusive lock), and every table's row count, taken by a
// reader of the proven file, so that the count each table holds inside the
// transaction is that count with the delta's deleted rows taken away and
// its inserted rows added (each delete is checked to remove one stored
// row, each plain INSERT adds one, the exact schema has no trigger or
// cascading key) and no table is walked again. Either is used only with
// the proof the kept rows rest on; without it every byte is hashed and
// every table counted inside the transaction.
// After step 3 the writer records that proof of the file it leaves
// (proof_record.hpp: the stamp, the file's identity, every table's rows and
// the digest's subtree values), with the read ahead when there is one, so
// that the record is written once, with the namespace, after the Event is
// stored (proven_index.hpp), and otherwise at once. The next writer takes the record in place
// of reading every byte while it stands for the file, and proves each run
// its transaction is about to change against the recorded value before the
// first change (the VFS announces each one): a run that fails fails the
// update, which takes the full build, so no byte changed behind the
// writer's back reaches a stamp.
// The fingerprint an append compares with the stamp, that of the Events
// before its own, is the stamp's own when the record also proves them: it
// stands for the file, and the namespace, walked under the exclusive lock
// before the Event is stored, stands for the namespace it records (its
// writer proved that those are the Events the stamp was set for). The
// fingerprint after is then made from the record's subtree values of the
// stamp's, once they are proved to join to it, by hashing only the runs
// from the new Event's place on: the digests before it lie where they lay.
// Where the record proves less, both are hashed from the snapshot's keys.
// A record is derived and written unflushed: whatever a crash or power cut
// leaves is a record that stands for the file or one that does not, and the
// latter costs the next writer both hashes. `fsck` and `index rebuild`
// never read it, and every reader of the stamp proves its fingerprint
// against the Events it loads or the record's namespace as before.
// A rollback journal rather than a WAL: readers open `index.db` alone
// through the read-only VFS (immutable, no locks, no companion files), so
// every committed page must be in the file itself, and a WAL would also
// change the file's header from what the full build writes. Readers never
// meet a transaction in progress (the writer holds the exclusive history
// lock); a journal left by a crash makes every reader take the repair path
// (open.hpp), whose full install removes it before publishing.
//
// Because the comparison is with the rows stored, not with what the stamp
// says they are, the result holds exactly the rows of the new snapshot
// whatever rows the file held; the identity proves that the file is the
// one this program wrote and verified (its schema, its structure), not its
// rows. Rows kept unread are trusted only on the proof of every byte, or on
// the last writer's record of it while the file keeps the identity it had
// once stamped (a crash between a COMMIT and its stamp leaves bytes that
// fail the proof and an identity the record does not hold): the ones the
// last writer verified, and the row counts checked inside the transaction
// find any Event rows such a crash left. Any failure before COMMIT rolls
// back; after any failure at all the caller takes the full build and
// install.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ledger/index/build.hpp"
#include "ledger/index/proof_record.hpp"
#include "ledger/index/sqlite.hpp"
#include "ledger/index/stamp.hpp"
#include "ledger/lock/history_lock.hpp"
#include "ledger/replay/snapshot.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger::index_writer {

// The Events the installed index must describe for a delta build: their
// count and their event-set fingerprint, either given or, for the Events of
// a snapshot before one appended Event, taken from the snapshot after it
// (its Events but `appended`) only when an installer first asks. A writer
// appending to one snapshot in memory, whose installer never compares with
// a stamp, then hashes no ID set per append; one that does hashes the set
// before beside the set after, which the snapshot keeps for its stamp.
struct IndexPredecessor {
  std::uint64_t event_count = 0;
  // 64 lower-case hex digits; empty while `later` is still to give it.
  mutable std::string event_set_fingerprint;
  const LedgerSnapshot* later = nullptr;
  id::ObjectId appended{};
  // Whether the causal order of these Events is the start of the new
  // snapshot's order: then the rows of these Events are the new snapshot's
  // too, at the same positions (see update_index_in_place).
  bool order_is_prefix = false;

  // The Events before the append of `appended` to the Events that `later`
  // will hold, replayed, when the fingerprint is asked for;
  // `order_is_prefix` as above.
  static IndexPredecessor before_append(std::uint64_t event_count, const LedgerSnapshot& later,
                                        const id::ObjectId& appended, bool order_is_prefix) {
    return IndexPredecessor{event_count, {}, &later, appended, order_is_prefix};
  }

  // The fingerprint, taken when first asked.
  const std::string& fingerprint() const;
};

// The installed index read whole, with the stamp its bytes prove.
struct ProvenImage {
  ImageMemory image;
  index_stamp::Stamp stamp;
};

// The installed index, read through `control_dir` and proved by its stamp
// (stamp.hpp); none when it is not a regular file without group or other
// permission bits, its memory cannot be had, its stamp is not proven, or
// `stop` was set while it was read.
std::optional<ProvenImage> read_proven_image(const unix_fs::DirFd& control_dir,
                                             const std::atomic<bool>* stop = nullptr);

// The stamp of the installed index proved by every byte of the file (as a
// reader proves it), with the file's status after the bytes were read,
// which was the status before them: what lets an update in place trust the
// rows it does not read. None when the file is not a regular file without
// group or other permission bits, its stamp is not proven, its status moved
// while it was read, or `stop` was set.
struct InstalledBytesProof {
  index_stamp::Stamp stamp;
  struct stat status;
  // The subtree values of the image digest (index_stamp::image_digest_after).
  digest::SubtreeValues subtrees;
  // The rows of every table of the file proven, counted by a reader of it
  // (each table's COUNT(*), in the order of kTableInserts) when the proof
  // was read ahead or recorded; empty otherwise.
  std::vector<std::uint64_t> table_rows;
  // Taken from the proof record the last writer left (proof_record.hpp),
  // not from the bytes: the transaction then proves each run of the file
  // before it first changes it.
  bool recorded = false;
  // What else that record holds: the namespace it proves, and the subtree
  // values of its stamp's Event-set fingerprint (unproved).
  std::optional<index_proof::NamespaceProof> events;
  digest::SubtreeValues event_set;
};
std::optional<InstalledBytesProof> prove_installed_bytes(const unix_fs::DirFd& control_dir,
                                                         const std::atomic<bool>* stop = nullptr);
// The same proof taken from the proof record when it stands for the
// installed file (proof_record.hpp), without reading the file; none when it
// does not.
std::optional<InstalledBytesProof> recorded_installed_proof(const unix_fs::DirFd& control_dir);
// The same from `record`, the proof record as it was read.
std::optional<InstalledBytesProof> recorded_installed_proof(const unix_fs::DirFd& control_dir,
                                                            std::optional<index_proof::Record> record);

// The Event-set fingerprint after an append, hashed on a thread of its own
// (delta.cpp).
class FingerprintAfter;

// read_proven_image begun on a thread of its own when a writer takes the
// history lock (attached to it), so that reading and hashing a large index
// overlaps the load of the history. The exclusive lock keeps `index.db` as
// it is until the write installs, so the image taken is the one the delta
// build would read itself then; in any case it is used only when its stamp
// describes the Events before the write.
//
// The read takes the proof record first, once, for both of the first
// write's questions of it: the proof of the file (take_proof) and the
// namespace it proved (take_recorded_namespace). It also carries the record
// an update in place leaves (leave_record) to the end of the write, which
// writes it with the namespace once the Event is stored: one read and one
// write of the record per write. And it carries the hash of the
// fingerprint after the write's Event (begin_fingerprint_after), begun as
// soon as the write has replayed its Event, to the update in place.
class InstalledImageReadAhead final : public LockedWork {
 public:
  explicit InstalledImageReadAhead(const unix_fs::DirFd& control_dir);
  // Stops the read if it is still going and waits for its thread.
  ~InstalledImageReadAhead() override;
  InstalledImageReadAhead(const InstalledImageReadAhead&) = delete;
  InstalledImageReadAhead& operator=(const InstalledImageReadAhead&) = delete;

  // What the read found, once: waits for it (or reads now when no thread
  // could be started); none on every later call.
  std::optional<ProvenImage> take();
  // The same for the proof of an index that the write may change in place
  // (prove_installed_bytes), which the read makes instead of keeping the
  // image; on every later call (or without a thread) the proof made now.
  std::optional<InstalledBytesProof> take_proof();
  // The namespace the record proved as the read found it: waits only for
  // the record, not for the proof of the file; on every later call (or
  // without a thread) the record read now.
  std::optional<index_proof::NamespaceProof> take_recorded_namespace();

  // Keeps `record`, the proof of the file an update in place committed and
  // stamped, for take_left_record; it replaces any record left before.
  void leave_record(index_proof::Record record) { left_ = std::move(record); }
  // The record left, once; none when no update in place left one.
  std::optional<index_proof::Record> take_left_record() { return std::exchange(left_, std::nullopt); }

  // Begins hashing the Event-set fingerprint the update in place of this
  // write asks for (update_index_in_place) once the write has replayed its
  // Event, rather than once the update has proved the record it starts
  // from: over `snapshot`'s kept IDs, `added` among them, from the record's
  // subtree values of the set before as the read holds them, not proved
  // yet. Nothing is begun where the read holds no such values of one ID
  // fewer. The update uses the hash only where it proves those values
  // (recorded_set_facts) and they are the very ones the hash began from;
  // else the hash is awaited and dropped, its answer and any failure unseen.
  // `snapshot` stays where it is, its kept IDs as they are, until the update
  // takes the hash or drop_fingerprint() returns.
  void begin_fingerprint_after(const LedgerSnapshot& snapshot, const id::ObjectId& added);
  // The hash begun, once; null when none was.
  std::unique_ptr<FingerprintAfter> take_fingerprint();
  // Waits for a hash begun and not taken, and drops it.
  void drop_fingerprint();

 private:
  void wait();

  const unix_fs::DirFd& control_dir_;
  std::atomic<bool> stop_{false};
  bool started_ = false;
  bool taken_ = false;
  bool proof_taken_ = false;
  bool namespace_taken_ = false;
  std::optional<ProvenImage> found_;
  std::optional<InstalledBytesProof> proof_;
  // Set by the thread once `proof_` is the one the record gave, which it
  // then no longer changes.
  std::atomic<bool> proof_recorded_{false};
  // The record's namespace, set by the thread once it read the record.
  std::mutex record_mutex_;
  std::condition_variable record_read_;
  bool record_done_ = false;
  std::optional<index_proof::NamespaceProof> recorded_namespace_;
  std::optional<index_proof::Record> left_;
  std::unique_ptr<FingerprintAfter> begun_;
  std::thread thread_;
};

// The hash of the fingerprint after the append of `added` begun for the
// holder of `lock` (InstalledImageReadAhead::begin_fingerprint_after) for
// as long as the scope of `snapshot`, the snapshot hashed, lasts: dropped on
// the way out unless the update in place took it.
class FingerprintBegun {
 public:
  FingerprintBegun(const HistoryLock& lock, const LedgerSnapshot& snapshot, const id::ObjectId& added);
  ~FingerprintBegun();
  FingerprintBegun(const FingerprintBegun&) = delete;
  FingerprintBegun& operator=(const FingerprintBegun&) = delete;

 private:
  InstalledImageReadAhead* ahead_ = nullptr;
};

// Begins reading the installed index ahead for the holder of `lock`.
void read_installed_image_ahead(const HistoryLock& lock);

// True when the installed index is a file its stamp identifies and no
// journal lies beside it: the write under way may change it in place, and
// reading it whole ahead would be wasted.
bool in_place_candidate(const unix_fs::DirFd& control_dir);

// What an update in place came to.
enum class InPlaceOutcome {
  Updated,       // committed, verified and stamped
  NotApplicable, // the file is not provably the one stamped for `before`
  Failed,        // something failed on the way: take the full build
};

// Updates `index.db` of the locked control directory in place to describe
// `snapshot`, as described above.
InPlaceOutcome update_index_in_place(const repository::Repository& repo, const HistoryLock& lock,
                                     const IndexPredecessor& before, const LedgerSnapshot& snapshot);

// With `ignored`, an update from the rows one Event touches takes the
// count of the Candidates and their Evidence, the Integrations' sources,
// the Conflict Sets and the Conflict Resolutions from a walk of the
// snapshot's Runs, Evidence and Integrations, as the full build does,
// rather than from the file's stored count moved by the rows it replaces:
// the same rows, counts and bytes at the cost of the families the Event
// does not touch. For differential tests; the program sets it when started
// with QUORL_TEST_IGNORE_STORED_COUNTS=1 in its environment.
void set_stored_counts_ignored(bool ignored);

// An append whose Events before are provably those of the proof record
// (the namespace stands for the record, and the record for the installed
// file: proven_index.hpp) takes the stamp's fingerprint as theirs instead
// of hashing them, and makes the fingerprint after it from the record's
// values of it (proof_record.hpp) by hashing only the runs its Event moved;
// every other one hashes the IDs before and after. With `ignored`, every
// append hashes them: the same fingerprints, rows and bytes. For
// differential tests; the program sets it when started with
// QUORL_TEST_IGNORE_RECORDED_FINGERPRINT=1 in its environment.
void set_recorded_fingerprint_ignored(bool ignored);

// The committed and verified build database of `snapshot` made by delta
// from `index.db` of `control_dir`, or none (take the full build).
std::optional<sql::Connection> build_delta_database(const repository::Repository& repo,
                                                    const unix_fs::DirFd& control_dir,
                                                    const IndexPredecessor& before, const LedgerSnapshot& snapshot);

// The same from the locked control directory, starting from the image read
// ahead for `lock` when there is one.
std::optional<sql::Connection> build_delta_database(const repository::Repository& repo, const HistoryLock& lock,
                                                    const IndexPredecessor& before, const LedgerSnapshot& snapshot);

}  // namespace quorl::ledger::index_writer
