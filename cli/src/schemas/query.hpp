// The published schemas of the agent query: the selector a caller sends to
// `query select` and the page of results it prints, with the pieces other
// schemas embed (the echoed selector, the Candidate projection, a recorded
// selection field, an Event as a query record).
//
// Every builder returns a fresh value and keeps no state, so a published
// text and its digest never vary. Query versions 1 and 2 differ only where
// a builder says so; a version of 0 reads as 1, and any version above 2 takes
// version 2's shape with its own number in the version constants.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "schemas/blocks.hpp"

namespace quorl::schemas {

// The Event type names a query of this version can select, in the order of
// their codes: 25 names, and "tag_created" after them from version 2 on.
std::vector<std::string_view> event_type_names_for_version(std::uint32_t version);

// The selector a caller sends: no definitions, closed objects throughout.
Json query_selector_schema(std::uint32_t version);
// Its "select" clause: {"oneOf": [one variant per entity kind]}.
Json selector_entity_schema(std::uint32_t version);

// An Event as a query record: {"oneOf": [one variant per Event type]}. Its
// references need "id", "timestamp", "path" and the query result's
// "eventMutation", "capturePolicyRequest", "captureRecordStats",
// "restoredPathEntry" and "relationDeclaration".
Json agent_event_schema(std::uint32_t version);

// The normalised selector a query result echoes (plural entity names, every
// filter present).
Json agent_selector_output_schema(std::uint32_t version);
// One field a Selection decision recorded, with values of `item`.
Json agent_selection_field_schema(Json item);
// The record of a query item: {"oneOf": [one variant per entity]}.
Json query_record_schema();

// One page of a query's results, with its definitions.
Json query_result_schema(std::uint32_t version);

}  // namespace quorl::schemas
