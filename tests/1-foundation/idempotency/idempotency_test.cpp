// The key families side by side, the request hasher's layout against bytes
// built by hand, and the order of the replay frame.
#include "idempotency/idempotency.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/bytes.hpp"
#include "support/result.hpp"

namespace quorl::idempotency {
namespace {
namespace idempotency_test {

using quorl::test::be16;
using quorl::test::be32;
using quorl::test::filled;
using quorl::test::outcome;

// Flattens a verdict to one string, so a table cell can hold either "ok" or the exact refusal
// text, and a changed wording fails the test as surely as a changed rule.
std::string checked(KeyFamily family, std::string_view key) {
  auto r = check_key(family, key);
  return r ? "ok" : r.error();
}

// One key judged by every family: where the families differ is exactly what
// each must keep (the length's unit, which controls, when UTF-8 is judged).
TEST(IdempotencyKey, EachFamilyKeepsItsOwnRule) {
  // One key and the four verdicts expected for it, each either "ok" or the family's whole message.
  struct Row {
    const char* name;
    std::string key;
    std::string mutation, local, working_copy, restore;
  };
  // Keys that break two rules show which check comes first. The 257 tabs are too long and all
  // controls, and every family reports the length. "\xff\n" is not UTF-8 and holds a control:
  // Mutation and LocalOperation report the encoding, WorkingCopy the control. Restore accepts
  // "key\xff", so it has only the control to report. The bytes c2 85 encode U+0085, which is
  // outside ASCII, so only LocalOperation refuses it.
  const std::vector<Row> rows = {
      {"256 bytes", std::string(256, 'k'), "ok", "ok", "ok", "ok"},
      {"blanks and accents", "caf\xc3\xa9 au lait ~!", "ok", "ok", "ok", "ok"},
      {"empty", "", "mutation idempotency key must not be empty", "local-operation idempotency key must not be empty",
       "working-copy idempotency key must not be empty", "restore idempotency key must not be empty"},
      {"257 tabs: the length first", std::string(257, '\t'),
       "mutation idempotency key is 257 UTF-8 bytes; maximum is 256",
       "local-operation idempotency key is 257 bytes; maximum is 256",
       "working-copy idempotency key is 257 UTF-8 bytes; maximum is 256",
       "restore idempotency key is 257 UTF-8 bytes; maximum is 256"},
      {"a DEL", "key\x7f", "mutation idempotency key must not contain ASCII control characters",
       "local-operation idempotency key contains a control character",
       "working-copy idempotency key must not contain ASCII control characters",
       "restore idempotency key must not contain ASCII control characters"},
      {"a C1 control", "a\xc2\x85", "ok", "local-operation idempotency key contains a control character", "ok", "ok"},
      {"not UTF-8", "key\xff", "mutation idempotency key is not UTF-8", "local-operation idempotency key is not UTF-8",
       "working-copy idempotency key is not UTF-8", "ok"},
      {"not UTF-8 and a control", "\xff\n", "mutation idempotency key is not UTF-8",
       "local-operation idempotency key is not UTF-8",
       "working-copy idempotency key must not contain ASCII control characters",
       "restore idempotency key must not contain ASCII control characters"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(checked(KeyFamily::Mutation, row.key), row.mutation) << row.name;
    EXPECT_EQ(checked(KeyFamily::LocalOperation, row.key), row.local) << row.name;
    EXPECT_EQ(checked(KeyFamily::WorkingCopy, row.key), row.working_copy) << row.name;
    EXPECT_EQ(checked(KeyFamily::Restore, row.key), row.restore) << row.name;
  }
}

TEST(IdempotencyKey, RequireKeyIsInvalidArgumentWithTheReason) {
  EXPECT_EQ(outcome(require_key(KeyFamily::WorkingCopy, "k"), "INVALID_ARGUMENT"), "ok");
  // The text after the "invalid argument: " prefix is the one check_key gives for this family, so
  // the reason reaches the caller unchanged.
  EXPECT_EQ(outcome(require_key(KeyFamily::Mutation, "a\tb"), "INVALID_ARGUMENT"),
            "invalid argument: mutation idempotency key must not contain ASCII control characters");
}

// Every field the hasher absorbs, compared with the digest of the same
// request written out byte by byte.
TEST(RequestHasher, AbsorbsTheSharedLayouts) {
  const id::ObjectId event{id::ObjectKind::Event, filled(0x66)};
  // The kind is absorbed as a single byte, directly before the digest it belongs to.
  const std::string kind(1, static_cast<char>(id::code(event.kind)));
  const std::string digest_bytes(event.digest.begin(), event.digest.end());
  // The parts stand in the order of the calls below. An absent optional is the single byte 0, and
  // a present one is the byte 1 followed by the object. Texts carry a big-endian length, two bytes
  // for "ab" and four for "c", while the bare digest and "raw" carry none. The explicit length of
  // 1 matters for "\x00": without it the string would end at the NUL and come out empty.
  const std::string expected = std::string("\x02", 1) + kind + digest_bytes + std::string("\x00", 1) +
                               std::string("\x01", 1) + kind + digest_bytes + be16(2) + "ab" + be32(1) + "c" +
                               digest_bytes + "raw";
  // Absorbing is order-dependent, so moving a call here means moving its bytes in the expected
  // string too.
  const digest::Digest actual = RequestHasher("quorl:test-request:v1")
                                    .u8(2)
                                    .object(event)
                                    .optional_object(std::nullopt)
                                    .optional_object(event)
                                    .text_u16("ab")
                                    .text_u32("c")
                                    .digest(event.digest)
                                    .bytes("raw")
                                    .finish();
  EXPECT_EQ(actual, digest::domain_hash("quorl:test-request:v1", expected));
}

// Which steps of the frame run, and what it answers, for each way the
// recorded and pending steps come out.
TEST(ReplayFrame, TheFirstAnswerWins) {
  // Passes is success with no value, which lets the frame go on; Answers is success with a value;
  // Fails is an error.
  enum class Step { Passes, Answers, Fails };
  struct Row {
    Step recorded, pending;
    std::string answer;
    // One letter for each step that ran, in order: R for recorded, P for pending, F for fresh.
    std::string ran;
  };
  // In the first two rows the pending step would answer if asked, so a frame that went on too far
  // would show "RP" instead of "R".
  const std::vector<Row> rows = {
      {Step::Answers, Step::Answers, "recorded", "R"},
      {Step::Fails, Step::Answers, "invalid argument: recorded conflicts", "R"},
      {Step::Passes, Step::Answers, "pending", "RP"},
      {Step::Passes, Step::Fails, "invalid argument: pending conflicts", "RP"},
      {Step::Passes, Step::Passes, "fresh", "RPF"},
  };
  for (const Row& row : rows) {
    std::string ran;
    // The letter is logged before the outcome is chosen, so a step that fails still shows as
    // having run. The return type is spelled out because the three returns have different types.
    const auto step = [&](Step how, const char* name, char letter) -> Result<std::optional<std::string>> {
      ran += letter;
      if (how == Step::Fails) return fail(error::Error::invalid_argument(std::string(name) + " conflicts"));
      if (how == Step::Answers) return std::optional<std::string>(name);
      return std::nullopt;
    };
    // The steps are passed as callables, not as results, which is what lets the frame leave the
    // later ones unrun.
    const Result<std::string> answer = answer_keyed([&] { return step(row.recorded, "recorded", 'R'); },
                                                    [&] { return step(row.pending, "pending", 'P'); },
                                                    [&]() -> Result<std::string> {
                                                      ran += 'F';
                                                      return std::string("fresh");
                                                    });
    // Success text and error message share one column, so a failing step's row includes the
    // "invalid argument: " prefix.
    EXPECT_EQ(answer ? *answer : answer.error().message(), row.answer) << row.ran;
    EXPECT_EQ(ran, row.ran);
  }
}

TEST(ReplayFrame, TheConflictIsMadeOnlyForAnotherRequest) {
  // Counts how often the error is built, which the outcome alone could not show.
  int made = 0;
  const auto conflict = [&] {
    ++made;
    return error::Error::invalid_argument("another request");
  };
  // A matching request succeeds without calling the factory, so the counter stays at 0; the
  // mismatch below calls it exactly once.
  EXPECT_EQ(outcome(require_same_request(true, conflict)), "ok");
  EXPECT_EQ(made, 0);
  EXPECT_EQ(outcome(require_same_request(false, conflict)), "invalid argument: another request");
  EXPECT_EQ(made, 1);
}

}  // namespace idempotency_test
}  // namespace
}  // namespace quorl::idempotency
