// Integration Runs written through the keyed mutations themselves: Alice's
// Candidates and acceptances, applications and resolutions under the keys a
// test names, and the Conflict Sets they record. Two histories built on it:
//
// - IntegrationRoad: a canonical `main` and Candidates on it whose results
//   write the one file differently, so one of them integrates cleanly and
//   two together conflict; every call under a fresh key.
// - IntegrationStage: `main` changed both files of the base and one
//   Candidate changed both differently (two Conflicts) while another only
//   added a file (a clean merge).
//
// Header-only, since the test build compiles only *_test.cpp files.
#pragma once

#include <string>
#include <utility>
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

struct IntegrationFixture {
  using Outcome = OperationMutationOutcome<IntegrationRunView>;

  MutationLab lab;
  history::ActorId alice = lab.actor("alice");

  // A Run of `change` by Alice on `from`, completed as a Candidate whose
  // result is `result`.
  history::RunId candidate_with(const history::ChangeId& change, const id::ObjectId& from,
                                const id::ObjectId& result) {
    const history::RunId run = lab.run(change, alice, from);
    must(complete_run_candidate_idempotent(lab.repo(), run, result, lab.key(), lab.installer));
    return run;
  }
  // The same, its result one file holding `content` after `from`.
  history::RunId candidate(const history::ChangeId& change, const id::ObjectId& from, const std::string& content) {
    const history::RunId run = lab.run(change, alice, from);
    must(complete_run_candidate_idempotent(lab.repo(), run, lab.checkpoint(content, {from}), lab.key(),
                                           lab.installer));
    return run;
  }
  id::ObjectId result_of(const history::RunId& run) {
    return *snapshot().runs.at(run).terminal->result_checkpoint_id;
  }
  // Alice's acceptance of `run` for `change`: the new canonical `main`.
  id::ObjectId accept(const history::ChangeId& change, const history::RunId& run) {
    return must(select_change(lab.repo(), {.change = change, .candidate = run, .actor = alice}, lab.key(),
                              lab.installer))
        .operation_id;
  }

  Result<Outcome> apply(const history::RunId& run, const std::string& key) {
    return apply_integration(lab.repo(), run, key, lab.installer);
  }
  Result<Outcome> resolve(const history::RunId& run, const history::ActorId& actor,
                          std::vector<ConflictResolutionSpec> declarations, const std::string& key) {
    return resolve_integration_conflicts(lab.repo(), run, actor, std::move(declarations), key, lab.installer);
  }
  integration::ConflictSet conflict_set(const integration::ConflictSetId& id) const {
    return *lab.repo().objects.read(id.id()).value().take<integration::ConflictSet>();
  }
  // One declaration per Conflict of `set` keeping the destination's entry.
  static std::vector<ConflictResolutionSpec> keep_current(const integration::ConflictSet& set) {
    std::vector<ConflictResolutionSpec> out;
    for (const integration::ConflictRecord& conflict : set.conflicts())
      out.push_back({.fingerprint = conflict.fingerprint(),
                     .method = integration::ResolutionMethod::Current,
                     .resolved_entry = conflict.destination_entry()});
    return out;
  }

  LedgerSnapshot snapshot() {
    const HistoryLock lock = lock_repository_control_with(lab.repo(), false).value();
    return load_history_locked(lab.repo()).value();
  }
};

// Change `first` accepted (its result is `main_checkpoint`, its acceptance
// `main`); Change `own` has Candidates `one` and `two` on it, each writing
// the one file differently, and `three` touching nothing else either.
struct IntegrationRoad : IntegrationFixture {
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
  IntegrationRunView transplant(const history::RunId& candidate) {
    return must(start_transplant_run(lab.repo(), own, alice, main, candidate, history::RunMode::Normal, lab.key(),
                                     lab.installer))
        .view;
  }
  IntegrationRunView apply(const history::RunId& run) { return must(IntegrationFixture::apply(run, lab.key())).view; }
  // The Conflict Set of `applied`, as the ledger loads it for its application.
  integration::ConflictSet conflict_set(const IntegrationRunView& applied) {
    return load_conflict_set(lab.repo(), *applied.application->conflict_set_id, applied.application->event_id)
        .value();
  }
  // Every Conflict settled by `actor`: with `take_source`, the first with
  // the first source's result (citing `rationales`); every other with the
  // destination's entry.
  IntegrationRunView resolve(const IntegrationRunView& applied, const history::ActorId& actor,
                             std::vector<provenance::RationaleId> rationales = {}, bool take_source = true) {
    const integration::ConflictSet set = conflict_set(applied);
    std::vector<ConflictResolutionSpec> declarations = keep_current(set);
    if (take_source && !declarations.empty()) {
      const integration::ConflictRecord& conflict = set.conflicts().front();
      const integration::ConflictSource& from = conflict.sources().front();
      declarations.front() = {.fingerprint = conflict.fingerprint(),
                              .method = integration::ResolutionMethod::Source,
                              .selected_source_run_id = from.candidate_run_id(),
                              .resolved_entry = from.result_entry(),
                              .rationale_ids = std::move(rationales)};
    }
    return must(IntegrationFixture::resolve(applied.run.run_id, actor, std::move(declarations), lab.key())).view;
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
};

// Canonical `main` is Change `landed`'s acceptance, which changed both
// files "f" and "h" of the base; Change `own` has a Candidate `clashing`
// that changed both differently (two Conflicts onto `main`) and a
// Candidate `adding` that only added "g" (a clean merge).
struct IntegrationStage : IntegrationFixture {
  id::ObjectId base = files({{"f", "f base\n"}, {"h", "h base\n"}}, {});
  history::ChangeId landed = lab.change(alice, "landed");
  history::RunId landed_run = candidate_with(landed, base, files({{"f", "f main\n"}, {"h", "h main\n"}}, {base}));
  id::ObjectId main = accept(landed, landed_run);
  history::ChangeId own = lab.change(alice, "own");
  history::RunId clashing = candidate_with(own, base, files({{"f", "f own\n"}, {"h", "h own\n"}}, {base}));
  history::RunId adding =
      candidate_with(own, base, files({{"f", "f base\n"}, {"g", "g added\n"}, {"h", "h base\n"}}, {base}));

  // A stored Checkpoint of `named` files with their contents.
  id::ObjectId files(const std::vector<std::pair<std::string, std::string>>& named, std::vector<id::ObjectId> parents) {
    std::vector<std::pair<std::string, id::ObjectId>> entries;
    for (const auto& [name, content] : named) entries.emplace_back(name, lab.lab.blob(content));
    return lab.lab.checkpoint_of(lab.lab.tree(entries), std::move(parents));
  }
  // A new Integration Run of `own` integrating `source` onto `main`.
  history::RunId start(const history::RunId& source) {
    return must(start_integration_run(lab.repo(), own, alice, main, {source}, history::RunMode::Normal, lab.key(),
                                      lab.installer))
        .view.run.run_id;
  }
  // Alice's resolution of `run`.
  Result<Outcome> resolve(const history::RunId& run, std::vector<ConflictResolutionSpec> declarations,
                          const std::string& key) {
    return IntegrationFixture::resolve(run, alice, std::move(declarations), key);
  }
};

}  // namespace quorl::ledger::test
