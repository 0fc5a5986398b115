// Human text of Actors, Changes and Runs: the shows, one line per row of the
// full lists, and one line per row of the summary lists.
//
// Every text an Actor wrote (types, names, intents, reasons) goes through
// quote_metadata, so a record can neither break a line nor reorder what a
// reader sees; absent values print as null. Pure functions; none fails.
#pragma once

#include <string>

#include "ledger/views/actor_change_run.hpp"

namespace quorl::cli {

// "Actor {id}\ntype: {}\nname: {}\nsystem: {}\nmodel: {}\nprincipal: {}\n
//  registered: {time}\nregistration event: {id}".
std::string display_actor(const ledger::ActorView& view);

// "Change {id}\nstatus: {}\ncreator: {}\ncreated: {}\ncreation event: {}\n
//  intent: {}\ndecided: {}\ndecision event: {}\ndecision actor: {}\n
//  accepted candidate: {}\nsuccessor change: {}\ndecision reason: {}".
std::string display_change(const ledger::ChangeView& view);
// "{id} | {status} | {intent quoted}".
std::string display_change_summary(const ledger::ChangeView& view);
// The same line with the intent's preview.
std::string display_change_projection_summary(const ledger::ChangeSummaryView& view);

// "Run {id}\nstatus: {}\nmode: {}\ncandidate: {}\nchange: {}\nactor: {}\n
//  base checkpoint: {}\nresult checkpoint: {}\nreason: {}\nstarted: {}\n
//  finished: {}\nstart event: {}\nterminal event: {}".
std::string display_run(const ledger::RunView& view);
// "{id} | {status} | {mode} | candidate={} | change={} | actor={} |
//  result={} | reason={quoted}".
std::string display_run_summary(const ledger::RunView& view);
// The same line with the reason's preview, quoted as well.
std::string display_run_projection_summary(const ledger::RunSummaryView& view);

}  // namespace quorl::cli
