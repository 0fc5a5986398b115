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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The counts of `snapshot` that are the sizes of its maps, taken without a
// walk: every count of index_counts but those of the Candidates, the
// Integrations' sources, the Conflict Sets and the Conflict Resolutions
// (which walk every Run and every Integration), left 0.
IndexRebuildOutcome index_map_sizes(const LedgerSnapshot& snapshot);

// The `candidate_evidence` rows of `snapshot`: one for each Evidence about
// the result of its Run when that Run completed as a Candidate.
std::uint64_t candidate_evidence_count(const LedgerSnapshot& snapshot);

// Writes every row of `snapshot` through `statements`.
Result<void> project_snapshot(const repository::Repository& repo, const LedgerSnapshot& snapshot,
                              index_writer::IndexInsertStatements& statements);

// The rows project_snapshot writes, through `statements`, with the Event
// tables in key order: every `events` row in Event ID order, then every
// `event_parents` row in that order, instead of each Event's rows in causal
// order (every other table is written from an ordered map, and so already
// in key order). The tables are WITHOUT ROWID, so the database holds the
// same rows either way; but Events in causal order land at random places
// of a table far larger than the page cache at a million Events, each
// insertion a page read back and written out again, where rows in key
// order each land at the right edge of their table, filling pages whole
// and never touching a page again once it is left. The parents of an Event
// are all in before any parent row names them, so every foreign key still
// finds its row as the row is inserted. A failure here need not be the one
// the written order meets first: the caller builds again with
// project_snapshot to report it.
Result<void> project_snapshot_in_key_order(const repository::Repository& repo, const LedgerSnapshot& snapshot,
                                           index_writer::IndexInsertStatements& statements);

// Events projected by one item of record_snapshot_rows.
inline constexpr std::size_t kEventsPerItem = 1024;

// The rows project_snapshot writes, kept instead (RecordedRows): the same
// rows in the same order, made by parts on the thread pool (each family of
// records one part, the Events in runs of `events_per_item`) and put
// together in the order the sequential projection writes them. When parts
// fail, the failure is the one the sequential projection meets first.
//
// With `first_event`, the Events before that position of the causal order
// are left out (their rows are not recorded); every other row is.
Result<index_writer::RecordedRows> record_snapshot_rows(const repository::Repository& repo,
                                                        const LedgerSnapshot& snapshot,
                                                        std::size_t events_per_item = kEventsPerItem,
                                                        std::size_t first_event = 0);

// The rows of the Events at `first_event` and after in the causal order of
// `snapshot` alone, as record_snapshot_rows records them.
Result<index_writer::RecordedRows> record_event_rows(const repository::Repository& repo,
                                                     const LedgerSnapshot& snapshot, std::size_t first_event);

// The records an Event appended last to `snapshot` can have changed the
// rows of, for the types whose replay changes no record but the ones the
// Event names and no row derived from several records or from order: an
// Actor registered (its row), a Change created (its row), a Run started (its
// row and its Change's, whose status a first Run moves), a Change rejected
// or superseded (its row and the rows of its Candidates, whose status and
// decision follow it, with their Evidence rows), a Change accepted or
// selected (the same, the row of `main` and the row of the Candidate that
// was canonical before it, with a Selection's own row), a Run completed,
// completed as a Candidate or failed (its row; a Candidate's row and the
// rows of the Evidence its Run holds about its result; the rows of its
// Intent Reservations not released, which its end makes ended; for an
// Integration Run all of its own rows, whose state follows its end too), an Evidence attached
// (its row, and the Evidence rows of its Run's Candidate when there is
// one), a Lease acquired, renewed or released (its row), an Intent reserved
// or released (its row),
// a Rationale or a Context Manifest attached (its row), a Relation declared
// (the Relations whose basis is the Event), an Integration started (its
// Run's row, its Change's, its own rows and the Relations to its sources),
// applied or resolved (its own rows: the Integration's, its sources',
// parents', Conflict Set's, conflicts' and Conflict Resolutions' with their
// rationales), and a Tag created, a Capture Policy set, a Workspace
// Checkpoint captured or a Workspace path restored (no record the index
// holds a row of: none). Each record as its table's insert statement and
// the text of its key (the table's first column unless the record names
// another), with the rows those records project now, recorded. The rows of
// the Event itself are not among them (the Event tables gain them by
// position). None for every other type, and when a named record is
// missing: the caller compares every row.
struct TouchedRecord {
  std::string_view insert;
  std::string key;
  // The column `key` is of when not the first (a unique column of the
  // table's: the Relations of a basis Event).
  std::string_view column = {};
};
struct TouchedRows {
  std::vector<TouchedRecord> records;
  index_writer::RecordedRows rows;
};
Result<std::optional<TouchedRows>> record_touched_rows(const repository::Repository& repo,
                                                       const LedgerSnapshot& snapshot,
                                                       const history::Event& appended);

}  // namespace quorl::ledger
