// `selection show|list`: the authoritative acceptances of Candidates read
// back. A Selection has no identifier of its own; it is named by the ID of
// its acceptance Event. Whether an Event ID names a Selection is the query's
// question, not the grammar's.
#pragma once

#include <optional>

#include "grammar/arg_values.hpp"
#include "grammar/enums.hpp"
#include "grammar/matches.hpp"
#include "grammar/option_sets.hpp"
#include "grammar/tables.hpp"
#include "id/typed_id.hpp"

namespace quorl::cli {

namespace grammar {
// The top-level group `selection` (position 20 of the root): show, list.
extern const CommandSpec kSelectionCommand;
extern const CommandSpec kSelectionShowCommand;
extern const CommandSpec kSelectionListCommand;
}  // namespace grammar

struct SelectionShowArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kSelectionShowCommand;

  EventId id;  // the acceptance Event

  static grammar::Read<SelectionShowArguments> read(const grammar::Matches& show);
};

struct SelectionListArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kSelectionListCommand;

  std::optional<history::ChangeId> change;
  std::optional<history::RunId> candidate;  // the selected Candidate's Run
  std::optional<history::ActorId> actor;    // the deciding Actor
  ListOrderArgument order = ListOrderArgument::OldestFirst;
  PaginationArguments pagination;
  ListProjectionArguments projection;

  static grammar::Read<SelectionListArguments> read(const grammar::Matches& list);
};

}  // namespace quorl::cli
