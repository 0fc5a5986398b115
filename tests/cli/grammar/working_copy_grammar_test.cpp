// The grammar of the `working-copy` group: `status` under the real root
// reaches its entry with the global options anywhere, and anything of its
// own (an option, a value, a missing subcommand) is a usage error; `attach`,
// `sync` and `recover` read their records (keys exactly as typed, the
// expected main Event absent from an attach without it) and answer every
// missing, repeated, foreign or refused value with its exact usage error.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "dispatch/command_line.hpp"
#include "grammar/commands/working_copy.hpp"
#include "grammar/parser.hpp"
#include "grammar/root.hpp"

#include "cli/grammar/leaf_records.hpp"
#include "cli/grammar/usage_texts.hpp"

namespace quorl::cli {
namespace {
namespace working_copy_grammar_test {

using leaf_records::leaf_identity;
using leaf_records::read_leaf;
using leaf_records::shown;
using usage_texts::with_usage;
using usage_texts::without_usage;

// Takes command lines through the real parser and compares what comes out at three depths: the
// leaf selected, the record read from it, and the complete usage text. The `status` tests use the
// shared leaf helpers; the others use the local read, expect_record and usage_text, which all
// start from parse. Expected records are built by actor, event and checkpoint from the same ID
// texts that stand on the command line. Expected refusals are put together with with_usage and
// without_usage, so a change in the parser's wording fails these tests.
TEST(WorkingCopyGrammar, StatusTakesOnlyTheGlobalOptions) {
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"working-copy", "status"},
           {"--human", "working-copy", "status"},
           {"working-copy", "status", "--repository", "somewhere", "--json"},
       }) {
    EXPECT_EQ(leaf_identity(words), "working-copy.status") << shown(words);
    EXPECT_TRUE(read_leaf<WorkingCopyStatusArguments>(words).has_value()) << shown(words);
  }
}

TEST(WorkingCopyGrammar, AnythingElseIsAUsageError) {
  // The bare group, an option of other subcommands, the same kind of option without its value, a
  // stray word and a shortened name: "stat" is not taken as `status`.
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"working-copy"},
           {"working-copy", "status", "--expected-main-event", "event:v1:b3:" + std::string(64, '2')},
           {"working-copy", "status", "--actor"},
           {"working-copy", "status", "now"},
           {"working-copy", "stat"},
       }) {
    const auto read = read_leaf<WorkingCopyStatusArguments>(words);
    ASSERT_FALSE(read.has_value()) << shown(words);
    EXPECT_NE(read.error(), "<help or version>") << shown(words);
    // The helper can also answer with a marker in angle brackets, which would mean the line was
    // not refused by the grammar; such an answer must not pass as a usage error.
    EXPECT_FALSE(read.error().starts_with("<")) << shown(words) << "\n" << read.error();
  }
}

grammar::ParseOutcome parse(const std::vector<std::string>& words) {
  return parse_command_line(words);
}

// The record T read from the leaf `words` select, or the usage error's text.
template <class T>
std::expected<T, std::string> read(const std::vector<std::string>& words) {
  // Has to outlive the pointers taken from it below, since error and parsed point into this
  // variant.
  const grammar::ParseOutcome outcome = parse(words);
  if (const auto* error = std::get_if<grammar::UsageError>(&outcome)) return std::unexpected(error->text);
  const auto* parsed = std::get_if<grammar::ParsedCommandLine>(&outcome);
  // Neither a usage error nor a parsed line is left as an outcome to tell apart here; the marker
  // keeps it distinct from a real usage text, which starts with "error: ".
  if (parsed == nullptr) return std::unexpected(std::string("<help or version>"));
  // Compares addresses, not contents: the leaf must refer to the very grammar object that T names.
  // Without this check T::read would be handed the values of another subcommand.
  if (&parsed->leaf().command() != T::kGrammar) return std::unexpected(std::string("<another leaf>"));
  auto record = T::read(parsed->leaf());
  // A line can pass the parser and still be refused while its record is read; both kinds of
  // refusal reach the caller as plain text.
  if (!record) return std::unexpected(std::move(record).error().text);
  return std::move(*record);
}

// Sees only refusals made by the parser itself. It never reads a record, so a line refused first
// by T::read would give the marker and fail the comparison with the expected text.
std::string usage_text(const std::vector<std::string>& words) {
  const grammar::ParseOutcome outcome = parse(words);
  if (const auto* error = std::get_if<grammar::UsageError>(&outcome)) return error->text;
  return "<not a usage error>";
}

const std::string kActor = "actor:v1:b3:" + std::string(64, '1');
const std::string kEvent = "event:v1:b3:" + std::string(64, '2');
const std::string kCheckpoint = "checkpoint:v1:b3:" + std::string(64, '3');
// 62 digits and "0f" again make 64 characters. The final letter matters: a digest of digits alone
// would look the same in upper case and could not be used to test the lowercase rule.
const std::string kOperation = "working-copy-operation:v1:b3:" + std::string(62, '4') + "0f";

// The result of parse is dereferenced unchecked, here and in the two helpers below, so the
// constants must stay valid IDs of their kind.
history::ActorId actor() { return *history::ActorId::parse(kActor); }
EventId event() { return *EventId::parse(kEvent); }
CheckpointId checkpoint() { return *CheckpointId::parse(kCheckpoint); }

// Needs T to have an equality operator, which compares the record as a whole. The ASSERT returns
// only from this helper, so a test that calls it several times goes on with its next line after a
// failure; it also keeps `*got` from being used without a record.
template <class T>
void expect_record(const std::vector<std::string>& words, const T& expected) {
  const auto got = read<T>(words);
  ASSERT_TRUE(got.has_value()) << shown(words) << "\n" << got.error();
  EXPECT_EQ(*got, expected) << shown(words);
}

TEST(WorkingCopyGrammar, AttachReadsItsValuesAndLeavesTheEventAbsentWhenNotGiven) {
  // std::nullopt as the last value is the point of this line: an Event that was not given stays
  // absent and is not replaced by some default.
  expect_record({"working-copy", "attach", "--actor", kActor, "--idempotency-key", "a", "--checkpoint", kCheckpoint},
                WorkingCopyAttachArguments{actor(), "a", checkpoint(), std::nullopt});
  // Any order; the key exactly as typed, however long: the key rule is the
  // command's, judged before anything is touched.
  const std::string long_key(257, 'k');
  expect_record({"working-copy", "attach", "--expected-main-event", kEvent, "--checkpoint", kCheckpoint,
                 "--idempotency-key", long_key, "--actor", kActor},
                WorkingCopyAttachArguments{actor(), long_key, checkpoint(), event()});
  // The blanks around the key must survive, so neither the parser nor the record may trim it.
  expect_record({"working-copy", "attach", "--actor", kActor, "--idempotency-key", " spaced ", "--checkpoint",
                 kCheckpoint},
                WorkingCopyAttachArguments{actor(), " spaced ", checkpoint(), std::nullopt});
}

TEST(WorkingCopyGrammar, SyncAndRecoverReadTheirValues) {
  expect_record({"working-copy", "sync", "--actor", kActor, "--idempotency-key", "s", "--expected-main-event", kEvent},
                WorkingCopySyncArguments{actor(), "s", event()});
  expect_record({"working-copy", "recover", "--expected-operation", kOperation},
                WorkingCopyRecoverArguments{*working_copy::WorkingCopyOperationId::parse(kOperation)});
  // Goes back from the parsed ID to text, which the comparison of records above does not do: both
  // sides there come from the same parse.
  EXPECT_EQ(read<WorkingCopyRecoverArguments>({"working-copy", "recover", "--expected-operation", kOperation})
                ->expected_operation.to_string(),
            kOperation);
}

TEST(WorkingCopyGrammar, UsageErrors) {
  // The usage line names the required options only, so the optional --expected-main-event does not
  // appear for `attach`. In `sync` the same option is required and does appear.
  const std::string attach_usage =
      "quorl working-copy attach --actor <ACTOR> --idempotency-key <IDEMPOTENCY_KEY> --checkpoint <CHECKPOINT>";
  const std::string sync_usage =
      "quorl working-copy sync --actor <ACTOR> --idempotency-key <IDEMPOTENCY_KEY> --expected-main-event "
      "<EXPECTED_MAIN_EVENT>";
  const std::string local_operation = "local-operation:v1:b3:" + std::string(64, '5');
  // The same digits as kOperation with the last letter in upper case. Its prefix is right, so the
  // refusal is about the digest and not about the prefix as for local_operation.
  const std::string upper_operation = "working-copy-operation:v1:b3:" + std::string(62, '4') + "0F";
  const std::string wrong_prefix =
      "invalid argument: Working Copy operation ID must use working-copy-operation:v1:b3:<64 lowercase hex>";
  // Whole texts are compared, so the rows also fix which form a refusal takes. Missing options
  // give a usage line without [OPTIONS]; repeated and unexpected arguments give one with it; a
  // refused value gives no usage line at all. Several rows have more than one fault, and the text
  // shows which is reported: `attach` with --actor twice also lacks its key and Checkpoint, yet
  // only the repeat is named, and a Checkpoint of the wrong kind is named before the missing
  // --actor.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      // Required options.
      {{"working-copy", "sync", "--actor", kActor, "--idempotency-key", "s"},
       with_usage("the following required arguments were not provided:\n  --expected-main-event <EXPECTED_MAIN_EVENT>",
                  sync_usage)},
      {{"working-copy", "attach", "--actor", kActor, "--idempotency-key", "a"},
       with_usage("the following required arguments were not provided:\n  --checkpoint <CHECKPOINT>", attach_usage)},
      {{"working-copy", "attach", "--checkpoint", kCheckpoint},
       with_usage("the following required arguments were not provided:\n  --actor <ACTOR>\n  --idempotency-key "
                  "<IDEMPOTENCY_KEY>",
                  attach_usage)},
      {{"working-copy", "recover"},
       with_usage("the following required arguments were not provided:\n  --expected-operation <EXPECTED_OPERATION>",
                  "quorl working-copy recover --expected-operation <EXPECTED_OPERATION>")},
      // Repeats.
      {{"working-copy", "attach", "--actor", kActor, "--actor", kActor},
       with_usage("the argument '--actor <ACTOR>' cannot be used multiple times",
                  "quorl working-copy attach [OPTIONS] --actor <ACTOR> --idempotency-key <IDEMPOTENCY_KEY> "
                  "--checkpoint <CHECKPOINT>")},
      {{"working-copy", "sync", "--expected-main-event", kEvent, "--expected-main-event", kEvent},
       with_usage("the argument '--expected-main-event <EXPECTED_MAIN_EVENT>' cannot be used multiple times",
                  "quorl working-copy sync [OPTIONS] --actor <ACTOR> --idempotency-key <IDEMPOTENCY_KEY> "
                  "--expected-main-event <EXPECTED_MAIN_EVENT>")},
      // Identifiers of another kind, and texts that are none.
      {{"working-copy", "attach", "--checkpoint", kEvent},
       without_usage("invalid value '" + kEvent +
                     "' for '--checkpoint <CHECKPOINT>': invalid object ID `" + kEvent + "`: expected checkpoint ID")},
      {{"working-copy", "attach", "--expected-main-event", kCheckpoint},
       without_usage("invalid value '" + kCheckpoint +
                     "' for '--expected-main-event <EXPECTED_MAIN_EVENT>': invalid object ID `" +
                     kCheckpoint + "`: expected event ID")},
      {{"working-copy", "sync", "--actor", kEvent},
       without_usage("invalid value '" + kEvent + "' for '--actor <ACTOR>': invalid object ID `" + kEvent + "`: expected actor id")},
      {{"working-copy", "recover", "--expected-operation", local_operation},
       without_usage("invalid value '" + local_operation + "' for '--expected-operation <EXPECTED_OPERATION>': " +
                     wrong_prefix)},
      {{"working-copy", "recover", "--expected-operation", upper_operation},
       without_usage("invalid value '" + upper_operation +
                     "' for '--expected-operation <EXPECTED_OPERATION>': invalid argument: digest must use canonical "
                     "lowercase hexadecimal")},
      {{"working-copy", "recover", "--expected-operation", ""},
       without_usage("invalid value '' for '--expected-operation <EXPECTED_OPERATION>': " + wrong_prefix)},
      // Options of another subcommand.
      {{"working-copy", "sync", "--checkpoint", kCheckpoint},
       with_usage("unexpected argument '--checkpoint' found", "quorl working-copy sync [OPTIONS] --actor <ACTOR> "
                                                              "--idempotency-key <IDEMPOTENCY_KEY> "
                                                              "--expected-main-event <EXPECTED_MAIN_EVENT>")},
      {{"working-copy", "status", "--actor", kActor},
       with_usage("unexpected argument '--actor' found", "quorl working-copy status [OPTIONS]")},
      {{"working-copy", "recover", "--expected-operation", kOperation, kOperation},
       with_usage("unexpected argument '" + kOperation + "' found",
                  "quorl working-copy recover [OPTIONS] --expected-operation <EXPECTED_OPERATION>")},
  };
  // EXPECT lets the loop go on, so one run shows each row whose text differs.
  for (const auto& [words, text] : cases) EXPECT_EQ(usage_text(words), text) << shown(words);
}

TEST(WorkingCopyGrammar, TheGroupListsItsOperationsInOrder) {
  const std::string text = usage_text({"working-copy"});
  // The block is searched as one piece, so the order of the subcommands, their descriptions and
  // the column spacing must all match; a subcommand added between them needs a change here.
  EXPECT_NE(text.find("Commands:\n"
                      "  attach   Register the exact current root at one explicit Checkpoint\n"
                      "  status   Inspect source, canonical, foreign-mount, and recovery state without publishing\n"
                      "  sync     Synchronize the clean registered root to the explicitly observed current main Event\n"
                      "  recover  Resume or finish exactly one durable working-copy operation\n"
                      "  help     Print this message or the help of the given subcommand(s)\n"),
            std::string::npos)
      << text;
}

}  // namespace working_copy_grammar_test
}  // namespace
}  // namespace quorl::cli
