/*
 * Builds the constant tables of the `intent` group and reads the parsed matches of its four
 * subcommands into argument structs. Data goes from a table entry, through the matches, to a
 * field, joined at each step by the entry's id. Lookups of required values can fail and end the
 * read early; optional and list lookups yield an empty value instead.
 */
#include "grammar/commands/intent.hpp"

#include "grammar/idempotency_key.hpp"
#include "grammar/value.hpp"

namespace quorl::cli {
namespace grammar {
namespace intent_tables {

// Targets, scopes and tags are all optional to the grammar, so a reservation with none of them
// still parses. Scopes use os_string_value() where the other texts use text_value(), since a path
// need not be valid UTF-8.
constexpr ArgSpec kReserveArgs[] = {
    option("run", "run", "RUN", typed<history::RunId>()).as_required(),
    option("operation", "operation", "OPERATION", text_value())
        .as_required()
        .with_help("Canonical lowercase operation token"),
    option("summary", "summary", "SUMMARY", text_value())
        .as_required()
        .with_help("Human-readable description retained exactly as declared"),
    repeated("target", "target", "TARGET", text_value()).with_help("Logical target. May be repeated"),
    repeated("path_scope", "path-scope", "SCOPE", os_string_value())
        .with_help("Exact repository-relative path, `PATH/**` prefix, or `**` repository root"),
    repeated("tag", "tag", "TAG", text_value()).with_help("Canonical lowercase tag token. May be repeated"),
    kIdempotencyKeyArg.as_required(),
};
constexpr ArgSet kReserveSets[] = {{"Reserve", kReserveArgs}};

constexpr ArgSpec kReleaseArgs[] = {
    positional("id", "ID", typed<intent::IntentReservationId>()).as_required(),
    kIdempotencyKeyArg.as_required(),
};
constexpr ArgSet kReleaseSets[] = {{"Release", kReleaseArgs}};

// Tag is a single option here though `intent reserve` repeats it, so the filter holds at most one
// tag. Operation is free text, while status must be one of the enumerated tokens.
constexpr ArgSpec kListArgs[] = {
    option("actor", "actor", "ACTOR", typed<history::ActorId>()),
    option("change", "change", "CHANGE", typed<history::ChangeId>()),
    option("run", "run", "RUN", typed<history::RunId>()),
    option("operation", "operation", "OPERATION", text_value()),
    option("status", "status", "STATUS", enum_value(kEnum<IntentReservationStatusArgument>)),
    option("tag", "tag", "TAG", text_value()),
};
// There is no projection set here, unlike `integration list`, and so the reader fills only the
// pagination.
constexpr ArgSet kListSets[] = {{"List", kListArgs}, kPaginationSet};

// The three selectors are independent: the table neither requires one nor declares a conflict
// between them, so they may come together or not at all.
constexpr ArgSpec kOverlapsArgs[] = {
    option("intent", "intent", "INTENT", typed<intent::IntentReservationId>()),
    option("run", "run", "RUN", typed<history::RunId>()),
    option("change", "change", "CHANGE", typed<history::ChangeId>()),
};
constexpr ArgSet kOverlapsSets[] = {{"Overlaps", kOverlapsArgs}};

}  // namespace intent_tables

constinit const CommandSpec kIntentReserveCommand{
    .name = "reserve",
    .about = "Reserve one advisory logical operation for an active Run",
    .arg_sets = intent_tables::kReserveSets,
};

constinit const CommandSpec kIntentReleaseCommand{
    .name = "release",
    .about = "Release an active Intent Reservation explicitly",
    .arg_sets = intent_tables::kReleaseSets,
};

constinit const CommandSpec kIntentListCommand{
    .name = "list",
    .about = "List retained Intent Reservations in deterministic order",
    .arg_sets = intent_tables::kListSets,
};

constinit const CommandSpec kIntentOverlapsCommand{
    .name = "overlaps",
    .about = "List active advisory overlaps in deterministic pair order",
    .arg_sets = intent_tables::kOverlapsSets,
};

namespace intent_tables {
// Lists the same objects that are declared in the header; a new subcommand has to be added here to
// belong to the group.
constexpr const CommandSpec* kIntentSubcommands[] = {&kIntentReserveCommand, &kIntentReleaseCommand,
                                                     &kIntentListCommand, &kIntentOverlapsCommand};
}  // namespace intent_tables

constinit const CommandSpec kIntentCommand{
    .name = "intent",
    .about = "Reserve, release, and inspect advisory logical work intent",
    .subcommands = intent_tables::kIntentSubcommands,
    .group = true,
};

}  // namespace grammar

grammar::Read<IntentReserveArguments> IntentReserveArguments::read(const grammar::Matches& reserve) {
  // The run is read before the struct exists, so a failure returns without building one. The six
  // empty braces stand for the other fields, in order, and are filled below; a new field may need
  // one more.
  IntentReserveArguments out{QUORL_TRY(reserve.required<history::RunId>("run")), {}, {}, {}, {}, {}, {}};
  out.operation = QUORL_TRY(reserve.required<std::string>("operation"));
  out.summary = QUORL_TRY(reserve.required<std::string>("summary"));
  // These repeatable options need no error check: one that was never given yields an empty vector,
  // and `--tag a --tag b` yields a and b.
  out.target = reserve.list<std::string>("target");
  out.path_scope = reserve.list<std::string>("path_scope");
  out.tag = reserve.list<std::string>("tag");
  out.idempotency_key = QUORL_TRY(reserve.required<std::string>("idempotency_key"));
  return out;
}

grammar::Read<IntentReleaseArguments> IntentReleaseArguments::read(const grammar::Matches& release) {
  auto id = QUORL_TRY(release.required<intent::IntentReservationId>("id"));
  // The id was read on its own first, so when both values are absent the id is the one reported.
  return IntentReleaseArguments{id, QUORL_TRY(release.required<std::string>("idempotency_key"))};
}

grammar::Read<IntentListArguments> IntentListArguments::read(const grammar::Matches& list) {
  IntentListArguments out;
  out.actor = list.optional<history::ActorId>("actor");
  out.change = list.optional<history::ChangeId>("change");
  out.run = list.optional<history::RunId>("run");
  out.operation = list.optional<std::string>("operation");
  out.status = list.optional<IntentReservationStatusArgument>("status");
  out.tag = list.optional<std::string>("tag");
  // This is the only step of the list reader that can fail.
  out.pagination = QUORL_TRY(PaginationArguments::read(list));
  return out;
}

grammar::Read<IntentOverlapsArguments> IntentOverlapsArguments::read(const grammar::Matches& overlaps) {
  // With no selector given, all three fields are nullopt and the read still succeeds.
  return IntentOverlapsArguments{overlaps.optional<intent::IntentReservationId>("intent"),
                                 overlaps.optional<history::RunId>("run"),
                                 overlaps.optional<history::ChangeId>("change")};
}

}  // namespace quorl::cli
