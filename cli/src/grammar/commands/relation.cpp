/*
 * Declares the relation group with its declare and list subcommands, and reads the matches of each
 * into its own struct. Both name the two endpoints of a relation through the same four ids, but
 * declare demands them while list uses them as filters. The tables enforce which options may stand
 * together; the readers pass the optional endpoints on without checking them again.
 */
#include "grammar/commands/relation.hpp"

#include "grammar/idempotency_key.hpp"
#include "grammar/value.hpp"

namespace quorl::cli {
namespace grammar {
namespace relation_tables {

// Within a pair, with_required_unless refuses neither and with_conflicts refuses both. Given only
// --subject-run, the need for subject_change is lifted and nothing conflicts; given neither, both
// requirements fail; given both, the conflict does. The rules name ids, with underscores, not the
// hyphenated spellings.
constexpr ArgSpec kDeclareArgs[] = {
    option("actor", "actor", "ACTOR", typed<history::ActorId>()).as_required(),
    option("kind", "kind", "KIND", enum_value(kEnum<RelationKindArgument>)).as_required(),
    option("subject_run", "subject-run", "SUBJECT_RUN", typed<history::RunId>())
        .with_conflicts("subject_change")
        .with_required_unless("subject_change"),
    option("subject_change", "subject-change", "SUBJECT_CHANGE", typed<history::ChangeId>())
        .with_conflicts("subject_run")
        .with_required_unless("subject_run"),
    option("antecedent_run", "antecedent-run", "ANTECEDENT_RUN", typed<history::RunId>())
        .with_conflicts("antecedent_change")
        .with_required_unless("antecedent_change"),
    option("antecedent_change", "antecedent-change", "ANTECEDENT_CHANGE", typed<history::ChangeId>())
        .with_conflicts("antecedent_run")
        .with_required_unless("antecedent_run"),
    kIdempotencyKeyArg.as_required(),
};
constexpr ArgSet kDeclareSets[] = {{"Declare", kDeclareArgs}};

// The endpoint pairs keep their conflicts but drop with_required_unless, so leaving out a whole
// pair is accepted. The default limit of 100 is also the maximum, so --limit can only make a page
// smaller; the next full page is reached with --offset 100. These two options belong to this
// table, not to the shared pagination set that rationale list uses.
constexpr ArgSpec kListArgs[] = {
    option("kind", "kind", "KIND", enum_value(kEnum<RelationKindArgument>)),
    option("basis", "basis", "BASIS", enum_value(kEnum<RelationBasisArgument>)),
    option("declaring_actor", "declaring-actor", "DECLARING_ACTOR", typed<history::ActorId>()),
    option("subject_run", "subject-run", "SUBJECT_RUN", typed<history::RunId>()).with_conflicts("subject_change"),
    option("subject_change", "subject-change", "SUBJECT_CHANGE", typed<history::ChangeId>())
        .with_conflicts("subject_run"),
    option("antecedent_run", "antecedent-run", "ANTECEDENT_RUN", typed<history::RunId>())
        .with_conflicts("antecedent_change"),
    option("antecedent_change", "antecedent-change", "ANTECEDENT_CHANGE", typed<history::ChangeId>())
        .with_conflicts("antecedent_run"),
    option("limit", "limit", "LIMIT", unsigned_value(1, 100)).with_default("100"),
    option("offset", "offset", "OFFSET", u64_value())
        .with_default("0")
        .with_help("Skip this many relations in the deterministic current projection"),
    flag("count", "count").with_help("Request the exact filtered total (already returned as bounds.matched)"),
};
constexpr ArgSet kListSets[] = {{"List", kListArgs}};

}  // namespace relation_tables

constinit const CommandSpec kRelationDeclareCommand{
    .name = "declare",
    .about = "Publish one Actor-declared relation as a retry-safe authoritative Operation",
    .arg_sets = relation_tables::kDeclareSets,
};

constinit const CommandSpec kRelationListCommand{
    .name = "list",
    .about = "List declared and mechanically entailed relations in deterministic order",
    .arg_sets = relation_tables::kListSets,
};

namespace relation_tables {
// A new subcommand is reachable through the group only once its address is listed here.
constexpr const CommandSpec* kRelationSubcommands[] = {&kRelationDeclareCommand, &kRelationListCommand};
}  // namespace relation_tables

constinit const CommandSpec kRelationCommand{
    .name = "relation",
    .about = "Declare and inspect stable typed derivation relations",
    .subcommands = relation_tables::kRelationSubcommands,
    .group = true,
};

}  // namespace grammar

grammar::Read<RelationDeclareArguments> RelationDeclareArguments::read(const grammar::Matches& declare) {
  auto actor = QUORL_TRY(declare.required<history::ActorId>("actor"));
  auto kind = QUORL_TRY(declare.required<RelationKindArgument>("kind"));
  // The key is read ahead of the endpoints although it comes last in the struct, so that all reads
  // wrapped in QUORL_TRY are done before the result is built.
  auto key = QUORL_TRY(declare.required<std::string>("idempotency_key"));
  // The endpoints are taken as they are, relying on the table for exactly one per pair.
  // subject_run and antecedent_run share a type, as do the two Changes, so a swap would compile
  // and reverse the direction of the relation.
  return RelationDeclareArguments{actor,
                                  kind,
                                  declare.optional<history::RunId>("subject_run"),
                                  declare.optional<history::ChangeId>("subject_change"),
                                  declare.optional<history::RunId>("antecedent_run"),
                                  declare.optional<history::ChangeId>("antecedent_change"),
                                  std::move(key)};
}

// Absent filters stay empty, which keeps no filter apart from any given value. limit, offset and
// count go through QUORL_TRY and yield plain values, so those fields need no optional.
grammar::Read<RelationListArguments> RelationListArguments::read(const grammar::Matches& list) {
  RelationListArguments out;
  out.kind = list.optional<RelationKindArgument>("kind");
  out.basis = list.optional<RelationBasisArgument>("basis");
  out.declaring_actor = list.optional<history::ActorId>("declaring_actor");
  out.subject_run = list.optional<history::RunId>("subject_run");
  out.subject_change = list.optional<history::ChangeId>("subject_change");
  out.antecedent_run = list.optional<history::RunId>("antecedent_run");
  out.antecedent_change = list.optional<history::ChangeId>("antecedent_change");
  // The type asked for must hold the range in the table: 1 to 100 fits 16 bits, while offset
  // accepts any 64-bit number and is read as one.
  out.limit = QUORL_TRY(list.required<std::uint16_t>("limit"));
  out.offset = QUORL_TRY(list.required<std::uint64_t>("offset"));
  out.count = QUORL_TRY(list.flag("count"));
  return out;
}

}  // namespace quorl::cli
