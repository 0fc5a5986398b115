/*
 * Settles one path of a directory merge, given the destination's node and each source's base and
 * result nodes. begin_merge_path first drops the sources that changed nothing, then sends the path
 * to the directory decision or to the entry decision. The latter turns each remaining source into
 * a proposal or a conflict through evaluate_source and merge_file, which record nothing, and
 * combine folds these into one step. Conflicts and derivations both land in the shared MergeState
 * and draw on its path budget. A Conflict is an ordinary outcome that keeps the destination's
 * node; errors such as a spent budget come back as failures.
 */
#include "integration/merge/path_decision.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "base/overloaded.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "integration/raw_path.hpp"
#include "integration/text_merge/content_merge.hpp"
#include "object/object.hpp"

namespace quorl::integration {
namespace {

bool is_directory(const Node* node) { return node != nullptr && node->is_directory(); }

std::optional<ExactEntry> entry_of(const Node* node) {
  if (node == nullptr) return std::nullopt;
  return node->entry;
}

// The input nodes belong to the caller's trees, so a resolved path gets a copy of its own; a null
// pointer becomes an empty optional, which means the path is absent from the result.
std::optional<Node> copy_of(const Node* node) {
  if (node == nullptr) return std::nullopt;
  return *node;
}

std::vector<history::RunId> run_ids_of(std::span<const SourceAtPath> sources) {
  std::vector<history::RunId> runs;
  runs.reserve(sources.size());
  for (const SourceAtPath& s : sources) runs.push_back(s.source->source.candidate_run_id());
  return sorted_unique_run_ids(std::move(runs));
}

// The path resolves to D after a Conflict was recorded there.
Result<PathStep> conflict_keeps_destination(MergeState& state, ConflictKind kind, const DirectoryMergeInput& input,
                                            std::vector<TextConflictRegion> regions = {}) {
  QUORL_CHECK(push_conflict(state, kind, input.path, input.destination, input.sources, std::move(regions)));
  return PathResolved{copy_of(input.destination)};
}

// Every file and symbolic link below the deleted directory `deleted` at
// `path`, depth-first with names ascending, is derived from the deleting
// Runs, as applied (nothing was merged).
Result<void> derive_deleted_directory(MergeState& state, std::string_view path, const Node& deleted,
                                      const std::vector<history::RunId>& runs) {
  struct Pending {
    std::string path;
    const Node* node;
  };
  // An explicit stack keeps deep trees off the call stack; its node pointers refer into `deleted`,
  // which must not change during the walk.
  std::vector<Pending> stack;
  auto push_children = [&stack](std::string_view parent, const Node& node) {
    // Pushed in reverse, since the stack pops last in, first out: children a and b go on as b, a
    // and come off as a, b.
    for (auto child = node.children.rbegin(); child != node.children.rend(); ++child)
      stack.push_back({append_component(parent, child->first), &child->second});
  };
  push_children(path, deleted);
  while (!stack.empty()) {
    // Moved out before the pop, because push_children may reallocate the stack and would
    // invalidate a reference into it.
    Pending next = std::move(stack.back());
    stack.pop_back();
    // Directories get no derivation of their own, so deleting an empty one retains nothing.
    if (next.node->is_directory()) {
      push_children(next.path, *next.node);
      continue;
    }
    QUORL_CHECK(state.retain_derivation({std::move(next.path), runs, false}));
  }
  return ok();
}

// The directory decision, for a path where D and every changed source's B and
// S are absent or directories.
Result<PathStep> decide_directory(DirectoryMergeInput input, MergeState& state) {
  const Node* destination = input.destination;
  bool some_keep = false;
  bool some_delete = false;
  for (const SourceAtPath& s : input.sources) {
    if (destination != nullptr) {
      // A source that still holds the directory keeps it whatever its base was; how the contents
      // differ is settled child by child after the descent.
      if (s.result != nullptr) {
        some_keep = true;
      } else if (same_node(s.base, destination)) {
        some_delete = true;
      } else {
        return conflict_keeps_destination(state, ConflictKind::DeleteModify, input);
      }
    } else if (s.result != nullptr) {
      // The source's base had the directory and the destination deleted it, yet the source changed
      // it; without a base the source adds it afresh.
      if (s.base != nullptr) return conflict_keeps_destination(state, ConflictKind::DeleteModify, input);
      some_keep = true;
    } else {
      some_delete = true;  // B is present: the source is changed
    }
  }
  if (some_keep && some_delete)
    return conflict_keeps_destination(state, ConflictKind::MultipleSourceDisagreement, input);
  if (some_delete) {
    // With the directory already gone from the destination there is nothing to walk, and the path
    // resolves to absent without a derivation.
    if (destination != nullptr)
      QUORL_CHECK(derive_deleted_directory(state, input.path, *destination, run_ids_of(input.sources)));
    return PathResolved{std::nullopt};
  }
  return PathDescend{std::move(input)};
}

// What one changed source alone would make of a non-directory path.
struct Proposal {
  const Node* taken = nullptr;  // an existing entry (D or S), or none ...
  std::optional<Node> made;     // ... unless the file merge made a new one
  bool text_merged = false;

  // Null means the source proposes that the path be absent. A pointer into `made` holds only while
  // this Proposal stays in place, so the outcomes vector must not grow once combine compares
  // nodes.
  const Node* node() const { return made ? &*made : taken; }
};

struct SourceConflict {
  ConflictKind kind;
  std::vector<TextConflictRegion> regions;
};

using SourceOutcome = std::variant<Proposal, SourceConflict>;

// The file merge of one source whose B, D and S are files, pairwise not the
// same. A flag change alone never conflicts.
Result<SourceOutcome> merge_file(const repository::Repository& repo, const MergeState& state, const ExactEntry& base,
                                 const ExactEntry& destination, const ExactEntry& source, PublicationMode mode) {
  // The destination's flag stands unless the source alone changed it: base off, destination off,
  // source on gives on, while base on, destination off, source on stays off.
  bool executable = destination.executable();
  if (destination.executable() != source.executable() && base.executable() == destination.executable())
    executable = source.executable();

  const id::ObjectId* blob = nullptr;
  // Two equal blobs out of three need no text merge. With base x, destination x and source y, y is
  // taken; the flag was settled separately above, so a flag change on one side joins a content
  // change on the other.
  if (destination.object_id() == source.object_id())
    blob = &destination.object_id();
  else if (base.object_id() == destination.object_id())
    blob = &source.object_id();
  else if (base.object_id() == source.object_id())
    blob = &destination.object_id();
  if (blob != nullptr) {
    ExactEntry merged = QUORL_TRY(ExactEntry::make(object::EntryKind::File, executable, *blob));
    return Proposal{.made = Node(std::move(merged))};
  }

  ContentMergeOutcome outcome =
      QUORL_TRY(merge_file_content(repo, state, base, destination, source, executable, mode));
  return std::visit(Overloaded{[](ContentMerged& merged) -> SourceOutcome {
                                 return Proposal{.made = Node(std::move(merged.entry)), .text_merged = true};
                               },
                               [](ContentConflict& conflict) -> SourceOutcome {
                                 return SourceConflict{conflict.kind, std::move(conflict.regions)};
                               }},
                    outcome);
}

// One row of the entry decision for one changed source (first match wins).
Result<SourceOutcome> evaluate_source(const repository::Repository& repo, const MergeState& state,
                                      const Node* destination, const SourceAtPath& s, PublicationMode mode) {
  // The order of these tests matters: the later ones rely on both the destination and the source
  // having moved away from the base and from each other.
  if (same_node(s.result, destination)) return Proposal{.taken = destination, .made = std::nullopt};
  if (same_node(s.base, destination)) return Proposal{.taken = s.result, .made = std::nullopt};
  if (s.base == nullptr) return SourceConflict{ConflictKind::AddAdd, {}};
  if (destination == nullptr || s.result == nullptr) return SourceConflict{ConflictKind::DeleteModify, {}};

  const object::EntryKind base_kind = s.base->entry.kind();
  const object::EntryKind destination_kind = destination->entry.kind();
  const object::EntryKind source_kind = s.result->entry.kind();
  // Compared before any content: base File, destination File and source Symlink give TypeChange,
  // and a Directory in place of that Symlink gives FileDirectory.
  if (base_kind != destination_kind || destination_kind != source_kind) {
    const bool any_directory = s.base->is_directory() || destination->is_directory() || s.result->is_directory();
    return SourceConflict{any_directory ? ConflictKind::FileDirectory : ConflictKind::TypeChange, {}};
  }
  switch (destination_kind) {
    case object::EntryKind::Symlink:
      return SourceConflict{ConflictKind::SymlinkTarget, {}};
    case object::EntryKind::File:
      return merge_file(repo, state, s.base->entry, destination->entry, s.result->entry, mode);
    case object::EntryKind::Directory:
      // Three different directories reach here only when another source
      // holds a file or link at the path, so the path cannot descend; the
      // source's change inside the directory then clashes with that.
      return SourceConflict{ConflictKind::FileDirectory, {}};
  }
  return SourceConflict{ConflictKind::FileDirectory, {}};
}

// Combines the outcomes of every changed source of a non-directory path.
Result<PathStep> combine(const repository::Repository& repo, DirectoryMergeInput& input, MergeState& state,
                         std::vector<SourceOutcome>& outcomes, PublicationMode mode) {
  const bool version_1 = state.algorithm_version() == 1;
  const Node* destination = input.destination;

  // Regions of text overlaps, in source order; version 2 keeps them as a set
  // whose size is bounded.
  std::set<TextConflictRegion> region_set;
  std::vector<TextConflictRegion> region_list;
  std::optional<ConflictKind> conflict_kind;
  bool kinds_differ = false;
  for (SourceOutcome& outcome : outcomes) {
    auto* conflict = std::get_if<SourceConflict>(&outcome);
    if (conflict == nullptr) continue;
    if (conflict->kind == ConflictKind::TextOverlap) {
      if (version_1) {
        region_list.insert(region_list.end(), conflict->regions.begin(), conflict->regions.end());
      } else {
        for (const TextConflictRegion& region : conflict->regions) {
          // Tested before the bound, so a region that several sources share counts once and a
          // repeat cannot trip the limit when the set is full.
          if (region_set.contains(region)) continue;
          // Returns at once, so the limit outranks whatever kinds the remaining sources would
          // bring, and the Conflict carries no regions.
          if (region_set.size() >= kMaxTextRegions)
            return conflict_keeps_destination(state, ConflictKind::TextMergeLimit, input);
          region_set.insert(region);
        }
      }
    }
    if (!conflict_kind)
      conflict_kind = conflict->kind;
    else if (*conflict_kind != conflict->kind)
      kinds_differ = true;
  }
  if (conflict_kind) {
    // An AddAdd from one source and a TextOverlap from another become MultipleSourceDisagreement,
    // and the regions gathered so far are then left out.
    const ConflictKind kind = kinds_differ ? ConflictKind::MultipleSourceDisagreement : *conflict_kind;
    std::vector<TextConflictRegion> regions;
    if (kind == ConflictKind::TextOverlap)
      regions = version_1 ? std::move(region_list)
                          : std::vector<TextConflictRegion>(region_set.begin(), region_set.end());
    return conflict_keeps_destination(state, kind, input, std::move(regions));
  }

  // Every source proposes: those that change D decide.
  std::vector<std::size_t> changing;
  // std::get cannot throw from here on, as a conflict among the outcomes has returned above.
  // Sources that propose the destination's own entry do not count against the others.
  for (std::size_t i = 0; i < outcomes.size(); ++i)
    if (!same_node(std::get<Proposal>(outcomes[i]).node(), destination)) changing.push_back(i);
  if (changing.empty()) return PathResolved{copy_of(destination)};

  Proposal& first = std::get<Proposal>(outcomes[changing.front()]);
  const bool all_same = std::all_of(changing.begin(), changing.end(), [&](std::size_t i) {
    return same_node(std::get<Proposal>(outcomes[i]).node(), first.node());
  });
  // With proposals D, X, X the path takes X and the derivation names only the second and third
  // source's Runs. Agreement on an absent entry counts too and is derived like any other.
  if (all_same) {
    std::vector<SourceAtPath> proposing;
    bool text_merged = false;
    for (std::size_t i : changing) {
      proposing.push_back(input.sources[i]);
      text_merged = text_merged || std::get<Proposal>(outcomes[i]).text_merged;
    }
    QUORL_CHECK(state.retain_derivation({input.path, run_ids_of(proposing), text_merged}));
    if (first.made) return PathResolved{std::move(first.made)};
    return PathResolved{copy_of(first.taken)};
  }
  if (version_1) return conflict_keeps_destination(state, ConflictKind::MultipleSourceDisagreement, input);

  std::vector<CommonBaseSource> common;
  common.reserve(input.sources.size());
  for (const SourceAtPath& s : input.sources) common.push_back({s.base, s.result});
  CommonBaseOutcome merged = QUORL_TRY(merge_common_base_sources(repo, destination, common, mode));
  return std::visit(
      Overloaded{[&](ContentMerged& entry) -> Result<PathStep> {
                   QUORL_CHECK(state.retain_derivation({input.path, run_ids_of(input.sources), true}));
                   return PathResolved{Node(std::move(entry.entry))};
                 },
                 [&](ContentConflict& conflict) -> Result<PathStep> {
                   return conflict_keeps_destination(state, conflict.kind, input);
                 },
                 [&](CommonBaseNotApplicable&) -> Result<PathStep> {
                   // Falls back to the answer version 1 gives for differing proposals.
                   return conflict_keeps_destination(state, ConflictKind::MultipleSourceDisagreement, input);
                 }},
      merged);
}

// The entry decision: one outcome per changed source, in order, then their
// combination. Directories met here are taken whole.
Result<PathStep> decide_entry(const repository::Repository& repo, DirectoryMergeInput input, MergeState& state,
                              PublicationMode mode) {
  // Each source is evaluated before combine records anything, so an error in a later source leaves
  // no Conflict or derivation behind for this path.
  std::vector<SourceOutcome> outcomes;
  outcomes.reserve(input.sources.size());
  for (const SourceAtPath& s : input.sources)
    outcomes.push_back(QUORL_TRY(evaluate_source(repo, state, input.destination, s, mode)));
  return combine(repo, input, state, outcomes, mode);
}

}  // namespace

error::Error integration_depth_exceeded() {
  return error::Error::invalid_tree(
      format("integration depth exceeds supported maximum {}", kMaxIntegrationTreeDepth));
}

error::Error integration_conflicts_exceeded() {
  return error::Error::invalid_argument(
      format("integration produced more than {} conflicts", kMaxConflicts));
}

Result<PathStep> begin_merge_path(const repository::Repository& repo, DirectoryMergeInput input, MergeState& state,
                                  PublicationMode mode) {
  // The bound is inclusive: depth 1024 passes and 1025 fails if a directory is present. This runs
  // before unchanged sources are dropped, so a directory held only by such a source fails too.
  if (input.depth > kMaxIntegrationTreeDepth) {
    const bool directory_here =
        is_directory(input.destination) || std::any_of(input.sources.begin(), input.sources.end(), [](auto& s) {
          return is_directory(s.base) || is_directory(s.result);
        });
    if (directory_here) return fail(integration_depth_exceeded());
  }

  // Must come before the choice below: a file in an unchanged source would otherwise block the
  // directory decision, which also reads an absent result as a deletion. The remaining sources
  // keep their order.
  std::erase_if(input.sources, [](const SourceAtPath& s) { return same_node(s.base, s.result); });
  if (input.sources.empty()) return PathResolved{copy_of(input.destination)};

  const bool directories_only =
      (input.destination == nullptr || input.destination->is_directory()) &&
      std::all_of(input.sources.begin(), input.sources.end(), [](const SourceAtPath& s) {
        return (s.base == nullptr || s.base->is_directory()) && (s.result == nullptr || s.result->is_directory());
      });
  if (directories_only) return decide_directory(std::move(input), state);
  return decide_entry(repo, std::move(input), state, mode);
}

Result<void> push_conflict(MergeState& state, ConflictKind kind, std::string_view path, const Node* destination,
                           std::span<const SourceAtPath> changed, std::vector<TextConflictRegion> regions) {
  if (path.empty()) return fail(error::Error::invalid_argument("integration cannot retain a root-level Conflict"));
  if (state.conflicts.size() >= kMaxConflicts) return fail(integration_conflicts_exceeded());
  std::vector<ConflictSource> sources;
  sources.reserve(changed.size());
  for (const SourceAtPath& s : changed) {
    sources.push_back(QUORL_TRY(ConflictSource::make(s.source->source.candidate_run_id(),
                                                     s.source->base_checkpoint_id, entry_of(s.base),
                                                     s.source->source_checkpoint_id, entry_of(s.result))));
  }
  // A path of 7 bytes such as a/b.txt costs 7. The charge is not given back when building the
  // record fails.
  QUORL_CHECK(state.path_budget.charge(path.size()));
  // The empty braces are the related paths, which the rename pass fills in the records it makes.
  state.conflicts.push_back(QUORL_TRY(ConflictRecord::make(kind, std::string(path), {}, entry_of(destination),
                                                           std::move(sources), std::move(regions))));
  return ok();
}

}  // namespace quorl::integration
