// The commands that start and follow Integration Runs: the group
// `integration` (start, apply, show, list) and the leaves `transplant` and
// `revert`, which start an Integration Run of another operation.
//
// An Integration Run is a Run, named by its Run ID, and so are the
// Candidates it composes. The destination is always canonical `main`, named
// only through the compare-and-swap guard --expected-main-event. The grammar
// opens no repository: whether the Candidates exist, belong to the Change
// and are undecided, whether an Event is an acceptance and whether `main`
// still stands at the expected Event are the core's questions.
//
// --source-candidate (alias --candidate) of `integration start` keeps every
// occurrence under either name in command-line order, duplicates included;
// the core judges repeats and the number of sources. --mode always holds a
// value ("normal" by default).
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
// The top-level group `integration` (position 24 of the root).
extern const CommandSpec kIntegrationCommand;
extern const CommandSpec kIntegrationStartCommand;
extern const CommandSpec kIntegrationApplyCommand;
extern const CommandSpec kIntegrationShowCommand;
extern const CommandSpec kIntegrationListCommand;
// The top-level leaves `transplant` (position 25) and `revert` (26).
extern const CommandSpec kTransplantCommand;
extern const CommandSpec kRevertCommand;
}  // namespace grammar

struct IntegrationStartArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kIntegrationStartCommand;

  history::ChangeId change;
  history::ActorId actor;
  EventId expected_main_event;
  std::vector<history::RunId> source_candidate;  // at least one, command-line order
  RunModeArgument mode = RunModeArgument::Normal;
  std::string idempotency_key;

  static grammar::Read<IntegrationStartArguments> read(const grammar::Matches& start);

  friend bool operator==(const IntegrationStartArguments&, const IntegrationStartArguments&) = default;
};

struct IntegrationApplyArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kIntegrationApplyCommand;

  history::RunId id;
  std::string idempotency_key;

  static grammar::Read<IntegrationApplyArguments> read(const grammar::Matches& apply);

  friend bool operator==(const IntegrationApplyArguments&, const IntegrationApplyArguments&) = default;
};

struct IntegrationShowArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kIntegrationShowCommand;

  history::RunId id;

  static grammar::Read<IntegrationShowArguments> read(const grammar::Matches& show);

  friend bool operator==(const IntegrationShowArguments&, const IntegrationShowArguments&) = default;
};

struct IntegrationListArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kIntegrationListCommand;

  std::optional<history::ChangeId> change;
  std::optional<history::ActorId> actor;
  std::optional<IntegrationOperationArgument> operation;
  std::optional<IntegrationStateArgument> state;
  PaginationArguments pagination;
  ListProjectionArguments projection;

  static grammar::Read<IntegrationListArguments> read(const grammar::Matches& list);
};

struct TransplantArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kTransplantCommand;

  history::ChangeId change;
  history::ActorId actor;
  EventId expected_main_event;
  history::RunId source_candidate;
  RunModeArgument mode = RunModeArgument::Normal;
  std::string idempotency_key;

  static grammar::Read<TransplantArguments> read(const grammar::Matches& transplant);

  friend bool operator==(const TransplantArguments&, const TransplantArguments&) = default;
};

struct RevertArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kRevertCommand;

  history::ChangeId change;
  history::ActorId actor;
  EventId expected_main_event;
  EventId source_acceptance_event;
  RunModeArgument mode = RunModeArgument::Normal;
  std::string idempotency_key;

  static grammar::Read<RevertArguments> read(const grammar::Matches& revert);

  friend bool operator==(const RevertArguments&, const RevertArguments&) = default;
};

}  // namespace quorl::cli
