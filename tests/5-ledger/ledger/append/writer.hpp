// Appending to a lab's history as writers do: under the exclusive history
// lock, from the snapshot of what is on disk, through prepare_event with an
// installer that stands in for the query index. Header-only, since the test
// build compiles only *_test.cpp files.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "ledger/append/append.hpp"
#include "ledger/history_lab.hpp"
#include "ledger/load/load.hpp"

namespace quorl::ledger::test {

// Records what it was asked to install; fails when told to.
class TestInstaller : public IndexInstaller {
 public:
  Result<void> install(const repository::Repository&, const HistoryLock& lock, const LedgerSnapshot& snapshot) override {
    ++installs;
    held_exclusive = lock.exclusive();
    installed_events = snapshot.events.size();
    if (failure) return fail(*failure);
    return ok();
  }

  int installs = 0;
  bool held_exclusive = false;
  std::size_t installed_events = 0;
  std::optional<error::Error> failure;
};

// One writer's session: the lock and the snapshot it loaded, extended by
// every append.
class Session {
 public:
  explicit Session(HistoryLab& lab)
      : lab_(lab),
        lock_(lock_repository_control_with(lab.repo(), true).value()),
        snapshot_(load_history_locked(lab.repo()).value()) {}

  // Appends `semantic` with the snapshot's frontier as parents (unless
  // `options` names others); the Event joins the lab's map when stored.
  Result<id::ObjectId> append(history::EventPayload semantic, Emit options = Emit()) {
    if (!options.parents_) options.parents(snapshot_.frontier);
    history::Event event = lab_.make_event(std::move(semantic), options);
    return append_event(std::move(event));
  }

  Result<id::ObjectId> append_event(history::Event event) {
    const id::ObjectId event_id = event.id();
    history::Event copy = event;
    auto appended = prepare_event(lab_.repo(), *lock_, std::move(snapshot_), std::move(event), installer);
    if (!appended) {
      gone_ = true;
      return fail(std::move(appended).error());
    }
    snapshot_ = std::move(*appended);
    lab_.events().emplace(event_id, std::move(copy));
    return event_id;
  }

  // Ends the session's hold on the lock; the snapshot stays readable.
  void unlock() { lock_.reset(); }

  // The snapshot; a failed append consumed it, so ask no more of the session.
  const LedgerSnapshot& snapshot() const {
    EXPECT_FALSE(gone_);
    return snapshot_;
  }

  TestInstaller installer;

 private:
  HistoryLab& lab_;
  std::optional<HistoryLock> lock_;
  LedgerSnapshot snapshot_;
  bool gone_ = false;
};

// The Events of the history on disk whose operation envelope carries `key`,
// read under the shared lock; the history must load.
inline std::size_t events_keyed_by(const repository::Repository& repo, std::string_view key) {
  auto lock = lock_repository_control_with(repo, false);
  EXPECT_TRUE(lock) << lock.error().message();
  auto loaded = load_history_locked(repo);
  EXPECT_TRUE(loaded) << loaded.error().message();
  if (!lock || !loaded) return 0;
  std::size_t uses = 0;
  for (const auto& [event_id, event] : loaded->events)
    if (const auto* w = event.payload().get_if<history::OperationCommitted>();
        w && w->operation.idempotency_key() == key)
      ++uses;
  return uses;
}

}  // namespace quorl::ledger::test
