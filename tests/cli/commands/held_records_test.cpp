// The program with and without the record maps of the replay checkpoint held
// as their chunks' bytes: every read and keyed writes of random kinds (new
// Changes, decisions that change a Change in place, Runs started on a Change
// and Evidence attached to them), on a history of several hundred Events of
// every kind, answer once as the program runs and once with
// QUORL_TEST_IGNORE_HELD_RECORDS=1 (every map decoded at load) with the same
// bytes, status, objects and index; and a checkpoint whose body was changed
// inside a held record is never trusted, nor does the program stop on it.
// Lease writes answer alike with their conflict check walking every Lease.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/canonical.hpp"
#include "cli/commands/checkpoint_differential.hpp"
#include "ledger/full_history.hpp"
#include "ledger/history_lab.hpp"
#include "ledger/load/load.hpp"
#include "ledger/load/replay_checkpoint.hpp"
#include "support/bytes.hpp"
#include "support/files.hpp"

namespace quorl::cli::command_test {
namespace {
namespace held_records_test {

namespace h = quorl::history;
namespace rc = ledger::replay_checkpoint;

// A history of several hundred Events of every kind, compared as the
// program runs and with the switch `checked` set.
class BulkHistoryDifferential : public CheckpointDifferentialTest {
 protected:
  explicit BulkHistoryDifferential(const char* checked) { switch_ = checked; }
  void SetUp() override { f_.emplace(build_bulk_history(lab_, 400)); }

  // A Run started on each of two Changes held in the checkpoint (each
  // Change's list of Runs changed in place) and Evidence attached to it,
  // each write retried with the switch set, `after` run after each pair;
  // `prefix` begins their keys.
  void runs_and_evidence_on_held_changes(const std::string& prefix, const std::function<void()>& after) {
    const std::string actor = f_->b.actor.to_string();
    for (const std::string& change : {f_->open_change.to_string(), f_->successor.to_string()}) {
      const std::string run = write_then_retry_ignored({"run", "start", "--change", change, "--actor", actor,
                                                        "--base-checkpoint", f_->b.base.to_string(),
                                                        "--idempotency-key", prefix + "run-" + change},
                                                       "run.start")["run_id"];
      write_then_retry_ignored({"evidence", "attach", "--actor", actor, "--run", run, "--checkpoint",
                                f_->b.base.to_string(), "--type", "test", "--result", "pass", "--idempotency-key",
                                prefix + "evidence-" + change},
                               "evidence.attach");
      after();
    }
  }

  ledger::test::HistoryLab lab_;
  std::optional<ledger::test::FullHistory> f_;
};

class HeldRecordsDifferential : public BulkHistoryDifferential {
 protected:
  HeldRecordsDifferential() : BulkHistoryDifferential("QUORL_TEST_IGNORE_HELD_RECORDS") {}
};

TEST_F(HeldRecordsDifferential, EveryReadAndKeyedWriteAnswersAlike) {
  expect_same_both_ways({"log", "--limit", "1"});
  ASSERT_TRUE(rc::parse(test::read_file(checkpoint_path())));
  for (const auto& args : history_reads()) expect_same_both_ways(args, true);
  const auto reads = [this] {
    for (const auto& args : {std::vector<std::string>{"change", "list"}, std::vector<std::string>{"run", "list"},
                             std::vector<std::string>{"evidence", "list"}, std::vector<std::string>{"candidate", "list"},
                             std::vector<std::string>{"change", "show", f_->b.change.to_string()}})
      expect_same_both_ways(args, true);
  };
  std::mt19937 random(97);
  random_writes(random, 16, reads);
  runs_and_evidence_on_held_changes("", reads);
  for (const auto& args : history_reads()) expect_same_both_ways(args, true);
}

// A checkpoint whose every recorded mutation lies in a damaged page: the
// load does not read their chunks, so the damage is met where a keyed
// write first looks up its key, after its load. A retry answers as the
// written load does, every time and with the chunks read at load; a new
// write stores what it stores from the intact checkpoint, once, and retried
// with the checkpoint ignored it answers the same document.
TEST_F(HeldRecordsDifferential, KeyedWritesMeetingADamagedMutationChunkAnswerAsTheWrittenLoad) {
  const std::string actor = f_->b.actor.to_string();
  const std::vector<std::string> made = {"change", "create", "--actor", actor, "--intent", "made before",
                                         "--idempotency-key", "made-before"};
  // A write's refresh covers the Events before its own: with no checkpoint
  // before a second write, the one it leaves covers the first.
  write_then_retry_ignored(made, "change.create");
  fs::remove(checkpoint_path());
  write_then_retry_ignored({"change", "create", "--actor", actor, "--intent", "made after", "--idempotency-key",
                            "made-after"},
                           "change.create");
  const std::string intact = test::read_file(checkpoint_path());
  ASSERT_TRUE(rc::parse(intact));
  const repository::Repository repo = repository::Repository::open_root(root_).value();
  {
    std::optional<ledger::DecodedReplayCheckpoint> held = ledger::decode_replay_checkpoint(repo);
    ASSERT_TRUE(held);
    ASSERT_GT(held->snapshot.actor_mutations.held_unread(), 0u) << "the recorded mutations are held";
  }
  std::string damaged = intact;
  const ledger::LedgerSnapshot replayed = ledger::load_written_history_locked(repo).value();
  // Every recorded mutation the checkpoint holds (all but the last write's).
  std::set<std::string> flipped;
  for (const ledger::ActorMutations::Listed& listed : replayed.actor_mutations.listed_in_order()) {
    canonical::Writer entry;
    ledger::ActorMutations::put_listed(entry, listed);
    const std::string bytes = std::move(entry).take();
    const std::size_t at = damaged.find(bytes);
    if (at == std::string::npos) continue;
    damaged[at + bytes.size() - 1] = static_cast<char>(damaged[at + bytes.size() - 1] ^ 0x01);
    flipped.insert(ledger::ActorMutations::entry_of(listed).first.second);
  }
  ASSERT_EQ(flipped.size() + 1, replayed.actor_mutations.size());
  ASSERT_TRUE(flipped.contains("made-before"));
  const auto place = [&](const std::string& bytes) {
    fs::remove(checkpoint_path());
    test::write_file(checkpoint_path(), bytes, 0600);
  };
  expect_damage_never_trusted(made, [&] { place(damaged); }, switch_);
  place(intact);
  std::size_t before = object_files(root_).size();
  ASSERT_EQ(run({"change", "create", "--actor", actor, "--intent", "new", "--idempotency-key", "new-intact"}).exit_status, 0);
  const std::size_t stored = object_files(root_).size() - before;
  const std::vector<std::string> fresh = {"change", "create", "--actor", actor, "--intent", "new",
                                          "--idempotency-key", "new-damaged"};
  place(damaged);
  before = object_files(root_).size();
  const test::ProcessResult first = run(fresh);
  ASSERT_EQ(first.exit_status, 0) << first.out << first.err;
  EXPECT_EQ(object_files(root_).size() - before, stored) << "its Event stored once";
  place(damaged);
  write_then_retry_ignored(fresh, "change.create");
}

// Keyed writes retried with their keys among new ones, as the program runs
// and with every map decoded at load: a retry is answered from the recorded
// mutations, which the checkpoint holds as chunks read where a lookup
// reaches one. Leases acquired, renewed and released on a Run started after
// the checkpoint was written (the Leases and their index by Run held in the
// checkpoints written after them) answer alike too, as do the reads after.
TEST_F(HeldRecordsDifferential, RetriesAndLeaseWritesAnswerAlike) {
  expect_same_both_ways({"log", "--limit", "1"});
  ASSERT_TRUE(rc::parse(test::read_file(checkpoint_path())));
  const std::string actor = f_->b.actor.to_string();
  const std::string run_id = write_then_retry_ignored({"run", "start", "--change", f_->open_change.to_string(),
                                                       "--actor", actor, "--base-checkpoint", f_->b.base.to_string(),
                                                       "--idempotency-key", "lease-run"},
                                                      "run.start")["run_id"];
  std::vector<std::vector<std::string>> made;
  std::vector<std::string> leases;
  std::mt19937 random(131);
  for (int step = 0; step < 24; ++step) {
    const std::string key = "retry-" + std::to_string(step);
    std::vector<std::string> args;
    std::string command;
    switch (made.empty() ? 0 : random() % 4) {
      case 0:
        args = {"change", "create", "--actor", actor, "--intent", "intent " + key, "--idempotency-key", key};
        command = "change.create";
        break;
      case 1:
        args = {"lease", "acquire", "--run", run_id, "--scope", "src/" + key, "--ttl", "3600", "--idempotency-key", key};
        command = "lease.acquire";
        break;
      case 2:
        if (!leases.empty()) {
          const std::size_t which = random() % leases.size();
          if (random() % 2 == 0) {
            // Each renewal reaches past every deadline before it.
            args = {"lease", "renew", leases[which], "--ttl", std::to_string(4000 + 10 * step), "--idempotency-key", key};
            command = "lease.renew";
          } else {
            args = {"lease", "release", leases[which], "--idempotency-key", key};
            command = "lease.release";
            leases.erase(leases.begin() + static_cast<std::ptrdiff_t>(which));
          }
          break;
        }
        [[fallthrough]];
      default:
        // A write made before, retried with its key: answered from its
        // recorded mutation.
        expect_same_both_ways(made[random() % made.size()]);
        continue;
    }
    const json data = write_then_retry_ignored(args, command);
    if (command == "lease.acquire") leases.push_back(data["lease"]["lease_id"]);
    made.push_back(args);
    // The write's own retry, and a retry of the first write made.
    expect_same_both_ways(args);
    expect_same_both_ways(made.front());
  }
  for (const auto& args : history_reads()) expect_same_both_ways(args, true);
}

// One byte of a Change's stored bytes changed inside the checkpoint's body,
// where the Change's record lies among the held chunks: the body's framing
// still holds, and only its digest tells. Each read, with the checkpoint so
// damaged before it, answers as the written load does, with the records held
// and without.
TEST_F(HeldRecordsDifferential, ARecordChangedInsideTheBodyIsNeverTrusted) {
  ASSERT_EQ(run({"log", "--limit", "1"}).exit_status, 0);
  std::string bytes = test::read_file(checkpoint_path());
  ASSERT_TRUE(rc::parse(bytes));
  const ledger::LedgerSnapshot replayed = lab_.replay().value();
  const std::string canonical = replayed.changes.at(f_->open_change).change.encode_canonical();
  // Its last byte lies in the Change's own fields; its framing is kept.
  ASSERT_TRUE(test::flip_in_unique_run(bytes, canonical, canonical.size() - 1)) << "the Change in the checkpoint";
  const auto damage = [&] {
    fs::remove(checkpoint_path());
    test::write_file(checkpoint_path(), bytes, 0600);
  };
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"change", "list"}, std::vector<std::string>{"change", "show", f_->open_change.to_string()},
        std::vector<std::string>{"run", "list"}})
    expect_damage_never_trusted(args, damage, switch_);
}

// Keyed writes on a checkpoint whose every Change record lies in a damaged
// page: the load does not read the Changes' chunks, so the damage is met
// where a write first reaches into one, after its load (a new Change
// inserted among them, a Run started on a held Change, which changes it in
// place). Each write stores what the same write stores from the intact
// checkpoint, and retried with the checkpoint ignored it answers the same
// document and stores nothing more; reads after them answer as the written
// load.
TEST_F(HeldRecordsDifferential, KeyedWritesMeetingADamagedRecordChunkAnswerAsTheWrittenLoad) {
  ASSERT_EQ(run({"log", "--limit", "1"}).exit_status, 0);
  const std::string intact = test::read_file(checkpoint_path());
  ASSERT_TRUE(rc::parse(intact));
  std::string damaged = intact;
  const ledger::LedgerSnapshot replayed = lab_.replay().value();
  for (const auto& [change_id, record] : replayed.changes) {
    const std::string canonical = record.change.encode_canonical();
    const std::size_t at = damaged.find(canonical);
    ASSERT_NE(at, std::string::npos);
    damaged[at + canonical.size() - 1] = static_cast<char>(damaged[at + canonical.size() - 1] ^ 0x01);
  }
  const std::string actor = f_->b.actor.to_string();
  const auto write = [&](const std::string& kind, const std::string& key) -> std::vector<std::string> {
    if (kind == "change")
      return {"change", "create", "--actor", actor, "--intent", "among damaged records", "--idempotency-key", key};
    return {"run", "start", "--change", f_->open_change.to_string(), "--actor", actor, "--base-checkpoint",
            f_->b.base.to_string(), "--idempotency-key", key};
  };
  const auto place = [&](const std::string& bytes) {
    fs::remove(checkpoint_path());
    test::write_file(checkpoint_path(), bytes, 0600);
  };
  for (const std::string kind : {"change", "run"}) {
    SCOPED_TRACE(kind);
    const std::string command = kind == "change" ? "change.create" : "run.start";
    place(intact);
    std::size_t before = object_files(root_).size();
    ASSERT_EQ(run(write(kind, kind + "-intact")).exit_status, 0);
    const std::size_t stored = object_files(root_).size() - before;
    const std::vector<std::string> args = write(kind, kind + "-damaged");
    place(damaged);
    before = object_files(root_).size();
    const test::ProcessResult first = run(args);
    ASSERT_EQ(first.exit_status, 0) << first.out << first.err;
    EXPECT_EQ(object_files(root_).size() - before, stored) << "its Event stored once";
    place(damaged);
    write_then_retry_ignored(args, command);
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"change", "list"}, std::vector<std::string>{"change", "show", f_->open_change.to_string()},
        std::vector<std::string>{"run", "list"}})
    expect_damage_never_trusted(args, [&] { place(damaged); }, switch_);
}


// Leases of two Runs acquired, renewed and released at random over
// overlapping scopes, advisory and exclusive, some left to expire, on a
// history whose replay checkpoint comes to hold them: the conflict check
// reads only the Leases the replay indexes list as unreleased, and
// QUORL_TEST_IGNORE_UNRELEASED_LEASES walks every Lease. Each write runs
// once each way, in turns which first: a refusal names the same Lease in the
// same bytes; an acquisition and its retry list the same overlaps (the retry
// judges them again, on the history before its Event).
class UnreleasedLeasesDifferential : public CheckpointDifferentialTest {
 protected:
  void SetUp() override {
    switch_ = "QUORL_TEST_IGNORE_UNRELEASED_LEASES";
    f_.emplace(build_bulk_history(lab_, 400));
  }

  // `args` run as the program runs and with the switch set, `switch_first`
  // choosing the order: a success and its retry answer the same document, a
  // refusal the same bytes; the second run stores nothing.
  test::ProcessResult expect_alike_either_way(const std::vector<std::string>& args, std::string_view command,
                                              bool switch_first) {
    SCOPED_TRACE(joined(args) + (switch_first ? " (switch first)" : ""));
    const auto once = [&](bool with_switch) {
      if (!with_switch) return run(args);
      IgnoredCheckpoint ignore(switch_);
      return run(args);
    };
    const test::ProcessResult first = once(switch_first);
    const std::set<std::string> objects = object_files(root_);
    const test::ProcessResult second = once(!switch_first);
    EXPECT_EQ(second.exit_status, first.exit_status) << first.out << second.out;
    if (first.exit_status == 0 && second.exit_status == 0) {
      json a = success_data(first, command);
      json b = success_data(second, command);
      a.erase("replayed");
      b.erase("replayed");
      EXPECT_EQ(b, a);
    } else {
      EXPECT_EQ(second.out, first.out);
      EXPECT_EQ(second.err, first.err);
    }
    EXPECT_EQ(object_files(root_), objects);
    return first;
  }

  ledger::test::HistoryLab lab_;
  std::optional<ledger::test::FullHistory> f_;
};

TEST_F(UnreleasedLeasesDifferential, LeaseWritesAnswerAsAWalkOfEveryLease) {
  ASSERT_EQ(run({"log", "--limit", "1"}).exit_status, 0);
  const std::string actor = f_->b.actor.to_string();
  std::vector<std::string> runs;
  for (const std::string& change : {f_->open_change.to_string(), f_->successor.to_string()})
    runs.push_back(write_then_retry_ignored({"run", "start", "--change", change, "--actor", actor, "--base-checkpoint",
                                             f_->b.base.to_string(), "--idempotency-key", "lease-run-" + change},
                                            "run.start")["run_id"]);
  const std::vector<std::string> scopes = {"src/**", "src/a/**", "src/a/main.c", "docs/**", "src/b.c"};
  std::vector<std::string> held;  // acquired, not released
  std::size_t refused = 0, overlapping = 0;
  std::mt19937 random(211);
  for (int step = 0; step < 48; ++step) {
    const std::string key = "lease-" + std::to_string(step);
    // Around the middle, Leases short enough to expire before the rest, all
    // of one Run: a Run's own Leases never conflict, so none of them can
    // expire between a write's two runs and change its answer.
    const bool short_lived = step >= 18 && step < 22;
    if (step == 22) std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const unsigned pick = held.empty() || short_lived ? 0 : random() % 5;
    std::vector<std::string> args;
    std::string command;
    if (pick <= 2) {
      const std::string& holder = short_lived ? runs.front() : runs[random() % runs.size()];
      args = {"lease", "acquire", "--run", holder, "--scope", scopes[random() % scopes.size()],
              "--mode", random() % 3 == 0 ? "exclusive" : "advisory", "--ttl", short_lived ? "1" : "3600",
              "--idempotency-key", key};
      command = "lease.acquire";
    } else if (pick == 3) {
      args = {"lease", "renew", held[random() % held.size()], "--ttl", std::to_string(4000 + 10 * step),
              "--idempotency-key", key};
      command = "lease.renew";
    } else {
      const std::size_t which = random() % held.size();
      args = {"lease", "release", held[which], "--idempotency-key", key};
      command = "lease.release";
      held.erase(held.begin() + static_cast<std::ptrdiff_t>(which));
    }
    const test::ProcessResult first = expect_alike_either_way(args, command, step % 2 == 1);
    if (first.exit_status != 0) {
      ++refused;
      continue;
    }
    if (command == "lease.acquire") {
      const json data = success_data(first, command);
      held.push_back(data["lease"]["lease_id"]);
      if (!data["overlaps"].empty()) ++overlapping;
    }
  }
  // The walk met what it is there for: conflicts refused, and acquisitions
  // beside Leases they overlap.
  EXPECT_GT(refused, 0u);
  EXPECT_GT(overlapping, 0u);
  for (const auto& args : history_reads()) expect_same_both_ways(args, true);
}

// The program with and without the keys of the held record maps listed
// apart (QUORL_TEST_IGNORE_LISTED_KEYS reads each chunk instead): every
// read and random keyed writes (new Changes, Runs and Evidence, whose keys
// are looked up where the checkpoint lists them) answer alike, and a
// damaged listed key is never trusted.
class ListedKeysDifferential : public BulkHistoryDifferential {
 protected:
  ListedKeysDifferential() : BulkHistoryDifferential("QUORL_TEST_IGNORE_LISTED_KEYS") {}
};

TEST_F(ListedKeysDifferential, EveryReadAndKeyedWriteAnswersAlike) {
  expect_reads_and_random_writes_alike(211);
  runs_and_evidence_on_held_changes("listed-", [] {});
  for (const auto& args : history_reads()) expect_same_both_ways(args, true);
}

// A byte of a Change's key where the checkpoint lists it apart, after
// every chunk (the last place its bytes are found): a new Change, whose key
// is looked up there, answers as the written load does.
TEST_F(ListedKeysDifferential, ADamagedListedKeyIsNeverTrusted) {
  const std::string actor = f_->b.actor.to_string();
  write_then_retry_ignored({"change", "create", "--actor", actor, "--intent", "first", "--idempotency-key", "first"},
                           "change.create");
  const std::string intact = test::read_file(checkpoint_path());
  ASSERT_TRUE(rc::parse(intact));
  const repository::Repository repo = repository::Repository::open_root(root_).value();
  const ledger::LedgerSnapshot replayed = ledger::load_written_history_locked(repo).value();
  std::string damaged = intact;
  std::size_t flipped = 0;
  for (const auto& [change, record] : replayed.changes) {
    const std::string digest(change.id().digest.begin(), change.id().digest.end());
    const std::size_t listed = damaged.rfind(digest);
    const std::size_t first = damaged.find(digest);
    if (listed == std::string::npos || listed == first) continue;
    damaged[listed + 31] = static_cast<char>(damaged[listed + 31] ^ 0x01);
    ++flipped;
  }
  ASSERT_GT(flipped, 0u);
  const auto place = [&](const std::string& bytes) {
    fs::remove(checkpoint_path());
    test::write_file(checkpoint_path(), bytes, 0600);
  };
  expect_checkpoint_never_trusted(damaged);
  place(intact);
  std::size_t before = object_files(root_).size();
  ASSERT_EQ(run({"change", "create", "--actor", actor, "--intent", "intact", "--idempotency-key", "intact"}).exit_status,
            0);
  const std::size_t stored = object_files(root_).size() - before;
  // Each new write from the damaged checkpoint stores its objects once, and
  // answers as its retry with the listed keys ignored does.
  for (int k = 0; k < 3; ++k) {
    place(damaged);
    before = object_files(root_).size();
    write_then_retry_ignored({"change", "create", "--actor", actor, "--intent", "after " + std::to_string(k),
                              "--idempotency-key", "after-" + std::to_string(k)},
                             "change.create");
    EXPECT_EQ(object_files(root_).size() - before, stored);
  }
}

}  // namespace held_records_test
}  // namespace
}  // namespace quorl::cli::command_test
