/*
 * Builds the tables of a command group with two leaves and reads each leaf's matches into its own
 * struct. Argument arrays feed sets, sets feed commands, and the group points to the commands,
 * while the read methods fetch values by the id strings used in the arrays. Receipt IDs take one
 * step more than the other values: they are fetched as text and converted to the ID type in the
 * read methods.
 */
#include "grammar/commands/local_operation.hpp"

#include "grammar/value.hpp"

namespace quorl::cli {
namespace grammar {
namespace local_operation_tables {

// Values of this type are fetched from the matches as std::string, so a reader converts them with
// kept_text_as for the same ID type.
constexpr ValueType local_operation_id_value() { return kept_text<local_operation::LocalOperationId>(); }

constexpr ArgSpec kListArgs[] = {
    option("command_family", "command-family", "COMMAND_FAMILY", text_value()),
    option("state", "state", "STATE", enum_value(kEnum<LocalOperationRecoveryStateArgument>)),
    option("after", "after", "AFTER", local_operation_id_value())
        .with_help("Continue strictly after this local Operation receipt"),
    option("limit", "limit", "LIMIT", u16_value()).with_default("100"),
    option("offset", "offset", "OFFSET", u64_value())
        .with_conflicts("after")
        .with_help("Skip this many matching receipts in stable operation-ID order"),
    flag("count", "count").with_help("Include the exact total matching command-family and state filters"),
};
constexpr ArgSet kListSets[] = {{"List", kListArgs}};

constexpr ArgSpec kShowArgs[] = {
    positional("id", "ID", local_operation_id_value()).as_required(),
};
constexpr ArgSet kShowSets[] = {{"Show", kShowArgs}};

}  // namespace local_operation_tables

constinit const CommandSpec kLocalOperationListCommand{
    .name = "list",
    .about = "List non-authoritative local receipts in stable operation-ID order",
    .arg_sets = local_operation_tables::kListSets,
};

constinit const CommandSpec kLocalOperationShowCommand{
    .name = "show",
    .about = "Show one bounded non-authoritative local retry receipt",
    .arg_sets = local_operation_tables::kShowSets,
};

namespace local_operation_tables {
constexpr const CommandSpec* kLocalOperationSubcommands[] = {&kLocalOperationListCommand,
                                                             &kLocalOperationShowCommand};
}  // namespace local_operation_tables

// The group has no arguments of its own; list and show each carry theirs.
constinit const CommandSpec kLocalOperationCommand{
    .name = "local-operation",
    .about = "Inspect non-authoritative repository-local retry receipts",
    .subcommands = local_operation_tables::kLocalOperationSubcommands,
    .group = true,
};

}  // namespace grammar

grammar::Read<LocalOperationListArguments> LocalOperationListArguments::read(const grammar::Matches& list) {
  LocalOperationListArguments out;
  out.command_family = list.optional<std::string>("command_family");
  out.state = list.optional<LocalOperationRecoveryStateArgument>("state");
  // The text needs a conversion, so its presence is tested first; without --after the field stays
  // empty.
  if (const auto after = list.optional<std::string>("after"))
    out.after = grammar::kept_text_as<local_operation::LocalOperationId>(*after);
  // With no --limit the table's default "100" is what gets read, so the field's initial 0 does not
  // survive a successful read.
  out.limit = QUORL_TRY(list.required<std::uint16_t>("limit"));
  // There is no default here, so an absent --offset stays distinct from --offset 0.
  out.offset = list.optional<std::uint64_t>("offset");
  out.count = QUORL_TRY(list.flag("count"));
  return out;
}

grammar::Read<LocalOperationShowArguments> LocalOperationShowArguments::read(const grammar::Matches& show) {
  const auto text = QUORL_TRY(show.required<std::string>("id"));
  return LocalOperationShowArguments{grammar::kept_text_as<local_operation::LocalOperationId>(text)};
}

}  // namespace quorl::cli
