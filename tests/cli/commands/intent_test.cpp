// `qz intent` end to end: every document checked whole against its shape,
// first answers and replays, the overlap reasons and order the program
// prints, the warnings of a human reservation on standard error (and none in
// JSON), the lists' filters and exact pages, the human rows, and every
// refusal with its code, message and details, nothing recorded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands/command_fixture.hpp"
#include "cli/document_shapes.hpp"

namespace quorl::cli::command_test {
namespace {
namespace intent_test {

namespace shapes = quorl::test::shapes;
using quorl::test::shape::matches;
using quorl::test::shape::Shape;

class IntentCommands : public RepositoryCommandTest {
 protected:
  void SetUp() override {
    RepositoryCommandTest::SetUp();
    base_ = create_checkpoint(root_, "base");
    alice_ = ok({"actor", "register", "--type", "agent", "--name", "alice", "--idempotency-key", "a"},
                  "actor.register")["actor_id"];
    bob_ = ok({"actor", "register", "--type", "agent", "--name", "bob", "--idempotency-key", "b"},
                "actor.register")["actor_id"];
    alice_change_ = ok({"change", "create", "--actor", alice_, "--intent", "i", "--idempotency-key", "ca"},
                         "change.create")["change_id"];
    bob_change_ = ok({"change", "create", "--actor", bob_, "--intent", "i", "--idempotency-key", "cb"},
                       "change.create")["change_id"];
    alice_run_ = start(alice_change_, alice_, "ra");
    bob_run_ = start(bob_change_, bob_, "rb");
  }

  std::string start(const std::string& change, const std::string& actor, const std::string& key) const {
    return ok({"run", "start", "--change", change, "--actor", actor, "--base-checkpoint", base_, "--mode", "normal",
                 "--idempotency-key", key},
                "run.start")["run_id"];
  }

  // A mutation answered, then replayed under the same key with the same answer.
  json mutation(const std::vector<std::string>& args, const std::string& command, const Shape& shape) const {
    json first = document(args, command, shape);
    EXPECT_EQ(first.value("replayed", true), false) << joined(args);
    json again = document(args, command, shape);
    EXPECT_EQ(again.value("replayed", false), true) << joined(args);
    again["replayed"] = false;
    EXPECT_EQ(again, first);
    return first;
  }

  std::string reserve(const std::vector<std::string>& declared, const std::string& run, const std::string& key) const {
    std::vector<std::string> args = {"intent", "reserve", "--run", run, "--operation", "edit", "--summary", "s"};
    args.insert(args.end(), declared.begin(), declared.end());
    args.insert(args.end(), {"--idempotency-key", key});
    return mutation(args, "intent.reserve", shapes::intent_reservation_outcome())["reservation"]["intent_reservation_id"];
  }

  std::string base_, alice_, bob_, alice_change_, bob_change_, alice_run_, bob_run_;
};

TEST_F(IntentCommands, ReserveReportsOverlapsInJsonAndWarnsInHumanMode) {
  const json first = mutation({"intent", "reserve", "--run", alice_run_, "--operation", "refactor", "--summary",
                               "  Rewrite\nthe parser  ", "--target", "b", "--target", "Parser  Rewrite", "--target",
                               "b", "--path-scope", "src/**", "--tag", "ui", "--idempotency-key", "k1"},
                              "intent.reserve", shapes::intent_reservation_outcome());
  const json& reservation = first["reservation"];
  EXPECT_EQ(first["overlaps"], json::array());
  EXPECT_EQ(reservation["summary"], "  Rewrite\nthe parser  ");
  EXPECT_EQ(reservation["targets"], (json::array({{{"normalized", "parser rewrite"}, {"value", "Parser  Rewrite"}},
                                                  {{"normalized", "b"}, {"value", "b"}}})));
  EXPECT_EQ(reservation["path_scopes"], (json::array({{{"kind", "prefix"}, {"path", ascii_path_json("src")}}})));
  EXPECT_EQ(reservation["tags"], json::array({"ui"}));
  EXPECT_EQ(reservation["status"], "active");
  EXPECT_EQ(reservation["released_at"], nullptr);
  EXPECT_EQ(reservation["actor_id"], alice_);
  EXPECT_EQ(reservation["change_id"], alice_change_);
  EXPECT_EQ(reservation["reservation_event_id"], first["operation_id"]);
  const std::string a = reservation["intent_reservation_id"];

  const json second = mutation({"intent", "reserve", "--run", bob_run_, "--operation", "refactor", "--summary", "s",
                                "--target", "parser rewrite", "--path-scope", "src/lib.rs", "--idempotency-key", "k2"},
                               "intent.reserve", shapes::intent_reservation_outcome());
  ASSERT_EQ(second["overlaps"].size(), 1u);
  EXPECT_EQ(second["overlaps"][0]["reservation"]["intent_reservation_id"], a);
  EXPECT_EQ(second["overlaps"][0]["reasons"], json::array({"normalized_target", "path_scope", "same_operation"}));
  const std::string b = second["reservation"]["intent_reservation_id"];

  // Human mode: one warning per overlap on standard error, in order, then the ID.
  const test::ProcessResult r = run({"--human", "intent", "reserve", "--run", bob_run_, "--operation", "fix",
                                     "--summary", "s", "--target", "b", "--tag", "ui", "--path-scope", "**",
                                     "--idempotency-key", "k3"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "warning: intent overlap with " + a + " | reasons=exact_target,path_scope,tag\n");
  const std::string c = r.out.substr(0, r.out.size() - 1);
  EXPECT_EQ(r.out, c + "\n");
  EXPECT_TRUE(c.starts_with("intent:v1:b3:")) << c;

  const test::ProcessResult d = run({"--human", "intent", "reserve", "--run", alice_run_, "--operation", "fix",
                                     "--summary", "s", "--tag", "ui", "--idempotency-key", "k4"});
  ASSERT_EQ(d.exit_status, 0) << d.err;
  // b shares nothing with it; b and c are Bob's, c overlaps by tag and operation.
  EXPECT_EQ(d.err, "warning: intent overlap with " + c + " | reasons=tag,same_operation\n");
  (void)b;
}

TEST_F(IntentCommands, OverlapsAreListedAsOrderedPairsAndNarrowedByTheirFilter) {
  const std::string a = reserve({"--target", "api", "--tag", "ui"}, alice_run_, "k1");
  const std::string own = reserve({"--target", "api"}, alice_run_, "k2");  // never paired with a
  const std::string b = reserve({"--target", "api"}, bob_run_, "k3");
  const std::string lone = reserve({"--target", "alone"}, bob_run_, "k4");
  (void)lone;

  const json all = document({"intent", "overlaps"}, "intent.overlaps", shapes::intent_overlap_list());
  EXPECT_EQ(all["filters"], (json{{"change_id", nullptr}, {"intent_reservation_id", nullptr}, {"run_id", nullptr}}));
  ASSERT_EQ(all["overlaps"].size(), 2u);
  EXPECT_EQ(all["overlaps"][0]["first"]["intent_reservation_id"], a);
  EXPECT_EQ(all["overlaps"][0]["second"]["intent_reservation_id"], b);
  EXPECT_EQ(all["overlaps"][0]["reasons"], json::array({"exact_target", "same_operation"}));
  EXPECT_EQ(all["overlaps"][1]["first"]["intent_reservation_id"], own);
  EXPECT_EQ(all["overlaps"][1]["second"]["intent_reservation_id"], b);
  EXPECT_EQ(human({"intent", "overlaps"}),
            a + " <> " + b + " | reasons=exact_target,same_operation\n" + own + " <> " + b +
                " | reasons=exact_target,same_operation");

  const json narrowed = document({"intent", "overlaps", "--intent", own}, "intent.overlaps", shapes::intent_overlap_list());
  EXPECT_EQ(narrowed["filters"]["intent_reservation_id"], own);
  ASSERT_EQ(narrowed["overlaps"].size(), 1u);
  EXPECT_EQ(narrowed["overlaps"][0]["first"]["intent_reservation_id"], own);
  EXPECT_EQ(document({"intent", "overlaps", "--change", alice_change_, "--run", alice_run_}, "intent.overlaps",
                     shapes::intent_overlap_list())["overlaps"]
                .size(),
            2u);

  mutation({"intent", "release", b, "--idempotency-key", "rel"}, "intent.release", shapes::intent_release());
  EXPECT_EQ(human({"intent", "overlaps"}), "");
  EXPECT_EQ(document({"intent", "overlaps", "--intent", b}, "intent.overlaps", shapes::intent_overlap_list())["overlaps"],
            json::array());
}

TEST_F(IntentCommands, ReleaseListsAndTheirPages) {
  const std::string a = reserve({"--target", "one", "--tag", "ui"}, alice_run_, "k1");
  const std::string b = reserve({"--target", "two"}, bob_run_, "k2");
  const std::string c = reserve({"--target", "three", "--tag", "ui", "--path-scope", "src/**", "--path-scope", "a b"},
                                alice_run_, "k3");

  const json released = mutation({"intent", "release", b, "--idempotency-key", "rel"}, "intent.release",
                                 shapes::intent_release());
  EXPECT_EQ(released["status"], "released");
  EXPECT_EQ(released["latest_event_id"], released["operation_id"]);
  EXPECT_NE(released["released_at"], nullptr);
  EXPECT_EQ(human({"intent", "release", "--idempotency-key", "rel", b}), b);

  const json all = document({"intent", "list"}, "intent.list", shapes::intent_list(false));
  EXPECT_FALSE(all.contains("page"));
  ASSERT_EQ(all["reservations"].size(), 3u);
  EXPECT_EQ(all["reservations"][0]["intent_reservation_id"], a);
  EXPECT_EQ(all["reservations"][1]["intent_reservation_id"], b);
  EXPECT_EQ(all["reservations"][2]["intent_reservation_id"], c);

  const json page = document({"intent", "list", "--offset", "1", "--limit", "1", "--count"}, "intent.list",
                             shapes::intent_list(true));
  ASSERT_EQ(page["reservations"].size(), 1u);
  EXPECT_EQ(page["reservations"][0]["intent_reservation_id"], b);
  EXPECT_EQ(page["page"], (json{{"count", 3}, {"limit", 1}, {"next_offset", 2}, {"offset", 1}, {"returned", 1},
                                {"truncated", true}}));
  const json last = document({"intent", "list", "--offset", "2"}, "intent.list", shapes::intent_list(true));
  EXPECT_EQ(last["page"], (json{{"count", nullptr}, {"limit", 100}, {"next_offset", nullptr}, {"offset", 2},
                                {"returned", 1}, {"truncated", false}}));

  const json filtered = document({"intent", "list", "--status", "active", "--tag", "ui", "--run", alice_run_},
                                 "intent.list", shapes::intent_list(false));
  EXPECT_EQ(filtered["filters"], (json{{"actor_id", nullptr}, {"change_id", nullptr}, {"operation", nullptr},
                                       {"run_id", alice_run_}, {"status", "active"}, {"tag", "ui"}}));
  ASSERT_EQ(filtered["reservations"].size(), 2u);
  const json by_actor = document({"intent", "list", "--actor", bob_, "--status", "released", "--operation", "edit"},
                                 "intent.list", shapes::intent_list(false));
  ASSERT_EQ(by_actor["reservations"].size(), 1u);
  EXPECT_EQ(by_actor["reservations"][0]["intent_reservation_id"], b);

  const std::string row_c = c + " | active | operation=\"edit\" | run=" + alice_run_ +
                            " | targets=[\"three\"] | scopes=[a b,src/**] | tags=[\"ui\"] | summary=\"s\"";
  EXPECT_EQ(human({"intent", "list", "--change", alice_change_, "--offset", "1", "--count"}), row_c + "\nmatched: 2");
  EXPECT_EQ(human({"intent", "list", "--status", "ended", "--count"}), "matched: 0");
  EXPECT_EQ(human({"intent", "list", "--status", "ended"}), "");

  // A Run that completes ends its reservations.
  const std::string result = create_checkpoint(root_, "after");
  ok({"run", "complete", alice_run_, "--checkpoint", result, "--idempotency-key", "done"},
       "run.complete");
  const json ended = document({"intent", "list", "--status", "ended"}, "intent.list", shapes::intent_list(false));
  ASSERT_EQ(ended["reservations"].size(), 2u);
  EXPECT_EQ(ended["reservations"][0]["intent_reservation_id"], a);
  EXPECT_EQ(ended["reservations"][0]["released_at"], nullptr);
}

TEST_F(IntentCommands, RefusalsNameTheirCodeAndWriteNothing) {
  const std::string a = reserve({"--target", "x"}, alice_run_, "used");
  mutation({"intent", "release", a, "--idempotency-key", "rel"}, "intent.release", shapes::intent_release());
  const std::string never = "intent:v1:b3:" + std::string(64, '0');
  const std::string before = run({"intent", "list"}).out;

  const std::vector<std::string> reserve_args = {"intent", "reserve", "--run", alice_run_, "--operation", "edit",
                                                 "--summary", "s"};
  auto reserving = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = reserve_args;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  struct Case {
    std::vector<std::string> args;
    std::string command;
    std::string code;
    std::string message;
    Shape details;
  };
  const std::vector<Case> cases = {
      {reserving({"--path-scope", "src", "--path-scope", "", "--idempotency-key", "k"}), "intent.reserve",
       "INVALID_ARGUMENT", "invalid argument: Intent path scope must not be empty; use `**` for the repository root", shapes::no_details()},
      {reserving({"--path-scope", "src/*.rs", "--idempotency-key", "k"}), "intent.reserve", "INVALID_ARGUMENT",
       "invalid argument: invalid Lease scope: unsupported glob metacharacter; Lease accepts only `**` or terminal `/**`",
       shapes::no_details()},
      {reserving({"--idempotency-key", "k"}), "intent.reserve", "INVALID_ARGUMENT",
       "invalid argument: Intent Reservation requires at least one target, scope, or tag", shapes::no_details()},
      {reserving({"--target", "y", "--idempotency-key", "used"}), "intent.reserve", "IDEMPOTENCY_KEY_CONFLICT",
       "idempotency key `used` for Actor " + alice_ + " was already used for a different request",
       shapes::idempotency_key_conflict_details(true)},
      {{"intent", "release", never, "--idempotency-key", "k"}, "intent.release", "INTENT_RESERVATION_NOT_FOUND",
       "Intent Reservation " + never + " does not exist", shapes::intent_reservation_not_found_details()},
      {{"intent", "release", a, "--idempotency-key", "k"}, "intent.release", "INTENT_RESERVATION_NOT_ACTIVE",
       "Intent Reservation " + a + " is not active (status released)", shapes::intent_reservation_not_active_details()},
      {{"intent", "overlaps", "--intent", never}, "intent.overlaps", "INTENT_RESERVATION_NOT_FOUND",
       "Intent Reservation " + never + " does not exist", shapes::intent_reservation_not_found_details()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const test::ProcessResult r = run(c.args);
    EXPECT_EQ(r.exit_status, 1) << r.out << r.err;
    const json doc = envelope(r);
    EXPECT_TRUE(matches(doc, shapes::failure(c.command, c.code, c.details))) << r.out;
    EXPECT_EQ(doc["error"]["message"], c.message);
    const test::ProcessResult h = run([&] {
      std::vector<std::string> args = c.args;
      args.insert(args.begin(), "--human");
      return args;
    }());
    EXPECT_EQ(h.out, "");
    EXPECT_EQ(h.err, "error [" + c.code + "]: " + c.message + "\n");
  }
  EXPECT_EQ(run({"intent", "list"}).out, before);
}

TEST_F(IntentCommands, UsageErrors) {
  const std::string lease = "lease:v1:b3:" + std::string(64, '0');
  const std::vector<std::vector<std::string>> cases = {
      {"intent"},
      {"intent", "reserve", "--operation", "edit", "--summary", "s", "--target", "t", "--idempotency-key", "k"},
      {"intent", "release", "--idempotency-key", "k"},
      {"intent", "release", lease, "--idempotency-key", "k"},
      {"intent", "release", "--id", lease, "--idempotency-key", "k"},
      {"intent", "list", "--tag", "a", "--tag", "b"},
      {"intent", "list", "--target", "t"},
      {"intent", "list", "--status", "expired"},
      {"intent", "overlaps", "--limit", "5"},
      {"intent", "list", "--limit", "101"},
      {"intent", "list", "--limit", "0"},
      {"intent", "unknown"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(joined(args));
    const test::ProcessResult r = run(args);
    EXPECT_EQ(r.exit_status, 2) << r.out << r.err;
    const json doc = envelope(r);
    EXPECT_EQ(doc["error"]["code"], "CLI_USAGE");
  }
}

}  // namespace intent_test
}  // namespace
}  // namespace quorl::cli::command_test
