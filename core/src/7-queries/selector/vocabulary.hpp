// The one normalising step every list of a selector passes through, and the
// closed token vocabularies its strings are mapped onto.
//
// A list member is absent (no restriction) or holds 1 to 64 values; the
// values are sorted ascending and repeats dropped, so two selectors listing
// the same values in another order, or repeating one, normalise alike. The
// count is taken before repeats go, so 65 copies of one value are refused.
// Tokens match byte for byte: no trimming, no case folding, no prefixes.
// Every refusal is InvalidArgument.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_query/selector.hpp"
#include "base/result.hpp"
#include "error/error.hpp"
#include "history/common.hpp"
#include "history/event_type.hpp"
#include "ledger/replay/records.hpp"
#include "ledger/views/candidate_evidence.hpp"

namespace quorl::selector {

inline constexpr std::size_t kMaxListValues = 64;

// "selector field `{field}` must not be an empty array".
error::Error empty_list(std::string_view field);
// "selector field `{field}` has {count} values; maximum is 64".
error::Error too_many_values(std::string_view field, std::size_t count);

// Absent gives an empty list; an empty list is refused except under the key
// "relations"; more than 64 values are refused; the rest comes back sorted
// with repeats removed. `field` serves only in messages.
template <class T>
Result<std::vector<T>> bounded_values(std::optional<std::vector<T>> values, std::string_view field) {
  if (!values) return std::vector<T>{};
  if (values->empty()) {
    if (field == "relations") return std::vector<T>{};
    return std::unexpected(empty_list(field));
  }
  if (values->size() > kMaxListValues) return std::unexpected(too_many_values(field, values->size()));
  std::stable_sort(values->begin(), values->end());
  values->erase(std::unique(values->begin(), values->end()), values->end());
  return std::move(*values);
}

// The tokens of one vocabulary, each refusal naming `label`:
// "unknown selector {label} token `{token}`".
Result<ledger::ChangeStatus> parse_change_status(std::string_view token);
Result<ledger::CandidateStatus> parse_candidate_status(std::string_view token);
Result<ledger::RunStatus> parse_run_status(std::string_view token);
Result<history::RunMode> parse_run_mode(std::string_view token);
Result<agent_query::AgentPathState> parse_path_state(std::string_view token);
// The Event types a selector names; "operation_committed" is never one, and
// "tag_created" only from selector version 2 on.
Result<history::EventType> parse_event_type(std::string_view token, std::uint16_t version);
Result<agent_query::AgentRelationKind> parse_relation(std::string_view token);
// The refusal of a Checkpoint visibility token.
error::Error invalid_token(std::string_view token);

// The strings through bounded_values under `field`, then each, in that sorted
// order, through `parse`; the first refused token ends the step. The result
// is therefore in the byte order of the token texts.
template <class Parse>
auto parse_values(std::optional<std::vector<std::string>> values, std::string_view field, Parse&& parse)
    -> Result<std::vector<typename std::invoke_result_t<Parse&, std::string_view>::value_type>> {
  using T = typename std::invoke_result_t<Parse&, std::string_view>::value_type;
  const std::vector<std::string> texts = QUORL_TRY(bounded_values(std::move(values), field));
  std::vector<T> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) out.push_back(QUORL_TRY(parse(std::string_view(text))));
  return out;
}

}  // namespace quorl::selector
