// The grammar of the `workspace` group, nested `recovery` and `policy`
// included, under a root of its own with the real global options and every
// subcommand (the program's group holds only those with arms): the record
// every subcommand reads, the defaults it fills, byte-valued lists kept in
// order with duplicates, and every refused command line a usage error naming
// what it refuses. Then the program's own root: the armed subcommands and
// no other.
#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "dispatch/command_line.hpp"
#include "grammar/check.hpp"
#include "grammar/commands/workspace.hpp"
#include "grammar/parser.hpp"
#include "grammar/root.hpp"

#include "cli/grammar/leaf_records.hpp"

namespace quorl::cli {
namespace {
namespace workspace_grammar_test {

using leaf_records::shown;

// The whole group, as the program's will be once every subcommand has its
// arm.
constexpr const grammar::CommandSpec* kEverySubcommand[] = {
    &grammar::kWorkspaceCreateCommand,   &grammar::kWorkspaceShowCommand,    &grammar::kWorkspaceStatusCommand,
    &grammar::kWorkspaceRetentionCommand, &grammar::kWorkspaceDiffCommand,    &grammar::kWorkspaceRestoreCommand,
    &grammar::kWorkspaceRecoveryCommand, &grammar::kWorkspaceRecoverCommand, &grammar::kWorkspacePolicyCommand,
    &grammar::kWorkspaceRemoveCommand,   &grammar::kWorkspaceAbandonCommand};
// Subcommands keep the order of the array, and the bare group's help lists them in that order. The
// object needs static storage and constant initialization, because the slot table below takes its
// address in a constant expression.
constinit const grammar::CommandSpec kWholeWorkspaceCommand{
    .name = "workspace",
    .about = "Create, inspect, restore, and remove retained operational Workspaces",
    .subcommands = kEverySubcommand,
    .group = true,
};
// The table is itself a template argument of root_grammar_over, so it has to be a constant with
// static storage. It holds a pointer to the group, not a copy, which means a change to the group
// shows in every test that goes through the local root.
constexpr grammar::TopLevelSlot kSlots[] = {{"workspace", &kWholeWorkspaceCommand}};

// The words start at the subcommand, without a program name. The outcome is a variant: a parsed
// command line, a usage error or a request such as help. Callers tell them apart with get_if,
// which yields null for an alternative that is not held.
grammar::ParseOutcome parse(const std::vector<std::string>& words) {
  return grammar::parse(grammar::root_grammar_over<kSlots>().command, words);
}

// The record T read from the leaf `words` select, or the usage error's text.
template <class T>
std::expected<T, std::string> read(const std::vector<std::string>& words) {
  // The outcome has to be a named local that lives to the end of the function: the pointers taken
  // below, and the leaf handed to T::read, all refer into it.
  const grammar::ParseOutcome outcome = parse(words);
  // The text is copied out here, since the error it belongs to goes away with the outcome on
  // return.
  if (const auto* error = std::get_if<grammar::UsageError>(&outcome)) return std::unexpected(error->text);
  const auto* parsed = std::get_if<grammar::ParsedCommandLine>(&outcome);
  if (parsed == nullptr) return std::unexpected(std::string("<help or version>"));
  // Leaves are compared by the address of their spec, because names repeat within the group:
  // `show` exists directly under `workspace`, under `recovery` and under `policy`. A match by name
  // could read one leaf's arguments as another's record.
  if (&parsed->leaf().command() != T::kGrammar) return std::unexpected(std::string("<another leaf>"));
  // Reading the record is a second stage that can refuse on its own, after the parse has
  // succeeded. Its error comes back as text just like a parse error, so a caller of read() sees
  // one kind of failure.
  auto record = T::read(parsed->leaf());
  if (!record) return std::unexpected(std::move(record).error().text);
  return std::move(*record);
}

// For lines expected to parse. ADD_FAILURE reports the words and the refusal but does not stop the
// test; the value() call after it then throws on the missing record, so a test never goes on to
// compare a made-up one.
template <class T>
T record(const std::vector<std::string>& words) {
  auto got = read<T>(words);
  if (!got) ADD_FAILURE() << shown(words) << "\n" << got.error();
  return std::move(got).value();
}

// Gives the error text of the parse stage alone; no record is read here. Any other outcome yields
// a placeholder that contains none of the fragments the tests look for, so a line that is wrongly
// accepted fails its search and shows the placeholder in the message.
std::string usage_text(const std::vector<std::string>& words) {
  const grammar::ParseOutcome outcome = parse(words);
  if (const auto* error = std::get_if<grammar::UsageError>(&outcome)) return error->text;
  return "<not a usage error>";
}

// One well-formed identity of each kind. A Workspace ID carries 32 lowercase hex digits, here 16
// written twice, while the others carry 64 after `b3:`. Each of those repeats a digit of its own,
// so a value that lands in the wrong field is easy to spot in a failure.
const std::string kWorkspace = "workspace:v1:0123456789abcdef0123456789abcdef";
const std::string kRun = "run:v1:b3:" + std::string(64, '1');
const std::string kChange = "change:v1:b3:" + std::string(64, '2');
const std::string kCheckpoint = "checkpoint:v1:b3:" + std::string(64, '3');
const std::string kBlob = "blob:v1:b3:" + std::string(64, '4');
const std::string kOperation = "workspace-operation:v1:b3:" + std::string(64, '5');
const std::string kObservation = "workspace-observation:v1:b3:" + std::string(64, '6');
const std::string kPolicy = "capture-policy:v1:b3:" + std::string(64, '7');

// The typed form of the constant, for building expected records. The parse result is dereferenced
// without a check, so the constant must stay a valid ID; the same holds for the two helpers below.
workspace::WorkspaceId workspace_id() { return *workspace::WorkspaceId::parse(kWorkspace); }
workspace::WorkspaceRecoveryOperationId operation() {
  return *workspace::WorkspaceRecoveryOperationId::parse(kOperation);
}
CheckpointId checkpoint() { return *CheckpointId::parse(kCheckpoint); }

// The check returns its findings as strings. Comparing with an empty vector, instead of testing
// empty(), makes a failure print each finding.
TEST(WorkspaceGrammar, TablesAreConsistent) {
  EXPECT_EQ(grammar::check(grammar::root_grammar_over<kSlots>().command), std::vector<std::string>{});
}

// Uses parse_command_line, the program's own entry, where the other tests use the local root. A
// subcommand left out of the program's table would fail here and nowhere else in these tests.
TEST(WorkspaceGrammar, TheProgramKnowsEverySubcommand) {
  // The program's root reads the same records as the whole group.
  const grammar::ParseOutcome show = parse_command_line(std::vector<std::string>{"workspace", "show", kWorkspace});
  const auto* parsed = std::get_if<grammar::ParsedCommandLine>(&show);
  ASSERT_NE(parsed, nullptr);
  // The leaf must be the very spec object that the local group also points to, not an equal copy.
  // This is asserted before the read, so that the record is taken only from the leaf it belongs
  // to.
  ASSERT_EQ(&parsed->leaf().command(), &grammar::kWorkspaceShowCommand);
  EXPECT_EQ(WorkspaceShowArguments::read(parsed->leaf()).value(), WorkspaceShowArguments{workspace_id()});

  // Each row gives every argument its leaf requires, so a refusal points to the subcommand and not
  // to a missing option. These 13 rows and `show` above cover the 14 leaves: nine directly under
  // `workspace`, three under `recovery` and two under `policy`. A new leaf needs a row of its own.
  for (const std::vector<std::string>& armed :
       {std::vector<std::string>{"workspace", "create", "--run", kRun, "--idempotency-key", "k"},
        std::vector<std::string>{"workspace", "status", kWorkspace, "--entries", "all"},
        std::vector<std::string>{"workspace", "diff", kWorkspace},
        std::vector<std::string>{"workspace", "retention"},
        std::vector<std::string>{"workspace", "restore", kWorkspace, "--path", "p", "--checkpoint", kCheckpoint,
                                 "--idempotency-key", "k"},
        std::vector<std::string>{"workspace", "recovery", "status", kWorkspace},
        std::vector<std::string>{"workspace", "recovery", "list", "--state", "blocked"},
        std::vector<std::string>{"workspace", "recovery", "show", kOperation},
        std::vector<std::string>{"workspace", "recover", kWorkspace, "--expected-operation", kOperation},
        std::vector<std::string>{"workspace", "policy", "show", kWorkspace},
        std::vector<std::string>{"workspace", "policy", "update", kWorkspace, "--track", "p", "--idempotency-key",
                                 "k"},
        std::vector<std::string>{"workspace", "remove", kWorkspace, "--idempotency-key", "k"},
        std::vector<std::string>{"workspace", "abandon", kWorkspace, "--idempotency-key", "k"}}) {
    // Only success is checked, not which leaf was selected or what its record holds; the tests
    // below read the records through the local root.
    const grammar::ParseOutcome outcome = parse_command_line(armed);
    EXPECT_NE(std::get_if<grammar::ParsedCommandLine>(&outcome), nullptr) << shown(armed);
  }
}

TEST(WorkspaceGrammar, CreateShowDiffRestoreRemoveAbandonRead) {
  // The options come in the opposite order to the record's fields, which shows that they are
  // matched by name. The blanks around the key must survive: " k " is not trimmed to "k".
  EXPECT_EQ(record<WorkspaceCreateArguments>({"workspace", "create", "--idempotency-key", " k ", "--run", kRun}),
            (WorkspaceCreateArguments{*history::RunId::parse(kRun), " k "}));
  // A record with one field needs no parentheses around it. With two or more, the commas between
  // the braces would split the macro's arguments, hence the extra parentheses in the other
  // comparisons.
  EXPECT_EQ(record<WorkspaceShowArguments>({"workspace", "show", kWorkspace}), WorkspaceShowArguments{workspace_id()});
  EXPECT_EQ(record<WorkspaceDiffArguments>({"workspace", "diff", kWorkspace}),
            (WorkspaceDiffArguments{workspace_id(), std::nullopt}));
  // An option may come before the positional ID: `--checkpoint` takes exactly the next word, and
  // the word left over becomes the ID.
  EXPECT_EQ(record<WorkspaceDiffArguments>({"workspace", "diff", "--checkpoint", kCheckpoint, kWorkspace}),
            (WorkspaceDiffArguments{workspace_id(), checkpoint()}));
  // The path is the argument's bytes: not UTF-8, a comma, nothing split.
  EXPECT_EQ(record<WorkspaceRestoreArguments>({"workspace", "restore", kWorkspace, "--path", "a,b/\xff", "--checkpoint",
                                               kCheckpoint, "--idempotency-key", "r"}),
            (WorkspaceRestoreArguments{workspace_id(), "a,b/\xff", checkpoint(), "r"}));
  EXPECT_EQ(record<WorkspaceRemoveArguments>({"workspace", "remove", kWorkspace, "--idempotency-key", "k"}),
            (WorkspaceRemoveArguments{workspace_id(), false, "k"}));
  // `--force` takes no value, so the ID right after it is still read as the positional argument.
  // Without the flag, as in the case above, the field is false.
  EXPECT_EQ(record<WorkspaceRemoveArguments>({"workspace", "remove", "--force", kWorkspace, "--idempotency-key", "k"}),
            (WorkspaceRemoveArguments{workspace_id(), true, "k"}));
  // An empty key counts as given and parses to an empty string. Leaving the option out is a
  // different case, refused as a missing required argument.
  EXPECT_EQ(record<WorkspaceAbandonArguments>({"workspace", "abandon", kWorkspace, "--idempotency-key", ""}),
            (WorkspaceAbandonArguments{workspace_id(), ""}));
}

TEST(WorkspaceGrammar, StatusDefaultsToTheSummaryAndPagesOnlyWithEntries) {
  // The 2 is the document version filled in when none is given. The page fields have no default at
  // this level: they stay empty, so the command can tell "not given" from any number.
  EXPECT_EQ(record<WorkspaceStatusArguments>({"workspace", "status", kWorkspace}),
            (WorkspaceStatusArguments{workspace_id(), 2, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  // Both numbers are at their upper edge. 1000 is the largest limit a status accepts, and
  // 18446744073709551615 is 2^64 - 1, the largest 64-bit unsigned value, which would not survive a
  // pass through a signed integer or a double.
  EXPECT_EQ(record<WorkspaceStatusArguments>({"workspace", "status", kWorkspace, "--entries", "all", "--limit", "1000",
                                              "--offset", "18446744073709551615", "--expected-observation",
                                              kObservation}),
            (WorkspaceStatusArguments{workspace_id(), 2, WorkspaceStatusEntriesArgument::All, 1000,
                                      18446744073709551615ULL,
                                      *workspace::WorkspaceObservationFingerprint::parse(kObservation)}));
  // Version 1 with a page parses: refusing that pair is the command's.
  EXPECT_EQ(record<WorkspaceStatusArguments>(
                {"workspace", "status", kWorkspace, "--document-version", "1", "--entries", "changed"}),
            (WorkspaceStatusArguments{workspace_id(), 1, WorkspaceStatusEntriesArgument::Changed, std::nullopt,
                                      std::nullopt, std::nullopt}));
}

TEST(WorkspaceGrammar, RetentionAndRecoveryListTakeTheSharedPagination) {
  // With no paging option at all, page_request() is empty. That is not the same as a page with
  // default values, and callers have to test for it before they dereference.
  const auto plain = record<WorkspaceRetentionArguments>({"workspace", "retention"});
  EXPECT_FALSE(plain.inspect_source);
  EXPECT_FALSE(plain.measure_size);
  EXPECT_FALSE(plain.pagination.page_request().has_value());
  // `--count` and `--offset` are enough to make a page request; `--limit` is not needed with them.
  // The two inspection flags are given in reverse order to show that each sets its own field.
  const auto full = record<WorkspaceRetentionArguments>(
      {"workspace", "retention", "--measure-size", "--inspect-source", "--count", "--offset", "3"});
  EXPECT_TRUE(full.inspect_source);
  EXPECT_TRUE(full.measure_size);
  // Asserted, not merely expected, because the next lines dereference the optional.
  ASSERT_TRUE(full.pagination.page_request().has_value());
  EXPECT_TRUE(full.pagination.page_request()->count);
  EXPECT_EQ(full.pagination.page_request()->offset, 3u);

  // The state is spelled with an underscore on the command line. 100 is the top of the shared
  // limit range; 101 is refused in the table of refusals below, although a status accepts up to
  // 1000.
  const auto list = record<WorkspaceRecoveryListArguments>(
      {"workspace", "recovery", "list", "--state", "published_cleanup", "--limit", "100"});
  EXPECT_EQ(list.state, WorkspaceRecoveryStateArgument::PublishedCleanup);
  ASSERT_TRUE(list.pagination.page_request().has_value());
  EXPECT_EQ(list.pagination.page_request()->limit, 100);
  // Without `--state` the field stays empty; no state is chosen on the user's behalf.
  EXPECT_EQ(record<WorkspaceRecoveryListArguments>({"workspace", "recovery", "list"}).state, std::nullopt);
}

TEST(WorkspaceGrammar, RecoveryCommandsReadTheirIdentities) {
  EXPECT_EQ(record<WorkspaceRecoveryStatusArguments>({"workspace", "recovery", "status", kWorkspace}),
            WorkspaceRecoveryStatusArguments{workspace_id()});
  // This `show` takes an operation ID, where `workspace show` takes a Workspace ID. Giving it a
  // Workspace ID is one of the refusals below.
  EXPECT_EQ(record<WorkspaceRecoveryShowArguments>({"workspace", "recovery", "show", kOperation}),
            WorkspaceRecoveryShowArguments{operation()});
  EXPECT_EQ(record<WorkspaceRecoverArguments>({"workspace", "recover", kWorkspace, "--expected-operation", kOperation}),
            (WorkspaceRecoverArguments{workspace_id(), operation()}));
}

TEST(WorkspaceGrammar, PolicyListsKeepOrderDuplicatesAndBytes) {
  EXPECT_EQ(record<WorkspacePolicyShowArguments>({"workspace", "policy", "show", kWorkspace}),
            WorkspacePolicyShowArguments{workspace_id()});
  // No edit at all parses: the core refuses an update without one.
  const auto none = record<WorkspacePolicyUpdateArguments>({"workspace", "policy", "update", kWorkspace,
                                                            "--idempotency-key", "k"});
  // The four empty lists are, in field order, track, untrack, exclude and include. They share one
  // type, so swapping two of them in the record would still compile; only the filled case below
  // would reveal it.
  EXPECT_EQ(none, (WorkspacePolicyUpdateArguments{workspace_id(), {}, {}, {}, {}, std::nullopt, "k"}));
  const auto edits = record<WorkspacePolicyUpdateArguments>(
      {"workspace", "policy", "update", kWorkspace, "--exclude", "b/**", "--track", "x", "--exclude", "a",
       "--track", "x", "--untrack", "**", "--include", "s,t\xfe", "--expected-policy", kPolicy,
       "--idempotency-key", "k"});
  EXPECT_EQ(edits, (WorkspacePolicyUpdateArguments{workspace_id(),
                                                   {"x", "x"},
                                                   {"**"},
                                                   {"b/**", "a"},
                                                   {"s,t\xfe"},
                                                   *capture_policy::CapturePolicyId::parse(kPolicy),
                                                   "k"}));
}

TEST(WorkspaceGrammar, RefusedCommandLinesNameWhatTheyRefuse) {
  // Each row pairs a command line with a fragment its error text must contain. Range rows sit just
  // outside the edge: 0 and 1001 for 1..=1000, 0 and 3 for 1..=2. In the first two rows the values
  // are valid in themselves, so only the missing `--entries` can be the cause, and an offset of 0
  // still counts as given. Rows with a wrong identity use a well-formed one of another kind, so it
  // is the prefix that gets refused.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      // Paging a status needs an entry selection.
      {{"workspace", "status", kWorkspace, "--limit", "5"},
       "the following required arguments were not provided:\n  --entries <ENTRIES>"},
      {{"workspace", "status", kWorkspace, "--offset", "0"},
       "the following required arguments were not provided:\n  --entries <ENTRIES>"},
      // Its own ranges, apart from the shared ones.
      {{"workspace", "status", kWorkspace, "--entries", "all", "--limit", "0"},
       "invalid value '0' for '--limit <LIMIT>': 0 is not in 1..=1000"},
      {{"workspace", "status", kWorkspace, "--entries", "all", "--limit", "1001"},
       "invalid value '1001' for '--limit <LIMIT>': 1001 is not in 1..=1000"},
      {{"workspace", "status", kWorkspace, "--document-version", "0"},
       "invalid value '0' for '--document-version <DOCUMENT_VERSION>': 0 is not in 1..=2"},
      {{"workspace", "status", kWorkspace, "--document-version", "3"},
       "invalid value '3' for '--document-version <DOCUMENT_VERSION>': 3 is not in 1..=2"},
      {{"workspace", "status", kWorkspace, "--entries", "some"}, "invalid value 'some' for '--entries <ENTRIES>'"},
      {{"workspace", "retention", "--limit", "101"}, "invalid value '101' for '--limit <LIMIT>': 101 is not in 1..=100"},
      // Identities of another kind, or malformed.
      {{"workspace", "show", kRun},
       "invalid value '" + kRun + "' for '<ID>': invalid Workspace ID `" + kRun +
           "`: expected workspace:v1:<32 lowercase hex>"},
      {{"workspace", "show", "workspace:v1:0123456789ABCDEF0123456789abcdef"}, "invalid Workspace ID"},
      {{"workspace", "recovery", "show", kWorkspace},
       "invalid value '" + kWorkspace +
           "' for '<ID>': invalid argument: Workspace recovery operation ID must use "
           "workspace-operation:v1:b3:<64 lowercase hex>"},
      {{"workspace", "recover", kWorkspace, "--expected-operation", kWorkspace},
       "for '--expected-operation <EXPECTED_OPERATION>': invalid argument: Workspace recovery operation ID must use "
       "workspace-operation:v1:b3:<64 lowercase hex>"},
      {{"workspace", "status", kWorkspace, "--expected-observation", kOperation},
       "for '--expected-observation <EXPECTED_OBSERVATION>'"},
      {{"workspace", "create", "--run", kChange, "--idempotency-key", "k"}, "expected run id"},
      {{"workspace", "diff", kWorkspace, "--checkpoint", kBlob}, "expected checkpoint ID"},
      {{"workspace", "policy", "update", kWorkspace, "--expected-policy", kCheckpoint, "--idempotency-key", "k"},
       "for '--expected-policy <EXPECTED_POLICY>'"},
      // Text must be UTF-8; paths and scopes need not be.
      {{"workspace", "abandon", kWorkspace, "--idempotency-key", "k\xff"},
       "error: invalid UTF-8 was detected in one or more arguments\n\nUsage: quorl workspace abandon"},
      // Missing, repeated and foreign arguments.
      {{"workspace", "restore", kWorkspace, "--path", "p", "--idempotency-key", "k"},
       "the following required arguments were not provided:\n  --checkpoint <CHECKPOINT>"},
      {{"workspace", "create", "--run", kRun}, "--idempotency-key <IDEMPOTENCY_KEY>"},
      {{"workspace", "show"}, "the following required arguments were not provided:\n  <ID>"},
      {{"workspace", "recover", kWorkspace}, "--expected-operation <EXPECTED_OPERATION>"},
      {{"workspace", "diff", kWorkspace, "--checkpoint", kCheckpoint, "--checkpoint", kCheckpoint},
       "the argument '--checkpoint <CHECKPOINT>' cannot be used multiple times"},
      {{"workspace", "abandon", kWorkspace, "--force", "--idempotency-key", "k"},
       "unexpected argument '--force' found"},
      {{"workspace", "remove", kWorkspace, "--force=yes", "--idempotency-key", "k"}, "--force"},
      {{"workspace", "show", kWorkspace, kWorkspace}, "unexpected argument '" + kWorkspace + "' found"},
      {{"workspace", "stat", kWorkspace}, "unrecognized subcommand 'stat'"},
      {{"workspace", "policy", "edit", kWorkspace}, "unrecognized subcommand 'edit'"},
  };
  for (const auto& [words, fragment] : cases) {
    // Since usage_text stops after the parse, every row also shows that the refusal comes from the
    // parser and not from reading the record.
    const std::string text = usage_text(words);
    // A substring search, so a row need quote only the part that matters. As an expectation it
    // lets the loop go on, and one run reports every row that fails.
    EXPECT_NE(text.find(fragment), std::string::npos) << shown(words) << "\n" << text;
  }
}

TEST(WorkspaceGrammar, BareGroupsAnswerWithTheirHelpInOrder) {
  // A group named without a subcommand yields a usage error whose text is the group's help, not a
  // help request. If that changed, usage_text would return its placeholder and the search below
  // would fail.
  const std::string group = usage_text({"workspace"});
  // The list is matched as one piece, which fixes the order, the wording and the column width
  // together. Names are padded to the longest, `retention` with nine letters, plus two blanks, so
  // a longer name would shift every row here.
  EXPECT_NE(group.find("Commands:\n"
                       "  create     Create one retained Workspace rooted at an active Run's base Checkpoint\n"
                       "  show       Show one retained Workspace and its current clean baseline\n"
                       "  status     Summarize live Workspace state, or page exact byte-safe entries, without "
                       "publishing source objects\n"
                       "  retention  Report conservative local Workspace retention and exact unforced cleanup "
                       "commands\n"
                       "  diff       Compare the policy-projected Workspace with an exact Checkpoint\n"
                       "  restore    Restore one tracked path from an exact Checkpoint without following symlinks\n"
                       "  recovery   Inspect pending and completed retry-safe Workspace operation recovery\n"
                       "  recover    Resume exactly the Workspace operation named by --expected-operation\n"
                       "  policy     Show or atomically update the Workspace Capture Policy\n"
                       "  remove     Remove a clean Workspace, or remove it regardless of local changes with --force\n"
                       "  abandon    Explicitly discard a Workspace even when it protects the current accepted "
                       "handoff\n"),
            std::string::npos)
      << group;
  // A nested group answers the same way and sets its own column width: here `status` is the
  // longest name, so the texts start further left than in the outer list.
  const std::string recovery = usage_text({"workspace", "recovery"});
  EXPECT_NE(recovery.find("Commands:\n"
                          "  status  Inspect one Workspace's operational recovery state\n"
                          "  list    List Workspaces that require recovery, cleanup, or operator attention\n"
                          "  show    Show one pending, cleanup, blocked, or completed Workspace operation\n"),
            std::string::npos)
      << recovery;
  const std::string policy = usage_text({"workspace", "policy"});
  EXPECT_NE(policy.find("Commands:\n"
                        "  show    Show the active content-addressed Capture Policy\n"
                        "  update  Atomically update tracked paths and exclusion scopes\n"),
            std::string::npos)
      << policy;
}

TEST(WorkspaceGrammar, StatusHelpShowsTheDefaultVersion) {
  // `--help` wins over the missing ID: the line lacks a required argument and still gives a help
  // request instead of a usage error.
  const grammar::ParseOutcome outcome = parse({"workspace", "status", "--help"});
  const auto* help = std::get_if<grammar::HelpRequest>(&outcome);
  ASSERT_NE(help, nullptr);
  // The default shown in brackets has to agree with the version 2 that the status record is filled
  // with when the option is absent; changing that default means changing both tests.
  EXPECT_NE(help->text.find("Version 2 is a bounded summary; version 1 preserves the full legacy response [default: 2]"),
            std::string::npos)
      << help->text;
}

}  // namespace workspace_grammar_test
}  // namespace
}  // namespace quorl::cli
