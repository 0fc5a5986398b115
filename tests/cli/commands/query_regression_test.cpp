// `qz query regression` end to end over a canonical `main` of four
// acceptances made by the program: the whole projection document and its
// human line through a search to its boundary, observations read in order
// (a malformed one among valid ones ends the command), null Evidence taken
// as none, usage errors, and a damaged Event met by the load. Then over a
// `main` of legacy acceptances around one selection, written straight into
// history, which the search walks alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent_query/agent_query_lab.hpp"
#include "cli/commands/command_fixture.hpp"
#include "evidence/evidence.hpp"
#include "id/typed_id.hpp"
#include "regression/projection.hpp"
#include "regression/regression_lab.hpp"
#include "repository/repository.hpp"

namespace quorl::cli::command_test {
namespace {
namespace query_regression_test {

// Builds one line of four accepted changes through the program itself. The helpers turn an index
// from 0 to 3 into command words or expected JSON, so a test speaks of acceptances by their place
// in history and does not handle ids.
class QueryRegressionCommand : public RepositoryCommandTest {
 protected:
  void SetUp() override {
    RepositoryCommandTest::SetUp();
    actor_ = ok({"actor", "register", "--type", "agent", "--name", "bot", "--idempotency-key", "a"}, "actor.register")
        ["actor_id"];
    // This Checkpoint is only the base of the first run and the parent of the first result. It has
    // no acceptance, so it is not one of the four revisions searched.
    std::string base = ok({"checkpoint", "create", "--idempotency-key", "base"}, "checkpoint.create")["checkpoint_id"];
    // A round goes from change to run, result, Evidence and acceptance. Each command takes ids
    // printed by earlier ones, so their order is fixed.
    for (int i = 0; i < 4; ++i) {
      // The round number goes into the idempotency keys, so no round repeats the key of another.
      const std::string n = std::to_string(i);
      const std::string change = ok({"change", "create", "--actor", actor_, "--intent", "c" + n,
                                     "--idempotency-key", "c" + n},
                                    "change.create")["change_id"];
      const std::string run = ok({"run", "start", "--change", change, "--actor", actor_, "--base-checkpoint", base,
                                  "--idempotency-key", "r" + n},
                                 "run.start")["run_id"];
      // Different text in each round gives each result Checkpoint contents of its own, in line
      // with the expected count of 0 for equivalent_checkpoint_revisions.
      write_file(root_ + "/state.txt", "state " + n + "\n");
      const std::string result = ok({"checkpoint", "create", "--parent", base, "--idempotency-key", "result" + n},
                                    "checkpoint.create")["checkpoint_id"];
      // The run has to end with its result given as a candidate, because the acceptance below
      // names this run with --candidate.
      ok({"run", "complete", run, "--checkpoint", result, "--candidate", "--idempotency-key", "done" + n},
         "run.complete");
      // The log is only something to attach. Its text is the same in each round, and the recorded
      // result comes from --result.
      write_file(dir() + "/log" + n, "pass\n");
      // Rounds 0 and 1 record a pass, rounds 2 and 3 a fail. The tests rely on this split:
      // evidence_[1] backs a passing observation, and evidence_[2] contradicts one.
      evidence_.push_back(ok({"evidence", "attach", "--actor", actor_, "--run", run, "--checkpoint", result, "--type",
                              "test", "--result", i < 2 ? "pass" : "fail", "--artifact", dir() + "/log" + n,
                              "--idempotency-key", "e" + n},
                             "evidence.attach")["evidence"]["evidence_id"]
                              .get<std::string>());
      // The operation id of an acceptance serves as the id of its Event: it is what --good-event
      // and --bad-event take and what the document gives as acceptance_event_id.
      accepted_.push_back(ok({"change", "accept", change, "--candidate", run, "--actor", actor_,
                              "--evaluated-candidate", run, "--criterion", "tests-pass", "--used-evidence",
                              evidence_.back(), "--rationales-not-recorded", "--idempotency-key", "accept" + n},
                             "change.accept")["operation_id"]
                              .get<std::string>());
      targets_.push_back(result);
      // The next round starts from this result, which puts the four in one straight line. Without
      // this step each round would branch off the first base.
      base = result;
    }
  }

  // The defaults span the whole chain, with 0 as good and 3 as bad. The indexes are not checked
  // and must stay below 4. Observations keep the order given, which decides which malformed one is
  // reported.
  std::vector<std::string> search(std::vector<std::string> observations, std::size_t good = 0,
                                  std::size_t bad = 3) const {
    std::vector<std::string> words{"query", "regression", "--good-event", accepted_[good], "--bad-event",
                                   accepted_[bad]};
    // The list is taken by value, so its strings can be moved out. Each observation gets an option
    // of its own.
    for (std::string& o : observations) words.insert(words.end(), {"--observation", std::move(o)});
    return words;
  }
  // The JSON is put together as text without escaping, so the outcome and the Evidence id must
  // hold nothing that needs it. As a plain string it can also be altered by a test, as the
  // unknown-key case does.
  std::string observation(std::size_t i, const std::string& outcome, const std::string& evidence = "") const {
    std::string text = R"({"acceptance_event_id": ")" + accepted_[i] + R"(", "outcome": ")" + outcome + "\"";
    // The word null writes a JSON null, an empty string leaves the key out, and other text is
    // written as a quoted id.
    if (evidence == "null") text += R"(, "evidence_id": null)";
    else if (!evidence.empty()) text += R"(, "evidence_id": ")" + evidence + "\"";
    return text + "}";
  }
  json revision(std::size_t i) const { return {{"acceptance_event_id", accepted_[i]}, {"checkpoint_id", targets_[i]}}; }
  // Works out the expected digest with the library's own function. A match shows that the command
  // used the same segment and the same observations; it does not pin the digest to a fixed value.
  std::string digest(const std::vector<regression::NormalizedRegressionObservation>& observations) const {
    std::vector<regression::RegressionRevision> segment;
    // The segment takes in all four acceptances, oldest first, so the result fits only searches
    // over the default bounds.
    for (std::size_t i = 0; i < accepted_.size(); ++i)
      segment.push_back({id::ObjectId::parse(accepted_[i]).value(), id::ObjectId::parse(targets_[i]).value()});
    return regression::regression_state_digest(segment, observations);
  }
  // Counts the Event objects on disk for comparison with history_events_loaded, so that no fixed
  // number has to follow the steps of SetUp.
  std::uint64_t events() const {
    std::uint64_t count = 0;
    // Events lie in files one level down, in shard directories, so the entries of each shard are
    // counted and summed. The default-constructed iterator marks the end of a listing.
    for (const auto& shard : fs::directory_iterator(root_ + "/.quorl/objects/event/v1/b3"))
      count += static_cast<std::uint64_t>(std::distance(fs::directory_iterator(shard), fs::directory_iterator()));
    return count;
  }

  std::string actor_;
  // Filled in history order, one entry a round, together with targets_ and evidence_: the same
  // index in all three belongs to the same acceptance.
  std::vector<std::string> accepted_;
  std::vector<std::string> targets_;
  std::vector<std::string> evidence_;
};

TEST_F(QueryRegressionCommand, PrintsTheProjectionDocumentStepByStep) {
  // With only the bounds known, 1 and 2 are untested. The search asks for 1, the middle of 0 and 3
  // rounded down.
  const json first = ok(search({}), "query.regression");
  // events() runs after the search, yet gives the number the search loaded, because the search
  // adds no Event. The whole document is compared, so an unexpected field fails too.
  const json expected = {
      {"algorithm", "canonical_bisect_v1"},
      {"authority", "derived"},
      {"bad", revision(3)},
      {"boundary", nullptr},
      {"counterexample", nullptr},
      {"counts",
       {{"equivalent_checkpoint_revisions", 0},
        {"history_events_loaded", events()},
        {"provided_observations", 0},
        {"remaining_untested", 2},
        {"revisions", 4},
        {"skipped_or_inconclusive", 0}}},
      {"document_kind", "quorl.regression_search"},
      {"executes_tests", false},
      {"good", revision(0)},
      {"limits", {{"maximum_acceptances", 100000}, {"maximum_history_events", 100000}, {"maximum_observations", 4096}}},
      {"next", {{"acceptance_event_id", accepted_[1]}, {"checkpoint_id", targets_[1]}, {"materialization_required", true}}},
      {"observations", json::array()},
      {"projection_version", 1},
      {"reason", nullptr},
      {"state", "awaiting_result"},
      {"state_digest", digest({})},
      {"version", 1},
      {"writes_performed", false},
  };
  EXPECT_EQ(first, expected);
  // The human line carries the document's digest but spells the state differently: AwaitingResult
  // for awaiting_result.
  EXPECT_EQ(human(search({})), "AwaitingResult: " + digest({}));

  // A pass at 1 (with its Evidence), then a fail at 2 (without): the boundary.
  const json second = ok(search({observation(1, "pass", evidence_[1])}), "query.regression");
  // The pass at 1 makes it the new lower bound. Only 2 lies between it and the failing 3, so 2 is
  // next.
  EXPECT_EQ(second["next"]["acceptance_event_id"], accepted_[2]);
  // The Evidence id is kept in the record and gives the observation the attested authority;
  // without Evidence it would be provided_non_authoritative.
  EXPECT_EQ(second["observations"],
            json::array({{{"acceptance_event_id", accepted_[1]},
                          {"authority", "evidence_attachment_actor_attested"},
                          {"checkpoint_id", targets_[1]},
                          {"evidence_id", evidence_[1]},
                          {"outcome", "pass"}}}));
  // The later acceptance is given first here. The document lists them in history order all the
  // same, which is why acceptance 2 is looked for at index 1 below.
  const std::vector<std::string> last{observation(2, "fail", "null"), observation(1, "pass", evidence_[1])};
  const json third = ok(search(last), "query.regression");
  // 1 passes, 2 fails and nothing lies between them, so the search is over and has no next
  // revision to offer.
  EXPECT_EQ(third["state"], "boundary_found");
  EXPECT_EQ(third["next"], nullptr);
  EXPECT_EQ(third["boundary"], (json{{"first_failing", revision(2)}, {"last_passing", revision(1)}}));
  // A JSON null for the Evidence counts as none: the observation is accepted, with the lower
  // authority and a null evidence_id.
  EXPECT_EQ(third["observations"][1],
            (json{{"acceptance_event_id", accepted_[2]},
                  {"authority", "provided_non_authoritative"},
                  {"checkpoint_id", targets_[2]},
                  {"evidence_id", nullptr},
                  {"outcome", "fail"}}));
  EXPECT_EQ(third["counts"]["provided_observations"], 2);
  // The observations are listed as the document lists them, 1 before 2, and not as they stood on
  // the command line. The one without Evidence has nullopt and the lower authority, to agree with
  // its record above.
  const std::string boundary_digest = digest(
      {{id::ObjectId::parse(accepted_[1]).value(), id::ObjectId::parse(targets_[1]).value(),
        regression::RegressionObservationOutcome::Pass, evidence::EvidenceId::parse(evidence_[1]).value(),
        regression::RegressionObservationAuthority::EvidenceAttachmentActorAttested},
       {id::ObjectId::parse(accepted_[2]).value(), id::ObjectId::parse(targets_[2]).value(),
        regression::RegressionObservationOutcome::Fail, std::nullopt,
        regression::RegressionObservationAuthority::ProvidedNonAuthoritative}});
  EXPECT_EQ(third["state_digest"], boundary_digest);
  EXPECT_EQ(human(search(last)), "BoundaryFound: " + boundary_digest);
}

TEST_F(QueryRegressionCommand, FailuresOfObservationsAndOfTheSearch) {
  // A valid observation that stands beside the malformed ones, so that an error can only come from
  // the other words.
  const std::string good = observation(1, "pass");
  // In the first row "[]" is valid JSON but no object; the error is about it, and "not json" after
  // it is not reported. In the second, the insert at position 1 puts the extra key right behind
  // the opening brace, so the text stays valid JSON. evidence_[2] was attached as a fail and
  // cannot back a pass. The last row swaps the bounds, so the good Event 3 comes after the bad
  // Event 0.
  struct Case {
    std::string name;
    std::vector<std::string> words;
    std::string code;
    std::string message;
  } cases[] = {
      {"the second of three observations malformed", search({good, "[]", "not json"}), "INVALID_ARGUMENT",
       "invalid argument: regression observation must be a JSON object"},
      {"an unknown key", search({good, observation(2, "fail").insert(1, R"("note": 1, )")}), "INVALID_ARGUMENT",
       "invalid argument: unknown regression observation field `note`"},
      // Observations are read before history: this one would fit the segment.
      {"not JSON", search({"{", good}), "INVALID_ARGUMENT",
       "invalid argument: invalid regression observation JSON: EOF while parsing an object at line 1 column 1"},
      {"Evidence of another result", search({observation(2, "pass", evidence_[2])}), "INVALID_ARGUMENT",
       "invalid argument: regression Evidence " + evidence_[2] + " result fail does not match observation outcome "
       "pass for acceptance Event " + accepted_[2]},
      {"bad before good", search({}, 3, 0), "INVALID_ARGUMENT",
       "invalid argument: regression good Event " + accepted_[3] + " is not an ancestor of bad Event " + accepted_[0]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json error = failure_error(run(c.words), "query.regression");
    // value() with a default turns an absent key into an empty string, so the check fails as a
    // plain mismatch under the row's name.
    EXPECT_EQ(error.value("code", ""), c.code);
    EXPECT_EQ(error.value("message", ""), c.message);
  }
}

TEST_F(QueryRegressionCommand, UsageErrors) {
  // Both bounds are required, a bound may not be repeated, and --observation needs a value.
  // targets_[0] is a well-formed id but names a Checkpoint, so it is refused where an Event id is
  // due. The last row has one bare word too many.
  const std::vector<std::vector<std::string>> refused = {
      {"query", "regression", "--good-event", accepted_[0]},
      {"query", "regression", "--bad-event", accepted_[3]},
      {"query", "regression", "--good-event", targets_[0], "--bad-event", accepted_[3]},
      {"query", "regression", "--good-event", accepted_[0], "--bad-event", accepted_[3], "--good-event", accepted_[1]},
      {"query", "regression", "--good-event", accepted_[0], "--bad-event", accepted_[3], "--observation"},
      {"query", "regression", "--good-event", accepted_[0], "--bad-event", accepted_[3], accepted_[1]},
  };
  for (const auto& words : refused) {
    const test::ProcessResult r = run(words);
    EXPECT_EQ(r.exit_status, 2) << joined(words) << "\n" << r.out << r.err;
    // The output is searched as text and not parsed, so this shows only that the code was printed
    // to standard output.
    EXPECT_NE(r.out.find("CLI_USAGE"), std::string::npos) << r.out;
  }
}

// A search, answered or refused, leaves the control directory as it was:
// every name, size and modification time.
TEST_F(QueryRegressionCommand, WritesNothing) {
  const auto listing = [&] {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root_ + "/.quorl")) {
      // The time is needed because a file rewritten with the same bytes would keep its name and
      // size.
      const auto since = entry.last_write_time().time_since_epoch().count();
      // Only regular files are asked for a size; other entries get a fixed word in its place.
      entries.push_back(entry.path().string() + " " +
                        (entry.is_regular_file() ? std::to_string(entry.file_size()) : std::string("dir")) + " " +
                        std::to_string(since));
    }
    // Directory iteration has no set order, so without sorting two listings of an unchanged
    // directory could differ.
    std::sort(entries.begin(), entries.end());
    return entries;
  };
  // Taken after SetUp, so the writes that built the history belong to the starting state.
  const std::vector<std::string> before = listing();
  ok(search({observation(1, "pass")}), "query.regression");
  // Acceptance 0 is the good bound, so a fail reported there contradicts it and the search is
  // refused. The one comparison after this covers both the answered and the refused run.
  failure_error(run(search({observation(0, "fail")})), "query.regression");
  EXPECT_EQ(listing(), before);
}

// An acceptance Event cut short, or replaced by an object of another kind:
// the store's own error, and no document.
TEST_F(QueryRegressionCommand, ADamagedEventGivesTheStoresError) {
  using agent_query::test::Damage;
  const repository::Repository repo = repository::Repository::open_root(root_).value();
  // This acceptance lies between the bounds and is not named on the command line, so the command
  // meets the damage only through the history it loads.
  const id::ObjectId victim = id::ObjectId::parse(accepted_[2]).value();
  // A Checkpoint, so that its bytes are those of another kind of object than the Event they
  // replace.
  const id::ObjectId donor = id::ObjectId::parse(targets_[0]).value();
  const std::string path = repo.objects.object_path(victim);
  for (const Damage damage : {Damage::OtherKind, Damage::Truncated}) {
    agent_query::test::damage_object(repo, victim, damage, donor);
    // Put in place through its directory, as a file is replaced: a file
    // rewritten in place, its directory untouched, is one an ordinary load
    // that starts from the replay checkpoint may not see (its damage
    // contract), and the writes of this history keep one.
    fs::copy_file(path, path + ".damaged");
    fs::rename(path + ".damaged", path);
    // The expected error is read from the store after the damage is done, so neither kind of
    // damage needs its code or message written out here.
    const auto expected = repo.objects.read(victim);
    // A read that succeeded would hold no error to compare with, so the test stops here in that
    // case.
    ASSERT_FALSE(expected);
    const json error = failure_error(run(search({})), "query.regression");
    EXPECT_EQ(error.value("code", ""), expected.error().code());
    EXPECT_EQ(error.value("message", ""), expected.error().message());
  }
}

// Five acceptances written straight into history: the third a selection,
// every other one a legacy acceptance (ChangeAccepted), as older
// repositories hold them. The command searches them as one `main`: each
// legacy acceptance is a revision with its target Checkpoint, a bound, a
// boundary side, and takes Evidence of its Run.
class QueryRegressionLegacyCommand : public CommandTest {
 protected:
  // The same pair as in the first fixture, but chain_ holds typed ids, which have to be turned
  // into text for the JSON.
  json revision(std::size_t i) const {
    return {{"acceptance_event_id", chain_.accepted[i].to_string()}, {"checkpoint_id", chain_.targets[i].to_string()}};
  }
  // Leaves evidence_id out when no Evidence is given. There is no form for a JSON null here,
  // unlike in the first fixture.
  std::string observation(std::size_t i, const std::string& outcome, const std::string& evidence = "") const {
    std::string text =
        R"({"acceptance_event_id": ")" + chain_.accepted[i].to_string() + R"(", "outcome": ")" + outcome + "\"";
    if (!evidence.empty()) text += R"(, "evidence_id": ")" + evidence + "\"";
    return text + "}";
  }
  // Returns the raw result, so the caller chooses whether to read it as a success or a failure.
  // The chain's repository root is passed along because this fixture has no root_ set up by
  // RepositoryCommandTest. Both bounds have to be named, since the table below varies them.
  test::ProcessResult search(std::size_t good, std::size_t bad, std::vector<std::string> observations) const {
    std::vector<std::string> words{"query",         "regression", "--good-event", chain_.accepted[good].to_string(),
                                   "--bad-event", chain_.accepted[bad].to_string()};
    for (std::string& o : observations) words.insert(words.end(), {"--observation", std::move(o)});
    return qz(words, std::nullopt, chain_.repo().root);
  }

  // Indexes run from 0 to 4, with the selection at 2. Each test gets a chain of its own, so
  // Evidence attached in one does not show in another.
  regression::test::Chain chain_{5};
};

TEST_F(QueryRegressionLegacyCommand, SearchesLegacyAcceptancesLikeSelections) {
  // Attached as a pass to acceptance 1, a legacy one. The same Evidence backs a pass in the table
  // and is refused for a fail at the end.
  const std::string evidence = chain_.attach_evidence(1, "pass").to_string();
  // Counted after the Evidence is attached, because the searches below run over the history as it
  // stands then.
  const std::uint64_t events = chain_.lab.events().size();
  // An empty next or boundary means that the document must hold null there. The boundary pair is
  // the last passing index, then the first failing one. From 0 to 4 three are untested and 2 is
  // asked for; a pass at 2 leaves only 3, a fail at 2 leaves only 1. Bounds 3 and 4 are
  // neighbours, so the boundary is found without any observation.
  struct Case {
    std::string name;
    std::size_t good;
    std::size_t bad;
    std::vector<std::string> observations;
    std::string state;
    std::optional<std::size_t> next;
    std::optional<std::pair<std::size_t, std::size_t>> boundary;
    std::uint64_t remaining;
  } cases[] = {
      {"legacy endpoints, the selection in the middle", 0, 4, {}, "awaiting_result", 2, {}, 3},
      {"a pass at the selection leads to a legacy one", 0, 4, {observation(2, "pass")}, "awaiting_result", 3, {}, 1},
      {"a fail at the selection leads to a legacy one", 0, 4, {observation(2, "fail")}, "awaiting_result", 1, {}, 1},
      {"the selection passing, the legacy one after failing", 0, 4,
       {observation(3, "fail"), observation(2, "pass")}, "boundary_found", {}, {{2, 3}}, 0},
      {"a legacy pass with its Evidence, the selection failing", 0, 4,
       {observation(1, "pass", evidence), observation(2, "fail")}, "boundary_found", {}, {{1, 2}}, 0},
      {"legacy acceptances alone", 3, 4, {}, "boundary_found", {}, {{3, 4}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json data = success_data(search(c.good, c.bad, c.observations), "query.regression");
    EXPECT_EQ(data["state"], c.state);
    EXPECT_EQ(data["good"], revision(c.good));
    EXPECT_EQ(data["bad"], revision(c.bad));
    // Both branches check the field, so a next revision offered after the boundary is found fails
    // the row as surely as a wrong one.
    if (c.next) {
      EXPECT_EQ(data["next"], (json{{"acceptance_event_id", chain_.accepted[*c.next].to_string()},
                                    {"checkpoint_id", chain_.targets[*c.next].to_string()},
                                    {"materialization_required", true}}));
    } else {
      EXPECT_EQ(data["next"], nullptr);
    }
    if (c.boundary) {
      EXPECT_EQ(data["boundary"],
                (json{{"first_failing", revision(c.boundary->second)}, {"last_passing", revision(c.boundary->first)}}));
    } else {
      EXPECT_EQ(data["boundary"], nullptr);
    }
    // Both bounds count as revisions: 0 to 4 makes 5, and 3 to 4 makes 2.
    EXPECT_EQ(data["counts"]["revisions"], c.bad - c.good + 1);
    EXPECT_EQ(data["counts"]["remaining_untested"], c.remaining);
    EXPECT_EQ(data["counts"]["provided_observations"], c.observations.size());
    // The number stays the same in every row, even for the search from 3 to 4: the whole history
    // is loaded, whatever the bounds.
    EXPECT_EQ(data["counts"]["history_events_loaded"], events);
  }

  // Evidence of a legacy acceptance's Run is checked and carried as such.
  const json attested = success_data(search(0, 4, {observation(1, "pass", evidence)}), "query.regression");
  // Comparing the whole array also shows that one observation on the command line gives one
  // record, with the legacy acceptance's own target as its Checkpoint.
  EXPECT_EQ(attested["observations"], json::array({{{"acceptance_event_id", chain_.accepted[1].to_string()},
                                                     {"authority", "evidence_attachment_actor_attested"},
                                                     {"checkpoint_id", chain_.targets[1].to_string()},
                                                     {"evidence_id", evidence},
                                                     {"outcome", "pass"}}}));
  // The same Evidence given with the opposite outcome is refused, so its recorded result is
  // compared for a legacy acceptance as well and not just copied into the answer.
  const json refused = failure_error(search(0, 4, {observation(1, "fail", evidence)}), "query.regression");
  EXPECT_EQ(refused["code"], "INVALID_ARGUMENT");
  EXPECT_EQ(refused["message"], "invalid argument: regression Evidence " + evidence +
                                    " result pass does not match observation outcome fail for acceptance Event " +
                                    chain_.accepted[1].to_string());
}

}  // namespace query_regression_test
}  // namespace
}  // namespace quorl::cli::command_test
