/*
 * Renders the declared background of work as JSON: rationales, context manifests, the subjects
 * they are attached to, and relations between runs and changes. Full views, filtered lists,
 * attachment results and shorter summary rows share the same subject and entry builders, so a
 * subject looks alike wherever it appears. Lists echo the filter they were given but do not apply
 * it; the rows arrive already chosen. Attachment results wrap the full document together with the
 * operation id and the replayed flag.
 */
#include "render/provenance_json.hpp"

#include <string>

#include "base/encoding.hpp"
#include "history/json.hpp"
#include "object/object.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {

using nlohmann::json;

namespace {

json source_anchor_json(const provenance::SourceAnchor& anchor) {
  // The range starts as null and is replaced only when the anchor has one, so byte_range is
  // written either way. An anchor without a range leaves out no key.
  json range = nullptr;
  if (anchor.byte_range()) range = json{{"end", anchor.byte_range()->end()}, {"start", anchor.byte_range()->start()}};
  return json{{"byte_range", std::move(range)},
              {"checkpoint_id", anchor.checkpoint_id().to_string()},
              {"comparison_checkpoint_id", optional_id_json(anchor.comparison_checkpoint_id())},
              {"entry_kind", std::string(object::as_str(anchor.entry_kind()))},
              {"executable", anchor.executable()},
              {"object_id", anchor.object_id().to_string()},
              {"path", path_json(anchor.path())},
              {"side", std::string(provenance::as_str(anchor.side()))}};
}

}  // namespace

json provenance_subject_json(const provenance::ProvenanceSubject& subject) {
  using Kind = provenance::ProvenanceSubject::Kind;
  // The kind is written first for every subject. What follows depends on it: a source location
  // adds an anchor object and returns, and the others add a single id under a key named for what
  // it identifies.
  json out{{"kind", std::string(subject.name())}};
  if (const provenance::SourceAnchor* anchor = subject.anchor()) {
    out["anchor"] = source_anchor_json(*anchor);
    return out;
  }
  // Dereferenced without a test, so a subject without an anchor must have an object id. The return
  // above keeps anchored subjects away from this line.
  const std::string id = subject.object_id()->to_string();
  switch (subject.kind()) {
    case Kind::Change: out["change_id"] = id; break;
    // A run and a candidate both write run_id, so only "kind" tells them apart. A reader must not
    // infer the kind from the key.
    case Kind::Run:
    case Kind::Candidate: out["run_id"] = id; break;
    case Kind::Checkpoint: out["checkpoint_id"] = id; break;
    case Kind::Decision: out["event_id"] = id; break;
    case Kind::ConflictSet: out["conflict_set_id"] = id; break;
    // No id key is added for this kind. The switch has no default, which lets a compiler that
    // warns about unhandled enumerators point here when a kind is added.
    case Kind::Source: break;
  }
  return out;
}

json context_entry_json(const provenance::ContextEntry& entry) {
  // An entry may lack a digest, a blob or a locator, and each then prints null. The digest value
  // is encoded as Base64 because a JSON string must be valid UTF-8, which arbitrary bytes need not
  // be.
  json digest = nullptr;
  if (entry.digest())
    digest = json{{"algorithm", entry.digest()->algorithm()},
                  {"value_base64", encoding::base64_encode(entry.digest()->value())}};
  return json{{"blob_id", optional_id_json(entry.blob_id())},
              {"digest", std::move(digest)},
              {"kind", entry.kind()},
              {"locator", optional_json(entry.locator())}};
}

json rationale_json(const ledger::RationaleView& view) {
  return json{{"attached_at", view.attached_at},
              {"attachment_event_id", view.attachment_event_id.to_string()},
              {"declaring_actor_id", view.declaring_actor_id.to_string()},
              {"kind", view.kind},
              {"mutation", mutation_json(view.mutation)},
              {"rationale_id", view.rationale_id.to_string()},
              {"subject", provenance_subject_json(view.subject)},
              {"text", view.text}};
}

json context_manifest_json(const ledger::ContextManifestView& view) {
  // Begun as an array so that a manifest without entries prints [] and not null. Entries keep the
  // order of the view.
  json entries = json::array();
  for (const provenance::ContextEntry& entry : view.entries) entries.push_back(context_entry_json(entry));
  return json{{"attached_at", view.attached_at},
              {"attachment_event_id", view.attachment_event_id.to_string()},
              {"context_manifest_id", view.context_manifest_id.to_string()},
              {"declaring_actor_id", view.declaring_actor_id.to_string()},
              {"entries", std::move(entries)},
              {"mutation", mutation_json(view.mutation)},
              {"subject", provenance_subject_json(view.subject)}};
}

namespace {

json optional_subject_json(const std::optional<provenance::ProvenanceSubject>& subject) {
  return subject ? provenance_subject_json(*subject) : json(nullptr);
}

// The members every row of a declaration shares, for a view or a summary.
template <class View>
json attached_members(const View& view) {
  // Used by the two summary rows below. The full documents above write these four keys themselves,
  // so renaming one means changing it in three places.
  return json{{"attached_at", view.attached_at},
              {"attachment_event_id", view.attachment_event_id.to_string()},
              {"declaring_actor_id", view.declaring_actor_id.to_string()},
              {"subject", provenance_subject_json(view.subject)}};
}

template <class Summary>
void insert_optional_mutation(json& row, const Summary& view) {
  // An absent mutation leaves the key out altogether, unlike the optional ids and filters here,
  // which print null. Readers of a summary row must test for the key itself.
  if (view.mutation) row["mutation"] = mutation_json(*view.mutation);
}

}  // namespace

json rationale_filters_json(const ledger::RationaleFilter& filter) {
  // An unset criterion prints null, so a reader can tell which criteria were in force. With only a
  // kind set, the other two keys are null.
  return json{{"declaring_actor_id", optional_id_json(filter.declaring_actor_id)},
              {"kind", optional_json(filter.kind)},
              {"subject", optional_subject_json(filter.subject)}};
}

json rationale_list_json(const std::vector<ledger::RationaleView>& views, const ledger::RationaleFilter& filter) {
  json rows = json::array();
  for (const ledger::RationaleView& view : views) rows.push_back(rationale_json(view));
  // The filter is only echoed beside the rows; no view is tested against it or dropped here.
  return json{{"filters", rationale_filters_json(filter)}, {"rationales", std::move(rows)}};
}

json rationale_summary_json(const ledger::RationaleSummaryView& view) {
  // The row starts with the shared members and is then extended in place. The text goes through a
  // helper that receives the row itself, where the full document assigns the whole text directly.
  json row = attached_members(view);
  row["rationale_id"] = view.rationale_id.to_string();
  row["kind"] = view.kind;
  insert_summary_text(row, "text", view.text);
  insert_optional_mutation(row, view);
  return row;
}

json rationale_attachment_json(const ledger::RationaleView& view, const id::ObjectId& operation_id, bool replayed) {
  // The rationale is nested under its own key before the operation fields are added, so its
  // members cannot collide with them.
  return operation_mutation_json(json{{"rationale", rationale_json(view)}}, operation_id, replayed);
}

json context_manifest_filters_json(const ledger::ContextManifestFilter& filter) {
  return json{{"declaring_actor_id", optional_id_json(filter.declaring_actor_id)},
              {"subject", optional_subject_json(filter.subject)}};
}

json context_manifest_list_json(const std::vector<ledger::ContextManifestView>& views,
                                const ledger::ContextManifestFilter& filter) {
  json rows = json::array();
  for (const ledger::ContextManifestView& view : views) rows.push_back(context_manifest_json(view));
  return json{{"context_manifests", std::move(rows)}, {"filters", context_manifest_filters_json(filter)}};
}

json context_manifest_summary_json(const ledger::ContextManifestSummaryView& view) {
  json row = attached_members(view);
  row["context_manifest_id"] = view.context_manifest_id.to_string();
  // Entries use the same renderer as the full manifest, but through the bounded collection helper,
  // so this key need not have the plain array shape of the full document.
  row["entries"] = bounded_collection_json(view.entries, context_entry_json);
  insert_optional_mutation(row, view);
  return row;
}

json context_manifest_attachment_json(const ledger::ContextManifestView& view, const id::ObjectId& operation_id,
                                      bool replayed) {
  return operation_mutation_json(json{{"context_manifest", context_manifest_json(view)}}, operation_id, replayed);
}

nlohmann::json relation_endpoint_json(const relation::RelationEndpoint& endpoint) {
  // The endpoint's kind is found by asking for a run: a null answer means a change. A third sort
  // of endpoint would also be labelled "change" by this test.
  return nlohmann::json{{"id", endpoint.id().to_string()},
                        {"kind", endpoint.as_run() != nullptr ? "run" : "change"}};
}

nlohmann::json relation_view_json(const ledger::RelationView& view) {
  // Both ends use the endpoint builder, so each carries its kind beside its id. The declaring
  // actor and the integration plan are optional and print null when absent, while the basis and
  // its event are always written.
  return nlohmann::json{{"antecedent", relation_endpoint_json(view.antecedent)},
                        {"basis", std::string(ledger::as_str(view.basis))},
                        {"basis_event_id", view.basis_event_id.to_string()},
                        {"declaring_actor_id", optional_id_json(view.declaring_actor_id)},
                        {"integration_plan_id", optional_id_json(view.integration_plan_id)},
                        {"kind", std::string(relation::as_str(view.kind))},
                        {"recorded_at", view.recorded_at},
                        {"source_position", view.source_position},
                        {"subject", relation_endpoint_json(view.subject)}};
}

}  // namespace quorl::cli
