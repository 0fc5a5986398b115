/*
 * Attaches, shows and lists rationales, each time by turning the arguments into a ledger request
 * or filter and rendering what the ledger returns. Listing has two forms: full records, or summary
 * rows when a summary projection was asked for. Both forms share one filter and go through
 * list_rows, which is given one callback for the whole list and one for a page.
 */
#include "dispatch/arms/rationale.hpp"

#include <algorithm>

#include "args/repository.hpp"
#include "dispatch/arms/history.hpp"
#include "ledger/lists/provenance.hpp"
#include "ledger/mutations/provenance.hpp"
#include "render/json_helpers.hpp"
#include "render/provenance_json.hpp"
#include "render/provenance_text.hpp"

namespace quorl::cli {

ArmResult run_rationale_attach(const RationaleAttachArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  // The subject is resolved before the request is built, so a missing one fails here and nothing
  // is attached.
  provenance::ProvenanceSubject subject = QUORL_TRY(required_provenance_subject(args.subject));
  ledger::RationaleAttachmentRequest request{
      .actor = args.actor, .subject = std::move(subject), .kind = args.kind, .text = args.text};
  // The idempotency key travels beside the request, not in it; the outcome's replayed flag is
  // passed on to the document.
  const auto attached = QUORL_TRY(ledger::attach_rationale(repo, std::move(request), args.idempotency_key));
  return Rendered{rationale_attachment_json(attached.view, attached.operation_id, attached.replayed),
                  HumanOutput::text(attached.view.rationale_id.to_string())};
}

ArmResult run_rationale_show(const RationaleShowArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const ledger::RationaleView view = QUORL_TRY(ledger::show_rationale(repo, args.id));
  return Rendered{rationale_json(view), HumanOutput::text(display_rationale(view))};
}

ArmResult run_rationale_list(const RationaleListArguments& args, const GlobalOptions& globals) {
  // The expansions this command accepts. A new one also needs its own lookup by name where the
  // expand flags are set below.
  static constexpr ListExpansionArgument kExpansions[] = {ListExpansionArgument::Text,
                                                          ListExpansionArgument::Mutation};
  // Read before the repository is looked for, so a bad projection option is reported even where no
  // repository can be found.
  const auto summary = QUORL_TRY(args.projection.summary(kExpansions));
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const ledger::RationaleFilter filter{QUORL_TRY(optional_provenance_subject(args.subject)), args.kind, args.actor};
  std::vector<std::string> lines;
  // An empty optional means full records. A summary with no expansions is still a summary and
  // takes the second path.
  if (!summary) {
    // The callbacks hold repo and filter by reference, so both must stay alive until list_rows
    // returns. The bool that carries the order is left unnamed because the order is fixed to
    // oldest first.
    const auto listed = QUORL_TRY(list_rows<ledger::RationaleView>(
        args.pagination, ListOrderArgument::OldestFirst, [&] { return ledger::list_rationales(repo, filter); },
        [&](const pagination::ListPageRequest& request, bool) {
          return ledger::list_rationales_page(repo, filter, request);
        }));
    for (const ledger::RationaleView& view : listed.items) lines.push_back(display_rationale_summary(view));
    return list_rendered(rationale_list_json(listed.items, filter), listed.page, lines);
  }
  // Each flag is true when its name is in the list: a summary holding just "mutation" gives text =
  // false and mutation = true.
  const ledger::RationaleExpansions expand{.text = std::ranges::find(*summary, "text") != summary->end(),
                                           .mutation = std::ranges::find(*summary, "mutation") != summary->end()};
  const auto listed = QUORL_TRY(list_rows<ledger::RationaleSummaryView>(
      args.pagination, ListOrderArgument::OldestFirst,
      [&] { return ledger::list_rationale_summaries(repo, filter, expand); },
      [&](const pagination::ListPageRequest& request, bool) {
        return ledger::list_rationale_summaries_page(repo, filter, request, expand);
      }));
  nlohmann::json rows = nlohmann::json::array();
  // JSON rows and text lines are filled in the same pass, so they keep the same order and number.
  for (const ledger::RationaleSummaryView& row : listed.items) {
    rows.push_back(rationale_summary_json(row));
    lines.push_back(display_rationale_projection_summary(row));
  }
  // The "projection" header tells a reader that these are summary rows; the full form above goes
  // out without it.
  return list_rendered({{"filters", rationale_filters_json(filter)},
                        {"projection", projection_header(*summary)},
                        {"rationales", std::move(rows)}},
                       listed.page, lines);
}

}  // namespace quorl::cli
