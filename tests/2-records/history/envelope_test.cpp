// Operation and mutation envelopes and the small payload records: exact
// bytes, decoding that stops after the record's last byte, constructor
// checks, refusals of damaged bytes with complete texts, and the JSON forms.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/canonical.hpp"
#include "error/error.hpp"
#include "history/envelope.hpp"
#include "history/json.hpp"
#include "history/payload_records.hpp"
#include "history/reader.hpp"
#include "history/timestamp.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace quorl {
namespace {
namespace envelope_test {

using history::CaptureRecordStats;
using history::IntegrationApplyOutcome;
using history::MutationEnvelopeV1;
using history::OperationEnvelopeV1;
using history::RestoredPathEntry;
using id::ObjectId;
using id::ObjectKind;
using object::EntryKind;
using test::be32;
using test::be64;
using test::filled;
using test::oid;
using test::outcome;
using test::typed;
using namespace std::string_literals;

// The decoders put this in front of their own reasons and of constructor refusals alike, so the
// latter read `invalid history object: invalid argument: ...`.
const std::string kPrefix = "object format is unsupported: invalid history object: ";

// Each digest is one letter repeated 32 times, which makes a field in the wrong place easy to spot
// in a failed comparison.
const std::string A32(32, 'A'), R32(32, 'R'), E32(32, 'E'), K32(32, 'K'), S32(32, 'S'), B32(32, 'B'), T32(32, 'T');
const history::ActorId kActor = typed<history::ActorId>('A');

// `value` encodes to exactly `bytes`; decoding those bytes followed by one
// more byte gives the value back and leaves only that byte unread.
template <class V>
void expect_golden(const char* name, const Result<V>& value, const std::string& bytes) {
  SCOPED_TRACE(name);
  // An assert in a helper leaves only the helper, so a refused value ends its own check and the
  // test goes on with the next record.
  ASSERT_TRUE(value) << value.error().message();
  canonical::Writer out;
  value->encode_into(out);
  EXPECT_EQ(out.data(), bytes);
  // The extra byte stands for whatever follows the record in a larger payload. A decoder that
  // insisted on the end of the input would fail here, and one that read too far would leave
  // nothing over.
  const std::string followed = bytes + "!";
  history::HistoryReader reader(followed);
  auto decoded = V::decode_from(reader);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(*decoded, *value);
  // Equality alone would not notice a decoder that consumed too much or too little, so the
  // reader's position is checked as well.
  EXPECT_EQ(reader.remaining(), 1u);
}

TEST(HistoryEnvelopes, GoldenBytes) {
  const auto op = [](std::optional<ObjectId> compensated) {
    return OperationEnvelopeV1::make(kActor, "k-1", filled('R'), compensated);
  };
  // 70 + K bytes without a compensated Event, 102 + K with one; 69 + K for a mutation.
  expect_golden("operation", op(std::nullopt), "\x01" + A32 + be32(3) + "k-1" + R32 + "\0"s);
  // The presence byte turns from 0 to 1 and the digest follows, without its kind. For the key
  // `k-1` the total is 1 + 32 + 4 + 3 + 32 + 1 + 32 = 105 bytes, against 73 when the Event is
  // absent.
  expect_golden("compensating operation", op(oid(ObjectKind::Event, 'E')),
                "\x01" + A32 + be32(3) + "k-1" + R32 + "\x01" + E32);
  // The same layout as an operation up to the request digest, but with no presence byte after it.
  // That makes 72 bytes for this key.
  expect_golden("mutation", MutationEnvelopeV1::make(kActor, "k-1", filled('R')),
                "\x01" + A32 + be32(3) + "k-1" + R32);
  // Six counts of eight bytes, 48 in total and big-endian. Different small values expose two
  // swapped fields, and the largest 64-bit value shows that the last count is not narrowed. The
  // explicit Result is needed because this record is filled directly and not through a make().
  expect_golden("capture stats", Result<CaptureRecordStats>(CaptureRecordStats{1, 2, 3, 4, 5, ~0ull}),
                be64(1) + be64(2) + be64(3) + be64(4) + be64(5) + be64(~0ull));
  // The tag decides what the digest after it means: 0 is followed by a Checkpoint, 1 by a Conflict
  // Set. Both forms take 33 bytes, so only the tag tells them apart.
  expect_golden("clean outcome", Result<IntegrationApplyOutcome>(IntegrationApplyOutcome::clean(
                                     oid(ObjectKind::Checkpoint, 'K'))),
                "\0"s + K32);
  expect_golden("conflicted outcome", Result<IntegrationApplyOutcome>(IntegrationApplyOutcome::conflicted(
                                          typed<integration::ConflictSetId>('S'))),
                "\x01" + S32);
  // Kind, executable flag and digest, 34 bytes in all. The kind byte is 1 for a file, 2 for a
  // directory and 3 for a symlink.
  expect_golden("executable file", RestoredPathEntry::make(EntryKind::File, true, oid(ObjectKind::Blob, 'B')),
                "\x01\x01" + B32);
  // The kind also settles the type of the object: a directory must point to a tree, a file or
  // symlink to a blob. The flag byte is written as 0 even though a directory can never carry it.
  expect_golden("directory", RestoredPathEntry::make(EntryKind::Directory, false, oid(ObjectKind::Tree, 'T')),
                "\x02\0"s + T32);
  expect_golden("symlink", RestoredPathEntry::make(EntryKind::Symlink, false, oid(ObjectKind::Blob, 'B')),
                "\x03\0"s + B32);
}

TEST(HistoryEnvelopes, ConstructorsCheckKeysKindsAndFlags) {
  // These helpers return the outcome as text, `ok` or the full message, so constructors of
  // different record types fit into one table.
  const auto op = [](std::string key, std::optional<ObjectId> compensated = std::nullopt) {
    return outcome(OperationEnvelopeV1::make(kActor, std::move(key), filled('R'), compensated));
  };
  const auto mutation = [](std::string key) { return outcome(MutationEnvelopeV1::make(kActor, std::move(key), filled('R'))); };
  const auto entry = [](EntryKind kind, bool executable, ObjectKind object_kind) {
    return outcome(RestoredPathEntry::make(kind, executable, oid(object_kind, 'O')));
  };
  // The calls run while the table is being built, and the loop afterwards only compares texts. Key
  // limits are inclusive and counted in bytes: 256 passes, 257 does not. DEL (7f) counts as a
  // control character just like the tab, although it lies above the printable range. A directory
  // is refused for its executable flag even when its object is a proper tree.
  const std::pair<std::string, std::string> cases[] = {
      {op(std::string(256, 'k')), "ok"},
      {op(""), "invalid argument: mutation idempotency key must not be empty"},
      {op(std::string(257, 'k')), "invalid argument: mutation idempotency key is 257 UTF-8 bytes; maximum is 256"},
      {op("a\tb"), "invalid argument: mutation idempotency key must not contain ASCII control characters"},
      // The key is checked before the compensated Event's kind.
      {op("", oid(ObjectKind::Checkpoint, 'C')), "invalid argument: mutation idempotency key must not be empty"},
      {op("k", oid(ObjectKind::Checkpoint, 'C')),
       "invalid argument: compensated operation Event is checkpoint, expected event"},
      {mutation(""), "invalid argument: mutation idempotency key must not be empty"},
      {mutation(std::string(257, 'k')), "invalid argument: mutation idempotency key is 257 UTF-8 bytes; maximum is 256"},
      {mutation("a\x7F"), "invalid argument: mutation idempotency key must not contain ASCII control characters"},
      {entry(EntryKind::Symlink, true, ObjectKind::Blob),
       "invalid argument: restored symlink entry cannot carry the executable flag"},
      {entry(EntryKind::Directory, true, ObjectKind::Tree),
       "invalid argument: restored directory entry cannot carry the executable flag"},
      {entry(EntryKind::Directory, false, ObjectKind::Blob),
       "invalid argument: restored path entry object is blob, expected tree"},
      {entry(EntryKind::File, false, ObjectKind::Tree), "invalid argument: restored path entry object is tree, expected blob"},
      {entry(EntryKind::Symlink, false, ObjectKind::Checkpoint),
       "invalid argument: restored path entry object is checkpoint, expected blob"},
  };
  // The rows carry no names, so the index in the failure message is the way to find the row.
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].first, cases[i].second) << "case " << i;

  // validate() applies the same rules to an entry built field by field.
  EXPECT_EQ(outcome(RestoredPathEntry{EntryKind::Symlink, true, oid(ObjectKind::Blob, 'B')}.validate()),
            "invalid argument: restored symlink entry cannot carry the executable flag");
}

using Decoder = std::function<std::string(std::string_view)>;

// Hides the record type behind one signature, so a single table can hold cases for five different
// records.
template <class V>
Decoder decoder() {
  return [](std::string_view bytes) -> std::string {
    history::HistoryReader reader(bytes);
    auto r = V::decode_from(reader);
    // Bytes left over are not looked at here. Reading stops after the record by design, and
    // expect_golden checks the position.
    if (r) return "ok";
    // A rule broken inside a constructor must not surface under its own error code: whatever is
    // wrong with the stored bytes, the caller sees one code.
    EXPECT_EQ(r.error().code(), "UNSUPPORTED_OBJECT_FORMAT");
    return r.error().message();
  };
}

TEST(HistoryEnvelopes, DecodersRefuseDamagedBytesWithExactTexts) {
  // The cases hold references to these decoders, so they have to be named variables that outlive
  // the table.
  const Decoder op = decoder<OperationEnvelopeV1>(), mutation = decoder<MutationEnvelopeV1>(),
                stats = decoder<CaptureRecordStats>(), applied = decoder<IntegrationApplyOutcome>(),
                restored = decoder<RestoredPathEntry>();
  // A valid version byte and Actor digest, 33 bytes, so the damage in a row that starts with it
  // lies in the key or behind it.
  const std::string head = "\x01" + A32;
  struct Case {
    const char* name;
    // A reference, which avoids copying the function object for each row. It must be bound to one
    // of the variables above and not to a temporary.
    const Decoder& decode;
    std::string bytes;
    std::string expected;
  };
  // The wording tells which layer refused an operation's key: the reader says `operation
  // idempotency key`, while the check shared by both constructors says `mutation idempotency key`.
  // A length of 257 with no key bytes behind it still reports the limit. For the stats, 47 zero
  // bytes hold five full counts (40 bytes) and 7 bytes of the sixth, so the last count is the one
  // named. An unknown entry kind keeps the Tree reader's text inside the history prefix.
  const Case cases[] = {
      // The version is judged before anything else is read.
      {"operation version 0", op, "\0"s + A32, kPrefix + "unsupported operation envelope version 0"},
      {"operation version 2", op, "\x02", kPrefix + "unsupported operation envelope version 2"},
      {"operation no Actor", op, "\x01", kPrefix + "truncated operation Actor digest"},
      // A long key is refused by its length, before any key byte is taken.
      {"operation long key", op, head + be32(257), kPrefix + "operation idempotency key is 257 UTF-8 bytes; maximum is 256"},
      {"operation empty key", op, head + be32(0) + R32 + "\0"s,
       kPrefix + "invalid argument: mutation idempotency key must not be empty"},
      {"operation key with tab", op, head + be32(1) + "\t" + R32 + "\0"s,
       kPrefix + "invalid argument: mutation idempotency key must not contain ASCII control characters"},
      {"operation cut request", op, head + be32(1) + "k" + std::string(31, 'R'),
       kPrefix + "truncated operation request digest"},
      {"operation presence 2", op, head + be32(1) + "k" + R32 + "\x02",
       kPrefix + "compensated operation Event digest presence tag is 2; expected 0 or 1"},
      {"operation cut compensated", op, head + be32(1) + "k" + R32 + "\x01" + std::string(31, 'E'),
       kPrefix + "truncated compensated operation Event digest"},

      {"mutation version 0", mutation, "\0"s, kPrefix + "unsupported mutation envelope version 0"},
      {"mutation version 2", mutation, "\x02" + A32, kPrefix + "unsupported mutation envelope version 2"},
      {"mutation long key", mutation, head + be32(257), kPrefix + "mutation idempotency key is 257 UTF-8 bytes; maximum is 256"},
      {"mutation key not UTF-8", mutation, head + be32(1) + "\xFF", kPrefix + "mutation idempotency key is not UTF-8"},
      {"mutation cut request", mutation, head + be32(1) + "k", kPrefix + "truncated mutation request digest"},
      {"mutation empty key", mutation, head + be32(0) + R32,
       kPrefix + "invalid argument: mutation idempotency key must not be empty"},

      {"stats cut", stats, std::string(47, '\0'), kPrefix + "truncated captured object reuse count"},
      {"stats empty", stats, "", kPrefix + "truncated captured regular file count"},

      // An unknown tag reads no digest: one byte is enough to refuse it.
      {"outcome tag 2", applied, "\x02", kPrefix + "Integration application outcome tag is 2; expected 0 or 1"},
      {"outcome clean cut", applied, "\0"s + std::string(31, 'K'),
       kPrefix + "truncated clean Integration result Checkpoint digest"},
      {"outcome conflicted cut", applied, "\x01", kPrefix + "truncated Integration Conflict Set digest"},

      {"restored kind 0", restored, "\0\0"s + B32, kPrefix + "invalid Tree object: unknown entry kind code 0"},
      {"restored kind 4", restored, "\x04\0"s + B32, kPrefix + "invalid Tree object: unknown entry kind code 4"},
      {"restored flag 2", restored, "\x01\x02" + B32, kPrefix + "restored entry executable flag is 2; expected 0 or 1"},
      {"restored executable directory", restored, "\x02\x01" + T32,
       kPrefix + "invalid argument: restored directory entry cannot carry the executable flag"},
      {"restored cut", restored, "\x01\0"s + std::string(31, 'B'), kPrefix + "truncated restored entry object digest"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.decode(c.bytes), c.expected) << c.name;
}

// The separator goes before each unit except the first, so 32 units of `82` are joined by 31
// commas, as a JSON array needs. With zero times the result is empty.
std::string repeat(std::string_view unit, std::string_view separator, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out.append(i ? separator : "").append(unit);
  return out;
}

TEST(HistoryEnvelopes, JsonForms) {
  // Held as a Result and checked first, because the table below dereferences it.
  const auto mutation = MutationEnvelopeV1::make(kActor, "k-1", filled('R'));
  ASSERT_TRUE(mutation);
  // The default nlohmann object keeps its keys sorted, so `directories` comes first although the
  // struct starts with the count of regular files. Expected texts must follow that order. Values
  // that differ from field to field show that each one lands under its own name: 1 is
  // regular_files, 4 is file_bytes and 6 is objects_reused. An id appears as its text form, where
  // 'A' is 41 and 'T' is 54 in hexadecimal.
  const std::pair<nlohmann::json, std::string> cases[] = {
      {history::Timestamp{-1, 5}, R"({"nanoseconds":5,"seconds":-1})"},
      {std::vector{history::RunMode::Speculative, history::RunMode::Normal}, R"(["speculative","normal"])"},
      // The request digest as 32 numbers ('R' is 82), not as hexadecimal text.
      {*mutation, R"({"actor_id":"actor:v1:b3:)" + repeat("41", "", 32) +
                      R"(","idempotency_key":"k-1","request_digest":[)" + repeat("82", ",", 32) + "]}"},
      {CaptureRecordStats{1, 2, 3, 4, 5, 6},
       R"({"directories":2,"file_bytes":4,"objects_reused":6,"objects_written":5,"regular_files":1,"symlinks":3})"},
      {RestoredPathEntry{EntryKind::Directory, false, oid(ObjectKind::Tree, 'T')},
       R"({"executable":false,"kind":"directory","object_id":"tree:v1:b3:)" + repeat("54", "", 32) + R"("})"},
  };
  // dump() without an indent gives the compact form with no spaces, so the comparison is exact to
  // the byte.
  for (const auto& [json, expected] : cases) EXPECT_EQ(json.dump(), expected);
}

}  // namespace envelope_test
}  // namespace
}  // namespace quorl
