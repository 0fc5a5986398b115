/*
 * Accepts a Candidate for a Change and moves canonical `main` to its result. select_change digests
 * the request, takes the history lock and looks for an earlier use of the key. A new request
 * passes through the candidate, Change, Actor, descent and reference checks, then its decision is
 * stored and its Event appended. The answer is projected from the snapshot the append returns,
 * whereas a retry is rebuilt from the recorded decision within today's history. The two paths need
 * separate code because later Events may have moved `main` or added Evidence since.
 */
#include "ledger/mutations/selection.hpp"

#include <algorithm>

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/append/event_inputs.hpp"
#include "ledger/mutations/changes.hpp"
#include "ledger/mutations/frame.hpp"
#include "ledger/replay/descent.hpp"
#include "ledger/replay/rules.hpp"
#include "object/typed/typed_object.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

using error::Error;
using history::EventType;

namespace {

// The Candidate checks of a new request, in order; the Candidate's result.
Result<id::ObjectId> require_candidate_of(const LedgerSnapshot& snapshot, const history::ChangeId& change,
                                          const history::RunId& candidate) {
  // Reads loaded history and nothing else, so the answer holds while the caller keeps the lock.
  // The result is returned by value and outlives the snapshot.
  auto found = snapshot.runs.find(candidate);
  if (found == snapshot.runs.end()) return fail(Error::run_not_found(candidate));
  const RunRecord& record = found->second;
  // Tested before the Candidate status, so a Run of another Change reports the mismatch even if it
  // is still active or has failed.
  if (record.run.change() != change)
    return fail(Error::candidate_change_mismatch(change, candidate, record.run.change()));
  // Also guards the lines below, which dereference `terminal`: a Run that has not ended has none.
  if (!record.is_candidate()) return fail(Error::run_not_candidate(candidate));
  // A Candidate without a result is a contradiction in the recorded history, not a mistake in the
  // request, so the error names the terminal Event.
  if (!record.terminal->result_checkpoint_id)
    return fail(invalid_history(record.terminal->terminal_event_id,
                                format("candidate Run {} has no result Checkpoint", candidate)));
  return *record.terminal->result_checkpoint_id;
}

// While `main` exists, the Candidate's result must equal or descend from its
// target; while unborn any Candidate may be selected. Asked through the
// loaded snapshot's memo, as the new Event's replay asks it again: both
// Checkpoints are inspected once, as that load's replay inspects them.
Result<void> require_descends_from_main(const repository::Repository& repo, LedgerSnapshot& snapshot,
                                        const history::RunId& candidate, const id::ObjectId& result) {
  if (!snapshot.canonical_main) return ok();
  const CanonicalMain& main = *snapshot.canonical_main;
  // With `main` at checkpoint B, whose parent is A, a result of B or a child of B passes. A result
  // of A, or of another child of A, is refused as a conflict, since accepting it would drop B from
  // the line of `main`.
  if (!QUORL_TRY(snapshot.verification_cache.checkpoint_descends_from(repo, result, main.target_checkpoint_id)))
    return fail(Error::ref_update_conflict(candidate, main.main_event_id, main.target_checkpoint_id, result));
  return ok();
}

// The outcome projected from `snapshot`, which holds the selection Event.
Result<ChangeAcceptanceOutcome> project_outcome(const LedgerSnapshot& snapshot, const id::ObjectId& event_id,
                                                const history::ChangeId& change, const history::RunId& candidate) {
  // Suits a snapshot whose newest Event is the selection: canonical `main` read from it is then
  // the one this decision made. On a later snapshot it could be another decision's, which is why
  // retries use rebuild_outcome.
  std::optional<ChangeView> change_view_now = change_view(snapshot, change);
  if (!change_view_now) return fail(Error::change_not_found(change));
  std::optional<CandidateView> candidate_now = QUORL_TRY(candidate_view(snapshot, candidate));
  if (!candidate_now) return fail(Error::run_not_candidate(candidate));
  std::optional<CanonicalRefView> main = canonical_ref_view(snapshot);
  if (!main) return fail(invalid_history(event_id, "Selection did not produce canonical main"));
  std::optional<SelectionDecisionView> selection = QUORL_TRY(selection_view(snapshot, event_id));
  if (!selection) return fail(Error::selection_decision_not_found(event_id));
  return ChangeAcceptanceOutcome{event_id,       false,         std::move(*change_view_now), std::move(*candidate_now),
                                 std::move(*main), std::move(selection)};
}

// A retry: the recorded decision's outcome as of the decision, on the
// snapshot of the whole current history. The Candidate keeps only the
// Evidence the decision could have seen and is the canonical one; `main` is
// the one the decision made, whatever has moved it since.
Result<ChangeAcceptanceOutcome> rebuild_outcome(const LedgerSnapshot& snapshot, const id::ObjectId& event_id) {
  // Read first because it supplies the Change, Candidate, Actor, time and target used below; the
  // caller passes no more than the Event ID.
  std::optional<SelectionDecisionView> selection = QUORL_TRY(selection_view(snapshot, event_id));
  if (!selection) return fail(Error::selection_decision_not_found(event_id));
  std::optional<CandidateView> candidate = QUORL_TRY(candidate_view(snapshot, selection->selected_candidate_run_id));
  if (!candidate) return fail(Error::run_not_candidate(selection->selected_candidate_run_id));
  const EventGraph graph = snapshot.graph();
  // Keeps Evidence whose attachment Event is an ancestor of the decision. If E1 was attached
  // before the decision and E2 after it, the decision descends from E1's Event but not from E2's,
  // so E2 is dropped.
  std::erase_if(candidate->evidence_ids, [&](const evidence::EvidenceId& id) {
    auto found = snapshot.evidence.find(id);
    return found == snapshot.evidence.end() || !graph.descends(event_id, found->second.attached_event_id);
  });
  candidate->canonical = true;
  // Assembled from the decision instead of read from the snapshot. If selection S1 set `main` and
  // S2 has since moved it, a retry of S1 must still answer with S1's Event and target.
  CanonicalRefView main{std::string(kCanonicalRefName),   event_id,
                        selection->accepted_at,           selection->target_checkpoint_id,
                        selection->change_id,             selection->selected_candidate_run_id,
                        selection->decision_actor_id};
  std::optional<ChangeView> change = change_view(snapshot, selection->change_id);
  if (!change) return fail(Error::change_not_found(selection->change_id));
  return ChangeAcceptanceOutcome{event_id,        true,           std::move(*change), std::move(*candidate),
                                 std::move(main), std::move(selection)};
}

}  // namespace

// An absent declaration is skipped and an empty one passes. An ID counts as available once the
// snapshot holds it, so the check belongs under the lock with the snapshot the decision will
// extend.
Result<void> validate_selection_reference_requests(
    const LedgerSnapshot& snapshot, const provenance::Declaration<evidence::EvidenceId>& used_evidence,
    const provenance::Declaration<provenance::RationaleId>& used_rationale) {
  if (used_evidence)
    for (const evidence::EvidenceId& id : *used_evidence)
      if (!snapshot.evidence.contains(id))
        return fail(Error::selection_reference_unavailable(id.to_string(),
                                                           "Evidence has no authoritative attachment Event"));
  if (used_rationale)
    for (const provenance::RationaleId& id : *used_rationale)
      if (!snapshot.rationales.contains(id))
        return fail(Error::selection_reference_unavailable(id.to_string(),
                                                           "Rationale has no authoritative attachment Event"));
  return ok();
}

Result<ChangeAcceptanceOutcome> select_change(const repository::Repository& repo, ChangeSelectionRequest request,
                                              std::string idempotency_key, IndexInstaller& installer) {
  // These references point into `request`. The moves further down take its declarations and leave
  // these three fields alone, so they stay usable up to the final return.
  const history::ChangeId& change = request.change;
  const history::RunId& candidate = request.candidate;
  const history::ActorId& actor = request.actor;
  QUORL_CHECK(require_format(repo, kSelectionFormat));
  // Computed before the lock and before the declarations are moved into the decision, so malformed
  // declarations fail without waiting for other writers.
  const digest::Digest digest = QUORL_TRY(provenance::SelectionDecision::request_digest_for(
      actor, change, candidate, request.evaluated, request.criteria, request.used_evidence, request.used_rationale));
  // The key is moved in here, so the envelope below reads it back from `mutation`. Both then carry
  // the same Actor, key and digest: `mutation` travels in the Event's payload, `envelope` goes to
  // the append.
  history::MutationEnvelopeV1 mutation =
      QUORL_TRY(history::MutationEnvelopeV1::make(actor, std::move(idempotency_key), digest));
  history::OperationEnvelopeV1 envelope =
      QUORL_TRY(history::OperationEnvelopeV1::make(actor, mutation.idempotency_key(), digest, std::nullopt));

  LockedHistory held = QUORL_TRY(lock_history_for_write(repo));
  // Has to precede the checks below: the first success decided the Change, so a retry would be
  // refused as already terminal.
  if (auto recorded = QUORL_TRY(replayed_operation(held.snapshot.actor_mutations, EventType::ChangeSelected, envelope)))
    return rebuild_outcome(held.snapshot, *recorded);

  // An alias of held.snapshot, valid until the append moves it. The descent check is given
  // held.snapshot itself because it takes a non-const reference.
  const LedgerSnapshot& snapshot = held.snapshot;
  const id::ObjectId result = QUORL_TRY(require_candidate_of(snapshot, change, candidate));
  // Every Candidate of the Change is observed by the decision made now.
  std::vector<history::RunId> observed = candidates_of_change(snapshot, change);
  QUORL_CHECK(require_undecided_change(snapshot.changes, change));
  QUORL_CHECK(require_recorded(snapshot, actor));
  QUORL_CHECK(require_descends_from_main(repo, held.snapshot, candidate, result));
  QUORL_CHECK(validate_selection_reference_requests(snapshot, request.used_evidence, request.used_rationale));

  const history::Nonce nonce = QUORL_TRY(random_nonce(repo));
  // Checks the evaluated Runs against those observed under the lock. If R1 and R2 are the Change's
  // Candidates, declaring R3 as evaluated fails here, before anything is stored.
  const provenance::SelectionDecision decision = QUORL_TRY(provenance::SelectionDecision::make(
      nonce, actor, change, candidate, result, std::move(observed), std::move(request.evaluated),
      std::move(request.criteria), std::move(request.used_evidence), std::move(request.used_rationale)));
  const provenance::SelectionDecisionId decision_id = provenance::SelectionDecisionId::from_digest(decision.id().digest);
  QUORL_CHECK(repo.objects.put(object::Object(decision)));

  // Stays empty for the first selection, when `main` is unborn. It must be copied out now, as the
  // snapshot is gone after the append.
  std::optional<id::ObjectId> previous_main;
  if (snapshot.canonical_main) previous_main = snapshot.canonical_main->main_event_id;
  history::ChangeSelected payload{decision_id, result, previous_main, std::move(mutation)};
  Appended appended = QUORL_TRY(append_operation(repo, held.lock, std::move(held.snapshot), std::move(envelope),
                                                 std::move(payload), installer));
  return project_outcome(appended.snapshot, appended.event_id, change, candidate);
}

}  // namespace quorl::ledger
