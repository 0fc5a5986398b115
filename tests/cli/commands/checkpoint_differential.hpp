// The program with and without its replay checkpoint: a command run twice on
// the same repository, once as it runs and once with
// QUORL_TEST_IGNORE_REPLAY_CHECKPOINT=1 (the written load), must print the
// same bytes, exit the same way, store the same objects and leave the same
// index. `lease list` is never compared: it prints the clock it judged the
// Leases at. Header-only, since the test build compiles only *_test.cpp files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/command_fixture.hpp"
#include "ledger/full_history.hpp"
#include "ledger/index/index_fixture.hpp"
#include "ledger/load/replay_checkpoint.hpp"
#include "support/temp_dir.hpp"

namespace quorl::cli::command_test {

// Sets the switch `name` (the replay checkpoint's unless told) for one scope.
struct IgnoredCheckpoint {
  explicit IgnoredCheckpoint(const char* name = "QUORL_TEST_IGNORE_REPLAY_CHECKPOINT") : name_(name) {
    ::setenv(name_, "1", 1);
  }
  ~IgnoredCheckpoint() { ::unsetenv(name_); }
  const char* name_;
  IgnoredCheckpoint(const IgnoredCheckpoint&) = delete;
  IgnoredCheckpoint& operator=(const IgnoredCheckpoint&) = delete;
};

// A new history of Actors past the small-history bound (whose writes keep
// a proof record and a record of shards), stored, which the program's
// writes then extend.
inline std::unique_ptr<ledger::test::HistoryLab> padded_history() {
  auto lab = std::make_unique<ledger::test::HistoryLab>();
  for (std::size_t i = 0; lab->events().size() < ledger::replay_checkpoint::kRefreshAfter + 40; ++i)
    lab->emit(history::ActorRegistered{lab->actor("pad" + std::to_string(i))});
  lab->store_events();
  return lab;
}

// The directory of the Event shard `byte` of the repository at `root`.
inline std::string event_shard_path(const std::string& root, std::uint8_t byte) {
  return root + "/.quorl/objects/event/v1/b3/" + std::string{"0123456789abcdef"[byte >> 4], "0123456789abcdef"[byte & 15]};
}

// Every object file of the repository, by path.
inline std::set<std::string> object_files(const std::string& root) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root + "/.quorl/objects"))
    if (entry.is_regular_file()) files.insert(entry.path().string());
  return files;
}

// The index file as a command left it, kept aside in a scratch directory
// (none when there is no index). Equal bytes are an equal index, so the
// logical dump (which costs far more than a byte comparison) is taken only
// when the bytes differ: an image rebuilt with the same rows may lay its
// pages out differently.
class IndexSnapshot {
 public:
  explicit IndexSnapshot(const std::string& root)
      : present_(fs::exists(index_path(root))), dir_("quorl-index-before") {
    if (present_) fs::copy_file(index_path(root), kept());
  }

  // The index now under `root` holds what the snapshot holds.
  void expect_same(const std::string& root) const {
    const bool present = fs::exists(index_path(root));
    if (present == present_ && (!present || same_bytes(index_path(root), kept()))) return;
    EXPECT_EQ(present ? ledger::test::dump_file(index_path(root)) : std::vector<std::string>{},
              present_ ? ledger::test::dump_file(kept()) : std::vector<std::string>{});
  }

 private:
  static std::string index_path(const std::string& root) { return root + "/.quorl/index.db"; }
  std::string kept() const { return dir_.path() + "/index.db"; }

  static bool same_bytes(const std::string& a, const std::string& b) {
    if (fs::file_size(a) != fs::file_size(b)) return false;
    std::ifstream in_a(a, std::ios::binary), in_b(b, std::ios::binary);
    std::vector<char> buf_a(1 << 16), buf_b(1 << 16);
    while (in_a && in_b) {
      in_a.read(buf_a.data(), static_cast<std::streamsize>(buf_a.size()));
      in_b.read(buf_b.data(), static_cast<std::streamsize>(buf_b.size()));
      if (in_a.gcount() != in_b.gcount() ||
          !std::equal(buf_a.begin(), buf_a.begin() + in_a.gcount(), buf_b.begin()))
        return false;
    }
    return in_a.eof() && in_b.eof();
  }

  bool present_;
  test::TempDir dir_;
};

// The index's logical content, or nothing when there is no index.
inline std::vector<std::string> index_dump(const std::string& root) {
  const std::string path = root + "/.quorl/index.db";
  if (!fs::exists(path)) return {};
  return ledger::test::dump_file(path);
}

// The reads every history answers, whatever records it holds.
inline const std::vector<std::vector<std::string>>& history_reads() {
  static const std::vector<std::vector<std::string>> commands = {
      {"log"},
      {"log", "--limit", "5"},
      {"change", "list"},
      {"change", "list", "--detail", "summary", "--expand", "text"},
      {"run", "list"},
      {"run", "list", "--detail", "summary"},
      {"candidate", "list"},
      {"evidence", "list"},
      {"intent", "list"},
      {"intent", "list", "--status", "ended"},
      {"selection", "list"},
      {"rationale", "list"},
      {"context-manifest", "list"},
      {"relation", "list"},
      {"tag", "list"},
      {"operation", "log"},
      {"operation", "log", "--limit", "1000"},
      {"checkpoint", "list"},
  };
  return commands;
}

// A repository test whose shortcuts are turned off by sets of switches, each
// set one way of running without them (several switches of one set are set
// together).
using SwitchSets = std::vector<std::vector<std::string>>;

class SwitchSetsTest : public RepositoryCommandTest {
 protected:
  // Changes by `actor` enough that a load replaying all of them writes a
  // replay checkpoint.
  void pad_history(const std::string& actor) const {
    for (int i = 0; i < static_cast<int>(ledger::replay_checkpoint::kRefreshAfter); ++i)
      ok({"change", "create", "--actor", actor, "--intent", "pad", "--idempotency-key", "pad" + std::to_string(i)},
         "change.create");
  }

  // A keyed write as the program runs, then retried with each set: each
  // retry answers the same document and stores nothing.
  json write_then_retry_with(const std::vector<std::string>& args, std::string_view command,
                             const SwitchSets& sets) const {
    SCOPED_TRACE(joined(args));
    json first = success_data(run(args), command);
    first.erase("replayed");
    const std::set<std::string> objects = object_files(root_);
    for (const std::vector<std::string>& off : sets) {
      SCOPED_TRACE(joined(off));
      json again;
      {
        Switched switched(off);
        again = success_data(run(args), command);
      }
      again.erase("replayed");
      EXPECT_EQ(again, first);
      EXPECT_EQ(object_files(root_), objects);
    }
    return first;
  }

  // `args` answers the same bytes and exit status as the program runs and
  // with each set, and none of the runs stores anything; the exit status.
  int expect_same_with(const std::vector<std::string>& args, const SwitchSets& sets) const {
    SCOPED_TRACE(joined(args));
    const std::set<std::string> objects = object_files(root_);
    const test::ProcessResult kept = run(args);
    EXPECT_EQ(object_files(root_), objects);
    for (const std::vector<std::string>& off : sets) {
      SCOPED_TRACE(joined(off));
      test::ProcessResult read;
      {
        Switched switched(off);
        read = run(args);
      }
      EXPECT_EQ(kept.exit_status, read.exit_status);
      EXPECT_EQ(kept.out, read.out);
      EXPECT_EQ(kept.err, read.err);
      EXPECT_EQ(object_files(root_), objects);
    }
    return kept.exit_status;
  }
};

class CheckpointDifferentialTest : public CommandTest {
 protected:
  test::ProcessResult run(const std::vector<std::string>& args) const { return qz(args, std::nullopt, root_); }

  // `args` run as the program runs, then with the checkpoint ignored: the
  // same output, status, objects and index. The run as the program runs
  // must succeed unless `may_fail`. Its answer.
  test::ProcessResult expect_same_both_ways(const std::vector<std::string>& args, bool may_fail = false) {
    SCOPED_TRACE(joined(args));
    const test::ProcessResult used = run(args);
    const std::set<std::string> objects = object_files(root_);
    const IndexSnapshot index(root_);
    test::ProcessResult ignored;
    {
      IgnoredCheckpoint ignore(switch_);
      ignored = run(args);
    }
    if (!may_fail) {
      EXPECT_EQ(used.exit_status, 0) << used.out << used.err;
    }
    EXPECT_EQ(ignored.out, used.out);
    EXPECT_EQ(ignored.err, used.err);
    EXPECT_EQ(ignored.exit_status, used.exit_status);
    EXPECT_EQ(object_files(root_), objects);
    index.expect_same(root_);
    return used;
  }

  // `args` run with the checkpoint ignored (the written load), then twice on
  // the checkpoint `damage` leaves, as the program runs and with the switch
  // `checked` set: each succeeds and answers exactly as the written load.
  void expect_damage_never_trusted(const std::vector<std::string>& args, const std::function<void()>& damage,
                                   const char* checked) {
    SCOPED_TRACE(joined(args));
    test::ProcessResult written;
    {
      IgnoredCheckpoint ignore("QUORL_TEST_IGNORE_REPLAY_CHECKPOINT");
      written = run(args);
    }
    for (const bool set : {false, true}) {
      SCOPED_TRACE(std::string(checked) + (set ? "=1" : "=0"));
      damage();
      test::ProcessResult used;
      if (set) {
        IgnoredCheckpoint ignore(checked);
        used = run(args);
      } else {
        used = run(args);
      }
      EXPECT_EQ(used.exit_status, 0) << used.out << used.err;
      EXPECT_EQ(used.out, written.out);
      EXPECT_EQ(used.err, written.err);
      EXPECT_EQ(used.exit_status, written.exit_status);
    }
  }

  // The checkpoint's file made `bytes` before each run: `log --limit 5` and
  // `change list` answer as the written load, with the switch and with the
  // body proof ignored.
  void expect_checkpoint_never_trusted(const std::string& bytes) {
    const auto damage = [&] {
      fs::remove(checkpoint_path());
      test::write_file(checkpoint_path(), bytes, 0600);
    };
    for (const char* checked : {switch_, "QUORL_TEST_IGNORE_BODY_PROOF"})
      for (const std::vector<std::string>& args :
           {std::vector<std::string>{"log", "--limit", "5"}, std::vector<std::string>{"change", "list"}})
        expect_damage_never_trusted(args, damage, checked);
  }

  // A keyed write as the program runs, then retried with the checkpoint
  // ignored: the retry answers with the same document and stores nothing.
  json write_then_retry_ignored(const std::vector<std::string>& args, std::string_view command) {
    SCOPED_TRACE(joined(args));
    json first = success_data(run(args), command);
    const std::set<std::string> objects = object_files(root_);
    json again;
    {
      IgnoredCheckpoint ignore(switch_);
      again = success_data(run(args), command);
    }
    first.erase("replayed");
    again.erase("replayed");
    EXPECT_EQ(again, first);
    EXPECT_EQ(object_files(root_), objects);
    return first;
  }

  // The first command (which replays every Event and writes the
  // checkpoint), every read, and `writes` random keyed writes with a few
  // reads after each, answer alike both ways; then every read again.
  void expect_reads_and_random_writes_alike(unsigned seed, int writes = 16) {
    expect_same_both_ways({"log", "--limit", "1"});
    ASSERT_TRUE(ledger::replay_checkpoint::parse(test::read_file(checkpoint_path())));
    for (const auto& args : history_reads()) expect_same_both_ways(args, true);
    std::mt19937 random(seed);
    random_writes(random, writes, [this] {
      for (const auto& args :
           {std::vector<std::string>{"log", "--limit", "3"}, std::vector<std::string>{"change", "list"}})
        expect_same_both_ways(args, true);
    });
    for (const auto& args : history_reads()) expect_same_both_ways(args, true);
  }

  // A random history of keyed writes, each retried with the switch set:
  // Actor registrations, Change creations and rejections of open Changes,
  // `steps` of them drawn from `random`, with `after_each` run after every
  // write.
  template <class AfterEach>
  void random_writes(std::mt19937& random, int steps, AfterEach&& after_each) {
    std::vector<std::string> actors;
    std::vector<std::string> open_changes;
    actors.push_back(write_then_retry_ignored({"actor", "register", "--type", "agent", "--name", "bot",
                                               "--idempotency-key", "a0"},
                                              "actor.register")["actor_id"]);
    for (int step = 0; step < steps; ++step) {
      const std::string key = "k" + std::to_string(step);
      const std::string& actor = actors[random() % actors.size()];
      switch (open_changes.empty() ? random() % 2 : random() % 3) {
        case 0:
          actors.push_back(write_then_retry_ignored({"actor", "register", "--type", "agent", "--name",
                                                     "bot" + std::to_string(step), "--idempotency-key", key},
                                                    "actor.register")["actor_id"]);
          break;
        case 1:
          open_changes.push_back(write_then_retry_ignored({"change", "create", "--actor", actor, "--intent",
                                                           "intent " + std::to_string(step), "--idempotency-key",
                                                           key},
                                                          "change.create")["change_id"]);
          break;
        default: {
          const std::size_t which = random() % open_changes.size();
          write_then_retry_ignored({"change", "reject", open_changes[which], "--actor", actor, "--reason", "no",
                                    "--idempotency-key", key},
                                   "change.reject");
          open_changes.erase(open_changes.begin() + static_cast<std::ptrdiff_t>(which));
          break;
        }
      }
      after_each();
    }
  }

  // The history most of these differentials start from: the full history,
  // then `changes` Changes, each third by Bob and the rest by another Actor,
  // so that the decoder's pool meets several runs of Events; stored, and its
  // root taken.
  ledger::test::FullHistory build_bulk_history(ledger::test::HistoryLab& lab, int changes) {
    ledger::test::FullHistory f = ledger::test::build_full_history(lab);
    for (int i = 0; i < changes; ++i) {
      const history::ActorId& creator = i % 3 == 0 ? f.bob : f.b.actor;
      lab.emit(history::ChangeCreated{lab.change(creator, "bulk " + std::to_string(i))});
    }
    lab.store_events();
    root_ = lab.repo().root;
    return f;
  }

  // Where the replay checkpoint lies.
  std::string checkpoint_path() const {
    return root_ + "/.quorl/" + std::string(ledger::replay_checkpoint::kFileName);
  }

  std::string root_;
  // The switch the second run sets.
  const char* switch_ = "QUORL_TEST_IGNORE_REPLAY_CHECKPOINT";
};

}  // namespace quorl::cli::command_test
