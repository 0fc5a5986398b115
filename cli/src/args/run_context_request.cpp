/*
 * Turns the parsed arguments of `run context` into the query's request and, separately, into the
 * flags that shape its output. The request function checks the option combinations first and
 * converts path scopes only after they pass; the projection function cannot fail and checks
 * nothing.
 */
#include "args/run_context_request.hpp"

#include <algorithm>

#include "args/json_arguments.hpp"
#include "error/error.hpp"

namespace quorl::cli {

Result<run_context::RunContextRequest> run_context_request(const RunContextArguments& args) {
  std::optional<run_context::SubjectRequest> subject;
  // The two forms exclude each other: --run together with --change matches neither branch, leaves
  // the subject empty and is refused just like a command line naming none of them.
  if (args.run && !args.change && !args.actor && !args.base_checkpoint)
    subject = *args.run;
  else if (!args.run && args.change && args.actor && args.base_checkpoint)
    subject = run_context::ProspectiveRun{*args.change, *args.actor, args.base_checkpoint->id()};
  // Past this line the subject is set, which the dereference at the end of the function relies on.
  if (!subject) return fail(error::Error::invalid_argument(std::string(kRunContextSubjectRequired)));
  if (args.document_version == 1 && (args.detail || !args.expand.empty()))
    return fail(error::Error::invalid_argument(std::string(kRunContextV1Projection)));
  // Converted before the request is built: a failure returning from inside
  // the initializer would leave the members built before it undestroyed.
  auto path_scopes = QUORL_TRY(collect_intent_path_scopes(args.path_scope));
  return run_context::RunContextRequest{.targets = args.target,
                                        .path_scopes = std::move(path_scopes),
                                        .tags = args.tag,
                                        .operation = args.operation,
                                        .attempt_limit = args.attempt_limit,
                                        .overlap_limit = args.overlap_limit,
                                        .subject = std::move(*subject)};
}

run_context::ProjectionOptions run_context_projection(const RunContextArguments& args) {
  const auto expands = [&](RunContextExpansionArgument value) {
    return std::find(args.expand.begin(), args.expand.end(), value) != args.expand.end();
  };
  // A missing --detail compares unequal to Full, so it gives the same false as an explicit
  // summary.
  return run_context::ProjectionOptions{.full_detail = args.detail == ListDetailArgument::Full,
                                        .expand_candidate = expands(RunContextExpansionArgument::Candidate),
                                        .expand_evidence = expands(RunContextExpansionArgument::Evidence)};
}

}  // namespace quorl::cli
