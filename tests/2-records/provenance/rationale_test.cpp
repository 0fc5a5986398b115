// Rationale: canonical bytes, identities and request digests; the
// constructor's rules in order; every damaged stored form with its exact
// message, including constructor failures wrapped by the decoder.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "error/error.hpp"
#include "provenance/rationale.hpp"
#include "support/bytes.hpp"
#include "support/records.hpp"

namespace quorl::provenance {
namespace {
namespace rationale_test {

using id::ObjectKind;
using test::be32;
using test::be64;
using test::decode_outcome;
using test::expect_canonical;
using test::nonce;
using test::oid;
using test::prefixed;
using test::raw;
using test::typed;
using namespace std::string_literals;

// Builds Rationales through Rationale::make and stored forms by hand, then compares the two sides
// as bytes, digests and error messages. The fixtures fill a whole digest with one byte, so
// raw(0x11) in an expected string stands for kActor and raw(0x22) for the Change in
// kChangeSubject. The first test pins the encoding of valid values, the second drives the
// constructor with bad arguments, and the third feeds spliced bytes to the decoder. Changing a
// fixture byte also changes the golden digests, which then have to be computed anew.
const history::ActorId kActor = typed<history::ActorId>(0x11);
const ProvenanceSubject kChangeSubject =
    ProvenanceSubject::change(typed<history::ChangeId>(0x22));
// Two bytes holding the version as a big-endian number. The s suffix matters: a plain literal
// would end at its first zero byte and give an empty string.
const std::string kVersion = "\x00\x01"s;

// Needs start < end, because SourceByteRange::make refuses an empty or reversed range and its
// result is dereferenced directly. A reversed range can only be written with before_anchor_bytes.
ProvenanceSubject before_anchor(std::uint64_t start, std::uint64_t end) {
  auto range = SourceByteRange::make(start, end);
  auto anchor = SourceAnchor::make(SourceAnchorSide::Before, oid(ObjectKind::Checkpoint, 0x44),
                                   oid(ObjectKind::Checkpoint, 0x45), "src/main.c", object::EntryKind::File,
                                   true, oid(ObjectKind::Blob, 0x55), *range);
  return ProvenanceSubject::source(*anchor);
}
// The bytes of before_anchor, with any range.
std::string before_anchor_bytes(std::uint64_t start, std::uint64_t end) {
  // In order: subject tag 6, side 2 (Before), the Checkpoint, presence tag 1 and the comparison
  // Checkpoint, the path, entry kind 1 (file), executable flag 1, the Blob, presence tag 1, then
  // both offsets as 8 bytes each. Nothing is checked here, so the range 6 to 5 can be written too.
  return "\x06\x02"s + raw(0x44) + "\x01"s + raw(0x45) + prefixed("src/main.c") + "\x01\x01"s + raw(0x55) + "\x01"s +
         be64(start) + be64(end);
}

// Uses EXPECT_TRUE because the ASSERT macros need a function returning void. The message operand
// is evaluated only when the check fails, so error() is not called on a success.
Rationale rationale(unsigned char nonce_byte, ProvenanceSubject subject, std::string kind, std::string text) {
  auto made = Rationale::make(nonce(nonce_byte), kActor, std::move(subject), std::move(kind), std::move(text));
  EXPECT_TRUE(made.has_value()) << made.error().message();
  return *made;
}

// Each row gives the same Rationale twice, once as a constructed value and once as hand-written
// bytes, so a change in field order, length prefix or digest domain shows up as a mismatch. An
// intended format change needs new digests from outside, not values copied from a failing run.
TEST(Rationale, GoldenBytesIdentitiesAndRequestDigests) {
  // Identities and request digests were computed outside this code base: a
  // python3 script wrote the bytes by their layout (the domain, one zero byte,
  // then the canonical bytes, or the request fields for the request digest)
  // and piped them to `b3sum --no-names`.
  struct Case {
    const char* name;
    Rationale value;
    std::string bytes;
    // The digest part alone, in hex; the object kind of the identity is compared separately.
    const char* id;
    const char* request;
  };
  // A Change subject is one tag byte and the 32-byte digest, 33 bytes in all.
  const std::string about_change = "\x01"s + raw(0x22);
  const Case cases[] = {
      {"change subject, 100 bytes", rationale(0xA1, kChangeSubject, "approach", "x"),
       kVersion + raw(0xA1, 16) + raw(0x11) + about_change + prefixed("approach") + prefixed("x"),
       "a3c30fd11388ba41c82b8906807f7852a05926056cd8c0fac5df74100a544868",
       "6eb7d46eb3ffb8e144bf54a36653b00dc2071824f1f0d1d881dfc139bba32d94"},
      // Only the nonce differs: same request digest, another identity.
      {"another nonce", rationale(0xA2, kChangeSubject, "approach", "x"),
       kVersion + raw(0xA2, 16) + raw(0x11) + about_change + prefixed("approach") + prefixed("x"),
       "22a16f9c34519d3c8676be62a8cad02309557124cf4e0460dff0497b63fb8561",
       "6eb7d46eb3ffb8e144bf54a36653b00dc2071824f1f0d1d881dfc139bba32d94"},
      // Spaces and the final newline are kept byte for byte.
      {"source anchor", rationale(0xA1, before_anchor(5, std::numeric_limits<std::uint64_t>::max()), "tradeoff", " keep me \n"),
       kVersion + raw(0xA1, 16) + raw(0x11) + before_anchor_bytes(5, std::numeric_limits<std::uint64_t>::max()) +
           prefixed("tradeoff") + prefixed(" keep me \n"),
       "e8b47a7da8eb60aa159b82f0a43655446b05680876c275faa6ebece19d6d6fd6",
       "fe2e29318863e27e2c570eb14ca0ce53f056e9ee323103ef5bb2bf326fb9088a"},
      {"conflict set", rationale(0xA1, ProvenanceSubject::conflict_set(typed<integration::ConflictSetId>(0x77)),
                                 "constraint", "\xe2\x82\xac ok"),
       kVersion + raw(0xA1, 16) + raw(0x11) + "\x07"s + raw(0x77) + prefixed("constraint") + prefixed("\xe2\x82\xac ok"),
       "c159629a5e9ae17e24d6df9fe533efaf59f8e9134662ba5e8903a30893a49064",
       "0385b4c183f455cf2ac06bd043490e1c41bab370b97b6c61aba7e941aaf201c8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_canonical(c.value, c.bytes);
    EXPECT_EQ(c.value.id().kind, ObjectKind::Rationale);
    EXPECT_EQ(id::encode_hex(c.value.id().digest), c.id);
    EXPECT_EQ(id::encode_hex(c.value.request_digest()), c.request);
  }
  // The first row has to stay first for this check. Its size is 2 version + 16 nonce + 32 Actor +
  // 33 subject + 12 kind (4 length + 8 text) + 5 text (4 + 1) = 100.
  EXPECT_EQ(cases[0].bytes.size(), 100u);
}

TEST(Rationale, ConstructorRefusesWithTheFirstBrokenRule) {
  // Reduces a construction to "ok" or its full message, so one table can hold accepted and refused
  // input. The error code is checked here because it is the same for every refusal.
  auto make = [](ProvenanceSubject subject, std::string kind, std::string text) -> std::string {
    auto r = Rationale::make(nonce(0), kActor, std::move(subject), std::move(kind), std::move(text));
    if (r) return "ok";
    EXPECT_EQ(r.error().code(), "INVALID_ARGUMENT");
    return r.error().message();
  };
  // The factory accepts a Tree identity without complaint; the wrong kind is refused once the
  // subject reaches Rationale::make.
  const auto bad_subject = ProvenanceSubject::checkpoint(oid(ObjectKind::Tree, 1));
  // The early rows break several rules at once to pin their order. The first has a bad subject, an
  // empty kind and an empty text, and only the subject is reported; "Approach" with an empty text
  // reports the kind. The text limit is tested on both sides, 65536 bytes passing and 65537
  // failing.
  const std::pair<std::string, std::string> cases[] = {
      {make(bad_subject, "", ""), "invalid argument: subject Checkpoint is tree, expected checkpoint"},
      {make(kChangeSubject, "", ""), "invalid argument: Rationale kind must contain 1 to 64 bytes"},
      {make(kChangeSubject, "Approach", ""), "invalid argument: Rationale kind must match [a-z][a-z0-9_-]{0,63}"},
      {make(kChangeSubject, "approach", ""), "invalid argument: Rationale text must not be empty"},
      {make(kChangeSubject, "approach", std::string(65537, 'x')),
       "invalid argument: Rationale text is 65537 UTF-8 bytes; maximum is 65536"},
      {make(kChangeSubject, "approach", std::string(65536, 'x')), "ok"},
      // Decoding refuses ill-formed UTF-8, so the constructor does too.
      {make(kChangeSubject, "approach", "ok \xff"), "invalid argument: Rationale text is not UTF-8"},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

TEST(Rationale, DamagedStoredRationalesAreRefusedWithTheirExactMessage) {
  // The decoder's own findings follow this prefix directly. A rule found broken by the constructor
  // keeps its "invalid argument: " after it, so the expected text also shows which of the two
  // refused the bytes.
  const std::string kPrefix = "object format is unsupported: invalid Rationale object: ";
  // 83 bytes, ending after the subject: version 0 to 1, nonce 2 to 17, Actor 18 to 49, subject 50
  // to 82. The cuts below rely on these offsets: 17 bytes leave the nonce one short, 49 the Actor
  // one short, and 50 end just before the subject tag.
  const std::string head = kVersion + raw(0xA1, 16) + raw(0x11) + "\x01"s + raw(0x22);
  const std::string good = head + prefixed("approach") + prefixed("x");
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  // Limits and UTF-8 are checked while reading, so a 65-byte kind gets the decoder's message, not
  // the constructor's "1 to 64 bytes". A 64-byte kind starting with a digit passes the reader and
  // fails only on the constructor's pattern. The rows "good" and "text of 65536 bytes" show that
  // the splicing itself yields valid input.
  const Case cases[] = {
      {"empty", "", kPrefix + "truncated Rationale version"},
      {"one version byte", "\x00"s, kPrefix + "truncated Rationale version"},
      {"version 2", "\x00\x02"s + good.substr(2), kPrefix + "unsupported Rationale version 2"},
      {"version 0", "\x00\x00"s + good.substr(2), kPrefix + "unsupported Rationale version 0"},
      {"version 256", "\x01\x00"s + good.substr(2), kPrefix + "unsupported Rationale version 256"},
      {"cut nonce", good.substr(0, 17), kPrefix + "truncated Rationale nonce"},
      {"cut Actor", good.substr(0, 49), kPrefix + "truncated Rationale declaring Actor digest"},
      {"no subject", good.substr(0, 50), kPrefix + "truncated provenance subject kind"},
      {"cut kind length", head + "\x00\x00"s, kPrefix + "truncated Rationale kind length"},
      {"kind of 65 bytes", head + prefixed(std::string(65, 'a')) + prefixed("x"),
       kPrefix + "Rationale kind is 65 bytes; maximum is 64"},
      {"kind of 64 bytes, digit first", head + prefixed("1" + std::string(63, 'a')) + prefixed("x"),
       kPrefix + "invalid argument: Rationale kind must match [a-z][a-z0-9_-]{0,63}"},
      {"kind not UTF-8", head + prefixed("a\xff") + prefixed("x"), kPrefix + "Rationale kind is not UTF-8"},
      {"no text", head + prefixed("approach"), kPrefix + "truncated Rationale text length"},
      {"cut text", head + prefixed("approach") + be32(2) + "x", kPrefix + "truncated Rationale text"},
      {"empty text", head + prefixed("approach") + prefixed(""),
       kPrefix + "invalid argument: Rationale text must not be empty"},
      {"text not UTF-8", head + prefixed("approach") + prefixed("\xc3"), kPrefix + "Rationale text is not UTF-8"},
      // Refused on its length alone: no text bytes follow.
      {"text of 65537 bytes", head + prefixed("approach") + be32(65537),
       kPrefix + "Rationale text is 65537 bytes; maximum is 65536"},
      {"text of 65536 bytes", head + prefixed("approach") + prefixed(std::string(65536, 'x')), "ok"},
      {"trailing byte", good + "\x00"s, kPrefix + "trailing bytes after canonical Rationale payload"},
      {"reversed byte range",
       kVersion + raw(0xA1, 16) + raw(0x11) + before_anchor_bytes(6, 5) + prefixed("approach") + prefixed("x"),
       kPrefix + "invalid argument: source anchor byte range must be nonempty and half-open"},
      {"good", good, "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_outcome<Rationale>(c.bytes), c.expected) << c.name;
}

}  // namespace rationale_test
}  // namespace
}  // namespace quorl::provenance
