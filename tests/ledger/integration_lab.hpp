// Integration Run starts written by hand into a HistoryLab: a beginning
// with two canonical acceptances and Candidates to integrate, transplant
// or revert, and a start whose Run object, Plan, envelope and digest can
// each depart from the others. Header-only, since the test build compiles
// only *_test.cpp files.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "integration/plan.hpp"
#include "ledger/history_lab.hpp"
#include "ledger/lab_records.hpp"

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

}  // namespace quorl::ledger::test
