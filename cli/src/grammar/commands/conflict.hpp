// The conflict commands of Integration Runs: `conflict-set show|list`, the
// immutable Conflict Sets an application produced, and
// `conflict-resolution resolve|list`, the explicit declarations that settle
// them and the reusable records they leave.
//
// The grammar opens no repository. Each --resolution value stays the text it
// was given, in command-line order, duplicates included, none parsed here:
// reading the declarations and judging them against the Run's Conflict Set
// happen when the command runs (args/conflict_resolutions.hpp).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "grammar/arg_values.hpp"
#include "grammar/matches.hpp"
#include "grammar/option_sets.hpp"
#include "grammar/tables.hpp"
#include "id/typed_id.hpp"
#include "integration/ids.hpp"

namespace quorl::cli {

namespace grammar {
// The top-level groups `conflict-set` (position 27 of the root) and
// `conflict-resolution` (28).
extern const CommandSpec kConflictSetCommand;
extern const CommandSpec kConflictSetShowCommand;
extern const CommandSpec kConflictSetListCommand;
extern const CommandSpec kConflictResolutionCommand;
extern const CommandSpec kConflictResolutionResolveCommand;
extern const CommandSpec kConflictResolutionListCommand;
}  // namespace grammar

struct ConflictSetShowArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kConflictSetShowCommand;

  integration::ConflictSetId id;

  static grammar::Read<ConflictSetShowArguments> read(const grammar::Matches& show);

  friend bool operator==(const ConflictSetShowArguments&, const ConflictSetShowArguments&) = default;
};

struct ConflictSetListArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kConflictSetListCommand;

  std::optional<history::RunId> run;
  bool unresolved_only = false;
  PaginationArguments pagination;
  ListProjectionArguments projection;

  static grammar::Read<ConflictSetListArguments> read(const grammar::Matches& list);
};

struct ConflictResolutionResolveArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kConflictResolutionResolveCommand;

  history::RunId run;
  history::ActorId actor;
  std::vector<std::string> resolution;  // at least one JSON text, command-line order
  std::string idempotency_key;

  static grammar::Read<ConflictResolutionResolveArguments> read(const grammar::Matches& resolve);

  friend bool operator==(const ConflictResolutionResolveArguments&,
                         const ConflictResolutionResolveArguments&) = default;
};

struct ConflictResolutionListArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kConflictResolutionListCommand;

  std::optional<history::RunId> run;
  std::optional<integration::ConflictSetId> conflict_set;
  std::optional<history::ActorId> actor;
  PaginationArguments pagination;
  ListProjectionArguments projection;

  static grammar::Read<ConflictResolutionListArguments> read(const grammar::Matches& list);
};

}  // namespace quorl::cli
