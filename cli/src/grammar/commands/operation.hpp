// `operation log`, `operation show`, `operation preflight`, `operation
// restore` and `operation compensate ... release | revert-accepted`:
// history read as the Operations that recorded it, one Actor-scoped key
// inspected without reserving it, and the repairs of one recorded Operation.
//
// The log's --limit takes the whole u16 range here; only 1 to 1000 is
// served, and that refusal is the log's own when the command runs. The
// preflight takes the token actor_registered like any other: its refusal is
// made when the command runs, with details the grammar could not give.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "grammar/arg_values.hpp"
#include "grammar/enums.hpp"
#include "grammar/matches.hpp"
#include "grammar/tables.hpp"
#include "id/typed_id.hpp"

namespace quorl::cli {

namespace grammar {
// The top-level group `operation` (position 8 of the root).
extern const CommandSpec kOperationCommand;
// Its subcommands.
extern const CommandSpec kOperationLogCommand;
extern const CommandSpec kOperationShowCommand;
extern const CommandSpec kOperationPreflightCommand;
// Restore and compensation: `compensate` holds the source and the request
// and demands its kind, `release` or `revert-accepted`.
extern const CommandSpec kOperationRestoreCommand;
extern const CommandSpec kOperationCompensateCommand;
extern const CommandSpec kOperationCompensateReleaseCommand;
extern const CommandSpec kOperationCompensateRevertAcceptedCommand;
}  // namespace grammar

struct OperationLogArguments {
  // The grammar table these arguments are read from.
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kOperationLogCommand;

  std::optional<history::ActorId> actor;
  std::optional<EventTypeArgument> event_type;
  std::optional<OperationGenerationArgument> generation;
  std::optional<EventId> after;
  std::uint16_t limit = 0;  // always read: the grammar defaults it to 100

  static grammar::Read<OperationLogArguments> read(const grammar::Matches& log);

  friend bool operator==(const OperationLogArguments&, const OperationLogArguments&) = default;
};

struct OperationShowArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kOperationShowCommand;

  EventId id;

  static grammar::Read<OperationShowArguments> read(const grammar::Matches& show);

  friend bool operator==(const OperationShowArguments&, const OperationShowArguments&) = default;
};

struct OperationPreflightArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kOperationPreflightCommand;

  history::ActorId actor;
  EventTypeArgument event_type = EventTypeArgument::ChangeCreated;
  std::string idempotency_key;
  RequestDigest request_digest{};

  static grammar::Read<OperationPreflightArguments> read(const grammar::Matches& preflight);

  friend bool operator==(const OperationPreflightArguments&, const OperationPreflightArguments&) = default;
};

struct OperationRestoreArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kOperationRestoreCommand;

  EventId id;
  OperationRestoreTargetArgument to = OperationRestoreTargetArgument::After;

  static grammar::Read<OperationRestoreArguments> read(const grammar::Matches& restore);

  friend bool operator==(const OperationRestoreArguments&, const OperationRestoreArguments&) = default;
};

// `operation compensate ID --actor A --idempotency-key K release`: the
// source and the request are given to `compensate`, before the kind word.
struct OperationCompensateReleaseArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kOperationCompensateReleaseCommand;

  EventId id;
  history::ActorId actor;
  std::string idempotency_key;

  // Reads the leaf `release`, whose values stand on its parent `compensate`.
  static grammar::Read<OperationCompensateReleaseArguments> read(const grammar::Matches& release);

  friend bool operator==(const OperationCompensateReleaseArguments&,
                         const OperationCompensateReleaseArguments&) = default;
};

// `operation compensate ID --actor A --idempotency-key K revert-accepted
// --change C --expected-main-event E [--mode M]`: the source, Actor and key
// stand on `compensate`; what the new revert Run needs stands on the kind.
struct OperationCompensateRevertAcceptedArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kOperationCompensateRevertAcceptedCommand;

  EventId id;
  history::ActorId actor;
  std::string idempotency_key;
  history::ChangeId change;
  EventId expected_main_event;
  RunModeArgument mode = RunModeArgument::Normal;  // always read: the grammar defaults it

  static grammar::Read<OperationCompensateRevertAcceptedArguments> read(const grammar::Matches& revert);

  friend bool operator==(const OperationCompensateRevertAcceptedArguments&,
                         const OperationCompensateRevertAcceptedArguments&) = default;
};

}  // namespace quorl::cli
