// Every document `qz actor`, `change`, `run`, `evidence` and `index` print,
// checked whole against its shape (tests/cli/document_shapes.hpp): each
// mutation's result, first and replayed; each show, of records whose optional
// fields are present and of records whose are absent; each list in full and
// summary detail, paged and unpaged, expanded and not; and the error
// envelopes of their refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands/command_fixture.hpp"
#include "cli/document_shapes.hpp"

namespace quorl::cli::command_test {
namespace {
namespace lifecycle_documents_test {

namespace shapes = quorl::test::shapes;
using quorl::test::shape::matches;
using quorl::test::shape::Shape;

// The one envelope a command printed, its exit status checked.
json printed(const test::ProcessResult& r, int exit_status) {
  // A wrong exit status is recorded without ending the test, so the envelope is still parsed and
  // returned for the caller's own checks.
  EXPECT_EQ(r.exit_status, exit_status) << r.out << r.err;
  return envelope(r);
}

// Expansion and paging options of a list and the document form they select.
struct ListForm {
  // Appended after the list command's own arguments, so one form can serve a bare list and a
  // filtered one alike.
  std::vector<std::string> options;
  // True when the options include `--limit`, `--offset` or `--count`. It selects the shape and
  // also decides whether the data must have a `page` member.
  bool paged;
  bool summary;
  bool expanded;
};

// Fixture whose helpers run the commands and check each document as they go, so even set-up calls
// are shape checks. `capture_checkpoints` must run before `start_run`, which passes `base_` as the
// Run's base Checkpoint. GoogleTest builds a new fixture for each test, so the Checkpoint ids
// start out empty every time.
class LifecycleDocuments : public RepositoryCommandTest {
 protected:
  // A mutation: its first answer and its replay have the shape, and the
  // replay says so.
  json mutation(const std::vector<std::string>& args, const std::string& command, const Shape& data,
                std::optional<std::string> stdin_bytes = {}) const {
    // The same arguments, idempotency key and standard input are sent twice. The key therefore has
    // to be unused by that command when a test calls this, or the first answer would already be a
    // replay.
    const json first = document(args, command, data, stdin_bytes);
    // The fallback is the opposite of the wanted value, so a document without `replayed` fails
    // here instead of passing by default. The replay check below does the same with false.
    EXPECT_EQ(first.value("replayed", true), false) << joined(args);
    const json again = document(args, command, data, stdin_bytes);
    EXPECT_EQ(again.value("replayed", false), true) << joined(args);
    // Callers get the first answer, so the ids and fields they go on to use come from the call
    // that made the record.
    return first;
  }

  // A refusal: exit status 1 and the error envelope with `code` and `details`.
  json refusal(const std::vector<std::string>& args, const std::string& command, const std::string& code,
               const Shape& details, const std::string& cwd = {}) const {
    // An empty `cwd` means the repository root. The status must be 1, which keeps these refusals
    // apart from usage errors, which exit with 2.
    const json doc = printed(qz(args, std::nullopt, cwd.empty() ? root_ : cwd), 1);
    EXPECT_TRUE(matches(doc, shapes::failure(command, code, details))) << joined(args);
    return doc;
  }

  // Type and name are fixed, so two calls with one key would be the same request. A document
  // without `actor_id` yields an empty string, and the commands that use it then fail.
  std::string register_actor(const std::string& key) const {
    return mutation({"actor", "register", "--type", "agent", "--name", "builder", "--idempotency-key", key},
                    "actor.register", shapes::operation_mutation(shapes::actor_view_members()))
        .value("actor_id", "");
  }

  std::string create_change(const std::string& actor, const std::string& key, const std::string& intent) const {
    return mutation({"change", "create", "--actor", actor, "--intent", intent, "--idempotency-key", key},
                    "change.create", shapes::operation_mutation(shapes::change_view_members()))
        .value("change_id", "");
  }

  // Needs `base_` to be set. The Run is left active, so a test that wants it finished must
  // complete or fail it.
  std::string start_run(const std::string& change, const std::string& actor, const std::string& key,
                        const std::string& mode = "normal") const {
    return mutation({"run", "start", "--change", change, "--actor", actor, "--base-checkpoint", base_, "--mode",
                     mode, "--idempotency-key", key},
                    "run.start", shapes::operation_mutation(shapes::run_view_members()))
        .value("run_id", "");
  }

  // A base Checkpoint and a child of it, with different trees.
  void capture_checkpoints() {
    // The base is captured before `main.c` is rewritten. With the order swapped, both Checkpoints
    // would hold the same tree.
    base_ = create_checkpoint(root_, "base");
    write_file(root_ + "/main.c", "int main() { return 0; }\n");
    // Naming `base_` as parent makes this a child of it, which the acceptance and evidence tests
    // rely on when they contrast the two.
    result_ = success_data(run({"checkpoint", "create", "--parent", base_, "--idempotency-key", "work"}),
                           "checkpoint.create")
                  .value("checkpoint_id", "");
  }

  // Every list form a list command prints, each with the document shape the
  // form selects from `shape_of(paged, summary, expanded)`.
  template <class ShapeOf>
  void check_list_forms(const std::vector<std::string>& list, const std::string& command,
                        const std::vector<ListForm>& forms, ShapeOf shape_of) const {
    // The form's flags choose the shape before the command runs, so the expected layout comes from
    // the options and never from the output.
    for (const ListForm& form : forms) {
      std::vector<std::string> args = list;
      args.insert(args.end(), form.options.begin(), form.options.end());
      const json data = document(args, command, shape_of(form.paged, form.summary, form.expanded));
      // Checked in both directions: a paged form must print `page`, and an unpaged form must leave
      // it out.
      EXPECT_EQ(data.contains("page"), form.paged) << joined(args);
    }
  }

  // The Checkpoint that `start_run` gives every Run as its base.
  std::string base_;
  // The child of `base_`, used where a Run or evidence record needs a Checkpoint that differs from
  // the base.
  std::string result_;
};

// The forms of a list whose one expansion is `expansion` (none: a list that
// allows none).
std::vector<ListForm> list_forms(const std::string& expansion) {
  // `--order` alone does not page a list, while `--count` alone does. Offset 1000 lies beyond the
  // few records these tests make, so it checks a page with no rows.
  std::vector<ListForm> forms = {
      {{}, false, false, false},
      {{"--order", "newest-first"}, false, false, false},
      {{"--limit", "2"}, true, false, false},
      {{"--count"}, true, false, false},
      {{"--offset", "1", "--limit", "1", "--count", "--order", "newest-first"}, true, false, false},
      {{"--offset", "1000"}, true, false, false},
      {{"--detail", "summary"}, false, true, false},
      {{"--detail", "summary", "--limit", "1", "--count"}, true, true, false},
  };
  // Expansion is paired with summary detail because lists refuse `--expand` without it. A list
  // with an expansion gets ten forms, and one without gets eight.
  if (!expansion.empty()) {
    forms.push_back({{"--detail", "summary", "--expand", expansion}, false, true, true});
    forms.push_back({{"--detail", "summary", "--expand", expansion, "--offset", "1"}, true, true, true});
  }
  return forms;
}

// Covers an actor with every optional field given and one with none, then reads both back. The
// second registration's key is reused later to provoke a conflict.
TEST_F(LifecycleDocuments, ActorRegisterAndShowWithTheOptionalFieldsPresentAndAbsent) {
  const Shape registered = shapes::operation_mutation(shapes::actor_view_members());
  const json full = mutation({"actor", "register", "--type", "human", "--name", "Ada", "--system", "ci", "--model",
                              "m-1", "--principal", "ada@example.org", "--idempotency-key", "full"},
                             "actor.register", registered);
  EXPECT_EQ(full["model"], "m-1");
  const json bare = mutation({"actor", "register", "--type", "agent", "--name", "builder", "--idempotency-key", "bare"},
                             "actor.register", registered);
  // An optional field that was not given is printed as null, not left out, so one shape fits both
  // actors.
  EXPECT_EQ(bare["principal"], nullptr);

  for (const json& actor : {full, bare}) document({"actor", "show", actor["actor_id"]}, "actor.show", shapes::actor_view());

  // Sixty-four zeros make a well-formed id that names no record, so the answer is a failed lookup
  // and not a malformed argument.
  refusal({"actor", "show", "actor:v1:b3:" + std::string(64, '0')}, "actor.show", "ACTOR_NOT_FOUND",
          shapes::no_details());
  // Key `bare` already belongs to the registration named `builder`. Sending it with another name
  // is a different request, so it is a conflict and not a replay.
  refusal({"actor", "register", "--type", "agent", "--name", "other", "--idempotency-key", "bare"}, "actor.register",
          "IDEMPOTENCY_KEY_CONFLICT", shapes::idempotency_key_conflict_details(false));
  // An empty value gets past the command-line parser and is refused by the command itself, hence
  // status 1 where a missing option gives 2.
  refusal({"actor", "register", "--type", "", "--name", "x", "--idempotency-key", "empty"}, "actor.register",
          "INVALID_ARGUMENT", shapes::no_details());
}

// Builds one Change for each status except accepted, checks show and list against them, then
// provokes refusals. `open` has to stay undecided to the end, because later steps use it as
// successor and as the target of an invalid reason.
TEST_F(LifecycleDocuments, ChangeDocumentsInEveryStatusAndListForm) {
  const std::string actor = register_actor("boot");
  capture_checkpoints();
  const std::string open = create_change(actor, "open", "Keep it open");
  // The intent is 302 bytes but 301 characters, since its last character takes two bytes in UTF-8.
  // It gives the summary forms a long text that is not plain ASCII.
  const std::string active = create_change(actor, "active", std::string(300, 'i') + "\xc3\xa9");
  // Starting a Run is all that sets this Change apart from `open`, so the Run's id is not kept.
  start_run(active, actor, "run");
  const std::string with_reason = create_change(actor, "reasoned", "Reject with a reason");
  const std::string without_reason = create_change(actor, "unreasoned", "Reject without one");
  const std::string superseded = create_change(actor, "superseded", "Fold into the open one");

  const Shape decided = shapes::operation_mutation(shapes::change_view_members());
  EXPECT_EQ(mutation({"change", "reject", with_reason, "--actor", actor, "--reason", "not now", "--idempotency-key",
                      "no-1"},
                     "change.reject", decided)["decision_reason"],
            "not now");
  // Leaving out `--reason` is allowed and gives a null reason, unlike the empty reason refused at
  // the end of the test.
  EXPECT_EQ(mutation({"change", "reject", without_reason, "--actor", actor, "--idempotency-key", "no-2"},
                     "change.reject", decided)["decision_reason"],
            nullptr);
  // The successor must be another Change. `open` is only pointed at here and is not itself
  // decided.
  EXPECT_EQ(mutation({"change", "supersede", superseded, "--by", open, "--actor", actor, "--reason", "folded",
                      "--idempotency-key", "by"},
                     "change.supersede", decided)["successor_change_id"],
            open);

  for (const std::string& change : {open, active, with_reason, without_reason, superseded})
    document({"change", "show", change}, "change.show", shapes::change_view());

  check_list_forms({"change", "list"}, "change.list", list_forms("text"), [](bool paged, bool summary, bool expanded) {
    // `expanded` has no part in the full-detail shape, because `list_forms` never asks for
    // expansion without summary detail.
    return summary ? shapes::change_summary_list(paged, expanded) : shapes::change_list(paged);
  });
  // Each status alone, so a row of each is checked in every summary form.
  for (const char* status : {"open", "active", "rejected", "superseded", "accepted"})
    check_list_forms({"change", "list", "--status", status}, "change.list", list_forms("text"),
                     [](bool paged, bool summary, bool expanded) {
                       // Five statuses in ten forms make fifty list calls. No Change here is
                       // accepted, so that status checks the shape of a list without rows.
                       return summary ? shapes::change_summary_list(paged, expanded) : shapes::change_list(paged);
                     });

  const std::string missing = "change:v1:b3:" + std::string(64, 'a');
  refusal({"change", "show", missing}, "change.show", "CHANGE_NOT_FOUND", shapes::no_details());
  // The key is new, so the command cannot answer with a replay or a key conflict and has to reach
  // the check on the Change's status.
  refusal({"change", "reject", with_reason, "--actor", actor, "--idempotency-key", "again"}, "change.reject",
          "CHANGE_ALREADY_TERMINAL", shapes::change_already_terminal_details());
  // A Change offered as its own successor. It is still open, so the refusal comes from the
  // successor and not from a finished status.
  refusal({"change", "supersede", open, "--by", open, "--actor", actor, "--idempotency-key", "self"},
          "change.supersede", "INVALID_CHANGE_SUCCESSOR", shapes::invalid_change_successor_details());
  // Key `open` was used to create the first Change with the intent "Keep it open", so another
  // intent under that key conflicts.
  refusal({"change", "create", "--actor", actor, "--intent", "Another", "--idempotency-key", "open"},
          "change.create", "IDEMPOTENCY_KEY_CONFLICT", shapes::idempotency_key_conflict_details(true));
  refusal({"change", "list", "--expand", "text"}, "change.list", "INVALID_ARGUMENT", shapes::no_details());
  // A reason that is given must not be empty. The target is undecided, so the terminal-status
  // refusal cannot come first.
  refusal({"change", "reject", open, "--actor", actor, "--reason", "", "--idempotency-key", "empty"}, "change.reject",
          "INVALID_ARGUMENT", shapes::no_details());
}

// Accepts one Change and then uses the moved `main` to provoke a conflict with a second. The order
// matters: the final checks compare the conflict's details with the first acceptance.
TEST_F(LifecycleDocuments, AcceptanceDocumentsAndTheirRefusals) {
  const std::string actor = register_actor("boot");
  capture_checkpoints();
  const std::string change = create_change(actor, "c", "Accept it");
  const std::string run_id = start_run(change, actor, "r");
  // Left active and never marked as a candidate, for the first refusal below.
  const std::string plain = start_run(change, actor, "plain");
  mutation({"run", "complete", run_id, "--checkpoint", result_, "--candidate", "--idempotency-key", "done"},
           "run.complete", shapes::operation_mutation(shapes::run_view_members()));
  // Each of the four selection parts is declared as not recorded. Calls that record some parts
  // pass their own list instead.
  const std::vector<std::string> none = {"--evaluated-not-recorded", "--criteria-not-recorded",
                                         "--evidence-not-recorded", "--rationales-not-recorded"};
  // Only builds the argument list, so the same call can go to `refusal` or to `mutation`.
  const auto accept = [&](const std::string& c, const std::string& r, const std::string& key,
                          std::vector<std::string> declarations) {
    std::vector<std::string> args = {"change", "accept", c, "--candidate", r, "--actor", actor, "--idempotency-key", key};
    args.insert(args.end(), declarations.begin(), declarations.end());
    return args;
  };

  refusal(accept(change, plain, "k", none), "change.accept", "RUN_NOT_CANDIDATE", shapes::run_not_candidate_details());
  // Key `k` was sent just above with other arguments, yet the answer is about the evidence id and
  // not a key conflict. A refused acceptance does not use up its key.
  refusal(accept(change, run_id, "k",
                 {"--evaluated-not-recorded", "--criteria-not-recorded", "--rationales-not-recorded", "--used-evidence",
                  "evidence:v1:b3:" + std::string(64, '6')}),
          "change.accept", "SELECTION_REFERENCE_UNAVAILABLE", shapes::selection_reference_unavailable_details());
  // Mixes recorded and unrecorded parts: the evaluated candidate and one criterion are named,
  // while evidence and rationales are declared as not recorded.
  const json accepted = mutation(accept(change, run_id, "accept", {"--evaluated-candidate", run_id, "--criterion",
                                                                   "tests-pass", "--evidence-not-recorded",
                                                                   "--rationales-not-recorded"}),
                                 "change.accept", shapes::change_acceptance());
  refusal(accept(change, run_id, "again", none), "change.accept", "CHANGE_ALREADY_TERMINAL",
          shapes::change_already_terminal_details());
  // The Change is already accepted, yet the reused key is reported instead. The key is compared
  // before the Change's status, while the new key in the call above reaches the status check.
  refusal(accept(change, run_id, "accept", none), "change.accept", "IDEMPOTENCY_KEY_CONFLICT",
          shapes::idempotency_key_conflict_details(true));

  // A Candidate on the base, beside `main`: the conflict names both sides.
  const std::string other = create_change(actor, "c2", "Sideways");
  const std::string sideways = start_run(other, actor, "r2");
  // The result is `base_` itself, while the first acceptance has already moved `main` on to
  // `result_`, so accepting this candidate cannot advance the ref.
  mutation({"run", "complete", sideways, "--checkpoint", base_, "--candidate", "--idempotency-key", "done-2"},
           "run.complete", shapes::operation_mutation(shapes::run_view_members()));
  const json conflict = refusal(accept(other, sideways, "k2", none), "change.accept", "REF_UPDATE_CONFLICT",
                                shapes::ref_update_conflict_details());
  // The event that last moved the ref is the first acceptance, so its `operation_id` must come
  // back as the current event.
  EXPECT_EQ(conflict["error"]["details"]["current_event_id"], accepted["operation_id"]);
  EXPECT_EQ(conflict["error"]["details"]["current_checkpoint_id"], result_);
}

// Five Runs cover the active, completed, candidate, fully described failure and bare failure
// cases. `active` must stay unfinished, as the status filter and the key conflict at the end both
// use it.
TEST_F(LifecycleDocuments, RunDocumentsActiveCompletedAndFailedInEveryListForm) {
  const std::string actor = register_actor("boot");
  capture_checkpoints();
  const std::string change = create_change(actor, "c", "Do the work");
  // The only speculative Run, so the combined filter further down selects just this one.
  const std::string active = start_run(change, actor, "active", "speculative");
  const std::string completed = start_run(change, actor, "completed");
  const std::string candidate = start_run(change, actor, "candidate");
  const std::string failed_full = start_run(change, actor, "failed-full");
  const std::string failed_bare = start_run(change, actor, "failed-bare");

  const Shape finished = shapes::operation_mutation(shapes::run_view_members());
  // Without `--candidate` the member is false, not null or missing.
  EXPECT_EQ(mutation({"run", "complete", completed, "--checkpoint", result_, "--idempotency-key", "done-1"},
                     "run.complete", finished)["candidate"],
            false);
  EXPECT_EQ(mutation({"run", "complete", candidate, "--checkpoint", result_, "--candidate", "--idempotency-key",
                      "done-2"},
                     "run.complete", finished)["candidate"],
            true);
  // The reason is 261 bytes: 257 letters, a line break and three more. It tests a long text of
  // more than one line in both the show and the list documents.
  const json failed = mutation({"run", "fail", failed_full, "--checkpoint", result_, "--reason",
                                std::string(257, 'r') + "\nred", "--idempotency-key", "fail-1"},
                               "run.fail", finished);
  EXPECT_EQ(failed["result_checkpoint_id"], result_);
  // A Run may fail with neither a reason nor a result Checkpoint, and both are then printed as
  // null.
  const json bare = mutation({"run", "fail", failed_bare, "--idempotency-key", "fail-2"}, "run.fail", finished);
  EXPECT_EQ(bare["reason"], nullptr);
  EXPECT_EQ(bare["result_checkpoint_id"], nullptr);

  for (const std::string& run_id : {active, completed, candidate, failed_full, failed_bare})
    document({"run", "show", run_id}, "run.show", shapes::run_view());

  // The third flag is unnamed because Run lists allow no expansion, so `list_forms("")` never sets
  // it.
  const auto shape_of = [](bool paged, bool summary, bool) {
    return summary ? shapes::run_summary_list(paged) : shapes::run_list(paged);
  };
  check_list_forms({"run", "list"}, "run.list", list_forms(""), shape_of);
  for (const char* status : {"active", "completed", "failed"})
    check_list_forms({"run", "list", "--status", status}, "run.list", list_forms(""), shape_of);
  check_list_forms({"run", "list", "--mode", "speculative", "--actor", actor, "--change", change}, "run.list",
                   list_forms(""), shape_of);

  refusal({"run", "show", "run:v1:b3:" + std::string(64, '0')}, "run.show", "RUN_NOT_FOUND", shapes::no_details());
  // The key is new, so the refusal comes from the Run being completed already. Unlike the matching
  // Change refusal, it has no details.
  refusal({"run", "fail", completed, "--idempotency-key", "late"}, "run.fail", "RUN_ALREADY_TERMINAL",
          shapes::no_details());
  // Key `done-1` completed another Run. The target here is still active, so only the reused key
  // can cause the refusal.
  refusal({"run", "complete", active, "--checkpoint", base_, "--idempotency-key", "done-1"}, "run.complete",
          "IDEMPOTENCY_KEY_CONFLICT", shapes::idempotency_key_conflict_details(true));
  // Summary detail is given, so it is the expansion itself that Run lists refuse.
  refusal({"run", "list", "--detail", "summary", "--expand", "text"}, "run.list", "INVALID_ARGUMENT",
          shapes::no_details());
}

// One record has both a command and an artifact, the other neither. They also differ in type,
// result and Checkpoint, so filters can pick out each one.
TEST_F(LifecycleDocuments, EvidenceDocumentsWithAndWithoutCommandAndArtifact) {
  const std::string actor = register_actor("boot");
  capture_checkpoints();
  const std::string change = create_change(actor, "c", "Prove it");
  const std::string run_id = start_run(change, actor, "r");

  // The artifact `-` is read from standard input. `mutation` sends the same bytes on both calls,
  // which the replay needs in order to be the same request.
  const json full = mutation({"evidence", "attach", "--actor", actor, "--run", run_id, "--checkpoint", result_,
                              "--type", "test", "--result", "pass", "--command", std::string(300, 'c'),
                              "--artifact", "-", "--idempotency-key", "full"},
                             "evidence.attach", shapes::evidence_attachment(), "ok 1\n");
  EXPECT_NE(full["artifact"], nullptr);
  // Evidence may refer to the Run's base Checkpoint as well as to the child used above.
  const json bare = mutation({"evidence", "attach", "--actor", actor, "--run", run_id, "--checkpoint", base_,
                              "--type", "lint", "--result", "fail", "--idempotency-key", "bare"},
                             "evidence.attach", shapes::evidence_attachment());
  EXPECT_EQ(bare["artifact"], nullptr);
  EXPECT_EQ(bare["evidence"]["command"], nullptr);

  // The attach document nests the record under `evidence`, next to `artifact`, so the id is read
  // one level down.
  for (const json& attached : {full, bare})
    document({"evidence", "show", attached["evidence"]["evidence_id"]}, "evidence.show", shapes::evidence_view());

  const auto shape_of = [](bool paged, bool summary, bool expanded) {
    return summary ? shapes::evidence_summary_list(paged, expanded) : shapes::evidence_list(paged);
  };
  check_list_forms({"evidence", "list"}, "evidence.list", list_forms("command"), shape_of);
  // Each record alone, and every filter given.
  for (const char* type : {"test", "lint"})
    check_list_forms({"evidence", "list", "--type", type}, "evidence.list", list_forms("command"), shape_of);
  // All six filters describe the first record. The second differs in Checkpoint, type and result,
  // so it is left out.
  check_list_forms({"evidence", "list", "--actor", actor, "--change", change, "--run", run_id, "--checkpoint", result_,
                    "--type", "test", "--result", "pass"},
                   "evidence.list", list_forms("command"), shape_of);

  refusal({"evidence", "show", "evidence:v1:b3:" + std::string(64, '0')}, "evidence.show", "EVIDENCE_NOT_FOUND",
          shapes::evidence_not_found_details());
  // New content gives the next Checkpoint a tree of its own, unlike both the base and its child.
  write_file(root_ + "/main.c", "elsewhere\n");
  const std::string foreign = create_checkpoint(root_, "foreign");
  // The same Run took evidence on `base_` and `result_`, so the refusal is due to this Checkpoint
  // alone.
  refusal({"evidence", "attach", "--actor", actor, "--run", run_id, "--checkpoint", foreign, "--type", "test",
           "--result", "pass", "--idempotency-key", "foreign"},
          "evidence.attach", "INVALID_EVIDENCE_CHECKPOINT", shapes::invalid_evidence_checkpoint_details());
  // `text` is an expansion that Change lists accept. Evidence lists take `command`, so expansion
  // names are checked for each list.
  refusal({"evidence", "list", "--detail", "summary", "--expand", "text"}, "evidence.list", "INVALID_ARGUMENT",
          shapes::no_details());
}

// Browses each kind first with no records and then with some, rebuilding the index before each
// round.
TEST_F(LifecycleDocuments, IndexRebuildAndEveryBrowseKind) {
  const Shape rebuilt = shapes::index_rebuild();
  // Run before any record exists, so rebuilding from nothing must succeed too.
  mutation({"index", "rebuild", "--idempotency-key", "empty"}, "index.rebuild", rebuilt);
  // A kind with no rows prints an empty array, not null and not a missing member.
  for (const char* kind : {"change", "run", "evidence", "selection", "event"})
    EXPECT_EQ(document({"index", "browse", kind}, "index.browse", shapes::index_browse(kind))["items"], json::array());

  const std::string actor = register_actor("boot");
  capture_checkpoints();
  const std::string change = create_change(actor, "c", "Browse me");
  const std::string run_id = start_run(change, actor, "r");
  const std::string finished = start_run(change, actor, "r2");
  // Sent once through `document`, since the replay of this command is checked in the Run test.
  document({"run", "complete", finished, "--checkpoint", result_, "--idempotency-key", "done"}, "run.complete",
           shapes::operation_mutation(shapes::run_view_members()));
  document({"evidence", "attach", "--actor", actor, "--run", run_id, "--checkpoint", base_, "--type", "test",
            "--result", "pass", "--idempotency-key", "e"},
           "evidence.attach", shapes::evidence_attachment());
  // A new key is needed. Reusing `empty` would replay the earlier rebuild instead of doing a new
  // one.
  mutation({"index", "rebuild", "--idempotency-key", "full"}, "index.rebuild", rebuilt);

  // `args` follows `index browse` on the command line, and `kind` picks the expected shape,
  // because rows differ by kind.
  struct Browse {
    std::vector<std::string> args;
    std::string kind;
  };
  const std::vector<Browse> browses = {
      {{"change"}, "change"},
      {{"run"}, "run"},
      {{"run", "--change", change, "--actor", actor}, "run"},
      {{"evidence"}, "evidence"},
      {{"evidence", "--change", change, "--run", run_id, "--actor", actor}, "evidence"},
      {{"selection", "--change", change}, "selection"},
      {{"event"}, "event"},
      {{"event", "--limit", "2", "--offset", "1"}, "event"},
      {{"event", "--event-type", "run_started", "--run", run_id, "--change", change, "--actor", actor}, "event"},
  };
  for (const Browse& browse : browses) {
    std::vector<std::string> args = {"index", "browse"};
    args.insert(args.end(), browse.args.begin(), browse.args.end());
    const json data = document(args, "index.browse", shapes::index_browse(browse.kind));
    // No Change is accepted in this test, so there may be no selection to show. The other kinds
    // must have rows, or their row shapes would go unchecked.
    if (browse.kind != "selection") {
      EXPECT_FALSE(data["items"].empty()) << joined(args);
    }
  }

  // The `--run` filter is accepted for evidence and events but refused for Changes.
  refusal({"index", "browse", "change", "--run", run_id}, "index.browse", "INVALID_ARGUMENT", shapes::no_details());
}

// Shows that an oversized answer becomes an ordinary error envelope with status 1, not a cut-off
// line, and that a smaller form of the same list still works.
TEST_F(LifecycleDocuments, AListLongerThanOneMachineLineIsAnsweredWithTheBoundEnvelope) {
  // Each intent is 64 KiB of a control character that prints as six bytes,
  // so eleven Changes make a list of more than 4 MiB.
  const std::string actor = register_actor("boot");
  // Each byte prints as a six-byte JSON escape, so one intent takes 393,216 bytes. Eleven take
  // 4,325,376, just over the limit of 4,194,304, while ten would take 3,932,160 and fit.
  const std::string intent(65536, '\x01');
  for (int i = 0; i < 11; ++i) {
    const auto r = run({"change", "create", "--actor", actor, "--intent", intent, "--idempotency-key",
                        "big-" + std::to_string(i)});
    // Stops the test at once, because with fewer Changes the list could fit and the checks below
    // would fail for a misleading reason.
    ASSERT_EQ(r.exit_status, 0) << r.err;
  }
  // Adding a count does not shrink the rows, and expanding the summary brings the whole texts
  // back, so all three forms exceed the bound.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"change", "list"}, std::vector<std::string>{"change", "list", "--count"},
        std::vector<std::string>{"change", "list", "--detail", "summary", "--expand", "text"}}) {
    const json doc = refusal(args, "change.list", "MACHINE_OUTPUT_LIMIT_EXCEEDED", shapes::success_over_bound_details());
    // The fallback of zero makes a missing `actual_bytes` fail. The size reported has to be above
    // the 4 MiB bound.
    EXPECT_GT(doc["error"]["details"].value("actual_bytes", 0u), 4194304u) << joined(args);
  }
  // Without the whole texts the summary rows fit.
  document({"change", "list", "--detail", "summary"}, "change.list", shapes::change_summary_list(false, false));
}

TEST_F(LifecycleDocuments, UsageErrorsAndCommandsOutsideARepository) {
  // Usage errors name `cli` as the command, whichever command was typed, so one shape serves all
  // the cases below.
  const Shape usage = shapes::failure("cli", "CLI_USAGE", shapes::no_details());
  // These are a missing option, a limit below one, an unknown mode, a missing id and an unknown
  // browse kind.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"actor", "register", "--type", "agent"},
        std::vector<std::string>{"change", "list", "--limit", "0"},
        std::vector<std::string>{"run", "start", "--mode", "fast"},
        std::vector<std::string>{"evidence", "show"},
        std::vector<std::string>{"index", "browse", "tag"}}) {
    EXPECT_TRUE(matches(printed(run(args), 2), usage)) << joined(args);
  }

  // A new directory with no repository in it, used as the working directory for the calls below.
  const std::string outside = dir() + "/elsewhere";
  fs::create_directory(outside);
  const std::string id = std::string(64, '0');
  // Each entry pairs complete, well-formed arguments with the command name its envelope must
  // carry. An incomplete entry would end as a usage error with status 2 before the repository was
  // looked for.
  const std::vector<std::pair<std::vector<std::string>, std::string>> commands = {
      {{"actor", "register", "--type", "agent", "--name", "n", "--idempotency-key", "k"}, "actor.register"},
      {{"actor", "show", "actor:v1:b3:" + id}, "actor.show"},
      {{"change", "create", "--actor", "actor:v1:b3:" + id, "--intent", "i", "--idempotency-key", "k"},
       "change.create"},
      {{"change", "show", "change:v1:b3:" + id}, "change.show"},
      {{"change", "list"}, "change.list"},
      {{"change", "reject", "change:v1:b3:" + id, "--actor", "actor:v1:b3:" + id, "--idempotency-key", "k"},
       "change.reject"},
      {{"change", "supersede", "change:v1:b3:" + id, "--by", "change:v1:b3:" + id, "--actor", "actor:v1:b3:" + id,
        "--idempotency-key", "k"},
       "change.supersede"},
      {{"run", "start", "--change", "change:v1:b3:" + id, "--actor", "actor:v1:b3:" + id, "--base-checkpoint",
        "checkpoint:v1:b3:" + id, "--idempotency-key", "k"},
       "run.start"},
      {{"run", "show", "run:v1:b3:" + id}, "run.show"},
      {{"run", "list", "--detail", "summary"}, "run.list"},
      {{"run", "complete", "run:v1:b3:" + id, "--checkpoint", "checkpoint:v1:b3:" + id, "--idempotency-key", "k"},
       "run.complete"},
      {{"run", "fail", "run:v1:b3:" + id, "--idempotency-key", "k"}, "run.fail"},
      {{"evidence", "attach", "--actor", "actor:v1:b3:" + id, "--run", "run:v1:b3:" + id, "--checkpoint",
        "checkpoint:v1:b3:" + id, "--type", "t", "--result", "r", "--idempotency-key", "k"},
       "evidence.attach"},
      {{"evidence", "show", "evidence:v1:b3:" + id}, "evidence.show"},
      {{"evidence", "list", "--count"}, "evidence.list"},
      {{"index", "rebuild", "--idempotency-key", "k"}, "index.rebuild"},
      {{"index", "browse", "event"}, "index.browse"},
  };
  // Reads and mutations must give the same refusal. The ids name nothing, but the missing
  // repository is reported before any lookup.
  for (const auto& [args, command] : commands)
    refusal(args, command, "REPOSITORY_NOT_FOUND", shapes::no_details(), outside);
}

}  // namespace lifecycle_documents_test
}  // namespace
}  // namespace quorl::cli::command_test
