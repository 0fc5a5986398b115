// The grammars of `init`, `local-operation`, `object`, `checkpoint` and
// `diff`: the records each command's entry reads from the real root's parse,
// and, under a root that holds only these commands and the real global
// options, the exact usage errors, the help screens and the reader messages.
#include <gtest/gtest.h>

#include <cstddef>
#include <expected>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "dispatch/registry.hpp"
#include "grammar/check.hpp"
#include "grammar/commands/checkpoint.hpp"
#include "grammar/commands/diff.hpp"
#include "grammar/commands/init.hpp"
#include "grammar/commands/local_operation.hpp"
#include "grammar/commands/object.hpp"
#include "grammar/parser.hpp"
#include "grammar/root.hpp"

#include "cli/grammar/leaf_records.hpp"
#include "cli/grammar/usage_texts.hpp"

namespace quorl::cli {
namespace {
namespace grammar_commands_test {

using grammar::CommandSpec;
using grammar::HelpRequest;
using grammar::ParseOutcome;
using grammar::UsageError;

// In the order of their slots in the real root.
constexpr grammar::TopLevelSlot kSlots[] = {{"init", &grammar::kInitCommand},
                                            {"local-operation", &grammar::kLocalOperationCommand},
                                            {"object", &grammar::kObjectCommand},
                                            {"checkpoint", &grammar::kCheckpointCommand},
                                            {"diff", &grammar::kDiffCommand}};

// A root built the way the program's is, over these slots alone.
const CommandSpec& test_root() { return grammar::root_grammar_over<kSlots>().command; }

// The words start at the command, without the program name, although the texts print `quorl`.
// Texts are checked against this small root, whereas read_leaf goes through the real one. The
// outcome is a variant, from which the two helpers below each pick one alternative.
ParseOutcome run(const std::vector<std::string>& words) { return grammar::parse(test_root(), words); }

using leaf_records::read_leaf;
using leaf_records::shown;

// Returns the text by value, since the outcome it comes from dies with this call. Any other
// outcome gives a fixed marker that matches no expected text, so the comparison fails readably
// instead of reading the wrong alternative. A group without a subcommand also lands here, with its
// help screen as the error text.
std::string usage_text(const std::vector<std::string>& words) {
  auto out = run(words);
  if (const auto* e = std::get_if<UsageError>(&out)) return e->text;
  return "<not a usage error>";
}

// The counterpart for help that was asked for, by `--help` or by a leading `help` word. A bare
// group such as {"object"} is no help request and would give the marker.
std::string help_text(const std::vector<std::string>& words) {
  auto out = run(words);
  if (const auto* h = std::get_if<HelpRequest>(&out)) return h->text;
  return "<not a help request>";
}

// The global options closing every help screen: aligned in one column when
// the command's own options are narrow, each text on its own line otherwise.
constexpr std::string_view kNarrowGlobals =
    "      --repository <PATH>  Repository root or a path inside the repository\n"
    "      --json               Emit the stable machine-readable JSON envelope (the default) [default: "
    "true]\n"
    "      --human              Emit the human-readable rendering (or raw bytes for stdout object reads)\n"
    "  -h, --help               Print help\n";
// The same options and texts as in the narrow form, laid out differently, so a change to a global
// option has to be made in both constants. The screens below that list `--idempotency-key` all end
// in this form.
constexpr std::string_view kWideGlobals =
    "      --repository <PATH>\n"
    "          Repository root or a path inside the repository\n"
    "      --json\n"
    "          Emit the stable machine-readable JSON envelope (the default) [default: true]\n"
    "      --human\n"
    "          Emit the human-readable rendering (or raw bytes for stdout object reads)\n"
    "  -h, --help\n"
    "          Print help\n";

using usage_texts::with_usage;
using usage_texts::without_usage;

// One command line and the record its leaf's entry must read from it.
template <class T>
struct Extraction {
  // The words as they follow the program name, each already a separate argument: a value with a
  // space, such as "object put", is one element.
  std::vector<std::string> words;
  // Compared as a whole with ==, so a field that an option should have left alone is checked along
  // with the one it sets.
  T expected;
};

// Every line parses, reaches the entry whose arm takes a T, and reads into
// its expected record.
template <class T, std::size_t N>
void expect_extractions(const Extraction<T> (&cases)[N]) {
  // The array is taken by reference so that its length N is deduced. T is deduced from it as well
  // and then selects the record to read, so a table cannot be checked against the wrong type.
  for (const Extraction<T>& c : cases) {
    const auto got = read_leaf<T>(c.words);
    if (!got) {
      // A refused line has no record to dereference, so the case is reported with the error text
      // and skipped, and the cases after it still run.
      ADD_FAILURE() << shown(c.words) << "\n" << got.error();
      continue;
    }
    EXPECT_EQ(*got, c.expected) << shown(c.words);
  }
}

// A command line and the complete text of the usage error it gets.
using UsageCase = std::pair<std::vector<std::string>, std::string>;

template <std::size_t N>
void expect_usage_errors(const UsageCase (&cases)[N]) {
  // The text must match in full, line breaks, tips and usage line included.
  for (const auto& [words, text] : cases) EXPECT_EQ(usage_text(words), text) << shown(words);
}

// The text must be a well-formed identifier, because the parse result is dereferenced without a
// test. Malformed ones belong in the usage error tables, where they stay plain strings.
id::ObjectId object_id(std::string_view text) { return *id::ObjectId::parse(text); }
// Receipts have a type of their own: the object identifier parser refuses the `local-operation`
// kind as unknown, as the `object get` cases show. The text must be well formed here too.
local_operation::LocalOperationId receipt_id(std::string_view text) {
  return *local_operation::LocalOperationId::parse(text);
}

// The identifiers of the object kinds end in different digits, here c3, so a mix-up between two of
// them shows in a failure message even where only the digest is read.
const std::string kCheckpoint =
    "checkpoint:v1:b3:00000000000000000000000000000000000000000000000000000000000000c3";
const std::string kEvent = "event:v1:b3:00000000000000000000000000000000000000000000000000000000000000e7";
const std::string kTree = "tree:v1:b3:00000000000000000000000000000000000000000000000000000000000000a2";
const std::string kBlob = "blob:v1:b3:00000000000000000000000000000000000000000000000000000000000000b1";
// Unlike the others this digest has letters from its first half on, which gives the wrong-case
// variant in the usage errors something to change.
const std::string kReceipt =
    "local-operation:v1:b3:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// A run identifier has a stricter reader than an object identifier: `--run` refuses an event id
// that `object get` takes.
const std::string kRun = "run:v1:b3:00000000000000000000000000000000000000000000000000000000000000d4";

// The check returns its complaints as a list. Comparing with an empty list, instead of testing for
// emptiness, prints the complaints when it fails.
TEST(GrammarCommands, TablesAreConsistent) {
  EXPECT_EQ(grammar::check(test_root()), std::vector<std::string>{});
}

// ---- init ----

TEST(GrammarCommandsInit, Extraction) {
  // The record holds the path first and the key second, whatever the order on the command line:
  // `--idempotency-key first dir` reads as {"dir", "first"}. Empty braces mean that both are
  // absent, which is not the same as the empty key in a later case. Global options such as
  // `--repository` and `--human` leave no trace in the record.
  const Extraction<InitArguments> cases[] = {
      // No defaults: the fallbacks are applied after parsing.
      {{"init"}, {}},
      {{"init", "new-repo"}, {"new-repo", std::nullopt}},
      {{"init", "--idempotency-key", "first", "dir"}, {"dir", "first"}},
      // An empty key is a text; "-" and non-UTF-8 bytes are paths.
      {{"init", "--idempotency-key", ""}, {std::nullopt, ""}},
      {{"init", "-"}, {"-", std::nullopt}},
      {{"init", "r\xff"}, {"r\xff", std::nullopt}},
      {{"--repository", "elsewhere", "init", "--human"}, {}},
  };
  expect_extractions(cases);
}

// The path and the key differ in what they take. An empty path is refused where an empty key is
// accepted, and a key with a byte that is not UTF-8 is refused where such a path is accepted.
TEST(GrammarCommandsInit, UsageErrors) {
  constexpr std::string_view kUsage = "quorl init [OPTIONS] [PATH]";
  // The tip about `-- --output` comes with a command that has a positional argument to receive the
  // word. The group `local-operation`, given `--count`, gets no such tip further down.
  const UsageCase cases[] = {
      {{"init", ""}, without_usage("a value is required for '[PATH]' but none was supplied")},
      {{"init", "a", "b"}, with_usage("unexpected argument 'b' found", kUsage)},
      {{"init", "--idempotency-key", "a", "--idempotency-key", "b"},
       with_usage("the argument '--idempotency-key <IDEMPOTENCY_KEY>' cannot be used multiple times",
                  kUsage)},
      {{"init", "--idempotency-key", "k\xff"},
       with_usage("invalid UTF-8 was detected in one or more arguments", kUsage)},
      {{"init", "--idempotency-key"},
       without_usage("a value is required for '--idempotency-key <IDEMPOTENCY_KEY>' but none was supplied")},
      // An option of another command.
      {{"init", "--output", "x"},
       with_usage(
           "unexpected argument '--output' found\n\n  tip: to pass '--output' as a value, use '-- --output'",
           "quorl init [OPTIONS] [PATH]")},
  };
  expect_usage_errors(cases);
}

TEST(GrammarCommandsInit, Help) {
  // Adjacent literals are joined by the compiler before the + applies. The string_view has to be
  // turned into a std::string first, since a literal and a view cannot be added.
  EXPECT_EQ(help_text({"init", "--help"}),
            "Initialize a new native QUORL repository\n"
            "\n"
            "Usage: quorl init [OPTIONS] [PATH]\n"
            "\n"
            "Arguments:\n"
            "  [PATH]  Directory to initialize (defaults to --repository or the current directory)\n"
            "\n"
            "Options:\n"
            "      --idempotency-key <IDEMPOTENCY_KEY>\n"
            "          Stable target-local retry key (defaults to the target root folder name)\n" +
                std::string(kWideGlobals));
}

// ---- object ----

TEST(GrammarCommandsObject, Extraction) {
  // The fields are the input and then the key. A missing input, "-" and "./-" stay three different
  // values, so the code that opens the input can still tell stdin from a file named "-". After
  // `--` even a word like "--file" is taken as the input.
  const Extraction<ObjectPutArguments> puts[] = {
      {{"object", "put", "--idempotency-key", "k"}, ObjectPutArguments{std::nullopt, "k"}},
      {{"object", "put", "-", "--idempotency-key", "k"}, ObjectPutArguments{"-", "k"}},
      {{"object", "put", "--idempotency-key", "", "./-"}, ObjectPutArguments{"./-", ""}},
      {{"object", "put", "--idempotency-key", "k", "--", "--file"}, ObjectPutArguments{"--file", "k"}},
  };
  expect_extractions(puts);
  // The fields are the identifier, the output and the key. An output without a key passes here,
  // but a key without an output does not: that pair is in the usage errors below.
  const Extraction<ObjectGetArguments> gets[] = {
      {{"object", "get", kBlob}, ObjectGetArguments{object_id(kBlob), std::nullopt, std::nullopt}},
      // Every object kind is accepted at this level.
      {{"object", "get", kCheckpoint},
       ObjectGetArguments{object_id(kCheckpoint), std::nullopt, std::nullopt}},
      {{"object", "get", kEvent}, ObjectGetArguments{object_id(kEvent), std::nullopt, std::nullopt}},
      {{"object", "get", kTree}, ObjectGetArguments{object_id(kTree), std::nullopt, std::nullopt}},
      // The grammar leaves "-" and a missing key to the dispatcher.
      {{"object", "get", kBlob, "--output", "-"}, ObjectGetArguments{object_id(kBlob), "-", std::nullopt}},
      {{"object", "get", kBlob, "--output", "copy.bin"},
       ObjectGetArguments{object_id(kBlob), "copy.bin", std::nullopt}},
      {{"object", "get", "--idempotency-key", "k", "--output", "copy.bin", kBlob},
       ObjectGetArguments{object_id(kBlob), "copy.bin", "k"}},
      {{"object", "get", kBlob, "--output", "-", "--idempotency-key", "k", "--human"},
       ObjectGetArguments{object_id(kBlob), "-", "k"}},
  };
  expect_extractions(gets);
}

// Besides the usual repeats and omissions this follows the order in which an identifier is taken
// apart, as each broken one must be refused for its own reason.
TEST(GrammarCommandsObject, UsageErrors) {
  // The usage line with [OPTIONS], used for repeated and surplus arguments. When the key is
  // missing the expected line has no [OPTIONS], so that case writes it out.
  constexpr std::string_view kPutUsage =
      "quorl object put [OPTIONS] --idempotency-key <IDEMPOTENCY_KEY> [INPUT]";
  constexpr std::string_view kGetUsage = "quorl object get [OPTIONS] <ID>";
  // Valid except for the capital C near the end, so the refusal must be about the digest's case.
  const std::string upper =
      "checkpoint:v1:b3:00000000000000000000000000000000000000000000000000000000000000C3";
  // Valid except for the capital in the kind. Kinds are matched exactly, so this is an unknown
  // kind and not a spelling to be normalised.
  const std::string capital =
      "Checkpoint:v1:b3:00000000000000000000000000000000000000000000000000000000000000c3";
  // The kind and the prefix are right and only the length of the digest is wrong.
  const std::string short_digest =
      "blob:v1:b3:0000000000000000000000000000000000000000000000000000000000000b1";
  // Giving `--idempotency-key` to `get` makes `--output` required, so the error names an option
  // that is otherwise optional and the usage line shows both. The receipt has a faultless digest
  // and is still refused, since its kind is not an object kind. An `x` without any structure gets
  // the general form of an identifier as its explanation.
  const UsageCase cases[] = {
      // put
      {{"object", "put"},
       with_usage(
           "the following required arguments were not provided:\n  --idempotency-key <IDEMPOTENCY_KEY>",
           "quorl object put --idempotency-key <IDEMPOTENCY_KEY> [INPUT]")},
      {{"object", "put", "", "--idempotency-key", "k"},
       without_usage("a value is required for '[INPUT]' but none was supplied")},
      {{"object", "put", "a", "b", "--idempotency-key", "k"},
       with_usage("unexpected argument 'b' found", kPutUsage)},
      {{"object", "put", "--idempotency-key", "a", "--idempotency-key", "b"},
       with_usage("the argument '--idempotency-key <IDEMPOTENCY_KEY>' cannot be used multiple times",
                  kPutUsage)},
      // get
      {{"object", "get"},
       with_usage("the following required arguments were not provided:\n  <ID>", "quorl object get <ID>")},
      {{"object", "get", kBlob, "--idempotency-key", "k"},
       with_usage("the following required arguments were not provided:\n  --output <PATH>",
                  "quorl object get --output <PATH> --idempotency-key <IDEMPOTENCY_KEY> <ID>")},
      {{"object", "get", kBlob, "--output", ""},
       without_usage("a value is required for '--output <PATH>' but none was supplied")},
      {{"object", "get", kBlob, "--output", "a", "--output", "b"},
       with_usage("the argument '--output <PATH>' cannot be used multiple times", kGetUsage)},
      {{"object", "get", kBlob, kTree}, with_usage("unexpected argument '" + kTree + "' found", kGetUsage)},
      {{"object", "get", "x"},
       without_usage(
           "invalid value 'x' for '<ID>': invalid object ID `x`: expected <kind>:v1:b3:<64 lowercase hex>")},
      {{"object", "get", capital},
       without_usage("invalid value '" + capital + "' for '<ID>': invalid object ID `" + capital +
                     "`: unknown object kind")},
      {{"object", "get", upper},
       without_usage("invalid value '" + upper + "' for '<ID>': invalid object ID `" + upper +
                     "`: digest must use canonical lowercase hexadecimal")},
      {{"object", "get", short_digest},
       without_usage("invalid value '" + short_digest + "' for '<ID>': invalid object ID `" + short_digest +
                     "`: digest must contain exactly 64 hexadecimal characters")},
      {{"object", "get", kReceipt},
       without_usage("invalid value '" + kReceipt + "' for '<ID>': invalid object ID `" + kReceipt +
                     "`: unknown object kind")},
      // The group without a subcommand, and with an unknown one.
      {{"object", "--human"},
       with_usage(
           "'quorl object' requires a subcommand but one was not provided\n  [subcommands: put, get, help]",
           "quorl object [OPTIONS] <COMMAND>")},
      {{"object", "cat"}, with_usage("unrecognized subcommand 'cat'", "quorl object [OPTIONS] <COMMAND>")},
  };
  expect_usage_errors(cases);
}

// Ends right after the "Options:" heading because the group has no options of its own. The global
// options are appended where it is used.
constexpr std::string_view kObjectHelp =
    "Read and write low-level immutable objects\n"
    "\n"
    "Usage: quorl object [OPTIONS] <COMMAND>\n"
    "\n"
    "Commands:\n"
    "  put   Store exact bytes as a Blob. Reads stdin when INPUT is omitted or `-`\n"
    "  get   Read the uncompressed canonical payload for an object\n"
    "  help  Print this message or the help of the given subcommand(s)\n"
    "\n"
    "Options:\n";

TEST(GrammarCommandsObject, Help) {
  // The two calls take different paths, an error outcome and a help outcome, and must end in the
  // same text. Any word after the group changes that: `object --human` gets the short error about
  // a missing subcommand instead.
  EXPECT_EQ(usage_text({"object"}), help_text({"object", "--help"})) << "a bare group answers with its help";
  // Both parts are views, so each is converted before they are joined.
  EXPECT_EQ(help_text({"object", "--help"}), std::string(kObjectHelp) + std::string(kNarrowGlobals));
  EXPECT_EQ(help_text({"object", "put", "--help"}),
            "Store exact bytes as a Blob. Reads stdin when INPUT is omitted or `-`\n"
            "\n"
            "Usage: quorl object put [OPTIONS] --idempotency-key <IDEMPOTENCY_KEY> [INPUT]\n"
            "\n"
            "Arguments:\n"
            "  [INPUT]\n"
            "\n"
            "Options:\n"
            "      --idempotency-key <IDEMPOTENCY_KEY>\n" +
                std::string(kWideGlobals));
  // The output option's help speaks of stdout and files, yet the grammar keeps "-" as it is. That
  // distinction is made after parsing, as the extraction cases show.
  EXPECT_EQ(help_text({"object", "get", "--help"}),
            "Read the uncompressed canonical payload for an object\n"
            "\n"
            "Usage: quorl object get [OPTIONS] <ID>\n"
            "\n"
            "Arguments:\n"
            "  <ID>\n"
            "\n"
            "Options:\n"
            "      --output <PATH>\n"
            "          Write payload bytes to a new file, or `-` for stdout\n"
            "      --idempotency-key <IDEMPOTENCY_KEY>\n"
            "          Required when --output names a filesystem path; stdout remains read-only\n" +
                std::string(kWideGlobals));
}

// ---- local-operation ----

TEST(GrammarCommandsLocalOperation, Extraction) {
  // Builds an expected record from the defaults plus the given changes, so that each case names
  // only what its options alter. The setters are applied from left to right, and with none the
  // plain defaults come back.
  const auto list = [](auto&&... set) {
    LocalOperationListArguments out;
    // The value the parser supplies when `--limit` is absent, the same 100 that the help screen
    // prints. It has to be set here or the case of the bare `list` would not match.
    out.limit = 100;
    (set(out), ...);
    return out;
  };
  // The limit runs over the full unsigned 16-bit range, from 0 to 65535, unlike the shared list
  // option of `checkpoint list`, which takes 1 to 100. `--count` may accompany `--after`, and only
  // `--offset` excludes it. An empty command family is a filter that was given, not an absent one.
  const Extraction<LocalOperationListArguments> lists[] = {
      {{"local-operation", "list"}, list()},
      {{"local-operation", "list", "--limit", "0"}, list([](auto& a) { a.limit = 0; })},
      {{"local-operation", "list", "--limit", "65535"}, list([](auto& a) { a.limit = 65535; })},
      {{"local-operation", "list", "--state", "published_cleanup"},
       list([](auto& a) { a.state = LocalOperationRecoveryStateArgument::PublishedCleanup; })},
      {{"local-operation", "list", "--command-family", "", "--count"}, list([](auto& a) {
         a.command_family = "";
         a.count = true;
       })},
      {{"local-operation", "list", "--offset", "18446744073709551615", "--limit", "7"}, list([](auto& a) {
         // The largest unsigned 64-bit value, 2^64 - 1. The suffix is needed because the number
         // fits no signed 64-bit type. One more, ending in 616, is refused in the usage errors.
         a.offset = 18446744073709551615u;
         a.limit = 7;
       })},
      {{"local-operation", "list", "--count", "--after", kReceipt, "--state", "blocked", "--command-family",
        "object put"},
       list([](auto& a) {
         a.command_family = "object put";
         a.state = LocalOperationRecoveryStateArgument::Blocked;
         a.after = receipt_id(kReceipt);
         a.count = true;
       })},
  };
  expect_extractions(lists);
  // The record wraps a single receipt identifier, so one case is enough for the way in, and the
  // malformed ones follow in the next test.
  const Extraction<LocalOperationShowArguments> shows[] = {
      {{"local-operation", "show", kReceipt}, LocalOperationShowArguments{receipt_id(kReceipt)}},
  };
  expect_extractions(shows);
}

TEST(GrammarCommandsLocalOperation, UsageErrors) {
  constexpr std::string_view kListUsage = "quorl local-operation list [OPTIONS]";
  // Goes straight after the option's name, with any tip behind it. The leading line break is part
  // of the text.
  const std::string states = "\n  [possible values: none, required, published_cleanup, blocked]";
  // Capital letters in the first half only. The prefix is right, so the error must be about the
  // digits and not about the start of the identifier.
  const std::string upper_receipt =
      "local-operation:v1:b3:0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef";
  // In a conflict the option given first is the one named first and the one shown in the usage
  // line. Presence decides, not the value: `--offset 0` conflicts too. Empty values differ by
  // type: `--limit=` reaches the integer parser and `show ""` the identifier parser, each with its
  // own message, while `--state=` is reported as a missing value. With `--limit=-1` the minus is
  // part of the value, hence the complaint about a digit.
  const UsageCase cases[] = {
      // --offset and --after, in either order.
      {{"local-operation", "list", "--offset", "5", "--after", kReceipt},
       with_usage("the argument '--offset <OFFSET>' cannot be used with '--after <AFTER>'",
                  "quorl local-operation list --offset <OFFSET>")},
      {{"local-operation", "list", "--after", kReceipt, "--offset", "0"},
       with_usage("the argument '--after <AFTER>' cannot be used with '--offset <OFFSET>'",
                  "quorl local-operation list --after <AFTER>")},
      // Integers.
      {{"local-operation", "list", "--limit", "65536"},
       without_usage("invalid value '65536' for '--limit <LIMIT>': 65536 is not in 0..=65535")},
      {{"local-operation", "list", "--limit=-1"},
       without_usage("invalid value '-1' for '--limit <LIMIT>': invalid digit found in string")},
      {{"local-operation", "list", "--limit="},
       without_usage("invalid value '' for '--limit <LIMIT>': cannot parse integer from empty string")},
      {{"local-operation", "list", "--offset", "18446744073709551616"},
       without_usage(
           "invalid value '18446744073709551616' for '--offset <OFFSET>': number too large to fit in "
           "target type")},
      // States match exactly.
      {{"local-operation", "list", "--state", "published-cleanup"},
       without_usage("invalid value 'published-cleanup' for '--state <STATE>'" + states +
                     "\n\n  tip: a similar value exists: 'published_cleanup'")},
      {{"local-operation", "list", "--state", "Blocked"},
       without_usage("invalid value 'Blocked' for '--state <STATE>'" + states +
                     "\n\n  tip: a similar value exists: 'blocked'")},
      {{"local-operation", "list", "--state="},
       without_usage("a value is required for '--state <STATE>' but none was supplied" + states)},
      // Receipt identifiers: another kind of identifier, the wrong case, nothing.
      {{"local-operation", "list", "--after", kEvent},
       without_usage("invalid value '" + kEvent +
                     "' for '--after <AFTER>': invalid argument: local operation ID must start with "
                     "`local-operation:v1:b3:`")},
      {{"local-operation", "list", "--after", upper_receipt},
       without_usage("invalid value '" + upper_receipt +
                     "' for '--after <AFTER>': invalid argument: invalid local operation ID: digest must use "
                     "lowercase hexadecimal digits")},
      {{"local-operation", "show", ""},
       without_usage("invalid value '' for '<ID>': invalid argument: local operation ID must start with "
                     "`local-operation:v1:b3:`")},
      // Repeats.
      {{"local-operation", "list", "--count", "--count"},
       with_usage("the argument '--count' cannot be used multiple times", kListUsage)},
      {{"local-operation", "list", "--state", "none", "--state", "none"},
       with_usage("the argument '--state <STATE>' cannot be used multiple times", kListUsage)},
      {{"local-operation", "list", "--command-family", "a", "--command-family", "b"},
       with_usage("the argument '--command-family <COMMAND_FAMILY>' cannot be used multiple times",
                  kListUsage)},
      // show
      {{"local-operation", "show"},
       with_usage("the following required arguments were not provided:\n  <ID>",
                  "quorl local-operation show <ID>")},
      {{"local-operation", "show", kReceipt, kReceipt},
       with_usage("unexpected argument '" + kReceipt + "' found",
                  "quorl local-operation show [OPTIONS] <ID>")},
      {{"local-operation", "--count"},
       with_usage("unexpected argument '--count' found", "quorl local-operation [OPTIONS] <COMMAND>")},
  };
  expect_usage_errors(cases);
}

// Three ways to a help screen are used here: a bare group, `--help` after a leaf, and `help`
// before the command path.
TEST(GrammarCommandsLocalOperation, Help) {
  EXPECT_EQ(usage_text({"local-operation"}),
            "Inspect non-authoritative repository-local retry receipts\n"
            "\n"
            "Usage: quorl local-operation [OPTIONS] <COMMAND>\n"
            "\n"
            "Commands:\n"
            "  list  List non-authoritative local receipts in stable operation-ID order\n"
            "  show  Show one bounded non-authoritative local retry receipt\n"
            "  help  Print this message or the help of the given subcommand(s)\n"
            "\n"
            "Options:\n" +
                std::string(kNarrowGlobals));
  // Default and possible values take the place of a description for options that have none, and
  // stand on a line of their own in this layout.
  EXPECT_EQ(help_text({"local-operation", "list", "--help"}),
            "List non-authoritative local receipts in stable operation-ID order\n"
            "\n"
            "Usage: quorl local-operation list [OPTIONS]\n"
            "\n"
            "Options:\n"
            "      --command-family <COMMAND_FAMILY>\n"
            "      --state <STATE>\n"
            "          [possible values: none, required, published_cleanup, blocked]\n"
            "      --after <AFTER>\n"
            "          Continue strictly after this local Operation receipt\n"
            "      --limit <LIMIT>\n"
            "          [default: 100]\n"
            "      --offset <OFFSET>\n"
            "          Skip this many matching receipts in stable operation-ID order\n"
            "      --count\n"
            "          Include the exact total matching command-family and state filters\n" +
                std::string(kWideGlobals));
  // The words after `help` are followed down to the leaf, so this must give the screen of `show`
  // and not that of its group.
  EXPECT_EQ(help_text({"help", "local-operation", "show"}),
            "Show one bounded non-authoritative local retry receipt\n"
            "\n"
            "Usage: quorl local-operation show [OPTIONS] <ID>\n"
            "\n"
            "Arguments:\n"
            "  <ID>\n"
            "\n"
            "Options:\n" +
                std::string(kNarrowGlobals));
}

// ---- checkpoint ----

TEST(GrammarCommandsCheckpoint, Extraction) {
  // The fields are the parent, the workspace and the key. The workspace is absent in all of these
  // and has a test of its own below. An empty key counts as given, which satisfies the
  // requirement.
  const Extraction<CheckpointCreateArguments> creates[] = {
      // A root capture with no explicit parent.
      {{"checkpoint", "create", "--idempotency-key", "k"}, CheckpointCreateArguments{std::nullopt, std::nullopt, "k"}},
      {{"checkpoint", "create", "--parent", kCheckpoint, "--idempotency-key", ""},
       CheckpointCreateArguments{object_id(kCheckpoint), std::nullopt, ""}},
      // Any kind parses; the core refuses what is not a Checkpoint.
      {{"checkpoint", "create", "--idempotency-key", "k", "--parent", kEvent},
       CheckpointCreateArguments{object_id(kEvent), std::nullopt, "k"}},
  };
  expect_extractions(creates);
  // --run absent: no filter and nothing of the shared sets.
  const auto unfiltered = read_leaf<CheckpointListArguments>({"checkpoint", "list"});
  // ASSERT, not EXPECT: the lines below dereference the result, which holds no record after a
  // refusal.
  ASSERT_TRUE(unfiltered.has_value()) << unfiltered.error();
  EXPECT_EQ(unfiltered->run, std::nullopt);
  // No paging option means no page request. One such option is enough to bring it about, as the
  // filtered list shows.
  EXPECT_FALSE(unfiltered->pagination.page_request().has_value());
  EXPECT_EQ(unfiltered->projection.detail, std::nullopt);
  const auto filtered = read_leaf<CheckpointListArguments>({"checkpoint", "list", "--run", kRun, "--limit", "2",
                                                            "--count", "--detail", "summary", "--expand", "captures"});
  ASSERT_TRUE(filtered.has_value()) << filtered.error();
  // The field is optional, so this equality holds only if a run was given and is the same one.
  EXPECT_EQ(filtered->run, history::RunId::parse(kRun).value());
  // Has to stop the test when it fails, because the next two lines dereference the page request.
  ASSERT_TRUE(filtered->pagination.page_request().has_value());
  EXPECT_EQ(filtered->pagination.page_request()->limit, 2);
  EXPECT_TRUE(filtered->pagination.page_request()->count);
  EXPECT_EQ(filtered->projection.detail, ListDetailArgument::Summary);
  EXPECT_EQ(filtered->projection.expand, std::vector<ListExpansionArgument>{ListExpansionArgument::Captures});
  // The kind is left open here as well: a blob or an event is read like a checkpoint, and only the
  // form of the identifier matters to the grammar.
  const Extraction<CheckpointShowArguments> shows[] = {
      {{"checkpoint", "show", kCheckpoint}, CheckpointShowArguments{object_id(kCheckpoint)}},
      {{"checkpoint", "show", kBlob, "--human"}, CheckpointShowArguments{object_id(kBlob)}},
      {{"checkpoint", "show", kEvent}, CheckpointShowArguments{object_id(kEvent)}},
  };
  expect_extractions(shows);
  // The fields are the identifier, the destination and the key. The destination is kept byte for
  // byte, so the \xff survives, and after `--` a name that begins with dashes is taken as the
  // destination.
  const Extraction<CheckpointMaterializeArguments> materializes[] = {
      // The destination before or after the key; any bytes but none.
      {{"checkpoint", "materialize", kCheckpoint, "out", "--idempotency-key", "k"},
       CheckpointMaterializeArguments{object_id(kCheckpoint), "out", "k"}},
      {{"checkpoint", "materialize", "--idempotency-key", "k", kTree, "/tmp/d\xff"},
       CheckpointMaterializeArguments{object_id(kTree), "/tmp/d\xff", "k"}},
      {{"checkpoint", "materialize", kCheckpoint, "--idempotency-key", "k", "--", "--dest"},
       CheckpointMaterializeArguments{object_id(kCheckpoint), "--dest", "k"}},
  };
  expect_extractions(materializes);
}

// --workspace and --parent of create together, either, or neither; a
// malformed or foreign --workspace refused with its value.
TEST(GrammarCommandsCheckpoint, CreateWithWorkspaceReadsBothValues) {
  // A workspace identifier is built differently from an object identifier: it has no hash name and
  // 32 digits instead of 64.
  const std::string workspace = "workspace:v1:0123456789abcdef0123456789abcdef";
  // Dereferenced without a test, so the text above has to stay valid.
  const auto workspace_id = *workspace::WorkspaceId::parse(workspace);
  const Extraction<CheckpointCreateArguments> cases[] = {
      {{"checkpoint", "create", "--workspace", workspace, "--parent", kCheckpoint, "--idempotency-key", "k"},
       CheckpointCreateArguments{object_id(kCheckpoint), workspace_id, "k"}},
      {{"checkpoint", "create", "--idempotency-key", "k", "--workspace", workspace},
       CheckpointCreateArguments{std::nullopt, workspace_id, "k"}},
      {{"checkpoint", "create", "--idempotency-key", "k"}, CheckpointCreateArguments{std::nullopt, std::nullopt, "k"}},
  };
  expect_extractions(cases);
  // One identifier is too short, the other is well formed but of another kind. The first is
  // written as a std::string so that both elements have the same type, which the braced list needs
  // to deduce its own.
  for (const std::string& bad : {std::string("workspace:v1:0123"), kCheckpoint}) {
    const auto got = read_leaf<CheckpointCreateArguments>({"checkpoint", "create", "--idempotency-key", "k",
                                                           "--workspace", bad});
    // Has to stop the test, since the error is read next and exists only after a refusal.
    ASSERT_FALSE(got.has_value()) << bad;
    // Looks for the part up to the quoted identifier. The reason that follows it may differ
    // between the two values, so it is left out of the comparison.
    EXPECT_NE(got.error().find("for '--workspace <WORKSPACE>': invalid Workspace ID `" + bad + "`"), std::string::npos)
        << got.error();
  }
}

// Four commands of one group share the table. The repeats use the same value twice on purpose: a
// second `--parent` or `--workspace` is refused even if it changes nothing.
TEST(GrammarCommandsCheckpoint, UsageErrors) {
  constexpr std::string_view kCreateUsage = "quorl checkpoint create [OPTIONS] --idempotency-key <IDEMPOTENCY_KEY>";
  constexpr std::string_view kShowUsage = "quorl checkpoint show [OPTIONS] <ID>";
  // Options come before the positional arguments in a usage line, although the command line may
  // give them in any order.
  constexpr std::string_view kMaterializeUsage =
      "quorl checkpoint materialize [OPTIONS] --idempotency-key <IDEMPOTENCY_KEY> <ID> <DESTINATION>";
  // This identifier and the next each change one part of a valid one, the version here and the
  // hash name there, so that each refusal can be traced to that part.
  const std::string v2 = "checkpoint:v2:b3:00000000000000000000000000000000000000000000000000000000000000c3";
  const std::string sha = "checkpoint:v1:sha256:00000000000000000000000000000000000000000000000000000000000000c3";
  const std::string workspace = "workspace:v1:0123456789abcdef0123456789abcdef";
  // `show Checkpoint:v1:b3:00` has both a wrong kind and a short digest and is refused for the
  // kind, which is thus judged first. In `materialize out <checkpoint>` the words fill the
  // positions in order, so "out" is read as the identifier and fails there. An empty destination
  // is refused, while the key may be empty.
  const UsageCase cases[] = {
      // create
      {{"checkpoint", "create"},
       with_usage("the following required arguments were not provided:\n  --idempotency-key <IDEMPOTENCY_KEY>",
                  "quorl checkpoint create --idempotency-key <IDEMPOTENCY_KEY>")},
      {{"checkpoint", "create", "--parent", kCheckpoint, "--parent", kCheckpoint, "--idempotency-key", "k"},
       with_usage("the argument '--parent <PARENT>' cannot be used multiple times", kCreateUsage)},
      {{"checkpoint", "create", "--idempotency-key", "a", "--idempotency-key", "b"},
       with_usage("the argument '--idempotency-key <IDEMPOTENCY_KEY>' cannot be used multiple times",
                  kCreateUsage)},
      {{"checkpoint", "create", "--idempotency-key", "k", "--parent", v2},
       without_usage("invalid value '" + v2 + "' for '--parent <PARENT>': invalid object ID `" + v2 +
                     "`: unsupported object schema version")},
      {{"checkpoint", "create", "--idempotency-key", "k", "--parent", sha},
       without_usage("invalid value '" + sha + "' for '--parent <PARENT>': invalid object ID `" + sha +
                     "`: unsupported hash algorithm")},
      {{"checkpoint", "create", "--idempotency-key", "k", "--workspace", workspace, "--workspace", workspace},
       with_usage("the argument '--workspace <WORKSPACE>' cannot be used multiple times", kCreateUsage)},
      {{"checkpoint", "create", "--idempotency-key", "k", "extra"},
       with_usage("unexpected argument 'extra' found", kCreateUsage)},
      // show
      {{"checkpoint", "show"},
       with_usage("the following required arguments were not provided:\n  <ID>", "quorl checkpoint show <ID>")},
      {{"checkpoint", "show", kCheckpoint, kCheckpoint},
       with_usage("unexpected argument '" + kCheckpoint + "' found", kShowUsage)},
      {{"checkpoint", "show", "Checkpoint:v1:b3:00"},
       without_usage("invalid value 'Checkpoint:v1:b3:00' for '<ID>': invalid object ID `Checkpoint:v1:b3:00`: "
                     "unknown object kind")},
      // materialize
      {{"checkpoint", "materialize", kCheckpoint, "--idempotency-key", "k"},
       with_usage("the following required arguments were not provided:\n  <DESTINATION>",
                  "quorl checkpoint materialize --idempotency-key <IDEMPOTENCY_KEY> <ID> <DESTINATION>")},
      {{"checkpoint", "materialize", kCheckpoint, "out"},
       with_usage("the following required arguments were not provided:\n  --idempotency-key <IDEMPOTENCY_KEY>",
                  "quorl checkpoint materialize --idempotency-key <IDEMPOTENCY_KEY> <ID> <DESTINATION>")},
      {{"checkpoint", "materialize", kCheckpoint, "", "--idempotency-key", "k"},
       without_usage("a value is required for '<DESTINATION>' but none was supplied")},
      {{"checkpoint", "materialize", kCheckpoint, "a", "b", "--idempotency-key", "k"},
       with_usage("unexpected argument 'b' found", kMaterializeUsage)},
      {{"checkpoint", "materialize", "out", kCheckpoint, "--idempotency-key", "k"},
       without_usage("invalid value 'out' for '<ID>': invalid object ID `out`: expected "
                     "<kind>:v1:b3:<64 lowercase hex>")},
      // The group.
      // list
      {{"checkpoint", "list", "--run", kEvent},
       without_usage("invalid value '" + kEvent + "' for '--run <RUN>': invalid object ID `" + kEvent +
                     "`: expected run id")},
      {{"checkpoint", "list", "--run", kRun, "--run", kRun},
       with_usage("the argument '--run <RUN>' cannot be used multiple times", "quorl checkpoint list [OPTIONS]")},
      {{"checkpoint", "list", "--limit", "101"},
       without_usage("invalid value '101' for '--limit <LIMIT>': 101 is not in 1..=100")},
      {{"checkpoint", "list", kCheckpoint},
       with_usage("unexpected argument '" + kCheckpoint + "' found", "quorl checkpoint list [OPTIONS]")},
      // The group.
      {{"checkpoint", "--human"},
       with_usage("'quorl checkpoint' requires a subcommand but one was not provided\n"
                  "  [subcommands: create, list, show, materialize, help]",
                  "quorl checkpoint [OPTIONS] <COMMAND>")},
  };
  expect_usage_errors(cases);
}

TEST(GrammarCommandsCheckpoint, Help) {
  // Checks the two routes against each other, and the next expectation checks the text itself.
  EXPECT_EQ(usage_text({"checkpoint"}), help_text({"checkpoint", "--help"})) << "a bare group answers with its help";
  EXPECT_EQ(help_text({"checkpoint", "--help"}),
            "Create, inspect, and reconstruct Checkpoints\n"
            "\n"
            "Usage: quorl checkpoint [OPTIONS] <COMMAND>\n"
            "\n"
            "Commands:\n"
            "  create       Snapshot the repository root, excluding exact top-level `.quorl` and `.git`\n"
            "  list         List retained Checkpoints and their authoritative Workspace capture associations\n"
            "  show         Inspect one Checkpoint and verify its reachable source graph\n"
            "  materialize  Reconstruct one Checkpoint into a destination that does not exist\n"
            "  help         Print this message or the help of the given subcommand(s)\n"
            "\n"
            "Options:\n" +
                std::string(kNarrowGlobals));
  // The key is the only required option, so it appears in the usage line by name as well as in the
  // list, while the parent and the workspace are covered by [OPTIONS].
  EXPECT_EQ(help_text({"checkpoint", "create", "--help"}),
            "Snapshot the repository root, excluding exact top-level `.quorl` and `.git`\n"
            "\n"
            "Usage: quorl checkpoint create [OPTIONS] --idempotency-key <IDEMPOTENCY_KEY>\n"
            "\n"
            "Options:\n"
            "      --parent <PARENT>\n"
            "          Optional explicit parent Checkpoint. No Ref or HEAD is inferred\n"
            "      --workspace <WORKSPACE>\n"
            "          Capture this retained Workspace instead of the repository root\n"
            "      --idempotency-key <IDEMPOTENCY_KEY>\n"
            "          Stable Actor-scoped key for Workspace capture or repository-local key for root capture\n" +
                std::string(kWideGlobals));
  // The positional arguments have no description and so appear by name alone. Their order here is
  // the order in which the command line fills them.
  EXPECT_EQ(help_text({"checkpoint", "materialize", "--help"}),
            "Reconstruct one Checkpoint into a destination that does not exist\n"
            "\n"
            "Usage: quorl checkpoint materialize [OPTIONS] --idempotency-key <IDEMPOTENCY_KEY> <ID> <DESTINATION>\n"
            "\n"
            "Arguments:\n"
            "  <ID>\n"
            "  <DESTINATION>\n"
            "\n"
            "Options:\n"
            "      --idempotency-key <IDEMPOTENCY_KEY>\n" +
                std::string(kWideGlobals));
}

// ---- diff ----

TEST(GrammarCommandsDiff, Extraction) {
  // The fields are the two sides, the paths and the patch flag. Options may stand between the two
  // positional arguments: with `--path` before, between and after them the sides still come out in
  // order. Without `--path` the list is empty rather than absent.
  const Extraction<DiffArguments> cases[] = {
      {{"diff", kCheckpoint, kEvent}, DiffArguments{object_id(kCheckpoint), object_id(kEvent), {}, false}},
      // Paths keep their order, duplicates, empty and non-UTF-8 values.
      {{"diff", "--path", "b", kCheckpoint, "--path", "", kTree, "--path", "b", "--patch", "--path", "x\xff/y"},
       DiffArguments{object_id(kCheckpoint), object_id(kTree), {"b", "", "b", "x\xff/y"}, true}},
      {{"diff", kTree, kCheckpoint, "--path=a/b"}, DiffArguments{object_id(kTree), object_id(kCheckpoint), {"a/b"}, false}},
  };
  expect_extractions(cases);
}

TEST(GrammarCommandsDiff, UsageErrors) {
  constexpr std::string_view kUsage = "quorl diff [OPTIONS] <BEFORE> <AFTER>";
  // Two missing arguments are listed together, one to a line, in positional order. For
  // `--patch=yes` the usage line shows the flag itself in place of [OPTIONS]. `--path` as the last
  // word has no value at all and is refused, unlike an explicit empty one.
  const UsageCase cases[] = {
      {{"diff", kCheckpoint},
       with_usage("the following required arguments were not provided:\n  <AFTER>", "quorl diff <BEFORE> <AFTER>")},
      {{"diff"},
       with_usage("the following required arguments were not provided:\n  <BEFORE>\n  <AFTER>",
                  "quorl diff <BEFORE> <AFTER>")},
      {{"diff", kCheckpoint, kCheckpoint, kCheckpoint},
       with_usage("unexpected argument '" + kCheckpoint + "' found", kUsage)},
      {{"diff", kCheckpoint, kCheckpoint, "--patch", "--patch"},
       with_usage("the argument '--patch' cannot be used multiple times", kUsage)},
      {{"diff", kCheckpoint, kCheckpoint, "--patch=yes"},
       with_usage("unexpected value 'yes' for '--patch' found; no more were expected",
                  "quorl diff --patch <BEFORE> <AFTER>")},
      {{"diff", kCheckpoint, kCheckpoint, "--path"},
       without_usage("a value is required for '--path <PATH>' but none was supplied")},
      {{"diff", kCheckpoint, "after"},
       without_usage("invalid value 'after' for '<AFTER>': invalid object ID `after`: expected "
                     "<kind>:v1:b3:<64 lowercase hex>")},
  };
  expect_usage_errors(cases);
}

TEST(GrammarCommandsDiff, Help) {
  // The command has options of its own, yet they are short enough for the single column, so the
  // narrow form of the global options closes the screen.
  EXPECT_EQ(help_text({"diff", "--help"}),
            "Compare two explicit Checkpoints structurally\n"
            "\n"
            "Usage: quorl diff [OPTIONS] <BEFORE> <AFTER>\n"
            "\n"
            "Arguments:\n"
            "  <BEFORE>\n"
            "  <AFTER>\n"
            "\n"
            "Options:\n"
            "      --path <PATH>        Restrict output to an exact raw-byte path and its descendants. May be "
            "repeated\n"
            "      --patch              Include deterministic byte-safe patch details\n" +
                std::string(kNarrowGlobals));
}

// ---- the readers on their own ----

// Matches built by hand, without a parse, hold nothing: what each reader
// needs is then missing, in its reading order. A group has no reader, and a
// parse is read only by the record of its own leaf's entry.
TEST(GrammarCommands, ReaderMessages) {
  // A parsed line cannot show these messages, because the parser reports a missing argument before
  // a reader runs. Building the matches directly is what reaches them.
  constexpr std::string_view kRootUsage = "quorl [OPTIONS] <COMMAND>";
  const auto& root = test_root();
  // The parent of the matches built below, which are given its address, so it is declared before
  // them and outlives them.
  const grammar::Matches root_matches(root, root, nullptr);
  const auto& object = grammar::kObjectCommand;
  const auto& local = grammar::kLocalOperationCommand;

  // Subcommands are picked by position, so this depends on `put` being first in the table of
  // `object`. The root is passed as well, and the errors show its usage line rather than that of
  // `put`.
  const grammar::Matches put(*object.subcommands[0], root, &root_matches);
  const auto put_read = ObjectPutArguments::read(put);
  ASSERT_FALSE(put_read.has_value());
  EXPECT_EQ(put_read.error().text,
            with_usage("the following required argument was not provided: idempotency_key", kRootUsage));

  const grammar::Matches get(*object.subcommands[1], root, &root_matches);
  // The identifier is the only field this reader demands. The output and the key are optional in
  // the record, so their absence is not reported.
  const auto get_read = ObjectGetArguments::read(get);
  ASSERT_FALSE(get_read.has_value());
  EXPECT_EQ(get_read.error().text,
            with_usage("the following required argument was not provided: id", kRootUsage));

  const grammar::Matches list(*local.subcommands[0], root, &root_matches);
  // The limit is missing although the option has a default: the parser fills defaults in, and
  // these matches never went through it. The record's other fields may be absent.
  const auto list_read = LocalOperationListArguments::read(list);
  ASSERT_FALSE(list_read.has_value());
  EXPECT_EQ(list_read.error().text,
            with_usage("the following required argument was not provided: limit", kRootUsage));

  // The first field each reader needs and cannot find.
  const auto& checkpoint = grammar::kCheckpointCommand;
  const grammar::Matches create(*checkpoint.subcommands[0], root, &root_matches);
  const grammar::Matches show(*checkpoint.subcommands[1], root, &root_matches);
  const grammar::Matches materialize(*checkpoint.subcommands[2], root, &root_matches);
  const grammar::Matches diff(grammar::kDiffCommand, root, &root_matches);
  // The readers return their error as an object with a `text`, which is copied out. A successful
  // read gives a marker, so that an unexpected success fails the comparison instead of reading an
  // error that is not there.
  const auto error_of = [](const auto& read) { return read ? std::string("<read>") : read.error().text; };
  // Only the first gap is reported: the diff reader lacks both sides here and names `before`.
  const std::pair<std::string, std::string> missing[] = {
      {"idempotency_key", error_of(CheckpointCreateArguments::read(create))},
      {"id", error_of(CheckpointShowArguments::read(show))},
      {"id", error_of(CheckpointMaterializeArguments::read(materialize))},
      {"before", error_of(DiffArguments::read(diff))},
  };
  for (const auto& [field, text] : missing)
    EXPECT_EQ(text, with_usage("the following required argument was not provided: " + field, kRootUsage));

  // No record reads a group's own matches: the registry has entries for its
  // leaves only, and the parse of a group without a subcommand is answered
  // with the group's help before any entry is looked for. The matches
  // themselves say that a subcommand is missing.
  const std::string no_subcommand = with_usage("a subcommand is required but one was not provided", kRootUsage);
  // The same idea for read_leaf, whose error is already a plain string.
  const auto refusal = [](const auto& read) { return read ? std::string("<read>") : read.error(); };
  const grammar::Matches bare_checkpoint(checkpoint, root, &root_matches);
  // A null result means that the registry has no entry for this command. Were a group given one,
  // this would fail.
  EXPECT_EQ(find_entry(checkpoint), nullptr);
  // The left side comes from the real root and the right side from the small one, so the group's
  // help must read the same under both.
  EXPECT_EQ(refusal(read_leaf<CheckpointCreateArguments>({"checkpoint"})), usage_text({"checkpoint"}));
  // Asserted because the next line reads the error, which exists only if nothing was selected.
  ASSERT_FALSE(bare_checkpoint.selected().has_value());
  EXPECT_EQ(bare_checkpoint.selected().error().text, no_subcommand);

  const grammar::Matches bare_object(object, root, &root_matches);
  // The same three answers are expected of `object`: no entry, the group's help, and matches that
  // report the missing subcommand.
  EXPECT_EQ(find_entry(object), nullptr);
  EXPECT_EQ(refusal(read_leaf<ObjectPutArguments>({"object"})), usage_text({"object"}));
  ASSERT_FALSE(bare_object.selected().has_value());
  EXPECT_EQ(bare_object.selected().error().text, no_subcommand);
  const grammar::Matches bare_local(local, root, &root_matches);
  // And again for `local-operation`, so that each group in the small root is covered.
  EXPECT_EQ(find_entry(local), nullptr);
  EXPECT_EQ(refusal(read_leaf<LocalOperationListArguments>({"local-operation"})), usage_text({"local-operation"}));
  ASSERT_FALSE(bare_local.selected().has_value());
  EXPECT_EQ(bare_local.selected().error().text, no_subcommand);

  // A parse of one top-level command reaches its own entry, whose arm takes
  // no other command's record.
  EXPECT_EQ(leaf_records::leaf_identity({"init"}), "init");
  // What read_leaf answers when the line is valid but its entry reads another type. The identity
  // of the entry reached stands between the backquotes.
  const std::string not_init = "<`init` takes another record>";
  // `init` parses without any argument, so none of these refusals can come from a usage error.
  // What is tested is the match between the entry and the record type alone.
  EXPECT_EQ(refusal(read_leaf<ObjectPutArguments>({"init"})), not_init);
  EXPECT_EQ(refusal(read_leaf<ObjectGetArguments>({"init"})), not_init);
  EXPECT_EQ(refusal(read_leaf<LocalOperationListArguments>({"init"})), not_init);
  EXPECT_EQ(refusal(read_leaf<LocalOperationShowArguments>({"init"})), not_init);
  EXPECT_EQ(refusal(read_leaf<CheckpointCreateArguments>({"init"})), not_init);
  EXPECT_EQ(refusal(read_leaf<CheckpointShowArguments>({"init"})), not_init);
  EXPECT_EQ(refusal(read_leaf<CheckpointMaterializeArguments>({"init"})), not_init);
  EXPECT_EQ(refusal(read_leaf<DiffArguments>({"init"})), not_init);
  // The key is needed for the line to parse. Without it the answer below would be a usage error
  // and would say nothing about the record type.
  const std::vector<std::string> object_put = {"object", "put", "--idempotency-key", "k"};
  EXPECT_EQ(leaf_records::leaf_identity(object_put), "object.put");
  // The reverse direction: a leaf inside a group refuses the record of a top-level command, and
  // the message names it by its dotted identity.
  EXPECT_EQ(refusal(read_leaf<InitArguments>(object_put)), "<`object.put` takes another record>");
}

}  // namespace grammar_commands_test
}  // namespace
}  // namespace quorl::cli
