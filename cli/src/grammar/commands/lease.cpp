/*
 * Builds the constant tables of the `lease` group and reads the parsed matches of its five
 * subcommands into argument structs. The tables fix which values must be present and how each is
 * parsed; the readers fetch them by id and return the first error met. Values are passed on as
 * parsed, with no range check on the TTL and no reading of the scope.
 */
#include "grammar/commands/lease.hpp"

#include "grammar/idempotency_key.hpp"
#include "grammar/value.hpp"

namespace quorl::cli {
namespace grammar {
namespace lease_tables {

// Mode has a default but scope_kind has none: leaving out `--scope-kind` must stay visible, as it
// means that SCOPE follows the pattern syntax. A TTL has no default either, so the caller has to
// state one.
constexpr ArgSpec kAcquireArgs[] = {
    option("run", "run", "RUN", typed<history::RunId>()).as_required(),
    option("scope", "scope", "SCOPE", os_string_value())
        .as_required()
        .with_help("Exact repository-relative path, `PATH/**` prefix, or `**` repository root"),
    option("scope_kind", "scope-kind", "SCOPE_KIND", enum_value(kEnum<LeaseScopeKindArgument>))
        .with_help("Interpret SCOPE explicitly instead of using the canonical pattern syntax"),
    option("mode", "mode", "MODE", enum_value(kEnum<LeaseModeArgument>)).with_default("advisory"),
    option("ttl", "ttl", "SECONDS", u64_value()).as_required().with_help("Positive lease lifetime in seconds"),
    kIdempotencyKeyArg.as_required(),
};
constexpr ArgSet kAcquireSets[] = {{"Acquire", kAcquireArgs}};

// Renewal takes a new TTL but no scope or mode, so neither can be changed through this command.
constexpr ArgSpec kRenewArgs[] = {
    positional("id", "ID", typed<lease::LeaseId>()).as_required(),
    option("ttl", "ttl", "SECONDS", u64_value()).as_required().with_help("Positive renewed lifetime in seconds"),
    kIdempotencyKeyArg.as_required(),
};
constexpr ArgSet kRenewSets[] = {{"Renew", kRenewArgs}};

constexpr ArgSpec kReleaseArgs[] = {
    positional("id", "ID", typed<lease::LeaseId>()).as_required(),
    kIdempotencyKeyArg.as_required(),
};
constexpr ArgSet kReleaseSets[] = {{"Release", kReleaseArgs}};

// Mode has no default here, unlike in `lease acquire`. With one, a plain `lease list` would
// silently filter on that mode.
constexpr ArgSpec kListArgs[] = {
    option("actor", "actor", "ACTOR", typed<history::ActorId>()),
    option("change", "change", "CHANGE", typed<history::ChangeId>()),
    option("run", "run", "RUN", typed<history::RunId>()),
    option("mode", "mode", "MODE", enum_value(kEnum<LeaseModeArgument>)),
    option("status", "status", "STATUS", enum_value(kEnum<LeaseStatusArgument>)),
};
// The pagination set has to stay in this list, because LeaseListArguments::read() reads it from
// the same matches.
constexpr ArgSet kListSets[] = {{"List", kListArgs}, kPaginationSet};

constexpr ArgSpec kInspectArgs[] = {
    positional("id", "ID", typed<lease::LeaseId>()).as_required(),
};
constexpr ArgSet kInspectSets[] = {{"Inspect", kInspectArgs}};

}  // namespace lease_tables

constinit const CommandSpec kLeaseAcquireCommand{
    .name = "acquire",
    .about = "Acquire a time-bounded path Lease for an active Run",
    .arg_sets = lease_tables::kAcquireSets,
};

constinit const CommandSpec kLeaseRenewCommand{
    .name = "renew",
    .about = "Renew an active Lease from the current time",
    .arg_sets = lease_tables::kRenewSets,
};

constinit const CommandSpec kLeaseReleaseCommand{
    .name = "release",
    .about = "Release an active Lease explicitly",
    .arg_sets = lease_tables::kReleaseSets,
};

constinit const CommandSpec kLeaseListCommand{
    .name = "list",
    .about = "List retained Leases in deterministic order",
    .arg_sets = lease_tables::kListSets,
};

constinit const CommandSpec kLeaseInspectCommand{
    .name = "inspect",
    .about = "Inspect one retained Lease at a single evaluation time",
    .arg_sets = lease_tables::kInspectSets,
};

namespace lease_tables {
// Pointers keep the group tied to the same specs that kGrammar names in each argument struct.
constexpr const CommandSpec* kLeaseSubcommands[] = {&kLeaseAcquireCommand, &kLeaseRenewCommand,
                                                    &kLeaseReleaseCommand, &kLeaseListCommand,
                                                    &kLeaseInspectCommand};
}  // namespace lease_tables

constinit const CommandSpec kLeaseCommand{
    .name = "lease",
    .about = "Acquire, renew, release, and inspect coordination Leases",
    .subcommands = lease_tables::kLeaseSubcommands,
    .group = true,
};

}  // namespace grammar

grammar::Read<LeaseAcquireArguments> LeaseAcquireArguments::read(const grammar::Matches& acquire) {
  auto run = QUORL_TRY(acquire.required<history::RunId>("run"));
  auto scope = QUORL_TRY(acquire.required<std::string>("scope"));
  // Kept as an optional, without QUORL_TRY, so that absence is passed on and not treated as an
  // error.
  auto scope_kind = acquire.optional<LeaseScopeKindArgument>("scope_kind");
  // The table default `advisory` stands in for an omitted flag, so this required lookup still
  // finds a value.
  auto mode = QUORL_TRY(acquire.required<LeaseModeArgument>("mode"));
  // The type asked for has to match the parser in the table: u64_value() goes with std::uint64_t,
  // and typed ids with their own id type.
  auto ttl = QUORL_TRY(acquire.required<std::uint64_t>("ttl"));
  auto key = QUORL_TRY(acquire.required<std::string>("idempotency_key"));
  // Fields are filled by position, so a field added to the struct needs its value at the same
  // place here. Scope and key are moved because the locals are not used again.
  return LeaseAcquireArguments{run, std::move(scope), scope_kind, mode, ttl, std::move(key)};
}

grammar::Read<LeaseRenewArguments> LeaseRenewArguments::read(const grammar::Matches& renew) {
  auto id = QUORL_TRY(renew.required<lease::LeaseId>("id"));
  auto ttl = QUORL_TRY(renew.required<std::uint64_t>("ttl"));
  auto key = QUORL_TRY(renew.required<std::string>("idempotency_key"));
  // The TTL is handed on unchanged: `--ttl 60` gives 60, a length in seconds and not a point in
  // time.
  return LeaseRenewArguments{id, ttl, std::move(key)};
}

grammar::Read<LeaseReleaseArguments> LeaseReleaseArguments::read(const grammar::Matches& release) {
  auto id = QUORL_TRY(release.required<lease::LeaseId>("id"));
  auto key = QUORL_TRY(release.required<std::string>("idempotency_key"));
  return LeaseReleaseArguments{id, std::move(key)};
}

grammar::Read<LeaseListArguments> LeaseListArguments::read(const grammar::Matches& list) {
  LeaseListArguments out;
  out.actor = list.optional<history::ActorId>("actor");
  out.change = list.optional<history::ChangeId>("change");
  out.run = list.optional<history::RunId>("run");
  // Optional here but required in LeaseAcquireArguments::read(), matching the two tables: nullopt
  // means that no mode was asked for.
  out.mode = list.optional<LeaseModeArgument>("mode");
  out.status = list.optional<LeaseStatusArgument>("status");
  // The five filters cannot fail, so an error from this reader is always one of pagination.
  out.pagination = QUORL_TRY(PaginationArguments::read(list));
  return out;
}

grammar::Read<LeaseInspectArguments> LeaseInspectArguments::read(const grammar::Matches& inspect) {
  // If the id is missing, QUORL_TRY returns its error before the struct is built.
  return LeaseInspectArguments{QUORL_TRY(inspect.required<lease::LeaseId>("id"))};
}

}  // namespace quorl::cli
