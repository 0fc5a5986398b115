/*
 * Looks up one path in a Checkpoint and checks the object found there, without walking the rest of
 * its Trees. checkpoint_path_entry_targeted does the reading and passes a found state to the
 * caller's `verify` or, without one, to verify_targeted_entry. diff_checkpoint_path_targeted runs
 * that once per side and compares the two states, so a failure on the before side ends it before
 * the after Checkpoint is read.
 */
#include "diff/targeted.hpp"

#include <utility>

#include "base/text_format.hpp"
#include "checkpoint/tree/symlink_target.hpp"
#include "checkpoint/tree/tree_read.hpp"
#include "diff/lookup.hpp"
#include "diff/path.hpp"
#include "error/error.hpp"
#include "repository/repository.hpp"

namespace quorl::diff {

Result<std::optional<EntryState>> checkpoint_path_entry_targeted(const repository::Repository& repo,
                                                                 const id::ObjectId& checkpoint_id,
                                                                 std::string_view path,
                                                                 const VerifyTargetedEntry& verify) {
  QUORL_CHECK(validate_repository_path(path, kExplainPathLabel));
  const object::Checkpoint checkpoint = QUORL_TRY(checkpoint::read_checkpoint(repo, checkpoint_id));
  // The parents' contents are not used; reading them makes the call fail when a parent cannot be
  // read as a Checkpoint.
  for (const id::ObjectId& parent : checkpoint.parents()) QUORL_TRY(checkpoint::read_checkpoint(repo, parent));
  // The root read for the reservation check is the one the lookup starts from.
  auto state = QUORL_TRY(lookup_in_tree(repo, QUORL_TRY(checkpoint::read_root_tree(repo, checkpoint.root())), path));
  // An absent path is a successful answer, and `verify` is not called for it.
  if (!state) return std::nullopt;
  // An empty std::function tests false, which selects the default check.
  QUORL_CHECK(verify ? verify(*state) : verify_targeted_entry(repo, *state));
  return state;
}

Result<std::optional<DiffEntry>> diff_checkpoint_path_targeted(const repository::Repository& repo,
                                                               const id::ObjectId& before_checkpoint_id,
                                                               const id::ObjectId& after_checkpoint_id,
                                                               std::string_view path,
                                                               const VerifyTargetedEntry& verify) {
  auto before = QUORL_TRY(checkpoint_path_entry_targeted(repo, before_checkpoint_id, path, verify));
  auto after = QUORL_TRY(checkpoint_path_entry_targeted(repo, after_checkpoint_id, path, verify));
  return diff_path_states(path, std::move(before), std::move(after));
}

Result<void> verify_targeted_entry(const repository::Repository& repo, const EntryState& state) {
  if (state.kind == "directory") {
    // The Tree is dropped; the successful read is the whole check, as for a file's Blob below.
    QUORL_TRY(checkpoint::read_tree(repo, state.object_id));
    return {};
  }
  if (state.kind == "file") {
    QUORL_TRY(checkpoint::read_blob(repo.objects, state.object_id));
    return {};
  }
  if (state.kind == "symlink") return checkpoint::validate_symlink_target(QUORL_TRY(checkpoint::read_blob(repo.objects, state.object_id)));
  return fail(error::Error::invalid_tree(format("targeted Checkpoint path has unsupported entry kind `{}`", state.kind)));
}

}  // namespace quorl::diff
