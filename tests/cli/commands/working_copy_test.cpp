// The working-copy commands end to end. `status`: the whole envelope and
// the human text of a fresh repository, of a root attached at a Checkpoint
// before and after it was edited, and of a root attached at canonical main;
// a record no attach leaves refused; and a control directory that is a link
// to another repository's. `attach`, `sync` and `recover`: a key the rule
// refuses fails before anything is touched and names no operation; a
// failure inside the core names the operation its Actor and key derive; a
// dirty root (a file extra, missing, changed, made executable or replaced
// by a link) is refused by both mutations naming its Checkpoint and left
// byte for byte as it was; the road from attach through a commit on main,
// sync, its replay and recovery, with exact documents and texts; an attach
// naming no main Event records none; every document and refusal against its
// shape; and a sync stopped or cut off at every write step, recovered or
// not, retried to the uninterrupted document and root.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include "cli/commands/command_fixture.hpp"
#include "dispatch/arms/working_copy.hpp"
#include "error/error.hpp"
#include "repository/repository.hpp"
#include "support/bytes.hpp"
#include "support/crashed_call.hpp"
#include "support/fault.hpp"
#include "support/repository_copy.hpp"
#include "working_copy/identity.hpp"
#include "working_copy/storage.hpp"

namespace quorl::cli::command_test {
namespace {
namespace working_copy_test {

const std::vector<std::string> kStatus = {"working-copy", "status"};

class WorkingCopyCommand : public RepositoryCommandTest {
 protected:
  // Publishes the record naming `checkpoint` and `main_event`, as an attach
  // would.
  void attach(const std::string& checkpoint, const std::optional<std::string>& main_event = std::nullopt) const {
    auto repo = repository::Repository::open(root_);
    ASSERT_TRUE(repo) << repo.error().message();
    std::optional<id::ObjectId> event;
    if (main_event) event = *id::ObjectId::parse(*main_event);
    auto published =
        working_copy::publish_initial_record(*repo, repo->control_dir, {*id::ObjectId::parse(checkpoint), event});
    ASSERT_TRUE(published) << published.error().message();
  }

  // The root Tree a capture of the root records now.
  std::string root_tree(const std::string& key) const {
    return ok({"checkpoint", "create", "--idempotency-key", key}, "checkpoint.create")["root_tree_id"];
  }
};

json file_state(std::string_view content) {
  return json{{"executable", false}, {"kind", "file"}, {"object_id", test::blob_id(content).to_string()}};
}

json status_document(const json& applied, const json& event, const std::string& canonical, const json& changes,
                     const json& current_main, const std::string& source, const std::string& tree) {
  return json{{"applied_checkpoint_id", applied}, {"applied_main_event_id", event}, {"canonical_state", canonical},
              {"changes", changes},             {"current_main", current_main},  {"foreign_mounts", json::array()},
              {"recovery_state", "none"},       {"root_tree_id", tree},          {"source_state", source}};
}

TEST_F(WorkingCopyCommand, AFreshRepositoryIsUnregisteredAndUnborn) {
  const std::string tree = root_tree("look");
  const auto r = run(kStatus);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  const json expected = {
      {"command", "working-copy.status"},
      {"data", status_document(nullptr, nullptr, "unborn", json::array(), nullptr, "unregistered", tree)},
      {"ok", true},
      {"schema_version", 1}};
  EXPECT_EQ(r.out, expected.dump() + "\n");
  EXPECT_EQ(human(kStatus),
            "Working copy | source=unregistered | canonical=unborn | recovery=none\n"
            "applied checkpoint: null\n"
            "applied main event: null\n"
            "current main: null\n"
            "root tree: " +
                tree);
}

TEST_F(WorkingCopyCommand, AnAttachedRootIsCleanUntilItIsEdited) {
  const std::string checkpoint = create_checkpoint(root_, "base");
  attach(checkpoint);
  const std::string clean_tree = root_tree("clean");
  EXPECT_EQ(ok(kStatus, "working-copy.status"),
            status_document(checkpoint, nullptr, "unborn", json::array(), nullptr, "clean", clean_tree));

  write_file(root_ + "/main.c", "int main() { return 1; }\n");
  write_file(root_ + "/new.txt", "new\n");
  const std::string dirty_tree = root_tree("dirty");
  const json changes = json::array(
      {json{{"after", file_state("int main() { return 1; }\n")},
            {"before", file_state("int main() {}\n")},
            {"change", "modified"},
            {"path", ascii_path_json("main.c")}},
       json{{"after", file_state("new\n")}, {"before", nullptr}, {"change", "added"}, {"path", ascii_path_json("new.txt")}}});
  EXPECT_EQ(ok(kStatus, "working-copy.status"),
            status_document(checkpoint, nullptr, "unborn", changes, nullptr, "dirty", dirty_tree));
  EXPECT_EQ(human(kStatus),
            "Working copy | source=dirty | canonical=unborn | recovery=none\n"
            "applied checkpoint: " +
                checkpoint +
                "\n"
                "applied main event: null\n"
                "current main: null\n"
                "root tree: " +
                dirty_tree + "\nM main.c\nA new.txt");
}

TEST_F(WorkingCopyCommand, ARootAttachedAtCanonicalMainIsCurrent) {
  const std::string actor =
      ok({"actor", "register", "--type", "agent", "--name", "bot", "--idempotency-key", "a"}, "actor.register")
          ["actor_id"];
  const std::string base = create_checkpoint(root_, "base");
  const std::string change =
      ok({"change", "create", "--actor", actor, "--intent", "x", "--idempotency-key", "c"}, "change.create")
          ["change_id"];
  const std::string run_id = ok({"run", "start", "--change", change, "--actor", actor, "--base-checkpoint", base,
                                 "--idempotency-key", "r"},
                                "run.start")["run_id"];
  ok({"run", "complete", run_id, "--checkpoint", base, "--candidate", "--idempotency-key", "done"}, "run.complete");
  const json accepted =
      ok({"change", "accept", change, "--candidate", run_id, "--actor", actor, "--evaluated-not-recorded",
          "--criteria-not-recorded", "--evidence-not-recorded", "--rationales-not-recorded", "--idempotency-key",
          "accept"},
         "change.accept");
  const std::string main_event = accepted["operation_id"];
  attach(base, main_event);
  const std::string tree = root_tree("look");
  EXPECT_EQ(ok(kStatus, "working-copy.status"),
            status_document(base, main_event, "current", json::array(), accepted["canonical_ref"], "clean", tree));
  EXPECT_EQ(human(kStatus), "Working copy | source=clean | canonical=current | recovery=none\n"
                            "applied checkpoint: " +
                                base + "\napplied main event: " + main_event + "\ncurrent main: " + main_event +
                                " -> " + base + "\nroot tree: " + tree);
}

TEST_F(WorkingCopyCommand, ARecordNoAttachLeavesIsRefused) {
  const std::string checkpoint = create_checkpoint(root_, "base");
  attach(checkpoint);
  ASSERT_EQ(::chmod((root_ + "/.quorl/working-copy").c_str(), 0644), 0);
  const json error = failure_error(run(kStatus), "working-copy.status");
  EXPECT_EQ(error["code"], "INVALID_WORKING_COPY");
  EXPECT_EQ(error["message"],
            "invalid repository-root working-copy state: record must be a mode 0600 file of exactly 107 bytes");
}

// The control directory a link to another repository's: refused, and
// nothing of either repository or of a tree beside them changes.
TEST_F(WorkingCopyCommand, AControlDirectoryThatIsALinkIsRefused) {
  const std::string other = dir() + "/other";
  init_repository(other, "other");
  write_file(dir() + "/sentinel", "never touched");
  const std::string before = test::tree_state(other) + test::read_file(dir() + "/sentinel");
  std::filesystem::remove_all(root_ + "/.quorl");
  ASSERT_EQ(::symlink((other + "/.quorl").c_str(), (root_ + "/.quorl").c_str()), 0);
  const auto r = run(kStatus);
  EXPECT_EQ(r.exit_status, 1) << r.out;
  EXPECT_EQ(envelope(r)["error"]["code"], "INVALID_REPOSITORY") << r.out;
  EXPECT_EQ(test::tree_state(other) + test::read_file(dir() + "/sentinel"), before);
}

// The text of the operation ID an Actor and a key derive.
std::string operation_for(const std::string& actor, const std::string& key) {
  return working_copy::WorkingCopyOperationId::for_actor_key(*history::ActorId::parse(actor), key)->to_string();
}

// A root with a registered Actor, its base Checkpoint `base_` (the root as
// the fixture leaves it), and the way to put a Checkpoint with one more file
// on canonical main.
class WorkingCopyOperations : public WorkingCopyCommand {
 protected:
  void SetUp() override {
    WorkingCopyCommand::SetUp();
    actor_ = ok({"actor", "register", "--type", "agent", "--name", "bot", "--idempotency-key", "a"},
                "actor.register")["actor_id"];
    base_ = create_checkpoint(root_, "base");
  }

  // A Checkpoint of the root with `name` holding `content` beside the base,
  // the root left as it was; its checkpoint.create document.
  json next_checkpoint(const std::string& name, const std::string& content) const {
    write_file(root_ + "/" + name, content);
    const json created = ok({"checkpoint", "create", "--parent", base_, "--idempotency-key", "next-" + name},
                            "checkpoint.create");
    std::filesystem::remove(root_ + "/" + name);
    return created;
  }

  // Accepts `checkpoint` onto canonical main from the base; the accept
  // document.
  json accept(const std::string& checkpoint, const std::string& key) const {
    const std::string change =
        ok({"change", "create", "--actor", actor_, "--intent", key, "--idempotency-key", key + "-c"},
           "change.create")["change_id"];
    const std::string run_id = ok({"run", "start", "--change", change, "--actor", actor_, "--base-checkpoint", base_,
                                   "--idempotency-key", key + "-r"},
                                  "run.start")["run_id"];
    ok({"run", "complete", run_id, "--checkpoint", checkpoint, "--candidate", "--idempotency-key", key + "-d"},
       "run.complete");
    return ok({"change", "accept", change, "--candidate", run_id, "--actor", actor_, "--evaluated-not-recorded",
               "--criteria-not-recorded", "--evidence-not-recorded", "--rationales-not-recorded",
               "--idempotency-key", key + "-a"},
              "change.accept");
  }

  std::vector<std::string> attach_words(const std::string& key, const std::string& checkpoint) const {
    return {"working-copy", "attach", "--actor", actor_, "--idempotency-key", key, "--checkpoint", checkpoint};
  }
  std::vector<std::string> sync_words(const std::string& key, const std::string& main_event) const {
    return {"working-copy", "sync", "--actor", actor_, "--idempotency-key", key, "--expected-main-event", main_event};
  }

  std::string actor_;
  std::string base_;
};

// The key rule is judged before the repository's working-copy state is
// touched: no operation is named, and the control directory is unchanged.
TEST_F(WorkingCopyOperations, AKeyTheRuleRefusesFailsBeforeAnythingIsTouched) {
  const std::string event = "event:v1:b3:" + std::string(64, '2');
  const struct {
    std::vector<std::string> words;
    std::string command;
    std::string message;
  } rows[] = {
      {attach_words(std::string(257, 'k'), base_), "working-copy.attach",
       "invalid argument: working-copy idempotency key is 257 UTF-8 bytes; maximum is 256"},
      {attach_words("", base_), "working-copy.attach",
       "invalid argument: working-copy idempotency key must not be empty"},
      {sync_words(std::string(257, 'k'), event), "working-copy.sync",
       "invalid argument: working-copy idempotency key is 257 UTF-8 bytes; maximum is 256"},
      {sync_words("tab\tkey", event), "working-copy.sync",
       "invalid argument: working-copy idempotency key must not contain ASCII control characters"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(joined(row.words));
    const std::string before = test::tree_state(root_);
    const json error = failure_error(run(row.words), row.command);
    EXPECT_EQ(error, (json{{"code", "INVALID_ARGUMENT"}, {"details", json::object()}, {"message", row.message}}));
    EXPECT_EQ(test::tree_state(root_), before);
  }
}

TEST_F(WorkingCopyOperations, AFailureInsideTheCoreNamesTheOperationOfItsActorAndKey) {
  const std::string other = next_checkpoint("other.txt", "other\n")["checkpoint_id"];
  ok(attach_words("first", base_), "working-copy.attach");
  // The root made to project to the other Checkpoint, so the attach gets
  // past its clean check to the record registered at the base.
  write_file(root_ + "/other.txt", "other\n");
  const std::string reason = "working copy is already attached to a different baseline";
  const json error = failure_error(run(attach_words("second", other)), "working-copy.attach");
  EXPECT_EQ(error, (json{{"code", "INVALID_WORKING_COPY"},
                         {"details", {{"operation_id", operation_for(actor_, "second")}, {"reason", reason}}},
                         {"message", "invalid repository-root working-copy state: " + reason}}));
  // Human mode prints the one failure line.
  const auto human_run = run({"--human", "working-copy", "attach", "--actor", actor_, "--idempotency-key", "second",
                              "--checkpoint", other});
  EXPECT_EQ(human_run.exit_status, 1);
  EXPECT_EQ(human_run.out, "");
  EXPECT_EQ(human_run.err, "error [INVALID_WORKING_COPY]: invalid repository-root working-copy state: " + reason + "\n");
}

// Each edit of a clean root, and its undoing.
struct Edit {
  std::string name;
  std::function<void(const std::string& root)> apply;
  std::function<void(const std::string& root)> undo;
};

std::vector<Edit> dirty_edits() {
  const std::string original = "int main() {}\n";
  return {
      {"an extra file", [](const std::string& r) { write_file(r + "/extra.txt", "extra\n"); },
       [](const std::string& r) { std::filesystem::remove(r + "/extra.txt"); }},
      {"a missing file", [](const std::string& r) { std::filesystem::remove(r + "/main.c"); },
       [original](const std::string& r) { write_file(r + "/main.c", original); }},
      {"a changed file", [](const std::string& r) { write_file(r + "/main.c", "int main() { return 2; }\n"); },
       [original](const std::string& r) { write_file(r + "/main.c", original); }},
      {"a file made executable",
       [](const std::string& r) { ASSERT_EQ(::chmod((r + "/main.c").c_str(), 0755), 0); },
       [](const std::string& r) { ASSERT_EQ(::chmod((r + "/main.c").c_str(), 0644), 0); }},
      {"a file replaced by a link",
       [](const std::string& r) {
         std::filesystem::remove(r + "/main.c");
         ASSERT_EQ(::symlink("/", (r + "/main.c").c_str()), 0);
       },
       [original](const std::string& r) {
         std::filesystem::remove(r + "/main.c");
         write_file(r + "/main.c", original);
       }},
  };
}

TEST_F(WorkingCopyOperations, ADirtyRootIsRefusedByAttachAndSyncAndLeftAsItWas) {
  ASSERT_EQ(mode_of(root_ + "/main.c"), 0644);
  const std::vector<Edit> edits = dirty_edits();
  auto refuses = [&](const std::vector<std::string>& words, const std::string& command, const std::string& key) {
    for (const Edit& edit : edits) {
      SCOPED_TRACE(command + " of " + edit.name);
      edit.apply(root_);
      const std::string before = test::root_state(root_);
      std::vector<std::string> keyed = words;
      keyed[5] = key + edit.name;
      const json error = failure_error(run(keyed), command);
      EXPECT_EQ(error, (json{{"code", "WORKING_COPY_DIRTY"},
                             {"details",
                              {{"applied_checkpoint_id", base_}, {"operation_id", operation_for(actor_, keyed[5])}}},
                             {"message", "repository-root working copy differs from applied Checkpoint " + base_}}));
      EXPECT_EQ(test::root_state(root_), before);
      edit.undo(root_);
    }
  };
  refuses(attach_words("", base_), "working-copy.attach", "attach ");
  EXPECT_EQ(ok(kStatus, "working-copy.status")["source_state"], "unregistered");

  const std::string next = next_checkpoint("new.txt", "new\n")["checkpoint_id"];
  const std::string main_event = accept(next, "next")["operation_id"];
  ok(attach_words("attach", base_), "working-copy.attach");
  refuses(sync_words("", main_event), "working-copy.sync", "sync ");
  // Every edit undone, the root is clean again and the sync goes through.
  EXPECT_EQ(ok(sync_words("sync", main_event), "working-copy.sync")["applied_checkpoint_id"], next);
}

TEST_F(WorkingCopyOperations, AttachCommitOnMainSyncReplayAndRecover) {
  const std::string base_tree = root_tree("base-tree");
  // The first attach binds no main Event: main is still unborn.
  const std::string attach_operation = operation_for(actor_, "attach");
  const json attach_status =
      status_document(base_, nullptr, "unborn", json::array(), nullptr, "clean", base_tree);
  const json attached = {{"already_attached", false},
                         {"attached_checkpoint_id", base_},
                         {"attached_main_event_id", nullptr},
                         {"operation_id", attach_operation},
                         {"previous_checkpoint_id", nullptr},
                         {"previous_main_event_id", nullptr},
                         {"replayed", false},
                         {"status", attach_status}};
  EXPECT_EQ(ok(attach_words("attach", base_), "working-copy.attach"), attached);
  // Retried under its key: the receipt's answer.
  json replayed_attach = attached;
  replayed_attach["replayed"] = true;
  EXPECT_EQ(ok(attach_words("attach", base_), "working-copy.attach"), replayed_attach);
  // The operation ID on its own line, then the status text.
  std::vector<std::string> human_attach = attach_words("attach", base_);
  EXPECT_EQ(human(human_attach), attach_operation + "\nWorking copy | source=clean | canonical=unborn | recovery=none\n"
                                                    "applied checkpoint: " +
                                     base_ + "\napplied main event: null\ncurrent main: null\nroot tree: " +
                                     base_tree);

  // A commit on main: a Checkpoint with one more file, accepted.
  const json next = next_checkpoint("new.txt", "new\n");
  const std::string next_id = next["checkpoint_id"];
  const json accepted = accept(next_id, "next");
  const std::string main_event = accepted["operation_id"];

  const std::string sync_operation = operation_for(actor_, "sync");
  const json synced_status = status_document(next_id, main_event, "current", json::array(), accepted["canonical_ref"],
                                             "clean", next["root_tree_id"]);
  const json synced = {{"already_applied", false},
                       {"applied_checkpoint_id", next_id},
                       {"applied_main_event_id", main_event},
                       {"operation_id", sync_operation},
                       {"previous_checkpoint_id", base_},
                       {"previous_main_event_id", nullptr},
                       {"replayed", false},
                       {"status", synced_status}};
  EXPECT_EQ(ok(sync_words("sync", main_event), "working-copy.sync"), synced);
  EXPECT_EQ(read_file(root_ + "/new.txt"), "new\n");
  EXPECT_EQ(read_file(root_ + "/main.c"), "int main() {}\n");

  // The same Actor and key: the same operation, replayed.
  json replayed_sync = synced;
  replayed_sync["replayed"] = true;
  EXPECT_EQ(ok(sync_words("sync", main_event), "working-copy.sync"), replayed_sync);
  EXPECT_EQ(human(sync_words("sync", main_event)), "Working copy synchronized | operation=" + sync_operation +
                                                       " | checkpoint=" + next_id + " | main event=" + main_event +
                                                       " | replayed=true");

  // Nothing pending: recovery reports the operation's receipt.
  const std::vector<std::string> recover = {"working-copy", "recover", "--expected-operation", sync_operation};
  EXPECT_EQ(ok(recover, "working-copy.recover"), (json{{"applied_checkpoint_id", next_id},
                                                       {"applied_main_event_id", main_event},
                                                       {"operation_id", sync_operation},
                                                       {"status", synced_status}}));
  EXPECT_EQ(human(recover), sync_operation + " " + next_id);

  // Another key on a root already at main.
  const std::string again_operation = operation_for(actor_, "again");
  json current = synced;
  current["already_applied"] = true;
  current["operation_id"] = again_operation;
  current["previous_checkpoint_id"] = next_id;
  current["previous_main_event_id"] = main_event;
  EXPECT_EQ(ok(sync_words("again", main_event), "working-copy.sync"), current);
  EXPECT_EQ(human(sync_words("again", main_event)), "Working copy already current | operation=" + again_operation +
                                                        " | checkpoint=" + next_id + " | main event=" + main_event +
                                                        " | replayed=true");
}

// With main at the root's Checkpoint, an attach that names no main Event
// records none: the root is detached from main, and an attach naming the
// Event asks for another record.
TEST_F(WorkingCopyOperations, AnAttachWithoutAnExpectedEventRecordsNone) {
  const json accepted = accept(base_, "main");
  const std::string main_event = accepted["operation_id"];
  const json attached = ok(attach_words("unbound", base_), "working-copy.attach");
  EXPECT_EQ(attached["attached_main_event_id"], nullptr);
  EXPECT_EQ(attached["status"]["applied_main_event_id"], nullptr);
  EXPECT_EQ(attached["status"]["canonical_state"], "detached");
  EXPECT_EQ(attached["status"]["current_main"], accepted["canonical_ref"]);

  std::vector<std::string> bound = attach_words("bound", base_);
  bound.insert(bound.end(), {"--expected-main-event", main_event});
  const std::string reason = "working copy is already attached to a different baseline";
  EXPECT_EQ(failure_error(run(bound), "working-copy.attach"),
            (json{{"code", "INVALID_WORKING_COPY"},
                  {"details", {{"operation_id", operation_for(actor_, "bound")}, {"reason", reason}}},
                  {"message", "invalid repository-root working-copy state: " + reason}}));
}

// Every document the working-copy commands print, and the error envelopes
// of their refusals, against their shapes: status unregistered, clean and
// dirty; attach first, replayed and of the record already registered; sync
// moving the root, replayed and already current; recovery; and refusals
// inside and outside the core, wrapped with the operation or not.
TEST_F(WorkingCopyOperations, EveryDocumentHasItsShape) {
  namespace shapes = quorl::test::shapes;
  using quorl::test::shape::matches;
  const auto refused = [&](const std::vector<std::string>& words, const std::string& command,
                           const std::string& code, const quorl::test::shape::Shape& details) {
    const auto r = run(words);
    EXPECT_EQ(r.exit_status, 1) << joined(words);
    EXPECT_TRUE(matches(envelope(r), shapes::failure(command, code, details))) << joined(words) << "\n" << r.out;
  };
  const auto attach_document = [&](const std::string& key, bool replayed, bool already) {
    const json data = document(attach_words(key, base_), "working-copy.attach", shapes::working_copy_attach());
    EXPECT_EQ(data["replayed"], replayed) << key;
    EXPECT_EQ(data["already_attached"], already) << key;
  };

  document(kStatus, "working-copy.status", shapes::working_copy_status());
  attach_document("attach", false, false);
  attach_document("attach", true, false);
  attach_document("again", false, true);
  write_file(root_ + "/extra.txt", "extra\n");
  EXPECT_EQ(document(kStatus, "working-copy.status", shapes::working_copy_status())["changes"].size(), 1u);
  refused(sync_words("stale", "event:v1:b3:" + std::string(64, '4')), "working-copy.sync",
          "WORKING_COPY_MAIN_CONFLICT",
          shapes::working_copy_failure_details({{"actual_main_event_id", shapes::null()},
                                                {"expected_main_event_id", shapes::identifier("event")}}));
  std::filesystem::remove(root_ + "/extra.txt");

  const std::string next = next_checkpoint("new.txt", "new\n")["checkpoint_id"];
  const std::string main_event = accept(next, "next")["operation_id"];
  write_file(root_ + "/extra.txt", "extra\n");
  refused(sync_words("dirty", main_event), "working-copy.sync", "WORKING_COPY_DIRTY",
          shapes::working_copy_failure_details({{"applied_checkpoint_id", shapes::identifier("checkpoint")}}));
  std::filesystem::remove(root_ + "/extra.txt");
  for (const auto& [key, replayed, already] :
       {std::tuple{"sync", false, false}, std::tuple{"sync", true, false}, std::tuple{"current", false, true}}) {
    const json data = document(sync_words(key, main_event), "working-copy.sync", shapes::working_copy_sync());
    EXPECT_EQ(data["replayed"], replayed) << key;
    EXPECT_EQ(data["already_applied"], already) << key;
  }
  document({"working-copy", "recover", "--expected-operation", operation_for(actor_, "sync")},
           "working-copy.recover", shapes::working_copy_recovery());

  refused(attach_words(std::string(257, 'k'), next), "working-copy.attach", "INVALID_ARGUMENT", shapes::no_details());
  refused({"working-copy", "recover", "--expected-operation", operation_for(actor_, "never")}, "working-copy.recover",
          "INVALID_WORKING_COPY", shapes::object({{"reason", shapes::text()}}));
}

namespace fault = unix_fs::fault;

// A template whose root is attached at the base Checkpoint with main one
// Checkpoint ahead (main.c changed, src/ added), copied for each sync that
// a test stops, and `working-copy sync` and `recover` through their arms.
class SyncTemplate : public CommandTest {
 protected:
  void SetUp() override {
    template_ = dir() + "/template";
    const std::string root = template_ + "/repo";
    init_repository(root, "repo");
    const auto in_root = [&](const std::vector<std::string>& args, std::string_view command) {
      return success_data(qz(args, std::nullopt, root), command);
    };
    write_file(root + "/main.c", "int main() {}\n");
    std::filesystem::create_directory(root + "/kept");
    write_file(root + "/kept/a.txt", "kept\n");
    actor_ = in_root({"actor", "register", "--type", "agent", "--name", "bot", "--idempotency-key", "a"},
                     "actor.register")["actor_id"];
    const std::string base = create_checkpoint(root, "base");
    in_root({"working-copy", "attach", "--actor", actor_, "--idempotency-key", "attach", "--checkpoint", base},
            "working-copy.attach");
    before_ = test::root_state(root);
    // main: main.c changed, one directory added.
    write_file(root + "/main.c", "int main() { return 0; }\n");
    std::filesystem::create_directory(root + "/src");
    write_file(root + "/src/lib.c", "int lib;\n");
    const json created =
        in_root({"checkpoint", "create", "--parent", base, "--idempotency-key", "next"}, "checkpoint.create");
    const std::string next = created["checkpoint_id"];
    next_tree_ = created["root_tree_id"];
    base_ = base;
    write_file(root + "/main.c", "int main() {}\n");
    std::filesystem::remove_all(root + "/src");
    ASSERT_EQ(test::root_state(root), before_);
    const std::string change =
        in_root({"change", "create", "--actor", actor_, "--intent", "x", "--idempotency-key", "c"},
                "change.create")["change_id"];
    const std::string run_id = in_root({"run", "start", "--change", change, "--actor", actor_, "--base-checkpoint",
                                        base, "--idempotency-key", "r"},
                                       "run.start")["run_id"];
    in_root({"run", "complete", run_id, "--checkpoint", next, "--candidate", "--idempotency-key", "d"},
            "run.complete");
    main_event_ = in_root({"change", "accept", change, "--candidate", run_id, "--actor", actor_,
                           "--evaluated-not-recorded", "--criteria-not-recorded", "--evidence-not-recorded",
                           "--rationales-not-recorded", "--idempotency-key", "accept"},
                          "change.accept")["operation_id"];
  }

  std::string copy(const std::string& name) const {
    const std::string target = dir() + "/" + name;
    quorl::test::copy_repository_tree(template_, target);
    return target;
  }

  // The document of an arm's success, or the code, message and details of
  // its failure.
  static json answer(const ArmResult& result) {
    if (!result)
      return json{{"failed", std::string(result.error().code())},
                  {"message", result.error().message()},
                  {"details", result.error().details()}};
    return result->json;
  }

  static GlobalOptions in_copy(const std::string& copy_dir) {
    GlobalOptions globals;
    globals.repository = copy_dir + "/repo";
    return globals;
  }

  json call(const std::string& copy_dir) const {
    const WorkingCopySyncArguments args{*history::ActorId::parse(actor_), "sync", *EventId::parse(main_event_)};
    return answer(run_working_copy_sync(args, in_copy(copy_dir)));
  }

  json recover(const std::string& copy_dir) const {
    const WorkingCopyRecoverArguments args{*working_copy::WorkingCopyOperationId::parse(operation())};
    return answer(run_working_copy_recover(args, in_copy(copy_dir)));
  }

  std::string operation() const {
    return working_copy::WorkingCopyOperationId::for_actor_key(*history::ActorId::parse(actor_), "sync")
        ->to_string();
  }

  std::string template_;
  std::string actor_;
  std::string base_;
  std::string main_event_;
  // The root Tree of main's Checkpoint.
  std::string next_tree_;
  std::string before_;
};

// A sync stopped with main.c in its tomb and the staged main.c not yet in
// its place: `checkpoint create` of that root and `working-copy attach` are
// refused with the recovery they wait for and write nothing, a Workspace is
// captured as ever, and once `working-copy recover` has finished the sync
// the refused key captures the root at main's Checkpoint.
TEST_F(SyncTemplate, AHalfSynchronisedRootIsNotCaptured) {
  std::string copy_dir;
  std::string root;
  for (std::uint64_t n = 1;; ++n) {
    ASSERT_LE(n, 200u) << "no stop left main.c in the tomb";
    copy_dir = copy("stopped-" + std::to_string(n));
    root = copy_dir + "/repo";
    ASSERT_EQ(fault::run_stopped_at(fault::Op::Any, n, [&] { (void)call(copy_dir); }), fault::ChildEnd::Stopped);
    if (!std::filesystem::exists(root + "/main.c") &&
        std::filesystem::exists(root + "/.quorl/tmp/working-copy-sync-active/tomb/main.c"))
      break;
  }
  const json refused = {{"code", "WORKING_COPY_RECOVERY_REQUIRED"},
                        {"details", json::object()},
                        {"message", "repository-root working-copy recovery must complete before this operation"}};
  const std::vector<std::string> capture = {"checkpoint", "create", "--idempotency-key", "half"};
  const std::string before = test::tree_state(root);
  EXPECT_EQ(failure_error(qz(capture, std::nullopt, root), "checkpoint.create"), refused);
  json attach_refused = refused;
  attach_refused["details"] = {{"operation_id", operation_for(actor_, "again")}};
  EXPECT_EQ(failure_error(qz({"working-copy", "attach", "--actor", actor_, "--idempotency-key", "again",
                              "--checkpoint", base_},
                             std::nullopt, root),
                          "working-copy.attach"),
            attach_refused);
  EXPECT_EQ(test::tree_state(root), before);

  const auto in_root = [&](const std::vector<std::string>& args, std::string_view command) {
    return success_data(qz(args, std::nullopt, root), command);
  };
  const std::string change = in_root({"change", "create", "--actor", actor_, "--intent", "ws", "--idempotency-key",
                                      "ws-c"},
                                     "change.create")["change_id"];
  const std::string run_id = in_root({"run", "start", "--change", change, "--actor", actor_, "--base-checkpoint",
                                      base_, "--idempotency-key", "ws-r"},
                                     "run.start")["run_id"];
  const std::string workspace =
      in_root({"workspace", "create", "--run", run_id, "--idempotency-key", "ws"}, "workspace.create")["workspace_id"];
  write_file(root + "/.quorl/workspaces/" + workspace + "/root/main.c", "int main() { return 2; }\n");
  const json workspace_capture = in_root(
      {"checkpoint", "create", "--workspace", workspace, "--idempotency-key", "ws-capture"}, "checkpoint.create");
  // On the base: the edited main.c, the root Tree and the Checkpoint are new.
  EXPECT_EQ(workspace_capture["parent"], base_) << workspace_capture.dump();
  EXPECT_EQ(workspace_capture["stats"]["objects_written"], 3) << workspace_capture.dump();

  EXPECT_EQ(recover(copy_dir)["operation_id"], operation());
  const json captured = in_root(capture, "checkpoint.create");
  EXPECT_EQ(captured["root_tree_id"], next_tree_);
  EXPECT_EQ(captured["replayed"], false);
}

// `working-copy sync` on copies of the template, stopped and cut off before
// every write step. Status answers after every crash, and with nothing
// pending the root is the before or the after Checkpoint. Then either the
// retry alone, or `working-copy recover` of the operation first, leaves the
// root at main's Checkpoint: recovery answers the uninterrupted outcome or,
// when nothing of the request survived, that no receipt exists; the retry
// prints the uninterrupted document, replayed once anything of the request
// was acknowledged, committed or recovered; a second retry replays it.
class SyncCommandCrash : public SyncTemplate, public testing::WithParamInterface<std::tuple<fault::Crash, bool>> {};

TEST_P(SyncCommandCrash, RetryPrintsTheUninterruptedDocument) {
  const auto [crash, recover_first] = GetParam();
  const std::string first = copy("reference");
  fault::reset_counts();
  const json reference = call(first);
  const std::uint64_t steps = fault::calls(fault::Op::Any);
  ASSERT_FALSE(reference.contains("failed")) << reference.dump();
  ASSERT_EQ(reference["replayed"], false);
  ASSERT_GT(steps, 5u);
  const std::string after = test::root_state(first + "/repo");
  ASSERT_NE(after, before_);
  json replayed = reference;
  replayed["replayed"] = true;
  const json recovered = {{"applied_checkpoint_id", reference["applied_checkpoint_id"]},
                          {"applied_main_event_id", reference["applied_main_event_id"]},
                          {"operation_id", operation()},
                          {"status", reference["status"]}};
  const json no_receipt = {
      {"failed", "INVALID_WORKING_COPY"},
      {"message", "invalid repository-root working-copy state: working-copy operation receipt does not exist"},
      {"details", {{"reason", "working-copy operation receipt does not exist"}}}};

  for (std::uint64_t n = 1;; ++n) {
    ASSERT_LE(n, steps + fault::kStepMargin) << "the command never completed";
    SCOPED_TRACE(std::string(fault::to_string(crash)) + " before step " + std::to_string(n) + " (about " +
                 std::to_string(steps) + " steps)");
    const std::string copy_dir = copy("crash-" + std::to_string(n));
    const auto [end, acknowledged] =
        fault::run_crashed_call(crash, {copy_dir}, fault::Op::Any, n, [&] { return call(copy_dir).dump(); });
    ASSERT_TRUE(end == fault::ChildEnd::Stopped || end == fault::ChildEnd::Completed) << fault::to_string(end);
    EXPECT_EQ(acknowledged.empty(), end == fault::ChildEnd::Stopped);

    const std::string root = copy_dir + "/repo";
    const auto status = qz({"working-copy", "status"}, std::nullopt, root);
    EXPECT_EQ(status.exit_status, 0) << status.out << status.err;
    const bool pending =
        status.exit_status == 0 && success_data(status, "working-copy.status")["recovery_state"] != "none";
    if (!pending) {
      const std::string at_rest = test::root_state(root);
      EXPECT_TRUE(at_rest == before_ || at_rest == after) << at_rest;
    }

    bool receipted = false;
    if (recover_first) {
      const json answered = recover(copy_dir);
      receipted = !answered.contains("failed");
      if (receipted) {
        EXPECT_EQ(answered, recovered);
      } else {
        EXPECT_TRUE(acknowledged.empty()) << "an acknowledged sync left no receipt";
        EXPECT_FALSE(pending) << "pending work of the operation left unrecovered";
        EXPECT_EQ(answered, no_receipt);
      }
    }

    const json retried = call(copy_dir);
    if (!acknowledged.empty()) {
      EXPECT_EQ(json::parse(acknowledged), reference);
      EXPECT_EQ(retried, replayed);
    } else if (receipted || retried.value("replayed", false)) {
      EXPECT_EQ(retried, replayed);
    } else {
      EXPECT_EQ(retried, reference);
    }
    EXPECT_EQ(call(copy_dir), replayed);
    EXPECT_EQ(test::root_state(root), after);
    if (end == fault::ChildEnd::Completed) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Crashes, SyncCommandCrash,
                         testing::Combine(testing::Values(fault::Crash::ProcessStop, fault::Crash::PowerCut),
                                          testing::Bool()),
                         [](const auto& info) {
                           return std::string(fault::to_string(std::get<0>(info.param))) +
                                  (std::get<1>(info.param) ? "RecoveredFirst" : "RetriedAlone");
                         });

}  // namespace working_copy_test
}  // namespace
}  // namespace quorl::cli::command_test
