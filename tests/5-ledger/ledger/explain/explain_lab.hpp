// A repository whose canonical `main` advanced through keyed acceptances of
// Candidates, each result a Checkpoint built from a table of paths (files,
// executables, symlinks, nested directories), so that an explain test can
// make the exact path history it is about. Header-only, since the test build
// compiles only *_test.cpp files.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ledger/mutations/mutation_lab.hpp"
#include "ledger/mutations/selection.hpp"
#include "object/object.hpp"

namespace quorl::ledger::test {

// One entry of a Checkpoint table: a file (executable or not) or a symlink
// holding `content`.
struct Spec {
  std::string content;
  object::EntryKind kind = object::EntryKind::File;
  bool executable = false;
};
inline Spec file(std::string content) { return Spec{std::move(content)}; }
inline Spec exe(std::string content) { return Spec{std::move(content), object::EntryKind::File, true}; }
inline Spec link(std::string target) { return Spec{std::move(target), object::EntryKind::Symlink}; }

// Full repository paths to entries; directories are implied by "/".
using Files = std::map<std::string, Spec>;

// One accepted Candidate: its Change, Run (on `base`), result and the
// change_selected Event that moved `main` to it.
struct Accepted {
  history::ChangeId change;
  history::RunId run;
  id::ObjectId base;
  id::ObjectId result;
  id::ObjectId event;
};

// What a Selection Decision declares beyond its Candidate.
struct Declared {
  provenance::Declaration<history::RunId> evaluated = std::nullopt;
  provenance::Declaration<std::string> criteria = std::nullopt;
  provenance::Declaration<evidence::EvidenceId> used_evidence = std::nullopt;
  provenance::Declaration<provenance::RationaleId> used_rationale = std::nullopt;
};

class ExplainLab {
 public:
  const repository::Repository& repo() const { return lab.repo(); }

  // The Tree of `files` (paths relative to it).
  id::ObjectId tree(const Files& files) {
    std::map<std::string, Files> subdirs;
    std::vector<object::TreeEntry> entries;
    for (const auto& [path, spec] : files) {
      const auto slash = path.find('/');
      if (slash != std::string::npos) {
        subdirs[path.substr(0, slash)].emplace(path.substr(slash + 1), spec);
        continue;
      }
      entries.push_back(
          object::TreeEntry::make(path, spec.kind, spec.executable, lab.lab.blob(spec.content)).value());
    }
    for (const auto& [name, below] : subdirs) {
      entries.push_back(object::TreeEntry::make(name, object::EntryKind::Directory, false, tree(below)).value());
    }
    return lab.lab.put(object::Tree::make(std::move(entries)).value());
  }
  id::ObjectId checkpoint(const Files& files, std::vector<id::ObjectId> parents = {}) {
    return lab.lab.checkpoint_of(tree(files), std::move(parents));
  }

  // A Run of a new Change by `actor` on `base` (the current `main` target
  // when absent), completed as a Candidate with the Checkpoint of `files`
  // (a child of its base), and accepted by `decider`.
  Accepted accept(const Files& files, std::optional<id::ObjectId> base = std::nullopt,
                  std::optional<history::ActorId> actor = std::nullopt,
                  std::optional<history::ActorId> decider = std::nullopt) {
    const id::ObjectId on = base ? *base : *main_target;
    const history::ActorId by = actor ? *actor : alice;
    std::string intent = "intent " + std::to_string(++accepted_);
    if (next_intent) intent = *std::exchange(next_intent, std::nullopt);
    const history::ChangeId change = lab.change(by, intent);
    const history::RunId run = lab.run(change, by, on);
    const id::ObjectId result = checkpoint(files, {on});
    must(complete_run_candidate_idempotent(repo(), run, result, lab.key(), lab.installer));
    const id::ObjectId event = select(change, run, decider ? *decider : alice);
    main_target = result;
    return Accepted{change, run, on, result, event};
  }
  // Starts a Run and leaves it active, for records a test attaches before
  // it completes; finish() completes and accepts it.
  struct Pending {
    history::ChangeId change;
    history::RunId run;
    id::ObjectId base;
  };
  Pending start(std::optional<id::ObjectId> base = std::nullopt) {
    const id::ObjectId on = base ? *base : *main_target;
    const history::ChangeId change = lab.change(alice, "intent " + std::to_string(++accepted_));
    return Pending{change, lab.run(change, alice, on), on};
  }
  // Completes the Run as a Candidate without accepting it.
  id::ObjectId complete(const Pending& pending, const Files& files) {
    const id::ObjectId result = checkpoint(files, {pending.base});
    must(complete_run_candidate_idempotent(repo(), pending.run, result, lab.key(), lab.installer));
    return result;
  }
  Accepted accept_completed(const Pending& pending, const id::ObjectId& result, Declared declared = {}) {
    const id::ObjectId event =
        must(select_change(repo(),
                           ChangeSelectionRequest{pending.change, pending.run, alice, std::move(declared.evaluated),
                                                  std::move(declared.criteria), std::move(declared.used_evidence),
                                                  std::move(declared.used_rationale)},
                           lab.key(), lab.installer))
            .operation_id;
    main_target = result;
    return Accepted{pending.change, pending.run, pending.base, result, event};
  }
  id::ObjectId select(const history::ChangeId& change, const history::RunId& run, const history::ActorId& by) {
    return must(select_change(repo(), ChangeSelectionRequest{change, run, by}, lab.key(), lab.installer))
        .operation_id;
  }

  // History as stored, loaded afresh.
  LedgerSnapshot loaded() const {
    const HistoryLock lock = lock_repository_control_with(repo(), false).value();
    return load_history_locked(repo()).value();
  }

  MutationLab lab;
  history::ActorId alice = lab.actor("alice");
  history::ActorId bob = lab.actor("bob");
  std::optional<id::ObjectId> main_target;
  // The intent of the next Change accept() makes, instead of "intent {n}".
  std::optional<std::string> next_intent;

 private:
  int accepted_ = 0;
};

}  // namespace quorl::ledger::test
