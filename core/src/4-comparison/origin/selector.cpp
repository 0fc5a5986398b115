/*
 * Turns a byte, line or hunk selector into concrete ranges of the target bytes, with the resolved
 * selector and algorithm name to report. resolve_selector dispatches on the variant; the byte and
 * line resolvers work from the target bytes alone, while the hunk resolver rebuilds the path's
 * patch from both snapshots and picks one hunk out of it. Line selectors and hunks with after
 * lines meet in resolve_line_ranges, so the same line cap and bounds apply to both. The shared
 * state is the caller's OriginWorkBudget, whose Blob cache, source bytes and comparison cells the
 * hunk path reads and spends, checking each limit before the work it guards.
 */
#include "origin/selector.hpp"

#include <limits>
#include <utility>

#include "base/digest.hpp"
#include "base/text_format.hpp"
#include "diff/entry.hpp"
#include "error/error.hpp"
#include "repository/repository.hpp"

namespace quorl::origin {

namespace {

using LineOffsets = std::vector<std::pair<std::size_t, std::size_t>>;

error::Error refused(std::string reason) { return error::Error::invalid_argument(std::move(reason)); }

// Yields one range without a line number, even when the bytes span several lines: 10..14 of a
// 20-byte target gives the single range {10, 14}. An end equal to the target size is accepted
// because ranges are half-open.
Result<ResolvedSelection> resolve_bytes(std::string_view target, const ByteSelector& selector) {
  if (selector.end <= selector.start) return fail(refused("origin byte range must be nonempty and half-open"));
  if (selector.end > target.size())
    return fail(
        refused(format("origin byte range ends at {}, but the target has {} bytes", selector.end, target.size())));
  // Cannot wrap, since an end at or before the start was refused above. An Attributed range skips
  // the size cap but has still passed both bounds checks.
  const std::uint64_t length = selector.end - selector.start;
  if (selector.source == ByteRangeSource::Caller && length > kMaxOriginRangeBytes)
    return fail(refused(format("origin byte range has {} bytes; maximum is {}", length, kMaxOriginRangeBytes)));
  return ResolvedSelection{{TargetRange{{selector.start, selector.end}, std::nullopt}},
                           ResolvedByteSelector{selector.start, selector.end},
                           kByteOriginAlgorithm};
}

Result<ResolvedSelection> resolve_lines(std::string_view target, const LineSelector& selector) {
  std::vector<TargetRange> ranges = QUORL_TRY(resolve_line_ranges(line_offsets(target), selector.start, selector.end));
  // front() and back() rely on resolve_line_ranges refusing an empty selection. The byte bounds
  // must be read here, before the vector is moved into the result.
  ResolvedLineSelector resolved{selector.start, selector.end, ranges.front().bytes.start, ranges.back().bytes.end};
  return ResolvedSelection{std::move(ranges), resolved, kLineOriginAlgorithm};
}

// An absent path becomes nullopt, which is how the diff sees an added or deleted path.
std::optional<diff::EntryState> state_at(const Snapshot& snapshot, std::string_view path) {
  const auto found = snapshot.find(path);
  if (found == snapshot.end()) return std::nullopt;
  const SnapshotEntry& entry = found->second;
  return diff::EntryState{std::string(object::as_str(entry.kind)), entry.executable, entry.object_id};
}

// An absent side counts as a file, so adding or deleting a regular file qualifies. A side of any
// other kind, such as a symlink, disqualifies the change, and so does a change of the executable
// bit alone.
bool regular_file_content_change(const diff::DiffEntry& change) {
  if (change.change == diff::DiffKind::ExecutableChanged) return false;
  const auto file_or_absent = [](const std::optional<diff::EntryState>& side) {
    return !side || side->kind == object::as_str(object::EntryKind::File);
  };
  return file_or_absent(change.before) && file_or_absent(change.after);
}

Result<ResolvedSelection> resolve_hunk(const repository::Repository& repo, const SelectorContext& context,
                                       std::string_view target, const HunkSelector& selector,
                                       OriginWorkBudget& budget) {
  const std::optional<diff::DiffEntry> change =
      diff::diff_path_states(context.path, state_at(context.before, context.path),
                             state_at(context.after, context.path));
  if (!change) return fail(refused("origin hunk path has no change"));
  if (!regular_file_content_change(*change))
    return fail(refused("origin hunk requires a regular-file content change"));

  std::optional<SharedBytes> before;
  if (change->before) before = QUORL_TRY(require_analysis_blob(repo, budget, change->before->object_id));
  std::optional<SharedBytes> after;
  if (change->after) after = QUORL_TRY(require_analysis_blob(repo, budget, change->after->object_id));
  // The cost is computed over views, so no Blob content is copied until the budget has accepted
  // the patch. An absent side stays nullopt rather than becoming an empty text.
  const auto view = [](const std::optional<SharedBytes>& side) -> std::optional<std::string_view> {
    if (!side) return std::nullopt;
    return std::string_view(**side);
  };

  // The whole cost is checked before the patch is computed, so an oversized
  // patch is refused without being built, and charged once it exists.
  const std::optional<std::uint64_t> cost = diff::file_patch_comparison_cells(view(before), view(after));
  // Without a computable cost there is no amount to report, so the error carries the largest
  // 64-bit value as the observed count.
  if (!cost)
    return fail(error::Error::query_limit_exceeded("origin_comparison_cells",
                                                   std::numeric_limits<std::uint64_t>::max(),
                                                   budget.maximum_comparison_cells));
  // Includes the cells already spent by the query: 1,000 spent plus a cost of 500 gives 1,500,
  // which passes a maximum of 1,500 and fails one of 1,499. Saturation keeps a huge sum from
  // wrapping below the limit.
  const std::uint64_t charged = saturating_add(budget.comparison_cells, *cost);
  if (charged > budget.maximum_comparison_cells)
    return fail(
        error::Error::query_limit_exceeded("origin_comparison_cells", charged, budget.maximum_comparison_cells));
  const auto owned = [](const std::optional<SharedBytes>& side) -> std::optional<std::string> {
    if (!side) return std::nullopt;
    return std::string(**side);
  };
  const diff::DiffPatch patch = QUORL_TRY(diff::build_file_patch(*change, owned(before), owned(after)));
  const auto* text = std::get_if<diff::TextPatch>(&patch.form);
  if (text == nullptr) return fail(refused("origin hunk requires a bounded UTF-8 text patch"));
  // Assigned, not added, because the total already contains the earlier cells. The index is
  // checked afterwards, so a query refused for a bad hunk index has still paid for the patch.
  budget.comparison_cells = charged;

  if (selector.index >= text->hunks.size())
    return fail(refused(format("origin hunk index {} is outside 0..{}", selector.index, text->hunks.size())));
  const diff::TextHunk& hunk = text->hunks[selector.index];
  const LineOffsets lines = line_offsets(target);
  std::vector<TargetRange> ranges;
  std::uint64_t byte_start = 0;
  std::uint64_t byte_end = 0;
  if (hunk.after_lines > 0) {
    ranges = QUORL_TRY(resolve_line_ranges(lines, hunk.after_start, saturating_add(hunk.after_start, hunk.after_lines)));
    byte_start = ranges.front().bytes.start;
    byte_end = ranges.back().bytes.end;
  } else {
    // A hunk that only removes lines: the empty range where they were.
    const std::uint64_t at = QUORL_TRY(byte_offset_after_lines(lines, hunk.after_start));
    ranges.push_back(TargetRange{{at, at}, std::nullopt});
    byte_start = at;
    byte_end = at;
  }
  ResolvedHunkSelector resolved{selector.index,
                                hunk_id(context.before_checkpoint_id, context.after_checkpoint_id, context.path,
                                        selector.index, hunk),
                                diff::as_str(text->algorithm),
                                hunk.before_start,
                                hunk.before_lines,
                                hunk.after_start,
                                hunk.after_lines,
                                byte_start,
                                byte_end};
  return ResolvedSelection{std::move(ranges), std::move(resolved), kHunkOriginAlgorithm};
}

}  // namespace

std::string_view selector_kind_name(const ResolvedOriginSelector& selector) {
  struct Name {
    std::string_view operator()(const ResolvedByteSelector&) const { return "bytes"; }
    std::string_view operator()(const ResolvedLineSelector&) const { return "lines"; }
    std::string_view operator()(const ResolvedHunkSelector&) const { return "hunk"; }
  };
  return std::visit(Name{}, selector);
}

Result<ResolvedSelection> resolve_selector(const repository::Repository& repo, const SelectorContext& context,
                                           std::string_view target_bytes, const OriginSelector& selector,
                                           OriginWorkBudget& budget) {
  // Holds references to the caller's arguments, which is sound because the visitor lives only for
  // the std::visit call below.
  struct Resolve {
    const repository::Repository& repo;
    const SelectorContext& context;
    std::string_view target;
    OriginWorkBudget& budget;
    Result<ResolvedSelection> operator()(const ByteSelector& s) const { return resolve_bytes(target, s); }
    Result<ResolvedSelection> operator()(const LineSelector& s) const { return resolve_lines(target, s); }
    Result<ResolvedSelection> operator()(const HunkSelector& s) const {
      return resolve_hunk(repo, context, target, s, budget);
    }
  };
  return std::visit(Resolve{repo, context, target_bytes, budget}, selector);
}

Result<std::vector<TargetRange>> resolve_line_ranges(const LineOffsets& lines, std::uint64_t start,
                                                     std::uint64_t end) {
  if (start == 0 || end <= start)
    return fail(refused("origin line range must be one-based, nonempty, and end-exclusive"));
  if (end - start > kMaxOriginRangeLines)
    return fail(refused(format("origin line range has {} lines; maximum is {}", end - start, kMaxOriginRangeLines)));
  // The end may be one past the last line number: a target of 3 lines accepts 1..4, which is the
  // whole of it. A target with no lines refuses every range, as the end is at least 2 by now.
  if (end > saturating_add(lines.size(), 1))
    return fail(refused(format("origin line range ends at {}, but the target has {} lines", end, lines.size())));
  std::vector<TargetRange> ranges;
  ranges.reserve(end - start);
  for (std::uint64_t k = start; k < end; ++k) {
    const auto& [from, to] = lines[k - 1];
    ranges.push_back(TargetRange{{from, to}, OriginLineRange{k, k + 1}});
  }
  return ranges;
}

Result<std::uint64_t> byte_offset_after_lines(const LineOffsets& lines, std::uint64_t count) {
  if (count > lines.size()) return fail(refused("origin hunk insertion point is outside the target"));
  // Handled before the lookup, since count - 1 would wrap at zero. For lines {0, 4} and {4, 9}, a
  // count of 1 gives 4 and a count of 2 gives 9.
  if (count == 0) return std::uint64_t{0};
  return std::uint64_t{lines[count - 1].second};
}

Result<SharedBytes> require_analysis_blob(const repository::Repository& repo, OriginWorkBudget& budget,
                                          const id::ObjectId& blob_id) {
  if (const auto cached = budget.blob_cache.find(blob_id); cached != budget.blob_cache.end()) {
    // A cache hit is still recorded as considered, but it adds no source bytes and skips both size
    // checks.
    budget.considered_blobs.insert(blob_id);
    return cached->second;
  }
  // The length is obtained first so that both limits can be tested before the content is loaded.
  // The per-Blob limit is tested first, so a Blob breaking both reports
  // "origin_source_blob_bytes".
  const std::uint64_t length = QUORL_TRY(budget.blob_length(repo, blob_id));
  if (length > kMaxAnalysisBlobBytes)
    return fail(error::Error::query_limit_exceeded("origin_source_blob_bytes", length, kMaxAnalysisBlobBytes));
  const std::uint64_t total = saturating_add(budget.source_bytes, length);
  if (total > budget.maximum_source_bytes)
    return fail(error::Error::query_limit_exceeded("origin_source_bytes", total, budget.maximum_source_bytes));
  // The loader signals a refusal with an empty optional, which is turned into an error here
  // because this Blob is required.
  const std::optional<SharedBytes> loaded = QUORL_TRY(budget.load_analysis_blob(repo, blob_id));
  if (!loaded)
    return fail(error::Error::query_limit_exceeded("origin_source_bytes", total, budget.maximum_source_bytes));
  return *loaded;
}

std::string hunk_id(const id::ObjectId& before_checkpoint_id, const id::ObjectId& after_checkpoint_id,
                    std::string_view path, std::uint64_t index, const diff::TextHunk& hunk) {
  digest::Hasher hasher = digest::Hasher::with_domain("quorl:origin-hunk:v1");
  hasher.update(before_checkpoint_id.digest).update(after_checkpoint_id.digest);
  // Variable-length fields are preceded by their size, so bytes cannot shift between neighbours:
  // lines "ab", "c" and "a", "bc" feed the hasher differently. The field order and widths are part
  // of the identifier, and changing them changes every id.
  hasher.u64(path.size()).update(path);
  hasher.u64(index).u64(hunk.before_start).u64(hunk.before_lines).u64(hunk.after_start).u64(hunk.after_lines);
  for (const diff::PatchLine& line : hunk.lines) {
    // The codes are spelled out instead of cast from the enum, so reordering its enumerators
    // leaves existing ids unchanged.
    std::uint8_t operation = 0;
    switch (line.operation) {
      case line_diff::Operation::Context:
        operation = 0;
        break;
      case line_diff::Operation::Remove:
        operation = 1;
        break;
      case line_diff::Operation::Add:
        operation = 2;
        break;
    }
    // The newline flag separates a final line without a line feed from the same content with one.
    hasher.u8(operation).u8(line.has_newline ? 1 : 0).u64(line.content.size()).update(line.content);
  }
  return "origin-hunk:v1:b3:" + id::encode_hex(hasher.finish());
}

}  // namespace quorl::origin
