/*
 * Projects the Rationales, Context Manifests and relations of a snapshot into views, filters,
 * ordered lists and bounded summaries. Single lookups and lists of the first two share one builder
 * per record kind, so both show the same fields, and summaries start from the single lookup and
 * shorten its result. Relations are stored in the snapshot as views already and need only copying
 * and sorting. The filters are not applied by the lists here; callers test views or stored records
 * with them.
 */
#include "ledger/views/provenance.hpp"

#include <tuple>

#include "ledger/replay/rules.hpp"
#include "ledger/views/ordering.hpp"

namespace quorl::ledger {

namespace {

// The initialiser is positional and must follow the field order of RationaleView. The identifier
// comes from the caller, since it is the key of the snapshot's map, while the attachment's time,
// Event and envelope come from the record around the Rationale.
RationaleView rationale_view_of(const provenance::RationaleId& id, const RationaleRecord& record) {
  const provenance::Rationale& r = record.rationale;
  return RationaleView{id,
                       r.declaring_actor_id(),
                       r.subject(),
                       r.kind(),
                       r.text(),
                       record.attached_at,
                       record.attachment_event_id,
                       record.mutation};
}

// Carries the whole entry list; only context_manifest_summary reduces it.
ContextManifestView context_manifest_view_of(const provenance::ContextManifestId& id,
                                             const ContextManifestRecord& record) {
  const provenance::ContextManifest& m = record.context_manifest;
  return ContextManifestView{id,
                             m.declaring_actor_id(),
                             m.subject(),
                             m.entries(),
                             record.attached_at,
                             record.attachment_event_id,
                             record.mutation};
}

// Kinds by code, endpoints Change before Run, then by identity: the key the
// replay orders its relation map by.
RelationKey key_of(const RelationView& v) { return RelationKey{v.kind, v.subject, v.antecedent}; }

}  // namespace

std::string_view as_str(RelationBasis basis) {
  // Every value other than Declared is named "integration_plan", so a further basis needs its own
  // branch here and in relation_basis_from_str.
  return basis == RelationBasis::Declared ? "declared" : "integration_plan";
}

// Accepts exactly the two names as_str gives; the match is case-sensitive, so "Declared" or an
// empty text yields none.
std::optional<RelationBasis> relation_basis_from_str(std::string_view text) {
  if (text == "declared") return RelationBasis::Declared;
  if (text == "integration_plan") return RelationBasis::IntegrationPlan;
  return std::nullopt;
}

// The one place that holds the rule: absent fields accept everything and given ones must all be
// equal. The overloads below only pick the fields, so testing a stored Rationale and testing its
// view give the same answer.
bool RationaleFilter::matches(const provenance::ProvenanceSubject& s, std::string_view k,
                              const history::ActorId& actor) const {
  return (!subject || *subject == s) && (!kind || *kind == k) && (!declaring_actor_id || *declaring_actor_id == actor);
}

bool RationaleFilter::matches(const RationaleView& view) const {
  return matches(view.subject, view.kind, view.declaring_actor_id);
}

// Lets a caller test a stored Rationale before it builds a view.
bool RationaleFilter::matches(const provenance::Rationale& rationale) const {
  return matches(rationale.subject(), rationale.kind(), rationale.declaring_actor_id());
}

// Takes the same form as the Rationale rule but has no kind to compare.
bool ContextManifestFilter::matches(const provenance::ProvenanceSubject& s, const history::ActorId& actor) const {
  return (!subject || *subject == s) && (!declaring_actor_id || *declaring_actor_id == actor);
}

bool ContextManifestFilter::matches(const ContextManifestView& view) const {
  return matches(view.subject, view.declaring_actor_id);
}

bool ContextManifestFilter::matches(const provenance::ContextManifest& manifest) const {
  return matches(manifest.subject(), manifest.declaring_actor_id());
}

std::optional<RationaleView> rationale_view(const LedgerSnapshot& snapshot, const provenance::RationaleId& id) {
  auto found = snapshot.rationales.find(id);
  // A missing identifier is an ordinary empty answer here; rationale_summary is where it becomes
  // an error.
  if (found == snapshot.rationales.end()) return std::nullopt;
  return rationale_view_of(id, found->second);
}

std::vector<RationaleView> rationale_views(const LedgerSnapshot& snapshot) {
  std::vector<RationaleView> views;
  views.reserve(snapshot.rationales.size());
  for (const auto& [id, record] : snapshot.rationales) views.push_back(rationale_view_of(id, record));
  // The map yields its own key order, so the list is sorted by attachment time, with the
  // identifier deciding between equal times. The tied references point into the views being
  // compared and are used only during that comparison.
  sort_by_time_then_id(views, [](const RationaleView& v) { return std::tie(v.attached_at, v.rationale_id); });
  return views;
}

std::optional<ContextManifestView> context_manifest_view(const LedgerSnapshot& snapshot,
                                                         const provenance::ContextManifestId& id) {
  auto found = snapshot.context_manifests.find(id);
  if (found == snapshot.context_manifests.end()) return std::nullopt;
  return context_manifest_view_of(id, found->second);
}

std::vector<ContextManifestView> context_manifest_views(const LedgerSnapshot& snapshot) {
  std::vector<ContextManifestView> views;
  views.reserve(snapshot.context_manifests.size());
  for (const auto& [id, record] : snapshot.context_manifests) views.push_back(context_manifest_view_of(id, record));
  sort_by_time_then_id(views,
                       [](const ContextManifestView& v) { return std::tie(v.attached_at, v.context_manifest_id); });
  return views;
}

// Relations recorded by one Event share its time and identifier, so source_position decides
// between them, and kind and endpoints count only when the positions are equal too. The comparison
// must remain a strict order, because relation_views passes it to the sort.
bool relation_order_less(const RelationView& a, const RelationView& b) {
  if (a.recorded_at != b.recorded_at) return a.recorded_at < b.recorded_at;
  if (a.basis_event_id != b.basis_event_id) return a.basis_event_id < b.basis_event_id;
  if (a.source_position != b.source_position) return a.source_position < b.source_position;
  return key_of(a) < key_of(b);
}

bool RelationFilter::matches(const RelationView& view) const {
  if (subject && view.subject != *subject) return false;
  if (antecedent && view.antecedent != *antecedent) return false;
  if (basis && view.basis != *basis) return false;
  if (kind && view.kind != *kind) return false;
  // The guard leaves only a set filter, so the optional is compared as a whole and a relation
  // without a declaring Actor cannot match.
  if (declaring_actor_id && view.declaring_actor_id != declaring_actor_id) return false;
  return true;
}

std::vector<RelationView> relation_views(const LedgerSnapshot& snapshot) {
  std::vector<RelationView> views;
  views.reserve(snapshot.relations.size());
  for (const auto& [key, view] : snapshot.relations) views.push_back(view);
  // Uses its own comparison instead of sort_by_time_then_id, because time and one identifier do
  // not separate relations of the same Event.
  std::stable_sort(views.begin(), views.end(), relation_order_less);
  return views;
}

Result<RationaleSummaryView> rationale_summary(const LedgerSnapshot& snapshot, const provenance::RationaleId& id,
                                               bool expand_text, bool include_mutation) {
  std::optional<RationaleView> view = rationale_view(snapshot, id);
  // The caller is expected to have taken `id` from this same snapshot, so its absence is reported
  // as invalid history and not as an empty answer. No Event is named, since there is no record to
  // take one from.
  if (!view) return fail(invalid_history(std::nullopt, format("Rationale {} disappeared from projection", id)));
  // `view` is local to this call, so the subject and kind can be moved out of it; no later
  // initialiser reads them again. The text passes through SummaryText, with `expand_text` choosing
  // its form, and the envelope is included only on request.
  return RationaleSummaryView{view->rationale_id,
                              view->declaring_actor_id,
                              std::move(view->subject),
                              std::move(view->kind),
                              SummaryText::from_str(view->text, expand_text),
                              view->attached_at,
                              view->attachment_event_id,
                              include_mutation ? std::optional(view->mutation) : std::nullopt};
}

Result<ContextManifestSummaryView> context_manifest_summary(const LedgerSnapshot& snapshot,
                                                            const provenance::ContextManifestId& id,
                                                            bool expand_entries, bool include_mutation) {
  std::optional<ContextManifestView> view = context_manifest_view(snapshot, id);
  // Follows the same rule as rationale_summary: an identifier the snapshot lacks is invalid
  // history that names no Event.
  if (!view) return fail(invalid_history(std::nullopt, format("Context Manifest {} disappeared from projection", id)));
  // The entries pass through SummaryCollection, so `expand_entries` affects only them and
  // `include_mutation` only the envelope; the remaining fields are the same in every summary of
  // this manifest.
  return ContextManifestSummaryView{view->context_manifest_id,
                                    view->declaring_actor_id,
                                    std::move(view->subject),
                                    SummaryCollection<provenance::ContextEntry>::of(view->entries, expand_entries),
                                    view->attached_at,
                                    view->attachment_event_id,
                                    include_mutation ? std::optional(view->mutation) : std::nullopt};
}

}  // namespace quorl::ledger
