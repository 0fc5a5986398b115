/*
 * Runs the life of a keyed local operation: prepare publishes a pending record before the work
 * starts, complete replaces it with a completed record holding the exact result, and withdraw
 * removes it if the work was given up. The entry points take the namespace lock, validate the
 * legacy namespace and locate the operation's records before acting on them. A completed record is
 * published before its pending one is removed, so a crash can leave both. Later calls therefore
 * look for the completed record first and drop the pending one only once the two are proved to
 * agree.
 */
#include "local_operation/lifecycle.hpp"

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "idempotency/idempotency.hpp"

namespace quorl::local_operation {

using error::Error;

namespace {

Error no_durable_pending_record() {
  return Error::invalid_argument("local operation has no durable pending record");
}

// A record this process found rather than published may not be durable yet:
// the process that published it may have stopped between its link and the
// flush of the directory. Whoever acts on the record (resumes the work it
// stands for, or hands its answer to a caller) first makes its name durable,
// so that a power cut cannot leave that work or answer with no record of it.
Result<void> make_found_record_durable(const LockedNamespace& directory) {
  auto synced = directory.dir.sync();
  if (!synced) return fail(Error::io("sync local-operation record publication", directory.path, std::move(synced).error()));
  return ok();
}

// Where a new operation's records go: its shard from format 14 on (created
// with "v2" as needed), the flat root before.
Result<LockedNamespace> target_for_new_operation(const ControlDirectory& control, const LockedNamespace& root,
                                                 const LocalOperationId& id) {
  if (control.format < kShardedFormat) return root;
  auto shard = QUORL_TRY(shard_directory(control, root, id, true));
  return std::move(shard).value();  // opening with creation always yields the shard
}

// Publishes the first record of an operation. The bound applies only when the legacy namespace
// yielded counts, and it is checked before a shard is created, so a refused call leaves nothing
// behind. With a bound of 100, a count of 99 passes, 100 passes only with
// allow_capacity_migration, and 101 is refused either way.
Result<LocalOperationPrepareOutcome> prepare_new(const ControlDirectory& control, const LockedNamespace& root,
                                                 const LocalOperationRecord& pending,
                                                 const std::optional<LegacyNamespaceCounts>& counts,
                                                 bool allow_capacity_migration) {
  const std::uint64_t bound = control.legacy_operation_bound;
  if (counts && counts->operations >= bound && !(allow_capacity_migration && counts->operations == bound)) {
    return fail(Error::invalid_argument(
        format("legacy local-operation namespace already retains the maximum of {} operations; migrate with the "
               "current CLI",
               bound)));
  }
  LockedNamespace target = QUORL_TRY(target_for_new_operation(control, root, pending.operation_id()));
  PublishOutcome published = QUORL_TRY(publish_record(control, target, pending));
  if (published.kind == PublishKind::Published) return Started{published.loaded.record.pending_view()};
  // Another record already held the name. It may stand for a different request under the same key,
  // so it is compared before it is resumed.
  QUORL_CHECK(require_same_request(control, published.loaded.record, pending));
  QUORL_CHECK(make_found_record_durable(target));
  return Resumed{published.loaded.record.pending_view()};
}

// Loads the pending record that a published completed record supersedes,
// proves the two agree, and removes it.
Result<void> clean_superseded_pending(const ControlDirectory& control, const LocatedRecords& located,
                                      const LocalOperationRecord& completed) {
  // No pending record means an earlier call already finished the cleanup. On a mismatch the error
  // returns before the removal, so the pending record stays in place.
  auto pending = QUORL_TRY(load_pending_for(located, completed.operation_id()));
  if (!pending) return ok();
  QUORL_CHECK(require_matching_pending_and_completed(control.path, pending->record, completed));
  return remove_pending(located.directory, *pending);
}

// The caller must have seen names.completed set, since it is dereferenced here unchecked.
Result<LoadedRecord> load_completed(const LocatedRecords& located, const LocalOperationId& id) {
  return load_record_file(located.directory, *located.names.completed, LocalOperationRecordState::Completed, id);
}

// The recorded answer of a completed operation, whose stale pending record,
// if a crash left one, goes once it is proved to agree.
Result<LocalOperationPrepareOutcome> answer_completed(const ControlDirectory& control, const LocatedRecords& located,
                                                      const LocalOperationRecord& pending) {
  const LocalOperationId& id = pending.operation_id();
  LoadedRecord completed = QUORL_TRY(load_completed(located, id));
  // Comes before any removal: a key reused with another request fails here and leaves both records
  // untouched.
  QUORL_CHECK(require_same_request(control, completed.record, pending));
  if (located.names.pending) {
    auto stale = QUORL_TRY(load_pending_for(located, id));
    QUORL_CHECK(require_same_request(control, stale->record, pending));
    QUORL_CHECK(require_matching_pending_and_completed(control.path, stale->record, completed.record));
    QUORL_CHECK(remove_pending(located.directory, *stale));
  }
  // Needed even when no stale record was removed, because the completed record itself was found,
  // not published, by this call.
  QUORL_CHECK(make_found_record_durable(located.directory));
  return Completed{completed.record.completed_view()};
}

// The pending record a token stands for, which must be canonical.
Result<LocalOperationRecord> record_of_token(const LocalOperationPending& token) {
  // The identifier and digest are derived again from the family, key and request, then compared
  // with the token's. A token whose request was altered but whose digest was kept is refused.
  auto pending =
      QUORL_TRY(LocalOperationRecord::pending(token.command_family, token.idempotency_key, token.canonical_request));
  if (pending.operation_id() != token.operation_id || pending.request_digest() != token.request_digest) {
    return fail(Error::invalid_argument("local-operation pending token is not canonical"));
  }
  return pending;
}

}  // namespace

// The lock behind `root` must be held throughout, because the choice between answering, resuming
// and starting is made on records read here and then acted on. The completed record is tried
// before the pending one: after a crash both may exist, and resuming would repeat finished work.
Result<LocalOperationPrepareOutcome> prepare_in_locked_namespace(const ControlDirectory& control,
                                                                 const LockedNamespace& root,
                                                                 const LocalOperationRecord& pending,
                                                                 bool allow_capacity_migration) {
  // The counts are passed on to prepare_new, where they still hold because the lock has not been
  // released since.
  const auto counts = QUORL_TRY(validate_legacy_namespace(control, root));
  const LocalOperationId& id = pending.operation_id();
  const auto located = QUORL_TRY(locate_records(control, root, id));
  using Answer = Result<std::optional<LocalOperationPrepareOutcome>>;
  return idempotency::answer_keyed(
      [&]() -> Answer {
        if (!located || !located->names.completed) return std::nullopt;
        return answer_completed(control, *located, pending);
      },
      // Located without a completed record, so the pending one is there.
      [&]() -> Answer {
        if (!located) return std::nullopt;
        auto stored = QUORL_TRY(load_pending_for(*located, id));
        QUORL_CHECK(require_same_request(control, stored->record, pending));
        QUORL_CHECK(make_found_record_durable(located->directory));
        return LocalOperationPrepareOutcome{Resumed{stored->record.pending_view()}};
      },
      [&] { return prepare_new(control, root, pending, counts, allow_capacity_migration); });
}

Result<LocalOperationPrepareOutcome> prepare_local_operation(const ControlDirectory& control,
                                                             std::string_view command_family,
                                                             std::string_view idempotency_key,
                                                             std::string_view canonical_request) {
  // Built before the lock is taken, so arguments that make no valid record fail without touching
  // the namespace.
  auto pending = QUORL_TRY(LocalOperationRecord::pending(command_family, idempotency_key, canonical_request));
  // With `true` a missing namespace is created, so `root` has a value below. The other entry
  // points pass `false` and must check for none.
  auto root = QUORL_TRY(lock_namespace(control, true));
  reclaim_abandoned_staging(control);
  return prepare_in_locked_namespace(control, root.value(), pending, false);
}

// Repeating a completion is harmless: after completing with result "A", a second call with "A"
// returns the recorded receipt, while one with "B" is a key conflict. The first result recorded
// stands.
Result<LocalOperationCompleted> complete_in_locked_namespace(const ControlDirectory& control,
                                                             const LockedNamespace& root,
                                                             const LocalOperationRecord& pending,
                                                             std::string_view exact_result) {
  QUORL_CHECK(validate_legacy_namespace(control, root));
  const LocalOperationId& id = pending.operation_id();
  auto located = QUORL_TRY(locate_records(control, root, id));
  if (!located) return fail(no_durable_pending_record());
  // Built before either branch, so a result that cannot form a record fails before anything is
  // published or removed.
  auto completed = QUORL_TRY(LocalOperationRecord::completed(pending, exact_result));

  if (!located->names.completed) {
    auto stored = QUORL_TRY(load_pending_for(*located, id));
    if (!stored) return fail(no_durable_pending_record());
    QUORL_CHECK(require_same_request(control, stored->record, pending));
    // Published in the directory where the pending record was located, not the one a new operation
    // would get, so a record begun in the flat root is also completed there.
    PublishOutcome published = QUORL_TRY(publish_record(control, located->directory, completed));
    const LocalOperationRecord& answered = published.loaded.record;
    // publish_record may hand back a record that was already there. An equal one counts as
    // success. A completed record of this operation that differs is a key conflict, and anything
    // else under that name means the repository is damaged.
    if (answered != completed) {
      if (answered.operation_id() == id && answered.state() == LocalOperationRecordState::Completed) {
        return fail(Error::repository_idempotency_key_conflict(pending.idempotency_key()));
      }
      return fail(Error::invalid_repository(control.namespace_path(),
                                            "published local-operation completion does not match the requested record"));
    }
    // Must follow the publication. Removed first, a crash in between would leave neither record,
    // and the next prepare would start the operation afresh.
    QUORL_CHECK(remove_pending(located->directory, *stored));
    return answered.completed_view();
  }

  LoadedRecord stored = QUORL_TRY(load_completed(*located, id));
  QUORL_CHECK(require_same_request(control, stored.record, pending));
  if (stored.record.exact_result() != exact_result) {
    return fail(Error::repository_idempotency_key_conflict(pending.idempotency_key()));
  }
  // Finishes the removal that an earlier completion may not have reached. It comes after the
  // request and result checks, so a conflicting call removes nothing.
  QUORL_CHECK(clean_superseded_pending(control, *located, stored.record));
  return stored.record.completed_view();
}

// The token is checked before the lock is taken. A namespace that does not exist is not created
// here, since without one nothing can have been prepared.
Result<LocalOperationCompleted> complete_local_operation(const ControlDirectory& control,
                                                         const LocalOperationPending& token,
                                                         std::string_view exact_result) {
  auto pending = QUORL_TRY(record_of_token(token));
  auto root = QUORL_TRY(lock_namespace(control, false));
  if (!root) return fail(Error::invalid_argument("local operation was not prepared"));
  return complete_in_locked_namespace(control, *root, pending, exact_result);
}

// Gives up a pending operation. None means no record of it remains, whether it was removed now or
// was never found. A receipt means the operation had already completed: nothing is withdrawn, and
// the caller has to honour the recorded result.
Result<std::optional<LocalOperationCompleted>> withdraw_local_operation(const ControlDirectory& control,
                                                                        const LocalOperationPending& token) {
  // Handed to remove_pending so that a failure here is reported as a withdrawal, unlike the
  // removals after a completion, which pass no texts.
  static constexpr PendingRemovalTexts kTexts{"remove withdrawn local-operation pending record",
                                              "sync withdrawn local-operation cleanup"};
  auto pending = QUORL_TRY(record_of_token(token));
  auto root = QUORL_TRY(lock_namespace(control, false));
  if (!root) return std::optional<LocalOperationCompleted>();
  QUORL_CHECK(validate_legacy_namespace(control, *root));
  const LocalOperationId& id = pending.operation_id();
  auto located = QUORL_TRY(locate_records(control, *root, id));
  if (!located) return std::optional<LocalOperationCompleted>();
  if (located->names.completed) {
    LoadedRecord completed = QUORL_TRY(load_completed(*located, id));
    QUORL_CHECK(require_same_request(control, completed.record, pending));
    return std::optional(completed.record.completed_view());
  }
  auto stored = QUORL_TRY(load_pending_for(*located, id));
  if (!stored) return std::optional<LocalOperationCompleted>();
  // A pending record that belongs to a different request is an error and is not removed.
  QUORL_CHECK(require_same_request(control, stored->record, pending));
  QUORL_CHECK(remove_pending(located->directory, *stored, kTexts));
  return std::optional<LocalOperationCompleted>();
}

// A lookup by identifier alone, with no request to compare. A missing namespace reads as no
// operation and is not created, but a legacy namespace that fails validation fails the read before
// any record is looked up.
Result<std::optional<LocalOperationView>> read_local_operation(const ControlDirectory& control,
                                                               const LocalOperationId& id) {
  auto root = QUORL_TRY(lock_namespace(control, false));
  if (!root) return std::optional<LocalOperationView>();
  QUORL_CHECK(validate_legacy_namespace(control, *root));
  return view_for_operation_id(control, *root, id);
}

}  // namespace quorl::local_operation
