// A Checkpoint flattened: every path of its Tree graph, directories
// included, mapped to its entry, for the provenance queries that compare two
// Checkpoints path by path.
//
// The map is ordered by raw path bytes, unsigned, a proper prefix first
// ("a" < "a.b" < "a/b"), and owns its paths. The walk is iterative, one frame
// per open Tree on an explicit stack; it reads each Tree through the store's
// verified reader and charges the query's budget (budget.hpp) as it goes:
//   - "origin_tree_entries": every entry visited;
//   - "origin_path_bytes": the path text kept, twice a leaf's path and three
//     times a directory's (map key, entry, and the prefix of its frame);
//   - "origin_tree_bytes": each Tree's canonical size.
// A shared subtree is walked, and charged, once per path that reaches it,
// though read from the store only once per query (the budget keeps it).
// Trees are opened at depths 0 (the root) to 1,024, so a path has at most
// 1,025 components; a Tree that is one of its own open ancestors is refused;
// the root may not hold `.quorl`, a deeper `.quorl` is an ordinary name.
// Any failure discards the partial map; the budget keeps what was charged.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "id/id.hpp"
#include "object/object.hpp"
#include "origin/budget.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::origin {

// The deepest Tree a flattening opens, the root being depth 0.
inline constexpr std::uint64_t kMaxFlattenDepth = 1024;

// One path of a flattened Checkpoint, copied from its Tree entry. `path` is
// the entry names from the root joined with "/".
struct SnapshotEntry {
  std::string path;
  bool executable = false;
  object::EntryKind kind = object::EntryKind::File;
  id::ObjectId object_id;

  friend bool operator==(const SnapshotEntry&, const SnapshotEntry&) = default;
};

// Keyed by the entry's own path. std::string compares as unsigned bytes.
using Snapshot = std::map<std::string, SnapshotEntry, std::less<>>;

// Reads the Checkpoint and each of its parents (which must exist and be
// Checkpoints, though nothing else of them is used), then walks its root
// Tree. ObjectTypeMismatch for an object of the wrong kind; InvalidTree
// "origin traversal exceeded maximum Tree depth" or "Tree reference cycle
// reaches {tree}"; InvalidCheckpoint "root Tree contains reserved `.quorl`
// entry"; QueryLimitExceeded for a budget; the store's errors unchanged.
Result<Snapshot> flatten_checkpoint(const repository::Repository& repo, const id::ObjectId& checkpoint_id,
                                    OriginWorkBudget& budget);

// The same, shared. With the budget's query memo (query_memo.hpp), the
// Checkpoint, its parents and its Trees are read through it, and a
// flattening the memo keeps is taken again, charged exactly what its walk
// charged, when those charges fit what the budget has left; otherwise (a
// charge would fail, or nothing is kept) the walk runs and fails where it
// fails. A successful walk is kept.
Result<std::shared_ptr<const Snapshot>> flatten_checkpoint_shared(const repository::Repository& repo,
                                                                  const id::ObjectId& checkpoint_id,
                                                                  OriginWorkBudget& budget);

}  // namespace quorl::origin
