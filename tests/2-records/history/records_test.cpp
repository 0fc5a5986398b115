// Actors, Changes and Runs: exact canonical bytes and identities (checked
// against b3sum), byte-for-byte round trips, the constructors' checks with
// their shared templates, and the decoders' refusals of damaged bytes with
// their complete texts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "error/error.hpp"
#include "history/actor.hpp"
#include "history/change.hpp"
#include "history/common.hpp"
#include "history/run.hpp"
#include "support/bytes.hpp"
#include "support/records.hpp"
#include "support/result.hpp"

namespace quorl {
namespace {
namespace records_test {

using history::Actor;
using history::ActorId;
using history::Change;
using history::ChangeId;
using history::RunMode;
using test::be32;
using test::decode_outcome;
using test::expect_canonical;
using test::filled;
using test::outcome;
using test::prefixed;
using test::typed;
using namespace std::string_literals;

// The start of every decoder refusal below. Constructor refusals do not have it unless they occur
// inside a decoder.
const std::string kPrefix = "object format is unsupported: invalid history object: ";

// Copies as many bytes as a Nonce holds and does not look at the length of the argument, so the
// caller must pass at least 16 characters. Each text used in this file has exactly 16.
history::Nonce nonce(std::string_view sixteen) {
  history::Nonce n;
  std::memcpy(n.data(), sixteen.data(), n.size());
  return n;
}

// The raw digest bytes that match typed ids made from the same letter, such as
// typed<ActorId>('A'). Using a different letter for each role makes two exchanged fields visible
// in the encoded bytes.
const std::string A32(32, 'A'), C32(32, 'C'), K32(32, 'K');

// The value a constructor built must encode to `bytes`, carry the identity
// b3sum gives over its domain, a zero byte and those bytes, and decode back
// to itself.
template <class Record>
void expect_golden(const Result<Record>& built, const std::string& bytes, const std::string& id_text) {
  // ASSERT_TRUE leaves only this helper, before the failed result is dereferenced. The test that
  // called it goes on with its next block.
  ASSERT_TRUE(built) << built.error().message();
  expect_canonical(*built, bytes);
  // The id text is a fixed literal, so a change in the hash domain or the encoding shows here even
  // if encoding and decoding still agree with each other.
  EXPECT_EQ(built->id().to_string(), id_text);
}

// Each block has its own scope, so its trace text is attached only to the failures of that record.
TEST(HistoryRecords, GoldenBytesAndIdentities) {
  {
    SCOPED_TRACE("Actor, no optional texts: 27 + type + name bytes");
    // printf 'quorl:actor:v1\x00actor-nonce-0001\x00\x00\x00\x05agent\x00\x00\x00\x03Ada\x00\x00\x00'
    //   | b3sum --no-names
    const std::string bytes = "actor-nonce-0001" + prefixed("agent") + prefixed("Ada") + "\0\0\0"s;
    // The 27 fixed bytes are the 16-byte nonce, two 4-byte length prefixes and three presence
    // bytes. With "agent" and "Ada" the total is 35.
    EXPECT_EQ(bytes.size(), 27u + 5 + 3);
    // The three absent texts become the three zero bytes at the end of `bytes`; each still costs
    // its presence byte.
    expect_golden(Actor::make(nonce("actor-nonce-0001"), "agent", "Ada", std::nullopt, std::nullopt, std::nullopt),
                  bytes, "actor:v1:b3:67a3c4c31600c91cd999a352ce652f80cafaae6fb375c18aa9e4fada79bd44d8");
  }
  {
    SCOPED_TRACE("Actor, system, model and principal in that order");
    // printf 'quorl:actor:v1\x00actor-nonce-0002\x00\x00\x00\x02ci\x00\x00\x00\x05Build\x01\x00\x00\x00\x05linux
    //   \x01\x00\x00\x00\x03gpt\x01\x00\x00\x00\x03bob' | b3sum --no-names    (one line)
    const std::string bytes = "actor-nonce-0002" + prefixed("ci") + prefixed("Build") + "\1" + prefixed("linux") +
                              "\1" + prefixed("gpt") + "\1" + prefixed("bob");
    // All three optional texts are present and differ, so a wrong order would change the bytes.
    // The total is 57: 16 for the nonce, 6 for the type, 9 for the name, then 10, 8 and 8 for the
    // optional texts.
    expect_golden(Actor::make(nonce("actor-nonce-0002"), "ci", "Build", "linux", "gpt", "bob"), bytes,
                  "actor:v1:b3:a4c6d1511e969ddc2de4830fcf253a879c9a3c513429bfc9090e285e19cf02ed");
  }
  {
    // The creator's digest has a fixed size and so has no length prefix; the intent has one, 14
    // for "Fix the parser".
    SCOPED_TRACE("Change");
    // printf 'quorl:change:v1\x00change-nonce-001AAAA...A\x00\x00\x00\x0eFix the parser' | b3sum --no-names
    //   (32 'A's: the creator's digest)
    expect_golden(Change::make(nonce("change-nonce-001"), typed<ActorId>('A'), "Fix the parser"),
                  "change-nonce-001" + A32 + prefixed("Fix the parser"),
                  "change:v1:b3:97e34a7baf85bbb681fd3cdd57d766e458f36e0eaf1525774512c0e10f5f12e1");
  }
  {
    SCOPED_TRACE("Run: always 113 bytes");
    // printf 'quorl:run:v1\x00run-nonce-000001CC...CAA...AKK...K\x02' | b3sum --no-names
    //   (32 each of 'C', 'A', 'K': Change, Actor and base Checkpoint digests)
    const std::string bytes = "run-nonce-000001" + C32 + A32 + K32 + "\x02";
    // The size is 16 for the nonce, three digests of 32 and 1 for the mode, 113 in all. No field
    // of a Run varies in length.
    EXPECT_EQ(bytes.size(), history::kRunCanonicalBytes);
    // The base goes in as an ObjectId with a kind, but only its digest is encoded. The constructor
    // must therefore insist on a Checkpoint, as the kind cannot be recovered from the bytes.
    expect_golden(history::Run::make(nonce("run-nonce-000001"), typed<ChangeId>('C'),
                            typed<ActorId>('A'), id::ObjectId{id::ObjectKind::Checkpoint, filled('K')},
                            RunMode::Speculative),
                  bytes, "run:v1:b3:498dc3c4a14ee7631882a38d4ceb78b4a589aec0a6faa99412827574234e17bd");
  }
}

// Covers both sides of the limits and the empty and non-UTF-8 texts, and expects one wording for
// every field, with only the label and the numbers changing.
TEST(HistoryRecords, ConstructorsCheckLimitsWithTheSharedTemplates) {
  // The nonce is shared because it plays no part in these checks.
  const auto n = nonce("0123456789abcdef");
  // The omitted optional texts default to absent. That differs from passing an empty text, which
  // is present and is refused.
  const auto actor = [&](std::string type, std::string name, std::optional<std::string> system = {},
                         std::optional<std::string> model = {}, std::optional<std::string> principal = {}) {
    return outcome(Actor::make(n, std::move(type), std::move(name), std::move(system), std::move(model),
                               std::move(principal)));
  };
  const auto change = [&](std::string intent) {
    return outcome(Change::make(n, typed<ActorId>('A'), std::move(intent)));
  };
  std::string euros;
  // The count of 400 characters is below the name limit of 1,024 while the 1,200 bytes are above
  // it, so this name is refused only if the limit counts bytes.
  for (int i = 0; i < 400; ++i) euros += "\xE2\x82\xAC";  // 1,200 bytes, 400 characters
  const std::string lowercase =
      "invalid argument: Actor type must contain only lowercase ASCII letters, digits, `_`, and `-`";

  // Each outcome is computed while the table is built, and the loop below only compares texts. The
  // type of 65 capital letters breaks two rules at once and must report the length.
  const std::pair<std::string, std::string> cases[] = {
      {actor("-", "n"), "ok"},
      {actor("a_-9z", std::string(1024, 'n')), "ok"},
      {actor("agent", "n", std::string(4096, 's'), std::string(4096, 'm'), std::string(4096, 'p')), "ok"},
      {actor("", "n"), "invalid argument: Actor type must not be empty"},
      {actor("Agent", "n"), lowercase},
      {actor("a b", "n"), lowercase},
      // The length is tested before the characters.
      {actor(std::string(65, 'A'), "n"), "invalid argument: Actor type is 65 UTF-8 bytes; maximum is 64"},
      {actor("agent", ""), "invalid argument: Actor name must not be empty"},
      {actor("agent", std::string(1025, 'n')), "invalid argument: Actor name is 1025 UTF-8 bytes; maximum is 1024"},
      {actor("agent", euros), "invalid argument: Actor name is 1200 UTF-8 bytes; maximum is 1024"},
      {actor("agent", "n\xC3"), "invalid argument: Actor name is not UTF-8"},
      {actor("agent", "n", ""), "invalid argument: Actor system must not be empty"},
      {actor("agent", "n", "s", ""), "invalid argument: Actor model must not be empty"},
      {actor("agent", "n", "s", "m", ""), "invalid argument: Actor principal must not be empty"},
      {actor("agent", "n", std::nullopt, std::nullopt, std::string(4097, 'p')),
       "invalid argument: Actor principal is 4097 UTF-8 bytes; maximum is 4096"},
      {change(std::string(65536, 'i')), "ok"},
      {change(""), "invalid argument: Change intent must not be empty"},
      {change(std::string(65537, 'i')), "invalid argument: Change intent is 65537 UTF-8 bytes; maximum is 65536"},
      {outcome(history::Run::make(n, typed<ChangeId>('C'), typed<ActorId>('A'),
                         id::ObjectId{id::ObjectKind::Tree, filled('T')}, RunMode::Normal)),
       "invalid argument: Run base Checkpoint is tree, expected checkpoint"},
  };
  // The rows have no names, so a failure gives the index of the row, counted from 0.
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].first, cases[i].second) << "case " << i;
}

// The refusals here are bare reasons with neither an "invalid argument: " nor a history layer.
TEST(HistoryRecords, IdempotencyKeysAreShortPrintableUtf8) {
  // The control characters are tested at their edges: 0x1F and 0x7F are refused, while the blank
  // 0x20 and the tilde 0x7E next to them are accepted. Non-ASCII letters pass as long as they are
  // valid UTF-8.
  const std::pair<std::string, std::string> cases[] = {
      {std::string(256, 'k'), "ok"},
      {"retry key, with blanks \xC3\xA9t\xC3\xA9 ~!", "ok"},
      {"", "mutation idempotency key must not be empty"},
      {std::string(257, 'k'), "mutation idempotency key is 257 UTF-8 bytes; maximum is 256"},
      {"a\tb", "mutation idempotency key must not contain ASCII control characters"},
      {"a\x7F", "mutation idempotency key must not contain ASCII control characters"},
      {"a\x1F", "mutation idempotency key must not contain ASCII control characters"},
      {"k\xFF", "mutation idempotency key is not UTF-8"},
  };
  for (const auto& [key, expected] : cases) {
    const auto checked = history::validate_idempotency_key(key);
    // The error is compared directly as text, without a call to message(), unlike the errors of
    // the record constructors.
    EXPECT_EQ(checked ? "ok" : checked.error(), expected) << key;
  }
}

using Decoder = std::function<std::string(std::string_view)>;

// Hides the record type behind one signature, from bytes to outcome text, so that a single table
// can hold cases for Actor, Change and Run.
template <class Record>
Decoder decoder() {
  return [](std::string_view bytes) { return decode_outcome<Record>(std::string(bytes)); };
}

TEST(HistoryRecords, DecodersRefuseDamagedBytesWithExactTexts) {
  // These are named variables because the table keeps references to them, and they must outlive
  // it.
  const Decoder actor = decoder<Actor>(), change = decoder<Change>(), run = decoder<history::Run>();
  const std::string an = "0123456789abcdef";
  // A sound record of each type, which most damaged inputs are cut from, extended from or modelled
  // on. The "sound" rows prove that these bases decode, so a refusal comes from the damage alone.
  const std::string actor_ok = an + prefixed("agent") + prefixed("Ada") + "\0\0\0"s;
  const std::string change_ok = an + A32 + prefixed("intent");
  const std::string run_ok = an + C32 + A32 + K32 + "\x01";
  // Unlike the constructor test's text, this one lacks "invalid argument: ", because the decoder
  // checks the type itself, directly after reading it.
  const std::string lowercase = "Actor type must contain only lowercase ASCII letters, digits, `_`, and `-`";

  struct Case {
    const char* name;
    // A reference to one of the three decoders above, not a copy.
    const Decoder& decode;
    std::string bytes;
    std::string expected;
  };
  // Each cut names the first field that can no longer be read: a Run of 112 bytes has everything
  // but its mode, and an Actor without its last byte lacks only the presence byte of the
  // principal. Lengths over a limit, such as be32(65) for the type, are refused with no text
  // behind them.
  const Case cases[] = {
      {"actor sound", actor, actor_ok, "ok"},
      {"actor empty", actor, "", kPrefix + "truncated Actor nonce"},
      // A bad type is refused bare, as soon as it is read (nothing follows it here).
      {"actor empty type", actor, an + prefixed(""), kPrefix + "Actor type must not be empty"},
      {"actor uppercase type", actor, an + prefixed("Agent"), kPrefix + lowercase},
      {"actor long type", actor, an + be32(65), kPrefix + "Actor type is 65 UTF-8 bytes; maximum is 64"},
      {"actor long name", actor, an + prefixed("agent") + be32(1025),
       kPrefix + "Actor name is 1025 UTF-8 bytes; maximum is 1024"},
      {"actor name not UTF-8", actor, an + prefixed("agent") + prefixed("\xC3"), kPrefix + "Actor name is not UTF-8"},
      // Emptiness of the name is the constructor's, so it keeps its own layer.
      {"actor empty name", actor, an + prefixed("agent") + prefixed("") + "\0\0\0"s,
       kPrefix + "invalid argument: Actor name must not be empty"},
      {"actor present empty model", actor, an + prefixed("agent") + prefixed("Ada") + "\0\1"s + be32(0) + "\0"s,
       kPrefix + "invalid argument: Actor model must not be empty"},
      {"actor presence 2", actor, an + prefixed("agent") + prefixed("Ada") + "\2"s,
       kPrefix + "Actor system presence tag is 2; expected 0 or 1"},
      {"actor cut", actor, actor_ok.substr(0, actor_ok.size() - 1), kPrefix + "truncated Actor principal presence"},
      {"actor trailing", actor, actor_ok + "\0"s, kPrefix + "trailing bytes after canonical Actor payload"},

      {"change sound", change, change_ok, "ok"},
      {"change cut creator", change, an + std::string(31, 'A'), kPrefix + "truncated Change creator digest"},
      {"change long intent", change, an + A32 + be32(65537),
       kPrefix + "Change intent is 65537 UTF-8 bytes; maximum is 65536"},
      {"change intent past end", change, an + A32 + be32(7) + "intent", kPrefix + "truncated Change intent"},
      {"change empty intent", change, an + A32 + prefixed(""),
       kPrefix + "invalid argument: Change intent must not be empty"},
      {"change trailing", change, change_ok + "x", kPrefix + "trailing bytes after canonical Change payload"},

      {"run sound", run, run_ok, "ok"},
      {"run 112 bytes", run, run_ok.substr(0, 112), kPrefix + "truncated Run mode"},
      {"run 114 bytes", run, run_ok + "\x01", kPrefix + "trailing bytes after canonical Run payload"},
      {"run mode 0", run, an + C32 + A32 + K32 + "\0"s, kPrefix + "unknown Run mode code 0"},
      {"run mode 3", run, an + C32 + A32 + K32 + "\x03", kPrefix + "unknown Run mode code 3"},
      {"run cut base", run, an + C32 + A32, kPrefix + "truncated Run base Checkpoint digest"},
  };
  // Each case decodes its own bytes from the start, so the rows do not depend on their order.
  for (const Case& c : cases) EXPECT_EQ(c.decode(c.bytes), c.expected) << c.name;
}

}  // namespace records_test
}  // namespace
}  // namespace quorl
