/*
 * Both merges run the same stages: refuse oversized texts, turn each side into edits against the
 * base lines, compare edits across sides, then pool, sort and deduplicate the survivors and write
 * them over the base. Assembly starts only after the comparison has found no conflict, which is
 * why one pooled list of edits can be applied in a single pass. Nothing is shared between calls;
 * the edits own copies of their replacement lines, and the base lines must live until assembly
 * ends.
 */
#include "integration/text_merge/text_merge.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/overloaded.hpp"
#include "error/error.hpp"

namespace quorl::integration {
namespace {

constexpr std::string_view kV1Overlap = "deterministic text merge produced overlapping edits";
constexpr std::string_view kV2Overlap = "v2 text merge produced overlapping edits";

bool fits_input_bytes(std::string_view text) { return text.size() <= kMaxTextMergeInputBytes; }

// (lines + 1) x (lines + 1); both counts are at most the line bound here.
std::uint64_t table_cells(std::size_t base_lines, std::size_t side_lines) {
  return (std::uint64_t{base_lines} + 1) * (std::uint64_t{side_lines} + 1);
}

// Sorting comes first because std::unique drops only adjacent equals.
void sort_unique(std::vector<TextConflictRegion>& regions) {
  std::sort(regions.begin(), regions.end());
  regions.erase(std::unique(regions.begin(), regions.end()), regions.end());
}

// Version 2's edits of one side, or none when the comparison passes its
// work budget.
std::optional<std::vector<LineEdit>> compared_edits(const std::vector<ExactLine>& base,
                                                    const std::vector<ExactLine>& side) {
  // An empty script here means no answer, not "no changes": equal texts give a script of Context
  // steps and so an empty list of edits.
  std::optional<line_diff::EditScript> script = line_diff::compare_lines(base, side, kTextMergeComparisonWork);
  if (!script) return std::nullopt;
  return replacements_from_operations(side, *script);
}

bool same_change_v2(const LineEdit& a, const LineEdit& b) {
  return a.base_start == b.base_start && a.base_end == b.base_end && a.replacement == b.replacement;
}

}  // namespace

// An insertion at 5 overlaps both [2, 5) and [5, 7), since the closed tests count either end of
// the range, but not [6, 7). For two replaced ranges the test is strict: [2, 5) and [4, 7) give 4
// < 5 and overlap, while [2, 5) and [5, 7) give 5 < 5 and do not.
bool edits_overlap(const LineEdit& a, const LineEdit& b) {
  if (a.is_insertion() && b.is_insertion()) return a.base_start == b.base_start;
  if (a.is_insertion()) return b.base_start <= a.base_start && a.base_start <= b.base_end;
  if (b.is_insertion()) return a.base_start <= b.base_start && b.base_start <= a.base_end;
  return std::max(a.base_start, b.base_start) < std::min(a.base_end, b.base_end);
}

// The base range spans both edits from the lower start to the higher end, so [2, 5) and [4, 7)
// give [2, 7). Argument order matters, as it decides which side range is the destination's.
Result<TextConflictRegion> overlap_region(const LineEdit& destination, const LineEdit& source) {
  return TextConflictRegion::make(std::min(destination.base_start, source.base_start),
                                  std::max(destination.base_end, source.base_end), destination.side_start,
                                  destination.side_end, source.side_start, source.side_end);
}

Result<TextMerge> assemble_merged_text(std::span<const ExactLine> base, std::span<const LineEdit> edits,
                                       std::uint16_t algorithm_version) {
  std::string out;
  // Appends one line unless the output would pass its bound.
  auto emit = [&out](const ExactLine& line) {
    const std::uint64_t next = out.size() + line.bytes.size() + (line.newline ? 1 : 0);
    if (next > kMaxTextMergeOutputBytes) return false;
    write_line(out, line);
    return true;
  };
  // The next base line not yet written or replaced; it never moves backwards.
  std::uint64_t cursor = 0;
  for (const LineEdit& edit : edits) {
    // Checked before any copying, so the loop up to base_start cannot index past the base.
    if (edit.base_start > edit.base_end || edit.base_end > base.size()) {
      return std::unexpected(error::Error::invalid_argument("text merge edit lies outside its base"));
    }
    // Starting exactly at the cursor is allowed, so ranges that touch, such as [2, 5) then [5, 7),
    // both apply.
    if (edit.base_start < cursor) {
      return std::unexpected(
          error::Error::invalid_argument(std::string(algorithm_version == 1 ? kV1Overlap : kV2Overlap)));
    }
    for (; cursor < edit.base_start; ++cursor) {
      if (!emit(base[cursor])) return TextOverLimit{};
    }
    for (const ExactLine& line : edit.replacement) {
      if (!emit(line)) return TextOverLimit{};
    }
    // Skips the replaced base lines; after an insertion this leaves the cursor where it was.
    cursor = edit.base_end;
  }
  for (; cursor < base.size(); ++cursor) {
    if (!emit(base[cursor])) return TextOverLimit{};
  }
  return TextMerged{std::move(out)};
}

Result<TextMerge> merge_text(std::string_view base, std::string_view destination, std::string_view source) {
  if (!fits_input_bytes(base) || !fits_input_bytes(destination) || !fits_input_bytes(source)) {
    return TextOverLimit{};
  }
  const std::vector<ExactLine> base_lines = split_exact_lines(base);
  const std::vector<ExactLine> destination_lines = split_exact_lines(destination);
  const std::vector<ExactLine> source_lines = split_exact_lines(source);
  // These products cannot wrap although the line bound is tested only below: the byte bound
  // already holds each text to 4,194,304 lines, so a product stays near 2^44.
  const std::uint64_t destination_cells = table_cells(base_lines.size(), destination_lines.size());
  const std::uint64_t source_cells = table_cells(base_lines.size(), source_lines.size());
  // Must precede line_replacements, which allocates its whole table from the cell count.
  if (base_lines.size() > kMaxTextMergeInputLines || destination_lines.size() > kMaxTextMergeInputLines ||
      source_lines.size() > kMaxTextMergeInputLines || destination_cells > kMaxTextMergeTableCells ||
      source_cells > kMaxTextMergeTableCells) {
    return TextOverLimit{};
  }
  std::vector<LineEdit> destination_edits =
      QUORL_TRY(line_replacements(base_lines, destination_lines, destination_cells));
  std::vector<LineEdit> source_edits = QUORL_TRY(line_replacements(base_lines, source_lines, source_cells));

  std::vector<TextConflictRegion> regions;
  for (const LineEdit& d : destination_edits) {
    for (const LineEdit& s : source_edits) {
      // Equality includes side ranges, so the same line inserted at the same base position by both
      // sides is still a conflict when earlier edits moved it to different side lines.
      if (d == s || !edits_overlap(d, s)) continue;
      regions.push_back(QUORL_TRY(overlap_region(d, s)));
    }
  }
  if (!regions.empty()) {
    sort_unique(regions);
    return TextConflict{std::move(regions)};
  }

  std::vector<LineEdit> edits = std::move(destination_edits);
  edits.insert(edits.end(), std::make_move_iterator(source_edits.begin()),
               std::make_move_iterator(source_edits.end()));
  // Assembly needs base order, and sorting also brings a change made by both sides together so
  // that it is applied once.
  std::stable_sort(edits.begin(), edits.end());
  edits.erase(std::unique(edits.begin(), edits.end()), edits.end());
  return assemble_merged_text(base_lines, edits, 1);
}

Result<SideEditComparison> compare_side_edits(std::span<const std::vector<LineEdit>> sides) {
  // A region has room for one destination range and one source range, so only two sides can fill
  // it.
  const bool record_regions = sides.size() == 2;
  bool conflicting = false;
  std::uint64_t compared = 0;
  std::vector<TextConflictRegion> regions;
  for (std::size_t i = 0; i < sides.size(); ++i) {
    for (std::size_t j = i + 1; j < sides.size(); ++j) {
      for (const LineEdit& a : sides[i]) {
        for (const LineEdit& b : sides[j]) {
          // The pair after the last allowed one ends the comparison as over limit, even when a
          // conflict was already found.
          if (++compared > kMaxTextMergeEditPairs) return TextOverLimit{};
          if (same_change_v2(a, b) || !edits_overlap(a, b)) continue;
          conflicting = true;
          // The loops go on after a conflict among three or more sides, so the pair budget still
          // decides between conflict and over limit.
          if (!record_regions) continue;
          if (regions.size() >= kMaxTextMergeRegions) return TextOverLimit{};
          regions.push_back(QUORL_TRY(overlap_region(a, b)));
        }
      }
    }
  }
  if (!conflicting) return SideEditsAgree{};
  sort_unique(regions);
  return TextConflict{std::move(regions)};
}

Result<TextMerge> merge_text_v2(std::string_view base, std::span<const std::string_view> sides) {
  if (!fits_input_bytes(base) ||
      !std::all_of(sides.begin(), sides.end(), [](std::string_view side) { return fits_input_bytes(side); })) {
    return TextOverLimit{};
  }
  // Counting first keeps a text with too many lines from ever being split into a vector of
  // strings.
  auto fits_lines = [](std::string_view text) { return count_exact_lines(text) <= kMaxTextMergeInputLines; };
  if (!fits_lines(base) || !std::all_of(sides.begin(), sides.end(), fits_lines)) return TextOverLimit{};

  const std::vector<ExactLine> base_lines = split_exact_lines(base);
  std::vector<std::vector<LineEdit>> side_edits;
  side_edits.reserve(sides.size());
  for (std::string_view side : sides) {
    // The split side is a temporary that dies with this statement; the edits stay valid because
    // they hold their own lines.
    std::optional<std::vector<LineEdit>> edits = compared_edits(base_lines, split_exact_lines(side));
    if (!edits) return TextOverLimit{};
    side_edits.push_back(std::move(*edits));
  }

  SideEditComparison comparison = QUORL_TRY(compare_side_edits(side_edits));
  // Conflict and over limit are final answers; only agreement leaves this empty and lets assembly
  // go on.
  std::optional<TextMerge> settled = std::visit(
      Overloaded{
          [](SideEditsAgree&) -> std::optional<TextMerge> { return std::nullopt; },
          [](TextConflict& conflict) -> std::optional<TextMerge> { return std::move(conflict); },
          [](TextOverLimit& over) -> std::optional<TextMerge> { return over; },
      },
      comparison);
  if (settled) return std::move(*settled);

  std::vector<LineEdit> edits;
  for (std::vector<LineEdit>& side : side_edits) {
    edits.insert(edits.end(), std::make_move_iterator(side.begin()), std::make_move_iterator(side.end()));
  }
  std::stable_sort(edits.begin(), edits.end(), [](const LineEdit& a, const LineEdit& b) {
    if (a.base_start != b.base_start) return a.base_start < b.base_start;
    if (a.base_end != b.base_end) return a.base_end < b.base_end;
    return a.replacement < b.replacement;
  });
  // The copy of the lowest-numbered side stays.
  edits.erase(std::unique(edits.begin(), edits.end(), same_change_v2), edits.end());
  return assemble_merged_text(base_lines, edits, 2);
}

}  // namespace quorl::integration
