// The projections of the provenance records: Rationale, Context Manifests and
// Relations, their summary rows and the list filters of Rationale and
// Context Manifests.
//
// Rationale and Context Manifests are listed ascending by (attachment
// Timestamp, ID). Relations (the replay keeps each as a finished
// RelationView) are listed ascending by (recorded Timestamp, basis Event,
// source position, kind, subject, antecedent): since (basis Event, source
// position) is unique the first three keys decide, and the query index
// reads its rows in the same order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "history/envelope.hpp"
#include "history/timestamp.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/replay/snapshot.hpp"
#include "ledger/views/summary.hpp"
#include "provenance/context_manifest.hpp"
#include "provenance/rationale.hpp"
#include "provenance/subject.hpp"

namespace quorl::ledger {

// "declared", "integration_plan".
std::string_view as_str(RelationBasis basis);
std::optional<RelationBasis> relation_basis_from_str(std::string_view text);

struct RationaleView {
  provenance::RationaleId rationale_id;
  history::ActorId declaring_actor_id;
  provenance::ProvenanceSubject subject;
  std::string kind;
  std::string text;
  history::Timestamp attached_at;
  id::ObjectId attachment_event_id;
  history::MutationEnvelopeV1 mutation;

  friend bool operator==(const RationaleView&, const RationaleView&) = default;
};

struct ContextManifestView {
  provenance::ContextManifestId context_manifest_id;
  history::ActorId declaring_actor_id;
  provenance::ProvenanceSubject subject;
  std::vector<provenance::ContextEntry> entries;
  history::Timestamp attached_at;
  id::ObjectId attachment_event_id;
  history::MutationEnvelopeV1 mutation;

  friend bool operator==(const ContextManifestView&, const ContextManifestView&) = default;
};

// Text expanded by "text", the envelope present only with "mutation".
struct RationaleSummaryView {
  provenance::RationaleId rationale_id;
  history::ActorId declaring_actor_id;
  provenance::ProvenanceSubject subject;
  std::string kind;
  SummaryText text;
  history::Timestamp attached_at;
  id::ObjectId attachment_event_id;
  std::optional<history::MutationEnvelopeV1> mutation;

  friend bool operator==(const RationaleSummaryView&, const RationaleSummaryView&) = default;
};

// Entries expanded by "entries", the envelope present only with "mutation".
struct ContextManifestSummaryView {
  provenance::ContextManifestId context_manifest_id;
  history::ActorId declaring_actor_id;
  provenance::ProvenanceSubject subject;
  SummaryCollection<provenance::ContextEntry> entries;
  history::Timestamp attached_at;
  id::ObjectId attachment_event_id;
  std::optional<history::MutationEnvelopeV1> mutation;

  friend bool operator==(const ContextManifestSummaryView&, const ContextManifestSummaryView&) = default;
};

// Every present member must match: the subject in every field, the kind
// byte for byte, the declaring Actor.
struct RationaleFilter {
  std::optional<provenance::ProvenanceSubject> subject;
  std::optional<std::string> kind;
  std::optional<history::ActorId> declaring_actor_id;

  bool matches(const RationaleView& view) const;
  // The same rule on the record, without building its view.
  bool matches(const provenance::Rationale& rationale) const;

 private:
  bool matches(const provenance::ProvenanceSubject& s, std::string_view k, const history::ActorId& actor) const;
};

struct ContextManifestFilter {
  std::optional<provenance::ProvenanceSubject> subject;
  std::optional<history::ActorId> declaring_actor_id;

  bool matches(const ContextManifestView& view) const;
  bool matches(const provenance::ContextManifest& manifest) const;

 private:
  bool matches(const provenance::ProvenanceSubject& s, const history::ActorId& actor) const;
};

std::optional<RationaleView> rationale_view(const LedgerSnapshot& snapshot, const provenance::RationaleId& id);
std::vector<RationaleView> rationale_views(const LedgerSnapshot& snapshot);
std::optional<ContextManifestView> context_manifest_view(const LedgerSnapshot& snapshot,
                                                         const provenance::ContextManifestId& id);
std::vector<ContextManifestView> context_manifest_views(const LedgerSnapshot& snapshot);
std::vector<RelationView> relation_views(const LedgerSnapshot& snapshot);

// The Relation order: ascending by (recorded Timestamp, basis Event, source
// position, kind, subject, antecedent).
bool relation_order_less(const RelationView& a, const RelationView& b);

// Every present member must match: an endpoint by its kind (Change or Run)
// and ID, the basis, the kind, and the declaring Actor, which a derived
// Relation (without one) never matches.
struct RelationFilter {
  std::optional<relation::RelationEndpoint> subject;
  std::optional<relation::RelationEndpoint> antecedent;
  std::optional<RelationBasis> basis;
  std::optional<relation::RelationKind> kind;
  std::optional<history::ActorId> declaring_actor_id;

  bool matches(const RelationView& view) const;
};

// InvalidHistory (no Event) "Rationale {} disappeared from projection".
Result<RationaleSummaryView> rationale_summary(const LedgerSnapshot& snapshot, const provenance::RationaleId& id,
                                               bool expand_text, bool include_mutation);
// InvalidHistory (no Event) "Context Manifest {} disappeared from projection".
Result<ContextManifestSummaryView> context_manifest_summary(const LedgerSnapshot& snapshot,
                                                            const provenance::ContextManifestId& id,
                                                            bool expand_entries, bool include_mutation);

}  // namespace quorl::ledger
