// Range origin: for a range of one path at an after Checkpoint, every exact
// occurrence of its bytes among the candidate sources of a before Checkpoint.
//
// The range is split into target segments (selector.hpp): one for a byte
// selector, one per line for a line selector or a hunk's after lines, and a
// single empty segment for a hunk that only removes lines. The candidate
// sources are the same path in the before Checkpoint (when it has the
// target's kind) and the paths the modified-path correlation proposes as
// moves or copies of the target (correlate.hpp), at most 64, in (path,
// object) order. Attribution is by byte equality only.
//
// Invariants:
//   - Only immutable objects are read, nothing is written, no lock is
//     taken. One work budget (budget.hpp) bounds the whole projection: both
//     flattenings, the target Blob, the hunk patch, the correlation and the
//     matching of every segment; usage reports its counters exactly.
//   - A segment is "exact" only when its search was complete and found one
//     occurrence. A dropped source (too large, past the total, or beyond the
//     64 kept), an exhausted cell budget or candidate allowance makes the
//     projection "bounded_incomplete"; a segment whose search was cut short
//     is then "unattributed" with "analysis_limit", or "ambiguous" when it
//     already holds two candidates. Bounds never fail the projection: only
//     the target Blob itself, the flattening budgets and the hunk patch do.
//   - The first failure ends the call; nothing partial is returned.
//
// project_range_origin_with_limits is the step of a provenance walk: given
// one transition's before and after Checkpoints, a path and a selector, it
// returns the attributed segments under the caller's share of a budget. A
// later step re-asks about an attributed range with a ByteSelector whose
// source is ByteRangeSource::Attributed.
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
#include "origin/correlate.hpp"
#include "origin/flatten.hpp"
#include "origin/query_path.hpp"
#include "origin/selector.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::origin {

// The most sources one projection keeps, and the most candidates it returns.
inline constexpr std::uint64_t kMaxOriginSources = 64;
inline constexpr std::uint64_t kMaxOriginCandidates = 64;
// What the correlation behind the sources may examine and propose.
inline constexpr std::uint64_t kOriginCorrelationPairs = 4'096;
inline constexpr std::uint64_t kOriginCorrelationResults = 64;
// The flattening budgets of a projection.
inline constexpr std::uint64_t kOriginPathBytes = 268'435'456;
inline constexpr std::uint64_t kOriginTreeBytes = 268'435'456;

struct OriginLimits {
  std::uint64_t maximum_total_source_bytes = 67'108'864;
  std::uint64_t maximum_comparison_cells = 4'000'000;
  std::uint64_t maximum_candidates = 64;
  std::uint64_t maximum_tree_entries = 100'000;

  friend bool operator==(const OriginLimits&, const OriginLimits&) = default;
};

// The limits of project_range_origin.
inline constexpr OriginLimits kDefaultOriginLimits{};

enum class OriginOutcome : std::uint8_t {
  Exact = 0,
  Ambiguous = 1,
  Unattributed = 2,
};
std::string_view as_str(OriginOutcome outcome);

enum class OriginUnattributedReason : std::uint8_t {
  NoRetainedSourceMatch = 0,
  AnalysisLimit = 1,
  TargetHasNoAfterBytes = 2,
};
std::string_view as_str(OriginUnattributedReason reason);

enum class OriginRelation : std::uint8_t {
  SamePath = 0,
  ExactMoveCandidate = 1,
  ExactCopyCandidate = 2,
  ModifiedMoveCandidate = 3,
  ModifiedCopyCandidate = 4,
  CopyOrSplitCandidate = 5,
};
std::string_view as_str(OriginRelation relation);

inline constexpr std::string_view kSourceStateAuthority = "authoritative_immutable";
inline constexpr std::string_view kLifecycleEdgeAuthority = "none";
inline constexpr std::string_view kNotApplicableAuthority = "not_applicable";

struct OriginBounds {
  std::uint64_t maximum_range_bytes = kMaxOriginRangeBytes;
  std::uint64_t maximum_range_lines = kMaxOriginRangeLines;
  std::uint64_t maximum_source_bytes_per_blob = kMaxAnalysisBlobBytes;
  std::uint64_t maximum_total_source_bytes = 0;
  std::uint64_t maximum_comparison_cells = 0;
  std::uint64_t maximum_candidates = 0;  // as the caller gave it, not clamped
  std::uint64_t maximum_tree_entries = 0;

  friend bool operator==(const OriginBounds&, const OriginBounds&) = default;
};

struct OriginUsage {
  std::uint64_t tree_entries_scanned = 0;
  std::uint64_t source_blobs_considered = 0;
  std::uint64_t source_bytes_scanned = 0;
  std::uint64_t comparison_cells = 0;
  std::uint64_t candidates_returned = 0;

  friend bool operator==(const OriginUsage&, const OriginUsage&) = default;
};

struct OriginCorrelation {
  std::string_view algorithm = kCorrelationAlgorithm;
  std::uint16_t version = 1;
  CorrelationKind kind = CorrelationKind::Move;
  CorrelationScore score;
  bool exact_identity = false;

  friend bool operator==(const OriginCorrelation&, const OriginCorrelation&) = default;
};

struct OriginAnchor {
  id::ObjectId checkpoint_id;  // always the before Checkpoint
  QueryPath path;
  object::EntryKind entry_kind = object::EntryKind::File;
  bool executable = false;
  id::ObjectId object_id;
  OriginByteRange byte_range;

  friend bool operator==(const OriginAnchor&, const OriginAnchor&) = default;
};

// "correlation_authority" is "derived" exactly when correlation is present,
// "not_applicable" otherwise; the other two authorities are constant.
struct OriginCandidate {
  OriginAnchor anchor;
  OriginRelation relation = OriginRelation::SamePath;
  std::optional<OriginCorrelation> correlation;

  friend bool operator==(const OriginCandidate&, const OriginCandidate&) = default;
};

struct OriginSegment {
  OriginByteRange target_byte_range;
  std::optional<OriginLineRange> target_line_range;
  OriginOutcome outcome = OriginOutcome::Unattributed;
  std::optional<OriginUnattributedReason> reason;  // exactly when unattributed
  std::vector<OriginCandidate> origins;

  friend bool operator==(const OriginSegment&, const OriginSegment&) = default;
};

struct OriginProjection {
  std::uint16_t projection_version = 1;
  DerivedAuthority authority;
  std::string_view algorithm;
  QueryCompleteness completeness = QueryCompleteness::Complete;
  id::ObjectId before_checkpoint_id;
  id::ObjectId after_checkpoint_id;
  QueryPath path = QueryPath::from_bytes("");
  object::EntryKind entry_kind = object::EntryKind::File;
  bool executable = false;
  id::ObjectId target_object_id;
  ResolvedOriginSelector selector;
  OriginBounds bounds;
  OriginUsage usage;
  std::vector<OriginSegment> segments;  // ascending target order

  friend bool operator==(const OriginProjection&, const OriginProjection&) = default;
};

// One candidate source before loading.
struct SourceSpec {
  std::string path;
  SnapshotEntry entry;
  std::optional<OriginCorrelation> correlation;
  bool exact_identity = false;  // the source Blob is the target's, or the correlation says exact
  OriginRelation relation = OriginRelation::SamePath;
};

struct LoadedSource {
  SourceSpec spec;
  SharedBytes bytes;
};

template <class T>
struct Bounded {
  T value;
  bool incomplete = false;
};

struct SourceContext {
  const Snapshot& before;
  const Snapshot& after;
  id::ObjectId before_checkpoint_id;
  id::ObjectId after_checkpoint_id;
  std::string_view target_path;
  object::EntryKind target_kind = object::EntryKind::File;
  id::ObjectId target_object_id;
};

// Validates the path ("Explain path"), flattens both Checkpoints, loads the
// target, resolves the selector, collects and loads the sources and matches
// each segment. InvalidArgument "origin target does not exist in the after
// Checkpoint" / "origin target must be a file or symlink"; QueryLimitExceeded
// "origin_source_blob_bytes" / "origin_source_bytes" for the target Blob;
// the selector's, flattening's, correlation's and store's errors unchanged.
// A walk that projects one transition after another passes its `memo`
// (query_memo.hpp), which the projection reads through; the answer is the
// same with or without it.
Result<OriginProjection> project_range_origin_with_limits(const repository::Repository& repo,
                                                          const id::ObjectId& before_checkpoint_id,
                                                          const id::ObjectId& after_checkpoint_id, std::string path,
                                                          const OriginSelector& selector, const OriginLimits& limits,
                                                          QueryMemo* memo = nullptr);

// The same under kDefaultOriginLimits.
Result<OriginProjection> project_range_origin(const repository::Repository& repo,
                                              const id::ObjectId& before_checkpoint_id,
                                              const id::ObjectId& after_checkpoint_id, std::string path,
                                              const OriginSelector& selector);

// The sources in (path, object) order, at most 64; incomplete when the
// correlation was, or when any source was dropped. InvalidArgument
// "correlation candidate disappeared from its immutable Checkpoint" for a
// proposed path the before snapshot lacks.
Result<Bounded<std::vector<SourceSpec>>> source_specs(const repository::Repository& repo,
                                                      const SourceContext& context, OriginWorkBudget& budget);

// The sources whose Blobs load, in order; one refused by a size limit is
// dropped (and the list incomplete) while later ones are still tried.
Result<Bounded<std::vector<LoadedSource>>> load_sources(const repository::Repository& repo,
                                                        std::vector<SourceSpec> specs, OriginWorkBudget& budget);

// Every occurrence of `target` (non-empty, at [start, end) of the target
// Blob) in the sources, at most `limit`, in source then offset order; the
// flag is set when the search was cut short by the limit or the cells.
Bounded<std::vector<OriginCandidate>> match_origins(const id::ObjectId& before_checkpoint_id, std::string_view target,
                                                    std::uint64_t start, std::uint64_t end,
                                                    const std::vector<LoadedSource>& sources,
                                                    OriginWorkBudget& budget, std::uint64_t limit);

}  // namespace quorl::origin
