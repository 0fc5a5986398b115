/*
 * Projects where the selected ranges of a file in the after Checkpoint may have come from in the
 * before Checkpoint. The projection flattens both Checkpoints, loads the target, resolves the
 * selector to ranges, lists and loads possible sources, then searches the sources for the bytes of
 * each range. One OriginWorkBudget runs through all of these steps, so what an early step spends
 * is gone for the later ones. Limits on the target fail the query, while limits on the sources or
 * the search are carried along as incomplete flags and weaken the outcome of the segments.
 */
#include "origin/range_origin.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "base/text_format.hpp"
#include "diff/path.hpp"
#include "error/error.hpp"
#include "repository/repository.hpp"

namespace quorl::origin {

std::string_view as_str(OriginOutcome outcome) {
  switch (outcome) {
    case OriginOutcome::Exact:
      return "exact";
    case OriginOutcome::Ambiguous:
      return "ambiguous";
    case OriginOutcome::Unattributed:
      return "unattributed";
  }
  // Reached only by a value outside the enumerators, since each case returns.
  return "unattributed";
}

std::string_view as_str(OriginUnattributedReason reason) {
  switch (reason) {
    case OriginUnattributedReason::NoRetainedSourceMatch:
      return "no_retained_source_match";
    case OriginUnattributedReason::AnalysisLimit:
      return "analysis_limit";
    case OriginUnattributedReason::TargetHasNoAfterBytes:
      return "target_has_no_after_bytes";
  }
  return "analysis_limit";
}

std::string_view as_str(OriginRelation relation) {
  switch (relation) {
    case OriginRelation::SamePath:
      return "same_path";
    case OriginRelation::ExactMoveCandidate:
      return "exact_move_candidate";
    case OriginRelation::ExactCopyCandidate:
      return "exact_copy_candidate";
    case OriginRelation::ModifiedMoveCandidate:
      return "modified_move_candidate";
    case OriginRelation::ModifiedCopyCandidate:
      return "modified_copy_candidate";
    case OriginRelation::CopyOrSplitCandidate:
      return "copy_or_split_candidate";
  }
  return "same_path";
}

namespace {

// An exact match drops the split reading: the whole Blob is the same, so CopyOrSplit is reported
// as an exact copy.
OriginRelation relation_of(bool exact, CorrelationKind kind) {
  switch (kind) {
    case CorrelationKind::Move:
      return exact ? OriginRelation::ExactMoveCandidate : OriginRelation::ModifiedMoveCandidate;
    case CorrelationKind::Copy:
      return exact ? OriginRelation::ExactCopyCandidate : OriginRelation::ModifiedCopyCandidate;
    case CorrelationKind::CopyOrSplit:
      return exact ? OriginRelation::ExactCopyCandidate : OriginRelation::CopyOrSplitCandidate;
  }
  return OriginRelation::ModifiedMoveCandidate;
}

// The target Blob, which the projection cannot do without: its size limits
// fail the query instead of dropping it.
Result<SharedBytes> load_target(const repository::Repository& repo, OriginWorkBudget& budget,
                                const id::ObjectId& blob_id) {
  // The length is asked for first, so that a target over a limit is refused before its payload is
  // loaded and the error can name its size.
  const std::uint64_t length = QUORL_TRY(budget.blob_length(repo, blob_id));
  if (length > kMaxAnalysisBlobBytes)
    return fail(error::Error::query_limit_exceeded("origin_source_blob_bytes", length, kMaxAnalysisBlobBytes));
  if (length > budget.maximum_source_bytes)
    return fail(error::Error::query_limit_exceeded("origin_source_bytes", length, budget.maximum_source_bytes));
  // An empty optional is no error for the loader. load_sources skips such a Blob, but here it has
  // to become a failure, as there is nothing to project without the target.
  const std::optional<SharedBytes> loaded = QUORL_TRY(budget.load_analysis_blob(repo, blob_id));
  if (!loaded)
    return fail(error::Error::query_limit_exceeded("origin_source_bytes", length, budget.maximum_source_bytes));
  return *loaded;
}

// Takes `cells` comparisons from what the budget has left; false, with the
// counter at its maximum, when fewer were left.
bool spend_cells(OriginWorkBudget& budget, std::uint64_t cells) {
  // The min keeps the unsigned subtraction from wrapping if the counter is already past its
  // maximum.
  const std::uint64_t left =
      budget.maximum_comparison_cells - std::min(budget.comparison_cells, budget.maximum_comparison_cells);
  if (cells > left) {
    // With a maximum of 100 and 95 used, asking for 8 finds 5 left: the counter goes to 100 and
    // the answer is false. The max never lowers a counter that is already higher.
    budget.comparison_cells = std::max(budget.comparison_cells, budget.maximum_comparison_cells);
    return false;
  }
  budget.comparison_cells += cells;
  return true;
}

// A whole scan of `source` for `target` (two bytes or more, no longer than
// `source`): the cells it costs and every offset where the target occurs;
// none as soon as it would cost more than `left` cells or find `wanted`
// offsets, where a bounded scan stops partway.
//
// The cost is that of the byte-by-byte scan below: an offset whose first
// byte differs costs 1; one whose first `same` bytes agree costs same + 1,
// or n when all n do, which is 1 + min(same, n - 1). So every offset costs
// 1, an offset with the first byte equal 1 more, and only offsets where the
// first two bytes agree need comparing further; 16 offsets are tested at a
// time for those two bytes.
std::optional<std::pair<std::uint64_t, std::vector<std::uint64_t>>> scan_whole(std::string_view target,
                                                                               std::string_view source,
                                                                               std::uint64_t left,
                                                                               std::uint64_t wanted) {
  const std::size_t n = target.size();
  // The last offset where the target still fits: 7 for a source of 10 bytes and a target of 3,
  // which makes 8 offsets. A target longer than the source would wrap this around.
  const std::size_t last = source.size() - n;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(source.data());
  const unsigned char t0 = static_cast<unsigned char>(target[0]);
  const unsigned char t1 = static_cast<unsigned char>(target[1]);
  // Starts with the one cell that each offset costs, so the loops below add only the extra cost.
  std::uint64_t cells = last + 1;
  std::vector<std::uint64_t> offsets;
  // Both first bytes agree at `p`: the further cost, and a match recorded.
  const auto compare_at = [&](std::size_t p) {
    // The first two bytes are known to agree. For a target of two bytes both ranges start at their
    // end, and `same` comes out as 2.
    const auto [at_target, at_source] = std::mismatch(target.begin() + 2, target.end(), source.begin() + p + 2);
    const std::size_t same = static_cast<std::size_t>(at_target - target.begin());
    // Two cells of this offset are counted already, hence the minus 1. With n = 4 and 3 bytes
    // agreeing, this adds 2 for a total of 4, which is same + 1; with all 4 agreeing it also adds
    // 2, for a total of n.
    cells += std::min(same, n - 1) - 1;
    if (same == n) offsets.push_back(p);
  };
  std::size_t p = 0;
  // Offsets p to p + 15 all lie in [0, last], and the second load ends at
  // p + 16 <= last + 1 < source.size().
  const __m128i first = _mm_set1_epi8(static_cast<char>(t0));
  const __m128i second = _mm_set1_epi8(static_cast<char>(t1));
  // Stops when fewer than 16 offsets remain; the loop after it takes those one at a time.
  for (; p + 16 <= last + 1; p += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + p));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + p + 1));
    const unsigned firsts = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, first)));
    // No offset in this block costs more than its first cell, so the totals, and with them the
    // check below, are unchanged.
    if (firsts == 0) continue;
    cells += static_cast<unsigned>(__builtin_popcount(firsts));
    // Bit i stands for offset p + i. Taking the lowest set bit and then clearing it visits the
    // offsets in ascending order, which is the order in which scan_source reports them.
    for (unsigned both = firsts & static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(next, second))); both != 0;
         both &= both - 1)
      compare_at(p + static_cast<std::size_t>(__builtin_ctz(both)));
    // Both totals only grow, so once either bound is met the whole scan cannot qualify and the
    // rest need not be read.
    if (cells > left || offsets.size() >= wanted) return std::nullopt;
  }
  for (; p <= last; ++p) {
    if (s[p] != t0) continue;
    ++cells;
    // Reading p + 1 stays inside the source because the target has at least two bytes.
    if (s[p + 1] == t1) compare_at(p);
  }
  // Needed even after the checks in the block loop: the tail adds cells, and blocks with no first
  // byte skip the check although the starting total alone may exceed `left`.
  if (cells > left || offsets.size() >= wanted) return std::nullopt;
  return std::pair{cells, std::move(offsets)};
}

// The offsets of `target` in `source`, scanned in ascending order. Each
// offset compares byte by byte up to the first difference, one cell per
// byte compared; the scan stops when a comparison finds no cell left, or
// when `wanted` offsets were recorded. Returns whether it stopped.
bool scan_source(std::string_view target, std::string_view source, OriginWorkBudget& budget, std::uint64_t wanted,
                 std::vector<std::uint64_t>& offsets) {
  const std::size_t n = target.size();
  // A target of one byte has no second byte to test, so it goes straight to the walk below.
  if (n >= 2) {
    // A scan that runs to the end ends with the whole scan's cells and
    // offsets, which are found faster; one that stops partway is walked.
    const std::uint64_t left =
        budget.maximum_comparison_cells - std::min(budget.comparison_cells, budget.maximum_comparison_cells);
    // Nothing is charged when scan_whole gives up, so the walk below starts with the budget
    // untouched and stops exactly where the cells or the wanted offsets run out.
    if (auto whole = scan_whole(target, source, left, wanted)) {
      budget.comparison_cells += whole->first;
      offsets.insert(offsets.end(), whole->second.begin(), whole->second.end());
      return false;
    }
  }
  // The caller passes a target that is not empty and not longer than the source; front() and this
  // subtraction depend on it.
  const std::size_t last = source.size() - n;
  const char first = target.front();
  std::size_t p = 0;
  while (p <= last) {
    // Offsets whose first byte differs cost one cell each: skip them
    // together.
    const void* hit = std::memchr(source.data() + p, first, last - p + 1);
    // Without a hit, `next` is one past the last offset, so the charge below covers all the
    // offsets that remain.
    const std::size_t next = hit == nullptr ? last + 1 : static_cast<const char*>(hit) - source.data();
    // Pays for the offsets before the hit only. From p = 0 with a hit at 5 this is 5 cells, for
    // offsets 0 to 4; the hit itself is charged after its comparison.
    if (!spend_cells(budget, next - p)) return true;
    if (next > last) return false;
    p = next;
    const auto [at_target, at_source] =
        std::mismatch(target.begin(), target.end(), source.begin() + static_cast<std::ptrdiff_t>(p));
    const std::size_t same = static_cast<std::size_t>(at_target - target.begin());
    // The byte that differs was compared too, hence same + 1; a full match has no such byte and
    // costs n. The charge comes before the offset is recorded, so a match the budget cannot pay
    // for is not reported.
    if (!spend_cells(budget, same == n ? n : same + 1)) return true;
    if (same == n) {
      offsets.push_back(p);
      // Reports a stop even if this was the last offset, as the scan does not look whether more
      // would follow.
      if (offsets.size() >= wanted) return true;
    }
    ++p;
  }
  return false;
}

// The range is half-open and counts in the source's bytes, not the target's: a segment of 12 bytes
// found at offset 40 gives 40 to 52.
OriginCandidate candidate_at(const id::ObjectId& before_checkpoint_id, const LoadedSource& source,
                             std::uint64_t offset, std::uint64_t length) {
  const SourceSpec& spec = source.spec;
  return OriginCandidate{OriginAnchor{before_checkpoint_id, QueryPath::from_bytes(spec.path), spec.entry.kind,
                                      spec.entry.executable, spec.entry.object_id,
                                      OriginByteRange{offset, offset + length}},
                         spec.relation, spec.correlation};
}

// Orders by path, then by start, then by object id, so the listing does not depend on the order in
// which the sources were searched.
void order_candidates(std::vector<OriginCandidate>& candidates) {
  std::ranges::stable_sort(candidates, [](const OriginCandidate& a, const OriginCandidate& b) {
    if (const auto by_path = a.anchor.path <=> b.anchor.path; by_path != 0) return by_path < 0;
    if (a.anchor.byte_range.start != b.anchor.byte_range.start)
      return a.anchor.byte_range.start < b.anchor.byte_range.start;
    return a.anchor.object_id < b.anchor.object_id;
  });
}

}  // namespace

// Gathers the target's own path in the before Checkpoint and the candidates of the path
// correlation, drops duplicates, sorts, and cuts the list to its maximum. The incomplete flag
// tells the caller that a source may be absent, which later keeps a single match from being called
// exact.
Result<Bounded<std::vector<SourceSpec>>> source_specs(const repository::Repository& repo,
                                                      const SourceContext& context, OriginWorkBudget& budget) {
  std::vector<SourceSpec> sources;
  // The same path counts as a source only if its kind is unchanged: a file that has become a
  // symlink is not matched against its former content here.
  if (const auto same = context.before.find(context.target_path);
      same != context.before.end() && same->second.kind == context.target_kind) {
    // Equal object ids mean equal content, which lets match_origins place a segment without
    // scanning.
    sources.push_back(SourceSpec{std::string(context.target_path), same->second, std::nullopt,
                                 same->second.object_id == context.target_object_id, OriginRelation::SamePath});
  }
  CorrelationRequest request;
  request.path = std::string(context.target_path);
  request.maximum_candidate_pairs = kOriginCorrelationPairs;
  request.maximum_candidates_per_target = kOriginCorrelationResults;
  const ModifiedPathCorrelationProjection correlation = QUORL_TRY(correlate_modified_paths_from_snapshots(
      repo, CorrelationSnapshots{context.before, context.after, context.before_checkpoint_id, context.after_checkpoint_id},
      request, budget));
  std::uint64_t proposed = 0;
  if (!correlation.targets.empty()) {
    const ModifiedPathCorrelationTarget& target = correlation.targets.front();
    proposed = target.candidates.size();
    for (const ModifiedPathCorrelationCandidate& candidate : target.candidates) {
      const std::string& path = candidate.source_path.bytes();
      // Path and object id together identify a source. Listed twice, its one occurrence would give
      // two candidates, and the segment would look ambiguous.
      const bool listed = std::ranges::any_of(sources, [&](const SourceSpec& s) {
        return s.path == path && s.entry.object_id == candidate.source_object_id;
      });
      if (listed) continue;
      // The candidate names a path and an object; the kind and the executable flag come from the
      // before snapshot, so the path has to be there.
      const auto found = context.before.find(path);
      if (found == context.before.end())
        return fail(error::Error::invalid_argument("correlation candidate disappeared from its immutable Checkpoint"));
      SnapshotEntry entry{path, found->second.executable, found->second.kind, candidate.source_object_id};
      sources.push_back(SourceSpec{path, std::move(entry),
                                   OriginCorrelation{kCorrelationAlgorithm, 1, candidate.kind, candidate.score,
                                                     candidate.exact_identity},
                                   candidate.exact_identity, relation_of(candidate.exact_identity, candidate.kind)});
    }
  }
  // Sorted before the cut, so which sources survive depends on their path and object id, not on
  // the order in which the correlation proposed them.
  std::ranges::stable_sort(sources, [](const SourceSpec& a, const SourceSpec& b) {
    if (a.path != b.path) return a.path < b.path;
    return a.entry.object_id < b.entry.object_id;
  });
  // A source cut here could have held the only other occurrence of a
  // segment, so any cut leaves the list incomplete.
  const bool dropped = sources.size() > kMaxOriginSources;
  if (dropped) sources.resize(kMaxOriginSources);
  // Computed before the list is moved into the result. A correlation that stopped at one of its
  // own bounds counts as a cut too.
  const bool incomplete = correlation.completeness == QueryCompleteness::BoundedIncomplete || dropped ||
                          proposed > sources.size();
  return Bounded<std::vector<SourceSpec>>{std::move(sources), incomplete};
}

// Loads the sources in the order given. One that the budget does not admit is left out and marks
// the result incomplete, while later ones are still tried; an error from the loader ends the
// query.
Result<Bounded<std::vector<LoadedSource>>> load_sources(const repository::Repository& repo,
                                                        std::vector<SourceSpec> specs, OriginWorkBudget& budget) {
  Bounded<std::vector<LoadedSource>> loaded{{}, false};
  for (SourceSpec& spec : specs) {
    const std::optional<SharedBytes> bytes = QUORL_TRY(budget.load_analysis_blob(repo, spec.entry.object_id));
    if (!bytes) {
      loaded.incomplete = true;
      continue;
    }
    loaded.value.push_back(LoadedSource{std::move(spec), *bytes});
  }
  return loaded;
}

// Searches the sources in order for one segment, whose bytes are `target` and whose place in the
// whole target file is `start` to `end`. Candidates found before a stop are returned along with
// the incomplete flag.
Bounded<std::vector<OriginCandidate>> match_origins(const id::ObjectId& before_checkpoint_id, std::string_view target,
                                                    std::uint64_t start, std::uint64_t end,
                                                    const std::vector<LoadedSource>& sources,
                                                    OriginWorkBudget& budget, std::uint64_t limit) {
  Bounded<std::vector<OriginCandidate>> found{{}, false};
  // Nothing may be returned, so nothing is searched. This also keeps the count passed to
  // scan_source above zero.
  if (limit == 0) {
    found.incomplete = true;
    return found;
  }
  const std::uint64_t n = target.size();
  for (const LoadedSource& source : sources) {
    const std::string_view bytes = *source.bytes;
    std::vector<std::uint64_t> offsets;
    bool stopped = false;
    // This costs no comparison cells and gives one candidate: a segment at 40 to 52 is placed at
    // 40, and repeats elsewhere in the Blob are not looked for.
    if (source.spec.exact_identity && bytes.size() >= end) {
      // The same Blob: the segment lies at its own offsets, unscanned.
      offsets.push_back(start);
    } else if (bytes.size() >= n) {
      // Only the room still left under the limit is asked for. It is at least 1, because the loop
      // returns as soon as the limit is reached.
      stopped = scan_source(target, bytes, budget, limit - found.value.size(), offsets);
    }
    for (const std::uint64_t offset : offsets) found.value.push_back(candidate_at(before_checkpoint_id, source, offset, n));
    // Reaching the limit counts as incomplete even on the last source, since further occurrences
    // may have gone unseen.
    if (stopped || found.value.size() >= limit) {
      found.incomplete = true;
      return found;
    }
  }
  return found;
}

Result<OriginProjection> project_range_origin_with_limits(const repository::Repository& repo,
                                                          const id::ObjectId& before_checkpoint_id,
                                                          const id::ObjectId& after_checkpoint_id, std::string path,
                                                          const OriginSelector& selector, const OriginLimits& limits,
                                                          QueryMemo* memo) {
  // Checked before anything is read, so a malformed path fails without touching the store.
  QUORL_CHECK(diff::validate_repository_path(path, diff::kExplainPathLabel));
  OriginWorkBudget budget(OriginBudgetMaxima{.path_bytes = kOriginPathBytes,
                                             .tree_bytes = kOriginTreeBytes,
                                             .tree_entries = limits.maximum_tree_entries,
                                             .source_bytes = limits.maximum_total_source_bytes,
                                             .comparison_cells = limits.maximum_comparison_cells});
  // Set before the flattenings, which are the first steps to receive the budget.
  budget.memo = memo;
  // Both flattenings charge the same budget, so its Tree limits cover the two Checkpoints
  // together. The shared pointers must outlive `before` and `after`, which the selector and source
  // contexts refer to.
  const std::shared_ptr<const Snapshot> before_shared =
      QUORL_TRY(flatten_checkpoint_shared(repo, before_checkpoint_id, budget));
  const std::shared_ptr<const Snapshot> after_shared =
      QUORL_TRY(flatten_checkpoint_shared(repo, after_checkpoint_id, budget));
  const Snapshot& before = *before_shared;
  const Snapshot& after = *after_shared;

  const auto found = after.find(path);
  if (found == after.end())
    return fail(error::Error::invalid_argument("origin target does not exist in the after Checkpoint"));
  const SnapshotEntry target = found->second;
  if (target.kind == object::EntryKind::Directory)
    return fail(error::Error::invalid_argument("origin target must be a file or symlink"));
  const SharedBytes target_bytes = QUORL_TRY(load_target(repo, budget, target.object_id));

  ResolvedSelection selection = QUORL_TRY(resolve_selector(
      repo, SelectorContext{before, after, before_checkpoint_id, after_checkpoint_id, path}, *target_bytes, selector,
      budget));

  const SourceContext context{before, after, before_checkpoint_id, after_checkpoint_id, path, target.kind,
                              target.object_id};
  Bounded<std::vector<SourceSpec>> specs = QUORL_TRY(source_specs(repo, context, budget));
  const Bounded<std::vector<LoadedSource>> sources = QUORL_TRY(load_sources(repo, std::move(specs.value), budget));
  // One flag for all segments: a source that is absent could have held an occurrence of any of
  // them.
  const bool sources_complete = !specs.incomplete && !sources.incomplete;

  OriginProjection projection;
  projection.completeness = sources_complete ? QueryCompleteness::Complete : QueryCompleteness::BoundedIncomplete;
  // One allowance is shared by all segments and taken in their order. With 5 to give, a first
  // segment with 3 candidates leaves 2 for the next; if that one uses both, it is marked
  // incomplete and later segments are searched with a limit of 0.
  std::uint64_t allowance = std::min(limits.maximum_candidates, kMaxOriginCandidates);
  std::uint64_t returned = 0;
  for (const TargetRange& range : selection.ranges) {
    OriginSegment segment{range.bytes, range.line, OriginOutcome::Unattributed, std::nullopt, {}};
    // An empty range has no bytes to look for. It is settled here, without using the allowance or
    // affecting completeness, and must not reach the scan, which reads the target's first byte.
    if (range.bytes.start == range.bytes.end) {
      segment.reason = OriginUnattributedReason::TargetHasNoAfterBytes;
      projection.segments.push_back(std::move(segment));
      continue;
    }
    // A view into the target's payload, which `target_bytes` keeps alive until the function
    // returns.
    const std::string_view bytes =
        std::string_view(*target_bytes).substr(range.bytes.start, range.bytes.end - range.bytes.start);
    Bounded<std::vector<OriginCandidate>> matched = match_origins(
        before_checkpoint_id, bytes, range.bytes.start, range.bytes.end, sources.value, budget, allowance);
    allowance -= std::min<std::uint64_t>(allowance, matched.value.size());
    returned += matched.value.size();
    order_candidates(matched.value);
    const bool complete = !matched.incomplete && sources_complete;
    const std::size_t count = matched.value.size();
    // Two candidates already prove the ambiguity, and a longer search could only add more, so this
    // holds for an incomplete search as well.
    if (count >= 2) {
      segment.outcome = OriginOutcome::Ambiguous;
    } else if (complete && count == 1) {
      // One candidate is exact only if every source was listed and loaded and the search ran to
      // its end; otherwise a second one may exist.
      segment.outcome = OriginOutcome::Exact;
    } else {
      // This also takes a single candidate from an incomplete search: the segment stays
      // unattributed with AnalysisLimit as its reason, yet the candidate is still listed in its
      // origins.
      segment.reason =
          complete ? OriginUnattributedReason::NoRetainedSourceMatch : OriginUnattributedReason::AnalysisLimit;
    }
    // Only ever lowered: one incomplete segment marks the whole projection, and later complete
    // ones do not restore it.
    if (!complete) projection.completeness = QueryCompleteness::BoundedIncomplete;
    segment.origins = std::move(matched.value);
    projection.segments.push_back(std::move(segment));
  }

  projection.algorithm = selection.algorithm;
  projection.before_checkpoint_id = before_checkpoint_id;
  projection.after_checkpoint_id = after_checkpoint_id;
  projection.path = QueryPath::from_bytes(path);
  projection.entry_kind = target.kind;
  projection.executable = target.executable;
  projection.target_object_id = target.object_id;
  projection.selector = std::move(selection.selector);
  projection.bounds.maximum_total_source_bytes = limits.maximum_total_source_bytes;
  projection.bounds.maximum_comparison_cells = limits.maximum_comparison_cells;
  projection.bounds.maximum_candidates = limits.maximum_candidates;
  projection.bounds.maximum_tree_entries = limits.maximum_tree_entries;
  // Read after the last search, so the counters cover the whole query, flattening and correlation
  // included.
  projection.usage = OriginUsage{budget.tree_entries, budget.considered_blobs.size(), budget.source_bytes,
                                 budget.comparison_cells, returned};
  return projection;
}

Result<OriginProjection> project_range_origin(const repository::Repository& repo,
                                              const id::ObjectId& before_checkpoint_id,
                                              const id::ObjectId& after_checkpoint_id, std::string path,
                                              const OriginSelector& selector) {
  return project_range_origin_with_limits(repo, before_checkpoint_id, after_checkpoint_id, std::move(path), selector,
                                          kDefaultOriginLimits);
}

}  // namespace quorl::origin
