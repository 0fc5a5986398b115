#include "integration/rename/exact_rename.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>

#include "base/path_split.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "integration/conflict.hpp"
#include "integration/conflict_set.hpp"
#include "integration/merge/path_decision.hpp"

namespace quorl::integration {
namespace {

// A shared empty list, for a side that added nothing with a deleted path's key.
const AddedPaths& no_paths() {
  static const AddedPaths kEmpty = std::make_shared<const std::vector<std::string>>();
  return kEmpty;
}

bool lies_beneath(std::string_view path, std::string_view ancestor) {
  return path.size() > ancestor.size() && path[ancestor.size()] == '/' && path.starts_with(ancestor);
}

bool at_or_beneath(std::string_view path, std::string_view ancestor) {
  return path == ancestor || lies_beneath(path, ancestor);
}

std::size_t slash_count(std::string_view path) { return static_cast<std::size_t>(std::ranges::count(path, '/')); }

// Fewer "/" first, then bytes: a path's ancestors come before it.
bool shallower_first(std::string_view a, std::string_view b) {
  const std::size_t sa = slash_count(a), sb = slash_count(b);
  return sa != sb ? sa < sb : a < b;
}

// The first prefix of `path` at a component boundary, from its first
// component to the path itself, that `wanted` accepts.
template <class Predicate>
std::optional<std::string_view> first_prefix(std::string_view path, Predicate&& wanted) {
  const path_split::Pieces pieces = path_split::pieces(path);
  for (auto piece = pieces.begin(); piece != pieces.end(); ++piece)
    if (wanted(piece.through())) return piece.through();
  return std::nullopt;
}

const ExactEntry* entry_at(const FlatEntries& entries, std::string_view path) {
  auto found = entries.find(path);
  return found == entries.end() ? nullptr : &found->second;
}

std::optional<ExactEntry> optional_entry_at(const FlatEntries& entries, std::string_view path) {
  const ExactEntry* entry = entry_at(entries, path);
  return entry == nullptr ? std::nullopt : std::optional<ExactEntry>(*entry);
}

// The destination and every source agree at `path`: nobody's result holds
// it, or everybody's holds the destination's entry.
bool all_sides_agree(std::string_view path, const FlatEntries& destination,
                     const std::vector<FlatIntegrationSource>& sources) {
  const ExactEntry* held = entry_at(destination, path);
  for (const FlatIntegrationSource& source : sources) {
    const ExactEntry* theirs = entry_at(source.source_entries, path);
    if (held == nullptr ? theirs != nullptr : theirs == nullptr || !(*theirs == *held)) return false;
  }
  return true;
}

// Step 2: a delete_modify Conflict whose deleting side added the deleted
// content elsewhere becomes a rename_ambiguity Conflict naming those paths.
Result<void> turn_delete_modify_into_renames(MergeState& state, const std::vector<FlatIntegrationSource>& flat,
                                             IntegrationPathBudget& budget) {
  for (ConflictRecord& conflict : state.conflicts) {
    if (conflict.kind() != ConflictKind::DeleteModify) continue;
    PathSet candidates;
    bool saturated = false;
    // Adds one list; true once the set reached the endpoint bound.
    auto add_list = [&](const ExactAdditions& index, const ExactKey& key) -> Result<bool> {
      auto found = index.find(key);
      if (found == index.end()) return false;
      for (const std::string& path : *found->second) {
        QUORL_CHECK(budget.insert(candidates, path));
        if (candidates.size() >= kMaxRenameEndpoints) return true;
      }
      return false;
    };
    for (const ConflictSource& conflict_source : conflict.sources()) {
      auto source = std::ranges::find_if(flat, [&](const FlatIntegrationSource& s) {
        return s.origin_node->source.candidate_run_id() == conflict_source.candidate_run_id();
      });
      if (source == flat.end() || !conflict_source.base_entry()) continue;
      const ExactKey key = exact_key(*conflict_source.base_entry());
      if (!conflict_source.result_entry() && (saturated = QUORL_TRY(add_list(source->source_additions, key))))
        break;
      if (!conflict.destination_entry() && (saturated = QUORL_TRY(add_list(source->destination_additions, key))))
        break;
    }
    if (saturated) continue;
    candidates.erase(conflict.path());
    if (candidates.empty()) continue;
    std::string path = QUORL_TRY(budget.copy(conflict.path()));
    conflict = QUORL_TRY(ConflictRecord::make(ConflictKind::RenameAmbiguity, std::move(path),
                                              std::vector<std::string>(candidates.begin(), candidates.end()),
                                              conflict.destination_entry(), conflict.sources(), {}));
  }
  return {};
}

// Step 4: the hypotheses on which at least two sides disagree, shallowest
// first, without those beneath a directory already kept.
std::vector<const ExactRenameHypothesis*> disputed_hypotheses(const ExactRenameHypotheses& hypotheses) {
  std::vector<const ExactRenameHypothesis*> kept;
  for (const auto& [key, hypothesis] : hypotheses) {
    if (hypothesis.sides.size() < 2) continue;
    const std::vector<std::string>& first = *hypothesis.sides.begin()->second;
    const bool all_equal = std::ranges::all_of(
        hypothesis.sides, [&](const auto& side) { return *side.second == first; });
    if (!all_equal) kept.push_back(&hypothesis);
  }
  std::ranges::stable_sort(kept, [](const ExactRenameHypothesis* a, const ExactRenameHypothesis* b) {
    const std::size_t sa = slash_count(a->deleted_path), sb = slash_count(b->deleted_path);
    if (sa != sb) return sa < sb;
    if (a->deleted_path != b->deleted_path) return a->deleted_path < b->deleted_path;
    return exact_key(a->deleted_entry) < exact_key(b->deleted_entry);
  });
  std::set<std::string_view, std::less<>> kept_directories;
  std::vector<const ExactRenameHypothesis*> out;
  for (const ExactRenameHypothesis* hypothesis : kept) {
    const bool beneath = std::ranges::any_of(path_split::prefixes(hypothesis->deleted_path),
                                             [&](std::string_view p) { return kept_directories.contains(p); });
    if (beneath) continue;
    out.push_back(hypothesis);
    if (hypothesis->deleted_entry.kind() == object::EntryKind::Directory)
      kept_directories.insert(hypothesis->deleted_path);
  }
  return out;
}

using PathGroups = std::map<std::string, PathSet, std::less<>>;

// Step 5: the endpoints of each disputed rename at which the sides do not all
// agree, lifted, each with the endpoints related to it.
Result<PathGroups> endpoint_groups(const std::vector<const ExactRenameHypothesis*>& disputed,
                                   const FlatEntries& destination, const std::vector<FlatIntegrationSource>& flat,
                                   IntegrationPathBudget& budget) {
  PathGroups groups;
  for (const ExactRenameHypothesis* hypothesis : disputed) {
    PathSet endpoints;
    endpoints.insert(hypothesis->deleted_path);
    for (const auto& [side, paths] : hypothesis->sides) {
      for (const std::string& path : *paths) {
        QUORL_CHECK(budget.insert(endpoints, path));
        if (endpoints.size() > kMaxRenameEndpoints)
          return std::unexpected(error::Error::invalid_argument(
              format("rename ambiguity has more than {} exact endpoints", kMaxRenameEndpoints)));
      }
    }
    for (const std::string& endpoint : endpoints) {
      if (all_sides_agree(endpoint, destination, flat)) continue;
      std::string lifted = lift_rename_endpoint(endpoint, destination, flat);
      QUORL_CHECK(budget.charge(lifted.size()));
      PathSet& group = groups[lifted];
      for (const std::string& other : endpoints)
        if (other != lifted) QUORL_CHECK(budget.insert(group, other));
      if (group.size() > kMaxRelatedPaths)
        return std::unexpected(error::Error::invalid_argument(
            format("rename ambiguity primary has more than {} related paths", kMaxRelatedPaths)));
      if (groups.size() > kMaxConflicts) return std::unexpected(integration_conflicts_exceeded());
    }
  }
  return groups;
}

// The first path of `candidates` at or above `path`: its highest prefix that
// is a candidate.
std::optional<std::string_view> highest_candidate_above(std::string_view path,
                                                        const std::set<std::string_view, std::less<>>& candidates) {
  return first_prefix(path, [&](std::string_view prefix) { return candidates.contains(prefix); });
}

// Step 6: the primaries, each the highest of the groups' paths and the
// Conflicts' paths at or above its members, with every path related to it.
Result<PathGroups> primary_groups(PathGroups groups, const MergeState& state, IntegrationPathBudget& budget) {
  std::vector<std::string> ordered;
  for (const auto& [lifted, set] : groups) ordered.push_back(QUORL_TRY(budget.copy(lifted)));
  for (const ConflictRecord& conflict : state.conflicts) ordered.push_back(QUORL_TRY(budget.copy(conflict.path())));
  std::ranges::sort(ordered, shallower_first);
  ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());
  const std::set<std::string_view, std::less<>> candidates(ordered.begin(), ordered.end());

  PathGroups primaries;
  for (auto& [lifted, set] : groups) {
    const std::string_view primary = *highest_candidate_above(lifted, candidates);
    QUORL_CHECK(budget.charge(primary.size()));
    QUORL_CHECK(budget.charge(primary.size()));
    PathSet& group = primaries[std::string(primary)];
    if (lifted != primary) group.insert(lifted);
    group.merge(set);
  }
  // Primaries do not nest: at most one lies at or above a path.
  for (const ConflictRecord& conflict : state.conflicts) {
    const auto above = first_prefix(conflict.path(), [&](std::string_view p) { return primaries.contains(p); });
    if (!above) continue;
    auto primary = primaries.find(*above);
    if (conflict.path() != primary->first) QUORL_CHECK(budget.insert(primary->second, conflict.path()));
    for (const std::string& related : conflict.related_paths()) QUORL_CHECK(budget.insert(primary->second, related));
  }
  for (const auto& [primary, group] : primaries) {
    const std::size_t count = group.size() - (group.contains(primary) ? 1 : 0);
    if (count > kMaxRelatedPaths)
      return std::unexpected(error::Error::invalid_argument(format(
          "rename ambiguity primary has {} related paths; maximum is {}", count, kMaxRelatedPaths)));
  }
  return primaries;
}

// The paths below one directory: how many, and their bytes counted from
// it (a child's own name, and a grandchild's "name/name", and so on).
struct PathTotals {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
};

// Checked sum and product: false once a value passes 2^64 - 1.
bool add_to(std::uint64_t& total, std::uint64_t more) { return !__builtin_add_overflow(total, more, &total); }
bool add_product(std::uint64_t& total, std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return !__builtin_mul_overflow(a, b, &product) && add_to(total, product);
}

// PathTotals of loaded directories, by their Tree: the trees of one pass
// share most of their subtrees, and a loaded node has exactly the children
// its Tree lists.
class PathTotalsMemo {
 public:
  // The totals of `directory`, or none once a sum passes 2^64 - 1.
  std::optional<PathTotals> of(const Node& directory) {
    struct Frame {
      const Node* node;
      Node::Children::const_iterator next;
      PathTotals totals;
    };
    if (auto found = by_tree_.find(directory.entry.object_id()); found != by_tree_.end()) return found->second;
    std::vector<Frame> stack{{&directory, directory.children.begin(), {}}};
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next == top.node->children.end()) {
        const PathTotals done = top.totals;
        by_tree_.emplace(top.node->entry.object_id(), done);
        stack.pop_back();
        continue;
      }
      const auto& [name, child] = *top.next;
      std::optional<PathTotals> below;
      if (child.is_directory()) {
        auto found = by_tree_.find(child.entry.object_id());
        if (found == by_tree_.end()) {
          stack.push_back({&child, child.children.begin(), {}});
          continue;
        }
        below = found->second;
      }
      ++top.next;
      if (!add_to(top.totals.count, 1) || !add_to(top.totals.bytes, name.size())) return std::nullopt;
      if (below && !(add_to(top.totals.count, below->count) &&
                     add_product(top.totals.bytes, below->count, name.size() + 1) &&
                     add_to(top.totals.bytes, below->bytes)))
        return std::nullopt;
    }
    return by_tree_.at(directory.entry.object_id());
  }

  // The bytes of every path of `node` and below it, the node standing at a
  // path of `length` bytes (0: the root, whose own path is not counted).
  std::optional<std::uint64_t> bytes_at(const Node& node, std::uint64_t length) {
    std::uint64_t total = length;
    if (!node.is_directory()) return total;
    const std::optional<PathTotals> below = of(node);
    if (!below) return std::nullopt;
    const std::uint64_t separator = length == 0 ? 0 : 1;
    if (!add_product(total, below->count, length + separator) || !add_to(total, below->bytes)) return std::nullopt;
    return total;
  }

 private:
  std::unordered_map<id::ObjectId, PathTotals> by_tree_;
};

// The bytes of the paths `compared` holds and `reference` lacks, when
// `compared` lacks no path of `reference`; none when it does (or a sum
// passes 2^64 - 1). Subtrees with the same entry on both sides are passed
// over at their top.
std::optional<std::uint64_t> added_bytes_without_deletions(const Node& reference, const Node& compared,
                                                           PathTotalsMemo& memo) {
  struct Frame {
    const Node* reference;
    const Node* compared;
    std::uint64_t length;  // of their path; 0 at the roots
  };
  std::uint64_t added = 0;
  std::vector<Frame> stack{{&reference, &compared, 0}};
  while (!stack.empty()) {
    const Frame frame = stack.back();
    stack.pop_back();
    const auto path_length = [&](std::string_view name) -> std::uint64_t {
      return frame.length == 0 ? name.size() : frame.length + 1 + name.size();
    };
    for (const auto& [name, child] : frame.reference->children) {
      auto other = frame.compared->children.find(name);
      if (other == frame.compared->children.end()) return std::nullopt;
      if (child.entry == other->second.entry) continue;
      if (child.is_directory() && other->second.is_directory()) {
        stack.push_back({&child, &other->second, path_length(name)});
      } else if (child.is_directory()) {
        if (!child.children.empty()) return std::nullopt;
      } else if (other->second.is_directory()) {
        // The path stays; everything below it is added.
        const std::optional<std::uint64_t> below = memo.bytes_at(other->second, path_length(name));
        if (!below || !add_to(added, *below - path_length(name))) return std::nullopt;
      }
    }
    for (const auto& [name, child] : frame.compared->children) {
      if (frame.reference->children.contains(name)) continue;
      const std::optional<std::uint64_t> below = memo.bytes_at(child, path_length(name));
      if (!below || !add_to(added, *below)) return std::nullopt;
    }
  }
  return added;
}

// What the pass charges when no side deleted a path and no delete_modify
// Conflict was recorded: it finds no rename, changes nothing and only
// charges every path it flattens (twice), every path it indexes as added,
// and every Conflict path it orders. Those bytes, or none when the pass may
// find something (or a sum passes 2^64 - 1).
std::optional<std::uint64_t> charge_of_a_pass_that_finds_nothing(const Node& destination_root,
                                                                 const std::vector<SourceNode>& sources,
                                                                 const MergeState& state) {
  for (const ConflictRecord& conflict : state.conflicts)
    if (conflict.kind() == ConflictKind::DeleteModify) return std::nullopt;
  PathTotalsMemo memo;
  std::uint64_t total = 0;
  const auto flattened = [&](const Node& root) {
    const std::optional<std::uint64_t> bytes = memo.bytes_at(root, 0);
    return bytes && add_product(total, *bytes, 2);
  };
  if (!flattened(destination_root)) return std::nullopt;
  for (const SourceNode& source : sources) {
    if (!flattened(source.base_node) || !flattened(source.source_node)) return std::nullopt;
    for (const Node* side : {&destination_root, &source.source_node}) {
      const std::optional<std::uint64_t> added = added_bytes_without_deletions(source.base_node, *side, memo);
      if (!added || !add_to(total, *added)) return std::nullopt;
    }
  }
  for (const ConflictRecord& conflict : state.conflicts)
    if (!add_to(total, conflict.path().size())) return std::nullopt;
  return total;
}

}  // namespace

ExactKey exact_key(const ExactEntry& entry) {
  ExactKey key{};
  key[0] = object::code(entry.kind());
  key[1] = entry.executable() ? 1 : 0;
  std::ranges::copy(entry.object_id().digest, key.begin() + 2);
  return key;
}

Result<ExactAdditions> index_exact_additions(const FlatEntries& reference, const FlatEntries& compared,
                                             IntegrationPathBudget& budget) {
  std::map<ExactKey, std::vector<std::string>> lists;
  for (const auto& [path, entry] : compared) {
    if (reference.contains(path)) continue;
    lists[exact_key(entry)].push_back(QUORL_TRY(budget.copy(path)));
  }
  ExactAdditions index;
  for (auto& [key, paths] : lists)
    index.emplace_hint(index.end(), key, std::make_shared<const std::vector<std::string>>(std::move(paths)));
  return index;
}

Result<void> collect_exact_rename_hypotheses(const FlatEntries& base_entries, const FlatEntries& side_entries,
                                             const ExactAdditions& side_additions, const ExactRenameSide& side,
                                             ExactRenameHypotheses& hypotheses, IntegrationPathBudget& budget) {
  for (const auto& [path, entry] : base_entries) {
    if (side_entries.contains(path)) continue;
    const ExactKey key = exact_key(entry);
    auto listed = side_additions.find(key);
    const AddedPaths& added = listed == side_additions.end() ? no_paths() : listed->second;
    std::pair<std::string, ExactKey> hypothesis_key(QUORL_TRY(budget.copy(path)), key);
    auto found = hypotheses.find(hypothesis_key);
    if (found == hypotheses.end()) {
      std::string deleted_path = QUORL_TRY(budget.copy(path));
      found = hypotheses
                  .emplace(std::move(hypothesis_key),
                           ExactRenameHypothesis{.deleted_path = std::move(deleted_path), .sides = {}, .deleted_entry = entry})
                  .first;
    }
    auto& sides = found->second.sides;
    auto held = sides.find(side);
    if (held == sides.end()) {
      sides.emplace(side, added);
    } else if (*held->second != *added) {
      std::vector<std::string> united;
      united.reserve(held->second->size() + added->size());
      std::ranges::set_union(*held->second, *added, std::back_inserter(united));
      for (const std::string& p : united) QUORL_CHECK(budget.charge(p.size()));
      held->second = std::make_shared<const std::vector<std::string>>(std::move(united));
    }
  }
  return {};
}

std::string lift_rename_endpoint(std::string_view endpoint, const FlatEntries& destination_entries,
                                 const std::vector<FlatIntegrationSource>& sources) {
  const auto lifted = first_prefix(endpoint, [&](std::string_view prefix) {
    const ExactEntry* held = entry_at(destination_entries, prefix);
    return std::ranges::any_of(sources, [&](const FlatIntegrationSource& source) {
      const ExactEntry* theirs = entry_at(source.source_entries, prefix);
      return held != nullptr ? theirs == nullptr || theirs->kind() != held->kind() : theirs != nullptr;
    });
  });
  return std::string(lifted.value_or(endpoint));
}

Result<bool> apply_exact_rename_ambiguities(const Node& destination_root, const std::vector<SourceNode>& sources,
                                            Node& merged_root, MergeState& state) {
  IntegrationPathBudget budget = state.path_budget;

  // Most Integrations rename nothing and delete nothing: the pass then only
  // charges the paths it forms. Those bytes are summed over the loaded trees
  // (unchanged subtrees passed over at their top, shared ones summed once)
  // and charged at once when they fit; when they would not, the pass below
  // runs and fails exactly where it fails. The roots are always directories.
  if (destination_root.is_directory() &&
      std::ranges::all_of(sources, [](const SourceNode& s) {
        return s.base_node.is_directory() && s.source_node.is_directory();
      }))
    if (const std::optional<std::uint64_t> charge =
            charge_of_a_pass_that_finds_nothing(destination_root, sources, state)) {
      if (budget.algorithm_version() == 1 || (budget.charged() <= kMaxIntegrationPathBytes &&
                                               *charge <= kMaxIntegrationPathBytes - budget.charged())) {
        QUORL_CHECK(budget.charge(*charge));
        state.path_budget = budget;
        return false;
      }
    }

  // 1. Every tree flattened and indexed once.
  FlatEntries destination;
  QUORL_CHECK(flatten_node(destination_root, "", destination, budget));
  std::vector<FlatIntegrationSource> flat;
  flat.reserve(sources.size());
  for (const SourceNode& source : sources) {
    FlatIntegrationSource& f = flat.emplace_back();
    f.origin_node = &source;
    QUORL_CHECK(flatten_node(source.base_node, "", f.base_entries, budget));
    QUORL_CHECK(flatten_node(source.source_node, "", f.source_entries, budget));
    f.destination_additions = QUORL_TRY(index_exact_additions(f.base_entries, destination, budget));
    f.source_additions = QUORL_TRY(index_exact_additions(f.base_entries, f.source_entries, budget));
  }

  // 2. delete_modify Conflicts that are renames on the deleting side.
  QUORL_CHECK(turn_delete_modify_into_renames(state, flat, budget));

  // 3. Each side's deletions, with what it added of the same content.
  ExactRenameHypotheses hypotheses;
  for (const FlatIntegrationSource& f : flat) {
    QUORL_CHECK(collect_exact_rename_hypotheses(f.base_entries, destination, f.destination_additions,
                                                ExactRenameSide::destination(), hypotheses, budget));
    QUORL_CHECK(collect_exact_rename_hypotheses(
        f.base_entries, f.source_entries, f.source_additions,
        ExactRenameSide::source(f.origin_node->source.candidate_run_id()), hypotheses, budget));
  }

  // 4 to 6. The disputed renames, their lifted endpoints, their primaries.
  const std::vector<const ExactRenameHypothesis*> disputed = disputed_hypotheses(hypotheses);
  PathGroups groups = QUORL_TRY(endpoint_groups(disputed, destination, flat, budget));
  PathGroups primaries = QUORL_TRY(primary_groups(std::move(groups), state, budget));
  std::vector<std::string> primary_list;
  primary_list.reserve(primaries.size());
  for (const auto& [primary, group] : primaries) primary_list.push_back(QUORL_TRY(budget.copy(primary)));

  // 7. One Conflict per primary, the destination's state put back there.
  bool changed = false;
  for (const std::string& primary : primary_list) {
    PathSet& group = primaries.find(primary)->second;
    for (const ConflictRecord& conflict : state.conflicts)
      if (at_or_beneath(conflict.path(), primary))
        for (const std::string& related : conflict.related_paths()) QUORL_CHECK(budget.insert(group, related));
    group.erase(primary);

    std::vector<ConflictSource> conflict_sources;
    conflict_sources.reserve(flat.size());
    for (const FlatIntegrationSource& f : flat)
      conflict_sources.push_back(QUORL_TRY(ConflictSource::make(
          f.origin_node->source.candidate_run_id(), f.origin_node->base_checkpoint_id,
          optional_entry_at(f.base_entries, primary), f.origin_node->source_checkpoint_id,
          optional_entry_at(f.source_entries, primary))));
    std::string path = QUORL_TRY(budget.copy(primary));
    ConflictRecord conflict = QUORL_TRY(ConflictRecord::make(
        ConflictKind::RenameAmbiguity, std::move(path), std::vector<std::string>(group.begin(), group.end()),
        optional_entry_at(destination, primary), std::move(conflict_sources), {}));

    std::erase_if(state.conflicts, [&](const ConflictRecord& c) { return at_or_beneath(c.path(), primary); });
    if (state.conflicts.size() >= kMaxConflicts) return std::unexpected(integration_conflicts_exceeded());
    state.conflicts.push_back(std::move(conflict));

    const Node* wanted = node_at_path(destination_root, primary);
    if (!same_node(node_at_path(merged_root, primary), wanted)) {
      QUORL_CHECK(replace_node_at_path(merged_root, primary,
                                       wanted == nullptr ? std::nullopt : std::optional<Node>(*wanted)));
      changed = true;
    }
  }

  // 8. Derivations at or beneath a primary go; the budget's total stays.
  const std::set<std::string_view, std::less<>> primary_set(primary_list.begin(), primary_list.end());
  std::erase_if(state.derivations, [&](const IntegrationDerivation& derivation) {
    return first_prefix(derivation.path, [&](std::string_view p) { return primary_set.contains(p); }).has_value();
  });
  state.path_budget = budget;
  return changed;
}

}  // namespace quorl::integration
