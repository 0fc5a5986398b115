/*
 * Answers a query for the current provenance of one range in a file: the range option becomes a
 * selector, the selector goes into a request, and the projection is rendered twice, as a document
 * and as human text. A failure at one step ends the command with that error, so the projection
 * never runs without a repository and a selector.
 */
#include <utility>

#include "args/repository.hpp"
#include "current_range/provenance.hpp"
#include "dispatch/arms/query.hpp"
#include "error/error.hpp"
#include "grammar/input.hpp"
#include "render/current_range_json.hpp"

namespace quorl::cli {

namespace {

// The one range option given, as the query's selector. The grammar lets at
// most one through.
Result<origin::OriginSelector> range_selector(const QueryCurrentOriginArguments& args) {
  // Start and end are passed on unchanged: --bytes with start 10 and end 20 gives ByteSelector{10,
  // 20}. Range checks are not made here.
  if (args.bytes) return origin::OriginSelector{origin::ByteSelector{args.bytes->start, args.bytes->end}};
  if (args.lines) return origin::OriginSelector{origin::LineSelector{args.lines->start, args.lines->end}};
  if (args.hunk) return origin::OriginSelector{origin::HunkSelector{*args.hunk}};
  // Reached when no range option was given, the case the grammar leaves open.
  return fail(
      error::Error::invalid_argument("query current-origin requires exactly one of --bytes, --lines, or --hunk"));
}

}  // namespace

ArmResult run_query_current_origin(const QueryCurrentOriginArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  // The path goes in as its raw bytes, and the version is the constant of the query module, not a
  // user option.
  current_range::CurrentRangeRequest request{.selector = QUORL_TRY(range_selector(args)),
                                             .path = os_string_bytes(args.path),
                                             .version = current_range::kQueryVersion,
                                             .alternative_limit = args.alternative_limit};
  const auto provenance = QUORL_TRY(current_range::project_current_range_provenance(repo, std::move(request)));
  return Rendered{current_range_provenance_document_json(provenance),
                  HumanOutput::text(display_current_range_provenance(provenance))};
}

}  // namespace quorl::cli
