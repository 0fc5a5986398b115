// What status, diff and show do with paths that lead elsewhere: links
// inside a Workspace are reported as links and never followed; the control
// directory's `workspaces` and `tmp`, a container and its `root` are refused
// when they are links or mount points; a root `.quorl` is refused; and a
// file swapped for a link while it is being read never leads the read
// outside the root.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "repository/repository.hpp"
#include "support/files.hpp"
#include "support/mount_namespace.hpp"
#include "support/race.hpp"
#include "support/result.hpp"
#include "workspace/status/status_lab.hpp"

namespace quorl::workspace {
namespace {
namespace safety_test {

using quorl::test::coded;
using quorl::test::make_dir;
using quorl::test::write_file;
using test::shown;
using test::StatusLab;

const std::pair<const char*, std::function<std::string(const repository::Repository&, const WorkspaceId&)>>
    kEntryPoints[] = {
        {"diff", [](const auto& repo, const auto& ws) { return coded(diff_workspace(repo, ws, std::nullopt)); }},
        {"show", [](const auto& repo, const auto& ws) { return coded(show_workspace(repo, ws)); }},
        {"status v1", [](const auto& repo, const auto& ws) { return coded(workspace_status(repo, ws)); }},
        {"status v2", [](const auto& repo, const auto& ws) { return coded(workspace_status_page(repo, ws, {})); }},
};

TEST(WorkspaceStatusSafety, LinksAreReportedAndNeverFollowed) {
  StatusLab l;
  l.place();
  // Another Workspace with a file of its own.
  const WorkspaceId other = test::workspace_of(0x22);
  l.write_container(l.record(other));
  write_file(l.root_path(other) + "/private", "private");
  std::filesystem::create_symlink("..", l.at("up"));
  std::filesystem::create_symlink("/", l.at("slash"));
  std::filesystem::create_symlink(l.root_path(other), l.at("other"));
  l.set_policy_with({"f", "other", "up"}, {});

  const auto view = workspace_status(l.repo(), l.ours);
  EXPECT_EQ(shown(view), "tracked f:clean other:added up:added | untracked slash:symlink | excluded | diff "
                         "other:added up:added");
  ASSERT_TRUE(view);
  for (const auto& change : view->capture_diff) {
    ASSERT_TRUE(change.after);
    EXPECT_EQ(change.after->kind, "symlink");
  }
  // A link's object is its target text, not what it points at.
  EXPECT_EQ(view->capture_diff[1].after->object_id, l.history().blob(".."));

  const auto doc = l.page({.selection = WorkspaceStatusEntries::All});
  ASSERT_TRUE(doc) << doc.error().message();
  std::string listed;
  for (const auto& e : *doc->entries) listed += test::shown(e) + "\n";
  EXPECT_EQ(listed,
            "f tracked clean - file\n"
            "other tracked added added symlink\n"
            "slash untracked - - symlink\n"
            "up tracked added added symlink\n");
}

// Replaces the directory at `path` by a link to a copy of it.
void make_link_to_copy(const std::string& path) {
  const std::string real = path + ".real";
  std::filesystem::rename(path, real);
  std::filesystem::create_symlink(real, path);
}

TEST(WorkspaceStatusSafety, LinkedDirectoriesAreRefused) {
  struct Row {
    const char* name;
    std::function<std::string(StatusLab&)> path;
  };
  const Row rows[] = {
      {"workspaces", [](StatusLab& l) { return l.workspaces_path(); }},
      {"tmp", [](StatusLab& l) { return l.tmp_path(); }},
      {"container", [](StatusLab& l) { return l.container_path(l.ours); }},
      {"root", [](StatusLab& l) { return l.root(); }},
  };
  for (const Row& row : rows) {
    for (const auto& [name, call] : kEntryPoints) {
      SCOPED_TRACE(std::string(row.name) + " for " + name);
      StatusLab l;
      l.place();
      make_link_to_copy(row.path(l));
      const std::string answer = call(l.repo(), l.ours);
      EXPECT_TRUE(answer.starts_with("INVALID_WORKSPACE: ")) << answer;
    }
  }
}

TEST(WorkspaceStatusSafety, MountedDirectoriesAreRefused) {
  struct Row {
    const char* name;
    std::function<std::string(StatusLab&)> path;
  };
  const Row rows[] = {
      {"workspaces", [](StatusLab& l) { return l.workspaces_path(); }},
      {"tmp", [](StatusLab& l) { return l.tmp_path(); }},
      {"container", [](StatusLab& l) { return l.container_path(l.ours); }},
      {"root", [](StatusLab& l) { return l.root(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StatusLab l;
    l.place();
    const std::string path = row.path(l);
    const std::string root = l.repo().root;
    const WorkspaceId ours = l.ours;
    // The same directory bind-mounted onto itself: its content is unchanged,
    // only the mount is new.
    const auto answers = quorl::test::in_mount_namespace([&] {
      quorl::test::bind_mount(path, path);
      const auto repo = repository::Repository::open_root(root);
      if (!repo) return coded(repo);
      std::string out;
      for (const auto& [name, call] : kEntryPoints) {
        const std::string answer = call(*repo, ours);
        if (!answer.starts_with("INVALID_WORKSPACE: ")) out += std::string(name) + ": " + answer + "\n";
      }
      return out;
    });
    if (!answers) GTEST_SKIP() << "no mount namespace";
    EXPECT_EQ(*answers, "");
  }
}

TEST(WorkspaceStatusSafety, ReservedControlEntryInTheRootIsRefused) {
  for (const auto& [name, call] : kEntryPoints) {
    SCOPED_TRACE(name);
    StatusLab l;
    l.place();
    make_dir(l.at(".quorl"));
    // Show reads no file of the root.
    const std::string expected =
        std::string(name) == "show"
            ? "ok"
            : "INVALID_PATH: invalid repository path at " + l.at(".quorl") +
                  ": Workspace root contains reserved `.quorl` entry";
    EXPECT_EQ(call(l.repo(), l.ours), expected);
  }
}

// A tracked file replaced by a link to a file outside the root, just before
// the call opens it: the call fails or reports a link, and the outside
// content never shows.
TEST(WorkspaceStatusSafety, FileSwappedForALinkWhileReadIsNeverFollowed) {
  for (const auto& [name, call] : kEntryPoints) {
    if (std::string(name) == "show") continue;
    SCOPED_TRACE(name);
    StatusLab l;
    l.place();
    const std::string outside = l.repo().root + "/outside";
    write_file(outside, "base");  // the baseline's bytes: following it would look clean
    quorl::test::HeldChild child({{unix_fs::fault::ReadStep::OpenRegular, quorl::test::named("f")}}, [&] {
      return call(l.repo(), l.ours);
    });
    ASSERT_TRUE(child.wait_held());
    std::filesystem::remove(l.at("f"));
    std::filesystem::create_symlink(outside, l.at("f"));
    child.release();
    const std::string answer = child.finish();
    // The no-follow open meets the link (ELOOP), or the entry is seen to
    // have changed.
    EXPECT_TRUE(answer.starts_with("SOURCE_CHANGED: ") || answer.ends_with("(os error 40)")) << answer;
    EXPECT_EQ(answer.find("[child ended abnormally]"), std::string::npos) << answer;
  }
}

}  // namespace safety_test
}  // namespace
}  // namespace quorl::workspace
