// The records of one snapshot that an explanation reads, grouped by what it
// looks them up by: Evidence, Leases, Intent Reservations and captures by Run,
// Rationale and Context Manifests by the identity their subject names (or
// by path and Checkpoint for a source anchor). Built once in one pass over
// the snapshot, so that explaining many revisions of a path costs each
// revision only the records that concern it, not a scan of every record.
//
// Within a group, IDs ascend (captures keep the snapshot's order). The
// groups are candidates: callers still decide relevance with the exact
// rule (provenance_subject_relevant). Valid while the snapshot is.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/replay/snapshot.hpp"

namespace quorl::ledger {

struct ExplainRecordIndex {
  explicit ExplainRecordIndex(const LedgerSnapshot& snapshot);

  template <class Id>
  struct BySubject {
    std::map<id::ObjectId, std::vector<Id>> by_identity;                         // non-anchor subjects
    std::map<std::pair<std::string, id::ObjectId>, std::vector<Id>> by_anchor;  // (path, Checkpoint)
  };

  std::map<history::RunId, std::vector<evidence::EvidenceId>> evidence_by_run;
  std::map<history::RunId, std::vector<lease::LeaseId>> leases_by_run;
  std::map<history::RunId, std::vector<intent::IntentReservationId>> intent_reservations_by_run;
  std::map<history::RunId, std::vector<std::size_t>> captures_by_run;  // positions in checkpoint_captures
  BySubject<provenance::RationaleId> rationales;
  BySubject<provenance::ContextManifestId> context_manifests;
};

}  // namespace quorl::ledger
