// The record, receipt and journal formats: golden images (checksums by b3sum
// over hand-built bytes) that pin every offset, round trips, and every
// refusal of each decoder with its exact detail text, in rule order.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "working_copy/fixture.hpp"
#include "working_copy/formats.hpp"

namespace quorl::working_copy {
namespace {
namespace formats_test {

using namespace test_fixture;
using quorl::test::be64;

// ---- Records ----

// b3sum of "quorl:working-copy-record:v1" 00 and bytes 0..74 of each image.
const std::string kBoundImage =
    "QUORLWC\0"s + be16(1) + kBoundBody + unhex("cb58bb5cb2858db67d2a31e62573c4adab372b3fa31848d3fc929ce014d5217a");
// In this body the Event is absent: presence byte 0 followed by 32 zero digest bytes. The image
// therefore has the same 107 bytes as the bound one, and an absent Event does not shorten it.
const std::string kUnboundImage =
    "QUORLWC\0"s + be16(1) + kUnboundBody + unhex("d241768df91b89b551d5803de05ac13bc1513ad103289616225897b0a617b3b7");

// Byte layout of the 107: magic at 0..7, version at 8..9, Checkpoint digest at 10..41, Event
// presence at 42, Event digest at 43..74 and checksum at 75..106. The patch offsets in the refusal
// test further down rest on these positions.
TEST(WorkingCopyRecord, GoldenImagesBothWays) {
  for (const auto& [record, image] : {std::pair{kBound, kBoundImage}, std::pair{kUnbound, kUnboundImage}}) {
    ASSERT_EQ(image.size(), 107u);
    EXPECT_EQ(record.encode(), image);
    auto decoded = WorkingCopyRecord::decode(image);
    // The assertion has to come before the dereferences below, because a refused decode holds an
    // error and no record. A failed ASSERT also leaves the whole test, so the second image is then
    // not tried.
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, record);
    // The kinds the field fixes come back.
    EXPECT_EQ(decoded->applied_checkpoint.kind, ObjectKind::Checkpoint);
    // Only the bound record has an Event to look at. The image stores 32 digest bytes and no kind,
    // so the decoder has to supply the kind from the field it is filling.
    if (decoded->applied_main_event) {
      EXPECT_EQ(decoded->applied_main_event->kind, ObjectKind::Event);
    }
  }
}

// Each inequality changes one field and leaves the other alone: the Event missing, another
// Checkpoint, then an Event that is present on both sides but has a different digest.
TEST(WorkingCopyRecord, EqualityComparesBothFields) {
  EXPECT_EQ(kBound, (WorkingCopyRecord{kCheckpointB, kEvent}));
  EXPECT_NE(kBound, (WorkingCopyRecord{kCheckpointB, std::nullopt}));
  EXPECT_NE(kBound, (WorkingCopyRecord{kCheckpointA, kEvent}));
  EXPECT_NE(kBound, (WorkingCopyRecord{kCheckpointB, oid(ObjectKind::Event, 0x72)}));
}

TEST(WorkingCopyRecord, EveryRefusalInRuleOrder) {
  // A changed byte would normally stop at the checksum. Resealing computes a matching checksum for
  // the changed image, so that a case can reach the rules judged after it. Cases that are meant to
  // fail on the checksum, or that show an earlier rule winning over it, stay unsealed.
  auto seal = [](std::string image) { return resealed(std::move(image), kRecordDomain); };
  struct Case {
    const char* name;
    std::string bytes;
    std::string detail;
  };
  // The decoder judges length, magic, version, checksum and then the body. Version 256 sets only
  // the high byte of the two-byte field, so a decoder that looked at one byte alone would report
  // another number. Literals holding a zero byte need the s suffix, since a plain "\x00" converts
  // to an empty string and would patch nothing.
  const std::vector<Case> cases = {
      {"empty", "", "expected 107 record bytes"},
      {"one byte short", kBoundImage.substr(0, 106), "expected 107 record bytes"},
      {"one byte long", kBoundImage + '\0', "expected 107 record bytes"},
      {"short with a foreign magic: the length is judged first", "XXXXXXXX" + kBoundImage.substr(8, 98),
       "expected 107 record bytes"},
      {"other magic", seal(patched(kBoundImage, 0, "QUORLWO")), "working-copy record magic is invalid"},
      {"magic without its zero byte", seal(patched(kBoundImage, 7, "X")), "working-copy record magic is invalid"},
      {"version 2", seal(patched(kBoundImage, 8, be16(2))), "unsupported working-copy record version 2"},
      {"version 0", seal(patched(kBoundImage, 8, be16(0))), "unsupported working-copy record version 0"},
      {"version 256 with a broken checksum: the version is reported", patched(kBoundImage, 8, be16(256)),
       "unsupported working-copy record version 256"},
      {"checksum byte changed", patched(kBoundImage, 106, "\x01"), "working-copy record checksum does not match"},
      {"Checkpoint byte changed", patched(kBoundImage, 10, "\x30"), "working-copy record checksum does not match"},
      {"presence changed", patched(kBoundImage, 42, "\x00"s), "working-copy record checksum does not match"},
      {"absent Event with one non-zero digest byte", seal(patched(kUnboundImage, 74, "\x01")),
       "absent Event must use a canonical all-zero digest"},
      {"presence 2", seal(patched(kBoundImage, 42, "\x02")), "invalid optional Event presence byte 2"},
      {"presence 255", seal(patched(kUnboundImage, 42, "\xff")), "invalid optional Event presence byte 255"},
  };
  // Comparing the full text, not just the failure, shows which rule refused the image. If two
  // checks were swapped in the decoder, the cases that break two rules at once would report the
  // wrong one.
  for (const Case& c : cases) EXPECT_EQ(detail(WorkingCopyRecord::decode(c.bytes)), c.detail) << c.name;
}

TEST(WorkingCopyRecord, BodiesAndOptionalEvents) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string detail;
    // The two levels mean different things. An empty outer optional says that a refusal is
    // expected and there is nothing to compare, while a filled outer one holding an empty inner
    // one says that decoding succeeds and yields no Event.
    std::optional<std::optional<id::ObjectId>> event;
  };
  // The field is one presence byte and 32 digest bytes, 33 in all. Presence alone decides whether
  // there is an Event: 1 with a zero digest is a real Event, and 0 demands that every digest byte
  // be zero. That leaves a single encoding for an absent Event. Presence 128 must be reported as
  // 128, so the byte has to be read as unsigned.
  const std::vector<Case> events = {
      {"present", "\x01"s + raw(0x71), "ok", std::optional<id::ObjectId>(kEvent)},
      {"present with a zero digest", "\x01"s + raw(0x00), "ok",
       std::optional<id::ObjectId>(oid(ObjectKind::Event, 0x00))},
      {"absent", "\x00"s + raw(0x00), "ok", std::optional<id::ObjectId>()},
      {"absent with a non-zero first digest byte", "\x00\x01"s + raw(0x00, 31),
       "absent Event must use a canonical all-zero digest", std::nullopt},
      {"presence 2", "\x02"s + raw(0x00), "invalid optional Event presence byte 2", std::nullopt},
      {"presence 128", "\x80"s + raw(0x71), "invalid optional Event presence byte 128", std::nullopt},
      {"32 bytes", "\x01"s + raw(0x71, 31), "expected 33 optional Event bytes", std::nullopt},
      {"34 bytes", "\x01"s + raw(0x71, 33), "expected 33 optional Event bytes", std::nullopt},
  };
  for (const Case& c : events) {
    auto decoded = decode_optional_event(c.bytes);
    EXPECT_EQ(detail(decoded), c.detail) << c.name;
    // Guards both dereferences. If a case expected to succeed is refused, the detail check above
    // has already reported it, and this step is skipped instead of reading a missing value.
    if (decoded && c.event) {
      EXPECT_EQ(*decoded, *c.event) << c.name;
    }
  }

  // This decoder takes the bare 65-byte body, 32 bytes of Checkpoint and 33 of optional Event,
  // without magic, version or checksum. Receipts and journals embed the same body, which is why
  // its refusals appear again in their tests with the same texts.
  auto bound = decode_working_copy_record(kBoundBody);
  ASSERT_TRUE(bound) << bound.error();
  EXPECT_EQ(*bound, kBound);
  auto unbound = decode_working_copy_record(kUnboundBody);
  ASSERT_TRUE(unbound) << unbound.error();
  EXPECT_EQ(*unbound, kUnbound);
  EXPECT_EQ(detail(decode_working_copy_record(kBoundBody.substr(0, 64))), "expected 65 working-copy record body bytes");
  // Offset 32 is the first byte after the Checkpoint digest, the Event presence. In a full record
  // image the same byte is at 10 + 32 = 42.
  EXPECT_EQ(detail(decode_working_copy_record(patched(kBoundBody, 32, "\x07"))),
            "invalid optional Event presence byte 7");
}

// ---- Operation-identity blocks ----

TEST(WorkingCopyOperationIdentity, BlockRulesInOrder) {
  // Layout of the block: operation ID at 0..31, Actor at 32..63, key length at 64..65, key padded
  // with zeros to 256 bytes at 66..321, request digest at 322..353. The size is fixed whatever the
  // key length, so the formats that embed the block can use constant offsets.
  const std::string block = identity_block(kSyncHex);
  ASSERT_EQ(block.size(), 354u);
  auto decoded = WorkingCopyOperationIdentity::decode(block);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, identity(kKey, unhex_digest(kSyncHex)));
  EXPECT_EQ(decoded->operation_id().hex(), kOperationIdHex);
  EXPECT_EQ(decoded->actor(), kActor);
  EXPECT_EQ(decoded->key(), kKey);

  // A block for `key` whose stored operation ID is the one its Actor and key
  // derive, so that only the rule under test can refuse it.
  auto block_for = [](std::string_view key, const history::ActorId& actor = kActor) {
    // The key must be at most 256 bytes here, or 256 - key.size() would wrap around to a huge
    // padding count. Keys that break other rules are fine: the ID is derived without validation,
    // which is how the tab case gets a matching ID and is refused for the tab alone.
    return bytes_of(WorkingCopyOperationId::for_validated_key(actor, key).digest()) + bytes_of(actor.digest()) + be16(static_cast<std::uint16_t>(key.size())) + std::string(key) +
           std::string(256 - key.size(), '\0') + unhex(kSyncHex);
  };
  const std::string longest(256, 'k');
  struct Case {
    const char* name;
    std::string block;
    std::string detail;
  };
  // The rules run in this order: block size, key length, padding, UTF-8, the key's own rules,
  // operation ID. The key is 5 bytes long, so padding starts at 66 + 5 = 71. With the length
  // patched to 0 the padding covers all 256 bytes, so a leftover "k" at 66 is refused as padding.
  // Only after those 5 bytes are cleared does the empty-key rule get its turn.
  const std::vector<Case> cases = {
      {"key of 256 bytes", block_for(longest), "ok"},
      {"key of one byte", block_for("k"), "ok"},
      {"key length 257", patched(block_for(longest), 64, be16(257)),
       "working-copy idempotency key length exceeds its maximum"},
      {"key length 65535", patched(block, 64, be16(65535)), "working-copy idempotency key length exceeds its maximum"},
      {"a padding byte right after the key", patched(block, 66 + 5, "\x01"),
       "working-copy idempotency key padding is not canonical"},
      {"the last padding byte", patched(block, 66 + 255, "x"), "working-copy idempotency key padding is not canonical"},
      {"padding judged before the key's own rules", patched(patched(block, 64, be16(0)), 66, "k"),
       "working-copy idempotency key padding is not canonical"},
      {"key that is not UTF-8", patched(block, 66, "\xff"), "working-copy idempotency key is not UTF-8"},
      {"key length 0", patched(patched(block, 64, be16(0)), 66, std::string(5, '\0')),
       "invalid argument: working-copy idempotency key must not be empty"},
      {"key with a tab", block_for("key\t1"),
       "invalid argument: working-copy idempotency key must not contain ASCII control characters"},
      {"operation ID of another key of the Actor", patched(block, 66, "kez-1"),
       "working-copy operation ID does not match its Actor and key"},
      {"operation ID of the key under another Actor", patched(block, 32, raw(0x12)),
       "working-copy operation ID does not match its Actor and key"},
      {"block of 353 bytes", block.substr(1), "expected 354 working-copy operation identity bytes"},
  };
  for (const Case& c : cases) EXPECT_EQ(detail(WorkingCopyOperationIdentity::decode(c.block)), c.detail) << c.name;
}

TEST(WorkingCopyOperationIdentity, MakeValidatesTheKeyAndKeepsItInline) {
  const std::string longest(256, 'k');
  const auto made = identity(longest, unhex_digest(kSyncHex));
  EXPECT_EQ(made.key(), longest);
  EXPECT_EQ(made.operation_id(), WorkingCopyOperationId::for_validated_key(kActor, longest));
  const auto short_key = identity("k", unhex_digest(kSyncHex));
  // The one-byte key fills index 0, so indexes 1 to 255 must be zero. Any other value there would
  // be written out as padding, and the decoder refuses padding that is not zero.
  for (std::size_t i = 1; i < 256; ++i) EXPECT_EQ(short_key.key_buffer()[i], 0) << i;

  // One byte over the limit: 256 + 1 = 257. Unlike the block decoder, whose text only says that
  // the maximum is exceeded, make names the actual size in its message.
  auto too_long = WorkingCopyOperationIdentity::make(kActor, longest + "k", unhex_digest(kSyncHex));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message(),
            "invalid argument: working-copy idempotency key is 257 UTF-8 bytes; maximum is 256");
  EXPECT_FALSE(WorkingCopyOperationIdentity::make(kActor, "", unhex_digest(kSyncHex)));
}

// ---- Receipts ----

// The sync receipt of kKey from the unbound record to the bound one, and the
// new attach receipt of the unbound record. Checksums: b3sum of
// "quorl:working-copy-operation-receipt:v1" 00 and bytes 0..496.
const std::string kSyncReceiptImage =
    "QUORLWO\0"s + be16(1) + "\x02" + identity_block(kSyncHex) + "\x01" + kUnboundBody + kBoundBody + "\x00"s +
    unhex("4a0bcc3cd73974d363a08d139c70092f8c6026ad8829f138f97a789188ca5ee3");
// The 66 zero bytes are the before-record presence byte, 0, and the 65 bytes kept free for the
// record body. The after record therefore starts at 431 in this image too, just as in the sync
// receipt.
const std::string kAttachReceiptImage =
    "QUORLWO\0"s + be16(1) + "\x01" + identity_block(kAttachUnboundHex) + std::string(66, '\0') + kUnboundBody +
    "\x00"s + unhex("6d07ffb59963458a5a0fa981293be260c170101a4167e47b505afc010d80bcf8");

// The flag is false because the two records differ. For a sync it has to be true exactly when
// before and after are equal.
WorkingCopyOperationReceipt sync_receipt() {
  return {WorkingCopyOperationKind::Sync, identity(kKey, unhex_digest(kSyncHex)), kUnbound, kBound, false};
}
// A new attach has no before record and a clear flag. Its request digest belongs to the record
// being attached, so changing the after record here means changing the digest as well.
WorkingCopyOperationReceipt attach_receipt() {
  return {WorkingCopyOperationKind::Attach, identity(kKey, unhex_digest(kAttachUnboundHex)), std::nullopt, kUnbound,
          false};
}

TEST(WorkingCopyOperationReceipt, GoldenImagesBothWays) {
  for (const auto& [receipt, image] :
       {std::pair{sync_receipt(), kSyncReceiptImage}, std::pair{attach_receipt(), kAttachReceiptImage}}) {
    // Layout: magic 0..7, version 8..9, kind 10, identity block 11..364, before presence 365,
    // before body 366..430, after body 431..495, already-applied flag 496, checksum 497..528.
    ASSERT_EQ(image.size(), 529u);
    EXPECT_EQ(receipt.encode(), image);
    auto decoded = WorkingCopyOperationReceipt::decode(image);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, receipt);
  }
}

TEST(WorkingCopyOperationReceipt, RoundTrips) {
  const auto attach_bound = unhex_digest(kAttachBoundHex);
  const auto sync = unhex_digest(kSyncHex);
  using K = WorkingCopyOperationKind;
  // Each entry has to satisfy validate, or decoding refuses it. All the syncs share one request
  // digest because it depends on the target Event and not on the key, the Actor or the before
  // record. The key with accented text and a currency sign has 6 characters but 9 bytes, and the
  // stored length counts bytes.
  const std::vector<WorkingCopyOperationReceipt> receipts = {
      {K::Attach, identity("a", unhex_digest(kAttachUnboundHex)), std::nullopt, kUnbound, false},
      {K::Attach, identity("b", attach_bound), std::nullopt, kBound, false},
      {K::Attach, identity("c", attach_bound), kBound, kBound, true},
      {K::Sync, identity(std::string(256, 'k'), sync), kUnbound, kBound, false},
      {K::Sync, identity("caf\xc3\xa9 \xe2\x82\xac", sync), kBound, kBound, true},
      {K::Sync, identity("d", sync, quorl::test::typed<history::ActorId>(0xEE)),
       WorkingCopyRecord{kCheckpointA, oid(ObjectKind::Event, 0x70)}, kBound, false},
  };
  for (const auto& receipt : receipts) {
    const std::string image = receipt.encode();
    ASSERT_EQ(image.size(), 529u);
    auto decoded = WorkingCopyOperationReceipt::decode(image);
    ASSERT_TRUE(decoded) << decoded.error() << " for key " << receipt.identity.key();
    EXPECT_EQ(*decoded, receipt);
  }
}

TEST(WorkingCopyOperationReceipt, EveryDecodeRefusalInRuleOrder) {
  // Receipts have their own checksum domain, so an image sealed for a record or a journal would
  // not pass here even if its bytes were otherwise right.
  auto seal = [](std::string image) { return resealed(std::move(image), kReceiptDomain); };
  const std::string& sync = kSyncReceiptImage;
  struct Case {
    const char* name;
    std::string bytes;
    std::string detail;
  };
  // Offsets inside embedded parts are sums. The identity starts at 11, so its key length is at 11
  // + 64 = 75 and its key at 11 + 66 = 77. The before body starts at 366, which puts its Event
  // presence at 366 + 32 = 398, and the after body starts at 431, giving 431 + 32 = 463. For an
  // absent before record the first and the last of its 65 bytes are both tried, so a check that
  // stops short is noticed.
  const std::vector<Case> cases = {
      {"one byte short", sync.substr(0, 528), "expected 529 working-copy operation receipt bytes"},
      {"one byte long", sync + '\0', "expected 529 working-copy operation receipt bytes"},
      {"a record's length", kBoundImage, "expected 529 working-copy operation receipt bytes"},
      {"other magic", seal(patched(sync, 0, "QUORLWC")), "working-copy operation receipt magic is invalid"},
      {"version 2", seal(patched(sync, 8, be16(2))), "unsupported working-copy operation receipt version 2"},
      {"version 3 with a broken checksum: the version is reported", patched(sync, 8, be16(3)),
       "unsupported working-copy operation receipt version 3"},
      {"checksum byte changed", patched(sync, 528, "\x00"s), "working-copy operation receipt checksum does not match"},
      // The checksum covers the kind: an attach turned into a sync is caught.
      {"kind changed", patched(kAttachReceiptImage, 10, "\x02"),
       "working-copy operation receipt checksum does not match"},
      {"kind 0", seal(patched(sync, 10, "\x00"s)), "unknown working-copy operation kind 0"},
      {"kind 3", seal(patched(sync, 10, "\x03")), "unknown working-copy operation kind 3"},
      {"identity: key length 257", seal(patched(sync, 11 + 64, be16(257))),
       "working-copy idempotency key length exceeds its maximum"},
      {"identity: operation ID of another key", seal(patched(sync, 11 + 66, "kez-1")),
       "working-copy operation ID does not match its Actor and key"},
      {"before presence 2", seal(patched(sync, 365, "\x02")),
       "working-copy before record presence is 2; expected 0 or 1"},
      {"absent before record with its first byte set", seal(patched(kAttachReceiptImage, 366, "\x01")),
       "absent working-copy before record must use canonical zero bytes"},
      {"absent before record with its last byte set", seal(patched(kAttachReceiptImage, 430, "\x01")),
       "absent working-copy before record must use canonical zero bytes"},
      {"before record's Event presence 3", seal(patched(sync, 398, "\x03")), "invalid optional Event presence byte 3"},
      {"before record's absent Event with a digest byte", seal(patched(sync, 430, "\x01")),
       "absent Event must use a canonical all-zero digest"},
      {"after record's Event presence 9", seal(patched(sync, 463, "\x09")), "invalid optional Event presence byte 9"},
      {"after record's absent Event with a digest byte", seal(patched(kAttachReceiptImage, 495, "\x01")),
       "absent Event must use a canonical all-zero digest"},
      {"flag 2", seal(patched(sync, 496, "\x02")), "working-copy already-applied flag is 2; expected 0 or 1"},
      {"flag set on a sync between different records", seal(patched(sync, 496, "\x01")),
       "sync receipt already-applied flag must exactly match record equality"},
  };
  for (const Case& c : cases) EXPECT_EQ(detail(WorkingCopyOperationReceipt::decode(c.bytes)), c.detail) << c.name;
}

// Every rule of validate, on the value and on its encoded image: the decoder
// applies the same rules last, so an image of a refused value never loads.
TEST(WorkingCopyOperationReceipt, ValidationRules) {
  using K = WorkingCopyOperationKind;
  const auto attach_unbound = unhex_digest(kAttachUnboundHex);
  const auto attach_bound = unhex_digest(kAttachBoundHex);
  const auto sync = unhex_digest(kSyncHex);
  // Differs from the bound record in its Checkpoint only and names the same Event. It shows that
  // the already-applied rules compare whole records: matching Events are not enough.
  const WorkingCopyRecord other{kCheckpointA, kEvent};
  struct Case {
    const char* name;
    WorkingCopyOperationReceipt receipt;
    std::string detail;
  };
  // Apart from the invalid kind, each refused receipt carries the digest that fits its request
  // unless the digest is what the case tests. Otherwise a digest mismatch could hide the rule in
  // question. The attach digest covers the optional Event as well as the Checkpoint, so the digest
  // of the record without its Event does not fit the one with it.
  const std::vector<Case> cases = {
      {"new attach", {K::Attach, identity(kKey, attach_bound), std::nullopt, kBound, false}, "ok"},
      {"already attached", {K::Attach, identity(kKey, attach_bound), kBound, kBound, true}, "ok"},
      {"already attached without a before record",
       {K::Attach, identity(kKey, attach_bound), std::nullopt, kBound, true},
       "already-attached receipt must have identical before and after records"},
      {"already attached with another before record",
       {K::Attach, identity(kKey, attach_bound), other, kBound, true},
       "already-attached receipt must have identical before and after records"},
      {"new attach with a before record", {K::Attach, identity(kKey, attach_bound), kUnbound, kBound, false},
       "new attach receipt must have no before record"},
      {"new attach with an equal before record", {K::Attach, identity(kKey, attach_bound), kBound, kBound, false},
       "new attach receipt must have no before record"},
      {"attach with the digest of the record without its Event",
       {K::Attach, identity(kKey, attach_unbound), std::nullopt, WorkingCopyRecord{kCheckpointA, kEvent}, false},
       "working-copy operation request digest does not match its retained request"},
      {"attach with a sync's digest", {K::Attach, identity(kKey, sync), std::nullopt, kBound, false},
       "working-copy operation request digest does not match its retained request"},
      {"sync", {K::Sync, identity(kKey, sync), kUnbound, kBound, false}, "ok"},
      {"sync already applied", {K::Sync, identity(kKey, sync), kBound, kBound, true}, "ok"},
      {"sync without a before record", {K::Sync, identity(kKey, sync), std::nullopt, kBound, false},
       "sync receipt must retain its before record"},
      {"sync to a record without a main Event",
       {K::Sync, identity(kKey, attach_unbound), kBound, kUnbound, false},
       "sync receipt after state must name a main Event"},
      {"sync between equal records with the flag clear", {K::Sync, identity(kKey, sync), kBound, kBound, false},
       "sync receipt already-applied flag must exactly match record equality"},
      {"sync between different records with the flag set", {K::Sync, identity(kKey, sync), other, kBound, true},
       "sync receipt already-applied flag must exactly match record equality"},
      {"sync with an attach's digest", {K::Sync, identity(kKey, attach_bound), kUnbound, kBound, false},
       "working-copy operation request digest does not match its retained request"},
      {"sync with the digest of another Event",
       {K::Sync, identity(kKey, sync_request_digest(oid(ObjectKind::Event, 0x72))), kUnbound, kBound, false},
       "working-copy operation request digest does not match its retained request"},
      {"a kind no decoder produces",
       {static_cast<K>(7), identity(kKey, sync), kUnbound, kBound, false}, "unknown working-copy operation kind 7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail(c.receipt.validate()), c.detail) << c.name;
    // This relies on encode writing a receipt without validating it. The bytes are well formed and
    // carry a matching checksum, so a refusal here comes from the rules about the values, and its
    // text must equal the one from validate.
    auto decoded = WorkingCopyOperationReceipt::decode(c.receipt.encode());
    EXPECT_EQ(detail(decoded), c.detail) << c.name;
    if (decoded) {
      EXPECT_EQ(*decoded, c.receipt) << c.name;
    }
  }
}

// ---- Sync journals ----

// b3sum of "quorl:working-copy-journal:v1" (v2) 00 and every byte before the
// checksum.
const std::string kIdentitiesBytes = be64(1) + be64(2) + be64(1) + be64(3) + be64(1) + be64(4) + be64(1) + be64(5) +
                                     be64(1) + be64(6) + be64(1) + be64(7) + be64(1) + be64(8);
// Built from the identity bytes defined above it, and the order matters: such constants are
// initialized in the order of their definitions within a source file. Layout: before body at
// 10..74, after body at 75..139, seven identities of 16 bytes at 140..251, mount digest at
// 252..283, checksum at 284..315.
const std::string kJournalV1Image = "QUORLWJ\0"s + be16(1) + kUnboundBody + kBoundBody + kIdentitiesBytes + raw(0xF0) +
                                    unhex("d28cc3a6f8f848bc1be4512ad20e60d9dbd7f594c9a52d0d9045c29f21008c51");
// Version 2 keeps the version-1 layout up to byte 283 and puts the 354-byte operation identity at
// 284..637, ahead of the checksum. That accounts for the difference in size, 316 + 354 = 670.
const std::string kJournalV2Image = "QUORLWJ\0"s + be16(2) + kUnboundBody + kBoundBody + kIdentitiesBytes + raw(0xF0) +
                                    identity_block(kSyncHex) +
                                    unhex("5423a1ff847bc76abeba590c54415ce20221384792429bd4e4114f8223c110ec");

// The seven pairs are written in this order, two 8-byte numbers each. Their second numbers run
// from 2 to 8 without repeating, so two swapped files would change the image. Whether an operation
// is given also decides the version that encode writes.
WorkingCopyJournal journal(std::optional<WorkingCopyOperationIdentity> operation) {
  return {.before = kUnbound,
          .after = kBound,
          .files = {.root = {1, 2},
                    .control = {1, 3},
                    .record = {1, 4},
                    .operation = {1, 5},
                    .stage = {1, 6},
                    .tomb = {1, 7},
                    .next_record = {1, 8}},
          .foreign_mount_digest = quorl::test::filled(0xF0),
          .operation = std::move(operation)};
}

TEST(WorkingCopyJournal, GoldenImagesBothWays) {
  const WorkingCopyJournal v1 = journal(std::nullopt);
  const WorkingCopyJournal v2 = journal(identity(kKey, unhex_digest(kSyncHex)));
  // Encoding the same journal with and without an operation has to give version 2 and version 1,
  // each with the checksum of its own domain.
  for (const auto& [value, image] : {std::pair{v1, kJournalV1Image}, std::pair{v2, kJournalV2Image}}) {
    EXPECT_EQ(value.encode(), image);
    auto decoded = WorkingCopyJournal::decode(image);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, value);
  }
  EXPECT_EQ(kJournalV1Image.size(), 316u);
  EXPECT_EQ(kJournalV2Image.size(), 670u);
}

TEST(WorkingCopyJournal, RoundTripsKeepEveryIdentity) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  WorkingCopyJournal value = journal(identity(std::string(256, 'z'), unhex_digest(kSyncHex)));
  value.before = kBound;
  // Filled by position, from root to next_record. The extremes show that neither number of a pair
  // is cut short or mixed up with the other, and 0x0102030405060708 has eight different bytes, so
  // a lost or moved byte changes the value.
  value.files = {{kMax, 0}, {0, kMax}, {kMax, kMax}, {0x0102030405060708, 9}, {10, 11}, {12, 13}, {14, 15}};
  value.foreign_mount_digest = quorl::test::filled(0x00);
  auto decoded = WorkingCopyJournal::decode(value.encode());
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, value);
  // A version-1 journal decodes with no operation identity.
  value.operation.reset();
  // With the operation cleared, encode falls back to the shorter version-1 form. All the other
  // fields must survive this unchanged.
  decoded = WorkingCopyJournal::decode(value.encode());
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, value);
  EXPECT_FALSE(decoded->operation.has_value());
}

TEST(WorkingCopyJournal, EveryRefusalInRuleOrder) {
  // The checksum domain depends on the version, so there are two sealers. Bytes sealed under the
  // wrong one are refused as a checksum mismatch, which keeps a checksum made for one version from
  // being accepted for the other.
  auto seal1 = [](std::string image) { return resealed(std::move(image), kJournalV1Domain); };
  auto seal2 = [](std::string image) { return resealed(std::move(image), kJournalV2Domain); };
  const std::string& v1 = kJournalV1Image;
  const std::string& v2 = kJournalV2Image;
  // The same record is valid as a before state but not as an after state, where an Event is
  // required. This image comes straight from encode, which writes the journal without applying
  // that rule.
  WorkingCopyJournal unbound_after = journal(std::nullopt);
  unbound_after.after = kUnbound;
  struct Case {
    const char* name;
    std::string bytes;
    std::string detail;
  };
  // Order of the checks: length, magic, known version, agreement of version and length, checksum,
  // both records, the identity block, the after Event, the request digest. The identity starts at
  // 284, so its key is at 284 + 66 = 350 and its request digest at 284 + 322 = 606. In the last
  // case the target Event at 108 is changed and the stored digest is left alone, which breaks the
  // same link from the other side.
  const std::vector<Case> cases = {
      {"empty", "", "expected 316 or 670 journal bytes"},
      {"315 bytes", v1.substr(0, 315), "expected 316 or 670 journal bytes"},
      {"317 bytes", v1 + '\0', "expected 316 or 670 journal bytes"},
      {"669 bytes", v2.substr(0, 669), "expected 316 or 670 journal bytes"},
      {"671 bytes", v2 + '\0', "expected 316 or 670 journal bytes"},
      {"other magic", seal1(patched(v1, 0, "QUORLWO")), "working-copy journal magic is invalid"},
      {"version 3", seal1(patched(v1, 8, be16(3))), "unsupported working-copy journal version 3"},
      {"version 0", seal2(patched(v2, 8, be16(0))), "unsupported working-copy journal version 0"},
      {"316 bytes saying version 2", seal1(patched(v1, 8, be16(2))), "working-copy journal version and length disagree"},
      {"670 bytes saying version 1", seal2(patched(v2, 8, be16(1))), "working-copy journal version and length disagree"},
      {"checksum byte changed", patched(v1, 315, "\x00"s), "working-copy journal checksum does not match"},
      {"identity byte changed", patched(v2, 140, "\x05"), "working-copy journal checksum does not match"},
      {"version 2 sealed under the version-1 domain", seal1(v2), "working-copy journal checksum does not match"},
      {"before record's Event presence 2", seal1(patched(v1, 42, "\x02")), "invalid optional Event presence byte 2"},
      {"before record's absent Event with a digest byte", seal1(patched(v1, 74, "\x01")),
       "absent Event must use a canonical all-zero digest"},
      {"after record's Event presence 4", seal2(patched(v2, 107, "\x04")), "invalid optional Event presence byte 4"},
      {"identity: key length 257", seal2(patched(v2, 284 + 64, be16(257))),
       "working-copy idempotency key length exceeds its maximum"},
      {"identity: padding", seal2(patched(v2, 284 + 66 + 200, "\x01")),
       "working-copy idempotency key padding is not canonical"},
      {"identity: operation ID of another Actor", seal2(patched(v2, 284 + 32, raw(0x12))),
       "working-copy operation ID does not match its Actor and key"},
      {"version 1 whose after record names no main Event", unbound_after.encode(),
       "working-copy journal after state must name a canonical main Event"},
      {"after state judged before the request digest", seal2(patched(patched(v2, 107, "\x00"s), 108, raw(0x00))),
       "working-copy journal after state must name a canonical main Event"},
      {"request digest of an attach", seal2(patched(v2, 284 + 322, unhex(kAttachBoundHex))),
       "working-copy journal operation request digest does not match its target Event"},
      {"request digest of another Event",
       seal2(patched(v2, 108, raw(0x72))),
       "working-copy journal operation request digest does not match its target Event"},
  };
  // A version-1 journal has no request digest to compare, so the two digest cases can only be
  // built from the version-2 image.
  for (const Case& c : cases) EXPECT_EQ(detail(WorkingCopyJournal::decode(c.bytes)), c.detail) << c.name;
}

}  // namespace formats_test
}  // namespace
}  // namespace quorl::working_copy
