// The request digests the replay recomputes: their exact byte layouts
// (expected values computed with b3sum over the bytes each layout names) and
// the deadline rules of Leases.
#include <gtest/gtest.h>

#include "ledger/requests/lease_deadline.hpp"
#include "ledger/requests/request_digests.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace quorl::ledger {
namespace {
namespace request_digests_test {

namespace h = quorl::history;
using quorl::test::oid;
using quorl::test::typed;

std::string hex(const digest::Digest& d) { return id::encode_hex(d); }

TEST(RequestDigests, ByteLayouts) {
  const auto actor = typed<h::ActorId>(0x11);
  // The native digest of code 2 over no payload: domain, 0x00, 0x02 and eight zero length bytes.
  EXPECT_EQ(hex(canonical_operation_request_digest(2, "")),
            "708c32a98086bede2ca4496fe37a3be5e114ea54fefa2c99473dc18846c913ab");
  // Change "abc": L = 39, the Actor's digest, the intent's length and bytes.
  EXPECT_EQ(hex(change_creation_request_digest(actor, "abc").value()),
            "2665f5e958d53b59c7c6abe081ca618de9cbd977897868002979bfee54bb111f");
  // An Actor of type "a" and name "b": 13 payload bytes.
  EXPECT_EQ(hex(actor_registration_request_digest("a", "b", std::nullopt, std::nullopt, std::nullopt).value()),
            "2612fe40a4d0f14709971ea7e0195ccdef8592940d8fc0f1ceba6204d875244f");
  // A Run: 97 payload bytes, the mode last.
  EXPECT_EQ(hex(run_start_request_digest(typed<h::ChangeId>(0x77), actor, oid(id::ObjectKind::Checkpoint, 0x99),
                                         h::RunMode::Normal)
                    .value()),
            "318ef6df0d9cfe05e6879549a762fbaa4dc53fe676553fd650715e35992d6f38");
  // Terminals: a failure with reason "abc" and no result; a completion.
  EXPECT_EQ(hex(run_terminal_request_digest(5, typed<h::RunId>(0x22), std::nullopt, std::string("abc"))),
            "ef27cb120f8e512cbfe90ec351e6ea1cd1a605dccaeebeaf134d31817f49338e");
  EXPECT_EQ(hex(run_terminal_request_digest(4, typed<h::RunId>(0x22), oid(id::ObjectKind::Checkpoint, 0x33),
                                            std::nullopt)),
            "abaa403341bdee5004d017a8839299d969f1f988d31a2e8029a1113bb8cc52ff");
  // Decisions: a supersession without reason, a rejection with one.
  EXPECT_EQ(hex(change_decision_request_digest(15, actor, typed<h::ChangeId>(0x77), typed<h::ChangeId>(0x88),
                                               std::nullopt)),
            "b89044035ab773d90faeaf9fec5d5f41e245c3fac3761bafdf95648756fc29a6");
  EXPECT_EQ(hex(change_decision_request_digest(14, actor, typed<h::ChangeId>(0x77), std::nullopt, std::string("no"))),
            "87c268afc3091f172be7c891fe5b50cdb9cbef82e423edb2fc811931548f18ce");
  // Evidence: 146 payload bytes, an artifact and no command; the nonce is not hashed.
  for (std::uint8_t nonce_byte : {0x00, 0x5a}) {
    h::Nonce nonce;
    nonce.fill(nonce_byte);
    const evidence::Evidence evidence =
        evidence::Evidence::make(nonce, oid(id::ObjectKind::Checkpoint, 0x99), typed<h::RunId>(0x22), actor, "test",
                                 "pass", std::nullopt, oid(id::ObjectKind::Blob, 0xaa))
            .value();
    EXPECT_EQ(hex(evidence_attachment_request_digest(evidence)),
              "e62eb0a00e5ff71d050b2147a2f6724b1e85ca68799df89e77d21955efedd981");
  }
  // Leases: the acquisition without the Run's kind byte, the renewal and release with the Lease's.
  EXPECT_EQ(hex(lease_acquisition_request_digest(typed<h::RunId>(0x22), lease::LeaseMode::Exclusive,
                                                 lease::LeaseScope::prefix("src").value(), 60)),
            "60844e62f9a9e50b0d6f30d17c888fc4de28eb085d6517ca3fc90ad2b59a255b");
  EXPECT_EQ(hex(lease_renewal_request_digest(typed<lease::LeaseId>(0x66), 60)),
            "3696df6de871cabaab53906e0f15b5879bad41f3cccdd1cabf8ed7426f183c58");
  // The release: the Lease with its kind byte, then 0x00, or 0x01 and the
  // compensated Event with its kind byte.
  EXPECT_EQ(hex(lease_release_request_digest(typed<lease::LeaseId>(0x66), std::nullopt)),
            "f3ce6b776ad6980e3d8ce8cfca728c057e6e4b0e8a9a93dfdc5b90faae7507d0");
  EXPECT_EQ(hex(lease_release_request_digest(typed<lease::LeaseId>(0x66), oid(id::ObjectKind::Event, 0x55))),
            "7aefb7b547cdc673b198ced8d09c61f02b2f6b6d992a734acdf29ab183918f38");
  // The compensation fold: 102 bytes; without a compensated Event the digest itself.
  digest::Digest semantic;
  semantic.fill(0x44);
  EXPECT_EQ(hex(operation_request_digest_with_compensation(semantic, oid(id::ObjectKind::Event, 0x55))),
            "0e1011db6482db6a6b0e4ae006601e497b3d262265e53c790a1da1e69c4a244e");
  EXPECT_EQ(operation_request_digest_with_compensation(semantic, std::nullopt), semantic);

  // A derived Run start: its own domain, three digests, the operation's and
  // the mode's names, the source count (u32) and 128 bytes per source, no
  // kind byte anywhere. One speculative revert source (289 bytes), and two
  // integrate sources in the order given.
  auto source = [](std::uint8_t run, std::uint8_t event, std::uint8_t base, std::uint8_t result) {
    return integration::IntegrationSource::make(typed<h::RunId>(run), oid(id::ObjectKind::Event, event),
                                                oid(id::ObjectKind::Checkpoint, base),
                                                oid(id::ObjectKind::Checkpoint, result))
        .value();
  };
  const std::vector<integration::IntegrationSource> revert = {source(0x22, 0x44, 0x99, 0x33)};
  EXPECT_EQ(hex(integration_start_request_digest(typed<h::ChangeId>(0x77), actor, oid(id::ObjectKind::Event, 0x55),
                                                 integration::IntegrationOperation::Revert, revert,
                                                 h::RunMode::Speculative)),
            "a02f4b03f90406a8d091f24927f84847ad34880d4b5f8824a78847f8e7976f47");
  const std::vector<integration::IntegrationSource> integrate = {source(0x21, 0x44, 0x99, 0x33),
                                                                 source(0x22, 0x45, 0x98, 0x34)};
  EXPECT_EQ(hex(integration_start_request_digest(typed<h::ChangeId>(0x77), actor, oid(id::ObjectKind::Event, 0x55),
                                                 integration::IntegrationOperation::Integrate, integrate,
                                                 h::RunMode::Normal)),
            "87f790ed3edd7d12972b51698e385fdf496f36b1c7c273f11075e5753916fce0");
}

TEST(RequestDigests, FieldRulesFailTheDigest) {
  EXPECT_EQ(quorl::test::outcome(actor_registration_request_digest("Agent", "b", std::nullopt, std::nullopt, std::nullopt)),
            "invalid argument: Actor type must contain only lowercase ASCII letters, digits, `_`, and `-`");
  EXPECT_EQ(quorl::test::outcome(change_creation_request_digest(typed<h::ActorId>(1), "")),
            "invalid argument: Change intent must not be empty");
  EXPECT_EQ(quorl::test::outcome(run_start_request_digest(typed<h::ChangeId>(1), typed<h::ActorId>(1),
                                                   oid(id::ObjectKind::Tree, 1), h::RunMode::Normal)),
            "invalid argument: Run base Checkpoint is tree, expected checkpoint");
}

TEST(LeaseDeadline, WholeSecondsFromOneSecondToADay) {
  const h::Timestamp now{1000, 250};
  EXPECT_EQ(lease_deadline(now, 60).value(), (h::Timestamp{1060, 250}));
  EXPECT_EQ(quorl::test::outcome(lease_deadline(h::Timestamp{INT64_MAX - 10, 0}, 11)),
            "invalid argument: Lease expiration Timestamp overflows");
  struct Case {
    h::Timestamp deadline;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {{1001, 250}, "ok"},
      {{87'400, 250}, "ok"},
      {{87'401, 250}, "invalid argument: Lease expiration is more than 86400 seconds after its lifecycle observation"},
      {{1000, 250}, "invalid argument: Lease expiration must be later than its lifecycle observation"},
      {{999, 250}, "invalid argument: Lease expiration must be later than its lifecycle observation"},
      {{1060, 251},
       "invalid argument: Lease expiration must be an exact whole-second delta from its lifecycle observation"},
      {{INT64_MIN, 250}, "invalid argument: Lease expiration must be later than its lifecycle observation"},
  };
  for (const Case& c : cases) EXPECT_EQ(quorl::test::outcome(validate_lease_deadline(now, c.deadline)), c.outcome);
  EXPECT_EQ(quorl::test::outcome(validate_lease_deadline(h::Timestamp{INT64_MIN, 0}, h::Timestamp{INT64_MAX, 0})),
            "invalid argument: Lease expiration is more than 86400 seconds after its lifecycle observation");
}

}  // namespace request_digests_test
}  // namespace
}  // namespace quorl::ledger
