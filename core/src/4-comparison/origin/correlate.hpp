// Modified-path correlation: for every path that an after Checkpoint adds to
// a before Checkpoint, the paths of the before Checkpoint it most likely
// moved or was copied from, exactly or with changes, ranked and bounded.
//
// The answer is derived, never authoritative: only immutable objects are
// read, nothing is written and no lock is taken. Work is bounded three ways,
// and a bound reached omits work instead of failing: the (added path,
// candidate) pairs examined across the whole run, the bytes loaded (per Blob
// and in all, each Blob loaded once and shared, budget.hpp), and the
// comparison cells spent measuring. Anything omitted is counted and turns
// the whole result, and every verdict in it, "bounded_incomplete". Only the
// number of added paths fails the query when it is too large.
//
// A pair is only ever formed between two files or two symlinks. Identical
// content (same object and executable flag) is an exact match found without
// loading a Blob. Otherwise two texts (valid UTF-8, no NUL) are measured by
// the largest byte length of a common subsequence of whole lines, anything
// else by 64-byte chunks in common; a candidate is kept when at least 32
// bytes match and 2 x matched / (both lengths) is at least 3/5.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "id/id.hpp"
#include "object/object.hpp"
#include "origin/budget.hpp"
#include "origin/flatten.hpp"
#include "origin/query_path.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::origin {

inline constexpr std::uint64_t kMaxCorrelationTargets = 4096;
inline constexpr std::uint64_t kMaxCorrelationCandidatePairs = 4096;
inline constexpr std::uint64_t kMaxCorrelationCandidatesPerTarget = 64;

// The budget of a correlation query.
inline constexpr OriginBudgetMaxima kCorrelationBudget{
    .path_bytes = 268'435'456,
    .tree_bytes = 268'435'456,
    .tree_entries = 100'000,
    .source_bytes = 67'108'864,
    .comparison_cells = 4'000'000,
};

inline constexpr std::string_view kCorrelationAlgorithm = "modified_path_correlation_v1";
inline constexpr std::string_view kExactIdentityMeasurement = "exact_identity_v1";
inline constexpr std::string_view kWeightedLineMeasurement = "weighted_line_lcs_v1";
inline constexpr std::string_view kFixedChunkMeasurement = "fixed_chunk_multiset_v1";

// How the source path fared in the after Checkpoint.
enum class CorrelationKind : std::uint8_t {
  Move = 0,         // gone, or a directory there
  Copy = 1,         // still there, unchanged
  CopyOrSplit = 2,  // still a file or symlink there, changed
};
std::string_view as_str(CorrelationKind kind);

// The verdict for one added path.
enum class CorrelationStatus : std::uint8_t {
  Unique = 0,             // one candidate, kept by no other added path
  Ambiguous = 1,          // several, or its one source is kept elsewhere too
  None = 2,               // no candidate
  BoundedIncomplete = 3,  // something was omitted somewhere in the run
};
std::string_view as_str(CorrelationStatus status);

// numerator / denominator, never reduced.
struct CorrelationScore {
  std::uint64_t numerator = 0;
  std::uint64_t denominator = 0;
  std::uint64_t matched_bytes = 0;

  friend bool operator==(const CorrelationScore&, const CorrelationScore&) = default;
};

struct CorrelationThresholds {
  std::uint64_t minimum_matched_bytes = 32;
  std::uint64_t minimum_score_numerator = 3;
  std::uint64_t minimum_score_denominator = 5;

  friend bool operator==(const CorrelationThresholds&, const CorrelationThresholds&) = default;
};

struct CorrelationBounds {
  std::uint64_t maximum_targets = kMaxCorrelationTargets;
  std::uint64_t maximum_candidate_pairs = 0;
  std::uint64_t maximum_candidates_per_target = 0;
  std::uint64_t maximum_bytes_per_blob = kMaxAnalysisBlobBytes;
  std::uint64_t maximum_total_source_bytes = 0;
  std::uint64_t maximum_comparison_cells = 0;
  std::uint64_t maximum_tree_entries = 0;

  friend bool operator==(const CorrelationBounds&, const CorrelationBounds&) = default;
};

struct ModifiedPathCorrelationCandidate {
  QueryPath source_path;
  id::ObjectId source_object_id;
  CorrelationKind kind = CorrelationKind::Move;
  bool exact_identity = false;
  std::string_view measurement_algorithm;
  CorrelationScore score;
  std::uint64_t rank = 0;  // 1 for the best of its added path
  DerivedAuthority correlation_authority;

  friend bool operator==(const ModifiedPathCorrelationCandidate&, const ModifiedPathCorrelationCandidate&) = default;
};

struct ModifiedPathCorrelationTarget {
  QueryPath target_path;
  id::ObjectId target_object_id;
  object::EntryKind entry_kind = object::EntryKind::File;
  CorrelationStatus status = CorrelationStatus::None;
  std::uint64_t candidates_considered = 0;
  std::vector<ModifiedPathCorrelationCandidate> candidates;  // rank order

  friend bool operator==(const ModifiedPathCorrelationTarget&, const ModifiedPathCorrelationTarget&) = default;
};

struct ModifiedPathCorrelationProjection {
  std::uint16_t projection_version = 1;
  DerivedAuthority authority;
  std::string_view algorithm = kCorrelationAlgorithm;
  std::uint16_t algorithm_version = 1;
  QueryCompleteness completeness = QueryCompleteness::Complete;
  id::ObjectId before_checkpoint_id;
  id::ObjectId after_checkpoint_id;
  CorrelationThresholds thresholds;
  CorrelationBounds bounds;
  // Usage: the budget's counters after both flattenings and every pair.
  std::uint64_t tree_entries_scanned = 0;
  std::uint64_t source_blobs_considered = 0;
  std::uint64_t source_bytes_scanned = 0;
  std::uint64_t comparison_cells = 0;
  std::uint64_t candidate_pairs_considered = 0;
  std::uint64_t omitted_candidates = 0;
  std::vector<ModifiedPathCorrelationTarget> targets;  // ascending raw path
};

struct CorrelationRequest {
  // Only this path of the after Checkpoint, when given.
  std::optional<std::string> path;
  std::uint64_t maximum_candidate_pairs = kMaxCorrelationCandidatePairs;  // 1 to 4,096
  std::uint64_t maximum_candidates_per_target = kMaxCorrelationCandidatesPerTarget;  // 1 to 64
};

struct CorrelationSnapshots {
  const Snapshot& before;
  const Snapshot& after;
  id::ObjectId before_checkpoint_id;
  id::ObjectId after_checkpoint_id;
};

// Checks the request (InvalidArgument "correlation candidate-pair bound must
// be in 1..=4096", then "correlation result bound must be in 1..=64", then
// the path as "Explain path"), flattens the before and then the after
// Checkpoint under one budget of kCorrelationBudget, and correlates.
Result<ModifiedPathCorrelationProjection> correlate_modified_paths(const repository::Repository& repo,
                                                                   const id::ObjectId& before_checkpoint_id,
                                                                   const id::ObjectId& after_checkpoint_id,
                                                                   const CorrelationRequest& request);

// The correlation over snapshots the caller flattened, charging its budget;
// the request's bounds are the caller's to check. QueryLimitExceeded
// "correlation_targets" for more than 4,096 added paths; the store's errors
// for a Blob that cannot be read; InvalidArgument "correlation score
// overflow" when a line match cannot be summed.
Result<ModifiedPathCorrelationProjection> correlate_modified_paths_from_snapshots(
    const repository::Repository& repo, const CorrelationSnapshots& snapshots, const CorrelationRequest& request,
    OriginWorkBudget& budget);

// The rank order of two candidates of one added path: exact identity first,
// then the higher score (compared as exact fractions, so 2/4 ties 1/2), then
// the source path by raw bytes, then the source object.
std::weak_ordering compare_correlation_candidates(const ModifiedPathCorrelationCandidate& a,
                                                  const ModifiedPathCorrelationCandidate& b);

}  // namespace quorl::origin
