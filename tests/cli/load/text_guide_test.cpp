// The text guide of `load`: its fixed first and last lines, the seventeen
// headings in order, the lines and fragments it must quote exactly, the
// line-length and character rules, the facts it shares with the program
// (formats, index schema, envelope and capabilities versions), and every
// command line it shows parsed by the program's own grammar.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/formats.hpp"
#include "base/text_format.hpp"
#include "cli/load/command_lines.hpp"
#include "ledger/index/schema.hpp"
#include "load/text_guide.hpp"
#include "output/envelope.hpp"
#include "schemas/catalog.hpp"

namespace quorl::load {
namespace {
namespace text_guide_test {

// The order here is part of the check: the first test compares this array, element by element,
// with the lines that follow an empty line. The dash test uses the same names to tell which
// section a line is in, so adding, renaming or moving a section of the guide means the same edit
// here.
constexpr std::string_view kHeadings[] = {
    "PURPOSE",
    "CAPABILITY BOUNDARY",
    "AUTHORITY",
    "AI OPERATING MODEL",
    "PARALLEL WORK",
    "WHY, EVIDENCE, AND HISTORY",
    "REASONING BOUNDARIES",
    "COMMANDS",
    "LIFECYCLES",
    "TARGETED QUERIES",
    "SEMANTIC SOURCE COMPARISON",
    "WORKFLOW",
    "BEST PRACTICES",
    "BLANK-ROOT GUIDE",
    "ERROR RECOVERY",
    "LIMITATIONS",
    "HELP AND LIVE CONTEXT",
};

// Splits at each line feed and drops it, so the result has one line more than the text has line
// feeds: "a\nb" gives two lines, "a\n" gives "a" and "", and an empty text gives one empty line.
// The result is never empty, so front() and back() are valid on it.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    // On the last line `end` is npos, and `end - start` is then far more than what is left; substr
    // cuts the count to the end of the text.
    lines.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

// The lines of one section, heading excluded.
std::vector<std::string> section(std::string_view heading) {
  const std::vector<std::string> lines = lines_of(text_guide());
  std::vector<std::string> out;
  // Compares whole lines, so a heading's words inside a sentence do not match. The first match
  // wins; the first test checks that each heading occurs once.
  auto at = std::find(lines.begin(), lines.end(), heading);
  // EXPECT does not leave the function, so the return below is needed to keep `++at` from stepping
  // past the end.
  EXPECT_NE(at, lines.end()) << heading;
  if (at == lines.end()) return out;
  // Stops at the first empty line or, for the last section, at the end of the text. This relies on
  // empty lines occurring only between sections, which the first test checks.
  for (++at; at != lines.end() && !at->empty(); ++at) out.push_back(*at);
  return out;
}

// Equality with a whole line, without trimming: the same words indented, or followed by more text,
// do not count.
bool has_line(std::string_view line) {
  const std::vector<std::string> lines = lines_of(text_guide());
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(TextGuide, FirstLineSeventeenHeadingsInOrderAndNoTrailingNewline) {
  const std::string_view text = text_guide();
  // Fatal, because back() on an empty view is undefined.
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n') << "the entry adds the one newline";
  const std::vector<std::string> lines = lines_of(text);
  EXPECT_EQ(lines.front(), "QUORL installed AI operating handoff (document schema 14)");
  // An empty line opens each section and nothing else: the line after every
  // empty line is the next heading.
  std::vector<std::string> after_empty;
  // `i + 1 < size` keeps the look-ahead in range, but leaves an empty last line uncollected; the
  // check of lines.back() covers that. Two empty lines in a row would collect "" and break the
  // comparison below.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i)
    if (lines[i].empty()) after_empty.push_back(lines[i + 1]);
  EXPECT_EQ(after_empty, std::vector<std::string>(std::begin(kHeadings), std::end(kHeadings)));
  EXPECT_FALSE(lines.back().empty());
  // Finds a heading repeated inside a section, which the list above misses when no empty line
  // comes before it.
  for (std::string_view heading : kHeadings)
    EXPECT_EQ(std::count(lines.begin(), lines.end(), heading), 1) << heading;
  EXPECT_EQ(text_guide(), text) << "the same text on every call";
  // Equal pointers say more than equal text: both calls return a view of the same storage.
  EXPECT_EQ(text_guide().data(), text.data()) << "one constant, not rebuilt";
}

TEST(TextGuide, LinesAreShortAndAsciiApartFromOneEmDashOnWhy) {
  const std::string_view dash = "\xE2\x80\x94";
  std::size_t dashes = 0;
  std::string current_heading;
  for (const std::string& line : lines_of(text_guide())) {
    // Holds until the next heading. Before the first one it is empty, so a dash in the opening
    // lines fails the section check.
    if (std::find(std::begin(kHeadings), std::end(kHeadings), line) != std::end(kHeadings)) current_heading = line;
    // size() counts bytes and the dash is three bytes for one column, so two are taken off: 110
    // columns with a dash are 112 bytes and pass. One deduction per line is enough, as the whole
    // text may hold only one dash.
    EXPECT_LE(line.size() - (line.find(dash) != std::string::npos ? 2 : 0), 110u) << line;
    EXPECT_EQ(line.find('\t'), std::string::npos) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    EXPECT_FALSE(line.ends_with(" ")) << line;
    std::string rest = line;
    // Erases from a copy, so the loop after it can demand printable ASCII of what remains while
    // messages still show the full line.
    for (std::size_t at; (at = rest.find(dash)) != std::string::npos;) {
      ++dashes;
      EXPECT_EQ(current_heading, "WHY, EVIDENCE, AND HISTORY");
      rest.erase(at, dash.size());
    }
    for (unsigned char c : rest) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << line;
  }
  // Zero fails too, so the section check inside the loop has run at least once when the test
  // passes.
  EXPECT_EQ(dashes, 1u);
}

// These texts are written out by hand, while the next test builds the two version lines from the
// program's constants. A new format, index, envelope or capabilities version therefore needs the
// guide and this list changed together.
TEST(TextGuide, QuotesTheFixedLinesAndFragments) {
  // Whole lines.
  for (std::string_view line : {
           "Repository format: write 14, read 1..14, migrate 1..13. Index schema: 11.",
           "Machine envelope schema: 1. Capabilities document: v7; immutable legacy schemas: v1..v6.",
           "Supported platforms: native Linux and macOS filesystems with required atomic semantics.",
           "Format-13 append-only Events define lifecycle, decisions, typed Relations, and explicit Tags.",
       })
    EXPECT_TRUE(has_line(line)) << line;
  EXPECT_EQ(section("BEST PRACTICES").back(), "Never edit .quorl.");
  EXPECT_EQ(section("LIMITATIONS"),
            (std::vector<std::string>{
                "No Git, branches, HEAD, remotes, signing, orchestration, compiler-semantic or LLM merge authority,",
                "Windows, garbage collection, sparse operation, or implicit repair of authoritative corruption."}));
  EXPECT_EQ(section("HELP AND LIVE CONTEXT"),
            (std::vector<std::string>{
                "quorl <command> --help",
                "quorl capabilities --json",
                "quorl schema list --json",
                "quorl working-copy status --json",
                "quorl run context --run <RUN> --json",
                "This load document includes no live IDs or statuses; repository discovery was not performed.",
            }));
  // The leading line feed makes the sentence a line of its own; without it, a longer last line
  // with the same ending would pass.
  EXPECT_TRUE(text_guide().ends_with(
      "\nThis load document includes no live IDs or statuses; repository discovery was not performed."));

  // Fragments, each whole on one line of the section it belongs to, so a
  // reader (or a search) finds it as written.
  struct Fragment {
    std::string_view heading;
    // The escaped quotes are part of the text looked for, so the guide must show them as well.
    std::string_view text;
  } fragments[] = {
      {"CAPABILITY BOUNDARY", "tag.create"},
      {"TARGETED QUERIES", "\"--detail full --expand candidate,evidence\""},
      {"TARGETED QUERIES", "\"--document-version 1 or 2\""},
      {"TARGETED QUERIES", "\"count:null\""},
      {"SEMANTIC SOURCE COMPARISON", "\"complete\""},
      {"WORKFLOW", "\"clean/current/none\""},
  };
  for (const Fragment& f : fragments) {
    const std::vector<std::string> lines = section(f.heading);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.find(f.text) != std::string::npos; }))
        << f.heading << ": " << f.text;
  }
}

TEST(TextGuide, FactsAgreeWithTheProgram) {
  EXPECT_TRUE(has_line(format("Repository format: write {}, read {}..{}, migrate {}..{}. Index schema: {}.",
                              formats::kCurrent, formats::kOldest, formats::kCurrent, formats::kOldest,
                              formats::kCurrent - 1, ledger::kIndexSchemaVersion)));

  const auto envelope = cli::success_envelope("load", nlohmann::json::object());
  std::uint32_t capabilities_latest = 0;
  std::uint32_t capabilities_oldest = 0;
  for (const schemas::CatalogRow& row : schemas::catalog_rows()) {
    if (row.name != "capabilities") continue;
    // Zero means no row seen yet. The first capabilities row gives the oldest version and the last
    // one the latest, so the catalog must list them in ascending order; rows of other names may
    // stand between.
    if (capabilities_oldest == 0) capabilities_oldest = row.version;
    capabilities_latest = row.version;
  }
  // Fails when there is no capabilities row or just one version, and so keeps `capabilities_latest
  // - 1` from wrapping below zero. With 1 and 7 the line reads v7 and v1..v6.
  ASSERT_GT(capabilities_latest, capabilities_oldest);
  EXPECT_TRUE(has_line(format("Machine envelope schema: {}. Capabilities document: v{}; immutable legacy schemas: v{}..v{}.",
                              envelope.at("schema_version").get<unsigned>(), capabilities_latest,
                              capabilities_oldest, capabilities_latest - 1)));
  // The handoff's own version in the first line is the document version.
  EXPECT_TRUE(text_guide().starts_with(format("QUORL installed AI operating handoff (document schema {})", 14)));
}

// Command lines: a line that starts with "quorl" after its indentation,
// joined with the lines that follow it while it ends in " \".
std::vector<std::string> command_lines() {
  std::vector<std::string> out;
  bool continuing = false;
  for (const std::string& raw : lines_of(text_guide())) {
    // A line that is empty or all spaces gives npos, which substr would reject by throwing; the
    // minimum turns it into an empty string.
    const std::string line = raw.substr(std::min(raw.find_first_not_of(' '), raw.size()));
    if (continuing) {
      out.back() += " " + line;
    } else if (line.starts_with("quorl ")) {
      out.push_back(line);
    } else {
      // Skips the update of `continuing`, which reads out.back() and needs at least one collected
      // line.
      continue;
    }
    continuing = out.back().ends_with(" \\");
    // Removes the space and backslash; the join puts one space back, so "quorl a \" followed by "
    // --b" becomes "quorl a --b".
    if (continuing) out.back().resize(out.back().size() - 2);
  }
  EXPECT_FALSE(continuing) << "the last command line ends in a continuation";
  return out;
}

TEST(TextGuide, EveryCommandLineParses) {
  const std::vector<std::string> lines = command_lines();
  // Keeps the loop from passing on nothing if a change of layout hides the commands from
  // command_lines().
  EXPECT_GE(lines.size(), 30u);
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("  "), std::string::npos) << line;
    test::expect_command_line_parses(line);
  }
  // Prose that names a command mid-line names a real one too.
  for (const std::string& raw : lines_of(text_guide()))
    if (!raw.starts_with("quorl ") && !raw.starts_with("  "))
      for (const std::string& mention : test::command_mentions(raw)) test::expect_command_path_exists(mention);
}

TEST(TextGuide, NamesNoRepositoryIdentity) {
  // An identity's digest is 64 hex digits; no run of 16 may appear.
  std::size_t run = 0;
  for (char c : text_guide()) {
    // The cast is needed because isxdigit is undefined for negative char values. Any other
    // character, a line feed included, restarts the count.
    run = std::isxdigit(static_cast<unsigned char>(c)) ? run + 1 : 0;
    ASSERT_LT(run, 16u);
  }
  EXPECT_EQ(text_guide().find("qz "), std::string_view::npos) << "commands use the main name";
}

}  // namespace text_guide_test
}  // namespace
}  // namespace quorl::load
