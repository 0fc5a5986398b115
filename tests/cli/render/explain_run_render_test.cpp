// The documents and texts of explaining a path through a Run and at a
// Checkpoint, rendered from real views: every key of every document as
// its shape says, values where the renderer chooses them (the requested
// flag, nulls of absent values, names of enumerations), and the texts
// line by line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "base/encoding.hpp"
#include "cli/explain_run_shapes.hpp"
#include "ledger/explain/checkpoint_path.hpp"
#include "ledger/explain/integration_explain_lab.hpp"
#include "ledger/explain/run_path.hpp"
#include "render/explain_run_json.hpp"
#include "render/explain_run_text.hpp"
#include "support/document_shape.hpp"

namespace quorl::cli {
namespace {
namespace explain_run_render_test {

using ledger::test::IntegrationExplainLab;
using ledger::test::must;
using nlohmann::json;

// Builds a conflicted Integration and its resolution in a lab repository, asks the ledger to
// explain one path, and checks the JSON and the text rendered from the returned view. The fixture
// does this setup before a test body starts, so the Run tests see a finished three-step timeline.
// JSON goes through a shape check before single values are read. Text is cut into lines by this
// function, where a trailing newline would yield one more, empty line, so line counts and the last
// line also tell how the text ends.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (true) {
    const std::size_t end = text.find('\n', from);
    // On the last line end is npos; the count then far exceeds what is left, and substr stops at
    // the end of the text.
    out.push_back(text.substr(from, end - from));
    if (end == std::string::npos) return out;
    from = end + 1;
  }
}

class ExplainRunRender : public ::testing::Test {
 protected:
  IntegrationExplainLab l;
  // Members are initialised in the order declared: the lab first, then this Integration, then the
  // resolution that takes it as input, so reordering them breaks the setup.
  ledger::IntegrationRunView applied = l.integrated({l.s2});
  ledger::IntegrationRunView resolved = l.resolve(applied, l.bob, [](const integration::ConflictRecord& conflict) {
    return IntegrationExplainLab::from_source(conflict);
  });
};

TEST_F(ExplainRunRender, TheRunDocumentIsKeyExactAndCarriesTheRequestedFlag) {
  // The id comes from the earlier view, but the ledger is asked after the resolution was recorded,
  // so the timeline includes it.
  const ledger::ExplainRunView view = must(ledger::explain_run_path(l.lab.repo(), "k", applied.run.run_id));
  for (const bool candidate : {false, true}) {
    const json document = explain_run_json(view, candidate);
    EXPECT_TRUE(test::shape::matches(document, test::shapes::explain_run_document()));
    EXPECT_EQ(document["candidate_requested"], candidate);
  }
  const json document = explain_run_json(view, false);
  EXPECT_EQ(document["path"]["bytes_base64"], encoding::base64_encode("k"));
  EXPECT_EQ(document["state"], "modified");
  // Stops the test on a wrong size, because indexing a const json array past its end is undefined.
  ASSERT_EQ(document["timeline"].size(), 3u);
  // The application of a conflicted Integration has no Checkpoint: null,
  // every other key kept, no Evidence.
  const json& applied_step = document["timeline"][1];
  EXPECT_EQ(applied_step["kind"], "integration_applied");
  EXPECT_TRUE(applied_step["checkpoint_id"].is_null());
  EXPECT_TRUE(applied_step["capture"].is_null());
  EXPECT_TRUE(applied_step["restore"].is_null());
  EXPECT_TRUE(applied_step["integration_resolution"].is_null());
  EXPECT_EQ(applied_step["integration_application"]["event_id"], applied.application->event_id.to_string());
  EXPECT_EQ(applied_step["evidence"], json::array());
  EXPECT_EQ(document["timeline"][2]["kind"], "conflicts_resolved");
  EXPECT_EQ(document["derivations"][0]["kind"], "conflict_resolved");
  // The application produced no Checkpoint, so the current one is the result of the resolution.
  EXPECT_EQ(document["current_checkpoint_id"], resolved.resolution->result_checkpoint_id.to_string());
}

TEST_F(ExplainRunRender, TheRunTextListsTheTimelineThenDerivationsThenFacts) {
  const ledger::ExplainRunView view = must(ledger::explain_run_path(l.lab.repo(), "k", applied.run.run_id));
  const std::vector<std::string> lines = lines_of(display_explain_run(view));
  ASSERT_GE(lines.size(), 10u);
  EXPECT_EQ(lines[0], "Path: k");
  EXPECT_EQ(lines[1], "Run: " + applied.run.run_id.to_string());
  EXPECT_EQ(lines[2], "Change: " + l.own.to_string());
  EXPECT_EQ(lines[3], "State: modified");
  EXPECT_EQ(lines[4], "Timeline facts: 3");
  EXPECT_EQ(lines[5], "base | event=" + view.timeline[0].event_id.to_string() + " | checkpoint=" +
                          view.timeline[0].checkpoint_id->to_string() + " | state=unchanged");
  EXPECT_EQ(lines[6], "integration_applied | event=" + applied.application->event_id.to_string() +
                          " | checkpoint=null | state=unchanged");
  // Only the 18 characters of the kind and the space after them are compared.
  EXPECT_EQ(lines[7].substr(0, 19), "conflicts_resolved ");
  EXPECT_EQ(lines[8], "Integration derivations:");
  EXPECT_EQ(lines[9].substr(0, 19), "  conflict_resolved");
  EXPECT_EQ(lines[10], "Observed facts:");
  // A trailing newline would make the last line empty and fail this prefix.
  EXPECT_EQ(lines.back().substr(0, 2), "  ");
}

TEST_F(ExplainRunRender, TheCheckpointDocumentAndTextListWhatIsTiedToIt) {
  const ledger::ExplainCheckpointView view =
      must(ledger::explain_path_at_checkpoint(l.lab.repo(), "a", l.main_checkpoint));
  const json document = explain_checkpoint_json(view);
  EXPECT_TRUE(test::shape::matches(document, test::shapes::explain_checkpoint_document()));
  ASSERT_EQ(document["runs"].size(), 1u);
  EXPECT_EQ(document["runs"][0]["candidate_requested"], false);
  // The lab's acceptance has no earlier main event, and that is written as null.
  EXPECT_EQ(document["acceptance_events"][0]["previous_main_event_id"], nullptr);
  EXPECT_EQ(document["acceptance_events"][0]["acceptance_event_id"], l.main.to_string());
  EXPECT_EQ(document["state"], "modified");

  const std::vector<std::string> lines = lines_of(display_explain_checkpoint(view));
  // Guards begin() + 9 below, which covers seven header lines, one acceptance row and the heading
  // of the observed facts.
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 9),
            (std::vector<std::string>{"Path: a", "Checkpoint: " + l.main_checkpoint.to_string(), "State: modified",
                                      "Capture records: 0", "Associated Runs: 1", "Path-changing acceptances: 1",
                                      "Acceptance events: 1",
                                      "acceptance " + l.main.to_string() + " | change=" + l.landed.to_string() +
                                          " | run=" + l.landed_run.to_string() + " | actor=" + l.alice.to_string(),
                                      "Observed facts:"}));
}

TEST_F(ExplainRunRender, ACheckpointWithNothingTiedToItHasTheSevenHeaderLinesAndTheSections) {
  // The files listed for this Checkpoint hold only a, and the path asked for is b, hence the null
  // entry and the absent state.
  const id::ObjectId outside = l.files({{"a", "elsewhere\n"}}, {});
  const ledger::ExplainCheckpointView view = must(ledger::explain_path_at_checkpoint(l.lab.repo(), "b", outside));
  const json document = explain_checkpoint_json(view);
  EXPECT_TRUE(test::shape::matches(document, test::shapes::explain_checkpoint_document()));
  EXPECT_TRUE(document["entry"].is_null());
  EXPECT_EQ(document["state"], "absent");
  const std::vector<std::string> lines = lines_of(display_explain_checkpoint(view));
  ASSERT_EQ(lines.size(), 7u + 12u);
  EXPECT_EQ(lines[7], "Observed facts:");
  EXPECT_EQ(lines[8], "  (none)");
  EXPECT_EQ(lines[15], "Derived facts:");
  EXPECT_EQ(lines[16].substr(0, 24), "  checkpoint_path_state ");
  EXPECT_EQ(lines[17], "Missing facts:");
  EXPECT_EQ(lines[18], "  (none)");
}

}  // namespace explain_run_render_test
}  // namespace
}  // namespace quorl::cli
