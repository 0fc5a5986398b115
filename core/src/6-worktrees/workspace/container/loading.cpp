/*
 * Opens a Workspace container as a set of held handles, keeps proving that those handles still
 * match their names, and rewrites its record. The loaders go through `load_by_id`, which opens and
 * proves the container by name; `open_container` then reads the record and the root, and
 * `check_record_against_history` compares the record with its Run. `open_workspace_with_history`
 * stops before that last step, and `check_loaded_workspace` supplies it. The handles kept in a
 * LoadedWorkspace are what `verify_loaded_identity` later compares with the names.
 * `replace_record` works from the container handle alone and leaves a LoadedWorkspace as it was,
 * its record handle still on the old file.
 */
#include "workspace/container/loading.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "base/encoding.hpp"
#include "base/text_format.hpp"
#include "checkpoint/tree/entries.hpp"
#include "error/error.hpp"
#include "ledger/replay/descent.hpp"
#include "repository/paths.hpp"
#include "repository/repository.hpp"
#include "unix_fs/os_path.hpp"
#include "unix_fs/status.hpp"
#include "workspace/directories.hpp"

namespace quorl::workspace {

using error::Error;

namespace {


// The refusal of a read-side step that failed with `cause`: the I/O failure
// it is when descriptors or memory ran out, a fault of the Workspace state
// (`reason` followed by the cause) otherwise.
Error step_failure(const error::OsError& cause, std::string_view action, std::string_view path,
                   const WorkspaceId& workspace, std::string_view reason) {
  // Running out of descriptors or memory says nothing about the Workspace, so it must not be
  // reported as a damaged one. Other causes do count against it: a container without its record
  // ends as InvalidWorkspace, while a missing container is caught earlier in `load_by_id` as not
  // found.
  if (unix_fs::is_resource_exhaustion(cause)) return Error::io(action, std::string(path), cause);
  return Error::invalid_workspace(workspace, std::string(reason) + cause.to_string());
}

// The entry `name` of `parent` is the directory `dir`: Io `action` at
// `inspect_path` when it cannot be inspected, SourceChanged at
// `changed_path` when it is anything else.
Result<void> reverify_dir(const unix_fs::DirFd& parent, std::string_view name, const unix_fs::DirFd& dir,
                          std::string_view action, std::string_view inspect_path, std::string_view changed_path) {
  // The comparison has two ways to fail: an error means the entry could not be inspected, false
  // means it was inspected and is something else. They need separate tests, because the first is
  // reported with its cause at `inspect_path` and the second as a change at `changed_path`.
  auto same = parent.entry_matches_dir(name, dir);
  if (!same) return fail(Error::io(action, std::string(inspect_path), std::move(same).error()));
  if (!*same) return fail(Error::source_changed(std::string(changed_path)));
  return ok();
}

// The same for the regular file `file`.
Result<void> reverify_file(const unix_fs::DirFd& parent, std::string_view name, const unix_fs::File& file,
                           std::string_view action, std::string_view inspect_path, std::string_view changed_path) {
  auto same = parent.entry_matches_file(name, file);
  if (!same) return fail(Error::io(action, std::string(inspect_path), std::move(same).error()));
  if (!*same) return fail(Error::source_changed(std::string(changed_path)));
  return ok();
}

// A null `history` selects the lookup through the repository, which relies on the history lock the
// caller holds; otherwise the snapshot already loaded answers.
Result<ledger::RunView> run_of(const repository::Repository& repo, const history::RunId& run,
                               const ledger::LockedHistorySnapshot* history) {
  if (history) return history->show_run(run);
  return ledger::show_run_locked(repo, run);
}

// Declared here because `load_by_id` calls it before its definition further down. Both unnamed
// namespace blocks of this source file are the same namespace, so that definition is the one
// declared here.
Result<LoadedWorkspace> open_container(const WorkspaceId& workspace, std::string container_path,
                                       unix_fs::DirFd container);
Result<void> check_record_against_history(const repository::Repository& repo, const LoadedWorkspace& loaded,
                                          const ledger::LockedHistorySnapshot* history);

// With `checked` false the record's Checkpoints are left for
// check_loaded_workspace to judge.
Result<LoadedWorkspace> load_by_id(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                   const unix_fs::DirFd& workspaces, const WorkspaceId& workspace,
                                   const ledger::LockedHistorySnapshot* history, bool checked = true) {
  const std::string name = workspace.to_string();
  std::string container_path = workspace_container_path(repo.control_path, workspace);
  auto container = workspaces.open_dir_no_xdev(name);
  // Only ENOENT means that the Workspace does not exist. A link or a plain file under the name
  // gives another cause and is refused as invalid, so a caller cannot mistake a damaged entry for
  // a free ID.
  if (!container && container.error().is(ENOENT)) return fail(Error::workspace_not_found(workspace));
  if (!container)
    return fail(step_failure(container.error(), "open Workspace directory", container_path, workspace,
                             "cannot open " + encoding::utf8_lossy(container_path) + " as a no-follow directory: "));
  // Opening and checking are two steps, so the name could have been given to another directory in
  // between. Comparing it with the open handle ties the later reads, which go through the handle,
  // to the ID that was asked for.
  auto same = workspaces.entry_matches_dir(name, *container);
  if (!same)
    return fail(step_failure(same.error(), "verify Workspace directory identity", container_path, workspace,
                             "cannot verify Workspace directory identity: "));
  if (!*same) return fail(Error::source_changed(container_path));
  // The unchecked path uses neither `lock` nor `history`. It still makes the container, record and
  // root checks; only the comparison with the Run is left out.
  if (!checked) return open_container(workspace, std::move(container_path), std::move(*container));
  return load_workspace_from_container_inner(repo, lock, workspace, std::move(container_path),
                                             std::move(*container), history);
}

}  // namespace

Result<LoadedWorkspace> load_workspace(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                       const unix_fs::DirFd& workspaces, const WorkspaceId& workspace) {
  return load_by_id(repo, lock, workspaces, workspace, nullptr);
}

Result<LoadedWorkspace> load_workspace_with_history(const repository::Repository& repo,
                                                    const ledger::HistoryLock& lock,
                                                    const unix_fs::DirFd& workspaces, const WorkspaceId& workspace,
                                                    const ledger::LockedHistorySnapshot& history) {
  return load_by_id(repo, lock, workspaces, workspace, &history);
}

// Until `check_loaded_workspace` succeeds, the base and last Checkpoints in the result are just
// what the record says: they need not match the Run or each other.
Result<LoadedWorkspace> open_workspace_with_history(const repository::Repository& repo,
                                                    const ledger::HistoryLock& lock,
                                                    const unix_fs::DirFd& workspaces, const WorkspaceId& workspace,
                                                    const ledger::LockedHistorySnapshot& history) {
  return load_by_id(repo, lock, workspaces, workspace, &history, false);
}

Result<void> check_loaded_workspace(const repository::Repository& repo, const LoadedWorkspace& loaded,
                                    const ledger::LockedHistorySnapshot& history) {
  return check_record_against_history(repo, loaded, &history);
}

Result<ReadRecord> read_record(const unix_fs::DirFd& container, std::string_view container_path,
                               const WorkspaceId& workspace) {
  const std::string path = unix_fs::join_path(container_path, kRecordName);
  // The file is opened once, and status, bytes and identity are all taken from this handle, so
  // replacing the name midway cannot mix two files into one answer.
  auto file = container.open_regular(kRecordName);
  if (!file)
    return fail(step_failure(file.error(), "open Workspace record", path, workspace,
                             "cannot open Workspace record as a no-follow regular file: "));
  auto first = file->stat();
  if (!first)
    return fail(step_failure(first.error(), "inspect Workspace record", path, workspace,
                             "cannot inspect Workspace record: "));
  // Judged before reading, so a file of the wrong size or mode is refused as invalid. A size that
  // only becomes wrong after this point is a concurrent change and is reported as SourceChanged
  // below.
  if ((first->st_mode & 0777) != kRecordMode || first->st_size != static_cast<off_t>(kRecordBytes))
    return fail(Error::invalid_workspace(
        workspace, format("Workspace record must be a mode 0600 file of exactly {} bytes", kRecordBytes)));
  // The limit is one byte above the expected size so that growth shows: a record extended after
  // the first inspection can yield 155 bytes, which fails the test for 154 below, where a limit of
  // 154 would cut it to a normal length.
  auto bytes = file->read_up_to(kRecordBytes + 1, kRecordBytes);
  if (!bytes)
    return fail(step_failure(bytes.error(), "read Workspace record", path, workspace, "cannot read Workspace record: "));
  auto second = file->stat();
  if (!second)
    return fail(step_failure(second.error(), "reinspect Workspace record", path, workspace,
                             "cannot reinspect Workspace record: "));
  // Equal status before and after the read shows that the bytes belong to one state of the file.
  // The byte count is tested as well, because a short read can happen without the status changing.
  if (!unix_fs::same_status(*first, *second) || bytes->size() != kRecordBytes)
    return fail(Error::source_changed(path));
  auto same = container.entry_matches_file(kRecordName, *file);
  if (!same)
    return fail(step_failure(same.error(), "verify Workspace record identity", path, workspace,
                             "cannot verify Workspace record identity: "));
  if (!*same) return fail(Error::source_changed(path));
  // Decoding comes last so that a record caught in the middle of a change is reported as changed,
  // not as malformed.
  auto record = WorkspaceRecord::decode(*bytes);
  if (!record) return fail(Error::invalid_workspace(workspace, "invalid Workspace record: " + record.error()));
  return ReadRecord{std::move(*file), std::move(*record)};
}

Result<LoadedWorkspace> load_workspace_from_container_inner(const repository::Repository& repo,
                                                            const ledger::HistoryLock& lock,
                                                            const WorkspaceId& workspace, std::string container_path,
                                                            unix_fs::DirFd container,
                                                            const ledger::LockedHistorySnapshot* history) {
  (void)lock;  // held by the caller for as long as the answer is relied on
  // The container handle and its path are moved into the opening step. If the comparison with
  // history then fails, `loaded` is destroyed and its handles go with it.
  LoadedWorkspace loaded = QUORL_TRY(open_container(workspace, std::move(container_path), std::move(container)));
  QUORL_CHECK(check_record_against_history(repo, loaded, history));
  return loaded;
}

namespace {

// The container's checks, its record and its root, up to the Run.
Result<LoadedWorkspace> open_container(const WorkspaceId& workspace, std::string container_path,
                                       unix_fs::DirFd container) {
  QUORL_CHECK(require_private_directory(container, workspace, container_path));
  auto names = container.list_names_bounded(SIZE_MAX);
  if (!names)
    return fail(step_failure(names.error(), "enumerate Workspace container", container_path, workspace,
                             "cannot enumerate Workspace container: "));
  // Vectors compare element by element, so this relies on the names arriving in byte order:
  // `record` precedes `root` because `e` sorts before `o`. A missing name, an extra one such as a
  // leftover `record.bak`, or an empty directory makes the lists differ.
  if (*names != std::vector<std::string>{std::string(kRecordName), std::string(kRootName)})
    return fail(Error::invalid_workspace(workspace, "Workspace container must contain exactly `record` and `root`"));

  ReadRecord read = QUORL_TRY(read_record(container, container_path, workspace));
  const WorkspaceRecord& record = read.record;
  // The directory name and the record must agree; otherwise a record copied from another container
  // would bring that Workspace's Run and Checkpoints in under this ID.
  if (record.workspace_id != workspace)
    return fail(Error::invalid_workspace(workspace, format("Workspace record identifies {}, not directory {}",
                                                           record.workspace_id.to_string(), workspace.to_string())));

  const std::string root_path = unix_fs::join_path(container_path, kRootName);
  auto root = container.open_dir_no_xdev(kRootName);
  if (!root)
    return fail(step_failure(root.error(), "open Workspace root", root_path, workspace,
                             "cannot open Workspace root as a no-follow directory: "));
  auto same = container.entry_matches_dir(kRootName, *root);
  if (!same)
    return fail(step_failure(same.error(), "verify Workspace root identity", root_path, workspace,
                             "cannot verify Workspace root identity: "));
  if (!*same) return fail(Error::source_changed(root_path));

  // `record` refers into `read`, and only `read.file` is moved out, so the IDs copied from
  // `record` stay valid. `path` is the root's path, not the container's, which matters to callers
  // that build messages or paths from it.
  return LoadedWorkspace{
      .path = root_path,
      .workspace_id = record.workspace_id,
      .run_id = record.run,
      .base_checkpoint_id = record.base_checkpoint,
      .last_checkpoint_id = record.last_checkpoint,
      .container = std::move(container),
      .root = std::move(*root),
      .record_file = std::move(read.file),
  };
}

// The record's base is the Run's, and its last Checkpoint descends from it.
Result<void> check_record_against_history(const repository::Repository& repo, const LoadedWorkspace& loaded,
                                          const ledger::LockedHistorySnapshot* history) {
  const WorkspaceId& workspace = loaded.workspace_id;
  const ledger::RunView run = QUORL_TRY(run_of(repo, loaded.run_id, history));
  // Tested before the descent, so the base used as the starting point there is known to be the
  // Run's own.
  if (loaded.base_checkpoint_id != run.base_checkpoint_id)
    return fail(Error::invalid_workspace(
        workspace, format("recorded base Checkpoint {} differs from Run {} base {}",
                          loaded.base_checkpoint_id.to_string(), loaded.run_id.to_string(),
                          run.base_checkpoint_id.to_string())));
  // With base A and Checkpoints A, B, C in a line, a last Checkpoint of C or of A itself passes,
  // while one on a line that never included A is refused. A failed lookup leaves through the inner
  // QUORL_TRY and is not taken as a "no".
  if (!QUORL_TRY(ledger::checkpoint_descends_from(repo, loaded.last_checkpoint_id, loaded.base_checkpoint_id)))
    return fail(Error::invalid_workspace(
        workspace, format("recorded last Checkpoint {} does not descend from base {}",
                          loaded.last_checkpoint_id.to_string(), loaded.base_checkpoint_id.to_string())));
  return ok();
}

}  // namespace

Result<void> verify_loaded_identity(std::string_view control_path, const unix_fs::DirFd& workspaces,
                                    const LoadedWorkspace& loaded) {
  return verify_loaded_identity_at_name(control_path, workspaces, loaded, loaded.workspace_id.to_string());
}

Result<void> verify_loaded_identity_at_name(std::string_view control_path, const unix_fs::DirFd& workspaces,
                                            const LoadedWorkspace& loaded, std::string_view container_name) {
  const std::string container_path =
      unix_fs::join_path(unix_fs::join_path(control_path, kWorkspacesName), container_name);
  // The order goes from the outside in. The container's name is proved against its handle first;
  // `root` and `record` are then looked up through that handle, so together the three checks cover
  // the whole path from `workspaces` down.
  QUORL_CHECK(reverify_dir(workspaces, container_name, loaded.container, "reverify Workspace directory identity",
                           container_path, loaded.path));
  QUORL_CHECK(reverify_dir(loaded.container, kRootName, loaded.root, "reverify Workspace root identity", loaded.path,
                           loaded.path));
  QUORL_CHECK(reverify_file(loaded.container, kRecordName, loaded.record_file, "reverify Workspace record identity",
                            unix_fs::join_path(container_path, kRecordName), loaded.path));
  return ok();
}

Result<void> require_supported_workspace_record(const repository::Repository& repo, const LoadedWorkspace& loaded) {
  // The base comes first, so it is the one named when both Checkpoints hold the entry. A Workspace
  // whose last Checkpoint is still its base has the same Checkpoint examined twice.
  for (const id::ObjectId* checkpoint : {&loaded.base_checkpoint_id, &loaded.last_checkpoint_id}) {
    if (QUORL_TRY(checkpoint::checkpoint_contains_reserved_git(repo, *checkpoint)))
      return fail(Error::unsupported_source_checkpoint(*checkpoint, ".git"));
  }
  return ok();
}

Result<std::vector<WorkspaceId>> live_workspace_ids(std::string_view control_path, const unix_fs::DirFd& workspaces) {
  const std::string path = unix_fs::join_path(control_path, kWorkspacesName);
  auto names = workspaces.list_names_bounded(SIZE_MAX);
  // `step_failure` cannot serve here because it needs a Workspace ID, and a failed listing belongs
  // to no single one. The same split between exhaustion and invalid state is made by hand.
  if (!names && unix_fs::is_resource_exhaustion(names.error()))
    return fail(Error::io("enumerate Workspace state in", path, std::move(names).error()));
  if (!names)
    return fail(Error::invalid_workspace(std::nullopt,
                                         format("cannot enumerate Workspace state: {}", names.error().to_string())));
  std::vector<WorkspaceId> ids;
  ids.reserve(names->size());
  for (const std::string& name : *names) {
    auto parsed = WorkspaceId::parse(name);
    // One unrecognized name fails the whole listing, and the IDs gathered so far are dropped, so a
    // caller never acts on a partial list. The name may hold arbitrary bytes, hence the lossy
    // conversion in the message.
    if (!encoding::utf8_valid(name) || !parsed)
      return fail(Error::invalid_workspace(std::nullopt,
                                           format("unrecognized entry `{}` in {}", encoding::utf8_lossy(name), encoding::utf8_lossy(path))));
    ids.push_back(*parsed);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

Result<void> replace_record(const repository::Repository& repo, const unix_fs::DirFd& control,
                            const unix_fs::DirFd& workspaces, const unix_fs::DirFd& container,
                            const WorkspaceRecord& record) {
  const std::string container_name = record.workspace_id.to_string();
  const std::string container_path = workspace_container_path(repo.control_path, record.workspace_id);
  const std::string record_path = unix_fs::join_path(container_path, kRecordName);
  const std::string tmp_path = unix_fs::join_path(repo.control_path, kTemporaryName);
  // Done before anything is created, so a mismatch leaves no staging file. The name comes from the
  // record's own ID, so passing another Workspace's container is refused here too.
  QUORL_CHECK(reverify_dir(workspaces, container_name, container, "verify Workspace before record update",
                           container_path, container_path));

  // Not crossing a mount matters for the publish step as well: a rename cannot move a file between
  // file systems, so a `tmp` mounted separately could not deliver the staged record.
  auto tmp = control.open_dir_no_xdev(kTemporaryName);
  if (!tmp) return fail(Error::io("open repository temporary directory for Workspace record update", tmp_path, tmp.error()));

  std::optional<unix_fs::File> staged;
  std::string staging_name;
  // Only a taken name leads to another attempt, each with a fresh random token; any other creation
  // error ends the update at once. When the loop stops with a file, `staging_name` still holds the
  // name of that file, which the checks and the rename below depend on.
  for (int attempt = 0; attempt < kRecordStagingAttempts && !staged; ++attempt) {
    const auto token = QUORL_TRY(random_bytes(tmp_path));
    staging_name = std::string(kRecordStagingPrefix) +
                   encoding::hex_lower(std::string_view(reinterpret_cast<const char*>(token.data()), token.size()));
    // The file gets the record's final mode at creation, since the rename carries the mode along
    // and `read_record` refuses any other.
    auto created = tmp->create_file(staging_name, kRecordMode);
    if (created) {
      staged = std::move(*created);
    } else if (!created.error().already_exists()) {
      return fail(Error::io("create Workspace record staging file", tmp_path, std::move(created).error()));
    }
  }
  if (!staged) return fail(Error::invalid_workspace(std::nullopt, "could not allocate a Workspace record staging file"));

  if (auto written = staged->write_all(record.encode()); !written)
    return fail(Error::io("write Workspace record staging file", tmp_path, std::move(written).error()));
  // The contents must reach storage before the rename. Otherwise a crash could leave the name
  // `record` on a file whose bytes were never written, with the old record already gone.
  if (auto synced = staged->sync(); !synced)
    return fail(Error::io("sync Workspace record staging file", tmp_path, std::move(synced).error()));
  // The rename works by name, not by handle, so the name is first proved to be the file just
  // written; otherwise a substituted file would be published as the record.
  QUORL_CHECK(reverify_file(*tmp, staging_name, *staged, "verify Workspace record staging file", tmp_path, tmp_path));
  // This is the point of no return: before it a failure leaves the old record in place, after it
  // the new one is already visible. An error from a later step therefore does not mean that the
  // record is unchanged.
  if (auto renamed = tmp->rename_replace(staging_name, container, kRecordName); !renamed)
    return fail(Error::io("publish updated Workspace record", record_path, std::move(renamed).error()));
  // The handle follows the file through the rename, so the same `staged` can be compared with its
  // new name.
  QUORL_CHECK(reverify_file(container, kRecordName, *staged, "verify updated Workspace record", record_path,
                            record_path));
  // The container is synced first because it holds the new entry; syncing `tmp` afterwards makes
  // the disappearance of the staging name durable.
  if (auto synced = container.sync(); !synced)
    return fail(Error::io("sync Workspace after record update", container_path, std::move(synced).error()));
  if (auto synced = tmp->sync(); !synced)
    return fail(Error::io("sync repository temporary directory after Workspace record update", tmp_path,
                          std::move(synced).error()));
  // The writes went through the container's handle and would succeed even if the directory had
  // been moved away meanwhile. This last look turns that case into a failure instead of reporting
  // an update that the Workspace's name does not show.
  return reverify_dir(workspaces, container_name, container, "reverify Workspace after record update", container_path,
                      container_path);
}

error::Error invalid_workspace_local_operation(std::string_view control_path, std::string_view detail) {
  return Error::invalid_repository(repository::join_path(control_path, repository::kLocalOperationsDirName),
                                   "invalid Workspace local operation: " + std::string(detail));
}

}  // namespace quorl::workspace
