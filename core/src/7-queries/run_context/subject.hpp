// The subject of a run context and the anchors of what it touches.
//
// The subject is resolved against the data set alone: an existing Run must
// be among its Runs; the Change, Actor and base Checkpoint (the Run's own
// for an existing Run) must be among its Changes, Actors and Checkpoint
// views, tested in that order. The first matching entry of each list is
// used.
//
// The anchors are the request's targets, path scopes, tags and operation,
// and for an existing Run also those of its own active Intent Reservations
// and the scopes of its active Leases; released or ended declarations add
// nothing. Each anchor class holds at most 256 distinct entries: the
// insertion that makes a class larger fails the call with
// QueryLimitExceeded naming the class's bound and 257.
#pragma once

#include "agent_query/data.hpp"
#include "base/result.hpp"
#include "run_context/packet.hpp"

namespace quorl::run_context {

inline constexpr std::string_view kTargetAnchorsBound = "run_context_targets";
inline constexpr std::string_view kPathScopeAnchorsBound = "run_context_path_scopes";
inline constexpr std::string_view kTagAnchorsBound = "run_context_tags";
inline constexpr std::string_view kOperationAnchorsBound = "run_context_operations";

// RunNotFound, ChangeNotFound, ActorNotFound, ObjectNotFound (the base
// Checkpoint), in that order. The kind follows the request.
Result<RunContextSubject> resolve_subject(const agent_query::AgentQueryData& data, const SubjectRequest& request);

// The anchors of `subject`: QueryLimitExceeded for an anchor class above
// kMaximumDerivedAnchorsPerClass entries.
Result<ContextAnchors> context_anchors(const agent_query::AgentQueryData& data, const RunContextSubject& subject,
                                       const RunContextRequest& request);

}  // namespace quorl::run_context
