/*
 * Keeps local-operation receipts on disk as one private file per record, inside a locked namespace
 * directory under the control directory. Work starts with `lock_namespace`; `locate_records` then
 * finds a key's files, in the flat root or in a shard, and the load functions read and check them.
 * `publish_record` writes a staging file in tmp, flushes it, links it under its final name without
 * replacing anything and reads it back. `remove_pending` drops a pending record. A
 * `LockedNamespace` carries the chain of directory handles that led to it, so a directory moved or
 * replaced on the way is reported as a changed source.
 */
#include "local_operation/storage.hpp"

#include <cerrno>

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "idempotency/idempotency.hpp"
#include "local_operation/storage_detail.hpp"
#include "unix_fs/os_path.hpp"
#include "unix_fs/status.hpp"

namespace quorl::local_operation {

using error::Error;
using error::OsError;

namespace {

// Creation and reclaiming of staging files both go by this prefix; if the two differed, abandoned
// staging files would no longer be found by it.
constexpr std::string_view kStagingPrefix = ".local-operation-";

// Compares the whole mode word, so type and permission bits must match together: a directory of
// mode 0750, or one of mode 0700 with the sticky bit added, fails just as a plain file does.
bool is_exact_directory(const struct stat& st) { return st.st_mode == (S_IFDIR | kDirectoryMode); }


}  // namespace

// Path texts serve here for error reports; files and directories are opened, linked and removed
// through handles and entry names.
std::string ControlDirectory::namespace_path() const { return join_raw(path, kNamespaceName); }

std::string join_raw(std::string_view dir, std::string_view name) { return unix_fs::join_path(dir, name); }

// Opens the namespace directory, creating it on request, and returns it unlocked. An absent
// directory is an empty optional when `create` is false, not an error, so a reader can treat it as
// holding no records.
Result<std::optional<unix_fs::DirFd>> open_local_operations_directory(const ControlDirectory& control,
                                                                      bool create) {
  const std::string path = control.namespace_path();
  auto opened = control.handle.open_dir_no_xdev(kNamespaceName);
  if (!opened && opened.error().is(ENOENT)) {
    if (!create) return std::optional<unix_fs::DirFd>();
    auto created = control.handle.create_dir(kNamespaceName, kDirectoryMode);
    std::string_view action = "open new local-operation directory";
    if (!created) {
      // Losing the race to create the directory is no failure: the other process's directory is
      // opened and must pass the same checks below. Only the wording of a later open error
      // differs.
      if (!created.error().already_exists()) {
        return fail(Error::io("create local-operation directory", path, std::move(created).error()));
      }
      action = "open concurrently created local-operation directory";
    }
    opened = control.handle.open_dir_no_xdev(kNamespaceName);
    if (!opened) return fail(Error::io(action, path, std::move(opened).error()));
  } else if (!opened && unix_fs::is_resource_exhaustion(opened.error())) {
    // Running out of descriptors or the like says nothing about the directory itself, so it is
    // reported as an I/O error and not as an invalid repository.
    return fail(Error::io("open local-operation directory", path, std::move(opened).error()));
  } else if (!opened) {
    return fail(Error::invalid_repository(
        path, format("local-operation namespace must be a real no-follow directory: {}", opened.error().to_string())));
  }
  auto st = opened->stat();
  if (!st) return fail(Error::io("inspect local-operation directory", path, std::move(st).error()));
  if (!is_exact_directory(*st)) {
    return fail(Error::invalid_repository(path, "local-operation namespace must be a mode-0700 directory"));
  }
  // The handle stays on the directory that was opened even if its name is moved or reused, so the
  // name is looked up again and must still lead to that same directory.
  auto same = control.handle.entry_matches_dir(kNamespaceName, *opened);
  if (!same) return fail(Error::io("verify local-operation directory", path, std::move(same).error()));
  if (!*same) return fail(Error::source_changed(path));
  // Flushes the control directory, which holds the namespace's name, even when the namespace
  // already existed: another process may have created it without having flushed that name yet.
  if (create) {
    auto synced = control.handle.sync();
    if (!synced) return fail(Error::io("sync local-operation directory publication", path, std::move(synced).error()));
  }
  return std::optional<unix_fs::DirFd>(std::move(*opened));
}

namespace detail {

// Opens the namespace, takes its exclusive lock and then repeats the mode and identity checks. The
// caller supplies the error wording for the steps from the lock onward.
Result<std::optional<LockedNamespace>> lock_root(const ControlDirectory& control, bool create,
                                                 const LockTexts& texts) {
  auto opened = QUORL_TRY(open_local_operations_directory(control, create));
  if (!opened) return std::optional<LockedNamespace>();
  const std::string path = control.namespace_path();
  auto locked = opened->lock_exclusive();
  if (!locked) return fail(Error::io(texts.lock, path, std::move(locked).error()));
  // Waiting for the lock can take any length of time, so what was checked at opening may no longer
  // hold. A lock on a directory that has lost its name would not exclude a process that opens the
  // one now under that name.
  auto st = opened->stat();
  if (!st) return fail(Error::io(texts.inspect, path, std::move(st).error()));
  if (!is_exact_directory(*st)) return fail(Error::invalid_repository(path, std::string(texts.changed_mode)));
  auto same = control.handle.entry_matches_dir(kNamespaceName, *opened);
  if (!same) return fail(Error::io(texts.verify, path, std::move(same).error()));
  if (!*same) return fail(Error::source_changed(path));
  // The root's chain has a single step, from the control directory to the namespace;
  // `open_record_directory` adds one step per level below it.
  LockedNamespace root{path, {DirectoryStep{control.handle, std::string(kNamespaceName), *opened}}, *opened};
  return std::optional<LockedNamespace>(std::move(root));
}

}  // namespace detail

// The entry point for work on receipts. The format is checked before anything is opened, so an
// older repository is refused without gaining a namespace directory, and it is refused for reading
// too.
Result<std::optional<LockedNamespace>> lock_namespace(const ControlDirectory& control, bool create) {
  if (control.format < kFirstReceiptFormat) {
    return fail(Error::repository_upgrade_required(control.format, kFirstReceiptFormat));
  }
  static constexpr detail::LockTexts kTexts{
      "lock local-operation directory", "inspect locked local-operation directory",
      "local-operation namespace changed mode or type while being locked", "verify locked local-operation directory"};
  return detail::lock_root(control, create, kTexts);
}

// Walks the chain from the namespace down to `dir` and requires that every directory still has the
// exact mode and is still the entry its parent names. A shard has three steps: control to
// namespace, namespace to shard root, shard root to shard. The answer holds for the moment of the
// check, which is why callers repeat it around their work. Errors carry the innermost path,
// whichever step failed.
Result<void> verify_record_directory(const LockedNamespace& dir) {
  for (const DirectoryStep& step : dir.chain) {
    auto st = step.dir.stat();
    if (!st) return fail(Error::io("inspect local-operation directory", dir.path, std::move(st).error()));
    if (!is_exact_directory(*st)) {
      return fail(Error::invalid_repository(dir.path, "local-operation directories must remain real mode-0700 directories"));
    }
    auto same = step.parent.entry_matches_dir(step.name, step.dir);
    if (!same) return fail(Error::io("verify local-operation directory identity", dir.path, std::move(same).error()));
    if (!*same) return fail(Error::source_changed(dir.path));
  }
  return ok();
}

// Opens one directory level below `parent`, creating it on request, and returns it with its own
// chain. The parent is verified first, so that nothing is created inside a directory that has been
// moved away.
Result<std::optional<LockedNamespace>> open_record_directory(const LockedNamespace& parent,
                                                             std::string_view name, bool create) {
  QUORL_CHECK(verify_record_directory(parent));
  const std::string path = join_raw(parent.path, name);
  auto opened = parent.dir.open_dir_no_xdev(name);
  if (!opened) {
    if (unix_fs::is_resource_exhaustion(opened.error()))
      return fail(Error::io("open local-operation directory", path, std::move(opened).error()));
    // Only a missing entry may lead to creation. Any other refusal means that something unsuitable
    // holds the name, and it is left untouched.
    if (!opened.error().is(ENOENT)) {
      return fail(Error::invalid_repository(
          path, format("local-operation layout requires a real no-follow same-mount directory: {}",
                       opened.error().to_string())));
    }
    if (!create) return std::optional<LockedNamespace>();
    auto created = parent.dir.create_dir(name, kDirectoryMode);
    if (!created && !created.error().already_exists()) {
      return fail(Error::io("create local-operation shard directory", path, std::move(created).error()));
    }
    opened = parent.dir.open_dir_no_xdev(name);
    if (!opened) return fail(Error::io("open new local-operation shard directory", path, std::move(opened).error()));
  }
  LockedNamespace child{path, parent.chain, *opened};
  child.chain.push_back(DirectoryStep{parent.dir, std::string(name), *opened});
  // Covers the new step and, once more, the parent's steps. The mode of the directory just opened
  // is checked here for the first time.
  QUORL_CHECK(verify_record_directory(child));
  if (create) {
    // Whether or not it was new: a directory another process created may not
    // be durable yet, and a record is about to be published inside it.
    auto synced = child.dir.sync();
    if (!synced) return fail(Error::io("sync local-operation shard directory", path, std::move(synced).error()));
    // The child's flush covers its own contents; its name lives in the parent, so the parent needs
    // a flush as well.
    synced = parent.dir.sync();
    if (!synced) return fail(Error::io("sync local-operation shard publication", parent.path, std::move(synced).error()));
  }
  return std::optional<LockedNamespace>(std::move(child));
}

// Goes down two levels, the shard root and then a directory named after the first two hex digits
// of the identifier. An identifier whose first byte is 0xa7 belongs in "a7", so there are at most
// 256 shards. Without `create`, either level being absent gives an empty optional.
Result<std::optional<LockedNamespace>> shard_directory(const ControlDirectory& control,
                                                       const LockedNamespace& root,
                                                       const LocalOperationId& id, bool create) {
  auto v2 = QUORL_TRY(open_record_directory(root, kShardRootName, create));
  if (!v2) return std::optional<LockedNamespace>();
  // Reached only when the shard root exists. A lookup in an older repository without one has
  // already returned empty, while a shard root found there contradicts the repository's format.
  if (control.format < kShardedFormat) {
    return fail(Error::invalid_repository(control.namespace_path(),
                                          "sharded local-operation layout requires repository format 14"));
  }
  return open_record_directory(*v2, id.hex().substr(0, 2), create);
}

// Looks up the two names the identifier can have in this directory and reports those present. Both
// may be set at once, and neither file is opened, so a name found here still has to pass a load.
Result<RecordNames> record_names_for(const LockedNamespace& dir, const LocalOperationId& id) {
  RecordNames names;
  for (auto state : {LocalOperationRecordState::Pending, LocalOperationRecordState::Completed}) {
    std::string name = record_name(state, id);
    auto st = dir.dir.lstat(name);
    if (!st) {
      if (st.error().is(ENOENT)) continue;
      return fail(Error::io("inspect exact local-operation record", join_raw(dir.path, name), std::move(st).error()));
    }
    (state == LocalOperationRecordState::Pending ? names.pending : names.completed) = std::move(name);
  }
  return names;
}

// Finds the one directory that holds the identifier's records: the root itself in the flat layout,
// or its shard. Both places are searched even when the first has a match, since a key present in
// both has to be noticed. Empty means that no record exists for the key.
Result<std::optional<LocatedRecords>> locate_records(const ControlDirectory& control,
                                                     const LockedNamespace& root,
                                                     const LocalOperationId& id) {
  RecordNames flat = QUORL_TRY(record_names_for(root, id));
  std::optional<LocatedRecords> sharded;
  // Passes false for `create`, so that a lookup never makes shard directories.
  auto shard = QUORL_TRY(shard_directory(control, root, id, false));
  if (shard) {
    RecordNames names = QUORL_TRY(record_names_for(*shard, id));
    if (names.any()) sharded = LocatedRecords{std::move(*shard), std::move(names)};
  }
  if (!flat.any()) return sharded;
  // The states do not matter: a flat pending record beside a sharded completed one is refused too,
  // because neither layout is given precedence.
  if (sharded) {
    return fail(Error::invalid_repository(control.namespace_path(),
                                          "one local-operation key occurs in both legacy and sharded layouts"));
  }
  return std::optional<LocatedRecords>(LocatedRecords{root, std::move(flat)});
}

namespace {

// Reads one record and accepts it only if the file kept still during the read, still has its name,
// decodes, and is the record its name promises. With `verify_directory` the directory chain is
// checked both before and after.
Result<LoadedRecord> load_record(const LockedNamespace& dir, std::string_view name,
                                 LocalOperationRecordState expected_state, const LocalOperationId& expected_id,
                                 bool verify_directory) {
  if (verify_directory) QUORL_CHECK(verify_record_directory(dir));
  const std::string path = join_raw(dir.path, name);
  auto file = dir.dir.open_regular(name);
  if (!file && unix_fs::is_resource_exhaustion(file.error()))
    return fail(Error::io("open local-operation record", path, std::move(file).error()));
  if (!file) {
    return fail(Error::invalid_repository(
        path, format("cannot open local-operation record as a regular no-follow file: {}", file.error().to_string())));
  }
  auto before = file->stat();
  if (!before) return fail(Error::io("inspect local-operation record", path, std::move(before).error()));
  const auto size = static_cast<std::uint64_t>(before->st_size);
  // The length is bounded before the buffer is allocated: from 120 bytes, the fixed overhead, up
  // to 5,243,384. A file of absurd size therefore costs no memory. The mode must match exactly, as
  // it must for directories.
  if (before->st_mode != (S_IFREG | kRecordMode) || size < kRecordOverheadBytes || size > kMaxRecordBytes) {
    return fail(Error::invalid_repository(path, "local-operation record has invalid type, mode, or length"));
  }
  // One byte more than the file's length, so a file that grew is noticed.
  std::string bytes(size + 1, '\0');
  auto read = file->pread(bytes, 0);
  if (!read) return fail(Error::io("read local-operation record", path, std::move(read).error()));
  auto after = file->stat();
  if (!after) return fail(Error::io("reinspect local-operation record", path, std::move(after).error()));
  // For a file of 500 bytes the buffer has 501: a read of 501 shows that it grew and one of 499
  // that it shrank. Comparing the two statuses catches a change that left the length alone.
  if (!unix_fs::same_status(*before, *after) || *read != size) return fail(Error::source_changed(path));
  bytes.resize(size);
  // The statuses speak for the open file only. Its name may have been given to another file in the
  // meantime, and then these bytes are no longer what the name holds.
  auto same = dir.dir.entry_matches_file(name, *file);
  if (!same) return fail(Error::io("verify local-operation record identity", path, std::move(same).error()));
  if (!*same) return fail(Error::source_changed(path));
  auto record = LocalOperationRecord::decode(bytes);
  if (!record) return fail(Error::invalid_repository(path, std::move(record).error()));
  // A record can be valid in itself and still sit under the wrong name, for instance a pending
  // record copied to a completed name or to that of another identifier.
  if (record->state() != expected_state || record->operation_id() != expected_id) {
    return fail(Error::invalid_repository(path, "local-operation record does not match its canonical file name"));
  }
  if (verify_directory) QUORL_CHECK(verify_record_directory(dir));
  // The file stays open in the result, so that `remove_pending` can later tell whether the name
  // still leads to the file that was read.
  return LoadedRecord{std::move(*record), std::string(name), std::move(*file)};
}

}  // namespace

Result<LoadedRecord> load_record_file(const LockedNamespace& dir, std::string_view name,
                                      LocalOperationRecordState expected_state,
                                      const LocalOperationId& expected_id) {
  return load_record(dir, name, expected_state, expected_id, true);
}

// Leaves the directory chain unchecked, so a caller going through a listing must call
// `verify_record_directory` itself, around the whole pass. In a shard, whose chain has three
// steps, loading 1,000 records through `load_record_file` would check 6,000 steps.
Result<LoadedRecord> load_listed_record_file(const LockedNamespace& dir, std::string_view name,
                                             LocalOperationRecordState expected_state,
                                             const LocalOperationId& expected_id) {
  return load_record(dir, name, expected_state, expected_id, false);
}

// Empty when no pending name was found. A name that was found but has since gone is an error, not
// an empty result.
Result<std::optional<LoadedRecord>> load_pending_for(const LocatedRecords& located, const LocalOperationId& id) {
  if (!located.names.pending) return std::optional<LoadedRecord>();
  auto loaded = QUORL_TRY(
      load_record_file(located.directory, *located.names.pending, LocalOperationRecordState::Pending, id));
  return std::optional<LoadedRecord>(std::move(loaded));
}

// Decides whether a stored record may answer the requested one. The first two mismatches are
// faults of the repository, as the identifier follows from the key; only the last is the caller's
// conflict, a key reused for another command or request.
Result<void> require_same_request(const ControlDirectory& control, const LocalOperationRecord& stored,
                                  const LocalOperationRecord& requested) {
  if (stored.operation_id() != requested.operation_id()) {
    return fail(Error::invalid_repository(control.namespace_path(),
                                          "local-operation record resolved under the wrong operation ID"));
  }
  if (stored.idempotency_key() != requested.idempotency_key()) {
    return fail(Error::invalid_repository(control.namespace_path(),
                                          "local-operation ID collision resolved to another idempotency key"));
  }
  // The request text is compared as well as its digest, so equality does not rest on the hash
  // alone. The family counts too: the same request bytes under another command are a conflict.
  const bool same = stored.command_family() == requested.command_family() &&
                    stored.request_digest() == requested.request_digest() &&
                    stored.canonical_request() == requested.canonical_request();
  return idempotency::require_same_request(
      same, [&] { return Error::repository_idempotency_key_conflict(requested.idempotency_key()); });
}

// Does its work as far as it can and reports nothing: a tmp directory that cannot be opened, or a
// file that cannot be removed, must not stop the operation that called it.
void reclaim_abandoned_staging(const ControlDirectory& control) {
  auto tmp = control.handle.open_dir(kStagingDirName);
  if (!tmp) return;
  // Every record is staged under the namespace's lock, which the caller
  // holds: a staging record now in tmp is one a failed or crashed writer
  // left, whoever it was.
  (void)unix_fs::reclaim_abandoned(*tmp, kStagingPrefix, unix_fs::PrivateKind::LockedFile);
  (void)unix_fs::reclaim_abandoned(*tmp, {}, unix_fs::PrivateKind::File);
}

Result<StagingFile> create_staging_file(const unix_fs::DirFd& tmp, std::string_view tmp_path) {
  // Publication links this very file under the record's name, so the mode given here becomes the
  // published record's mode, and `load_record` accepts no other.
  auto created = unix_fs::create_private_file(tmp, kStagingPrefix, kRecordMode);
  if (created) return std::move(*created);
  if (created.error().exhausted())
    return fail(Error::invalid_repository(std::string(tmp_path), "could not allocate a unique local-operation staging record"));
  return fail(Error::io("create local-operation staging record", std::string(tmp_path), std::move(created).error().error));
}

// Unlinking goes by name, so the name is first checked against the open staging file; a different
// file found there is left in place and reported as a changed source.
Result<void> remove_staging_file(const unix_fs::DirFd& tmp, std::string_view tmp_path, const StagingFile& staging) {
  auto same = tmp.entry_matches_file(staging.name, staging.file);
  if (!same) return fail(Error::io("verify local-operation staging record", std::string(tmp_path), std::move(same).error()));
  if (!*same) return fail(Error::source_changed(join_raw(tmp_path, staging.name)));
  auto removed = tmp.unlink_file(staging.name);
  if (!removed) return fail(Error::io("remove local-operation staging record", std::string(tmp_path), std::move(removed).error()));
  // No flush of tmp: a staging name that a power cut brings back is what a
  // writer stopped before its removal leaves, a private file that the next
  // prepare reclaims under the namespace's lock, whose removal takes nothing
  // from a published record (its own name holds it).
  return ok();
}

// Publishes `record` under its canonical name, or returns the record already there as `Existing`.
// An existing record matches in state and identifier only: its request or result may differ from
// those passed in, so the caller has to compare, as `require_same_request` does for the request.
Result<PublishOutcome> publish_record(const ControlDirectory& control, const LockedNamespace& target,
                                      const LocalOperationRecord& record) {
  auto valid = record.validate();
  if (!valid) return fail(Error::invalid_argument(std::move(valid).error()));
  QUORL_CHECK(verify_record_directory(target));
  const std::string name = record_name(record.state(), record.operation_id());
  const std::string path = join_raw(target.path, name);
  auto load_existing = [&]() -> Result<PublishOutcome> {
    auto loaded = QUORL_TRY(load_record_file(target, name, record.state(), record.operation_id()));
    return PublishOutcome{PublishKind::Existing, std::move(loaded)};
  };

  // Spares the staging work when the record is already there. It settles nothing for good, since
  // the name can appear right after; the link below, which never replaces, decides.
  auto present = target.dir.lstat(name);
  if (present) return load_existing();
  if (!present.error().is(ENOENT)) {
    return fail(Error::io("inspect local-operation publication target", path, std::move(present).error()));
  }

  const std::string tmp_path = join_raw(control.path, kStagingDirName);
  auto tmp = control.handle.open_dir(kStagingDirName);
  if (!tmp) return fail(Error::io("open local-operation staging directory", tmp_path, std::move(tmp).error()));
  StagingFile staging = QUORL_TRY(create_staging_file(*tmp, tmp_path));
  // From here on a failure removes the staging file, whose name nothing
  // reads, and reports the failure that caused it; a removal that fails in
  // turn leaves the file to the reclaiming of abandoned staging files once
  // this process is gone.
  auto abandon = [&](Error e) -> Result<PublishOutcome> {
    (void)remove_staging_file(*tmp, tmp_path, staging);
    return fail(std::move(e));
  };
  auto written = staging.file.write_all(record.encode());
  if (!written) return abandon(Error::io("write local-operation staging record", tmp_path, std::move(written).error()));
  // The bytes must be flushed before the link gives them a record name. Otherwise a power cut
  // could leave the name on a file with missing contents, which every later load would refuse.
  auto synced = staging.file.sync();
  if (!synced) return abandon(Error::io("sync local-operation staging record", tmp_path, std::move(synced).error()));

  auto linked = unix_fs::DirFd::publish_open_file_noreplace(staging.file, target.dir, name);
  if (!linked) {
    if (linked.error().already_exists()) {
      // Another writer took the name after the check above. Unlike in `abandon`, a failed removal
      // is reported here, as there is no earlier error to pass on.
      QUORL_CHECK(remove_staging_file(*tmp, tmp_path, staging));
      return load_existing();
    }
    return abandon(Error::io("publish local-operation record", path, std::move(linked).error()));
  }

  // Reads the record back through its name, with all the checks of an ordinary load. From here on
  // a failure removes the staging name only: the record's own name stays, so an error does not
  // mean that nothing was published, and a later call can find the record as existing.
  auto published = load_record_file(target, name, record.state(), record.operation_id());
  if (!published) return abandon(std::move(published).error());
  if (published->record != record) {
    return abandon(Error::invalid_repository(control.namespace_path(),
                                             "published local-operation record changed before verification"));
  }
  // The name holds the staging file, whose bytes were flushed before the
  // link made it, unless something put another file there since: only such
  // a file needs a flush of its own before its name is made durable.
  auto found = published->file.stat();
  if (!found) return abandon(Error::io("inspect published local-operation record", path, std::move(found).error()));
  auto staged = staging.file.stat();
  if (!staged) return abandon(Error::io("inspect local-operation staging record", tmp_path, std::move(staged).error()));
  if (unix_fs::EntryId::of(*found) != unix_fs::EntryId::of(*staged)) {
    auto flushed = published->file.sync();
    if (!flushed) return abandon(Error::io("sync published local-operation record", path, std::move(flushed).error()));
  }
  // Makes the new name durable before `Published` is returned. A caller may then act on the
  // record, for instance by removing the pending one, which would lose the operation if the
  // completed name could still vanish.
  auto dir_synced = target.dir.sync();
  if (!dir_synced) {
    return abandon(Error::io("sync local-operation record publication", target.path, std::move(dir_synced).error()));
  }
  // Last, because the identity check above needs the staging file and the failures before this
  // point remove it through `abandon`. An error here comes after the record is already durable.
  QUORL_CHECK(remove_staging_file(*tmp, tmp_path, staging));
  return PublishOutcome{PublishKind::Published, std::move(*published)};
}

// Removes a pending record that was loaded earlier. Whether a completed record has taken its place
// is not checked here; the caller must have made sure of that.
Result<void> remove_pending(const LockedNamespace& dir, const LoadedRecord& pending,
                            const PendingRemovalTexts& texts) {
  QUORL_CHECK(verify_record_directory(dir));
  // A completed record holds the result that retries return, so it must never be removed by this
  // path.
  if (pending.record.state() != LocalOperationRecordState::Pending) {
    return fail(Error::invalid_repository(dir.path, "attempted to clean a non-pending local-operation record"));
  }
  const std::string path = join_raw(dir.path, pending.name);
  // The record was loaded some time ago; only the file that was read then may be removed, not one
  // that has since taken its name.
  auto same = dir.dir.entry_matches_file(pending.name, pending.file);
  if (!same) return fail(Error::io("verify pending local-operation cleanup", dir.path, std::move(same).error()));
  if (!*same) return fail(Error::source_changed(path));
  auto removed = dir.dir.unlink_file(pending.name);
  if (!removed) {
    return fail(Error::io(texts.remove, dir.path, std::move(removed).error()));
  }
  // Without this flush a power cut could bring the pending name back. If the flush fails, the name
  // is already gone from the running system although an error is returned.
  auto synced = dir.dir.sync();
  if (!synced) return fail(Error::io(texts.sync, dir.path, std::move(synced).error()));
  return ok();
}

}  // namespace quorl::local_operation
