// Integration Runs written through the keyed mutations, in every state: a
// canonical `main` and Candidates on it whose results touch the same file,
// so one of them integrates cleanly and two together conflict. Header-only,
// since the test build compiles only *_test.cpp files.
#pragma once

#include <string>
#include <vector>

#include "integration/conflict_set.hpp"
#include "ledger/mutations/conflict_resolution.hpp"
#include "ledger/mutations/integration.hpp"
#include "ledger/mutations/integration_apply.hpp"
#include "ledger/mutations/mutation_lab.hpp"
#include "ledger/mutations/provenance.hpp"
#include "ledger/mutations/selection.hpp"
#include "ledger/replay/loaders.hpp"

namespace quorl::ledger::test {

// Change `first` accepted (its result is `main_checkpoint`, its acceptance
// `main`); Change `own` has Candidates `one` and `two` on it, each writing
// the one file differently, and `three` touching nothing else either.
struct IntegrationRoad {
  MutationLab lab;
  history::ActorId alice = lab.actor("alice");
  history::ActorId bob = lab.actor("bob");
  id::ObjectId base = lab.checkpoint("base\n");
  history::ChangeId first = lab.change(alice, "first");
  history::RunId first_run = candidate(first, base, "first\n");
  id::ObjectId main_checkpoint = result_of(first_run);
  id::ObjectId main = accept(first, first_run);
  history::ChangeId own = lab.change(alice, "own");
  history::ChangeId other = lab.change(bob, "other");
  history::RunId one = candidate(own, main_checkpoint, "one\n");
  history::RunId two = candidate(own, main_checkpoint, "two\n");
  history::RunId three = candidate(own, main_checkpoint, "three\n");

  history::RunId candidate(const history::ChangeId& change, const id::ObjectId& from, const std::string& content) {
    const history::RunId run = lab.run(change, alice, from);
    must(complete_run_candidate_idempotent(lab.repo(), run, lab.checkpoint(content, {from}), lab.key(),
                                           lab.installer));
    return run;
  }
  id::ObjectId result_of(const history::RunId& run) {
    const HistoryLock lock = lock_repository_control_with(lab.repo(), false).value();
    return *load_history_locked(lab.repo()).value().runs.at(run).terminal->result_checkpoint_id;
  }
  id::ObjectId accept(const history::ChangeId& change, const history::RunId& run) {
    return must(select_change(lab.repo(), {.change = change, .candidate = run, .actor = alice}, lab.key(),
                              lab.installer))
        .operation_id;
  }

  // A planned Integration of `candidates` into `change` by `actor`.
  IntegrationRunView integrate(std::vector<history::RunId> candidates, const history::ChangeId& change,
                               const history::ActorId& actor) {
    return must(start_integration_run(lab.repo(), change, actor, main, std::move(candidates), history::RunMode::Normal,
                                      lab.key(), lab.installer))
        .view;
  }
  IntegrationRunView integrate(std::vector<history::RunId> candidates) {
    return integrate(std::move(candidates), own, alice);
  }
  IntegrationRunView revert() {
    return must(start_revert_run(lab.repo(), own, alice, main, main, history::RunMode::Normal, lab.key(),
                                 lab.installer))
        .view;
  }
  IntegrationRunView apply(const history::RunId& run) {
    return must(apply_integration(lab.repo(), run, lab.key(), lab.installer)).view;
  }
  integration::ConflictSet conflict_set(const IntegrationRunView& view) {
    return load_conflict_set(lab.repo(), *view.application->conflict_set_id, view.application->event_id).value();
  }
  // Every Conflict settled by `actor`: with `take_source`, the first with
  // the first source's result (citing `rationales`); every other with the
  // destination's entry.
  IntegrationRunView resolve(const IntegrationRunView& applied, const history::ActorId& actor,
                             std::vector<provenance::RationaleId> rationales = {}, bool take_source = true) {
    std::vector<ConflictResolutionSpec> declarations;
    for (const integration::ConflictRecord& conflict : conflict_set(applied).conflicts()) {
      if (declarations.empty() && take_source) {
        const integration::ConflictSource& from = conflict.sources().front();
        declarations.push_back({.fingerprint = conflict.fingerprint(),
                                .method = integration::ResolutionMethod::Source,
                                .selected_source_run_id = from.candidate_run_id(),
                                .resolved_entry = from.result_entry(),
                                .rationale_ids = std::move(rationales)});
      } else {
        declarations.push_back({.fingerprint = conflict.fingerprint(),
                                .method = integration::ResolutionMethod::Current,
                                .resolved_entry = conflict.destination_entry()});
      }
    }
    return must(resolve_integration_conflicts(lab.repo(), applied.run.run_id, actor, std::move(declarations),
                                              lab.key(), lab.installer))
        .view;
  }
  // A Rationale about the Conflict Set of `applied`.
  provenance::RationaleId rationale(const IntegrationRunView& applied, const std::string& text) {
    return must(attach_rationale(lab.repo(),
                                 {.actor = alice,
                                  .subject = provenance::ProvenanceSubject::conflict_set(
                                      *applied.application->conflict_set_id),
                                  .kind = "note",
                                  .text = text},
                                 lab.key(), lab.installer))
        .view.rationale_id;
  }
  void complete(const history::RunId& run, const id::ObjectId& result) {
    must(complete_run_idempotent(lab.repo(), run, result, lab.key(), lab.installer));
  }
  void fail(const history::RunId& run) {
    must(fail_run_idempotent(lab.repo(), {.run = run}, lab.key(), lab.installer));
  }

  LedgerSnapshot snapshot() {
    const HistoryLock lock = lock_repository_control_with(lab.repo(), false).value();
    return load_history_locked(lab.repo()).value();
  }
};

}  // namespace quorl::ledger::test
