/*
 * Starts a Run that brings recorded work to the current main: integrating Candidates of its own
 * Change, transplanting one from another accepted Change, or reverting an accepted transition. The
 * three short starters only fill a DerivedRunRequest; start_derived_run does the work under one
 * history lock. It resolves the request to sources from the snapshot, sorts and digests them, and
 * answers a retry from history. Otherwise it checks the state, stores the Run and its plan, and
 * appends one Event naming both. Since the digest covers the resolved sources, history has to be
 * loaded before the retry lookup can be made.
 */
#include "ledger/mutations/integration.hpp"

#include <algorithm>

#include "base/formats.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "history/run.hpp"
#include "ledger/append/event_inputs.hpp"
#include "ledger/mutations/changes.hpp"
#include "ledger/replay/descent.hpp"
#include "ledger/replay/rules.hpp"
#include "ledger/requests/request_digests.hpp"
#include "ledger/views/selection.hpp"
#include "object/typed/typed_object.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

using error::Error;
using integration::IntegrationOperation;
using integration::IntegrationSource;

namespace {

// The recorded start of a retry, as it stood right after that start.
Result<OperationMutationOutcome<IntegrationRunView>> replayed_start(const repository::Repository& repo,
                                                                    LedgerSnapshot loaded,
                                                                    const id::ObjectId& recorded) {
  const history::IntegrationRunStarted* start = nullptr;
  if (auto found = loaded.events.find(recorded); found != loaded.events.end())
    start = semantic_payload(found->second).get_if<history::IntegrationRunStarted>();
  // Null stands for two cases, an Event absent from the history and one with another payload. The
  // retry lookup matched the type, so either means broken history rather than a bad request.
  if (start == nullptr)
    return fail(invalid_history(recorded, "replayed Integration start has the wrong Event payload"));
  // `start` points into `loaded.events`, so the Run id is copied out before `loaded` is moved
  // away; the pointer must not be used after that.
  const history::RunId run = start->run_id;
  const LedgerSnapshot at = QUORL_TRY(snapshot_after(repo, std::move(loaded), recorded));
  std::optional<IntegrationRunView> view = QUORL_TRY(integration_view(at, run));
  if (!view) return fail(Error::run_not_integration(run));
  return OperationMutationOutcome<IntegrationRunView>{std::move(*view), recorded, true};
}

// The sources a request names, in the order it names them.
Result<std::vector<IntegrationSource>> requested_sources(const LedgerSnapshot& snapshot,
                                                         const DerivedRunRequest& request) {
  std::vector<IntegrationSource> sources;
  switch (request.operation) {
    case IntegrationOperation::Integrate:
    case IntegrationOperation::Transplant:
      // One Run that does not resolve fails the whole request, so a partial list is not returned.
      for (const history::RunId& run : request.source_candidates)
        sources.push_back(QUORL_TRY(integration_source_from_candidate(snapshot, request.change, run)));
      return sources;
    case IntegrationOperation::Revert:
      // start_revert_run passes its optional acceptance on unchecked, so an absent one is caught
      // here, with the lock already held.
      if (!request.source_acceptance)
        return fail(Error::invalid_argument("revert requires one source acceptance Event"));
      sources.push_back(QUORL_TRY(integration_source_from_acceptance(snapshot, request.change, *request.source_acceptance)));
      return sources;
  }
  return sources;
}

}  // namespace

// The source runs from the Run's base to its result Checkpoint. `change` is the requesting Change
// and serves only the error text; whether the Candidate comes from a fitting Change is left to
// validate_integration_start_request.
Result<IntegrationSource> integration_source_from_candidate(const LedgerSnapshot& snapshot,
                                                            const history::ChangeId& change,
                                                            const history::RunId& run) {
  auto found = snapshot.runs.find(run);
  if (found == snapshot.runs.end()) return fail(Error::integration_source_unavailable(change, run, "Run does not exist"));
  const RunRecord& record = found->second;
  if (!record.is_candidate())
    return fail(Error::integration_source_unavailable(change, run, "Run is not a retained Candidate"));
  // is_candidate has to imply a terminal record, since the optional is dereferenced on its
  // strength.
  const RunTerminal& terminal = *record.terminal;
  if (!terminal.result_checkpoint_id)
    return fail(Error::integration_source_unavailable(change, run, "Candidate has no result Checkpoint"));
  return IntegrationSource::make(run, terminal.terminal_event_id, record.run.base(), *terminal.result_checkpoint_id);
}

// Goes from the acceptance Event to its selection view, and from there to the selected Run and the
// main Event before it. That earlier Event supplies the Checkpoint a revert returns to, so the
// first transition of main cannot be reverted.
Result<IntegrationSource> integration_source_from_acceptance(const LedgerSnapshot& snapshot,
                                                             const history::ChangeId& change,
                                                             const id::ObjectId& event_id) {
  const std::optional<SelectionDecisionView> view = QUORL_TRY(selection_view(snapshot, event_id));
  if (!view) return fail(Error::invalid_argument(format("Event {} is not an accepted canonical transition", event_id)));
  const history::RunId& selected = view->selected_candidate_run_id;
  auto run = snapshot.runs.find(selected);
  if (run == snapshot.runs.end() || !run->second.is_candidate())
    return fail(Error::integration_source_unavailable(change, selected, "accepted Candidate is unavailable"));
  if (!view->previous_main_event_id)
    return fail(Error::integration_source_unavailable(change, selected,
                                                      "the first canonical transition has no prior state to revert"));
  // If the Event moved main from Checkpoint C1 to C2, `prior` is C1 and the view's target is C2.
  // The source is stored in that forward direction, base C1 and result C2, and validation picks C2
  // for its descent check.
  const id::ObjectId prior = QUORL_TRY(canonical_target_from_event(snapshot.events, *view->previous_main_event_id));
  // Undoing the transition leads from the state it made back to the one before.
  return IntegrationSource::make(selected, run->second.terminal->terminal_event_id, prior, view->target_checkpoint_id);
}

// The first source that fails decides the error, and an empty list passes, so a caller that needs
// a source checks for it itself. `snapshot` is not const because the descent check goes through
// its verification cache.
Result<void> validate_integration_start_request(const repository::Repository& repo, LedgerSnapshot& snapshot,
                                                const history::ChangeId& change, IntegrationOperation operation,
                                                const std::vector<IntegrationSource>& sources,
                                                const id::ObjectId& main_checkpoint) {
  for (const IntegrationSource& source : sources) {
    const history::RunId& candidate = source.candidate_run_id();
    auto unavailable = [&](std::string reason) {
      return fail(Error::integration_source_unavailable(change, candidate, std::move(reason)));
    };
    auto run = snapshot.runs.find(candidate);
    if (run == snapshot.runs.end()) return unavailable("Run does not exist");
    const history::ChangeId& source_change = run->second.run.change();
    auto record = snapshot.changes.find(source_change);
    if (record == snapshot.changes.end()) return unavailable("source Change does not exist");
    const std::optional<ChangeDecisionRecord>& decision = record->second.decision;
    // False for the requesting Change itself and for one that is undecided or not accepted. When
    // true, `decision` holds a value, which the revert case relies on to dereference it.
    const bool accepted_elsewhere =
        source_change != change && decision && decision->status == ChangeStatus::Accepted;
    switch (operation) {
      case IntegrationOperation::Integrate:
        if (source_change != change) return unavailable("Candidate belongs to another Change");
        break;
      case IntegrationOperation::Transplant:
        if (!accepted_elsewhere) return unavailable("transplant requires a Candidate from another accepted Change");
        break;
      case IntegrationOperation::Revert:
        // An accepted Change may have more Candidates than the chosen one. With R1 and R2 recorded
        // and R2 accepted, this check admits only R2, while the transplant case admits R1 as well.
        if (!accepted_elsewhere || decision->accepted_run_id != candidate)
          return unavailable("revert requires the selected Candidate of another accepted Change");
        break;
    }
    // The state a source's work sets out from must be in main's past. For a source from C1 to C2,
    // integrate and transplant need main to descend from C1; a revert needs it to descend from C2,
    // the state being undone.
    const id::ObjectId& effective =
        operation == IntegrationOperation::Revert ? source.result_checkpoint_id() : source.base_checkpoint_id();
    // A descent check that itself fails is passed on as its own error; only a definite no turns
    // into an unavailable source.
    if (!QUORL_TRY(snapshot.verification_cache.checkpoint_descends_from(repo, main_checkpoint, effective)))
      return unavailable(format("effective source base {} is not an ancestor of current main", effective));
  }
  return ok();
}

// Sources are resolved and checked for shape before the retry lookup, so a retry goes through
// those steps as well. The checks on the current main and on the Change's decision come after it
// and apply to new starts only.
Result<OperationMutationOutcome<IntegrationRunView>> start_derived_run(const repository::Repository& repo,
                                                                      DerivedRunRequest request,
                                                                      std::string idempotency_key,
                                                                      IndexInstaller& installer) {
  QUORL_CHECK(require_format(repo, kKeyedMutationFormat));
  const id::ObjectId& expected_main = request.expected_main_event;
  // This depends on the request alone, so it is refused before the lock is taken.
  if (expected_main.kind != id::ObjectKind::Event)
    return fail(Error::object_type_mismatch(expected_main, id::ObjectKind::Event, expected_main.kind));

  // `held` lives to the end of the function: its snapshot is moved out later, while its lock stays
  // until the view is built. `snapshot` below is a reference into it and must not be read after
  // that move.
  LockedHistory held = QUORL_TRY(lock_history_for_write(repo));
  const LedgerSnapshot& snapshot = held.snapshot;
  std::vector<IntegrationSource> sources = QUORL_TRY(requested_sources(snapshot, request));
  // The order in which Candidates are named carries no meaning. Naming R2, R1 or R1, R2 gives the
  // same sorted list and so the same digest, which keeps a reordered repeat a retry. The plan
  // receives the sources in this order too. Duplicates are not removed.
  std::stable_sort(sources.begin(), sources.end(), [](const IntegrationSource& a, const IntegrationSource& b) {
    return a.candidate_run_id().digest() < b.candidate_run_id().digest();
  });
  if (request.operation == IntegrationOperation::Integrate && sources.empty())
    return fail(Error::invalid_argument("integrate requires at least one source Candidate"));
  // Without this check the acceptance would be dropped silently: requested_sources does not read
  // it for the other operations, and it is not passed to the digest.
  if (request.operation != IntegrationOperation::Revert && request.source_acceptance)
    return fail(Error::invalid_argument("only revert accepts a source acceptance Event"));

  // The expected main Event is part of the digest. A retry therefore repeats the one from the
  // first attempt even if main has moved since; sending the newer one under the same key makes it
  // a different request.
  const digest::Digest digest = operation_request_digest_with_compensation(
      integration_start_request_digest(request.change, request.actor, expected_main, request.operation, sources,
                                       request.mode),
      request.compensated);
  // The key is moved into this envelope and read back from it for the next one, so both carry the
  // same Actor, key and digest. This one ends up inside the Event's payload, the other wraps that
  // payload.
  history::MutationEnvelopeV1 mutation =
      QUORL_TRY(history::MutationEnvelopeV1::make(request.actor, std::move(idempotency_key), digest));
  history::OperationEnvelopeV1 envelope = QUORL_TRY(
      history::OperationEnvelopeV1::make(request.actor, mutation.idempotency_key(), digest, request.compensated));
  if (auto recorded = QUORL_TRY(
          replayed_operation(snapshot.actor_mutations, history::EventType::IntegrationRunStarted, envelope)))
    return replayed_start(repo, std::move(held.snapshot), *recorded);

  // This second gate stands after the lookup, so a start that is already recorded is still
  // answered, while a new one, which writes a plan through make_v2, needs this format.
  QUORL_CHECK(require_format(repo, formats::kIntegrationV2));
  QUORL_CHECK(require_undecided_change(snapshot.changes, request.change));
  QUORL_CHECK(require_recorded(snapshot, request.actor));
  // The caller has to have seen the current main. If main is at E5 and the request expects E4, it
  // is refused and the error carries E5; with no main at all it is refused too, and the error
  // carries none.
  if (!snapshot.canonical_main || snapshot.canonical_main->main_event_id != expected_main)
    return fail(Error::integration_main_conflict(
        expected_main, snapshot.canonical_main ? std::optional(snapshot.canonical_main->main_event_id) : std::nullopt));
  // Copied, because the snapshot is moved into the append further down. This Checkpoint serves
  // both as the point the sources are checked against and as the new Run's base.
  const id::ObjectId destination = snapshot.canonical_main->target_checkpoint_id;
  QUORL_CHECK(validate_integration_start_request(repo, held.snapshot, request.change, request.operation, sources,
                                                 destination));

  // The Run is made before the plan because the plan contains the Run's id. Each gets a nonce of
  // its own.
  const history::Nonce run_nonce = QUORL_TRY(random_nonce(repo));
  const history::Run run = QUORL_TRY(history::Run::make(run_nonce, request.change, request.actor, destination, request.mode));
  const history::RunId run_id = run.id();
  const history::Nonce plan_nonce = QUORL_TRY(random_nonce(repo));
  const integration::IntegrationPlan plan =
      QUORL_TRY(integration::IntegrationPlan::make_v2(plan_nonce, run_id, request.change, request.actor, expected_main,
                                                      destination, request.operation, std::move(sources)));
  const integration::IntegrationPlanId plan_id = plan.id();
  // Both objects are stored before the Event that names their ids, so a failed put ends the start
  // with no Event appended.
  QUORL_CHECK(repo.objects.put(object::Object(run)));
  QUORL_CHECK(repo.objects.put(object::Object(plan)));

  Appended appended = QUORL_TRY(append_operation(repo, held.lock, std::move(held.snapshot), std::move(envelope),
                                                 history::IntegrationRunStarted{run_id, plan_id, std::move(mutation)},
                                                 installer));
  std::optional<IntegrationRunView> view = QUORL_TRY(integration_view(appended.snapshot, run_id));
  // The Event is already recorded here, so this failure does not undo the start. Repeating the
  // request under the same key leads to replayed_start, not to a second Run.
  if (!view) return fail(Error::run_not_integration(run_id));
  return OperationMutationOutcome<IntegrationRunView>{std::move(*view), appended.event_id, false};
}

// Accepts several Candidates, in whatever order, but at least one. Each must belong to `change`
// itself, which has to be undecided still; an empty list is refused only once history is loaded.
Result<OperationMutationOutcome<IntegrationRunView>> start_integration_run(
    const repository::Repository& repo, const history::ChangeId& change, const history::ActorId& actor,
    const id::ObjectId& expected_main_event, std::vector<history::RunId> candidates, history::RunMode mode,
    std::string idempotency_key, IndexInstaller& installer) {
  return start_derived_run(repo,
                           {.change = change,
                            .actor = actor,
                            .expected_main_event = expected_main_event,
                            .operation = IntegrationOperation::Integrate,
                            .source_candidates = std::move(candidates),
                            .mode = mode},
                           std::move(idempotency_key), installer);
}

// Takes exactly one Candidate, which must come from another Change that is already accepted. It
// need not be the Run that Change accepted.
Result<OperationMutationOutcome<IntegrationRunView>> start_transplant_run(
    const repository::Repository& repo, const history::ChangeId& change, const history::ActorId& actor,
    const id::ObjectId& expected_main_event, const history::RunId& candidate, history::RunMode mode,
    std::string idempotency_key, IndexInstaller& installer) {
  return start_derived_run(repo,
                           {.change = change,
                            .actor = actor,
                            .expected_main_event = expected_main_event,
                            .operation = IntegrationOperation::Transplant,
                            .source_candidates = {candidate},
                            .mode = mode},
                           std::move(idempotency_key), installer);
}

// Names no Candidate: the Run to undo is derived from the acceptance Event, so `source_candidates`
// keeps its default. The reverted Run must be the one its Change accepted, and that Change must
// differ from `change`, under which the revert is recorded.
Result<OperationMutationOutcome<IntegrationRunView>> start_revert_run(
    const repository::Repository& repo, const history::ChangeId& change, const history::ActorId& actor,
    const id::ObjectId& expected_main_event, std::optional<id::ObjectId> acceptance, history::RunMode mode,
    std::string idempotency_key, IndexInstaller& installer) {
  return start_derived_run(repo,
                           {.change = change,
                            .actor = actor,
                            .expected_main_event = expected_main_event,
                            .operation = IntegrationOperation::Revert,
                            .source_acceptance = std::move(acceptance),
                            .mode = mode},
                           std::move(idempotency_key), installer);
}

}  // namespace quorl::ledger
