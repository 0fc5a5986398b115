// The patch of one changed path: a line patch with hunks for text files, a
// summary of both sides for binary files, the targets of a symbolic link, the
// executable flags of a mode-only change, a refusal by size, or the reason no
// patch applies.
//
// Text files are compared exactly ("lcs_v1": a table of every line pair)
// while the table has at most 4,000,000 cells, and above that by the bounded
// line comparison ("myers_v1", line_diff/compare.hpp) with a budget of
// 4,000,000 units. The two order a replaced line differently: the table walk
// removes before it adds, the bounded comparison adds before it removes.
// Limits never raise errors: a side over 4 MiB or 100,000 lines, or a
// comparison that runs out of work, gives a TooLarge patch. Changed lines are
// grouped into hunks with three lines of context on each side.
//
// Patches are exact records: origin queries copy hunk numbers and algorithm
// names into their own results, so every count, order and tie is fixed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "diff/entry.hpp"
#include "id/id.hpp"
#include "line_diff/compare.hpp"

namespace quorl::store {
class ObjectStore;
}

namespace quorl::diff {

inline constexpr std::uint64_t kMaxPatchBytesPerSide = 4'194'304;
inline constexpr std::uint64_t kMaxPatchLinesPerSide = 100'000;
// Cells of the exact table: (before lines + 1) x (after lines + 1).
inline constexpr std::uint64_t kMaxPatchComparisonCells = 4'000'000;
// Work units of the bounded comparison used above the table's size.
inline constexpr std::uint64_t kPatchComparisonBudget = 4'000'000;
inline constexpr std::uint64_t kPatchContextLines = 3;

// One line of a file: its bytes without the line feed, and whether a line
// feed (0x0A) ended it. A carriage return is an ordinary byte. Ordered by
// bytes (unsigned), then by the flag, so a final line without a line feed
// differs from the same text with one.
struct SourceLine {
  std::string bytes;
  bool has_newline = false;

  friend auto operator<=>(const SourceLine&, const SourceLine&) = default;
  friend bool operator==(const SourceLine&, const SourceLine&) = default;
};

// The lines of `bytes`: one per line feed, plus a final unterminated line when
// bytes follow the last line feed. Empty input has no lines; a lone line feed
// is one empty line.
std::vector<SourceLine> split_lines(std::string_view bytes);

// One line of a patch: the source line and what the patch does with it.
struct PatchLine {
  std::string content;
  bool has_newline = false;
  line_diff::Operation operation = line_diff::Operation::Context;

  friend bool operator==(const PatchLine&, const PatchLine&) = default;
};

// "context", "remove", "add": the operation's word in patch documents.
std::string_view as_str(line_diff::Operation operation);

// A run of patch lines. Starts are one-based line numbers; a side with no
// lines in the hunk gives the number of the line after which the change lies
// (0 at the top of the file).
struct TextHunk {
  std::uint64_t before_start = 0;
  std::uint64_t before_lines = 0;
  std::uint64_t after_start = 0;
  std::uint64_t after_lines = 0;
  std::vector<PatchLine> lines;

  friend bool operator==(const TextHunk&, const TextHunk&) = default;
};

enum class PatchLimitReason : std::uint8_t {
  BeforeBytes = 0,
  AfterBytes = 1,
  BeforeLines = 2,
  AfterLines = 3,
  ComparisonCells = 4,
};

// "before_bytes", "after_bytes", "before_lines", "after_lines", "comparison_cells".
std::string_view as_str(PatchLimitReason reason);

enum class NotApplicableReason : std::uint8_t {
  Directory = 0,
  TypeChanged = 1,
};

// "directory", "type_changed".
std::string_view as_str(NotApplicableReason reason);

enum class PatchAlgorithm : std::uint8_t {
  LcsV1,    // the exact table
  MyersV1,  // the bounded line comparison
};

// "lcs_v1", "myers_v1".
std::string_view as_str(PatchAlgorithm algorithm);

// One side of a file pair shown without a line patch.
struct BinaryPatchSide {
  std::uint64_t bytes = 0;
  id::ObjectId object_id{};
  bool valid_utf8 = false;
  bool contains_nul = false;

  friend bool operator==(const BinaryPatchSide&, const BinaryPatchSide&) = default;
};

// The six forms of a patch; a form's fields are the keys under which patch
// documents show them.
struct TextPatch {
  PatchAlgorithm algorithm = PatchAlgorithm::LcsV1;
  std::uint64_t context_lines = kPatchContextLines;
  std::uint64_t before_bytes = 0;
  std::uint64_t after_bytes = 0;
  std::uint64_t before_lines = 0;  // of the whole side
  std::uint64_t after_lines = 0;
  std::vector<TextHunk> hunks;

  friend bool operator==(const TextPatch&, const TextPatch&) = default;
};

// A side is present exactly when it exists.
struct BinaryPatch {
  std::optional<BinaryPatchSide> before;
  std::optional<BinaryPatchSide> after;

  friend bool operator==(const BinaryPatch&, const BinaryPatch&) = default;
};

// The raw target bytes of each side that exists.
struct SymlinkPatch {
  std::optional<std::string> before_target;
  std::optional<std::string> after_target;

  friend bool operator==(const SymlinkPatch&, const SymlinkPatch&) = default;
};

// False for a missing side.
struct MetadataPatch {
  bool before_executable = false;
  bool after_executable = false;

  friend bool operator==(const MetadataPatch&, const MetadataPatch&) = default;
};

struct NotApplicablePatch {
  NotApplicableReason reason = NotApplicableReason::Directory;

  friend bool operator==(const NotApplicablePatch&, const NotApplicablePatch&) = default;
};

// Reasons in the enumeration's order, only those that apply. The cells are
// absent when their product does not fit in 64 bits.
struct TooLargePatch {
  std::vector<PatchLimitReason> reasons;
  std::uint64_t before_bytes = 0;
  std::uint64_t after_bytes = 0;
  std::uint64_t before_lines = 0;
  std::uint64_t after_lines = 0;
  std::uint64_t maximum_bytes_per_side = kMaxPatchBytesPerSide;
  std::uint64_t maximum_lines_per_side = kMaxPatchLinesPerSide;
  std::uint64_t maximum_comparison_cells = kMaxPatchComparisonCells;
  std::optional<std::uint64_t> comparison_cells;

  friend bool operator==(const TooLargePatch&, const TooLargePatch&) = default;
};

// The patch of one changed path, in one of six forms.
struct DiffPatch {
  using Text = TextPatch;
  using Binary = BinaryPatch;
  using Symlink = SymlinkPatch;
  using Metadata = MetadataPatch;
  using NotApplicable = NotApplicablePatch;
  using TooLarge = TooLargePatch;

  std::variant<Text, Binary, Symlink, Metadata, NotApplicable, TooLarge> form;

  // "text", "binary", "symlink", "metadata", "not_applicable", "too_large".
  std::string_view kind() const;

  friend bool operator==(const DiffPatch&, const DiffPatch&) = default;
};

// The patch of one changed path, reading the Blobs it needs (before side,
// then after side, each once). Type changes and directories give
// NotApplicable and a flag-only change gives Metadata, all without a read.
// An entry state that names anything but a Blob fails with
// ObjectTypeMismatch; errors of the store pass through unchanged.
Result<DiffPatch> build_patch(const store::ObjectStore& objects, const DiffEntry& entry);

// The patch of a regular-file change from the bytes of both sides: Text,
// Binary or TooLarge. A side counts when the entry has it and its bytes are
// given; a side that does not count is empty. Fails only with InvalidArgument
// "text patch line count overflow", which the table's size rules out.
Result<DiffPatch> build_file_patch(const DiffEntry& entry, std::optional<std::string> before,
                                   std::optional<std::string> after);

// What the exact table for these sides would cost: 0 when a present side is
// not text (invalid UTF-8 or a NUL byte), otherwise (before lines + 1) x
// (after lines + 1); absent when that overflows. No size limit applies.
std::optional<std::uint64_t> file_patch_comparison_cells(std::optional<std::string_view> before,
                                                         std::optional<std::string_view> after);

// Steps of build_file_patch, exposed for their tests.
//
// The full list of patch lines an edit script describes: Context and Remove
// take the before line, Add the after line. `script` must be an edit script
// of exactly these two lists; the lines are moved into the result.
std::vector<PatchLine> sparse_patch_lines(std::vector<SourceLine> before, std::vector<SourceLine> after,
                                          const line_diff::EditScript& script);
// Groups the changes of a full list of patch lines into hunks, each change
// with up to three Context lines on either side; changes at most six Context
// lines apart share a hunk. The lines are moved into the hunks.
std::vector<TextHunk> build_hunks(std::vector<PatchLine> lines);

}  // namespace quorl::diff
