/*
 * Declares the `run context` leaf and copies its matches into RunContextArguments. The table
 * carries the rules between options, so read() does no cross-checking and simply takes over
 * whichever subject was given. Options with a default are read as required values, while the rest
 * stay optional or become lists.
 */
#include "grammar/commands/run_context.hpp"

#include "grammar/value.hpp"

namespace quorl::cli {
namespace grammar {
namespace run_context_tables {

// Conflicts and requirements name ids, separated by spaces, not option spellings. The three
// prospective options each require the other two: `--change C --actor A` is refused for want of
// base_checkpoint. Since these rules hang on options that are present, naming no subject triggers
// none of them.
constexpr ArgSpec kContextArgs[] = {
    option("run", "run", "RUN", typed<history::RunId>()).with_conflicts("change actor base_checkpoint"),
    option("change", "change", "CHANGE", typed<history::ChangeId>())
        .with_conflicts("run")
        .with_requirements("actor base_checkpoint"),
    option("actor", "actor", "ACTOR", typed<history::ActorId>())
        .with_conflicts("run")
        .with_requirements("change base_checkpoint"),
    option("base_checkpoint", "base-checkpoint", "BASE_CHECKPOINT", typed<CheckpointId>())
        .with_conflicts("run")
        .with_requirements("change actor"),
    option("operation", "operation", "OPERATION", text_value()),
    repeated("target", "target", "TARGET", text_value()),
    repeated("path_scope", "path-scope", "SCOPE", os_string_value()),
    repeated("tag", "tag", "TAG", text_value()),
    option("attempt_limit", "attempt-limit", "ATTEMPT_LIMIT", u16_value()).with_default("20"),
    option("overlap_limit", "overlap-limit", "OVERLAP_LIMIT", u16_value()).with_default("50"),
    option("document_version", "document-version", "DOCUMENT_VERSION", unsigned_value(1, 3))
        .with_default("3")
        .with_help("Select the stable Run-context document contract"),
    option("detail", "detail", "DETAIL", enum_value(kEnum<ListDetailArgument>))
        .with_help("Select compact Run summaries or exact full Run records (v2/v3)"),
    repeated("expand", "expand", "EXPAND", enum_value(kEnum<RunContextExpansionArgument>))
        .comma_separated()
        .with_help("Expand optional related records in v2/v3; repeat or comma-separate values"),
};
constexpr ArgSet kContextSets[] = {{"Context", kContextArgs}};

}  // namespace run_context_tables

constinit const CommandSpec kRunContextCommand{
    .name = "context",
    .about = "Return a bounded machine handoff for an existing or prospective Run",
    .arg_sets = run_context_tables::kContextSets,
};

}  // namespace grammar

grammar::Read<RunContextArguments> RunContextArguments::read(const grammar::Matches& context) {
  // The struct's initial limits 20 and 50 and version 3 repeat the table's defaults, but read()
  // overwrites them; a changed default has to be changed in both places to stay consistent.
  RunContextArguments out;
  out.run = context.optional<history::RunId>("run");
  out.change = context.optional<history::ChangeId>("change");
  out.actor = context.optional<history::ActorId>("actor");
  out.base_checkpoint = context.optional<CheckpointId>("base_checkpoint");
  out.operation = context.optional<std::string>("operation");
  out.target = context.list<std::string>("target");
  out.path_scope = context.list<std::string>("path_scope");
  out.tag = context.list<std::string>("tag");
  out.attempt_limit = QUORL_TRY(context.required<std::uint16_t>("attempt_limit"));
  out.overlap_limit = QUORL_TRY(context.required<std::uint16_t>("overlap_limit"));
  out.document_version = QUORL_TRY(context.required<std::uint16_t>("document_version"));
  // Detail has no default, so a command can tell an omitted --detail from an explicit choice.
  out.detail = context.optional<ListDetailArgument>("detail");
  // `--expand candidate,evidence` gives two entries, as repeating the option does, whereas `--tag
  // a,b` stays the single text `a,b`.
  out.expand = context.list<RunContextExpansionArgument>("expand");
  return out;
}

}  // namespace quorl::cli
