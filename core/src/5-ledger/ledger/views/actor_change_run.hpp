// The projections of Actors, Changes and Runs from a replayed snapshot, and
// the compact rows of Change and Run summary lists.
//
// Every view is a pure function of the snapshot: no clock, no file, no lock.
// A single view of an identifier the snapshot does not hold is absent (the
// caller picks its not-found error). The `_views` functions list every
// record ascending by (Timestamp of its defining Event, identifier), which is
// also the order the query index reads its rows in, so that a list read back
// from the index compares with these element by element.
//
// Statuses are derived, never stored:
//   Change  its decision's status when decided; otherwise active once a Run
//           has started on it, open before (a failed Run keeps it active);
//   Run     active without a terminal Event; otherwise completed or failed
//           as that Event recorded it, `candidate` only for a completion as
//           a Candidate.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "history/common.hpp"
#include "history/timestamp.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/replay/snapshot.hpp"
#include "ledger/views/summary.hpp"

namespace quorl::ledger {

// `as_str` of each status lives beside the records; here are the capitalised
// names human rows print ("Open", ...) and the parse of the lower-case ones.
std::string_view display_name(ChangeStatus status);
std::optional<ChangeStatus> change_status_from_str(std::string_view text);

// "Active", "Completed", "Failed"; and the parse of "active", ...
std::string_view display_name(RunStatus status);
std::optional<RunStatus> run_status_from_str(std::string_view text);

struct ActorView {
  history::ActorId actor_id;
  id::ObjectId registration_event_id;
  history::Timestamp registered_at;
  std::string actor_type;
  std::string name;
  std::optional<std::string> system;
  std::optional<std::string> model;
  std::optional<std::string> principal;

  friend bool operator==(const ActorView&, const ActorView&) = default;
};

struct ChangeView {
  history::ChangeId change_id;
  id::ObjectId created_event_id;
  history::Timestamp created_at;
  history::ActorId created_by_actor_id;
  std::string intent;
  ChangeStatus status = ChangeStatus::Open;
  std::optional<id::ObjectId> decision_event_id;
  std::optional<history::Timestamp> decided_at;
  std::optional<history::ActorId> decision_actor_id;
  std::optional<history::RunId> accepted_candidate_run_id;
  std::optional<history::ChangeId> successor_change_id;
  std::optional<std::string> decision_reason;
  // Every Run of the Change, ascending. Compared, never rendered.
  std::vector<history::RunId> run_ids;

  friend bool operator==(const ChangeView&, const ChangeView&) = default;
};

struct RunView {
  history::RunId run_id;
  id::ObjectId started_event_id;
  history::Timestamp started_at;
  std::optional<id::ObjectId> terminal_event_id;
  std::optional<history::Timestamp> finished_at;
  history::ChangeId change_id;
  history::ActorId actor_id;
  id::ObjectId base_checkpoint_id;
  history::RunMode mode = history::RunMode::Normal;
  RunStatus status = RunStatus::Active;
  std::optional<id::ObjectId> result_checkpoint_id;
  std::optional<std::string> reason;
  bool candidate = false;

  friend bool operator==(const RunView&, const RunView&) = default;
};

// A Change view without `run_ids`, its intent and decision reason bounded
// (both expanded by the one expansion "text").
struct ChangeSummaryView {
  history::ChangeId change_id;
  id::ObjectId created_event_id;
  history::Timestamp created_at;
  history::ActorId created_by_actor_id;
  SummaryText intent;
  ChangeStatus status = ChangeStatus::Open;
  std::optional<id::ObjectId> decision_event_id;
  std::optional<history::Timestamp> decided_at;
  std::optional<history::ActorId> decision_actor_id;
  std::optional<history::RunId> accepted_candidate_run_id;
  std::optional<history::ChangeId> successor_change_id;
  std::optional<SummaryText> decision_reason;

  friend bool operator==(const ChangeSummaryView&, const ChangeSummaryView&) = default;
};

// A Run view whose reason is a preview that never carries its whole text,
// and, for the Integration summaries that ask for it, the full view.
struct RunSummaryView {
  history::RunId run_id;
  id::ObjectId started_event_id;
  history::Timestamp started_at;
  std::optional<id::ObjectId> terminal_event_id;
  std::optional<history::Timestamp> finished_at;
  history::ChangeId change_id;
  history::ActorId actor_id;
  id::ObjectId base_checkpoint_id;
  history::RunMode mode = history::RunMode::Normal;
  RunStatus status = RunStatus::Active;
  std::optional<id::ObjectId> result_checkpoint_id;
  std::optional<SummaryText> reason;
  bool candidate = false;
  std::optional<RunView> run;

  friend bool operator==(const RunSummaryView&, const RunSummaryView&) = default;
};

std::optional<ActorView> actor_view(const LedgerSnapshot& snapshot, const history::ActorId& actor_id);
std::vector<ActorView> actor_views(const LedgerSnapshot& snapshot);

std::optional<ChangeView> change_view(const LedgerSnapshot& snapshot, const history::ChangeId& change_id);
std::vector<ChangeView> change_views(const LedgerSnapshot& snapshot);

std::optional<RunView> run_view(const LedgerSnapshot& snapshot, const history::RunId& run_id);
std::vector<RunView> run_views(const LedgerSnapshot& snapshot);

// The summary of a Change the caller took from this snapshot; InvalidHistory
// "Change {} disappeared from projection" (no Event) when it is not there.
Result<ChangeSummaryView> change_summary(const LedgerSnapshot& snapshot, const history::ChangeId& change_id,
                                         bool expand_text);

// The list row of a Run: every field, the reason as an unexpanded preview,
// no full view.
RunSummaryView run_list_summary(RunView view);

// The derived statuses a record's view shows.
ChangeStatus change_status_of(const ChangeRecord& record);
RunStatus run_status_of(const RunRecord& record);

// The views of single records, for callers that hold the record already.
ActorView actor_view_of(const history::ActorId& actor_id, const ActorRecord& record);
ChangeView change_view_of(const history::ChangeId& change_id, const ChangeRecord& record);
RunView run_view_of(const history::RunId& run_id, const RunRecord& record);

}  // namespace quorl::ledger
