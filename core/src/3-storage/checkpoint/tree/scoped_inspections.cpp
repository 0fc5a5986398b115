/*
 * Answers from the memo when it can, otherwise runs a full inspection and keeps a copy if both the
 * entry and parent-byte budgets allow.
 */
#include "checkpoint/tree/scoped_inspections.hpp"

#include "error/error.hpp"
#include "repository/repository.hpp"

namespace quorl::checkpoint {

Result<CheckpointInspection> ScopedCheckpointInspections::inspect(const repository::Repository& repo,
                                                                  const id::ObjectId& checkpoint_id) {
  // Read on every call, hits included, so a different directory at the same path is noticed before
  // any lookup.
  auto status = repo.control_dir.stat();
  if (!status)
    return fail(error::Error::io("inspect scoped verification repository", repo.control_path,
                                 std::move(status).error()));
  const unix_fs::EntryId identity = unix_fs::EntryId::of(*status);
  if (scope != identity) {
    inspections.clear();
    parent_bytes = 0;
    scope = identity;
  }

  const std::pair key{checkpoint_id, ExpansionPolicyKey{}};
  if (auto found = inspections.find(key); found != inspections.end()) return found->second;

  InspectionWithSize inspected = QUORL_TRY(inspect_checkpoint_with_tree_limit(repo, checkpoint_id, {}, true, nullptr));
  const std::uint64_t charge = kRememberedParentBytes * inspected.inspection.parents.size();
  // The maximum is a public field: if it were lowered below the bytes already charged, a plain
  // unsigned subtraction would wrap to a huge room.
  const std::uint64_t room = parent_bytes > max_parent_bytes ? 0 : max_parent_bytes - parent_bytes;
  if (inspections.size() < max_entries && charge <= room) {
    inspections.emplace(key, inspected.inspection);
    parent_bytes += charge;
  }
  return std::move(inspected.inspection);
}

}  // namespace quorl::checkpoint
