// Replay of Integration Events. An Integration Run start re-proves that its
// Run object, its Plan, its envelope and its sources agree with each other
// and with history, then records the Run, one derived relation per source
// and the Integration record in the state planned.
//
// The application and the resolution of an Integration have files of their
// own (replay_integration_apply.cpp, replay_integration_resolve.cpp).
#include <algorithm>

#include "base/text_format.hpp"
#include "ledger/replay/replayer.hpp"
#include "ledger/replay/rules.hpp"
#include "ledger/requests/request_digests.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

namespace {

using integration::IntegrationOperation;

// The relation each source of an operation derives.
relation::RelationKind relation_of(IntegrationOperation operation) {
  // Every source of one start gets the same kind, so a Transplant with two sources records two
  // DerivedFrom relations.
  switch (operation) {
    case IntegrationOperation::Integrate:
      return relation::RelationKind::Integrates;
    case IntegrationOperation::Transplant:
      return relation::RelationKind::DerivedFrom;
    case IntegrationOperation::Revert:
      return relation::RelationKind::Reverts;
  }
  return relation::RelationKind::Integrates;  // unreachable: the decoder admits only the three
}

// The canonical transition an acceptance recorded: the `main` Event it
// replaced (none for the first) and the Checkpoint it made canonical.
struct Transition {
  std::optional<id::ObjectId> previous_main_event_id;
  id::ObjectId target_checkpoint_id;
};

// Both payload types that move `main` reduce to the same pair. Any other payload yields nullopt,
// which the revert rule turns into a refusal.
std::optional<Transition> transition_of(const history::EventPayload& semantic) {
  if (const auto* accepted = semantic.get_if<history::ChangeAccepted>())
    return Transition{accepted->previous_main_event_id, accepted->target_checkpoint_id};
  if (const auto* selected = semantic.get_if<history::ChangeSelected>())
    return Transition{selected->previous_main_event_id, selected->target_checkpoint_id};
  return std::nullopt;
}

// The operation rule of one source whose Candidate `record` completed with
// `result`, inside the Change `source_change`.
Result<void> validate_source_operation(const LedgerSnapshot& snapshot, const integration::IntegrationSource& source,
                                       IntegrationOperation operation, const history::ChangeId& change,
                                       const RunRecord& record, const id::ObjectId& result,
                                       const ChangeRecord& source_change, const id::ObjectId& event_id) {
  const EventGraph graph = snapshot.graph();
  auto refuse = [&](std::string_view reason) { return fail(invalid_history(event_id, std::string(reason))); };
  // True when the source repeats the base of its Candidate Run and the result that Run completed
  // with. Integrate and Transplant require it. Revert does not consult it, because its Checkpoints
  // are held against the recorded transition instead.
  const bool candidate_checkpoints =
      source.base_checkpoint_id() == record.run.base() && source.result_checkpoint_id() == result;
  const std::optional<ChangeDecisionRecord>& decision = source_change.decision;
  switch (operation) {
    case IntegrationOperation::Integrate:
      // The Change divides the operations: Integrate takes Candidates of the Run's own Change,
      // while Transplant and Revert refuse those.
      if (record.run.change() != change) return refuse("integrate source Candidate belongs to another Change");
      if (!candidate_checkpoints) return refuse("integrate source Checkpoints disagree with Candidate authority");
      return ok();
    case IntegrationOperation::Transplant:
      // The empty decision must be tested first, since the later operands dereference it.
      if (!decision || record.run.change() == change || decision->status != ChangeStatus::Accepted)
        return refuse("transplant source must belong to a different accepted Change");
      // An accepted status in the snapshot shows only that the decision has been replayed. The
      // start must also have that decision in its own ancestry, or the two could be concurrent.
      if (!graph.descends(event_id, decision->decision_event_id))
        return refuse("Integration Run start does not descend from the source Change acceptance");
      if (!candidate_checkpoints) return refuse("transplant source Checkpoints disagree with Candidate authority");
      return ok();
    case IntegrationOperation::Revert: {
      if (!decision) return refuse("revert source Change is undecided");
      // Narrower than Transplant, which takes any Candidate of an accepted Change: here the source
      // must be the very Run the decision accepted.
      if (record.run.change() == change || decision->status != ChangeStatus::Accepted ||
          decision->accepted_run_id != source.candidate_run_id())
        return refuse("revert source must be the selected Candidate of another accepted Change");
      if (!graph.descends(event_id, decision->decision_event_id))
        return refuse("Integration Run start does not descend from the source Change acceptance");
      // The decision record gives only the Event's id here, so the transition is read back from
      // the acceptance Event itself.
      auto acceptance = snapshot.events.find(decision->decision_event_id);
      if (acceptance == snapshot.events.end()) return refuse("revert source decision Event is missing");
      const std::optional<Transition> transition = transition_of(semantic_payload(acceptance->second));
      if (!transition) return refuse("revert source decision is not an acceptance Event");
      if (!transition->previous_main_event_id)
        return refuse("the first canonical acceptance has no prior state to revert");
      // The transition names its predecessor by Event, so that Event is resolved to the Checkpoint
      // it made canonical. If Event E1 made A canonical and E2 replaced it with B, reverting E2
      // needs a source with base A and result B.
      const id::ObjectId prior =
          QUORL_TRY(canonical_target_from_event(snapshot.events, *transition->previous_main_event_id));
      // The source undoes the transition: from the accepted target back to
      // the state before it, so its base is that earlier state.
      if (source.base_checkpoint_id() != prior || source.result_checkpoint_id() != transition->target_checkpoint_id)
        return refuse("revert source does not encode the exact inverse canonical transition");
      return ok();
    }
  }
  // Each case above returns on its own, so only a value outside the three enumerators gets here.
  return ok();
}

}  // namespace

// Sources are checked in Plan order and the first failure ends the check; an empty list passes.
// The caller runs this before recording the new Run, so a source that names that same Run is
// refused as unknown. For each source, the lookups in the snapshot come before the Checkpoint
// inspections.
Result<void> validate_integration_sources(const repository::Repository& repo, ReplayVerificationCache& cache,
                                          const LedgerSnapshot& snapshot,
                                          const std::vector<integration::IntegrationSource>& sources,
                                          IntegrationOperation operation, const history::ChangeId& change,
                                          const id::ObjectId& base, const id::ObjectId& event_id) {
  const EventGraph graph = snapshot.graph();
  auto refuse = [&](std::string reason) { return fail(invalid_history(event_id, std::move(reason))); };
  // The label is a format string with one placeholder, filled with the failure's message. The
  // original failure is handed on beside the refusal, so the helper can still choose between them.
  auto refuse_read = [&](const error::Error& failure, std::string_view label) {
    return fail(refusal_unless_exhausted(failure, invalid_history(event_id, format(label, failure.message()))));
  };
  for (const integration::IntegrationSource& source : sources) {
    const history::RunId& candidate = source.candidate_run_id();
    auto run = snapshot.runs.find(candidate);
    if (run == snapshot.runs.end()) return refuse(format("Integration source references unknown Run {}", candidate));
    const RunRecord& record = run->second;
    // An empty terminal means the Run is still open, and a Run can also end without becoming a
    // Candidate. Neither can serve as a source.
    if (!record.terminal || !record.terminal->candidate)
      return refuse(format("Integration source Run {} is not a Candidate", candidate));
    const RunTerminal& terminal = *record.terminal;
    // The result is dereferenced for the operation rule below, so its presence has to be settled
    // here.
    if (!terminal.result_checkpoint_id) return refuse("Integration source Candidate has no result Checkpoint");
    if (source.completion_event_id() != terminal.terminal_event_id)
      return refuse("Integration source completion Event does not match Candidate authority");
    if (!graph.descends(event_id, terminal.terminal_event_id))
      return refuse("Integration Run start does not descend from a source Candidate");
    auto source_change = snapshot.changes.find(record.run.change());
    if (source_change == snapshot.changes.end()) return refuse("Integration source Change is missing");
    QUORL_CHECK(validate_source_operation(snapshot, source, operation, change, record, *terminal.result_checkpoint_id,
                                          source_change->second, event_id));

    if (auto inspected = cache.inspect_checkpoint(repo, source.base_checkpoint_id()); !inspected)
      return refuse_read(inspected.error(), "Integration source base is invalid: {}");
    if (auto inspected = cache.inspect_checkpoint(repo, source.result_checkpoint_id()); !inspected)
      return refuse_read(inspected.error(), "Integration source result is invalid: {}");
    // What must already lie in the destination's history: the state a
    // source starts from, or for a revert the state it undoes.
    const id::ObjectId& effective =
        operation == IntegrationOperation::Revert ? source.result_checkpoint_id() : source.base_checkpoint_id();
    // For a revert of A to B onto main C, it is B that must lie in C's history; finding A there
    // would not show that B ever became part of it. For the other operations the source's base is
    // tested. An error from the walk itself is returned unchanged.
    if (!QUORL_TRY(cache.checkpoint_descends_from(repo, base, effective)))
      return refuse("effective Integration source base is not an ancestor of destination main");
  }
  return ok();
}

// All bindings and sources are checked before the first insertion, so a start refused by those
// checks leaves no Run, relation or Integration behind. Keep new checks above the insertions.
Result<void> Replayer::apply(const history::IntegrationRunStarted& payload) {
  QUORL_CHECK(gate(payload.kType, "Integration Run start Events require repository format 10"));
  const history::MutationEnvelopeV1& mutation = payload.mutation;
  QUORL_CHECK(validate_provenance_mutation_event(s_, event_id(), history::EventType::IntegrationRunStarted, mutation));
  const history::RunId& run_id = payload.run_id;
  // The insertions at the end rely on this id being new in both maps.
  if (s_.runs.contains(run_id) || s_.integrations.contains(run_id))
    return fail(invalid(format("Run {} has more than one start Event", run_id)));
  history::Run run = QUORL_TRY(load_run(source_, run_id, event_id()));
  integration::IntegrationPlan plan = QUORL_TRY(load_integration_plan(source_, payload.integration_plan_id, event_id()));

  // The Plan is the one authority for the Run's Change, Actor and base; a
  // disagreement is refused without saying which binding failed.
  if (plan.id() != payload.integration_plan_id || plan.run_id() != run_id || plan.change_id() != run.change() ||
      plan.actor_id() != run.actor() || plan.destination_checkpoint_id() != run.base() ||
      mutation.actor() != run.actor())
    return fail(invalid("Integration Run, Plan, and mutation bindings disagree"));

  // The digest is rebuilt from the loaded objects, not taken from the Event. It covers the
  // operation, the sources, the mode and the destination Event, none of which the binding check
  // above compares.
  const digest::Digest request =
      integration_start_request_digest(run.change(), run.actor(), plan.destination_main_event_id(), plan.operation(),
                                       plan.sources(), run.mode());
  // Without an envelope there is no compensated Event, and the digest is computed with nullopt.
  const std::optional<id::ObjectId> compensated =
      envelope_ != nullptr ? envelope_->compensated_operation_event() : std::nullopt;
  if (operation_request_digest_with_compensation(request, compensated) != mutation.request_digest())
    return fail(invalid("Integration start mutation request digest does not match its Plan"));

  // The iterator is kept, because the Change's list of Runs is extended through it once everything
  // has passed.
  auto change = s_.changes.find(run.change());
  if (change == s_.changes.end())
    return fail(invalid(format("Integration Run {} references an unknown Change", run_id)));
  QUORL_CHECK(require_descent(change->second.created_event_id,
                              "Integration Run start does not descend from its Change creation"));
  // A decision concurrent with the start is no reason to refuse it.
  if (change->second.decision && descends(change->second.decision->decision_event_id))
    return fail(invalid(format("Integration Run {} was started after Change {} became terminal", run_id, run.change())));

  if (!s_.canonical_main) return fail(invalid("Integration Run requires an established canonical main"));
  const CanonicalMain& main = *s_.canonical_main;
  // Both ids must match, because the Checkpoint alone does not tell two main Events apart. If main
  // went from A to B and back to A, a Plan made against the first A would have the right
  // Checkpoint but the wrong Event.
  if (plan.destination_main_event_id() != main.main_event_id ||
      plan.destination_checkpoint_id() != main.target_checkpoint_id)
    return fail(invalid("Integration Plan destination is not the current canonical main"));
  QUORL_CHECK(require_descent(main.main_event_id, "Integration Run start does not descend from its destination main Event"));

  // The base already equals the Plan's destination and the canonical target at this point, so one
  // inspection covers all three.
  if (auto inspected = s_.verification_cache.inspect_checkpoint(repo_, run.base()); !inspected)
    return fail(refusal_unless_exhausted(
        inspected.error(),
        invalid(format("Integration Run {} has invalid base Checkpoint: {}", run_id, inspected.error().message()))));
  QUORL_CHECK(validate_integration_sources(repo_, s_.verification_cache, s_, plan.sources(), plan.operation(),
                                           run.change(), run.base(), event_id()));

  std::vector<history::RunId>& run_ids = change->second.run_ids;
  // Inserting at the upper bound keeps the ids sorted whatever order the starts are replayed in: b
  // added to a, c gives a, b, c.
  run_ids.insert(std::upper_bound(run_ids.begin(), run_ids.end(), run_id), run_id);
  // The Run is moved away here, so nothing below may read it. Its terminal starts empty, and an
  // application is accepted only while it stays so.
  s_.runs.emplace(run_id, RunRecord{std::move(run), event_id(), now(), std::nullopt});
  const relation::RelationKind kind = relation_of(plan.operation());
  // This reference points into the Plan, so the loop must finish before the Plan is moved into its
  // record.
  const std::vector<integration::IntegrationSource>& sources = plan.sources();
  // Each relation runs from the new Run to a source Candidate and carries the source's index, so
  // three sources get positions 0, 1 and 2 and the Plan's order survives.
  for (std::size_t position = 0; position < sources.size(); ++position)
    QUORL_CHECK(insert_relation(
        s_.relations,
        RelationView{kind, relation::RelationEndpoint::run(run_id),
                     relation::RelationEndpoint::run(sources[position].candidate_run_id()), RelationBasis::IntegrationPlan,
                     event_id(), now(), std::nullopt, payload.integration_plan_id,
                     static_cast<std::uint32_t>(position)}));
  // The whole Plan is kept because a later application is recomputed from it. The start Event's id
  // is kept too, since the application must descend from it.
  s_.integrations.emplace(run_id, IntegrationRecord{std::move(plan), mutation, std::nullopt, std::nullopt, now(),
                                                    payload.integration_plan_id, event_id()});
  // Recorded last, so a start that fails at any earlier step leaves no entry under its Actor and
  // idempotency key.
  record_mutation(mutation.actor(), mutation.idempotency_key(), history::EventType::IntegrationRunStarted,
                  mutation.request_digest());
  return ok();
}

}  // namespace quorl::ledger
