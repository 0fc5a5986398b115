// The request digest of an Integration resolution: the same request whatever
// the nonces and the order of its resolutions, another one for anything
// else a resolution or the request names.
#include <gtest/gtest.h>

#include "ledger/requests/request_digests.hpp"
#include "support/bytes.hpp"

namespace quorl::ledger::test {
namespace {
namespace integration_digests_test {

using integration::ConflictResolution;
using integration::ResolutionMethod;
using quorl::test::typed;

// Two results differ only in what the arguments vary: the Actor is fixed at 1 and the optional
// fields stay empty, so a changed digest can be traced to one input.
ConflictResolution resolution(std::uint8_t nonce, std::uint8_t fingerprint, ResolutionMethod method = ResolutionMethod::Custom) {
  // Value-initialised, as is the fingerprint below, so the bytes not set here are the same on
  // every call.
  integration::Nonce n{};
  n[0] = nonce;
  integration::ConflictFingerprint f{};
  f.bytes[0] = fingerprint;
  return ConflictResolution::make(n, f, typed<history::ActorId>(1), method, std::nullopt, std::nullopt, std::nullopt, {})
      .value();
}

TEST(IntegrationResolutionDigest, NoncesAndOrderDoNotEnterIt) {
  const auto run = typed<history::RunId>(2);
  const auto set = typed<integration::ConflictSetId>(3);
  // Holds the Run and the Conflict Set fixed; rows that vary either must call the digest function
  // directly.
  auto digest = [&](std::vector<ConflictResolution> r) {
    return integration_resolution_request_digest(run, set, r).value();
  };
  const digest::Digest reference = digest({resolution(1, 10), resolution(2, 20)});
  // Changes both nonces and the order at once: fingerprint 20 now comes first with nonce 9 instead
  // of 2, and 10 follows with nonce 8 instead of 1.
  EXPECT_EQ(digest({resolution(9, 20), resolution(8, 10)}), reference);

  struct Row {
    std::string name;
    digest::Digest value;
  };
  // Each row departs from the reference in one respect, such as fingerprint 21 for 20 or Run 4 for
  // 2.
  const std::vector<Row> others = {
      {"one resolution fewer", digest({resolution(1, 10)})},
      {"another fingerprint", digest({resolution(1, 10), resolution(2, 21)})},
      {"another method", digest({resolution(1, 10), resolution(2, 20, ResolutionMethod::Current)})},
      {"another Run", integration_resolution_request_digest(typed<history::RunId>(4), set,
                                                            std::vector{resolution(1, 10), resolution(2, 20)})
                          .value()},
      {"another Conflict Set", integration_resolution_request_digest(run, typed<integration::ConflictSetId>(4),
                                                                     std::vector{resolution(1, 10), resolution(2, 20)})
                                   .value()},
  };
  // Rows are compared with the reference only, not with one another.
  for (const Row& row : others) EXPECT_NE(row.value, reference) << row.name;
}

}  // namespace integration_digests_test
}  // namespace
}  // namespace quorl::ledger::test
