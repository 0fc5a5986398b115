#include "dispatch/arms/evidence.hpp"

#include "args/repository.hpp"
#include "grammar/enums.hpp"
#include "dispatch/arms/history.hpp"
#include "grammar/input.hpp"
#include "ledger/mutations/evidence.hpp"
#include "ledger/views/candidate_evidence.hpp"
#include "render/evidence_json.hpp"
#include "render/evidence_text.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {
namespace {

Result<ledger::EvidenceView> evidence_of(const ledger::LedgerSnapshot& snapshot, const evidence::EvidenceId& id) {
  QUORL_CHECK(ledger::require_recorded(snapshot, id));
  auto view = QUORL_TRY(ledger::evidence_view(snapshot, id));
  if (!view) return fail(error::Error::evidence_not_found(id));
  return *view;
}

}  // namespace

ArmResult run_evidence_attach(const EvidenceAttachArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  std::optional<std::string> artifact;
  if (args.artifact) artifact = QUORL_TRY(read_input(args.artifact));
  HistoryIndexInstaller installer;
  ledger::EvidenceRequest request{args.actor,  args.run,     args.checkpoint.id(), args.evidence_type,
                                  args.result, args.command, std::move(artifact)};
  const auto attached =
      QUORL_TRY(ledger::attach_evidence_idempotent(repo, installer, std::move(request), args.idempotency_key));
  const auto& outcome = attached.mutation;
  const ledger::EvidenceView view = QUORL_TRY(evidence_of(outcome.snapshot, outcome.subject));
  return Rendered{operation_mutation_json(evidence_attachment_json(view, attached.artifact), outcome.operation_id,
                                          outcome.replayed),
                  HumanOutput::text(view.evidence_id.to_string())};
}

ArmResult run_evidence_list(const EvidenceListArguments& args, const GlobalOptions& globals) {
  static constexpr ListExpansionArgument kExpansions[] = {ListExpansionArgument::Command};
  const auto summary = QUORL_TRY(args.projection.summary(kExpansions));
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const ledger::LedgerSnapshot snapshot = QUORL_TRY(load_history_for_read(repo));
  ledger::EvidenceFilter filter{args.actor, args.change, args.run, std::nullopt, args.evidence_type, args.result};
  if (args.checkpoint) filter.checkpoint_id = args.checkpoint->id();
  std::vector<ledger::EvidenceView> views = QUORL_TRY(ledger::evidence_views(snapshot));
  std::erase_if(views, [&](const ledger::EvidenceView& view) { return !filter.matches(view); });
  auto selected = select_list(std::move(views), args.order, args.pagination);
  std::vector<std::string> lines;
  nlohmann::json document;
  if (!summary) {
    for (const ledger::EvidenceView& view : selected.items) lines.push_back(display_evidence_summary(view));
    document = evidence_list_json(selected.items, filter);
  } else {
    const bool expand_command = !summary->empty();
    nlohmann::json rows = nlohmann::json::array();
    for (ledger::EvidenceView& view : selected.items) {
      const ledger::EvidenceSummaryView row = ledger::evidence_summary_of(std::move(view), expand_command);
      rows.push_back(evidence_summary_json(row, expand_command));
      lines.push_back(display_evidence_projection_summary(row));
    }
    document = {{"evidence", std::move(rows)},
                {"filters", evidence_filters_json(filter)},
                {"projection", projection_header(*summary)}};
  }
  return list_rendered(std::move(document), selected.page, lines);
}

ArmResult run_evidence_show(const EvidenceShowArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const ledger::LedgerSnapshot snapshot = QUORL_TRY(load_history_for_read(repo));
  const ledger::EvidenceView view = QUORL_TRY(evidence_of(snapshot, args.id));
  return Rendered{evidence_json(view), HumanOutput::text(display_evidence(view))};
}

}  // namespace quorl::cli
