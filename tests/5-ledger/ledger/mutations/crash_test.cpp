// Crashes at every write step of Change creation, Run completion, Evidence
// attachment, Lease acquisition, renewal, release and compensating release,
// Intent reservation and Intent release, an Integration Run start and the
// revert that compensates an acceptance, as a process stop and as a power
// cut. After each the history loads (so the replay accepts whatever the
// crash left), the retry with the same key reaches the answer of an
// uninterrupted call, the key is used exactly once, and a call that had
// returned before a power cut loses nothing it acknowledged: its retry is
// answered with the same operation.
// A step that fails instead of crashing is reported, and retried the same way.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "ledger/mutations/crash_sweep.hpp"
#include "ledger/mutations/integration.hpp"
#include "ledger/mutations/leases.hpp"
#include "ledger/mutations/intents.hpp"
#include "ledger/mutations/mutation_lab.hpp"
#include "ledger/mutations/operation_repair.hpp"
#include "ledger/mutations/selection.hpp"
#include "support/fault.hpp"

namespace quorl::ledger::test {
namespace {
namespace crash_test {

namespace fault = unix_fs::fault;
namespace h = quorl::history;

using crash_sweep::Answer;
using crash_sweep::kKey;

// The repository every crash point starts from: an Actor, a Change, a Run
// on a base Checkpoint, a result after the base; copied afresh each time,
// so every call meets the same state. Every shard directory the three
// calls may write into exists already: whether a new object's shard is new
// must not change the number of steps from one copy to the next.
struct Template {
  MutationLab lab;
  Road road{lab};
  id::ObjectId result = lab.checkpoint("result", {road.base});
  // A Lease of the Run for the renewal, release and compensation sweeps.
  OperationMutationOutcome<LeaseAcquisitionView> acquired = must(acquire_lease_idempotent(
      lab.repo(), {road.run, lease::LeaseMode::Exclusive, lease::LeaseScope::exact("held").value(), 3600}, lab.key(),
      lab.installer));
  lease::LeaseId held = acquired.view.lease.lease_id;

  // An active reservation of the Run, for the release to end; another Run's
  // reservation, for the new one to overlap.
  intent::IntentReservationId reservation = reserve(road.run, "held");
  history::ActorId other_actor = lab.actor("other");
  history::RunId other_run = lab.run(lab.change(other_actor), other_actor, road.base);
  intent::IntentReservationId overlapped = reserve(other_run, "api");

  // Canonical `main`, made by a second acceptance so that it has a prior
  // state to revert to, and a Candidate of another Change to integrate
  // onto it.
  id::ObjectId first_target = lab.checkpoint("first", {road.base});
  history::ChangeId first = lab.change(road.actor, "first");
  id::ObjectId first_acceptance = accept(first, candidate_of(first, road.base, first_target));
  history::ChangeId landed = lab.change(road.actor, "landed");
  history::RunId landed_run = candidate_of(landed, first_target, lab.checkpoint("landed", {first_target}));
  id::ObjectId main = accept(landed, landed_run);
  history::ChangeId integrated = lab.change(road.actor, "integrated");
  history::RunId integrated_run =
      candidate_of(integrated, road.base, lab.checkpoint("integrated", {road.base}));

  history::RunId candidate_of(const history::ChangeId& change, const id::ObjectId& from, const id::ObjectId& result) {
    const history::RunId run = lab.run(change, road.actor, from);
    must(complete_run_candidate_idempotent(lab.repo(), run, result, lab.key(), lab.installer));
    return run;
  }
  id::ObjectId accept(const history::ChangeId& change, const history::RunId& run) {
    return must(select_change(lab.repo(), {.change = change, .candidate = run, .actor = road.actor}, lab.key(),
                              lab.installer))
        .operation_id;
  }

  intent::IntentReservationId reserve(const history::RunId& run, const std::string& target) {
    return must(reserve_intent_idempotent(lab.repo(), {run, "edit", "s", {target}, {}, {}}, lab.key(), lab.installer))
        .subject.reservation.intent_reservation_id;
  }

  Template() {
    crash_sweep::make_every_shard(
        lab.repo(), {"event", "change", "evidence", "blob", "lease", "intent", "run", "integration-plan"});
  }
  const repository::Repository& repo() const { return lab.repo(); }
};

using Frame = crash_sweep::Frame<Template>;

template <class S>
Answer answer_of(const MutationOutcome<S>& outcome, std::string fields) {
  return Answer{outcome.subject.to_string(), outcome.operation_id.to_string(), outcome.replayed, std::move(fields)};
}

Result<Answer> create_change(const repository::Repository& repo, const Template& t) {
  TestInstaller installer;
  auto created = QUORL_TRY(
      create_change_idempotent(repo, {.actor = t.road.actor, .intent = "made once"}, std::string(kKey), installer));
  const ChangeRecord& record = created.snapshot.changes.at(created.subject);
  return answer_of(created, format("{} {} runs={} decided={}", record.change.intent(), record.change.creator(),
                                   record.run_ids.size(), record.decision.has_value()));
}

Result<Answer> complete_run(const repository::Repository& repo, const Template& t) {
  TestInstaller installer;
  auto completed =
      QUORL_TRY(complete_run_candidate_idempotent(repo, t.road.run, t.result, std::string(kKey), installer));
  const RunTerminal& terminal = *completed.snapshot.runs.at(t.road.run).terminal;
  return answer_of(completed, format("{} {} candidate={}", as_str(terminal.status), *terminal.result_checkpoint_id,
                                     terminal.candidate));
}

Result<Answer> attach_evidence(const repository::Repository& repo, const Template& t) {
  TestInstaller installer;
  auto attached = QUORL_TRY(attach_evidence_idempotent(
      repo, {t.road.actor, t.road.run, t.result, "test", "pass", std::string("make check"), std::string(5000, 'a')},
      std::string(kKey), installer));
  const evidence::Evidence& e = attached.mutation.snapshot.evidence.at(attached.mutation.subject).evidence;
  return answer_of(attached.mutation,
                   format("{} {} {} {} {} {} {} {} {}", e.producer(), e.run(), e.checkpoint(), e.type(), e.result(),
                          *e.command(), *e.artifact(), attached.artifact->id, attached.artifact->canonical_length));
}

template <class View>
Answer answer_of(const OperationMutationOutcome<View>& outcome, const LeaseView& lease, std::string fields) {
  return Answer{lease.lease_id.to_string(), outcome.operation_id.to_string(), outcome.replayed,
                format("{} {} {} {} {} {} latest={} {}", lease.run_id, lease.actor_id, lease.scope.debug(),
                       lease::as_str(lease.mode), as_str(lease.status), lease.released_at.has_value(),
                       lease.latest_event_id == outcome.operation_id, fields)};
}

// The Lease's identity is not among the fields: a Lease stored before a
// crash and never recorded is left behind, and the retry makes a new one.
Result<Answer> acquire_lease(const repository::Repository& repo, const Template& t) {
  TestInstaller installer;
  auto acquired = QUORL_TRY(acquire_lease_idempotent(
      repo, {t.road.run, lease::LeaseMode::Advisory, lease::LeaseScope::prefix("src").value(), 600},
      std::string(kKey), installer));
  const LeaseView& lease = acquired.view.lease;
  return answer_of(acquired, lease,
                   format("ttl={} overlaps={}", lease.expires_at.seconds - lease.acquired_at.seconds,
                          acquired.view.overlaps.size()));
}

Result<Answer> renew_lease(const repository::Repository& repo, const Template& t) {
  TestInstaller installer;
  auto renewed = QUORL_TRY(renew_lease_idempotent(repo, t.held, 7200, std::string(kKey), installer));
  return answer_of(renewed, renewed.view, format("{}", renewed.view.lease_id));
}

Result<Answer> release_lease(const repository::Repository& repo, const Template& t) {
  TestInstaller installer;
  auto released = QUORL_TRY(release_lease_idempotent(repo, t.held, std::string(kKey), installer));
  return answer_of(released, released.view, format("{}", released.view.lease_id));
}

Result<Answer> compensate_acquisition(const repository::Repository& repo, const Template& t) {
  TestInstaller installer;
  auto compensated =
      QUORL_TRY(compensate_operation(repo, t.acquired.operation_id, t.road.actor, std::string(kKey),
                                     ReleaseCompensation{}, installer));
  OperationMutationOutcome<LeaseView> released{*compensated.lease, compensated.compensation_operation_id,
                                               compensated.replayed};
  return answer_of(released, *compensated.lease,
                   format("{} {} {}", compensated.source_operation_id, compensated.actor_id,
                          as_str(compensated.effect)));
}

Result<Answer> reserve_intent(const repository::Repository& repo, const Template& t) {
  TestInstaller installer;
  auto reserved = QUORL_TRY(reserve_intent_idempotent(
      repo, {t.road.run, "edit", "the summary", {"api", "API"}, {}, {"ui"}}, std::string(kKey), installer));
  const IntentReservationOutcome& o = reserved.subject;
  std::string overlaps;
  for (const auto& overlap : o.overlaps) overlaps += " " + overlap.reservation.intent_reservation_id.to_string();
  return Answer{o.reservation.intent_reservation_id.to_string(), reserved.operation_id.to_string(), reserved.replayed,
                format("{} {} {} {} overlaps:{}", o.reservation.run_id, o.reservation.operation, o.reservation.summary,
                       o.reservation.targets.size(), overlaps)};
}

Result<Answer> release_intent(const repository::Repository& repo, const Template& t) {
  TestInstaller installer;
  auto released = QUORL_TRY(release_intent_idempotent(repo, t.reservation, std::string(kKey), installer));
  return Answer{released.subject.intent_reservation_id.to_string(), released.operation_id.to_string(),
                released.replayed, std::string(as_str(released.subject.status))};
}

// The new Run and Plan are not among the fields: those stored before a
// crash and never recorded are left behind, and the retry makes new ones.
Result<Answer> start_integration(const repository::Repository& repo, const Template& t) {
  TestInstaller installer;
  auto started = QUORL_TRY(start_integration_run(repo, t.integrated, t.road.actor, t.main, {t.integrated_run},
                                                 history::RunMode::Normal, std::string(kKey), installer));
  const IntegrationRunView& v = started.view;
  std::string sources;
  for (const integration::IntegrationSource& from : v.sources)
    sources += format(" {} {} {} {}", from.candidate_run_id(), from.completion_event_id(), from.base_checkpoint_id(),
                      from.result_checkpoint_id());
  return Answer{v.run.run_id.to_string(), started.operation_id.to_string(), started.replayed,
                format("{} {} {} {} {} {} {} v{}{}", v.run.change_id, v.run.actor_id, v.run.base_checkpoint_id,
                       integration::as_str(v.operation), v.destination_main_event_id, v.destination_checkpoint_id,
                       as_str(v.state), v.algorithm_version, sources)};
}

// The revert that compensates the acceptance which made `main`, owned by
// the open Change `integrated`; like a start, its Run and Plan are not
// among the fields.
Result<Answer> compensate_acceptance(const repository::Repository& repo, const Template& t) {
  TestInstaller installer;
  auto compensated = QUORL_TRY(compensate_operation(
      repo, t.main, t.road.actor, std::string(kKey),
      RevertAcceptedCompensation{.change = t.integrated, .expected_main_event = t.main}, installer));
  const IntegrationRunView& v = *compensated.integration;
  const integration::IntegrationSource& undo = v.sources.at(0);
  return Answer{v.run.run_id.to_string(), compensated.compensation_operation_id.to_string(), compensated.replayed,
                format("{} {} {} {} {} {} {} {} {} {} {} {}", compensated.source_operation_id, compensated.actor_id,
                       as_str(compensated.effect), v.run.change_id, integration::as_str(v.operation),
                       v.destination_main_event_id, v.destination_checkpoint_id, as_str(v.state),
                       undo.candidate_run_id(), undo.completion_event_id(), undo.base_checkpoint_id(),
                       undo.result_checkpoint_id())};
}

class MutationCrash : public testing::TestWithParam<fault::Crash> {};

TEST_P(MutationCrash, ChangeCreation) { Frame::sweep(GetParam(), create_change); }
TEST_P(MutationCrash, RunCompletion) { Frame::sweep(GetParam(), complete_run); }
TEST_P(MutationCrash, EvidenceAttachment) { Frame::sweep(GetParam(), attach_evidence); }
TEST_P(MutationCrash, LeaseAcquisition) { Frame::sweep(GetParam(), acquire_lease); }
TEST_P(MutationCrash, LeaseRenewal) { Frame::sweep(GetParam(), renew_lease); }
TEST_P(MutationCrash, LeaseRelease) { Frame::sweep(GetParam(), release_lease); }
TEST_P(MutationCrash, LeaseCompensation) { Frame::sweep(GetParam(), compensate_acquisition); }
TEST_P(MutationCrash, IntentReservation) { Frame::sweep(GetParam(), reserve_intent); }
TEST_P(MutationCrash, IntentRelease) { Frame::sweep(GetParam(), release_intent); }
TEST_P(MutationCrash, IntegrationStart) { Frame::sweep(GetParam(), start_integration); }
TEST_P(MutationCrash, AcceptanceCompensation) { Frame::sweep(GetParam(), compensate_acceptance); }

TEST(MutationFailedStep, ChangeCreation) { Frame::fail_each_step(create_change); }
TEST(MutationFailedStep, RunCompletion) { Frame::fail_each_step(complete_run); }
TEST(MutationFailedStep, EvidenceAttachment) { Frame::fail_each_step(attach_evidence); }
TEST(MutationFailedStep, LeaseAcquisition) { Frame::fail_each_step(acquire_lease); }
TEST(MutationFailedStep, IntentReservation) { Frame::fail_each_step(reserve_intent); }
TEST(MutationFailedStep, IntentRelease) { Frame::fail_each_step(release_intent); }
TEST(MutationFailedStep, IntegrationStart) { Frame::fail_each_step(start_integration); }
TEST(MutationFailedStep, AcceptanceCompensation) { Frame::fail_each_step(compensate_acceptance); }

INSTANTIATE_TEST_SUITE_P(BothCrashes, MutationCrash, testing::Values(fault::Crash::ProcessStop, fault::Crash::PowerCut),
                         [](const auto& info) { return std::string(fault::to_string(info.param)); });

}  // namespace crash_test
}  // namespace
}  // namespace quorl::ledger::test
