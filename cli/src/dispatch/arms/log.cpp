/*
 * Lists Events in full or in summary detail through one rendering path. The projection is resolved
 * first: an empty result selects full EventView rows, while a present one holds the expansion
 * names and selects EventSummaryView rows. Each branch gives list_rows_by_time one fetcher for the
 * whole log, one for a page, and the sort key, and log_rendered turns the rows it gets back into
 * the document and the text lines.
 */
#include "dispatch/arms/log.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "args/repository.hpp"
#include "dispatch/arms/history.hpp"
#include "ledger/lists/events.hpp"
#include "render/json_helpers.hpp"
#include "render/log_json.hpp"
#include "render/log_text.hpp"

namespace quorl::cli {

namespace {

// Passed to the projection check in run_log. An expansion added here also needs its own flag where
// EventExpansions is filled in, or it would be accepted and change nothing.
constexpr ListExpansionArgument kLogExpansions[] = {ListExpansionArgument::Parents, ListExpansionArgument::Payload};

// The four keys are written whether or not a filter was given; without an Event type, for
// instance, "event_type" is an explicit null and not a missing key.
nlohmann::json filters_json(const LogArguments& args) {
  return {{"actor_id", optional_id_json(args.actor)},
          {"change_id", optional_id_json(args.change)},
          {"run_id", optional_id_json(args.run)},
          {"event_type", args.event_type ? nlohmann::json(std::string(token(*args.event_type)))
                                         : nlohmann::json(nullptr)}};
}

// Compares spellings, because the resolved summary holds the expansions as names and not as enum
// values.
bool names(const std::vector<std::string_view>& expanded, ListExpansionArgument expansion) {
  return std::find(expanded.begin(), expanded.end(), projection_name(expansion)) != expanded.end();
}

// The (Timestamp, Event ID) of an Event row, the key of newest-first.
template <class View>
list_order::TimestampKey event_time(const View& view) {
  // The Event ID breaks ties, so Events with the same Timestamp still have a fixed order between
  // them.
  return {view.timestamp, view.event_id};
}

// The rows, their JSON under "events" and their lines.
template <class View, class Json, class Line>
Rendered log_rendered(nlohmann::json document, const ListedRows<View>& listed, Json to_json, Line to_line) {
  // Starts as an array so that a log without matches gives an empty list under "events"; a
  // default-constructed json value would give null.
  nlohmann::json rows = nlohmann::json::array();
  std::vector<std::string> lines;
  lines.reserve(listed.items.size());
  for (const View& view : listed.items) {
    rows.push_back(to_json(view));
    lines.push_back(to_line(view));
  }
  document["events"] = std::move(rows);
  return list_rendered(std::move(document), listed.page, lines);
}

}  // namespace

ArmResult run_log(const LogArguments& args, const GlobalOptions& globals) {
  const auto summary = QUORL_TRY(args.projection.summary(kLogExpansions));
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const ledger::EventLogFilter filter{.actor = args.actor,
                                      .change = args.change,
                                      .run = args.run,
                                      .event_type = args.event_type
                                                        ? std::optional(to_event_type(*args.event_type))
                                                        : std::nullopt};
  nlohmann::json document = {{"filters", filters_json(args)}};
  if (!summary) {
    const auto listed = QUORL_TRY(list_rows_by_time<ledger::EventView>(
        args.pagination, args.order, [&] { return ledger::log_events(repo, filter); },
        [&](const pagination::ListPageRequest& request, bool newest_first) {
          return ledger::log_events_page_ordered(repo, filter, request, newest_first);
        },
        &event_time<ledger::EventView>));
    return log_rendered(std::move(document), listed, &event_json, &display_event_summary);
  }
  // Reduces the expansion names to two flags, which both fetchers receive, so paged and unpaged
  // rows carry the same expansions. If only the payload was asked for, parents is false and
  // payload true.
  const ledger::EventExpansions expand{.parents = names(*summary, ListExpansionArgument::Parents),
                                       .payload = names(*summary, ListExpansionArgument::Payload)};
  const auto listed = QUORL_TRY(list_rows_by_time<ledger::EventSummaryView>(
      args.pagination, args.order, [&] { return ledger::log_event_summaries(repo, filter, expand); },
      [&](const pagination::ListPageRequest& request, bool newest_first) {
        return ledger::log_event_summaries_page_ordered(repo, filter, request, expand, newest_first);
      },
      &event_time<ledger::EventSummaryView>));
  // Set in this branch alone, so the presence of "projection" tells a reader that the rows are
  // summaries.
  document["projection"] = projection_header(*summary);
  return log_rendered(std::move(document), listed, &event_summary_json, &display_event_projection_summary);
}

}  // namespace quorl::cli
