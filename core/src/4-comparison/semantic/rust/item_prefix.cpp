/*
 * Reads attributes, visibility and simple paths from the trees at a cursor, recording stream
 * indices and byte spans rather than copies of the text. Both `parse_attributes` and
 * `parse_visibility` look ahead before moving, so when their construct is absent the cursor stays
 * put and the result is empty or `inherited`. Once one is recognised, they open a second cursor
 * inside its group and hand that to `parse_simple_path`, which in contrast must find a path or
 * fail.
 */
#include "semantic/rust/item_prefix.hpp"

#include <string_view>
#include <utility>

#include "base/text_format.hpp"

namespace quorl::semantic::rust {
namespace {

// From the first token's start to the end of the tree at `last_tree`.
Span cover_trees(const TokenStream& stream, std::uint32_t first, std::uint32_t last_tree) {
  return {stream[first].span.start, stream[last_tree].span.end};
}

bool is_path_keyword(std::string_view text) {
  return text == "self" || text == "Self" || text == "super" || text == "crate";
}

}  // namespace

SyntaxResult<SimplePath> parse_simple_path(Cursor& cursor) {
  const TokenStream& stream = cursor.stream();
  SimplePath path;
  const std::uint32_t first = cursor.position();
  if (cursor.is_joint(':', ':')) {
    path.global = true;
    cursor.advance(2);
  }
  // Follows the last segment, so that the span ends at its identifier.
  std::uint32_t last = first;
  for (;;) {
    // Runs again after each `::`, so a trailing one, as in `a::`, is an error, and so is `a::<T>`:
    // generic arguments are no part of a simple path.
    const Token* token = cursor.peek();
    if (token == nullptr || token->kind != TokenKind::identifier)
      return std::unexpected(cursor.error("expected an identifier in a path"));
    const std::string_view text = stream.text(*token);
    if (is_reserved_word(text))
      return std::unexpected(cursor.error(format("keyword `{}` cannot name a path segment", text)));
    // `crate`, `self` and `Self` only begin a path, `super` begins one or
    // follows `self` or `super` there; none follows a leading "::".
    if (is_path_keyword(text)) {
      // For `super::super::y` the first `super` passes because no segment precedes it, the second
      // because the segment before it is `super`. `a::super`, `crate::super` and `::crate` all
      // fail.
      bool allowed = !path.global && path.segments.empty();
      if (text == "super" && !path.global && !path.segments.empty()) {
        const std::string_view previous = stream.text(stream[path.segments.back()]);
        allowed = previous == "self" || previous == "super";
      }
      if (!allowed) return std::unexpected(cursor.error(format("`{}` may only begin a path", text)));
    }
    last = cursor.position();
    path.segments.push_back(last);
    cursor.advance();
    // Only a joint pair continues the path; a single `:` is left for the caller.
    if (!cursor.is_joint(':', ':')) break;
    cursor.advance(2);
  }
  path.trees = {first, cursor.position()};
  path.span = cover_trees(stream, first, last);
  return path;
}

SyntaxResult<std::vector<Attribute>> parse_attributes(Cursor& cursor, bool inner) {
  const TokenStream& stream = cursor.stream();
  std::vector<Attribute> attributes;
  for (;;) {
    // Shifts the lookahead by one tree for the `!`: the bracket group is at offset 1 in `#[..]`
    // and at offset 2 in `#![..]`.
    const std::uint32_t bang = inner ? 1 : 0;
    if (!cursor.is_mark('#')) break;
    // Ends the run at an attribute of the other kind, so `#![a] #[b] fn f()` read with `inner` set
    // yields `a` and leaves `#[b]` to the first member.
    if (inner != cursor.is_mark('!', 1)) break;
    if (!cursor.is_group(Delimiter::bracket, 1 + bang)) {
      // Moves to the tree that should have been the bracket group, so the error points there and
      // not at the `#`.
      cursor.advance(1 + bang);
      return std::unexpected(cursor.error("expected `[` after `#`"));
    }
    Attribute attribute;
    attribute.inner = inner;
    const std::uint32_t first = cursor.position();
    // Taken before the cursor moves, since the offset counts from the `#`.
    const std::uint32_t group = cursor.index_of(1 + bang);
    cursor.advance(2 + bang);
    attribute.trees = {first, cursor.position()};
    attribute.span = cover_trees(stream, first, group);

    Cursor body = Cursor::inside(stream, group);
    Cursor content = body;
    // For `#[unsafe(no_mangle)]` the path and input are read from inside the parentheses;
    // otherwise `content` stays at the start of the brackets.
    if (body.is_word("unsafe") && body.is_group(Delimiter::parenthesis, 1)) {
      if (body.peek(2) != nullptr) {
        body.advance(2);
        return std::unexpected(body.error("unexpected token after `unsafe(..)` in an attribute"));
      }
      attribute.is_unsafe = true;
      content = Cursor::inside(stream, body.index_of(1));
    }
    auto path = parse_simple_path(content);
    if (!path) return std::unexpected(std::move(path.error()));
    attribute.path = std::move(*path);
    if (content.at_end()) {
      attribute.input_kind = Attribute::Input::none;
      attribute.input = {content.position(), content.position()};
    } else if (content.peek()->kind == TokenKind::group && content.peek(1) == nullptr) {
      attribute.input_kind = Attribute::Input::group;
      // A group counts as the input only when it is the last tree, so this range holds exactly one
      // tree; `derive(A) B` falls through to the error below.
      attribute.input = {content.position(), content.end()};
    } else if (content.is_mark('=') && !content.is_joint('=', '=')) {
      content.advance();
      if (content.at_end()) return std::unexpected(content.error("expected an expression after `=`"));
      attribute.input_kind = Attribute::Input::assignment;
      // The "=" itself is left out: `doc = "x"` keeps only the literal.
      attribute.input = {content.position(), content.end()};
    } else {
      return std::unexpected(content.error("expected `=`, a delimited group or `]` after an attribute path"));
    }
    attributes.push_back(std::move(attribute));
  }
  return attributes;
}

SyntaxResult<Visibility> parse_visibility(Cursor& cursor) {
  const TokenStream& stream = cursor.stream();
  Visibility visibility;
  if (!cursor.is_word("pub")) {
    // The empty range and zero-width span sit where a `pub` would have stood, so both still give a
    // usable position.
    visibility.trees = {cursor.position(), cursor.position()};
    visibility.span = {cursor.here().start, cursor.here().start};
    return visibility;
  }
  const std::uint32_t first = cursor.position();
  visibility.kind = Visibility::Kind::pub;
  std::uint32_t last = first;
  if (cursor.is_group(Delimiter::parenthesis, 1)) {
    const std::uint32_t group = cursor.index_of(1);
    Cursor inside = Cursor::inside(stream, group);
    // Also true for an empty group, but no word matches there, so `pub ()` stays a plain `pub`. In
    // `pub (crate::A)` more trees follow `crate`, so the group is left to be read as a type.
    const bool single = inside.peek(1) == nullptr;
    if (single && inside.is_word("crate")) {
      visibility.kind = Visibility::Kind::pub_crate;
    } else if (single && inside.is_word("self")) {
      visibility.kind = Visibility::Kind::pub_self;
    } else if (single && inside.is_word("super")) {
      visibility.kind = Visibility::Kind::pub_super;
    } else if (inside.is_word("in")) {
      // `in` cannot begin a type, so from here a bad path is an error and not a reason to leave
      // the group alone.
      inside.advance();
      auto path = parse_simple_path(inside);
      if (!path) return std::unexpected(std::move(path.error()));
      if (!inside.at_end()) return std::unexpected(inside.error("expected `)` after the path of `pub(in ..)`"));
      visibility.kind = Visibility::Kind::pub_in;
      visibility.path = std::move(*path);
    }
    // `last` moves to the group only if the group was recognised; the step below then passes two
    // trees, otherwise just `pub`.
    if (visibility.kind != Visibility::Kind::pub) last = group;
  }
  cursor.advance(last == first ? 1 : 2);
  visibility.trees = {first, cursor.position()};
  visibility.span = cover_trees(stream, first, last);
  return visibility;
}

}  // namespace quorl::semantic::rust
