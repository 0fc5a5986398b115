#include "grammar/commands/index.hpp"

#include "grammar/value.hpp"

namespace quorl::cli {
namespace grammar {
namespace {

constexpr ArgSpec kRebuildArgs[] = {
    option("idempotency_key", "idempotency-key", "IDEMPOTENCY_KEY", text_value()).as_required(),
};
constexpr ArgSet kRebuildSets[] = {{"Rebuild", kRebuildArgs}};

}  // namespace

constinit const CommandSpec kIndexRebuildCommand{
    .name = "rebuild",
    .about = "Rebuild the disposable query index from immutable history",
    .arg_sets = kRebuildSets,
};

namespace {
constexpr const CommandSpec* kIndexSubcommands[] = {&kIndexRebuildCommand};
}  // namespace

constinit const CommandSpec kIndexCommand{
    .name = "index",
    .about = "Maintain the rebuildable query index",
    .subcommands = kIndexSubcommands,
    .group = true,
};

}  // namespace grammar

grammar::Read<IndexRebuildArguments> IndexRebuildArguments::read(const grammar::Matches& rebuild) {
  return IndexRebuildArguments{QUORL_TRY(rebuild.required<std::string>("idempotency_key"))};
}

grammar::Read<IndexCommand> read_index_command(const grammar::Matches& index) {
  const auto sub = QUORL_TRY(index.selected());
  if (sub.name == grammar::kIndexRebuildCommand.name) return QUORL_TRY(IndexRebuildArguments::read(*sub.matches));
  return std::unexpected(index.unrecognized_subcommand(sub.name));
}

grammar::Read<IndexCommand> extract_index_command(const grammar::ParsedCommandLine& parsed) {
  return read_index_command(*QUORL_TRY(parsed.top_level(grammar::kIndexCommand)));
}

}  // namespace quorl::cli
