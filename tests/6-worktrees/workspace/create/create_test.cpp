// Workspace creation through its entry: the first creation and its replays,
// every refusal with its code and text (and that it leaves the repository
// as it found it), an Integration Run starting from its recorded
// Checkpoint, every state a pending creation can be resumed from, a Run
// that ended while its creation was pending, and creators racing with one
// key.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "integration/plan.hpp"
#include "ledger/mutations/runs.hpp"
#include "support/bytes.hpp"
#include "support/files.hpp"
#include "support/messages.hpp"
#include "support/race.hpp"
#include "support/result.hpp"
#include "workspace/container/loading.hpp"
#include "workspace/create/create_lab.hpp"
#include "workspace/removal_format/removal_format.hpp"

namespace quorl::workspace {
namespace {
namespace create_test {

using error::Error;
using quorl::test::make_dir;
using quorl::test::mode_of;
using quorl::test::read_file;
using quorl::test::tree_state;
using quorl::test::write_file;
using test::CreateLab;
using test::describe;
using test::kRichRootState;

// Builds the message with the same factory the code under test uses, so a row pins the code and
// the reason, while the wording around the reason may change without breaking it.
std::string invalid(const WorkspaceId& workspace, const std::string& reason) {
  return "INVALID_WORKSPACE: " + Error::invalid_workspace(workspace, reason).message();
}
// Takes the lab because the message names its control directory. A receipt that cannot be used is
// reported against the repository, not against a Workspace.
std::string bad_receipt(const CreateLab& l, const std::string& detail) {
  return "INVALID_REPOSITORY: " + invalid_workspace_local_operation(l.control_path(), detail).message();
}
// The text is spelled out in full, so a change of wording shows up here. It must name the
// operation that blocks the call, not the one being asked for.
std::string recovery_required(const local_operation::LocalOperationId& pending) {
  return "OPERATION_RECOVERY_REQUIRED: Operation local-operation:v1:b3:" + pending.hex() +
         " requires explicit recovery before this mutation";
}
// Names only the key: the caller is not told which request or command family used it first.
std::string key_conflict(std::string_view key) {
  return "IDEMPOTENCY_KEY_CONFLICT: repository-scoped idempotency key `" + std::string(key) +
         "` was already used for a different request";
}

// Everything of the control directory a creation may write: `tmp`,
// `workspaces` and the receipts.
std::string control_state(const CreateLab& l) {
  // The separators keep the three listings apart, so an entry that moved from the end of one
  // directory to the start of the next cannot leave the text unchanged. History lies outside this
  // text, so a row may add objects and Runs without disturbing the comparison.
  return tree_state(l.tmp_path()) + "--\n" + tree_state(l.workspaces_path()) + "--\n" +
         tree_state(l.control_path() + "/local-operations");
}

TEST(WorkspaceCreate, AFirstCreationPublishesTheStartAndEveryRetryReplaysIt) {
  CreateLab l;
  // Taken as a baseline because the check further down is that a creation adds nothing to `tmp`,
  // not that `tmp` is empty.
  const std::vector<std::string> tmp_before = l.tmp_names();
  const WorkspaceId w = CreateLab::workspace("k");
  // The last argument of `expected` tells a fresh answer (false) from a replayed one (true).
  // Everything else in the two answers must agree.
  EXPECT_EQ(describe(l.create("k")), l.expected("k", false));
  EXPECT_EQ(l.record_bytes(w), l.request("k").record().encode());
  // The container is closed to everyone but its owner, so the 0755 of the root inside it does not
  // open the files to other ordinary users.
  EXPECT_EQ(mode_of(l.container_path(w)), 0700);
  EXPECT_EQ(mode_of(l.record_path(w)), 0600);
  EXPECT_EQ(mode_of(l.root_path(w)), 0755);
  EXPECT_EQ(l.root_state("k"), kRichRootState);
  EXPECT_EQ(quorl::test::names_in(l.container_path(w)), (std::vector<std::string>{"record", "root"}));
  EXPECT_EQ(l.tmp_names(), tmp_before) << "nothing left in tmp";
  auto loaded = l.load(w);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->run_id, l.run);
  const auto receipt = l.receipt("k");
  ASSERT_TRUE(receipt);
  // The receipt states used in these tests are `required` while the operation is pending, `none`
  // once it is complete, and `no receipt` if the key was never recorded.
  EXPECT_EQ(l.receipt_state("k"), "none");
  EXPECT_EQ(receipt->command_family, "workspace.create");
  // Request and result are the same bytes, which is why a replay can rebuild its whole answer from
  // the receipt without looking at the container.
  EXPECT_EQ(receipt->canonical_request, encode_workspace_create_record(l.request("k")));
  EXPECT_EQ(receipt->exact_result, receipt->canonical_request);

  // The same key answers the same Workspace, from the receipt alone: even
  // once the Workspace is gone, and without making it again.
  EXPECT_EQ(describe(l.create("k")), l.expected("k", true));
  // Takes away record and root together, so the next answer can come only from the receipt. The
  // check after it shows that replaying does not build the container again.
  std::filesystem::remove_all(l.container_path(w));
  EXPECT_EQ(describe(l.create("k")), l.expected("k", true));
  EXPECT_FALSE(l.exists(l.container_path(w)));
}

// A Run whose base holds `.git` at its root.
history::RunId run_with_git(CreateLab& l, id::ObjectId& base) {
  ledger::test::HistoryLab& h = l.history();
  // The entry is an ordinary file, not a directory, so the refusal has to rest on the name alone.
  const id::ObjectId tree = h.put(
      object::Tree::make({object::TreeEntry::make(".git", object::EntryKind::File, false, h.blob("x")).value()})
          .value());
  // Handed back through the parameter because the expected message names this Checkpoint, and its
  // ID is known only once it has been made.
  base = h.checkpoint_of(tree, {l.road.base});
  return l.lab.run(l.road.change, l.road.actor, base);
}

TEST(WorkspaceCreate, RefusalsNameTheirCauseAndLeaveTheRepositoryAsTheyFoundIt) {
  using Call = std::function<Result<WorkspaceCreateOutcome>(CreateLab&)>;
  // The loop runs `prepare`, `call` and `expected` in that order on one lab. `expected` is a
  // function because its text holds IDs of that lab, and it comes last so that it can read what
  // `call` stored.
  struct Case {
    const char* what;
    std::function<void(CreateLab&)> prepare;
    Call call;
    std::function<std::string(CreateLab&)> expected;
  };
  const auto nothing = [](CreateLab&) {};
  // No Run is given, so the creation is for the lab's own Run, `l.run`. Rows about another Run
  // pass one explicitly.
  const Call create_k = [](CreateLab& l) { return l.create("k"); };
  const auto w = [](std::string_view key) { return CreateLab::workspace(key); };
  id::ObjectId git_base;  // set by the `.git` row's call
  const std::vector<Case> cases = {
      {"a repository of format 10, before the key is looked at",
       [](CreateLab& l) { l.history().set_format(10); }, [](CreateLab& l) { return l.create(""); },
       [](CreateLab&) { return "REPOSITORY_UPGRADE_REQUIRED: " + quorl::test::upgrade_required(10, 11); }},
      {"an empty key", nothing, [](CreateLab& l) { return l.create(""); },
       [](CreateLab&) { return std::string("INVALID_ARGUMENT: invalid argument: local-operation idempotency key must not be empty"); }},
      {"a key a removal used first",
       [](CreateLab& l) {
         // The key is taken by a different command family, with a request of the length a removal
         // has. Keys are shared by all commands of the repository, so the creation must not treat
         // it as unused.
         ASSERT_TRUE(local_operation::prepare_local_operation(l.control(), "workspace.remove", "k",
                                                              std::string(kWorkspaceRemovalRequestBytes, '\1')));
       },
       create_k, [](CreateLab&) { return key_conflict("k"); }},
      {"a key that created the Workspace of another Run",
       [](CreateLab& l) { ASSERT_EQ(describe(l.create("k", l.road.run)), l.expected("k", l.request("k", l.road.run), false)); },
       create_k, [](CreateLab&) { return key_conflict("k"); }},
      {"a key whose creation for another Run is pending", [](CreateLab& l) { l.pend("k", l.road.run); }, create_k,
       [](CreateLab&) { return key_conflict("k"); }},
      {"a Run history does not hold", nothing,
       [](CreateLab& l) { return l.create("k", quorl::test::typed<history::RunId>(0x77)); },
       [](CreateLab&) {
         return "RUN_NOT_FOUND: " + Error::run_not_found(quorl::test::typed<history::RunId>(0x77)).message();
       }},
      {"a completed Run",
       [](CreateLab& l) { ASSERT_TRUE(ledger::complete_run_idempotent(l.repo(), l.run, l.start, l.key())); },
       create_k,
       [](CreateLab& l) {
         return "RUN_ALREADY_TERMINAL: Run " + l.run.to_string() + " is already terminal with status completed";
       }},
      {"a failed Run",
       [](CreateLab& l) { ASSERT_TRUE(ledger::fail_run_idempotent(l.repo(), {.run = l.run}, l.key())); }, create_k,
       [](CreateLab& l) {
         return "RUN_ALREADY_TERMINAL: Run " + l.run.to_string() + " is already terminal with status failed";
       }},
      {"a start Checkpoint holding `.git` at its root", nothing,
       [&git_base](CreateLab& l) { return l.create("k", run_with_git(l, git_base)); },
       [&git_base](CreateLab&) {
         // The path is printed as its bytes: 46, 103, 105 and 116 are the ASCII codes of `.`, `g`,
         // `i` and `t`.
         return "UNSUPPORTED_SOURCE_CHECKPOINT: Checkpoint " + git_base.to_string() +
                " contains reserved top-level source path [46, 103, 105, 116] and cannot back a live QUORL projection";
       }},
      {"an entry under the operation's staging name before the first attempt",
       [](CreateLab& l) { make_dir(l.staging_path("k"), 0700); }, create_k,
       [w](CreateLab&) { return invalid(w("k"), "derived Workspace create target has pre-existing lifecycle residue"); }},
      {"a file under the legacy deleting name of the Workspace",
       [w](CreateLab& l) { write_file(l.tmp_path() + "/" + deleting_name(w("k")), "x"); }, create_k,
       [w](CreateLab&) { return invalid(w("k"), "derived Workspace create target has pre-existing lifecycle residue"); }},
      {"a removal's pending name of the Workspace under this operation",
       [w](CreateLab& l) {
         // The name is built from the Workspace and the operation ID, both of which follow from
         // the key, so the test can plant it before any creation has run. Without a receipt for
         // the key, such an entry cannot be the creation's own work.
         make_dir(l.tmp_path() + "/" + workspace_removal_pending_name(w("k"), CreateLab::operation("k").bytes()));
       },
       create_k,
       [w](CreateLab&) { return invalid(w("k"), "derived Workspace create target has pre-existing lifecycle residue"); }},
      {"a removal's deleting name of the Workspace under this operation",
       [w](CreateLab& l) {
         make_dir(l.tmp_path() + "/" + workspace_removal_deleting_name(w("k"), CreateLab::operation("k").bytes()));
       },
       create_k,
       [w](CreateLab&) { return invalid(w("k"), "derived Workspace create target has pre-existing lifecycle residue"); }},
      {"the derived container, holding another Run's Workspace",
       [w](CreateLab& l) {
         // The Workspace ID follows from the key, so the target can be occupied in advance. The
         // record is for another Run, so what stands in the way is the occupied ID, not a
         // Workspace this Run already has.
         l.write_container({.run = l.other_run(), .base_checkpoint = l.road.base, .last_checkpoint = l.road.base,
                            .workspace_id = w("k")});
       },
       create_k, [w](CreateLab&) { return invalid(w("k"), "derived Workspace create target is already occupied"); }},
      {"the derived Workspace recorded by history",
       [w](CreateLab& l) { l.capture(w("k"), l.checkpoint("captured", l.road.base), l.road.base, 8); }, create_k,
       [w](CreateLab&) {
         // A free directory is not enough: an ID that history has recorded must not be given out a
         // second time.
         return invalid(w("k"), "derived Workspace create ID is already bound by authoritative history");
       }},
      {"an unreadable Workspace of another Run",
       [](CreateLab& l) { make_dir(l.container_path(test::workspace_of(0xee)), 0700); }, create_k,
       [](CreateLab&) {
         // The container is empty, so it has neither `record` nor `root`. The message names this
         // Workspace and not the one for `k`: creation looks at the other containers too and stops
         // at one it cannot read.
         return invalid(test::workspace_of(0xee), "Workspace container must contain exactly `record` and `root`");
       }},
      {"a second key while the first creation is pending", [](CreateLab& l) { l.pend("first"); }, create_k,
       [](CreateLab&) { return recovery_required(CreateLab::operation("first")); }},
      {"a second key while the first creation is pending with its container published",
       [](CreateLab& l) {
         // Publishing does not complete the receipt. Until that happens the second key is told to
         // recover the first operation, not that the Workspace already exists.
         l.pend("first");
         l.stage("first");
         l.publish("first");
       },
       create_k, [](CreateLab&) { return recovery_required(CreateLab::operation("first")); }},
      {"a third key while two creations are pending: the smaller operation ID is named",
       [](CreateLab& l) {
         l.pend("first");
         l.pend("second");
       },
       create_k,
       [](CreateLab&) {
         // Operation IDs need not sort in the order the keys were used, so the expected one is
         // computed. The answer must not depend on which creation was prepared first.
         return recovery_required(std::min(CreateLab::operation("first"), CreateLab::operation("second")));
       }},
      {"a second key once the first creation completed",
       [](CreateLab& l) { ASSERT_EQ(describe(l.create("first")), l.expected("first", false)); }, create_k,
       [w](CreateLab& l) {
         // The same second key that was told to recover while the first creation was pending now
         // gets the existing Workspace named, because the first receipt is complete.
         return "WORKSPACE_ALREADY_EXISTS: Run " + l.run.to_string() + " already has Workspace " +
                w("first").to_string();
       }},
      {"a pending creation with both its staging and its container",
       [](CreateLab& l) {
         // Publishing moves the staging directory to the container's place, so staging has to be
         // done again to have both at once. With both present neither is chosen, and both are left
         // where they are.
         l.pend("k");
         l.stage("k");
         l.publish("k");
         l.stage("k");
       },
       create_k,
       [w](CreateLab&) { return invalid(w("k"), "Workspace create operation has both staging and published targets"); }},
      {"a pending request whose last Checkpoint is not the Run's start",
       [](CreateLab& l) {
         // The request is well formed and names the right Run; only the last Checkpoint differs
         // from `l.start`. It therefore passes decoding and is refused when compared with the Run.
         WorkspaceCreateRequest request = l.request("k");
         request.last_checkpoint = l.road.base;
         ASSERT_TRUE(local_operation::prepare_local_operation(l.control(), kWorkspaceCreateFamily, "k",
                                                              encode_workspace_create_record(request)));
       },
       create_k,
       [w](CreateLab&) { return invalid(w("k"), "Workspace create target no longer matches its retained Run baseline"); }},
      {"a pending request that does not decode",
       [](CreateLab& l) {
         // Five bytes where 113 are required, so the length check answers before any field is
         // read.
         ASSERT_TRUE(local_operation::prepare_local_operation(l.control(), kWorkspaceCreateFamily, "k", "short"));
       },
       create_k,
       [](CreateLab& l) { return bad_receipt(l, "Workspace create request must contain exactly 113 bytes"); }},
      {"another key's pending request that does not decode",
       [](CreateLab& l) {
         // The length is right, so decoding gets as far as the version, which reads as 2. The
         // receipt belongs to the key `other`, yet it stops `k`: a pending request that cannot be
         // read cannot be ruled out as one for the same Run.
         ASSERT_TRUE(local_operation::prepare_local_operation(l.control(), kWorkspaceCreateFamily, "other",
                                                              std::string(113, '\2')));
       },
       create_k, [](CreateLab& l) { return bad_receipt(l, "unsupported Workspace create request version 2"); }},
      {"a completed receipt whose result is cut short",
       [](CreateLab& l) {
         // `pend` returns the pending operation that completion needs. The request stays valid
         // here; only the stored result, three bytes long, is wrong.
         ASSERT_TRUE(local_operation::complete_local_operation(l.control(), l.pend("k"), "cut"));
       },
       create_k, [](CreateLab& l) { return bad_receipt(l, "Workspace create result must contain exactly 113 bytes"); }},
      {"a completed receipt whose result is another request",
       [](CreateLab& l) {
         // This result decodes without error but differs from the request in its last Checkpoint.
         // A good creation stores the two as equal bytes, so decoding alone is not enough for a
         // replay.
         WorkspaceCreateRequest other = l.request("k");
         other.last_checkpoint = l.road.base;
         ASSERT_TRUE(local_operation::complete_local_operation(l.control(), l.pend("k"),
                                                               encode_workspace_create_record(other)));
       },
       create_k,
       [](CreateLab& l) { return bad_receipt(l, "Workspace create receipt does not match its canonical request"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CreateLab l;
    c.prepare(l);
    // A failed ASSERT inside a `prepare` lambda leaves only that lambda. Without this check the
    // loop would go on to judge a lab that was never set up.
    if (::testing::Test::HasFatalFailure()) return;
    // Taken after `prepare`, so planted leftovers and receipts count as part of what the refusal
    // must preserve.
    const std::string before = control_state(l);
    const std::string answer = describe(c.call(l));
    EXPECT_EQ(answer, c.expected(l));
    EXPECT_EQ(control_state(l), before);
  }
}

// A pending creation of another Run, under another key, blocks nothing.
TEST(WorkspaceCreate, APendingCreationOfAnotherRunBlocksNothing) {
  CreateLab l;
  // `l.road.run` is not the Run that `k` creates for. With the same Run this pending receipt would
  // make the creation ask for recovery.
  l.pend("other", l.road.run);
  EXPECT_EQ(describe(l.create("k")), l.expected("k", false));
  EXPECT_EQ(l.receipt_state("other"), "required");
}

// A legacy pending removal is rolled back before the Run is judged, so the
// Workspace it held counts as the Run's live one.
TEST(WorkspaceCreate, ALegacyPendingRemovalIsRolledBackBeforeTheRunIsJudged) {
  CreateLab l;
  const WorkspaceId held = test::workspace_of(0x5a);
  l.write_container({.run = l.run, .base_checkpoint = l.start, .last_checkpoint = l.start, .workspace_id = held});
  // This older form of the name is made from the Workspace ID alone, without an operation ID. The
  // rename moves the container whole, so its record still tells which Run it belongs to.
  const std::string pending = l.tmp_path() + "/" + pending_name(held);
  ASSERT_EQ(::rename(l.container_path(held).c_str(), pending.c_str()), 0);
  EXPECT_EQ(describe(l.create("k")),
            "WORKSPACE_ALREADY_EXISTS: Run " + l.run.to_string() + " already has Workspace " + held.to_string());
  // The rollback is kept although the creation itself is refused, and the refusal records nothing
  // under the key `k`.
  EXPECT_TRUE(l.exists(l.container_path(held)));
  EXPECT_FALSE(l.exists(pending));
  EXPECT_EQ(l.receipt_state("k"), "no receipt");
}

// ---- Integration Runs ----
//
// Nothing in this build records an Integration, so the history here is the
// loaded snapshot with the Run's Integration record set in by hand, and
// the creation is driven through its two steps with that snapshot.

ledger::IntegrationRecord applied_integration(CreateLab& l, const id::ObjectId& result) {
  using quorl::test::oid;
  auto source = integration::IntegrationSource::make(l.other_run(), oid(id::ObjectKind::Event, 0x31), l.road.base,
                                                     l.road.base)
                    .value();
  const integration::IntegrationPlan plan =
      integration::IntegrationPlan::make({}, l.road.run, l.road.change, l.road.actor, oid(id::ObjectKind::Event, 0x32),
                                         l.road.base, integration::IntegrationOperation::Integrate, {source})
          .value();
  // The application carries a result Checkpoint and no conflict set, and there is no resolution,
  // so `result` is the one Checkpoint this record offers as a start.
  return ledger::IntegrationRecord{
      .plan = plan,
      .mutation = l.history().mutation(l.road.actor, {}),
      .application = ledger::IntegrationApplicationRecord{.mutation = l.history().mutation(l.road.actor, {}),
                                                          .applied_at = l.history().next_time(),
                                                          .result_checkpoint_id = result,
                                                          .conflict_set_id = std::nullopt,
                                                          .event_id = oid(id::ObjectKind::Event, 0x41),
                                                          .actor_id = l.road.actor},
      .resolution = std::nullopt,
      .started_at = l.history().next_time(),
      .integration_plan_id = plan.id(),
      .start_event_id = oid(id::ObjectKind::Event, 0x40)};
}

TEST(WorkspaceCreate, AnIntegrationRunStartsFromItsRecordedWorkspaceCheckpoint) {
  CreateLab l;
  // Made different from the Run's base on purpose: for an ordinary Run the base and last
  // Checkpoints are the same, and a mix-up of the two would go unseen.
  const id::ObjectId result = l.checkpoint("integrated", l.road.base);
  ledger::LockedHistorySnapshot history = l.snapshot();
  history.snapshot.integrations.emplace(l.road.run, applied_integration(l, result));
  // Both steps below are given this lock, so it has to stay in scope until the creation is
  // complete.
  const ledger::HistoryLock held = ledger::lock_repository_control_with(l.repo(), true).value();

  auto request =
      prepare_workspace_create_request(l.repo(), held, history, l.road.run, CreateLab::operation("i"));
  ASSERT_TRUE(request) << request.error().message();
  const WorkspaceCreateRequest expected{.run = l.road.run,
                                        .workspace_id = CreateLab::workspace("i"),
                                        .base_checkpoint = l.road.base,
                                        .last_checkpoint = result};
  EXPECT_EQ(*request, expected);
  auto prepared = local_operation::prepare_local_operation(l.control(), kWorkspaceCreateFamily, "i",
                                                           encode_workspace_create_record(*request))
                      .value();
  // `std::get` throws unless the key was new and the operation has just started. The result is a
  // reference into `prepared`, which must outlive it.
  const auto& pending = std::get<local_operation::Started>(prepared).pending;
  EXPECT_EQ(describe(complete_workspace_creation(l.repo(), held, history, *request, pending, false)),
            l.expected("i", expected, false));
  EXPECT_EQ(l.record_bytes(expected.workspace_id), expected.record().encode());
  // 33188 is octal 100644, a regular file with mode 0644. The content is that of the result
  // Checkpoint, which shows the root was not built from the base.
  EXPECT_EQ(l.root_state("i"), "/f 33188 integrated\n");
}

// ---- Resuming a pending creation ----

TEST(WorkspaceCreate, APendingCreationIsFinishedFromWhateverItLeft) {
  struct Case {
    const char* what;
    std::function<void(CreateLab&)> leave;
    std::string root;  // the root the Workspace ends with
  };
  const std::string rich(kRichRootState);
  const auto staging_root = [](CreateLab& l) { return l.staging_path("k") + "/root"; };
  const std::vector<Case> cases = {
      {"the receipt alone", [](CreateLab&) {}, rich},
      {"an empty staging directory", [](CreateLab& l) { make_dir(l.staging_path("k"), 0700); }, rich},
      {"a staging directory with a torn record",
       [](CreateLab& l) {
         // The record is cut off after 60 bytes and there is no root yet, as if the writing had
         // stopped midway.
         make_dir(l.staging_path("k"), 0700);
         write_file(l.staging_path("k") + "/record", l.request("k").record().encode().substr(0, 60), 0600);
       },
       rich},
      {"a staging directory whose root is partly materialised",
       [staging_root](CreateLab& l) {
         l.stage("k");
         // Removes part of the tree and, with the chmod after it, gives the root a mode other than
         // its final 0755. Resuming has to restore both.
         std::filesystem::remove_all(staging_root(l) + "/d");
         ::chmod(staging_root(l).c_str(), 0700);
       },
       rich},
      {"a staging directory holding a record of another request",
       [](CreateLab& l) {
         // This staging directory looks complete, but its record names another last Checkpoint.
         // Finding a record is therefore not enough to publish; the bytes checked in the loop must
         // be those of the pending request.
         l.stage("k");
         WorkspaceRecord other = l.request("k").record();
         other.last_checkpoint = l.road.base;
         ::chmod((l.staging_path("k") + "/record").c_str(), 0600);
         write_file(l.staging_path("k") + "/record", other.encode(), 0600);
       },
       rich},
      {"a complete staging directory", [](CreateLab& l) { l.stage("k"); }, rich},
      {"the published container", [](CreateLab& l) {
         // Only the receipt is left to complete here, so the resumed call must accept the
         // container instead of calling its target occupied.
         l.stage("k");
         l.publish("k");
       },
       rich},
      {"the published container, its root since changed by its user: contents are not compared",
       [](CreateLab& l) {
         l.stage("k");
         l.publish("k");
         write_file(l.root_path(CreateLab::workspace("k")) + "/new", "mine", 0644);
       },
       rich + "/new 33188 mine\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CreateLab l;
    const std::vector<std::string> tmp_before = l.tmp_names();
    // The receipt has to exist before anything is left behind: the same staging directory without
    // a receipt is refused as residue.
    l.pend("k");
    c.leave(l);
    // This is the first call to `create` in the lab, yet the answer counts as replayed, because
    // the operation was already pending. The second call below finds a completed receipt and must
    // answer the same.
    EXPECT_EQ(describe(l.create("k")), l.expected("k", true));
    EXPECT_EQ(l.root_state("k"), c.root);
    EXPECT_EQ(l.record_bytes(CreateLab::workspace("k")), l.request("k").record().encode());
    EXPECT_EQ(l.receipt_state("k"), "none");
    EXPECT_EQ(l.tmp_names(), tmp_before);
    EXPECT_EQ(describe(l.create("k")), l.expected("k", true));
  }
}

// A creation pending when its Run ended can never finish: every retry
// answers that the Run ended, the receipt stays pending, and what it staged,
// never published, is taken away. A container already published is
// recorded as created.
TEST(WorkspaceCreate, APendingCreationOfARunThatEndedLeavesNoStaging) {
  struct Case {
    const char* what;
    std::function<void(CreateLab&)> leave;
  };
  const std::vector<Case> cases = {
      {"the receipt alone", [](CreateLab&) {}},
      {"a partly built staging directory",
       [](CreateLab& l) {
         l.stage("k");
         std::filesystem::remove_all(l.staging_path("k") + "/root/d");
       }},
      {"a complete staging directory", [](CreateLab& l) { l.stage("k"); }},
  };
  for (const bool failed : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (failed ? ", Run failed" : ", Run completed"));
      CreateLab l;
      const std::vector<std::string> tmp_before = l.tmp_names();
      const std::string workspaces_before = tree_state(l.workspaces_path());
      l.pend("k");
      c.leave(l);
      // The Run ends only after the receipt and the staging are in place, so the creation was
      // valid when it began.
      if (failed) {
        ASSERT_TRUE(ledger::fail_run_idempotent(l.repo(), {.run = l.run}, l.key()));
      } else {
        ASSERT_TRUE(ledger::complete_run_idempotent(l.repo(), l.run, l.start, l.key()));
      }
      const std::string ended = "RUN_ALREADY_TERMINAL: Run " + l.run.to_string() + " is already terminal with status " +
                                (failed ? "failed" : "completed");
      // The first attempt may find staging to take away, the second finds the receipt alone. Both
      // must give the same answer and leave the receipt pending.
      for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(describe(l.create("k")), ended);
        EXPECT_EQ(l.receipt_state("k"), "required");
        EXPECT_EQ(l.tmp_names(), tmp_before);
        EXPECT_EQ(tree_state(l.workspaces_path()), workspaces_before);
      }
    }
  }
  // Here the container was published before the Run ended, so the retry completes the receipt and
  // reports the Workspace instead of the ended Run.
  CreateLab l;
  l.pend("k");
  l.stage("k");
  l.publish("k");
  ASSERT_TRUE(ledger::complete_run_idempotent(l.repo(), l.run, l.start, l.key()));
  EXPECT_EQ(describe(l.create("k")), l.expected("k", true));
  EXPECT_EQ(l.root_state("k"), kRichRootState);
}

// ---- Racing creators ----

// Ten processes create with one key: the first, held under the exclusive
// lock with its container staged and about to be published, keeps the others
// waiting; they find its completed receipt and replay it. A creator under
// another key for the same Run, waiting with them, finds the Workspace.
TEST(WorkspaceCreateRace, CreatorsWithOneKeyMakeOneWorkspaceAndOneFreshAnswer) {
  CreateLab l;
  constexpr int kChildren = 10;
  const std::string staging_name = workspace_create_staging_name(CreateLab::operation("k"));
  // Holds the child when it opens the staging directory, whose name can be computed beforehand
  // from the operation ID.
  quorl::test::HeldChild first({{unix_fs::fault::ReadStep::OpenDir, quorl::test::named(staging_name), 1}},
                               [&] { return describe(l.create("k")); });
  // The others start only after this returns. Otherwise one of them could take the lock first and
  // give the fresh answer expected from `first`.
  ASSERT_TRUE(first.wait_held());
  EXPECT_TRUE(l.exists(l.staging_path("k")));
  std::vector<std::unique_ptr<quorl::test::HeldChild>> others;
  // Counts from 1 because `first` is one of the ten, which leaves nine to start here.
  for (int i = 1; i < kChildren; ++i)
    others.push_back(std::make_unique<quorl::test::HeldChild>(std::vector<quorl::test::HoldAt>{},
                                                              [&] { return describe(l.create("k")); }));
  quorl::test::HeldChild rival({}, [&] { return describe(l.create("rival")); });
  // The test does not need every other child to be waiting by now: one that arrives after the
  // release finds the completed receipt and gives the same answer.
  first.release();
  EXPECT_EQ(first.finish(), l.expected("k", false));
  for (auto& other : others) EXPECT_EQ(other->finish(), l.expected("k", true));
  EXPECT_EQ(rival.finish(), "WORKSPACE_ALREADY_EXISTS: Run " + l.run.to_string() + " already has Workspace " +
                                CreateLab::workspace("k").to_string());
  // Exactly one container exists, so neither the nine replays nor the rival left a Workspace of
  // their own.
  EXPECT_EQ(quorl::test::names_in(l.workspaces_path()),
            (std::vector<std::string>{CreateLab::workspace("k").to_string()}));
  EXPECT_EQ(l.root_state("k"), kRichRootState);
  EXPECT_EQ(l.receipt_state("k"), "none");
  EXPECT_EQ(l.receipt_state("rival"), "no receipt");
}

}  // namespace create_test
}  // namespace
}  // namespace quorl::workspace
