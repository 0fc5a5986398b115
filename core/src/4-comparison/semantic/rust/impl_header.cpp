/*
 * Cuts an impl's header into ranges of trees in one left-to-right pass, without reading what the
 * types mean. `split_impl_header` moves one cursor over the keywords, the generics, the `!` and
 * then one or two types, so its steps must keep the order of the syntax. `take_type` finds where a
 * type ends by counting angle brackets with `AnglePairs`; a delimited group is a single tree, so a
 * `for` or `>` inside one is not seen. A second cursor then enters the body group for its inner
 * attributes.
 */
#include "semantic/rust/impl_header.hpp"

#include <string>
#include <utility>

#include "semantic/rust/cursor.hpp"

namespace quorl::semantic::rust {
namespace {

// `for<'a ..>` or `for<>`: a higher-ranked list that is part of a type.
bool at_higher_ranked(const Cursor& cursor) {
  // In `for<'a> Fn(&'a T)` the tree after "<" is a `'`, so this `for` stays inside the type; in
  // `for <T as Tr>::X` it is `T`, so the `for` divides trait and self type.
  return cursor.is_word("for") && cursor.is_mark('<', 1) && (cursor.is_mark('>', 2) || cursor.is_mark('\'', 2));
}

// Whether the "<" at the cursor opens generic parameters rather than a
// qualified path such as `<T as Tr>::X`.
bool opens_generics(const Cursor& cursor) {
  if (cursor.is_mark('>', 1) || cursor.is_mark('#', 1) || cursor.is_mark('\'', 1) || cursor.is_word("const", 1))
    return true;
  // A name alone does not decide, the tree after it does: `<T, U>` has a `,` there and opens
  // generics, while `<T as Tr>::X` has `as` and `<Vec<T>>::X` has a second "<", so both begin a
  // type.
  const Token* name = cursor.peek(1);
  if (name == nullptr || name->kind != TokenKind::identifier || is_reserved_word(cursor.stream().text(*name)))
    return false;
  return cursor.is_mark('>', 2) || cursor.is_mark(',', 2) || cursor.is_mark(':', 2) || cursor.is_mark('=', 2);
}

// Counts "<" ">" pairs while stepping over trees; the ">" of `->` closes none.
class AnglePairs {
 public:
  // Steps over the tree at the cursor; fails on a ">" that closes nothing.
  SyntaxResult<void> step(Cursor& cursor) {
    // The cursor must not be at its end, since the tree is read without a null check; both callers
    // make sure of that before each step.
    const Token& token = *cursor.peek();
    const bool mark = token.kind == TokenKind::punct;
    if (mark && token.mark == '<') {
      ++depth_;
    } else if (mark && token.mark == '>' && !after_arrow_) {
      if (depth_ == 0) return std::unexpected(cursor.error("unexpected `>` in the impl's header"));
      --depth_;
    }
    // Holds for the next tree only: in `Fn(A) -> B` the joint `-` sets it, the `>` is then passed
    // without touching the depth, and that same step clears it again.
    after_arrow_ = mark && token.mark == '-' && token.spacing == Spacing::joint;
    cursor.advance();
    return {};
  }
  std::uint32_t depth() const { return depth_; }

 private:
  std::uint32_t depth_ = 0;
  bool after_arrow_ = false;
};

// Steps over one type (or trait path) up to the `for` keyword or the
// `where` at depth 0 or the end of the header.
SyntaxResult<TreeRange> take_type(Cursor& cursor) {
  const std::uint32_t first = cursor.position();
  AnglePairs pairs;
  while (!cursor.at_end()) {
    // Inside an open "<" neither keyword ends the type. An unclosed "<" is therefore no error
    // here: the range runs on to the body, and its content is judged when the type grammar reads
    // it.
    if (pairs.depth() == 0 && cursor.is_word("where")) break;
    if (pairs.depth() == 0 && cursor.is_word("for") && !at_higher_ranked(cursor)) break;
    if (auto stepped = pairs.step(cursor); !stepped) return std::unexpected(std::move(stepped.error()));
  }
  return TreeRange{first, cursor.position()};
}

}  // namespace

SyntaxResult<ImplHeader> split_impl_header(const TokenStream& stream, std::uint32_t first, std::uint32_t keywords,
                                           TreeRange visibility, std::uint32_t body) {
  ImplHeader header;
  header.header_trees = {first, body};
  Cursor cursor(stream, {keywords, body}, stream[body].span.start);
  if (!visibility.empty())
    return std::unexpected(Cursor(stream, visibility, stream[body].span.start).error("an impl takes no visibility"));
  if (cursor.is_word("unsafe")) {
    header.unsafe_keyword = cursor.position();
    cursor.advance();
  }
  // Taken to be `impl` without a check, so `keywords` must point at `unsafe` or `impl`.
  header.impl_keyword = cursor.position();
  cursor.advance();

  if (cursor.is_mark('<') && opens_generics(cursor)) {
    const std::uint32_t open = cursor.position();
    AnglePairs pairs;
    // The test comes after the step because the depth is 0 until the first "<" is counted. For
    // `<T: Tr<U>>` the depth goes 1, 2, 1, 0 and the loop stops just past the last `>`.
    do {
      if (auto stepped = pairs.step(cursor); !stepped) return std::unexpected(std::move(stepped.error()));
    } while (pairs.depth() > 0 && !cursor.at_end());
    if (pairs.depth() > 0) return std::unexpected(cursor.error("expected `>` to close the impl's generic parameters"));
    header.generics = {open, cursor.position()};
  } else {
    header.generics = {cursor.position(), cursor.position()};
  }
  if (cursor.is_word("const"))
    return std::unexpected(SyntaxError{SyntaxError::Kind::unsupported, "`impl const` is not stable Rust", cursor.here()});
  if (cursor.is_mark('!')) {
    header.negation = cursor.position();
    cursor.advance();
  }

  // Whether this is the trait path or the self type is known only once the tree after it turns out
  // to be `for` or not.
  auto leading = take_type(cursor);
  if (!leading) return std::unexpected(std::move(leading.error()));
  if (cursor.is_word("for")) {
    if (leading->empty()) return std::unexpected(cursor.error("expected a trait path before `for`"));
    header.trait_path = *leading;
    header.for_keyword = cursor.position();
    cursor.advance();
    auto self_type = take_type(cursor);
    if (!self_type) return std::unexpected(std::move(self_type.error()));
    if (self_type->empty()) return std::unexpected(cursor.error("expected the self type after `for`"));
    // `take_type` also stops at a second `for`, as in `impl A for B for C`; without this test that
    // `for` would land in the where clause's range.
    if (cursor.is_word("for")) return std::unexpected(cursor.error("unexpected `for` after the impl's self type"));
    header.self_type = *self_type;
  } else {
    if (leading->empty()) return std::unexpected(cursor.error("expected the self type of the impl"));
    if (header.negation != kNoTree) {
      // The main cursor is already past the type, so a fresh one is set on the `!` to report the
      // error there.
      Cursor at_negation(stream, {header.negation, body}, stream[body].span.start);
      return std::unexpected(at_negation.error("a negative impl needs a trait and `for`"));
    }
    // An empty range placed where the self type begins keeps the parts without gaps and makes
    // `inherent()` true.
    header.trait_path = {leading->begin, leading->begin};
    header.self_type = *leading;
  }
  // The where clause runs to the body: its predicates are read as types.
  header.where_clause = {cursor.position(), body};

  Cursor inside = Cursor::inside(stream, body);
  auto inner = parse_attributes(inside, true);
  if (!inner) return std::unexpected(std::move(inner.error()));
  header.inner_attributes = std::move(*inner);
  header.members = {inside.position(), inside.end()};
  // The group's span ends one past its one-byte brace: a body spanning bytes 10 to 25 gives 24.
  header.members_stop = stream[body].span.end - 1;
  return header;
}

}  // namespace quorl::semantic::rust
