// `candidate list|compare`: the Runs completed as Candidates of a Change,
// listed with their disposition and compared side by side. A Candidate has
// no identifier of its own; it is named by the ID of its Run.
#pragma once

#include <optional>

#include "grammar/enums.hpp"
#include "grammar/matches.hpp"
#include "grammar/option_sets.hpp"
#include "grammar/tables.hpp"
#include "id/typed_id.hpp"

namespace quorl::cli {

namespace grammar {
// The top-level group `candidate` (position 21 of the root): list, compare.
extern const CommandSpec kCandidateCommand;
extern const CommandSpec kCandidateListCommand;
extern const CommandSpec kCandidateCompareCommand;
}  // namespace grammar

struct CandidateListArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kCandidateListCommand;

  std::optional<history::ChangeId> change;
  std::optional<history::ActorId> actor;
  std::optional<CandidateStatusArgument> status;
  PaginationArguments pagination;
  ListProjectionArguments projection;

  static grammar::Read<CandidateListArguments> read(const grammar::Matches& list);
};

struct CandidateCompareArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kCandidateCompareCommand;

  history::ChangeId change;

  static grammar::Read<CandidateCompareArguments> read(const grammar::Matches& compare);
};

}  // namespace quorl::cli
