/*
 * Starts the inspector for the `lens` command and turns a failed discovery or launch into a report
 * under the command's identity and exit status 1. Control runs straight down: read the arguments
 * again from the parse, find the repository, hand a request to the launcher.
 */
#include "dispatch/arms/lens.hpp"

#include <nlohmann/json.hpp>

#include "args/repository.hpp"
#include "lens/launch.hpp"

namespace quorl::cli {

ArmResult run_lens(const LensArguments&, const GlobalOptions&) {
  fatal_internal_error("Lens is dispatched before ordinary command output");
}

int launch_lens(const grammar::ParsedCommandLine& parsed, const GlobalOptions& globals, const Streams& streams) {
  // The table holds one entry, so index 0 is `lens`; its identity labels both failure reports
  // below.
  const CommandEntry& entry = kLensEntries[0];
  // The parse came from the table this reader is written against: a
  // failure is a defect of the program, not a usage error.
  auto args = LensArguments::read(parsed.leaf());
  if (!args) fatal_internal_error(args.error().text);
  auto repository = discover_repository(globals);
  if (!repository) {
    report_failure(globals.json, globals.human, entry.identity, Failure(std::move(repository).error()), streams);
    return kExitFailure;
  }
  const lens::LaunchRequest request{
      .repository_root = repository->root,
      .port = args->port,
      .no_open = args->no_open,
      .human = !json_mode(globals.json, globals.human),
  };
  // The launcher hands back a failure, not a result to test, so whatever follows this call is the
  // failure path.
  const lens::LaunchFailure failure = lens::launch(request);
  report_failure(globals.json, globals.human, entry.identity,
                 Failure::command_line(std::string(failure.code), std::string(failure.message),
                                       nlohmann::json::object()),
                 streams);
  return kExitFailure;
}

}  // namespace quorl::cli
