// The run context documents ("quorl.run_context") and their sections.
//
//   version 1   the packet's members ("packet_version", "snapshot",
//               "subject", "canonical_main", "base_state",
//               "relevant_attempts", "coordination", "legal_transitions",
//               "recovery", "bounds", "usage"), "document_kind" and
//               "version" 1;
//   version 2   the same sections with "relevant_runs" in place of
//               "relevant_attempts", and "projection" {"detail", "expanded"
//               ("candidate" then "evidence", as requested), "version": 1};
//   version 3   the version 2 document with "version" 3 and
//               "history_validation".
//
// Every key of every record is always written: absent values as null,
// empty lists as empty arrays. Bounded lists are {"items", "returned",
// "total", "truncated"}. The recovery section embeds the Workspace recovery
// view and the working-copy status in their own documents' forms. None of
// these fails.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "agent_query/data.hpp"
#include "run_context/packet.hpp"

namespace quorl::cli {

nlohmann::json run_context_document_json_v1(const run_context::RunContextPacket& packet);
nlohmann::json run_context_document_json_v2(const run_context::RunContextPacketV2& packet);
nlohmann::json run_context_document_json_v3(const run_context::RunContextPacketV3& packet);

nlohmann::json run_context_recovery_json(const run_context::RunRecoveryContext& recovery);
// One relevant Run of a version 2 or 3 document: {"candidate",
// "classification", "exact_result_evidence", "reasons", "run"}.
nlohmann::json relevant_run_json(const run_context::RelevantRun& run);

}  // namespace quorl::cli
