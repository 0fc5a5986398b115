// Replay of Actor registrations, Changes and Runs: the spine every later
// rule looks records up in.
#include <algorithm>

#include "base/text_format.hpp"
#include "ledger/replay/replayer.hpp"
#include "ledger/replay/rules.hpp"
#include "ledger/replay/run_result.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

// The first rule to run for an Actor, so it has no earlier record to descend from. The Event id
// stored here is what later rules pass to require_descent when they name this Actor.
Result<void> Replayer::apply(const history::ActorRegistered& payload) {
  if (s_.actors.contains(payload.actor_id))
    return fail(invalid(format("Actor {} has more than one registration Event", payload.actor_id)));
  history::Actor actor = QUORL_TRY(load_actor(source_, payload.actor_id, event_id()));
  s_.actors.emplace(payload.actor_id, ActorRecord{std::move(actor), event_id(), now()});
  return ok();
}

// The repeated id is refused before the Change is loaded, and the creator is known only after
// loading, so the Actor checks follow it.
Result<void> Replayer::apply(const history::ChangeCreated& payload) {
  if (s_.changes.contains(payload.change_id))
    return fail(invalid(format("Change {} has more than one creation Event", payload.change_id)));
  history::Change change = QUORL_TRY(load_change(source_, payload.change_id, event_id()));
  auto creator = s_.actors.find(change.creator());
  if (creator == s_.actors.end())
    return fail(invalid(format("Change {} references unregistered Actor {}", payload.change_id, change.creator())));
  QUORL_CHECK(require_descent(creator->second.registration_event_id,
                              "Change creation does not descend from its Actor registration"));
  // The Change starts with no Runs and no decision. RunStarted fills the Run list and reads the
  // decision to refuse late starts.
  s_.changes.emplace(payload.change_id, ChangeRecord{std::move(change), event_id(), now(), {}, std::nullopt});
  return ok();
}

// All checks come before the first write, so a refused start leaves neither a Run record nor an id
// in its Change's list.
Result<void> Replayer::apply(const history::RunStarted& payload) {
  const history::RunId& run_id = payload.run_id;
  if (s_.runs.contains(run_id)) return fail(invalid(format("Run {} has more than one start Event", run_id)));
  history::Run run = QUORL_TRY(load_run(source_, run_id, event_id()));
  auto actor = s_.actors.find(run.actor());
  if (actor == s_.actors.end())
    return fail(invalid(format("Run {} references unregistered Actor {}", run_id, run.actor())));
  auto change = s_.changes.find(run.change());
  if (change == s_.changes.end())
    return fail(invalid(format("Run {} references unknown Change {}", run_id, run.change())));
  QUORL_CHECK(require_descent(actor->second.registration_event_id,
                              "Run start does not descend from its Actor registration"));
  QUORL_CHECK(require_descent(change->second.created_event_id, "Run start does not descend from its Change creation"));
  // A decision bars only the starts that descend from it. If decision D and Run start R are
  // concurrent, R is accepted even when D was replayed first; if R descends from D, it is refused.
  if (change->second.decision && descends(change->second.decision->decision_event_id))
    return fail(invalid(format("Run {} was started after Change {} became terminal", run_id, run.change())));
  if (auto inspected = s_.verification_cache.inspect_checkpoint(repo_, run.base()); !inspected)
    return fail(refusal_unless_exhausted(
        inspected.error(), invalid(format("Run {} has invalid base Checkpoint: {}", run_id, inspected.error().message()))));

  std::vector<history::RunId>& run_ids = change->second.run_ids;
  // Inserting at upper_bound keeps the list ascending by id whatever order the Runs are replayed
  // in: r2 arriving at [r1, r4] gives [r1, r2, r4]. The check for a repeated start above keeps the
  // ids unique.
  run_ids.insert(std::upper_bound(run_ids.begin(), run_ids.end(), run_id), run_id);
  // `run` is moved from here and must not be read afterwards; run_id is still good because it
  // refers to the payload.
  s_.runs.emplace(run_id, RunRecord{std::move(run), event_id(), now(), std::nullopt});
  return ok();
}

// The integration rule reads the snapshot without changing its records and passes a Run that has
// no integration record, so ordinary Runs go straight on to apply_terminal.
Result<void> Replayer::apply(const history::RunCompleted& payload) {
  QUORL_CHECK(validate_integration_terminal(repo_, s_.verification_cache, s_, payload.run_id,
                                            payload.result_checkpoint_id, event_id()));
  return apply_terminal(payload.run_id, RunStatus::Completed, payload.result_checkpoint_id, std::nullopt, false);
}

// Follows the same path as RunCompleted, with a format gate in front and the candidate flag set on
// the terminal record.
Result<void> Replayer::apply(const history::RunCompletedCandidate& payload) {
  QUORL_CHECK(gate(payload.kType, "Candidate Events require repository format 6"));
  QUORL_CHECK(validate_integration_terminal(repo_, s_.verification_cache, s_, payload.run_id,
                                            payload.result_checkpoint_id, event_id()));
  return apply_terminal(payload.run_id, RunStatus::Completed, payload.result_checkpoint_id, std::nullopt, true);
}

// Failure asks less of an Integration Run than completion does: it may fail before any
// application, or with conflicts still unresolved. Once an application exists, though, the failure
// must descend from the latest step recorded.
Result<void> Replayer::apply(const history::RunFailed& payload) {
  if (auto integration = s_.integrations.find(payload.run_id);
      integration != s_.integrations.end() && integration->second.application) {
    const IntegrationRecord& record = integration->second;
    const id::ObjectId& latest = record.resolution ? record.resolution->event_id : record.application->event_id;
    QUORL_CHECK(require_descent(latest,
                                "Integration Run failure does not descend from its latest application or resolution Event"));
  }
  return apply_terminal(payload.run_id, RunStatus::Failed, payload.result_checkpoint_id, payload.reason, false);
}

// Shared end of the three terminal Events. It writes the terminal record only after every check,
// and that record is what Relation declarations later test to see whether an antecedent Run has
// ended.
Result<void> Replayer::apply_terminal(const history::RunId& run_id, RunStatus status,
                                      const std::optional<id::ObjectId>& result,
                                      const std::optional<std::string>& reason, bool candidate) {
  auto found = s_.runs.find(run_id);
  if (found == s_.runs.end())
    return fail(invalid(format("terminal Event references Run {} before it starts", run_id)));
  RunRecord& record = found->second;
  // Causal order plays no part here: a second terminal Event is refused even when it is concurrent
  // with the first.
  if (record.terminal)
    return fail(invalid(format("Run {} has multiple terminal Events ({} and {})", run_id,
                               record.terminal->terminal_event_id, event_id())));
  QUORL_CHECK(require_descent(record.started_event_id, "Run terminal Event does not descend from its start Event"));
  // A result is checked against the Run's base whenever one is given, for a failed Run as well.
  // Only a completed Run must have one.
  if (result) {
    if (auto valid = validate_run_result_with_verification(repo_, s_.verification_cache, run_id, record.run.base(),
                                                           *result);
        !valid)
      return fail(refusal_unless_exhausted(
          valid.error(), invalid(format("Run terminal Event has invalid result: {}", valid.error().message()))));
  } else if (status == RunStatus::Completed) {
    return fail(invalid("completed Run has no result Checkpoint"));
  }
  record.terminal = RunTerminal{status, candidate, event_id(), now(), result, reason};
  touched_.terminated.insert(run_id);
  return ok();
}

// Ties the completion of an Integration Run to its merge outcome in two ways: the Event must
// descend from the Event that produced the outcome, and the Checkpoint must descend from the
// outcome's Checkpoint. Neither implies the other.
Result<void> validate_integration_terminal(const repository::Repository& repo, ReplayVerificationCache& cache,
                                           const LedgerSnapshot& snapshot, const history::RunId& run,
                                           const id::ObjectId& result, const id::ObjectId& event_id) {
  auto found = snapshot.integrations.find(run);
  if (found == snapshot.integrations.end()) return ok();
  const IntegrationRecord& record = found->second;
  if (!record.application)
    return fail(invalid_history(event_id, "Integration Run completed before deterministic application"));
  const bool conflicted = record.application->conflict_set_id.has_value();
  // The selection below dereferences the resolution whenever there were conflicts, so this refusal
  // has to come first.
  if (conflicted && !record.resolution)
    return fail(invalid_history(event_id, "Integration Run completed with unresolved conflicts"));
  // With a conflict set the resolution supplies both Event and Checkpoint; without one the
  // application supplies both. The two choices must stay in step, or the Event of one step would
  // be checked with the Checkpoint of another. The conflict-free branch relies on the application
  // carrying a result Checkpoint.
  const id::ObjectId& result_event = conflicted ? record.resolution->event_id : record.application->event_id;
  const id::ObjectId& result_checkpoint =
      conflicted ? record.resolution->result_checkpoint_id : *record.application->result_checkpoint_id;
  QUORL_CHECK(require_causal_ancestor(snapshot.graph(), event_id, result_event,
                                      "Integration Run completion does not descend from its applied or resolved result Event"));
  const bool descends = QUORL_TRY(cache.checkpoint_descends_from(repo, result, result_checkpoint));
  if (!descends)
    return fail(
        invalid_history(event_id, "Integration terminal Checkpoint does not descend from its clean or resolved result"));
  return ok();
}

}  // namespace quorl::ledger
