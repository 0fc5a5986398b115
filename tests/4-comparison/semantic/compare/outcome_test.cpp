// The decisions a comparison makes from its verified leaves: the path
// transition, the byte fallback (prefix and suffix never overlap), whether
// the definitions can be compared, the UTF-8 check of each side, the cut of
// long diagnostics on a character boundary, and how every extraction
// failure reads in the document.
#include "semantic/compare/outcome.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorl::semantic {
namespace {
namespace outcome_test {

using object::EntryKind;

// The id is derived from the payload, so equal bytes give equal ids. The "unchanged" and "only the
// flag" rows below build on that: both of their leaves hold "abc" and share one id.
id::ObjectId blob_of(const std::string& bytes) { return id::ObjectId::for_payload(id::ObjectKind::Blob, bytes); }

// A verified file leaf holding `bytes` (kept when at most 4 MiB).
std::optional<SemanticLeaf> file(const std::string& bytes, bool executable = false) {
  SemanticLeaf leaf;
  leaf.kind = EntryKind::File;
  leaf.executable = executable;
  leaf.object_id = blob_of(bytes);
  // The length is taken from the bytes themselves, so the two cannot disagree in a leaf built
  // here.
  leaf.length = bytes.size();
  leaf.bytes = bytes;
  leaf.payload_verified = true;
  return leaf;
}

// A verified file too large to keep: only its length is known.
std::optional<SemanticLeaf> large_file(std::uint64_t length) {
  SemanticLeaf leaf;
  // The id is hashed from a short label and the length, so no payload of several MiB has to be
  // built. Equal lengths give equal ids and different lengths different ones. Both bytes and kind
  // stay at their defaults, and the "too large" rows rely on the default kind counting as a file:
  // they expect Modified against file("a"), not TypeChanged.
  leaf.object_id = blob_of("large" + std::to_string(length));
  leaf.length = length;
  leaf.payload_verified = true;
  return leaf;
}

std::optional<SemanticLeaf> of_kind(EntryKind kind) {
  SemanticLeaf leaf;
  leaf.kind = kind;
  // Directories share the payload "t", so the directory row compares two equal ids and expects
  // Unchanged. The symlink takes the same id, length and bytes as file("x"); the "file to symlink"
  // row can therefore expect TypeChanged only if the kind is compared, since the content is
  // identical.
  leaf.object_id = kind == EntryKind::Directory ? id::ObjectId::for_payload(id::ObjectKind::Tree, "t") : blob_of("x");
  if (kind == EntryKind::Symlink) {
    leaf.length = 1;
    leaf.bytes = "x";
  }
  leaf.payload_verified = true;
  return leaf;
}

const std::optional<SemanticLeaf> kNone;

// Each row runs path_transition first and hands its result to byte_fallback, while
// semantic_file_sides judges the same two leaves without the transition. A wrong transition can
// therefore make the fallback checks of the same row fail as well.
TEST(SemanticOutcome, TransitionFallbackAndFileSides) {
  using T = SemanticPathTransition;
  using F = SemanticFallbackStatus;
  using FR = SemanticFallbackReason;
  using AR = SemanticAnalysisReason;
  // Half-open byte ranges, bs..be in the before text and as..ae in the after text. Both start
  // where the common prefix ends and stop where the common suffix begins. For abc to abXc the
  // prefix is 2 and the suffix 1, so the ranges are 2..2 (a pure insertion) and 2..3.
  struct Range {
    std::uint64_t bs, be, as, ae, prefix, suffix;
  };
  // "aaa to aa" is the overlap case: the prefix takes both bytes of "aa", so nothing is left for a
  // suffix even though the ends match too. The before range is 2..3, the after range the empty
  // 2..2, and the suffix 0.
  const struct {
    std::string name;
    std::optional<SemanticLeaf> before;
    std::optional<SemanticLeaf> after;
    // Changed content outranks a changed flag: "content and flag" is Modified, and
    // ExecutableChanged is expected only when the bytes are the same.
    T transition;
    F status;
    std::optional<FR> reason;
    // Set just for the rows with ExactRanges. An added empty file still has ranges, all of them
    // zero, whereas unchanged content has none.
    std::optional<Range> ranges;
    // The "too large" rows leave this unset: the fallback can only report identity there, yet both
    // sides still count as files.
    std::optional<AR> sides;  // the reason the definitions are not compared
  } rows[] = {
      {"both absent", kNone, kNone, T::Absent, F::NotApplicable, FR::BothPathsAbsent, {}, AR::BothPathsAbsent},
      {"abc to abXc", file("abc"), file("abXc"), T::Modified, F::ExactRanges, {}, Range{2, 2, 2, 3, 2, 1}, {}},
      {"aaa to aa", file("aaa"), file("aa"), T::Modified, F::ExactRanges, {}, Range{2, 3, 2, 2, 2, 0}, {}},
      {"aa to aaa", file("aa"), file("aaa"), T::Modified, F::ExactRanges, {}, Range{2, 2, 2, 3, 2, 0}, {}},
      {"all changed", file("abc"), file("xyz"), T::Modified, F::ExactRanges, {}, Range{0, 3, 0, 3, 0, 0}, {}},
      {"common suffix only", file("xbc"), file("ybc"), T::Modified, F::ExactRanges, {}, Range{0, 1, 0, 1, 0, 2}, {}},
      {"added", kNone, file("fn f() {}\n"), T::Added, F::ExactRanges, {}, Range{0, 0, 0, 10, 0, 0}, {}},
      {"removed", file("abc"), kNone, T::Removed, F::ExactRanges, {}, Range{0, 3, 0, 0, 0, 0}, {}},
      {"added empty file", kNone, file(""), T::Added, F::ExactRanges, {}, Range{0, 0, 0, 0, 0, 0}, {}},
      {"unchanged", file("abc"), file("abc"), T::Unchanged, F::ExactIdentity, {}, {}, {}},
      {"only the flag", file("abc"), file("abc", true), T::ExecutableChanged, F::ExactIdentity, {}, {}, {}},
      {"content and flag", file("abc"), file("abd", true), T::Modified, F::ExactRanges, {}, Range{2, 3, 2, 3, 2, 0}, {}},
      {"before too large", large_file(4'194'305), file("a"), T::Modified, F::IdentityOnly, FR::SourceTooLarge, {}, {}},
      {"after too large", file("a"), large_file(4'194'305), T::Modified, F::IdentityOnly, FR::SourceTooLarge, {}, {}},
      {"directory", of_kind(EntryKind::Directory), of_kind(EntryKind::Directory), T::Unchanged, F::NotApplicable,
       FR::Directory, {}, AR::Directory},
      {"directory added", kNone, of_kind(EntryKind::Directory), T::Added, F::NotApplicable, FR::Directory, {},
       AR::Directory},
      {"symlink removed", of_kind(EntryKind::Symlink), kNone, T::Removed, F::NotApplicable, FR::Symlink, {},
       AR::Symlink},
      {"file to symlink", file("x"), of_kind(EntryKind::Symlink), T::TypeChanged, F::NotApplicable, FR::TypeChanged,
       {}, AR::TypeChanged},
      {"directory to file", of_kind(EntryKind::Directory), file("x"), T::TypeChanged, F::NotApplicable,
       FR::TypeChanged, {}, AR::TypeChanged},
  };
  for (const auto& row : rows) {
    const T transition = path_transition(row.before, row.after);
    EXPECT_EQ(transition, row.transition) << row.name;
    const SemanticByteFallback f = byte_fallback(row.before, row.after, transition);
    EXPECT_EQ(f.status, row.status) << row.name;
    EXPECT_EQ(f.reason, row.reason) << row.name;
    if (row.ranges) {
      const Range& r = *row.ranges;
      // The field is compared as an optional with a plain range, so a missing range fails here
      // just as a wrong one does.
      EXPECT_EQ(f.before_changed_range, (ByteRange{r.bs, r.be})) << row.name;
      EXPECT_EQ(f.after_changed_range, (ByteRange{r.as, r.ae})) << row.name;
      EXPECT_EQ(f.common_prefix_bytes, r.prefix) << row.name;
      EXPECT_EQ(f.common_suffix_bytes, r.suffix) << row.name;
    } else {
      EXPECT_FALSE(f.before_changed_range || f.after_changed_range || f.common_prefix_bytes ||
                   f.common_suffix_bytes)
          << row.name;
    }
    const auto sides = semantic_file_sides(row.before, row.after);
    if (row.sides) {
      // ASSERT rather than EXPECT, because std::get on the wrong alternative would throw and hide
      // which row failed.
      ASSERT_TRUE(std::holds_alternative<AR>(sides)) << row.name;
      EXPECT_EQ(std::get<AR>(sides), *row.sides) << row.name;
    } else {
      ASSERT_TRUE(std::holds_alternative<SemanticFileSides>(sides)) << row.name;
      const SemanticFileSides files = std::get<SemanticFileSides>(sides);
      // An added or removed file is still comparable; its absent side is a null pointer. Only the
      // pointers' presence is checked, not where they point.
      EXPECT_EQ(files.before != nullptr, row.before.has_value()) << row.name;
      EXPECT_EQ(files.after != nullptr, row.after.has_value()) << row.name;
    }
  }
}

TEST(SemanticOutcome, Utf8SideNamesTheFirstBadSequence) {
  // The literal "ab\xFF" "cd" is split in two because a hex escape takes every hex digit that
  // follows, and c and d are hex digits.
  const struct {
    std::string bytes;
    std::optional<std::uint64_t> valid_up_to;  // none: the text is valid
    // How many bytes the bad sequence spans. In "ok\xE2\x82(" the first two bytes form a good
    // start that "(" breaks, so the length is 2. In "\xE0\x80\x80" the second byte is already not
    // allowed after E0, so it is 1. It is unset when the text ends while the sequence could still
    // be completed.
    std::optional<std::uint64_t> error_length;
  } rows[] = {
      {"fn main() {}\n", {}, {}},
      {"", {}, {}},
      {"\xC3\xA9t\xC3\xA9", {}, {}},
      {"ab\xFF" "cd", 2, 1},
      {"ab\xC3(", 2, 1},               // a lead byte whose sequence breaks off early
      {"ab\xE2\x82", 2, std::nullopt},  // the text ends inside a sequence
      {"ab\xF0\x9F\x98", 2, std::nullopt},
      {"\xC3", 0, std::nullopt},
      {"ab\xC0", 2, 1},  // never a lead byte, even at the end
      {"ab\xF5", 2, 1},
      {"\xE0\x80\x80", 0, 1},        // overlong
      {"x\xED\xA0\x80", 1, 1},       // a surrogate
      {"ok\xE2\x82(\xE2\x82", 2, 2},  // the first bad sequence wins
  };
  for (const auto& row : rows) {
    const auto leaf = file(row.bytes);
    // The leaf is a named local, so it outlives any view of its bytes that the result holds.
    const auto result = utf8_side(&*leaf, SemanticSourceSide::after);
    if (!row.valid_up_to) {
      ASSERT_TRUE(std::holds_alternative<std::optional<std::string_view>>(result));
      // For the empty row this demands a present but empty view. That differs from nullopt, which
      // stands for a side without text, as checked after the loop.
      EXPECT_EQ(std::get<0>(result), std::optional<std::string_view>(row.bytes));
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<InvalidUtf8Diagnostic>(result)) << row.bytes;
    EXPECT_EQ(std::get<1>(result), (InvalidUtf8Diagnostic{SemanticSourceSide::after, *row.valid_up_to, row.error_length}))
        << row.bytes;
  }
  // No leaf, or a leaf whose bytes were not kept: no text.
  EXPECT_EQ(std::get<0>(utf8_side(nullptr, SemanticSourceSide::before)), std::nullopt);
  const auto large = large_file(4'194'305);
  EXPECT_EQ(std::get<0>(utf8_side(&*large, SemanticSourceSide::before)), std::nullopt);
}

TEST(SemanticOutcome, DiagnosticsAreCutOnACharacterBoundary) {
  // 4,095 ASCII bytes then "é" straddling byte 4,096: the cut falls before it.
  const std::string straddling = std::string(4'095, 'a') + "\xC3\xA9" + std::string(5'000 - 4'097, 'b');
  // Guards the arithmetic of the literal: 4,095 + 2 + 903 bytes.
  ASSERT_EQ(straddling.size(), 5'000u);
  // Keeping the two-byte character would give 4,097 bytes, so the result is one byte shorter than
  // the limit of 4,096.
  EXPECT_EQ(truncate_diagnostic(straddling), std::string(4'095, 'a'));
  // A four-byte character at 4,094..4,098.
  const std::string emoji = std::string(4'094, 'a') + "\xF0\x9F\x98\x80" + "tail";
  // The limit falls in the middle of the four-byte character, so the cut has to move back two
  // bytes, not just one.
  EXPECT_EQ(truncate_diagnostic(emoji), std::string(4'094, 'a'));
  const std::string exact = std::string(4'094, 'a') + "\xC3\xA9" + "more";
  // Here the character fills bytes 4,094 and 4,095 and ends exactly on the limit, so it stays and
  // only "more" is dropped.
  EXPECT_EQ(truncate_diagnostic(exact), std::string(4'094, 'a') + "\xC3\xA9");
  EXPECT_EQ(truncate_diagnostic(std::string(4'096, 'z')), std::string(4'096, 'z'));
  EXPECT_EQ(truncate_diagnostic("short"), "short");
}

TEST(SemanticOutcome, ParseFailedPlacesTheSpanInTheWholeSource) {
  // A byte-order mark and an interpreter line (3 + 12 bytes) come before
  // the analysed text.
  const std::string source = "\xEF\xBB\xBF#!/bin/rust\nfn f() {\n  l\xC3\xA9t x = ;\n}\n";
  const std::uint64_t offset = 15;
  const struct {
    std::uint64_t start, end;
    std::optional<ByteRange> range;
    std::uint64_t line, column;
  } rows[] = {
      {0, 2, ByteRange{15, 17}, 2, 0},    // "fn" at the first character of its line
      {20, 21, ByteRange{35, 36}, 3, 10},  // ";": "  lét x = " is 11 bytes but 10 characters
      {13, 14, std::nullopt, 2, 0},       // inside "é": no range, placed at the content offset
      {5, 100, std::nullopt, 2, 0},       // past the end
      {6, 5, std::nullopt, 2, 0},         // reversed
      {~std::uint64_t{0}, ~std::uint64_t{0}, std::nullopt, 2, 0},  // overflows with the offset
      {source.size() - offset, source.size() - offset, ByteRange{source.size(), source.size()}, 5, 0},
  };
  for (const auto& row : rows) {
    // In the overflow row, adding 15 to the largest 64-bit value would wrap to 14, a position that
    // exists in the source. The sum has to be checked for wrapping, not only compared with the
    // size.
    const ParseFailed failure{"expected expression", row.start, row.end, source, offset};
    const ParseFailedDiagnostic d = parse_failed_diagnostic(failure, SemanticSourceSide::before);
    EXPECT_EQ(d.byte_range, row.range) << row.start;
    EXPECT_EQ(d.line, row.line) << row.start;
    EXPECT_EQ(d.column, row.column) << row.start;
    EXPECT_EQ(d.message, "expected expression");
    EXPECT_EQ(d.side, SemanticSourceSide::before);
  }
  // At the first character of a file without a prefix: line 1, column 0.
  const ParseFailedDiagnostic first =
      parse_failed_diagnostic(ParseFailed{std::string(5'000, 'm'), 0, 1, "}", 0}, SemanticSourceSide::after);
  // Also shows that the message of a parse failure is cut: 5,000 bytes go in and 4,096 come out.
  EXPECT_EQ(first, (ParseFailedDiagnostic{SemanticSourceSide::after, 1, 0, ByteRange{0, 1}, std::string(4'096, 'm')}));
}

TEST(SemanticOutcome, EveryExtractionFailureHasItsStatusReasonAndDiagnostic) {
  using S = SemanticAnalysisStatus;
  using R = SemanticAnalysisReason;
  using C = UnsupportedConstruct::Construct;
  const std::string long_message = std::string(4'100, 'q');
  const struct {
    ParseFailureDetail detail;
    S status;
    R before;
    R after;
    // Unset for the four limits, which are told apart by their reason alone and carry no
    // diagnostic.
    std::optional<std::string> diagnostic_kind;
  } rows[] = {
      {ParseFailed{"unexpected token", 0, 1, "}", 0}, S::ParseFailed, R::BeforeParseFailed, R::AfterParseFailed,
       "parse_failed"},
      {DefinitionLimit{}, S::AnalysisLimit, R::BeforeDefinitionLimit, R::AfterDefinitionLimit, {}},
      {NestingLimit{}, S::AnalysisLimit, R::BeforeNestingLimit, R::AfterNestingLimit, {}},
      {ExpressionRunLimit{}, S::AnalysisLimit, R::BeforeExpressionRunLimit, R::AfterExpressionRunLimit, {}},
      {KeyLimit{}, S::AnalysisLimit, R::BeforeKeyLimit, R::AfterKeyLimit, {}},
      {AnalyzerFailed{long_message}, S::AnalyzerFailed, R::BeforeAnalyzerFailed, R::AfterAnalyzerFailed,
       "analyzer_failed"},
      {UnsupportedConstruct{C::impl_item_verbatim}, S::UnsupportedConstruct, R::BeforeUnsupportedConstruct,
       R::AfterUnsupportedConstruct, "unsupported_construct"},
  };
  for (const auto& row : rows) {
    // The status does not depend on the side but the reason does, so every failure is applied once
    // per side, each time to a fresh document that holds nothing from the case before.
    for (const SemanticSourceSide side : {SemanticSourceSide::before, SemanticSourceSide::after}) {
      SemanticSourceComparison document;
      apply_parse_failure(document, ParseFailure{side, row.detail});
      EXPECT_EQ(document.status, row.status);
      EXPECT_EQ(document.reason, side == SemanticSourceSide::before ? row.before : row.after);
      // Checks presence in both directions: a missing diagnostic fails, and so does an unexpected
      // one on a limit.
      ASSERT_EQ(document.diagnostic.has_value(), row.diagnostic_kind.has_value()) << as_str(row.status);
      if (!document.diagnostic) continue;
      EXPECT_EQ(diagnostic_kind(*document.diagnostic), *row.diagnostic_kind);
      // The lambda is instantiated for each alternative of the variant, so each must have a
      // `side`. Members that only some alternatives have are read under `if constexpr`, without
      // which the lambda would not compile.
      std::visit(
          [&](const auto& d) {
            EXPECT_EQ(d.side, side);
            using D = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<D, AnalyzerFailedDiagnostic>) {
              // The 4,100-byte message loses its last four bytes to the limit of 4,096.
              EXPECT_EQ(d.message, std::string(4'096, 'q'));
            }
            if constexpr (std::is_same_v<D, UnsupportedConstructDiagnostic>) {
              EXPECT_EQ(d.construct, C::impl_item_verbatim);
            }
          },
          *document.diagnostic);
    }
  }
}

}  // namespace outcome_test
}  // namespace
}  // namespace quorl::semantic
