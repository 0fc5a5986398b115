// The whole extraction of one side's Rust definitions over arbitrary bytes
// (made valid UTF-8 first, as the caller guarantees).
//
// Input: the text itself.
//
// Properties: the text extracts the same way twice; a failure names the
// side it was asked for, is never an inconsistent span of the reader, and a
// syntax fault's span lies inside the analysed text; a complete set keeps
// its bounds (definitions, key length), files each definition under its
// own key, places every range inside the text on character boundaries with
// the name inside the definition, gives a context range exactly to impl
// members, and digests as 64 lower-case hex digits.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/encoding.hpp"
#include "fuzz/target.hpp"
#include "semantic/definitions/definition.hpp"

namespace {
namespace rust_definitions_target {

using namespace quorl::semantic;

constexpr std::string_view kTarget = "rust_definitions";

bool on_boundary(std::string_view text, std::uint64_t at) {
  return at == 0 || at == text.size() || (at < text.size() && !quorl::encoding::utf8_continuation(text[at]));
}

bool placed(std::string_view text, ByteRange range) {
  return range.start < range.end && range.end <= text.size() && on_boundary(text, range.start) &&
         on_boundary(text, range.end);
}

bool is_member(SemanticDefinitionKind kind) {
  return kind == SemanticDefinitionKind::associated_const || kind == SemanticDefinitionKind::associated_function ||
         kind == SemanticDefinitionKind::associated_type;
}

}  // namespace rust_definitions_target
}  // namespace

QUORL_FUZZ_TARGET(rust_definitions) {
  using namespace rust_definitions_target;
  const std::string text = quorl::encoding::utf8_lossy(quorl::fuzz::as_text(data, size));
  const auto checkpoint = quorl::id::ObjectId::for_payload(quorl::id::ObjectKind::Checkpoint, "c");
  const SemanticTreeEntry entry{quorl::id::ObjectId::for_payload(quorl::id::ObjectKind::Blob, text), false};
  const auto set = parse_definitions(text, checkpoint, entry, SemanticSourceSide::after);
  const auto again = parse_definitions(text, checkpoint, entry, SemanticSourceSide::after);
  QUORL_FUZZ_REQUIRE(kTarget, set.has_value() == again.has_value(), "the same text extracted two ways");
  if (!set) {
    const ParseFailure& failure = set.error();
    QUORL_FUZZ_REQUIRE(kTarget, failure == again.error(), "the same text refused two ways");
    QUORL_FUZZ_REQUIRE(kTarget, failure.side == SemanticSourceSide::after, "a failure names another side");
    QUORL_FUZZ_REQUIRE(kTarget, !std::holds_alternative<AnalyzerFailed>(failure.detail),
                       "the reader gave a span that cannot be placed");
    if (const auto* parse = std::get_if<ParseFailed>(&failure.detail)) {
      QUORL_FUZZ_REQUIRE(kTarget, !parse->message.empty(), "a syntax fault without a message");
      QUORL_FUZZ_REQUIRE(kTarget, parse->source_text == text, "a syntax fault without the whole text");
      QUORL_FUZZ_REQUIRE(kTarget,
                         parse->content_offset <= text.size() && parse->start <= parse->end &&
                             parse->end <= text.size() - parse->content_offset,
                         "a syntax fault's span lies outside the analysed text");
    }
    return 0;
  }
  quorl::fuzz::accepted();
  QUORL_FUZZ_REQUIRE(kTarget, *set == *again, "the same text gave two sets");
  QUORL_FUZZ_REQUIRE(kTarget, definitions_len(*set) <= kMaximumDefinitionsPerSide, "too many definitions");
  for (const auto& [key, definitions] : *set) {
    QUORL_FUZZ_REQUIRE(kTarget, !definitions.empty() && key.size() <= kMaximumDefinitionKeyBytes,
                       "an empty list or an overlong key");
    for (const InternalDefinition& d : definitions) {
      QUORL_FUZZ_REQUIRE(kTarget, d.key == key, "a definition filed under another key");
      QUORL_FUZZ_REQUIRE(kTarget, placed(text, d.definition_byte_range) && placed(text, d.name_byte_range),
                         "a range outside the text or inside a character");
      QUORL_FUZZ_REQUIRE(kTarget,
                         d.name_byte_range.start >= d.definition_byte_range.start &&
                             d.name_byte_range.end <= d.definition_byte_range.end,
                         "a name outside its definition");
      QUORL_FUZZ_REQUIRE(kTarget, d.context_byte_range.has_value() == is_member(d.kind),
                         "a context range on a module-level definition or none on a member");
      QUORL_FUZZ_REQUIRE(kTarget, !d.context_byte_range || placed(text, *d.context_byte_range),
                         "a context range outside the text");
      QUORL_FUZZ_REQUIRE(kTarget,
                         d.syntax_digest.size() == 64 &&
                             d.syntax_digest.find_first_not_of("0123456789abcdef") == std::string::npos,
                         "a digest that is not 64 lower-case hex digits");
    }
  }
  return 0;
}
