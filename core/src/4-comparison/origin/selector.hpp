// The range a range origin query asks about, and what it resolves to in the
// target (after) Blob: a byte range, a line range, or one hunk of the exact
// text patch of the path between the two Checkpoints.
//
// Resolution yields the target ranges the projection works on (ascending,
// non-overlapping; a line range in the list always covers exactly one line),
// the resolved selector the result reports, and the projection's algorithm
// name. Byte and line selectors read nothing and charge nothing; a hunk
// selector loads the path's Blobs and charges the patch's whole cost to the
// query's budget before the patch is built.
//
// Byte ranges are zero-based and half-open, line ranges one-based and
// end-exclusive, hunk indexes zero-based. A caller's byte range holds at most
// 65,536 bytes; a byte range built from an already attributed range (a
// later step of a provenance walk re-asking about the bytes it found) is
// bounded by the per-Blob, source-byte, cell and candidate budgets instead,
// so that a valid line query is never refused halfway by the byte cap.
//
// Every refusal is InvalidArgument with a fixed text, or QueryLimitExceeded
// for the hunk's Blob loads and patch cost; the store's and the patch
// builder's errors pass through unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "diff/patch.hpp"
#include "id/id.hpp"
#include "origin/budget.hpp"
#include "origin/flatten.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::origin {

inline constexpr std::uint64_t kMaxOriginRangeBytes = 65'536;
inline constexpr std::uint64_t kMaxOriginRangeLines = 4'096;

inline constexpr std::string_view kByteOriginAlgorithm = "exact_range_occurrence_v1";
inline constexpr std::string_view kLineOriginAlgorithm = "exact_line_occurrence_v1";
inline constexpr std::string_view kHunkOriginAlgorithm = "lcs_v1_exact_line_origin_v1";

// Who built a byte selector, which decides whether the caller's byte cap
// applies.
enum class ByteRangeSource : std::uint8_t {
  Caller = 0,      // a user's or caller's range: at most kMaxOriginRangeBytes
  Attributed = 1,  // the bytes of a range already attributed by a projection
};

struct ByteSelector {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  ByteRangeSource source = ByteRangeSource::Caller;

  friend bool operator==(const ByteSelector&, const ByteSelector&) = default;
};
struct LineSelector {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  friend bool operator==(const LineSelector&, const LineSelector&) = default;
};
struct HunkSelector {
  std::uint64_t index = 0;

  friend bool operator==(const HunkSelector&, const HunkSelector&) = default;
};

// The requested range; alternatives in kind code order (bytes, lines, hunk).
using OriginSelector = std::variant<ByteSelector, LineSelector, HunkSelector>;

struct OriginByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  friend bool operator==(const OriginByteRange&, const OriginByteRange&) = default;
};
struct OriginLineRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  friend bool operator==(const OriginLineRange&, const OriginLineRange&) = default;
};

// One range of the target Blob the projection attributes.
struct TargetRange {
  OriginByteRange bytes;
  std::optional<OriginLineRange> line;  // exactly one line: {k, k + 1}

  friend bool operator==(const TargetRange&, const TargetRange&) = default;
};

struct ResolvedByteSelector {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  friend bool operator==(const ResolvedByteSelector&, const ResolvedByteSelector&) = default;
};
struct ResolvedLineSelector {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t byte_start = 0;  // start of the first selected line
  std::uint64_t byte_end = 0;    // end of the last, its line feed included

  friend bool operator==(const ResolvedLineSelector&, const ResolvedLineSelector&) = default;
};
struct ResolvedHunkSelector {
  std::uint64_t index = 0;
  std::string hunk_id;
  std::string_view patch_algorithm;  // "lcs_v1" or "myers_v1"
  std::uint64_t before_start = 0;
  std::uint64_t before_lines = 0;
  std::uint64_t after_start = 0;
  std::uint64_t after_lines = 0;
  std::uint64_t byte_start = 0;
  std::uint64_t byte_end = 0;

  friend bool operator==(const ResolvedHunkSelector&, const ResolvedHunkSelector&) = default;
};

using ResolvedOriginSelector = std::variant<ResolvedByteSelector, ResolvedLineSelector, ResolvedHunkSelector>;

// "bytes", "lines" or "hunk".
std::string_view selector_kind_name(const ResolvedOriginSelector& selector);

struct ResolvedSelection {
  std::vector<TargetRange> ranges;
  ResolvedOriginSelector selector;
  std::string_view algorithm;
};

// What a hunk selector reads: both flattened Checkpoints and the path.
struct SelectorContext {
  const Snapshot& before;
  const Snapshot& after;
  id::ObjectId before_checkpoint_id;
  id::ObjectId after_checkpoint_id;
  std::string_view path;  // raw bytes
};

Result<ResolvedSelection> resolve_selector(const repository::Repository& repo, const SelectorContext& context,
                                           std::string_view target_bytes, const OriginSelector& selector,
                                           OriginWorkBudget& budget);

// One target range per line from `start` to `end` - 1 of a Blob split by
// line_offsets, in order.
Result<std::vector<TargetRange>> resolve_line_ranges(const std::vector<std::pair<std::size_t, std::size_t>>& lines,
                                                     std::uint64_t start, std::uint64_t end);

// The byte offset just after the first `count` lines.
Result<std::uint64_t> byte_offset_after_lines(const std::vector<std::pair<std::size_t, std::size_t>>& lines,
                                              std::uint64_t count);

// A Blob for analysis that the query cannot do without: the cached bytes, or
// loaded and charged; a size limit fails with QueryLimitExceeded
// ("origin_source_blob_bytes" or "origin_source_bytes") instead of refusing.
Result<SharedBytes> require_analysis_blob(const repository::Repository& repo, OriginWorkBudget& budget,
                                          const id::ObjectId& blob_id);

// "origin-hunk:v1:b3:" and 64 lower-case hex digits naming one hunk of one
// path between two exact Checkpoints, over its position and its exact lines.
std::string hunk_id(const id::ObjectId& before_checkpoint_id, const id::ObjectId& after_checkpoint_id,
                    std::string_view path, std::uint64_t index, const diff::TextHunk& hunk);

}  // namespace quorl::origin
