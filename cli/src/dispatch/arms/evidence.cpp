/*
 * Attaches, lists and shows Evidence through the ledger, rendering each answer as a document with
 * text. Attaching reads outside input first, then makes one mutation and builds its view from the
 * snapshot that mutation returned. Unlike lists with one fixed order, this one passes the
 * requested order on to list_rows and the page queries.
 */
#include "dispatch/arms/evidence.hpp"

#include "args/repository.hpp"
#include "dispatch/arms/history.hpp"
#include "grammar/enums.hpp"
#include "grammar/input.hpp"
#include "ledger/lists/evidence.hpp"
#include "ledger/mutations/evidence.hpp"
#include "ledger/views/candidate_evidence.hpp"
#include "render/evidence_json.hpp"
#include "render/evidence_text.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {

ArmResult run_evidence_attach(const EvidenceAttachArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  // Stays empty when no artifact is named, so the request can tell that from an artifact without
  // bytes.
  std::optional<std::string> artifact;
  if (args.artifact) artifact = QUORL_TRY(read_input(args.artifact));
  // Filled by position, so the values must keep the order of the request's fields.
  ledger::EvidenceRequest request{args.actor,  args.run,     args.checkpoint.id(), args.evidence_type,
                                  args.result, args.command, std::move(artifact)};
  const auto attached = QUORL_TRY(ledger::attach_evidence_idempotent(repo, std::move(request), args.idempotency_key));
  const auto& outcome = attached.mutation;
  // The view is taken from the mutation's own snapshot, not from a fresh read, so it shows the
  // state this outcome belongs to.
  const ledger::EvidenceView view =
      QUORL_TRY(mutated_view(outcome, QUORL_TRY(ledger::evidence_view(outcome.snapshot, outcome.subject))));
  return Rendered{operation_mutation_json(evidence_attachment_json(view, attached.artifact), outcome.operation_id,
                                          outcome.replayed),
                  HumanOutput::text(view.evidence_id.to_string())};
}

ArmResult run_evidence_list(const EvidenceListArguments& args, const GlobalOptions& globals) {
  static constexpr ListExpansionArgument kExpansions[] = {ListExpansionArgument::Command};
  const auto summary = QUORL_TRY(args.projection.summary(kExpansions));
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  // The nullopt holds the place of checkpoint_id, which is set below because the argument wraps
  // the ID and may be absent.
  ledger::EvidenceFilter filter{args.actor, args.change, args.run, std::nullopt, args.evidence_type, args.result};
  if (args.checkpoint) filter.checkpoint_id = args.checkpoint->id();
  std::vector<std::string> lines;
  if (!summary) {
    const auto listed = QUORL_TRY(list_rows<ledger::EvidenceView>(
        args.pagination, args.order,
        [&]() -> Result<std::vector<ledger::EvidenceView>> {
          // QUORL_TRY leaves the lambda here, not the arm. The explicit return type lets the error
          // and the vector share one Result, which list_rows receives.
          return QUORL_TRY(ledger::list_evidence(repo, filter)).evidence;
        },
        [&](const pagination::ListPageRequest& request, bool newest_first) {
          // The order has to reach the page query: of five records, a newest-first page of two
          // holds the fifth and fourth, which reversing an oldest-first page would not give.
          return ledger::list_evidence_page_ordered(repo, filter, request, newest_first);
        }));
    for (const ledger::EvidenceView& view : listed.items) lines.push_back(display_evidence_summary(view));
    return list_rendered(evidence_list_json(listed.items, filter), listed.page, lines);
  }
  // Any name present means "command", as it is the only expansion admitted above. A second one in
  // kExpansions would need a lookup by name here.
  const ledger::EvidenceExpansions expand{.command = !summary->empty()};
  const auto listed = QUORL_TRY(list_rows<ledger::EvidenceSummaryView>(
      args.pagination, args.order, [&] { return ledger::list_evidence_summaries(repo, filter, expand); },
      [&](const pagination::ListPageRequest& request, bool newest_first) {
        return ledger::list_evidence_summaries_page_ordered(repo, filter, request, expand, newest_first);
      }));
  nlohmann::json rows = nlohmann::json::array();
  for (const ledger::EvidenceSummaryView& row : listed.items) {
    rows.push_back(evidence_summary_json(row, expand.command));
    lines.push_back(display_evidence_projection_summary(row));
  }
  return list_rendered({{"evidence", std::move(rows)},
                        {"filters", evidence_filters_json(filter)},
                        {"projection", projection_header(*summary)}},
                       listed.page, lines);
}

ArmResult run_evidence_show(const EvidenceShowArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const ledger::EvidenceView view = QUORL_TRY(ledger::show_evidence(repo, args.id));
  return Rendered{evidence_json(view), HumanOutput::text(display_evidence(view))};
}

}  // namespace quorl::cli
