#include "grammar/commands/operation.hpp"

#include "grammar/value.hpp"

namespace quorl::cli {
namespace grammar {
namespace {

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

constexpr ArgSpec kPreflightArgs[] = {
    option("actor", "actor", "ACTOR", typed<history::ActorId>())
        .as_required()
        .with_help("Registered Actor that scopes the key; Actor bootstrap is repository-scoped and unsupported"),
    option("event_type", "event-type", "EVENT_TYPE", enum_value(kEnum<EventTypeArgument>))
        .as_required()
        .with_help("Actor-scoped semantic effect; actor_registered is rejected"),
    option("idempotency_key", "idempotency-key", "IDEMPOTENCY_KEY", text_value()).as_required(),
    option("request_digest", "request-digest", "REQUEST_DIGEST", typed<RequestDigest>())
        .as_required()
        .with_help("Canonical request digest as exactly 64 lowercase hexadecimal characters"),
};
constexpr ArgSet kPreflightSets[] = {{"Preflight", kPreflightArgs}};

constexpr ArgSpec kRestoreArgs[] = {
    positional("id", "ID", typed<EventId>()).as_required(),
    option("to", "to", "TO", enum_value(kEnum<OperationRestoreTargetArgument>)).as_required(),
};
constexpr ArgSet kRestoreSets[] = {{"Restore", kRestoreArgs}};

constexpr ArgSpec kCompensateArgs[] = {
    positional("id", "ID", typed<EventId>()).as_required(),
    option("actor", "actor", "ACTOR", typed<history::ActorId>()).as_required(),
    option("idempotency_key", "idempotency-key", "IDEMPOTENCY_KEY", text_value()).as_required(),
};
constexpr ArgSet kCompensateSets[] = {{"Compensate", kCompensateArgs}};

}  // namespace

constinit const CommandSpec kOperationLogCommand{
    .name = "log",
    .about = "List authoritative Events as Operations in deterministic causal order",
    .arg_sets = kLogSets,
};

constinit const CommandSpec kOperationShowCommand{
    .name = "show",
    .about = "Show one authoritative Event as a bounded before/effect/after Operation view",
    .arg_sets = kShowSets,
};

constinit const CommandSpec kOperationPreflightCommand{
    .name = "preflight",
    .about = "Inspect one Actor-scoped key and canonical request digest without reserving it",
    .arg_sets = kPreflightSets,
};

constinit const CommandSpec kOperationRestoreCommand{
    .name = "restore",
    .about = "Verify one recorded after-state and repair only its disposable query projection",
    .arg_sets = kRestoreSets,
};

constinit const CommandSpec kOperationCompensateReleaseCommand{
    .name = "release",
    .about = "Release the Lease or Intent Reservation created by the source Operation",
};

namespace {
constexpr const CommandSpec* kCompensateKinds[] = {&kOperationCompensateReleaseCommand};
}  // namespace

constinit const CommandSpec kOperationCompensateCommand{
    .name = "compensate",
    .about = "Publish one typed forward correction linked to a prior Operation",
    .arg_sets = kCompensateSets,
    .subcommands = kCompensateKinds,
    .group = true,
};

namespace {
constexpr const CommandSpec* kOperationSubcommands[] = {&kOperationLogCommand, &kOperationShowCommand,
                                                        &kOperationPreflightCommand, &kOperationRestoreCommand,
                                                        &kOperationCompensateCommand};
}  // namespace

constinit const CommandSpec kOperationCommand{
    .name = "operation",
    .about = "Inspect, preflight, and reconcile authoritative Operations",
    .subcommands = kOperationSubcommands,
    .group = true,
};

}  // namespace grammar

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
  return OperationPreflightArguments{actor, event_type, std::move(key), digest};
}

grammar::Read<OperationRestoreArguments> OperationRestoreArguments::read(const grammar::Matches& restore) {
  auto id = QUORL_TRY(restore.required<EventId>("id"));
  auto to = QUORL_TRY(restore.required<OperationRestoreTargetArgument>("to"));
  return OperationRestoreArguments{id, to};
}

grammar::Read<OperationCompensateReleaseArguments> OperationCompensateReleaseArguments::read(
    const grammar::Matches& release) {
  const grammar::Matches* compensate = release.parent();
  if (compensate == nullptr) return std::unexpected(release.missing("id"));
  auto id = QUORL_TRY(compensate->required<EventId>("id"));
  auto actor = QUORL_TRY(compensate->required<history::ActorId>("actor"));
  auto key = QUORL_TRY(compensate->required<std::string>("idempotency_key"));
  return OperationCompensateReleaseArguments{id, actor, std::move(key)};
}

}  // namespace quorl::cli
