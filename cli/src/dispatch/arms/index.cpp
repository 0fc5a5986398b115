/*
 * Runs the index commands against the repository found from the global options. Browsing turns
 * away filters that the chosen kind cannot apply, maps the rest to that kind's ledger query, and
 * hands the resulting page to one shared template that renders it row by row. Rebuilding makes a
 * single ledger call and renders its outcome. A failed step returns its error at once, so no
 * partial document is rendered.
 */
#include "dispatch/arms/index.hpp"

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "args/list_arguments.hpp"
#include "args/repository.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/index/browse.hpp"
#include "ledger/index/rebuild_command.hpp"
#include "render/index_json.hpp"
#include "render/index_text.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {
namespace {

// The options each kind refuses, in the order they are checked.
Result<void> refuse_unsupported_filters(const IndexBrowseArguments& args) {
  struct Option {
    std::string_view name;
    bool given;
  };
  const Option change{"change", args.change.has_value()};
  const Option run{"run", args.run.has_value()};
  const Option actor{"actor", args.actor.has_value()};
  const Option event_type{"event-type", args.event_type.has_value()};
  std::vector<Option> refused;
  switch (args.kind) {
    case IndexBrowseKindArgument::Change: refused = {change, run, actor, event_type}; break;
    case IndexBrowseKindArgument::Run: refused = {run, event_type}; break;
    // Evidence and Selection share one rule: both queries can filter by Change, Run and Actor,
    // which leaves only the event type to refuse.
    case IndexBrowseKindArgument::Evidence:
    case IndexBrowseKindArgument::Selection: refused = {event_type}; break;
    case IndexBrowseKindArgument::Event: break;
  }
  // Only the first given option in table order is reported: browsing changes with both --actor and
  // --run names --run, since run stands before actor.
  for (const Option& option : refused)
    if (option.given)
      return fail(error::Error::invalid_argument(
          quorl::format("`index browse {}` does not support --{}", token(args.kind), option.name)));
  return {};
}

// Calls `row` once per item for both its object and its line, so the JSON and the text hold the
// same rows in the same order.
template <class T, class Row>
ArmResult browse_document(const IndexBrowseArguments& args, const ledger::DerivedPage<T>& page, Row row) {
  // Made an array explicitly, because a default json value is null and an empty page would then
  // print null instead of [].
  nlohmann::json items = nlohmann::json::array();
  std::string text;
  for (const T& item : page.items) {
    auto [object, line] = row(item);
    items.push_back(std::move(object));
    // The newline goes before each later line, so lines a and b give "a\nb" with none at the end,
    // and an empty page gives empty text.
    if (!text.empty()) text += "\n";
    text += line;
  }
  nlohmann::json document = index_browse_json(
      token(args.kind), args.actor, args.change, args.run,
      args.event_type ? std::optional<std::string_view>(token(*args.event_type)) : std::nullopt, std::move(items));
  return Rendered{with_page(std::move(document), static_cast<const pagination::PageFacts&>(page)),
                  HumanOutput::text(std::move(text))};
}

// A row of each kind: its object and its text line.
template <class T>
std::pair<nlohmann::json, std::string> browse_row(const T& item) {
  // Overload resolution on T picks both renderers, so a new row type needs an overload of each.
  return {index_browse_row_json(item), index_browse_row_line(item)};
}

}  // namespace

// The replayed flag goes into the document only; the text is built from the counts alone and does
// not tell a replay from a fresh rebuild.
ArmResult run_index_rebuild(const IndexRebuildArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const auto outcome = QUORL_TRY(ledger::rebuild_index_idempotent(repo, args.idempotency_key));
  nlohmann::json document =
      local_operation_result_json(index_rebuild_json(outcome.counts), outcome.operation_id.to_string(),
                                  outcome.request_digest.bytes(), outcome.replayed);
  return Rendered{std::move(document), HumanOutput::text(index_rebuild_text(outcome.counts))};
}

ArmResult run_index_browse(const IndexBrowseArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  // Must come before the switch: its branches pass on only the filters their query takes, so
  // without this check an unsupported option would be dropped silently. Discovery comes earlier
  // still, so its failure is the one reported when both apply.
  QUORL_CHECK(refuse_unsupported_filters(args));
  const pagination::PageRequest request{.offset = args.offset, .limit = args.limit, .count = false};
  switch (args.kind) {
    case IndexBrowseKindArgument::Change:
      return browse_document(args, QUORL_TRY(ledger::browse_derived_changes_page(repo, request)), browse_row<ledger::ChangeSummaryView>);
    case IndexBrowseKindArgument::Run: {
      // Status and mode stay empty, so runs of every status and mode are listed; args.run is not
      // passed because it was refused above.
      const ledger::RunPageFilters filters{.change = args.change, .actor = args.actor, .status = {}, .mode = {}};
      return browse_document(args, QUORL_TRY(ledger::browse_derived_runs_page(repo, filters, request)),
                             browse_row<ledger::RunSummaryView>);
    }
    case IndexBrowseKindArgument::Evidence: {
      ledger::EvidenceFilter filter;
      filter.producer_actor_id = args.actor;
      filter.change_id = args.change;
      filter.run_id = args.run;
      return browse_document(args, QUORL_TRY(ledger::browse_derived_evidence_page(repo, filter, request)),
                             browse_row<ledger::EvidenceSummaryView>);
    }
    case IndexBrowseKindArgument::Selection: {
      const ledger::SelectionPageFilters filters{.change = args.change, .run = args.run, .actor = args.actor};
      return browse_document(args, QUORL_TRY(ledger::browse_derived_selections_page(repo, filters, request)),
                             browse_row<ledger::SelectionSummaryView>);
    }
    case IndexBrowseKindArgument::Event: {
      const ledger::EventPageFilters filters{
          .actor = args.actor,
          .change = args.change,
          .run = args.run,
          .event_type = args.event_type ? std::optional(to_event_type(*args.event_type)) : std::nullopt};
      return browse_document(args, QUORL_TRY(ledger::browse_derived_events_page(repo, filters, request)),
                             browse_row<ledger::EventSummaryView>);
    }
  }
  // Each case above returns, so only a kind without a case gets here.
  fatal_internal_error("unknown index browse kind");
}

}  // namespace quorl::cli
