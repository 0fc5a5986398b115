// The keyed mutation frame: what every write of history shares.
//
// A keyed mutation records exactly one Event, and it is idempotent: a caller
// that repeats a request under the same idempotency key gets the first
// attempt's result back, and a different request under a used key is
// refused. A request is identified by its semantic Event type and the
// 32-byte digest of its exact fields (ledger/requests/); keys are scoped to
// an Actor, except Actor registration's, which is scoped to the repository.
//
// The steps, in order:
//   1. format gate: nothing is read or locked before it;
//   2. the request is built and validated, its digest and envelope made:
//      invalid input fails here, before the lock;
//   3. the exclusive history lock, held until the result is built;
//   4. history loaded and replayed;
//   5. the retry lookup under (Actor, key): the same type and digest is a
//      retry, answered from history with `replayed` true and no state check
//      (so it succeeds after the record or `main` has moved on); another
//      type or digest is IDEMPOTENCY_KEY_CONFLICT;
//   6. the state checks of a new request;
//   7. records that are objects of their own, stored under a fresh nonce;
//   8. one Event: a fresh nonce, the clock, the snapshot's frontier as its
//      parents, the semantic payload inside one OperationCommitted wrapper;
//   9. prepare_event: replayed onto the snapshot (so a rule of history is
//      enforced before anything of the Event is written), the index
//      installed, the Event object stored last;
//  10. the result, from the snapshot that includes the Event.
// Nothing is written before step 7. A record stored there whose Event then
// fails stays in the store unreferenced; repeating the request is a new
// request, since nothing was recorded. State checks that the replay repeats
// (a Run's base, an Evidence Checkpoint's descent, a Run result) go through
// the snapshot's verification memo, so that the replay of step 9 finds them
// answered.
//
// Every mutation that records an Event takes, last, the IndexInstaller its
// append goes through. It defaults to the verified installer
// (ledger/append/verified_installer.hpp), the one every command appends
// through; tests and benchmarks pass their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/formats.hpp"
#include "base/result.hpp"
#include "error/error.hpp"
#include "evidence/evidence.hpp"
#include "history/envelope.hpp"
#include "history/event.hpp"
#include "history/event_payload.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/append/append.hpp"
#include "ledger/lock/history_lock.hpp"
#include "ledger/replay/rules.hpp"
#include "ledger/replay/snapshot.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// The first repository format whose writers wrap every Event.
inline constexpr std::uint32_t kKeyedMutationFormat = formats::kOperationCommitted;

// What a keyed mutation recorded and where to read it: the record its view
// describes, the Event that records the operation, whether that Event is an
// earlier attempt's, and the snapshot the view is projected from (the state
// right after the Event for most records; the current state for records
// that never change once recorded, as each mutation says). The subject is
// present in that snapshot: the mutation checked it.
template <class Subject>
struct MutationOutcome {
  Subject subject;
  id::ObjectId operation_id;
  bool replayed = false;
  LedgerSnapshot snapshot;
};

// What a keyed mutation of a record that is its own view returns: the view
// as recorded, the Event that records the operation, and whether that Event
// is an earlier attempt's.
template <class View>
struct OperationMutationOutcome {
  View view;
  id::ObjectId operation_id;
  bool replayed = false;

  friend bool operator==(const OperationMutationOutcome&, const OperationMutationOutcome&) = default;
};

// Success when `snapshot` holds the record of `subject`; otherwise its
// family's not-found error (ActorNotFound, ChangeNotFound, RunNotFound,
// EvidenceNotFound).
Result<void> require_recorded(const LedgerSnapshot& snapshot, const history::ActorId& subject);
Result<void> require_recorded(const LedgerSnapshot& snapshot, const history::ChangeId& subject);
Result<void> require_recorded(const LedgerSnapshot& snapshot, const history::RunId& subject);
Result<void> require_recorded(const LedgerSnapshot& snapshot, const evidence::EvidenceId& subject);

// The operation envelope of a mutation that acts for a Run's Actor, known
// only from the Run's record: RunNotFound when `snapshot` has no such Run.
Result<history::OperationEnvelopeV1> run_operation_envelope(const LedgerSnapshot& snapshot, const history::RunId& run,
                                                            std::string idempotency_key, const digest::Digest& digest,
                                                            std::optional<id::ObjectId> compensated = std::nullopt);

// The outcome of `subject`, read from `snapshot`, which must hold it.
template <class Subject>
Result<MutationOutcome<Subject>> outcome_of(const Subject& subject, const id::ObjectId& operation_id, bool replayed,
                                            LedgerSnapshot snapshot) {
  QUORL_CHECK(require_recorded(snapshot, subject));
  return MutationOutcome<Subject>{subject, operation_id, replayed, std::move(snapshot)};
}

// RepositoryUpgradeRequired (the repository's format, `required`) below `required`.
Result<void> require_format(const repository::Repository& repo, std::uint32_t required);

// History under the exclusive lock, as a writer holds it.
struct LockedHistory {
  HistoryLock lock;
  LedgerSnapshot snapshot;
};

// Takes the history lock exclusively and loads the whole history under it.
Result<LockedHistory> lock_history_for_write(const repository::Repository& repo);

// The effect of type T that the recorded Event `event_id` carries. The retry
// lookup matched the type, so anything else is a broken invariant:
// InvalidHistory naming the Event.
template <class T>
Result<const T*> recorded_effect(const LedgerSnapshot& snapshot, const id::ObjectId& event_id) {
  if (auto found = snapshot.events.find(event_id); found != snapshot.events.end())
    if (const T* effect = semantic_payload(found->second).template get_if<T>()) return effect;
  return fail(invalid_history(event_id, std::string("recorded Operation does not carry its ") +
                                            std::string(history::as_str(T::kType)) + " effect"));
}

// The state right after the recorded Event `event_id`: the replay of it and
// its ancestors. When that Event is the whole frontier its ancestry is all
// of history, and `loaded` is that state already.
Result<LedgerSnapshot> snapshot_after(const repository::Repository& repo, LedgerSnapshot loaded,
                                      const id::ObjectId& event_id);

// A new Event appended and the snapshot that includes it.
struct Appended {
  id::ObjectId event_id;
  LedgerSnapshot snapshot;
};

// Steps 8 and 9: `semantic` wrapped under `envelope` into one Event with a
// fresh nonce, the current time and the frontier of `snapshot` (taken over)
// as parents, appended under `lock` through `installer`. Fails as the nonce,
// the clock, Event validation and prepare_event fail; nothing is stored then.
Result<Appended> append_operation(const repository::Repository& repo, const HistoryLock& lock,
                                  LedgerSnapshot snapshot, history::OperationEnvelopeV1 envelope,
                                  history::EventPayload semantic, IndexInstaller& installer);

// As append_operation, with the Event's Timestamp `now` read by the caller:
// for a write whose records are computed from the instant it is recorded at
// (a Lease's deadline is the acquisition Event's Timestamp plus its TTL).
Result<Appended> append_operation_at(const repository::Repository& repo, const HistoryLock& lock,
                                     LedgerSnapshot snapshot, const history::Timestamp& now,
                                     history::OperationEnvelopeV1 envelope, history::EventPayload semantic,
                                     IndexInstaller& installer);

}  // namespace quorl::ledger
