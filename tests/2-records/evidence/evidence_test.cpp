// Evidence: golden canonical bytes and identities, the constructor's checks
// in their order, and the strict decoder's exact message for each kind of
// damaged input.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "error/error.hpp"
#include "evidence/evidence.hpp"
#include "support/bytes.hpp"
#include "support/records.hpp"

namespace quorl {
namespace {
namespace evidence_test {

using evidence::Evidence;
using id::ObjectId;
using id::ObjectKind;
using test::be32;
using test::decode_outcome;
using test::expect_canonical;
using test::filled;
using test::prefixed;
using test::typed;
using test::unhex;
using namespace std::string_literals;

// These sixteen bytes must stay equal to the first 32 hex digits of kHead, which the golden bytes
// start with.
const evidence::Nonce kNonce = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// Checkpoint, Run, producer and artifact each get a different repeated byte (33, 22, 11, 44), so
// two digests written in the wrong order would change the expected bytes.
const ObjectId kCheckpoint{ObjectKind::Checkpoint, filled(0x33)};
const ObjectId kBlob{ObjectKind::Blob, filled(0x44)};
// Nonce, Checkpoint, Run and producer: the first 112 bytes of every record.
const std::string kHead = unhex("000102030405060708090a0b0c0d0e0f" + std::string(64, '3') + std::string(64, '2') +
                                std::string(64, '1'));

// The fields of a record, as passed to the constructor.
struct Fields {
  // The golden cases fill this struct by position, so the order of the members matters. The
  // defaults form a valid record, which lets a constructor case change just the field it is about.
  ObjectId checkpoint = kCheckpoint;
  std::string type = "test";
  std::string result = "pass";
  std::optional<std::string> command;
  std::optional<ObjectId> artifact;

  // Run and producer have their own id types and stay fixed. Checkpoint and artifact are general
  // object ids whose kind is known only at run time, so those are the two whose kind the
  // constructor has to check.
  Result<Evidence> make() const {
    return Evidence::make(kNonce, checkpoint, typed<history::RunId>(0x22),
                          typed<history::ActorId>(0x11), type, result, command, artifact);
  }
};

// The identities were computed outside the program over the same bytes:
//   { printf 'quorl:evidence:v1\0'; printf '<hex>' | xxd -r -p; } | b3sum --no-names
TEST(Evidence, GoldenBytesAndIdentities) {
  struct Case {
    Fields fields;
    std::string hex;  // after nonce, Checkpoint, Run and producer
    // Kept as a separate number to guard the hand-written hex. The smallest record is 112 + (4 +
    // 1) + (4 + 1) + 1 + 1 = 124 bytes, and the second is 112 + 8 + 8 + (1 + 4 + 10) + (1 + 32) =
    // 176.
    std::size_t size;
    std::string id;
  } cases[] = {
      // The smallest record: an absent command and artifact are one zero byte each.
      {{kCheckpoint, "t", "r", std::nullopt, std::nullopt}, "00000001 74 00000001 72 00 00", 124,
       "evidence:v1:b3:9bb02a12ba319d56d839df09d436a375464e92301637f1ed36065bda25766e6a"},
      {{kCheckpoint, "test", "pass", "make check", kBlob},
       "00000004 74657374 00000004 70617373 01 0000000a 6d616b6520636865636b 01 " + std::string(64, '4'), 176,
       "evidence:v1:b3:84aa9666fe2179fee56778a8b0f98806b107b7323167da80b2cecee56ed65253"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto made = c.fields.make();
    ASSERT_TRUE(made) << made.error().message();
    // An object id is stored as its 32 digest bytes without its kind. The field alone tells a
    // reader which kind is meant, so an id of another kind must be refused before it is encoded.
    const std::string bytes = kHead + unhex(c.hex);
    expect_canonical(*made, bytes);
    EXPECT_EQ(bytes.size(), c.size);
    EXPECT_EQ(made->id().to_string(), c.id);
  }
  // The largest record: 64-byte tokens and a 4096-byte command.
  auto largest = Fields{kCheckpoint, std::string(64, 'a'), std::string(64, 'b'), std::string(4096, 'c'), kBlob}.make();
  ASSERT_TRUE(largest);
  // 112 for the head, 2 * (4 + 64) for the tokens, 1 + 4 + 4096 for the command and 1 + 32 for the
  // artifact make 4382. Raising a field limit changes this upper bound.
  EXPECT_EQ(largest->encode_canonical().size(), 4382u);
}

TEST(Evidence, ConstructorChecksRunInOrderWithTheirMessages) {
  // An id that is well formed but of the wrong kind, so nothing except the kind check can refuse
  // it.
  const ObjectId tree{ObjectKind::Tree, filled(0x55)};
  // The length has its own message and is judged before the pattern, so an empty type or one of 65
  // bytes never gets this text, although neither would match.
  const std::string match_type = "Evidence type must match [a-z][a-z0-9_-]{0,63}";
  struct Case {
    std::string name;
    // Edits a valid record. Some edits plant a second fault on purpose: the two kind cases also
    // empty the type, and the expected text shows that the kind is reported first. In the same way
    // a bad type hides an empty result.
    std::function<void(Fields&)> change;
    std::string expected;  // "ok" or the full message
  } cases[] = {
      {"tree as Checkpoint", [&](Fields& f) { f.checkpoint = tree; f.type = ""; },
       "Evidence Checkpoint is tree, expected checkpoint"},
      {"Checkpoint as artifact", [](Fields& f) { f.artifact = kCheckpoint; f.type = ""; },
       "Evidence artifact is checkpoint, expected blob"},
      {"type of one letter", [](Fields& f) { f.type = "a"; }, "ok"},
      {"type of 64 bytes", [](Fields& f) { f.type = std::string(64, 'a'); }, "ok"},
      {"type of every allowed byte", [](Fields& f) { f.type = "z09_-"; }, "ok"},
      {"type of 65 bytes", [](Fields& f) { f.type = std::string(65, 'a'); }, "Evidence type must contain 1 to 64 bytes"},
      {"empty type", [](Fields& f) { f.type = ""; }, "Evidence type must contain 1 to 64 bytes"},
      {"type starting with a digit", [](Fields& f) { f.type = "1a"; }, match_type},
      {"type starting with a capital", [](Fields& f) { f.type = "Ab"; }, match_type},
      {"type starting with _", [](Fields& f) { f.type = "_a"; }, match_type},
      {"type starting with -", [](Fields& f) { f.type = "-a"; }, match_type},
      {"type with a space", [](Fields& f) { f.type = "a b"; }, match_type},
      {"type with a dot", [](Fields& f) { f.type = "a.b"; }, match_type},
      {"type checked before result", [](Fields& f) { f.type = "A"; f.result = ""; }, match_type},
      {"result with a capital", [](Fields& f) { f.result = "Pass"; }, "Evidence result must match [a-z][a-z0-9_-]{0,63}"},
      {"empty result", [](Fields& f) { f.result = ""; }, "Evidence result must contain 1 to 64 bytes"},
      {"command of 4096 bytes", [](Fields& f) { f.command = std::string(4096, 'c'); }, "ok"},
      {"command of 4097 bytes", [](Fields& f) { f.command = std::string(4097, 'c'); },
       "Evidence command is 4097 UTF-8 bytes; maximum is 4096"},
      {"empty command", [](Fields& f) { f.command = ""; }, "Evidence command must not be empty when present"},
      {"command not UTF-8", [](Fields& f) { f.command = "make \xff"; }, "Evidence command is not UTF-8"},
  };
  for (const Case& c : cases) {
    // A new set of defaults for each case, so one case's change cannot leak into the next.
    Fields f;
    c.change(f);
    auto made = f.make();
    if (c.expected == "ok") {
      EXPECT_TRUE(made) << c.name << ": " << made.error().message();
      continue;
    }
    // The assert stops the test when a bad record was accepted, since there would be no error to
    // read on the next line.
    ASSERT_FALSE(made) << c.name;
    EXPECT_EQ(made.error().message(), "invalid argument: " + c.expected) << c.name;
  }
}

TEST(Evidence, DecoderRefusesDamagedInputWithItsExactMessage) {
  const std::string tokens = prefixed("test") + prefixed("pass");
  const std::string good = kHead + tokens + "\x00\x00"s;
  // The undamaged record must decode first. Otherwise a refusal below could come from the shared
  // parts and not from the damage its row describes.
  ASSERT_TRUE(Evidence::decode_canonical(good));
  const std::string wrapped = "object format is unsupported: invalid Evidence object: ";
  struct Case {
    std::string name;
    std::string bytes;
    // Truncation rows cut one byte short of a field's end: 47 is 16 + 31, 79 is 48 + 31 and 111 is
    // 80 + 31. The rows with a length of 65 or 4097 supply no bytes after it, yet report the limit
    // and not a truncation. The bytes c0 af fit the limit but are an overlong form, which UTF-8
    // forbids.
    std::string reason;  // inside "invalid Evidence object: {}"
  } cases[] = {
      {"15 bytes", kHead.substr(0, 15), "truncated Evidence nonce"},
      {"cut in Checkpoint", kHead.substr(0, 47), "truncated Evidence Checkpoint digest"},
      {"cut in Run", kHead.substr(0, 79), "truncated Evidence Run digest"},
      {"cut in producer", kHead.substr(0, 111), "truncated Evidence producer digest"},
      {"no type", kHead, "truncated Evidence type length"},
      // The length is judged before the bytes are read.
      {"type of 65 bytes", kHead + be32(65), "Evidence type is 65 UTF-8 bytes; maximum is 64"},
      {"type not UTF-8", kHead + prefixed("\xc0\xaf"), "Evidence type is not UTF-8"},
      {"result of 65 bytes", kHead + prefixed("test") + be32(65), "Evidence result is 65 UTF-8 bytes; maximum is 64"},
      {"ends after the result", kHead + tokens, "truncated Evidence command presence"},
      {"command presence 2", kHead + tokens + "\x02"s, "Evidence command presence has invalid tag 2"},
      {"command of 4097 bytes", kHead + tokens + "\x01"s + be32(4097),
       "Evidence command is 4097 UTF-8 bytes; maximum is 4096"},
      {"no artifact presence", kHead + tokens + "\x00"s, "truncated Evidence artifact digest presence"},
      {"artifact presence 2", kHead + tokens + "\x00\x02"s, "Evidence artifact digest presence has invalid tag 2"},
      {"cut in artifact", kHead + tokens + "\x00\x01"s + std::string(31, 'a'), "truncated Evidence artifact digest"},
      {"trailing byte", good + "\x00"s, "trailing bytes after canonical Evidence payload"},
      // Values the reader passes are rebuilt through the constructor.
      {"empty present command", kHead + tokens + "\x01"s + be32(0) + "\x00"s,
       "invalid argument: Evidence command must not be empty when present"},
      {"type with a capital", kHead + prefixed("Test") + prefixed("pass") + "\x00\x00"s,
       "invalid argument: Evidence type must match [a-z][a-z0-9_-]{0,63}"},
  };
  // The constructor's text arrives nested inside the decoder's, so rows for the same rule differ
  // by layer: a token of 65 bytes is stopped by the reader, with other words than the constructor
  // uses.
  for (const Case& c : cases) EXPECT_EQ(decode_outcome<Evidence>(c.bytes), wrapped + c.reason) << c.name;
}

}  // namespace evidence_test
}  // namespace
}  // namespace quorl
