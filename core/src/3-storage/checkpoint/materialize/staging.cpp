#include "checkpoint/materialize/staging.hpp"

#include "checkpoint/materialize/materialize.hpp"
#include "checkpoint/materialize/staging_cleanup.hpp"
#include "checkpoint/materialize/verify.hpp"
#include "error/error.hpp"
#include "repository/repository.hpp"
#include "unix_fs/publish.hpp"

namespace quorl::checkpoint {

namespace {

using error::Error;
using unix_fs::MoveEnd;
using unix_fs::Step;

// A failed step of moving a staged directory to `path`, as publication
// words it; a sync is of the target's parent.
Error move_error(const unix_fs::StepError& failed, const std::string& path, std::string_view parent) {
  switch (failed.step) {
    case Step::Status: return Error::io("inspect materialization staging directory", path, failed.error);
    case Step::Inspect: return Error::io("reinspect materialization staging directory", path, failed.error);
    case Step::Rename: return Error::io("publish materialized directory at", path, failed.error);
    case Step::Verify: return Error::io("verify published materialization", path, failed.error);
    default: return Error::io("sync operation materialization stage parent", std::string(parent), failed.error);
  }
}

// A move that did not end with the directory under its new name `path`.
Result<void> require_moved(MoveEnd end, const std::string& path) {
  if (end == MoveEnd::Moved) return ok();
  if (end == MoveEnd::NameTaken) return fail(Error::destination_exists(path));
  return fail(Error::source_changed(path));
}

// A fresh, locked prepare directory of the operation.
Result<unix_fs::PrivateDir> create_prepare_directory(const MaterializationTarget& target,
                                                     const local_operation::LocalOperationId& operation_id) {
  auto created = unix_fs::create_private_dir(target.parent_dir, prepare_name_prefix(operation_id),
                                             kPrepareDirectoryMode);
  if (created) return std::move(*created);
  if (created.error().exhausted())
    return fail(Error::invalid_path(target.parent, "could not allocate operation materialization staging directory"));
  return fail(Error::io("create operation materialization staging directory",
                        repository::join_path(target.parent, created.error().name), created.error().error));
}

// The keyed stage that another call of the operation published first,
// adopted once it verifies.
Result<unix_fs::DirFd> adopt_published_stage(const repository::Repository& repo, const CheckpointInspection& inspection,
                                             const MaterializationTarget& target, std::string_view stage_name,
                                             std::string_view stage_path, std::uint32_t root_mode) {
  auto stage = QUORL_TRY(open_named_materialization_directory(target.parent_dir, stage_name, stage_path));
  if (!stage) return fail(Error::source_changed(std::string(stage_path)));
  QUORL_CHECK(verify_exact_materialized_directory(repo, inspection, *stage, stage_path, root_mode));
  return std::move(*stage);
}

// Steps 2 to 7 of a build, in the prepare directory `prepare`. `published`
// tells whether the prepare directory was renamed to the keyed stage name.
Result<unix_fs::DirFd> fill_and_publish(const repository::Repository& repo, const CheckpointInspection& inspection,
                                        const MaterializationTarget& target, const unix_fs::PrivateDir& prepare,
                                        std::string_view stage_name, std::string_view stage_path,
                                        std::uint32_t root_mode, CreatedEntries& created, bool& published) {
  const std::string prepare_path = repository::join_path(target.parent, prepare.name);
  QUORL_CHECK(materialize_tree(repo, inspection.root_tree_id, prepare.dir, prepare_path, 0, created));
  QUORL_CHECK(set_directory_mode(prepare.dir, prepare_path, root_mode));
  if (auto r = prepare.dir.sync(); !r)
    return fail(Error::io("sync operation materialization staging directory", prepare_path, std::move(r).error()));
  QUORL_CHECK(verify_exact_materialized_directory(repo, inspection, prepare.dir, prepare_path, root_mode));
  QUORL_CHECK(require_materialization_parent_identity(target));
  const std::string path(stage_path);
  auto staged = unix_fs::stage_private_dir(target.parent_dir, prepare, stage_name);
  if (!staged) {
    // Only the parent's sync follows the rename.
    published = staged.error().step == Step::SyncTarget;
    return fail(move_error(staged.error(), path, target.parent));
  }
  // Another call of this operation published its stage first.
  if (*staged == MoveEnd::NameTaken)
    return adopt_published_stage(repo, inspection, target, stage_name, stage_path, root_mode);
  published = *staged != MoveEnd::NotTheEntry;
  QUORL_CHECK(require_moved(*staged, path));
  return prepare.dir;
}

}  // namespace

std::string materialization_stage_name(const local_operation::LocalOperationId& operation_id,
                                       const local_operation::LocalOperationRequestDigest& request_digest) {
  std::string name(kStageNamePrefix);
  name += operation_id.hex();
  name += '-';
  name += request_digest.digest_hex();
  return name;
}

std::string prepare_name_prefix(const local_operation::LocalOperationId& operation_id) {
  std::string prefix(kPrepareNamePrefix);
  prefix += operation_id.hex();
  prefix += '-';
  return prefix;
}

Result<unix_fs::DirFd> build_materialization_stage(const repository::Repository& repo,
                                                   const CheckpointInspection& inspection,
                                                   const MaterializationTarget& target,
                                                   const local_operation::LocalOperationId& operation_id,
                                                   std::string_view stage_name, std::string_view stage_path,
                                                   std::uint32_t root_mode) {
  const unix_fs::PrivateDir prepare = QUORL_TRY(create_prepare_directory(target, operation_id));
  CreatedEntries created;
  bool published = false;
  auto stage =
      fill_and_publish(repo, inspection, target, prepare, stage_name, stage_path, root_mode, created, published);
  // Whatever this call built and did not publish goes, on failure as when it
  // adopted another call's stage. A published stage is where the operation
  // resumes, and stays.
  if (!published) (void)remove_created_directory(target.parent_dir, prepare.name, prepare.dir, created);
  return stage;
}

Result<void> publish_directory_no_replace(const unix_fs::DirFd& parent, std::string_view from,
                                          const unix_fs::DirFd& staged, std::string_view to, std::string_view to_path) {
  const std::string path(to_path);
  auto own = staged.stat();
  if (!own) return fail(Error::io("inspect materialization staging directory", path, std::move(own).error()));
  auto moved = unix_fs::move_noreplace(parent, from, unix_fs::EntryId::of(*own), parent, to);
  if (!moved) return fail(move_error(moved.error(), path, {}));
  return require_moved(*moved, path);
}

}  // namespace quorl::checkpoint
