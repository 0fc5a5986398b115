// The capture-policy commands: their arm and entry.
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/capture_policy.hpp"

namespace quorl::cli {

// Reads the Capture Policy, then checks every --path in the order given
// (the first invalid one fails the command and nothing is rendered); the
// document is capture_policy_json, the human text display_capture_policy.
ArmResult run_capture_policy_show(const CapturePolicyShowArguments& args, const GlobalOptions& globals);

inline constexpr CommandEntry kCapturePolicyEntries[] = {
    command_entry<&run_capture_policy_show>("capture-policy.show"),
};
inline constexpr CommandGroup kCapturePolicyGroup{&grammar::kCapturePolicyCommand, kCapturePolicyEntries};

}  // namespace quorl::cli
