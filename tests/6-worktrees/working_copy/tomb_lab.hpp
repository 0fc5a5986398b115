// A retired sync as the final cleanup finds it, built by hand: canonical main
// accepted a before and an after Checkpoint, the live record names the after
// one, and `tmp` holds the final journal and the operation directory with an
// empty `stage`, `next-record` holding the before record, and `tomb` holding
// the displaced top-level entries written from the before Checkpoint.
// Header-only, since the test build compiles only *_test.cpp files.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "checkpoint/materialize/materialize.hpp"
#include "diff/fixture.hpp"
#include "support/files.hpp"
#include "support/result.hpp"
#include "working_copy/cleanup.hpp"
#include "working_copy/names.hpp"
#include "working_copy/projection.hpp"
#include "working_copy/storage_lab.hpp"
#include "working_copy/tomb.hpp"

namespace quorl::working_copy::test {

using diff::test::dir;
using diff::test::file;
using diff::test::link;
using diff::test::Node;

// Stores every object of `node` in the lab's store; its identity.
inline id::ObjectId store(ledger::test::HistoryLab& lab, const Node& node) {
  if (node.kind != object::EntryKind::Directory) return lab.blob(node.bytes);
  std::vector<object::TreeEntry> entries;
  for (const auto& [name, child] : node.children)
    entries.push_back(object::TreeEntry::make(name, child.kind, child.executable, store(lab, child)).value());
  return lab.put(object::Tree::make(std::move(entries)).value());
}

// The before root: `a.txt` changes, `bin` stays, `dir` and `z` go, the link
// `esc` (to "/") becomes a file. So the tomb holds a.txt, dir, esc and z.
inline Node before_root() {
  return dir({{"a.txt", file("alpha")},
              {"bin", file("#!run", true)},
              {"dir", dir({{"deep", dir({{"x", file("x")}})}, {"link", link("../a.txt")}, {"y", file("y")}})},
              {"esc", link("/")},
              {"z", dir({{"q", file("q")}})}});
}
inline Node after_root() {
  return dir({{"a.txt", file("alpha2")}, {"bin", file("#!run", true)}, {"esc", file("now a file")}, {"new", file("n")}});
}

inline struct stat status_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}
inline unix_fs::EntryId identity_of(const std::string& path) { return unix_fs::EntryId::of(status_of(path)); }

using quorl::test::root_state;

class TombLab {
 public:
  TombLab() : main(s, store(s.lab.lab, before_root()), store(s.lab.lab, after_root())) {
    const std::string prepared = tmp_path() + "/prepared";
    quorl::test::make_dir(prepared, 0700);
    quorl::test::make_dir(prepared + "/stage", 0700);
    quorl::test::make_dir(prepared + "/tomb", 0700);
    quorl::test::write_file(prepared + "/next-record", main.first_record().encode(), 0600);
    quorl::test::write_file(s.record_path(), main.second_record().encode(), 0600);
    journal.before = main.first_record();
    journal.after = main.second_record();
    journal.files = {identity_of(s.repo().root),     identity_of(s.control_path()),
                     identity_of(prepared + "/next-record"), identity_of(prepared),
                     identity_of(prepared + "/stage"), identity_of(prepared + "/tomb"),
                     identity_of(s.record_path())};
    journal.operation =
        WorkingCopyOperationIdentity::make(main.alice, "sync-key", sync_request_digest(main.second)).value();
    EXPECT_EQ(std::rename(prepared.c_str(), operation_path().c_str()), 0);
    quorl::test::write_file(final_path(), journal.encode(), 0600);
    auto tomb = unix_fs::DirFd::open_ambient(tomb_path());
    EXPECT_TRUE(tomb);
    for (const auto& [name, entry] : displaced()) {
      auto written = checkpoint::materialize_checkpoint_entry_as(s.repo(), entry, *tomb, tomb_path(), name);
      EXPECT_TRUE(written) << written.error().message();
    }
  }

  const repository::Repository& repo() const { return s.repo(); }
  const unix_fs::DirFd& control() const { return s.control(); }
  std::string tmp_path() const { return s.at("tmp"); }
  std::string operation_path() const {
    return tmp_path() + "/" + operation_name_with_prefix(kSyncCleanupPrefix, journal);
  }
  std::string final_path() const { return tmp_path() + "/" + operation_name_with_prefix(kSyncCleanupFinalPrefix, journal); }
  std::string preserved_path() const { return tmp_path() + "/" + operation_name_with_prefix(kPreservedPrefix, journal); }
  std::string tomb_path() const { return operation_path() + "/tomb"; }
  std::string stage_path() const { return operation_path() + "/stage"; }
  std::string tomb(std::string_view relative) const { return tomb_path() + "/" + std::string(relative); }

  // The before root's top-level entries that the tomb starts with.
  EntryMap displaced() const { return displaced_entries(repo(), journal).value(); }
  // The Tree entry of one displaced top-level entry.
  object::TreeEntry entry(const std::string& name) const { return displaced().at(name); }

  // The pending cleanup, proven or not.
  Result<std::optional<LoadedFinalCleanup>> load() const { return load_final_cleanup(repo(), control()); }
  // Loads and finishes the pending cleanup: "none" when nothing is pending,
  // otherwise as quorl::test::coded.
  std::string load_and_finish() const {
    auto loaded = load();
    if (!loaded) return quorl::test::coded(loaded);
    if (!loaded->has_value()) return "none";
    return quorl::test::coded(finish_final_cleanup(repo(), control(), **loaded));
  }
  // Every top-level entry of the root but the control directory, described.
  std::string root_without_control() const { return root_state(repo().root); }
  LoadedFinalCleanup opened() const {
    auto cleanup = open_final_cleanup(repo(), control());
    EXPECT_TRUE(cleanup && cleanup->has_value()) << (cleanup ? "none" : cleanup.error().message());
    return std::move(**cleanup);
  }

  StorageLab s;
  AcceptedMain main;
  WorkingCopyJournal journal;
};

}  // namespace quorl::working_copy::test
