/*
 * Builds the context packet for a run in one of three document versions. The request is made the
 * same way for each version; the version then picks the query, the packet type and the JSON
 * renderer, while the human text comes from one shared function.
 */
#include "dispatch/arms/run_context.hpp"

#include <nlohmann/json.hpp>

#include "args/repository.hpp"
#include "args/run_context_request.hpp"
#include "render/run_context_json.hpp"
#include "render/run_context_text.hpp"
#include "run_context/query.hpp"

namespace quorl::cli {

ArmResult run_run_context(const RunContextArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const run_context::RunContextRequest request = QUORL_TRY(run_context_request(args));
  // Version 1 takes no projection options, so it is answered before they are worked out. Its count
  // comes from relevant_attempts, where the later versions use relevant_runs.
  if (args.document_version == 1) {
    const run_context::RunContextPacket packet = QUORL_TRY(run_context::query_run_context(repo, request));
    return Rendered{run_context_document_json_v1(packet),
                    HumanOutput::text(display_run_context(packet.sections, packet.relevant_attempts.returned))};
  }
  const run_context::ProjectionOptions options = run_context_projection(args);
  if (args.document_version == 2) {
    const run_context::RunContextPacketV2 packet = QUORL_TRY(run_context::query_run_context_v2(repo, request, options));
    return Rendered{run_context_document_json_v2(packet),
                    HumanOutput::text(display_run_context(packet.sections, packet.relevant_runs.returned))};
  }
  // Whatever is neither 1 nor 2 is answered as version 3, so a new version needs its own branch
  // above this line.
  const run_context::RunContextPacketV3 packet = QUORL_TRY(run_context::query_run_context_v3(repo, request, options));
  // The version 3 packet wraps an inner packet that holds the sections and runs, hence the double
  // access.
  return Rendered{run_context_document_json_v3(packet),
                  HumanOutput::text(display_run_context(packet.packet.sections, packet.packet.relevant_runs.returned))};
}

}  // namespace quorl::cli
