/*
 * Checks the shape of Rust types, paths, bounds, generics, where clauses and parameter lists and
 * moves the caller's cursor past them, building no syntax tree. A stack of frames stands in for
 * recursion: each frame holds a production, the state to go on from and its own cursor, and `run`
 * steps the top frame until none is left. A step changes the frame's state, pushes a child through
 * `call` or `enter`, or ends in `finish`, which hands control back to the parent. Depth is counted
 * per production, so deep input ends in an error instead of using up the call stack.
 */
#include "semantic/rust/grammar.hpp"

#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text_format.hpp"
#include "semantic/rust/item_prefix.hpp"

namespace quorl::semantic::rust {
namespace {

// The productions that nest, each with its own depth count.
enum class Rule : std::uint8_t {
  type,
  path,
  generic_args,
  bounds,
  generic_params,
  where_clause,
  fn_pointer,
  parameters,
  type_list,
  array,
  qualified_path,
};
// Must equal the number of `Rule` enumerators: it sizes both the name table and the depth
// counters, which are indexed by a rule's value.
inline constexpr std::size_t kRules = 11;

// Indexed by the value of `Rule`, so the order must follow the enum. The names are plural to fit
// the nesting message in `push`.
constexpr std::array<std::string_view, kRules> kRuleNames = {
    "types",           "paths",         "generic argument lists", "bounds",       "generic parameter lists",
    "where clauses",   "function pointer types", "parameter lists", "type lists", "array types",
    "qualified paths"};

// Options of a frame.
enum : std::uint16_t {
  // Each option is a bit of its own, since one frame can carry several, as `kPlus | kAfterPlus`
  // does.
  kBounds = 1,        // type: `+` bounds may follow a path
  kPlus = 2,          // bounds: more than one, joined by `+`
  kEmpty = 4,         // bounds: none at all is fine (`T:`)
  kAfterPlus = 8,     // bounds: the cursor is at a `+` after a first bound
  kContinuation = 16, // path: starts at a segment after `::`
  kItemParameters = 32,  // parameters: a function item's, `self` allowed
  kFields = 64,       // type list: tuple struct fields with attributes and visibility
  kStopAtEq = 128,    // where clause: ends at a "="
  kMaybeBinding = 256,  // path: a generic argument `A<..>` that may go on `= T` or `: B`
};

// Where a frame goes on when it is next on top. Productions share these names, so the meaning
// depends on the frame's rule: `after_bound` follows a bound in `bounds`, but the element type in
// `array`.
enum class State : std::uint8_t {
  start,
  // No production has a case for `done`: their `default` branches finish the frame, which makes
  // this the resume state of a parent with nothing left to read after its child.
  done,
  after_path,
  after_for,
  segment,
  after_segment,
  after_args,
  after_sugar,
  argument,
  separator,
  bound,
  bound_path,
  bound_path_only,
  after_bound,
  type_default,
  const_default,
  predicate,
  predicate_type,
  predicate_colon,
  returns,
  param_type,
  qualified_as,
  qualified_close,
};

// The cursor is the frame's own copy, so a child's progress reaches the parent only through
// `finish`.
struct Frame {
  Rule rule;
  State state;
  std::uint16_t options;
  bool in_group;  // over a group's contents, which it must read whole
  Cursor cursor;
};

// A lifetime is two sibling tokens, the quote mark and a name, which is why callers step over it
// with `advance(2)`.
bool is_lifetime(const Cursor& c, std::uint32_t ahead = 0) {
  const Token* name = c.peek(ahead + 1);
  return c.is_mark('\'', ahead) && name != nullptr && name->kind == TokenKind::identifier;
}
// Refuses the first half of `::`, so `a::B` is not taken for a name with a bound. The second half
// looked at by itself would pass, so a scan has to step over `::` as a pair.
bool is_colon(const Cursor& c, std::uint32_t ahead = 0) {
  return c.is_mark(':', ahead) && !c.is_joint(':', ':', ahead);
}
// A `=` joined to another `=` or to `>` does not count, but one joined to any other mark does, as
// in the const default `N: i32 =-1`.
bool is_eq(const Cursor& c, std::uint32_t ahead = 0) {
  return c.is_mark('=', ahead) && !c.is_joint('=', '=', ahead) && !c.is_joint('=', '>', ahead);
}
bool is_plus(const Cursor& c) { return c.is_mark('+') && !c.is_joint('+', '='); }
bool is_arrow(const Cursor& c) { return c.is_joint('-', '>'); }
bool is_literal(const Cursor& c, std::uint32_t ahead = 0) {
  const Token* token = c.peek(ahead);
  return token != nullptr && token->kind == TokenKind::literal;
}
bool is_identifier(const Cursor& c, std::uint32_t ahead = 0) {
  const Token* token = c.peek(ahead);
  return token != nullptr && token->kind == TokenKind::identifier;
}
bool is_variadic(const Cursor& c) { return c.is_joint('.', '.') && c.is_joint('.', '.', 1) && c.is_mark('.', 2); }
bool starts_fn_pointer(const Cursor& c) { return c.is_word("fn") || c.is_word("unsafe") || c.is_word("extern"); }
bool is_higher_ranked(const Cursor& c) { return c.is_word("for") && c.is_mark('<', 1); }

// `bounds` also uses this to tell a trailing `+` from one with a bound after it, so it must accept
// whatever `State::bound` can start with; a form left out here would end the list early.
bool can_begin_bound(const Cursor& c) {
  return is_lifetime(c) || c.is_group(Delimiter::parenthesis) || c.is_mark('?') || is_higher_ranked(c) ||
         (c.is_word("use") && c.is_mark('<', 1)) || at_path_start(c);
}

// `'a + 'b + ..` after a lifetime's or a predicate's ":"; none is fine.
void skip_lifetime_bounds(Cursor& c) {
  // In `'a + 'b, T` this takes two rounds and stops at the comma. A trailing `+` is consumed as
  // well.
  while (is_lifetime(c)) {
    c.advance(2);
    if (!is_plus(c)) break;
    c.advance();
  }
}

void skip_to_end(Cursor& c) {
  while (!c.at_end()) c.advance();
}

class Machine {
 public:
  // `out` is written only when the outermost frame finishes, so after an error the caller's cursor
  // still stands where the production began.
  explicit Machine(Cursor& out) : out_(out) {}

  SyntaxResult<void> run(Rule rule, std::uint16_t options) {
    // The outermost frame is not marked as a group's, so tokens after the production are left for
    // the caller. An error returns with frames still on the stack, so a machine serves one run.
    if (auto pushed = push(rule, out_, options, false); !pushed) return pushed;
    while (!frames_.empty())
      if (auto stepped = step(); !stepped) return stepped;
    return {};
  }

 private:
  using Step = SyntaxResult<void>;

  static Step fail(const Cursor& c, std::string message) { return std::unexpected(c.error(std::move(message))); }

  // Depth is kept per rule: a type inside a path inside a type counts as two types and one path.
  // `push_back` may move the stored frames, so no reference to a frame may be used after this
  // call.
  Step push(Rule rule, const Cursor& cursor, std::uint16_t options, bool in_group, State state = State::start) {
    std::uint32_t& depth = depth_[static_cast<std::size_t>(rule)];
    if (depth > kMaximumNesting)
      return std::unexpected(SyntaxError{SyntaxError::Kind::nesting_limit,
                                         format("{} nest deeper than {}", kRuleNames[static_cast<std::size_t>(rule)], kMaximumNesting),
                                         cursor.here()});
    ++depth;
    frames_.push_back({rule, state, options, in_group, cursor});
    return {};
  }
  // A child reading on from the top frame's cursor.
  Step call(State resume, Rule rule, std::uint16_t options = 0, State state = State::start) {
    // The resume state is set first, because after the push `frames_.back()` is the child. The
    // cursor is copied out so that `push` gets no reference into the vector it grows.
    frames_.back().state = resume;
    const Cursor cursor = frames_.back().cursor;
    return push(rule, cursor, options, false, state);
  }
  // A child reading the contents of the group at the top frame's cursor.
  Step enter(State resume, Rule rule, std::uint16_t options = 0) {
    Frame& frame = frames_.back();
    frame.state = resume;
    // The cursor must stand on a group, which callers test with `is_group` beforehand.
    const Cursor inside = Cursor::inside(frame.cursor.stream(), frame.cursor.position());
    // The parent steps over the whole group now, while `frame` is still valid; the child's cursor
    // has a different range and is never copied back.
    frame.cursor.advance();
    return push(rule, inside, options, true);
  }
  Step finish() {
    // Taken by value, as `pop_back` destroys the frame while its cursor and rule are still needed.
    const Frame done = frames_.back();
    frames_.pop_back();
    --depth_[static_cast<std::size_t>(done.rule)];
    if (done.in_group) {
      // A child over a group has to use it up. For the bound `(A B)` the inner list stops after
      // `A`, and `B` is reported here.
      if (!done.cursor.at_end()) return fail(done.cursor, "unexpected token before the group's end");
    } else if (!frames_.empty()) {
      // The child read on in the same sibling range, so the parent resumes exactly where it
      // stopped.
      frames_.back().cursor = done.cursor;
    } else {
      out_ = done.cursor;
    }
    return {};
  }

  Step step() {
    // This refers into `frames_`, and the productions receive it as `f`. Once one of them has used
    // `call` or `enter`, it must not touch `f` or `c` again.
    Frame& frame = frames_.back();
    switch (frame.rule) {
      case Rule::type: return type(frame);
      case Rule::path: return path(frame);
      case Rule::generic_args: return generic_args(frame);
      case Rule::bounds: return bounds(frame);
      case Rule::generic_params: return generic_params(frame);
      case Rule::where_clause: return where_clause(frame);
      case Rule::fn_pointer: return fn_pointer(frame);
      case Rule::parameters: return parameters(frame);
      case Rule::type_list: return type_list(frame);
      case Rule::array: return array(frame);
      case Rule::qualified_path: return qualified_path(frame);
    }
    return fail(frame.cursor, "unknown production");
  }

  Step type(Frame& f) {
    Cursor& c = f.cursor;
    const bool bounds_follow = (f.options & kBounds) != 0;
    switch (f.state) {
      case State::start:
        // Marks are single characters, so `&&'a mut T` becomes three nested type frames: one for
        // each `&` and one for `T`.
        if (c.is_mark('&')) {
          c.advance();
          if (is_lifetime(c)) c.advance(2);
          if (c.is_word("mut")) c.advance();
          // The target is read without `kBounds`: in `&A + B` the `+` stays unread, and the
          // enclosing production decides whether it may stand there.
          return call(State::done, Rule::type);
        }
        if (c.is_mark('*')) {
          c.advance();
          if (!c.is_word("const") && !c.is_word("mut"))
            return fail(c, "expected `const` or `mut` after `*` in a pointer type");
          c.advance();
          return call(State::done, Rule::type);
        }
        // `_` has to be caught before the path test, which refuses it as a reserved word.
        if (c.is_mark('!') || c.is_word("_")) {
          c.advance();
          return finish();
        }
        if (c.is_group(Delimiter::parenthesis)) return enter(State::done, Rule::type_list);
        if (c.is_group(Delimiter::bracket)) return enter(State::done, Rule::array);
        if (c.is_mark('<')) return call(State::after_path, Rule::qualified_path);
        if (is_higher_ranked(c)) return call(State::after_for, Rule::generic_params);
        if (starts_fn_pointer(c)) return call(State::done, Rule::fn_pointer);
        // `dyn` is not a reserved word here, so `dyn::a` is passed on to the path branch below,
        // while `dyn A` starts a list of bounds.
        if (c.is_word("impl") || (c.is_word("dyn") && !c.is_joint(':', ':', 1))) {
          c.advance();
          return call(State::done, Rule::bounds, bounds_follow ? kPlus : 0);
        }
        if (at_path_start(c)) return call(State::after_path, Rule::path);
        return fail(c, "expected a type");
      case State::after_for:
        if (starts_fn_pointer(c)) return call(State::done, Rule::fn_pointer);
        // A trait after `for<..>` goes on through `after_path`, so `for<'a> F<'a> + Send` can
        // still take its further bounds.
        if (at_path_start(c)) return call(State::after_path, Rule::path);
        return fail(c, "expected `fn` or a trait after `for<..>`");
      case State::after_path:
        // A macro invocation in type position: `m!(..)`.
        if (c.is_mark('!') && c.peek(1) != nullptr && c.peek(1)->kind == TokenKind::group) c.advance(2);
        // The path just read counts as the first bound. For `A + B` the child starts at the `+`
        // and reads only `B`.
        if (bounds_follow && is_plus(c)) return call(State::done, Rule::bounds, kPlus | kAfterPlus);
        return finish();
      default:
        return finish();
    }
  }

  Step path(Frame& f) {
    Cursor& c = f.cursor;
    switch (f.state) {
      case State::start:
        // After a qualified path the `::` is already consumed, so a second one is not accepted
        // there.
        if ((f.options & kContinuation) == 0 && c.is_joint(':', ':')) c.advance(2);
        f.state = State::segment;
        return {};
      case State::segment: {
        const Token* token = c.peek();
        if (token == nullptr || token->kind != TokenKind::identifier)
          return fail(c, "expected an identifier in a path");
        const std::string_view text = c.stream().text(*token);
        // `self`, `Self`, `super` and `crate` are not in the reserved list, so they pass as
        // segments at any position.
        if (is_reserved_word(text)) return fail(c, format("keyword `{}` cannot name a path segment", text));
        c.advance();
        f.state = State::after_segment;
        return {};
      }
      case State::after_segment:
        // `A::<T>` and `A<T>` lead to the same child; the `::` is stepped over first because
        // `generic_args` expects to start on the `<`.
        if (c.is_joint(':', ':') && c.is_mark('<', 2)) {
          c.advance(2);
          return call(State::after_args, Rule::generic_args);
        }
        if (c.is_mark('<')) return call(State::after_args, Rule::generic_args);
        // Call-like arguments, as in `Fn(A, B) -> C`: the group is read as a list of types, and
        // the arrow is looked for once the child is done.
        if (c.is_group(Delimiter::parenthesis)) return enter(State::after_sugar, Rule::type_list);
        [[fallthrough]];
      case State::after_args:
        // Control also falls in here with the state still `after_segment`, when the segment had no
        // arguments. The state test keeps such a path from taking a `=` or `:` that belongs to
        // someone else.
        if ((f.options & kMaybeBinding) != 0 && f.state == State::after_args) {
          if (is_eq(c)) {
            c.advance();
            return call(State::done, Rule::type, kBounds);
          }
          if (is_colon(c)) {
            c.advance();
            return call(State::done, Rule::bounds, kPlus);
          }
        }
        // Only the first segment's arguments can lead to a binding: after `A<T>::B<U>` a `=` is
        // left unread.
        f.options &= static_cast<std::uint16_t>(~kMaybeBinding);
        // `::` is consumed only with a name after it, so for `a::*` the path ends after `a` with
        // the cursor on the `::`.
        if (c.is_joint(':', ':') && is_identifier(c, 2)) {
          c.advance(2);
          f.state = State::segment;
          return {};
        }
        return finish();
      case State::after_sugar:
        if (is_arrow(c)) {
          c.advance(2);
          // Read without `kBounds`, so in `Fn() -> A + B` the `+ B` goes to the list that holds
          // `Fn`, not to the return type.
          return call(State::done, Rule::type);
        }
        return finish();
      default:
        return finish();
    }
  }

  Step generic_args(Frame& f) {
    Cursor& c = f.cursor;
    switch (f.state) {
      case State::start:
        c.advance();  // the "<"
        f.state = State::argument;
        return {};
      case State::argument:
        // Tested before each argument, so `<>` and the trailing comma in `<A,>` both close here.
        // One `>` is taken at a time, so the `>>` of `A<B<C>>` closes two lists in two frames.
        if (c.is_mark('>')) {
          c.advance();
          return finish();
        }
        // Set up front for the branches that consume an argument directly and return without a
        // child.
        f.state = State::separator;
        if (is_lifetime(c)) {
          c.advance(2);
          return {};
        }
        // Const arguments that cannot be mistaken for a type. A bare name such as `N` could be
        // either and is read as a type path further down.
        if (c.is_group(Delimiter::brace) || is_literal(c) || c.is_word("true") || c.is_word("false")) {
          c.advance();
          return {};
        }
        if (c.is_mark('-') && is_literal(c, 1)) {
          c.advance(2);
          return {};
        }
        if (is_identifier(c) && is_eq(c, 1)) {
          c.advance(2);
          return call(State::separator, Rule::type, kBounds);
        }
        if (is_identifier(c) && is_colon(c, 1)) {
          c.advance(2);
          return call(State::separator, Rule::bounds, kPlus);
        }
        if (at_path_start(c) && !c.is_joint(':', ':') && c.is_mark('<', 1)) {
          // A type path, unless `= T` or `: B` follows its arguments and
          // binds an associated type `A<..>` (the path then reads those).
          if (auto outer = call(State::separator, Rule::type, kBounds, State::after_path); !outer) return outer;
          // Two frames go on in one step. `call` acts on the top frame, so this one leaves the new
          // type frame waiting in `after_path` and puts the path above it; both start at the same
          // token. For `A<T> = U` the path reads through `U`, then the type finishes.
          return call(State::after_path, Rule::path, kMaybeBinding);
        }
        return call(State::separator, Rule::type, kBounds);
      case State::separator:
        if (c.is_mark(',')) {
          c.advance();
          f.state = State::argument;
          return {};
        }
        if (c.is_mark('>')) {
          c.advance();
          return finish();
        }
        return fail(c, "expected `,` or `>` after a generic argument");
      default:
        return finish();
    }
  }

  Step bounds(Frame& f) {
    Cursor& c = f.cursor;
    switch (f.state) {
      case State::start:
        if ((f.options & kAfterPlus) != 0) {
          f.state = State::after_bound;
          return {};
        }
        // For `T:` before a `,` or `>` the list ends with nothing read; without `kEmpty` the same
        // input goes on to the `expected a bound` error.
        if ((f.options & kEmpty) != 0 && !can_begin_bound(c)) return finish();
        f.state = State::bound;
        return {};
      case State::bound:
        if (is_lifetime(c)) {
          c.advance(2);
          f.state = State::after_bound;
          return {};
        }
        // Parentheses hold a list of their own, so `(?Sized)` and `('a + B)` are both accepted.
        if (c.is_group(Delimiter::parenthesis)) return enter(State::after_bound, Rule::bounds, kPlus);
        if (c.is_word("use") && c.is_mark('<', 1)) {
          // Steps over `use` so that the child starts on the `<`; the captured names in `use<'a,
          // T>` are read as generic arguments.
          c.advance();
          return call(State::after_bound, Rule::generic_args);
        }
        if (c.is_mark('?')) c.advance();
        // Resumes in `bound_path`, not `bound`, so after `for<..>` only a path is accepted, not a
        // lifetime, a `?` or a second `for<..>`.
        if (is_higher_ranked(c)) return call(State::bound_path, Rule::generic_params);
        [[fallthrough]];
      case State::bound_path:
        if (at_path_start(c)) return call(State::after_bound, Rule::path);
        return fail(c, "expected a bound");
      case State::after_bound:
        // With neither option set the list is one bound long, as for the `dyn A` in `&dyn A + B`,
        // and the `+` is left unread.
        if ((f.options & (kPlus | kAfterPlus)) != 0 && is_plus(c)) {
          c.advance();
          // A trailing `+` is accepted: in `T: A +, U` the list ends at the comma.
          if (!can_begin_bound(c)) return finish();
          f.state = State::bound;
          return {};
        }
        return finish();
      default:
        return finish();
    }
  }

  Step generic_params(Frame& f) {
    Cursor& c = f.cursor;
    switch (f.state) {
      case State::start:
        // Serves both `<..>` and `for<..>`. Neither opening is checked here, so the cursor must
        // already stand on one of them.
        if (c.is_word("for")) c.advance();  // a higher-ranked list
        c.advance();                        // the "<"
        f.state = State::argument;
        return {};
      case State::argument: {
        if (c.is_mark('>')) {
          c.advance();
          return finish();
        }
        auto attributes = parse_attributes(c, false);
        if (!attributes) return std::unexpected(std::move(attributes.error()));
        f.state = State::separator;
        if (is_lifetime(c)) {
          c.advance(2);
          if (is_colon(c)) {
            c.advance();
            skip_lifetime_bounds(c);
          }
          return {};
        }
        // `const` without a name and a `:` is not taken here; being a reserved word, it also fails
        // the next test and ends in the error below.
        if (c.is_word("const") && is_identifier(c, 1) && is_colon(c, 2)) {
          if (is_reserved_word(c.stream().text(*c.peek(1)))) {
            // Moves onto the name so that the error's span points at it instead of at `const`.
            c.advance();
            return fail(c, "expected the name of a const parameter");
          }
          c.advance(3);
          return call(State::const_default, Rule::type);
        }
        if (is_identifier(c) && !is_reserved_word(c.stream().text(*c.peek()))) {
          c.advance();
          if (!is_colon(c)) {
            // A parameter without bounds can still have a default, as in `T = u8`, so both ways
            // meet in `type_default`.
            f.state = State::type_default;
            return {};
          }
          c.advance();
          return call(State::type_default, Rule::bounds, kPlus | kEmpty);
        }
        return fail(c, "expected a generic parameter");
      }
      case State::type_default:
        if (is_eq(c)) {
          c.advance();
          return call(State::separator, Rule::type, kBounds);
        }
        f.state = State::separator;
        return {};
      case State::const_default:
        f.state = State::separator;
        if (!is_eq(c)) return {};
        c.advance();
        // One identifier is enough, so `N` and `true` pass, while a longer path such as `a::N` is
        // refused below.
        if (c.is_group(Delimiter::brace) || is_literal(c) || (is_identifier(c) && !c.is_joint(':', ':', 1))) {
          c.advance();
          return {};
        }
        if (c.is_mark('-') && is_literal(c, 1)) {
          c.advance(2);
          return {};
        }
        return fail(c, "expected a const parameter's default value");
      case State::separator:
        if (c.is_mark(',')) {
          c.advance();
          f.state = State::argument;
          return {};
        }
        if (c.is_mark('>')) {
          c.advance();
          return finish();
        }
        return fail(c, "expected `,` or `>` after a generic parameter");
      default:
        return finish();
    }
  }

  Step where_clause(Frame& f) {
    Cursor& c = f.cursor;
    switch (f.state) {
      case State::start:
        c.advance();  // `where`
        f.state = State::predicate;
        return {};
      case State::predicate:
        if (c.at_end() || ((f.options & kStopAtEq) != 0 && is_eq(c))) return finish();
        if (is_lifetime(c)) {
          c.advance(2);
          if (!is_colon(c)) return fail(c, "expected `:` after a lifetime in a where clause");
          c.advance();
          skip_lifetime_bounds(c);
          f.state = State::separator;
          return {};
        }
        if (is_higher_ranked(c)) return call(State::predicate_type, Rule::generic_params);
        [[fallthrough]];
      case State::predicate_type:
        // The type is read without `kBounds`, so the `:` has to follow it directly. `for<'a> F:
        // Fn(&'a T)` takes three children in turn: the parameters, `F` and the bounds.
        return call(State::predicate_colon, Rule::type);
      case State::predicate_colon:
        if (!is_colon(c)) return fail(c, "expected `:` after the type of a where predicate");
        c.advance();
        // `kEmpty` lets a predicate such as `T:` stand without any bound.
        return call(State::separator, Rule::bounds, kPlus | kEmpty);
      case State::separator:
        if (c.is_mark(',')) {
          c.advance();
          f.state = State::predicate;
          return {};
        }
        return finish();
      default:
        return finish();
    }
  }

  Step fn_pointer(Frame& f) {
    Cursor& c = f.cursor;
    switch (f.state) {
      case State::start:
        // The order is fixed: `unsafe`, then `extern`, then `fn`. The ABI string may be missing,
        // as in `extern fn()`; a literal of another kind is not consumed and so fails the test for
        // `fn`.
        if (c.is_word("unsafe")) c.advance();
        if (c.is_word("extern")) {
          c.advance();
          const Token* abi = c.peek();
          if (abi != nullptr && abi->kind == TokenKind::literal &&
              (abi->literal == LiteralKind::string || abi->literal == LiteralKind::raw_string))
            c.advance();
        }
        if (!c.is_word("fn")) return fail(c, "expected `fn` in a function pointer type");
        c.advance();
        if (!c.is_group(Delimiter::parenthesis)) return fail(c, "expected `(` after `fn` in a function pointer type");
        return enter(State::returns, Rule::parameters);
      case State::returns:
        if (is_arrow(c)) {
          c.advance(2);
          return call(State::done, Rule::type);
        }
        return finish();
      default:
        return finish();
    }
  }

  Step parameters(Frame& f) {
    Cursor& c = f.cursor;
    switch (f.state) {
      case State::start: {
        // Reached for `()` and again after a trailing comma, so `(a: T,)` is complete.
        if (c.at_end()) return finish();
        auto attributes = parse_attributes(c, false);
        if (!attributes) return std::unexpected(std::move(attributes.error()));
        f.state = State::separator;
        if (is_variadic(c)) {
          c.advance(3);
          // A bare `...` has to come last; one comma may follow it.
          if (c.is_mark(',')) c.advance();
          if (!c.at_end()) return fail(c, "expected `)` after `...`");
          return finish();
        }
        if ((f.options & kItemParameters) != 0) {
          // `self`, `mut self`, `&self`, `&'a mut self`, `self: T`.
          std::uint32_t at = 0;
          // `at` counts the trees before `self` without moving the cursor. For `&'a mut self` it
          // becomes 3 after the lifetime and 4 after `mut`, and five trees are stepped over. When
          // no form matches, nothing has been consumed and the pattern scan starts from the same
          // place.
          const bool reference = c.is_mark('&');
          if (reference) at += is_lifetime(c, 1) ? 3 : 1;
          if (c.is_word("mut", at)) ++at;
          if (c.is_word("self", at)) {
            const bool ends = c.peek(at + 1) == nullptr || c.is_mark(',', at + 1);
            if (ends) {
              c.advance(at + 1);
              return {};
            }
            // `is_colon` refuses `::`, so a parameter of type `self::T` is not taken for a
            // receiver.
            if (!reference && is_colon(c, at + 1)) {
              c.advance(at + 2);
              return call(State::separator, Rule::type, kBounds);
            }
          }
        }
        // A pattern is kept as trees up to its ":"; without one the
        // parameter is a type alone (a function pointer's, or an old
        // trait method's).
        Cursor probe = c;
        while (!probe.at_end() && !probe.is_mark(',') && !is_colon(probe)) probe.advance(probe.is_joint(':', ':') ? 2 : 1);
        // The scan passes a group as one tree, so the comma in `(a, b): T` does not stop it, and
        // takes `::` in one go, so its second mark is not seen as the separator. `c` moves only if
        // a `:` was found.
        if (is_colon(probe)) {
          if (probe.position() == c.position()) return fail(c, "expected a pattern before `:`");
          probe.advance();
          c = probe;
        }
        f.state = State::param_type;
        return {};
      }
      case State::param_type:
        // Covers a named variadic such as `args: ...`; the unnamed form is handled before the
        // pattern scan.
        if (is_variadic(c)) {
          c.advance(3);
          f.state = State::separator;
          return {};
        }
        return call(State::separator, Rule::type, kBounds);
      case State::separator:
        if (c.at_end()) return finish();
        if (c.is_mark(',')) {
          c.advance();
          f.state = State::start;
          return {};
        }
        return fail(c, "expected `,` or `)` after a parameter");
      default:
        return finish();
    }
  }

  Step type_list(Frame& f) {
    Cursor& c = f.cursor;
    switch (f.state) {
      case State::start: {
        // Ends both `()` and a list with a trailing comma. `(A)` and `(A,)` are accepted alike and
        // not told apart.
        if (c.at_end()) return finish();
        if ((f.options & kFields) != 0) {
          auto attributes = parse_attributes(c, false);
          if (!attributes) return std::unexpected(std::move(attributes.error()));
          auto visibility = parse_visibility(c);
          if (!visibility) return std::unexpected(std::move(visibility.error()));
        }
        return call(State::separator, Rule::type, kBounds);
      }
      case State::separator:
        if (c.at_end()) return finish();
        if (c.is_mark(',')) {
          c.advance();
          f.state = State::start;
          return {};
        }
        return fail(c, "expected `,` or the group's end in a list of types");
      default:
        return finish();
    }
  }

  Step array(Frame& f) {
    Cursor& c = f.cursor;
    switch (f.state) {
      case State::start:
        return call(State::after_bound, Rule::type, kBounds);
      case State::after_bound:
        // A slice `[T]` is complete here, while `[T; N]` goes on to its length.
        if (c.at_end()) return finish();
        if (!c.is_mark(';')) return fail(c, "expected `;` or `]` after the element type");
        c.advance();
        if (c.at_end()) return fail(c, "expected the length of the array type");
        // The rest must be used up, as `finish` reports whatever a child leaves in its group.
        skip_to_end(c);  // the length is an expression, kept as trees
        return finish();
      default:
        return finish();
    }
  }

  Step qualified_path(Frame& f) {
    Cursor& c = f.cursor;
    switch (f.state) {
      case State::start:
        c.advance();  // the "<"
        return call(State::qualified_as, Rule::type, kBounds);
      case State::qualified_as:
        // `<T>::Name` has no `as` part and falls through to the same closing checks as `<T as
        // A>::Name`.
        if (c.is_word("as")) {
          c.advance();
          return call(State::qualified_close, Rule::path);
        }
        [[fallthrough]];
      case State::qualified_close:
        if (!c.is_mark('>')) return fail(c, "expected `>` to close a qualified path");
        c.advance();
        if (!c.is_joint(':', ':')) return fail(c, "expected `::` after a qualified path's `>`");
        c.advance(2);
        return call(State::done, Rule::path, kContinuation);
      default:
        return finish();
    }
  }

  Cursor& out_;
  std::vector<Frame> frames_;
  // Frames now open for each rule. `push` raises a count and `finish` lowers it, so a long list of
  // siblings never reaches the limit; only nesting does.
  std::array<std::uint32_t, kRules> depth_{};
};

}  // namespace

// Looks at the first token or `::` alone: `::` passes whatever comes after it, and the path
// production then reports a missing name.
bool at_path_start(const Cursor& cursor) {
  if (cursor.is_joint(':', ':')) return true;
  const Token* token = cursor.peek();
  return token != nullptr && token->kind == TokenKind::identifier && !is_reserved_word(cursor.stream().text(*token));
}

SyntaxResult<void> parse_production(Cursor& cursor, Production production) {
  // A new machine for each call, so depth counts start at zero. `generic_params` and the where
  // clauses step over their first token unchecked, so the cursor must stand on it. `parameters`
  // and `tuple_fields` end only at the end of the cursor's range, so they need a cursor over the
  // group's contents, not one standing on the group.
  Machine machine(cursor);
  switch (production) {
    case Production::type: return machine.run(Rule::type, kBounds);
    case Production::type_no_bounds: return machine.run(Rule::type, 0);
    case Production::path: return machine.run(Rule::path, 0);
    case Production::bounds: return machine.run(Rule::bounds, kPlus);
    case Production::generic_params: return machine.run(Rule::generic_params, 0);
    case Production::where_clause: return machine.run(Rule::where_clause, 0);
    case Production::where_before_eq: return machine.run(Rule::where_clause, kStopAtEq);
    case Production::parameters: return machine.run(Rule::parameters, kItemParameters);
    case Production::tuple_fields: return machine.run(Rule::type_list, kFields);
  }
  return std::unexpected(cursor.error("unknown production"));
}

}  // namespace quorl::semantic::rust
