// The published schemas of the run context document ("quorl.run_context")
// in its three versions, and the pieces only they use.
//
// Version 1 lists earlier attempts as whole Runs with their Candidate and
// Evidence. Version 2 lists relevant Runs instead, as summaries or full Run
// records (the "detail" of its projection), with the Candidate and the
// Evidence of each shown only when the request expanded them; a root
// "oneOf" ties the detail to the form of every listed Run, and a root
// "allOf" ties the expanded list to every Run's two collections and to two
// usage counters. Version 3 is version 2 with the history validation block
// required and a causal cut of up to 1536 tips.
//
// Every other section (subject, canonical main, base state, coordination,
// legal transitions, recovery, bounds, usage) is the same JSON in all three.
// Every object is closed; numeric bounds equal the run context bounds the
// capabilities document publishes.
#pragma once

#include <string>
#include <vector>

#include "schemas/blocks.hpp"

namespace quorl::schemas {

Json run_context_schema_v1();
Json run_context_schema_v2();
Json run_context_schema_v3();

// The recovery record of the subject Run's Workspace ("workspaceRecovery").
Json workspace_recovery_schema();
// The status of the repository-root working copy ("workingCopyStatus").
Json working_copy_status_schema();

// The constraints one combination of expansions puts on a version 2
// document: "projection.expanded" equal to `expanded`, the candidate and
// Evidence collections of every relevant Run either empty or withheld (or,
// when expanded, shown), and the usage counters of what was withheld at 0.
// A fragment adding constraints to properties the root declares: no "type",
// "required" or "additionalProperties". The flags are not checked against
// the list.
Json run_context_v2_expansion_state_schema(Json expanded, bool candidate, bool evidence);

}  // namespace quorl::schemas
