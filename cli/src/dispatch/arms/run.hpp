// The run commands: their arms and entries.
#pragma once

#include "dispatch/arms/entry.hpp"
#include "dispatch/arms/run_context.hpp"
#include "dispatch/arms/run_drift.hpp"
#include "grammar/commands/run.hpp"
#include "history/common.hpp"

namespace quorl::cli {

// Starts a Run from its explicit base Checkpoint; the document is the Run's
// view right after its start with "operation_id" and "replayed", the human
// text its ID.
ArmResult run_run_start(const RunStartArguments& args, const GlobalOptions& globals);

// One Run; RUN_NOT_FOUND otherwise. The human text is display_run.
ArmResult run_run_show(const RunShowArguments& args, const GlobalOptions& globals);

// Runs in start order (newest first with --order newest-first), filtered by
// Change, Actor, status and mode, full views or summary rows, paged when
// --count, --limit or --offset is given. No summary expansion exists.
ArmResult run_run_list(const RunListArguments& args, const GlobalOptions& globals);

// The terminal Event of an active Run: completed (as a Candidate with
// --candidate) or failed. Documented as run_run_start.
ArmResult run_run_complete(const RunCompleteArguments& args, const GlobalOptions& globals);
ArmResult run_run_fail(const RunFailArguments& args, const GlobalOptions& globals);

// The Run mode a `--mode` argument names; every command that starts a Run
// reads it through this.
history::RunMode run_mode(RunModeArgument mode);

inline constexpr CommandEntry kRunEntries[] = {
    command_entry<&run_run_start>("run.start"),
    command_entry<&run_run_show>("run.show"),
    command_entry<&run_run_list>("run.list"),
    command_entry<&run_run_context>("run.context"),
    command_entry<&run_run_drift>("run.drift"),
    command_entry<&run_run_complete>("run.complete"),
    command_entry<&run_run_fail>("run.fail"),
};
inline constexpr CommandGroup kRunGroup{&grammar::kRunCommand, kRunEntries};

}  // namespace quorl::cli
