// The steps of one side's extraction that place parser spans in the Blob.
//
// The tokeniser reads the analysed text (the Blob text after its content
// offset), so every span it gives is relative to that; these turn spans into
// absolute byte ranges of the whole text and refuse any that cannot be
// placed there: empty, past the end, or splitting a UTF-8 character. Such a
// span is a fault of the reader, reported as `AnalyzerFailed`, never a
// range handed on.
//
// `parse_definitions` (definition.hpp) runs, for one side: the text
// preparation and text scan (preflight.hpp), the tokeniser, the token walk,
// then the parse of every item list the definitions come from (the file,
// module bodies, impl bodies; trait and extern block bodies only for their
// faults), and only then the walk that makes definitions, depth-first in
// source order with its own stack and depth count. Parsing every list
// first makes a syntax fault anywhere in the file the side's failure,
// whatever bound the walk would meet before reaching it. An item the reader
// keeps only raw (a well-formed form that is not stable Rust) fails the
// side when the walk reaches it, in a module or an impl body; in a trait or
// an extern block it is part of the item around it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "semantic/definitions/definition.hpp"
#include "semantic/rust/token.hpp"

namespace quorl::semantic {

// What every step of one side reads.
struct SideContext {
  std::string_view text;  // the whole Blob text
  std::uint64_t content_offset = 0;
  id::ObjectId checkpoint_id{};
  id::ObjectId blob_id{};
  bool executable = false;
  SemanticSourceSide side = SemanticSourceSide::before;
};

// [start, end) relative to the analysed text, made absolute and checked.
SideResult<ByteRange> source_span_range(std::uint64_t start, std::uint64_t end, const SideContext& context);

// From the smallest start to the largest end of the nonempty spans of every
// token of `runs` (groups and everything inside them), made absolute.
SideResult<ByteRange> token_stream_range(const rust::TokenStream& stream, std::span<const rust::TreeRange> runs,
                                         const SideContext& context);

}  // namespace quorl::semantic
