// The candidate commands: their arms and entries.
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/candidate.hpp"

namespace quorl::cli {

// Candidates in completion order, filtered by Change, Actor and status; full
// views or summary rows (expansion evidence), paged when --count, --limit or
// --offset is given.
ArmResult run_candidate_list(const CandidateListArguments& args, const GlobalOptions& globals);

// Every Candidate of one Change side by side with its exact result Evidence
// and diffs; CHANGE_NOT_FOUND for an unknown Change.
ArmResult run_candidate_compare(const CandidateCompareArguments& args, const GlobalOptions& globals);

inline constexpr CommandEntry kCandidateEntries[] = {
    command_entry<&run_candidate_list>("candidate.list"),
    command_entry<&run_candidate_compare>("candidate.compare"),
};
inline constexpr CommandGroup kCandidateGroup{&grammar::kCandidateCommand, kCandidateEntries};

}  // namespace quorl::cli
