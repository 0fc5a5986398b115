// `qz relation`, `qz tag` and `qz capture-policy show` end to end through
// the real program: every document checked against its shape, the human
// texts exact, lists paged exactly, retries answered from history, the
// compare-and-swap of `tag create` against a `main` moved by `change
// accept`, and the refusals with their codes, messages and details.
#include <gtest/gtest.h>

#include "capture_policy/capture_policy.hpp"
#include "cli/commands/command_fixture.hpp"
#include "cli/document_shapes.hpp"
#include "dispatch/arms/relation.hpp"
#include "object/typed/typed_object.hpp"
#include "repository/repository.hpp"

namespace quorl::cli::command_test {
namespace {
namespace relation_tag_test {

namespace shapes = quorl::test::shapes;
using quorl::test::shape::matches;

// Each helper below sends one or more requests to the program against `root_` and hands back the
// ID that the next step needs, so a test builds its history as a chain: actor, then Change, then
// Run, then acceptance. The caller supplies the idempotency key of every write. A key must be new
// for each new request within a test, because the same key with other arguments is refused as a
// conflict, and with the same arguments it is answered from history instead of recording anything.
class RelationTagCommand : public RepositoryCommandTest {
 protected:
  // Returns the error object, from which callers read `code`, `message` and `details`. A test that
  // must also check the whole envelope keeps the result of `run` and calls `failure_error` itself.
  json refused(const std::vector<std::string>& args, std::string_view command) const {
    return failure_error(run(args), command);
  }
  // A usage error: exit status 2, the CLI_USAGE envelope.
  void usage_error(const std::vector<std::string>& args) const {
    const auto r = run(args);
    EXPECT_EQ(r.exit_status, 2) << r.out << r.err;
    // With `false` as its third argument the parser returns a discarded value instead of throwing,
    // so output that is not JSON shows up as a failed expectation with the text printed.
    const json doc = json::parse(r.out, nullptr, false);
    // A discarded document is replaced by a null value, which differs from the string, so the
    // comparison fails without indexing into the discarded value.
    EXPECT_EQ(doc.is_discarded() ? json() : doc["error"]["code"], "CLI_USAGE") << r.out;
  }

  // Type and name are the same for every call, so the key is what tells two registrations apart.
  // The list test depends on this: `actor("a")` and `actor("b")` must give different IDs for its
  // filter by declaring actor to select one row.
  std::string actor(const std::string& key) const {
    return ok({"actor", "register", "--type", "agent", "--name", "bot", "--idempotency-key", key}, "actor.register")
        .value("actor_id", "");
  }
  // The intent is fixed, so two Changes of one actor differ in their request by the key alone.
  std::string change(const std::string& actor_id, const std::string& key) const {
    return ok({"change", "create", "--actor", actor_id, "--intent", "x", "--idempotency-key", key}, "change.create")
        .value("change_id", "");
  }
  // May be called more than once for a Change: the list test fails the first Run of `c1` and then
  // starts a second one from the same base.
  std::string start(const std::string& change_id, const std::string& actor_id, const std::string& base,
                    const std::string& key) const {
    return ok({"run", "start", "--change", change_id, "--actor", actor_id, "--base-checkpoint", base,
               "--idempotency-key", key},
              "run.start")
        .value("run_id", "");
  }
  // A new Change accepted onto `from` with a result holding `content`; the
  // acceptance Event and the result.
  std::pair<std::string, std::string> accept(const std::string& actor_id, const std::string& from,
                                             const std::string& content, const std::string& key) const {
    // The five writes of this helper derive their keys from `key`: "one" gives one-change,
    // one-run, one-result, one-done and one-accept. A second call in the same test therefore needs
    // another `key`, or its requests would collide with the first ones.
    const std::string c = change(actor_id, key + "-change");
    const std::string r = start(c, actor_id, from, key + "-run");
    // The file has to be written before `checkpoint create` runs, since the result is meant to
    // hold this content.
    write_file(root_ + "/main.c", content);
    const std::string result =
        ok({"checkpoint", "create", "--parent", from, "--idempotency-key", key + "-result"}, "checkpoint.create")
            .value("checkpoint_id", "");
    // The Run is completed as a candidate with the result just made, and the acceptance below then
    // names this Run in its own `--candidate` option. The two steps cannot be swapped.
    ok({"run", "complete", r, "--checkpoint", result, "--candidate", "--idempotency-key", key + "-done"},
       "run.complete");
    // The operation ID of the acceptance is the Event that `main` stands at afterwards. The tag
    // tests pass it as `--expected-main-event`.
    const std::string event =
        ok({"change", "accept", c, "--candidate", r, "--actor", actor_id, "--evaluated-not-recorded",
            "--criteria-not-recorded", "--evidence-not-recorded", "--rationales-not-recorded", "--idempotency-key",
            key + "-accept"},
           "change.accept")
            .value("operation_id", "");
    // The Event comes first and the result second. Both are strings, so a swapped binding in a
    // caller would still compile.
    return {event, result};
  }
};

// ---- Relations ----

TEST_F(RelationTagCommand, RelationDeclareRecordsOnceAndAnswersTheKeyAgain) {
  const std::string a = actor("a");
  const std::string first = change(a, "c1");
  const std::string second = change(a, "c2");
  // Kept as a variable because the identical request is sent three times: once to record, once to
  // see the JSON answer repeated, and once for the human text.
  const std::vector<std::string> declare = {"relation", "declare", "--actor", a, "--kind", "depends-on",
                                            "--subject-change", second, "--antecedent-change", first,
                                            "--idempotency-key", "d"};
  const json declared = ok(declare, "relation.declare");
  EXPECT_TRUE(matches(declared, shapes::relation_declaration()));
  const std::string operation = declared["operation_id"];
  EXPECT_EQ(declared["replayed"], false);
  // The whole object is compared, so an added or lost field fails too. The time cannot be known
  // beforehand and is copied from the answer, which leaves its form to the shape check above. The
  // kind is spelled `depends-on` on the command line and `depends_on` in the document.
  EXPECT_EQ(declared["relation"], json({{"antecedent", {{"id", first}, {"kind", "change"}}},
                                        {"basis", "declared"},
                                        {"basis_event_id", operation},
                                        {"declaring_actor_id", a},
                                        {"integration_plan_id", nullptr},
                                        {"kind", "depends_on"},
                                        {"recorded_at", declared["relation"]["recorded_at"]},
                                        {"source_position", 0},
                                        {"subject", {{"id", second}, {"kind", "change"}}}}));
  json again = ok(declare, "relation.declare");
  EXPECT_EQ(again["replayed"], true);
  // `replayed` is the one field allowed to differ between the first answer and the repeated one.
  // Once it is set back, the two documents must be equal, including the operation ID and the
  // recorded time.
  again["replayed"] = false;
  EXPECT_EQ(again, declared);
  EXPECT_EQ(human(declare), "depends_on change " + second + " -> change " + first + " (" + operation + ")");

  // The reverse edge would close a cycle; the same edge under a new key is
  // already recorded; the key with another request conflicts.
  const json cycle = refused({"relation", "declare", "--actor", a, "--kind", "depends-on", "--subject-change", first,
                              "--antecedent-change", second, "--idempotency-key", "back"},
                             "relation.declare");
  // The recorded edge runs from `second` to `first`, so adding `first` to `second` would make a
  // loop of two Changes.
  EXPECT_EQ(cycle["code"], "INVALID_HISTORY");
  // The message names the smaller of the two IDs in string order, which need not be the Change
  // created first, so the expected text is computed with `std::min`.
  EXPECT_EQ(cycle["message"], "invalid authoritative history: depends_on relation graph contains a cycle through " +
                                  std::min(first, second));
  const json twice = refused({"relation", "declare", "--actor", a, "--kind", "depends-on", "--subject-change", second,
                              "--antecedent-change", first, "--idempotency-key", "twice"},
                             "relation.declare");
  EXPECT_EQ(twice["code"], "INVALID_HISTORY");
  EXPECT_TRUE(twice["message"].get<std::string>().ends_with("is already recorded by Event " + operation));
  const json conflict = refused({"relation", "declare", "--actor", a, "--kind", "depends-on", "--subject-change",
                                 first, "--antecedent-change", second, "--idempotency-key", "d"},
                                "relation.declare");
  // This is the same reversed edge that was refused above as a cycle, but under the used key `d`.
  // The answer is now the key conflict, so the key is judged before the graph.
  EXPECT_EQ(conflict["code"], "IDEMPOTENCY_KEY_CONFLICT");
  // The grammar accepts `integrates` as a kind, so this is an ordinary failure of the command and
  // not a usage error with status 2.
  const json derived = refused({"relation", "declare", "--actor", a, "--kind", "integrates", "--subject-change",
                                second, "--antecedent-change", first, "--idempotency-key", "i"},
                               "relation.declare");
  EXPECT_EQ(derived["message"],
            "invalid argument: integrates relations are derived from Integration authority and cannot be declared");
  // Two repeated requests and four refusals have followed the first declaration, and the history
  // still holds one relation.
  EXPECT_EQ(ok({"relation", "list"}, "relation.list")["bounds"]["matched"], 1);
}

TEST_F(RelationTagCommand, RelationEndpointsAreOnePerPairInTheGrammarAndTheArm) {
  const std::string a = actor("a");
  const std::string c = change(a, "c1");
  const std::string d = change(a, "c2");
  const std::vector<std::string> head = {"relation", "declare", "--actor", a, "--kind", "depends-on",
                                         "--idempotency-key", "k"};
  // Works on a copy of `head`, so each case starts from the same actor, kind and key and varies in
  // its endpoints alone.
  const auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = head;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  usage_error(with({"--antecedent-change", c}));
  usage_error(with({"--subject-change", d}));
  usage_error(with({"--subject-change", d, "--subject-run", c, "--antecedent-change", c}));
  usage_error(with({"--subject-change", d, "--antecedent-change", c, "--antecedent-run", d}));
  usage_error(with({"--subject-change", c, "--antecedent-run", d}));  // a Change ID where a Run ID goes
  usage_error({"relation", "list", "--subject-change", c, "--subject-run", d});
  // `--count` is a switch and takes no value, and a page must have room for at least one row, so
  // the limit of 0 below is refused as well.
  usage_error({"relation", "list", "--count=1"});
  usage_error({"relation", "list", "--limit", "0"});
  usage_error({"relation", "list", "--detail", "summary"});  // one shape only
  usage_error({"relation"});

  // The arm's own rule, reached only when the grammar is bypassed.
  RelationDeclareArguments args{*history::ActorId::parse(a), RelationKindArgument::DependsOn, std::nullopt,
                                std::nullopt, std::nullopt, *history::ChangeId::parse(c), "k"};
  // A direct call has no command line from which to learn the repository, so the root is set by
  // hand.
  GlobalOptions globals;
  globals.repository = root_;
  const ArmResult missing = run_relation_declare(args, globals);
  // Must be an ASSERT: if the call succeeded, there would be no error for the next line to read.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "invalid argument: one typed relation endpoint is required");
  // The cases above all used key `k` or declared nothing, and the direct call failed, so the
  // history must still be without relations.
  EXPECT_EQ(ok({"relation", "list"}, "relation.list")["relations"], json::array());
}

TEST_F(RelationTagCommand, RelationListPagesFiltersAndCountsExactly) {
  const std::string a = actor("a");
  const std::string b = actor("b");
  const std::string base = create_checkpoint(root_, "base");
  const std::string c1 = change(a, "c1");
  const std::string c2 = change(a, "c2");
  const std::string c3 = change(a, "c3");
  // The failed Run and its retry belong to the same Change, and the first is failed before the
  // second starts. They become the two ends of the `retry-of` relation.
  const std::string failed = start(c1, a, base, "r1");
  ok({"run", "fail", failed, "--idempotency-key", "r1-fail"}, "run.fail");
  const std::string retry = start(c1, a, base, "r2");
  const auto declare = [&](const std::string& who, std::vector<std::string> ends, const std::string& key) {
    std::vector<std::string> args = {"relation", "declare", "--actor", who, "--idempotency-key", key};
    args.insert(args.end(), ends.begin(), ends.end());
    return ok(args, "relation.declare");
  };
  // The three relations are chosen so that filters select different subsets: kind `depends-on`
  // gives the first and third, actor `b` the second, antecedent `c2` the third. The chain from
  // `c3` to `c2` to `c1` has no loop, so each declaration is accepted.
  const json r1 = declare(a, {"--kind", "depends-on", "--subject-change", c2, "--antecedent-change", c1}, "k1");
  const json r2 = declare(b, {"--kind", "retry-of", "--subject-run", retry, "--antecedent-run", failed}, "k2");
  const json r3 = declare(a, {"--kind", "depends-on", "--subject-change", c3, "--antecedent-change", c2}, "k3");
  // The rows are expected in the order of declaration.
  const json all = json::array({r1["relation"], r2["relation"], r3["relation"]});

  const json listed = ok({"relation", "list"}, "relation.list");
  EXPECT_TRUE(matches(listed, shapes::relation_list()));
  EXPECT_EQ(listed["relations"], all);
  EXPECT_EQ(listed["bounds"], json({{"limit", 100}, {"matched", 3}, {"maximum_history_events", 100000},
                                    {"next_offset", nullptr}, {"offset", 0}, {"returned", 3}, {"truncated", false}}));
  // The expected number is taken from `log --count` and not written out, so it stays right if the
  // setup above gains or loses a write. It also states the rule: listing three relations loads as
  // many Events as the log counts, not three.
  const std::size_t events = ok({"log", "--count"}, "log")["page"]["count"];
  EXPECT_EQ(listed["usage"], json({{"history_events_loaded", events}}));

  struct Case {
    std::vector<std::string> args;
    json relations;
    json bounds;  // limit, matched, next_offset, offset, returned, truncated
  };
  const auto bounds = [](int limit, int matched, json next, int offset, int returned, bool truncated) {
    return json{{"limit", limit}, {"matched", matched}, {"maximum_history_events", 100000}, {"next_offset", next},
                {"offset", offset}, {"returned", returned}, {"truncated", truncated}};
  };
  // `matched` counts the rows that pass the filters before paging. With three matches and limit 2,
  // offset 0 returns 2 rows, is truncated and points to offset 2; offset 2 returns the last row
  // and a null next offset. An offset of 7 lies past the end and yields an empty page, not an
  // error, with `matched` still 3. In the last case `substr(3)` drops "run" from the ID and puts
  // "change" in its place, so the digest is kept under another kind.
  const std::vector<Case> cases = {
      {{"--limit", "2"}, {all[0], all[1]}, bounds(2, 3, 2, 0, 2, true)},
      {{"--limit", "2", "--offset", "2"}, {all[2]}, bounds(2, 3, nullptr, 2, 1, false)},
      {{"--offset", "7"}, json::array(), bounds(100, 3, nullptr, 7, 0, false)},
      {{"--kind", "depends-on", "--count"}, {all[0], all[2]}, bounds(100, 2, nullptr, 0, 2, false)},
      {{"--declaring-actor", b}, {all[1]}, bounds(100, 1, nullptr, 0, 1, false)},
      {{"--basis", "integration-plan"}, json::array(), bounds(100, 0, nullptr, 0, 0, false)},
      {{"--basis", "declared", "--antecedent-change", c2}, {all[2]}, bounds(100, 1, nullptr, 0, 1, false)},
      {{"--subject-run", retry}, {all[1]}, bounds(100, 1, nullptr, 0, 1, false)},
      // The same digest as another kind of endpoint is another filter.
      {{"--subject-change", "change" + retry.substr(3)}, json::array(), bounds(100, 0, nullptr, 0, 0, false)},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"relation", "list"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(testing::PrintToString(args));
    const json page = ok(args, "relation.list");
    EXPECT_TRUE(matches(page, shapes::relation_list()));
    EXPECT_EQ(page["relations"], c.relations);
    EXPECT_EQ(page["bounds"], c.bounds);
  }

  // The bracketed ID is the Event that recorded the relation, which `relation declare` returned as
  // its operation ID.
  const std::string row1 = "depends_on change " + c2 + " -> change " + c1 + " [" + r1["operation_id"].get<std::string>() + "]";
  const std::string row2 =
      "retry_of run " + retry + " -> run " + failed + " [" + r2["operation_id"].get<std::string>() + "]";
  EXPECT_EQ(human({"relation", "list", "--limit", "2"}), row1 + "\n" + row2);
  // The count is the total of matching relations, not the rows printed: one row appears, followed
  // by 3. Without `--count`, as above, a cut page prints its rows and no hint that more exist.
  EXPECT_EQ(human({"relation", "list", "--limit", "1", "--count"}), row1 + "\nmatched: 3");
  EXPECT_EQ(human({"relation", "list", "--basis", "integration-plan", "--count"}), "matched: 0");
}

// ---- Tags ----

TEST_F(RelationTagCommand, TagCreateBindsTheExpectedMainAndRefusesAMovedOne) {
  const std::string a = actor("a");
  const std::string base = create_checkpoint(root_, "base");
  const auto [first_main, first_result] = accept(a, base, "int main() { return 1; }\n", "one");
  // Sent again unchanged after `main` has moved, which is why the arguments are kept.
  const std::vector<std::string> create = {"tag", "create", "release-1.0", "--actor", a, "--expected-main-event",
                                           first_main, "--idempotency-key", "t1"};
  const json created = ok(create, "tag.create");
  EXPECT_TRUE(matches(created, shapes::tag_creation()));
  const json tag = created["tag"];
  EXPECT_EQ(created["replayed"], false);
  EXPECT_EQ(tag["tag_event_id"], created["operation_id"]);
  EXPECT_EQ(tag["target_main_event_id"], first_main);
  // The request names an Event only; the command finds the Checkpoint accepted by that Event and
  // stores it as the Tag's target.
  EXPECT_EQ(tag["target_checkpoint_id"], first_result);
  EXPECT_EQ(tag["declaring_actor_id"], a);
  // One text serves three outputs: `tag show`, and the human form of `tag create` when its request
  // is repeated, must both print this line, and `tag list` prints such lines as its rows.
  const std::string line = "release-1.0 " + tag["tag_event_id"].get<std::string>() + " " + first_main + " " +
                           first_result + " " + a + " " + time_text(tag["created_at"]);

  const json shown = ok({"tag", "show", "release-1.0"}, "tag.show");
  EXPECT_TRUE(matches(shown, shapes::tag_projection()));
  EXPECT_EQ(shown, json({{"document_kind", "quorl.tag_projection"}, {"tag", tag}, {"version", 1}}));
  EXPECT_EQ(human({"tag", "show", "release-1.0"}), line);

  // `main` moves on: the first request is still answered, a new one at the
  // old Event is refused with both Events.
  const auto [second_main, second_result] = accept(a, first_result, "int main() { return 2; }\n", "two");
  // The request still expects `first_main`, which is no longer current. It succeeds because a
  // known key is answered from history before the expected Event is compared with `main`.
  json again = ok(create, "tag.create");
  EXPECT_EQ(again["replayed"], true);
  again["replayed"] = false;
  EXPECT_EQ(again, created);
  EXPECT_EQ(human(create), line);
  // The raw result is kept because both the error and the full envelope are checked below.
  const auto moved = run({"tag", "create", "v2", "--actor", a, "--expected-main-event", first_main,
                          "--idempotency-key", "t2"});
  const json conflict = failure_error(moved, "tag.create");
  EXPECT_TRUE(matches(envelope(moved), shapes::failure("tag.create", "TAG_MAIN_CONFLICT",
                                                       quorl::test::shape::object(
                                                           {{"actual_main_event_id", shapes::identifier("event")},
                                                            {"expected_main_event_id", shapes::identifier("event")}}))));
  EXPECT_EQ(conflict["details"], json({{"actual_main_event_id", second_main}, {"expected_main_event_id", first_main}}));
  // Only the expected Event differs from the first request under `t1`. The name is taken as well,
  // but the key conflict is what gets reported.
  EXPECT_EQ(refused({"tag", "create", "release-1.0", "--actor", a, "--expected-main-event", second_main,
                     "--idempotency-key", "t1"},
                    "tag.create")["code"],
            "IDEMPOTENCY_KEY_CONFLICT");
  // With a new key and the current `main`, the existing name is the one remaining reason to
  // refuse.
  const json taken = refused({"tag", "create", "release-1.0", "--actor", a, "--expected-main-event", second_main,
                              "--idempotency-key", "t3"},
                             "tag.create");
  EXPECT_EQ(taken["code"], "TAG_ALREADY_EXISTS");
  EXPECT_EQ(taken["message"], "Tag `release-1.0` already exists at Event " + tag["tag_event_id"].get<std::string>());
  EXPECT_EQ(taken["details"], json({{"name", "release-1.0"}, {"tag_event_id", tag["tag_event_id"]}}));
  // The same name `v2` succeeds once the current Event is given, so the attempt refused above left
  // no Tag behind. The target is now the second result.
  EXPECT_EQ(ok({"tag", "create", "v2", "--actor", a, "--expected-main-event", second_main, "--idempotency-key", "t2b"},
               "tag.create")["tag"]["target_checkpoint_id"],
            second_result);
}

TEST_F(RelationTagCommand, TagNamesAreJudgedByTheCoreWithTheFirstBrokenRule) {
  const std::string a = actor("a");
  const std::string base = create_checkpoint(root_, "base");
  // A valid `main` Event is needed so that the name is the only thing wrong with each request
  // below.
  const std::string main_event = accept(a, base, "int main() { return 1; }\n", "one").first;
  // Several names break more than one rule, and the expected message fixes which is reported.
  // `.hidden` also has a component starting with a dot, but the rule on first and last characters
  // wins; `dir/.x` passes that rule and reaches the one on components. The accented name also ends
  // in a byte that is no ASCII letter or digit, yet the ASCII rule comes first. The run of 129
  // letters is one byte over the limit.
  const std::vector<std::pair<std::string, std::string>> refused_names = {
      {"HEAD", "Tag name `HEAD` is reserved"},
      {".hidden", "Tag name must begin and end with an ASCII letter or digit"},
      {"x-", "Tag name must begin and end with an ASCII letter or digit"},
      {"a..b", "Tag name cannot contain `..` or an empty path component"},
      {"a//b", "Tag name cannot contain `..` or an empty path component"},
      {"x.lock", "Tag name components cannot begin with `.` or end with `.lock`"},
      {"dir/.x", "Tag name components cannot begin with `.` or end with `.lock`"},
      {std::string(129, 'a'), "Tag name must contain 1 to 128 bytes"},
      {"a b", "Tag name may contain only ASCII letters, digits, `.`, `_`, `/`, `-`, and `+`"},
      {"caf\xc3\xa9", "Tag name must use canonical ASCII characters"},
  };
  // The names make different requests under one key, `k`, and each still gets the message about
  // its name, not a key conflict.
  for (const auto& [name, message] : refused_names) {
    SCOPED_TRACE(name);
    const json error = refused({"tag", "create", name, "--actor", a, "--expected-main-event", main_event,
                                "--idempotency-key", "k"},
                               "tag.create");
    EXPECT_EQ(error["code"], "INVALID_ARGUMENT");
    EXPECT_EQ(error["message"], "invalid argument: " + message);
    // `tag show` judges the name before reading history.
    EXPECT_EQ(refused({"tag", "show", name}, "tag.show")["message"], "invalid argument: " + message);
  }
  for (const std::string name : {"release-1.0", "release/2024-01"})
    EXPECT_EQ(ok({"tag", "create", name, "--actor", a, "--expected-main-event", main_event, "--idempotency-key", name},
                 "tag.create")["tag"]["name"],
              name);
  // Names are compared with case: `release-1.0` exists by now, and the upper-case form is a valid
  // name that is not found.
  const json missing = refused({"tag", "show", "RELEASE-1.0"}, "tag.show");
  EXPECT_EQ(missing["code"], "TAG_NOT_FOUND");
  EXPECT_EQ(missing["message"], "Tag `RELEASE-1.0` does not exist");
  // An empty name gets through the grammar and is refused by the length rule, the lower end of the
  // range tested above with 129 bytes.
  EXPECT_EQ(refused({"tag", "show", ""}, "tag.show")["message"], "invalid argument: Tag name must contain 1 to 128 bytes");
  // The guard is required by the grammar; the expected `main` is an Event ID.
  usage_error({"tag", "create", "v1", "--actor", a, "--idempotency-key", "k"});
  usage_error({"tag", "create", "v1", "--actor", a, "--expected-main-event", base, "--idempotency-key", "k"});
  usage_error({"tag", "list", "--detail", "summary"});
  usage_error({"tag"});
}

TEST_F(RelationTagCommand, TagCreateWithoutMainIsRefused) {
  const std::string a = actor("a");
  // The actor's registration is a real Event of this history, so the ID is well formed and known,
  // and the missing `main` is what causes the refusal.
  const std::string event = ok({"actor", "show", a}, "actor.show")["registration_event_id"];
  const json error = refused({"tag", "create", "v1", "--actor", a, "--expected-main-event", event,
                              "--idempotency-key", "k"},
                             "tag.create");
  EXPECT_EQ(error["code"], "CANONICAL_REF_NOT_FOUND");
  EXPECT_EQ(error["message"], "canonical Ref `main` does not exist");
  EXPECT_EQ(ok({"tag", "list"}, "tag.list")["tags"], json::array());
}

TEST_F(RelationTagCommand, TagListIsOnePageInByteOrder) {
  const std::string a = actor("a");
  const std::string base = create_checkpoint(root_, "base");
  const std::string main_event = accept(a, base, "int main() { return 1; }\n", "one").first;
  std::vector<json> tags;
  // Created in an order that differs from the expected one, so a list in order of creation would
  // fail. In byte order the capital B (0x42) comes before the small a (0x61), so `Beta` precedes
  // `alpha`.
  for (const std::string name : {"gamma", "alpha", "Beta"})
    tags.push_back(ok({"tag", "create", name, "--actor", a, "--expected-main-event", main_event, "--idempotency-key",
                       name},
                      "tag.create")["tag"]);
  const json ordered = json::array({tags[2], tags[1], tags[0]});  // Beta, alpha, gamma

  struct Case {
    std::vector<std::string> args;
    json tags;
    json page;
  };
  // `count` is null unless `--count` is given, unlike `matched` in the relation list, which is
  // filled in either way. When given, it is the total: offset 2 returns one Tag with a count of 3.
  const auto page = [](json count, int limit, json next, int offset, int returned, bool truncated) {
    return json{{"count", count},   {"limit", limit},       {"next_offset", next},
                {"offset", offset}, {"returned", returned}, {"truncated", truncated}};
  };
  const std::vector<Case> cases = {
      {{}, ordered, page(nullptr, 100, nullptr, 0, 3, false)},
      {{"--limit", "2"}, {ordered[0], ordered[1]}, page(nullptr, 2, 2, 0, 2, true)},
      {{"--offset", "2", "--count"}, {ordered[2]}, page(3, 100, nullptr, 2, 1, false)},
      {{"--offset", "9"}, json::array(), page(nullptr, 100, nullptr, 9, 0, false)},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"tag", "list"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(testing::PrintToString(args));
    const json listed = ok(args, "tag.list");
    EXPECT_TRUE(matches(listed, shapes::tag_list()));
    EXPECT_EQ(listed["tags"], c.tags);
    EXPECT_EQ(listed["page"], c.page);
  }
  const std::string beta = human({"tag", "show", "Beta"});
  const std::string alpha = human({"tag", "show", "alpha"});
  EXPECT_EQ(human({"tag", "list", "--limit", "2"}), beta + "\n" + alpha);
  EXPECT_EQ(human({"tag", "list", "--limit", "1", "--count"}), beta + "\nmatched: 3");
  // Offset 3 is just past the last Tag, so no rows are printed and the count stands alone, without
  // a blank line before it.
  EXPECT_EQ(human({"tag", "list", "--offset", "3", "--count"}), "matched: 3");
}

// ---- Capture Policies ----

class CapturePolicyCommand : public RelationTagCommand {
 protected:
  // Stores `policy` in the repository's object store; its ID's text.
  std::string store(const capture_policy::CapturePolicy& policy) const {
    // The policy is written through the library, not through the program under test. The handle is
    // local and gone when this returns, before the command opens the repository.
    auto repo = repository::Repository::open_root(root_);
    EXPECT_TRUE(repo);
    EXPECT_TRUE(repo->objects.put(object::Object(policy)));
    return policy.id().to_string();
  }
};

TEST_F(CapturePolicyCommand, ShowsThePolicyAndClassifiesPathsInTheOrderGiven) {
  // The tracked paths are given out of order and must come back sorted: docs, src, src/main.c. The
  // excluded `docs/guide.md` lies below the tracked `docs`, so the two lists overlap on purpose
  // for the classification below.
  const auto policy = capture_policy::CapturePolicy::make(
                          {"src", "src/main.c", "docs"},
                          {capture_policy::ExcludedScope::exact("docs/guide.md").value(),
                           capture_policy::ExcludedScope::prefix("build").value()})
                          .value();
  const std::string id = store(policy);
  const json plain = ok({"capture-policy", "show", id}, "capture-policy.show");
  EXPECT_TRUE(matches(plain, shapes::capture_policy_document()));
  // Without `--path` the classifications are an empty array, not a missing field; the human text
  // leaves out that section altogether.
  EXPECT_EQ(plain, json({{"capture_policy_id", id},
                         {"classifications", json::array()},
                         {"excluded_scopes", {{{"kind", "exact"}, {"path", ascii_path_json("docs/guide.md")}},
                                              {{"kind", "prefix"}, {"path", ascii_path_json("build")}}}},
                         {"tracked_paths", {ascii_path_json("docs"), ascii_path_json("src"),
                                            ascii_path_json("src/main.c")}},
                         {"version", 1}}));
  const std::string header = "Capture Policy " + id + " | tracked=3 | exclusions=2\nTracked paths:\n  docs\n"
                             "  src\n  src/main.c\nExcluded scopes:\n  docs/guide.md\n  build/**";
  EXPECT_EQ(human({"capture-policy", "show", id}), header);

  // The byte 0xff cannot occur in valid UTF-8, and the comma would show if a `--path` value were
  // split: seven options must give seven classifications.
  const std::string odd = std::string("raw\xff,name");
  const json classified = ok({"capture-policy", "show", id, "--path", "src/main.c", "--path", "build/out.o", "--path",
                              "buildx", "--path", "docs/guide.md", "--path", "src/main.c", "--path", "build", "--path",
                              odd},
                             "capture-policy.show");
  EXPECT_TRUE(matches(classified, shapes::capture_policy_document()));
  // The order and the repeats of the request are kept, so `src/main.c`, asked for twice, is
  // answered in first and fifth place. `docs/guide.md` is excluded although it lies below a
  // tracked path.
  std::vector<std::string> words;
  for (const json& item : classified["classifications"]) words.push_back(item["classification"]);
  // Excluded below a prefix and at it, not where its bytes merely begin.
  EXPECT_EQ(words, (std::vector<std::string>{"tracked", "excluded", "untracked", "excluded", "tracked", "excluded",
                                             "untracked"}));
  // A JSON string cannot carry the 0xff byte, so the exact bytes are checked in their base64 form.
  // Index 6 is the last path given.
  EXPECT_EQ(classified["classifications"][6]["path"]["bytes_base64"], encoding::base64_encode(odd));
  EXPECT_EQ(classified["classifications"][1]["path"], ascii_path_json("build/out.o"));
  EXPECT_EQ(human({"capture-policy", "show", id, "--path", "src", "--path", "build/x"}),
            header + "\nClassifications:\n  tracked | src\n  excluded | build/x");
}

TEST_F(CapturePolicyCommand, EmptyPolicyAndRefusals) {
  // An empty prefix covers every path, so whatever is asked for is excluded. It is printed as
  // `**`, with no slash before it.
  const auto whole = capture_policy::CapturePolicy::make({}, {capture_policy::ExcludedScope::prefix("").value()}).value();
  const std::string id = store(whole);
  const json shown = ok({"capture-policy", "show", id, "--path", "any/thing"}, "capture-policy.show");
  EXPECT_EQ(shown["excluded_scopes"], json::array({{{"kind", "prefix"}, {"path", ascii_path_json("")}}}));
  EXPECT_EQ(shown["tracked_paths"], json::array());
  EXPECT_EQ(shown["classifications"][0]["classification"], "excluded");
  EXPECT_EQ(human({"capture-policy", "show", id, "--path", "x"}),
            "Capture Policy " + id + " | tracked=0 | exclusions=1\nTracked paths:\n  (none)\nExcluded scopes:\n  "
            "**\nClassifications:\n  excluded | x");
  // With neither tracked paths nor scopes, both headings still appear, each followed by `(none)`.
  const std::string empty = store(capture_policy::CapturePolicy::make({}, {}).value());
  EXPECT_EQ(human({"capture-policy", "show", empty}),
            "Capture Policy " + empty + " | tracked=0 | exclusions=0\nTracked paths:\n  (none)\nExcluded scopes:\n"
            "  (none)");

  // The second path is invalid: the command fails and prints no document.
  const auto bad = run({"capture-policy", "show", id, "--path", "ok", "--path", "../up"});
  const json error = failure_error(bad, "capture-policy.show");
  EXPECT_EQ(error["code"], "INVALID_ARGUMENT");
  // A well-formed ID for which nothing was stored passes the grammar and fails at lookup. The same
  // digest under the `run` kind, below, is already refused by the grammar as a usage error.
  const std::string unknown = "capture-policy:v1:b3:" + std::string(64, '0');
  EXPECT_EQ(failure_error(run({"capture-policy", "show", unknown}), "capture-policy.show")["code"],
            "CAPTURE_POLICY_NOT_FOUND");
  usage_error({"capture-policy", "show", "run:v1:b3:" + std::string(64, '0')});
  usage_error({"capture-policy", "show"});
  usage_error({"capture-policy"});
}

}  // namespace relation_tag_test
}  // namespace
}  // namespace quorl::cli::command_test
