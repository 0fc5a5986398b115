/*
 * Migrates the repository under the caller's idempotency key and reports the format before and
 * after, wrapped with the operation ID, request digest and replay flag.
 */
#include "dispatch/arms/migrate.hpp"

#include "args/repository.hpp"
#include "base/text_format.hpp"
#include "migration/migration.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {

ArmResult run_migrate(const MigrateArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const migration::RepositoryMigrationOperationOutcome outcome =
      QUORL_TRY(migration::migrate_to_current_idempotent(repo, args.idempotency_key));
  nlohmann::json document = local_operation_result_json(
      nlohmann::json{{"from_repository_format", outcome.from_format}, {"to_repository_format", outcome.to_format}},
      outcome.operation_id.to_string(), outcome.request_digest.bytes(), outcome.replayed);
  // The text is built from the two formats alone; whether the call was a replay is passed only to
  // the document.
  return Rendered{std::move(document),
                  HumanOutput::text(format("Repository format {} -> {}", outcome.from_format, outcome.to_format))};
}

}  // namespace quorl::cli
