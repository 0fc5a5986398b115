/*
 * Turns one changed path into a patch. build_patch settles type changes, flag changes and
 * directories from the entry alone, reads the Blobs for the rest, and passes regular files to
 * build_file_patch. That measures both sides, then gives a binary summary, a refusal, or a line
 * comparison by the table or, above its size, by the bounded comparison. Either comparison yields
 * an edit script, which sparse_patch_lines expands to a full line list and build_hunks cuts into
 * hunks.
 */
#include "diff/patch.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/encoding.hpp"
#include "checkpoint/tree/tree_read.hpp"
#include "error/error.hpp"
#include "store/store.hpp"

namespace quorl::diff {
namespace {

using line_diff::Operation;

// What the limits and the text test need of one side, from one scan for
// line feeds and one validation pass.
struct SideFacts {
  std::uint64_t bytes = 0;
  std::uint64_t lines = 0;
  bool valid_utf8 = true;
  bool contains_nul = false;

  bool is_text() const { return valid_utf8 && !contains_nul; }
};

std::uint64_t count_lines(std::string_view bytes) {
  auto feeds = static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  // An unterminated last line counts too: "a\nb" has one feed and two lines, "a\n" one feed and
  // one line. The cell limit is tested with this count while the table is sized by what
  // split_lines returns, so the two must agree.
  return feeds + (!bytes.empty() && bytes.back() != '\n' ? 1 : 0);
}

SideFacts facts_of(std::string_view bytes) {
  return SideFacts{.bytes = bytes.size(),
                   .lines = count_lines(bytes),
                   .valid_utf8 = encoding::utf8_valid(bytes),
                   .contains_nul = bytes.find('\0') != std::string_view::npos};
}

// (before lines + 1) x (after lines + 1); absent on overflow.
std::optional<std::uint64_t> comparison_cells(std::uint64_t before_lines, std::uint64_t after_lines) {
  std::uint64_t cells = 0;
  // The maximum is tested first because adding 1 to it would wrap to 0 and hide the overflow.
  if (before_lines == std::numeric_limits<std::uint64_t>::max() ||
      after_lines == std::numeric_limits<std::uint64_t>::max() ||
      __builtin_mul_overflow(before_lines + 1, after_lines + 1, &cells))
    return std::nullopt;
  return cells;
}

bool exceeds_cell_limit(const std::optional<std::uint64_t>& cells) {
  // An overflowed product counts as over the limit. With 1,999 lines on each side the table has
  // 2,000 x 2,000 = 4,000,000 cells and still fits; 2,000 lines on each side give 4,004,001 and do
  // not.
  return !cells || *cells > kMaxPatchComparisonCells;
}

DiffPatch too_large(std::vector<PatchLimitReason> reasons, const SideFacts& before, const SideFacts& after,
                    std::optional<std::uint64_t> cells) {
  return DiffPatch{DiffPatch::TooLarge{.reasons = std::move(reasons),
                                       .before_bytes = before.bytes,
                                       .after_bytes = after.bytes,
                                       .before_lines = before.lines,
                                       .after_lines = after.lines,
                                       .comparison_cells = cells}};
}

// The limits by bytes and lines, in the fixed order; the cells are a reason
// only beside one of them, since a large table alone is handed to the
// bounded comparison instead.
std::vector<PatchLimitReason> limit_reasons(const SideFacts& before, const SideFacts& after,
                                            const std::optional<std::uint64_t>& cells) {
  std::vector<PatchLimitReason> reasons;
  if (before.bytes > kMaxPatchBytesPerSide) reasons.push_back(PatchLimitReason::BeforeBytes);
  if (after.bytes > kMaxPatchBytesPerSide) reasons.push_back(PatchLimitReason::AfterBytes);
  if (before.lines > kMaxPatchLinesPerSide) reasons.push_back(PatchLimitReason::BeforeLines);
  if (after.lines > kMaxPatchLinesPerSide) reasons.push_back(PatchLimitReason::AfterLines);
  // 100,001 lines against 10 give 100,002 x 11 = 1,100,022 cells, so BeforeLines stands alone;
  // against 100 lines the 10,100,202 cells add ComparisonCells.
  if (!reasons.empty() && exceeds_cell_limit(cells)) reasons.push_back(PatchLimitReason::ComparisonCells);
  return reasons;
}

// The exact comparison: a table of longest common tails, walked from the
// top; where removing and adding are equally good the walk removes first.
// The caller keeps the table within kMaxPatchComparisonCells cells.
Result<line_diff::EditScript> table_script(const std::vector<SourceLine>& before,
                                           const std::vector<SourceLine>& after) {
  const std::size_t rows = before.size() + 1;
  const std::size_t columns = after.size() + 1;
  // cell(i, j) is the length of the longest common subsequence of before from i on and after from
  // j on. The extra last row and column stand for a side that is used up and stay 0, so the fill
  // needs no bounds tests.
  std::vector<std::uint32_t> table(rows * columns, 0);
  auto cell = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return table[i * columns + j]; };
  // Each cell needs the row below and the column to its right, so both loops run backwards.
  // Testing before the decrement lets index 0 be visited and skips an empty side.
  for (std::size_t i = before.size(); i-- > 0;) {
    for (std::size_t j = after.size(); j-- > 0;) {
      if (before[i] == after[j]) {
        std::uint32_t tail = cell(i + 1, j + 1);
        if (tail == std::numeric_limits<std::uint32_t>::max())
          return fail(error::Error::invalid_argument("text patch line count overflow"));
        cell(i, j) = tail + 1;
      } else {
        cell(i, j) = std::max(cell(i + 1, j), cell(i, j + 1));
      }
    }
  }
  line_diff::EditScript script;
  script.reserve(before.size() + after.size());
  std::size_t i = 0;
  std::size_t j = 0;
  // Example: before is a, b and after is b, c. cell(1, 0) is 1 and cell(0, 1) is 0, so a is
  // removed; b matches and is Context; before is then used up and c is added.
  while (i < before.size() || j < after.size()) {
    if (i < before.size() && j < after.size() && before[i] == after[j]) {
      script.push_back(Operation::Context);
      ++i;
      ++j;
    } else if (i < before.size() && (j == after.size() || cell(i + 1, j) >= cell(i, j + 1))) {
      script.push_back(Operation::Remove);
      ++i;
    } else {
      script.push_back(Operation::Add);
      ++j;
    }
  }
  return script;
}

// A side's bytes when both the entry and the caller have it; otherwise the
// side is empty.
std::string_view counted_side(const std::optional<EntryState>& state, const std::optional<std::string>& bytes) {
  return state && bytes ? std::string_view(*bytes) : std::string_view();
}

std::optional<BinaryPatchSide> binary_side(const std::optional<EntryState>& state,
                                           const std::optional<std::string>& bytes, const SideFacts& facts) {
  if (!state || !bytes) return std::nullopt;
  return BinaryPatchSide{.bytes = facts.bytes,
                         .object_id = state->object_id,
                         .valid_utf8 = facts.valid_utf8,
                         .contains_nul = facts.contains_nul};
}


Result<std::optional<std::string>> read_side(const store::ObjectStore& objects,
                                             const std::optional<EntryState>& state) {
  // A missing side stays none, while an empty Blob gives an empty string; the symlink form keeps
  // that difference.
  if (!state) return std::optional<std::string>();
  return QUORL_TRY(checkpoint::read_blob(objects, state->object_id));
}

bool has_kind(const std::optional<EntryState>& state, std::string_view kind) {
  return state && state->kind == kind;
}

}  // namespace

std::vector<SourceLine> split_lines(std::string_view bytes) {
  std::vector<SourceLine> lines;
  lines.reserve(count_lines(bytes));
  std::size_t start = 0;
  for (std::size_t feed = bytes.find('\n'); feed != std::string_view::npos; feed = bytes.find('\n', start)) {
    lines.push_back(SourceLine{std::string(bytes.substr(start, feed - start)), true});
    start = feed + 1;
  }
  // After "a\n" start equals the input size and no empty line is added; after "a\nb" the rest, b,
  // is added with its flag false.
  if (start < bytes.size()) lines.push_back(SourceLine{std::string(bytes.substr(start)), false});
  return lines;
}

std::string_view as_str(line_diff::Operation operation) {
  switch (operation) {
    case Operation::Context:
      return "context";
    case Operation::Remove:
      return "remove";
    case Operation::Add:
      return "add";
  }
  return "context";
}

std::string_view as_str(PatchLimitReason reason) {
  switch (reason) {
    case PatchLimitReason::BeforeBytes:
      return "before_bytes";
    case PatchLimitReason::AfterBytes:
      return "after_bytes";
    case PatchLimitReason::BeforeLines:
      return "before_lines";
    case PatchLimitReason::AfterLines:
      return "after_lines";
    case PatchLimitReason::ComparisonCells:
      return "comparison_cells";
  }
  return "before_bytes";
}

std::string_view as_str(NotApplicableReason reason) {
  return reason == NotApplicableReason::TypeChanged ? "type_changed" : "directory";
}

std::string_view as_str(PatchAlgorithm algorithm) {
  return algorithm == PatchAlgorithm::MyersV1 ? "myers_v1" : "lcs_v1";
}

std::string_view DiffPatch::kind() const {
  static constexpr std::string_view kKinds[] = {"text",     "binary",         "symlink",
                                                "metadata", "not_applicable", "too_large"};
  // The words stand in the order of the variant's alternatives. A form added or moved there must
  // be matched here, or the index picks the wrong word.
  return kKinds[form.index()];
}

std::optional<std::uint64_t> file_patch_comparison_cells(std::optional<std::string_view> before,
                                                         std::optional<std::string_view> after) {
  // An absent side is empty text, so adding a three-line file costs (0 + 1) x (3 + 1) = 4. Text
  // never gives less than 1, which leaves 0 free to mean not text.
  SideFacts before_facts = before ? facts_of(*before) : SideFacts{};
  SideFacts after_facts = after ? facts_of(*after) : SideFacts{};
  if (!before_facts.is_text() || !after_facts.is_text()) return 0;
  return comparison_cells(before_facts.lines, after_facts.lines);
}

std::vector<PatchLine> sparse_patch_lines(std::vector<SourceLine> before, std::vector<SourceLine> after,
                                          const line_diff::EditScript& script) {
  std::vector<PatchLine> lines;
  lines.reserve(script.size());
  std::size_t i = 0;
  std::size_t j = 0;
  for (Operation operation : script) {
    // For Context the before line is moved and its equal in after is passed over. The index of the
    // line taken then advances, so no line is moved out twice.
    SourceLine& source = operation == Operation::Add ? after[j] : before[i];
    lines.push_back(PatchLine{std::move(source.bytes), source.has_newline, operation});
    if (operation != Operation::Add) ++i;
    if (operation != Operation::Remove) ++j;
  }
  return lines;
}

std::vector<TextHunk> build_hunks(std::vector<PatchLine> lines) {
  // Each change reaches back to the third Context line before it and on to
  // the third Context line after it (or to an end of the list), stepping over
  // any changed lines between. With the Context positions at hand each reach
  // is one lookup, however long the runs of changes.
  std::vector<std::size_t> contexts;
  for (std::size_t p = 0; p < lines.size(); ++p)
    if (lines[p].operation == Operation::Context) contexts.push_back(p);

  struct Range {
    std::size_t start;
    std::size_t end;
  };
  std::vector<Range> ranges;
  std::size_t contexts_before = 0;  // Context lines before position c
  for (std::size_t c = 0; c < lines.size(); ++c) {
    if (lines[c].operation == Operation::Context) {
      ++contexts_before;
      continue;
    }
    // With one change at position 5 of 10 lines, five Context lines come before it: start is
    // contexts[2] = 2, after_index is 7, contexts[7] is 8 and end is 9, so the hunk has seven
    // lines.
    std::size_t start = contexts_before >= kPatchContextLines ? contexts[contexts_before - kPatchContextLines] : 0;
    std::size_t after_index = contexts_before + kPatchContextLines - 1;
    std::size_t end = after_index < contexts.size() ? contexts[after_index] + 1 : lines.size();
    // Touching ranges merge: changes at most six Context lines apart share a hunk.
    if (ranges.empty() || ranges.back().end < start) {
      ranges.push_back(Range{start, end});
    } else {
      ranges.back().end = std::max(ranges.back().end, end);
    }
  }

  // One sweep over the ranges, which are ordered and disjoint, counting the
  // lines of each side before every position.
  std::vector<TextHunk> hunks;
  hunks.reserve(ranges.size());
  std::uint64_t before_count = 0;
  std::uint64_t after_count = 0;
  std::size_t position = 0;
  // position only moves forward, so no line is counted twice. Lines between hunks are counted
  // without being taken, which keeps the line numbers of later hunks right.
  auto advance_to = [&](std::size_t to, std::vector<PatchLine>* take) {
    for (; position < to; ++position) {
      if (lines[position].operation != Operation::Add) ++before_count;
      if (lines[position].operation != Operation::Remove) ++after_count;
      if (take) take->push_back(std::move(lines[position]));
    }
  };
  auto start_of = [](std::uint64_t count_before, std::uint64_t count_in) {
    // A new file of two lines gives before_start 0 with 0 lines and after_start 1 with 2 lines.
    return count_in > 0 ? count_before + 1 : count_before;
  };
  for (const Range& range : ranges) {
    advance_to(range.start, nullptr);
    TextHunk hunk;
    const std::uint64_t before_at_start = before_count;
    const std::uint64_t after_at_start = after_count;
    hunk.lines.reserve(range.end - range.start);
    advance_to(range.end, &hunk.lines);
    hunk.before_lines = before_count - before_at_start;
    hunk.after_lines = after_count - after_at_start;
    hunk.before_start = start_of(before_at_start, hunk.before_lines);
    hunk.after_start = start_of(after_at_start, hunk.after_lines);
    hunks.push_back(std::move(hunk));
  }
  return hunks;
}

Result<DiffPatch> build_file_patch(const DiffEntry& entry, std::optional<std::string> before,
                                   std::optional<std::string> after) {
  // These views point into before and after, so they must not be used once those are reset below;
  // later steps work from the facts and the split lines.
  const std::string_view before_bytes = counted_side(entry.before, before);
  const std::string_view after_bytes = counted_side(entry.after, after);
  const SideFacts before_facts = facts_of(before_bytes);
  const SideFacts after_facts = facts_of(after_bytes);
  // One side that is not text makes the whole patch Binary. This is decided before the size
  // limits, so a large binary file is not reported as TooLarge.
  if (!before_facts.is_text() || !after_facts.is_text())
    return DiffPatch{DiffPatch::Binary{binary_side(entry.before, before, before_facts),
                                       binary_side(entry.after, after, after_facts)}};

  const std::optional<std::uint64_t> cells = comparison_cells(before_facts.lines, after_facts.lines);
  std::vector<PatchLimitReason> reasons = limit_reasons(before_facts, after_facts, cells);
  if (!reasons.empty()) return too_large(std::move(reasons), before_facts, after_facts, cells);

  std::vector<SourceLine> before_lines = split_lines(before_bytes);
  std::vector<SourceLine> after_lines = split_lines(after_bytes);
  before.reset();  // the lines hold every byte still needed
  after.reset();

  PatchAlgorithm algorithm = PatchAlgorithm::LcsV1;
  line_diff::EditScript script;
  if (!exceeds_cell_limit(cells)) {
    script = QUORL_TRY(table_script(before_lines, after_lines));
  } else {
    // Two sides of 3,000 lines pass the line limit but need 9,006,001 cells, so they come here.
    // They are refused only if the bounded comparison gives no script.
    algorithm = PatchAlgorithm::MyersV1;
    auto compared = line_diff::compare_lines(before_lines, after_lines, kPatchComparisonBudget);
    if (!compared) return too_large({PatchLimitReason::ComparisonCells}, before_facts, after_facts, cells);
    script = std::move(*compared);
  }
  std::vector<PatchLine> lines = sparse_patch_lines(std::move(before_lines), std::move(after_lines), script);
  return DiffPatch{DiffPatch::Text{.algorithm = algorithm,
                                   .before_bytes = before_facts.bytes,
                                   .after_bytes = after_facts.bytes,
                                   .before_lines = before_facts.lines,
                                   .after_lines = after_facts.lines,
                                   .hunks = build_hunks(std::move(lines))}};
}

Result<DiffPatch> build_patch(const store::ObjectStore& objects, const DiffEntry& entry) {
  if (entry.change == DiffKind::TypeChanged)
    return DiffPatch{DiffPatch::NotApplicable{NotApplicableReason::TypeChanged}};
  if (entry.change == DiffKind::ExecutableChanged)
    return DiffPatch{DiffPatch::Metadata{entry.before && entry.before->executable,
                                         entry.after && entry.after->executable}};
  // This must precede the reads, because a directory's object is a Tree and read_side asks for a
  // Blob. An added or removed directory gets here; one replaced by a file has already left as
  // TypeChanged.
  if (has_kind(entry.before, "directory") || has_kind(entry.after, "directory"))
    return DiffPatch{DiffPatch::NotApplicable{NotApplicableReason::Directory}};
  std::optional<std::string> before = QUORL_TRY(read_side(objects, entry.before));
  std::optional<std::string> after = QUORL_TRY(read_side(objects, entry.after));
  // diff_path_states marks differing kinds as TypeChanged, so in its entries a symbolic link on
  // one side means the other is a link too or missing.
  if (has_kind(entry.before, "symlink") || has_kind(entry.after, "symlink"))
    return DiffPatch{DiffPatch::Symlink{std::move(before), std::move(after)}};
  return build_file_patch(entry, std::move(before), std::move(after));
}

}  // namespace quorl::diff
