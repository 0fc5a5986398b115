// `qz operation log`, `show` and `preflight` end to end over a stored history
// that holds a record of every family the views project: whole documents
// checked against their shapes, cursor pages and filters, the before and
// after of the first acceptance, the preflight's three key states, human
// text, and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands/command_fixture.hpp"
#include "cli/document_shapes.hpp"
#include "ledger/full_history.hpp"
#include "ledger/lab_records.hpp"

namespace quorl::cli::command_test {
namespace {
namespace operation_test {

namespace shapes = quorl::test::shapes;
using quorl::test::shape::matches;

// Builds one complete history per test and runs the commands on its repository. The expected order
// comes from the lab's own replay, not from the command under test, and the helpers check the
// shape of each document before a test looks at single fields.
class OperationCommand : public CommandTest {
 protected:
  // f_ is built from lab_, so lab_ has to be declared first: members are initialized in
  // declaration order, whatever the initializer list says. The Events are stored before a test
  // body runs, because the commands work on the repository on disk.
  OperationCommand() : f_(ledger::test::build_full_history(lab_)) {
    lab_.store_events();
    order_ = lab_.replay().value().order.to_vector();
  }

  test::ProcessResult run(std::vector<std::string> args, bool human = false) const {
    // Both inserts go to the front, so the result reads `--human --repository <root> operation
    // ...`, with the global options before the subcommand. The vector is taken by value, so a
    // caller can reuse its own.
    args.insert(args.begin(), {"--repository", lab_.repo().root});
    if (human) args.insert(args.begin(), "--human");
    return qz(args);
  }
  json log(std::vector<std::string> extra) const {
    extra.insert(extra.begin(), {"operation", "log"});
    const json data = success_data(run(extra), "operation.log");
    // EXPECT is used here and in the helpers below because ASSERT returns without a value and does
    // not compile in a function returning json. A document of the wrong shape is reported and
    // still handed to the test.
    EXPECT_TRUE(matches(data, shapes::operation_list_document()));
    return data;
  }
  json show(const std::string& id) const {
    const json data = success_data(run({"operation", "show", id}), "operation.show");
    EXPECT_TRUE(matches(data, shapes::operation_document()));
    return data;
  }
  json preflight(const std::string& type, const std::string& key, const std::string& digest) const {
    // The actor is fixed to f_.b.actor, so the three arguments vary only the event type, the key
    // and the digest within one Actor's keys.
    const json data = success_data(run({"operation", "preflight", "--actor", f_.b.actor.to_string(), "--event-type",
                                        type, "--idempotency-key", key, "--request-digest", digest}),
                                   "operation.preflight");
    EXPECT_TRUE(matches(data, shapes::operation_preflight_document()));
    return data;
  }

  ledger::test::HistoryLab lab_;
  ledger::test::FullHistory f_;
  // All Operations in causal order; the tests use it both as the expected log and as the count of
  // the history.
  std::vector<id::ObjectId> order_;
};

std::vector<std::string> ids_of(const json& list) {
  // Keeps the order of the list, so comparing two results checks the sequence as well as the
  // members.
  std::vector<std::string> out;
  for (const json& op : list["operations"]) out.push_back(op["operation_id"]);
  return out;
}

TEST_F(OperationCommand, TheLogPagesInCausalOrderAndFilters) {
  // 1000 is the highest limit the command accepts. The history must fit in it, or this page would
  // carry a cursor and could not serve as the complete list.
  const json all = log({"--limit", "1000"});
  std::vector<std::string> expected;
  for (const id::ObjectId& id : order_) expected.push_back(id.to_string());
  EXPECT_EQ(ids_of(all), expected);
  EXPECT_TRUE(all["next_cursor"].is_null());

  // Pages of five, each continued after the last Operation of the one before.
  std::vector<std::string> walked;
  json page = log({"--limit", "5"});
  // Only a null cursor ends the walk. A history of 12, for example, would come as pages of 5, 5
  // and 2. A page that has a cursor must not be empty, since its last ID is read for the
  // comparison.
  while (true) {
    const std::vector<std::string> ids = ids_of(page);
    walked.insert(walked.end(), ids.begin(), ids.end());
    if (page["next_cursor"].is_null()) break;
    EXPECT_EQ(page["next_cursor"], ids.back());
    // `--after` excludes the Operation it names. If it were included, the last entry of each page
    // would appear twice in `walked`, and the final comparison would fail.
    page = log({"--limit", "5", "--after", page["next_cursor"]});
  }
  EXPECT_EQ(walked, expected);

  // Filters together: bob's Change creations.
  const json bobs = log({"--actor", f_.bob.to_string(), "--event-type", "change_created", "--generation", "native"});
  // The count belongs to the history the builder makes; another Change created by bob there has to
  // be reflected here.
  ASSERT_EQ(bobs["operations"].size(), 3u);
  for (const json& op : bobs["operations"]) {
    EXPECT_EQ(op["actor_id"], f_.bob.to_string());
    EXPECT_EQ(op["semantic_event_type"], "change_created");
    // A native Operation is wrapped: the stored Event has one common wire type, and the semantic
    // type tells what was done.
    EXPECT_EQ(op["wire_event_type"], "operation_committed");
  }
  EXPECT_TRUE(log({"--generation", "legacy-unkeyed"})["operations"].empty());
  // The last Operation is a valid cursor with nothing after it, so the answer is an empty page,
  // unlike the error an unknown cursor gets.
  const json past = log({"--after", expected.back()});
  EXPECT_TRUE(past["operations"].empty());
  EXPECT_TRUE(past["next_cursor"].is_null());

  // Human: one line per Operation.
  const test::ProcessResult text = run({"operation", "log", "--limit", "2"}, true);
  ASSERT_EQ(text.exit_status, 0) << text.err;
  // The keys are read from the JSON page because the history builder chooses them. The remaining
  // text is literal and relies on the history starting with the registration of f_.b.actor and
  // then a Change that Actor created.
  const json first = all["operations"][0];
  const json second = all["operations"][1];
  EXPECT_EQ(text.out, expected[0] + " | actor_registered | native | actor=" + f_.b.actor.to_string() +
                          " | retry_safe=true | key=\"" + first["idempotency_key"].get<std::string>() + "\"\n" +
                          expected[1] + " | change_created | native | actor=" + f_.b.actor.to_string() +
                          " | retry_safe=true | key=\"" + second["idempotency_key"].get<std::string>() + "\"\n");
}

TEST_F(OperationCommand, TheLogRefusesItsLimitAndUnknownCursors) {
  // The values just outside each end of the range. The ends themselves are accepted in other
  // tests, which use limits of 1 and 1000.
  for (const std::string limit : {"0", "1001"}) {
    const json error = failure_error(run({"operation", "log", "--limit", limit}), "operation.log");
    EXPECT_EQ(error["code"], "INVALID_ARGUMENT");
    EXPECT_EQ(error["message"], "invalid argument: Operation log limit must be between 1 and 1000");
  }
  // Has the full form of an Event ID, so it passes argument parsing and fails only at the lookup,
  // with a code and details of its own.
  const std::string ghost = "event:v1:b3:" + std::string(64, 'a');
  const json error = failure_error(run({"operation", "log", "--after", ghost}), "operation.log");
  EXPECT_EQ(error["code"], "OPERATION_NOT_FOUND");
  EXPECT_EQ(error["message"], "Operation " + ghost + " does not exist");
  EXPECT_EQ(error["details"], (json{{"operation_id", ghost}}));
}

TEST_F(OperationCommand, ShowsEveryOperationBeforeAndAfter) {
  for (const id::ObjectId& id : order_) {
    const json data = show(id.to_string());
    EXPECT_EQ(data["summary"]["operation_id"], id.to_string());
    // The state after an Operation is cut at that Operation alone, since its parents are implied
    // by it. The count grows by exactly one, also where an Operation has several parents.
    EXPECT_EQ(data["after"]["causal_cut"], json::array({id.to_string()}));
    EXPECT_EQ(data["after"]["event_count"].get<std::uint64_t>(), data["before"]["event_count"].get<std::uint64_t>() + 1);
  }

  // The first acceptance: `main` is born by it.
  const json accepted = show(f_.selection.to_string());
  EXPECT_TRUE(accepted["before"]["canonical_main"].is_null());
  EXPECT_TRUE(accepted["before"]["selection"].is_null());
  // One Event plays both parts: it is the update that gave `main` its value and the acceptance
  // behind the selection.
  EXPECT_EQ(accepted["after"]["canonical_main"]["update_event_id"], f_.selection.to_string());
  EXPECT_EQ(accepted["after"]["selection"]["acceptance_event_id"], f_.selection.to_string());
  EXPECT_EQ(accepted["effect"]["target_checkpoint_id"], f_.r1_result.to_string());
  EXPECT_EQ(accepted["summary"]["semantic_event_type"], "change_selected");

  // The first Event: nothing before it.
  const json first = show(f_.b.registration.to_string());
  // Goes through whatever keys the document has, so a projection added later must also be null
  // before the first Event. The two exceptions have a natural empty value, checked below: an empty
  // list and zero.
  for (const auto& [key, value] : first["before"].items()) {
    if (key != "causal_cut" && key != "event_count") {
      EXPECT_TRUE(value.is_null()) << key;
    }
  }
  EXPECT_EQ(first["before"]["causal_cut"], json::array());
  EXPECT_EQ(first["before"]["event_count"], 0);
  EXPECT_EQ(first["after"]["actor"]["actor_id"], f_.b.actor.to_string());
  EXPECT_EQ(first["effect"], (json{{"actor_id", f_.b.actor.to_string()}}));
}

TEST_F(OperationCommand, ShowPrintsTheOperationAsText) {
  // The key and digest come from the JSON view of the same Operation, so the text is also held to
  // agree with it.
  const json summary = show(f_.tag_event.to_string())["summary"];
  const test::ProcessResult text = run({"operation", "show", f_.tag_event.to_string()}, true);
  ASSERT_EQ(text.exit_status, 0) << text.err;
  // Assumes that the tag causally follows every other Operation. In a history of 40 it would print
  // 39 before and 40 after; an Event added later or beside the tag breaks this.
  const std::size_t before = order_.size() - 1;
  EXPECT_EQ(text.out, "Operation " + f_.tag_event.to_string() +
                          "\nsemantic event: tag_created\nwire event: operation_committed\ngeneration: native\nactor: " +
                          f_.b.actor.to_string() + "\nchange: null\nrun: null\nparents: 1\nretry safe: true\n" +
                          "idempotency key: \"" + summary["idempotency_key"].get<std::string>() +
                          "\"\nrequest digest: " + summary["request_digest_hex"].get<std::string>() +
                          "\ncompensates: null\nbefore events: " + std::to_string(before) +
                          "\nafter events: " + std::to_string(before + 1) + "\n");
}

TEST_F(OperationCommand, ShowRefusesWhatIsNoOperation) {
  const std::string ghost = "event:v1:b3:" + std::string(64, 'b');
  const json error = failure_error(run({"operation", "show", ghost}), "operation.show");
  EXPECT_EQ(error["code"], "OPERATION_NOT_FOUND");
  EXPECT_EQ(error["message"], "Operation " + ghost + " does not exist");
  EXPECT_EQ(error["details"], (json{{"operation_id", ghost}}));
  const test::ProcessResult human = run({"operation", "show", ghost}, true);
  EXPECT_EQ(human.exit_status, 1);
  // A refusal leaves standard output empty in human mode, so a script that captures it cannot take
  // the error for an answer.
  EXPECT_EQ(human.out, "");
  EXPECT_EQ(human.err, "error [OPERATION_NOT_FOUND]: Operation " + ghost + " does not exist\n");

  // An identifier of another kind is no Event ID at all.
  const test::ProcessResult change = run({"operation", "show", f_.b.change.to_string()});
  // The wrong kind is caught while the arguments are parsed, hence exit status 2 instead of the 1
  // of a failed lookup.
  EXPECT_EQ(change.exit_status, 2);
  EXPECT_EQ(envelope(change)["error"]["code"], "CLI_USAGE");
}

TEST_F(OperationCommand, PreflightAnswersEachKeyState) {
  // alice's Change creation: its recorded key and request digest.
  const json created = log({"--actor", f_.b.actor.to_string(), "--event-type", "change_created", "--limit", "1"});
  const json recorded = created["operations"][0];
  const std::string key = recorded["idempotency_key"];
  const std::string digest = recorded["request_digest_hex"];
  std::string flipped = digest;
  // Changes the last digit and keeps the digest well formed: a final 0 becomes 1, anything else
  // becomes 0. The result is sure to differ from the recorded digest, so the answer is a conflict
  // and not a usage error.
  flipped.back() = flipped.back() == '0' ? '1' : '0';

  // An exact replay needs the same Actor, event type, key and digest. The cases below change one
  // of these at a time.
  const json replay = preflight("change_created", key, digest);
  EXPECT_EQ(replay, (json{{"actor_id", f_.b.actor.to_string()},
                          {"execution_revalidates_under_lock", true},
                          {"existing_operation_id", recorded["operation_id"]},
                          {"idempotency_key", key},
                          {"request_digest_hex", digest},
                          {"semantic_event_type", "change_created"},
                          {"state", "exact_replay"},
                          {"writes_performed", false}}));
  const json conflict = preflight("change_created", key, flipped);
  EXPECT_EQ(conflict["state"], "conflict");
  EXPECT_EQ(conflict["existing_operation_id"], recorded["operation_id"]);
  // The answer repeats the digest that was asked about, not the recorded one; the recorded request
  // is reached through existing_operation_id.
  EXPECT_EQ(conflict["request_digest_hex"], flipped);
  // The digest matches here and only the event type differs. One key therefore serves one Actor
  // across all event types, not once for each type.
  EXPECT_EQ(preflight("run_started", key, digest)["state"], "conflict");
  // A known digest under a new key counts as unused: the lookup goes by key, and the digest is
  // only compared once the key is found.
  const json unused = preflight("change_created", "never-used", digest);
  EXPECT_EQ(unused["state"], "unused");
  EXPECT_TRUE(unused["existing_operation_id"].is_null());

  const test::ProcessResult text = run({"operation", "preflight", "--actor", f_.b.actor.to_string(), "--event-type",
                                        "change_created", "--idempotency-key", "never-used", "--request-digest", digest},
                                       true);
  EXPECT_EQ(text.out, "unused | change_created | actor=" + f_.b.actor.to_string() +
                          " | key=\"never-used\" | existing=null | writes=false | revalidates=true\n");
  // Nothing was written.
  EXPECT_EQ(lab_.replay().value().order, order_);
}

TEST_F(OperationCommand, PreflightRefusesActorRegistrationWithItsScope) {
  const std::vector<std::string> args = {"operation",         "preflight",         "--actor",
                                         f_.b.actor.to_string(), "--event-type",   "actor_registered",
                                         "--idempotency-key", "k",                 "--request-digest",
                                         std::string(64, '0')};
  // Compared whole, because the details tell a client which key scope applies without having to
  // parse the message.
  const json error = failure_error(run(args), "operation.preflight");
  EXPECT_EQ(error, (json{{"code", "INVALID_ARGUMENT"},
                         {"message",
                          "operation preflight supports Actor-scoped mutations; actor_registered uses a "
                          "repository-scoped bootstrap key"},
                         {"details", {{"key_scope", "repository"}, {"semantic_event_type", "actor_registered"}}}}));
  // The refusal comes before the repository is looked for.
  std::vector<std::string> elsewhere(args.begin(), args.end());
  // Calls qz directly, since run() would add `--repository`.
  const test::ProcessResult outside = qz(elsewhere);
  EXPECT_EQ(failure_error(outside, "operation.preflight")["details"]["key_scope"], "repository");
}

// A history recorded before Operations were wrapped: each Event prints the
// generation its payload gives it, and the filter by generation keeps it.
class LegacyOperationCommand : public CommandTest {};

TEST_F(LegacyOperationCommand, EachOperationPrintsItsGeneration) {
  ledger::test::HistoryLab lab;
  // The format is set before the first Event is made, so the whole history is recorded in it.
  lab.set_format(10);
  const auto b = lab.basics(true);
  const provenance::Rationale r =
      ledger::test::rationale(lab, b.actor, provenance::ProvenanceSubject::change(b.change));
  // Differs from the Events of basics() in carrying a key, which makes it the one legacy_keyed
  // Operation of this history.
  const id::ObjectId keyed = lab.emit(ledger::test::attach(lab, r, "why-key"), ledger::test::Emit().bare());
  lab.store_events();
  auto run = [&](std::vector<std::string> args) {
    // Adds the repository and the word `operation`, so calls below start at the subcommand.
    args.insert(args.begin(), {"--repository", lab.repo().root, "operation"});
    return qz(args);
  };

  const json unkeyed = success_data(run({"log", "--generation", "legacy-unkeyed"}), "operation.log");
  EXPECT_TRUE(matches(unkeyed, shapes::operation_list_document()));
  // These are the Events from basics(); the keyed attachment must not be among them.
  ASSERT_EQ(unkeyed["operations"].size(), 3u);
  for (const json& op : unkeyed["operations"]) {
    // The option spells the generation with a hyphen, the document with an underscore.
    EXPECT_EQ(op["generation"], "legacy_unkeyed");
    EXPECT_EQ(op["retry_safe"], false);
    // Without a key a retry cannot be recognized, so the Operation is not retry safe, and key and
    // digest are null rather than empty strings.
    EXPECT_TRUE(op["idempotency_key"].is_null());
    EXPECT_TRUE(op["request_digest_hex"].is_null());
    // Nothing wraps these Events, so the wire type is the semantic type itself and not
    // operation_committed.
    EXPECT_EQ(op["wire_event_type"], op["semantic_event_type"]);
  }
  const json shown = success_data(run({"show", keyed.to_string()}), "operation.show");
  EXPECT_TRUE(matches(shown, shapes::operation_document()));
  EXPECT_EQ(shown["summary"]["generation"], "legacy_keyed");
  EXPECT_EQ(shown["summary"]["idempotency_key"], "why-key");
  EXPECT_EQ(shown["summary"]["wire_event_type"], "rationale_attached");
  EXPECT_TRUE(shown["before"]["rationale"].is_null());
  // The Rationale ID is made from the digest of the record's object ID: the same digest under
  // another kind of identifier.
  EXPECT_EQ(shown["after"]["rationale"]["rationale_id"], provenance::RationaleId::from_digest(r.id().digest).to_string());
  EXPECT_EQ(shown["after"]["change"]["change_id"], b.change.to_string());
  // Having a key does not make an Operation native: the keyed attachment is left out here as well.
  EXPECT_TRUE(success_data(run({"log", "--generation", "native"}), "operation.log")["operations"].empty());
}

}  // namespace operation_test
}  // namespace
}  // namespace quorl::cli::command_test
