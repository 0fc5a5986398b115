// Query cursors: the opaque text that continues a `query select` result on
// the page after the last one delivered, over exactly the same frozen result.
//
// A cursor binds three things: the selector that produced it (its selector
// digest), the history it ran against (causal cut, event set fingerprint,
// evaluation time) and the offset already delivered. Its text is the compact
// JSON of the wire record below, in URL-safe Base64 without padding:
//   {"version":1,"selector_digest_hex":..,"causal_cut_event_digests_base64":..,
//    "event_set_fingerprint":..,"evaluated_at":{"seconds":..,"nanoseconds":..},
//    "offset":..,"integrity_digest_hex":..}
// The integrity digest (keyless BLAKE3 over every value, see
// cursor_integrity_digest) refuses a cursor whose snapshot or offset was
// edited or damaged; a cursor of another selector, the same filters under the
// other language version included, is refused as a mismatch.
//
// Cursor texts are untrusted: decode_cursor runs every length, Base64, JSON,
// selector and digest check before anything else looks at the cursor, and
// touches no repository state. Encoding and decoding are pure functions of
// their inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent_query/cursor.hpp"
#include "agent_query/selector.hpp"
#include "base/result.hpp"
#include "history/timestamp.hpp"
#include "id/id.hpp"

namespace quorl::selector {

inline constexpr std::uint16_t kCursorFormatVersion = 1;

// The bounds of a cursor used with a selector of `version`: version 2 has the
// larger ones, every other version those of version 1.
struct CursorLimits {
  std::size_t causal_tips;
  std::size_t text_bytes;
};
CursorLimits cursor_limits(std::uint16_t selector_version);

// InvalidArgument for more causal-cut Events than the selector's version
// allows, an identifier that is no Event ID in the cut, or a text over the
// byte bound.
Result<std::string> encode_cursor(const agent_query::AgentQueryCursor& cursor);

// The cursor for `selector` (the current request's), or the first failing
// check: InvalidArgument for the length, Base64, JSON and version checks,
// QUERY_CURSOR_MISMATCH for another selector, InvalidArgument for a bad
// causal cut, QUERY_CURSOR_INVALID for a failed integrity digest.
Result<agent_query::AgentQueryCursor> decode_cursor(std::string_view text, const agent_query::AgentSelectorV1& selector);

// The causal cut from its standard Base64 text: concatenated 32-byte Event
// digests, at most the selector version's number of tips. Order and
// uniqueness are left to the query engine.
Result<std::vector<id::ObjectId>> decode_causal_cut(std::string_view text, std::uint16_t selector_version);

// 64 lower-case hex digits of BLAKE3 over "quorl:query-cursor-integrity:v1",
// 0x00, the format version (u16), the selector digest text (u64 length and
// bytes), the cut (u64 count, then each Event's 32 digest bytes), the
// fingerprint (u64 length and bytes), the evaluation time (i64 seconds, u32
// nanoseconds) and the offset (u64), every number big-endian.
std::string cursor_integrity_digest(std::uint16_t format_version, std::string_view selector_digest_hex,
                                    const std::vector<id::ObjectId>& causal_cut,
                                    std::string_view event_set_fingerprint, const history::Timestamp& evaluated_at,
                                    std::uint64_t offset);

}  // namespace quorl::selector
