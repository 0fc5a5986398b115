// The proof that an index is exactly the projection of one replayed
// snapshot, on the build database before it is exported and on `index.db`
// before a reader trusts it. Verification only reads.
//
// verify_index_connection, in this order, the first failure being the
// result (INDEX_CORRUPT unless a step says otherwise):
//    1. PRAGMA quick_check(1) answers "ok" ("SQLite quick_check: {}");
//    2. no foreign key is violated;
//    3. the three meta rows, all read before any is compared, are "11", the
//       Event count and the Event-set fingerprint ("index metadata does not
//       match authoritative Events");
//    4. the provenance rows (Rationale, Context Manifests, Selections):
//       counts, then each row by key against the immutable record;
//    5. the integration rows: the seven counts, then each Integration Run's
//       rows by key against its record, its view's state and the Conflict
//       Set and Conflict Resolutions read again from the store;
//    6. Actors, Changes, Runs, Candidates, Relations, the canonical ref,
//       Leases, Intent Reservations, Evidence: each table read back through
//       its reader and compared element by element with the snapshot's
//       views ("index projection does not match authoritative Events");
//       a failure of either side is returned unchanged;
//    7. the Event rows (verify_event_views).
// Errors of the snapshot's own view builders (InvalidHistory) and of the
// object loads pass through unchanged.
#pragma once

#include "base/result.hpp"
#include "ledger/index/sqlite.hpp"
#include "ledger/replay/snapshot.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

inline constexpr std::string_view kMetaMismatch = "index metadata does not match authoritative Events";
inline constexpr std::string_view kProjectionMismatch = "index projection does not match authoritative Events";

Result<void> verify_index_connection(const repository::Repository& repo, const sql::Connection& connection,
                                     const LedgerSnapshot& snapshot);

// verify_index_connection of a committed build database (build.hpp), with
// the same answer: steps 1 to 6 on `build` while step 7, the Event rows,
// runs beside them on a second reader of the same database (its image in
// place or its staging file, open_build_reader) on a thread of the pool;
// the first failing step in
// the written order is the answer. Where no second thread or reader can be
// had, the steps run one after another on `build`.
Result<void> verify_build_connection(const repository::Repository& repo, const sql::Connection& build,
                                     const LedgerSnapshot& snapshot);

// `index.db` of `control_dir` (on which the caller holds the history lock)
// opened read-only and verified against `snapshot`; the connection is
// closed on failure. When the file's stamp is proven by its bytes
// (open.hpp), or by a proof record that stands for the opened file
// (proof_record.hpp), and describes the repository format and exactly the Events of
// `snapshot`, the meta rows are compared and the rest of the verification,
// which the stamped image passed when it was installed, is skipped; any
// other file is verified in full.
Result<sql::Connection> open_verified_current_index(const repository::Repository& repo,
                                                    const unix_fs::DirFd& control_dir,
                                                    const LedgerSnapshot& snapshot);
// The same, always verified in full, whatever the stamp.
Result<sql::Connection> open_fully_verified_index(const repository::Repository& repo,
                                                  const unix_fs::DirFd& control_dir, const LedgerSnapshot& snapshot);
// open_fully_verified_index, closing the verified connection at once.
Result<void> verify_index(const repository::Repository& repo, const unix_fs::DirFd& control_dir,
                          const LedgerSnapshot& snapshot);

// `index.db` of `control_dir` just installed for `snapshot` by this process
// (the caller holds the exclusive history lock throughout), verified as
// verify_index verifies it, except that when its stamp is proven by its
// bytes and describes the repository format and exactly the Events of
// `snapshot`, only the meta rows are compared. The installer stamps a file
// with the digest of the very image that passed the full verification
// against this snapshot before it was exported, so a file whose bytes make
// up that digest is that image, and verifying its rows again would find
// what the first verification found. A file without a proven stamp, or any
// file while index reads are ignored (proven_index.hpp), is verified in
// full.
Result<void> verify_installed_index(const repository::Repository& repo, const unix_fs::DirFd& control_dir,
                                    const LedgerSnapshot& snapshot);

// The family checks the frame runs, each usable alone.
Result<void> verify_index_meta(const sql::Connection& connection, const LedgerSnapshot& snapshot);
// The same for `event_count` Events of the fingerprint `fingerprint`.
Result<void> verify_index_meta(const sql::Connection& connection, std::uint64_t event_count,
                               std::string_view fingerprint);
Result<void> verify_provenance_index(const sql::Connection& connection, const LedgerSnapshot& snapshot);
// The integration tables against the snapshot's Integration records, in
// three passes: what each table must hold, counted with the Conflict Sets
// and Conflict Resolutions read from the store; the seven row counts, before
// any row is read; then, in Run ID order, each Run's rows, every column
// compared in the form stored, lists by position from 0. The first
// difference is INDEX_CORRUPT naming the Run, Conflict Set or Conflict
// Resolution and its table ("... index row differs from ..."); a row that
// cannot be read is the database's failure; loads and views fail as they do.
Result<void> verify_integration_index(const repository::Repository& repo, const sql::Connection& connection,
                                      const LedgerSnapshot& snapshot);

// The `events` and `event_parents` tables against the snapshot's Events:
// the navigation index `events_topo_head` lists them in causal order; each
// row, read in ID order, holds the Event's own bytes, obeys the column rule
// of its type and, assembled into an Event view, equals the snapshot's;
// the parent rows are exactly each Event's parents.
Result<void> verify_event_views(const sql::Connection& connection, const LedgerSnapshot& snapshot);

}  // namespace quorl::ledger
