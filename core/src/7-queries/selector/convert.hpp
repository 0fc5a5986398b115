// The select part of a selector turned into the query engine's entity
// selector: every list bounded, sorted and de-duplicated, tokens mapped onto
// their vocabularies, paths decoded, the Checkpoint visibility defaulted to
// history_visible and the canonical name checked (only "main").
//
// A pure function of the select part and the selector version (1 or 2, as
// the document reader accepted it); the version matters only to the Event
// type "tag_created". Members are converted in declaration order and the
// first failure ends the conversion: no partial selector is returned.
#pragma once

#include <cstdint>

#include "agent_query/selector.hpp"
#include "base/result.hpp"
#include "selector/select_input.hpp"

namespace quorl::selector {

Result<agent_query::AgentEntitySelector> convert_select(SelectInput select, std::uint16_t version);

}  // namespace quorl::selector
