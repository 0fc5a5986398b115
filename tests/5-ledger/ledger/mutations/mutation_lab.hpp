// A repository written through the keyed mutations themselves, with short
// helpers for the records a test needs before the call it is about, and the
// Event count that tells whether a call wrote anything. Header-only, since
// the test build compiles only *_test.cpp files.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ledger/append/writer.hpp"
#include "ledger/history_lab.hpp"
#include "ledger/load/load.hpp"
#include "ledger/mutations/actors.hpp"
#include "ledger/mutations/changes.hpp"
#include "ledger/mutations/evidence.hpp"
#include "ledger/mutations/runs.hpp"

namespace quorl::ledger::test {

// The value of a Result that must have succeeded; the test stops otherwise.
template <class T>
T must(Result<T> r) {
  if (!r) {
    ADD_FAILURE() << r.error().message();
    throw std::runtime_error(r.error().message());
  }
  return std::move(*r);
}

// "CODE: message", or "ok".
template <class T>
std::string failure_of(const Result<T>& r) {
  return r ? "ok" : std::string(r.error().code()) + ": " + r.error().message();
}

class MutationLab {
 public:
  const repository::Repository& repo() const { return lab.repo(); }

  std::string key() { return "key-" + std::to_string(++keys_); }

  history::ActorId actor(const std::string& name = "alice") {
    return must(register_actor_idempotent(repo(), {"agent", name, std::nullopt, std::nullopt, std::nullopt},
                                          key(), installer))
        .subject;
  }
  history::ChangeId change(const history::ActorId& actor, const std::string& intent = "objective") {
    return must(create_change_idempotent(repo(), {.actor = actor, .intent = intent}, key(), installer)).subject;
  }
  history::RunId run(const history::ChangeId& change, const history::ActorId& actor, const id::ObjectId& base) {
    return must(start_run_idempotent(repo(), change, actor, base, history::RunMode::Normal, key(), installer)).subject;
  }
  // A stored Checkpoint of one file holding `content`, with `parents`.
  id::ObjectId checkpoint(const std::string& content, std::vector<id::ObjectId> parents = {}) {
    return lab.checkpoint(content, std::move(parents));
  }

  // The Events on disk, loaded afresh.
  std::size_t events() {
    const HistoryLock lock = lock_repository_control_with(repo(), false).value();
    return load_history_locked(repo()).value().events.size();
  }

  HistoryLab lab;
  TestInstaller installer;

 private:
  int keys_ = 0;
};

// An Actor, a Change and a Run of it on a base Checkpoint.
struct Road {
  explicit Road(MutationLab& lab)
      : actor(lab.actor()), change(lab.change(actor)), base(lab.checkpoint("base")), run(lab.run(change, actor, base)) {}
  history::ActorId actor;
  history::ChangeId change;
  id::ObjectId base;
  history::RunId run;
};

}  // namespace quorl::ledger::test
