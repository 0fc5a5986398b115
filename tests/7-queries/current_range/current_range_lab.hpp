// A stored road of accepted transitions for the current-range tests: each
// transition is its own Change and Run, started on the previous `main` (the
// first on the lab's base), completed as a Candidate holding the given
// files and accepted on top of the previous acceptance. Header-only, since
// the test build compiles only *_test.cpp files.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ledger/history_lab.hpp"
#include "ledger/lab_records.hpp"

namespace quorl::current_range::test {

namespace h = history;
using ledger::test::Emit;
using ledger::test::HistoryLab;

using Files = std::vector<std::pair<std::string, std::string>>;

struct Transition {
  h::ChangeId change;
  h::RunId run;
  id::ObjectId before;
  id::ObjectId after;
  id::ObjectId acceptance;
};

struct RoadLab {
  HistoryLab lab;
  h::ActorId actor = lab.actor("alice");
  id::ObjectId base;
  std::vector<Transition> transitions;

  explicit RoadLab(const Files& base_files) {
    lab.emit(h::ActorRegistered{actor});
    base = checkpoint(base_files);
  }

  id::ObjectId checkpoint(const Files& files, std::vector<id::ObjectId> parents = {}) {
    std::vector<std::pair<std::string, id::ObjectId>> entries;
    for (const auto& [name, content] : files) entries.emplace_back(name, lab.blob(content));
    return lab.checkpoint_of(lab.tree(entries), std::move(parents));
  }

  id::ObjectId main_target() const { return transitions.empty() ? base : transitions.back().after; }

  // A Change and its Run on current `main`, started; nothing accepted yet.
  Transition open(const std::string& intent = "objective") {
    const h::ChangeId change = lab.change(actor, intent);
    lab.emit(h::ChangeCreated{change});
    const id::ObjectId before = main_target();
    const h::RunId run = lab.run(change, actor, before);
    lab.emit(h::RunStarted{run});
    return Transition{change, run, before, before, before};
  }

  // The Run of `t` completed as a Candidate holding `files`, and accepted:
  // through a Selection Decision, or (legacy) a bare acceptance record.
  Transition accept(Transition t, const Files& files, bool legacy = true) {
    t.after = checkpoint(files, {t.before});
    lab.emit(h::RunCompletedCandidate{t.run, t.after});
    const std::optional<id::ObjectId> previous =
        transitions.empty() ? std::nullopt : std::optional<id::ObjectId>(transitions.back().acceptance);
    if (legacy) {
      t.acceptance = lab.emit(h::ChangeAccepted{actor, t.change, t.run, t.after, previous});
    } else {
      const provenance::SelectionDecision d =
          ledger::test::decision(lab, actor, t.change, t.run, t.after, {t.run});
      t.acceptance = lab.emit(ledger::test::select(lab, d, t.after, previous));
    }
    transitions.push_back(t);
    return t;
  }

  Transition transition(const Files& files, bool legacy = true) { return accept(open(), files, legacy); }

  const repository::Repository& repo() const { return lab.repo(); }
};

}  // namespace quorl::current_range::test
