// Workspace removal and abandonment: the guard's answers for every kind of
// request and Workspace, the moves through `tmp`, replays and conflicts of
// keys, the refusals that keep a Workspace, a committed removal that must
// still wait for the root, and two removers at once.
#include "workspace/remove/remove.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fault.hpp"
#include "support/files.hpp"
#include "support/messages.hpp"
#include "support/race.hpp"
#include "unix_fs/fault.hpp"
#include "workspace/capture/capture.hpp"
#include "workspace/recovery/listing.hpp"
#include "workspace/remove/remove_lab.hpp"
#include "workspace/restore_residue.hpp"

namespace quorl::workspace {
namespace {
namespace remove_test {

namespace fault = unix_fs::fault;
using test::describe;
using test::RemovalLab;
using test::WorkingCopyAt;

std::string invalid(const RemovalLab&, const std::string& reason) {
  return "INVALID_WORKSPACE: invalid Workspace state: " + reason;
}

// The refusal that keeps the Workspace of the Candidate behind `main`.
std::string not_applied(const RemovalLab& l) {
  return "CANONICAL_WORKSPACE_NOT_APPLIED: canonical Candidate Workspace " + l.id.to_string() + " for Run " +
         l.run.to_string() + " cannot be removed until repository-root working copy exactly applies main Event " +
         l.main_event.to_string() + " at Checkpoint " + l.result->to_string();
}

// The answer that sends a caller to the pending removal under `key`.
std::string sent_to(std::string_view key) {
  return "OPERATION_RECOVERY_REQUIRED: Operation " + RemovalLab::operation(key).to_string() +
         " requires explicit recovery before this mutation";
}

// Removal, forced removal and abandonment against every state the guard
// tells apart. "ok" rows are removed whole; every refusal keeps the
// container and leaves no receipt.
TEST(WorkspaceRemoval, TheGuardAnswersEveryKindOfRequestForEveryKindOfWorkspace) {
  struct Row {
    const char* state;
    std::function<void(RemovalLab&)> make;
    std::function<std::string(const RemovalLab&)> remove, force, abandon;  // "ok" or the refusal
  };
  const auto ok = [](const RemovalLab&) { return std::string("ok"); };
  const auto cannot_prove = [](const RemovalLab& l) {
    return invalid(l, "cannot prove an unreadable Workspace is not the canonical Candidate; use explicit abandonment");
  };
  const std::vector<Row> rows = {
      {"clean", [](RemovalLab&) {}, ok, ok, ok},
      {"dirty", [](RemovalLab& l) { l.dirty(); },
       [](const RemovalLab& l) {
         return "WORKSPACE_DIRTY: Workspace " + l.id.to_string() + " has changes not retained by Checkpoint " +
                l.start.to_string();
       },
       ok, ok},
      {"the Candidate's, working copy at main", [](RemovalLab& l) { l.make_candidate(WorkingCopyAt::Main); }, ok, ok,
       ok},
      {"the Candidate's, working copy behind main", [](RemovalLab& l) { l.make_candidate(WorkingCopyAt::Behind); },
       not_applied, not_applied, ok},
      {"the Candidate's, working copy never attached",
       [](RemovalLab& l) { l.make_candidate(WorkingCopyAt::Unregistered); }, not_applied, not_applied, ok},
      {"unreadable record, main born",
       [](RemovalLab& l) {
         l.make_other_candidate();
         l.damage_record();
       },
       cannot_prove, cannot_prove, ok},
      {"unreadable record, main unborn", [](RemovalLab& l) { l.damage_record(); },
       [](const RemovalLab& l) {
         return invalid(l, "Workspace record must be a mode 0600 file of exactly 154 bytes");
       },
       ok, ok},
      // The working copy is asked only about the Candidate's Workspace: a
      // status that would fail does not stand in another one's way.
      {"another Run's Candidate, working copy unreadable",
       [](RemovalLab& l) {
         l.make_other_candidate();
         l.damage_working_copy();
       },
       ok, ok, ok},
  };
  for (const Row& row : rows) {
    for (const char* how : {"remove", "force", "abandon"}) {
      SCOPED_TRACE(std::string(row.state) + ", " + how);
      RemovalLab l;
      row.make(l);
      l.keep_caches();
      const std::string expected_failure =
          std::string(how) == "remove" ? row.remove(l) : std::string(how) == "force" ? row.force(l) : row.abandon(l);
      const std::string expected = expected_failure == "ok" ? l.expected(how, "r", false) : expected_failure;
      const std::string tree_before = quorl::test::tree_state(l.container_path(l.id));
      EXPECT_EQ(describe(l.call(how, "r")), expected);
      if (expected_failure == "ok") {
        EXPECT_FALSE(l.container_exists());
        EXPECT_TRUE(quorl::test::names_in(l.workspaces_path()).empty());
        EXPECT_TRUE(l.tmp_names().empty());
        EXPECT_EQ(l.receipt_state("r"), "none");
        EXPECT_FALSE(l.cache_exists(l.id)) << "a removed Workspace leaves its stat cache";
      } else {
        EXPECT_EQ(quorl::test::tree_state(l.container_path(l.id)), tree_before) << "a refusal keeps the container";
        EXPECT_TRUE(l.cache_exists(l.id));
        EXPECT_EQ(l.receipt_state("r"), "no receipt");
      }
      EXPECT_TRUE(l.cache_exists(test::workspace_of(9))) << "another Workspace's cache stays";
    }
  }
}

TEST(WorkspaceRemoval, TheSameKeyReplaysAndAnotherRequestUnderItConflicts) {
  RemovalLab l;
  const WorkspaceRemovalRequest request = l.request(false, false);
  ASSERT_EQ(describe(l.remove("r")), l.expected("r", request, false));
  EXPECT_EQ(describe(l.remove("r")), l.expected("r", request, true));
  const std::string conflict = "IDEMPOTENCY_KEY_CONFLICT: repository-scoped idempotency key `r` was already used for a "
                               "different request";
  EXPECT_EQ(describe(l.remove("r", true)), conflict);
  EXPECT_EQ(describe(l.abandon("r")), conflict);
  EXPECT_EQ(describe(remove_workspace_idempotent(l.repo(), test::workspace_of(9), false, "r")), conflict);
  // The key of the creation belongs to another command.
  EXPECT_EQ(describe(l.remove("create")),
            "IDEMPOTENCY_KEY_CONFLICT: repository-scoped idempotency key `create` was already used for a different "
            "request");
}

TEST(WorkspaceRemoval, AnAbandonmentIsForcedAndReplaysAsSuch) {
  RemovalLab l;
  l.dirty();
  const WorkspaceRemovalRequest request = l.request(true, true);
  ASSERT_EQ(describe(l.abandon("a")), l.expected("a", request, false));
  EXPECT_EQ(describe(l.abandon("a")), l.expected("a", request, true));
  EXPECT_NE(l.expected("a", request, true).find(" forced "), std::string::npos);
}

TEST(WorkspaceRemoval, WhatIsNotThereOrIsAmbiguousIsRefused) {
  {
    RemovalLab l;
    EXPECT_EQ(describe(remove_workspace_idempotent(l.repo(), test::workspace_of(9), false, "x")),
              "WORKSPACE_NOT_FOUND: Workspace " + test::workspace_of(9).to_string() + " does not exist");
  }
  {
    // Only a legacy deleting entry: a guarded force retry or an abandonment
    // takes it, from where it lies.
    RemovalLab l;
    WorkspaceRemovalRequest request = l.request(true, false);
    request.origin = WorkspaceRemovalOrigin::LegacyDeleting;
    ASSERT_EQ(::rename(l.container_path(l.id).c_str(), (l.tmp_path() + "/" + deleting_name(l.id)).c_str()), 0);
    EXPECT_EQ(describe(l.remove("x")),
              invalid(l, "ambiguous deleting Workspace state requires a guarded force retry or explicit abandonment"));
    EXPECT_EQ(describe(l.remove("y", true)), l.expected("y", request, false));
    EXPECT_TRUE(l.tmp_names().empty());
  }
  {
    // A legacy pending entry goes back to its container first, then on.
    RemovalLab l;
    WorkspaceRemovalRequest request = l.request(false, false);
    request.origin = WorkspaceRemovalOrigin::LegacyPending;
    ASSERT_EQ(::rename(l.container_path(l.id).c_str(), (l.tmp_path() + "/" + pending_name(l.id)).c_str()), 0);
    EXPECT_EQ(describe(l.remove("z")), l.expected("z", request, false));
    EXPECT_FALSE(l.container_exists());
    EXPECT_TRUE(l.tmp_names().empty());
  }
}

// The container and the pending receipt of a removal under one key: the
// Workspace is staged under the pending name and dirtied there, between the
// clean check of preparation and the one on the staged tree.
TEST(WorkspaceRemoval, AWorkspaceDirtiedAfterStagingGoesBackAndTheReceiptStaysPending) {
  RemovalLab l;
  const WorkspaceRemovalRequest request = l.request(false, false);
  auto prepared = local_operation::prepare_local_operation(l.control(), kWorkspaceRemoveFamily, "r",
                                                           encode_workspace_removal_request(request));
  ASSERT_TRUE(prepared);
  const std::string pending =
      l.tmp_path() + "/" + workspace_removal_pending_name(l.id, RemovalLab::operation("r").bytes());
  ASSERT_EQ(::rename(l.container_path(l.id).c_str(), pending.c_str()), 0);
  quorl::test::write_file(pending + "/root/untracked", "mine", 0644);

  EXPECT_EQ(describe(l.remove("r")), "WORKSPACE_DIRTY: Workspace " + l.id.to_string() +
                                         " has changes not retained by Checkpoint " + l.start.to_string());
  EXPECT_TRUE(l.container_exists()) << "moved back into workspaces";
  EXPECT_TRUE(l.tmp_names().empty());
  EXPECT_EQ(quorl::test::read_file(l.root_path(l.id) + "/untracked"), "mine");
  EXPECT_EQ(l.receipt_state("r"), "required");

  // Another key finds the first removal in the way.
  EXPECT_EQ(describe(l.remove("other")),
            "OPERATION_RECOVERY_REQUIRED: Operation " + RemovalLab::operation("r").to_string() +
                " requires explicit recovery before this mutation");
  // Made clean, the first key finishes it.
  std::filesystem::remove(l.root_path(l.id) + "/untracked");
  EXPECT_EQ(describe(l.remove("r")), l.expected("r", request, true));
  EXPECT_FALSE(l.container_exists());
}

// A forced removal of the Candidate's Workspace, made while the root
// applied `main`, stopped right after its commit and retried once the root
// no longer does. A Workspace still known to be the Candidate's (by its
// record not yet purged, or by a capture in history) waits for the root,
// listed by the recovery views, and every abandonment of it is sent to the
// pending removal; one that nothing tells any more finishes, since the
// guard passed on the whole tree before the move.
TEST(WorkspaceRemoval, ACommittedRemovalOfTheCandidatesWorkspaceWaitsForTheRootOnlyWhileItIsKnown) {
  struct Case {
    const char* what;
    bool captured;
    bool record_purged;
    bool kept;
  };
  const Case cases[] = {
      {"its record still there", false, false, true},
      {"its record purged, a capture of it in history", true, true, true},
      {"its record purged, nothing of it in history", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemovalLab l;
    if (c.captured) {
      ASSERT_TRUE(capture_workspace_idempotent(l.repo(), l.id, std::nullopt, "capture"));
    }
    l.make_candidate(WorkingCopyAt::Main);
    const WorkspaceRemovalRequest request = l.request(true, false);
    l.commit("r", request);
    if (c.record_purged) {
      ASSERT_EQ(::unlink((l.deleting_path("r") + "/record").c_str()), 0);
    }
    const std::string stray = l.repo().root + "/stray";
    quorl::test::write_file(stray, "not at main", 0644);

    if (c.kept) {
      EXPECT_EQ(describe(l.remove("r", true)), not_applied(l));
      EXPECT_TRUE(l.exists(l.deleting_path("r")));
      EXPECT_EQ(l.receipt_state("r"), "required");
      const auto listed = list_workspace_recoveries(l.repo());
      ASSERT_TRUE(listed) << listed.error().message();
      ASSERT_EQ(listed->size(), 1u);
      EXPECT_EQ(listed->front().workspace_id, l.id);
      EXPECT_EQ(listed->front().kind, WorkspaceRecoveryKind::removal);
      EXPECT_EQ(listed->front().idempotency_key, "r");
      EXPECT_EQ(describe(l.abandon("other")), sent_to("r"));
      EXPECT_EQ(describe(l.abandon("r")), sent_to("r"));
      EXPECT_EQ(l.receipt_state("other"), "no receipt");
      std::filesystem::remove(stray);
    }
    EXPECT_EQ(describe(l.remove("r", true)), l.expected("r", request, true));
    EXPECT_TRUE(l.tmp_names().empty());
    EXPECT_EQ(l.receipt_state("r"), "none");
    EXPECT_TRUE(list_workspace_recoveries(l.repo()).value().empty());
  }
}

TEST(WorkspaceRemoval, AContainerReplacedAfterTheReceiptIsNeverRemoved) {
  RemovalLab l;
  const WorkspaceRemovalRequest request = l.request(true, false);
  ASSERT_TRUE(local_operation::prepare_local_operation(l.control(), kWorkspaceRemoveFamily, "r",
                                                       encode_workspace_removal_request(request)));
  // Same Workspace ID, another directory.
  ASSERT_EQ(::rename(l.container_path(l.id).c_str(), (l.control_path() + "/aside").c_str()), 0);
  std::filesystem::copy(l.control_path() + "/aside", l.container_path(l.id), std::filesystem::copy_options::recursive);
  EXPECT_EQ(describe(l.remove("r", true)),
            "SOURCE_CHANGED: source changed while it was being captured: " + l.container_path(l.id));
  EXPECT_TRUE(l.container_exists());
  EXPECT_TRUE(l.tmp_names().empty());
}

TEST(WorkspaceRemoval, ResidueOfAnotherRemovalOfTheWorkspaceBlocksIt) {
  RemovalLab l;
  const std::string other =
      l.tmp_path() + "/" + workspace_removal_deleting_name(l.id, RemovalLab::operation("other").bytes());
  quorl::test::make_dir(other, 0700);
  EXPECT_EQ(describe(l.remove("r", true)), "OPERATION_RECOVERY_REQUIRED: Operation " +
                                               RemovalLab::operation("other").to_string() +
                                               " requires explicit recovery before this mutation");
  EXPECT_TRUE(l.container_exists());
}

// Refusals made before anything moves: the Workspace stays as it was.
TEST(WorkspaceRemoval, RefusalsBeforeAnyMoveLeaveTheWorkspaceWhereItIs) {
  struct Case {
    const char* what;
    std::function<void(RemovalLab&)> prepare;
    std::function<std::string(const RemovalLab&)> expected;  // the refusal's text, or its start
  };
  const std::vector<Case> cases = {
      {"a repository of format 10", [](RemovalLab& l) { l.history().set_format(10); },
       [](const RemovalLab&) { return "REPOSITORY_UPGRADE_REQUIRED: " + quorl::test::upgrade_required(10, 11); }},
      {"a stored request that does not decode",
       [](RemovalLab& l) {
         ASSERT_TRUE(local_operation::prepare_local_operation(l.control(), kWorkspaceRemoveFamily, "r",
                                                              std::string(kWorkspaceRemovalRequestBytes, '\2')));
       },
       [](const RemovalLab&) { return std::string("INVALID_REPOSITORY: "); }},
      {"another key's removal of the Workspace pending",
       [](RemovalLab& l) {
         ASSERT_TRUE(local_operation::prepare_local_operation(
             l.control(), kWorkspaceAbandonFamily, "first",
             encode_workspace_removal_request(l.request(true, true))));
       },
       [](const RemovalLab&) {
         return "OPERATION_RECOVERY_REQUIRED: Operation " + RemovalLab::operation("first").to_string() +
                " requires explicit recovery before this mutation";
       }},
      {"the container beside a legacy pending entry",
       [](RemovalLab& l) { quorl::test::make_dir(l.tmp_path() + "/" + pending_name(l.id), 0700); },
       [](const RemovalLab& l) { return invalid(l, "multiple legacy Workspace lifecycle targets exist"); }},
      // Whatever the guard says of it, a restore that may still be
      // rewriting the Workspace keeps it.
      {"a restore journal in tmp",
       [](RemovalLab& l) {
         quorl::test::write_file(l.tmp_path() + "/" + std::string(kRestoreJournalPrefix) +
                                     std::string(kRestoreTokenLength, 'a'),
                                 "", 0600);
       },
       [](const RemovalLab&) { return std::string(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemovalLab l;
    c.prepare(l);
    const std::string tree = quorl::test::tree_state(l.container_path(l.id));
    const std::vector<std::string> tmp = l.tmp_names();
    const std::string answer = describe(l.remove("r"));
    EXPECT_TRUE(answer.starts_with(c.expected(l))) << answer;
    EXPECT_FALSE(answer.starts_with("workspace ")) << "refused";
    EXPECT_EQ(quorl::test::tree_state(l.container_path(l.id)), tree);
    EXPECT_EQ(l.tmp_names(), tmp);
  }
}

// What the guard would say of the container right after the preparation
// passed it, the staged tree says a moment later, before anything is
// committed: a Workspace dirtied, or a root moved off `main`, while the
// receipt is published is refused with the container where it was and the
// receipt pending, whether the container is asked again or not.
TEST(WorkspaceRemoval, AWorkspaceChangedWhileItsReceiptIsPublishedIsRefusedAsOnTheContainer) {
  struct Case {
    const char* what;
    std::function<void(RemovalLab&)> arrange;
    std::function<void(RemovalLab&)> change;
    std::function<std::string(const RemovalLab&)> refusal;
  };
  const std::vector<Case> cases = {
      {"an untracked file added", [](RemovalLab&) {}, [](RemovalLab& l) { l.dirty(); },
       [](const RemovalLab& l) {
         return "WORKSPACE_DIRTY: Workspace " + l.id.to_string() + " has changes not retained by Checkpoint " +
                l.start.to_string();
       }},
      {"the root moved off main", [](RemovalLab& l) { l.make_candidate(WorkingCopyAt::Main); },
       [](RemovalLab& l) { quorl::test::write_file(l.repo().root + "/stray", "not at main", 0644); }, not_applied},
  };
  for (const Case& c : cases) {
    for (const bool asked_again : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (asked_again ? ", the container asked again" : ""));
      RemovalLab l;
      c.arrange(l);
      // The preparation opens `workspaces` once, the first pass again.
      quorl::test::HeldChild child(
          {quorl::test::HoldAt{.step = fault::ReadStep::OpenDir, .name = quorl::test::named("workspaces"), .nth = 2}},
          [&] {
            set_prepared_guard_ignored(asked_again);
            return describe(l.remove("r"));
          });
      ASSERT_TRUE(child.wait_held());
      ASSERT_EQ(l.receipt_state("r"), "required") << "held after the receipt is published";
      ASSERT_TRUE(l.container_exists()) << "held before the container is staged";
      c.change(l);
      child.release();
      EXPECT_EQ(child.finish(), c.refusal(l));
      EXPECT_TRUE(l.container_exists());
      EXPECT_TRUE(l.tmp_names().empty());
      EXPECT_EQ(l.receipt_state("r"), "required");
    }
  }
}

// Two removals of one Workspace under different keys in two processes: the
// lock orders them, one removes it and the other finds it gone.
TEST(WorkspaceRemoval, TwoRemoversWithDifferentKeysRemoveItOnce) {
  RemovalLab l;
  const std::string first = l.expected("remove", "one", false);
  const std::string gone = "WORKSPACE_NOT_FOUND: Workspace " + l.id.to_string() + " does not exist";
  // The first holds the control lock until the second is waiting for it.
  quorl::test::HeldChild holder(
      {quorl::test::HoldAt{.step = fault::ReadStep::Lstat, .name = quorl::test::named(l.id.to_string())}},
      [&] { return describe(l.remove("one")); });
  ASSERT_TRUE(holder.wait_held());
  quorl::test::HeldChild waiter({}, [&] { return describe(l.remove("two")); });
  holder.release();
  const std::string a = holder.finish();
  const std::string b = waiter.finish();
  EXPECT_EQ(a, first);
  EXPECT_EQ(b, gone);
  EXPECT_FALSE(l.container_exists());
  EXPECT_TRUE(l.tmp_names().empty());
  EXPECT_EQ(l.receipt_state("one"), "none");
  EXPECT_EQ(l.receipt_state("two"), "no receipt");
}

}  // namespace remove_test
}  // namespace
}  // namespace quorl::workspace
