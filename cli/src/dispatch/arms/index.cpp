#include "dispatch/arms/index.hpp"

#include <nlohmann/json.hpp>

#include "args/repository.hpp"
#include "ledger/index/rebuild_command.hpp"
#include "render/index_json.hpp"
#include "render/index_text.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {

ArmResult run_index_rebuild(const IndexRebuildArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const auto outcome = QUORL_TRY(ledger::rebuild_index_idempotent(repo, args.idempotency_key));
  nlohmann::json document =
      local_operation_result_json(index_rebuild_json(outcome.counts), outcome.operation_id.to_string(),
                                  outcome.request_digest.bytes(), outcome.replayed);
  return Rendered{std::move(document), HumanOutput::text(index_rebuild_text(outcome.counts))};
}

}  // namespace quorl::cli
