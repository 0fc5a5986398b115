/*
 * Defines the `working-copy` group: attach, status, sync and recover, each with a reader that
 * turns matches into its argument struct. Attach and sync take an Actor and an idempotency key,
 * recover is keyed by the operation it expects, and status takes no arguments. The readers only
 * move values across; the state of the working copy is not looked at here.
 */
#include "grammar/commands/working_copy.hpp"

#include "grammar/idempotency_key.hpp"
#include "grammar/value.hpp"

namespace quorl::cli {
namespace grammar {
namespace working_copy_tables {

// The expected main Event may be omitted here because the Checkpoint is the required baseline. In
// kSyncArgs it is required, as sync has no Checkpoint option and the Event is what names its
// target.
constexpr ArgSpec kAttachArgs[] = {
    option("actor", "actor", "ACTOR", typed<history::ActorId>()).as_required(),
    kIdempotencyKeyArg.as_required(),
    option("checkpoint", "checkpoint", "CHECKPOINT", typed<CheckpointId>()).as_required(),
    option("expected_main_event", "expected-main-event", "EXPECTED_MAIN_EVENT", typed<EventId>())
        .with_help("Optionally bind the baseline to the exact current canonical-main update Event"),
};
constexpr ArgSet kAttachSets[] = {{"Attach", kAttachArgs}};

constexpr ArgSpec kSyncArgs[] = {
    option("actor", "actor", "ACTOR", typed<history::ActorId>()).as_required(),
    kIdempotencyKeyArg.as_required(),
    option("expected_main_event", "expected-main-event", "EXPECTED_MAIN_EVENT", typed<EventId>()).as_required(),
};
constexpr ArgSet kSyncSets[] = {{"Sync", kSyncArgs}};

// kept_text makes the match hold the text instead of a typed id, so read() has to fetch a
// std::string and convert it itself. Changing this to typed() means changing that lookup too.
constexpr ArgSpec kRecoverArgs[] = {
    option("expected_operation", "expected-operation", "EXPECTED_OPERATION",
           kept_text<working_copy::WorkingCopyOperationId>())
        .as_required(),
};
constexpr ArgSet kRecoverSets[] = {{"Recover", kRecoverArgs}};

}  // namespace working_copy_tables

constinit const CommandSpec kWorkingCopyAttachCommand{
    .name = "attach",
    .about = "Register the exact current root at one explicit Checkpoint",
    .arg_sets = working_copy_tables::kAttachSets,
};

// No arg_sets are given, so the spec keeps the default for that member and the leaf declares no
// arguments.
constinit const CommandSpec kWorkingCopyStatusCommand{
    .name = "status",
    .about = "Inspect source, canonical, foreign-mount, and recovery state without publishing",
};

constinit const CommandSpec kWorkingCopySyncCommand{
    .name = "sync",
    .about = "Synchronize the clean registered root to the explicitly observed current main Event",
    .arg_sets = working_copy_tables::kSyncSets,
};

constinit const CommandSpec kWorkingCopyRecoverCommand{
    .name = "recover",
    .about = "Resume or finish exactly one durable working-copy operation",
    .arg_sets = working_copy_tables::kRecoverSets,
};

namespace working_copy_tables {
// One entry per operation on the working copy, in the order of the group's
// help; each joins with its grammar table and its arm.
constexpr const CommandSpec* kWorkingCopySubcommands[] = {&kWorkingCopyAttachCommand, &kWorkingCopyStatusCommand,
                                                          &kWorkingCopySyncCommand, &kWorkingCopyRecoverCommand};
}  // namespace working_copy_tables

constinit const CommandSpec kWorkingCopyCommand{
    .name = "working-copy",
    .about = "Attach, inspect, synchronize, and recover the repository-root working copy",
    .subcommands = working_copy_tables::kWorkingCopySubcommands,
    .group = true,
};

}  // namespace grammar

grammar::Read<WorkingCopyAttachArguments> WorkingCopyAttachArguments::read(const grammar::Matches& attach) {
  auto actor = QUORL_TRY(attach.required<history::ActorId>("actor"));
  auto key = QUORL_TRY(attach.required<std::string>("idempotency_key"));
  auto checkpoint = QUORL_TRY(attach.required<CheckpointId>("checkpoint"));
  // The key comes second here, not last as in TagCreateArguments, because the braces follow this
  // struct's member order. The expected Event is passed as an optional, empty when the option was
  // not given.
  return WorkingCopyAttachArguments{actor, std::move(key), checkpoint,
                                    attach.optional<EventId>("expected_main_event")};
}

// The matches go unnamed because there is nothing to look up; the parameter stays so that this
// reader has the same signature as the others.
grammar::Read<WorkingCopyStatusArguments> WorkingCopyStatusArguments::read(const grammar::Matches&) {
  return WorkingCopyStatusArguments{};
}

grammar::Read<WorkingCopySyncArguments> WorkingCopySyncArguments::read(const grammar::Matches& sync) {
  auto actor = QUORL_TRY(sync.required<history::ActorId>("actor"));
  auto key = QUORL_TRY(sync.required<std::string>("idempotency_key"));
  auto expected = QUORL_TRY(sync.required<EventId>("expected_main_event"));
  return WorkingCopySyncArguments{actor, std::move(key), expected};
}

grammar::Read<WorkingCopyRecoverArguments> WorkingCopyRecoverArguments::read(const grammar::Matches& recover) {
  const auto text = QUORL_TRY(recover.required<std::string>("expected_operation"));
  // The type argument must be the one given to kept_text in kRecoverArgs, so that the text is
  // converted to the same kind of id it was declared as.
  return WorkingCopyRecoverArguments{grammar::kept_text_as<working_copy::WorkingCopyOperationId>(text)};
}

}  // namespace quorl::cli
