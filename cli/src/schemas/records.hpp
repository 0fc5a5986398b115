// The bodies of the published schemas of the envelope, of claims and of the
// tag, relation and Workspace documents: each a fresh JSON object without
// "$schema", "$id" and "title", which the catalogue adds.
//
// Every call yields the same value, so a published text and its digest never
// vary; an older version stays exactly as it was published.
#pragma once

#include <cstdint>
#include <string_view>

#include "schemas/blocks.hpp"

namespace quorl::schemas {

// Every machine envelope: a success with "data" and no "error", or a
// failure with "error" and no "data".
Json machine_envelope_schema();
// The idempotency envelope of a recorded mutation, embedded by the query and
// provenance schemas (it refers to the shared "id").
Json mutation_envelope_schema();

// One claim classification standing alone (no shared definitions).
Json claim_schema();

// The "quorl.tag_projection" documents of tag create, show and list.
Json tag_result_schema();
// The "quorl.relation_projection" documents of relation declare and list.
Json relation_result_schema();

// The data of `workspace status`: version 1 the full lists, any other
// version the bounded summary of version 2.
Json workspace_status_schema(std::uint32_t version);
// {"type": "string", "pattern": "^<prefix>[0-9a-f]{<digits>}$"}.
Json workspace_status_id_schema(std::string_view prefix, std::uint32_t digits);

// The retention listing of `workspace retention`.
Json workspace_retention_schema();
// {"anyOf": [schema, {"type": "null"}]}: this schema's own or-null form.
Json workspace_retention_nullable(Json schema);
// {"type": "string", "pattern": "^<prefix>[0-9a-f]+$"}.
Json workspace_retention_id_schema(std::string_view prefix);

}  // namespace quorl::schemas
