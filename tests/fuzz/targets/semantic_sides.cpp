// The text decisions of a semantic comparison over two arbitrary files: the
// UTF-8 check of each side, the byte fallback between them, a parse
// failure's placement and the cut of its message, and the pairing of the
// two sides' definitions with one page of its changes.
//
// Input: two bytes (big-endian) giving the length of the before text,
// clamped to what follows; the before text; the after text.
//
// Properties: a side is text exactly when it is valid UTF-8, and otherwise
// its longest valid prefix and the bad sequence's length (none only when the
// text ends inside a sequence) are reported; the common prefix and suffix
// never overlap and bound the changed ranges; a diagnostic's range, when
// given, lies on character boundaries of the text, and its message is at
// most 4,096 bytes, a prefix of the original that stays valid UTF-8; the
// pairing of a side with itself changes nothing, and of the two sides lists
// each changed key once, in byte order, counted as its kind says; a page
// holds at most its limit and names the next offset exactly when items
// remain.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/encoding.hpp"
#include "fuzz/target.hpp"
#include "semantic/compare/outcome.hpp"
#include "semantic/compare/pairing.hpp"

namespace {
namespace semantic_sides_target {

using namespace quorl;
using namespace quorl::semantic;

constexpr std::string_view kTarget = "semantic_sides";

const id::ObjectId kBefore = id::ObjectId::for_payload(id::ObjectKind::Checkpoint, "before");
const id::ObjectId kAfter = id::ObjectId::for_payload(id::ObjectKind::Checkpoint, "after");

SemanticLeaf leaf_of(std::string_view text) {
  SemanticLeaf leaf;
  leaf.object_id = id::ObjectId::for_payload(id::ObjectKind::Blob, text);
  leaf.length = text.size();
  leaf.bytes = std::string(text);
  leaf.payload_verified = true;
  return leaf;
}

bool boundary(std::string_view text, std::uint64_t at) {
  return at == text.size() || (at < text.size() && !encoding::utf8_continuation(text[at]));
}

void check_utf8(std::string_view text, SemanticSourceSide side) {
  const SemanticLeaf leaf = leaf_of(text);
  const auto result = utf8_side(&leaf, side);
  const bool valid = encoding::utf8_valid(text);
  QUORL_FUZZ_REQUIRE(kTarget, std::holds_alternative<std::optional<std::string_view>>(result) == valid,
                     "a side taken as text exactly when it is not UTF-8");
  if (valid) return;
  const InvalidUtf8Diagnostic& d = std::get<InvalidUtf8Diagnostic>(result);
  QUORL_FUZZ_REQUIRE(kTarget, d.side == side, "a diagnostic of the other side");
  QUORL_FUZZ_REQUIRE(kTarget, d.valid_up_to < text.size(), "the valid prefix covers the whole text");
  QUORL_FUZZ_REQUIRE(kTarget, encoding::utf8_valid(text.substr(0, d.valid_up_to)), "the valid prefix is not valid");
  const encoding::Utf8Char bad = encoding::utf8_char_at(text, d.valid_up_to);
  QUORL_FUZZ_REQUIRE(kTarget, !bad.well_formed, "the reported sequence is well-formed");
  if (d.error_length) {
    QUORL_FUZZ_REQUIRE(kTarget, *d.error_length == bad.length, "the bad sequence's length is not its own");
  } else {
    QUORL_FUZZ_REQUIRE(kTarget, d.valid_up_to + bad.length == text.size(),
                       "a sequence said to be cut by the end is followed by more bytes");
  }
}

void check_fallback(std::string_view b, std::string_view a) {
  const std::optional<SemanticLeaf> before = leaf_of(b);
  const std::optional<SemanticLeaf> after = leaf_of(a);
  const SemanticPathTransition transition = path_transition(before, after);
  const SemanticByteFallback f = byte_fallback(before, after, transition);
  if (b == a) {
    QUORL_FUZZ_REQUIRE(kTarget, f.status == SemanticFallbackStatus::ExactIdentity, "equal texts given ranges");
    return;
  }
  QUORL_FUZZ_REQUIRE(kTarget, f.status == SemanticFallbackStatus::ExactRanges, "different texts given no ranges");
  const std::uint64_t p = f.common_prefix_bytes.value();
  const std::uint64_t s = f.common_suffix_bytes.value();
  QUORL_FUZZ_REQUIRE(kTarget, p + s <= b.size() && p + s <= a.size(), "prefix and suffix overlap");
  QUORL_FUZZ_REQUIRE(kTarget, b.substr(0, p) == a.substr(0, p), "the common prefix differs");
  QUORL_FUZZ_REQUIRE(kTarget, b.substr(b.size() - s) == a.substr(a.size() - s), "the common suffix differs");
  QUORL_FUZZ_REQUIRE(kTarget, p == std::min(b.size(), a.size()) || b[p] != a[p], "the prefix stops short");
  QUORL_FUZZ_REQUIRE(kTarget, (f.before_changed_range == ByteRange{p, b.size() - s}) &&
                                  (f.after_changed_range == ByteRange{p, a.size() - s}),
                     "the changed ranges are not between prefix and suffix");
}

void check_diagnostic(std::string_view text, std::string_view other) {
  // A span and a content offset taken from the other text's bytes.
  const auto byte = [&](std::size_t i) -> std::uint64_t {
    return i < other.size() ? static_cast<unsigned char>(other[i]) : 0;
  };
  const std::uint64_t offset = std::min<std::uint64_t>(byte(0), text.size());
  const std::uint64_t start = byte(1) * 3;
  const std::uint64_t end = start + byte(2);
  const ParseFailed failure{std::string(text), start, end, std::string(text), offset};
  const ParseFailedDiagnostic d = parse_failed_diagnostic(failure, SemanticSourceSide::after);
  if (d.byte_range) {
    QUORL_FUZZ_REQUIRE(kTarget, d.byte_range->start == start + offset && d.byte_range->end == end + offset,
                       "the range is not the span moved by the offset");
    QUORL_FUZZ_REQUIRE(kTarget, d.byte_range->end <= text.size(), "the range passes the end");
    QUORL_FUZZ_REQUIRE(kTarget, boundary(text, d.byte_range->start) && boundary(text, d.byte_range->end),
                       "the range splits a character");
  }
  QUORL_FUZZ_REQUIRE(kTarget, d.line >= 1, "a line before the first");
  QUORL_FUZZ_REQUIRE(kTarget, d.message.size() <= 4'096, "a message above 4,096 bytes");
  QUORL_FUZZ_REQUIRE(kTarget, text.starts_with(d.message), "the message is not a prefix of the original");
  QUORL_FUZZ_REQUIRE(kTarget, d.message.size() == text.size() || text.size() > 4'096, "a short message was cut");
  if (encoding::utf8_valid(text))
    QUORL_FUZZ_REQUIRE(kTarget, encoding::utf8_valid(d.message), "the cut split a character");
}

void check_pairing(std::string_view b, std::string_view a, std::uint16_t limit, std::uint32_t offset) {
  const auto before = parse_definitions(b, kBefore, SemanticTreeEntry{kBefore, false}, SemanticSourceSide::before);
  const auto after = parse_definitions(a, kAfter, SemanticTreeEntry{kAfter, false}, SemanticSourceSide::after);
  if (!before || !after) return;
  const DefinitionComparison self = compare_definitions(*before, *before);
  for (const SemanticDefinitionChange& c : self.changes)
    QUORL_FUZZ_REQUIRE(kTarget, c.change == SemanticDefinitionChangeKind::Ambiguous,
                       "a side paired with itself changed");
  const DefinitionComparison both = compare_definitions(*before, *after);
  const SemanticDefinitionSummary& s = both.summary;
  QUORL_FUZZ_REQUIRE(kTarget,
                     both.changes.size() ==
                         s.added_definitions + s.removed_definitions + s.modified_definitions + s.ambiguous_keys,
                     "the change list and its counters disagree");
  for (std::size_t i = 1; i < both.changes.size(); ++i)
    QUORL_FUZZ_REQUIRE(kTarget, both.changes[i - 1].key < both.changes[i].key, "changes out of key order");
  for (const SemanticDefinitionChange& c : both.changes) {
    const bool in_before = before->contains(c.key);
    const bool in_after = after->contains(c.key);
    switch (c.change) {
      case SemanticDefinitionChangeKind::Added:
        QUORL_FUZZ_REQUIRE(kTarget, !in_before && in_after && c.after && !c.before, "an added key is not new");
        break;
      case SemanticDefinitionChangeKind::Removed:
        QUORL_FUZZ_REQUIRE(kTarget, in_before && !in_after && c.before && !c.after, "a removed key remains");
        break;
      case SemanticDefinitionChangeKind::Modified:
        QUORL_FUZZ_REQUIRE(kTarget, c.before && c.after && c.before->syntax_digest != c.after->syntax_digest,
                           "a modified key kept its digest");
        break;
      case SemanticDefinitionChangeKind::Ambiguous:
        QUORL_FUZZ_REQUIRE(kTarget, c.ambiguity && c.ambiguity->before_anchors.size() <= 32 &&
                                        c.ambiguity->after_anchors.size() <= 32,
                           "an ambiguous key without its bounded record");
        break;
    }
  }
  const std::uint64_t total = both.changes.size();
  const SemanticDefinitionPage page = paginate(both.changes, offset, limit);
  QUORL_FUZZ_REQUIRE(kTarget, page.total == total && page.returned == page.items.size() && page.returned <= limit,
                     "the page counts disagree");
  QUORL_FUZZ_REQUIRE(kTarget, page.next_offset.has_value() == (std::uint64_t{offset} + page.returned < total),
                     "the next offset is wrong");
}

}  // namespace semantic_sides_target
}  // namespace

QUORL_FUZZ_TARGET(semantic_sides) {
  using namespace semantic_sides_target;
  const std::string_view input = quorl::fuzz::as_text(data, size);
  if (input.size() < 2) return 0;
  const std::size_t declared = (static_cast<unsigned char>(input[0]) << 8) | static_cast<unsigned char>(input[1]);
  const std::string_view rest = input.substr(2);
  const std::string_view before = rest.substr(0, std::min(declared, rest.size()));
  const std::string_view after = rest.substr(before.size());
  check_utf8(before, SemanticSourceSide::before);
  check_utf8(after, SemanticSourceSide::after);
  check_fallback(before, after);
  check_diagnostic(before, after);
  check_diagnostic(after, before);
  if (!encoding::utf8_valid(before) || !encoding::utf8_valid(after)) return 0;
  quorl::fuzz::accepted();
  const std::uint16_t limit = static_cast<std::uint16_t>(1 + input.size() % 1'000);
  const std::uint32_t offset = static_cast<std::uint32_t>(input.size() % 7);
  check_pairing(before, after, limit, offset);
  return 0;
}
