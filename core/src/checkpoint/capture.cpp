/*
 * Captures a directory into a checkpoint: the traversal yields a root Tree id, and a Checkpoint
 * object built from that id and the optional parent is then identified in turn.
 */
#include "checkpoint/capture.hpp"

#include <utility>
#include <vector>

#include "checkpoint/inspect.hpp"
#include "checkpoint/stable_read.hpp"
#include "error.hpp"
#include "object.hpp"
#include "repository.hpp"
#include "typed_object.hpp"

namespace quorl::checkpoint {

Result<CaptureOutcome> capture_checkpoint_from_directory(const repository::Repository& repo,
                                                         const unix_fs::DirFd& dir, std::string_view display_path,
                                                         const std::optional<id::ObjectId>& parent,
                                                         const CaptureOptions& options) {
  // The parent is inspected before the traversal starts, so one that does not pass fails the call
  // early.
  if (parent) QUORL_TRY(inspect_checkpoint_with_tree_limit(repo, *parent, std::nullopt, false, nullptr));
  CaptureTraversal traversal{.options = options};
  const id::ObjectId root_tree_id = QUORL_TRY(capture_directory(repo, dir, display_path, true, "", traversal));
  std::vector<id::ObjectId> parents;
  if (parent) parents.push_back(*parent);
  object::Checkpoint checkpoint = QUORL_TRY(object::Checkpoint::make(root_tree_id, std::move(parents)));
  // The traversal's stats are handed on here as well, so they are copied into the outcome only
  // after this call.
  const id::ObjectId checkpoint_id =
      QUORL_TRY(identify_object(repo, object::Object(std::move(checkpoint)), options.identify_only, traversal.stats));
  return CaptureOutcome{.stats = traversal.stats, .parent = parent, .checkpoint_id = checkpoint_id, .root_tree_id = root_tree_id};
}

}  // namespace quorl::checkpoint
