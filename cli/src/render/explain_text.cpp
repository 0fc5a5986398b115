#include "render/explain_text.hpp"

#include <utility>

#include "base/text_format.hpp"
#include "render/diff_text.hpp"
#include "render/evidence_text.hpp"
#include "render/human_helpers.hpp"
#include "render/intent_text.hpp"
#include "render/json_helpers.hpp"
#include "render/lease_text.hpp"

namespace quorl::cli {

namespace {

template <class Item, class Line>
std::vector<std::string> lines_of(const std::vector<Item>& items, Line line) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const Item& item : items) out.push_back(line(item));
  return out;
}

template <class Ids>
std::string joined_ids(const Ids& ids) {
  std::string out;
  for (const auto& id : ids) {
    if (!out.empty()) out += ",";
    out += id.to_string();
  }
  return out;
}

std::string source_text(const ledger::ExplainDerivationSourceView& s) {
  return format("change={}:run={}:actor={}:completion={}:base={}:result={}:evidence=[{}]", s.change_id, s.run_id,
                s.actor_id, s.completion_event_id, s.base_checkpoint_id, s.result_checkpoint_id,
                joined_ids(s.evidence_ids));
}

std::string actor_line(std::string_view label, const ledger::ActorView& actor) {
  return format("{}: {} | type={} | name={}", label, actor.actor_id, quote_metadata(actor.actor_type),
                quote_metadata(actor.name));
}

}  // namespace

std::string display_epistemic_fact(const ledger::ExplainEpistemicFactView& fact) {
  return format("{} | summary={} | object={} | event={} | stage={}", fact.kind, quote_metadata(fact.summary),
                optional_display(fact.object_id), optional_display(fact.event_id),
                fact.causal_stage ? ledger::as_str(*fact.causal_stage) : std::string_view("null"));
}

void extend_epistemic_sections(std::vector<std::string>& lines, const ledger::ExplainEpistemicView& view) {
  extend_explain_section(lines, "Observed facts:", lines_of(view.observed, &display_epistemic_fact));
  extend_explain_section(lines, "Declared facts:", lines_of(view.declared, &display_epistemic_fact));
  extend_explain_section(lines, "Attested facts:", lines_of(view.attested, &display_epistemic_fact));
  extend_explain_section(lines, "Decided facts:", lines_of(view.decided, &display_epistemic_fact));
  extend_explain_section(lines, "Derived facts:", lines_of(view.derived, &display_epistemic_fact));
  extend_explain_section(lines, "Missing facts:", lines_of(view.missing, &display_epistemic_fact));
}

std::string display_explain_derivation(const ledger::ExplainIntegrationDerivationView& view) {
  std::string sources;
  for (const auto& source : view.sources) {
    if (!sources.empty()) sources += ",";
    sources += source_text(source);
  }
  std::string resolution = "null";
  if (view.resolution) {
    resolution = format("{}:{}:actor={}:method={}", view.resolution->conflict_fingerprint, view.resolution->resolution_id,
                        view.resolution->resolving_actor_id, integration::as_str(view.resolution->method));
  }
  return format("{} | plan={} | run={} | operation={} | application={} | sources=[{}] | resolution={}",
                ledger::as_str(view.kind), view.integration_plan_id, view.integration_run_id,
                integration::as_str(view.operation), view.application_event_id, sources, resolution);
}

std::string display_explain(const ledger::ExplainView& view) {
  std::vector<std::string> lines = {
      format("Path: {}", display_repository_path(view.path)),
      format("Current checkpoint: {}", view.current_checkpoint_id),
      format("Canonical ref: {} @ {}", view.canonical_ref.name, view.canonical_ref.update_event_id),
      format("State: {}", ledger::as_str(view.state)),
  };
  if (!view.attribution) {
    lines.emplace_back("Attribution: none (no accepted Candidate changed this path)");
    extend_epistemic_sections(lines, view.epistemic);
    return join_lines(lines);
  }
  const ledger::ExplainAttributionView& a = *view.attribution;
  lines.emplace_back("Attribution: accepted Candidate");
  lines.push_back(format("Attributed checkpoint: {}", a.checkpoint_id));
  lines.push_back(format("Attribution base: {}", a.base_checkpoint_id));
  lines.push_back(format("Comparison basis: {}", ledger::as_str(a.comparison_basis)));
  lines.push_back(format("Acceptance event: {}", a.acceptance_event_id));
  lines.push_back(format("Path change: {} {}", diff_change_code(a.path_change.change),
                         display_repository_path(a.path_change.path)));
  lines.push_back(format("Change: {}", a.change.change_id));
  lines.push_back(format("Declared intent: {}", quote_metadata(a.change.intent)));
  lines.push_back(format("Run: {} | base={} | result={}", a.run.run_id, a.run.base_checkpoint_id,
                         optional_display(a.run.result_checkpoint_id)));
  lines.push_back(actor_line("Actor", a.actor));
  lines.push_back(actor_line("Decision Actor", a.decision_actor));
  extend_explain_section(lines, "Integration derivations:", lines_of(a.derivations, &display_explain_derivation));
  extend_explain_section(lines, "Declared approaches:",
                         lines_of(a.declared_approaches, [](const ledger::ExplainDeclaredApproachView& approach) {
                           return format("{} | operation={} | summary={}", approach.intent_reservation_id,
                                         quote_metadata(approach.operation), quote_metadata(approach.summary));
                         }));
  extend_explain_section(lines, "Observed changed paths:",
                         lines_of(a.observed_changed_paths, [](const diff::DiffEntry& entry) {
                           return display_diff_line(entry.change, entry.path);
                         }));
  extend_explain_section(lines, "Evidence:", lines_of(a.evidence, &display_evidence_summary));
  extend_explain_section(lines, format("Leases during Run (evaluated {}):", timestamp_text(a.leases_evaluated_at)),
                         lines_of(a.leases, &display_lease_summary));
  extend_explain_section(lines, "Intent Reservations during Run:",
                         lines_of(a.intent_reservations, &display_intent_reservation_summary));
  extend_epistemic_sections(lines, view.epistemic);
  return join_lines(lines);
}

std::string display_explain_history(const ledger::AcceptedPathHistoryView& view) {
  std::vector<std::string> lines = {
      format("Path: {}", display_repository_path(view.path)),
      format("Current checkpoint: {}", view.current_checkpoint_id),
      format("Accepted revisions: {}", view.history.size()),
  };
  for (const ledger::AcceptedPathHistoryEntryView& revision : view.history) {
    lines.push_back(format("{} | checkpoint={} | change={} | run={} | event={}", ledger::as_str(revision.state),
                           revision.attribution.checkpoint_id, revision.attribution.change.change_id,
                           revision.attribution.run.run_id, revision.attribution.acceptance_event_id));
  }
  return join_lines(lines);
}

}  // namespace quorl::cli
