/*
 * Declares the `candidate` group and reads its two commands into typed records. The list command
 * joins its own filters with the shared pagination and projection sets, and its reader passes the
 * same matches on to the shared readers for those sets. Compare takes just the required Change.
 */
#include "grammar/commands/candidate.hpp"

#include "grammar/value.hpp"

namespace quorl::cli {
namespace grammar {
namespace candidate_tables {

constexpr ArgSpec kListArgs[] = {
    option("change", "change", "CHANGE", typed<history::ChangeId>()),
    option("actor", "actor", "ACTOR", typed<history::ActorId>()),
    option("status", "status", "STATUS", enum_value(kEnum<CandidateStatusArgument>)),
};
// The two shared sets belong with the nested reads in CandidateListArguments::read: dropping one
// here would leave its reader asking for identifiers this command no longer declares.
constexpr ArgSet kListSets[] = {{"List", kListArgs}, kPaginationSet, kListProjectionSet};

constexpr ArgSpec kCompareArgs[] = {
    option("change", "change", "CHANGE", typed<history::ChangeId>()).as_required(),
};
constexpr ArgSet kCompareSets[] = {{"Compare", kCompareArgs}};

}  // namespace candidate_tables

constinit const CommandSpec kCandidateListCommand{
    .name = "list",
    .about = "List retained Candidates in deterministic order",
    .arg_sets = candidate_tables::kListSets,
};

constinit const CommandSpec kCandidateCompareCommand{
    .name = "compare",
    .about = "Compare every retained Candidate, including base skew, exact patches, and Evidence",
    .arg_sets = candidate_tables::kCompareSets,
};

namespace candidate_tables {
constexpr const CommandSpec* kCandidateSubcommands[] = {&kCandidateListCommand, &kCandidateCompareCommand};
}  // namespace candidate_tables

constinit const CommandSpec kCandidateCommand{
    .name = "candidate",
    .about = "Inspect and compare completed Runs published as Candidate implementations",
    .subcommands = candidate_tables::kCandidateSubcommands,
    .group = true,
};

}  // namespace grammar

// The three filters are independent and may be absent: with just `--status`, change and actor stay
// nullopt. An error from the pagination or projection reader ends the read, and the filters
// already gathered are discarded with it.
grammar::Read<CandidateListArguments> CandidateListArguments::read(const grammar::Matches& list) {
  CandidateListArguments out;
  out.change = list.optional<history::ChangeId>("change");
  out.actor = list.optional<history::ActorId>("actor");
  out.status = list.optional<CandidateStatusArgument>("status");
  out.pagination = QUORL_TRY(PaginationArguments::read(list));
  out.projection = QUORL_TRY(ListProjectionArguments::read(list));
  return out;
}

grammar::Read<CandidateCompareArguments> CandidateCompareArguments::read(const grammar::Matches& compare) {
  return CandidateCompareArguments{QUORL_TRY(compare.required<history::ChangeId>("change"))};
}

}  // namespace quorl::cli
