// The --cursor texts of `query select`, which any caller can hand back
// edited, truncated or made up.
//
// Input: the cursor text, decoded for a version 1 and a version 2 selector.
//
// Properties: every refusal's message renders with one of the decoder's
// three codes; an accepted cursor carries the selector it was decoded for,
// only Event IDs in its cut and no more of them than the version allows; it
// encodes again to a text that decodes to the same cursor.
#include <string>

#include "agent_query/selector.hpp"
#include "error/error.hpp"
#include "fuzz/target.hpp"
#include "selector/cursor.hpp"
#include "selector/document.hpp"

namespace {
namespace query_cursor_target {

using namespace quorl;

constexpr std::string_view kTarget = "query_cursor";

agent_query::AgentSelectorV1 change_selector(std::uint16_t version) {
  return {version, agent_query::ChangeSelectorV1{}, {}};
}

void check(std::string_view text, const agent_query::AgentSelectorV1& selector) {
  const auto decoded = selector::decode_cursor(text, selector);
  if (!decoded) {
    (void)decoded.error().message();
    const std::string_view code = decoded.error().code();
    QUORL_FUZZ_REQUIRE(kTarget,
                       code == "INVALID_ARGUMENT" || code == "QUERY_CURSOR_MISMATCH" || code == "QUERY_CURSOR_INVALID",
                       "a cursor was refused with an unexpected code");
    return;
  }
  fuzz::accepted();
  QUORL_FUZZ_REQUIRE(kTarget, decoded->selector == selector, "a decoded cursor carries another selector");
  QUORL_FUZZ_REQUIRE(kTarget, decoded->snapshot.causal_cut.size() <= selector::cursor_limits(selector.version).causal_tips,
                     "a decoded cursor has more causal tips than its bound");
  for (const id::ObjectId& tip : decoded->snapshot.causal_cut)
    QUORL_FUZZ_REQUIRE(kTarget, tip.kind == id::ObjectKind::Event, "a causal tip is no Event");
  const auto again = selector::encode_cursor(*decoded);
  QUORL_FUZZ_REQUIRE(kTarget, again.has_value(), "an accepted cursor does not encode again");
  const auto round = selector::decode_cursor(*again, selector);
  QUORL_FUZZ_REQUIRE(kTarget, round.has_value() && *round == *decoded, "an encoded cursor decodes otherwise");
}

}  // namespace query_cursor_target
}  // namespace

QUORL_FUZZ_TARGET(query_cursor) {
  using namespace query_cursor_target;
  const std::string_view text = fuzz::as_text(data, size);
  check(text, change_selector(1));
  check(text, change_selector(2));
  return 0;
}
