/*
 * Captures, lists, shows and materializes Checkpoints. A capture comes from a workspace when one
 * is named and from the root working copy otherwise, and the two report their result in different
 * envelopes: the first names an authoritative event, the second a local operation. Materializing
 * also reports a local operation. The list follows the usual two modes, full views or summary
 * rows, but its text arrives as one ready block instead of line by line.
 */
#include "dispatch/arms/checkpoint.hpp"

#include <nlohmann/json.hpp>

#include "args/repository.hpp"
#include "dispatch/arms/history.hpp"
#include "ledger/lists/checkpoints.hpp"
#include "checkpoint/commands/materialize_command.hpp"
#include "checkpoint/commands/root_capture.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "error/error.hpp"
#include "render/checkpoint_json.hpp"
#include "render/checkpoint_text.hpp"
#include "render/json_helpers.hpp"
#include "working_copy/root_capture.hpp"
#include "workspace/capture/capture.hpp"

namespace quorl::cli {

ArmResult run_checkpoint_create(const CheckpointCreateArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  // The workspace branch returns from inside, so everything after it deals with the root working
  // copy alone. Both branches pass on the parent and the idempotency key, and both print only the
  // Checkpoint's ID as text.
  if (args.workspace) {
    const auto captured =
        QUORL_TRY(workspace::capture_workspace_idempotent(repo, *args.workspace, args.parent, args.idempotency_key));
    return Rendered{
        authoritative_event_operation_json(capture_outcome_json(captured.outcome), captured.capture_event_id,
                                           captured.replayed),
        HumanOutput::text(captured.outcome.checkpoint_id.to_string())};
  }
  const auto keyed = QUORL_TRY(working_copy::capture_root_checkpoint_keyed(repo, args.parent, args.idempotency_key));
  // This envelope carries the operation's ID and the digest of the request, where the workspace
  // branch has a capture event ID.
  nlohmann::json document = local_operation_result_json(
      capture_outcome_json(keyed.outcome), keyed.operation_id.to_string(), keyed.request_digest.bytes(), keyed.replayed);
  return Rendered{std::move(document), HumanOutput::text(keyed.outcome.checkpoint_id.to_string())};
}

namespace {

// Wraps a finished text for list_rendered, which takes a list of lines. An empty text gives no
// entries, not one blank entry; "a\nb" stays a single entry with its line break inside.
std::vector<std::string> text_lines(std::string text) {
  if (text.empty()) return {};
  return {std::move(text)};
}

}  // namespace

ArmResult run_checkpoint_list(const CheckpointListArguments& args, const GlobalOptions& globals) {
  static constexpr ListExpansionArgument kExpansions[] = {ListExpansionArgument::Captures};
  // Here the repository is found before the projection is resolved, so when both would fail, the
  // repository error is the one reported.
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const auto summary = QUORL_TRY(args.projection.summary(kExpansions));
  // One order: the store's, or the Run's capture order.
  constexpr ListOrderArgument kOrder = ListOrderArgument::OldestFirst;
  if (!summary) {
    const auto listed = QUORL_TRY(list_rows<ledger::CheckpointListEntryView>(
        args.pagination, kOrder, [&] { return ledger::list_checkpoints(repo, args.run); },
        [&](const pagination::ListPageRequest& request, bool) {
          return ledger::list_checkpoints_page(repo, args.run, request);
        }));
    return list_rendered(checkpoint_list_json(listed.items, args.run), listed.page,
                         text_lines(display_checkpoint_list(listed.items)));
  }
  // Captures is the one expansion offered, so a non-empty list means it was requested; an empty
  // list still gives summary rows, without captures.
  const bool expand_captures = !summary->empty();
  const auto listed = QUORL_TRY(list_rows<ledger::CheckpointSummaryView>(
      args.pagination, kOrder, [&] { return ledger::list_checkpoint_summaries(repo, args.run, expand_captures); },
      [&](const pagination::ListPageRequest& request, bool) {
        return ledger::list_checkpoint_summaries_page(repo, args.run, request, expand_captures);
      }));
  // An explicit array, so that no matching Checkpoints gives [] and not null.
  nlohmann::json rows = nlohmann::json::array();
  for (const ledger::CheckpointSummaryView& row : listed.items) rows.push_back(checkpoint_summary_json(row));
  // The inner double braces make "filters" an object with the key "run_id"; a single pair of
  // braces would give a two-element array. The key is written even when no Run was given.
  return list_rendered({{"checkpoints", std::move(rows)},
                        {"filters", {{"run_id", optional_id_json(args.run)}}},
                        {"projection", projection_header(*summary)}},
                       listed.page, text_lines(display_checkpoint_projection_list(listed.items)));
}

ArmResult run_checkpoint_show(const CheckpointShowArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  // One inspection feeds both the document and the text, so the two cannot describe different
  // reads.
  const auto inspection = QUORL_TRY(checkpoint::inspect_checkpoint(repo, args.id));
  return Rendered{checkpoint_inspection_json(inspection), HumanOutput::text(display_checkpoint_inspection(inspection))};
}

ArmResult run_checkpoint_materialize(const CheckpointMaterializeArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const auto outcome = QUORL_TRY(
      checkpoint::materialize_checkpoint_idempotent(repo, args.id, args.destination, args.idempotency_key));
  // The stats of the materialization go into the document only; the text is made from the
  // Checkpoint's ID and the destination.
  nlohmann::json document =
      local_operation_result_json(materialization_json(outcome.checkpoint_id, outcome.destination, outcome.stats),
                                  outcome.operation_id.to_string(), outcome.request_digest.bytes(), outcome.replayed);
  return Rendered{std::move(document),
                  HumanOutput::text(display_materialization(outcome.checkpoint_id, outcome.destination))};
}

}  // namespace quorl::cli
