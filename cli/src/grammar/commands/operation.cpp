/*
 * Declares a two-level command tree and reads each leaf's matches into its own struct. Most leaves
 * hold their own arguments, but the two kinds under compensate share the source ID, Actor and key,
 * which are matched on compensate itself. Their read methods therefore go through read_compensate,
 * which climbs from the leaf to its parent, before taking anything the leaf holds. Values are
 * looked up by the id strings in the tables, so table and read method must change together.
 */
#include "grammar/commands/operation.hpp"

#include "grammar/idempotency_key.hpp"
#include "grammar/value.hpp"

namespace quorl::cli {
namespace grammar {
namespace operation_tables {

// Unlike the top-level log command, this one does not use the shared pagination set: after and
// limit are declared here, and there is no order option.
constexpr ArgSpec kLogArgs[] = {
    option("actor", "actor", "ACTOR", typed<history::ActorId>()),
    option("event_type", "event-type", "EVENT_TYPE", enum_value(kEnum<EventTypeArgument>)),
    option("generation", "generation", "GENERATION", enum_value(kEnum<OperationGenerationArgument>)),
    option("after", "after", "AFTER", typed<EventId>()).with_help("Continue strictly after this Operation Event"),
    option("limit", "limit", "LIMIT", u16_value()).with_default("100"),
};
constexpr ArgSet kLogSets[] = {{"Log", kLogArgs}};

constexpr ArgSpec kShowArgs[] = {
    positional("id", "ID", typed<EventId>()).as_required(),
};
constexpr ArgSet kShowSets[] = {{"Show", kShowArgs}};

// All four arguments are required and none has a default, so the ChangeCreated and zeroed digest
// that the struct starts with never stand in for a value the user left out.
constexpr ArgSpec kPreflightArgs[] = {
    option("actor", "actor", "ACTOR", typed<history::ActorId>())
        .as_required()
        .with_help("Registered Actor that scopes the key; Actor bootstrap is repository-scoped and unsupported"),
    option("event_type", "event-type", "EVENT_TYPE", enum_value(kEnum<EventTypeArgument>))
        .as_required()
        .with_help("Actor-scoped semantic effect; actor_registered is rejected"),
    kIdempotencyKeyArg.as_required(),
    option("request_digest", "request-digest", "REQUEST_DIGEST", typed<RequestDigest>())
        .as_required()
        .with_help("Canonical request digest as exactly 64 lowercase hexadecimal characters"),
};
constexpr ArgSet kPreflightSets[] = {{"Preflight", kPreflightArgs}};

// The target has no default although the struct's field starts as After, so the user must always
// name it.
constexpr ArgSpec kRestoreArgs[] = {
    positional("id", "ID", typed<EventId>()).as_required(),
    option("to", "to", "TO", enum_value(kEnum<OperationRestoreTargetArgument>)).as_required(),
};
constexpr ArgSet kRestoreSets[] = {{"Restore", kRestoreArgs}};

// These arguments serve both kinds. One added here must also be carried through CompensateValues,
// read_compensate and the structs of the kinds that need it.
constexpr ArgSpec kCompensateArgs[] = {
    positional("id", "ID", typed<EventId>()).as_required(),
    option("actor", "actor", "ACTOR", typed<history::ActorId>()).as_required(),
    kIdempotencyKeyArg.as_required(),
};
constexpr ArgSet kCompensateSets[] = {{"Compensate", kCompensateArgs}};

// The expected main event is a second EventId, separate from the source ID given to compensate.
// With only the two required options, mode is read from the default "normal".
constexpr ArgSpec kRevertAcceptedArgs[] = {
    option("change", "change", "CHANGE", typed<history::ChangeId>()).as_required(),
    option("expected_main_event", "expected-main-event", "EXPECTED_MAIN_EVENT", typed<EventId>()).as_required(),
    option("mode", "mode", "MODE", enum_value(kEnum<RunModeArgument>)).with_default("normal"),
};
constexpr ArgSet kRevertAcceptedSets[] = {{"RevertAccepted", kRevertAcceptedArgs}};

}  // namespace operation_tables

// For this and the other commands, constinit makes the compiler reject any initializer that would
// have to run at startup, so the tables do not depend on the order in which source files are
// initialized.
constinit const CommandSpec kOperationLogCommand{
    .name = "log",
    .about = "List authoritative Events as Operations in deterministic causal order",
    .arg_sets = operation_tables::kLogSets,
};

constinit const CommandSpec kOperationShowCommand{
    .name = "show",
    .about = "Show one authoritative Event as a bounded before/effect/after Operation view",
    .arg_sets = operation_tables::kShowSets,
};

constinit const CommandSpec kOperationPreflightCommand{
    .name = "preflight",
    .about = "Inspect one Actor-scoped key and canonical request digest without reserving it",
    .arg_sets = operation_tables::kPreflightSets,
};

constinit const CommandSpec kOperationRestoreCommand{
    .name = "restore",
    .about = "Verify one recorded after-state and repair only its disposable query projection",
    .arg_sets = operation_tables::kRestoreSets,
};

// There is no argument set because everything release needs is given to compensate.
constinit const CommandSpec kOperationCompensateReleaseCommand{
    .name = "release",
    .about = "Release the Lease or Intent Reservation created by the source Operation",
};

constinit const CommandSpec kOperationCompensateRevertAcceptedCommand{
    .name = "revert-accepted",
    .about = "Start a new Revert Integration Run for one accepted transition",
    .arg_sets = operation_tables::kRevertAcceptedSets,
};

namespace operation_tables {
// Each kind listed here is expected to get its source, Actor and key through read_compensate.
constexpr const CommandSpec* kCompensateKinds[] = {&kOperationCompensateReleaseCommand,
                                                   &kOperationCompensateRevertAcceptedCommand};
}  // namespace operation_tables

// This is the one group here that sets both arg_sets and subcommands, so its matches carry values
// of their own as well as leading to a kind.
constinit const CommandSpec kOperationCompensateCommand{
    .name = "compensate",
    .about = "Publish one typed forward correction linked to a prior Operation",
    .arg_sets = operation_tables::kCompensateSets,
    .subcommands = operation_tables::kCompensateKinds,
    .group = true,
};

namespace operation_tables {
constexpr const CommandSpec* kOperationSubcommands[] = {&kOperationLogCommand, &kOperationShowCommand,
                                                        &kOperationPreflightCommand, &kOperationRestoreCommand,
                                                        &kOperationCompensateCommand};
}  // namespace operation_tables

constinit const CommandSpec kOperationCommand{
    .name = "operation",
    .about = "Inspect, preflight, and reconcile authoritative Operations",
    .subcommands = operation_tables::kOperationSubcommands,
    .group = true,
};

}  // namespace grammar

// The three filters and the starting Event stay empty when not given; limit always has a value,
// 100 unless the user sets another.
grammar::Read<OperationLogArguments> OperationLogArguments::read(const grammar::Matches& log) {
  OperationLogArguments out;
  out.actor = log.optional<history::ActorId>("actor");
  out.event_type = log.optional<EventTypeArgument>("event_type");
  out.generation = log.optional<OperationGenerationArgument>("generation");
  out.after = log.optional<EventId>("after");
  out.limit = QUORL_TRY(log.required<std::uint16_t>("limit"));
  return out;
}

grammar::Read<OperationShowArguments> OperationShowArguments::read(const grammar::Matches& show) {
  return OperationShowArguments{QUORL_TRY(show.required<EventId>("id"))};
}

grammar::Read<OperationPreflightArguments> OperationPreflightArguments::read(const grammar::Matches& preflight) {
  auto actor = QUORL_TRY(preflight.required<history::ActorId>("actor"));
  auto event_type = QUORL_TRY(preflight.required<EventTypeArgument>("event_type"));
  auto key = QUORL_TRY(preflight.required<std::string>("idempotency_key"));
  auto digest = QUORL_TRY(preflight.required<RequestDigest>("request_digest"));
  // The order must be that of the struct's fields, since the values are assigned by position; the
  // key is moved because it is a string of any length.
  return OperationPreflightArguments{actor, event_type, std::move(key), digest};
}

grammar::Read<OperationRestoreArguments> OperationRestoreArguments::read(const grammar::Matches& restore) {
  auto id = QUORL_TRY(restore.required<EventId>("id"));
  auto to = QUORL_TRY(restore.required<OperationRestoreTargetArgument>("to"));
  return OperationRestoreArguments{id, to};
}

namespace {

// What `compensate` holds for either kind: the source, the Actor, the key.
struct CompensateValues {
  EventId id;
  history::ActorId actor;
  std::string idempotency_key;
};

// Takes the matches of the kind, not of compensate, and returns the shared values or the first
// error met, in the order id, actor, key.
grammar::Read<CompensateValues> read_compensate(const grammar::Matches& kind) {
  // Asking the kind itself for these ids would not work, as its own table does not declare them.
  const grammar::Matches* compensate = kind.parent();
  // A kind matched through compensate has a parent. If there is none, the result is a missing "id"
  // error, and the null pointer is not followed.
  if (compensate == nullptr) return std::unexpected(kind.missing("id"));
  auto id = QUORL_TRY(compensate->required<EventId>("id"));
  auto actor = QUORL_TRY(compensate->required<history::ActorId>("actor"));
  auto key = QUORL_TRY(compensate->required<std::string>("idempotency_key"));
  return CompensateValues{id, actor, std::move(key)};
}

}  // namespace

grammar::Read<OperationCompensateReleaseArguments> OperationCompensateReleaseArguments::read(
    const grammar::Matches& release) {
  // Nothing is read from release itself, so any failure here comes from the values on compensate.
  CompensateValues values = QUORL_TRY(read_compensate(release));
  return OperationCompensateReleaseArguments{values.id, values.actor, std::move(values.idempotency_key)};
}

grammar::Read<OperationCompensateRevertAcceptedArguments> OperationCompensateRevertAcceptedArguments::read(
    const grammar::Matches& revert) {
  // The shared values are read first, so an error in them is reported before one in the options of
  // revert-accepted.
  CompensateValues values = QUORL_TRY(read_compensate(revert));
  auto change = QUORL_TRY(revert.required<history::ChangeId>("change"));
  auto expected = QUORL_TRY(revert.required<EventId>("expected_main_event"));
  // The table's default guarantees a value when --mode is not given, which is why it can be read
  // as required.
  auto mode = QUORL_TRY(revert.required<RunModeArgument>("mode"));
  // The source ID and the expected main event are both EventId, so exchanging them would compile
  // and silently name the wrong Event; keep the order of the struct's fields.
  return OperationCompensateRevertAcceptedArguments{
      values.id, values.actor, std::move(values.idempotency_key), change, expected, mode};
}

}  // namespace quorl::cli
