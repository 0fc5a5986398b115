// The rows of the query index for one snapshot: every view of the snapshot
// written into the open build transaction, table by table, each child row
// right after its parent so that every foreign key finds its row:
//   meta, actors, changes, runs, leases, intent_reservations, evidence,
//   rationales, context_manifests, selections, candidates (each followed by
//   its candidate_evidence), relations, integrations (each followed by its
//   sources, parents, Conflict Set, conflicts, Conflict Resolutions and
//   their rationales), canonical_refs, events (each followed by its
//   event_parents).
//
// Values: identifiers as their canonical text, a Timestamp as a seconds and
// a nanoseconds INTEGER, flags as 0 or 1, enumerations as their fixed
// lower-case texts, definitions as their canonical encoding, raw bytes (a
// Lease scope, a conflict path) as BLOB, positions from 0, absent values
// NULL. An Event row carries the Event's semantic type and, by type, the
// payload columns that its type keeps there.
//
// Conflict Sets and Conflict Resolutions are read from the object store
// (the Events name them); a failure to read one is the loader's
// InvalidHistory. The first failing statement ends the projection.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/result.hpp"
#include "ledger/index/build.hpp"
#include "ledger/replay/snapshot.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// The number of records of each family an index holds, each equal to the
// rows of its table.
struct IndexRebuildOutcome {
  std::uint64_t events_indexed = 0;
  std::uint64_t actors_indexed = 0;
  std::uint64_t changes_indexed = 0;
  std::uint64_t runs_indexed = 0;
  std::uint64_t leases_indexed = 0;
  std::uint64_t intent_reservations_indexed = 0;
  std::uint64_t evidence_indexed = 0;
  std::uint64_t rationales_indexed = 0;
  std::uint64_t context_manifests_indexed = 0;
  std::uint64_t selections_indexed = 0;
  std::uint64_t candidates_indexed = 0;
  std::uint64_t integration_runs_indexed = 0;
  std::uint64_t integration_sources_indexed = 0;
  std::uint64_t conflict_sets_indexed = 0;
  std::uint64_t conflict_resolutions_indexed = 0;
  std::uint64_t refs_indexed = 0;

  friend bool operator==(const IndexRebuildOutcome&, const IndexRebuildOutcome&) = default;
};

// The sixteen counts of `snapshot`.
IndexRebuildOutcome index_counts(const LedgerSnapshot& snapshot);

// Writes every row of `snapshot` through `statements`.
Result<void> project_snapshot(const repository::Repository& repo, const LedgerSnapshot& snapshot,
                              index_writer::IndexInsertStatements& statements);

// Events projected by one item of record_snapshot_rows.
inline constexpr std::size_t kEventsPerItem = 1024;

// The rows project_snapshot writes, kept instead (RecordedRows): the same
// rows in the same order, made by parts on the thread pool (each family of
// records one part, the Events in runs of `events_per_item`) and put
// together in the order the sequential projection writes them. When parts
// fail, the failure is the one the sequential projection meets first.
Result<index_writer::RecordedRows> record_snapshot_rows(const repository::Repository& repo,
                                                        const LedgerSnapshot& snapshot,
                                                        std::size_t events_per_item = kEventsPerItem);

}  // namespace quorl::ledger
