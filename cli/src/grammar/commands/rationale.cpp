/*
 * Declares the rationale group with its attach, show and list subcommands, and reads the matches
 * of each into its own struct. attach and list combine their own options with shared sets, and
 * their readers hand the same Matches on to the readers of those sets. The ids in the tables are
 * what the readers look up.
 */
#include "grammar/commands/rationale.hpp"

#include "grammar/idempotency_key.hpp"
#include "grammar/value.hpp"

namespace quorl::cli {
namespace grammar {
namespace rationale_tables {

constexpr ArgSpec kAttachActor[] = {
    option("actor", "actor", "ACTOR", typed<history::ActorId>()).as_required(),
};
// as_required and with_help shape the entry stored in this table; the shared kIdempotencyKeyArg is
// a constant and stays as it is for other commands. The reader finds the value under
// idempotency_key.
constexpr ArgSpec kAttachArgs[] = {
    option("kind", "kind", "KIND", text_value())
        .as_required()
        .with_help("Open canonical kind token such as approach, constraint, or tradeoff"),
    option("text", "text", "TEXT", text_value())
        .as_required()
        .with_help("Concise reviewable declaration retained exactly as supplied"),
    kIdempotencyKeyArg.as_required().with_help("Stable retry key required for authoritative publication"),
};
// The command's own options are split into two sets of the same name so that the shared subject
// set can stand between --actor and --kind.
constexpr ArgSet kAttachSets[] = {{"Attach", kAttachActor}, kProvenanceSubjectSet, {"Attach", kAttachArgs}};

constexpr ArgSpec kShowArgs[] = {
    positional("id", "ID", typed<provenance::RationaleId>()).as_required(),
};
constexpr ArgSet kShowSets[] = {{"Show", kShowArgs}};

// The same id and type as in attach but without as_required, since here the Actor is a filter; the
// reader must therefore use optional.
constexpr ArgSpec kListActor[] = {
    option("actor", "actor", "ACTOR", typed<history::ActorId>()),
};
constexpr ArgSpec kListArgs[] = {
    option("kind", "kind", "KIND", text_value()),
};
constexpr ArgSet kListSets[] = {
    {"List", kListActor}, kProvenanceSubjectSet, {"List", kListArgs}, kPaginationSet, kListProjectionSet};

}  // namespace rationale_tables

constinit const CommandSpec kRationaleAttachCommand{
    .name = "attach",
    .about = "Attach one immutable Actor declaration to a typed provenance subject",
    .arg_sets = rationale_tables::kAttachSets,
};

constinit const CommandSpec kRationaleShowCommand{
    .name = "show",
    .about = "Show one retained Rationale record",
    .arg_sets = rationale_tables::kShowSets,
};

constinit const CommandSpec kRationaleListCommand{
    .name = "list",
    .about = "List retained Rationale records in deterministic order",
    .arg_sets = rationale_tables::kListSets,
};

namespace rationale_tables {
constexpr const CommandSpec* kRationaleSubcommands[] = {&kRationaleAttachCommand, &kRationaleShowCommand,
                                                        &kRationaleListCommand};
}  // namespace rationale_tables

constinit const CommandSpec kRationaleCommand{
    .name = "rationale",
    .about = "Attach and inspect concise Actor-declared Rationale records",
    .subcommands = rationale_tables::kRationaleSubcommands,
    .group = true,
};

}  // namespace grammar

grammar::Read<RationaleAttachArguments> RationaleAttachArguments::read(const grammar::Matches& attach) {
  auto actor = QUORL_TRY(attach.required<history::ActorId>("actor"));
  // The subject options are read by their shared reader from the same matches, so this function
  // needs none of their ids.
  auto subject = QUORL_TRY(ProvenanceSubjectArguments::read(attach));
  auto kind = QUORL_TRY(attach.required<std::string>("kind"));
  auto text = QUORL_TRY(attach.required<std::string>("text"));
  auto key = QUORL_TRY(attach.required<std::string>("idempotency_key"));
  // kind, text and key are all strings, so only their order here keeps them in the right fields.
  return RationaleAttachArguments{actor, std::move(subject), std::move(kind), std::move(text), std::move(key)};
}

grammar::Read<RationaleShowArguments> RationaleShowArguments::read(const grammar::Matches& show) {
  return RationaleShowArguments{QUORL_TRY(show.required<provenance::RationaleId>("id"))};
}

grammar::Read<RationaleListArguments> RationaleListArguments::read(const grammar::Matches& list) {
  // Filling a default-constructed struct needs every member to be default-constructible. A field
  // added without a matching line below would stay at its default and its option would have no
  // effect.
  RationaleListArguments out;
  out.actor = list.optional<history::ActorId>("actor");
  // QUORL_TRY is needed although the list can go unfiltered, because the nested reader returns a
  // Read and not the bare struct.
  out.subject = QUORL_TRY(ProvenanceSubjectArguments::read(list));
  out.kind = list.optional<std::string>("kind");
  out.pagination = QUORL_TRY(PaginationArguments::read(list));
  out.projection = QUORL_TRY(ListProjectionArguments::read(list));
  return out;
}

}  // namespace quorl::cli
