/*
 * Compares two Trees and hands each difference to a DiffEntrySink, which keeps the entries and may
 * refuse them through its limits. diff_trees starts walk, which merges both sides' entries by name
 * and descends into directory pairs whose ids differ. A name on one side only goes to
 * emit_subtree, which lists it and everything below it as added or removed. Both walks keep their
 * own stack of frames and charge each Tree they load to the sink, so one sink's limits cover the
 * whole comparison. The first failure stops it, with earlier entries left in the sink.
 */
#include "diff/tree_diff.hpp"

#include <limits>
#include <optional>
#include <utility>

#include "checkpoint/tree/tree_read.hpp"
#include "diff/path.hpp"
#include "error/error.hpp"

namespace quorl::diff {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Compared against `kMax - b` so the test itself cannot wrap; a sum too large becomes the
  // maximum value instead of a small one that would pass a limit.
  return a > kMax - b ? kMax : a + b;
}

// What a Tree read costs: its canonical size, a 4-byte count and per entry
// a 4-byte name length, the name, a kind byte, a flag byte and a digest.
std::uint64_t tree_cost(const std::vector<object::TreeEntry>& entries) {
  // An empty Tree costs 4; one entry named "a.txt" makes it 4 + 38 + 5 = 47. The 38 covers the
  // fixed fields, 4 + 1 + 1 and a 32-byte digest.
  std::uint64_t cost = 4;
  for (const object::TreeEntry& entry : entries) cost = saturating_add(cost, 38 + entry.name().size());
  return cost;
}

// One level of the two-sided walk: the entries of both Trees at `prefix`
// and the position of the next unvisited entry on each side. The Trees are
// owned by the frame, so popping it releases them.
struct DiffFrame {
  checkpoint::StoredTree before;
  checkpoint::StoredTree after;
  std::string prefix;
  std::uint64_t depth = 0;
  std::size_t before_index = 0;
  std::size_t after_index = 0;
};

// One level of the one-sided walk.
struct SubtreeFrame {
  checkpoint::StoredTree tree;
  std::string prefix;
  std::uint64_t depth = 0;
  std::size_t index = 0;
};

Result<checkpoint::StoredTree> admit(checkpoint::StoredTree tree, DiffEntrySink& sink) {
  QUORL_CHECK(sink.charge_tree_bytes(tree_cost(tree.entries())));
  return tree;
}

// The frame of a directory pair at `depth`, or none when the identities are
// equal: an unchanged subtree is never read.
Result<std::optional<DiffFrame>> diff_frame(const repository::Repository& repo, const id::ObjectId& before,
                                            const id::ObjectId& after, std::string prefix, std::uint64_t depth,
                                            DiffEntrySink& sink, checkpoint::DepthLimit depth_limit) {
  // Depth is checked before identity, so a directory pair past the limit is refused even when its
  // ids are equal.
  if (depth > depth_limit.maximum) return fail(checkpoint::tree_depth_exceeded(depth_limit));
  if (before == after) return std::nullopt;
  auto before_tree = QUORL_TRY(load_admitted_tree(repo, before, sink));
  auto after_tree = QUORL_TRY(load_admitted_tree(repo, after, sink));
  return DiffFrame{std::move(before_tree), std::move(after_tree), std::move(prefix), depth};
}

Result<void> retain_pair(std::string path, DiffKind change, const object::TreeEntry& before,
                         const object::TreeEntry& after, DiffEntrySink& sink) {
  return sink.retain(
      DiffEntry{std::move(path), change, EntryState::from_entry(before), EntryState::from_entry(after)});
}

// Works the stack down from its root frame.
Result<void> walk(const repository::Repository& repo, DiffFrame root, DiffEntrySink& sink,
                  checkpoint::DepthLimit depth_limit) {
  std::vector<DiffFrame> stack;
  stack.reserve(1);
  stack.push_back(std::move(root));
  while (!stack.empty()) {
    DiffFrame& frame = stack.back();
    const auto& befores = frame.before.entries();
    const auto& afters = frame.after.entries();
    const bool has_before = frame.before_index < befores.size();
    const bool has_after = frame.after_index < afters.size();
    if (!has_before && !has_after) {
      stack.pop_back();
      continue;
    }
    // This merge needs both Trees' entries in ascending name order. With before {a, c} and after
    // {b, c}, a is removed, b is added, then the two c are paired; a side that has run out lets
    // the other go on alone.
    const int order = !has_after    ? -1
                      : !has_before ? 1
                                    : befores[frame.before_index].name().compare(afters[frame.after_index].name());
    if (order != 0) {
      const bool before_side = order < 0;
      const object::TreeEntry& entry = before_side ? befores[frame.before_index++] : afters[frame.after_index++];
      QUORL_CHECK(emit_subtree(repo, entry, append_component(frame.prefix, entry.name()), frame.depth,
                               before_side ? Side::Before : Side::After, sink, depth_limit));
      continue;
    }
    const object::TreeEntry& before = befores[frame.before_index++];
    const object::TreeEntry& after = afters[frame.after_index++];
    std::string path = append_component(frame.prefix, before.name());
    // A pair counts one entry per side, changed or not. One-sided entries are counted in
    // retain_subtree_entry instead.
    QUORL_CHECK(sink.count_tree_entries(2));
    if (before.kind() != after.kind()) {
      // One entry stands for the change of kind; when either side is a directory, its contents are
      // not listed.
      QUORL_CHECK(retain_pair(std::move(path), DiffKind::TypeChanged, before, after, sink));
    } else if (before.kind() == object::EntryKind::Directory) {
      // A directory pair gets no entry of its own, only those of what changed inside it. The
      // pushed frame is finished before its parent goes on, which gives the pre-order.
      auto child = QUORL_TRY(
          diff_frame(repo, before.object(), after.object(), std::move(path), frame.depth + 1, sink, depth_limit));
      // Pushing may move the frames: nothing of `frame` is used afterwards.
      if (child) stack.push_back(std::move(*child));
    } else if (before.object() != after.object()) {
      // Tested before the executable flag, so a file whose content and flag both changed yields a
      // single Modified entry.
      QUORL_CHECK(retain_pair(std::move(path), DiffKind::Modified, before, after, sink));
    } else if (before.executable() != after.executable()) {
      QUORL_CHECK(retain_pair(std::move(path), DiffKind::ExecutableChanged, before, after, sink));
    }
  }
  return {};
}

}  // namespace

Result<void> Budget::charge(std::uint64_t amount) {
  // `used` moves only on success, and reaching the maximum exactly is allowed. With 90 of 100
  // used, a charge of 10 passes, while 11 fails reporting 101 and leaves 90.
  const std::uint64_t sum = saturating_add(used, amount);
  if (sum > maximum) return fail(error::Error::query_limit_exceeded(name, sum, maximum));
  used = sum;
  return {};
}

Budget path_bytes_budget(std::uint64_t maximum) { return Budget{"diff_path_bytes", 0, maximum}; }
Budget tree_bytes_budget(std::uint64_t maximum) { return Budget{"diff_tree_bytes", 0, maximum}; }

OperationalDiffEntries::OperationalDiffEntries(Budget path_bytes, Budget tree_bytes)
    : path_bytes_(std::move(path_bytes)), tree_bytes_(std::move(tree_bytes)) {}

Result<void> OperationalDiffEntries::retain(DiffEntry entry) {
  QUORL_CHECK(path_bytes_.charge(entry.path.size()));
  entries_.push_back(std::move(entry));
  return {};
}

Result<void> OperationalDiffEntries::charge_tree_bytes(std::uint64_t cost) { return tree_bytes_.charge(cost); }

BoundedDiffEntries::BoundedDiffEntries(CountLimit changed_paths, CountLimit tree_entries, Budget path_bytes,
                                       Budget tree_bytes)
    : path_bytes_(std::move(path_bytes)),
      tree_bytes_(std::move(tree_bytes)),
      changed_paths_(std::move(changed_paths)),
      tree_entries_(std::move(tree_entries)) {}

Result<void> BoundedDiffEntries::retain(DiffEntry entry) {
  // The count is tested before the path bytes, so it is the limit reported when both are exceeded.
  // Entries are added one at a time, so a refused one finds `count` equal to the maximum: with a
  // maximum of 3, the fourth reports 4 against 3.
  const std::uint64_t count = entries_.size();
  if (count >= changed_paths_.maximum)
    return fail(error::Error::query_limit_exceeded(changed_paths_.name, count + 1, count));
  QUORL_CHECK(path_bytes_.charge(entry.path.size()));
  entries_.push_back(std::move(entry));
  return {};
}

Result<void> BoundedDiffEntries::charge_tree_bytes(std::uint64_t cost) { return tree_bytes_.charge(cost); }

Result<void> BoundedDiffEntries::count_tree_entries(std::uint64_t count) {
  // Pairs arrive as 2 and one-sided entries as 1, so the reported total may pass the maximum by
  // more than one: at 10 of 10, a pair is refused with 12.
  const std::uint64_t examined = saturating_add(examined_, count);
  if (examined > tree_entries_.maximum)
    return fail(error::Error::query_limit_exceeded(tree_entries_.name, examined, tree_entries_.maximum));
  examined_ = examined;
  return {};
}

Result<void> diff_trees(const repository::Repository& repo, const id::ObjectId& before, const id::ObjectId& after,
                        DiffEntrySink& sink, checkpoint::DepthLimit depth_limit) {
  auto root = QUORL_TRY(diff_frame(repo, before, after, std::string(), 0, sink, depth_limit));
  // No frame means equal root ids: the diff is empty and neither Tree was read.
  if (!root) return {};
  return walk(repo, std::move(*root), sink, depth_limit);
}

Result<void> diff_trees(const repository::Repository& repo, const id::ObjectId& before_id,
                        checkpoint::StoredTree before, const id::ObjectId& after_id, checkpoint::StoredTree after,
                        DiffEntrySink& sink, checkpoint::DepthLimit depth_limit) {
  if (before_id == after_id) return {};
  auto before_tree = QUORL_TRY(admit(std::move(before), sink));
  auto after_tree = QUORL_TRY(admit(std::move(after), sink));
  return walk(repo, DiffFrame{std::move(before_tree), std::move(after_tree), std::string(), 0}, sink, depth_limit);
}

Result<checkpoint::StoredTree> load_admitted_tree(const repository::Repository& repo, const id::ObjectId& id,
                                      DiffEntrySink& sink) {
  return admit(QUORL_TRY(checkpoint::read_tree(repo, id)), sink);
}

Result<void> emit_subtree(const repository::Repository& repo, const object::TreeEntry& entry, std::string path,
                          std::uint64_t depth, Side side, DiffEntrySink& sink, checkpoint::DepthLimit depth_limit) {
  if (entry.kind() != object::EntryKind::Directory)
    return retain_subtree_entry(entry, std::move(path), depth, side, sink, depth_limit);
  // The directory comes before its contents, and its path is copied because it is also their
  // prefix: a removed "src" holding "a.c" gives "src", then "src/a.c".
  QUORL_CHECK(retain_subtree_entry(entry, path, depth, side, sink, depth_limit));
  return emit_tree_children(repo, entry.object(), std::move(path), depth + 1, side, sink, depth_limit);
}

Result<void> emit_tree_children(const repository::Repository& repo, const id::ObjectId& tree, std::string prefix,
                                std::uint64_t depth, Side side, DiffEntrySink& sink,
                                checkpoint::DepthLimit depth_limit) {
  std::vector<SubtreeFrame> stack;
  // The Tree at `prefix` gets no entry here; callers retain that one themselves.
  stack.push_back(SubtreeFrame{QUORL_TRY(load_admitted_tree(repo, tree, sink)), std::move(prefix), depth});
  while (!stack.empty()) {
    SubtreeFrame& frame = stack.back();
    const auto& entries = frame.tree.entries();
    if (frame.index == entries.size()) {
      stack.pop_back();
      continue;
    }
    const object::TreeEntry& entry = entries[frame.index++];
    std::string path = append_component(frame.prefix, entry.name());
    if (entry.kind() != object::EntryKind::Directory) {
      QUORL_CHECK(retain_subtree_entry(entry, std::move(path), frame.depth, side, sink, depth_limit));
      continue;
    }
    // Retaining first applies the depth and count limits before the child Tree is read.
    QUORL_CHECK(retain_subtree_entry(entry, path, frame.depth, side, sink, depth_limit));
    const std::uint64_t child_depth = frame.depth + 1;
    auto child = QUORL_TRY(load_admitted_tree(repo, entry.object(), sink));
    // Pushing may move the frames: nothing of `frame` is used afterwards.
    stack.push_back(SubtreeFrame{std::move(child), std::move(path), child_depth});
  }
  return {};
}

Result<void> retain_subtree_entry(const object::TreeEntry& entry, std::string path, std::uint64_t depth, Side side,
                                  DiffEntrySink& sink, checkpoint::DepthLimit depth_limit) {
  // `depth` is the number of separators in `path`, so a root entry has 0. The check is per entry:
  // an empty directory Tree one level past the limit passes.
  if (depth > depth_limit.maximum) return fail(checkpoint::tree_depth_exceeded(depth_limit));
  QUORL_CHECK(sink.count_tree_entries(1));
  EntryState state = EntryState::from_entry(entry);
  if (side == Side::After) return sink.retain(DiffEntry{std::move(path), DiffKind::Added, std::nullopt, std::move(state)});
  return sink.retain(DiffEntry{std::move(path), DiffKind::Removed, std::move(state), std::nullopt});
}

}  // namespace quorl::diff
