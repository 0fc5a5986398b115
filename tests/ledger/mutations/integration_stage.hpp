// A repository written through the mutations for Integration applications
// and resolutions: canonical `main` is Change `landed`'s acceptance, which
// changed both files "f" and "h" of the base; Change `own` has a Candidate
// `clashing` that changed both differently (two conflicts onto `main`) and
// a Candidate `adding` that only added "g" (a clean merge). Header-only,
// since the test build compiles only *_test.cpp files.
#pragma once

#include <string>
#include <vector>

#include "integration/conflict_set.hpp"
#include "ledger/mutations/conflict_resolution.hpp"
#include "ledger/mutations/integration.hpp"
#include "ledger/mutations/integration_apply.hpp"
#include "ledger/mutations/mutation_lab.hpp"
#include "ledger/mutations/selection.hpp"

namespace quorl::ledger::test {

struct IntegrationStage {
  MutationLab lab;
  history::ActorId alice = lab.actor();
  id::ObjectId base = files({{"f", "f base\n"}, {"h", "h base\n"}}, {});
  history::ChangeId landed = lab.change(alice, "landed");
  history::RunId landed_run = candidate(landed, files({{"f", "f main\n"}, {"h", "h main\n"}}, {base}));
  id::ObjectId main = must(select_change(lab.repo(), {.change = landed, .candidate = landed_run, .actor = alice},
                                         lab.key(), lab.installer))
                          .operation_id;
  history::ChangeId own = lab.change(alice, "own");
  history::RunId clashing = candidate(own, files({{"f", "f own\n"}, {"h", "h own\n"}}, {base}));
  history::RunId adding = candidate(own, files({{"f", "f base\n"}, {"g", "g added\n"}, {"h", "h base\n"}}, {base}));

  // A stored Checkpoint of `named` files with their contents.
  id::ObjectId files(const std::vector<std::pair<std::string, std::string>>& named, std::vector<id::ObjectId> parents) {
    std::vector<std::pair<std::string, id::ObjectId>> entries;
    for (const auto& [name, content] : named) entries.emplace_back(name, lab.lab.blob(content));
    return lab.lab.checkpoint_of(lab.lab.tree(entries), std::move(parents));
  }
  history::RunId candidate(const history::ChangeId& change, const id::ObjectId& result) {
    const history::RunId run = lab.run(change, alice, base);
    must(complete_run_candidate_idempotent(lab.repo(), run, result, lab.key(), lab.installer));
    return run;
  }
  // A new Integration Run of `own` integrating `source` onto `main`.
  history::RunId start(const history::RunId& source) {
    return must(start_integration_run(lab.repo(), own, alice, main, {source}, history::RunMode::Normal, lab.key(),
                                      lab.installer))
        .view.run.run_id;
  }
  Result<OperationMutationOutcome<IntegrationRunView>> apply(const history::RunId& run, const std::string& key) {
    return apply_integration(lab.repo(), run, key, lab.installer);
  }
  Result<OperationMutationOutcome<IntegrationRunView>> resolve(const history::RunId& run,
                                                               std::vector<ConflictResolutionSpec> declarations,
                                                               const std::string& key) {
    return resolve_integration_conflicts(lab.repo(), run, alice, std::move(declarations), key, lab.installer);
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
};

}  // namespace quorl::ledger::test
