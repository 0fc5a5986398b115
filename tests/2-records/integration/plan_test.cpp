// Integration Plans: golden bytes and identities, the constructor's rules in
// order, the parent rule, and the strict decoder's exact message for each kind
// of damaged input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error/error.hpp"
#include "integration/plan.hpp"
#include "support/bytes.hpp"
#include "support/records.hpp"

namespace quorl::integration {
namespace {
namespace plan_test {

using id::ObjectKind;
using test::be32;
using test::decode_outcome;
using test::oid;
using test::raw;
using test::typed;

// Builds plans from small numbered digests and compares the results with bytes, identities and
// messages written out by hand. source() makes a source while source_bytes() spells out its stored
// form, and plan() supplies valid arguments that tests override as needed. Data runs from
// constructor to encoder to decoder and back. The damage test edits such an encoding at fixed
// offsets, so a change of layout must be followed by new offsets there.
const Nonce kNonce = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// A list of chars keeps the leading zero byte, which would end a C string at once.
const std::string kNonceBytes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Source n: candidate Run n, completion Event n+1, base n+2, result n+3.
IntegrationSource source(std::uint8_t n) {
  // For n = 0x10 this gives Run 0x10, Event 0x11, base 0x12 and result 0x13. The kinds are the
  // ones make() accepts, so its result is dereferenced unchecked.
  return *IntegrationSource::make(typed<history::RunId>(n), oid(ObjectKind::Event, n + 1),
                                  oid(ObjectKind::Checkpoint, n + 2), oid(ObjectKind::Checkpoint, n + 3));
}
// Four bare 32-byte digests, 128 bytes in all. Object kinds are not stored; each is implied by the
// digest's position.
std::string source_bytes(std::uint8_t n) { return raw(n) + raw(n + 1) + raw(n + 2) + raw(n + 3); }

Result<IntegrationPlan> plan(IntegrationOperation op, std::vector<IntegrationSource> sources,
                             id::ObjectId event = oid(ObjectKind::Event, 4),
                             id::ObjectId checkpoint = oid(ObjectKind::Checkpoint, 5)) {
  return IntegrationPlan::make_v2(kNonce, typed<history::RunId>(1), typed<history::ChangeId>(2),
                                  typed<history::ActorId>(3), event, checkpoint, op, std::move(sources));
}

// The identities were computed outside the program: python3 wrote
// "quorl:integration-plan:v1", one zero byte and the bytes the case lists,
// piped into `b3sum --no-names`.
TEST(IntegrationPlan, GoldenBytesAndIdentities) {
  struct Case {
    std::uint16_t version;
    IntegrationOperation op;
    // The first case hands over 0x20 before 0x10 and expects 0x10 first in the bytes, so the
    // constructor must sort.
    std::vector<std::uint8_t> given;  // source numbers, in the order handed over
    std::string tail;                 // operation, count and sources as stored
    std::string id;
  } cases[] = {
      {2, IntegrationOperation::Integrate, {0x20, 0x10},
       "\x01" + be32(2) + source_bytes(0x10) + source_bytes(0x20),
       "integration-plan:v1:b3:e0b2b2450086e9a4b4af94bf38ebf5fce6371fdd261df8df80547268c06c476f"},
      {1, IntegrationOperation::Revert, {0x10}, "\x03" + be32(1) + source_bytes(0x10),
       "integration-plan:v1:b3:0ede339299856d686692e716909135ca0f250cfc21277e07ff20c4f0b87bc280"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    std::vector<IntegrationSource> sources;
    for (std::uint8_t n : c.given) sources.push_back(source(n));
    auto made = c.version == 2 ? plan(c.op, sources)
                               : IntegrationPlan::make(kNonce, typed<history::RunId>(1), typed<history::ChangeId>(2),
                                                       typed<history::ActorId>(3), oid(ObjectKind::Event, 4),
                                                       oid(ObjectKind::Checkpoint, 5), c.op, sources);
    ASSERT_TRUE(made) << made.error().message();
    const std::string bytes = made->encode_canonical();
    // Two version bytes, high byte first, then 16 of nonce and five 32-byte digests: 2 + 16 + 160
    // = 178, the offset where the operation code stands.
    const std::string head = std::string{0, static_cast<char>(c.version)} + kNonceBytes + raw(1) + raw(2) +
                             raw(3) + raw(4) + raw(5);
    EXPECT_EQ(bytes, head + c.tail);
    // 183 is the 178-byte head, one operation byte and a four-byte count; two sources give 183 +
    // 256 = 439.
    EXPECT_EQ(bytes.size(), 183 + 128 * c.given.size());
    EXPECT_EQ(made->id().to_string(), c.id);

    auto decoded = IntegrationPlan::decode_canonical(bytes);
    ASSERT_TRUE(decoded) << decoded.error().message();
    // Decoding keeps the stored version; were a version 1 plan raised to 2, its bytes and identity
    // would change.
    EXPECT_EQ(decoded->algorithm_version(), c.version);
    EXPECT_EQ(*decoded, *made);
    EXPECT_EQ(decoded->encode_canonical(), bytes);
  }
}

TEST(IntegrationPlan, ConstructorRulesInOrder) {
  const auto event = oid(ObjectKind::Event, 4);
  const auto checkpoint = oid(ObjectKind::Checkpoint, 5);
  std::vector<IntegrationSource> many;
  // 65 distinct Candidates, so the count is the only rule this list breaks.
  for (int i = 0; i < 65; ++i) many.push_back(source(static_cast<std::uint8_t>(i)));
  struct Row {
    // Filled while the table is built; the loop only inspects the outcome. In the last row the two
    // sources share Run 0x10 and differ in every other ID, so a duplicate is judged by its
    // Candidate Run alone.
    Result<IntegrationPlan> result;
    std::string reason;
  } rows[] = {
      // Both destinations wrong: the Event is reported.
      {plan(IntegrationOperation::Integrate, {source(0x10)}, checkpoint, event),
       "destination main Event " + checkpoint.to_string() + " has kind checkpoint, expected event"},
      {plan(IntegrationOperation::Integrate, {source(0x10)}, event, event),
       "destination Checkpoint " + event.to_string() + " has kind event, expected checkpoint"},
      // The count comes before the one-source rule.
      {plan(IntegrationOperation::Revert, {}), "Integration Plan requires 1 through 64 sources"},
      {plan(IntegrationOperation::Integrate, many), "Integration Plan requires 1 through 64 sources"},
      {plan(IntegrationOperation::Transplant, {source(0x10), source(0x20)}),
       "transplant requires exactly one source"},
      {plan(IntegrationOperation::Revert, {source(0x10), source(0x20)}), "revert requires exactly one source"},
      {plan(IntegrationOperation::Integrate,
            {source(0x10), *IntegrationSource::make(typed<history::RunId>(0x10),
                                                    oid(ObjectKind::Event, 0x41),
                                                    oid(ObjectKind::Checkpoint, 0x42),
                                                    oid(ObjectKind::Checkpoint, 0x43))}),
       "Integration Plan contains a duplicate source Candidate"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    ASSERT_FALSE(row.result);
    EXPECT_EQ(row.result.error().code(), "INVALID_ARGUMENT");
    EXPECT_EQ(row.result.error().message(), "invalid argument: " + row.reason);
  }

  // 64 sources sit exactly on the limit and must pass: 183 + 8192 = 8375 bytes.
  many.pop_back();
  auto sixty_four = plan(IntegrationOperation::Integrate, many);
  ASSERT_TRUE(sixty_four) << sixty_four.error().message();
  EXPECT_EQ(sixty_four->encode_canonical().size(), 183u + 128u * 64u);

  const auto run = typed<history::RunId>(1);
  const auto blob = oid(ObjectKind::Blob, 9);
  struct SourceRow {
    // Each row puts right one more argument than the row before, which shows the checks running in
    // the order Event, base, result.
    Result<IntegrationSource> result;
    std::string reason;
  } source_rows[] = {
      {IntegrationSource::make(run, blob, blob, blob),
       "source completion Event " + blob.to_string() + " has kind blob, expected event"},
      {IntegrationSource::make(run, event, blob, blob),
       "source base Checkpoint " + blob.to_string() + " has kind blob, expected checkpoint"},
      {IntegrationSource::make(run, event, checkpoint, blob),
       "source result Checkpoint " + blob.to_string() + " has kind blob, expected checkpoint"},
  };
  for (const SourceRow& row : source_rows) {
    ASSERT_FALSE(row.result);
    EXPECT_EQ(row.result.error().message(), "invalid argument: " + row.reason);
  }
}

TEST(IntegrationPlan, ParentsAreTheDistinctResultsAndDestinationByDigest) {
  const auto destination = oid(ObjectKind::Checkpoint, 0x15);
  // Source 0x12's result is 0x15, the destination itself.
  const std::vector<IntegrationSource> one = {source(0x12)};
  EXPECT_EQ(derive_parent_checkpoint_ids(destination, one), std::vector<id::ObjectId>{destination});
  // The results are 0x33 and 0x04. Sorting puts the destination 0x15 between them, so a place in
  // the list says nothing about a parent's role.
  const std::vector<IntegrationSource> two = {source(0x30), source(0x01)};
  EXPECT_EQ(derive_parent_checkpoint_ids(destination, two),
            (std::vector<id::ObjectId>{oid(ObjectKind::Checkpoint, 0x04), destination,
                                       oid(ObjectKind::Checkpoint, 0x33)}));
}

TEST(IntegrationPlan, DecoderRefusesDamagedBytes) {
  const std::string one = plan(IntegrationOperation::Integrate, {source(0x10)})->encode_canonical();
  const std::string two =
      plan(IntegrationOperation::Integrate, {source(0x10), source(0x20)})->encode_canonical();
  // Overwrites as many bytes as the patch holds, in a copy, so later offsets stay put. A patch
  // with a zero byte needs an explicit length: a bare "\0" literal would become an empty view and
  // change nothing.
  auto with = [](std::string bytes, std::size_t at, std::string_view patch) {
    return bytes.replace(at, patch.size(), patch);
  };
  struct Row {
    // Offsets: nonce 2, Run 18, Change 50, Actor 82, Event 114, Checkpoint 146, operation 178,
    // count 179, sources 183. Cutting at 100 therefore lands in the Actor, and 183 + 40 lands 8
    // bytes into the source's Event.
    std::string payload;
    // Reasons that start with "invalid argument" are constructor rules met while decoding. Swapped
    // sources are refused here although the constructor takes them in any order. A count of 65 is
    // refused although just one source follows, so the limit is tested before the sources are
    // read.
    std::string reason;
  } rows[] = {
      {"", "truncated Integration Plan version"},
      {with(one, 0, std::string("\0\0", 2)), "unsupported Integration Plan version 0"},
      {with(one, 0, std::string("\0\x03", 2)), "unsupported Integration Plan version 3"},
      {one.substr(0, 10), "truncated Integration Plan nonce"},
      {one.substr(0, 100), "truncated Integration Actor digest"},
      {with(one, 178, std::string("\0", 1)), "unknown integration operation code 0"},
      {with(one, 178, "\x04"), "unknown integration operation code 4"},
      {one.substr(0, 181), "truncated Integration source count"},
      {with(one, 179, be32(0)), "Integration source list must not be empty"},
      {with(one, 179, be32(65)), "Integration source count is 65; maximum is 64"},
      {one.substr(0, 183 + 40), "truncated source completion Event digest"},
      {one + "x", "trailing bytes after canonical Integration Plan payload"},
      {two.substr(0, 183) + source_bytes(0x20) + source_bytes(0x10), "payload is not in canonical order"},
      {with(two, 178, "\x02"), "invalid argument: transplant requires exactly one source"},
      {two.substr(0, 183) + source_bytes(0x10) + source_bytes(0x10),
       "invalid argument: Integration Plan contains a duplicate source Candidate"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(decode_outcome<IntegrationPlan>(row.payload), "object format is unsupported: invalid Integration Plan object: " + row.reason) << row.reason;
}

}  // namespace plan_test
}  // namespace
}  // namespace quorl::integration
