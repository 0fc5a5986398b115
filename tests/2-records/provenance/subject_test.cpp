// Provenance subjects and source anchors: the exact bytes of every subject
// kind, the anchor's validation order and messages, the stored forms the
// decoder refuses (and how it wraps constructor failures), and the token rule.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "error/error.hpp"
#include "provenance/reader.hpp"
#include "provenance/subject.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace quorl::provenance {
namespace {
namespace subject_test {

using id::ObjectKind;
using object::EntryKind;
using test::be32;
using test::be64;
using test::oid;
using test::prefixed;
using test::raw;
using test::typed;
using namespace std::string_literals;

// Tests a subject in isolation from the records that carry it: written with a canonical Writer,
// read back with a ProvenanceReader, and refused by constructor or decoder. These strings are the
// digest bytes of the identities used below, one repeated byte for each, so expected encodings can
// be put together from named pieces. Valid anchors come from anchor(), while the refusal tests use
// their own make and stored lambdas, where each part can be wrong. The last test covers the token
// rule that Rationale kinds follow.
const std::string kChange = raw(0x22), kRun = raw(0x33), kCheckpoint = raw(0x44),
                  kComparison = raw(0x45), kBlob = raw(0x55), kEvent = raw(0x66), kConflictSet = raw(0x77);

// Fixes the Checkpoint at 0x44 and the Blob at 0x55, matching kCheckpoint and kBlob. Arguments
// must form a valid anchor; refusals are tested with SourceAnchor::make directly.
SourceAnchor anchor(SourceAnchorSide side, std::optional<id::ObjectId> comparison, std::string path,
                    EntryKind kind, bool executable, std::optional<SourceByteRange> range) {
  auto made = SourceAnchor::make(side, oid(ObjectKind::Checkpoint, 0x44), comparison, std::move(path),
                                 kind, executable, oid(ObjectKind::Blob, 0x55), range);
  EXPECT_TRUE(made.has_value()) << made.error().message();
  return *made;
}

// Takes only start < end, because the Result is opened without a check. Empty and reversed ranges
// call SourceByteRange::make themselves.
SourceByteRange range(std::uint64_t start, std::uint64_t end) { return *SourceByteRange::make(start, end); }

// Writes the subject alone, without the version, nonce or Actor that a record puts before it.
std::string encode(const ProvenanceSubject& subject) {
  canonical::Writer out;
  subject.encode_into(out);
  return std::move(out).take();
}

// Decodes one subject that must fill `bytes`: "ok" or the full message.
std::string decode_outcome(const std::string& bytes) {
  // The name given to the reader goes into its messages, which is why subject errors here read
  // "invalid Rationale object" although no Rationale is decoded.
  ProvenanceReader in(bytes, "Rationale");
  auto subject = ProvenanceSubject::decode_from(in);
  if (subject) {
    // Decoding a subject stops at its own end, since in a record more fields follow. Only finish()
    // shows that no bytes are left over.
    if (auto end = in.finish(); !end) return end.error().message();
    return "ok";
  }
  // Expected for constructor failures as well: once wrapped by the decoder they carry the code of
  // a bad stored object, not INVALID_ARGUMENT.
  EXPECT_EQ(subject.error().code(), "UNSUPPORTED_OBJECT_FORMAT");
  return subject.error().message();
}

// Every constructor failure is InvalidArgument.
template <class T>
std::string outcome(const Result<T>& r) {
  return test::outcome(r, "INVALID_ARGUMENT");
}

// Each row is checked in both directions, from subject to bytes and from the same bytes back to an
// equal subject. A mistake made alike in encoder and decoder would survive a plain round trip but
// not the comparison with fixed bytes.
TEST(ProvenanceSubject, EveryKindEncodesToItsCanonicalBytesAndBack) {
  const auto max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    ProvenanceSubject subject;
    std::string name;
    std::string bytes;
  };
  // The size checks after the loop pick rows 0, 6 and 7 by index, so new rows belong at the end.
  // Run and Candidate hold the same digest and differ only in their tag, 2 against 3. That tag
  // alone keeps the two subjects apart in the stored form.
  const Case cases[] = {
      {ProvenanceSubject::change(typed<history::ChangeId>(0x22)), "change", "\x01"s + kChange},
      {ProvenanceSubject::run(typed<history::RunId>(0x33)), "run", "\x02"s + kRun},
      {ProvenanceSubject::candidate(typed<history::RunId>(0x33)), "candidate", "\x03"s + kRun},
      {ProvenanceSubject::checkpoint(oid(ObjectKind::Checkpoint, 0x44)), "checkpoint", "\x04"s + kCheckpoint},
      {ProvenanceSubject::decision(oid(ObjectKind::Event, 0x66)), "decision", "\x05"s + kEvent},
      {ProvenanceSubject::conflict_set(typed<integration::ConflictSetId>(0x77)), "conflict_set",
       "\x07"s + kConflictSet},
      // 74 + 3 bytes.
      {ProvenanceSubject::source(anchor(SourceAnchorSide::Exact, {}, "a/b", EntryKind::File, false, {})),
       "source", "\x06\x01"s + kCheckpoint + "\x00"s + prefixed("a/b") + "\x01\x00"s + kBlob + "\x00"s},
      // 77 + 16 bytes with the smallest range.
      {ProvenanceSubject::source(anchor(SourceAnchorSide::Exact, {}, "a/b", EntryKind::File, false, range(0, 1))),
       "source",
       "\x06\x01"s + kCheckpoint + "\x00"s + prefixed("a/b") + "\x01\x00"s + kBlob + "\x01"s + be64(0) + be64(1)},
      // Comparison, executable file, range up to the largest offset.
      {ProvenanceSubject::source(anchor(SourceAnchorSide::Before, oid(ObjectKind::Checkpoint, 0x45),
                                        "src/main.c", EntryKind::File, true, range(5, max))),
       "source",
       "\x06\x02"s + kCheckpoint + "\x01"s + kComparison + prefixed("src/main.c") + "\x01\x01"s + kBlob + "\x01"s +
           be64(5) + be64(max)},
      // A symlink whose path is not UTF-8.
      {ProvenanceSubject::source(anchor(SourceAnchorSide::After, oid(ObjectKind::Checkpoint, 0x45),
                                        "bin/\xff", EntryKind::Symlink, false, {})),
       "source",
       "\x06\x03"s + kCheckpoint + "\x01"s + kComparison + prefixed("bin/\xff") + "\x03\x00"s + kBlob + "\x00"s},
  };
  for (const Case& c : cases) {
    // Four rows are named "source", so the length is added to tell them apart: 77, 93, 132 and 111
    // bytes.
    SCOPED_TRACE(c.name + " " + std::to_string(c.bytes.size()));
    EXPECT_EQ(c.subject.name(), c.name);
    EXPECT_EQ(encode(c.subject), c.bytes);
    ProvenanceReader in(c.bytes, "Rationale");
    auto decoded = ProvenanceSubject::decode_from(in);
    // Stops the test on a failure, because the comparison below dereferences the decoded subject.
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    EXPECT_TRUE(in.finish().has_value());
    EXPECT_EQ(*decoded, c.subject);
  }
  // One tag byte and a 32-byte digest.
  EXPECT_EQ(encode(cases[0].subject).size(), 33u);
  // Tag 1 + side 1 + Checkpoint 32 + comparison tag 1 + path 4 + 3 + entry kind 1 + executable
  // flag 1 + Blob 32 + range tag 1 = 77. An absent comparison or range still takes its one tag
  // byte.
  EXPECT_EQ(encode(cases[6].subject).size(), 77u);
  // The same anchor with a range, which adds two offsets of 8 bytes.
  EXPECT_EQ(encode(cases[7].subject).size(), 93u);
}

// The anchor's rules run in this order: kind of the Checkpoint, kind of the comparison, whether
// the side allows or needs a comparison, the path, the entry kind, the executable flag, the kind
// of the object. Several rows break a later rule too, so moving a check changes the reported
// message.
TEST(ProvenanceSubject, ConstructorsRefuseWithTheFirstBrokenRule) {
  const auto cp = oid(ObjectKind::Checkpoint, 0x44);
  const auto other = oid(ObjectKind::Checkpoint, 0x45);
  const auto blob = oid(ObjectKind::Blob, 0x55);
  const auto tree = oid(ObjectKind::Tree, 0x66);
  // Unlike anchor(), leaves the Checkpoint and the object to the caller and returns the message,
  // so identities of the wrong kind can be passed in.
  auto make = [&](SourceAnchorSide side, id::ObjectId checkpoint, std::optional<id::ObjectId> comparison,
                  std::string path, EntryKind kind, bool executable, id::ObjectId object,
                  std::optional<SourceByteRange> byte_range = {}) {
    return outcome(SourceAnchor::make(side, checkpoint, comparison, std::move(path), kind, executable, object,
                                      byte_range));
  };
  const auto E = SourceAnchorSide::Exact, B = SourceAnchorSide::Before, A = SourceAnchorSide::After;
  const auto F = EntryKind::File, D = EntryKind::Directory, L = EntryKind::Symlink;
  // Two layers: the path check produces its own "invalid argument: " message, and the anchor puts
  // its context in front. The phrase therefore appears twice.
  const std::string kPathPrefix = "invalid argument: invalid source anchor path: invalid argument: ";
  struct Case {
    const char* name;
    // Lets one table hold calls to different constructors and to validate(), each run when the
    // loop reaches its row.
    std::function<std::string()> run;
    std::string expected;
  };
  // The first row has a wrong Checkpoint kind, an empty path, a directory, an executable flag and
  // a Tree as object, and only the Checkpoint is reported. "empty path" also has a directory and a
  // Tree, which shows that the path is checked before both. The symlink row points to a Tree, so
  // the flag is refused before the object kind. Checkpoint and decision subjects can be created
  // with a wrong identity; validate() is what refuses them.
  const Case cases[] = {
      {"checkpoint of another kind", [&] { return make(E, tree, {}, "", D, true, tree); },
       "invalid argument: source anchor Checkpoint is tree, expected checkpoint"},
      {"comparison of another kind", [&] { return make(E, cp, blob, "a", F, false, blob); },
       "invalid argument: source anchor comparison Checkpoint is blob, expected checkpoint"},
      {"exact with comparison", [&] { return make(E, cp, other, "a", F, false, blob); },
       "invalid argument: exact source anchor must not have a comparison Checkpoint"},
      {"before without comparison", [&] { return make(B, cp, {}, "a", F, false, blob); },
       "invalid argument: before/after source anchor requires a comparison Checkpoint"},
      {"after without comparison", [&] { return make(A, cp, {}, "a", F, false, blob); },
       "invalid argument: before/after source anchor requires a comparison Checkpoint"},
      {"empty path", [&] { return make(E, cp, {}, "", D, false, tree); },
       kPathPrefix + "Capture Policy path must not be empty"},
      {"absolute path", [&] { return make(E, cp, {}, "/etc", F, false, blob); },
       kPathPrefix + "Capture Policy path must be repository-relative"},
      {"path of 4097 bytes", [&] { return make(E, cp, {}, std::string(4097, 'a'), F, false, blob); },
       kPathPrefix + "Capture Policy path is 4097 bytes; maximum is 4096"},
      {"directory", [&] { return make(E, cp, {}, "a", D, false, blob); },
       "invalid argument: source anchor entry must be a file or symlink"},
      {"executable symlink", [&] { return make(A, cp, other, "a", L, true, tree); },
       "invalid argument: source anchor symlink cannot carry the executable flag"},
      {"object of another kind", [&] { return make(E, cp, {}, "a", F, true, tree); },
       "invalid argument: source anchor object is tree, expected blob"},
      {"empty range", [&] { return outcome(SourceByteRange::make(5, 5)); },
       "invalid argument: source anchor byte range must be nonempty and half-open"},
      {"reversed range", [&] { return outcome(SourceByteRange::make(6, 5)); },
       "invalid argument: source anchor byte range must be nonempty and half-open"},
      {"checkpoint subject of another kind", [&] { return outcome(ProvenanceSubject::checkpoint(tree).validate()); },
       "invalid argument: subject Checkpoint is tree, expected checkpoint"},
      {"decision subject of another kind",
       [&] { return outcome(ProvenanceSubject::decision(oid(ObjectKind::Run, 1)).validate()); },
       "invalid argument: subject decision Event is run, expected event"},
      {"anchored subject", [&] { return outcome(ProvenanceSubject::source(anchor(E, {}, "a", F, true, {})).validate()); },
       "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.run(), c.expected) << c.name;
}

// Two kinds of refusal appear here: bytes that cannot be read, reported by the decoder itself, and
// readable fields that break a rule of the anchor, reported with the constructor's message after
// the prefix.
TEST(ProvenanceSubject, DamagedStoredSubjectsAreRefusedWithTheirExactMessage) {
  const std::string kPrefix = "object format is unsupported: invalid Rationale object: ";
  // An exact anchor, then its pieces for splicing damaged variants.
  auto stored = [&](std::string side, std::string comparison, std::string path, std::string kind,
                    std::string executable, std::string range) {
    // Arguments are raw bytes and nothing is added to them, so a path must already carry its
    // length and a comparison its presence tag. The tag, the Checkpoint and the Blob stay valid in
    // every variant.
    return "\x06"s + side + kCheckpoint + comparison + path + kind + executable + kBlob + range;
  };
  // One byte each. An absent option and a false flag are both zero and have two names only so that
  // a row shows which field is meant.
  const std::string none = "\x00"s, file = "\x01"s, no = "\x00"s;
  const std::string with_comparison = "\x01"s + kComparison;
  std::string deep;  // 4,096 bytes of 2,048 components
  // 2047 * 2 bytes and the final "aa" make exactly 4096, the longest path the reader accepts. With
  // 2048 components it then breaks the path rule of at most 1025, so the refusal comes from the
  // constructor and not from the length check.
  for (int i = 0; i < 2047; ++i) deep += "a/";
  deep += "aa";
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  // The kind of an identity is not stored, so 32 bytes of any value after tag 4 form a valid
  // Checkpoint subject, even zeros. Entry kind 2 is a known code that an anchor may not have, so
  // the constructor refuses it, while code 4 is unknown and fails earlier, with the message of the
  // Tree format inside the prefix. In "cut range end" the start is complete and one byte of the
  // end follows.
  const Case cases[] = {
      {"empty", "", kPrefix + "truncated provenance subject kind"},
      {"kind code 0", "\x00"s + kChange, kPrefix + "unknown provenance subject kind code 0"},
      {"kind code 8", "\x08"s + kChange, kPrefix + "unknown provenance subject kind code 8"},
      {"short Change", "\x01"s + raw(0x22, 31), kPrefix + "truncated subject Change digest"},
      {"short Candidate", "\x03"s + raw(0x33, 5), kPrefix + "truncated subject Candidate Run digest"},
      {"short decision", "\x05"s, kPrefix + "truncated subject decision Event digest"},
      {"short Conflict Set", "\x07"s, kPrefix + "truncated subject Conflict Set digest"},
      {"any digest is a Checkpoint", "\x04"s + raw(0x00), "ok"},
      {"side 0", stored("\x00"s, none, prefixed("a"), file, no, none), kPrefix + "unknown source anchor side code 0"},
      {"side 4", stored("\x04"s, none, prefixed("a"), file, no, none), kPrefix + "unknown source anchor side code 4"},
      {"short Checkpoint", "\x06\x01"s + raw(0x44, 20), kPrefix + "truncated source anchor Checkpoint digest"},
      {"comparison tag 2", stored("\x01"s, "\x02"s, prefixed("a"), file, no, none),
       kPrefix + "source anchor comparison Checkpoint digest presence has invalid tag 2"},
      {"exact with comparison", stored("\x01"s, with_comparison, prefixed("a"), file, no, none),
       kPrefix + "invalid argument: exact source anchor must not have a comparison Checkpoint"},
      {"before without comparison", stored("\x02"s, none, prefixed("a"), file, no, none),
       kPrefix + "invalid argument: before/after source anchor requires a comparison Checkpoint"},
      // Refused on its length alone: no path bytes follow.
      {"path of 4097 bytes", "\x06\x01"s + kCheckpoint + none + be32(4097),
       kPrefix + "source anchor path is 4097 bytes; maximum is 4096"},
      {"path of 4096 bytes", stored("\x01"s, none, prefixed(deep), file, no, none),
       kPrefix + "invalid argument: invalid source anchor path: invalid argument: "
                 "Capture Policy path has more than 1025 components"},
      {"cut path", "\x06\x01"s + kCheckpoint + none + be32(3) + "ab", kPrefix + "truncated source anchor path"},
      {"entry kind 2", stored("\x01"s, none, prefixed("a"), "\x02"s, no, none),
       kPrefix + "invalid argument: source anchor entry must be a file or symlink"},
      {"entry kind 4", stored("\x01"s, none, prefixed("a"), "\x04"s, no, none),
       kPrefix + "invalid Tree object: unknown entry kind code 4"},
      {"executable flag 2", stored("\x01"s, none, prefixed("a"), file, "\x02"s, none),
       kPrefix + "source anchor executable flag has invalid value 2"},
      {"executable symlink", stored("\x01"s, none, prefixed("a"), "\x03"s, "\x01"s, none),
       kPrefix + "invalid argument: source anchor symlink cannot carry the executable flag"},
      {"short object", "\x06\x01"s + kCheckpoint + none + prefixed("a") + file + no + raw(0x55, 3),
       kPrefix + "truncated source anchor object digest"},
      {"range tag 2", stored("\x01"s, none, prefixed("a"), file, no, "\x02"s),
       kPrefix + "source anchor byte range presence has invalid tag 2"},
      {"no range tag", stored("\x01"s, none, prefixed("a"), file, no, ""),
       kPrefix + "truncated source anchor byte range presence"},
      {"cut range end", stored("\x01"s, none, prefixed("a"), file, no, "\x01"s + be64(1) + "\x00"s),
       kPrefix + "truncated source anchor byte range end"},
      {"reversed range", stored("\x01"s, none, prefixed("a"), file, no, "\x01"s + be64(6) + be64(5)),
       kPrefix + "invalid argument: source anchor byte range must be nonempty and half-open"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_outcome(c.bytes), c.expected) << c.name;
}

// Length is checked before the pattern: the empty token breaks both rules and reports its length.
TEST(ProvenanceToken, OpenVocabularyTokensFollowTheirPattern) {
  const std::string kLength = "invalid argument: Rationale kind must contain 1 to 64 bytes";
  const std::string kPattern = "invalid argument: Rationale kind must match [a-z][a-z0-9_-]{0,63}";
  // The pattern allows lower-case ASCII only, and digits, underscores and hyphens from the second
  // character on. "a1-_z9" is therefore accepted, "1st" and "_x" are not, and the two bytes of an
  // accented letter fail as well.
  const std::pair<std::string, std::string> cases[] = {
      {std::string(64, 'a'), "ok"},
      {std::string(65, 'a'), kLength},
      {"", kLength},
      {"a", "ok"},
      {"a1-_z9", "ok"},
      {"Approach", kPattern},
      {"1st", kPattern},
      {"_x", kPattern},
      {"trade off", kPattern},
      {"tradeOff", kPattern},
      {"caf\xc3\xa9", kPattern},
  };
  // The first argument is the name that opens the message, so the expected texts above depend on
  // it. The token itself serves as the label of a failing row.
  for (const auto& [token, expected] : cases) EXPECT_EQ(outcome(validate_token("Rationale kind", token)), expected) << token;
}

}  // namespace subject_test
}  // namespace
}  // namespace quorl::provenance
