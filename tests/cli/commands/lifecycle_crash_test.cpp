// `evidence attach`, `change create`, `change accept`, `rationale attach`,
// `context-manifest attach`, `intent reserve`, `intent release`, `relation
// declare`, `tag create`, `workspace create`, `checkpoint create` of the
// root and `checkpoint create --workspace` through their arms, stopped and
// cut at every
// write step: the retry under the same key prints
// the document the interrupted command acknowledged, if it acknowledged one
// (the replay flag and the artifact's storage report aside), so an
// acknowledged document is never lost; a second retry answers the first
// one's document again; the index the retry left verifies and is 0600; and
// `.quorl/tmp` holds nothing once the retry is done; after `change create`,
// the strict pages read as the written path reads them, from a proven index
// once the command ran to its end.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <tuple>
#include <utility>

#include "cli/commands/command_fixture.hpp"
#include "dispatch/arms/change.hpp"
#include "dispatch/arms/checkpoint.hpp"
#include "dispatch/arms/context_manifest.hpp"
#include "dispatch/arms/evidence.hpp"
#include "dispatch/arms/intent.hpp"
#include "dispatch/arms/rationale.hpp"
#include "dispatch/arms/relation.hpp"
#include "dispatch/arms/tag.hpp"
#include "dispatch/arms/workspace.hpp"
#include "grammar/arg_values.hpp"
#include "ledger/index/proven_index.hpp"
#include "ledger/index/verify.hpp"
#include "ledger/lists/changes.hpp"
#include "ledger/lists/events.hpp"
#include "ledger/load/load.hpp"
#include "ledger/lock/history_lock.hpp"
#include "repository/repository.hpp"
#include "support/crashed_call.hpp"
#include "support/fault.hpp"
#include "support/files.hpp"
#include "support/repository_copy.hpp"

namespace quorl::cli::command_test {
namespace {
namespace lifecycle_crash_test {

namespace fault = unix_fs::fault;

using Arm = std::function<ArmResult(const GlobalOptions&)>;

// The data document of an arm's success, with what a retry may change set
// to the uninterrupted run's values.
json comparable(json document) {
  document.erase("replayed");
  if (document.contains("artifact") && document["artifact"].is_object()) document["artifact"].erase("deduplicated");
  return document;
}

// Each sweep runs twice: on copies whose index keeps its stamp, so the
// command builds the new index by delta, and on copies without it (a copy
// drops extended attributes), so it takes the full build. A copy links the
// template's object files rather than copying them
// (support/repository_copy.hpp).
class LifecycleCrash : public CommandTest, public testing::WithParamInterface<std::tuple<fault::Crash, bool>> {
 protected:
  void SetUp() override {
    template_ = dir() + "/template";
    const std::string root = template_ + "/repo";
    init_repository(root, "repo");
    const auto in_root = [&](const std::vector<std::string>& args, std::string_view command) {
      return success_data(qz(args, std::nullopt, root), command);
    };
    actor_ = in_root({"actor", "register", "--type", "agent", "--name", "bot", "--idempotency-key", "a"},
                     "actor.register")["actor_id"];
    write_file(root + "/main.c", "int main() {}\n");
    const std::string base = create_checkpoint(root, "base");
    change_ =
        in_root({"change", "create", "--actor", actor_, "--intent", "x", "--idempotency-key", "c"},
                "change.create")["change_id"];
    run_ = in_root(
        {"run", "start", "--change", change_, "--actor", actor_, "--base-checkpoint", base, "--idempotency-key", "r"},
        "run.start")["run_id"];
    checkpoint_ = base;
    write_file(template_ + "/artifact.log", std::string(3000, 'z'));
  }

  // A fresh copy of the template under `name`; its repository root.
  std::string copy(const std::string& name) const {
    const std::string target = dir() + "/" + name;
    quorl::test::copy_repository_tree(template_, target, std::get<1>(GetParam()));
    return target;
  }

  // Runs `arm` on the repository of `copy_dir`; the data document, or the
  // failure's code.
  static json call(const Arm& arm, const std::string& copy_dir) {
    GlobalOptions globals;
    globals.repository = copy_dir + "/repo";
    auto result = arm(globals);
    if (!result) return json{{"failed", std::string(result.error().code())}};
    return result->json;
  }

  // Whether the history loads and the installed index verifies against it,
  // as the retry left them (nothing repaired on the way).
  static std::string index_verifies(const std::string& root) {
    const auto repo = repository::Repository::open_root(root);
    if (!repo) return repo.error().message();
    auto lock = ledger::lock_repository_control_with(*repo, false);
    if (!lock) return lock.error().message();
    auto snapshot = ledger::load_history_locked(*repo);
    if (!snapshot) return snapshot.error().message();
    auto verified = ledger::verify_index(*repo, lock->directory(), *snapshot);
    return verified ? "ok" : verified.error().message();
  }

  // The strict pages of the repository at `root` as this process reads
  // them and as the written path does: equal; and, when `proven`, read from
  // a proven index.
  static void expect_strict_reads_as_written(const std::string& root, bool proven) {
    const auto repo = repository::Repository::open_root(root);
    ASSERT_TRUE(repo) << repo.error().message();
    if (proven) {
      EXPECT_TRUE(ledger::open_proven_index(*repo).has_value());
    }
    const pagination::ListPageRequest request{.offset = 0, .limit = 100, .count = true};
    const auto read = [&] {
      return std::pair(ledger::list_changes_page_ordered(*repo, std::nullopt, request, true),
                       ledger::log_events_page_ordered(*repo, {}, request, true));
    };
    const auto as_read = read();
    ledger::set_index_reads_ignored(true);
    const auto as_written = read();
    ledger::set_index_reads_ignored(false);
    ASSERT_TRUE(as_read.first && as_written.first && as_read.second && as_written.second);
    EXPECT_EQ(*as_read.first, *as_written.first);
    EXPECT_EQ(*as_read.second, *as_written.second);
  }

  // With `reads`, every copy's strict pages are checked once its retries
  // are done (expect_strict_reads_as_written), the copy of the command
  // that ran to its end, never cut, read from a proven index.
  void sweep(const std::function<Arm(const std::string& copy_dir)>& arm_in, bool reads = false) {
    const fault::Crash crash = std::get<0>(GetParam());
    const std::string objects = quorl::test::object_files_state(template_);
    const std::string first = copy("reference");
    fault::reset_counts();
    const json reference = call(arm_in(first), first);
    const std::uint64_t steps = fault::calls(fault::Op::Any);
    ASSERT_FALSE(reference.contains("failed")) << reference.dump();
    ASSERT_GT(steps, 5u);

    for (std::uint64_t n = 1;; ++n) {
      ASSERT_LE(n, steps + fault::kStepMargin) << "the command never completed";
      SCOPED_TRACE(std::string(fault::to_string(crash)) + " before step " + std::to_string(n) + " (about " +
                   std::to_string(steps) + " steps)");
      const std::string copy_dir = copy("crash-" + std::to_string(n));
      const Arm arm = arm_in(copy_dir);
      const auto [end, acknowledged] = fault::run_crashed_call(crash, {copy_dir}, fault::Op::Any, n,
                                                                [&] { return call(arm, copy_dir).dump(); });
      ASSERT_TRUE(end == fault::ChildEnd::Stopped || end == fault::ChildEnd::Completed) << fault::to_string(end);
      EXPECT_EQ(acknowledged.empty(), end == fault::ChildEnd::Stopped);

      const json retried = call(arm, copy_dir);
      ASSERT_FALSE(retried.contains("failed")) << retried.dump();
      // Identities are fresh per request (nonces, times), so the retry is
      // compared with what this copy acknowledged when it acknowledged
      // anything, and otherwise only in shape with the reference.
      if (!acknowledged.empty()) {
        EXPECT_EQ(retried["replayed"], true);
        EXPECT_EQ(comparable(retried), comparable(json::parse(acknowledged)));
      } else {
        EXPECT_EQ(retried.size(), reference.size());
      }
      const json again = call(arm, copy_dir);
      EXPECT_EQ(again["replayed"], true);
      EXPECT_EQ(comparable(again), comparable(retried));
      EXPECT_EQ(index_verifies(copy_dir + "/repo"), "ok");
      EXPECT_EQ(mode_of(copy_dir + "/repo/.quorl/index.db"), 0600);
      EXPECT_EQ(quorl::test::control_tmp_entries(copy_dir + "/repo"), std::vector<std::string>{});
      // The record is not flushed: a power cut after the end may take it,
      // and only costs the next read its speed.
      if (reads)
        expect_strict_reads_as_written(copy_dir + "/repo",
                                       end == fault::ChildEnd::Completed && crash == fault::Crash::ProcessStop);
      if (end == fault::ChildEnd::Completed) break;
    }
    EXPECT_EQ(quorl::test::object_files_state(template_), objects) << "a copy changed the template's objects";
  }

  // The template's Run completes as a Candidate on a child of its base.
  void complete_template_run() const {
    const std::string root = template_ + "/repo";
    write_file(root + "/work.txt", "done\n");
    const std::string result = success_data(
        qz({"checkpoint", "create", "--parent", checkpoint_, "--idempotency-key", "work"}, std::nullopt, root),
        "checkpoint.create")["checkpoint_id"];
    success_data(qz({"run", "complete", run_, "--checkpoint", result, "--candidate", "--idempotency-key", "done"},
                    std::nullopt, root),
                 "run.complete");
  }

  std::string template_;
  std::string actor_;
  std::string change_;
  std::string run_;
  std::string checkpoint_;
};

TEST_P(LifecycleCrash, EvidenceAttachWithAnArtifact) {
  sweep([&](const std::string& copy_dir) -> Arm {
    EvidenceAttachArguments args{*history::ActorId::parse(actor_),
                                 *history::RunId::parse(run_),
                                 *CheckpointId::parse(checkpoint_),
                                 "test",
                                 "pass",
                                 std::string("make check"),
                                 copy_dir + "/artifact.log",
                                 "e"};
    return [args](const GlobalOptions& globals) { return run_evidence_attach(args, globals); };
  });
}

TEST_P(LifecycleCrash, ChangeCreate) {
  sweep([&](const std::string&) -> Arm {
    ChangeCreateArguments args{*history::ActorId::parse(actor_), "crash me", "k"};
    return [args](const GlobalOptions& globals) { return run_change_create(args, globals); };
  });
}

// The proof record is written after the commit of the index: wherever the
// write stops, the next strict read answers as the written path does.
TEST_P(LifecycleCrash, ChangeCreateThenStrictReads) {
  sweep(
      [&](const std::string&) -> Arm {
        ChangeCreateArguments args{*history::ActorId::parse(actor_), "crash me", "k"};
        return [args](const GlobalOptions& globals) { return run_change_create(args, globals); };
      },
      true);
}

TEST_P(LifecycleCrash, ChangeAccept) {
  complete_template_run();
  sweep([&](const std::string&) -> Arm {
    ChangeAcceptArguments args{.id = *history::ChangeId::parse(change_),
                               .candidate = *history::RunId::parse(run_),
                               .actor = *history::ActorId::parse(actor_),
                               .evaluated_candidate = {*history::RunId::parse(run_)},
                               .criterion = {"tests-pass"},
                               .evidence_not_recorded = true,
                               .rationales_not_recorded = true,
                               .idempotency_key = "accept"};
    return [args](const GlobalOptions& globals) { return run_change_accept(args, globals); };
  });
}

TEST_P(LifecycleCrash, IntentReserveOverlappingAnother) {
  const std::string root = template_ + "/repo";
  success_data(qz({"intent", "reserve", "--run", run_, "--operation", "edit", "--summary", "held", "--target", "api",
                   "--idempotency-key", "held"},
                  std::nullopt, root),
               "intent.reserve");
  sweep([&](const std::string&) -> Arm {
    IntentReserveArguments args{*history::RunId::parse(run_), "edit", "crash me", {"api", "API"}, {"src/**"}, {"ui"},
                                "reserve"};
    return [args](const GlobalOptions& globals) { return run_intent_reserve(args, globals); };
  });
}

TEST_P(LifecycleCrash, IntentRelease) {
  const std::string root = template_ + "/repo";
  const std::string reservation =
      success_data(qz({"intent", "reserve", "--run", run_, "--operation", "edit", "--summary", "held", "--tag", "ui",
                       "--idempotency-key", "held"},
                      std::nullopt, root),
                   "intent.reserve")["reservation"]["intent_reservation_id"];
  sweep([&](const std::string&) -> Arm {
    IntentReleaseArguments args{*intent::IntentReservationId::parse(reservation), "release"};
    return [args](const GlobalOptions& globals) { return run_intent_release(args, globals); };
  });
}

// A source anchor on the template's Checkpoint: the subject check reads the
// Checkpoint and the Blob before anything is written.
TEST_P(LifecycleCrash, RationaleAttachOnASourceRange) {
  sweep([&](const std::string&) -> Arm {
    RationaleAttachArguments args{*history::ActorId::parse(actor_), {}, "approach", "keep main tiny", "why"};
    args.subject.source_path = "main.c";
    args.subject.source_checkpoint = *CheckpointId::parse(checkpoint_);
    args.subject.source_side = SourceAnchorSideArgument::Exact;
    args.subject.source_entry_kind = SourceEntryKindArgument::File;
    args.subject.source_object =
        *BlobId::parse(id::ObjectId::for_payload(id::ObjectKind::Blob, "int main() {}\n").to_string());
    args.subject.source_byte_start = 0;
    args.subject.source_byte_end = 3;
    return [args](const GlobalOptions& globals) { return run_rationale_attach(args, globals); };
  });
}

TEST_P(LifecycleCrash, ContextManifestAttach) {
  sweep([&](const std::string&) -> Arm {
    ContextManifestAttachArguments args{*history::ActorId::parse(actor_),
                                        {},
                                        {R"({"kind":"doc","locator":"README.md"})",
                                         R"({"kind":"log","digest_algorithm":"sha256","digest_base64":"AAEC"})"},
                                        "context"};
    args.subject.subject_run = *history::RunId::parse(run_);
    return [args](const GlobalOptions& globals) { return run_context_manifest_attach(args, globals); };
  });
}

TEST_P(LifecycleCrash, RelationDeclare) {
  const std::string root = template_ + "/repo";
  const std::string later =
      success_data(qz({"change", "create", "--actor", actor_, "--intent", "y", "--idempotency-key", "c2"},
                      std::nullopt, root),
                   "change.create")["change_id"];
  sweep([&](const std::string&) -> Arm {
    RelationDeclareArguments args{*history::ActorId::parse(actor_), RelationKindArgument::DependsOn,
                                  std::nullopt,                     *history::ChangeId::parse(later),
                                  std::nullopt,                     *history::ChangeId::parse(change_),
                                  "relate"};
    return [args](const GlobalOptions& globals) { return run_relation_declare(args, globals); };
  });
}

TEST_P(LifecycleCrash, TagCreate) {
  // `main` is the acceptance of the template's Run as a Candidate.
  const std::string root = template_ + "/repo";
  complete_template_run();
  const std::string main_event =
      success_data(qz({"change", "accept", change_, "--candidate", run_, "--actor", actor_, "--evaluated-not-recorded",
                       "--criteria-not-recorded", "--evidence-not-recorded", "--rationales-not-recorded",
                       "--idempotency-key", "accept"},
                      std::nullopt, root),
                   "change.accept")["operation_id"];
  sweep([&](const std::string&) -> Arm {
    TagCreateArguments args{"release-1.0", *history::ActorId::parse(actor_), *EventId::parse(main_event), "tag"};
    return [args](const GlobalOptions& globals) { return run_tag_create(args, globals); };
  });
}

TEST_P(LifecycleCrash, WorkspaceCreate) {
  sweep([&](const std::string&) -> Arm {
    WorkspaceCreateArguments args{*history::RunId::parse(run_), "ws"};
    return [args](const GlobalOptions& globals) { return run_workspace_create(args, globals); };
  });
}

// The repository root, edited since the base, captured on the base.
TEST_P(LifecycleCrash, CheckpointCreateOfTheRoot) {
  write_file(template_ + "/repo/main.c", "int main() { return 3; }\n");
  sweep([&](const std::string&) -> Arm {
    CheckpointCreateArguments args{*id::ObjectId::parse(checkpoint_), std::nullopt, "root"};
    return [args](const GlobalOptions& globals) { return run_checkpoint_create(args, globals); };
  });
}

// An edited file of the template's Workspace captured on the Run's base.
TEST_P(LifecycleCrash, CheckpointCreateOfAWorkspace) {
  const std::string root = template_ + "/repo";
  const std::string workspace =
      success_data(qz({"workspace", "create", "--run", run_, "--idempotency-key", "ws"}, std::nullopt, root),
                   "workspace.create")["workspace_id"];
  write_file(root + "/.quorl/workspaces/" + workspace + "/root/main.c", "int main() { return 1; }\n");
  sweep([&](const std::string&) -> Arm {
    CheckpointCreateArguments args{std::nullopt, *workspace::WorkspaceId::parse(workspace), "capture"};
    return [args](const GlobalOptions& globals) { return run_checkpoint_create(args, globals); };
  });
}

INSTANTIATE_TEST_SUITE_P(BothCrashes, LifecycleCrash,
                         testing::Combine(testing::Values(fault::Crash::ProcessStop, fault::Crash::PowerCut),
                                          testing::Bool()),
                         [](const auto& info) {
                           return std::string(fault::to_string(std::get<0>(info.param))) +
                                  (std::get<1>(info.param) ? "Stamped" : "Unstamped");
                         });

}  // namespace lifecycle_crash_test
}  // namespace
}  // namespace quorl::cli::command_test
