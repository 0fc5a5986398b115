// The intent commands: their arms and entries.
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/intent.hpp"

namespace quorl::cli {

// Reserves the work for the Run, each --path-scope read as a scope pattern
// first (the first refused one ends the command before anything is read).
// The document is the outcome {"overlaps", "reservation"} with
// "operation_id" and "replayed"; the human text is the reservation's ID,
// after one warning line per overlap on standard error.
ArmResult run_intent_reserve(const IntentReserveArguments& args, const GlobalOptions& globals);

// Releases the reservation; the document is its view with "operation_id" and
// "replayed", the human text its ID.
ArmResult run_intent_release(const IntentReleaseArguments& args, const GlobalOptions& globals);

// Reservations in list order, filtered, paged when --count, --limit or
// --offset is given; one display_intent_reservation_summary line each.
ArmResult run_intent_list(const IntentListArguments& args, const GlobalOptions& globals);

// Every overlapping pair of active reservations, narrowed by the options;
// one display_intent_overlap_summary line each. Never paged.
ArmResult run_intent_overlaps(const IntentOverlapsArguments& args, const GlobalOptions& globals);

inline constexpr CommandEntry kIntentEntries[] = {
    command_entry<&run_intent_reserve>("intent.reserve"),
    command_entry<&run_intent_release>("intent.release"),
    command_entry<&run_intent_list>("intent.list"),
    command_entry<&run_intent_overlaps>("intent.overlaps"),
};
inline constexpr CommandGroup kIntentGroup{&grammar::kIntentCommand, kIntentEntries};

}  // namespace quorl::cli
