// `qz working-copy status` end to end: the whole envelope and the human
// text of a fresh repository, of a root attached at a Checkpoint before and
// after it was edited, and of a root attached at canonical main; a record
// no attach leaves refused; and a control directory that is a link to
// another repository's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "cli/commands/command_fixture.hpp"
#include "repository/repository.hpp"
#include "support/bytes.hpp"
#include "working_copy/storage.hpp"

namespace quorl::cli::command_test {
namespace {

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

}  // namespace
}  // namespace quorl::cli::command_test
