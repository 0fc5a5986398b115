/*
 * Loads and publishes the small durable files behind a working copy: the record in the control
 * directory, and the receipts and attach journal in the operations directory. A load opens the
 * name, checks mode and size, reads between two status checks and proves that the name still
 * denotes the open file before it decodes; a missing file is an empty optional, not a failure. A
 * publication writes and syncs a randomly named staging file, moves it to its final name without
 * replacing anything, and syncs the directories involved. The last functions take decoded records
 * and receipts and compare them with stored objects and canonical history.
 */
#include "working_copy/storage.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>

#include "base/text_format.hpp"
#include "checkpoint/tree/entries.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "error/error.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "repository/paths.hpp"
#include "repository/repository.hpp"
#include "unix_fs/publish.hpp"
#include "unix_fs/status.hpp"
#include "working_copy/names.hpp"

namespace quorl::working_copy {

using error::Error;
using error::OsError;

namespace {

// Covers the read, write and execute bits only; the file type is tested apart from it.
constexpr std::uint32_t kStoredPermissionBits = 0777;

// What a failed step of a publication is called, and where.
struct PublishTexts {
  // The actions are views, so their text must outlive the call; the two paths are owned strings.
  std::string_view publish;      // the check of the staging name and the rename
  std::string_view verify;       // the check of the new name
  std::string_view sync_target;  // the directory entered
  std::string_view sync_source;  // the directory left, when it is another
  std::string path;              // the Io errors' path
  std::string changed_path;      // where a name that moved under us is reported
};

// Moves the whole, synced staging file `from` (of `identity`) to `to`
// without replacing anything, proves `to` denotes it, and syncs the
// directory entered, then the one left when they differ.
Result<void> publish_staged(const unix_fs::DirFd& from_dir, std::string_view from, const FileIdentity& identity,
                            const unix_fs::DirFd& to_dir, std::string_view to, bool sync_source,
                            const PublishTexts& texts) {
  // A failure here does not prove that nothing was published: the verify and sync steps come after
  // the rename, so the new name may already exist. Callers that can be repeated must cope with
  // finding it.
  auto moved = unix_fs::publish(from_dir, from, identity, to_dir, to, sync_source);
  if (!moved) {
    // Steps after the rename get their own action text, while all earlier ones share the publish
    // text. There is no default, so a compiler that warns about unhandled enumerators points here
    // when a step is added.
    switch (moved.error().step) {
      case unix_fs::Step::Verify:
        return fail(Error::io(texts.verify, texts.path, std::move(moved.error().error)));
      case unix_fs::Step::SyncTarget:
        return fail(Error::io(texts.sync_target, texts.path, std::move(moved.error().error)));
      case unix_fs::Step::SyncSource:
        return fail(Error::io(texts.sync_source, texts.path, std::move(moved.error().error)));
      case unix_fs::Step::Status:
      case unix_fs::Step::Inspect:
      case unix_fs::Step::Lock:
      case unix_fs::Step::Rename:
      case unix_fs::Step::Remove:
        return fail(Error::io(texts.publish, texts.path, std::move(moved.error().error)));
    }
  }
  switch (*moved) {
    case unix_fs::MoveEnd::Moved:
      return ok();
    case unix_fs::MoveEnd::NameTaken:
      // Nothing is ever replaced, so a taken name is reported as the publish action failing with
      // EEXIST, even if the file there has the same content.
      return fail(Error::io(texts.publish, texts.path, OsError::from_errno(EEXIST)));
    case unix_fs::MoveEnd::NotTheEntry:
    case unix_fs::MoveEnd::Displaced:
      break;
  }
  // The move ended without the expected file under the expected name, which is a concurrent change
  // rather than an Io failure.
  return fail(Error::source_changed(texts.changed_path));
}

// Writes `image` whole into the new staging file and syncs it.
Result<void> write_staged(unix_fs::File& file, std::string_view image, std::string_view write_action,
                          std::string_view sync_action, const std::string& path) {
  // The content must be durable before the rename. Otherwise a crash could leave the final name on
  // a file whose bytes never reached the disk.
  if (auto written = file.write_all(image); !written) return fail(Error::io(write_action, path, written.error()));
  if (auto synced = file.sync(); !synced) return fail(Error::io(sync_action, path, synced.error()));
  return ok();
}

// The name must still denote the open file once it has been read.
std::string os_text(const OsError& error) { return error.to_string(); }

}  // namespace

// `first` must be the status of this same open file, taken before the call; it is the baseline for
// deciding whether the file changed during the read.
Result<std::string> read_unchanged(unix_fs::File& file, const struct stat& first, std::size_t size,
                                   const StableReadTexts& texts, const std::string& path) {
  // One byte more than expected is requested so that growth is noticed: with a size of 100, a file
  // that has grown to 120 yields 101 bytes and fails the comparison below, where a request for 100
  // would look complete.
  auto bytes = file.read_up_to(size + 1, size);
  if (!bytes)
    return fail(open_failure(bytes.error(), "read working-copy file", path, format(texts.read, os_text(bytes.error()))));
  auto second = file.stat();
  if (!second) return fail(invalid(format(texts.reinspect, os_text(second.error()))));
  // A short read, a long read and a changed status all end as SourceChanged, so the bytes returned
  // come from a file that looked the same before and after.
  if (bytes->size() != size || !unix_fs::same_status(first, *second)) return fail(Error::source_changed(path));
  return std::move(*bytes);
}

// Returns the decoded record with the file still open and the identity from the status taken
// before the read.
Result<std::optional<LoadedRecord>> load_record(std::string_view control_path, const unix_fs::DirFd& control) {
  const std::string path = repository::join_path(control_path, kRecordName);
  auto opened = control.open_regular(kRecordName);
  if (!opened) {
    // Only ENOENT means that there is no record; any other failure to open is an error, so an
    // unreadable record is not mistaken for an unregistered root.
    if (opened.error().is(ENOENT)) return std::optional<LoadedRecord>();
    return fail(open_failure(opened.error(), "open working-copy record", path,
                             format("cannot open record as a no-follow regular file: {}", os_text(opened.error()))));
  }
  unix_fs::File file = std::move(*opened);
  auto first = file.stat();
  if (!first) return fail(invalid(format("cannot inspect working-copy record: {}", os_text(first.error()))));
  // The size is tested before the read so that a file of the wrong length is reported as an
  // invalid record, not as one that changed while it was read.
  if (!S_ISREG(first->st_mode) || (first->st_mode & kStoredPermissionBits) != kFileMode ||
      static_cast<std::uint64_t>(first->st_size) != kRecordBytes)
    return fail(invalid(format("record must be a mode 0600 file of exactly {} bytes", kRecordBytes)));
  const std::string bytes = QUORL_TRY(read_unchanged(
      file, *first, kRecordBytes,
      {"cannot read working-copy record: {}", "cannot reinspect working-copy record: {}"}, path));
  // The read vouches for the open file, not for the name. If another file was renamed over the
  // record since the open, the bytes are those of the old one, and this check refuses them.
  QUORL_CHECK(require_entry_is_file(control, kRecordName, file, "verify working-copy record", path));
  auto record = WorkingCopyRecord::decode(bytes);
  if (!record) return fail(invalid(std::move(record.error())));
  return std::optional<LoadedRecord>(LoadedRecord{FileIdentity::of(*first), std::move(file), *record});
}

// For the first record only: if a record already exists, the move fails with EEXIST and leaves it
// untouched. The file is staged in the temporary directory, so two directories change and both are
// synced, the control directory first.
Result<void> publish_initial_record(const repository::Repository& repo, const unix_fs::DirFd& control,
                                    const WorkingCopyRecord& record) {
  const std::string& control_path = repo.control_path;
  const unix_fs::DirFd tmp = QUORL_TRY(open_temporary(control_path, control));
  RandomFile staged = QUORL_TRY(create_random_file(repo, tmp, kRecordStagingPrefix));
  QUORL_CHECK(
      write_staged(staged.file, record.encode(), "write working-copy record", "sync working-copy record", control_path));
  const std::string staged_path =
      repository::join_path(repository::join_path(control_path, kTemporaryDirectoryName), staged.name);
  // The identity comes from the open file, so the move can tell whether the staging name still
  // denotes what was written here.
  const FileIdentity identity = QUORL_TRY(file_identity(staged.file, staged_path));
  const std::string record_path = repository::join_path(control_path, kRecordName);
  return publish_staged(tmp, staged.name, identity, control, kRecordName, /*sync_source=*/true,
                        {.publish = "publish working-copy record",
                         .verify = "verify working-copy record",
                         .sync_target = "sync repository control directory",
                         .sync_source = "sync repository temporary directory",
                         .path = control_path,
                         .changed_path = record_path});
}

// Without `create`, a missing directory is an empty optional; with it, the result is a directory
// or a failure. Both ways check the mode and that the name still denotes the opened directory.
Result<std::optional<unix_fs::DirFd>> open_operation_directory(std::string_view control_path,
                                                               const unix_fs::DirFd& control, bool create) {
  const std::string path = operations_path(control_path);
  auto dir = control.open_dir_no_xdev(kOperationsDirectoryName);
  if (!dir) {
    if (!dir.error().is(ENOENT))
      return fail(open_failure(
          dir.error(), "open working-copy operation directory", path,
          format("cannot open working-copy operation directory without following links or mounts: {}",
                 os_text(dir.error()))));
    if (!create) return std::optional<unix_fs::DirFd>();
    // Two processes may both find the directory missing. One creates it, the other is told that it
    // already exists and opens that one instead.
    dir = control.create_dir(kOperationsDirectoryName, kDirectoryMode);
    if (!dir) {
      if (!dir.error().already_exists())
        return fail(Error::io("create working-copy operation directory", path, dir.error()));
      // Another process made it first.
      dir = control.open_dir_no_xdev(kOperationsDirectoryName);
      // There is no second retry: if the directory has vanished again by now, that is an Io
      // failure, not absence.
      if (!dir) return fail(Error::io("open working-copy operation directory", path, dir.error()));
    }
  }
  // This also runs on a directory just created here or by another process, so no path skips the
  // mode check.
  QUORL_CHECK(require_directory_mode(*dir, path));
  auto same = control.entry_matches_dir(kOperationsDirectoryName, *dir);
  if (!same) return fail(Error::io("verify working-copy operation directory", path, same.error()));
  if (!*same) return fail(Error::source_changed(path));
  // A caller about to publish needs the directory's name durable, whether
  // it was made now or by an earlier call that stopped before its sync.
  if (create) {
    if (auto synced = control.sync(); !synced)
      return fail(Error::io("sync working-copy operation directory", path, synced.error()));
  }
  return std::optional<unix_fs::DirFd>(std::move(*dir));
}

// Shared by the receipts and the attach journal. It does not compare the content with the name;
// that is left to the caller, which knows what the name promises.
Result<std::optional<LoadedReceipt>> load_operation_receipt_file(std::string_view control_path,
                                                                 const unix_fs::DirFd& operations,
                                                                 std::string_view name) {
  const std::string path = repository::join_path(operations_path(control_path), name);
  auto opened = operations.open_regular(name);
  if (!opened) {
    if (opened.error().is(ENOENT)) return std::optional<LoadedReceipt>();
    return fail(open_failure(opened.error(), "open working-copy operation receipt", path,
                             format("cannot open working-copy operation receipt: {}", os_text(opened.error()))));
  }
  unix_fs::File file = std::move(*opened);
  QUORL_CHECK(require_file_mode_and_size(file, path, kReceiptBytes));
  // Taken after the mode and size check, as the baseline for the read. A size change between the
  // two is still caught, because the read must yield exactly kReceiptBytes.
  auto first = file.stat();
  if (!first) return fail(invalid(format("cannot inspect operation receipt: {}", os_text(first.error()))));
  const std::string bytes = QUORL_TRY(read_unchanged(
      file, *first, kReceiptBytes, {"cannot read operation receipt: {}", "cannot reinspect operation receipt: {}"},
      path));
  QUORL_CHECK(require_entry_is_file(operations, name, file, "verify working-copy operation receipt", path));
  auto receipt = WorkingCopyOperationReceipt::decode(bytes);
  if (!receipt) return fail(invalid(std::move(receipt.error())));
  return std::optional<LoadedReceipt>(LoadedReceipt{std::move(*receipt), std::move(file)});
}

Result<std::optional<LoadedReceipt>> load_operation_receipt(std::string_view control_path,
                                                            const unix_fs::DirFd& control,
                                                            const WorkingCopyOperationId& operation) {
  // Opened without `create`, so a lookup leaves the control directory as it was.
  auto operations = QUORL_TRY(open_operation_directory(control_path, control, false));
  if (!operations) return std::optional<LoadedReceipt>();
  auto loaded = QUORL_TRY(load_operation_receipt_file(control_path, *operations, operation_receipt_name(operation)));
  // The file name is derived from the operation ID, and the content must agree: a receipt of
  // operation A copied to the name of operation B decodes well but is refused here.
  if (loaded && loaded->receipt.identity.operation_id() != operation)
    return fail(invalid("working-copy operation receipt ID does not match its file name"));
  return loaded;
}

// The journal has one fixed name that carries no operation ID, so there is nothing to compare it
// with. Whether the receipt in it is an attach is for the caller to check.
Result<std::optional<LoadedReceipt>> load_attach_journal(std::string_view control_path,
                                                         const unix_fs::DirFd& control) {
  auto operations = QUORL_TRY(open_operation_directory(control_path, control, false));
  if (!operations) return std::optional<LoadedReceipt>();
  return load_operation_receipt_file(control_path, *operations, kAttachJournalName);
}

// Can be repeated with the same receipt: a first call publishes it, a repeat only syncs the
// directory, and a different receipt under the same operation ID is refused.
Result<void> publish_operation_receipt(const repository::Repository& repo, const unix_fs::DirFd& control,
                                       const WorkingCopyOperationReceipt& receipt) {
  const std::string& control_path = repo.control_path;
  const std::string path = operations_path(control_path);
  // Checked before the disk is touched, so an invalid receipt creates neither the directory nor a
  // staging file.
  if (auto valid = receipt.validate(); !valid) return fail(invalid(std::move(valid.error())));
  const WorkingCopyOperationId& operation = receipt.identity.operation_id();
  auto existing = QUORL_TRY(load_operation_receipt(control_path, control, operation));
  if (existing && existing->receipt != receipt)
    return fail(invalid("working-copy operation receipt changed for the same operation ID"));

  // Asked to create it, the opener answers a directory or a failure; held
  // in place rather than moved out, which GCC 12 misreads as uninitialised.
  const std::optional<unix_fs::DirFd> opened = QUORL_TRY(open_operation_directory(control_path, control, true));
  // Refers into `opened`, which must therefore stay alive until the publication is done.
  const unix_fs::DirFd& operations = *opened;
  if (existing) {
    // The same receipt is already named; an earlier call may have stopped
    // before the sync that makes its name durable, so that sync is made.
    if (auto synced = operations.sync(); !synced)
      return fail(Error::io("sync working-copy operation receipt directory", path, synced.error()));
    return ok();
  }
  // If another writer takes the name after the lookup above, the move fails with EEXIST instead of
  // overwriting that receipt.
  return publish_operation_file(repo, operations, operation_receipt_name(operation), receipt.encode(),
                                {.write = "write working-copy operation receipt",
                                 .sync = "sync working-copy operation receipt",
                                 .publish = "publish working-copy operation receipt",
                                 .verify = "verify working-copy operation receipt",
                                 .sync_directory = "sync working-copy operation receipt directory"});
}

// `operations` must be the repository's operations directory, since the error paths are built from
// that location. Staging happens in the same directory, so the rename touches one directory and a
// single sync makes it durable.
Result<void> publish_operation_file(const repository::Repository& repo, const unix_fs::DirFd& operations,
                                    std::string_view name, std::string_view image, const OperationFileTexts& texts) {
  const std::string path = operations_path(repo.control_path);
  RandomFile staged = QUORL_TRY(create_random_file(repo, operations, kReceiptPendingPrefix));
  QUORL_CHECK(write_staged(staged.file, image, texts.write, texts.sync, path));
  const FileIdentity identity = QUORL_TRY(file_identity(staged.file, repository::join_path(path, staged.name)));
  return publish_staged(operations, staged.name, identity, operations, name, /*sync_source=*/false,
                        {.publish = texts.publish,
                         .verify = texts.verify,
                         .sync_target = texts.sync_directory,
                         .sync_source = texts.sync_directory,
                         .path = path,
                         .changed_path = path});
}

// The object's content is dropped; only a successful read as an Actor counts. Just ObjectNotFound
// becomes ActorNotFound, so a damaged or unreadable object keeps its own error.
Result<void> require_stored_actor(const repository::Repository& repo, const history::ActorId& actor) {
  auto object = repo.objects.read_of_kind(actor.id(), id::ObjectKind::Actor);
  if (!object) {
    if (object.error().variant() == error::Variant::ObjectNotFound) return fail(Error::actor_not_found(actor));
    return fail(std::move(object.error()));
  }
  return ok();
}

// The map leads from an accepted main Event to its target Checkpoint. With E1 to C1 and E2 to C2,
// a record of E2 with C1 is refused, while E1 with C1 passes even when main is at E2: being behind
// is a valid state.
Result<void> validate_record_history(const ledger::AcceptanceMap<id::ObjectId>& acceptance_checkpoints,
                                     const WorkingCopyRecord& record) {
  // A detached record names no Event, so there is nothing to compare with history.
  if (!record.applied_main_event) return ok();
  const auto target = acceptance_checkpoints.find(*record.applied_main_event);
  if (target == acceptance_checkpoints.end())
    return fail(invalid("recorded main Event is not on canonical acceptance history"));
  if (target->second != record.applied_checkpoint)
    return fail(invalid("recorded Checkpoint differs from its canonical main Event target"));
  return ok();
}

// The checks run from the receipt alone, through the objects it names, to its place in canonical
// history. The caller must hold the control-directory lock throughout.
Result<void> validate_operation_receipt_history(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                                const WorkingCopyOperationReceipt& receipt) {
  (void)lock;  // proof that canonical main is read under the caller's lock
  // Must come first: the position lookup below dereferences the after record's main Event and
  // relies on this check for its presence.
  if (auto valid = receipt.validate(); !valid) return fail(invalid(std::move(valid.error())));
  if (receipt.before) QUORL_CHECK(checkpoint::require_supported_source_checkpoint(repo, receipt.before->applied_checkpoint));
  QUORL_CHECK(checkpoint::require_supported_source_checkpoint(repo, receipt.after.applied_checkpoint));
  QUORL_CHECK(require_stored_actor(repo, receipt.identity.actor()));
  // Called only for its failure; the inspection's result is not used.
  QUORL_TRY(checkpoint::inspect_checkpoint(repo, receipt.after.applied_checkpoint));
  if (receipt.before) QUORL_TRY(checkpoint::inspect_checkpoint(repo, receipt.before->applied_checkpoint));

  // One snapshot serves both records and the order check, so they are all judged against the same
  // main.
  const ledger::CanonicalMainSnapshot main = QUORL_TRY(ledger::canonical_main_snapshot_locked(repo));
  QUORL_CHECK(validate_record_history(main.acceptance_checkpoints, receipt.after));
  if (receipt.before) QUORL_CHECK(validate_record_history(main.acceptance_checkpoints, *receipt.before));

  // Only a sync that moved the working copy has an order to prove; an attach or an already applied
  // sync ends here.
  if (receipt.kind != WorkingCopyOperationKind::Sync || receipt.already_applied) return ok();
  // validate() made sure a sync's after record names a main Event.
  const auto after = main.acceptance_positions.find(*receipt.after.applied_main_event);
  // Positions are a separate map from the one checked above, so the Event's presence there is
  // tested rather than assumed.
  if (after == main.acceptance_positions.end())
    return fail(invalid("sync receipt after Event has no canonical position"));
  // Without an earlier main Event there is no starting position, so any after Event on canonical
  // history will do.
  if (!receipt.before || !receipt.before->applied_main_event) return ok();
  const auto before = main.acceptance_positions.find(*receipt.before->applied_main_event);
  if (before == main.acceptance_positions.end())
    return fail(invalid("sync receipt before Event has no canonical position"));
  // The advance must be strict: from position 3 to 5 passes, while 5 to 5 and 5 to 3 are refused.
  // A sync that stays on the same Event passes only when it is marked as already applied.
  if (before->second >= after->second) return fail(invalid("sync receipt does not advance canonical acceptance order"));
  return ok();
}

}  // namespace quorl::working_copy
