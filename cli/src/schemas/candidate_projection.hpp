// The projection of a Candidate that agent documents embed unchanged: the
// query result's run and candidate records, the run context's earlier
// attempts and relevant Runs, and the current range provenance.
//
// A closed object whose references point at "id" and "timestamp" of the
// shared definitions, which every embedding schema carries; it adds no
// definitions of its own. Its Evidence identifiers are a bounded collection
// of at most 32, the query bound of the same meaning.
#pragma once

#include "schemas/blocks.hpp"

namespace quorl::schemas {

Json agent_candidate_projection_schema();

}  // namespace quorl::schemas
