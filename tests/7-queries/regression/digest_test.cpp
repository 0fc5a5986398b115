// The state digest of a regression search, recomputed outside the program:
// the bytes are laid out here by hand and hashed by b3sum, and the search
// must name the same state whatever order its observations came in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "regression/regression_lab.hpp"
#include "support/bytes.hpp"
#include "support/process.hpp"

namespace quorl::regression::test {
namespace {
namespace digest_test {

using quorl::test::oid;
using quorl::test::typed;
using O = Outcome;

std::string be64(std::uint64_t v) {
  std::string out;
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
  return out;
}

std::string raw(const id::ObjectId& id) { return std::string(reinterpret_cast<const char*>(id.digest.data()), 32); }

// One observation as the digest lays it out: acceptance, outcome code,
// Evidence flag and digest.
struct Laid {
  id::ObjectId acceptance;
  std::uint8_t code;
  std::optional<evidence::EvidenceId> evidence;
};

std::string layout(const std::vector<RegressionRevision>& segment, const std::vector<Laid>& observations) {
  std::string bytes = std::string("quorl:regression-query-state:v1") + '\0' + be64(segment.size());
  for (const RegressionRevision& r : segment) bytes += raw(r.acceptance_event_id) + raw(r.checkpoint_id);
  bytes += be64(observations.size());
  for (const Laid& o : observations) {
    bytes += raw(o.acceptance) + static_cast<char>(o.code);
    bytes += o.evidence ? std::string(1, '\1') + raw(o.evidence->id()) : std::string(1, '\0');
  }
  return bytes;
}

// "regression-state:v1:b3:" and what b3sum prints for `bytes`.
std::string b3sum(const std::string& bytes) {
  quorl::test::RunOptions options;
  options.stdin_bytes = bytes;
  const quorl::test::ProcessResult r = quorl::test::run_program("/usr/bin/b3sum", {"--no-names"}, options);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out.size(), 65u) << r.out;
  return "regression-state:v1:b3:" + r.out.substr(0, 64);
}

TEST(RegressionStateDigest, IsTheHashOfTheDocumentedLayout) {
  const std::vector<RegressionRevision> segment{{oid(id::ObjectKind::Event, 0x01), oid(id::ObjectKind::Checkpoint, 0x02)},
                                                {oid(id::ObjectKind::Event, 0x03), oid(id::ObjectKind::Checkpoint, 0x04)},
                                                {oid(id::ObjectKind::Event, 0x05), oid(id::ObjectKind::Checkpoint, 0x04)}};
  const auto evidence = typed<evidence::EvidenceId>(0x09);
  const NormalizedRegressionObservation passed{segment[0].acceptance_event_id, segment[0].checkpoint_id, O::Pass,
                                               std::nullopt, RegressionObservationAuthority::ProvidedNonAuthoritative};
  const NormalizedRegressionObservation skipped{segment[1].acceptance_event_id, segment[1].checkpoint_id, O::Skip,
                                                evidence, RegressionObservationAuthority::EvidenceAttachmentActorAttested};
  const NormalizedRegressionObservation inconclusive{segment[2].acceptance_event_id, segment[2].checkpoint_id,
                                                     O::Inconclusive, std::nullopt,
                                                     RegressionObservationAuthority::ProvidedNonAuthoritative};
  const NormalizedRegressionObservation failed{segment[2].acceptance_event_id, segment[2].checkpoint_id, O::Fail,
                                               evidence, RegressionObservationAuthority::EvidenceAttachmentActorAttested};
  struct Case {
    std::string name;
    std::vector<RegressionRevision> segment;
    std::vector<NormalizedRegressionObservation> observations;
    std::vector<Laid> laid;
  } cases[] = {
      {"no observations: a zero count after the segment", segment, {}, {}},
      {"an empty segment", {}, {}, {}},
      {"codes 1 and 3, with and without Evidence", segment, {passed, skipped},
       {{segment[0].acceptance_event_id, 1, std::nullopt}, {segment[1].acceptance_event_id, 3, evidence}}},
      {"codes 4 and 2", segment, {inconclusive}, {{segment[2].acceptance_event_id, 4, std::nullopt}}},
      {"code 2 with Evidence", segment, {failed}, {{segment[2].acceptance_event_id, 2, evidence}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(regression_state_digest(c.segment, c.observations), b3sum(layout(c.segment, c.laid)));
  }
  // Kinds never enter the hash: only digests do.
  const std::vector<RegressionRevision> other_kinds{{oid(id::ObjectKind::Blob, 0x01), oid(id::ObjectKind::Tree, 0x02)}};
  const std::vector<RegressionRevision> first{segment[0]};
  EXPECT_EQ(regression_state_digest(other_kinds, {}), regression_state_digest(first, {}));
}

// Observations given in any order, or one given twice, are one state; its
// digest is b3sum's over the segment and the observations in segment order.
TEST(RegressionStateDigest, OneStateWhateverTheOrderOfObservations) {
  Chain chain(6);
  const evidence::EvidenceId failed = chain.attach_evidence(4, "fail");
  std::vector<RegressionRevision> segment;
  for (std::size_t i = 1; i <= 5; ++i) segment.push_back(chain.revision(i));
  const RegressionObservation pass2 = chain.observe(2, O::Pass);
  const RegressionObservation skip3 = chain.observe(3, O::Skip);
  const RegressionObservation fail4 = chain.observe(4, O::Fail, failed);
  const std::string expected =
      b3sum(layout(segment, {{chain.accepted[2], 1, std::nullopt},
                             {chain.accepted[3], 3, std::nullopt},
                             {chain.accepted[4], 2, failed}}));
  const std::vector<std::vector<RegressionObservation>> orders{
      {pass2, skip3, fail4}, {fail4, skip3, pass2}, {skip3, fail4, pass2, skip3}, {fail4, fail4, pass2, skip3, pass2}};
  for (const auto& order : orders) {
    const RegressionSearchProjection p = chain.search(1, 5, order).value();
    EXPECT_EQ(p.state_digest, expected);
    // Between the pass at 2 and the fail at 4 only the skipped 3 is left.
    EXPECT_EQ(p.state, RegressionSearchState::Indeterminate);
    EXPECT_EQ(p.counts.provided_observations, 3u);
  }
  // Nothing observed: a zero count; the same segment, one more observation
  // of an endpoint: another state.
  EXPECT_EQ(chain.search(1, 5).value().state_digest, b3sum(layout(segment, {})));
  EXPECT_EQ(chain.search(1, 5, {chain.observe(1, O::Pass)}).value().state_digest,
            b3sum(layout(segment, {{chain.accepted[1], 1, std::nullopt}})));
}

}  // namespace digest_test
}  // namespace
}  // namespace quorl::regression::test
