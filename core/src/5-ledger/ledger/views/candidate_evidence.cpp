/*
 * Derives Candidate and Evidence views from the snapshot, with the filters and summaries that work
 * on them. A Run qualifies as a Candidate through its completion, takes its status from the
 * decision on its Change, and gets its Evidence from the replay's index by Run. Single lookups and
 * full lists share the same builders, so their entries agree. In the view lookups an unknown
 * identifier gives an absent view, while a record that refers to a missing one is an error.
 */
#include "ledger/views/candidate_evidence.hpp"

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>
#include <vector>

#include "ledger/replay/rules.hpp"
#include "ledger/views/ordering.hpp"

namespace quorl::ledger {

namespace {

// Positions equal the CandidateStatus values: as_str indexes with the status, and the parse casts
// the index back, so "unselected" gives the enumerator with value 2.
constexpr std::array<std::string_view, 5> kCandidateStatusNames = {"proposed", "accepted", "unselected", "rejected",
                                                                   "superseded"};

// The Evidence of `run_id` about `result`, ascending by (attached_at, ID):
// the Run's entries of the replay's index, each looked up in the records.
Result<std::vector<evidence::EvidenceId>> candidate_evidence(const LedgerSnapshot& snapshot,
                                                             const history::RunId& run_id, const id::ObjectId& result) {
  std::vector<evidence::EvidenceId> ids;
  const auto& by_run = snapshot.replay_indexes().evidence_by_run;
  auto found = by_run.find(run_id);
  // A Run without an index entry simply has no Evidence, which is an empty list and not an error.
  if (found == by_run.end()) return ids;
  std::vector<std::pair<history::Timestamp, evidence::EvidenceId>> selected;
  for (const evidence::EvidenceId& evidence_id : found->second) {
    auto record = snapshot.evidence.find(evidence_id);
    // An indexed ID without a record means that two parts of the snapshot disagree, so the call
    // fails instead of returning a shorter list.
    if (record == snapshot.evidence.end())
      return fail(invalid_history(std::nullopt, format("Evidence {} of Run {} has no record", evidence_id, run_id)));
    // The index groups by Run alone, so Evidence about another Checkpoint is dropped here: of
    // three entries, two of which name `result`, two IDs remain.
    if (record->second.evidence.checkpoint() == result) selected.emplace_back(record->second.attached_at, evidence_id);
  }
  // Pairs compare by time and then by ID, so Evidence attached at the same Timestamp still has one
  // fixed order.
  std::sort(selected.begin(), selected.end());
  ids.reserve(selected.size());
  for (const auto& [attached_at, evidence_id] : selected) ids.push_back(evidence_id);
  return ids;
}

// The result Checkpoint of a Candidate completion, none for any other Run.
Result<std::optional<id::ObjectId>> candidate_result(const history::RunId& run_id, const RunRecord& record) {
  if (!record.is_candidate()) return std::optional<id::ObjectId>();
  if (!record.terminal->result_checkpoint_id)
    return fail(invalid_history(std::nullopt, format("candidate Run {} has no result Checkpoint", run_id)));
  return record.terminal->result_checkpoint_id;
}

// Call it only with a record for which candidate_result gave `result`, because `terminal` is
// dereferenced without a test. `evidence_ids` is kept in the caller's order.
Result<CandidateView> build_candidate(const LedgerSnapshot& snapshot, const history::RunId& run_id,
                                      const RunRecord& record, const id::ObjectId& result,
                                      std::vector<evidence::EvidenceId> evidence_ids) {
  auto change = snapshot.changes.find(record.run.change());
  if (change == snapshot.changes.end())
    return fail(
        invalid_history(std::nullopt, format("candidate Run {} Change disappeared from the projection", run_id)));
  std::optional<id::ObjectId> decision_event_id;
  // Set for a decision of any kind, so an unselected Candidate carries the decision's Event too.
  if (change->second.decision) decision_event_id = change->second.decision->decision_event_id;
  // The flag before the Evidence IDs is true only when a canonical `main` exists and names this
  // Run; it is computed independently of the status.
  CandidateView view{run_id,
                     record.terminal->terminal_event_id,
                     record.terminal->finished_at,
                     record.run.change(),
                     record.run.actor(),
                     record.run.base(),
                     result,
                     record.run.mode(),
                     QUORL_TRY(candidate_status_of(change->second, run_id)),
                     decision_event_id,
                     snapshot.canonical_main && snapshot.canonical_main->run_id == run_id,
                     std::move(evidence_ids)};
  return view;
}

}  // namespace

std::string_view as_str(CandidateStatus status) { return kCandidateStatusNames.at(static_cast<std::size_t>(status)); }

std::optional<CandidateStatus> candidate_status_from_str(std::string_view text) {
  for (std::size_t i = 0; i < kCandidateStatusNames.size(); ++i)
    if (kCandidateStatusNames[i] == text) return static_cast<CandidateStatus>(i);
  return std::nullopt;
}

bool EvidenceFilter::empty() const { return *this == EvidenceFilter{}; }

namespace {

// An unset criterion accepts everything, and the set ones must all hold. Both `matches` overloads
// of EvidenceFilter end here, so a finished view and a raw Evidence are judged by one rule. With
// only `run_id` and `result` set, Evidence of that Run with another result is refused.
bool filter_matches(const EvidenceFilter& f, const history::ActorId& producer, const history::ChangeId& change,
                    const history::RunId& run, const id::ObjectId& checkpoint, const std::string& type,
                    const std::string& result) {
  return (!f.producer_actor_id || *f.producer_actor_id == producer) && (!f.change_id || *f.change_id == change) &&
         (!f.run_id || *f.run_id == run) && (!f.checkpoint_id || *f.checkpoint_id == checkpoint) &&
         (!f.evidence_type || *f.evidence_type == type) && (!f.result || *f.result == result);
}

}  // namespace

bool EvidenceFilter::matches(const EvidenceView& view) const {
  return filter_matches(*this, view.producer_actor_id, view.change_id, view.run_id, view.checkpoint_id, view.type,
                        view.result);
}

// The caller supplies the Change of the Evidence's own Run, the value evidence_view puts in
// `change_id`. Any other Change could make this overload disagree with the one above.
bool EvidenceFilter::matches(const evidence::Evidence& evidence, const history::ChangeId& run_change_id) const {
  return filter_matches(*this, evidence.producer(), run_change_id, evidence.run(), evidence.checkpoint(),
                        evidence.type(), evidence.result());
}

bool CandidateFilter::matches(const CandidateView& view) const {
  return (!status || *status == view.status) && (!change_id || *change_id == view.change_id) &&
         (!actor_id || *actor_id == view.actor_id);
}

CandidateSummaryView candidate_summary_of(const CandidateView& view, bool expand_evidence) {
  return recast_candidate<SummaryCollection>(view, [expand_evidence](const std::vector<evidence::EvidenceId>& ids) {
    return SummaryCollection<evidence::EvidenceId>::of(ids, expand_evidence);
  });
}

// Rejection and supersession apply alike to every Candidate of the Change; only acceptance tells
// them apart. If Runs A and B are Candidates and the decision accepted A, then A is Accepted and B
// Unselected. That `run_id` belongs to `change` is not checked here.
Result<CandidateStatus> candidate_status_of(const ChangeRecord& change, const history::RunId& run_id) {
  if (!change.decision) return CandidateStatus::Proposed;
  switch (change.decision->status) {
    case ChangeStatus::Rejected:
      return CandidateStatus::Rejected;
    case ChangeStatus::Superseded:
      return CandidateStatus::Superseded;
    case ChangeStatus::Accepted:
      return change.decision->accepted_run_id == run_id ? CandidateStatus::Accepted : CandidateStatus::Unselected;
    // Open and Active describe an undecided Change, so a decision holding one is inconsistent and
    // reaches the error below. Without a default label, a compiler that checks enum switches can
    // point out a new enumerator.
    case ChangeStatus::Open:
    case ChangeStatus::Active:
      break;
  }
  return fail(invalid_history(std::nullopt, "candidate Change has an invalid decision status"));
}

// Uses the given Evidence IDs instead of reading the index. They are neither checked nor sorted,
// so the view equals candidate_view's only if they are the Evidence about the Run's result,
// ascending by (attached_at, ID).
Result<std::optional<CandidateView>> candidate_view_with_evidence_ids(const LedgerSnapshot& snapshot,
                                                                      const history::RunId& run_id,
                                                                      std::vector<evidence::EvidenceId> evidence_ids) {
  auto run = snapshot.runs.find(run_id);
  if (run == snapshot.runs.end()) return std::optional<CandidateView>();
  const std::optional<id::ObjectId> result = QUORL_TRY(candidate_result(run_id, run->second));
  if (!result) return std::optional<CandidateView>();
  return QUORL_TRY(build_candidate(snapshot, run_id, run->second, *result, std::move(evidence_ids)));
}

Result<std::optional<CandidateView>> candidate_view(const LedgerSnapshot& snapshot, const history::RunId& run_id) {
  auto run = snapshot.runs.find(run_id);
  if (run == snapshot.runs.end()) return std::optional<CandidateView>();
  const std::optional<id::ObjectId> result = QUORL_TRY(candidate_result(run_id, run->second));
  if (!result) return std::optional<CandidateView>();
  return QUORL_TRY(
      build_candidate(snapshot, run_id, run->second, *result, QUORL_TRY(candidate_evidence(snapshot, run_id, *result))));
}

Result<std::vector<CandidateView>> candidate_views(const LedgerSnapshot& snapshot) {
  std::vector<CandidateView> views;
  // One inconsistent Candidate fails the whole list rather than being left out of it.
  for (const auto& [run_id, record] : snapshot.runs) {
    const std::optional<id::ObjectId> result = QUORL_TRY(candidate_result(run_id, record));
    if (!result) continue;
    views.push_back(QUORL_TRY(
        build_candidate(snapshot, run_id, record, *result, QUORL_TRY(candidate_evidence(snapshot, run_id, *result)))));
  }
  sort_by_time_then_id(views, [](const CandidateView& v) { return std::tie(v.completed_at, v.run_id); });
  return views;
}

Result<std::optional<EvidenceView>> evidence_view(const LedgerSnapshot& snapshot,
                                                  const evidence::EvidenceId& evidence_id) {
  auto found = snapshot.evidence.find(evidence_id);
  if (found == snapshot.evidence.end()) return std::optional<EvidenceView>();
  const evidence::Evidence& e = found->second.evidence;
  // The view's Change is reached through the Run, so a missing Run is an error even though the
  // Evidence itself was found.
  auto run = snapshot.runs.find(e.run());
  if (run == snapshot.runs.end())
    return fail(invalid_history(std::nullopt, format("Evidence {} Run disappeared from the projection", evidence_id)));
  return EvidenceView{evidence_id,
                      e.producer(),
                      run->second.run.change(),
                      e.run(),
                      e.checkpoint(),
                      e.type(),
                      e.result(),
                      e.command(),
                      e.artifact(),
                      found->second.attached_at,
                      found->second.attached_event_id};
}

Result<std::vector<EvidenceView>> evidence_views(const LedgerSnapshot& snapshot) {
  std::vector<EvidenceView> views;
  views.reserve(snapshot.evidence.size());
  // The dereference is valid because evidence_view is absent only for an unknown ID, and these IDs
  // come from the map it searches.
  for (const auto& [evidence_id, record] : snapshot.evidence)
    views.push_back(*QUORL_TRY(evidence_view(snapshot, evidence_id)));
  sort_by_time_then_id(views, [](const EvidenceView& v) { return std::tie(v.attached_at, v.evidence_id); });
  return views;
}

EvidenceSummaryView evidence_summary_of(EvidenceView view, bool expand_command) {
  // `view` is a by-value parameter, so its type and result strings can be moved out without
  // touching the caller's object.
  return EvidenceSummaryView{view.evidence_id,        view.producer_actor_id,
                             view.change_id,          view.run_id,
                             view.checkpoint_id,      std::move(view.type),
                             std::move(view.result),  optional_summary_text(view.command, expand_command),
                             view.artifact_id,        view.attached_at,
                             view.attachment_event_id};
}

Result<EvidenceSummaryView> evidence_summary(const LedgerSnapshot& snapshot, const evidence::EvidenceId& evidence_id,
                                             bool expand_command) {
  auto found = snapshot.evidence.find(evidence_id);
  if (found == snapshot.evidence.end())
    return fail(invalid_history(std::nullopt, format("Evidence {} disappeared from projection", evidence_id)));
  // Tested before evidence_view, whose own check of the Run words its message differently. The
  // lookup above already ensures that the optional dereferenced below holds a view.
  if (!snapshot.runs.contains(found->second.evidence.run()))
    return fail(invalid_history(std::nullopt, format("Evidence {} Run disappeared from projection", evidence_id)));
  return evidence_summary_of(*QUORL_TRY(evidence_view(snapshot, evidence_id)), expand_command);
}

}  // namespace quorl::ledger
