/*
 * Fills the lookup groups in the constructor by walking each record collection of the snapshot
 * once, with one helper choosing the group for records that have a subject.
 */
#include "ledger/explain/record_index.hpp"

namespace quorl::ledger {

namespace {

// The anchor is tested first, so a source anchor is filed only by path and Checkpoint. A subject
// with neither anchor nor identity is filed nowhere.
template <class Id>
void file_subject(ExplainRecordIndex::BySubject<Id>& index, const provenance::ProvenanceSubject& subject,
                  const Id& record) {
  if (const provenance::SourceAnchor* anchor = subject.anchor()) {
    index.by_anchor[{anchor->path(), anchor->checkpoint_id()}].push_back(record);
  } else if (const auto identity = subject.object_id()) {
    index.by_identity[*identity].push_back(record);
  }
}

}  // namespace

ExplainRecordIndex::ExplainRecordIndex(const LedgerSnapshot& snapshot) {
  // Indexing creates a group at its first record, so a Run without Evidence has no key at all.
  for (const auto& [evidence_id, record] : snapshot.evidence) evidence_by_run[record.evidence.run()].push_back(evidence_id);
  for (const auto& [lease_id, record] : snapshot.leases) leases_by_run[record.lease.run()].push_back(lease_id);
  for (const auto& [reservation_id, record] : snapshot.intent_reservations) {
    intent_reservations_by_run[record.reservation.run()].push_back(reservation_id);
  }
  // Stores positions, not copies, so they hold only while checkpoint_captures keeps its order.
  for (std::size_t i = 0; i < snapshot.checkpoint_captures.size(); ++i) {
    captures_by_run[snapshot.checkpoint_captures[i].run_id].push_back(i);
  }
  for (const auto& [rationale_id, record] : snapshot.rationales) {
    file_subject(rationales, record.rationale.subject(), rationale_id);
  }
  for (const auto& [manifest_id, record] : snapshot.context_manifests) {
    file_subject(context_manifests, record.context_manifest.subject(), manifest_id);
  }
}

}  // namespace quorl::ledger
