// The program entry end to end: which stream gets what, in which mode, with
// which exit status. Usage errors are reported in the mode the raw words ask
// for, before any parse: an envelope on standard output by default, the
// parser's text on standard error with --human.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/process.hpp"
#include "test_paths.hpp"

namespace quorl::cli {
namespace {
namespace entry_test {

using test::run_program;

const std::string kQz = QUORL_QZ_PATH;

enum class Stream { Out, Err };

TEST(Entry, StreamsAndExitStatuses) {
  struct Row {
    std::vector<std::string> args;
    int exit_status;
    Stream printed;  // the one stream that carries output; the other stays empty
    std::string starts_with;
  } rows[] = {
      {{}, 2, Stream::Out, "{\"command\":\"cli\",\"error\":{\"code\":\"CLI_USAGE\",\"details\":{},\"message\":"},
      {{"--human"}, 2, Stream::Err, "error: "},
      {{"--version"}, 0, Stream::Out, "quorl 0.3.0\n"},
      {{"--human", "--version"}, 0, Stream::Out, "quorl 0.3.0\n"},
      {{"--help"}, 0, Stream::Out, "Native version control for autonomous software development\n"},
      {{"--human", "--help"}, 0, Stream::Out, "Native version control for autonomous software development\n"},
      {{"no-such-command"}, 2, Stream::Out, "{\"command\":\"cli\",\"error\":{\"code\":\"CLI_USAGE\""},
      {{"--human", "no-such-command"}, 2, Stream::Err, "error: "},
      // Both words present: the early scan keeps JSON, whatever the parser says.
      {{"--json", "--human", "no-such-command"}, 2, Stream::Out, "{\"command\":\"cli\""},
      // A flag takes no value.
      {{"--json=false"}, 2, Stream::Out, "{\"command\":\"cli\""},
  };
  for (const Row& r : rows) {
    std::string joined;
    for (const auto& a : r.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const auto result = run_program(kQz, r.args);
    EXPECT_EQ(result.exit_status, r.exit_status);
    const std::string& printed = r.printed == Stream::Out ? result.out : result.err;
    const std::string& silent = r.printed == Stream::Out ? result.err : result.out;
    EXPECT_TRUE(printed.starts_with(r.starts_with)) << printed;
    EXPECT_EQ(silent, "");
  }
}

TEST(Entry, UsageEnvelopeIsOneSortedLineWithSchemaVersion) {
  const auto result = run_program(kQz, {});
  ASSERT_FALSE(result.out.empty());
  EXPECT_EQ(result.out.back(), '\n');
  EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << "exactly one line";
  const auto doc = nlohmann::json::parse(result.out);
  EXPECT_EQ(doc["schema_version"], 1);
  EXPECT_EQ(doc["ok"], false);
  EXPECT_EQ(doc["error"]["code"], "CLI_USAGE");
  // The bare invocation answers with the root help as its message.
  EXPECT_TRUE(doc["error"]["message"].get<std::string>().find("Usage: quorl") != std::string::npos);
  EXPECT_TRUE(result.out.ends_with(",\"ok\":false,\"schema_version\":1}\n"));
}

TEST(Entry, UsageEnvelopeMessageIsTheParserTextWithItsFinalLineBreak) {
  // The same text standard error gets in human mode, byte for byte: a refused
  // enumerated value ends with "For more information, try '--help'." and a
  // line break. --human comes after the refused word, so it changes nothing
  // but the mode.
  const struct {
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {{"local-operation", "list", "--state", "Blocked"},
       "error: invalid value 'Blocked' for '--state <STATE>'\n"
       "  [possible values: none, required, published_cleanup, blocked]\n\n"
       "  tip: a similar value exists: 'blocked'\n\n"
       "For more information, try '--help'.\n"},
      {{"--bogus"},
       "error: unexpected argument '--bogus' found\n\n"
       "Usage: quorl [OPTIONS] <COMMAND>\n\nFor more information, try '--help'.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const auto machine = run_program(kQz, c.args);
    EXPECT_EQ(machine.exit_status, 2);
    const auto doc = nlohmann::json::parse(machine.out);
    EXPECT_EQ(doc["error"]["message"], c.text);

    std::vector<std::string> human_args = c.args;
    human_args.push_back("--human");
    const auto human = run_program(kQz, human_args);
    EXPECT_EQ(human.exit_status, 2);
    EXPECT_EQ(human.err, c.text);
  }
}

TEST(Entry, HumanUsageErrorsEscapeWhatTheyQuoteAndTheEnvelopeKeepsIt) {
  // Every way a usage error quotes the caller: words, option names, letters,
  // values, and the refusal of a value parser that quotes the value again.
  // The envelope's message holds the caller's bytes as they are; standard
  // error holds the same text with them escaped as any human failure line
  // escapes them, and nothing else changed.
  const std::string esc = "\x1b[31m";
  const std::string esc_shown = "\\u{1b}[31m";
  const struct {
    std::vector<std::string> args;
    std::string raw;    // what the caller wrote, as the envelope quotes it
    std::string shown;  // the same in the human text
  } cases[] = {
      {{"bogus" + esc}, esc, esc_shown},
      {{"help", "x" + esc}, esc, esc_shown},
      {{"local-operation", "list", "extra" + esc}, esc, esc_shown},
      {{"--bo" + esc}, esc, esc_shown},
      {{"-\x1b"}, "\x1b", "\\u{1b}"},
      {{"--json=" + esc}, esc, esc_shown},
      {{"local-operation", "list", "--state", "Blo" + esc + "cked"}, esc, esc_shown},
      {{"log", "--limit", "1" + esc}, esc, esc_shown},
      {{"change", "show", "ab" + esc}, esc, esc_shown},
      // A line break, a C1 control and a right-to-left override.
      {{"bo\ngus\xc2\x9b\xe2\x80\xae"}, "\n" "gus\xc2\x9b\xe2\x80\xae", "\\ngus\\u{9b}\\u{202e}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const auto machine = run_program(kQz, c.args);
    EXPECT_EQ(machine.exit_status, 2);
    const std::string message = nlohmann::json::parse(machine.out)["error"]["message"];
    ASSERT_NE(message.find(c.raw), std::string::npos) << message;

    std::vector<std::string> human_args = c.args;
    human_args.push_back("--human");
    const auto human = run_program(kQz, human_args);
    EXPECT_EQ(human.exit_status, 2);
    EXPECT_EQ(human.out, "");
    std::string expected = message;
    for (std::size_t at = 0; (at = expected.find(c.raw, at)) != std::string::npos; at += c.shown.size())
      expected.replace(at, c.raw.size(), c.shown);
    EXPECT_EQ(human.err, expected);
    EXPECT_EQ(human.err.find('\x1b'), std::string::npos);
  }
}

TEST(Entry, UnwritableOutputIsAFailureNotASuccess) {
  const auto result = run_program(kQz, {"--version"}, "/dev/full");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(result.err.starts_with("error [IO_ERROR]: ")) << result.err;
}

TEST(Entry, QuorlIsTheSameProgram) {
  const std::string quorl = kQz.substr(0, kQz.size() - 2) + "quorl";
  const auto result = run_program(quorl, {"--version"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "quorl 0.3.0\n");
}

}  // namespace entry_test
}  // namespace
}  // namespace quorl::cli
