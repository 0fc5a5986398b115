/*
 * Lists Checkpoints with their tree, statistics and capture records, as full entries or summaries,
 * complete or by page. Each query checks the format, reads a snapshot, orders the Checkpoint IDs,
 * cuts the page if there is one, collects the captures and inspects each remaining Checkpoint.
 * Without a Run filter the IDs come from the object store; with one they come from the snapshot's
 * captures. So a Checkpoint that was never captured appears only in unfiltered lists, with no
 * records. The row builders must return one row per ID in the given order, because the pages match
 * rows to IDs by position.
 */
#include "ledger/lists/checkpoints.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "base/formats.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "error/error.hpp"
#include "ledger/lists/source.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {
namespace {

// The gate of every history list: history objects alone are not enough for
// these queries' snapshot to be read.
Result<void> require_format(const repository::Repository& repo) {
  return require_list_format(repo, formats::kChangeDecisions);
}

Result<void> require_run(const LedgerSnapshot& snapshot, const std::optional<history::RunId>& run) {
  // An unknown Run is an error and not an empty list; a known Run without captures passes and
  // gives an empty list.
  if (run && !snapshot.runs.contains(*run)) return fail(error::Error::run_not_found(*run));
  return ok();
}

bool counted(const CheckpointCaptureView& capture, const std::optional<history::RunId>& run) {
  // Without a filter every capture counts, whichever Run made it.
  return !run || capture.run_id == *run;
}

// The capture records of the Checkpoints of `wanted` (all of them when
// absent), in capture-list order, only the Run's when filtered.
std::unordered_map<id::ObjectId, std::vector<CheckpointCaptureView>> records_by_checkpoint(
    std::span<const CheckpointCaptureView> captures, const std::optional<history::RunId>& run,
    const std::unordered_map<id::ObjectId, std::size_t>* wanted) {
  std::unordered_map<id::ObjectId, std::vector<CheckpointCaptureView>> out;
  for (const CheckpointCaptureView& capture : captures) {
    if (!counted(capture, run)) continue;
    if (wanted != nullptr && !wanted->contains(capture.checkpoint_id)) continue;
    // Appending during one walk keeps capture order within each Checkpoint. A Checkpoint with no
    // matching capture gets no key, so readers must use find and take a miss as "no records".
    out[capture.checkpoint_id].push_back(capture);
  }
  return out;
}

std::unordered_map<id::ObjectId, std::size_t> id_set(std::span<const id::ObjectId> ids) {
  std::unordered_map<id::ObjectId, std::size_t> set;
  // emplace ignores a key that is already there, so a repeated ID keeps its first position: A, B,
  // A gives A at 0 and B at 1.
  for (std::size_t i = 0; i < ids.size(); ++i) set.emplace(ids[i], i);
  return set;
}

// The inspections of one query share one memo, so the subtrees and Blobs
// that listed Checkpoints share are verified once.
class Inspector {
 public:
  explicit Inspector(const repository::Repository& repo) : repo_(repo) {}

  Result<checkpoint::CheckpointInspection> inspect(const id::ObjectId& checkpoint_id) {
    return checkpoint::inspect_checkpoint(repo_, checkpoint_id, cache_);
  }

 private:
  // Held by reference, so the repository must outlive the Inspector; here each one is a local of a
  // single query.
  const repository::Repository& repo_;
  // Filled as inspections run, which is why inspect() is not const.
  checkpoint::TreeVerificationCache cache_;
};

// `records` is taken by value so that its lists can be moved into the entries. The IDs must
// therefore be distinct: a second occurrence would find its list already taken.
Result<std::vector<CheckpointListEntryView>> entries_for_ids(
    const repository::Repository& repo, std::span<const id::ObjectId> ids,
    std::unordered_map<id::ObjectId, std::vector<CheckpointCaptureView>> records) {
  Inspector inspector(repo);
  std::vector<CheckpointListEntryView> entries;
  entries.reserve(ids.size());
  for (const id::ObjectId& checkpoint_id : ids) {
    // A Checkpoint that fails inspection fails the whole list; it is not skipped.
    checkpoint::CheckpointInspection inspection = QUORL_TRY(inspector.inspect(checkpoint_id));
    CheckpointListEntryView entry{.checkpoint_id = inspection.checkpoint_id,
                                  .root_tree_id = inspection.root_tree_id,
                                  .parents = std::move(inspection.parents),
                                  .stats = inspection.stats,
                                  .capture_records = {}};
    if (auto found = records.find(checkpoint_id); found != records.end())
      entry.capture_records = std::move(found->second);
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

Result<std::vector<id::ObjectId>> ordered_checkpoint_ids(const repository::Repository& repo,
                                                         const LedgerSnapshot& snapshot,
                                                         const std::optional<history::RunId>& run) {
  // Unfiltered, the order is the one the object store returns, and the captures play no part in
  // it.
  if (!run) return repo.objects.list_ids(id::ObjectKind::Checkpoint);
  QUORL_CHECK(require_run(snapshot, run));
  std::map<id::ObjectId, std::size_t> first_position;
  for (std::size_t i = 0; i < snapshot.checkpoint_captures.size(); ++i) {
    const CheckpointCaptureView& capture = snapshot.checkpoint_captures[i];
    // Only the first capture by the Run sets a Checkpoint's position, since emplace ignores later
    // ones. If the Run captured A at 0, B at 2 and A again at 5, the positions are 0 and 2 and the
    // list is A, B.
    if (capture.run_id == *run) first_position.emplace(capture.checkpoint_id, i);
  }
  std::vector<std::pair<std::size_t, id::ObjectId>> keyed;
  keyed.reserve(first_position.size());
  // The map is sorted by Checkpoint ID, so the pairs are turned round to sort by position. One
  // capture has one Checkpoint, so positions never tie and the ID never decides.
  for (const auto& [checkpoint_id, position] : first_position) keyed.emplace_back(position, checkpoint_id);
  std::sort(keyed.begin(), keyed.end());
  std::vector<id::ObjectId> ids;
  ids.reserve(keyed.size());
  for (auto& [position, checkpoint_id] : keyed) ids.push_back(checkpoint_id);
  return ids;
}

Result<std::vector<CheckpointSummaryView>> checkpoint_summaries_for_ids(
    const repository::Repository& repo, std::span<const CheckpointCaptureView> captures,
    const std::optional<history::RunId>& run, std::span<const id::ObjectId> ids, bool expand_captures) {
  // Gives each requested ID a slot in `counts` and `records`. For A, B, A the slots in use are 0
  // and 1; slot 2 stays at 0 and is not read, because the third row looks A up again and finds
  // slot 0.
  const std::unordered_map<id::ObjectId, std::size_t> requested = id_set(ids);
  std::vector<std::uint64_t> counts(ids.size(), 0);
  // Empty unless the captures are to be listed, so it may be indexed only under `expand_captures`.
  std::vector<std::vector<CheckpointCaptureView>> records(expand_captures ? ids.size() : 0);
  for (const CheckpointCaptureView& capture : captures) {
    if (!counted(capture, run)) continue;
    const auto found = requested.find(capture.checkpoint_id);
    if (found == requested.end()) continue;
    std::uint64_t& count = counts[found->second];
    // Tested before the increment, because the unsigned count would otherwise wrap to 0.
    if (count == std::numeric_limits<std::uint64_t>::max())
      return fail(error::Error::invalid_argument("Checkpoint capture count exceeds u64"));
    ++count;
    if (expand_captures) records[found->second].push_back(capture);
  }
  Inspector inspector(repo);
  std::vector<CheckpointSummaryView> rows;
  rows.reserve(ids.size());
  for (const id::ObjectId& checkpoint_id : ids) {
    checkpoint::CheckpointInspection inspection = QUORL_TRY(inspector.inspect(checkpoint_id));
    // A repeated ID shares the slot of its first occurrence.
    const std::size_t slot = requested.at(checkpoint_id);
    SummaryCollection<CheckpointCaptureView> collection;
    if (expand_captures) {
      // The list is passed without a move, since a repeated ID reads the same slot again.
      collection = SummaryCollection<CheckpointCaptureView>::of(records[slot], true);
    } else {
      collection.total = counts[slot];
      // With 4 captures the row has total 4 and truncated set but no items; with none, truncated
      // is false because nothing was held back.
      collection.truncated = collection.total != 0;
    }
    rows.push_back(CheckpointSummaryView{.checkpoint_id = inspection.checkpoint_id,
                                         .root_tree_id = inspection.root_tree_id,
                                         .parents = std::move(inspection.parents),
                                         .stats = inspection.stats,
                                         .capture_records = std::move(collection)});
  }
  return rows;
}

Result<std::vector<CheckpointListEntryView>> list_checkpoints(const repository::Repository& repo,
                                                              const std::optional<history::RunId>& run) {
  QUORL_CHECK(require_format(repo));
  return read_from(repo, ListSource::IndexChecked,
                   [&](const ListSnapshot& source) -> Result<std::vector<CheckpointListEntryView>> {
                     const std::vector<id::ObjectId> ids = QUORL_TRY(ordered_checkpoint_ids(repo, source.snapshot, run));
                     // The null pointer asks for the records of every Checkpoint, since the
                     // complete list shows them all.
                     return entries_for_ids(repo, ids,
                                            records_by_checkpoint(source.snapshot.checkpoint_captures, run, nullptr));
                   });
}

Result<pagination::ListPage<CheckpointListEntryView>> list_checkpoints_page(
    const repository::Repository& repo, const std::optional<history::RunId>& run,
    const pagination::ListPageRequest& request) {
  // The format comes before the limit, so a request that fails both reports the format.
  QUORL_CHECK(require_format(repo));
  QUORL_CHECK(pagination::check_limit(request));
  return read_from(
      repo, ListSource::StrictSnapshot,
      [&](const ListSnapshot& source) -> Result<pagination::ListPage<CheckpointListEntryView>> {
        std::vector<id::ObjectId> ids = QUORL_TRY(ordered_checkpoint_ids(repo, source.snapshot, run));
        pagination::ListPage<id::ObjectId> page = QUORL_TRY(pagination::collect_list_page(request, std::move(ids)));
        // Limits the copied capture records to the page's Checkpoints; entries_for_ids likewise
        // inspects only those.
        const auto wanted = id_set(page.items);
        std::vector<CheckpointListEntryView> entries = QUORL_TRY(entries_for_ids(
            repo, page.items, records_by_checkpoint(source.snapshot.checkpoint_captures, run, &wanted)));
        std::size_t next = 0;
        // The callback ignores the ID and hands out the next prebuilt entry. This relies on
        // entries_for_ids keeping the page order and on try_map visiting the items in order, once
        // each.
        return std::move(page).try_map(
            [&](const id::ObjectId&) -> Result<CheckpointListEntryView> { return std::move(entries[next++]); });
      });
}

Result<std::vector<CheckpointSummaryView>> list_checkpoint_summaries(const repository::Repository& repo,
                                                                     const std::optional<history::RunId>& run,
                                                                     bool expand_captures) {
  QUORL_CHECK(require_format(repo));
  return read_from(repo, ListSource::StrictSnapshot,
                   [&](const ListSnapshot& source) -> Result<std::vector<CheckpointSummaryView>> {
                     const std::vector<id::ObjectId> ids = QUORL_TRY(ordered_checkpoint_ids(repo, source.snapshot, run));
                     // The Run filter is passed again because the IDs alone do not carry it: a
                     // listed Checkpoint may also have captures by other Runs, which must not be
                     // counted.
                     return checkpoint_summaries_for_ids(repo, source.snapshot.checkpoint_captures, run, ids,
                                                         expand_captures);
                   });
}

Result<pagination::ListPage<CheckpointSummaryView>> list_checkpoint_summaries_page(
    const repository::Repository& repo, const std::optional<history::RunId>& run,
    const pagination::ListPageRequest& request, bool expand_captures) {
  QUORL_CHECK(require_format(repo));
  QUORL_CHECK(pagination::check_limit(request));
  return read_from(
      repo, ListSource::StrictSnapshot,
      [&](const ListSnapshot& source) -> Result<pagination::ListPage<CheckpointSummaryView>> {
        std::vector<id::ObjectId> ids = QUORL_TRY(ordered_checkpoint_ids(repo, source.snapshot, run));
        pagination::ListPage<id::ObjectId> page = QUORL_TRY(pagination::collect_list_page(request, std::move(ids)));
        // Given the page's IDs only, so Checkpoints outside the page are neither counted nor
        // inspected.
        std::vector<CheckpointSummaryView> rows = QUORL_TRY(checkpoint_summaries_for_ids(
            repo, source.snapshot.checkpoint_captures, run, page.items, expand_captures));
        std::size_t next = 0;
        // Pairs rows with IDs by position, as list_checkpoints_page does; a row builder that
        // skipped or reordered an ID would shift every later row.
        return std::move(page).try_map(
            [&](const id::ObjectId&) -> Result<CheckpointSummaryView> { return std::move(rows[next++]); });
      });
}

}  // namespace quorl::ledger
