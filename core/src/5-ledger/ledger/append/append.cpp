#include "ledger/append/append.hpp"

#include <algorithm>

#include "ledger/index/proven_index.hpp"
#include "ledger/load/write_refresh.hpp"
#include "ledger/replay/replay.hpp"
#include "object/typed/typed_object.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

using error::Error;

Result<LedgerSnapshot> prepare_event(const repository::Repository& repo, const HistoryLock& lock,
                                     LedgerSnapshot snapshot, history::Event event, IndexInstaller& installer) {
  const id::ObjectId event_id = event.id();
  if (history::requires_wrapper(event.event_type(), repo.format) && !event.payload().is_operation_committed())
    return fail(Error::invalid_history(event_id, "format-11 writers must publish one OperationCommitted wrapper Event"));
  const bool extends_frontier = event.parents() == snapshot.frontier;
  // The Events before are those after but this one: their fingerprint is
  // taken only if the installer compares it with a stamp. A snapshot with
  // no Events gives its own (empty text when it was never replayed).
  const index_writer::IndexPredecessor before =
      snapshot.events.empty()
          ? index_writer::IndexPredecessor{0, snapshot.event_set_fingerprint()}
          : index_writer::IndexPredecessor::before_append(snapshot.events.size(), snapshot, event_id,
                                                          extends_frontier);
  // The keys before, when kept, with this one put in its place: the keys
  // after, kept across the replay instead of gathered again by a walk.
  std::optional<EventIdList> ascending = snapshot.release_event_ids();
  if (!snapshot.events.emplace(event_id, event).second)
    return fail(Error::invalid_history(event_id, "new Event collides with an existing Event"));
  if (ascending) ascending->insert(event_id);

  if (extends_frontier) {
    const std::size_t start = snapshot.order.size();
    snapshot.order.push_back(event_id);
    snapshot = QUORL_TRY(apply_replay_suffix(repo, std::move(snapshot), start));
  } else {
    snapshot = QUORL_TRY(replay_events(repo, std::move(snapshot.events)));
  }
  if (ascending) snapshot.keep_event_ids(std::move(*ascending));

  // What the proof record knew of the namespace before: the shards this
  // write leaves alone are taken from it, not listed again.
  const std::optional<index_proof::NamespaceProof> proved_before = index_proof::recorded_namespace(lock);
  {
    // The fingerprint after this Event, which an update of the index in
    // place asks for, hashed from now on beside the rest of the write; and
    // let go before anything here moves the snapshot it reads.
    const index_writer::FingerprintBegun fingerprint(lock, snapshot, event_id);
    if (auto installed = installer.install_after(repo, lock, snapshot, before); !installed)
      return fail(normalize_index_failure(repo.control_path, std::move(installed).error()));
  }

  const Error mismatch = Error::invalid_history(event_id, "published Event ID differs from its prepared ID");
  const store::StoredObject stored =
      QUORL_TRY(repo.objects.put_expecting(object::Object(std::move(event)), event_id, mismatch));
  if (stored.id != event_id) return fail(mismatch);
  // Only now does the namespace hold every Event the index describes.
  index_proof::record_namespace(repo, lock, snapshot, proved_before, &event_id);
  // The frames the write's own checks and its Event's replay proved, once
  // for the whole command, so that the next load proves them by one statx.
  snapshot.verification_cache.record_proved_frames(repo);
  // A small history's next command then starts from a checkpoint that
  // covers this Event, or one a few Events behind it.
  refresh_replay_checkpoint_after_write(repo, snapshot);
  return snapshot;
}

}  // namespace quorl::ledger
