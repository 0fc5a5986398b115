// Integration Runs written by hand into a HistoryLab: a beginning with two
// canonical acceptances and Candidates to integrate, transplant or revert; a
// start whose Run object, Plan, envelope and digest can each depart from the
// others; and the application and resolution that follow, likewise. Header-only, since the test build compiles
// only *_test.cpp files.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "integration/merge/computation.hpp"
#include "integration/plan.hpp"
#include "integration/resolve/resolve.hpp"
#include "ledger/history_lab.hpp"
#include "ledger/lab_records.hpp"
#include "ledger/requests/request_digests.hpp"

namespace quorl::ledger::test {

inline integration::IntegrationSource source(const history::RunId& run, const id::ObjectId& completion,
                                             const id::ObjectId& base, const id::ObjectId& result) {
  return integration::IntegrationSource::make(run, completion, base, result).value();
}

// The beginning every row shares. Alice's Change `b.change` is accepted
// first; Change `other` second, on top of it (its spare Candidate left
// unselected); Change `own`, the one the Integrations belong to, has a
// Candidate on the base that `main` descends from.
struct Scene {
  Basics b;
  Main first;
  history::ChangeId other;
  history::RunId other_run;
  id::ObjectId other_completion;
  history::RunId spare_run;
  id::ObjectId spare_result;
  id::ObjectId spare_completion;
  id::ObjectId second_target;
  id::ObjectId second_acceptance;
  history::ChangeId own;
  history::RunId own_run;
  id::ObjectId own_start;
  id::ObjectId own_result;
  id::ObjectId own_completion;

  // The exact inverse of the second acceptance.
  integration::IntegrationSource undo_second() const {
    return source(other_run, other_completion, first.target, second_target);
  }
  integration::IntegrationSource own_source() const { return source(own_run, own_completion, b.base, own_result); }
};

inline Scene scene(HistoryLab& lab) {
  const Basics b = lab.basics();
  const Main first = accept_main(lab, b);
  const history::ChangeId other = lab.change(b.actor, "other");
  lab.emit(history::ChangeCreated{other});
  const history::RunId other_run = lab.run(other, b.actor, first.target);
  lab.emit(history::RunStarted{other_run});
  const history::RunId spare_run = lab.run(other, b.actor, first.target);
  lab.emit(history::RunStarted{spare_run});
  const auto [spare_result, spare_completion] = candidate(lab, spare_run, first.target, "spare", false);
  const auto [second_target, other_completion] = candidate(lab, other_run, first.target, "second", false);
  const id::ObjectId second_acceptance =
      lab.emit(history::ChangeAccepted{b.actor, other, other_run, second_target, first.acceptance});
  const history::ChangeId own = lab.change(b.actor, "own");
  lab.emit(history::ChangeCreated{own});
  const history::RunId own_run = lab.run(own, b.actor, b.base);
  const id::ObjectId own_start = lab.emit(history::RunStarted{own_run});
  const auto [own_result, own_completion] = candidate(lab, own_run, b.base, "own", false);
  return Scene{b,         first,         other,     other_run,  other_completion, spare_run,
               spare_result, spare_completion, second_target, second_acceptance, own,
               own_run,   own_start,     own_result, own_completion};
}

// One start: the Plan's fields, and where the Run object, the envelope or
// the digest depart from them.
struct Start {
  history::ChangeId change;
  history::ActorId actor;
  id::ObjectId main_event;
  id::ObjectId main_checkpoint;
  integration::IntegrationOperation operation = integration::IntegrationOperation::Integrate;
  std::vector<integration::IntegrationSource> sources;
  std::optional<history::ChangeId> run_change = std::nullopt;
  std::optional<history::ActorId> run_actor = std::nullopt;
  std::optional<id::ObjectId> run_base = std::nullopt;
  std::optional<history::ActorId> envelope_actor = std::nullopt;
  history::RunMode digest_mode = history::RunMode::Normal;
  std::optional<id::ObjectId> compensated = std::nullopt;
  bool fold_compensation = true;
  bool store_plan = true;
  // An ordinary start of the same Run first.
  bool run_started_first = false;
  std::optional<std::vector<id::ObjectId>> parents = std::nullopt;
  // The Plan's algorithm version, and the mutation's key (a fresh one when empty).
  std::uint16_t version = 2;
  std::string key = {};
  // The start Event's Timestamp, when not the lab's next.
  std::optional<history::Timestamp> at = std::nullopt;
  // Unwrapped, as written before the wrapper's format.
  bool bare = false;
};

struct Started {
  history::RunId run;
  integration::IntegrationPlanId plan;
  id::ObjectId event;
};

inline Started emit_start(HistoryLab& lab, const Start& s) {
  const history::ChangeId run_change = s.run_change.value_or(s.change);
  const history::ActorId run_actor = s.run_actor.value_or(s.actor);
  const history::RunId run = lab.run(run_change, run_actor, s.run_base.value_or(s.main_checkpoint));
  const auto make = s.version == 1 ? integration::IntegrationPlan::make : integration::IntegrationPlan::make_v2;
  const integration::IntegrationPlan plan =
      make(lab.nonce(), run, s.change, s.actor, s.main_event, s.main_checkpoint, s.operation, s.sources).value();
  if (s.store_plan) lab.put(plan);
  digest::Digest d = integration_start_request_digest(run_change, run_actor, s.main_event, s.operation, plan.sources(),
                                                      s.digest_mode);
  if (s.fold_compensation) d = operation_request_digest_with_compensation(d, s.compensated);
  if (s.run_started_first) lab.emit(history::RunStarted{run});
  Emit options;
  if (s.compensated) options.compensates(*s.compensated);
  if (s.parents) options.parents(*s.parents);
  if (s.at) options.when(*s.at);
  options.bare(s.bare);
  const id::ObjectId event =
      lab.emit(history::IntegrationRunStarted{run, plan.id(), lab.mutation(s.envelope_actor.value_or(run_actor), d, s.key)}, options);
  return {run, plan.id(), event};
}

// A start on the current `main` of `s` with one source.
inline Start on_main(const Scene& s, integration::IntegrationOperation operation, integration::IntegrationSource from) {
  return Start{.change = s.own,
               .actor = s.b.actor,
               .main_event = s.second_acceptance,
               .main_checkpoint = s.second_target,
               .operation = operation,
               .sources = {std::move(from)}};
}

inline integration::IntegrationPlan plan_of(HistoryLab& lab, const integration::IntegrationPlanId& id) {
  return *lab.repo().objects.read(id.id()).value().take<integration::IntegrationPlan>();
}

// The outcome of Integration `started`, computed and published.
inline history::IntegrationApplyOutcome computed(HistoryLab& lab, const Started& started) {
  const integration::IntegrationComputation c =
      integration::compute_integration(lab.repo(), plan_of(lab, started.plan)).value();
  if (const auto* clean = std::get_if<integration::CleanIntegration>(&c))
    return history::IntegrationApplyOutcome::clean(clean->checkpoint_id);
  return history::IntegrationApplyOutcome::conflicted(
      std::get<integration::ConflictedIntegration>(c).conflict_set.id());
}

// For a writer that appends each Event itself (the index tests): the Run and
// the stored Plan of `operation` of `from` for `change` by `actor` onto
// `main`, and the Event that starts it, with the request digest the replay
// makes again.
struct StartOnMain {
  Started started;
  history::IntegrationRunStarted event;
};
inline StartOnMain start_on_main(HistoryLab& lab, const CanonicalMain& main, const history::ChangeId& change,
                                 const history::ActorId& actor, integration::IntegrationOperation operation,
                                 const integration::IntegrationSource& from) {
  const history::RunId run = lab.run(change, actor, main.target_checkpoint_id);
  const integration::IntegrationPlan plan =
      integration::IntegrationPlan::make_v2(lab.nonce(), run, change, actor, main.main_event_id,
                                            main.target_checkpoint_id, operation, {from})
          .value();
  lab.put(plan);
  const digest::Digest d = operation_request_digest_with_compensation(
      integration_start_request_digest(change, actor, main.main_event_id, operation, plan.sources(),
                                       history::RunMode::Normal),
      std::nullopt);
  return {Started{run, plan.id(), {}}, history::IntegrationRunStarted{run, plan.id(), lab.mutation(actor, d)}};
}

// The Event that applies `started` for `actor`, with its outcome computed
// and published.
inline history::IntegrationApplied application_of(HistoryLab& lab, const Started& started,
                                                  const history::ActorId& actor) {
  return history::IntegrationApplied{started.run, started.plan, computed(lab, started),
                                     lab.mutation(actor, integration_apply_request_digest(started.run, started.plan))};
}

inline integration::ConflictSet set_of(HistoryLab& lab, const history::IntegrationApplyOutcome& outcome) {
  return *lab.repo().objects.read(id::ObjectId{id::ObjectKind::ConflictSet, outcome.id().digest})
              .value()
              .take<integration::ConflictSet>();
}

// How one application departs from the valid one.
struct Apply {
  std::optional<history::IntegrationApplyOutcome> outcome = std::nullopt;
  std::optional<integration::IntegrationPlanId> plan = std::nullopt;
  std::optional<history::ActorId> actor = std::nullopt;
  std::optional<digest::Digest> digest = std::nullopt;
  std::optional<std::vector<id::ObjectId>> parents = std::nullopt;
  bool bare = false;
};

inline id::ObjectId emit_applied(HistoryLab& lab, const history::ActorId& by, const history::RunId& run,
                                 const Started& started, const Apply& a = {}) {
  const history::IntegrationApplyOutcome outcome = a.outcome ? *a.outcome : computed(lab, started);
  const integration::IntegrationPlanId plan = a.plan.value_or(started.plan);
  const digest::Digest d = a.digest.value_or(integration_apply_request_digest(run, plan));
  Emit options;
  if (a.parents) options.parents(*a.parents);
  options.bare(a.bare);
  return lab.emit(history::IntegrationApplied{run, plan, outcome, lab.mutation(a.actor.value_or(by), d)}, options);
}

// Resolutions keeping the destination's entry of every Conflict of `set`.
inline std::vector<integration::ConflictResolution> keep_current(
    HistoryLab& lab, const integration::ConflictSet& set, const history::ActorId& actor,
    std::optional<integration::ConflictResolutionId> reused = std::nullopt,
    std::vector<provenance::RationaleId> rationale = {}) {
  using integration::ResolutionMethod;
  std::vector<integration::ConflictResolution> out;
  for (const integration::ConflictRecord& c : set.conflicts())
    out.push_back(integration::ConflictResolution::make(lab.nonce(), c.fingerprint(), actor,
                                                        reused ? ResolutionMethod::Reuse : ResolutionMethod::Current,
                                                        std::nullopt, c.destination_entry(), reused, rationale)
                      .value());
  return out;
}

struct Resolve {
  std::optional<id::ObjectId> result = std::nullopt;
  std::optional<integration::ConflictSetId> set = std::nullopt;
  std::optional<digest::Digest> digest = std::nullopt;
  std::optional<history::ActorId> actor = std::nullopt;
  std::optional<std::vector<id::ObjectId>> parents = std::nullopt;
  bool bare = false;
};

// `resolutions` stored, their IDs in the order a resolution Event lists
// them, and the Tree they resolve `set` to, published.
struct StoredResolutions {
  std::vector<integration::ConflictResolutionId> ids;
  id::ObjectId result;
};
inline StoredResolutions store_resolutions(HistoryLab& lab, const integration::ConflictSet& set,
                                           const std::vector<integration::ConflictResolution>& resolutions,
                                           const std::optional<id::ObjectId>& result = std::nullopt) {
  std::vector<integration::ConflictResolutionId> ids;
  for (const integration::ConflictResolution& one : resolutions) {
    lab.put(one);
    ids.push_back(one.id());
  }
  std::sort(ids.begin(), ids.end(), [](const auto& a, const auto& b) { return a.digest() < b.digest(); });
  return {std::move(ids), result ? *result
                                 : integration::resolve_conflict_set_with_publication(
                                       lab.repo(), set, resolutions, integration::PublicationMode::Publishing)
                                       .value()};
}

// The resolution Event of `resolutions` (stored here) over `set`; the
// result is the deterministic one unless given.
inline id::ObjectId emit_resolved(HistoryLab& lab, const history::ActorId& by, const history::RunId& run,
                                  const integration::ConflictSet& set,
                                  const std::vector<integration::ConflictResolution>& resolutions,
                                  const Resolve& r = {}) {
  auto [ids, result] = store_resolutions(lab, set, resolutions, r.result);
  const integration::ConflictSetId named = r.set.value_or(set.id());
  const digest::Digest d =
      r.digest.value_or(integration_resolution_request_digest(run, named, resolutions).value());
  Emit options;
  if (r.parents) options.parents(*r.parents);
  options.bare(r.bare);
  return lab.emit(
      history::IntegrationConflictsResolved{run, named, result, ids, lab.mutation(r.actor.value_or(by), d)}, options);
}

// As above, by the scene's Actor unless the departure names another.
inline id::ObjectId emit_applied(HistoryLab& lab, const Scene& s, const history::RunId& run, const Started& started,
                                 const Apply& a = {}) {
  return emit_applied(lab, s.b.actor, run, started, a);
}
inline id::ObjectId emit_resolved(HistoryLab& lab, const Scene& s, const history::RunId& run,
                                  const integration::ConflictSet& set,
                                  const std::vector<integration::ConflictResolution>& resolutions,
                                  const Resolve& r = {}) {
  return emit_resolved(lab, s.b.actor, run, set, resolutions, r);
}

}  // namespace quorl::ledger::test
