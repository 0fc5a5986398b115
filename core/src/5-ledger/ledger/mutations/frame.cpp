/*
 * Carries a history write from its format gate to its appended Event. lock_history_for_write
 * yields the lock and the snapshot as a pair; the caller checks the snapshot, then moves it into
 * append_operation, which hands back a successor that includes the new Event. Nothing is kept here
 * between calls: the snapshot is passed on by value, so a caller copies out whatever it still
 * needs before moving it. The append only borrows the lock, which has to outlive it.
 */
#include "ledger/mutations/frame.hpp"

#include "error/error.hpp"
#include "ledger/append/event_inputs.hpp"
#include "ledger/index/delta.hpp"
#include "ledger/load/load.hpp"
#include "ledger/replay/replay.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

using error::Error;

// The gate is a minimum: with `required` 11, format 10 fails, while 11 and 12 pass.
Result<void> require_format(const repository::Repository& repo, std::uint32_t required) {
  if (repo.format < required) return fail(Error::repository_upgrade_required(repo.format, required));
  return ok();
}

Result<LockedHistory> lock_history_for_write(const repository::Repository& repo) {
  const auto locked = [&](HistoryLock& lock) {
    // The installed index is read while the history loads; a write that
    // installs starts from it.
    index_writer::read_installed_image_ahead(lock);
  };
  // A lock free at once is taken at once, before anything is read.
  std::optional<HistoryLock> lock = QUORL_TRY(try_lock_repository_control(repo));
  if (lock) {
    locked(*lock);
    LedgerSnapshot snapshot = QUORL_TRY(load_history_locked(repo));
    // The lock leaves together with the snapshot. Were it released in between, another writer
    // could append and this snapshot's frontier would be stale.
    return LockedHistory{std::move(*lock), std::move(snapshot)};
  }
  // A lock held by another is awaited on the load's walking thread while
  // this one decodes the checkpoint (load.hpp says why that is sound, and
  // how its switch awaits it first): writers queued behind one another then
  // hold the lock only for what depends on what it guards.
  LedgerSnapshot snapshot = QUORL_TRY(load_history_locking(repo, [&]() -> Result<void> {
    // The outer `lock` is filled from inside the callback because it has to outlive the load.
    lock.emplace(QUORL_TRY(lock_repository_control_with(repo, true)));
    locked(*lock);
    return ok();
  }));
  // The dereference relies on the load succeeding only after it has run the callback, the one
  // place on this path that fills `lock`.
  return LockedHistory{std::move(*lock), std::move(snapshot)};
}

// The id's type picks the overload, which lets the outcome_of template use one name for its
// subjects; a new kind of subject needs an overload of its own.
Result<void> require_recorded(const LedgerSnapshot& snapshot, const history::ActorId& subject) {
  if (!snapshot.actors.contains(subject)) return fail(Error::actor_not_found(subject));
  return ok();
}

Result<void> require_recorded(const LedgerSnapshot& snapshot, const history::ChangeId& subject) {
  if (!snapshot.changes.contains(subject)) return fail(Error::change_not_found(subject));
  return ok();
}

Result<void> require_recorded(const LedgerSnapshot& snapshot, const history::RunId& subject) {
  if (!snapshot.runs.contains(subject)) return fail(Error::run_not_found(subject));
  return ok();
}

Result<void> require_recorded(const LedgerSnapshot& snapshot, const evidence::EvidenceId& subject) {
  if (!snapshot.evidence.contains(subject)) return fail(Error::evidence_not_found(subject));
  return ok();
}

Result<history::OperationEnvelopeV1> run_operation_envelope(const LedgerSnapshot& snapshot, const history::RunId& run,
                                                            std::string idempotency_key, const digest::Digest& digest,
                                                            std::optional<id::ObjectId> compensated) {
  auto found = snapshot.runs.find(run);
  if (found == snapshot.runs.end()) return fail(Error::run_not_found(run));
  return history::OperationEnvelopeV1::make(found->second.run.actor(), std::move(idempotency_key), digest,
                                            std::move(compensated));
}

Result<LedgerSnapshot> snapshot_after(const repository::Repository& repo, LedgerSnapshot loaded,
                                      const id::ObjectId& event_id) {
  // With frontier {E7}, asking for E7 returns `loaded` unchanged, while asking for the older E5
  // replays the cut {E5}. With frontier {E5, E6}, E5 is replayed too, since `loaded` also holds
  // E6, which is not among E5's ancestors.
  if (loaded.frontier.size() == 1 && loaded.frontier.front() == event_id) return loaded;
  return load_snapshot_at_cut(repo, std::move(loaded), {event_id});
}

namespace {

Result<Appended> append_event(const repository::Repository& repo, const HistoryLock& lock, LedgerSnapshot snapshot,
                              const history::Nonce& nonce, const history::Timestamp& now,
                              history::OperationEnvelopeV1 envelope, history::EventPayload semantic,
                              IndexInstaller& installer) {
  // The frontier is read here, before the snapshot is moved into prepare_event below.
  history::Event event = QUORL_TRY(
      history::Event::make(nonce, now, snapshot.frontier, operation_payload(std::move(envelope), std::move(semantic))));
  const id::ObjectId event_id = event.id();
  // The snapshot is consumed even when this fails, so a caller that wants to try again has to load
  // history anew.
  LedgerSnapshot appended = QUORL_TRY(prepare_event(repo, lock, std::move(snapshot), std::move(event), installer));
  return Appended{event_id, std::move(appended)};
}

}  // namespace

Result<Appended> append_operation(const repository::Repository& repo, const HistoryLock& lock,
                                  LedgerSnapshot snapshot, history::OperationEnvelopeV1 envelope,
                                  history::EventPayload semantic, IndexInstaller& installer) {
  const history::Nonce nonce = QUORL_TRY(random_nonce(repo));
  const history::Timestamp now = QUORL_TRY(current_timestamp(repo.control_path));
  return append_event(repo, lock, std::move(snapshot), nonce, now, std::move(envelope), std::move(semantic),
                      installer);
}

Result<Appended> append_operation_at(const repository::Repository& repo, const HistoryLock& lock,
                                     LedgerSnapshot snapshot, const history::Timestamp& now,
                                     history::OperationEnvelopeV1 envelope, history::EventPayload semantic,
                                     IndexInstaller& installer) {
  // Only the nonce is drawn here. `now` goes into the Event unchanged, so whatever the caller
  // computed from it agrees with the recorded Timestamp.
  const history::Nonce nonce = QUORL_TRY(random_nonce(repo));
  return append_event(repo, lock, std::move(snapshot), nonce, now, std::move(envelope), std::move(semantic),
                      installer);
}

}  // namespace quorl::ledger
