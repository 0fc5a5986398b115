// `intent reserve|release|list|overlaps`: a Run's advisory declaration of the
// work it is about to do, its release, and the reservations and overlaps read
// back.
//
// The operation, summary, targets and tags are texts here and the path scopes
// raw bytes; their rules, and that a reservation declares at least one
// target, scope or tag, are the core's. The lists keep command-line order
// and duplicates.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "grammar/arg_values.hpp"
#include "grammar/enums.hpp"
#include "grammar/matches.hpp"
#include "grammar/option_sets.hpp"
#include "grammar/tables.hpp"
#include "id/typed_id.hpp"

namespace quorl::cli {

namespace grammar {
// The top-level group `intent` (position 16 of the root): reserve, release,
// list, overlaps.
extern const CommandSpec kIntentCommand;
extern const CommandSpec kIntentReserveCommand;
extern const CommandSpec kIntentReleaseCommand;
extern const CommandSpec kIntentListCommand;
extern const CommandSpec kIntentOverlapsCommand;
}  // namespace grammar

struct IntentReserveArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kIntentReserveCommand;

  history::RunId run;
  std::string operation;
  std::string summary;
  std::vector<std::string> target;
  std::vector<std::string> path_scope;  // operating-system bytes
  std::vector<std::string> tag;
  std::string idempotency_key;

  static grammar::Read<IntentReserveArguments> read(const grammar::Matches& reserve);
};

struct IntentReleaseArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kIntentReleaseCommand;

  intent::IntentReservationId id;
  std::string idempotency_key;

  static grammar::Read<IntentReleaseArguments> read(const grammar::Matches& release);
};

struct IntentListArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kIntentListCommand;

  std::optional<history::ActorId> actor;
  std::optional<history::ChangeId> change;
  std::optional<history::RunId> run;
  std::optional<std::string> operation;
  std::optional<IntentReservationStatusArgument> status;
  std::optional<std::string> tag;
  PaginationArguments pagination;

  static grammar::Read<IntentListArguments> read(const grammar::Matches& list);
};

struct IntentOverlapsArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kIntentOverlapsCommand;

  std::optional<intent::IntentReservationId> intent;
  std::optional<history::RunId> run;
  std::optional<history::ChangeId> change;

  static grammar::Read<IntentOverlapsArguments> read(const grammar::Matches& overlaps);
};

}  // namespace quorl::cli
