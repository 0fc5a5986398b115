/*
 * Builds Actor, Change and Run views from snapshot records in layers. Name tables turn statuses
 * into text and back, and the `_view_of` functions turn one record into one view, deriving Change
 * and Run statuses on the way. Lookups by identifier and the full lists both go through them, so a
 * single view and its list entry agree field by field. The Change summary starts from that same
 * view, while a Run's list row is made from a view the caller already holds.
 */
#include "ledger/views/actor_change_run.hpp"

#include <array>
#include <utility>

#include "ledger/replay/rules.hpp"
#include "ledger/views/ordering.hpp"

namespace quorl::ledger {

namespace {

// One row of a name table. Parsing compares `text` only, so the printed form "Open" does not parse
// back.
struct StatusName {
  std::string_view text;
  std::string_view display;
};

// The row position is the enumerator's value: display_name indexes with the cast status and
// status_from casts the index back. Reordering ChangeStatus without these rows would silently
// rename statuses.
constexpr std::array<StatusName, 5> kChangeStatusNames = {{
    {"open", "Open"},
    {"active", "Active"},
    {"accepted", "Accepted"},
    {"rejected", "Rejected"},
    {"superseded", "Superseded"},
}};

constexpr std::array<StatusName, 3> kRunStatusNames = {{
    {"active", "Active"},
    {"completed", "Completed"},
    {"failed", "Failed"},
}};

// Linear search whose row index becomes the status: "rejected" matches row 3 of the Change table
// and gives the enumerator with value 3. The match is exact, so "Rejected" or an empty text gives
// nullopt.
template <class Status, std::size_t N>
std::optional<Status> status_from(const std::array<StatusName, N>& names, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i].text == text) return static_cast<Status>(i);
  return std::nullopt;
}

}  // namespace

std::string_view display_name(ChangeStatus status) {
  // `at` checks the bound, so a status value past the table throws std::out_of_range instead of
  // reading beyond it.
  return kChangeStatusNames.at(static_cast<std::size_t>(status)).display;
}
std::optional<ChangeStatus> change_status_from_str(std::string_view text) {
  return status_from<ChangeStatus>(kChangeStatusNames, text);
}

std::string_view display_name(RunStatus status) { return kRunStatusNames.at(static_cast<std::size_t>(status)).display; }
std::optional<RunStatus> run_status_from_str(std::string_view text) {
  return status_from<RunStatus>(kRunStatusNames, text);
}

ActorView actor_view_of(const history::ActorId& actor_id, const ActorRecord& record) {
  const history::Actor& actor = record.actor;
  // The initialisers follow ActorView's member order. The last three fill optional strings, so
  // swapping two of them would still compile and mislabel the values.
  return ActorView{actor_id,
                   record.registration_event_id,
                   record.registered_at,
                   actor.actor_type(),
                   actor.name(),
                   actor.system(),
                   actor.model(),
                   actor.principal()};
}

ChangeStatus change_status_of(const ChangeRecord& record) {
  // The decision is tested first and so wins over the Runs: a Change with two Runs and a Rejected
  // decision is Rejected, not Active.
  if (record.decision) return record.decision->status;
  return record.run_ids.empty() ? ChangeStatus::Open : ChangeStatus::Active;
}

RunStatus run_status_of(const RunRecord& record) {
  return record.terminal ? record.terminal->status : RunStatus::Active;
}

ChangeView change_view_of(const history::ChangeId& change_id, const ChangeRecord& record) {
  // The six nullopts hold the places of the decision fields so that `run_ids` lands in the last
  // member; an undecided Change keeps them empty.
  ChangeView view{change_id,
                  record.created_event_id,
                  record.created_at,
                  record.change.creator(),
                  record.change.intent(),
                  change_status_of(record),
                  std::nullopt,
                  std::nullopt,
                  std::nullopt,
                  std::nullopt,
                  std::nullopt,
                  std::nullopt,
                  record.run_ids};
  // The accepted Run and the successor are copied as recorded, without being compared with the
  // status.
  if (const auto& decision = record.decision) {
    view.decision_event_id = decision->decision_event_id;
    view.decided_at = decision->decided_at;
    view.decision_actor_id = decision->decided_by;
    view.accepted_candidate_run_id = decision->accepted_run_id;
    view.successor_change_id = decision->successor_change_id;
    view.decision_reason = decision->reason;
  }
  return view;
}

RunView run_view_of(const history::RunId& run_id, const RunRecord& record) {
  // The first two nullopts stand for the terminal Event and its time, the later two for the result
  // Checkpoint and the reason. With the final false they describe an unfinished Run.
  RunView view{run_id,
               record.started_event_id,
               record.started_at,
               std::nullopt,
               std::nullopt,
               record.run.change(),
               record.run.actor(),
               record.run.base(),
               record.run.mode(),
               run_status_of(record),
               std::nullopt,
               std::nullopt,
               false};
  if (const auto& terminal = record.terminal) {
    view.terminal_event_id = terminal->terminal_event_id;
    view.finished_at = terminal->finished_at;
    view.result_checkpoint_id = terminal->result_checkpoint_id;
    view.reason = terminal->reason;
    view.candidate = terminal->candidate;
  }
  return view;
}

std::optional<ActorView> actor_view(const LedgerSnapshot& snapshot, const history::ActorId& actor_id) {
  auto found = snapshot.actors.find(actor_id);
  if (found == snapshot.actors.end()) return std::nullopt;
  return actor_view_of(actor_id, found->second);
}

std::vector<ActorView> actor_views(const LedgerSnapshot& snapshot) {
  std::vector<ActorView> views;
  views.reserve(snapshot.actors.size());
  for (const auto& [actor_id, record] : snapshot.actors) views.push_back(actor_view_of(actor_id, record));
  // The key is a tuple of references into the view, so the lambda must take its argument by
  // reference; a by-value parameter would leave them dangling. The identifier settles the order of
  // equal timestamps.
  sort_by_time_then_id(views, [](const ActorView& v) { return std::tie(v.registered_at, v.actor_id); });
  return views;
}

std::optional<ChangeView> change_view(const LedgerSnapshot& snapshot, const history::ChangeId& change_id) {
  auto found = snapshot.changes.find(change_id);
  if (found == snapshot.changes.end()) return std::nullopt;
  return change_view_of(change_id, found->second);
}

std::vector<ChangeView> change_views(const LedgerSnapshot& snapshot) {
  std::vector<ChangeView> views;
  views.reserve(snapshot.changes.size());
  for (const auto& [change_id, record] : snapshot.changes) views.push_back(change_view_of(change_id, record));
  sort_by_time_then_id(views, [](const ChangeView& v) { return std::tie(v.created_at, v.change_id); });
  return views;
}

std::optional<RunView> run_view(const LedgerSnapshot& snapshot, const history::RunId& run_id) {
  auto found = snapshot.runs.find(run_id);
  if (found == snapshot.runs.end()) return std::nullopt;
  return run_view_of(run_id, found->second);
}

std::vector<RunView> run_views(const LedgerSnapshot& snapshot) {
  std::vector<RunView> views;
  views.reserve(snapshot.runs.size());
  for (const auto& [run_id, record] : snapshot.runs) views.push_back(run_view_of(run_id, record));
  sort_by_time_then_id(views, [](const RunView& v) { return std::tie(v.started_at, v.run_id); });
  return views;
}

Result<ChangeSummaryView> change_summary(const LedgerSnapshot& snapshot, const history::ChangeId& change_id,
                                         bool expand_text) {
  auto found = snapshot.changes.find(change_id);
  if (found == snapshot.changes.end())
    return fail(invalid_history(std::nullopt, format("Change {} disappeared from projection", change_id)));
  ChangeView view = change_view_of(change_id, found->second);
  return ChangeSummaryView{view.change_id,
                           view.created_event_id,
                           view.created_at,
                           view.created_by_actor_id,
                           SummaryText::from_str(view.intent, expand_text),
                           view.status,
                           view.decision_event_id,
                           view.decided_at,
                           view.decision_actor_id,
                           view.accepted_candidate_run_id,
                           view.successor_change_id,
                           optional_summary_text(view.decision_reason, expand_text)};
}

RunSummaryView run_list_summary(RunView view) {
  // The last nullopt leaves the full-view member empty; a caller that wants it filled sets it
  // afterwards.
  return RunSummaryView{view.run_id,
                        view.started_event_id,
                        view.started_at,
                        view.terminal_event_id,
                        view.finished_at,
                        view.change_id,
                        view.actor_id,
                        view.base_checkpoint_id,
                        view.mode,
                        view.status,
                        view.result_checkpoint_id,
                        optional_summary_text(view.reason, false),
                        view.candidate,
                        std::nullopt};
}

}  // namespace quorl::ledger
