/*
 * Attaches, shows and lists Context Manifests by turning command arguments into ledger calls and
 * the returned views into a document with text. Attaching converts the subject and the entries
 * before the one call that writes, so a bad argument leaves the ledger untouched. Listing reads
 * either full views or summary rows, and both go through list_rows and list_rendered.
 */
#include "dispatch/arms/context_manifest.hpp"

#include <algorithm>

#include "args/json_arguments.hpp"
#include "args/repository.hpp"
#include "dispatch/arms/history.hpp"
#include "ledger/lists/provenance.hpp"
#include "ledger/mutations/provenance.hpp"
#include "render/json_helpers.hpp"
#include "render/provenance_json.hpp"
#include "render/provenance_text.hpp"

namespace quorl::cli {

ArmResult run_context_manifest_attach(const ContextManifestAttachArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  provenance::ProvenanceSubject subject = QUORL_TRY(required_provenance_subject(args.subject));
  std::vector<provenance::ContextEntry> entries = QUORL_TRY(collect_context_entries(args.entry));
  // Subject and entries are moved away here, so the answer is rendered from the attached view and
  // not from the arguments.
  const auto attached = QUORL_TRY(
      ledger::attach_context_manifest(repo, args.actor, std::move(subject), std::move(entries), args.idempotency_key));
  return Rendered{context_manifest_attachment_json(attached.view, attached.operation_id, attached.replayed),
                  HumanOutput::text(attached.view.context_manifest_id.to_string())};
}

ArmResult run_context_manifest_show(const ContextManifestShowArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const ledger::ContextManifestView view = QUORL_TRY(ledger::show_context_manifest(repo, args.id));
  return Rendered{context_manifest_json(view), HumanOutput::text(display_context_manifest(view))};
}

ArmResult run_context_manifest_list(const ContextManifestListArguments& args, const GlobalOptions& globals) {
  static constexpr ListExpansionArgument kExpansions[] = {ListExpansionArgument::Entries,
                                                          ListExpansionArgument::Mutation};
  // Judged before the repository is opened, so wrong projection options are reported even where no
  // repository is found. The subject filter is converted only after both steps.
  const auto summary = QUORL_TRY(args.projection.summary(kExpansions));
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  // The fields are filled by position, subject first and then Actor. Without a subject argument
  // the filter leaves that part open, unlike attaching, which requires one.
  const ledger::ContextManifestFilter filter{QUORL_TRY(optional_provenance_subject(args.subject)), args.actor};
  std::vector<std::string> lines;
  if (!summary) {
    const auto listed = QUORL_TRY(list_rows<ledger::ContextManifestView>(
        args.pagination, ListOrderArgument::OldestFirst, [&] { return ledger::list_context_manifests(repo, filter); },
        [&](const pagination::ListPageRequest& request, bool) {
          return ledger::list_context_manifests_page(repo, filter, request);
        }));
    for (const ledger::ContextManifestView& view : listed.items)
      lines.push_back(display_context_manifest_summary(view));
    return list_rendered(context_manifest_list_json(listed.items, filter), listed.page, lines);
  }
  // Each flag is looked up by name, so the order of the options does not matter: "mutation" alone
  // gives entries false and mutation true. The strings must match the names that
  // projection.summary returns.
  const ledger::ContextManifestExpansions expand{.entries = std::ranges::find(*summary, "entries") != summary->end(),
                                                 .mutation = std::ranges::find(*summary, "mutation") != summary->end()};
  const auto listed = QUORL_TRY(list_rows<ledger::ContextManifestSummaryView>(
      args.pagination, ListOrderArgument::OldestFirst,
      [&] { return ledger::list_context_manifest_summaries(repo, filter, expand); },
      [&](const pagination::ListPageRequest& request, bool) {
        return ledger::list_context_manifest_summaries_page(repo, filter, request, expand);
      }));
  // An explicit array keeps an empty result as [] instead of null.
  nlohmann::json rows = nlohmann::json::array();
  for (const ledger::ContextManifestSummaryView& row : listed.items) {
    rows.push_back(context_manifest_summary_json(row));
    lines.push_back(display_context_manifest_projection_summary(row));
  }
  // The filter and the chosen projection are echoed beside the rows, so a reader can tell which
  // parts were left out on request.
  return list_rendered({{"context_manifests", std::move(rows)},
                        {"filters", context_manifest_filters_json(filter)},
                        {"projection", projection_header(*summary)}},
                       listed.page, lines);
}

}  // namespace quorl::cli
