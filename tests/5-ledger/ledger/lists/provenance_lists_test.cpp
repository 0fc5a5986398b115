// The order of the Rationale and Context Manifest lists: by attachment
// Timestamp, equal Timestamps by identity, whatever the causal order; the
// ordered identities agree with the complete views the shows project.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ledger/history_lab.hpp"
#include "ledger/lab_records.hpp"
#include "ledger/lists/provenance.hpp"

namespace quorl::ledger::test {
namespace {
namespace provenance_lists_test {

// Three Rationales and three Context Manifests are attached to one Change, and the replayed
// snapshot is listed twice for each kind: as ordered identities and through the complete views.
// One loop builds both kinds, so both have the same expected shape, the tied pair by identity and
// then the first attached. Each half ends with a filter that matches nothing.
TEST(ProvenanceLists, EqualTimestampsAreListedByIdentity) {
  HistoryLab lab;
  const auto b = lab.basics();
  const auto subject = provenance::ProvenanceSubject::change(b.change);
  // The first attached is the latest in time; the two after it share one instant.
  std::vector<provenance::RationaleId> rationales;
  std::vector<provenance::ContextManifestId> manifests;
  for (int i = 0; i < 3; ++i) {
    // Round 0 takes the lab's default time, which has to lie after the instant pinned for rounds 1
    // and 2; otherwise index 0 would not come last in the expected lists.
    const Emit when = i == 0 ? Emit() : Emit().when(at(kEpoch, 7));
    const provenance::Rationale r = rationale(lab, b.actor, subject);
    lab.emit(attach(lab, r), when);
    rationales.push_back(provenance::RationaleId::from_digest(r.id().digest));
    const auto entry = provenance::ContextEntry::make("doc", std::to_string(i), std::nullopt, std::nullopt).value();
    const provenance::ContextManifest m =
        provenance::ContextManifest::make(lab.nonce(), b.actor, subject, {entry}).value();
    lab.put(m);
    const auto manifest = provenance::ContextManifestId::from_digest(m.id().digest);
    lab.emit(history::ContextManifestAttached{manifest, lab.mutation(b.actor, m.request_digest())}, when);
    manifests.push_back(manifest);
  }
  const LedgerSnapshot snapshot = lab.replay().value();

  // The identities are digests, so which of the tied pair is smaller is not known beforehand. If
  // rationales[2] is below rationales[1], the list is 2, 1, 0.
  std::vector<provenance::RationaleId> expected_rationales = {std::min(rationales[1], rationales[2]),
                                                              std::max(rationales[1], rationales[2]), rationales[0]};
  EXPECT_EQ(ordered_rationale_ids(snapshot, {}), expected_rationales);
  std::vector<provenance::RationaleId> viewed;
  for (const RationaleView& view : rationale_views(snapshot)) viewed.push_back(view.rationale_id);
  EXPECT_EQ(viewed, expected_rationales);
  RationaleFilter other_actor;
  // The base's digest makes a well-formed Actor ID that declares no Rationale here, so the list
  // must be empty.
  other_actor.declaring_actor_id = history::ActorId::from_digest(b.base.digest);
  EXPECT_EQ(ordered_rationale_ids(snapshot, other_actor), std::vector<provenance::RationaleId>{});

  std::vector<provenance::ContextManifestId> expected_manifests = {
      std::min(manifests[1], manifests[2]), std::max(manifests[1], manifests[2]), manifests[0]};
  EXPECT_EQ(ordered_context_manifest_ids(snapshot, {}), expected_manifests);
  std::vector<provenance::ContextManifestId> viewed_manifests;
  for (const ContextManifestView& view : context_manifest_views(snapshot))
    viewed_manifests.push_back(view.context_manifest_id);
  EXPECT_EQ(viewed_manifests, expected_manifests);
  ContextManifestFilter on_run;
  // Each manifest was made with the Change as its subject, so a Run as subject matches none.
  on_run.subject = provenance::ProvenanceSubject::run(b.run);
  EXPECT_EQ(ordered_context_manifest_ids(snapshot, on_run), std::vector<provenance::ContextManifestId>{});
}

}  // namespace provenance_lists_test
}  // namespace
}  // namespace quorl::ledger::test
