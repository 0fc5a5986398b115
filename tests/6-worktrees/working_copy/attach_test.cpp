// Attach: the root registered exactly as it stands as one Checkpoint's
// projection, keyed by Actor and idempotency key; the attach journal's
// publication, resumption and removal; and the residue a receipted
// operation leaves, finished on its replay.
#include "working_copy/attach.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "support/files.hpp"
#include "support/messages.hpp"
#include "support/mount_namespace.hpp"
#include "support/fault.hpp"
#include "support/result.hpp"
#include "unix_fs/fault.hpp"
#include "working_copy/attach_lab.hpp"
#include "working_copy/fixture.hpp"

namespace quorl::working_copy {
namespace {
namespace attach_test {

namespace fault = unix_fs::fault;
using quorl::test::coded;
using quorl::test::names_in;
using quorl::test::read_file;
using quorl::test::write_file;
using test::AttachLab;
using test::describe;
using test::dir;
using test::file;

std::string invalid_text(std::string_view detail) {
  return "INVALID_WORKING_COPY: " + invalid(std::string(detail)).message();
}
std::string recovery_required(const WorkingCopyOperationId& operation) {
  return "OPERATION_RECOVERY_REQUIRED: " + error::Error::operation_recovery_required(operation.to_string()).message();
}
std::string dirty(const id::ObjectId& checkpoint) {
  return "WORKING_COPY_DIRTY: " + error::Error::working_copy_dirty(checkpoint).message();
}
std::string git_refused(const id::ObjectId& checkpoint) {
  return "UNSUPPORTED_SOURCE_CHECKPOINT: " + error::Error::unsupported_source_checkpoint(checkpoint, ".git").message();
}
std::string key_conflict(const AttachLab& l, std::string_view key) {
  return "IDEMPOTENCY_KEY_CONFLICT: " +
         error::Error::idempotency_key_conflict(l.main.alice, std::string(key)).message();
}

// The second Checkpoint's root with one more top-level directory `name`.
test::Node with_entry(const std::string& name) {
  test::Node root = test::after_root();
  root.children.insert(root.children.begin(), {name, dir({{"x", file("x")}})});
  return root;
}

std::string attached(const AttachLab& l, std::string_view key, const std::optional<id::ObjectId>& event, bool already,
                     bool replayed, std::string_view states) {
  return l.outcome(key, event, already, replayed, states);
}

TEST(WorkingCopyAttach, RegistersTheRootAsItStandsAndAnswersEveryRetryAlike) {
  struct Case {
    const char* what;
    std::optional<id::ObjectId> (*event)(const AttachLab&);
    const char* states;
  };
  const Case cases[] = {
      {"bound to the current main Event", [](const AttachLab& l) { return std::optional(l.main.second); },
       "clean/current/none"},
      {"bound to no Event", [](const AttachLab&) { return std::optional<id::ObjectId>(); }, "clean/detached/none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AttachLab l;
    const std::optional<id::ObjectId> event = c.event(l);
    const WorkingCopyRecord record{l.main.second_result, event};
    const std::string root = test::root_state(l.repo().root);
    EXPECT_EQ(describe(l.attach("k1", l.main.second_result, event)),
              attached(l, "k1", event, false, false, c.states));
    EXPECT_EQ(read_file(l.s.record_path()), record.encode());
    const WorkingCopyOperationReceipt receipt = test::attach_receipt(l.main.alice, "k1", record);
    EXPECT_EQ(read_file(l.s.receipt_path(l.operation("k1"))), receipt.encode());
    EXPECT_EQ(names_in(l.s.operations_path()), std::vector<std::string>{operation_receipt_name(l.operation("k1"))});
    EXPECT_EQ(test::root_state(l.repo().root), root);

    // The same request again replays the receipt; under a new key it is a
    // no-op attach with a receipt of its own, and the record file stays the
    // one the first attach made.
    const struct stat record_before = test::status_of(l.s.record_path());
    EXPECT_EQ(describe(l.attach("k1", l.main.second_result, event)), attached(l, "k1", event, false, true, c.states));
    EXPECT_EQ(describe(l.attach("k2", l.main.second_result, event)), attached(l, "k2", event, true, false, c.states));
    EXPECT_EQ(describe(l.attach("k2", l.main.second_result, event)), attached(l, "k2", event, true, true, c.states));
    EXPECT_EQ(read_file(l.s.receipt_path(l.operation("k2"))),
              test::attach_receipt(l.main.alice, "k2", record, true).encode());
    const struct stat record_after = test::status_of(l.s.record_path());
    EXPECT_EQ(record_after.st_ino, record_before.st_ino);
    EXPECT_EQ(record_after.st_mtim.tv_nsec, record_before.st_mtim.tv_nsec);
    EXPECT_EQ(read_file(l.s.record_path()), record.encode());
    EXPECT_EQ(test::root_state(l.repo().root), root);
  }
}

TEST(WorkingCopyAttach, WhileMainIsUnbornOnlyAnUnboundAttachRegisters) {
  test::StorageLab s;
  const history::ActorId alice = s.actor();
  const id::ObjectId checkpoint = s.checkpoint_with("f", "held");
  write_file(s.repo().root + "/f", "held", 0644);
  EXPECT_EQ(coded(attach_working_copy_keyed(s.repo(), alice, "bound", checkpoint, test_fixture::kEvent)),
            "WORKING_COPY_MAIN_CONFLICT: " +
                error::Error::working_copy_main_conflict(test_fixture::kEvent, std::nullopt).message());
  EXPECT_FALSE(std::filesystem::exists(s.record_path()));
  auto registered = attach_working_copy_keyed(s.repo(), alice, "unbound", checkpoint, std::nullopt);
  ASSERT_TRUE(registered) << registered.error().message();
  EXPECT_EQ(registered->attached_main_event_id, std::nullopt);
  EXPECT_EQ(std::string(canonical_state_text(registered->status.canonical_state)), "unborn");
  EXPECT_EQ(read_file(s.record_path()), (WorkingCopyRecord{checkpoint, std::nullopt}.encode()));
}

// Every refusal writes nothing: the whole repository, control directory
// included, stays as it was.
TEST(WorkingCopyAttach, RefusalsNameTheirCauseAndWriteNothing) {
  struct Case {
    const char* what;
    std::function<void(AttachLab&)> prepare;
    std::function<Result<WorkingCopyAttachOutcome>(AttachLab&)> call;
    std::function<std::string(AttachLab&)> expected;
    // The Checkpoint the call asks for, stored before the state is taken.
    test::Node (*requested)() = nullptr;
  };
  const auto nothing = [](AttachLab&) {};
  const auto attach_k = [](AttachLab& l) { return l.attach("k"); };
  const auto on_first = [](AttachLab& l) { l.hold(l.main.first_result); };
  const std::vector<Case> cases = {
      {"a repository of format 10", [](AttachLab& l) { l.s.lab.lab.set_format(10); }, attach_k,
       [](AttachLab&) { return "REPOSITORY_UPGRADE_REQUIRED: " + quorl::test::upgrade_required(10, 11); }},
      {"an empty key", nothing, [](AttachLab& l) { return l.attach(""); },
       [](AttachLab&) { return coded(validate_working_copy_idempotency_key("")); }},
      {"an Actor stored nowhere", nothing,
       [](AttachLab& l) {
         return attach_working_copy_keyed(l.repo(), test_fixture::kActor, "k", l.main.second_result, l.main.second);
       },
       [](AttachLab&) {
         return "ACTOR_NOT_FOUND: " + error::Error::actor_not_found(test_fixture::kActor).message();
       }},
      {"an older main Event", on_first, [](AttachLab& l) { return l.attach("k", l.main.first_result, l.main.first); },
       [](AttachLab& l) {
         return "WORKING_COPY_MAIN_CONFLICT: " +
                error::Error::working_copy_main_conflict(l.main.first, l.main.second).message();
       }},
      {"the current main Event towards another Checkpoint", on_first,
       [](AttachLab& l) { return l.attach("k", l.main.first_result, l.main.second); },
       [](AttachLab& l) {
         return "WORKING_COPY_TARGET_MISMATCH: " +
                error::Error::working_copy_target_mismatch(l.main.second, l.main.first_result, l.main.second_result)
                    .message();
       }},
      {"an extra file", [](AttachLab& l) { write_file(l.root("extra"), "x"); }, attach_k,
       [](AttachLab& l) { return dirty(l.main.second_result); }},
      {"a missing file", [](AttachLab& l) { std::filesystem::remove(l.root("new")); }, attach_k,
       [](AttachLab& l) { return dirty(l.main.second_result); }},
      {"a changed file", [](AttachLab& l) { write_file(l.root("a.txt"), "alpha3"); }, attach_k,
       [](AttachLab& l) { return dirty(l.main.second_result); }},
      {"a changed executable bit", [](AttachLab& l) { ASSERT_EQ(::chmod(l.root("bin").c_str(), 0644), 0); },
       attach_k, [](AttachLab& l) { return dirty(l.main.second_result); }},
      {"a requested Checkpoint holding .git", [](AttachLab& l) { quorl::test::make_dir(l.root(".git")); },
       [](AttachLab& l) { return l.attach("k", l.requested, std::nullopt); },
       [](AttachLab& l) { return git_refused(l.requested); }, [] { return with_entry(".git"); }},
      // Checkpoints never name the control directory: one that does is
      // refused as it is read, before the root is compared with it.
      {"a requested Checkpoint naming .quorl", nothing,
       [](AttachLab& l) { return l.attach("k", l.requested, std::nullopt); },
       [](AttachLab&) {
         return std::string(
             "INVALID_CHECKPOINT: invalid Checkpoint object: root Tree contains reserved `.quorl` entry");
       },
       [] { return with_entry(".quorl"); }},
      {"another baseline registered", [](AttachLab& l) { ASSERT_EQ(coded(l.attach("k0")), "ok"); },
       [](AttachLab& l) { return l.attach("k", l.main.second_result, std::nullopt); },
       [](AttachLab&) { return invalid_text("working copy is already attached to a different baseline"); }},
      {"the key reused for another Checkpoint",
       [](AttachLab& l) {
         l.hold(l.main.first_result);
         ASSERT_EQ(coded(l.attach("k", l.main.first_result, std::nullopt)), "ok");
       },
       attach_k, [](AttachLab& l) { return key_conflict(l, "k"); }},
      {"the key reused for another expected Event", [](AttachLab& l) { ASSERT_EQ(coded(l.attach("k")), "ok"); },
       [](AttachLab& l) { return l.attach("k", l.main.second_result, std::nullopt); },
       [](AttachLab& l) { return key_conflict(l, "k"); }},
      {"the key used for a sync first",
       [](AttachLab& l) {
         ASSERT_EQ(coded(publish_operation_receipt(
                       l.repo(), l.control(),
                       test::sync_receipt(l.main.alice, "k", l.main.first_record(), l.main.second_record()))),
                   "ok");
       },
       attach_k, [](AttachLab& l) { return key_conflict(l, "k"); }},
      {"a sync pending",
       [](AttachLab& l) {
         write_file(l.s.record_path(), l.main.first_record().encode(), 0600);
         test::build_active_sync(l.s, l.main, false);
       },
       attach_k,
       [](AttachLab&) {
         return "WORKING_COPY_RECOVERY_REQUIRED: " + error::Error::working_copy_recovery_required().message();
       }},
      {"another key's attach pending",
       [](AttachLab& l) {
         ASSERT_EQ(coded(publish_attach_journal(l.repo(), l.exclusive_lock(), l.receipt("k1"))), "ok");
       },
       attach_k, [](AttachLab& l) { return recovery_required(l.operation("k1")); }},
      {"the key's attach pending beside a sync",
       [](AttachLab& l) {
         write_file(l.s.record_path(), l.main.first_record().encode(), 0600);
         test::build_active_sync(l.s, l.main, false);
         ASSERT_EQ(coded(publish_attach_journal(l.repo(), l.exclusive_lock(), l.receipt("k"))), "ok");
       },
       attach_k,
       [](AttachLab&) { return invalid_text("attach and sync recovery operations are simultaneously active"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AttachLab l;
    if (c.requested != nullptr) l.requested = l.s.lab.lab.checkpoint_of(test::store(l.s.lab.lab, c.requested()));
    c.prepare(l);
    const std::string before = l.state();
    EXPECT_EQ(describe(c.call(l)), c.expected(l));
    EXPECT_EQ(l.state(), before);
  }
}

// canonical main's target holding ".git" refuses every attach, whatever
// Checkpoint it asks for.
TEST(WorkingCopyAttach, MainsTargetHoldingGitRefusesEveryAttach) {
  test::StorageLab s;
  const test::AcceptedMain main(s, test::store(s.lab.lab, dir({{"a", file("1")}})),
                                test::store(s.lab.lab, dir({{".git", file("x")}, {"a", file("2")}})));
  test::materialize_root(s.repo(), main.first_result, s.repo().root);
  const std::string before = quorl::test::tree_state(s.repo().root);
  EXPECT_EQ(coded(attach_working_copy_keyed(s.repo(), main.alice, "k", main.first_result, std::nullopt)),
            git_refused(main.second_result));
  EXPECT_EQ(quorl::test::tree_state(s.repo().root), before);
}


// `working-copy-operations` or `attach-active` replaced by a link, to "/",
// to ".." or to the same entry of another repository, refuses attach and
// recovery alike; nothing is written and nothing outside the root is
// opened or changed.
TEST(WorkingCopyAttach, OperationEntriesReplacedByLinksAreRefused) {
  const auto os_text = [](int number) { return error::OsError::from_errno(number).to_string(); };
  struct Case {
    const char* what;
    std::string entry;
    std::string refusal;
  };
  const Case cases[] = {
      {"the operation directory", std::string(kOperationsDirectoryName),
       invalid_text("cannot open working-copy operation directory without following links or mounts: " +
                    os_text(ENOTDIR))},
      {"the attach journal",
       std::string(kOperationsDirectoryName) + "/" + std::string(kAttachJournalName),
       invalid_text("cannot open working-copy operation receipt: " + os_text(ELOOP))},
  };
  for (const Case& c : cases) {
    for (const std::string target : {"/", "..", "other"}) {
      SCOPED_TRACE(std::string(c.what) + " -> " + target);
      AttachLab l;
      AttachLab other;
      ASSERT_EQ(coded(publish_attach_journal(other.repo(), other.exclusive_lock(), other.receipt("k"))), "ok");
      const std::string outside = std::filesystem::path(l.repo().root).parent_path().string();
      quorl::test::make_dir(outside + "/sentinel");
      write_file(outside + "/sentinel/sentinel-secret", "never read");
      ASSERT_EQ(coded(publish_attach_journal(l.repo(), l.exclusive_lock(), l.receipt("k"))), "ok");
      const std::string path = l.s.at(c.entry);
      std::filesystem::rename(path, l.s.at("aside"));
      ASSERT_EQ(::symlink((target == "other" ? other.s.at(c.entry) : target).c_str(), path.c_str()), 0);
      const std::string before = l.state();
      const std::string sentinel = quorl::test::tree_state(outside + "/sentinel");
      const std::string other_state = other.state();
      std::set<std::string> opened;
      {
        fault::StopObservingReads stop;
        fault::observe_reads([&](fault::ReadStep step, std::string_view name) {
          if (step == fault::ReadStep::OpenRegular || step == fault::ReadStep::OpenDir) opened.emplace(name);
        });
        EXPECT_EQ(describe(l.attach("k")), c.refusal);
        EXPECT_EQ(test::describe(recover_working_copy_operation(l.repo(), l.operation("k"))), c.refusal);
      }
      EXPECT_FALSE(opened.contains("sentinel") || opened.contains("sentinel-secret")) << "opened outside the root";
      EXPECT_EQ(l.state(), before);
      EXPECT_EQ(quorl::test::tree_state(outside + "/sentinel"), sentinel);
      EXPECT_EQ(other.state(), other_state);
    }
  }
}

// A journal replaced by a copy of equal content between its publication and
// its removal stops the attach with SourceChanged; the retry replays the
// receipt and removes the copy.
TEST(WorkingCopyAttach, AJournalReplacedBeforeItsRemovalStopsTheAttach) {
  AttachLab l;
  const std::string receipt_name = operation_receipt_name(l.operation("k"));
  int looks = 0;
  {
    fault::StopObservingReads stop;
    // The first look at the receipt's name is the receipt's publication,
    // after the journal's and the record's.
    fault::observe_reads([&](fault::ReadStep step, std::string_view name) {
      if (step != fault::ReadStep::OpenRegular || name != receipt_name || ++looks != 1) return;
      const std::string copy = l.s.operations_path() + "/copy";
      write_file(copy, read_file(l.journal_path()), 0600);
      ASSERT_EQ(std::rename(copy.c_str(), l.journal_path().c_str()), 0);
    });
    EXPECT_EQ(describe(l.attach("k")),
              "SOURCE_CHANGED: " + error::Error::source_changed(l.s.operations_path()).message());
  }
  EXPECT_EQ(looks, 1);
  EXPECT_TRUE(std::filesystem::exists(l.journal_path()));
  auto retried = l.attach("k");
  ASSERT_TRUE(retried) << retried.error().message();
  EXPECT_TRUE(retried->replayed);
  EXPECT_FALSE(std::filesystem::exists(l.journal_path()));
}

// A file system mounted on a top-level directory after the root was read
// and before anything is written (at the last look at that entry before the
// first write: the check of the mounts again): the attach refuses with the
// root named and writes nothing; once it is gone, the same key attaches.
TEST(WorkingCopyAttach, AMountAppearingAfterTheRootWasReadRefusesTheAttach) {
  fault::StopObservingReads stop;
  const std::optional<std::string> text = quorl::test::in_mount_namespace([&] {
    // Made inside the namespace: a directory opened outside it does not see
    // the mounts made here.
    const auto prepare = [](AttachLab& l) {
      l.requested = l.s.lab.lab.checkpoint_of(test::store(l.s.lab.lab, with_entry("mnt")));
      l.hold(l.requested);
    };
    // How often an uninterrupted attach looks at "mnt" before its first write.
    std::uint64_t looks = 0;
    {
      AttachLab reference;
      prepare(reference);
      fault::reset_counts();
      fault::observe_reads([&](fault::ReadStep, std::string_view name) {
        if (name == "mnt" && fault::calls(fault::Op::Any) == 0) ++looks;
      });
      const std::string answer = coded(reference.attach("k", reference.requested, std::nullopt));
      fault::observe_reads({});
      if (answer != "ok") return "reference: " + answer;
    }
    if (looks < 3) return "only " + std::to_string(looks) + " looks at the mount point";

    AttachLab l;
    prepare(l);
    const std::string before = l.state();
    std::uint64_t seen = 0;
    fault::observe_reads([&](fault::ReadStep, std::string_view name) {
      if (name == "mnt" && ++seen == looks) quorl::test::mount_tmpfs(l.root("mnt"));
    });
    const std::string answer = describe(l.attach("k", l.requested, std::nullopt));
    fault::observe_reads({});
    std::string out = answer == "SOURCE_CHANGED: " + quorl::test::source_changed(l.repo().root) ? "refused" : answer;
    if (::umount(l.root("mnt").c_str()) != 0) return out + ", cannot unmount";
    out += l.state() == before ? ", nothing written" : ", written";
    out += ", then " + coded(l.attach("k", l.requested, std::nullopt));
    return out;
  });
  if (!text) GTEST_SKIP() << "no mount namespace on this system";
  EXPECT_EQ(*text, "refused, nothing written, then ok");
}

}  // namespace attach_test
}  // namespace
}  // namespace quorl::working_copy
