// Intent Reservations: golden canonical bytes and identities (lists sorted and
// de-duplicated by the constructor), the constructor's checks in their order,
// target normalisation, and the strict decoder's exact message for each kind
// of damaged input.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "intent/intent.hpp"
#include "support/bytes.hpp"
#include "support/records.hpp"

namespace quorl {
namespace {
namespace intent_test {

using intent::IntentReservation;
using lease::LeaseScope;
using lease::LeaseScopeKind;
using test::be32;
using test::decode_outcome;
using test::expect_canonical;
using test::prefixed;
using test::typed;
using test::unhex;
using namespace std::string_literals;

// Covers an intent record from its constructor to its bytes and back. Fields holds a valid record;
// tests change parts of it and call make(), which runs the checks, sorts the lists and drops
// repeats. The decoder test goes the other way and joins bytes from kHead and length-prefixed
// strings, because the constructor could not produce the damage. The two sides differ on lists:
// the constructor puts any order right, the decoder refuses whatever is not already strictly
// sorted. Matching of targets uses a separate normalised form that is not what the record stores.
const LeaseScopeKind Exact = LeaseScopeKind::Exact;
// Stored as 2, after Exact with 1; scopes sort by this code first and then by path.
const LeaseScopeKind Prefix = LeaseScopeKind::Prefix;

const intent::Nonce kNonce = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// 48 bytes: the 16 of kNonce and 32 of 0x22, the Run that Fields::make() passes. The records here
// share this head, so tests list only what follows it.
const std::string kHead = unhex("000102030405060708090a0b0c0d0e0f" + std::string(64, '2'));

// The fields of a record, as passed to the constructor.
struct Fields {
  // The defaults pass each check, so a case that changes one field fails for that field alone.
  std::string operation = "edit";
  std::string summary = "Fix parser";
  std::vector<std::string> targets = {"parser"};
  std::vector<LeaseScope> scopes = {{Exact, "a"}};
  std::vector<std::string> tags = {"bug"};

  Result<IntentReservation> make() const {
    return IntentReservation::make(kNonce, typed<history::RunId>(0x22), operation, summary, targets, scopes, tags);
  }
};

// The identities were computed outside the program over the same bytes:
//   { printf 'quorl:intent-reservation:v1\0'; printf '<hex>' | xxd -r -p; } | b3sum --no-names
TEST(IntentReservation, GoldenBytesAndIdentities) {
  struct Case {
    // In the first case P is 0x50 and p is 0x70, so Parser sorts before parser by bytes, and three
    // targets become two.
    Fields fields;
    // Strings carry a four-byte big-endian length and lists a four-byte count; a scope has its
    // kind byte before the path. Take 00000003 01 00000001 61: three scopes, the first Exact with
    // the one-byte path a. Blanks only set the fields apart.
    std::string hex;  // after nonce and Run
    std::string id;
  } cases[] = {
      // Unsorted lists with an exact duplicate: stored sorted and once each;
      // targets differing only in case are both kept, capitals first.
      {{"edit", "Fix parser", {"parser", "Parser", "parser"}, {{Prefix, "src"}, {Exact, "b"}, {Exact, "a"}}, {"bug", "area/parse"}},
       "00000004 65646974 0000000a 46697820706172736572 "
       "00000002 00000006 506172736572 00000006 706172736572 "
       "00000003 01 00000001 61 01 00000001 62 02 00000003 737263 "
       "00000002 0000000a 617265612f7061727365 00000003 627567",
       "intent:v1:b3:11d93c9d9171b8ac05512b4c2866652a38ee28f7a5dcca7ee93dbef5c5406cd7"},
      // One tag alone is enough.
      {{"a", "s", {}, {}, {"x"}},
       "00000001 61 00000001 73 00000000 00000000 00000001 00000001 78",
       "intent:v1:b3:845798a242fc22f5b5fbc27574e5b3601d8fe8b7df32de5b82460ee751343a3c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto made = c.fields.make();
    ASSERT_TRUE(made) << made.error().message();
    expect_canonical(*made, kHead + unhex(c.hex));
    EXPECT_EQ(made->id().to_string(), c.id);
  }
}

TEST(IntentReservation, ConstructorChecksRunInOrderWithTheirMessages) {
  // 65 copies of one valid tag would shrink to a single tag if repeats were dropped first; the
  // refusal shows that the count is taken from the list as given.
  const std::vector<std::string> many_tags(65, "t");
  struct Case {
    std::string name;
    // Edits a fresh copy of the defaults. Where two fields are broken at once, the expected
    // message names the check that runs first: operation before summary, the scope and tag counts
    // before the content of a target, targets before tags.
    std::function<void(Fields&)> change;
    // Target content is judged in steps: "\n\n" is blank but is refused as control bytes, so that
    // check precedes the whitespace one. The ideographic space passes, because it is not counted
    // as whitespace.
    std::string expected;  // "ok" or the full message
  } cases[] = {
      {"operation of one letter", [](Fields& f) { f.operation = "a"; }, "ok"},
      {"operation of 64 bytes", [](Fields& f) { f.operation = std::string(64, 'a'); }, "ok"},
      {"operation of 65 bytes", [](Fields& f) { f.operation = std::string(65, 'a'); },
       "Intent operation must contain 1 to 64 bytes"},
      {"empty operation", [](Fields& f) { f.operation = ""; }, "Intent operation must contain 1 to 64 bytes"},
      {"operation starting with a digit", [](Fields& f) { f.operation = "1a"; },
       "Intent operation must match [a-z][a-z0-9_-]{0,63}"},
      {"operation with a capital", [](Fields& f) { f.operation = "Edit"; },
       "Intent operation must match [a-z][a-z0-9_-]{0,63}"},
      {"operation with a dot", [](Fields& f) { f.operation = "a.b"; },
       "Intent operation must match [a-z][a-z0-9_-]{0,63}"},
      {"operation checked before summary", [](Fields& f) { f.operation = "A"; f.summary = ""; },
       "Intent operation must match [a-z][a-z0-9_-]{0,63}"},
      {"summary of 4096 bytes", [](Fields& f) { f.summary = std::string(4096, 's'); }, "ok"},
      {"summary of 4097 bytes", [](Fields& f) { f.summary = std::string(4097, 's'); },
       "Intent summary is 4097 UTF-8 bytes; maximum is 4096"},
      {"empty summary", [](Fields& f) { f.summary = ""; }, "Intent summary must not be empty"},
      {"summary not UTF-8", [](Fields& f) { f.summary = "\xff"; }, "Intent summary is not UTF-8"},
      {"64 targets, 32 scopes, 64 tags",
       [](Fields& f) {
         // The default entries must go, or 64 more would make 65 targets and 65 tags.
         f.targets.clear();
         f.scopes.clear();
         f.tags.clear();
         for (int i = 0; i < 64; ++i) f.targets.push_back("t" + std::to_string(i));
         for (int i = 0; i < 32; ++i) f.scopes.push_back({Exact, "s" + std::to_string(i)});
         for (int i = 0; i < 64; ++i) f.tags.push_back("t" + std::to_string(i));
       },
       "ok"},
      // Counts are checked before any element, even elements that are invalid.
      {"65 targets", [](Fields& f) { f.targets.assign(65, ""); }, "Intent target count is 65; maximum is 64"},
      {"33 scopes", [](Fields& f) { f.scopes.assign(33, {Exact, "a"}); f.targets.assign(1, ""); },
       "Intent scope count is 33; maximum is 32"},
      {"65 tags", [&](Fields& f) { f.tags = many_tags; f.targets.assign(1, ""); }, "Intent tag count is 65; maximum is 64"},
      {"empty target", [](Fields& f) { f.targets = {""}; }, "Intent target must not be empty"},
      {"target of 1024 bytes", [](Fields& f) { f.targets = {std::string(1024, 'x')}; }, "ok"},
      {"target of 1025 bytes", [](Fields& f) { f.targets = {std::string(1025, 'x')}; },
       "Intent target is 1025 UTF-8 bytes; maximum is 1024"},
      {"target with a tab", [](Fields& f) { f.targets = {"a\tb"}; },
       "Intent target must not contain ASCII control bytes or DEL"},
      {"target of line feeds", [](Fields& f) { f.targets = {"\n\n"}; },
       "Intent target must not contain ASCII control bytes or DEL"},
      {"target with DEL", [](Fields& f) { f.targets = {"a\x7f"}; },
       "Intent target must not contain ASCII control bytes or DEL"},
      {"target not UTF-8", [](Fields& f) { f.targets = {"a\xc3"}; }, "Intent target is not UTF-8"},
      {"target of spaces", [](Fields& f) { f.targets = {"   "}; },
       "Intent target must contain a non-whitespace character"},
      {"target of an ideographic space", [](Fields& f) { f.targets = {"\xe3\x80\x80"}; }, "ok"},
      {"targets checked before tags", [](Fields& f) { f.targets = {" "}; f.tags = {"-"}; },
       "Intent target must contain a non-whitespace character"},
      {"tag with every allowed byte", [](Fields& f) { f.tags = {"9a.b_c:d/e-f"}; }, "ok"},
      {"empty tag", [](Fields& f) { f.tags = {""}; }, "Intent tag must contain 1 to 64 bytes"},
      {"tag of 65 bytes", [](Fields& f) { f.tags = {std::string(65, 't')}; }, "Intent tag must contain 1 to 64 bytes"},
      {"tag starting with -", [](Fields& f) { f.tags = {"-a"}; }, "Intent tag must match [a-z0-9][a-z0-9._:/-]{0,63}"},
      {"tag starting with .", [](Fields& f) { f.tags = {".a"}; }, "Intent tag must match [a-z0-9][a-z0-9._:/-]{0,63}"},
      {"tag with a capital", [](Fields& f) { f.tags = {"aB"}; }, "Intent tag must match [a-z0-9][a-z0-9._:/-]{0,63}"},
      {"tag with a space", [](Fields& f) { f.tags = {"a b"}; }, "Intent tag must match [a-z0-9][a-z0-9._:/-]{0,63}"},
      {"nothing reserved",
       [](Fields& f) {
         // All three lists must be empty to reach this rule; a single target, scope or tag
         // satisfies it.
         f.targets.clear();
         f.scopes.clear();
         f.tags.clear();
       },
       "Intent Reservation requires at least one target, scope, or tag"},
  };
  for (const Case& c : cases) {
    Fields f;
    c.change(f);
    auto made = f.make();
    if (c.expected == "ok") {
      // The message is evaluated only when the expectation fails, that is, when there is an error
      // to read.
      EXPECT_TRUE(made) << c.name << ": " << made.error().message();
      continue;
    }
    ASSERT_FALSE(made) << c.name;
    EXPECT_EQ(made.error().message(), "invalid argument: " + c.expected) << c.name;
  }
}

TEST(IntentReservation, TargetsAreStoredAsGivenButNormalisedForMatching) {
  auto made = Fields{.targets = {"a  b", "a b", "a b"}}.make();
  ASSERT_TRUE(made);
  // Only the exact repeat goes. "a  b" and "a b" normalise alike but are both stored, and the
  // first sorts ahead because its second blank, 0x20, is below b, 0x62.
  EXPECT_EQ(made->targets(), (std::vector<std::string>{"a  b", "a b"}));

  // Whitespace at the ends goes, each inner run becomes one space, and ASCII capitals become
  // small: in the first row the five bytes between Foo and BAR shrink to one space. The literal
  // "a\x0b" "b" is split because \x0bb would be read as one longer hex escape.
  const std::pair<std::string, std::string> cases[] = {
      {"  Foo \r\n  BAR\t", "foo bar"},
      {"already-normal/\xc3\x89t\xc3\xa9", "already-normal/\xc3\x89t\xc3\xa9"},  // only ASCII capitals fold
      {"a\x0b" "b", "a\x0b" "b"},                                                  // 0x0B is not whitespace
      {"\f\t \n", ""},
      {"", ""},
  };
  for (const auto& [input, normalised] : cases) EXPECT_EQ(intent::normalize_intent_target(input), normalised);
}

TEST(IntentReservation, DecoderRefusesDamagedInputWithItsExactMessage) {
  // prefixed() writes the length and then the text, so these pieces join into a record in field
  // order: operation, summary, targets, scopes, tags.
  const std::string op_summary = prefixed("edit") + prefixed("Fix parser");
  const std::string no_targets = be32(0);
  // The s suffix makes a std::string with its true length, which matters for "\x00"s below: as a C
  // string it would be empty.
  const std::string one_scope = be32(1) + "\x01"s + prefixed("a");
  const std::string no_scopes = be32(0);
  const std::string one_tag = be32(1) + prefixed("bug");
  const std::string good = kHead + op_summary + be32(1) + prefixed("parser") + one_scope + one_tag;
  // If the undamaged record did not decode, the refusals below would prove little, so the test
  // stops here.
  ASSERT_TRUE(IntentReservation::decode_canonical(good));
  const std::string wrapped = "object format is unsupported: invalid Intent Reservation object: ";
  struct Case {
    std::string name;
    // Several payloads end right after a count or length that is too large. The reader must then
    // name the limit and not truncation, so it checks the number before reading what it announces:
    // be32(65) alone gives "operation is 65 UTF-8 bytes".
    std::string bytes;
    // An empty operation gets past the reader and is refused by the constructor, whose "invalid
    // argument" message arrives inside the wrapper. In the "prefix before exact" row the paths a
    // and b are in order and only the kinds are not, which shows that the kind is compared first.
    // A target given twice fails the strict ordering, where the constructor would drop the repeat.
    std::string reason;  // inside "invalid Intent Reservation object: {}"
  } cases[] = {
      {"15 bytes", kHead.substr(0, 15), "truncated Intent Reservation nonce"},
      {"47 bytes", kHead.substr(0, 47), "truncated Intent Reservation Run digest"},
      {"no operation", kHead, "truncated Intent Reservation operation length"},
      {"operation of 65 bytes", kHead + be32(65), "Intent Reservation operation is 65 UTF-8 bytes; maximum is 64"},
      {"summary of 4097 bytes", kHead + prefixed("edit") + be32(4097),
       "Intent Reservation summary is 4097 UTF-8 bytes; maximum is 4096"},
      {"summary not UTF-8", kHead + prefixed("edit") + prefixed("\xe2\x82"), "Intent Reservation summary is not UTF-8"},
      {"target count 65", kHead + op_summary + be32(65), "Intent target count is 65; maximum is 64"},
      {"target of 1025 bytes", kHead + op_summary + be32(1) + be32(1025),
       "Intent target is 1025 UTF-8 bytes; maximum is 1024"},
      {"targets out of order", kHead + op_summary + be32(2) + prefixed("b") + prefixed("a") + no_scopes + one_tag,
       "Intent targets are not strictly sorted"},
      {"target twice", kHead + op_summary + be32(2) + prefixed("a") + prefixed("a") + no_scopes + one_tag,
       "Intent targets are not strictly sorted"},
      {"scope count 33", kHead + op_summary + no_targets + be32(33), "Intent scope count is 33; maximum is 32"},
      {"scope kind 0", kHead + op_summary + no_targets + be32(1) + "\x00"s, "unknown Intent scope kind code 0"},
      {"scope kind 3", kHead + op_summary + no_targets + be32(1) + "\x03"s, "unknown Intent scope kind code 3"},
      {"scope path of 4097 bytes", kHead + op_summary + no_targets + be32(1) + "\x01"s + be32(4097),
       "Intent scope path is 4097 bytes; maximum is 4096"},
      {"cut in scope path", kHead + op_summary + no_targets + be32(1) + "\x01"s + be32(3) + "ab",
       "truncated Intent scope path"},
      {"invalid scope path", kHead + op_summary + no_targets + be32(1) + "\x02"s + prefixed("a/"),
       "invalid argument: invalid Lease scope: path must not contain repeated or trailing separators"},
      {"prefix before exact",
       kHead + op_summary + no_targets + be32(2) + "\x02"s + prefixed("a") + "\x01"s + prefixed("b") + one_tag,
       "Intent scopes are not strictly sorted"},
      {"no tag count", kHead + op_summary + no_targets + no_scopes, "truncated Intent tag count"},
      {"tags out of order", kHead + op_summary + no_targets + no_scopes + be32(2) + prefixed("b") + prefixed("a"),
       "Intent tags are not strictly sorted"},
      {"tag count 65", kHead + op_summary + no_targets + no_scopes + be32(65), "Intent tag count is 65; maximum is 64"},
      {"trailing byte", good + "\x00"s, "trailing bytes after canonical Intent Reservation payload"},
      // Values the reader passes are rebuilt through the constructor.
      {"empty operation", kHead + prefixed("") + prefixed("s") + no_targets + no_scopes + one_tag,
       "invalid argument: Intent operation must contain 1 to 64 bytes"},
      {"tag with a capital", kHead + op_summary + no_targets + no_scopes + be32(1) + prefixed("Bug"),
       "invalid argument: Intent tag must match [a-z0-9][a-z0-9._:/-]{0,63}"},
      {"nothing reserved", kHead + op_summary + no_targets + no_scopes + be32(0),
       "invalid argument: Intent Reservation requires at least one target, scope, or tag"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_outcome<IntentReservation>(c.bytes), wrapped + c.reason) << c.name;
}

}  // namespace intent_test
}  // namespace
}  // namespace quorl
