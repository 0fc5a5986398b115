// The selector document of `query select` and its digest.
//
// A selector is one strict, versioned JSON document:
//   {"language": "quorl.selector", "version": 1|2, "at": {"kind": "current"},
//    "select": {"kind": ..., filters...}, "relations": [names...]}
// (or the same five values as an array). parse_selector bounds the text
// (65,536 bytes), reads all of it (every JSON fault, the select part's
// included, is "invalid selector JSON: {}"), then checks the language, the
// version, the relation names (unique, at most 64, each a relation kind) and
// converts the select part. The first failing step decides the error.
//
// selector_digest binds a normalised selector: BLAKE3 over
// "quorl:selector-cursor:v1", one zero byte and agent_query::compact_json of
// the selector. Documents that differ only in member order, whitespace,
// escaping, the order or repetition of list values and relation names, or the
// ignored members of the at-view digest alike; versions 1 and 2 never do.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "agent_query/data.hpp"
#include "agent_query/selector.hpp"
#include "base/result.hpp"

namespace quorl::selector {

inline constexpr std::size_t kMaxSelectorBytes = 65536;
inline constexpr std::uint16_t kSupportedSelectorVersion = 2;

struct ParsedSelector {
  agent_query::AgentSelectorV1 selector;
  // The snapshot the selector pins; the at-view "current" pins none, so the
  // query freezes the current history (or a cursor supplies its own).
  std::optional<agent_query::AgentQuerySnapshot> pinned;
};

Result<ParsedSelector> parse_selector(std::string_view text);

// 64 lower-case hexadecimal digits.
std::string selector_digest(const agent_query::AgentSelectorV1& selector);

}  // namespace quorl::selector
