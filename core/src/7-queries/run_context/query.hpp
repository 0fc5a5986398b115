// The three entry points of the run context packet, one per document
// version. They share one evaluation and differ in how history is loaded
// (versions 1 and 2: the whole history, at most 100,000 Events; version 3:
// the bounded load of load.hpp), in their bounds and in how other attempts
// are reported (relevance.hpp).
//
// One call, in this order; the first failure ends it and nothing partial
// is returned:
//   1. the request bounds, each QueryLimitExceeded naming its bound:
//      "attempt_limit" (1..=100), "overlap_limit" (1..=200), "targets",
//      "path_scopes", "tags" (at most 64 each, in that order),
//      "operation_bytes" (64), the first "target_bytes" (1,024), the first
//      "tag_bytes" (64);
//   2. RepositoryUpgradeRequired below the history format;
//      (neither takes the lock)
//   3. the control lock taken shared, held until the packet is complete;
//   4. the load; 5. "snapshot_causal_tips" (128, or 1,536 for version 3);
//   6. the subject and 7. the anchors (subject.hpp);
//   8. relevance, 9. coordination (neither fails);
//   10. with a Run: the recoveries of live Workspaces (at most 4,096
//       candidates, "run_context_workspace_candidates"), the first by
//       Workspace ID that names the subject Run kept;
//   11. the working-copy status (at most 200,000 entries,
//       "run_context_filesystem_entries");
//   12. legal transitions and 13. recovery (neither fails);
//   14. canonical `main`; 15. the base state (its ancestry budget).
// Nothing is written to history, the index or any local record.
#pragma once

#include "base/result.hpp"
#include "run_context/packet.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::run_context {

Result<RunContextPacket> query_run_context(const repository::Repository& repo, const RunContextRequest& request);
Result<RunContextPacketV2> query_run_context_v2(const repository::Repository& repo, const RunContextRequest& request,
                                                const ProjectionOptions& options);
Result<RunContextPacketV3> query_run_context_v3(const repository::Repository& repo, const RunContextRequest& request,
                                                const ProjectionOptions& options);

// Step 1 alone.
Result<void> validate_run_context_request(const RunContextRequest& request);

}  // namespace quorl::run_context
