// `qz query current-origin` over a road of accepted transitions made by the
// program itself (init, Runs, Candidates, acceptances): the whole document
// for a range changed by the latest transition, one carried back through an
// unchanged transition and a transition that left the path alone, and one
// no transition changed; the alternatives under a limit; every usage
// refusal; and damaged objects of a transition, which fail the command with
// the store's own error and print no document.
//
// The road, on f.txt ("a\nb\nc\n" at the base):
//   T1  rewrites line 3 ("C")                      first acceptance
//   T2  rewrites main.c only
//   T3  rewrites line 2 ("B"); two other attempts at its Change: one failed
//       without a result, one completed as a Candidate holding "X" there.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "agent_query/load.hpp"
#include "checkpoint/tree/tree_read.hpp"
#include "cli/commands/command_fixture.hpp"
#include "id/id.hpp"
#include "ledger/load/replay_checkpoint.hpp"
#include "repository/repository.hpp"

namespace quorl::cli::command_test {
namespace {
namespace query_current_origin_test {

const std::string kBase = "a\nb\nc\n";
// T2 does not touch f.txt, so this is also its content in `k2_`, the base from which the attempts
// at the third Change start.
const std::string kT1 = "a\nb\nC\n";
const std::string kT3 = "a\nB\nC\n";
// Differs from `kT3` in the second line alone, which is what lets the tests tell the rejected
// attempt from the accepted one over bytes 2:4.
const std::string kRejected = "a\nX\nC\n";

// The decision as the document embeds it: the keys of `selection show`, the
// mutation as the envelope itself.
json embedded_decision(json shown) {
  // The argument is taken by value, so the caller's document keeps the form `selection show`
  // printed.
  shown["mutation"] = envelope_form_mutation(shown["mutation"]);
  return shown;
}

// Hashes the content directly and never looks in the store, so an expected identity does not
// depend on what the program has stored.
std::string blob_id(const std::string& content) {
  return id::ObjectId::for_payload(id::ObjectKind::Blob, content).to_string();
}

// The Candidate as a query projects it: its Evidence IDs as a bounded
// collection (none of these Candidates holds more than 32).
json candidate_projection(json candidate) {
  // Copied out first because the next statement replaces the array with an object. Two IDs, for
  // example, become `items` of two with `returned` 2, `total` 2 and `truncated` false.
  const json ids = candidate["evidence_ids"];
  candidate["evidence_ids"] = {{"items", ids}, {"returned", ids.size()}, {"total", ids.size()}, {"truncated", false}};
  return candidate;
}

// Describes f.txt as one side of a path change. `executable` is fixed at false, so this fits only
// files written without the execute bit.
json file_state(const std::string& content) {
  return {{"executable", false}, {"kind", "file"}, {"object_id", blob_id(content)}};
}

// Holds the road and the IDs the tests ask about. The helpers run the real commands and return the
// one ID a later step needs, so the history is built as a user would build it.
class QueryCurrentOriginCommand : public RepositoryCommandTest {
 protected:
  // The order of the steps is the history: each Run starts from the Checkpoint that is `main` at
  // that moment, and each capture takes whatever the working tree holds then. Moving a
  // `write_file` past its `complete` would put the content in the wrong Checkpoint.
  void SetUp() override {
    RepositoryCommandTest::SetUp();
    fs::remove(root_ + "/QUORL.md");
    write_file(root_ + "/f.txt", kBase);
    actor_ = ok({"actor", "register", "--type", "agent", "--name", "bot", "--idempotency-key", "a"}, "actor.register")
        ["actor_id"];
    // The empty parent makes this a root Checkpoint. It is taken before any acceptance, so it is
    // the base of the first Run and never a `main`.
    base_ = checkpoint("base", "");

    // T1 has no earlier `main` to compare with. Its before side is therefore the base of its Run,
    // which the document reports as `initial_run_base`.
    c1_ = change("c1");
    r1_ = start(c1_, base_, "r1");
    write_file(root_ + "/f.txt", kT1);
    k1_ = complete(r1_, base_, "r1");
    acceptance1_ = accept(c1_, r1_, "accept1", {});

    c2_ = change("c2");
    r2_ = start(c2_, k1_, "r2");
    // Only main.c changes here, so f.txt has the same Blob in `k1_` and `k2_`. The walk back has
    // to pass this transition without projecting it.
    write_file(root_ + "/main.c", "int main() { return 0; }\n");
    k2_ = complete(r2_, k1_, "r2");
    // The operation ID is dropped because no test asks for this decision.
    accept(c2_, r2_, "accept2", {});

    c3_ = change("c3");
    // Started from `k2_` like the other two attempts, but it ends without a result Checkpoint, so
    // there is nothing to project for it as an alternative.
    failed_ = start(c3_, k2_, "failed");
    ok({"run", "fail", failed_, "--reason", "gave up", "--idempotency-key", "failed-fail"}, "run.fail");
    other_ = start(c3_, k2_, "other");
    // Overwritten again before `r3_` is captured, so "X" is in `other_result_` and not in `k3_`.
    write_file(root_ + "/f.txt", kRejected);
    other_result_ = complete(other_, k2_, "other");
    r3_ = start(c3_, k2_, "r3");
    write_file(root_ + "/f.txt", kT3);
    k3_ = complete(r3_, k2_, "r3");
    // Written after `k3_` was captured, so the log is not part of the accepted Checkpoint.
    write_file(dir() + "/r3.log", "pass\n");
    // Attached before the acceptance, because that command cites the Evidence by its ID. It names
    // both the Run and its exact result Checkpoint, and is the one item expected under
    // `exact_result_evidence`.
    evidence_ = ok({"evidence", "attach", "--actor", actor_, "--run", r3_, "--checkpoint", k3_, "--type", "test",
                    "--result", "pass", "--artifact", dir() + "/r3.log", "--idempotency-key", "r3-evidence"},
                   "evidence.attach")["evidence"];
    // Spelled out because `accept` passes the flags saying that criteria and Evidence were not
    // recorded, while this decision records both, and two evaluated Candidates as well. The whole
    // answer is kept: tests use its `operation_id` and its `canonical_ref`.
    accepted3_ = ok({"change", "accept", c3_, "--candidate", r3_, "--actor", actor_, "--evaluated-candidate", r3_,
                     "--evaluated-candidate", other_, "--criterion", "tests-pass", "--used-evidence",
                     evidence_["evidence_id"], "--rationales-not-recorded", "--idempotency-key", "accept3"},
                    "change.accept");
  }

  // Captures the working tree as it is now. An empty `parent` leaves the option out instead of
  // passing an empty value.
  std::string checkpoint(const std::string& key, const std::string& parent) {
    std::vector<std::string> words{"checkpoint", "create", "--idempotency-key", key};
    if (!parent.empty()) words.insert(words.end(), {"--parent", parent});
    return ok(words, "checkpoint.create")["checkpoint_id"];
  }
  // The key serves as intent and idempotency key alike, so each Change needs a key of its own.
  std::string change(const std::string& key) {
    return ok({"change", "create", "--actor", actor_, "--intent", key, "--idempotency-key", key}, "change.create")
        ["change_id"];
  }
  // The suffix keeps this idempotency key apart from those `complete` makes from the same `key`:
  // "r1" gives "r1-start", "r1-result" and "r1-done".
  std::string start(const std::string& change, const std::string& base, const std::string& key) {
    return ok({"run", "start", "--change", change, "--actor", actor_, "--base-checkpoint", base, "--idempotency-key",
               key + "-start"},
              "run.start")["run_id"];
  }
  // Captures the working tree as the Run's result and completes it as a Candidate.
  std::string complete(const std::string& run, const std::string& base, const std::string& key) {
    // The base of the Run becomes the parent of its result, so callers must pass the same
    // Checkpoint they gave to `start`.
    const std::string result = checkpoint(key + "-result", base);
    ok({"run", "complete", run, "--checkpoint", result, "--candidate", "--idempotency-key", key + "-done"},
       "run.complete");
    return result;
  }
  // Returns the operation ID, which is what `selection show` takes to print the decision. The
  // Candidate accepted is also the only one evaluated.
  std::string accept(const std::string& change, const std::string& run, const std::string& key,
                     std::vector<std::string> extra) {
    std::vector<std::string> words{"change",     "accept", change,  "--candidate",           run,
                                   "--actor",    actor_,   "--evaluated-candidate", run, "--criteria-not-recorded",
                                   "--evidence-not-recorded", "--rationales-not-recorded", "--idempotency-key", key};
    words.insert(words.end(), extra.begin(), extra.end());
    return ok(words, "change.accept")["operation_id"];
  }

  // Only builds the words and runs nothing, so the same query can go to `ok`, `human`, `run` or
  // `qz`. Options in `extra` come last, which lets a case repeat or contradict the range option.
  std::vector<std::string> query(const std::string& range_option, const std::string& range,
                                 std::vector<std::string> extra = {}) const {
    std::vector<std::string> words{"query", "current-origin", "f.txt", range_option, range};
    words.insert(words.end(), extra.begin(), extra.end());
    return words;
  }

  // `query origin` of f.txt as its own command prints it, without the two
  // keys that make it a document of its own.
  json origin(const std::string& before, const std::string& at, const std::string& option,
              const std::string& range) const {
    // The remaining keys are the form in which the projection stands inside a current-origin
    // document, as `transition_origin` or as an alternative's `origin`.
    json doc = ok({"query", "origin", "f.txt", "--before", before, "--at", at, option, range}, "query.origin");
    doc.erase("document_kind");
    doc.erase("version");
    return doc;
  }

  // Every Event the history holds now.
  std::uint64_t events_now() const {
    // Counted through the library instead of being written as a number, so a change in how many
    // Events a command records does not break the expected usage. A failed load gives 0, which the
    // comparison with the usage then shows.
    const auto repo = repository::Repository::open_root(root_).value();
    const auto data = agent_query::load_agent_query_data(repo, std::nullopt, {});
    return data ? data->retained_event_count : 0;
  }

  // The digit is the transition: `c1_` is its Change, `r1_` the accepted Run and `k1_` that Run's
  // result Checkpoint. `failed_` and `other_` are the two Runs of `c3_` that were not accepted.
  std::string actor_, base_, c1_, r1_, k1_, acceptance1_, c2_, r2_, k2_, c3_, failed_, other_, other_result_, r3_,
      k3_;
  // `evidence_` is the attached item itself, without the rest of the command's answer;
  // `accepted3_` is the full data of the third acceptance.
  json evidence_, accepted3_;
};

// The usage counters a query charged for `origins`, the projections it ran.
json usage(std::uint64_t events, std::uint64_t transitions, const std::vector<json>& origins,
           std::uint64_t alternatives_considered, std::uint64_t alternatives_returned, std::uint64_t evidence,
           std::uint64_t candidate_evidence) {
  // Work is charged per projection, so the expected totals are sums over the `query origin`
  // documents. A projection that was run but not listed in `origins`, or listed but not run, shows
  // up in `origin_projections`.
  std::uint64_t entries = 0, bytes = 0, cells = 0, candidates = 0;
  for (const json& o : origins) {
    entries += o["usage"]["tree_entries_scanned"].get<std::uint64_t>();
    bytes += o["usage"]["source_bytes_scanned"].get<std::uint64_t>();
    cells += o["usage"]["comparison_cells"].get<std::uint64_t>();
    candidates += o["usage"]["candidates_returned"].get<std::uint64_t>();
  }
  // One number fills both the returned and the total count of Candidate Evidence IDs, which holds
  // only while no such list is truncated.
  return {{"alternatives_considered", alternatives_considered},
          {"alternatives_returned", alternatives_returned},
          {"candidate_evidence_ids_returned", candidate_evidence},
          {"candidate_evidence_ids_total", candidate_evidence},
          {"canonical_transitions_examined", transitions},
          {"comparison_cells", cells},
          {"evidence_returned", evidence},
          {"history_events_loaded", events},
          {"origin_candidates_returned", candidates},
          {"origin_projections", origins.size()},
          {"source_bytes_scanned", bytes},
          {"tree_entries_scanned", entries}};
}

// Compared as a whole, so a bound that is added, dropped or changed fails the tests.
// `maximum_alternatives` is also the largest value `--alternative-limit` accepts.
const json kBounds = {{"maximum_alternatives", 16},
                      {"maximum_candidate_evidence_ids", 32},
                      {"maximum_canonical_transitions", 4096},
                      {"maximum_causal_tips", 1024},
                      {"maximum_comparison_cells", 8000000},
                      {"maximum_evidence_per_result", 64},
                      {"maximum_history_events", 100000},
                      {"maximum_origin_candidates", 512},
                      {"maximum_origin_projections", 32},
                      {"maximum_selection_references", 1024},
                      {"maximum_source_bytes", 134217728},
                      {"maximum_total_evidence", 512},
                      {"maximum_tree_entries", 400000}};

// (field, authority, epistemic) of each claim label, in order.
std::vector<std::string> labels(const json& fields) {
  // Order is kept, so a comparison also fixes the sequence of the labels. The algorithm and the
  // supporting IDs of a classification are left out and are not checked through this function.
  std::vector<std::string> out;
  for (const json& f : fields)
    out.push_back(f["field"].get<std::string>() + " " + f["classification"]["authority"].get<std::string>() + " " +
                  f["classification"]["epistemic"].get<std::string>());
  return out;
}

// The labels of a document that found an attribution. One without an attribution has a shorter
// list, written out where it is expected.
const std::vector<std::string> kDocumentLabels = {
    "current_main derived decided", "attribution derived derived", "range_attribution derived derived",
    "alternatives derived derived"};
// `exact_result_evidence` must stay last: the test of a transition without Evidence replaces the
// final element.
const std::vector<std::string> kAttributionLabels = {
    "decision authoritative decided",
    "change authoritative observed",
    "change.intent authoritative declared",
    "change.status derived derived",
    "selected_run authoritative observed",
    "selected_run.status derived derived",
    "selected_candidate authoritative observed",
    "selected_candidate.status derived derived",
    "selected_candidate.canonical derived derived",
    "selected_candidate.decision_event_id derived derived",
    "selected_candidate.evidence_ids derived derived",
    "exact_result_evidence authoritative attested",
};

TEST_F(QueryCurrentOriginCommand, AttributedAtTheLatestTransitionWithItsAlternatives) {
  const std::string acceptance3 = accepted3_["operation_id"];
  const json doc = ok(query("--lines", "2:3"), "query.current-origin");

  // The projections the query ran: the latest transition, then the one
  // alternative with a result, from that result to the accepted text.
  const json transition = origin(k2_, k3_, "--lines", "2:3");
  // Asked in bytes, although the query itself was given lines: an alternative is projected over
  // the resolved range, and the selector is part of the document compared. Its before side is the
  // attempt's own result, not the previous `main`.
  const json other = origin(other_result_, k3_, "--bytes", "2:4");
  const json candidates = ok({"candidate", "list", "--change", c3_}, "candidate.list")["candidates"];
  // Keyed by Run, so the test does not depend on the order in which `candidate list` prints them.
  std::map<std::string, json> candidate_of;
  for (const json& c : candidates) candidate_of[c["run_id"]] = c;
  const json run_show = ok({"run", "show", r3_}, "run.show");
  const json other_show = ok({"run", "show", other_}, "run.show");
  const json failed_show = ok({"run", "show", failed_}, "run.show");

  // Used for the failed attempt, where no result exists to hold Evidence. An attempt that has a
  // result but no Evidence is classified differently: `derived` authority, with its terminal Event
  // and Checkpoint as support.
  const json missing_result = {{"algorithm", {{"name", "result_checkpoint_not_retained"}, {"version", 1}}},
                               {"authority", "missing"},
                               {"epistemic", "missing"},
                               {"supporting_event_ids", json::array()},
                               {"supporting_object_ids", json::array()}};
  // The snapshot, the field classifications and the two range classifications are taken from the
  // answer, so this comparison says nothing about them. The checks after it cover part of them,
  // and the snapshot is compared with the history in the next test.
  const json expected = {
      {"document_kind", "quorl.current_range_provenance"},
      {"version", 1},
      {"projection_version", 1},
      {"snapshot", doc["snapshot"]},
      {"current_main", accepted3_["canonical_ref"]},
      {"path", ascii_path_json("f.txt")},
      {"requested_selector", {{"end", 3}, {"kind", "lines"}, {"start", 2}}},
      {"current_selector", {{"byte_end", 4}, {"byte_start", 2}, {"end", 3}, {"kind", "lines"}, {"start", 2}}},
      {"attribution_status", "latest_accepted_transition"},
      {"attribution_unavailable_reason", nullptr},
      {"attribution",
       {{"after_checkpoint_id", k3_},
        {"attributed_target_range", {{"end", 4}, {"start", 2}}},
        {"before_checkpoint_id", k2_},
        {"change", ok({"change", "show", c3_}, "change.show")},
        {"decision", embedded_decision(ok({"selection", "show", acceptance3}, "selection.show"))},
        {"exact_result_evidence",
         {{"availability", "recorded"},
          {"checkpoint_id", k3_},
          {"classification",
           {{"algorithm", nullptr},
            {"authority", "authoritative"},
            {"epistemic", "attested"},
            {"supporting_event_ids", {evidence_["attachment_event_id"]}},
            {"supporting_object_ids", {evidence_["evidence_id"]}}}},
          {"evidence", {evidence_}}}},
        {"field_classifications", doc["attribution"]["field_classifications"]},
        {"path_change",
         {{"after", file_state(kT3)},
          {"before", file_state(kT1)},
          {"change", "modified"},
          {"path", ascii_path_json("f.txt")}}},
        {"selected_candidate", candidate_projection(candidate_of.at(r3_))},
        {"selected_run", run_show},
        {"transition_basis", "previous_main"},
        {"transition_origin", transition}}},
      {"alternatives",
       {{"items",
         {{{"candidate", nullptr},
           {"exact_result_evidence",
            {{"availability", "result_checkpoint_unavailable"},
             {"checkpoint_id", nullptr},
             {"classification", missing_result},
             {"evidence", json::array()}}},
           {"field_classifications", doc["alternatives"]["items"][0]["field_classifications"]},
           {"kind", "failed_attempt"},
           {"range",
            {{"availability", "result_checkpoint_unavailable"},
             {"classification", doc["alternatives"]["items"][0]["range"]["classification"]},
             {"origin", nullptr}}},
           {"run", failed_show}},
          {{"candidate", candidate_projection(candidate_of.at(other_))},
           {"exact_result_evidence",
            {{"availability", "none_recorded"},
             {"checkpoint_id", other_result_},
             {"classification",
              {{"algorithm", {{"name", "exact_result_evidence_projection_v1"}, {"version", 1}}},
               {"authority", "derived"},
               {"epistemic", "missing"},
               {"supporting_event_ids", {other_show["terminal_event_id"]}},
               {"supporting_object_ids", {other_result_}}}},
             {"evidence", json::array()}}},
           {"field_classifications", doc["alternatives"]["items"][1]["field_classifications"]},
           {"kind", candidate_of.at(other_)["status"] == "superseded" ? "superseded_candidate" : "unselected_candidate"},
           {"range",
            {{"availability", "projected"},
             {"classification", doc["alternatives"]["items"][1]["range"]["classification"]},
             {"origin", other}}},
           {"run", other_show}}}},
        {"returned", 2},
        {"total", 2},
        {"truncated", false}}},
      {"bounds", kBounds},
      {"usage", usage(events_now(), 1, {transition, other}, 2, 2, 1,
                      candidate_of.at(r3_)["evidence_ids"].size() + candidate_of.at(other_)["evidence_ids"].size())},
      {"field_classifications", doc["field_classifications"]},
  };
  // On failure the message is a JSON patch from the expected document to the actual one, which is
  // far easier to read than two whole documents.
  EXPECT_EQ(doc, expected) << json::diff(expected, doc).dump();
  EXPECT_EQ(labels(doc["field_classifications"]), kDocumentLabels);
  EXPECT_EQ(labels(doc["attribution"]["field_classifications"]), kAttributionLabels);
  // The accepted "B" is nowhere in the other attempt's result.
  EXPECT_EQ(other["segments"][0]["outcome"], "unattributed");
  // This classification was copied from the answer into `expected`, so its authority needs a check
  // of its own.
  EXPECT_EQ(doc["alternatives"]["items"][1]["range"]["classification"]["authority"], "derived");
  EXPECT_EQ(human(query("--lines", "2:3")), "LatestAcceptedTransition; 2 of 2 alternative attempt(s)");

  // Under a limit of one only the failed attempt is projected; the other is
  // only counted.
  const json limited = ok(query("--lines", "2:3", {"--alternative-limit", "1"}), "query.current-origin");
  // The limit cuts what is returned and leaves the total at 2, which is how a reader can tell that
  // something was left out.
  EXPECT_EQ(limited["alternatives"]["total"], 2);
  EXPECT_EQ(limited["alternatives"]["returned"], 1);
  EXPECT_EQ(limited["alternatives"]["truncated"], true);
  ASSERT_EQ(limited["alternatives"]["items"].size(), 1u);
  EXPECT_EQ(limited["alternatives"]["items"][0], expected["alternatives"]["items"][0]);
  // Both attempts are still considered, but one is returned. The failed attempt has no result to
  // project and no Candidate, so the transition is the only projection and the Candidate Evidence
  // IDs are those of `r3_` alone.
  EXPECT_EQ(limited["usage"], usage(events_now(), 1, {transition}, 2, 1, 1, candidate_of.at(r3_)["evidence_ids"].size()));
  EXPECT_EQ(human(query("--lines", "2:3", {"--alternative-limit", "1"})),
            "LatestAcceptedTransition; 1 of 2 alternative attempt(s)");
}

// A range carried back through a transition that changed the path around it
// and one that left the path alone is attributed to the first acceptance,
// whose before is its Run's base; a range nothing changed is unavailable.
TEST_F(QueryCurrentOriginCommand, CarriedBackAndUnavailable) {
  const json latest = origin(k2_, k3_, "--lines", "3:4");
  // The range reaches T1 as bytes, not as the lines first asked for, so this projection is
  // requested in bytes to get the same selector.
  const json first = origin(base_, k1_, "--bytes", "4:6");
  const json doc = ok(query("--lines", "3:4"), "query.current-origin");
  ASSERT_TRUE(doc["attribution"].is_object()) << doc.dump();
  const json r1_show = ok({"run", "show", r1_}, "run.show");
  const json candidates = ok({"candidate", "list", "--change", c1_}, "candidate.list")["candidates"];
  // The first Change had a single attempt, the accepted one. That is why the alternatives below
  // are empty and `candidates[0]` is the selected Candidate.
  ASSERT_EQ(candidates.size(), 1u);
  // Three transitions are examined but only two projected, T3 and T1. The decision, Change and Run
  // are those of T1, while `current_main` is still the target of the third acceptance.
  const json expected = {
      {"document_kind", "quorl.current_range_provenance"},
      {"version", 1},
      {"projection_version", 1},
      {"snapshot", doc["snapshot"]},
      {"current_main", accepted3_["canonical_ref"]},
      {"path", ascii_path_json("f.txt")},
      {"requested_selector", {{"end", 4}, {"kind", "lines"}, {"start", 3}}},
      {"current_selector", {{"byte_end", 6}, {"byte_start", 4}, {"end", 4}, {"kind", "lines"}, {"start", 3}}},
      {"attribution_status", "latest_accepted_transition"},
      {"attribution_unavailable_reason", nullptr},
      {"attribution",
       {{"after_checkpoint_id", k1_},
        {"attributed_target_range", {{"end", 6}, {"start", 4}}},
        {"before_checkpoint_id", base_},
        {"change", ok({"change", "show", c1_}, "change.show")},
        {"decision", embedded_decision(ok({"selection", "show", acceptance1_}, "selection.show"))},
        {"exact_result_evidence",
         {{"availability", "none_recorded"},
          {"checkpoint_id", k1_},
          {"classification",
           {{"algorithm", {{"name", "exact_result_evidence_projection_v1"}, {"version", 1}}},
            {"authority", "derived"},
            {"epistemic", "missing"},
            {"supporting_event_ids", {r1_show["terminal_event_id"]}},
            {"supporting_object_ids", {k1_}}}},
          {"evidence", json::array()}}},
        {"field_classifications", doc["attribution"]["field_classifications"]},
        {"path_change",
         {{"after", file_state(kT1)},
          {"before", file_state(kBase)},
          {"change", "modified"},
          {"path", ascii_path_json("f.txt")}}},
        {"selected_candidate", candidate_projection(candidates[0])},
        {"selected_run", r1_show},
        {"transition_basis", "initial_run_base"},
        {"transition_origin", first}}},
      {"alternatives", {{"items", json::array()}, {"returned", 0}, {"total", 0}, {"truncated", false}}},
      {"bounds", kBounds},
      // T2 left f.txt alone: examined, not projected.
      {"usage", usage(events_now(), 3, {latest, first}, 0, 0, 0, candidates[0]["evidence_ids"].size())},
      {"field_classifications", doc["field_classifications"]},
  };
  EXPECT_EQ(doc, expected) << json::diff(expected, doc).dump();
  EXPECT_EQ(labels(doc["field_classifications"]), kDocumentLabels);
  std::vector<std::string> unrecorded = kAttributionLabels;
  // T1 was accepted without Evidence, so this claim becomes a derived statement that something is
  // missing. The other labels are the same as for T3.
  unrecorded.back() = "exact_result_evidence derived missing";
  EXPECT_EQ(labels(doc["attribution"]["field_classifications"]), unrecorded);
  // "C\n" came unchanged through T3 from the same place.
  EXPECT_EQ(latest["segments"][0]["outcome"], "exact");
  // The parentheses around the braces are needed: without them the preprocessor would split the
  // macro's argument at the commas.
  EXPECT_EQ(latest["segments"][0]["origins"][0]["anchor"]["byte_range"], (json{{"end", 6}, {"start", 4}}));
  EXPECT_EQ(human(query("--lines", "3:4")), "LatestAcceptedTransition; 0 of 0 alternative attempt(s)");

  // "a\n" is as the base had it: no acceptance changed it.
  const json unchanged = origin(k2_, k3_, "--bytes", "0:2");
  const json before_first = origin(base_, k1_, "--bytes", "0:2");
  const json none = ok(query("--bytes", "0:2"), "query.current-origin");
  // An unavailable attribution is still a successful answer: status and reason are filled in and
  // `attribution` is null. The cost of the search is charged all the same, with three transitions
  // examined and two projections run.
  const json expected_none = {
      {"document_kind", "quorl.current_range_provenance"},
      {"version", 1},
      {"projection_version", 1},
      {"snapshot", none["snapshot"]},
      {"current_main", accepted3_["canonical_ref"]},
      {"path", ascii_path_json("f.txt")},
      {"requested_selector", {{"end", 2}, {"kind", "bytes"}, {"start", 0}}},
      {"current_selector", {{"end", 2}, {"kind", "bytes"}, {"start", 0}}},
      {"attribution_status", "unavailable"},
      {"attribution_unavailable_reason", "predates_first_accepted_transition"},
      {"attribution", nullptr},
      {"alternatives", {{"items", json::array()}, {"returned", 0}, {"total", 0}, {"truncated", false}}},
      {"bounds", kBounds},
      {"usage", usage(events_now(), 3, {unchanged, before_first}, 0, 0, 0, 0)},
      {"field_classifications", none["field_classifications"]},
  };
  EXPECT_EQ(none, expected_none) << json::diff(expected_none, none).dump();
  // With no attribution there are no labels for it or for alternatives, and the range itself is
  // labelled missing.
  EXPECT_EQ(labels(none["field_classifications"]),
            (std::vector<std::string>{"current_main derived decided", "range_attribution missing missing"}));
  EXPECT_EQ(human(query("--bytes", "0:2")), "Unavailable; 0 of 0 alternative attempt(s)");

  // The snapshot is the whole history as it stands.
  const auto repo = repository::Repository::open_root(root_).value();
  // Loaded after the query and compared with its snapshot, so the two agree only if the query
  // recorded no Event of its own.
  const auto now = agent_query::load_agent_query_data(repo, std::nullopt, {});
  ASSERT_TRUE(now);
  EXPECT_EQ(none["snapshot"]["event_set_fingerprint"], now->snapshot.event_set_fingerprint);
  json cut = json::array();
  // The comparison of the arrays includes their order, so the document must list the causal tips
  // in the order the library gives them.
  for (const id::ObjectId& event : now->snapshot.causal_cut) cut.push_back(event.to_string());
  EXPECT_EQ(none["snapshot"]["causal_cut"], cut);
}

// A hunk names a hunk of the latest transition's change of the path,
// resolved as `query origin` resolves it between the same Checkpoints: with
// its context lines, the whole three-line file, of which only "B" is new.
TEST_F(QueryCurrentOriginCommand, AHunkOfTheLatestTransition) {
  // The index counts hunks from 0, and the two Checkpoints are the ones the query should pick by
  // itself: the previous `main` and the present one.
  const json transition = origin(k2_, k3_, "--hunk", "0");
  const json doc = ok(query("--hunk", "0"), "query.current-origin");
  EXPECT_EQ(doc["requested_selector"], (json{{"index", 0}, {"kind", "hunk"}}));
  EXPECT_EQ(doc["current_selector"], transition["selector"]);
  EXPECT_EQ(doc["current_selector"]["byte_start"], 0);
  EXPECT_EQ(doc["current_selector"]["byte_end"], 6);
  EXPECT_EQ(doc["attribution_status"], "latest_accepted_transition");
  EXPECT_EQ(doc["attribution"]["after_checkpoint_id"], k3_);
  // The attributed range is the whole selection, bytes 0 to 6, and not only the two bytes that
  // changed. The segments carry the finer answer.
  EXPECT_EQ(doc["attribution"]["attributed_target_range"], (json{{"end", 6}, {"start", 0}}));
  EXPECT_EQ(doc["attribution"]["transition_origin"], transition);
  std::vector<std::string> outcomes;
  for (const json& segment : transition["segments"]) outcomes.push_back(segment["outcome"]);
  // In order, these are "a", "B" and "C". A single segment that is not carried over unchanged is
  // enough to attribute the hunk to this transition.
  EXPECT_EQ(outcomes, (std::vector<std::string>{"exact", "unattributed", "exact"}));
  EXPECT_EQ(doc["usage"]["canonical_transitions_examined"], 1);
}

// Separates what the argument parser refuses, with exit status 2 and `CLI_USAGE`, from what the
// command itself refuses after parsing.
TEST_F(QueryCurrentOriginCommand, UsageErrorsAndTheMissingRange) {
  // Each refusal with the first line of its text.
  const struct {
    std::vector<std::string> args;
    std::string text;
  } usage[] = {
      {query("--bytes", "0:1", {"--lines", "1:2"}),
       "error: the argument '--bytes <START:END>' cannot be used with '--lines <START:END>'"},
      {query("--bytes", "0:1", {"--hunk", "0"}),
       "error: the argument '--bytes <START:END>' cannot be used with '--hunk <HUNK>'"},
      {query("--lines", "1:2", {"--hunk", "0"}),
       "error: the argument '--lines <START:END>' cannot be used with '--hunk <HUNK>'"},
      {query("--lines", "1:2", {"--lines", "1:3"}), "error: the argument '--lines <START:END>' cannot be used multiple times"},
      {query("--lines", "1:2", {"--alternative-limit", "0"}),
       "error: invalid value '0' for '--alternative-limit <ALTERNATIVE_LIMIT>': 0 is not in 1..=16"},
      {query("--lines", "1:2", {"--alternative-limit", "17"}),
       "error: invalid value '17' for '--alternative-limit <ALTERNATIVE_LIMIT>': 17 is not in 1..=16"},
      {query("--lines", "1:2", {"--alternative-limit", "+8"}),
       "error: invalid value '+8' for '--alternative-limit <ALTERNATIVE_LIMIT>': invalid digit found in string"},
      {query("--lines", "1:2", {"--alternative-limit", "65536"}),
       "error: invalid value '65536' for '--alternative-limit <ALTERNATIVE_LIMIT>': 65536 is not in 1..=16"},
      {query("--bytes", "3:3"),
       "error: invalid value '3:3' for '--bytes <START:END>': invalid argument: range must be nonempty with START "
       "less than END"},
      {query("--lines", "2"),
       "error: invalid value '2' for '--lines <START:END>': invalid argument: range must be written as START:END"},
      {query("--hunk", "-1"), "error: unexpected argument '-1' found"},
      {query("--lines", "1:2", {"extra"}), "error: unexpected argument 'extra' found"},
      {query("--lines", "1:2", {"--before", base_}), "error: unexpected argument '--before' found"},
      {{"query", "current-origin", "--lines", "1:2"}, "error: the following required arguments were not provided:"},
  };
  // These cases run inside a valid repository with an existing path, so the arguments alone cause
  // the refusal. 0 and 17 lie just outside the limits, "+8" shows that a sign is not accepted even
  // before a valid number, and "3:3" that an empty range is refused.
  for (const auto& c : usage) {
    const auto r = run(c.args);
    EXPECT_EQ(r.exit_status, 2) << joined(c.args) << "\n" << r.out;
    const json error = envelope(r)["error"];
    EXPECT_EQ(error["code"], "CLI_USAGE") << joined(c.args);
    const std::string message = error["message"];
    // Only the text before the first newline is compared. If there is no newline, `find` gives
    // `npos` and `substr` takes the whole message.
    EXPECT_EQ(message.substr(0, message.find('\n')), c.text) << joined(c.args);
  }
  // 1 and 16 are both limits.
  EXPECT_EQ(ok(query("--lines", "2:3", {"--alternative-limit", "16"}), "query.current-origin")["alternatives"]["returned"],
            2);

  // A query without any range passes the parser, so its refusal is the command's own
  // `INVALID_ARGUMENT` and not `CLI_USAGE`.
  const std::vector<std::string> bare = {"query", "current-origin", "f.txt"};
  const json none = failure_error(run(bare), "query.current-origin");
  EXPECT_EQ(none["code"], "INVALID_ARGUMENT");
  EXPECT_EQ(none["message"],
            "invalid argument: query current-origin requires exactly one of --bytes, --lines, or --hunk");
  // Outside a repository the repository is missed first.
  EXPECT_EQ(failure_error(qz(bare), "query.current-origin")["code"], "REPOSITORY_NOT_FOUND");
  EXPECT_EQ(failure_error(qz(query("--lines", "1:2")), "query.current-origin")["code"], "REPOSITORY_NOT_FOUND");
}

TEST_F(QueryCurrentOriginCommand, RefusalsOfTheQuery) {
  const struct {
    std::vector<std::string> args;
    std::string code;
    std::string message;
  } cases[] = {
      {{"query", "current-origin", "", "--lines", "1:2"}, "INVALID_ARGUMENT",
       "invalid argument: Explain path must not be empty"},
      {{"query", "current-origin", "gone.txt", "--lines", "1:2"}, "INVALID_ARGUMENT",
       "invalid argument: origin target does not exist in the after Checkpoint"},
      {query("--lines", "1:5"), "INVALID_ARGUMENT",
       "invalid argument: origin line range ends at 5, but the target has 3 lines"},
      {query("--hunk", "1"), "INVALID_ARGUMENT", "invalid argument: origin hunk index 1 is outside 0..1"},
  };
  for (const auto& c : cases) {
    const auto r = run(c.args);
    const json error = failure_error(r, "query.current-origin");
    EXPECT_EQ(error["code"], c.code) << joined(c.args);
    EXPECT_EQ(error["message"], c.message) << joined(c.args);
    // A refusal carries an error and no `data` key at all, so a reader cannot take part of an
    // answer for a result.
    EXPECT_FALSE(envelope(r).contains("data")) << joined(c.args);
  }
}

// Nothing has been accepted in this second repository, so there is no `main` from which a walk
// could start. The query is pointed at it through the last argument of `qz`.
TEST_F(QueryCurrentOriginCommand, AFreshRepositoryHasNoMain) {
  const std::string fresh = dir() + "/fresh";
  init_repository(fresh, "fresh");
  const json error = failure_error(qz(query("--lines", "1:2"), std::nullopt, fresh), "query.current-origin");
  EXPECT_EQ(error["code"], "CANONICAL_REF_NOT_FOUND");
  EXPECT_EQ(error["message"], "canonical Ref `main` does not exist");
}

// Each damaged object of a transition fails the command with the history
// load's refusal of the Run that holds it, carrying exactly the error the
// object's own read gives: never a crash or a partial document. The load
// checks every Run's base and result, so the walk never meets the damage.
TEST_F(QueryCurrentOriginCommand, DamagedAndWrongKindObjectsGiveTheStoresError) {
  const auto repo = repository::Repository::open_root(root_);
  ASSERT_TRUE(repo) << repo.error().message();
  const id::ObjectId base_id = id::ObjectId::parse(base_).value();
  // The Tree's identity is read from the Checkpoint, since the test has no literal to hash for it.
  // This has to happen while the object is still whole.
  const id::ObjectId base_tree = checkpoint::read_checkpoint(*repo, base_id)->root();
  const id::ObjectId base_blob = id::ObjectId::for_payload(id::ObjectKind::Blob, kBase);
  const id::ObjectId latest_blob = id::ObjectId::for_payload(id::ObjectKind::Blob, kT3);
  const id::ObjectId latest_id = id::ObjectId::parse(k3_).value();

  // Gives the bytes as they lie on disk, not the payload. Written over another object's file, they
  // put a stored object of a different kind under that identity.
  const auto stored = [&](const id::ObjectId& object) { return read_file(repo->objects.object_path(object)); };
  // Works on its own copy and drops the last byte. The input must not be empty, because `pop_back`
  // on an empty string is undefined.
  const auto cut = [](std::string bytes) {
    bytes.pop_back();
    return bytes;
  };
  // The base is the first Run's base; the latest Checkpoint the last Run's result.
  const std::string first_base = "Run " + r1_ + " has invalid base Checkpoint: ";
  // A damaged result is reported through the terminal Event of its Run, so this context names both
  // the Checkpoint and the Run, while a damaged base names the Run alone.
  const std::string last_result =
      "Run terminal Event has invalid result: Checkpoint " + k3_ + " is not a valid result for Run " + r3_ + ": ";
  // The replacement bytes are all read while this table is built, before the loop damages
  // anything, so every case starts from intact objects.
  const struct {
    std::string name;
    id::ObjectId victim;
    std::string bytes;
    std::string context;
  } cases[] = {
      {"the base Blob truncated", base_blob, cut(stored(base_blob)), first_base},
      {"the base Tree truncated", base_tree, cut(stored(base_tree)), first_base},
      {"the base Checkpoint truncated", base_id, cut(stored(base_id)), first_base},
      {"the latest Blob truncated", latest_blob, cut(stored(latest_blob)), last_result},
      {"the latest Checkpoint truncated", latest_id, cut(stored(latest_id)), last_result},
      {"a Tree where the base Blob should be", base_blob, stored(base_tree), first_base},
      {"a Blob where the base Tree should be", base_tree, stored(base_blob), first_base},
      {"a Tree where the base Checkpoint should be", base_id, stored(base_tree), first_base},
  };
  // The writes above kept a replay checkpoint of this small history. A
  // command that starts from it does not inspect again the Checkpoints of
  // the Events it covers, so the damage reaches it when the query reads the
  // object: the store's own error. Without the checkpoint (a derived file,
  // whose loss costs only speed) the replay meets it first, in its context.
  const std::string replay_checkpoint = root_ + "/.quorl/" + std::string(ledger::replay_checkpoint::kFileName);
  // Without this file the first query of each case would replay the full history, and the two ways
  // of meeting the damage could not be told apart.
  ASSERT_TRUE(fs::exists(replay_checkpoint));
  const std::string kept = read_file(replay_checkpoint);
  for (const auto& c : cases) {
    const std::string path = repo->objects.object_path(c.victim);
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
    const std::string whole = read_file(path);
    write_file(path, c.bytes);
    // Read directly after the damage, this gives the error that both queries must carry: alone in
    // the first, behind the context in the second.
    const auto read = repo->objects.read(c.victim);
    ASSERT_FALSE(read) << c.name;
    const auto from_checkpoint = run(query("--lines", "3:4"));
    const json first = failure_error(from_checkpoint, "query.current-origin");
    EXPECT_EQ(first["code"], read.error().code()) << c.name;
    EXPECT_EQ(first["message"], read.error().message()) << c.name;
    // Forces the next query to replay the history from its Events, which inspects the Checkpoints
    // of the Runs and reports the damage as `INVALID_HISTORY`.
    fs::remove(replay_checkpoint);
    const auto r = run(query("--lines", "3:4"));
    const json error = failure_error(r, "query.current-origin");
    EXPECT_EQ(error["code"], "INVALID_HISTORY") << c.name;
    EXPECT_EQ(error["message"], "invalid authoritative history: " + c.context + read.error().message()) << c.name;
    EXPECT_FALSE(envelope(r).contains("data")) << c.name;
    // Both files are put back before the next case. Otherwise it would meet the earlier damage, or
    // start without the replay checkpoint its first query depends on.
    write_file(path, whole);
    write_file(replay_checkpoint, kept, 0600);
  }
  // Shows that the loop left the repository as it found it, and that the refusals came from the
  // damage and not from the query.
  EXPECT_EQ(ok(query("--lines", "3:4"), "query.current-origin")["attribution"]["after_checkpoint_id"], k1_);
}

}  // namespace query_current_origin_test
}  // namespace
}  // namespace quorl::cli::command_test
