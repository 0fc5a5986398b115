// Repository paths: raw bytes relative to the root of a source tree, one "/"
// between components, never decoded as text and compared as unsigned bytes.
//
// A path that passes check() for a Dialect satisfies every invariant below,
// which the rest of the system relies on without checking again:
//   - it is not empty (unless the caller allows the empty path, which then
//     stands for the whole tree) and does not begin with "/";
//   - it holds no NUL byte;
//   - it has 1 to `max_components` components, none empty (no repeated or
//     trailing separator), none "." or "..", none over `max_component_bytes`;
//   - its first component is not ".quorl" (a deeper ".quorl" is an ordinary
//     name);
//   - it is at most `max_bytes` long where the family bounds the whole path.
// Any other byte, including bytes that are not UTF-8, is allowed.
//
// The rules are judged in that fixed order, the whole path first, then the
// components left to right; the first rule broken decides the refusal. The
// component count is judged where a component begins, so a trailing separator
// after the last allowed component reads as one component too many.
//
// Several record families hold repository paths and each words its refusals
// and sets its limits its own way, on purpose: a family differs only in its
// Dialect (limits, the text of each refusal, the text around it). The steps
// live here, the texts with each family.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "base/path_split.hpp"
#include "base/result.hpp"

namespace quorl::repo_path {

// The first component no repository path may have.
inline constexpr std::string_view kReservedTopLevelName = ".quorl";

// No bound on the whole path's length.
inline constexpr std::size_t kNoByteLimit = static_cast<std::size_t>(-1);

// The defaults are the limits of a repository path a caller hands in.
struct Limits {
  std::size_t max_bytes = kNoByteLimit;
  std::size_t max_components = 1025;
  std::size_t max_component_bytes = 255;
};

// How a family words each refusal. Every text is a template whose "{}"s take,
// in order, the path's label and then the values named beside it (the label
// alone where nothing is named); a text may leave out the label only where it
// names no value. The defaults begin every refusal with the label.
struct Wording {
  std::string_view too_long = "{} is {} bytes; maximum is {}";  // label, length, maximum
  std::string_view empty = "{} must not be empty";
  std::string_view absolute = "{} must be repository-relative";
  std::string_view nul = "{} must not contain NUL";
  std::string_view too_many_components = "{} has more than {} components";  // label, maximum
  std::string_view empty_component = "{} must not contain repeated or trailing separators";
  std::string_view long_component = "{} component is {} bytes; maximum is {}";  // label, length, maximum
  std::string_view dot_component = "{} must not contain `.` or `..` components";
  std::string_view reserved = "{} top-level `.quorl` is reserved";
};

struct Dialect {
  Limits limits = {};
  Wording wording = {};
  // The InvalidArgument text around a refusal, with one "{}"; "{}" alone
  // passes the refusal through.
  std::string_view wrap = "{}";
};

// The rule for a repository path a caller hands in (a path to explain, a
// diff filter): every refusal begins with the caller's label.
inline constexpr Dialect kDefaultDialect{};

// Success, or the refusal text of the first rule `path` breaks (the wording's
// template filled in, without `wrap`). The empty path passes only when
// `allow_empty`.
ReasonResult<void> check(std::string_view path, const Dialect& dialect, std::string_view label,
                                       bool allow_empty = false);
// check(), failing with InvalidArgument whose text is `wrap` around the refusal.
Result<void> validate(std::string_view path, const Dialect& dialect, std::string_view label,
                      bool allow_empty = false);
// validate() in the default dialect.
Result<void> validate(std::string_view path, std::string_view label);
// InvalidArgument with `wrap` around `refusal`.
error::Error invalid(const Dialect& dialect, std::string_view refusal);

// The path of the entry `name` in the directory at `parent`: `name` alone
// under the empty parent, else parent, "/" and name. Allocated once at its
// final length.
std::string join(std::string_view parent, std::string_view name);

// Whether `path` is `ancestor` itself or lies below it at a component boundary
// ("a/bc" is not below "a/b"); the empty ancestor, the whole tree, covers
// every path. Compares bytes; folds no case.
inline bool covers(std::string_view ancestor, std::string_view path) {
  if (ancestor.empty() || path == ancestor) return true;
  return path.size() > ancestor.size() && path.starts_with(ancestor) && path[ancestor.size()] == '/';
}

// The components of a path, left to right (path_split::pieces).
inline path_split::Pieces components(std::string_view path) { return path_split::pieces(path); }

// The proper ancestors of a path, shortest first: "a/b/c" gives "a", "a/b".
// A path of one component and the empty path have none.
inline path_split::Prefixes ancestors(std::string_view path) { return path_split::prefixes(path); }

}  // namespace quorl::repo_path
