#include "local_commands/object_get.hpp"

#include <cerrno>
#include <optional>
#include <variant>

#include "base/text_format.hpp"
#include "local_commands/output_stage.hpp"
#include "local_commands/receipts.hpp"
#include "local_operation/lifecycle.hpp"
#include "local_operation/query.hpp"
#include "repository/paths.hpp"
#include "unix_fs/publish.hpp"

namespace quorl::local_commands {

using error::Error;
using local_operation::LocalOperationCompleted;
using local_operation::LocalOperationPending;
using repository::join_path;

namespace {

Result<void> require_parent(const ResolvedOutput& output, const ObjectGetRequest& request) {
  return require_output_parent_identity(output, request.parent_device, request.parent_inode);
}

// The receipt completed meanwhile by another call, or `still_pending`.
Result<OutputPublication> completed_elsewhere_or(const local_operation::ControlDirectory& control,
                                                 const LocalOperationPending& pending, Error still_pending) {
  auto found = QUORL_TRY(prepare_again(control, pending));
  if (!found) return fail(std::move(still_pending));
  return OutputPublication{std::move(*found), false};
}

// Moves the staged payload to the output name without replacing anything,
// makes the move durable and answers the published file's identity.
Result<struct stat> publish_staged_payload(const ResolvedOutput& output, const ObjectGetRequest& request,
                                           const LoadedOutputStage& stage, std::string_view payload) {
  QUORL_TRY(verify_stage_payload(stage, payload));
  QUORL_CHECK(require_parent(output, request));
  const std::string stage_path = join_path(output.parent, stage.name);
  const unix_fs::EntryId staged{stage.journal.payload_device, stage.journal.payload_inode};
  auto moved = unix_fs::publish(stage.dir, kStagePayloadName, staged, output.parent_dir, output.file_name, true);
  if (!moved) {
    const unix_fs::StepError& failed = moved.error();
    if (failed.step == unix_fs::Step::SyncSource)
      return fail(Error::io("sync object-output staging directory after publication", stage_path, failed.error));
    if (failed.step == unix_fs::Step::SyncTarget)
      return fail(Error::io("sync object output parent after publication", output.parent, failed.error));
    return fail(Error::io("publish object output at", output.target, failed.error));
  }
  switch (*moved) {
    case unix_fs::MoveEnd::Moved: break;
    // Something else took the output name: never replaced.
    case unix_fs::MoveEnd::NameTaken:
      return fail(Error::io("publish object output at", output.target, error::OsError::from_errno(EEXIST)));
    case unix_fs::MoveEnd::NotTheEntry: return fail(Error::source_changed(join_path(stage.name, kStagePayloadName)));
    case unix_fs::MoveEnd::Displaced: return fail(Error::source_changed(output.target));
  }
  QUORL_CHECK(require_parent(output, request));
  OpenFile published =
      QUORL_TRY(verify_published_target(output, stage.journal.payload_device, stage.journal.payload_inode, payload));
  return published.status;
}

}  // namespace

Result<OutputPublication> publish_object_output(const repository::Repository& repository, const ResolvedOutput& output,
                                                const ObjectGetRequest& request, const LocalOperationPending& pending,
                                                std::string_view payload) {
  const auto control = control_directory(repository);
  QUORL_CHECK(require_parent(output, request));
  const std::string stage_name = output_stage_name(pending.operation_id);
  const std::string stage_path = join_path(output.parent, stage_name);
  if (!QUORL_TRY(entry_exists(output.parent_dir, stage_name, stage_path))) {
    if (!QUORL_TRY(entry_exists(output.parent_dir, output.file_name, output.target))) {
      QUORL_CHECK(publish_output_stage(output, request, pending, payload));
    } else if (!QUORL_TRY(entry_exists(output.parent_dir, stage_name, stage_path))) {
      // A concurrent call of this receipt may have published the output
      // meanwhile, but its stage stays until the receipt is complete: with
      // still no stage, the output is someone else's or the work is done.
      return completed_elsewhere_or(control, pending, Error::destination_exists(output.target));
    }
  }
  // Locked before it is read: a concurrent call of this receipt may hold the
  // lock while it moves the payload out.
  auto loaded = load_output_stage(output, request, pending, payload, "lock object-output staging directory");
  if (!loaded) return completed_elsewhere_or(control, pending, std::move(loaded).error());
  const LoadedOutputStage& stage = *loaded;

  // Under the stage lock, a receipt completed meanwhile means another call
  // published and completed: only its cleanup is left.
  if (auto found = QUORL_TRY(prepare_again(control, pending))) {
    QUORL_CHECK(cleanup_loaded_output_stage(output, stage, *found, payload));
    return OutputPublication{std::move(*found), false};
  }
  QUORL_CHECK(require_parent(output, request));
  const std::string payload_path = join_path(stage_path, kStagePayloadName);
  auto staged = lstat_optional(stage.dir, kStagePayloadName);
  if (!staged) return fail(Error::io("inspect staged object output payload", payload_path, std::move(staged).error()));
  auto target = lstat_optional(output.parent_dir, output.file_name);
  if (!target) return fail(Error::io("inspect object output target", output.target, std::move(target).error()));

  struct stat published;
  if (*staged && *target) return fail(Error::source_changed(output.target));
  if (*staged) {
    published = QUORL_TRY(publish_staged_payload(output, request, stage, payload));
  } else if (*target) {
    // An earlier call moved the payload to the output name before it stopped.
    OpenFile verified =
        QUORL_TRY(verify_published_target(output, stage.journal.payload_device, stage.journal.payload_inode, payload));
    published = verified.status;
  } else {
    return fail(recovery_required(pending.operation_id));
  }

  const ObjectGetResult result{.id = request.object_id,
                               .canonical_bytes = request.payload_bytes,
                               .output = output.target,
                               .file_device = static_cast<std::uint64_t>(published.st_dev),
                               .file_inode = static_cast<std::uint64_t>(published.st_ino),
                               .stage_device = stage.journal.stage_device,
                               .stage_inode = stage.journal.stage_inode,
                               .mode = kOutputFileMode};
  QUORL_CHECK(require_parent(output, request));
  const std::string bytes = QUORL_TRY(encode_object_get_result(result));
  LocalOperationCompleted completed = QUORL_TRY(local_operation::complete_local_operation(control, pending, bytes));
  QUORL_CHECK(cleanup_loaded_output_stage(output, stage, completed, payload));
  return OutputPublication{std::move(completed), true};
}

Result<ObjectGetOutcome> object_get_output_outcome(const LocalOperationCompleted& completed,
                                                   const ObjectGetRequest& request, bool replayed) {
  if (completed.command_family != kObjectGetFamily)
    return fail(Error::repository_idempotency_key_conflict(completed.idempotency_key));
  const std::string path = receipt_path(completed.operation_id);
  auto decoded = decode_object_get_result(completed.exact_result);
  if (!decoded)
    return fail(
        Error::invalid_repository(path, format("invalid object-get completion: {}", decoded.error().message())));
  if (decoded->id != request.object_id || decoded->canonical_bytes != request.payload_bytes ||
      decoded->output != join_path(request.parent, request.file_name))
    return fail(Error::invalid_repository(path, "object-get output result differs from its canonical request"));
  return ObjectGetOutcome{.operation_id = completed.operation_id,
                          .request_digest = completed.request_digest,
                          .id = decoded->id,
                          .canonical_bytes = decoded->canonical_bytes,
                          .output = std::move(decoded->output),
                          .file_device = decoded->file_device,
                          .file_inode = decoded->file_inode,
                          .stage_device = decoded->stage_device,
                          .stage_inode = decoded->stage_inode,
                          .mode = decoded->mode,
                          .replayed = replayed};
}

Result<ObjectGetOutcome> get_object_to_path_idempotent(const repository::Repository& repository, std::string_view key,
                                                       const id::ObjectId& object, std::string_view output_path) {
  QUORL_CHECK(require_local_command_format(repository));
  // Read on every call, retries included: a replay never vouches for an
  // object the store no longer holds.
  const std::string payload = QUORL_TRY(repository.objects.canonical_payload(object));
  const ResolvedOutput output = QUORL_TRY(resolve_output(repository, output_path));
  const ObjectGetRequest request{.parent = output.parent,
                                 .file_name = output.file_name,
                                 .payload_bytes = payload.size(),
                                 .parent_device = static_cast<std::uint64_t>(output.parent_status.st_dev),
                                 .parent_inode = static_cast<std::uint64_t>(output.parent_status.st_ino),
                                 .object_id = object};
  const std::string canonical_request = QUORL_TRY(encode_object_get_request(request));

  const auto control = control_directory(repository);
  const auto operation_id = QUORL_TRY(local_operation::LocalOperationId::for_key(key));
  // Without a receipt nothing of this key was published yet, so an existing
  // output belongs to someone else. With one, an interrupted earlier call may
  // have published it. The output is looked at first: a concurrent call of
  // this key records its receipt before it publishes anything, so an output
  // it published is always seen with its receipt.
  if (QUORL_TRY(entry_exists(output.parent_dir, output.file_name, output.target)) &&
      !QUORL_TRY(local_operation::show_local_operation(control, operation_id)))
    return fail(Error::destination_exists(output.target));

  auto prepared =
      QUORL_TRY(local_operation::prepare_local_operation(control, kObjectGetFamily, key, canonical_request));
  // What calls killed while building left beside the output goes first.
  reclaim_abandoned_prepare_directories(output);
  if (auto* done = std::get_if<local_operation::Completed>(&prepared)) {
    QUORL_CHECK(cleanup_completed_output_stage(output, request, done->completed, payload));
    return object_get_output_outcome(done->completed, request, true);
  }
  const bool started = std::holds_alternative<local_operation::Started>(prepared);
  const LocalOperationPending& pending = started ? std::get<local_operation::Started>(prepared).pending
                                                 : std::get<local_operation::Resumed>(prepared).pending;
  OutputPublication publication = QUORL_TRY(publish_object_output(repository, output, request, pending, payload));
  return object_get_output_outcome(publication.completed, request, !(started && publication.by_this_call));
}

}  // namespace quorl::local_commands
