/*
 * Traces the origin of one range between two given objects, before and after, and renders the
 * projection as a document and as human text. The selector is settled before the projection is
 * asked for, so a missing range option ends the command without that work.
 */
#include <utility>

#include "args/repository.hpp"
#include "dispatch/arms/query.hpp"
#include "error/error.hpp"
#include "grammar/input.hpp"
#include "origin/range_origin.hpp"
#include "render/origin_json.hpp"

namespace quorl::cli {

namespace {

// The one range option given, as the projection's selector. The grammar lets
// at most one through.
Result<origin::OriginSelector> range_selector(const QueryOriginArguments& args) {
  // The options are tried as bytes, lines, then hunk. A hunk is a single value, so it is
  // dereferenced whole, while the other two carry a start and an end.
  if (args.bytes) return origin::OriginSelector{origin::ByteSelector{args.bytes->start, args.bytes->end}};
  if (args.lines) return origin::OriginSelector{origin::LineSelector{args.lines->start, args.lines->end}};
  if (args.hunk) return origin::OriginSelector{origin::HunkSelector{*args.hunk}};
  // No option was given; this message names query origin, so it differs from its current-origin
  // counterpart.
  return fail(error::Error::invalid_argument("query origin requires exactly one of --bytes, --lines, or --hunk"));
}

}  // namespace

ArmResult run_query_origin(const QueryOriginArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const origin::OriginSelector selector = QUORL_TRY(range_selector(args));
  const auto projection = QUORL_TRY(
      origin::project_range_origin(repo, args.before.id(), args.after.id(), os_string_bytes(args.path), selector));
  return Rendered{source_origin_json(projection), HumanOutput::text(display_source_origin(projection))};
}

}  // namespace quorl::cli
