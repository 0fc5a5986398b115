#include "checkpoint/materialize/staging.hpp"

#include <sys/stat.h>

#include "checkpoint/materialize/materialize.hpp"
#include "checkpoint/materialize/staging_cleanup.hpp"
#include "checkpoint/materialize/verify.hpp"
#include "error/error.hpp"
#include "repository/repository.hpp"

namespace quorl::checkpoint {

namespace {

using error::Error;

bool same_identity(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A prepare directory just created, locked and empty.
struct PrepareDirectory {
  std::string name;
  std::string path;
  unix_fs::DirFd dir;
};

// A fresh prepare name per attempt; a name that is taken, or whose
// directory a cleaner holds, is dropped for the next.
Result<PrepareDirectory> create_prepare_directory(const MaterializationTarget& target,
                                                  const local_operation::LocalOperationId& operation_id) {
  const std::string prefix = prepare_name_prefix(operation_id);
  for (int attempt = 0; attempt < kPrepareNameAttempts; ++attempt) {
    std::string name = unix_fs::temporary_name(prefix);
    std::string path = repository::join_path(target.parent, name);
    auto dir = target.parent_dir.create_dir(name, kPrepareDirectoryMode);
    if (!dir) {
      if (dir.error().already_exists()) continue;
      return fail(Error::io("create operation materialization staging directory", path, std::move(dir).error()));
    }
    // Held until this call is done with the directory: a concurrent call of
    // the same operation takes an unlocked prepare directory for one that a
    // crash left, and removes it.
    auto locked = dir->try_lock_exclusive();
    if (!locked)
      return fail(Error::io("create operation materialization staging directory", path, std::move(locked).error()));
    if (!*locked) continue;
    return PrepareDirectory{std::move(name), std::move(path), std::move(*dir)};
  }
  return fail(Error::invalid_path(target.parent, "could not allocate operation materialization staging directory"));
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
                                        const MaterializationTarget& target, const PrepareDirectory& prepare,
                                        std::string_view stage_name, std::string_view stage_path,
                                        std::uint32_t root_mode, CreatedEntries& created, bool& published) {
  QUORL_CHECK(materialize_tree(repo, inspection.root_tree_id, prepare.dir, prepare.path, 0, created));
  QUORL_CHECK(set_directory_mode(prepare.dir, prepare.path, root_mode));
  if (auto r = prepare.dir.sync(); !r)
    return fail(Error::io("sync operation materialization staging directory", prepare.path, std::move(r).error()));
  QUORL_CHECK(verify_exact_materialized_directory(repo, inspection, prepare.dir, prepare.path, root_mode));
  QUORL_CHECK(require_materialization_parent_identity(target));
  auto renamed = publish_directory_no_replace(target.parent_dir, prepare.name, prepare.dir, stage_name, stage_path);
  if (!renamed) {
    if (renamed.error().variant() != error::Variant::DestinationExists) return fail(std::move(renamed).error());
    // Another call of this operation published its stage first.
    return adopt_published_stage(repo, inspection, target, stage_name, stage_path, root_mode);
  }
  published = true;
  if (auto r = target.parent_dir.sync(); !r)
    return fail(Error::io("sync operation materialization stage parent", target.parent, std::move(r).error()));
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
  const PrepareDirectory prepare = QUORL_TRY(create_prepare_directory(target, operation_id));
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
  auto before = parent.lstat(from);
  if (!before) return fail(Error::io("reinspect materialization staging directory", path, std::move(before).error()));
  if (!S_ISDIR(before->st_mode) || !same_identity(*before, *own)) return fail(Error::source_changed(path));
  if (auto r = parent.rename_noreplace(from, parent, to); !r) {
    if (r.error().already_exists()) return fail(Error::destination_exists(path));
    return fail(Error::io("publish materialized directory at", path, std::move(r).error()));
  }
  auto after = parent.lstat(to);
  if (!after) return fail(Error::io("verify published materialization", path, std::move(after).error()));
  if (!S_ISDIR(after->st_mode) || !same_identity(*after, *own)) return fail(Error::source_changed(path));
  return ok();
}

}  // namespace quorl::checkpoint
