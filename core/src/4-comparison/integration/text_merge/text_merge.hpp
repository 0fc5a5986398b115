// The line-based merge of texts that share a base: the destination's and the
// sources' changes to one file, combined line by line.
//
// Both versions are pure functions of their input bytes: the same inputs
// always give the same merged bytes or the same regions, since replay
// recomputes every merge and compares what it gets with what was recorded.
// Version 1 (`merge_text`) finds each side's edits with a longest common
// subsequence table; version 2 (`merge_text_v2`) with the shared line
// comparison, and merges any number of sides.
//
// A merge that cannot be made is an outcome, not an error: conflict (with
// the overlapping regions) or over limit (an input, a work budget or the
// output passed a bound below; every bound is an inclusive maximum). Errors
// are left for internal inconsistencies: edits that overlap at assembly, a
// reversed region, a table counter overflow. None of them can happen with
// edits built here; each marks a fault and ends the computation.
//
// Two edits of different sides conflict unless they are the same change:
// insertions at the same base position; an insertion at p and a replaced
// range [u, v) with u <= p <= v (an insertion directly before or after the
// range conflicts with it); two replaced ranges that share a base line
// (ranges that only touch do not conflict). Version 1 takes two edits as the
// same change only when every field is equal, side ranges included; version
// 2 when base range and replacement lines are equal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "integration/conflict.hpp"
#include "integration/text_merge/lines.hpp"

namespace quorl::integration {

// Per text (base and every side), both versions.
inline constexpr std::uint64_t kMaxTextMergeInputBytes = 4'194'304;
inline constexpr std::uint64_t kMaxTextMergeInputLines = 100'000;
// Version 1, per side: (base lines + 1) x (side lines + 1).
inline constexpr std::uint64_t kMaxTextMergeTableCells = 4'000'000;
// Version 2: the work budget of each side's line comparison.
inline constexpr std::uint64_t kTextMergeComparisonWork = 4'000'000;
// Version 2: pairs of edits of two sides compared, over the whole merge.
inline constexpr std::uint64_t kMaxTextMergeEditPairs = 4'000'000;
// Version 2, two sides: regions recorded before duplicates are removed. A
// Conflict holds no more.
inline constexpr std::size_t kMaxTextMergeRegions = kMaxTextRegions;
// Both versions: the merged bytes.
inline constexpr std::uint64_t kMaxTextMergeOutputBytes = 67'108'864;

struct TextMerged {
  std::string bytes;
  friend bool operator==(const TextMerged&, const TextMerged&) = default;
};

// Regions ascending without duplicates; empty when more than two sides
// conflict.
struct TextConflict {
  std::vector<TextConflictRegion> regions;
  friend bool operator==(const TextConflict&, const TextConflict&) = default;
};

struct TextOverLimit {
  friend bool operator==(const TextOverLimit&, const TextOverLimit&) = default;
};

using TextMerge = std::variant<TextMerged, TextConflict, TextOverLimit>;

// Version 1: `base` changed into `destination` and into `source`. Over limit
// when a text has more than 4,194,304 bytes or 100,000 lines, a side's table
// more than 4,000,000 cells, or the output more than 67,108,864 bytes. The
// regions of every conflicting pair of edits (destination edit, source edit)
// are reported, without a bound.
Result<TextMerge> merge_text(std::string_view base, std::string_view destination, std::string_view source);

// Version 2: `base` changed into each of `sides` (at least one; the
// destination first, then the sources). Over limit when a text has more than
// 4,194,304 bytes or 100,000 lines, a side's comparison needs more than its
// work budget, the merge compares more than 4,000,000 pairs of edits or
// records more than 4,096 regions, or the output passes 67,108,864 bytes.
// With two sides a conflict reports its regions (the destination's edit
// gives the destination range, the source's the source range); with more it
// reports none.
Result<TextMerge> merge_text_v2(std::string_view base, std::span<const std::string_view> sides);

// The steps of the merges, exposed so that each bound and consistency check
// can be exercised on edits made by hand.

// Whether two edits of different sides overlap (the rule above, without the
// same-change test).
bool edits_overlap(const LineEdit& a, const LineEdit& b);

// The region of two overlapping edits: the base range both cover, and each
// edit's side range.
Result<TextConflictRegion> overlap_region(const LineEdit& destination, const LineEdit& source);

// Version 2's comparison of every pair of sides i < j, each edit of side i
// against each edit of side j, counting every pair against the 4,000,000
// budget before it is looked at. Regions are recorded with two sides only,
// each recorded one counted against the 4,096 bound; they come back sorted,
// without duplicates.
struct SideEditsAgree {
  friend bool operator==(const SideEditsAgree&, const SideEditsAgree&) = default;
};
using SideEditComparison = std::variant<SideEditsAgree, TextConflict, TextOverLimit>;
Result<SideEditComparison> compare_side_edits(std::span<const std::vector<LineEdit>> sides);

// Writes `base` with `edits` applied, which must come sorted by base range.
// An edit that starts before the previous one ended fails with
// InvalidArgument "deterministic text merge produced overlapping edits"
// (version 1) or "v2 text merge produced overlapping edits" (any other
// version); an edit reaching past the base, InvalidArgument "text merge edit
// lies outside its base". Over limit when the bytes would pass 67,108,864.
Result<TextMerge> assemble_merged_text(std::span<const ExactLine> base, std::span<const LineEdit> edits,
                                       std::uint16_t algorithm_version);

}  // namespace quorl::integration
