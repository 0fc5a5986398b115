// `qz query select` end to end over Changes, Runs and Events recorded by the
// program: the document and its human line, a cursor chain continued while
// history grows and after the index is rebuilt, the selector's digest, the
// Event and path bodies, cursor and limit refusals, and pages of one chain
// read while other processes record Changes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "agent_query/query.hpp"
#include "cli/commands/command_fixture.hpp"
#include "render/query_result_json.hpp"
#include "repository/repository.hpp"
#include "selector/cursor.hpp"
#include "selector/document.hpp"
#include "support/race.hpp"

namespace quorl::cli::command_test {
namespace {
namespace query_select_test {

using quorl::test::HeldChild;
using quorl::test::named;
using unix_fs::fault::ReadStep;

// Names no ids, actors or statuses, so it matches each Change in the snapshot. Tests that continue
// a chain must reuse this exact selector, because a cursor is refused when it is presented with a
// different one.
constexpr const char* kChanges =
    R"({"language":"quorl.selector","version":1,"at":{"kind":"current"},"select":{"kind":"change"},"relations":[]})";

// Starts each test with one actor, one base Checkpoint and seven Changes. Page expectations depend
// on that count and on items coming back in creation order.
class QuerySelectCommand : public RepositoryCommandTest {
 protected:
  void SetUp() override {
    RepositoryCommandTest::SetUp();
    actor_ = ok({"actor", "register", "--type", "agent", "--name", "bot", "--idempotency-key", "a"}, "actor.register")
        ["actor_id"];
    base_ = ok({"checkpoint", "create", "--idempotency-key", "base"}, "checkpoint.create")["checkpoint_id"];
    // Seven is chosen against the page sizes: limit 3 gives pages of 3, 3 and 1, and limit 2 gives
    // 2, 2, 2 and 1, so each chain ends on a short page. Changing it breaks the counts in the
    // tests below.
    for (int i = 0; i < 7; ++i) changes_.push_back(create_change("c" + std::to_string(i)));
  }

  // The key serves as both intent and idempotency key, so each call within a test passes a key of
  // its own.
  std::string create_change(const std::string& key) const {
    return ok({"change", "create", "--actor", actor_, "--intent", key, "--idempotency-key", key}, "change.create")
        ["change_id"];
  }
  // Returns the document of a successful query. An empty cursor means the first page: the option
  // is then left out rather than passed with an empty value.
  json select(const std::string& selector, const std::string& limit, const std::string& cursor = "") const {
    std::vector<std::string> words{"query", "select", "--selector", selector, "--limit", limit};
    if (!cursor.empty()) words.insert(words.end(), {"--cursor", cursor});
    return ok(words, "query.select");
  }
  json refused(std::vector<std::string> words) const { return failure_error(run(words), "query.select"); }
  // Works on pages of Changes only, whose entity value is a plain id string. A path item has an
  // object there, and converting that to a string would throw.
  static std::vector<std::string> change_ids(const json& page) {
    std::vector<std::string> out;
    for (const json& item : page["items"]) out.push_back(item["entity"]["value"]);
    return out;
  }

  std::string actor_, base_;
  // Kept in creation order, since tests compare both single positions and the whole list with what
  // the pages return.
  std::vector<std::string> changes_;
};

// Walks a chain of 3 + 3 + 1 items and alters the repository between the pages, so a cursor that
// restarted from current history would show up as a changed snapshot or a wrong list.
TEST_F(QuerySelectCommand, PagesOneSnapshotWhileHistoryGrows) {
  const json first = select(kChanges, "3");
  EXPECT_EQ(first["document_kind"], "quorl.query_result");
  EXPECT_EQ(first["selector_digest_hex"], selector::selector_digest(selector::parse_selector(kChanges)->selector));
  EXPECT_EQ(first["query_language_version"], 1);
  // The selector is echoed in a filled-out form: filters omitted from the input come back as empty
  // arrays. Both sides are parsed JSON, so the line break inside the literal has no effect.
  EXPECT_EQ(first["selector"], json::parse(R"({"entity":{"entity":"changes","filter":{"change_ids":[],
      "creator_actor_ids":[],"statuses":[]}},"relations":[],"version":1})"));
  // Absent when selecting Changes but present for a path seen through a Run, which also reports
  // larger history bounds; the path test checks that other half.
  EXPECT_FALSE(first.contains("history_validation"));
  EXPECT_EQ(first["page"]["limit"], 3);
  // `matched` counts the whole snapshot, while `returned` counts this page alone.
  EXPECT_EQ(first["page"]["matched"], 7);
  EXPECT_EQ(first["page"]["returned"], 3);
  // Must be fatal, because the cursor is converted to a string below and a null would throw there.
  ASSERT_TRUE(first["page"]["next_cursor"].is_string());
  EXPECT_EQ(first["bounds"]["maximum_history_events"], 100000);
  EXPECT_EQ(first["bounds"]["maximum_causal_tips"], 128);
  EXPECT_EQ(first["usage"]["checkpoint_tree_entries_examined"], 0);
  const json& item = first["items"][0];
  EXPECT_EQ(item["record"]["entity"], "change");
  EXPECT_EQ(item["record"]["record"]["change_id"], changes_[0]);
  EXPECT_EQ(item["relations"], json::array());
  EXPECT_EQ(item["classification"]["authority"], "authoritative");

  // Later Changes are not seen by the chain; no item repeats or is skipped.
  create_change("later one");
  const json second = select(kChanges, "3", first["page"]["next_cursor"]);
  EXPECT_EQ(second["snapshot"], first["snapshot"]);
  create_change("later two");
  // Rebuilding between the second and third page shows that a cursor handed out before the rebuild
  // still works after it.
  ok({"index", "rebuild", "--idempotency-key", "rebuild"}, "index.rebuild");
  const json third = select(kChanges, "3", second["page"]["next_cursor"]);
  EXPECT_EQ(third["snapshot"], first["snapshot"]);
  EXPECT_EQ(third["page"]["returned"], 1);
  EXPECT_TRUE(third["page"]["next_cursor"].is_null());
  std::vector<std::string> seen = change_ids(first);
  for (const json* page : {&second, &third})
    for (const std::string& id : change_ids(*page)) seen.push_back(id);
  // Comparing the full ordered list catches a repeated, skipped, reordered or late Change in one
  // check.
  EXPECT_EQ(seen, changes_);

  // A query without a cursor takes a fresh snapshot, so it counts 7 + 2 = 9. The fingerprint comes
  // from a second query, and the two agree only because nothing is recorded between them.
  EXPECT_EQ(human({"query", "select", "--selector", kChanges, "--limit", "1"}),
            "1 of 9 matching item(s) at " + select(kChanges, "1")["snapshot"]["event_set_fingerprint"].get<std::string>());
}

TEST_F(QuerySelectCommand, RefusesLimitsAndForeignCursors) {
  const json first = select(kChanges, "3");
  // Issued after a page of three, so four of the seven Changes remain. The last check continues it
  // with limit 100 and expects those four.
  const std::string cursor = first["page"]["next_cursor"];
  // Differs from kChanges only by its status filter, so the cursor is refused although both
  // selectors ask for Changes.
  const std::string open =
      R"({"language":"quorl.selector","version":1,"at":{"kind":"current"},"select":{"kind":"change","statuses":["open"]},"relations":[]})";
  struct Row {
    std::string name;
    std::vector<std::string> words;
    std::string code;
    std::string message;
  };
  // The first row is wrong twice, in selector and in limit, and the selector error must win.
  // Limits 0 and 101 lie just outside the accepted range of 1 to 100. The last row shows that the
  // argument is parsed as JSON text and not opened as a file.
  const std::vector<Row> rows = {
      {"limit 0 refused by the query, after the selector", {"query", "select", "--selector", "{}", "--limit", "0"},
       "INVALID_ARGUMENT", "invalid argument: invalid selector JSON: missing field `language` at line 1 column 2"},
      {"limit 0", {"query", "select", "--selector", kChanges, "--limit", "0"}, "QUERY_LIMIT_EXCEEDED",
       "query bound `page_limit` is 0, maximum 100"},
      {"limit 101", {"query", "select", "--selector", kChanges, "--limit", "101"}, "QUERY_LIMIT_EXCEEDED",
       "query bound `page_limit` is 101, maximum 100"},
      {"a cursor of another selector", {"query", "select", "--selector", open, "--cursor", cursor},
       "QUERY_CURSOR_MISMATCH", "query cursor belongs to a different selector"},
      {"a file name as selector", {"query", "select", "--selector", "selector.json"}, "INVALID_ARGUMENT",
       "invalid argument: invalid selector JSON: expected value at line 1 column 1"},
  };
  for (const Row& row : rows) {
    const json error = refused(row.words);
    EXPECT_EQ(error["code"], row.code) << row.name;
    if (!row.message.empty()) {
      EXPECT_EQ(error["message"], row.message) << row.name;
    }
  }
  // Page limits are not part of the cursor.
  EXPECT_EQ(select(kChanges, "100", cursor)["page"]["returned"], 4);
}

TEST_F(QuerySelectCommand, EventAndPathBodies) {
  // Written after the base Checkpoint was taken in SetUp and before the result Checkpoint below.
  // That order is what makes the path "added" when the Run's result is compared with its base.
  write_file(root_ + "/new.txt", "new\n");
  const std::string change = changes_[0];
  const std::string run = ok({"run", "start", "--change", change, "--actor", actor_, "--base-checkpoint", base_,
                              "--idempotency-key", "r"},
                             "run.start")["run_id"];
  const std::string result =
      ok({"checkpoint", "create", "--parent", base_, "--idempotency-key", "result"}, "checkpoint.create")["checkpoint_id"];
  // Ties the result Checkpoint to the Run; the path query further down names only the Run and must
  // answer with this Checkpoint.
  ok({"run", "complete", run, "--checkpoint", result, "--candidate", "--idempotency-key", "done"}, "run.complete");

  // Both filters apply together: of the Events recorded so far, only the start of this Run may
  // match. The id is spliced into the JSON unescaped.
  const json events = select(R"({"language":"quorl.selector","version":2,"at":{"kind":"current"},
      "select":{"kind":"event","run_ids":[")" + run + R"("],"event_types":["run_started"]},"relations":[]})",
                             "10");
  ASSERT_EQ(events["items"].size(), 1u);
  const json& body = events["items"][0]["record"]["record"];
  EXPECT_EQ(events["items"][0]["record"]["entity"], "event");
  EXPECT_EQ(body["event_type"], "run_started");
  EXPECT_EQ(body["run_id"], run);
  EXPECT_EQ(body["change_id"], change);
  EXPECT_EQ(body["parents"]["total"], 1);
  EXPECT_EQ(body["parents"]["truncated"], false);
  EXPECT_TRUE(body["payload"].is_object());
  EXPECT_EQ(events["items"][0]["field_classifications"], json::array());

  // The path travels as base64 bytes, and the Run view supplies both sides of the comparison: the
  // Run's base as basis and its completed Checkpoint as the state shown.
  const std::string path_of_run = R"({"language":"quorl.selector","version":2,"at":{"kind":"current"},
      "select":{"kind":"path","path":{"bytes_base64":"bmV3LnR4dA=="},"view":{"kind":"run","run_id":")" + run + R"("}},"relations":[]})";
  const json added = select(path_of_run, "1");
  ASSERT_EQ(added["items"].size(), 1u);
  EXPECT_TRUE(added.contains("history_validation"));
  EXPECT_EQ(added["bounds"]["maximum_history_events"], 1000000);
  EXPECT_EQ(added["bounds"]["maximum_causal_tips"], 1536);
  const json& path = added["items"][0]["record"]["record"];
  EXPECT_EQ(path["state"], "added");
  EXPECT_EQ(path["path"], ascii_path_json("new.txt"));
  EXPECT_EQ(path["basis_checkpoint_id"], base_);
  EXPECT_EQ(path["checkpoint_id"], result);
  EXPECT_EQ(path["change"]["change"], "added");
  // A path has no id of its own, so its entity is the pair of Checkpoint and path.
  EXPECT_EQ(added["items"][0]["entity"],
            (json{{"entity", "path"}, {"value", {{"checkpoint_id", result}, {"path", ascii_path_json("new.txt")}}}}));

  // Looks at one Checkpoint with no Run behind it. With nothing to compare against, the state is
  // "present" rather than "added", and the change, basis and supporting Event are null.
  const json alone = select(R"({"language":"quorl.selector","version":1,"at":{"kind":"current"},
      "select":{"kind":"path","path":{"bytes_base64":"bWFpbi5j"},"view":{"kind":"at","checkpoint_id":")" + base_ + R"("}},"relations":[]})",
                            "1");
  const json& read_alone = alone["items"][0]["record"]["record"];
  EXPECT_EQ(read_alone["state"], "present");
  EXPECT_TRUE(read_alone["change"].is_null());
  EXPECT_TRUE(read_alone["basis_checkpoint_id"].is_null());
  EXPECT_TRUE(read_alone["supporting_event_id"].is_null());
}

// The pages of one chain, computed in this process from its cursor text.
std::string page_in_process(const std::string& root, const std::string& cursor) {
  // Each failure below is returned as plain message text. The callers parse the answer as JSON, so
  // an error makes the test fail there instead of passing as a page.
  const auto repo = repository::Repository::open_root(root);
  if (!repo) return repo.error().message();
  const auto parsed = selector::parse_selector(kChanges);
  if (!parsed) return parsed.error().message();
  // The limit of 2 must equal the one used in QuerySelectRace::SetUp, or the items would not line
  // up with the stored pages. The cursor is filled in once it has been decoded against the same
  // selector.
  agent_query::AgentQueryRequest request{parsed->selector, std::nullopt, std::nullopt, 2};
  auto decoded = selector::decode_cursor(cursor, parsed->selector);
  if (!decoded) return decoded.error().message();
  request.cursor = std::move(*decoded);
  const auto result = agent_query::query_agents(*repo, std::move(request));
  if (!result) return std::string(result.error().code()) + ": " + result.error().message();
  // This is the bare document, without the `ok` and `data` envelope that the command prints, so
  // callers hand it to expect_page directly.
  return agent_query_document_json(*result)->dump();
}

// Reads the whole chain once while nothing else runs and keeps the answers as the expected result
// for the concurrent reads.
class QuerySelectRace : public QuerySelectCommand {
 protected:
  void SetUp() override {
    QuerySelectCommand::SetUp();
    const json first = select(kChanges, "2");
    snapshot_ = first["snapshot"];
    cursors_.push_back(first["page"]["next_cursor"]);
    // The first page only supplies the snapshot and first cursor; its items are not kept. The null
    // cursor of the last page is not stored either, so cursors_[i] always leads to pages_[i]. With
    // seven Changes that gives three pages, of 2, 2 and 1 items.
    for (json page = first; !page["page"]["next_cursor"].is_null();) {
      page = select(kChanges, "2", page["page"]["next_cursor"]);
      pages_.push_back(page["items"]);
      if (!page["page"]["next_cursor"].is_null()) cursors_.push_back(page["page"]["next_cursor"]);
    }
    // A fatal failure in SetUp keeps the test body from running, so the tests can index cursors_
    // and pages_ up to 2.
    ASSERT_EQ(pages_.size(), 3u);
  }
  // Whether `doc` is page `i` of the chain, at its snapshot.
  void expect_page(const json& doc, std::size_t i) const {
    EXPECT_EQ(doc["snapshot"], snapshot_) << i;
    EXPECT_EQ(doc["items"], pages_[i]) << i;
  }

  json snapshot_;
  std::vector<std::string> cursors_;
  std::vector<json> pages_;
};

TEST_F(QuerySelectRace, APageHeldInsideItsLockAnswersItsSnapshotWhileAWriterWaits) {
  HeldChild page({{ReadStep::OpenDir, named("event"), 1}}, [&] { return page_in_process(root_, cursors_[1]); });
  // Without this check the test could pass with no overlap between the page and the writer.
  ASSERT_TRUE(page.wait_held());
  HeldChild writer({}, [&] { return create_change("while held"); });
  // The page has to be released before the writer is waited for, since the writer may be blocked
  // until the page lets go of its lock.
  page.release();
  expect_page(json::parse(page.finish()), 1);
  EXPECT_EQ(writer.finish().substr(0, 7), "change:");
}

TEST_F(QuerySelectRace, APageHeldBeforeItsLockAnswersItsSnapshotAfterTheWrite) {
  // Uses the last cursor, whose page holds one item under a limit of 2. There is room for one
  // more, so a Change leaking in from after the snapshot would be visible.
  HeldChild page({{ReadStep::OpenDir, named(".quorl"), 1}}, [&] { return page_in_process(root_, cursors_[2]); });
  ASSERT_TRUE(page.wait_held());
  // Runs to completion while the page is held, so the new Change is already recorded when the page
  // goes on to read history.
  create_change("before the lock");
  page.release();
  expect_page(json::parse(page.finish()), 2);
}

// Ten processes page the chain while another records Changes: every page
// each one reads is the chain's, at its snapshot.
TEST_F(QuerySelectRace, TenReadersOfOneChainWhileAWriterRecords) {
  // Index 0 is the writer and 1 to 10 are readers. Each reports back as text, which is checked
  // after the race.
  const std::vector<std::string> answers = quorl::test::race(11, [&](int i) {
    std::string out;
    if (i == 0) {
      for (int n = 0; n < 4; ++n) out += create_change("w" + std::to_string(n)).substr(0, 7);
      return out;
    }
    for (std::size_t c = 0; c < cursors_.size(); ++c) {
      const auto r = qz({"query", "select", "--selector", kChanges, "--limit", "2", "--cursor", cursors_[c]},
                        std::nullopt, root_);
      out += r.out;
      // This marker is not valid JSON, so a failed command cannot go unnoticed when the lines are
      // parsed below.
      if (r.exit_status != 0) out += "[exit " + std::to_string(r.exit_status) + "]\n";
    }
    return out;
  });
  ASSERT_EQ(answers.size(), 11u);
  EXPECT_EQ(answers[0], "change:change:change:change:");
  for (int i = 1; i < 11; ++i) {
    std::istringstream lines(answers[i]);
    std::string line;
    std::size_t page = 0;
    while (std::getline(lines, line)) {
      const json envelope = json::parse(line);
      ASSERT_EQ(envelope["ok"], true) << line;
      expect_page(envelope["data"], page++);
    }
    // Catches a reader that printed too few lines, which the loop above would accept silently.
    EXPECT_EQ(page, cursors_.size()) << i;
  }
}

}  // namespace query_select_test
}  // namespace
}  // namespace quorl::cli::command_test
