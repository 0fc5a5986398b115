// The tree diff engine: two Trees compared path by path, every changed path
// handed to a receiver as a DiffEntry.
//
// Both Trees are walked at once with an explicit stack, never by recursion.
// Entries leave in pre-order, the names of each level compared as unsigned
// bytes: a directory `a` and everything below it come before `a.txt`, though
// "a.txt" sorts before "a/b" as a whole string. A pair of subtrees with equal
// identities is skipped without being read. A subtree present on one side
// only is listed whole: the directory, then every entry below it in
// pre-order. A directory on one side and a file or link on the other is one
// `type_changed` entry; nothing below the directory is read.
//
// The receiver owns the budgets the walk is charged to: the canonical size
// of every Tree read, the paths of the entries retained and, for a bounded
// receiver, the entries examined and the entries retained. Every overrun is
// an error naming its bound; a receiver's entries are never a shortened
// answer, and the caller discards them on any error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "checkpoint/tree/tree_read.hpp"
#include "diff/entry.hpp"
#include "id/id.hpp"
#include "object/object.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::diff {

// The budgets of every diff in bytes of retained paths and of Trees read.
// Directories deeper than the walk's depth limit (checkpoint::kMaxTreeDepth,
// 1,024, for every command) below the root are refused with
// checkpoint::tree_depth_exceeded().
inline constexpr std::uint64_t kMaxDiffPathBytes = 268'435'456;
inline constexpr std::uint64_t kMaxDiffTreeBytes = 268'435'456;

// An amount of work with a name and a maximum.
struct Budget {
  std::string name;
  std::uint64_t used = 0;
  std::uint64_t maximum = 0;

  // Adds `amount` (saturating). A sum above the maximum is QueryLimitExceeded
  // (name, sum, maximum) and leaves `used` unchanged.
  Result<void> charge(std::uint64_t amount);
};

// "diff_path_bytes" and "diff_tree_bytes", nothing used.
Budget path_bytes_budget(std::uint64_t maximum = kMaxDiffPathBytes);
Budget tree_bytes_budget(std::uint64_t maximum = kMaxDiffTreeBytes);

// A caller's bound on a count: its name and maximum.
struct CountLimit {
  std::string name;
  std::uint64_t maximum = 0;
};

// What the engine hands its work to.
class DiffEntrySink {
 public:
  virtual ~DiffEntrySink() = default;
  // Takes one finished entry.
  virtual Result<void> retain(DiffEntry entry) = 0;
  // Pays for one Tree read, at its canonical size.
  virtual Result<void> charge_tree_bytes(std::uint64_t cost) = 0;
  // Counts tree entries the walk examined.
  virtual Result<void> count_tree_entries(std::uint64_t count) = 0;
};

// The entries of a full diff, in emission order, each path paid for once.
class OperationalDiffEntries final : public DiffEntrySink {
 public:
  explicit OperationalDiffEntries(Budget path_bytes = path_bytes_budget(),
                                  Budget tree_bytes = tree_bytes_budget());

  Result<void> retain(DiffEntry entry) override;
  Result<void> charge_tree_bytes(std::uint64_t cost) override;
  Result<void> count_tree_entries(std::uint64_t) override { return {}; }

  const std::vector<DiffEntry>& entries() const { return entries_; }
  std::vector<DiffEntry> into_entries() && { return std::move(entries_); }
  const Budget& path_bytes() const { return path_bytes_; }
  const Budget& tree_bytes() const { return tree_bytes_; }

 private:
  std::vector<DiffEntry> entries_;
  Budget path_bytes_;
  Budget tree_bytes_;
};

// As OperationalDiffEntries, also bounded by the number of entries retained
// and the number of tree entries examined (each side of a same-name pair
// counts one).
class BoundedDiffEntries final : public DiffEntrySink {
 public:
  BoundedDiffEntries(CountLimit changed_paths, CountLimit tree_entries, Budget path_bytes = path_bytes_budget(),
                     Budget tree_bytes = tree_bytes_budget());

  // A full list is QueryLimitExceeded (changed-path name, count + 1, count)
  // before the path is paid for.
  Result<void> retain(DiffEntry entry) override;
  Result<void> charge_tree_bytes(std::uint64_t cost) override;
  // QueryLimitExceeded (tree-entry name, new count, maximum) above the maximum.
  Result<void> count_tree_entries(std::uint64_t count) override;

  const std::vector<DiffEntry>& entries() const { return entries_; }
  std::vector<DiffEntry> into_entries() && { return std::move(entries_); }
  std::uint64_t examined() const { return examined_; }

 private:
  std::vector<DiffEntry> entries_;
  Budget path_bytes_;
  Budget tree_bytes_;
  CountLimit changed_paths_;
  CountLimit tree_entries_;
  std::uint64_t examined_ = 0;
};

// The side a one-sided entry comes from.
enum class Side : std::uint8_t { Before = 0, After = 1 };

// Compares the Trees `before` and `after` into `sink`. Equal identities give
// no entries and read nothing, whatever their kind.
Result<void> diff_trees(const repository::Repository& repo, const id::ObjectId& before, const id::ObjectId& after,
                        DiffEntrySink& sink, checkpoint::DepthLimit depth_limit = {});
// As diff_trees over two root Trees the caller has already read under these
// identities; they are paid for as if the walk had read them.
Result<void> diff_trees(const repository::Repository& repo, const id::ObjectId& before_id,
                        checkpoint::StoredTree before, const id::ObjectId& after_id, checkpoint::StoredTree after,
                        DiffEntrySink& sink, checkpoint::DepthLimit depth_limit = {});

// Reads the Tree `id` (ObjectTypeMismatch for another kind) and pays for it.
Result<checkpoint::StoredTree> load_admitted_tree(const repository::Repository& repo, const id::ObjectId& id,
                                      DiffEntrySink& sink);

// Retains a one-sided entry found at `depth` (the depth of the level that
// holds it; the root's entries are at 0) and, for a directory, everything
// below it.
Result<void> emit_subtree(const repository::Repository& repo, const object::TreeEntry& entry, std::string path,
                          std::uint64_t depth, Side side, DiffEntrySink& sink,
                          checkpoint::DepthLimit depth_limit = {});

// Retains one entry of every object below the directory Tree `tree` at
// `prefix`, whose own entries lie at `depth`, in pre-order.
Result<void> emit_tree_children(const repository::Repository& repo, const id::ObjectId& tree, std::string prefix,
                                std::uint64_t depth, Side side, DiffEntrySink& sink,
                                checkpoint::DepthLimit depth_limit = {});

// Retains the one-sided entry: `added` from the after side, `removed` from
// the before side. A depth above the limit is refused; one tree entry is
// counted.
Result<void> retain_subtree_entry(const object::TreeEntry& entry, std::string path, std::uint64_t depth, Side side,
                                  DiffEntrySink& sink, checkpoint::DepthLimit depth_limit = {});

}  // namespace quorl::diff
