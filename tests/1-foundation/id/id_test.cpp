// Object identities: hashing under the kind's domain, the one text form and
// its strict parser (each failure reason in its check order), ordering, and
// the typed identifiers that accept only their own kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "error/error.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "support/result.hpp"

namespace quorl {
namespace {
namespace id_test {

using id::ObjectId;
using id::ObjectKind;
using test::message_of;

// Sixty-four valid lowercase hex characters, so an input built on it passes the digest checks and
// any refusal comes from another part of the text.
const std::string kDigits(64, 'a');

// Independently computed: printf 'quorl:blob:v1\0abc' | b3sum --no-names
TEST(ObjectId, BlobIdentityMatchesB3sumOverDomainZeroPayload) {
  EXPECT_EQ(ObjectId::for_payload(ObjectKind::Blob, "abc").to_string(),
            "blob:v1:b3:3827e86c3fe7f65f199f952381af0a1bc175f7a5e74955fa738c1805dfa756a7");
}

// printf 'quorl:intent-reservation:v1\0' | b3sum --no-names
TEST(ObjectId, IntentPrintsAsIntentButHashesAsIntentReservation) {
  // The empty payload still hashes the domain string and its zero byte, so the digest is a fixed
  // value. The domain says intent-reservation while the text prefix says intent; changing either
  // one breaks the expected string.
  const ObjectId id = ObjectId::for_payload(ObjectKind::IntentReservation, "");
  EXPECT_EQ(id.to_string(), "intent:v1:b3:1c78818da0fa3924d3b606d11b83399cfac3c42aab5aa9932d65ff128d4642f5");
  // The domain name is not an accepted text prefix. Version, algorithm and digest are all well
  // formed here, which leaves the kind as the sole cause of the refusal.
  auto bad = ObjectId::parse("intent-reservation:v1:b3:" + kDigits);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "invalid object ID `intent-reservation:v1:b3:" + kDigits + "`: unknown object kind");
}

TEST(ObjectId, EveryKindRoundTripsThroughText) {
  // Codes start at 1, since 0 is refused as unknown, and the bound is inclusive so the last kind
  // is covered too.
  for (std::uint8_t code = 1; code <= id::kObjectKindCount; ++code) {
    const auto kind = id::kind_from_code(code);
    ASSERT_TRUE(kind);
    const ObjectId id = ObjectId::for_payload(*kind, std::string(1, char(code)));
    const std::string text = id.to_string();
    // The 71 is seven characters of ":v1:b3:" plus 64 hex digits. A blob ID is therefore 4 + 71 =
    // 75 characters long.
    EXPECT_EQ(text.size(), id::as_str(*kind).size() + 71);
    auto parsed = ObjectId::parse(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, id);
    EXPECT_EQ(parsed->to_string(), text);
  }
}

TEST(ObjectId, KindFromCodeRefusesCodesOutsideTheSeventeen) {
  // 0 and 18 sit just outside the valid range 1 to 17, and 255 is the largest value the byte can
  // hold.
  for (std::uint8_t code : {0, 18, 255}) {
    auto k = id::kind_from_code(code);
    ASSERT_FALSE(k);
    EXPECT_EQ(k.error().code(), "UNSUPPORTED_OBJECT_FORMAT");
    EXPECT_EQ(k.error().message(), "object format is unsupported: unknown object kind code " + std::to_string(code));
  }
  EXPECT_EQ(*id::kind_from_code(17), ObjectKind::ConflictResolution);
}

// The checks run in the order field count, kind, version, algorithm, digest length, digest
// characters, and the first failure supplies the reason. The rows with several faults pin this:
// "bogus:v2:xx:zz" is wrong in all four fields yet reports the kind, and correcting one field at a
// time moves the report to the next check. Nothing is trimmed or case-folded, so a leading space
// spoils the kind and a trailing space makes the digest 65 bytes.
TEST(ObjectId, ParserReportsTheFirstFailingCheck) {
  const std::string shape = "expected <kind>:v1:b3:<64 lowercase hex>";
  const std::string length = "digest must contain exactly 64 hexadecimal characters";
  const std::string lower = "digest must use canonical lowercase hexadecimal";
  struct Row {
    std::string input;
    std::string reason;
  } rows[] = {
      {"", shape},
      {"blob", shape},
      {"blob:v1:b3:" + kDigits + ":", shape},
      {"blob:v1:b3", shape},
      {"Blob:v1:b3:" + kDigits, "unknown object kind"},
      {" blob:v1:b3:" + kDigits, "unknown object kind"},
      {"blob:V1:b3:" + kDigits, "unsupported object schema version"},
      {"blob:v1:B3:" + kDigits, "unsupported hash algorithm"},
      {"bogus:v2:xx:zz", "unknown object kind"},
      {"blob:v2:xx:zz", "unsupported object schema version"},
      {"blob:v1:xx:zz", "unsupported hash algorithm"},
      {"run:v1:b3:xyz", length},
      {"blob:v1:b3:" + kDigits + " ", length},
      {"blob:v1:b3:" + kDigits + "\n", length},
      {"blob:v1:b3:" + std::string(63, 'a'), length},
      {"blob:v1:b3:" + std::string(65, 'a'), length},
      {"blob:v1:b3:A" + std::string(63, 'a'), lower},
      // 62 digits and one two-byte character: 64 bytes, so the digit check decides.
      {"blob:v1:b3:" + std::string(62, 'a') + "\xC3\xA9", lower},
  };
  for (const Row& r : rows) {
    auto parsed = ObjectId::parse(r.input);
    ASSERT_FALSE(parsed) << r.input;
    EXPECT_EQ(parsed.error().code(), "INVALID_OBJECT_ID");
    // The message quotes the input unchanged, including spaces, newlines and non-ASCII bytes.
    EXPECT_EQ(parsed.error().message(), "invalid object ID `" + r.input + "`: " + r.reason);
  }
}

TEST(ObjectId, OrdersByKindCodeThenUnsignedDigest) {
  id::Digest high{}, low{};
  // 0x80 against 0x7f exposes a signed comparison: as a signed byte 0x80 is -128 and would sort
  // first.
  high[0] = 0x80;
  low[0] = 0x7f;
  // The Tree entry comes first and holds the low digest, so it ends up last only if the kind
  // outranks the digest.
  std::vector<ObjectId> ids = {{ObjectKind::Tree, low}, {ObjectKind::Blob, high}, {ObjectKind::Blob, low}};
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids[0], (ObjectId{ObjectKind::Blob, low}));
  EXPECT_EQ(ids[1], (ObjectId{ObjectKind::Blob, high}));
  EXPECT_EQ(ids[2].kind, ObjectKind::Tree);
}

// The comparison reads the digest a word at a time; its order must be the
// byte order at every position, whatever the bytes after the first that
// differs, and across the word boundaries.
TEST(ObjectId, DigestOrderIsByteOrderAtEveryPosition) {
  const std::pair<std::uint8_t, std::uint8_t> pairs[] = {{0x00, 0x01}, {0x7f, 0x80}, {0x01, 0xff}, {0xfe, 0xff}};
  // Covers all 32 digest positions, so the first difference falls at the start, middle and end of
  // each word.
  for (std::size_t at = 0; at < 32; ++at)
    for (const auto& [small, large] : pairs) {
      id::Digest a{}, b{};
      // With at = 0 and the pair 0x00, 0x01, a is 00 ff ff... and b is 01 00 00.... Words loaded
      // little-endian without a byte swap would rank a above b, because the later bytes would
      // become the most significant.
      a.fill(0xff);  // every later byte of the smaller one is larger
      b.fill(0x00);
      // Both digests share a varied prefix before the tested position, so the comparison has to
      // get past equal bytes that are not all alike. The cast keeps the product modulo 256: i = 7
      // gives 259, stored as 3.
      for (std::size_t i = 0; i < at; ++i) a[i] = b[i] = static_cast<std::uint8_t>(i * 37);
      a[at] = small;
      b[at] = large;
      ASSERT_LT(a, b);  // the reference: the array's own order
      const ObjectId x{ObjectKind::Event, a}, y{ObjectKind::Event, b};
      EXPECT_TRUE(x < y) << "position " << at;
      EXPECT_TRUE(y > x) << "position " << at;
      EXPECT_EQ(x <=> x, std::strong_ordering::equal);
      EXPECT_NE(x, y);
      // The kind decides before any digest byte.
      EXPECT_TRUE((ObjectId{ObjectKind::Blob, b}) < (ObjectId{ObjectKind::Tree, a})) << "position " << at;
    }
}

TEST(ObjectId, DebugFormListsEveryDigestByte) {
  // The braces zero all 32 bytes; the expected text relies on that, and shows bytes in decimal.
  id::Digest d{};
  d[1] = 7;
  EXPECT_EQ((ObjectId{ObjectKind::Run, d}).debug(),
            "ObjectId { kind: Run, digest: [0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
            "0, 0, 0, 0, 0, 0, 0, 0, 0] }");
}

// Each input is a well-formed ID of another kind, so the general parser accepts it and the refusal
// comes from the typed wrapper. The reasons differ in capitals and hyphens from type to type ("run
// id", "lease ID", "capture-policy ID"), and the exact wording is compared.
TEST(TypedId, AcceptsOnlyItsOwnKindWithItsOwnReason) {
  const std::string change = ObjectId::for_payload(ObjectKind::Change, "c").to_string();
  const std::string run = ObjectId::for_payload(ObjectKind::Run, "r").to_string();
  const std::string set = ObjectId::for_payload(ObjectKind::ConflictSet, "s").to_string();
  struct Row {
    std::string message;
    std::string input;
    std::string reason;
  } rows[] = {
      {message_of(history::RunId::parse(change)), change, "expected run id"},
      {message_of(history::ActorId::parse(run)), run, "expected actor id"},
      {message_of(history::ChangeId::parse(run)), run, "expected change id"},
      {message_of(lease::LeaseId::parse(run)), run, "expected lease ID"},
      {message_of(intent::IntentReservationId::parse(run)), run,
       "expected intent reservation ID"},
      {message_of(evidence::EvidenceId::parse(run)), run, "expected Evidence ID"},
      {message_of(capture_policy::CapturePolicyId::parse(run)), run,
       "expected capture-policy ID"},
      {message_of(provenance::RationaleId::parse(run)), run, "expected Rationale ID"},
      {message_of(provenance::ContextManifestId::parse(run)), run,
       "expected Context Manifest ID"},
      {message_of(integration::IntegrationPlanId::parse(set)), set,
       "expected Integration Plan ID"},
      {message_of(integration::ConflictSetId::parse(run)), run,
       "expected Conflict Set ID"},
      {message_of(integration::ConflictResolutionId::parse(run)), run,
       "expected Conflict Resolution ID"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.message, "invalid object ID `" + r.input + "`: " + r.reason);
  }
}

TEST(TypedId, MalformedTextKeepsTheIdentityParsersReason) {
  // The kind matches and the length is 64, so the uppercase digits alone cause the failure, and
  // the general parser's reason must come through in place of "expected run id".
  auto parsed = history::RunId::parse("run:v1:b3:" + std::string(64, 'F'));
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message(), "invalid object ID `run:v1:b3:" + std::string(64, 'F') +
                                          "`: digest must use canonical lowercase hexadecimal");
}

TEST(TypedId, OwnKindParsesPrintsAndOrdersByDigest) {
  // No kind is passed: the type supplies it, as the intent prefix and the debug text below
  // confirm.
  const auto a = intent::IntentReservationId::for_payload("a");
  auto parsed = intent::IntentReservationId::parse(a.to_string());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, a);
  EXPECT_TRUE(a.to_string().starts_with("intent:v1:b3:"));
  EXPECT_TRUE(a.debug().starts_with("IntentReservationId(ObjectId { kind: IntentReservation, digest: ["));
  id::Digest lo{}, hi{};
  hi[0] = 0xff;
  EXPECT_LT(history::RunId::from_digest(lo), history::RunId::from_digest(hi));
  // An untyped ID carries its kind at run time, so from_id has to check it and can fail. The
  // digest is the same in both calls, which leaves the kind to decide.
  EXPECT_FALSE(history::RunId::from_id(ObjectId{ObjectKind::Change, lo}));
  EXPECT_TRUE(history::RunId::from_id(ObjectId{ObjectKind::Run, lo}));
}

}  // namespace id_test
}  // namespace
}  // namespace quorl
