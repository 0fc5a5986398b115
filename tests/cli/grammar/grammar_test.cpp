// The command-line parser on a small fixture grammar: the exact usage-error
// texts, help and version requests, typed values and defaults, global options
// at any depth, conflicts, requirements and groups, and the reader messages.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "grammar/check.hpp"
#include "grammar/option_sets.hpp"
#include "grammar/parser.hpp"
#include "grammar/root.hpp"
#include "grammar/value.hpp"

#include "cli/grammar/usage_texts.hpp"

namespace quorl::cli::grammar {
namespace {
namespace grammar_test {

// as_global makes these options acceptable at the root and after any subcommand word. json and
// human name each other as conflicts, but a default does not count as given: with --human alone,
// json still reads as true and no conflict arises.
constexpr ArgSpec kGlobals[] = {
    option("repository", "repository", "PATH", path_value())
        .as_global()
        .with_help("Repository root or a path inside the repository"),
    flag("json", "json").as_global().with_default("true").with_conflicts("human").with_help("Emit JSON"),
    flag("human", "human").as_global().with_conflicts("json").with_help("Emit text"),
};
// GrammarCheck below also uses this set for its broken root, so a fault introduced here would add
// messages to the list expected there.
constexpr ArgSet kRootSets[] = {{"Cli", kGlobals}};

// `box put`: a positional, an enum with a default, repeated and comma-split
// options, a flag, a typed identifier in conflict with a flag, a required
// option, a requirement, an alias; then both shared option sets.
constexpr ArgSpec kPutArgs[] = {
    positional("name", "NAME", text_value()).as_required().with_help("Name of the thing"),
    option("mode", "mode", "MODE", enum_value(kEnum<RunModeArgument>))
        .with_default("normal")
        .with_help("Run mode"),
    repeated("tag", "tag", "TAG", text_value()),
    flag("force", "force").with_help("Overwrite"),
    option("at", "at", "AT", typed<CheckpointId>()).with_conflicts("history"),
    flag("history", "history"),
    option("idempotency_key", "idempotency-key", "IDEMPOTENCY_KEY", text_value()).as_required(),
    option("output", "output", "OUTPUT", path_value()),
    option("idem", "idem", "IDEM", text_value()).with_requirements("output"),
    repeated("source_candidate", "source-candidate", "SOURCE_CANDIDATE", typed<history::RunId>())
        .with_aliases("candidate"),
};
// The --limit, --offset and --expand options that the tests use on put come from the two shared
// sets, not from kPutArgs.
constexpr ArgSet kPutSets[] = {{"Put", kPutArgs}, kPaginationSet, kListProjectionSet};
constexpr CommandSpec kPut{.name = "put", .about = "Put one thing", .arg_sets = kPutSets};

// `box ping`: a short help screen; a single option with an alias.
constexpr ArgSpec kPingArgs[] = {
    flag("no_open", "no-open").with_help("Start without opening"),
    option("port", "port", "PORT", u16_value()).with_default("0").with_help("Loopback port"),
    option("event", "source-event", "SOURCE_EVENT", typed<EventId>()).with_aliases("event"),
};
constexpr ArgSet kPingSets[] = {{"Ping", kPingArgs}};
// ping has no required argument, so `box ping` parses on its own. That makes it the command for
// the tests on global options, defaults and reader messages.
constexpr CommandSpec kPing{.name = "ping", .about = "Ping once", .arg_sets = kPingSets};

// `box pick`: exactly one of two subjects (required unless the other, in
// conflict with it), at most one of alpha/beta, exactly one of left/right.
constexpr ArgSpec kPickArgs[] = {
    option("subject_run", "subject-run", "SUBJECT_RUN", text_value())
        .with_required_unless("subject_change")
        .with_conflicts("subject_change"),
    option("subject_change", "subject-change", "SUBJECT_CHANGE", text_value())
        .with_required_unless("subject_run")
        .with_conflicts("subject_run"),
    flag("alpha", "alpha"),
    flag("beta", "beta"),
    flag("left", "left"),
    flag("right", "right"),
};
// The string holds argument ids separated by blanks, and members of one group exclude each other.
// The first bool makes a group required: a bare `box pick` reports <--left|--right> as missing but
// says nothing about alpha and beta.
constexpr GroupSpec kPickGroups[] = {
    {"choice", "alpha beta", false, false},
    {"side", "left right", true, false},
};
constexpr ArgSet kPickSets[] = {{"Pick", kPickArgs, kPickGroups}};
constexpr CommandSpec kPick{.name = "pick", .about = "Pick", .arg_sets = kPickSets};

// The order here is the order in the help screen and in the list "put, ping, pick, help" of the
// missing-subcommand error. The help entry comes from the parser and has no table of its own.
constexpr const CommandSpec* kBoxCommands[] = {&kPut, &kPing, &kPick};
constexpr CommandSpec kBox{
    .name = "box", .about = "Fixture group", .subcommands = kBoxCommands, .group = true};
constexpr const CommandSpec* kRootCommands[] = {&kBox};
// The tables refer to one another by address, so they live at namespace scope and last as long as
// the program. Of the fixture commands this one alone sets a version, which is why --version is
// accepted at the root and rejected after box.
constexpr CommandSpec kRoot{.name = "quorl",
                            .about = "Fixture root",
                            .arg_sets = kRootSets,
                            .subcommands = kRootCommands,
                            .group = true,
                            .version = "0.3.0"};

// These ids have one shape and differ in the kind before the first colon and in the last digit.
// The kind is what a typed option checks: kRun given to --at fails with "expected checkpoint ID".
constexpr std::string_view kCheckpoint =
    "checkpoint:v1:b3:0000000000000000000000000000000000000000000000000000000000000001";
constexpr std::string_view kRun =
    "run:v1:b3:0000000000000000000000000000000000000000000000000000000000000002";
constexpr std::string_view kEvent =
    "event:v1:b3:0000000000000000000000000000000000000000000000000000000000000004";
// A second run id, so that a list of two can show which one came first.
constexpr std::string_view kRun2 =
    "run:v1:b3:0000000000000000000000000000000000000000000000000000000000000003";

// Parses against the fixture root. The words start after the program name, so an empty list would
// stand for a bare invocation.
ParseOutcome run(std::vector<std::string> words) { return parse(kRoot, words); }

// Turns an outcome that is not a UsageError into a fixed marker, so a row that parses by mistake
// fails with a plain text difference.
std::string usage_text(std::vector<std::string> words) {
  auto out = run(std::move(words));
  const auto* e = std::get_if<UsageError>(&out);
  return e != nullptr ? e->text : "<not a usage error>";
}

// For tests that expect success. On a usage error it records the text as a failure first, because
// the std::get that follows then throws and would not show it. The returned reference points into
// out, so callers keep the outcome in a named variable for as long as they read from it.
const ParsedCommandLine& parsed(const ParseOutcome& out) {
  if (const auto* e = std::get_if<UsageError>(&out)) ADD_FAILURE() << e->text;
  return std::get<ParsedCommandLine>(out);
}

using usage_texts::with_tip;
using usage_texts::with_usage;
using usage_texts::without_usage;

// The usage line for errors not tied to one option, such as a surplus positional or invalid UTF-8.
// It keeps [OPTIONS] and still spells out the required arguments. Errors that concern a particular
// option or a missing argument use a line without [OPTIONS], written out in the rows below.
constexpr std::string_view kPutUsage = "quorl box put [OPTIONS] --idempotency-key <IDEMPOTENCY_KEY> <NAME>";

TEST(GrammarParse, TablesAreConsistent) { EXPECT_EQ(check(kRoot), std::vector<std::string>{}); }

TEST(GrammarParse, UsageErrorTexts) {
  // One row: the words, and the complete text they must produce. The comparison is exact,
  // including blank lines and the closing hint added by the usage_texts helpers.
  struct Case {
    std::vector<std::string> words;
    std::string text;
  };
  // Copied into std::string because the rows join it to literals with + and place it in a list of
  // strings, neither of which a string_view does implicitly.
  const std::string run_id(kRun);
  const std::string event_id(kEvent);
  // This suffix starts with its own newline and is appended directly to the message. It follows
  // both an invalid and a missing value, and a tip, if there is one, comes after it.
  const std::string mode_values = "\n  [possible values: normal, speculative]";
  const std::string expand_values =
      "\n  [possible values: text, parents, payload, captures, evidence, command, mutation, entries, "
      "observed-candidates, evaluated-candidates, criteria, rationales, run, sources, resolutions, conflicts]";
  // In conflicts the order of the words decides who is named first, not the order of the tables:
  // `--beta --alpha` gives "'--beta' cannot be used with '--alpha'" although alpha is declared
  // first. An alias is reported under its main spelling, so `--event` with a run id complains
  // about '--source-event <SOURCE_EVENT>'. The number rows sit just outside the ranges: 0 and 101
  // for 1..=100, 65536 for a 16-bit port, and 18446744073709551616, one more than 64 bits can
  // hold.
  const Case cases[] = {
      // Unknown words and options.
      {{"bx"}, with_usage("unrecognized subcommand 'bx'", "quorl [OPTIONS] <COMMAND>")},
      {{"box", "pux"},
       with_tip("unrecognized subcommand 'pux'", "a similar subcommand exists: 'put'",
                "quorl box [OPTIONS] <COMMAND>")},
      {{"box", "ping", "extra"}, with_usage("unexpected argument 'extra' found", "quorl box ping [OPTIONS]")},
      {{"box", "put", "a", "b", "--idempotency-key", "k"},
       with_usage("unexpected argument 'b' found", kPutUsage)},
      {{"box", "ping", "--prot", "5"},
       with_tip("unexpected argument '--prot' found", "a similar argument exists: '--port'",
                "quorl box ping --port <PORT>")},
      {{"box", "put", "x", "--bogus"},
       with_tip("unexpected argument '--bogus' found", "to pass '--bogus' as a value, use '-- --bogus'",
                "quorl box put --idempotency-key <IDEMPOTENCY_KEY> <NAME>")},
      {{"box", "-V"}, with_usage("unexpected argument '-V' found", "quorl box [OPTIONS] <COMMAND>")},
      {{"--limit", "5", "box"},
       with_usage("unexpected argument '--limit' found", "quorl [OPTIONS] <COMMAND>")},
      // Flags take no value; single options and flags occur once, under any
      // of their names, and a global option once at any depth.
      {{"box", "ping", "--no-open=true"},
       with_usage("unexpected value 'true' for '--no-open' found; no more were expected",
                  "quorl box ping --no-open")},
      {{"--json=false", "box"},
       with_usage("unexpected value 'false' for '--json' found; no more were expected",
                  "quorl --json <COMMAND>")},
      {{"box", "ping", "--no-open", "--no-open"},
       with_usage("the argument '--no-open' cannot be used multiple times", "quorl box ping [OPTIONS]")},
      {{"box", "ping", "--port", "1", "--port", "2"},
       with_usage("the argument '--port <PORT>' cannot be used multiple times", "quorl box ping [OPTIONS]")},
      {{"box", "ping", "--source-event", event_id, "--event", event_id},
       with_usage("the argument '--source-event <SOURCE_EVENT>' cannot be used multiple times",
                  "quorl box ping [OPTIONS]")},
      {{"--repository", "a", "box", "ping", "--repository", "b"},
       with_usage("the argument '--repository <PATH>' cannot be used multiple times",
                  "quorl box ping [OPTIONS]")},
      // --json and --human together, at one depth or two.
      {{"box", "ping", "--json", "--human"},
       with_usage("the argument '--json' cannot be used with '--human'", "quorl box ping --json")},
      {{"--human", "box", "ping", "--json"},
       with_usage("the argument '--human' cannot be used with '--json'", "quorl --human <COMMAND>")},
      // Values: enumerations, integers, typed identifiers, paths, text.
      {{"box", "put", "x", "--mode", "Speculative"},
       without_usage("invalid value 'Speculative' for '--mode <MODE>'" + mode_values +
                     "\n\n  tip: a similar value exists: 'speculative'")},
      {{"box", "put", "x", "--mode", "xyz"},
       without_usage("invalid value 'xyz' for '--mode <MODE>'" + mode_values)},
      {{"box", "put", "x", "--mode="},
       without_usage("a value is required for '--mode <MODE>' but none was supplied" + mode_values)},
      {{"box", "put", "x", "--expand", "text,"},
       without_usage("a value is required for '--expand <EXPAND>' but none was supplied" + expand_values)},
      {{"box", "put", "x", "--limit", "0"},
       without_usage("invalid value '0' for '--limit <LIMIT>': 0 is not in 1..=100")},
      {{"box", "put", "x", "--limit", "101"},
       without_usage("invalid value '101' for '--limit <LIMIT>': 101 is not in 1..=100")},
      {{"box", "ping", "--port", "65536"},
       without_usage("invalid value '65536' for '--port <PORT>': 65536 is not in 0..=65535")},
      {{"box", "ping", "--port", "x"},
       without_usage("invalid value 'x' for '--port <PORT>': invalid digit found in string")},
      {{"box", "ping", "--port=+5"},
       without_usage("invalid value '+5' for '--port <PORT>': invalid digit found in string")},
      {{"box", "ping", "--port=-1"},
       without_usage("invalid value '-1' for '--port <PORT>': invalid digit found in string")},
      {{"box", "ping", "--port", "0x10"},
       without_usage("invalid value '0x10' for '--port <PORT>': invalid digit found in string")},
      {{"box", "ping", "--port", " 5"},
       without_usage("invalid value ' 5' for '--port <PORT>': invalid digit found in string")},
      {{"box", "ping", "--port="},
       without_usage("invalid value '' for '--port <PORT>': cannot parse integer from empty string")},
      {{"box", "put", "x", "--offset", "18446744073709551616"},
       without_usage("invalid value '18446744073709551616' for '--offset <OFFSET>': number too large to fit "
                     "in target type")},
      {{"box", "put", "x", "--at", run_id},
       without_usage("invalid value '" + run_id + "' for '--at <AT>': invalid object ID `" + run_id +
                     "`: expected checkpoint ID")},
      {{"box", "ping", "--event", run_id},
       without_usage("invalid value '" + run_id + "' for '--source-event <SOURCE_EVENT>': invalid object ID `" +
                     run_id + "`: expected event ID")},
      {{"--repository=", "box"},
       without_usage("a value is required for '--repository <PATH>' but none was supplied")},
      {{"box", "put", "x", "--idempotency-key", "\xff"},
       with_usage("invalid UTF-8 was detected in one or more arguments", kPutUsage)},
      {{"box", "put", "x", "--mode", "spe\xff" "ulative"},
       without_usage("invalid value 'spe\xEF\xBF\xBD" "ulative' for '--mode <MODE>'" + mode_values +
                     "\n\n  tip: a similar value exists: 'speculative'")},
      // A value in its own word may not start with "-"; a missing value.
      {{"box", "ping", "--port", "-1"}, with_usage("unexpected argument '-1' found", "quorl box ping [OPTIONS]")},
      {{"box", "ping", "--port", "--no-open"},
       without_usage("a value is required for '--port <PORT>' but none was supplied")},
      {{"box", "ping", "--port"}, without_usage("a value is required for '--port <PORT>' but none was supplied")},
      {{"box", "put", "x", "--mode", "--", "y"},
       without_usage("a value is required for '--mode <MODE>' but none was supplied" + mode_values)},
      // Required arguments, requirements, conflicts, groups.
      {{"box", "put"},
       with_usage("the following required arguments were not provided:\n  --idempotency-key <IDEMPOTENCY_KEY>"
                  "\n  <NAME>",
                  "quorl box put --idempotency-key <IDEMPOTENCY_KEY> <NAME>")},
      {{"box", "put", "x", "--idempotency-key", "k", "--idem", "i"},
       with_usage("the following required arguments were not provided:\n  --output <OUTPUT>",
                  "quorl box put --idempotency-key <IDEMPOTENCY_KEY> --output <OUTPUT> --idem <IDEM> <NAME>")},
      {{"box", "put", "x", "--idempotency-key", "k", "--history", "--at", std::string(kCheckpoint)},
       with_usage("the argument '--history' cannot be used with '--at <AT>'",
                  "quorl box put --idempotency-key <IDEMPOTENCY_KEY> --history <NAME>")},
      {{"box", "pick"},
       with_usage("the following required arguments were not provided:\n  --subject-run <SUBJECT_RUN>\n  "
                  "--subject-change <SUBJECT_CHANGE>\n  <--left|--right>",
                  "quorl box pick --subject-run <SUBJECT_RUN> --subject-change <SUBJECT_CHANGE> <--left|--right>")},
      {{"box", "pick", "--left", "--subject-run", "r", "--subject-change", "c"},
       with_usage("the argument '--subject-run <SUBJECT_RUN>' cannot be used with '--subject-change "
                  "<SUBJECT_CHANGE>'",
                  "quorl box pick --subject-run <SUBJECT_RUN> <--left|--right>")},
      {{"box", "pick", "--right", "--subject-run", "r", "--beta", "--alpha"},
       with_usage("the argument '--beta' cannot be used with '--alpha'",
                  "quorl box pick --subject-run <SUBJECT_RUN> --beta <--left|--right>")},
      {{"box", "pick", "--subject-run", "r", "--left", "--right"},
       with_usage("the argument '--left' cannot be used with '--right'",
                  "quorl box pick --subject-run <SUBJECT_RUN> <--left|--right>")},
      // Groups without their subcommand: help when nothing was given at that
      // level (BareGroup below), the missing-subcommand error otherwise.
      {{"box", "--human"},
       with_usage("'quorl box' requires a subcommand but one was not provided\n  [subcommands: put, ping, pick, "
                  "help]",
                  "quorl box [OPTIONS] <COMMAND>")},
      {{"--human"},
       with_usage("'quorl' requires a subcommand but one was not provided\n  [subcommands: box, help]",
                  "quorl [OPTIONS] <COMMAND>")},
      {{"help", "box", "nope"}, with_usage("unrecognized subcommand 'nope'", "quorl box [OPTIONS] <COMMAND>")},
  };
  // The rows have no names, so the words are joined and printed with a failure to identify the
  // row. EXPECT lets the remaining rows run after a mismatch.
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& w : c.words) shown += " " + w;
    EXPECT_EQ(usage_text(c.words), c.text) << "words:" << shown;
  }
}

// The global options appear in the help of a subcommand as well, but there is no --version line,
// since box does not accept that option. The json line shows its declared default, whereas human
// has none declared and shows none.
constexpr std::string_view kBoxHelp =
    "Fixture group\n"
    "\n"
    "Usage: quorl box [OPTIONS] <COMMAND>\n"
    "\n"
    "Commands:\n"
    "  put   Put one thing\n"
    "  ping  Ping once\n"
    "  pick  Pick\n"
    "  help  Print this message or the help of the given subcommand(s)\n"
    "\n"
    "Options:\n"
    "      --repository <PATH>  Repository root or a path inside the repository\n"
    "      --json               Emit JSON [default: true]\n"
    "      --human              Emit text\n"
    "  -h, --help               Print help\n";

// The error text here is the plain help screen, without an "error:" line. What counts is whether
// something was given at the level of the group: `--human box` still gets the help, while `box
// --human` in the table above gets the missing-subcommand error.
TEST(GrammarParse, BareGroupAnswersWithItsHelpAsUsageError) {
  EXPECT_EQ(usage_text({"box"}), kBoxHelp);
  // Globals given before the group word belong to another level.
  EXPECT_EQ(usage_text({"--human", "box"}), kBoxHelp);
}

TEST(GrammarParse, HelpRequests) {
  // In the last list the unknown --bogus comes after --help and is not reported, so a help request
  // ends the parse before later words are judged.
  for (const std::vector<std::string>& words : {std::vector<std::string>{"box", "--help"},
                                                {"box", "-h"},
                                                {"help", "box"},
                                                {"box", "help"},
                                                {"--human", "box", "--help", "--bogus"}}) {
    auto out = run(words);
    ASSERT_TRUE(std::holds_alternative<HelpRequest>(out)) << words.back();
    EXPECT_EQ(std::get<HelpRequest>(out).text, kBoxHelp);
  }
  // The options of the command come first, then the global ones, then help. The text column starts
  // two blanks after the widest entry, `--source-event <SOURCE_EVENT>`, and that option has no
  // help text, so its alias stands there instead.
  const std::string ping_help =
      "Ping once\n"
      "\n"
      "Usage: quorl box ping [OPTIONS]\n"
      "\n"
      "Options:\n"
      "      --no-open                      Start without opening\n"
      "      --port <PORT>                  Loopback port [default: 0]\n"
      "      --source-event <SOURCE_EVENT>  [aliases: --event]\n"
      "      --repository <PATH>            Repository root or a path inside the repository\n"
      "      --json                         Emit JSON [default: true]\n"
      "      --human                        Emit text\n"
      "  -h, --help                         Print help\n";
  // The words after help are followed as a path through the commands, so two of them reach ping
  // inside box.
  auto out = run({"help", "box", "ping"});
  ASSERT_TRUE(std::holds_alternative<HelpRequest>(out));
  EXPECT_EQ(std::get<HelpRequest>(out).text, ping_help);
}

TEST(GrammarParse, WideOptionColumnsPutTheirTextsOnTheNextLine) {
  auto out = run({"box", "put", "--help"});
  ASSERT_TRUE(std::holds_alternative<HelpRequest>(out));
  const std::string& text = std::get<HelpRequest>(out).text;
  // Compares everything up to the line of --tag, without the newline before it. Even the short
  // --mode has its text on a line of its own, so the wide layout applies to the options as a whole
  // and not just to the long ones. The Arguments section keeps its text beside the name.
  EXPECT_EQ(text.substr(0, text.find("\n      --tag")),
            "Put one thing\n\nUsage: quorl box put [OPTIONS] --idempotency-key <IDEMPOTENCY_KEY> <NAME>\n\n"
            "Arguments:\n  <NAME>  Name of the thing\n\nOptions:\n      --mode <MODE>\n"
            "          Run mode [default: normal] [possible values: normal, speculative]");
  // This option has no help text, so the alias note stands alone on the second line.
  EXPECT_NE(text.find("\n      --source-candidate <SOURCE_CANDIDATE>\n          [aliases: --candidate]\n"),
            std::string::npos);
  // Options without help, default or alias, such as --history, have nothing to put in the text
  // column and must end right after their name.
  EXPECT_EQ(text.find(" \n"), std::string::npos) << "no trailing blanks";
}

TEST(GrammarParse, VersionOnlyAtTheRoot) {
  for (const char* word : {"--version", "-V"}) {
    auto out = run({word});
    ASSERT_TRUE(std::holds_alternative<VersionRequest>(out));
    // The text is made of the name and version of kRoot, with a newline at the end.
    EXPECT_EQ(std::get<VersionRequest>(out).text, "quorl 0.3.0\n");
  }
  EXPECT_EQ(usage_text({"box", "--version"}),
            with_usage("unexpected argument '--version' found", "quorl box [OPTIONS] <COMMAND>"));
}

TEST(GrammarParse, TypedValuesDefaultsAndOrder) {
  // The words mix several rules in one call. The positional x stands between options, and a lone
  // "-" is a value although it starts with a dash. --candidate and --source-candidate fill the
  // same list. The limit 100 and the offset 18446744073709551615 are the largest values accepted;
  // one more of either is an error in the table above.
  auto out = run({"box",
                  "put",
                  "--tag",
                  "b",
                  "x",
                  "--idempotency-key",
                  "",
                  "--tag",
                  "-",
                  "--expand",
                  "text,parents",
                  "--candidate",
                  std::string(kRun),
                  "--source-candidate",
                  std::string(kRun2),
                  "--expand",
                  "text",
                  "--at",
                  std::string(kCheckpoint),
                  "--limit",
                  "100",
                  "--offset",
                  "18446744073709551615"});
  const ParsedCommandLine& p = parsed(out);
  // The path holds the subcommand words and leaves out the root name.
  EXPECT_EQ(p.path(), (std::vector<std::string_view>{"box", "put"}));
  const Matches& put = p.leaf();
  // required returns a result that holds either a value or an error, as ReaderMessages shows
  // below. Comparing it with a value therefore also fails when the argument is missing.
  EXPECT_EQ(put.required<std::string>("name"), "x");
  EXPECT_EQ(put.required<std::string>("idempotency_key"), "");  // an empty text is a value
  EXPECT_EQ(put.list<std::string>("tag"), (std::vector<std::string>{"b", "-"}));
  // --mode was not given, so the default text "normal" went through the same enumeration and came
  // out typed. source is what tells a default from the same value typed by the user.
  EXPECT_EQ(put.required<RunModeArgument>("mode"), RunModeArgument::Normal);
  EXPECT_EQ(put.source("mode"), ValueSource::Default);
  // flag returns a wrapped bool, so it is compared with false. Testing the wrapper itself would
  // ask whether a value is present, not what it is.
  EXPECT_EQ(put.flag("force"), false);
  // Dereferenced without a check because the words above include --at. Printing the id again must
  // give the text that was parsed.
  EXPECT_EQ(put.optional<CheckpointId>("at")->to_string(), kCheckpoint);
  EXPECT_FALSE(put.optional<std::string>("output").has_value());
  const auto candidates = put.list<history::RunId>("source_candidate");
  // Asserted before indexing. The order is that of the command line, so the id given through the
  // alias comes first.
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].to_string(), kRun);
  EXPECT_EQ(candidates[1].to_string(), kRun2);

  // The shared reader takes its values from the matches of put itself, since its set is one of
  // kPutSets.
  const auto pagination = PaginationArguments::read(put);
  ASSERT_TRUE(pagination.has_value());
  EXPECT_FALSE(pagination->count);
  EXPECT_EQ(pagination->limit, std::optional<std::uint16_t>(100));
  // The suffix makes the literal unsigned; the largest 64-bit value does not fit a signed type.
  EXPECT_EQ(pagination->offset, std::optional<std::uint64_t>(18446744073709551615u));
  const auto projection = ListProjectionArguments::read(put);
  ASSERT_TRUE(projection.has_value());
  EXPECT_FALSE(projection->detail.has_value());
  // "text,parents" is split at the comma and the later "text" is appended to it, giving Text,
  // Parents, Text. Duplicates stay and the order is kept.
  EXPECT_EQ(projection->expand,
            (std::vector<ListExpansionArgument>{ListExpansionArgument::Text, ListExpansionArgument::Parents,
                                                ListExpansionArgument::Text}));
}

TEST(GrammarParse, GlobalOptionsAtAnyDepth) {
  // The same option before the group, between the two words and after the command must give the
  // same result.
  for (const std::vector<std::string>& words : {std::vector<std::string>{"--human", "box", "ping"},
                                                {"box", "--human", "ping"},
                                                {"box", "ping", "--human"}}) {
    auto out = run(words);
    const ParsedCommandLine& p = parsed(out);
    // Globals are read from the root even when they were written after ping. The leaf reports
    // --human as given too, wherever it stood.
    const auto globals = GlobalOptions::read(p.root());
    ASSERT_TRUE(globals.has_value());
    EXPECT_TRUE(globals->human);
    EXPECT_TRUE(globals->json);  // its default
    EXPECT_FALSE(globals->repository.has_value());
    EXPECT_TRUE(p.leaf().given("human"));
    // The default is declared as the text "0" and is read here as a 16-bit number.
    EXPECT_EQ(p.leaf().required<std::uint16_t>("port"), 0);
  }
  // Here --json is given explicitly, where the loop above got true from the default, and the
  // repository written after ping still arrives at the root.
  auto out = run({"box", "ping", "--json", "--repository", "sub/dir"});
  const auto globals = GlobalOptions::read(parsed(out).root());
  ASSERT_TRUE(globals.has_value());
  EXPECT_EQ(globals->repository, "sub/dir");
  EXPECT_TRUE(globals->json);
  EXPECT_FALSE(globals->human);
}

TEST(GrammarParse, DoubleDashEndsOptions) {
  // After "--" the word --force is taken as the positional name, so the flag of that name stays
  // false. The "--" itself is not stored. It cannot serve as a value either: `--mode -- y` in the
  // error table leaves --mode without one.
  auto out = run({"box", "put", "--idempotency-key", "k", "--", "--force"});
  EXPECT_EQ(parsed(out).leaf().required<std::string>("name"), "--force");
  EXPECT_EQ(parsed(out).leaf().flag("force"), false);
  // A raw path value keeps its bytes.
  auto raw = run({"--repository", "a\xff", "box", "ping"});
  // The byte 0xff is not valid UTF-8. A text option such as --idempotency-key rejects it in the
  // error table, but a path passes through unchanged.
  EXPECT_EQ(parsed(raw).root().optional<std::string>("repository"), "a\xff");
}

TEST(GrammarParse, RequiredUnlessAndGroupsAccept) {
  // The counterpart of the failing pick rows: --subject-change lifts the need for --subject-run,
  // --right satisfies the required group, and --alpha is a single member of the optional one.
  auto out = run({"box", "pick", "--subject-change", "c", "--right", "--alpha"});
  const Matches& pick = parsed(out).leaf();
  EXPECT_EQ(pick.optional<std::string>("subject_change"), "c");
  EXPECT_FALSE(pick.optional<std::string>("subject_run").has_value());
  // The star reads the bool inside. Without it the check would test for presence.
  EXPECT_TRUE(*pick.flag("right"));
}

TEST(GrammarParse, ReaderMessages) {
  // These messages do not come from the parser, which succeeds here. They arise when a command
  // reads something from the matches that is not there.
  auto out = run({"box", "ping"});
  const ParsedCommandLine& p = parsed(out);
  // The reader errors carry the usage line of the root, even when they are raised on the matches
  // of ping.
  constexpr std::string_view kRootUsage = "quorl [OPTIONS] <COMMAND>";
  // ping is the last command of the path, so it has no selected subcommand to return.
  const auto none = p.leaf().selected();
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text, with_usage("a subcommand is required but one was not provided", kRootUsage));
  EXPECT_EQ(p.root().unrecognized_subcommand("bogus").text,
            with_usage("the subcommand 'bogus' wasn't recognized", kRootUsage));
  // idempotency_key belongs to put and is unknown to ping. The message shows the id with its
  // underscore, not the option spelling that the parser uses in its errors.
  const auto missing = p.leaf().required<std::string>("idempotency_key");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text,
            with_usage("the following required argument was not provided: idempotency_key", kRootUsage));
  const auto box = p.root().selected();
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->name, "box");
  // matches leads to the matches of box itself, so a command descends one level at a time: root to
  // box, then box to ping.
  EXPECT_EQ(box->matches->selected()->name, "ping");
}

TEST(GrammarCheck, ReportsBrokenTables) {
  // The tables are static because they point at one another, and the address of a local automatic
  // variable is not a constant expression. The rows are broken on purpose. For example, 70000 is
  // above the 65535 that a 16-bit value can hold, and d has two faults at once. The name --same is
  // held against b, the second to use it, and not against a.
  static constexpr ArgSpec kBad[] = {
      option("a", "same", "A", text_value()).with_conflicts("nobody"),
      flag("b", "same"),
      option("c", "c", "C", u16_value()).with_default("70000"),
      option("d", "d", "", enum_value(kEnum<RunModeArgument>)).with_requirements("d"),
      positional("e", "E", text_value()),
      positional("f", "F", text_value()).as_required(),
  };
  static constexpr ArgSet kBadSets[] = {{"Bad", kBad}};
  static constexpr CommandSpec kBadCommand{.name = "bad", .arg_sets = kBadSets};
  static constexpr const CommandSpec* kBadCommands[] = {&kBadCommand};
  // Reuses the sound global set, so the messages expected below come from the bad command alone.
  static constexpr CommandSpec kBadRoot{
      .name = "quorl", .arg_sets = kRootSets, .subcommands = kBadCommands, .group = true};
  // check goes on after the first fault and returns them in argument order, with the path of the
  // command in front. Since the whole list is compared, a new kind of check that also hits one of
  // these rows needs its message added here.
  const std::vector<std::string> expected = {
      "quorl bad a: conflict names unknown nobody",
      "quorl bad b: duplicate long name --same",
      "quorl bad c: default does not parse: 70000",
      "quorl bad d: requirement names itself",
      "quorl bad d: no value name",
      "quorl bad e: an optional positional before a required one",
  };
  EXPECT_EQ(check(kBadRoot), expected);
}

}  // namespace grammar_test
}  // namespace
}  // namespace quorl::cli::grammar
