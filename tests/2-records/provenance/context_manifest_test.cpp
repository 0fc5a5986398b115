// Context Manifests: canonical bytes, identities and request digests; the
// entry order (absent before present, unsigned bytes, prefixes first) and its
// independence from the caller's order; constructor rules; every damaged
// stored form with its exact message.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "provenance/context_manifest.hpp"
#include "support/bytes.hpp"
#include "support/records.hpp"
#include "support/result.hpp"

namespace quorl::provenance {
namespace {
namespace context_manifest_test {

using id::ObjectKind;
using test::be32;
using test::decode_outcome;
using test::expect_canonical;
using test::nonce;
using test::oid;
using test::prefixed;
using test::raw;
using test::typed;
using namespace std::string_literals;

// Builds Context Manifests through their constructors and, separately, writes the same layout by
// hand, then compares the two. The small builders below feed both sides from shared fixed values,
// so the constants and the byte writers must change together. The tests cover the encoding and its
// digests, independence from input order, refusals by the constructors, and refusals by the
// decoder. The last two compare whole outcome strings, where success reads "ok", so a changed
// message fails a test just as a changed rule does.
const history::ActorId kActor = typed<history::ActorId>(0x11);
const ProvenanceSubject kChangeSubject =
    ProvenanceSubject::change(typed<history::ChangeId>(0x22));
// entry_bytes writes this identity's digest as the literal fill 0x55, so the two values must stay
// equal.
const id::ObjectId kBlob = oid(ObjectKind::Blob, 0x55);
// The s suffix keeps the leading zero byte: as a plain C string the literal would end at once and
// give an empty version.
const std::string kVersion = "\x00\x01"s;

// Serves only parts that ContextDigest::make accepts; the refusal cases call make directly.
ContextDigest digest(std::string algorithm, std::string value) {
  return *ContextDigest::make(std::move(algorithm), std::move(value));
}
ContextEntry entry(std::string kind, std::optional<std::string> locator, std::optional<ContextDigest> digest,
                   std::optional<id::ObjectId> blob) {
  auto made = ContextEntry::make(std::move(kind), std::move(locator), std::move(digest), blob);
  EXPECT_TRUE(made.has_value()) << made.error().message();
  return *made;
}
// One entry's bytes; empty optional pieces are written absent.
std::string entry_bytes(const std::string& kind, std::optional<std::string> locator,
                        std::optional<std::pair<std::string, std::string>> digest, bool blob) {
  // Nothing is validated here, so the damaged cases can write entries that ContextEntry::make
  // refuses, such as kind "Doc" or an empty locator. For "doc" and "u" the result is 15 bytes: 4 +
  // 3 for the kind, 1 + 4 + 1 for the locator, and one zero byte each for the absent digest and
  // Blob.
  std::string out = prefixed(kind);
  out += locator ? "\x01"s + prefixed(*locator) : "\x00"s;
  out += digest ? "\x01"s + prefixed(digest->first) + prefixed(digest->second) : "\x00"s;
  // Only the 32 digest bytes are written: the object kind is left out because an entry's Blob can
  // have no other kind.
  out += blob ? "\x01"s + raw(0x55) : "\x00"s;
  return out;
}

// Seven entries in their ascending order: a digit sorts before a letter, a
// prefix before the longer kind, "z" before a locator starting with byte
// 0xc3, and an absent field before a present one at every position.
std::vector<ContextEntry> sorted_entries() {
  // The order compares field values, not encoded bytes: the length prefix would put "do" (2)
  // before "d0c" (3). Fields count in the order kind, locator, digest, Blob. So "doc" with a
  // digest but no locator precedes "doc" with locator "b", and "b" with a Blob precedes "b" with a
  // digest. Byte 0xc3 checks for unsigned comparison, since as a signed char it would be negative
  // and sort before "z".
  return {
      entry("d0c", {}, {}, kBlob),
      entry("do", "z", {}, {}),
      entry("do", "\xc3\xa9", {}, {}),
      entry("doc", {}, digest("sha256", "\x01\x02"), {}),
      entry("doc", "b", {}, {}),
      entry("doc", "b", {}, kBlob),
      entry("doc", "b", digest("blake3", "\xff"), {}),
  };
}
// Spells out the entries of sorted_entries one by one behind their u32 count. Both lists must keep
// the same order and content, as this one is the expected encoding and does not go through the
// code under test.
std::string sorted_entries_bytes() {
  return be32(7) + entry_bytes("d0c", {}, {}, true) + entry_bytes("do", "z", {}, false) +
         entry_bytes("do", "\xc3\xa9", {}, false) + entry_bytes("doc", {}, std::pair("sha256"s, "\x01\x02"s), false) +
         entry_bytes("doc", "b", {}, false) + entry_bytes("doc", "b", {}, true) +
         entry_bytes("doc", "b", std::pair("blake3"s, "\xff"s), false);
}

// The nonce fill 0xA1 and kActor are part of the golden digests, so changing either one
// invalidates the expected hex strings below.
ContextManifest manifest(ProvenanceSubject subject, std::vector<ContextEntry> entries) {
  auto made = ContextManifest::make(nonce(0xA1), kActor, std::move(subject), std::move(entries));
  EXPECT_TRUE(made.has_value()) << made.error().message();
  return *made;
}

TEST(ContextManifest, GoldenBytesIdentitiesAndRequestDigests) {
  // Identities and request digests were computed outside this code base: a
  // python3 script wrote the bytes by their layout (the domain, one zero byte,
  // then the canonical bytes, or the request fields for the request digest)
  // and piped them to `b3sum --no-names`.
  std::vector<ContextEntry> reversed = sorted_entries();
  // The expected bytes stay in ascending order, so this case passes only if make sorts what it is
  // given.
  std::reverse(reversed.begin(), reversed.end());
  // A Run subject is written with code 2 where a Change has code 1, so the two cases cover both
  // codes.
  const ProvenanceSubject about_run =
      ProvenanceSubject::run(typed<history::RunId>(0x33));
  struct Case {
    const char* name;
    ContextManifest value;
    std::string bytes;
    const char* id;
    const char* request;
  };
  const Case cases[] = {
      {"one locator entry, 102 bytes", manifest(kChangeSubject, {entry("doc", "u", {}, {})}),
       kVersion + raw(0xA1, 16) + raw(0x11) + "\x01"s + raw(0x22) + be32(1) + entry_bytes("doc", "u", {}, false),
       "a56b37e08798cc1d4c1eb58cec8dd3d36cec8df5cd719585d40ae45475142982",
       "302c824eb026464083491ed31a76fac03b3c6a3676524236965f2d83f0c45553"},
      {"seven entries given in reverse", manifest(about_run, reversed),
       kVersion + raw(0xA1, 16) + raw(0x11) + "\x02"s + raw(0x33) + sorted_entries_bytes(),
       "70c103063ee4bc698baeccbc20fe5c5dd96ea96b2c2ed05594a253cc0c3e77c5",
       "5c3a75a8b908770b73e25f04062f40a02407f3bb17f0cf5b0c8e8480d14a1d3c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_canonical(c.value, c.bytes);
    EXPECT_EQ(c.value.id().kind, ObjectKind::ContextManifest);
    EXPECT_EQ(id::encode_hex(c.value.id().digest), c.id);
    EXPECT_EQ(id::encode_hex(c.value.request_digest()), c.request);
  }
  // The sum is 2 version + 16 nonce + 32 Actor + 1 subject code + 32 subject digest + 4 count + 15
  // entry = 102.
  EXPECT_EQ(cases[0].bytes.size(), 102u);
}

// Since the entries are canonically ordered on construction, a caller's arrangement must leave no
// trace in the payload or in the request digest.
TEST(ContextManifest, EveryOrderOfTheSameEntriesGivesTheSameRecord) {
  const ContextManifest expected = manifest(kChangeSubject, sorted_entries());
  // next_permutation returns false after the last arrangement in lexicographic order, so starting
  // from the ascending one is what makes the loop visit all 7! = 5040.
  std::vector<std::size_t> order{0, 1, 2, 3, 4, 5, 6};
  const std::vector<ContextEntry> entries = sorted_entries();
  do {
    std::vector<ContextEntry> shuffled;
    for (std::size_t i : order) shuffled.push_back(entries[i]);
    const ContextManifest m = manifest(kChangeSubject, shuffled);
    // ASSERT rather than EXPECT ends the test at the first mismatch instead of reporting thousands
    // of them.
    ASSERT_EQ(m.encode_canonical(), expected.encode_canonical());
    ASSERT_EQ(m.request_digest(), expected.request_digest());
  } while (std::next_permutation(order.begin(), order.end()));
}

// Several inputs break more than one rule on purpose, which pins the order of the checks.
// Algorithm "SHA256" comes with an empty value, yet the algorithm is reported. Kind "Doc" comes
// with an empty locator and a Tree as Blob, yet the kind is reported. With "doc" in its place the
// locator is reported, ahead of the Blob.
TEST(ContextManifest, ConstructorsRefuseWithTheFirstBrokenRule) {
  // Every constructor failure is InvalidArgument.
  auto outcome = [](const auto& r) { return test::outcome(r, "INVALID_ARGUMENT"); };
  auto make_entry = [&](std::string kind, std::optional<std::string> locator, std::optional<ContextDigest> d,
                        std::optional<id::ObjectId> blob) {
    return outcome(ContextEntry::make(std::move(kind), std::move(locator), std::move(d), blob));
  };
  auto make_manifest = [&](ProvenanceSubject subject, std::vector<ContextEntry> entries) {
    return outcome(ContextManifest::make(nonce(0), kActor, std::move(subject), std::move(entries)));
  };
  const ContextEntry one = entry("doc", "u", {}, {});
  const std::vector<ContextEntry> sixty_four = [] {
    std::vector<ContextEntry> out;
    // The index as locator keeps the entries distinct, so only the count is at stake. They are not
    // in canonical order either, since "10" sorts before "2".
    for (int i = 0; i < 64; ++i) out.push_back(entry("doc", std::to_string(i), {}, {}));
    return out;
  }();
  std::vector<ContextEntry> sixty_five = sixty_four;
  sixty_five.push_back(entry("doc", "64", {}, {}));
  // A well-formed identity of the wrong kind, used both as an entry's Blob and as a Checkpoint
  // subject. ProvenanceSubject::checkpoint accepts it; the refusal comes from
  // ContextManifest::make, before the empty entry list is noticed.
  const auto tree = oid(ObjectKind::Tree, 1);
  struct Case {
    const char* name;
    // Holding a callable defers the constructor call to the loop, and lets cases with different
    // result types share one table.
    std::function<std::string()> run;
    std::string expected;
  };
  // Limits are tested on both sides: 1024 and 1025 bytes for a digest value, 4096 and 4097 for a
  // locator, 64 and 65 entries. The equal entries stand first and last with another between them,
  // so comparing only neighbours in the caller's order would miss the duplicate.
  const Case cases[] = {
      {"algorithm empty", [&] { return outcome(ContextDigest::make("", "x")); },
       "invalid argument: Context digest algorithm must contain 1 to 64 bytes"},
      {"algorithm pattern", [&] { return outcome(ContextDigest::make("SHA256", "")); },
       "invalid argument: Context digest algorithm must match [a-z][a-z0-9_-]{0,63}"},
      {"value empty", [&] { return outcome(ContextDigest::make("sha256", "")); },
       "invalid argument: Context digest value must contain 1 to 1024 bytes"},
      {"value of 1025 bytes", [&] { return outcome(ContextDigest::make("sha256", std::string(1025, '\0'))); },
       "invalid argument: Context digest value must contain 1 to 1024 bytes"},
      {"value of 1024 bytes", [&] { return outcome(ContextDigest::make("sha256", std::string(1024, '\xff'))); }, "ok"},
      {"entry kind", [&] { return make_entry("Doc", "", {}, tree); },
       "invalid argument: Context entry kind must match [a-z][a-z0-9_-]{0,63}"},
      {"empty locator", [&] { return make_entry("doc", "", {}, tree); },
       "invalid argument: Context locator must not be empty"},
      {"locator of 4097 bytes", [&] { return make_entry("doc", std::string(4097, 'u'), {}, {}); },
       "invalid argument: Context locator is 4097 UTF-8 bytes; maximum is 4096"},
      {"locator of 4096 bytes", [&] { return make_entry("doc", std::string(4096, 'u'), {}, {}); }, "ok"},
      // Decoding refuses ill-formed UTF-8, so the constructor does too.
      {"locator not UTF-8", [&] { return make_entry("doc", "\xff", {}, {}); },
       "invalid argument: Context locator is not UTF-8"},
      {"Blob of another kind", [&] { return make_entry("doc", "u", {}, tree); },
       "invalid argument: Context entry Blob is tree, expected blob"},
      {"kind only", [&] { return make_entry("doc", {}, {}, {}); },
       "invalid argument: Context entry requires a locator, digest, or Blob"},
      {"digest only", [&] { return make_entry("doc", {}, digest("sha256", "x"), {}); }, "ok"},
      {"Blob only", [&] { return make_entry("doc", {}, {}, kBlob); }, "ok"},
      {"bad subject first", [&] { return make_manifest(ProvenanceSubject::checkpoint(tree), {}); },
       "invalid argument: subject Checkpoint is tree, expected checkpoint"},
      {"no entries", [&] { return make_manifest(kChangeSubject, {}); },
       "invalid argument: Context entry count must be 1 to 64; actual is 0"},
      {"65 entries", [&] { return make_manifest(kChangeSubject, sixty_five); },
       "invalid argument: Context entry count must be 1 to 64; actual is 65"},
      {"64 entries", [&] { return make_manifest(kChangeSubject, sixty_four); }, "ok"},
      {"equal entries", [&] { return make_manifest(kChangeSubject, {one, entry("a", "u", {}, {}), one}); },
       "invalid argument: Context entries must not contain duplicates"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.run(), c.expected) << c.name;
}

// Unlike the constructor, the decoder does not sort: entries out of order are refused, because
// accepting them would give one manifest several stored forms. Equal entries fail the same strict
// ordering check, so their message differs from the constructor's message about duplicates.
TEST(ContextManifest, DamagedStoredManifestsAreRefusedWithTheirExactMessage) {
  // Every refusal carries this prefix. Where a constructor rule is what fails, its own "invalid
  // argument: " text follows inside it; cuts, bad tags and excessive lengths are reported in the
  // decoder's own words.
  const std::string kPrefix = "object format is unsupported: invalid Context Manifest object: ";
  // These 83 bytes fix the offsets used by the cuts below: version at 0, nonce at 2, Actor at 18,
  // subject code at 50, subject digest at 51. So substr(0, 10) leaves 8 of the 16 nonce bytes,
  // substr(0, 30) leaves 12 of the 32 Actor bytes, and substr(0, 50) ends just before the subject
  // code.
  const std::string head = kVersion + raw(0xA1, 16) + raw(0x11) + "\x01"s + raw(0x22);
  const std::string doc_u = entry_bytes("doc", "u", {}, false);
  const std::string good = head + be32(1) + doc_u;
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  // Lengths are judged before the bytes they announce: the 4097-byte locator and the 1025-byte
  // value consist of a length alone, and still give the limit message rather than a truncation.
  // The descending case puts an entry without a locator after one that has "u", which breaks the
  // rule that absent sorts first. The final case decodes the undamaged bytes, showing that the
  // refusals come from the damage and not from the base they share.
  const Case cases[] = {
      {"empty", "", kPrefix + "truncated Context Manifest version"},
      {"version 2", "\x00\x02"s + good.substr(2), kPrefix + "unsupported Context Manifest version 2"},
      {"cut nonce", good.substr(0, 10), kPrefix + "truncated Context Manifest nonce"},
      {"cut Actor", good.substr(0, 30), kPrefix + "truncated Context Manifest declaring Actor digest"},
      {"subject code 9", good.substr(0, 50) + "\x09"s, kPrefix + "unknown provenance subject kind code 9"},
      {"cut count", head + "\x00\x00"s, kPrefix + "truncated Context entry count"},
      {"no entries", head + be32(0), kPrefix + "Context Manifest requires at least one entry"},
      // Refused on the count alone: no entry follows.
      {"65 entries", head + be32(65), kPrefix + "Context entry count is 65; maximum is 64"},
      {"missing entry", head + be32(2) + doc_u, kPrefix + "truncated Context entry kind length"},
      {"kind of 65 bytes", head + be32(1) + entry_bytes(std::string(65, 'a'), "u", {}, false),
       kPrefix + "Context entry kind is 65 bytes; maximum is 64"},
      {"kind pattern", head + be32(1) + entry_bytes("Doc", "u", {}, false),
       kPrefix + "invalid argument: Context entry kind must match [a-z][a-z0-9_-]{0,63}"},
      {"locator tag 2", head + be32(1) + prefixed("doc") + "\x02"s,
       kPrefix + "Context locator presence has invalid tag 2"},
      {"no locator tag", head + be32(1) + prefixed("doc"), kPrefix + "truncated Context locator presence"},
      {"empty locator", head + be32(1) + entry_bytes("doc", "", {}, false),
       kPrefix + "invalid argument: Context locator must not be empty"},
      {"locator of 4097 bytes", head + be32(1) + prefixed("doc") + "\x01"s + be32(4097),
       kPrefix + "Context locator is 4097 bytes; maximum is 4096"},
      {"locator not UTF-8", head + be32(1) + entry_bytes("doc", "\xff", {}, false),
       kPrefix + "Context locator is not UTF-8"},
      {"digest tag 2", head + be32(1) + prefixed("doc") + "\x00\x02"s,
       kPrefix + "Context digest presence has invalid tag 2"},
      {"algorithm of 65 bytes", head + be32(1) + prefixed("doc") + "\x00\x01"s + prefixed(std::string(65, 'a')),
       kPrefix + "Context digest algorithm is 65 bytes; maximum is 64"},
      {"value of 1025 bytes", head + be32(1) + prefixed("doc") + "\x00\x01"s + prefixed("sha256") + be32(1025),
       kPrefix + "Context digest value is 1025 bytes; maximum is 1024"},
      {"empty value", head + be32(1) + entry_bytes("doc", {}, std::pair("sha256"s, ""s), false),
       kPrefix + "invalid argument: Context digest value must contain 1 to 1024 bytes"},
      {"Blob tag 2", head + be32(1) + prefixed("doc") + "\x00\x00\x02"s,
       kPrefix + "Context entry Blob digest presence has invalid tag 2"},
      {"cut Blob", head + be32(1) + prefixed("doc") + "\x00\x00\x01"s + raw(0x55, 31),
       kPrefix + "truncated Context entry Blob digest"},
      {"kind only", head + be32(1) + entry_bytes("doc", {}, {}, false),
       kPrefix + "invalid argument: Context entry requires a locator, digest, or Blob"},
      {"equal entries", head + be32(2) + doc_u + doc_u, kPrefix + "Context entries are not strictly sorted"},
      {"descending entries", head + be32(2) + doc_u + entry_bytes("doc", {}, {}, true),
       kPrefix + "Context entries are not strictly sorted"},
      {"trailing byte", good + "\x00"s, kPrefix + "trailing bytes after canonical Context Manifest payload"},
      {"good", good, "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_outcome<ContextManifest>(c.bytes), c.expected) << c.name;
}

}  // namespace context_manifest_test
}  // namespace
}  // namespace quorl::provenance
