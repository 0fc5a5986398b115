// The grammar of `operation log`, `show`, `preflight`, `restore` and
// `compensate ... release | revert-accepted` under the real root:
// the records their entries read (the log's default limit, every filter
// together, the whole u16 range left to the log to refuse, the token the
// preflight refuses only when it runs) and the values their types refuse.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dispatch/command_line.hpp"
#include "grammar/commands/operation.hpp"

#include "cli/grammar/leaf_records.hpp"

namespace quorl::cli {
namespace {
namespace operation_grammar_test {

// Drives whole `operation` command lines through the grammar, with accepted and refused words
// taking different routes. Accepted words go to leaf_record, which yields the typed record whose
// fields are compared. Refused words go to leaf_identity, and its error text is searched for a
// fragment that names the option or value at fault. The IDs differ in kind or in their repeated
// digit, so a value that lands in the wrong field, or an ID of the wrong kind, shows up in the
// comparison or the message.
const std::string kActor = "actor:v1:b3:" + std::string(64, '1');
const std::string kEvent = "event:v1:b3:" + std::string(64, '2');
// 62 letters and two digits make the 64 characters a request digest needs. The ends differ on
// purpose: the first pair decodes to 0xaa and the last to 0x09, which tells the byte order apart
// and keeps a leading zero digit in play.
const std::string kDigest = std::string(62, 'a') + "09";
const std::string kChange = "change:v1:b3:" + std::string(64, '3');
const std::string kMain = "event:v1:b3:" + std::string(64, '4');

using leaf_records::leaf_record;

TEST(OperationGrammar, LogReadsItsFiltersAndDefaultsItsLimit) {
  const auto plain = leaf_record<OperationLogArguments>({"operation", "log"});
  // Compares the whole record, so a filter that gained a default would fail here as well as a
  // changed limit of 100.
  EXPECT_EQ(plain, (OperationLogArguments{std::nullopt, std::nullopt, std::nullopt, std::nullopt, 100}));

  const auto all =
      leaf_record<OperationLogArguments>({"operation", "log", "--generation", "legacy-keyed", "--event-type",
                                          "tag_created", "--actor", kActor, "--after", kEvent, "--limit", "65535"});
  EXPECT_EQ(all.actor->to_string(), kActor);
  EXPECT_EQ(all.event_type, EventTypeArgument::TagCreated);
  EXPECT_EQ(all.generation, OperationGenerationArgument::LegacyKeyed);
  EXPECT_EQ(all.after->to_string(), kEvent);
  // 65535 is the largest value 16 unsigned bits hold; the refusal table below tries 65536, one
  // more.
  EXPECT_EQ(all.limit, 65535);
  EXPECT_EQ(leaf_record<OperationLogArguments>({"operation", "log", "--limit", "0"}).limit, 0);
}

TEST(OperationGrammar, ShowAndPreflightReadTheirValues) {
  EXPECT_EQ(leaf_record<OperationShowArguments>({"operation", "show", kEvent}).id.to_string(), kEvent);
  const auto preflight = leaf_record<OperationPreflightArguments>(
      {"operation", "preflight", "--actor", kActor, "--event-type", "actor_registered", "--idempotency-key", " spaced ",
       "--request-digest", kDigest});
  EXPECT_EQ(preflight.event_type, EventTypeArgument::ActorRegistered);
  // The spaces around the key must survive, because trimming would turn it into a different key.
  EXPECT_EQ(preflight.idempotency_key, " spaced ");
  // Index 31 is the last of the 32 decoded bytes and comes from the final pair "09"; index 0 comes
  // from the first "aa".
  EXPECT_EQ(preflight.request_digest.bytes[31], 0x09);
  EXPECT_EQ(preflight.request_digest.bytes[0], 0xaa);
}

TEST(OperationGrammar, RestoreAndCompensateReadTheirValues) {
  EXPECT_EQ(leaf_record<OperationRestoreArguments>({"operation", "restore", kEvent, "--to", "after"}).id.to_string(),
            kEvent);
  // The source and the request belong to `compensate`, in any order before
  // the kind word; a word that names the kind is never taken for the ID.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"operation", "compensate", kEvent, "--actor", kActor, "--idempotency-key", "release",
                                 "release"},
        std::vector<std::string>{"operation", "compensate", "--idempotency-key", "release", "--actor", kActor, kEvent,
                                 "release"}}) {
    const auto release = leaf_record<OperationCompensateReleaseArguments>(words);
    EXPECT_EQ(release.id.to_string(), kEvent);
    EXPECT_EQ(release.actor.to_string(), kActor);
    // Both rows hold the word twice. The one straight after --idempotency-key is consumed as that
    // option's value, and the last one selects the kind.
    EXPECT_EQ(release.idempotency_key, "release");
  }
}

TEST(OperationGrammar, RevertAcceptedReadsItsParentsValuesAndDefaultsItsMode) {
  // The source ID, actor and key stand before the kind word and belong to `compensate`, while the
  // main event and the change follow it and belong to `revert-accepted`. One record has to collect
  // both groups.
  const std::vector<std::string> words = {"operation", "compensate", kEvent, "--actor", kActor, "--idempotency-key",
                                          " k ", "revert-accepted", "--expected-main-event", kMain, "--change",
                                          kChange};
  const auto plain = leaf_record<OperationCompensateRevertAcceptedArguments>(words);
  EXPECT_EQ(plain.id.to_string(), kEvent);
  EXPECT_EQ(plain.actor.to_string(), kActor);
  EXPECT_EQ(plain.idempotency_key, " k ");
  EXPECT_EQ(plain.change.to_string(), kChange);
  EXPECT_EQ(plain.expected_main_event.to_string(), kMain);
  EXPECT_EQ(plain.mode, RunModeArgument::Normal);

  std::vector<std::string> speculative = words;
  speculative.insert(speculative.end(), {"--mode", "speculative"});
  // Starting from the record read without --mode and changing one field proves that the option
  // affects the mode and leaves the other fields as they were.
  auto expected = plain;
  expected.mode = RunModeArgument::Speculative;
  EXPECT_EQ(leaf_record<OperationCompensateRevertAcceptedArguments>(speculative), expected);
  // The identity stops at `compensate`: the kind word selects the record type but adds nothing to
  // the name. The fallback text makes a refusal appear as a readable mismatch.
  EXPECT_EQ(leaf_records::leaf_identity(words).value_or("refused"), "operation.compensate");
}

TEST(OperationGrammar, RefusedWordsAndValuesAreUsageErrors) {
  // A complete set of the compensation's own values without a kind word. It is refused as it
  // stands, and serves as the valid front part for the rows built by revert.
  const std::vector<std::string> compensate = {"operation", "compensate", kEvent, "--actor", kActor,
                                               "--idempotency-key", "k"};
  // Copies the shared front part, adds the kind word and then the tail, so a row spells out only
  // the options after `revert-accepted`. The base is captured by reference and is never modified.
  auto revert = [&](const std::vector<std::string>& tail) {
    std::vector<std::string> words = compensate;
    words.push_back("revert-accepted");
    words.insert(words.end(), tail.begin(), tail.end());
    return words;
  };
  // Ends with the bare option name --request-digest, so the word appended next becomes its value.
  // Anything added after that option here would break with_digest.
  const std::vector<std::string> preflight = {"operation", "preflight", "--actor", kActor, "--event-type",
                                              "change_created", "--idempotency-key", "k", "--request-digest"};
  auto with_digest = [&](const std::string& digest) {
    std::vector<std::string> words = preflight;
    words.push_back(digest);
    return words;
  };
  // Each row pairs a command line with a piece of the expected error text. The fragment matters
  // because a line could be refused for some other reason; for example, the digest rows try
  // capitals, 63 characters and 65 characters, and must all name the 64-character rule. Matching a
  // fragment leaves the rest of the message free to change.
  const struct {
    std::vector<std::string> words;
    std::string fragment;
  } cases[] = {
      {{"operation", "log", "--limit", "65536"}, "--limit <LIMIT>"},
      {{"operation", "log", "--limit", "-1"}, "'-1'"},
      {{"operation", "log", "--generation", "legacy_keyed"}, "invalid value 'legacy_keyed' for '--generation"},
      {{"operation", "log", "--event-type", "operation_committed"}, "invalid value 'operation_committed'"},
      {{"operation", "log", "--after", kActor}, "expected event ID"},
      {{"operation", "show"}, "<ID>"},
      {{"operation", "show", kActor}, "expected event ID"},
      {with_digest(std::string(64, 'A')), "request digest must be exactly 64 lowercase hexadecimal characters"},
      {with_digest(std::string(63, 'a')), "request digest must be exactly 64 lowercase hexadecimal characters"},
      {with_digest(std::string(65, 'a')), "request digest must be exactly 64 lowercase hexadecimal characters"},
      {{"operation", "preflight", "--actor", kActor, "--event-type", "change_created", "--request-digest", kDigest},
       "--idempotency-key <IDEMPOTENCY_KEY>"},
      {{"operation", "restore", kEvent}, "--to <TO>"},
      {{"operation", "restore", kEvent, "--to", "before"}, "invalid value 'before'"},
      {{"operation", "compensate", kEvent, "--actor", kActor, "--idempotency-key", "k"}, "requires a subcommand"},
      {revert({"--expected-main-event", kMain}), "--change <CHANGE>"},
      {revert({"--change", kChange}), "--expected-main-event <EXPECTED_MAIN_EVENT>"},
      {revert({"--change", kEvent, "--expected-main-event", kMain}), "expected change id"},
      {revert({"--change", kChange, "--expected-main-event", kChange}), "expected event ID"},
      {revert({"--change", kChange, "--expected-main-event", kMain, "--mode", "dry"}), "invalid value 'dry'"},
      {revert({"--change", kChange, "--expected-main-event", kMain, "--change", kChange}), "--change"},
      // The compensation's own values stand before the kind word, and each
      // kind takes only its own options.
      {{"operation", "compensate", kEvent, "revert-accepted", "--change", kChange, "--expected-main-event", kMain,
        "--actor", kActor, "--idempotency-key", "k"},
       "--actor"},
      {{"operation", "compensate", kEvent, "--actor", kActor, "--idempotency-key", "k", "release", "--change", kChange},
       "--change"},
      {{"operation", "compensate"}, "Usage: quorl operation compensate"},
      {{"operation", "compensate", kEvent, "release"}, "--actor <ACTOR>"},
      {{"operation", "compensate", "--actor", kActor, "--idempotency-key", "k", "release"}, "<ID>"},
      {{"operation"}, "Usage: quorl operation"},
  };
  for (const auto& c : cases) {
    // Refused words reach no entry.
    const auto out = leaf_records::leaf_identity(c.words);
    // Has to stop the test rather than just record a failure, since error() on the next line may
    // be read only when no value is held.
    ASSERT_FALSE(out.has_value()) << c.fragment;
    const std::string& text = out.error();
    // Prints the full text on a mismatch, because the fragment alone would not show which refusal
    // came instead.
    EXPECT_NE(text.find(c.fragment), std::string::npos) << text;
  }
}

}  // namespace operation_grammar_test
}  // namespace
}  // namespace quorl::cli
