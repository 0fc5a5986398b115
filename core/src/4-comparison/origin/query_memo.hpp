// What one provenance query keeps of the objects it has read and verified,
// and of the Checkpoints it has flattened, for its later steps: a walk back
// along `main` reads each Checkpoint as the after side of one transition
// and the before side of the next, and looks the path up before projecting
// it, so without this every Blob and Tree would be read and verified
// several times over.
//
// Invariants:
//   - only what was read and verified successfully is kept: a read that
//     failed is made again when asked, and fails as the store says. Objects
//     are immutable and named by their content, so a kept object is the
//     answer the store gives;
//   - nothing is charged here: every budget is charged by its user exactly
//     as if the object had been read (budget.hpp, flatten.hpp);
//   - a flattening is kept with what it charged, and is taken again only
//     when those charges fit what the budget has left (flatten.hpp);
//   - memory is bounded: once what is kept passes the bound, the oldest
//     entries are let go first (a walk reuses what it read last).
// One memo belongs to one query and one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>

#include "base/result.hpp"
#include "id/id.hpp"
#include "object/object.hpp"
#include "origin/budget.hpp"
#include "origin/flatten.hpp"

namespace quorl::repository {
struct Repository;
}
namespace quorl::checkpoint {
class StoredTree;
}

namespace quorl::origin {

// What one flattening adds to its budget's counters.
struct FlattenCharges {
  std::uint64_t tree_entries = 0;
  std::uint64_t path_bytes = 0;
  std::uint64_t tree_bytes = 0;
};

struct KeptFlattening {
  std::shared_ptr<const Snapshot> snapshot;
  FlattenCharges charges;
};

class QueryMemo {
 public:
  // The most bytes (as estimated from each entry's size) kept at once.
  static constexpr std::size_t kDefaultMaximumBytes = 128u << 20;

  explicit QueryMemo(std::size_t maximum_bytes = kDefaultMaximumBytes) : maximum_bytes_(maximum_bytes) {}
  QueryMemo(const QueryMemo&) = delete;
  QueryMemo& operator=(const QueryMemo&) = delete;
  // A memo of many entries is freed on a thread of its own where the
  // process allows it (process_memory::release_in_background).
  ~QueryMemo();

  // As checkpoint::read_checkpoint, read_tree and read_blob answer.
  Result<object::Checkpoint> checkpoint(const repository::Repository& repo, const id::ObjectId& checkpoint_id);
  Result<std::shared_ptr<const checkpoint::StoredTree>> tree(const repository::Repository& repo,
                                                             const id::ObjectId& tree_id);
  Result<SharedBytes> blob(const repository::Repository& repo, const id::ObjectId& blob_id);

  // A verified Blob's payload already kept, or none.
  std::optional<SharedBytes> kept_blob(const id::ObjectId& blob_id) const;
  // Keeps a payload the caller read and verified whole.
  void keep_blob(const id::ObjectId& blob_id, SharedBytes bytes);

  // A Tree already kept, or null.
  std::shared_ptr<const checkpoint::StoredTree> kept_tree(const id::ObjectId& tree_id) const;
  // Keeps a Tree the caller read and verified.
  void keep_tree(const id::ObjectId& tree_id, std::shared_ptr<const checkpoint::StoredTree> tree);

  const KeptFlattening* kept_flattening(const id::ObjectId& checkpoint_id) const;
  void keep_flattening(const id::ObjectId& checkpoint_id, KeptFlattening flattening);

  // What is kept now, by the same estimate the bound uses.
  std::size_t kept_bytes() const { return kept_bytes_; }

 private:
  enum class Kind : std::uint8_t { Checkpoint, Tree, Blob, Flattening };
  struct Kept {
    Kind kind;
    id::ObjectId id;
    std::size_t bytes;
  };
  // What the memo holds, apart from its bookkeeping.
  struct Entries {
    std::deque<Kept> order;  // oldest first
    std::unordered_map<id::ObjectId, object::Checkpoint> checkpoints;
    std::unordered_map<id::ObjectId, std::shared_ptr<const checkpoint::StoredTree>> trees;
    std::unordered_map<id::ObjectId, SharedBytes> blobs;
    std::unordered_map<id::ObjectId, KeptFlattening> flattenings;
  };
  // Records an entry just added and lets the oldest go while over the bound.
  void added(Kind kind, const id::ObjectId& id, std::size_t bytes);

  std::size_t maximum_bytes_;
  std::size_t kept_bytes_ = 0;
  Entries e_;
};

}  // namespace quorl::origin
