/*
 * Merges two key-sorted definition maps into one list of changes, and cuts such a list into pages.
 * compare_definitions owns both maps and walks them with two iterators; classify decides the fate
 * of each key, bumps the matching counter and moves the definitions' strings into the change it
 * returns. One summary is shared by all classify calls, and the final status is read from it once
 * the merge is done.
 */
#include "semantic/compare/pairing.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace quorl::semantic {

namespace {

SemanticDefinitionAnchor anchor_of(const InternalDefinition& d) {
  return SemanticDefinitionAnchor{d.checkpoint_id,         d.blob_id,         d.executable,
                                  d.definition_byte_range, d.name_byte_range, d.context_byte_range};
}

// Consumes `d`: its key and digest are moved out, so the caller must not read them afterwards.
SemanticDefinitionView view_of(InternalDefinition&& d) {
  SemanticDefinitionAnchor anchor = anchor_of(d);
  return SemanticDefinitionView{std::move(d.key), d.kind, std::move(d.syntax_digest), std::move(anchor)};
}

// With a bound of 32, 40 definitions yield the first 32 anchors in list order; the full count is
// reported separately by classify.
std::vector<SemanticDefinitionAnchor> first_anchors(const std::vector<InternalDefinition>& definitions) {
  std::vector<SemanticDefinitionAnchor> anchors;
  const std::size_t kept = std::min<std::size_t>(definitions.size(), kMaximumAmbiguityAnchorsPerSide);
  anchors.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) anchors.push_back(anchor_of(definitions[i]));
  return anchors;
}

// The key's change, counted into `summary`; none for an unchanged key.
std::optional<SemanticDefinitionChange> classify(const std::string& key, std::vector<InternalDefinition>* before,
                                                 std::vector<InternalDefinition>* after,
                                                 SemanticDefinitionSummary& summary) {
  // A null list means the key is missing on that side and counts as 0. At least one side must hold
  // a definition, because the branches below call front() unchecked.
  const std::uint64_t b = before ? before->size() : 0;
  const std::uint64_t a = after ? after->size() : 0;
  // Tested first, so 2 definitions against 0 are ambiguous rather than removed. Past this branch
  // each count is 0 or 1, and front() is the whole list.
  if (b > 1 || a > 1) {
    ++summary.ambiguous_keys;
    SemanticAmbiguousDefinitions ambiguity;
    ambiguity.before_count = b;
    ambiguity.after_count = a;
    if (before) ambiguity.before_anchors = first_anchors(*before);
    if (after) ambiguity.after_anchors = first_anchors(*after);
    ambiguity.anchors_complete = b <= kMaximumAmbiguityAnchorsPerSide && a <= kMaximumAmbiguityAnchorsPerSide;
    return SemanticDefinitionChange{key, SemanticDefinitionChangeKind::Ambiguous, std::nullopt, std::nullopt,
                                    std::move(ambiguity)};
  }
  if (b == 0) {
    ++summary.added_definitions;
    return SemanticDefinitionChange{key, SemanticDefinitionChangeKind::Added, std::nullopt,
                                    view_of(std::move(after->front())), std::nullopt};
  }
  if (a == 0) {
    ++summary.removed_definitions;
    return SemanticDefinitionChange{key, SemanticDefinitionChangeKind::Removed, view_of(std::move(before->front())),
                                    std::nullopt, std::nullopt};
  }
  if (before->front().syntax_digest == after->front().syntax_digest) {
    ++summary.unchanged_definitions;
    return std::nullopt;
  }
  ++summary.modified_definitions;
  return SemanticDefinitionChange{key, SemanticDefinitionChangeKind::Modified, view_of(std::move(before->front())),
                                  view_of(std::move(after->front())), std::nullopt};
}

}  // namespace

DefinitionComparison compare_definitions(DefinitionSet before, DefinitionSet after) {
  DefinitionComparison result;
  result.summary.definitions_before = definitions_len(before);
  result.summary.definitions_after = definitions_len(after);
  // A merge of the two key orders: both maps are sorted by the same byte
  // order, so each key is met once.
  auto b = before.begin();
  auto a = after.begin();
  while (b != before.end() || a != after.end()) {
    std::optional<SemanticDefinitionChange> change;
    // The end tests come before each dereference. Keys {k1, k3} against {k2, k3} give k1 removed,
    // k2 added, then k3 compared on both sides.
    if (a == after.end() || (b != before.end() && b->first < a->first)) {
      change = classify(b->first, &b->second, nullptr, result.summary);
      ++b;
    } else if (b == before.end() || a->first < b->first) {
      change = classify(a->first, nullptr, &a->second, result.summary);
      ++a;
    } else {
      change = classify(b->first, &b->second, &a->second, result.summary);
      ++b;
      ++a;
    }
    if (change) result.changes.push_back(std::move(*change));
  }
  result.status = result.summary.ambiguous_keys > 0 ? SemanticAnalysisStatus::Ambiguous
                                                    : SemanticAnalysisStatus::Complete;
  return result;
}

SemanticDefinitionPage paginate(std::vector<SemanticDefinitionChange> changes, std::uint32_t offset,
                                std::uint16_t limit) {
  SemanticDefinitionPage page;
  page.offset = offset;
  page.limit = limit;
  page.total = changes.size();
  // Clamping keeps both iterators inside the list. Of 120 changes, offset 90 with limit 50 gives
  // [90, 120) and no next_offset; offset 200 gives an empty page that still reports offset 200.
  const std::size_t first = std::min<std::size_t>(offset, changes.size());
  const std::size_t last = std::min<std::size_t>(changes.size(), first + limit);
  page.items.assign(std::make_move_iterator(changes.begin() + static_cast<std::ptrdiff_t>(first)),
                    std::make_move_iterator(changes.begin() + static_cast<std::ptrdiff_t>(last)));
  page.returned = static_cast<std::uint16_t>(page.items.size());
  // Widened to 64 bits so that an offset near the 32-bit maximum cannot wrap in the sum.
  if (std::uint64_t{offset} + page.returned < page.total) page.next_offset = std::uint64_t{offset} + page.returned;
  return page;
}

}  // namespace quorl::semantic
