/*
 * Declares a command whose one argument is the shared idempotency key, tightened to required, and
 * moves the parsed key into its struct.
 */
#include "grammar/commands/migrate.hpp"

#include "grammar/idempotency_key.hpp"

namespace quorl::cli {
namespace grammar {
namespace migrate_tables {

// The id "idempotency_key" comes from the shared spec and is not spelled out here, yet the read
// method below looks the value up by it.
constexpr ArgSpec kMigrateArgs[] = {
    kIdempotencyKeyArg.as_required().with_help("Stable repository-local retry key for the marker transition"),
};
constexpr ArgSet kMigrateSets[] = {{"Migrate", kMigrateArgs}};

}  // namespace migrate_tables

constinit const CommandSpec kMigrateCommand{
    .name = "migrate",
    .about = "Migrate an existing repository to the current repository format",
    .arg_sets = migrate_tables::kMigrateSets,
};

}  // namespace grammar

grammar::Read<MigrateArguments> MigrateArguments::read(const grammar::Matches& migrate) {
  auto idempotency_key = QUORL_TRY(migrate.required<std::string>("idempotency_key"));
  return MigrateArguments{std::move(idempotency_key)};
}

}  // namespace quorl::cli
