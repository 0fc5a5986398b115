// Tag definitions: the name rules in their order, the constructor's kind
// checks, the canonical bytes written by hand, and the decoder, which checks
// lengths itself and reports every failure as InvalidArgument without any
// family prefix.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "error/error.hpp"
#include "id/id.hpp"
#include "support/bytes.hpp"
#include "support/records.hpp"
#include "support/result.hpp"
#include "tag/tag.hpp"

namespace quorl {
namespace {
namespace tag_test {

using id::ObjectId;
using id::ObjectKind;
using tag::TagDefinitionV1;
using test::decode_outcome;
using test::expect_canonical;
using test::filled;
using test::outcome;
using test::typed;
using namespace std::string_literals;

// Checks tag names alone, then whole definitions built by `make`, then definitions decoded from
// bytes. The three constants match the fills that `tag_bytes` writes (0x11 actor, 0x22 main
// target, 0x33 state), so a definition made from them must encode to exactly that string. Name
// refusals carry the same text whether they come from `validate_tag_name`, the constructor or the
// decoder.
const history::ActorId kActor = typed<history::ActorId>(0x11);
const ObjectId kEvent{ObjectKind::Event, filled(0x22)};
const ObjectId kCheckpoint{ObjectKind::Checkpoint, filled(0x33)};

// A definition's bytes written by hand; `length` is the u16 name length prefix.
std::string tag_bytes(char version, const std::string& name, std::size_t length) {
  // The prefix is big-endian: 128 is written as 00 80. `length` is separate from `name` so that a
  // test can write a prefix that disagrees with the name. Everything but the name takes 1 + 32 + 2
  // + 32 + 32 = 99 bytes, and neither target has a kind byte.
  return version + std::string(32, '\x11') + char(length >> 8) + char(length) + name + std::string(32, '\x22') +
         std::string(32, '\x33');
}
// The well-formed case: version 1 and a prefix equal to the name's size in bytes.
std::string tag_bytes(const std::string& name) { return tag_bytes(1, name, name.size()); }

TEST(TagName, RulesApplyInOrder) {
  const std::string length = "Tag name must contain 1 to 128 bytes";
  const std::string ascii = "Tag name must use canonical ASCII characters";
  const std::string ends = "Tag name must begin and end with an ASCII letter or digit";
  const std::string only = "Tag name may contain only ASCII letters, digits, `.`, `_`, `/`, `-`, and `+`";
  const std::string empty_component = "Tag name cannot contain `..` or an empty path component";
  const std::string components = "Tag name components cannot begin with `.` or end with `.lock`";
  // Length is counted in bytes: 127 letters and a two-byte character are 128 characters but 129
  // bytes, so the length rule answers before the ASCII one. `.a` and `/a` also break a component
  // rule, yet the rule on first and last characters answers. "a\x01z" is ASCII and so gets as far
  // as the allowed set. `a.locks` passes because only a component's ending `.lock` is refused.
  const std::pair<std::string, std::string> cases[] = {
      {"7", "ok"},
      {std::string(128, 'a'), "ok"},
      {"", length},
      {std::string(129, 'a'), length},
      {std::string(127, 'a') + "\xc3\xa9", length},  // length is tested first
      {"caf\xc3\xa9", ascii},
      {"HEAD", "Tag name `HEAD` is reserved"},
      {"head", "ok"},
      {"HEADS", "ok"},
      {"Head", "ok"},
      {"-a", ends},
      {"a+", ends},
      {"_a", ends},
      {".a", ends},
      {"a/", ends},
      {"/a", ends},
      {"a b", only},
      {"a,b", only},
      {"a\x01z", only},
      {"a..b", empty_component},
      {"a//b", empty_component},
      {"a/.b", components},
      {"a.lock", components},
      {"a/b.lock", components},
      {"a/.lock/b", components},
      {"a.locks", "ok"},
      {"v1.0", "ok"},
      {"release/2024", "ok"},
      {"x+y", "ok"},
      {"A_b-C.d/e+F", "ok"},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(outcome(tag::validate_tag_name(name)), expected == "ok" ? "ok" : "invalid argument: " + expected)
        << name;
}

TEST(TagDefinition, ConstructorChecksNameThenTargets) {
  // Has the same 0x33 fill as `kCheckpoint`, so only the object kind can cause the refusal.
  const ObjectId tree{ObjectKind::Tree, filled(0x33)};
  EXPECT_EQ(outcome(TagDefinitionV1::make(kActor, "v1", kCheckpoint, kCheckpoint)),
            "invalid argument: Tag target main identity must be an Event, not checkpoint");
  EXPECT_EQ(outcome(TagDefinitionV1::make(kActor, "v1", kEvent, tree)),
            "invalid argument: Tag target state must be a Checkpoint, not tree");
  // Both targets have the wrong kind here as well, which shows that the name is judged before
  // them.
  EXPECT_EQ(outcome(TagDefinitionV1::make(kActor, "HEAD", kCheckpoint, tree)),
            "invalid argument: Tag name `HEAD` is reserved");
}

TEST(TagDefinition, GoldenBytesRoundTrip) {
  // Covers both ends of the allowed length, 1 and 128, giving 100 and 227 bytes. The `s` suffixes
  // give the list one element type, `std::string`, which the loop needs to deduce it.
  for (const std::string& name : {"v1.0"s, "7"s, std::string(128, 'z')}) {
    auto definition = TagDefinitionV1::make(kActor, name, kEvent, kCheckpoint);
    ASSERT_TRUE(definition) << definition.error().message();
    const std::string bytes = tag_bytes(name);
    ASSERT_EQ(bytes.size(), 99 + name.size());
    expect_canonical(*definition, bytes);
  }
}

TEST(TagDefinitionDecode, DamagedBytesAreRefusedWithTheirReason) {
  const std::string golden = tag_bytes("v1.0");
  // The prefix must account for the whole input: 5 for a four-byte name requires 99 + 5 = 104
  // bytes, and 0xFFFF requires 65535 + 99 = 65634, so it is read as unsigned. An empty name gives
  // exactly 99 bytes, which passes the minimum and is refused by the name rule. The byte ff is not
  // UTF-8 and stops at the text check, while c3 a9 is valid UTF-8 and reaches the ASCII rule.
  const std::pair<std::string, std::string> cases[] = {
      {"", "Tag definition has 0 canonical bytes; expected at least 99"},
      {golden.substr(0, 98), "Tag definition has 98 canonical bytes; expected at least 99"},
      {tag_bytes(2, "v1.0", 9), "unsupported Tag definition version 2"},  // before the length prefix
      {tag_bytes(0, "v1.0", 4), "unsupported Tag definition version 0"},
      {tag_bytes(1, "v1.0", 5), "Tag definition has 103 canonical bytes; encoded name requires 104"},
      {tag_bytes(1, "v1.0", 0xFFFF), "Tag definition has 103 canonical bytes; encoded name requires 65634"},
      {golden + "\x00"s, "Tag definition has 104 canonical bytes; encoded name requires 103"},
      {tag_bytes("\xff"), "Tag name is not valid UTF-8"},
      // Stored names meet the constructor's rules, with its messages as they stand.
      {tag_bytes(""), "Tag name must contain 1 to 128 bytes"},
      {tag_bytes(std::string(129, 'a')), "Tag name must contain 1 to 128 bytes"},
      {tag_bytes("\xc3\xa9"), "Tag name must use canonical ASCII characters"},
      {tag_bytes("HEAD"), "Tag name `HEAD` is reserved"},
      {tag_bytes("a/b.lock"), "Tag name components cannot begin with `.` or end with `.lock`"},
  };
  for (const auto& [bytes, reason] : cases)
    EXPECT_EQ(decode_outcome<TagDefinitionV1>(bytes, "INVALID_ARGUMENT"), "invalid argument: " + reason) << reason;
}

}  // namespace tag_test
}  // namespace
}  // namespace quorl
