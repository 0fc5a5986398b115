// `qz run drift` end to end over a Run recorded by the program: the whole
// document's shape and its exact values, the human summary, the usage
// errors of its grammar, the refusals of the analysis, and damaged objects
// giving the store's own error with no document.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent_query/agent_query_lab.hpp"
#include "cli/commands/command_fixture.hpp"
#include "id/id.hpp"
#include "object/typed/typed_object.hpp"
#include "repository/repository.hpp"

namespace quorl::cli::command_test {
namespace {
namespace run_drift_test {

namespace shape = test::shape;
namespace shapes = test::shapes;

// Runs `run drift` against one recorded Run and compares the JSON document, the human line and the
// errors with expected values. Small shape builders nest into drift_document(), which fixes member
// names, types and constants, while the tests add the values that depend on recorded ids. The
// fixture leases, reserves, changes files and completes the Run in that order, keeping the ids, so
// each test starts from a finished Run. The tests then take the full answer, the refused requests,
// and the same command over a store with one damaged object at a time.
shape::Shape classification() {
  return shape::object({{"algorithm", shape::nullable(shape::object({{"name", shape::text()},
                                                                      {"version", shape::unsigned_integer()}}))},
                        {"authority", shape::one_of_text({"authoritative", "derived"})},
                        {"epistemic", shape::one_of_text({"observed", "declared", "derived"})},
                        {"supporting_event_ids", shape::array_of(shapes::identifier("event"))},
                        {"supporting_object_ids", shape::array_of(shape::text())}});
}

shape::Shape path() { return shape::object({{"bytes_base64", shape::text()}, {"display", shape::text()}}); }

shape::Shape scope() { return shape::object({{"kind", shape::one_of_text({"exact", "prefix"})}, {"path", path()}}); }

// Wraps a list that may be cut short. With `--detail-limit 1` at the base, the unmatched list has
// total 2 and returned 1, and its continuation is filled; a complete list has an empty one. The
// shape fixes only the types, and how the numbers relate is checked by value in the tests. The
// wrapper also nests: the matching ids inside a changed path use it too.
shape::Shape details(const shape::Shape& item) {
  return shape::object({{"continuation",
                         shape::array_of(shape::one_of_text({"checkpoint_diff", "intent_list", "lease_list"}))},
                        {"items", shape::array_of(item)},
                        {"returned", shape::unsigned_integer()},
                        {"total", shape::unsigned_integer()},
                        {"truncated", shape::boolean()}});
}

// One side of a change. The caller makes both sides nullable, since a path absent from a
// Checkpoint has no state there: src/new.c, added after the base, has a null before.
shape::Shape entry_state() {
  return shape::object({{"executable", shape::boolean()},
                        {"kind", shape::one_of_text({"file", "directory", "symlink"})},
                        {"object_id", shape::text()}});
}

// Members given as a literal must have exactly that value, the others only the right type or one
// of the listed words. The bounds are literals, so raising a limit in the program fails this shape
// until the number here is changed too.
shape::Shape drift_document() {
  using shape::object;
  using shape::unsigned_integer;
  const shape::Shape event = shapes::identifier("event");
  return object({
      {"advisory_only", shape::literal(true)},
      {"bounds", object({{"default_detail_limit", shape::literal(100)},
                         {"detail_allocation_order",
                          shape::literal({"changed_path", "unmatched_path_declaration", "intent_declaration",
                                          "lease_declaration", "logical_target"})},
                         {"maximum_causal_tips", shape::literal(128)},
                         {"maximum_changed_paths_examined", shape::literal(100000)},
                         {"maximum_comparison_work", shape::literal(4000000)},
                         {"maximum_detail_limit", shape::literal(1000)},
                         {"maximum_history_events", shape::literal(100000)},
                         {"maximum_matching_ids_per_path", shape::literal(64)},
                         {"maximum_tree_entries_examined", shape::literal(200000)}})},
      {"changed_paths",
       details(object({{"after", shape::nullable(entry_state())},
                       {"before", shape::nullable(entry_state())},
                       {"change", shape::one_of_text({"added", "removed", "modified", "type_changed",
                                                      "executable_changed"})},
                       {"classification", classification()},
                       {"coverage", shape::one_of_text({"intent_and_lease", "intent_only", "lease_only", "none"})},
                       {"field_classifications",
                        shape::array_of(object({{"classification", classification()}, {"field", shape::text()}}))},
                       {"matching_intent_reservation_ids", details(shapes::identifier("intent"))},
                       {"matching_lease_ids", details(shapes::identifier("lease"))},
                       {"path", path()}}))},
      {"document_kind", shape::literal("quorl.declared_observed_drift")},
      {"intent_declarations",
       details(object({{"declaration_classification", classification()},
                       {"intent_reservation_id", shapes::identifier("intent")},
                       {"latest_event_id", event},
                       {"operation", shape::text()},
                       {"path_scopes", shape::array_of(scope())},
                       {"reservation_event_id", event},
                       {"state_classification", classification()},
                       {"status", shape::one_of_text({"active", "released", "ended"})},
                       {"summary", shape::text()},
                       {"tags", shape::array_of(shape::text())}}))},
      {"lease_declarations",
       details(object({{"acquired_at", shapes::timestamp()},
                       {"acquisition_event_id", event},
                       {"declaration_classification", classification()},
                       {"expires_at", shapes::timestamp()},
                       {"latest_event_id", event},
                       {"lease_id", shapes::identifier("lease")},
                       {"mode", shape::one_of_text({"advisory", "exclusive"})},
                       {"released_at", shape::nullable(shapes::timestamp())},
                       {"scope", scope()},
                       {"state_classification", classification()},
                       {"status", shape::one_of_text({"active", "released", "expired"})}}))},
      {"logical_targets",
       details(object({{"assessment", shape::literal("not_path_comparable")},
                       {"assessment_classification", classification()},
                       {"declaration_classification", classification()},
                       {"intent_reservation_id", shapes::identifier("intent")},
                       {"reason", shape::literal("logical Intent targets are opaque declarations, not repository paths")},
                       {"target", object({{"normalized", shape::text()}, {"value", shape::text()}})}}))},
      {"observation",
       shape::nullable(object({{"association", shape::one_of_text({"base", "workspace_capture", "terminal_result"})},
                               {"association_event_id", shape::nullable(event)},
                               {"checkpoint_id", shapes::identifier("checkpoint")},
                               {"classification", classification()},
                               {"observed_at", shape::nullable(shapes::timestamp())}}))},
      {"policy_verdict", shape::null()},
      {"report_version", shape::literal(1)},
      {"run", shapes::run_view()},
      {"snapshot", object({{"causal_cut", shape::array_of(event)},
                           {"event_set_fingerprint", shapes::hex_digest()},
                           {"evaluated_at", shapes::timestamp()}})},
      {"summary", object({{"changed_paths", unsigned_integer()},
                          {"changed_with_intent_scope", unsigned_integer()},
                          {"changed_with_lease_scope", unsigned_integer()},
                          {"changed_without_path_declaration", unsigned_integer()},
                          {"opaque_logical_targets_not_compared", unsigned_integer()},
                          {"unmatched_intent_scopes", unsigned_integer()},
                          {"unmatched_lease_scopes", unsigned_integer()}})},
      {"unmatched_path_declarations",
       details(object({{"classification", classification()},
                       {"declaration_id", shape::text()},
                       {"kind", shape::one_of_text({"intent_scope", "lease_scope"})},
                       {"scope", scope()}}))},
      {"usage", object({{"causal_tips", unsigned_integer()},
                        {"changed_paths_examined", unsigned_integer()},
                        {"comparison_work", unsigned_integer()},
                        {"detail_budget_remaining", unsigned_integer()},
                        {"detail_items_returned", unsigned_integer()},
                        {"history_events_loaded", unsigned_integer()},
                        {"logical_targets_examined", unsigned_integer()},
                        {"matching_intent_ids_returned", unsigned_integer()},
                        {"matching_lease_ids_returned", unsigned_integer()},
                        {"path_declarations_examined", unsigned_integer()},
                        {"requested_detail_limit", unsigned_integer()},
                        {"tree_entries_examined", unsigned_integer()}})},
      {"version", shape::literal(1)},
  });
}

// A Run that leased src/**, reserved docs/** for the target "api", then
// changed main.c and added src/new.c, completed with that result.
class RunDriftCommand : public RepositoryCommandTest {
 protected:
  // Order matters here. The lease is taken while the Run is still active, the base is captured
  // before the files change and the result after, and completing the Run comes last.
  void SetUp() override {
    RepositoryCommandTest::SetUp();
    actor_ = ok({"actor", "register", "--type", "agent", "--name", "builder", "--idempotency-key", "a"},
                "actor.register")["actor_id"];
    const std::string change =
        ok({"change", "create", "--actor", actor_, "--intent", "drift", "--idempotency-key", "c"}, "change.create")
            ["change_id"];
    // main.c is already in this Checkpoint, which is why the later rewrite counts as modified and
    // not as added.
    base_ = create_checkpoint(root_, "base");
    run_ = ok({"run", "start", "--change", change, "--actor", actor_, "--base-checkpoint", base_,
               "--idempotency-key", "r"},
              "run.start")["run_id"];
    // src does not exist yet when it is leased: a scope is a pattern over paths and can be
    // declared ahead of the files it will cover.
    lease_ = ok({"lease", "acquire", "--run", run_, "--scope", "src/**", "--ttl", "3600", "--idempotency-key", "l"},
                "lease.acquire")["lease"]["lease_id"];
    intent_ = ok({"intent", "reserve", "--run", run_, "--operation", "edit", "--summary", "docs", "--target", "api",
                  "--path-scope", "docs/**", "--idempotency-key", "i"},
                 "intent.reserve")["reservation"]["intent_reservation_id"];
    // After these writes three paths differ from the base: main.c, the new directory src, and
    // src/new.c. The content of the last is repeated in DamagedObjectsGiveTheStoresError to work
    // out its Blob id, so both must change together.
    write_file(root_ + "/main.c", "int main() { return 1; }\n");
    fs::create_directories(root_ + "/src");
    write_file(root_ + "/src/new.c", "new\n");
    result_ = success_data(run({"checkpoint", "create", "--parent", base_, "--idempotency-key", "result"}),
                           "checkpoint.create")["checkpoint_id"];
    // Ending the Run with this Checkpoint makes it the terminal result, which `run drift` observes
    // when no `--checkpoint` is given. The Event's id is kept because the observation must name
    // it.
    completion_ = ok({"run", "complete", run_, "--checkpoint", result_, "--idempotency-key", "done"},
                     "run.complete")["terminal_event_id"];
  }

  // Ids in text form, used both as command arguments and as expected values. GoogleTest makes a
  // new fixture object for each test, so none sees ids left by another.
  std::string actor_, base_, run_, lease_, intent_, result_, completion_;
};

TEST_F(RunDriftCommand, PrintsTheDriftDocument) {
  const json doc = document({"run", "drift", run_}, "run.drift", drift_document());
  EXPECT_EQ(doc["run"], ok({"run", "show", run_}, "run.show"));
  EXPECT_EQ(doc["observation"]["association"], "terminal_result");
  EXPECT_EQ(doc["observation"]["checkpoint_id"], result_);
  EXPECT_EQ(doc["observation"]["association_event_id"], completion_);
  // For a terminal result the time observed is the Run's finish, not the time of the query.
  EXPECT_EQ(doc["observation"]["observed_at"], doc["run"]["finished_at"]);
  // Read from history and not computed, so there is no algorithm and the authority is
  // authoritative. The outer parentheses are needed because the preprocessor would otherwise split
  // the macro's arguments at the commas inside the braces.
  EXPECT_EQ(doc["observation"]["classification"],
            (json{{"algorithm", nullptr},
                  {"authority", "authoritative"},
                  {"epistemic", "observed"},
                  {"supporting_event_ids", {completion_}},
                  {"supporting_object_ids", {result_}}}));

  // The added directory is a changed path of its own, and src/** covers it.
  const json& paths = doc["changed_paths"];
  // The checks below go by index, so they also fix the order of the items: main.c, src, src/new.c.
  EXPECT_EQ(paths["total"], 3);
  EXPECT_EQ(paths["items"][0]["path"], ascii_path_json("main.c"));
  EXPECT_EQ(paths["items"][0]["change"], "modified");
  EXPECT_EQ(paths["items"][0]["coverage"], "none");
  EXPECT_EQ(paths["items"][1]["path"], ascii_path_json("src"));
  EXPECT_EQ(paths["items"][1]["after"]["kind"], "directory");
  EXPECT_EQ(paths["items"][1]["coverage"], "lease_only");
  EXPECT_EQ(paths["items"][2]["path"], ascii_path_json("src/new.c"));
  EXPECT_EQ(paths["items"][2]["change"], "added");
  EXPECT_EQ(paths["items"][2]["before"], nullptr);
  EXPECT_EQ(paths["items"][2]["coverage"], "lease_only");
  // One lease covers the file, so the list is complete and has no continuation. These nested ids
  // are not counted as detail items, as the total of 7 below shows.
  EXPECT_EQ(paths["items"][2]["matching_lease_ids"],
            (json{{"continuation", json::array()}, {"items", {lease_}}, {"returned", 1}, {"total", 1},
                  {"truncated", false}}));
  // Collected into a vector so that the order of the field classifications is compared as well as
  // their names.
  std::vector<std::string> fields;
  for (const json& f : paths["items"][2]["field_classifications"]) fields.push_back(f["field"]);
  EXPECT_EQ(fields, (std::vector<std::string>{"before", "after", "change", "matching_intent_reservation_ids",
                                              "matching_lease_ids", "coverage"}));
  // Unlike the observation, a changed path is worked out by a named, versioned algorithm, so its
  // authority is derived. It rests on both Checkpoints, listed in ascending text order; which id
  // comes first is not known beforehand, hence min and max.
  EXPECT_EQ(paths["items"][2]["classification"],
            (json{{"algorithm", {{"name", "run_declared_observed_path_drift"}, {"version", 1}}},
                  {"authority", "derived"},
                  {"epistemic", "observed"},
                  {"supporting_event_ids", {completion_}},
                  {"supporting_object_ids", {std::min(base_, result_), std::max(base_, result_)}}}));

  EXPECT_EQ(doc["unmatched_path_declarations"]["items"].size(), 1u);
  EXPECT_EQ(doc["unmatched_path_declarations"]["items"][0]["kind"], "intent_scope");
  EXPECT_EQ(doc["unmatched_path_declarations"]["items"][0]["declaration_id"], intent_);
  EXPECT_EQ(doc["unmatched_path_declarations"]["items"][0]["scope"],
            (json{{"kind", "prefix"}, {"path", ascii_path_json("docs")}}));
  EXPECT_EQ(doc["logical_targets"]["items"][0]["target"], (json{{"normalized", "api"}, {"value", "api"}}));
  // SetUp never releases the reservation; it reads ended because the Run itself has completed.
  EXPECT_EQ(doc["intent_declarations"]["items"][0]["status"], "ended");
  EXPECT_EQ(doc["lease_declarations"]["items"][0]["lease_id"], lease_);
  // The 2 paths covered by the lease and the 1 uncovered make up the 3 changed paths. The two
  // unmatched counts are of scopes, not of paths.
  EXPECT_EQ(doc["summary"], (json{{"changed_paths", 3},
                                  {"changed_with_intent_scope", 0},
                                  {"changed_with_lease_scope", 2},
                                  {"changed_without_path_declaration", 1},
                                  {"opaque_logical_targets_not_compared", 1},
                                  {"unmatched_intent_scopes", 1},
                                  {"unmatched_lease_scopes", 0}}));
  // One term for each list: 3 changed paths, 1 unmatched scope, 1 intent, 1 lease and 1 logical
  // target. They draw on one shared budget, so the default of 100 leaves 93.
  EXPECT_EQ(doc["usage"]["detail_items_returned"], 3 + 1 + 1 + 1 + 1);
  EXPECT_EQ(doc["usage"]["detail_budget_remaining"], 100 - 7);
  // Each of the 3 changed paths is compared with each of the 2 path scopes; the logical target
  // adds no work.
  EXPECT_EQ(doc["usage"]["comparison_work"], 3 * 2);
  EXPECT_EQ(human({"run", "drift", run_}), "3 changed path(s); 1 without declared path scope");

  // The base, asked for: nothing changed, both scopes unmatched.
  const json at_base = document({"run", "drift", run_, "--checkpoint", base_, "--detail-limit", "1"}, "run.drift",
                                drift_document());
  EXPECT_EQ(at_base["observation"]["association"], "base");
  EXPECT_EQ(at_base["summary"]["changed_paths"], 0);
  EXPECT_EQ(at_base["unmatched_path_declarations"]["total"], 2);
  // The budget of 1 is spent in detail_allocation_order. With no changed paths to take it, it
  // passes to the next list, the unmatched scopes, which can then show 1 of 2.
  EXPECT_EQ(at_base["unmatched_path_declarations"]["returned"], 1);
  EXPECT_EQ(at_base["unmatched_path_declarations"]["continuation"],
            (json{"checkpoint_diff", "intent_list", "lease_list"}));
  EXPECT_EQ(at_base["usage"]["requested_detail_limit"], 1);
}

TEST_F(RunDriftCommand, UsageErrorsAndRefusals) {
  // Refused as bad command lines: a missing id, an id of the wrong kind, a number that is
  // malformed or out of range, a repeated or unknown option. 65536 is one more than an unsigned
  // 16-bit integer holds and fails here, whereas 1001 is accepted as a number and is refused by
  // the query bound further down.
  const std::vector<std::vector<std::string>> usage_errors = {
      {"run", "drift"},
      {"run", "drift", base_},
      {"run", "drift", run_, "--detail-limit", "65536"},
      {"run", "drift", run_, "--detail-limit", "-1"},
      {"run", "drift", run_, "--detail-limit", "ten"},
      {"run", "drift", run_, "--checkpoint", run_},
      {"run", "drift", run_, "--checkpoint", base_, "--checkpoint", base_},
      {"run", "drift", run_, "--unknown"},
  };
  for (const auto& args : usage_errors) {
    const auto result = run(args);
    EXPECT_EQ(result.exit_status, 2) << joined(args);
    const json doc = envelope(result);
    EXPECT_EQ(doc["error"]["code"], "CLI_USAGE") << joined(args);
  }

  // Both ids are well formed, so they pass the grammar and fail only when looked up.
  const std::string unknown_run = "run:v1:b3:" + std::string(64, '0');
  const std::string stranger = "checkpoint:v1:b3:" + std::string(64, '0');
  // The whole message is compared, since it must name the id or number the user gave. The limits
  // tried lie just outside the accepted range of 1 to 1000; 0 is refused with the same words as
  // 1001, although they quote only the maximum.
  const struct {
    std::vector<std::string> args;
    std::string code;
    std::string message;
  } refused[] = {
      {{"run", "drift", unknown_run}, "RUN_NOT_FOUND", "Run " + unknown_run + " does not exist"},
      {{"run", "drift", run_, "--checkpoint", stranger},
       "DRIFT_CHECKPOINT_NOT_ASSOCIATED",
       "Checkpoint " + stranger + " is not associated with Run " + run_},
      {{"run", "drift", run_, "--detail-limit", "0"},
       "QUERY_LIMIT_EXCEEDED",
       "query bound `detail_limit` is 0, maximum 1000"},
      {{"run", "drift", run_, "--detail-limit", "1001"},
       "QUERY_LIMIT_EXCEEDED",
       "query bound `detail_limit` is 1001, maximum 1000"},
  };
  for (const auto& c : refused) {
    const json error = failure_error(run(c.args), "run.drift");
    EXPECT_EQ(error["code"], c.code) << joined(c.args);
    EXPECT_EQ(error["message"], c.message) << joined(c.args);
  }
  // The same valid Run id, but with no repository given to qz: the missing repository is reported,
  // not a missing Run.
  EXPECT_EQ(failure_error(qz({"run", "drift", run_}), "run.drift")["code"], "REPOSITORY_NOT_FOUND");
}

// A damaged Checkpoint, Tree or Blob of the observed result fails the
// command with the store's own error for it, and no document is printed.
// History verifies the result when it replays the Run's end, so the load
// meets the damage and names the result before the store's words.
TEST_F(RunDriftCommand, DamagedObjectsGiveTheStoresError) {
  using agent_query::test::Damage;
  const id::ObjectId result = id::ObjectId::parse(result_).value();
  // Has to be read before anything is damaged, as it goes through the result Checkpoint itself.
  const id::ObjectId root = repository::Repository::open_root(root_)
                                .value()
                                .objects.read(result)
                                .value()
                                .get<object::Checkpoint>()
                                ->root();
  // The id follows from kind and content alone, so no Tree has to be walked. The text must equal
  // what SetUp writes to src/new.c, or the damage would be aimed at an object the store does not
  // hold.
  const id::ObjectId blob = id::ObjectId::for_payload(id::ObjectKind::Blob, "new\n");
  const id::ObjectId event = id::ObjectId::parse(completion_).value();
  // In each row the donor is of another kind than the victim: an Event or a Blob for the Tree, for
  // instance. A donor of the victim's own kind would make no OtherKind case.
  const struct {
    std::string name;
    id::ObjectId victim;
    Damage damage;
    id::ObjectId donor;
  } cases[] = {
      {"truncated Checkpoint", result, Damage::Truncated, event},
      {"Checkpoint holding an Event", result, Damage::OtherKind, event},
      {"truncated Tree", root, Damage::Truncated, event},
      {"Tree holding a Blob", root, Damage::OtherKind, blob},
      {"truncated Blob", blob, Damage::Truncated, event},
      {"Blob holding a Tree", blob, Damage::OtherKind, root},
  };
  const std::string objects = root_ + "/.quorl/objects";
  const std::string pristine = dir() + "/pristine";
  fs::copy(objects, pristine, fs::copy_options::recursive);
  for (const auto& c : cases) {
    // Each case starts from the undamaged copy. Without this reset the damage would pile up, and
    // the Checkpoint broken in the first row could hide the Tree and Blob cases after it.
    fs::remove_all(objects);
    fs::copy(pristine, objects, fs::copy_options::recursive);
    const auto repo = repository::Repository::open_root(root_);
    ASSERT_TRUE(repo) << repo.error().message();
    agent_query::test::damage_object(*repo, c.victim, c.damage, c.donor);
    // Asks the store directly for the damaged object. Its error text becomes the tail of the
    // message expected from the command, so the test holds no copy of that wording. The ASSERT has
    // to come first because store.error() is read below.
    const auto store = repo->objects.read(c.victim);
    ASSERT_FALSE(store) << c.name;
    const auto answer = run({"run", "drift", run_});
    const json error = failure_error(answer, "run.drift");
    EXPECT_EQ(error["code"], "INVALID_HISTORY") << c.name;
    // The Checkpoint named is the result even when the victim is its Tree or Blob; only the
    // store's words at the end tell the cases apart.
    EXPECT_EQ(error["message"], "invalid authoritative history: Run terminal Event has invalid result: Checkpoint " +
                                    result_ + " is not a valid result for Run " + run_ + ": " +
                                    store.error().message())
        << c.name;
  }
}

}  // namespace run_drift_test
}  // namespace
}  // namespace quorl::cli::command_test
