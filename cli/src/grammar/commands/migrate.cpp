#include "grammar/commands/migrate.hpp"

namespace quorl::cli {
namespace grammar {
namespace {

constexpr ArgSpec kMigrateArgs[] = {
    option("idempotency_key", "idempotency-key", "IDEMPOTENCY_KEY", text_value())
        .as_required()
        .with_help("Stable repository-local retry key for the marker transition"),
};
constexpr ArgSet kMigrateSets[] = {{"Migrate", kMigrateArgs}};

}  // namespace

constinit const CommandSpec kMigrateCommand{
    .name = "migrate",
    .about = "Migrate an existing repository to the current repository format",
    .arg_sets = kMigrateSets,
};

}  // namespace grammar

grammar::Read<MigrateArguments> MigrateArguments::read(const grammar::Matches& migrate) {
  auto idempotency_key = QUORL_TRY(migrate.required<std::string>("idempotency_key"));
  return MigrateArguments{std::move(idempotency_key)};
}

}  // namespace quorl::cli
