/*
 * Proves, publishes and removes one small file in `tmp` that ties a removal to one receipt. A
 * single reader does the proving: publication runs it on the final name and on the staging name,
 * and cleanup runs it before unlinking. Publication writes and syncs under the staging name,
 * renames without replacing, then syncs `tmp`, so the final name is not given to a half-written
 * file. No state is kept between calls: what an interrupted attempt left in `tmp` tells the next
 * one where to resume. Turning a completed receipt into an outcome stands apart and touches no
 * file.
 */
#include "workspace/removal/removal_marker.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/encoding.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "repository/repository.hpp"
#include "unix_fs/os_path.hpp"
#include "workspace/directories.hpp"
#include "unix_fs/status.hpp"

namespace quorl::workspace {
namespace {

// The encoding is built from the receipt's two values alone, so the writer, the torn check and the
// reader each rebuild it and compare whole byte strings instead of parsing what lies on disk.
std::string marker_bytes(const local_operation::LocalOperationId& operation_id,
                         const local_operation::LocalOperationRequestDigest& request_digest) {
  return encode_workspace_removal_marker({operation_id.bytes(), request_digest.bytes()});
}

// The mask drops the file type, so a regular file's st_mode of 0100600 compares as 0600; the type
// itself is settled by open_regular. Both halves must hold: 104 bytes at 0600 fail, and so do 105
// bytes at 0644.
bool canonical_shape(const struct stat& status) {
  return (status.st_mode & 0777) == kWorkspaceRemovalMarkerMode &&
         static_cast<std::uint64_t>(status.st_size) == kWorkspaceRemovalMarkerBytes;
}

std::string tmp_path(std::string_view control_path) { return unix_fs::join_path(control_path, kTemporaryName); }

// A staging file that an attempt of this very receipt left torn: a regular
// file whose bytes are a prefix of the marker (none at all included) but
// not yet the whole marker with its mode, as a stop or a power cut between
// creating, writing and syncing it leaves. Its name carries the operation
// ID and only this receipt writes it, so it is removed and written afresh;
// anything else under the name is left for the reader to refuse.
Result<void> discard_torn_staging(const unix_fs::DirFd& tmp, std::string_view stage_name, const std::string& stage_path,
                                  const std::string& expected) {
  auto file = tmp.open_regular(stage_name);
  if (!file) return {};  // the reader words every failure
  auto status = file->stat();
  if (!status) return {};
  // One byte more than the marker is asked for, so that a longer file shows itself: 106 bytes read
  // are more than the 105 expected, hence no prefix, and the file stays.
  auto bytes = file->read_up_to(expected.size() + 1);
  if (!bytes) return {};
  const bool prefix = bytes->size() <= expected.size() && expected.starts_with(*bytes);
  // Of files with matching bytes, one of 0 or 40 bytes goes on to removal, and so does one of all
  // 105 bytes under another mode. All 105 bytes at 0600 are a finished staging file, kept for
  // reuse.
  if (!prefix || canonical_shape(*status)) return {};
  // The bytes were judged through the open file but the unlink goes by name, so the name must
  // still denote that file.
  auto same = tmp.entry_matches_file(stage_name, *file);
  if (!same || !*same) return {};
  // `tmp` is not synced here: if a power cut brings the torn file back, the next attempt discards
  // it in the same way.
  if (auto removed = tmp.unlink_file(stage_name); !removed)
    return fail(error::Error::io("remove torn Workspace removal marker staging", stage_path, std::move(removed.error())));
  return {};
}

}  // namespace

Result<WorkspaceRemovalOutcome> workspace_remove_operation_outcome(const repository::Repository& repo,
                                                                   const WorkspaceRemovalRequest& request,
                                                                   const local_operation::LocalOperationCompleted& completed,
                                                                   bool replayed) {
  // The stored result is checked against the request before a field of it is used. `forced` and
  // the Workspace ID then come from that result, the operation ID and digest from the receipt, and
  // `replayed` is passed through as the caller gave it.
  auto result = check_workspace_removal_result(completed.exact_result, request);
  if (!result)
    return fail(error::Error::invalid_repository(unix_fs::join_path(repo.control_path, "local-operations"),
                                                 format("invalid Workspace local operation: {}", result.error())));
  return WorkspaceRemovalOutcome{.removed = true,
                                 .forced = result->forced,
                                 .workspace_id = result->workspace_id,
                                 .replayed = replayed,
                                 .operation_id = completed.operation_id,
                                 .request_digest = completed.request_digest};
}

Result<std::optional<unix_fs::File>> read_workspace_removal_marker(
    std::string_view control_path, const unix_fs::DirFd& tmp, std::string_view name,
    const local_operation::LocalOperationId& operation_id,
    const local_operation::LocalOperationRequestDigest& request_digest) {
  const std::string display = workspace_temporary_entry_path(control_path, name);
  auto file = tmp.open_regular(name);
  // ENOENT is the one failure that means "no marker". Publication takes an empty result as leave
  // to create the file, so every other failure has to stay an error.
  if (!file && file.error().is(ENOENT)) return std::optional<unix_fs::File>();
  // Running out of descriptors or memory says nothing about the marker.
  if (!file && unix_fs::is_resource_exhaustion(file.error()))
    return fail(error::Error::io("open Workspace removal marker", display, std::move(file.error())));
  if (!file)
    return fail(error::Error::invalid_workspace(
        std::nullopt, format("cannot open Workspace removal marker: {}", file.error().to_string())));
  auto first = file->stat();
  if (!first) return fail(error::Error::io("inspect Workspace removal marker", display, std::move(first.error())));
  // Checked before the bytes, which splits the errors: a wrong length or mode is a damaged marker,
  // while 105 bytes at 0600 with other contents end as SourceChanged below.
  if (!canonical_shape(*first))
    return fail(error::Error::invalid_workspace(std::nullopt,
                                                "Workspace removal marker has a non-canonical mode or length"));
  // Reading may go one byte past the proved length, so a file that grew after the first status
  // gives 106 bytes and differs from the encoding instead of being cut to a matching 105.
  auto bytes = file->read_up_to(kWorkspaceRemovalMarkerBytes + 1, kWorkspaceRemovalMarkerBytes);
  if (!bytes) return fail(error::Error::io("read Workspace removal marker", display, std::move(bytes.error())));
  auto again = file->stat();
  if (!again) return fail(error::Error::io("reinspect Workspace removal marker", display, std::move(again.error())));
  if (!unix_fs::same_status(*first, *again) || *bytes != marker_bytes(operation_id, request_digest))
    return fail(error::Error::source_changed(display));
  // Ties the proved bytes back to the name, because callers go on to rename or unlink by name.
  auto same = tmp.entry_matches_file(name, *file);
  if (!same) return fail(error::Error::io("verify Workspace removal marker", display, std::move(same.error())));
  if (!*same) return fail(error::Error::source_changed(display));
  return std::optional<unix_fs::File>(std::move(*file));
}

// False means that the name does not exist. A malformed marker, or one of another receipt, comes
// back as an error and must not be read as absence.
Result<bool> workspace_removal_marker_present(std::string_view control_path, const unix_fs::DirFd& tmp,
                                              std::string_view name,
                                              const local_operation::LocalOperationPending& pending) {
  auto marker = QUORL_TRY(read_workspace_removal_marker(control_path, tmp, name, pending.operation_id,
                                                        pending.request_digest));
  return marker.has_value();
}

// Can be called again after a stop at any step. A valid final name needs a sync of `tmp`; a whole
// staging file is synced and moved; a torn one is discarded and rewritten; with neither present,
// the file is written from nothing.
Result<void> ensure_workspace_removal_marker(std::string_view control_path, const unix_fs::DirFd& tmp,
                                             std::string_view marker_name,
                                             const local_operation::LocalOperationPending& pending) {
  const std::string final_path = workspace_temporary_entry_path(control_path, marker_name);
  auto published =
      QUORL_TRY(read_workspace_removal_marker(control_path, tmp, marker_name, pending.operation_id, pending.request_digest));
  if (published) {
    // An earlier attempt may have stopped between the move and the sync of
    // `tmp`: the name is only known durable once synced here.
    if (auto synced = tmp.sync(); !synced)
      return fail(error::Error::io("sync Workspace removal marker", tmp_path(control_path), std::move(synced.error())));
    return {};
  }

  const std::string stage_name = workspace_removal_marker_stage_name(pending.operation_id.bytes());
  const std::string stage_path = workspace_temporary_entry_path(control_path, stage_name);
  // Has to run before the staging name is read: the reader refuses a 40-byte file for its length,
  // and would do so again on every retry.
  QUORL_TRY(discard_torn_staging(tmp, stage_name, stage_path, marker_bytes(pending.operation_id, pending.request_digest)));
  auto staged =
      QUORL_TRY(read_workspace_removal_marker(control_path, tmp, stage_name, pending.operation_id, pending.request_digest));
  if (!staged) {
    {
      auto created = tmp.create_file(stage_name, kWorkspaceRemovalMarkerMode);
      if (!created)
        return fail(error::Error::io("create Workspace removal marker staging", stage_path, std::move(created.error())));
      if (auto written = created->write_all(marker_bytes(pending.operation_id, pending.request_digest)); !written)
        return fail(error::Error::io("write Workspace removal marker staging", stage_path, std::move(written.error())));
      // The bytes must be durable before the rename, or a power cut could leave the final name on
      // a file whose contents never reached the disk.
      if (auto synced = created->sync(); !synced)
        return fail(error::Error::io("sync Workspace removal marker staging", stage_path, std::move(synced.error())));
    }  // closed before it is read back
    // Reading back by name proves what was written and yields the open file that is compared after
    // the move. An empty result means that the name vanished just after it was created.
    staged = QUORL_TRY(
        read_workspace_removal_marker(control_path, tmp, stage_name, pending.operation_id, pending.request_digest));
    if (!staged) return fail(error::Error::source_changed(stage_path));
  } else {
    // A staging file left by an earlier attempt may have stopped before its
    // sync: its bytes are made durable before its name is published.
    if (auto synced = staged->sync(); !synced)
      return fail(error::Error::io("sync Workspace removal marker staging", stage_path, std::move(synced.error())));
  }

  // The final name was absent when read above. If something has taken it since, the move fails and
  // neither file is overwritten.
  if (auto moved = tmp.rename_noreplace(stage_name, tmp, marker_name); !moved)
    return fail(error::Error::io("publish Workspace removal marker", final_path, std::move(moved.error())));
  // The open file follows the file and not its name, so it still denotes the proved staging file
  // after the move and shows whether that is what now lies under the final name.
  auto same = tmp.entry_matches_file(marker_name, *staged);
  if (!same)
    return fail(error::Error::io("verify published Workspace removal marker", final_path, std::move(same.error())));
  if (!*same) return fail(error::Error::source_changed(final_path));
  // The rename changes the directory, which syncing the file does not cover. Both names are in
  // `tmp`, so one sync settles the old and the new.
  if (auto synced = tmp.sync(); !synced)
    return fail(error::Error::io("sync Workspace removal marker", tmp_path(control_path), std::move(synced.error())));
  return {};
}

Result<void> cleanup_workspace_removal_marker(std::string_view control_path, const unix_fs::DirFd& tmp,
                                              std::string_view marker_name,
                                              const local_operation::LocalOperationId& operation_id,
                                              const local_operation::LocalOperationRequestDigest& request_digest) {
  const std::string final_path = workspace_temporary_entry_path(control_path, marker_name);
  {
    // Any doubt about the marker returns here, before the unlink, and an absent name ends the call
    // as a success. The inner scope closes the file first, since only its presence matters from
    // here on.
    auto marker = QUORL_TRY(read_workspace_removal_marker(control_path, tmp, marker_name, operation_id, request_digest));
    if (!marker) return {};
  }
  if (auto removed = tmp.unlink_file(marker_name); !removed)
    return fail(error::Error::io("remove Workspace removal marker", final_path, std::move(removed.error())));
  // Without this sync a power cut could bring the removed name back.
  if (auto synced = tmp.sync(); !synced)
    return fail(error::Error::io("sync Workspace removal marker cleanup", tmp_path(control_path), std::move(synced.error())));
  return {};
}

}  // namespace quorl::workspace
