/*
 * Declares the `change` group's tables and converts their matches into one record per command.
 * Values travel from a table entry through the matches to a reader, joined by the identifier
 * string, so a renamed argument must change in both places. The pairing rules of accept live in
 * its table alone; the reader copies both sides of a pair without checking them again. Reject and
 * supersede share one helper for their common fields.
 */
#include "grammar/commands/change.hpp"

#include "grammar/idempotency_key.hpp"
#include "grammar/value.hpp"

namespace quorl::cli {
namespace grammar {
namespace change_tables {

// Actor, intent and key are all required, so ChangeCreateArguments has no optional field to fill.
constexpr ArgSpec kCreateArgs[] = {
    option("actor", "actor", "ACTOR", typed<history::ActorId>()).as_required(),
    option("intent", "intent", "INTENT", text_value()).as_required(),
    kIdempotencyKeyArg.as_required(),
};
constexpr ArgSet kCreateSets[] = {{"Create", kCreateArgs}};

constexpr ArgSpec kShowArgs[] = {
    positional("id", "ID", typed<history::ChangeId>()).as_required(),
};
constexpr ArgSet kShowSets[] = {{"Show", kShowArgs}};

// Status has no default, so leaving it out reads as nullopt, distinct from naming a status. Order
// has one, and its text must be a spelling that the ListOrderArgument parser accepts, because the
// default goes through the same typed read as a given value.
constexpr ArgSpec kListArgs[] = {
    option("status", "status", "STATUS", enum_value(kEnum<ChangeStatusArgument>)),
    option("order", "order", "ORDER", enum_value(kEnum<ListOrderArgument>))
        .with_default("oldest-first")
        .with_help("Present the newest Changes first; the legacy default is oldest first"),
};
constexpr ArgSet kListSets[] = {{"List", kListArgs}, kPaginationSet, kListProjectionSet};

// Each declaration is a list or its not-recorded flag: exactly one side.
constexpr ArgSpec kAcceptArgs[] = {
    positional("id", "ID", typed<history::ChangeId>()).as_required(),
    option("candidate", "candidate", "CANDIDATE", typed<history::RunId>()).as_required(),
    option("actor", "actor", "ACTOR", typed<history::ActorId>()).as_required(),
    repeated("evaluated_candidate", "evaluated-candidate", "EVALUATED_CANDIDATE", typed<history::RunId>())
        .with_help("Candidate the decision Actor declares it evaluated. May be repeated")
        .with_required_unless("evaluated_not_recorded")
        .with_conflicts("evaluated_not_recorded"),
    flag("evaluated_not_recorded", "evaluated-not-recorded")
        .with_help("Explicitly declare that evaluated Candidates were not recorded"),
    repeated("criterion", "criterion", "CRITERION", text_value())
        .with_help("Selection criterion retained in declared order. May be repeated")
        .with_required_unless("criteria_not_recorded")
        .with_conflicts("criteria_not_recorded"),
    flag("criteria_not_recorded", "criteria-not-recorded")
        .with_help("Explicitly declare that selection criteria were not recorded"),
    repeated("used_evidence", "used-evidence", "USED_EVIDENCE", typed<evidence::EvidenceId>())
        .with_help("Exact Evidence the decision Actor declares it used. May be repeated")
        .with_required_unless("evidence_not_recorded")
        .with_conflicts("evidence_not_recorded"),
    flag("evidence_not_recorded", "evidence-not-recorded")
        .with_help("Explicitly declare that used Evidence was not recorded"),
    repeated("used_rationale", "used-rationale", "USED_RATIONALE", typed<provenance::RationaleId>())
        .with_help("Exact Rationale the decision Actor declares it used. May be repeated")
        .with_required_unless("rationales_not_recorded")
        .with_conflicts("rationales_not_recorded"),
    flag("rationales_not_recorded", "rationales-not-recorded")
        .with_help("Explicitly declare that used Rationale was not recorded"),
    kIdempotencyKeyArg.as_required().with_help("Stable retry key required for authoritative selection"),
};
// Both rules on a repeated option are needed. Required-unless alone would let a list and its flag
// appear together; the conflict alone would let both be missing. With `--criterion small`, the
// criteria flag must be absent; with `--criteria-not-recorded`, the list must be.
constexpr ArgSet kAcceptSets[] = {{"Accept", kAcceptArgs}};

// read_decision looks up `id`, `actor`, `reason` and `idempotency_key` from this table and from
// kSupersedeArgs. A change to one of these entries has to be made in both tables.
constexpr ArgSpec kRejectArgs[] = {
    positional("id", "ID", typed<history::ChangeId>()).as_required(),
    option("actor", "actor", "ACTOR", typed<history::ActorId>()).as_required(),
    option("reason", "reason", "REASON", text_value()),
    kIdempotencyKeyArg.as_required(),
};
constexpr ArgSet kRejectSets[] = {{"Reject", kRejectArgs}};

// Two Changes are named here: the positional `id` is the one being superseded, and `by` is its
// replacement. They share a type, so swapping them would still compile.
constexpr ArgSpec kSupersedeArgs[] = {
    positional("id", "ID", typed<history::ChangeId>()).as_required(),
    option("by", "by", "BY", typed<history::ChangeId>()).as_required(),
    option("actor", "actor", "ACTOR", typed<history::ActorId>()).as_required(),
    option("reason", "reason", "REASON", text_value()),
    kIdempotencyKeyArg.as_required(),
};
constexpr ArgSet kSupersedeSets[] = {{"Supersede", kSupersedeArgs}};

}  // namespace change_tables

constinit const CommandSpec kChangeCreateCommand{
    .name = "create",
    .about = "Create a new logical Change objective",
    .arg_sets = change_tables::kCreateSets,
};

constinit const CommandSpec kChangeShowCommand{
    .name = "show",
    .about = "Show one Change",
    .arg_sets = change_tables::kShowSets,
};

constinit const CommandSpec kChangeListCommand{
    .name = "list",
    .about = "List Changes in deterministic order",
    .arg_sets = change_tables::kListSets,
};

constinit const CommandSpec kChangeAcceptCommand{
    .name = "accept",
    .about = "Accept one Candidate and atomically advance the canonical `main` Ref",
    .arg_sets = change_tables::kAcceptSets,
};

constinit const CommandSpec kChangeRejectCommand{
    .name = "reject",
    .about = "Reject a Change while retaining all of its Candidates",
    .arg_sets = change_tables::kRejectSets,
};

constinit const CommandSpec kChangeSupersedeCommand{
    .name = "supersede",
    .about = "Supersede a Change with another retained Change",
    .arg_sets = change_tables::kSupersedeSets,
};

namespace change_tables {
// A command is reachable under `change` through this array; defining its CommandSpec alone does
// not attach it to the group.
constexpr const CommandSpec* kChangeSubcommands[] = {&kChangeCreateCommand, &kChangeShowCommand, &kChangeListCommand,
                                                     &kChangeAcceptCommand, &kChangeRejectCommand, &kChangeSupersedeCommand};
}  // namespace change_tables

constinit const CommandSpec kChangeCommand{
    .name = "change",
    .about = "Create and inspect Changes",
    .subcommands = change_tables::kChangeSubcommands,
    .group = true,
};

}  // namespace grammar

namespace {

// Reads the part that reject and supersede have in common, in a fixed order: with several required
// values unreadable, the first of id, actor and key decides the error returned. Reason is optional
// and cannot end the read; absent gives nullopt, while an empty text is kept as present. The
// strings are moved into the record, so they must not be used after the return is built.
grammar::Read<ChangeDecisionArguments> read_decision(const grammar::Matches& m) {
  auto id = QUORL_TRY(m.required<history::ChangeId>("id"));
  auto actor = QUORL_TRY(m.required<history::ActorId>("actor"));
  auto reason = m.optional<std::string>("reason");
  auto key = QUORL_TRY(m.required<std::string>("idempotency_key"));
  return ChangeDecisionArguments{id, actor, std::move(reason), std::move(key)};
}

}  // namespace

// The positional initializer follows the member order of ChangeCreateArguments. Intent and key are
// both strings, so exchanging them would compile and store the wrong text in each.
grammar::Read<ChangeCreateArguments> ChangeCreateArguments::read(const grammar::Matches& create) {
  auto actor = QUORL_TRY(create.required<history::ActorId>("actor"));
  auto intent = QUORL_TRY(create.required<std::string>("intent"));
  auto key = QUORL_TRY(create.required<std::string>("idempotency_key"));
  return ChangeCreateArguments{actor, std::move(intent), std::move(key)};
}

grammar::Read<ChangeShowArguments> ChangeShowArguments::read(const grammar::Matches& show) {
  return ChangeShowArguments{QUORL_TRY(show.required<history::ChangeId>("id"))};
}

// Without `--order`, the table's default supplies "oldest-first", so the required read still
// succeeds and yields OldestFirst. The member initializer in ChangeListArguments states the same
// default separately; keep the two in step.
grammar::Read<ChangeListArguments> ChangeListArguments::read(const grammar::Matches& list) {
  ChangeListArguments out;
  out.status = list.optional<ChangeStatusArgument>("status");
  out.order = QUORL_TRY(list.required<ListOrderArgument>("order"));
  out.pagination = QUORL_TRY(PaginationArguments::read(list));
  out.projection = QUORL_TRY(ListProjectionArguments::read(list));
  return out;
}

// The three identities have no member initializer, so they are read while the record is built;
// braces evaluate left to right, making id the first possible error, then candidate, then actor.
// The remaining members start empty or false and are filled afterwards.
grammar::Read<ChangeAcceptArguments> ChangeAcceptArguments::read(const grammar::Matches& accept) {
  ChangeAcceptArguments out{.id = QUORL_TRY(accept.required<history::ChangeId>("id")),
                            .candidate = QUORL_TRY(accept.required<history::RunId>("candidate")),
                            .actor = QUORL_TRY(accept.required<history::ActorId>("actor"))};
  // Lists are read without an error path, so an absent option leaves an empty vector. The flag
  // beside it tells why: `--evaluated-not-recorded` gives an empty list and true, while two
  // `--evaluated-candidate` values give a list of two and false.
  out.evaluated_candidate = accept.list<history::RunId>("evaluated_candidate");
  out.evaluated_not_recorded = QUORL_TRY(accept.flag("evaluated_not_recorded"));
  out.criterion = accept.list<std::string>("criterion");
  out.criteria_not_recorded = QUORL_TRY(accept.flag("criteria_not_recorded"));
  out.used_evidence = accept.list<evidence::EvidenceId>("used_evidence");
  out.evidence_not_recorded = QUORL_TRY(accept.flag("evidence_not_recorded"));
  out.used_rationale = accept.list<provenance::RationaleId>("used_rationale");
  out.rationales_not_recorded = QUORL_TRY(accept.flag("rationales_not_recorded"));
  out.idempotency_key = QUORL_TRY(accept.required<std::string>("idempotency_key"));
  return out;
}

// The braces initialize the ChangeDecisionArguments base of the aggregate, which is the whole
// record, since a rejection adds no field of its own.
grammar::Read<ChangeRejectArguments> ChangeRejectArguments::read(const grammar::Matches& reject) {
  return ChangeRejectArguments{QUORL_TRY(read_decision(reject))};
}

// The shared fields are read first, so a bad id, actor or key is reported before a bad `by`. The
// base comes first in the aggregate initializer, then the derived member.
grammar::Read<ChangeSupersedeArguments> ChangeSupersedeArguments::read(const grammar::Matches& supersede) {
  auto decision = QUORL_TRY(read_decision(supersede));
  return ChangeSupersedeArguments{std::move(decision), QUORL_TRY(supersede.required<history::ChangeId>("by"))};
}

}  // namespace quorl::cli
