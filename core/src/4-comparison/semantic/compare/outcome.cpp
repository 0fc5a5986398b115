/*
 * Works out what a comparison reports short of pairing definitions: how the path changed, which
 * byte ranges differ, whether the entry can be analysed, and how encoding and parse failures are
 * worded. The driver calls path_transition first and hands its result to byte_fallback, then lets
 * semantic_file_sides decide whether analysis goes on. Text passes utf8_side before it is parsed,
 * and a parse failure is written into the document by apply_parse_failure. Apart from that last
 * function, which changes the document it is given, the functions return values and keep no state.
 */
#include "semantic/compare/outcome.hpp"

#include <algorithm>
#include <limits>

#include "base/encoding.hpp"
#include "base/overloaded.hpp"

namespace quorl::semantic {

namespace {

bool is_file(const SemanticLeaf& leaf) { return leaf.kind == object::EntryKind::File; }

// An absent leaf, a directory and a symlink are never too large, and a file without a length
// counts as 0 bytes.
bool too_large(const std::optional<SemanticLeaf>& leaf) {
  return leaf && is_file(*leaf) && leaf->length.value_or(0) > kSemanticSourceBounds.maximum_source_bytes_per_blob;
}

// Absent sides and leaves without bytes give an empty view, which lets an added or removed file be
// compared against nothing. The view points into the leaf.
std::string_view bytes_of(const std::optional<SemanticLeaf>& leaf) {
  return leaf && leaf->bytes ? std::string_view(*leaf->bytes) : std::string_view();
}

template <class Before, class After>
SemanticAnalysisReason by_side(SemanticSourceSide side, Before before, After after) {
  return side == SemanticSourceSide::before ? before : after;
}

}  // namespace

// The order of the tests sets the precedence. A file whose content and executable flag both
// changed is Modified, since the object id is compared before the flag.
SemanticPathTransition path_transition(const std::optional<SemanticLeaf>& before,
                                       const std::optional<SemanticLeaf>& after) {
  if (!before && !after) return SemanticPathTransition::Absent;
  if (!before) return SemanticPathTransition::Added;
  if (!after) return SemanticPathTransition::Removed;
  if (before->kind != after->kind) return SemanticPathTransition::TypeChanged;
  if (before->object_id != after->object_id) return SemanticPathTransition::Modified;
  if (before->executable != after->executable) return SemanticPathTransition::ExecutableChanged;
  return SemanticPathTransition::Unchanged;
}

SemanticByteFallback byte_fallback(const std::optional<SemanticLeaf>& before, const std::optional<SemanticLeaf>& after,
                                   SemanticPathTransition transition) {
  SemanticByteFallback fallback;
  const auto not_applicable = [&](SemanticFallbackReason reason) {
    fallback.status = SemanticFallbackStatus::NotApplicable;
    fallback.reason = reason;
    return fallback;
  };
  if (!before && !after) return not_applicable(SemanticFallbackReason::BothPathsAbsent);
  if (before && after && before->kind != after->kind) return not_applicable(SemanticFallbackReason::TypeChanged);
  // Past the two tests above, both present sides have the same kind, so looking at one of them is
  // enough.
  const SemanticLeaf& present = before ? *before : *after;
  if (present.kind == object::EntryKind::Directory) return not_applicable(SemanticFallbackReason::Directory);
  if (present.kind == object::EntryKind::Symlink) return not_applicable(SemanticFallbackReason::Symlink);
  // Tested before identity, so a file over the limit gets IdentityOnly even when it is unchanged.
  if (too_large(before) || too_large(after)) {
    fallback.status = SemanticFallbackStatus::IdentityOnly;
    fallback.reason = SemanticFallbackReason::SourceTooLarge;
    return fallback;
  }
  if (transition == SemanticPathTransition::Unchanged || transition == SemanticPathTransition::ExecutableChanged) {
    fallback.status = SemanticFallbackStatus::ExactIdentity;
    return fallback;
  }
  const std::string_view b = bytes_of(before);
  const std::string_view a = bytes_of(after);
  const std::size_t shorter = std::min(b.size(), a.size());
  // The scan stops at the shorter length, because this form of std::mismatch reads as many bytes
  // from the second text as from the first.
  const std::size_t p = static_cast<std::size_t>(std::mismatch(b.begin(), b.begin() + shorter, a.begin()).first - b.begin());
  // The suffix may only use bytes the prefix left over, so the two never overlap. For "aa" against
  // "aaa" the prefix is 2 and the suffix 0, giving {2, 2} and {2, 3}.
  std::size_t s = 0;
  while (s < b.size() - p && s < a.size() - p && b[b.size() - 1 - s] == a[a.size() - 1 - s]) ++s;
  fallback.status = SemanticFallbackStatus::ExactRanges;
  // Ranges are half-open. "abcXdef" against "abcYYdef" has prefix 3 and suffix 3, so the ranges
  // are {3, 4} before and {3, 5} after.
  fallback.before_changed_range = SemanticByteRange{p, b.size() - s};
  fallback.after_changed_range = SemanticByteRange{p, a.size() - s};
  fallback.common_prefix_bytes = p;
  fallback.common_suffix_bytes = s;
  return fallback;
}

// The pointers in the result refer into the arguments, so the caller must keep both optionals
// alive and unchanged while it uses them.
std::variant<SemanticFileSides, SemanticAnalysisReason> semantic_file_sides(const std::optional<SemanticLeaf>& before,
                                                                            const std::optional<SemanticLeaf>& after) {
  if (!before && !after) return SemanticAnalysisReason::BothPathsAbsent;
  if (before && after && before->kind != after->kind) return SemanticAnalysisReason::TypeChanged;
  const SemanticLeaf& present = before ? *before : *after;
  if (present.kind == object::EntryKind::Directory) return SemanticAnalysisReason::Directory;
  if (present.kind == object::EntryKind::Symlink) return SemanticAnalysisReason::Symlink;
  return SemanticFileSides{before ? &*before : nullptr, after ? &*after : nullptr};
}

std::variant<std::optional<std::string_view>, InvalidUtf8Diagnostic> utf8_side(const SemanticLeaf* leaf,
                                                                              SemanticSourceSide side) {
  // No text is distinct from empty text: an absent side gives a null optional, a file of zero
  // bytes an empty view.
  if (leaf == nullptr || !leaf->bytes) return std::optional<std::string_view>{};
  const std::string_view bytes = *leaf->bytes;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const encoding::Utf8Char c = encoding::utf8_char_at(bytes, at);
    if (!c.well_formed) {
      // A maximal ill-formed part that starts with a lead byte and runs to
      // the end is a sequence the text ends inside: it has no length of its
      // own, as more bytes could have completed it.
      const auto lead = static_cast<unsigned char>(bytes[at]);
      // With "a" followed by E2 82 at the end of the text, the error is at 1 and its length stays
      // null. A lone 80 at the end cannot start a sequence, so its length is reported.
      const bool truncated = at + c.length == bytes.size() && lead >= 0xC2 && lead <= 0xF4;
      InvalidUtf8Diagnostic diagnostic{side, at, std::nullopt};
      if (!truncated) diagnostic.error_length = c.length;
      return diagnostic;
    }
    at += c.length;
  }
  return std::optional<std::string_view>{bytes};
}

std::string truncate_diagnostic(std::string_view text) {
  const std::size_t maximum = kSemanticSourceBounds.maximum_parse_diagnostic_bytes;
  if (text.size() <= maximum) return std::string(text);
  // text[cut] is the first byte dropped. If a three-byte character starts at 4095, byte 4096 is a
  // continuation byte, so the cut moves back to 4095 and the character is left out whole.
  std::size_t cut = maximum;
  while (cut > 0 && encoding::utf8_continuation(text[cut])) --cut;
  return std::string(text.substr(0, cut));
}

ParseFailedDiagnostic parse_failed_diagnostic(const ParseFailed& failure, SemanticSourceSide side) {
  const std::string_view source = failure.source_text;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t offset = failure.content_offset;
  std::optional<SemanticByteRange> range;
  // Tests the room left before adding, since an unsigned sum would wrap around silently.
  if (failure.start <= kMax - offset && failure.end <= kMax - offset) {
    const std::uint64_t start = failure.start + offset;
    const std::uint64_t end = failure.end + offset;
    // A range that is reversed, runs past the source or splits a character is dropped, and the
    // diagnostic then carries none.
    if (start <= end && end <= source.size() && encoding::on_character_boundary(source, start) && encoding::on_character_boundary(source, end))
      range = SemanticByteRange{start, end};
  }
  // Without a usable range the position falls back to the content offset. It is clamped to the
  // source size because substr throws for a position beyond the end.
  const std::uint64_t position = range ? range->start : std::min<std::uint64_t>(offset, source.size());
  const std::string_view before = source.substr(0, position);
  const std::size_t line_feed = before.rfind('\n');
  const std::uint64_t line = 1 + static_cast<std::uint64_t>(std::count(before.begin(), before.end(), '\n'));
  const std::string_view last_line = line_feed == std::string_view::npos ? before : before.substr(line_feed + 1);
  std::uint64_t column = 0;
  for (const char byte : last_line)
    if (!encoding::utf8_continuation(byte)) ++column;
  return ParseFailedDiagnostic{side, line, column, range, truncate_diagnostic(failure.message)};
}

// Status and reason are set for each kind of failure. The four limits add no diagnostic, while the
// other three also record the side and their details.
void apply_parse_failure(SemanticSourceComparison& document, const ParseFailure& failure) {
  const SemanticSourceSide side = failure.side;
  using R = SemanticAnalysisReason;
  using S = SemanticAnalysisStatus;
  const auto set = [&](S status, R before, R after) {
    document.status = status;
    document.reason = by_side(side, before, after);
  };
  std::visit(Overloaded{
                 [&](const ParseFailed& f) {
                   set(S::ParseFailed, R::BeforeParseFailed, R::AfterParseFailed);
                   document.diagnostic = parse_failed_diagnostic(f, side);
                 },
                 [&](const DefinitionLimit&) {
                   set(S::AnalysisLimit, R::BeforeDefinitionLimit, R::AfterDefinitionLimit);
                 },
                 [&](const NestingLimit&) { set(S::AnalysisLimit, R::BeforeNestingLimit, R::AfterNestingLimit); },
                 [&](const ExpressionRunLimit&) {
                   set(S::AnalysisLimit, R::BeforeExpressionRunLimit, R::AfterExpressionRunLimit);
                 },
                 [&](const KeyLimit&) { set(S::AnalysisLimit, R::BeforeKeyLimit, R::AfterKeyLimit); },
                 [&](const AnalyzerFailed& f) {
                   set(S::AnalyzerFailed, R::BeforeAnalyzerFailed, R::AfterAnalyzerFailed);
                   document.diagnostic = AnalyzerFailedDiagnostic{side, truncate_diagnostic(f.message)};
                 },
                 [&](const UnsupportedConstruct& f) {
                   set(S::UnsupportedConstruct, R::BeforeUnsupportedConstruct, R::AfterUnsupportedConstruct);
                   document.diagnostic = UnsupportedConstructDiagnostic{side, f.construct};
                 },
             },
             failure.detail);
}

}  // namespace quorl::semantic
