#include "checkpoint/commands/materialize_command.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "checkpoint/commands/local_steps.hpp"
#include "checkpoint/commands/operation_records.hpp"
#include "checkpoint/materialize/destination.hpp"
#include "checkpoint/materialize/staging.hpp"
#include "checkpoint/materialize/staging_cleanup.hpp"
#include "checkpoint/materialize/verify.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "error/error.hpp"
#include "local_commands/receipts.hpp"
#include "local_operation/lifecycle.hpp"
#include "repository/repository.hpp"
#include "unix_fs/os_path.hpp"

namespace quorl::checkpoint {

namespace {

using error::Error;
using local_operation::LocalOperationCompleted;
using local_operation::LocalOperationId;
using local_operation::LocalOperationPending;
using local_operation::LocalOperationRequestDigest;

bool same_components(std::string_view a, std::string_view b) {
  return a.starts_with('/') == b.starts_with('/') && unix_fs::path_components(a) == unix_fs::path_components(b);
}

// An inspection that this call already made. The tree graph behind a
// Checkpoint is immutable, so one inspection serves every step of a call;
// one made with the expansion bounds serves a step without them too.
struct KnownInspection {
  std::optional<CheckpointInspection> inspection;
  bool expansion = false;
};

Result<CheckpointInspection> inspect_once(const repository::Repository& repo, const id::ObjectId& checkpoint_id,
                                          bool expansion, KnownInspection& known) {
  if (known.inspection && known.inspection->checkpoint_id == checkpoint_id && (known.expansion || !expansion))
    return *known.inspection;
  InspectionWithSize inspected =
      QUORL_TRY(inspect_checkpoint_with_tree_limit(repo, checkpoint_id, std::nullopt, expansion, nullptr));
  known = {inspected.inspection, expansion};
  return std::move(inspected.inspection);
}

Result<MaterializeRequest> decode_request(const repository::Repository& repo, std::string_view bytes) {
  auto request = decode_materialize_request(bytes);
  if (!request) return fail(invalid_local_operation(repo, std::move(request).error()));
  return std::move(*request);
}

// The preparatory work of a first attempt, before anything is committed:
// the request it commits to.
Result<std::string> first_request(const repository::Repository& repo, const id::ObjectId& checkpoint_id,
                                  std::string_view requested_destination, const LocalOperationId& operation_id,
                                  KnownInspection& known) {
  QUORL_CHECK(inspect_once(repo, checkpoint_id, true, known));
  const MaterializationTarget target = QUORL_TRY(resolve_materialization_target(repo, requested_destination));
  QUORL_CHECK(require_materialization_name_absent(target, target.name));
  const MaterializeRequest request{.checkpoint_id = checkpoint_id,
                                   .parent_device = target.parent_device,
                                   .parent_inode = target.parent_inode,
                                   .root_mode = kPrivateRootMode,
                                   .destination = target.destination};
  std::string encoded = QUORL_TRY(encode_materialize_request(request));
  const auto digest = QUORL_TRY(LocalOperationRequestDigest::for_request(kMaterializeFamily, encoded));
  // A keyed stage left by an earlier life of this key would be taken for
  // this operation's own.
  QUORL_CHECK(require_materialization_name_absent(target, materialization_stage_name(operation_id, digest)));
  return encoded;
}

// Whether `requested` designates the recorded canonical destination.
Result<bool> requested_destination_matches(std::string_view recorded_destination, std::string_view requested) {
  const std::string canonical = QUORL_TRY(canonical_destination_path(requested));
  return same_components(canonical, recorded_destination);
}

// A retry: the retained request must be what the caller asks for again.
Result<void> check_retained(const repository::Repository& repo, std::string_view retained,
                            const id::ObjectId& checkpoint_id, std::string_view requested_destination,
                            std::string_view key) {
  const MaterializeRequest request = QUORL_TRY(decode_request(repo, retained));
  if (request.checkpoint_id != checkpoint_id) return fail(local_idempotency_conflict(key));
  if (!QUORL_TRY(requested_destination_matches(request.destination, requested_destination)))
    return fail(local_idempotency_conflict(key));
  return ok();
}

// Steps 4 to 8 of an execution: the recorded destination's parent, still
// the directory the request named, outside the repository.
Result<MaterializationTarget> recorded_target(const repository::Repository& repo, const MaterializeRequest& request) {
  auto valid = validate_recorded_destination(request.destination);
  if (!valid) return fail(invalid_local_operation(repo, std::move(valid).error()));
  auto parts = split_destination(request.destination);
  if (!parts) return fail(invalid_local_operation(repo, "recorded materialization destination has no final component"));
  std::string parent = std::move(parts->parent);
  auto canonical = repository::canonicalize_path(parent);
  if (!canonical)
    return fail(Error::io("canonicalize recorded destination parent", parent, std::move(canonical).error()));
  // A component that became a symbolic link, or a directory on the way
  // replaced by one, changes the canonical path.
  if (*canonical != parent) return fail(Error::source_changed(std::move(parent)));
  auto root = repository::canonicalize_path(repo.root);
  if (!root) return fail(Error::io("canonicalize repository root", repo.root, std::move(root).error()));
  if (repository::path_at_or_below(parent, *root))
    return fail(invalid_local_operation(repo, "recorded materialization destination is inside repository root"));
  // Opened component by component without following any link: the path was
  // just found to hold none, so this is the directory it names, or a failure.
  auto dir = unix_fs::DirFd::open_absolute(parent);
  if (!dir) return fail(Error::io("open recorded destination parent", parent, std::move(dir).error()));
  auto status = dir->stat();
  if (!status) return fail(Error::io("inspect recorded destination parent", parent, std::move(status).error()));
  if (unix_fs::EntryId::of(*status) != unix_fs::EntryId{request.parent_device, request.parent_inode})
    return fail(Error::source_changed(std::move(parent)));
  return MaterializationTarget{.destination = request.destination,
                               .parent = std::move(parent),
                               .name = std::move(parts->name),
                               .parent_dir = std::move(*dir),
                               .parent_device = request.parent_device,
                               .parent_inode = request.parent_inode};
}

// What the destination name holds for an execution.
enum class Destination : std::uint8_t {
  Absent,
  Ours,      // exactly this Checkpoint's tree, verified
  Anothers,  // a directory this operation did not publish
};

// The destination directory, when there is one, verified exactly. One that
// is not this Checkpoint's tree, where this operation cannot have put
// anything (`unpublished`: this call made the receipt, or the operation's
// keyed stage, which publication consumes, is still there), is another's: a
// concurrent materialisation under another key got the name first. A
// failure to read it proves nothing and is returned.
Result<Destination> examine_destination(const repository::Repository& repo, const CheckpointInspection& inspection,
                                        const MaterializationTarget& target, std::uint32_t root_mode,
                                        bool unpublished) {
  auto published = QUORL_TRY(open_named_materialization_directory(target.parent_dir, target.name, target.destination));
  if (!published) return Destination::Absent;
  auto verified = verify_exact_materialized_directory(repo, inspection, *published, target.destination, root_mode);
  if (!verified) {
    if (unpublished && verified.error().variant() != error::Variant::Io) return Destination::Anothers;
    return fail(std::move(verified).error());
  }
  QUORL_CHECK(require_materialization_parent_identity(target));
  return Destination::Ours;
}

// Whether the operation's keyed stage bears its name.
Result<bool> keyed_stage_present(const MaterializationTarget& target, std::string_view stage_name) {
  auto status = target.parent_dir.lstat(stage_name);
  if (status) return true;
  if (status.error().is(ENOENT)) return false;
  return fail(Error::io("inspect materialization directory", repository::join_path(target.parent, stage_name),
                        std::move(status).error()));
}

// Steps 10 and 11: the keyed stage, found or built, renamed to the
// destination's name (or found there already, published by another call).
Result<void> publish_stage(const repository::Repository& repo, const CheckpointInspection& inspection,
                           const MaterializationTarget& target, const LocalOperationPending& pending,
                           std::string_view stage_name, std::uint32_t root_mode) {
  const std::string stage_path = repository::join_path(target.parent, stage_name);
  auto stage = QUORL_TRY(open_named_materialization_directory(target.parent_dir, stage_name, stage_path));
  if (stage) {
    QUORL_CHECK(verify_exact_materialized_directory(repo, inspection, *stage, stage_path, root_mode));
  } else {
    stage = QUORL_TRY(
        build_materialization_stage(repo, inspection, target, pending.operation_id, stage_name, stage_path, root_mode));
  }
  QUORL_CHECK(require_materialization_parent_identity(target));
  auto renamed = publish_directory_no_replace(target.parent_dir, stage_name, *stage, target.name, target.destination);
  if (renamed) {
    if (auto r = target.parent_dir.sync(); !r)
      return fail(Error::io("sync materialization destination parent", target.parent, std::move(r).error()));
    return ok();
  }
  if (renamed.error().variant() == error::Variant::DestinationExists) return ok();
  return renamed;
}

// Steps 9 to 12: whatever an earlier attempt left, the destination ends up
// published and verified, or found to be another's. `started`: this call
// made the receipt.
Result<Destination> publish_destination(const repository::Repository& repo, const CheckpointInspection& inspection,
                                        const MaterializationTarget& target, const LocalOperationPending& pending,
                                        std::uint32_t root_mode, bool started) {
  const std::string stage_name = materialization_stage_name(pending.operation_id, pending.request_digest);
  const bool unpublished = started || QUORL_TRY(keyed_stage_present(target, stage_name));
  const Destination found = QUORL_TRY(examine_destination(repo, inspection, target, root_mode, unpublished));
  if (found != Destination::Absent) return found;
  if (auto published = publish_stage(repo, inspection, target, pending, stage_name, root_mode); !published) {
    // Another call of this operation may have carried the keyed stage on to
    // the destination while this one was at it: then the stage this call
    // was opening, adopting or renaming is gone, and the work is done.
    auto finished = examine_destination(repo, inspection, target, root_mode, false);
    if (finished && *finished == Destination::Ours) return Destination::Ours;
    return fail(std::move(published).error());
  }
  // Published now, or by another call meanwhile; with the keyed stage still
  // here, this call's rename found the name taken.
  const bool stage_left = QUORL_TRY(keyed_stage_present(target, stage_name));
  const Destination now = QUORL_TRY(examine_destination(repo, inspection, target, root_mode, stage_left));
  if (now == Destination::Absent) return fail(Error::source_changed(target.destination));
  return now;
}

Result<MaterializeOutcome> outcome_of(const repository::Repository& repo, const LocalOperationCompleted& completed,
                                      bool replayed, KnownInspection& known) {
  QUORL_CHECK(require_completed_operation(repo, completed, kMaterializeFamily));
  const MaterializeRequest request = QUORL_TRY(decode_request(repo, completed.canonical_request));
  auto result = decode_materialize_result(completed.exact_result);
  if (!result) return fail(invalid_local_operation(repo, std::move(result).error()));
  const CheckpointInspection inspection = QUORL_TRY(inspect_once(repo, result->checkpoint_id, false, known));
  if (request.checkpoint_id != result->checkpoint_id || !same_components(request.destination, result->destination) ||
      result->stats != inspection.stats)
    return fail(
        invalid_local_operation(repo, "materialization completion disagrees with its request or immutable Checkpoint"));
  return MaterializeOutcome{.destination = std::move(result->destination),
                            .checkpoint_id = result->checkpoint_id,
                            .stats = result->stats,
                            .operation_id = completed.operation_id,
                            .request_digest = completed.request_digest,
                            .replayed = replayed};
}

// A materialisation that lost its destination to another ends as a first
// attempt into an existing destination ends: DestinationExists, with nothing
// recorded and nothing of its own left beside the destination. The receipt
// goes first: a crash after it leaves only a keyed stage that nothing refers
// to, never a receipt that fails every retry.
Result<MaterializeOutcome> withdraw(const repository::Repository& repo, const CheckpointInspection& inspection,
                                    const MaterializationTarget& target, const LocalOperationPending& pending,
                                    KnownInspection& known) {
  const auto control = local_commands::control_directory(repo);
  if (auto completed = QUORL_TRY(local_operation::withdraw_local_operation(control, pending)))
    return outcome_of(repo, *completed, true, known);
  remove_redundant_stage(repo, target.parent_dir,
                         materialization_stage_name(pending.operation_id, pending.request_digest),
                         inspection.root_tree_id);
  return fail(Error::destination_exists(target.destination));
}

Result<MaterializeOutcome> execute(const repository::Repository& repo, const LocalOperationPending& pending,
                                   bool replayed, KnownInspection& known) {
  QUORL_CHECK(require_pending_operation(repo, pending, kMaterializeFamily));
  const MaterializeRequest request = QUORL_TRY(decode_request(repo, pending.canonical_request));
  const CheckpointInspection inspection =
      QUORL_TRY(inspect_once(repo, request.checkpoint_id, request.root_mode == kPrivateRootMode, known));
  const MaterializationTarget target = QUORL_TRY(recorded_target(repo, request));
  // Only a receipt that was pending already can have had a call before this
  // one, and only such a call can have crashed in the middle of a build.
  if (replayed)
    remove_abandoned_prepare_directories(repo, target.parent_dir, pending.operation_id, inspection.root_tree_id);
  if (QUORL_TRY(publish_destination(repo, inspection, target, pending, request.root_mode, !replayed)) ==
      Destination::Anothers)
    return withdraw(repo, inspection, target, pending, known);
  // With the destination verified, a keyed stage that a concurrent call
  // published after the first one moved on serves nothing.
  remove_redundant_stage(repo, target.parent_dir,
                         materialization_stage_name(pending.operation_id, pending.request_digest),
                         inspection.root_tree_id);
  const MaterializeResult result{
      .checkpoint_id = request.checkpoint_id, .stats = inspection.stats, .destination = request.destination};
  const std::string encoded = QUORL_TRY(encode_materialize_result(result));
  const LocalOperationCompleted completed = QUORL_TRY(complete_or_replay_local_operation(repo, pending, encoded));
  return outcome_of(repo, completed, replayed, known);
}

}  // namespace

Result<MaterializeOutcome> materialize_checkpoint_idempotent(const repository::Repository& repo,
                                                             const id::ObjectId& checkpoint_id,
                                                             std::string_view requested_destination,
                                                             std::string_view key) {
  QUORL_CHECK(local_commands::require_local_command_format(repo));
  KnownInspection known;
  auto prepared = QUORL_TRY(prepare_checkpoint_operation(
      repo, kMaterializeFamily, key,
      [&](std::string_view retained) {
        return check_retained(repo, retained, checkpoint_id, requested_destination, key);
      },
      [&]() -> Result<std::string> {
        const LocalOperationId operation_id = QUORL_TRY(LocalOperationId::for_key(key));
        return first_request(repo, checkpoint_id, requested_destination, operation_id, known);
      }));
  if (auto* started = std::get_if<local_operation::Started>(&prepared))
    return execute(repo, started->pending, false, known);
  if (auto* resumed = std::get_if<local_operation::Resumed>(&prepared))
    return execute(repo, resumed->pending, true, known);
  return outcome_of(repo, std::get<local_operation::Completed>(prepared).completed, true, known);
}

Result<MaterializeOutcome> execute_materialize_operation(const repository::Repository& repo,
                                                         const LocalOperationPending& pending, bool replayed) {
  KnownInspection known;
  return execute(repo, pending, replayed, known);
}

}  // namespace quorl::checkpoint
