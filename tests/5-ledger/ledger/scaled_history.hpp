// A valid history of a chosen size at a chosen repository format, made of
// repeated rounds that each hold an Event of every type the format admits
// and the lab can make: Actors, Changes created, rejected, superseded,
// selected and accepted, Runs started, failed, completed and completed as
// Candidates, Leases acquired, renewed and released, Intent Reservations
// reserved and released, Evidence, Workspaces' Capture Policies, captures
// and restores, Rationale, Context Manifests, Relations and Tags, and one
// Integration Run started, applied with a conflict and resolved. Canonical `main` advances every
// round, so later rounds build on the ones before.
//
// Below the wrapper's format every Event is bare; from it on, the first
// rounds are bare legacy Events the marker commits to and the rest are
// wrapped, as a repository migrated from an older program holds them.
// Header-only, since the test build compiles only *_test.cpp files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/formats.hpp"
#include "capture_policy/capture_policy.hpp"
#include "history/policy_update.hpp"
#include "ledger/history_lab.hpp"
#include "ledger/integration_lab.hpp"
#include "ledger/lab_records.hpp"
#include "operation/operation.hpp"
#include "provenance/context_manifest.hpp"
#include "tag/tag.hpp"
#include "workspace/ids.hpp"

namespace quorl::ledger::test {

struct ScaledHistory {
  std::uint32_t format = 0;
  // Every semantic Event type the history holds.
  std::set<history::EventType> types;
  // Tag names, when the format has Tags.
  std::vector<std::string> tags;
  // The Actor registered first, and canonical `main` at the end: its Event
  // and Checkpoint.
  history::ActorId lead;
  id::ObjectId main_event;
  id::ObjectId main_checkpoint;
};

namespace scaled_detail {

struct Rounds {
  Rounds(HistoryLab& l, std::uint32_t f, history::ActorId lead_actor, id::ObjectId base)
      : lab(l), format(f), lead(std::move(lead_actor)), main_target(base) {}

  HistoryLab& lab;
  std::uint32_t format;
  bool bare = true;
  history::ActorId lead;
  id::ObjectId main_target;
  std::optional<id::ObjectId> main_event;
  std::optional<history::ChangeId> previous_accepted;
  std::vector<std::string> tags;
  std::size_t round = 0;
  // What "f" holds at `main`, and the Capture Policy of every Workspace.
  std::string main_content = "base";
  capture_policy::CapturePolicy policy = capture_policy::CapturePolicy::make({"f"}, {}).value();

  Emit how() const { return Emit().bare(bare); }
  id::ObjectId emit(history::EventPayload payload) { return lab.emit(std::move(payload), how()); }

  // A Workspace of `run`: its Capture Policy set, a capture on the run's
  // base, and "f" restored from `main`.
  void workspace_events(const history::RunId& run, const history::ActorId& actor) {
    namespace h = quorl::history;
    workspace::WorkspaceId workspace{};
    workspace.bytes[0] = 0x57;
    workspace.bytes[1] = static_cast<std::uint8_t>(round >> 8);
    workspace.bytes[2] = static_cast<std::uint8_t>(round);
    // A legacy Event carries no update request.
    std::optional<h::CapturePolicyUpdateRequestV1> request;
    if (!bare) request = h::CapturePolicyUpdateRequestV1::make(std::nullopt, {"f"}, {}, {}, {}).value();
    const digest::Digest set =
        request ? operation::capture_policy_update_request_digest(run, workspace, *request) : digest::Digest{};
    emit(h::CapturePolicySet{run, workspace, std::nullopt, policy.id(), std::move(request), lab.mutation(actor, set)});
    // One file of two bytes in one directory, as the statistics say.
    const id::ObjectId captured = lab.checkpoint("ok", {main_target});
    emit(h::WorkspaceCheckpointCaptured{
        run,
        workspace,
        captured,
        main_target,
        policy.id(),
        {1, 1, 0, 2, 1, 0},
        lab.mutation(actor, operation::workspace_capture_request_digest(run, workspace, main_target, policy.id()))});
    const auto entry = h::RestoredPathEntry::make(object::EntryKind::File, false, lab.blob(main_content)).value();
    // A legacy restore names no Capture Policy.
    const std::optional<capture_policy::CapturePolicyId> restored_under =
        bare ? std::nullopt : std::optional(policy.id());
    const digest::Digest restore =
        bare ? operation::legacy_workspace_restore_request_digest(run, workspace, main_target, "f")
             : operation::workspace_restore_request_digest(run, workspace, main_target, policy.id(), "f");
    emit(h::WorkspacePathRestored{run, workspace, main_target, restored_under, "f", entry,
                                  lab.mutation(actor, restore)});
  }

  // An Integration of a Candidate onto a later `main`: both sides changed
  // "f", so the application meets a conflict, resolved by keeping `main`'s
  // entry.
  void integrate() {
    namespace h = quorl::history;
    const h::ChangeId own = lab.change(lead, "integrated");
    emit(h::ChangeCreated{own});
    const id::ObjectId own_base = main_target;
    const h::RunId own_run = lab.run(own, lead, own_base);
    emit(h::RunStarted{own_run});
    const auto [own_result, own_completion] = candidate(lab, own_run, own_base, "integrated", bare);
    run_round();
    const Started started =
        emit_start(lab, Start{.change = own,
                              .actor = lead,
                              .main_event = *main_event,
                              .main_checkpoint = main_target,
                              .sources = {source(own_run, own_completion, own_base, own_result)},
                              .version = static_cast<std::uint16_t>(format >= formats::kIntegrationV2 ? 2 : 1),
                              .bare = bare});
    const h::IntegrationApplyOutcome outcome = computed(lab, started);
    emit_applied(lab, lead, started.run, started, Apply{.outcome = outcome, .bare = bare});
    if (outcome.kind() == h::IntegrationApplyOutcome::Kind::Conflicted) {
      const integration::ConflictSet set = set_of(lab, outcome);
      emit_resolved(lab, lead, started.run, set, keep_current(lab, set, lead), Resolve{.bare = bare});
    }
  }

  // One round: about 30 Events.
  void run_round() {
    namespace h = quorl::history;
    const std::string n = std::to_string(round++);
    const h::ActorId actor = lab.actor("agent-" + n);
    emit(h::ActorRegistered{actor});
    const h::ChangeId change = lab.change(actor, "objective " + n);
    emit(h::ChangeCreated{change});

    // The Run whose Candidate is chosen, with a Lease and an Intent on the way.
    const h::RunId chosen = lab.run(change, actor, main_target);
    emit(h::RunStarted{chosen});
    const lease::LeaseId held =
        lab.lease(actor, chosen, lease::LeaseMode::Exclusive, "src/" + n + "/**", at(lab.peek_time().seconds + 60));
    emit(h::LeaseAcquired{held});
    emit(h::LeaseRenewed{held, at(lab.peek_time().seconds + 120)});
    emit(h::LeaseReleased{held});
    const intent::IntentReservationId reserved = lab.intent(chosen);
    emit(h::IntentReserved{reserved});
    emit(h::IntentReleased{reserved});
    workspace_events(chosen, actor);
    const auto [result, completion] = candidate(lab, chosen, main_target, "round " + n, bare);
    const evidence::EvidenceId proof = lab.evidence(lead, chosen, result);
    emit(h::EvidenceAttached{proof});

    // A Run that fails and one completed without being a Candidate.
    const h::RunId failed = lab.run(change, actor, main_target);
    emit(h::RunStarted{failed});
    emit(h::RunFailed{failed, std::nullopt, std::string("tests failed in round ") + n});
    const h::RunId plain = lab.run(change, actor, main_target);
    emit(h::RunStarted{plain});
    emit(h::RunCompleted{plain, lab.checkpoint("plain " + n, {main_target})});

    // Changes decided otherwise.
    const h::ChangeId rejected = lab.change(actor, "rejected " + n);
    emit(h::ChangeCreated{rejected});
    emit(h::ChangeRejected{actor, rejected, std::string("not now")});
    const h::ChangeId superseded = lab.change(actor, "old " + n);
    emit(h::ChangeCreated{superseded});
    emit(h::ChangeSuperseded{actor, superseded, change, std::nullopt});

    emit(attach(lab, rationale(lab, actor, provenance::ProvenanceSubject::change(change))));
    const provenance::ContextManifest m =
        provenance::ContextManifest::make(
            lab.nonce(), actor, provenance::ProvenanceSubject::run(chosen),
            {provenance::ContextEntry::make("url", "https://example.invalid/" + n, std::nullopt, std::nullopt).value()})
            .value();
    lab.put(m);
    emit(h::ContextManifestAttached{provenance::ContextManifestId::from_digest(m.id().digest),
                                    lab.mutation(actor, m.request_digest())});

    // `main` moves to the chosen Candidate: selected on even rounds,
    // accepted on odd ones.
    id::ObjectId moved;
    if (round % 2 == 1) {
      const provenance::SelectionDecision d =
          decision(lab, actor, change, chosen, result, {chosen}, std::vector{proof});
      moved = emit(select(lab, d, result, main_event));
    } else {
      moved = emit(h::ChangeAccepted{actor, change, chosen, result, main_event});
    }
    main_event = moved;
    main_target = result;
    main_content = "round " + n;

    if (format >= formats::kRelations && !bare) {
      if (previous_accepted)
        emit(h::RelationDeclared{declare(actor, relation::RelationKind::DependsOn,
                                         relation::RelationEndpoint::change(change),
                                         relation::RelationEndpoint::change(*previous_accepted))});
      emit(h::RelationDeclared{declare(actor, relation::RelationKind::RetryOf, relation::RelationEndpoint::run(plain),
                                       relation::RelationEndpoint::run(failed))});
    }
    if (format >= formats::kTags && !bare) {
      tags.push_back("round-" + n);
      emit(h::TagCreated{tag::TagDefinitionV1::make(actor, tags.back(), moved, result).value()});
    }
    previous_accepted = change;
  }
};

}  // namespace scaled_detail

// Builds at least `events` Events into `lab`, stores them and sets the marker
// of `format` (10 to 14).
inline ScaledHistory build_scaled_history(HistoryLab& lab, std::uint32_t format, std::size_t events) {
  namespace h = quorl::history;
  const bool wrapped_format = format >= formats::kOperationCommitted;
  const h::ActorId lead = lab.actor("lead");
  scaled_detail::Rounds rounds(lab, format, lead, lab.checkpoint("base"));
  lab.put(rounds.policy);
  rounds.emit(h::ActorRegistered{lead});
  auto store = [&](bool wrapped) {
    for (const auto& [event_id, event] : lab.events()) {
      if (event.payload().is_operation_committed() != wrapped) continue;
      auto stored = lab.repo().objects.put(object::Object(event));
      EXPECT_TRUE(stored) << stored.error().message();
    }
  };

  // The legacy part: two rounds, and everything below the wrapper's format.
  rounds.run_round();
  rounds.run_round();
  std::vector<id::ObjectId> legacy;
  if (wrapped_format) {
    for (const auto& [event_id, event] : lab.events()) legacy.push_back(event_id);
    lab.set_format(formats::kOperationCommitted - 1);
    store(false);
    lab.set_format(formats::kCurrent);
    rounds.bare = false;
  }
  rounds.integrate();
  while (lab.events().size() < events) rounds.run_round();
  if (!wrapped_format) lab.set_format(formats::kOperationCommitted - 1);
  store(wrapped_format);
  lab.set_format(format, wrapped_format ? legacy : std::vector<id::ObjectId>{});

  ScaledHistory out{.format = format,
                    .types = {},
                    .tags = rounds.tags,
                    .lead = lead,
                    .main_event = *rounds.main_event,
                    .main_checkpoint = rounds.main_target};
  for (const auto& [event_id, event] : lab.events()) out.types.insert(event.event_type());
  return out;
}

}  // namespace quorl::ledger::test
