// The final cleanup of a retired sync: what loading finds and refuses, with
// the exact texts; finishing from every state an interruption can leave; and
// the record, operation and stage checks that stop it before it removes
// what is not the sync's.
#include "working_copy/cleanup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/messages.hpp"
#include "support/result.hpp"
#include "working_copy/tomb_lab.hpp"

namespace quorl::working_copy {
namespace {
namespace cleanup_test {

using quorl::test::invalid_working_copy;
using quorl::test::source_changed;
using quorl::test::coded;
using quorl::test::names_in;
using quorl::test::outcome;
using quorl::test::tree_state;
using quorl::test::write_file;
using test::TombLab;

TEST(WorkingCopyFinalCleanup, NothingPendingLoadsAsNothing) {
  TombLab t;
  ASSERT_EQ(::unlink(t.final_path().c_str()), 0);
  const std::string before = tree_state(t.tmp_path());
  auto loaded = t.load();
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_FALSE(loaded->has_value());
  EXPECT_EQ(tree_state(t.tmp_path()), before);
}

TEST(WorkingCopyFinalCleanup, LoadingRefusesWhatTheSyncDidNotLeave) {
  struct Case {
    const char* what;
    std::function<void(const TombLab&)> change;
    std::function<std::string(const TombLab&)> refusal;
  };
  const std::vector<Case> cases = {
      {"two final journals",
       [](const TombLab& t) { write_file(t.tmp_path() + "/working-copy-sync-cleanup-final-", "", 0600); },
       [](const TombLab&) { return "INVALID_WORKING_COPY: " + invalid_working_copy("multiple final working-copy cleanup journals exist"); }},
      {"a journal under another operation's name",
       [](const TombLab& t) {
         ASSERT_EQ(std::rename(t.final_path().c_str(), (t.tmp_path() + "/working-copy-sync-cleanup-final-x").c_str()), 0);
       },
       [](const TombLab&) {
         return "INVALID_WORKING_COPY: " + invalid_working_copy("final working-copy cleanup name does not match its journal");
       }},
      {"a journal of another length",
       [](const TombLab& t) { write_file(t.final_path(), std::string(317, 'j'), 0600); },
       [](const TombLab& t) {
         return "INVALID_WORKING_COPY: " + invalid_working_copy("file " + t.final_path() +
                                                        " must have mode 0600 and one of the supported lengths [316, 670]");
       }},
      {"a journal left in the operation",
       [](const TombLab& t) { write_file(t.operation_path() + "/journal", "", 0600); },
       [](const TombLab&) {
         return "INVALID_WORKING_COPY: " + invalid_working_copy("final working-copy cleanup operation has unexpected entries");
       }},
      {"an entry in stage", [](const TombLab& t) { write_file(t.stage_path() + "/a.txt", "alpha2", 0644); },
       [](const TombLab&) { return "INVALID_WORKING_COPY: " + invalid_working_copy("final working-copy stage is not empty"); }},
      {"next-record replaced by a file of its mode and size",
       [](const TombLab& t) {
         const std::string path = t.operation_path() + "/next-record";
         const std::string bytes = quorl::test::read_file(path);
         ASSERT_EQ(::unlink(path.c_str()), 0);
         write_file(path, bytes, 0600);
       },
       [](const TombLab& t) { return "SOURCE_CHANGED: " + source_changed(t.operation_path() + "/next-record"); }},
      {"a tomb holding an edited file", [](const TombLab& t) { write_file(t.tomb("z/q"), "edited"); },
       [](const TombLab& t) { return "SOURCE_CHANGED: " + source_changed(t.tomb("z/q")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TombLab t;
    c.change(t);
    const std::string before = tree_state(t.tmp_path());
    EXPECT_EQ(coded(t.load()), c.refusal(t));
    EXPECT_EQ(tree_state(t.tmp_path()), before);
  }
}

TEST(WorkingCopyFinalCleanup, FinishingRemovesEverythingOfTheSyncFromEveryState) {
  struct State {
    const char* what;
    std::function<void(const TombLab&)> reach;
  };
  const std::vector<State> states = {
      {"as retired", [](const TombLab&) {}},
      {"tomb partly purged", [](const TombLab& t) { std::filesystem::remove_all(t.tomb("dir/deep")); }},
      {"without next-record", [](const TombLab& t) { ASSERT_EQ(::unlink((t.operation_path() + "/next-record").c_str()), 0); }},
      {"without stage and tomb",
       [](const TombLab& t) {
         ASSERT_EQ(::rmdir(t.stage_path().c_str()), 0);
         std::filesystem::remove_all(t.tomb_path());
       }},
      {"final journal only", [](const TombLab& t) { std::filesystem::remove_all(t.operation_path()); }},
  };
  for (const State& state : states) {
    SCOPED_TRACE(state.what);
    TombLab t;
    state.reach(t);
    const std::string root = t.root_without_control();
    const std::vector<std::string> others = [&] {
      std::vector<std::string> names;
      for (const std::string& name : names_in(t.tmp_path()))
        if (!name.starts_with("working-copy-sync-cleanup-")) names.push_back(name);
      return names;
    }();
    EXPECT_EQ(t.load_and_finish(), "ok");
    EXPECT_EQ(names_in(t.tmp_path()), others);
    EXPECT_EQ(t.root_without_control(), root);
    EXPECT_EQ(quorl::test::read_file(t.s.record_path()), t.main.second_record().encode());
    EXPECT_EQ(t.load_and_finish(), "none");
  }
}

TEST(WorkingCopyFinalCleanup, ARecordNotTheSyncsStopsFinishingBeforeAnyRemoval) {
  struct Case {
    const char* what;
    std::function<void(const TombLab&)> change;
    std::function<std::string(const TombLab&)> refusal;
  };
  const std::vector<Case> cases = {
      {"no record", [](const TombLab& t) { ASSERT_EQ(::unlink(t.s.record_path().c_str()), 0); },
       [](const TombLab&) {
         return std::string("WORKING_COPY_NOT_ATTACHED: ") +
                std::string(error::Error::working_copy_not_attached().message());
       }},
      {"the record re-attached", [](const TombLab& t) { write_file(t.s.record_path(), t.main.first_record().encode(), 0600); },
       [](const TombLab& t) { return "SOURCE_CHANGED: " + source_changed(t.s.record_path()); }},
      {"the same record in another file",
       [](const TombLab& t) {
         ASSERT_EQ(::unlink(t.s.record_path().c_str()), 0);
         write_file(t.s.record_path(), t.main.second_record().encode(), 0600);
       },
       [](const TombLab& t) { return "SOURCE_CHANGED: " + source_changed(t.s.record_path()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TombLab t;
    auto loaded = t.load();
    ASSERT_TRUE(loaded && loaded->has_value());
    c.change(t);
    const std::string before = tree_state(t.tmp_path());
    EXPECT_EQ(coded(finish_final_cleanup(t.repo(), t.control(), **loaded)), c.refusal(t));
    EXPECT_EQ(tree_state(t.tmp_path()), before);
  }
}

TEST(WorkingCopyFinalCleanup, WhatAppearsAfterLoadingIsNeverRemoved) {
  {
    SCOPED_TRACE("a file in the operation directory");
    TombLab t;
    auto loaded = t.load();
    ASSERT_TRUE(loaded && loaded->has_value());
    write_file(t.operation_path() + "/mine", "mine");
    EXPECT_EQ(coded(finish_final_cleanup(t.repo(), t.control(), **loaded)),
              "INVALID_WORKING_COPY: " + invalid_working_copy("final working-copy cleanup operation is not empty"));
    EXPECT_EQ(names_in(t.operation_path()), std::vector<std::string>{"mine"});
    EXPECT_EQ(quorl::test::read_file(t.operation_path() + "/mine"), "mine");
    EXPECT_TRUE(std::filesystem::exists(t.final_path()));
  }
  {
    SCOPED_TRACE("a file in stage");
    TombLab t;
    auto loaded = t.load();
    ASSERT_TRUE(loaded && loaded->has_value());
    write_file(t.stage_path() + "/mine", "mine");
    EXPECT_EQ(coded(finish_final_cleanup(t.repo(), t.control(), **loaded)),
              "SOURCE_CHANGED: " + source_changed(t.stage_path()));
    EXPECT_EQ(quorl::test::read_file(t.stage_path() + "/mine"), "mine");
    EXPECT_TRUE(std::filesystem::exists(t.final_path()));
  }
  {
    SCOPED_TRACE("an unknown name in the tomb");
    TombLab t;
    auto loaded = t.load();
    ASSERT_TRUE(loaded && loaded->has_value());
    write_file(t.tomb("esc2"), "");  // an unknown name stops the purge before any removal
    EXPECT_EQ(coded(finish_final_cleanup(t.repo(), t.control(), **loaded)),
              "INVALID_WORKING_COPY: " + invalid_working_copy("working-copy tomb contains an unknown entry"));
    EXPECT_EQ(names_in(t.tomb_path()), (std::vector<std::string>{"a.txt", "dir", "esc", "esc2", "z"}));
  }
}

}  // namespace cleanup_test
}  // namespace
}  // namespace quorl::working_copy
