// Replay of Change decisions and Selection Decisions: each Change is decided
// once, and acceptance alone moves canonical `main`, guarded in history by
// the expected previous `main` Event (compare-and-swap).
#include "base/overloaded.hpp"
#include "base/text_format.hpp"
#include "ledger/replay/replayer.hpp"
#include "ledger/replay/rules.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

namespace {

// Applies the four kinds of Event that settle a Change to the replay state `s_`. Each `apply` runs
// its checks first and writes afterwards, and the first failed check ends it with an error.
// Acceptance and selection meet in `require_main_update` and then `accept`, which writes the
// decision, the acceptance index and the canonical main together; rejection and supersession share
// `validate_change_decision_prefix` and leave main alone. The free functions at the end answer
// questions from a snapshot or Event map: which Candidates an Event could have seen, and which
// Checkpoint an acceptance made the target.
constexpr std::string_view kDecisionGate = "Change decision Events require repository format 6";

}  // namespace

// Both optionals must agree, so a first acceptance has to name no previous Event and a later one
// has to name the current one. If two acceptances both name E1 as previous, the one replayed first
// makes itself the current revision, and the other then fails here because it still expects E1.
Result<void> Replayer::require_main_update(const std::optional<id::ObjectId>& expected_previous,
                                           const id::ObjectId& target) {
  const std::optional<id::ObjectId> current =
      s_.canonical_main ? std::optional(s_.canonical_main->main_event_id) : std::nullopt;
  if (expected_previous != current)
    return fail(invalid(format("canonical main update expected previous Event {}, current revision is {}",
                               optional_debug(expected_previous), optional_debug(current))));
  // With no canonical main yet there is nothing to descend from, so the first target is taken
  // without an ancestry check.
  if (!s_.canonical_main) return ok();
  // Naming the right previous Event is not enough: the Event being replayed must also have it in
  // its causal past. The equality test above makes the current id stand for the expected one here.
  QUORL_CHECK(require_descent(s_.canonical_main->main_event_id,
                              "canonical main update does not descend from its expected previous revision"));
  const id::ObjectId current_target = s_.canonical_main->target_checkpoint_id;
  // Two layers of outcome: an error means the ancestry could not be worked out, while false means
  // it was and the target is not on main's line. They are reported separately.
  auto descends = s_.verification_cache.checkpoint_descends_from(repo_, target, current_target);
  if (!descends)
    return fail(refusal_unless_exhausted(
        descends.error(),
        invalid(format("canonical main update has invalid Checkpoint ancestry: {}", descends.error().message()))));
  if (!*descends)
    return fail(invalid(format("canonical main target {} does not descend from current target {}", target, current_target)));
  return ok();
}

void Replayer::accept(ChangeRecord& change, const history::ActorId& actor, const history::RunId& candidate,
                      const id::ObjectId& target, bool selected) {
  // The same Event id goes into the index, the decision and the canonical main. It is the id the
  // next acceptance must give as its `previous_main_event_id`, so the three writes belong
  // together. The caller must have run `require_main_update` already, since nothing is checked
  // here.
  index_acceptance(s_.indexes_, event_id(), AcceptanceTarget{target, selected});
  change.decision = ChangeDecisionRecord{std::nullopt, now(), ChangeStatus::Accepted, event_id(), actor, candidate,
                                         std::nullopt};
  s_.canonical_main = CanonicalMain{now(), event_id(), target, change.change.id(), candidate, actor};
}

Result<void> Replayer::apply(const history::ChangeAccepted& payload) {
  QUORL_CHECK(gate(payload.kType, kDecisionGate));
  auto actor = s_.actors.find(payload.decision_actor_id);
  if (actor == s_.actors.end())
    return fail(invalid(format("Change acceptance references unregistered Actor {}", payload.decision_actor_id)));
  QUORL_CHECK(require_descent(actor->second.registration_event_id,
                              "Change acceptance does not descend from its Actor registration"));
  auto change = s_.changes.find(payload.change_id);
  if (change == s_.changes.end())
    return fail(invalid(format("acceptance references unknown Change {}", payload.change_id)));
  // Any recorded decision blocks another, even when the two Events are causally concurrent;
  // whichever is replayed second is refused.
  if (const auto& decision = change->second.decision)
    return fail(invalid(format("Change {} has multiple decision Events ({} and {})", payload.change_id,
                               decision->decision_event_id, event_id())));
  QUORL_CHECK(require_descent(change->second.created_event_id,
                              "Change acceptance does not descend from its Change creation"));
  auto run = s_.runs.find(payload.candidate_run_id);
  if (run == s_.runs.end())
    return fail(invalid(format("acceptance references unknown Candidate Run {}", payload.candidate_run_id)));
  // A known Run is not enough: without this test a Candidate made for one Change could be used to
  // accept another.
  if (run->second.run.change() != payload.change_id)
    return fail(invalid(format("Candidate Run {} belongs to Change {}, not accepted Change {}", payload.candidate_run_id,
                               run->second.run.change(), payload.change_id)));
  if (!run->second.is_candidate()) return fail(invalid(format("Run {} is not a Candidate", payload.candidate_run_id)));
  // The dereference relies on the `is_candidate()` check just above, so that check has to stay
  // ahead of it.
  const RunTerminal& terminal = *run->second.terminal;
  if (!terminal.result_checkpoint_id)
    return fail(invalid(format("Candidate Run {} has no result Checkpoint", payload.candidate_run_id)));
  // The target is stated in the Event and also follows from the Run, and the two must be the same
  // Checkpoint. If the Run ended with C7, an Event naming C8 fails even if C8 descends from C7.
  if (payload.target_checkpoint_id != *terminal.result_checkpoint_id)
    return fail(invalid(format("accepted target {} differs from Candidate Run {} result {}", payload.target_checkpoint_id,
                               payload.candidate_run_id, *terminal.result_checkpoint_id)));
  QUORL_CHECK(require_descent(terminal.terminal_event_id,
                              "Change acceptance does not descend from its Candidate completion"));
  // Last check before the writes, so a refused acceptance leaves the Change undecided and main
  // where it was.
  QUORL_CHECK(require_main_update(payload.previous_main_event_id, payload.target_checkpoint_id));
  accept(change->second, payload.decision_actor_id, payload.candidate_run_id, payload.target_checkpoint_id, false);
  return ok();
}

// Works on a plain snapshot and an explicit Event id rather than on Replayer state, and only
// reads. The order of checks settles which error is reported when several apply: Actor, then
// Change, then an earlier decision, with each causal check following the lookup that supplies its
// ancestor. `noun` only fills in the messages.
Result<void> validate_change_decision_prefix(const LedgerSnapshot& snapshot, const id::ObjectId& event_id,
                                             const history::ActorId& actor, const history::ChangeId& change,
                                             std::string_view noun) {
  auto registered = snapshot.actors.find(actor);
  if (registered == snapshot.actors.end())
    return fail(invalid_history(event_id, format("Change {} references unregistered Actor {}", noun, actor)));
  QUORL_CHECK(require_causal_ancestor(snapshot.graph(), event_id, registered->second.registration_event_id,
                                      "Change decision does not descend from its Actor registration"));
  auto record = snapshot.changes.find(change);
  if (record == snapshot.changes.end())
    return fail(invalid_history(event_id, format("Change {} references unknown Change {}", noun, change)));
  if (const auto& decision = record->second.decision)
    return fail(invalid_history(event_id, format("Change {} has multiple decision Events ({} and {})", change,
                                                 decision->decision_event_id, event_id)));
  return require_causal_ancestor(snapshot.graph(), event_id, record->second.created_event_id,
                                 "Change decision does not descend from its Change creation");
}

Result<void> Replayer::apply(const history::ChangeRejected& payload) {
  QUORL_CHECK(gate(payload.kType, kDecisionGate));
  QUORL_CHECK(validate_change_decision_prefix(s_, event_id(), payload.decision_actor_id, payload.change_id, "rejection"));
  // `at` finds its entry because the prefix check has just looked up the same Change. A rejection
  // has no Candidate and no successor, hence the two empty fields.
  s_.changes.at(payload.change_id).decision = ChangeDecisionRecord{
      payload.reason, now(), ChangeStatus::Rejected, event_id(), payload.decision_actor_id, std::nullopt, std::nullopt};
  return ok();
}

Result<void> Replayer::apply(const history::ChangeSuperseded& payload) {
  QUORL_CHECK(gate(payload.kType, kDecisionGate));
  QUORL_CHECK(
      validate_change_decision_prefix(s_, event_id(), payload.decision_actor_id, payload.change_id, "supersession"));
  // Refuses the shortest cycle at once. Longer ones, such as A to B to A, can be closed by
  // concurrent Events and are looked for in `finish`.
  if (payload.successor_change_id == payload.change_id) return fail(invalid("a Change cannot supersede itself"));
  auto successor = s_.changes.find(payload.successor_change_id);
  if (successor == s_.changes.end())
    return fail(invalid(format("supersession references unknown successor Change {}", payload.successor_change_id)));
  QUORL_CHECK(require_descent(successor->second.created_event_id,
                              "Change supersession does not descend from its successor Change creation"));
  // Only a decision in this Event's causal past counts. If the successor was decided concurrently,
  // the supersession stands, even though that decision may already be in `s_` through replay
  // order.
  if (successor->second.decision && descends(successor->second.decision->decision_event_id))
    return fail(invalid(format("successor Change {} was already terminal", payload.successor_change_id)));
  s_.changes.at(payload.change_id).decision =
      ChangeDecisionRecord{payload.reason,           now(), ChangeStatus::Superseded, event_id(),
                           payload.decision_actor_id, std::nullopt, payload.successor_change_id};
  // After a suffix replay, `finish` starts its cycle walk from the Changes listed here, so a
  // supersession left out could close a cycle unnoticed.
  touched_.superseded.push_back(payload.change_id);
  return ok();
}

// An unknown Change yields an empty list, not an error. The result keeps the order of `run_ids`,
// which `observed_candidates_at` passes on.
std::vector<history::RunId> candidates_of_change(const LedgerSnapshot& snapshot, const history::ChangeId& change) {
  std::vector<history::RunId> candidates;
  auto record = snapshot.changes.find(change);
  if (record == snapshot.changes.end()) return candidates;
  // A Change's Runs are exactly the Runs whose Change it is, in ID order.
  for (const history::RunId& run_id : record->second.run_ids) {
    auto run = snapshot.runs.find(run_id);
    if (run != snapshot.runs.end() && run->second.run.change() == change && run->second.is_candidate())
      candidates.push_back(run_id);
  }
  return candidates;
}

std::vector<history::RunId> observed_candidates_at(const LedgerSnapshot& snapshot, const id::ObjectId& event_id,
                                                   const history::ChangeId& change) {
  std::vector<history::RunId> observed;
  // Filters by ancestry, not by what has been replayed so far. With Candidates R1, R2 and R3, and
  // an Event descending from the completions of R1 and R3 only, the result is R1, R3, even if R2
  // is already in the snapshot.
  for (const history::RunId& run_id : candidates_of_change(snapshot, change))
    if (snapshot.graph().descends(event_id, snapshot.runs.at(run_id).terminal->terminal_event_id))
      observed.push_back(run_id);
  return observed;
}

Result<void> Replayer::apply(const history::ChangeSelected& payload) {
  QUORL_CHECK(gate(payload.kType, "Selection Decision Events require repository format 9"));
  QUORL_CHECK(validate_provenance_mutation_event(s_, event_id(), history::EventType::ChangeSelected, payload.mutation));
  // The Event carries just the id of the decision object, so the Change, the chosen Run and the
  // observed Candidates come from the loaded object. Actor, request digest and target are held on
  // both sides and must match before the rest is used.
  provenance::SelectionDecision decision =
      QUORL_TRY(load_selection_decision(source_, payload.selection_decision_id, event_id()));
  if (decision.actor() != payload.mutation.actor())
    return fail(invalid("Selection Decision Actor differs from its mutation Actor"));
  if (decision.request_digest() != payload.mutation.request_digest())
    return fail(invalid("Selection Decision mutation request digest does not match its definition"));
  if (decision.target() != payload.target_checkpoint_id)
    return fail(invalid(
        format("Selection Decision target {} differs from Event target {}", decision.target(), payload.target_checkpoint_id)));

  auto change = s_.changes.find(decision.change());
  if (change == s_.changes.end())
    return fail(invalid(format("Selection Decision references unknown Change {}", decision.change())));
  if (const auto& earlier = change->second.decision)
    return fail(invalid(format("Change {} has multiple decision Events ({} and {})", decision.change(),
                               earlier->decision_event_id, event_id())));
  QUORL_CHECK(require_descent(change->second.created_event_id,
                              "Selection Decision does not descend from its Change creation"));

  const history::RunId& selected = decision.selected();
  auto run = s_.runs.find(selected);
  if (run == s_.runs.end())
    return fail(invalid(format("Selection Decision references unknown Candidate Run {}", selected)));
  if (run->second.run.change() != decision.change())
    return fail(invalid(format("Candidate Run {} belongs to Change {}, not selected Change {}", selected,
                               run->second.run.change(), decision.change())));
  // Tests the terminal record before reading through it; the reference taken below depends on
  // that.
  if (!run->second.terminal || !run->second.terminal->candidate)
    return fail(invalid(format("Run {} is not a Candidate", selected)));
  const RunTerminal& terminal = *run->second.terminal;
  if (!terminal.result_checkpoint_id)
    return fail(invalid(format("Candidate Run {} has no result Checkpoint", selected)));
  if (*terminal.result_checkpoint_id != payload.target_checkpoint_id)
    return fail(invalid(format("selected target {} differs from Candidate Run {} result {}", payload.target_checkpoint_id,
                               selected, *terminal.result_checkpoint_id)));
  QUORL_CHECK(require_descent(terminal.terminal_event_id,
                              "Selection Decision does not descend from its Candidate completion"));

  // Compares whole lists, so a Candidate left out, one added or a different order each fail. The
  // decision must account for every Candidate its Event could see, not just the selected one.
  if (observed_candidates_at(s_, event_id(), decision.change()) != decision.observed())
    return fail(invalid("Selection Decision observed Candidate cut does not match causal history"));
  // The list is optional, and without one there is nothing to check. Otherwise each entry must be
  // attached already and lie in this Event's causal past; the rationale list below follows the
  // same rule.
  if (const auto& used = decision.evidence()) {
    for (const evidence::EvidenceId& evidence_id : *used) {
      auto evidence = s_.evidence.find(evidence_id);
      if (evidence == s_.evidence.end())
        return fail(invalid(format("Selection Decision references unpublished Evidence {}", evidence_id)));
      QUORL_CHECK(require_descent(evidence->second.attached_event_id,
                                  "Selection Decision does not descend from referenced Evidence"));
    }
  }
  if (const auto& used = decision.rationale()) {
    for (const provenance::RationaleId& rationale_id : *used) {
      auto rationale = s_.rationales.find(rationale_id);
      if (rationale == s_.rationales.end())
        return fail(invalid(format("Selection Decision references unpublished Rationale {}", rationale_id)));
      QUORL_CHECK(require_descent(rationale->second.attachment_event_id,
                                  "Selection Decision does not descend from referenced Rationale"));
    }
  }
  QUORL_CHECK(require_main_update(payload.previous_main_event_id, payload.target_checkpoint_id));

  const history::ActorId actor = decision.actor();
  // Must come before the decision is moved into its record, because `selected` may refer into it.
  // The final `true` marks the acceptance as a selection, which the stored index check matches
  // against `s_.selections`.
  accept(change->second, actor, selected, payload.target_checkpoint_id, true);
  s_.selections.emplace(event_id(), SelectionRecord{std::move(decision), now()});
  record_mutation(payload.mutation.actor(), payload.mutation.idempotency_key(), history::EventType::ChangeSelected,
                  payload.mutation.request_digest());
  return ok();
}

std::optional<id::ObjectId> main_update_target(const history::EventPayload& semantic) {
  namespace h = history;
  // Every payload type is listed by name instead of falling to a catch-all, so a new type has to
  // be placed deliberately as moving main or not.
  return semantic.visit(
      Overloaded{
          [](const OneOf<h::ChangeAccepted, h::ChangeSelected> auto& p) -> std::optional<id::ObjectId> {
            return p.target_checkpoint_id;
          },
          [](const OneOf<h::ActorRegistered, h::ChangeCreated, h::RunStarted, h::RunCompleted, h::RunFailed,
                         h::LeaseAcquired, h::LeaseRenewed, h::LeaseReleased, h::IntentReserved, h::IntentReleased,
                         h::EvidenceAttached, h::RunCompletedCandidate, h::ChangeRejected, h::ChangeSuperseded,
                         h::CapturePolicySet, h::WorkspaceCheckpointCaptured, h::WorkspacePathRestored,
                         h::RationaleAttached, h::ContextManifestAttached, h::IntegrationRunStarted,
                         h::IntegrationApplied, h::IntegrationConflictsResolved, h::RelationDeclared, h::TagCreated,
                         h::OperationCommitted> auto&) -> std::optional<id::ObjectId> { return std::nullopt; },
      });
}

// Keeps two failures apart: the Event is absent from the map, or it is present but of a kind that
// does not move main.
Result<id::ObjectId> canonical_target_from_event(const EventMap& events, const id::ObjectId& event_id) {
  auto found = events.find(event_id);
  if (found == events.end()) return fail(invalid_history(event_id, "canonical acceptance Event is missing"));
  if (std::optional<id::ObjectId> target = main_update_target(semantic_payload(found->second))) return *target;
  return fail(invalid_history(event_id, "canonical chain points to a non-acceptance Event"));
}

}  // namespace quorl::ledger
