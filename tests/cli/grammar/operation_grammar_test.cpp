// The grammar of `operation log`, `show`, `preflight`, `restore` and
// `compensate ... release` under the real root:
// the records their readers build (the log's default limit, every filter
// together, the whole u16 range left to the log to refuse, the token the
// preflight refuses only when it runs) and the values their types refuse.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dispatch/command_line.hpp"
#include "grammar/commands/operation.hpp"

namespace quorl::cli {
namespace {

const std::string kActor = "actor:v1:b3:" + std::string(64, '1');
const std::string kEvent = "event:v1:b3:" + std::string(64, '2');
const std::string kDigest = std::string(62, 'a') + "09";

std::variant<OperationCommand, std::string> parse(const std::vector<std::string>& words) {
  auto out = parse_command_line(words);
  if (const auto* e = std::get_if<grammar::UsageError>(&out)) return e->text;
  auto command = extract_operation_command(std::get<grammar::ParsedCommandLine>(out));
  if (!command) return command.error().text;
  return std::move(*command);
}

template <class Arguments>
Arguments parsed(const std::vector<std::string>& words) {
  auto out = parse(words);
  if (const auto* text = std::get_if<std::string>(&out)) {
    ADD_FAILURE() << *text;
    return std::optional<Arguments>().value();
  }
  return std::get<Arguments>(std::get<OperationCommand>(out));
}

TEST(OperationGrammar, LogReadsItsFiltersAndDefaultsItsLimit) {
  const auto plain = parsed<OperationLogArguments>({"operation", "log"});
  EXPECT_EQ(plain, (OperationLogArguments{std::nullopt, std::nullopt, std::nullopt, std::nullopt, 100}));

  const auto all = parsed<OperationLogArguments>({"operation", "log", "--generation", "legacy-keyed", "--event-type",
                                                  "tag_created", "--actor", kActor, "--after", kEvent, "--limit",
                                                  "65535"});
  EXPECT_EQ(all.actor->to_string(), kActor);
  EXPECT_EQ(all.event_type, EventTypeArgument::TagCreated);
  EXPECT_EQ(all.generation, OperationGenerationArgument::LegacyKeyed);
  EXPECT_EQ(all.after->to_string(), kEvent);
  EXPECT_EQ(all.limit, 65535);
  EXPECT_EQ(parsed<OperationLogArguments>({"operation", "log", "--limit", "0"}).limit, 0);
}

TEST(OperationGrammar, ShowAndPreflightReadTheirValues) {
  EXPECT_EQ(parsed<OperationShowArguments>({"operation", "show", kEvent}).id.to_string(), kEvent);
  const auto preflight =
      parsed<OperationPreflightArguments>({"operation", "preflight", "--actor", kActor, "--event-type",
                                           "actor_registered", "--idempotency-key", " spaced ", "--request-digest",
                                           kDigest});
  EXPECT_EQ(preflight.event_type, EventTypeArgument::ActorRegistered);
  EXPECT_EQ(preflight.idempotency_key, " spaced ");
  EXPECT_EQ(preflight.request_digest.bytes[31], 0x09);
  EXPECT_EQ(preflight.request_digest.bytes[0], 0xaa);
}

TEST(OperationGrammar, RestoreAndCompensateReadTheirValues) {
  EXPECT_EQ(parsed<OperationRestoreArguments>({"operation", "restore", kEvent, "--to", "after"}).id.to_string(),
            kEvent);
  // The source and the request belong to `compensate`, in any order before
  // the kind word; a word that names the kind is never taken for the ID.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"operation", "compensate", kEvent, "--actor", kActor, "--idempotency-key", "release",
                                 "release"},
        std::vector<std::string>{"operation", "compensate", "--idempotency-key", "release", "--actor", kActor, kEvent,
                                 "release"}}) {
    const auto release = parsed<OperationCompensateReleaseArguments>(words);
    EXPECT_EQ(release.id.to_string(), kEvent);
    EXPECT_EQ(release.actor.to_string(), kActor);
    EXPECT_EQ(release.idempotency_key, "release");
  }
}

TEST(OperationGrammar, RefusedWordsAndValuesAreUsageErrors) {
  const std::vector<std::string> preflight = {"operation", "preflight", "--actor", kActor, "--event-type",
                                              "change_created", "--idempotency-key", "k", "--request-digest"};
  auto with_digest = [&](const std::string& digest) {
    std::vector<std::string> words = preflight;
    words.push_back(digest);
    return words;
  };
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
      {{"operation", "compensate", kEvent, "--actor", kActor, "--idempotency-key", "k", "revert-accepted"},
       "unrecognized subcommand 'revert-accepted'"},
      {{"operation", "compensate", kEvent, "release"}, "--actor <ACTOR>"},
      {{"operation", "compensate", "--actor", kActor, "--idempotency-key", "k", "release"}, "<ID>"},
      {{"operation"}, "Usage: quorl operation"},
  };
  for (const auto& c : cases) {
    auto out = parse(c.words);
    ASSERT_TRUE(std::holds_alternative<std::string>(out)) << c.fragment;
    const std::string& text = std::get<std::string>(out);
    EXPECT_NE(text.find(c.fragment), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace quorl::cli
