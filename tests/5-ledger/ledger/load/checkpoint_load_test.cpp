// The load that starts from the replay checkpoint: it reads only the Events
// the checkpoint does not cover and answers exactly as the written load, and
// every change the checkpoint cannot prove sends it to the written load,
// whose answer (snapshot or error) is the one returned. The checkpoint is
// refreshed after a reader's load that replayed more than 256 uncovered
// Events, and after a writer's whose tail passed its share of the covered.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>

#include "base/canonical.hpp"
#include "ledger/full_history.hpp"
#include "ledger/append/writer.hpp"
#include "ledger/history_lab.hpp"
#include "ledger/index/meta.hpp"
#include "ledger/integration_fixture.hpp"
#include "base/encoding.hpp"
#include "ledger/load/load.hpp"
#include "ledger/load/replay_checkpoint.hpp"
#include "ledger/load/shard_record.hpp"
#include "ledger/load/write_refresh.hpp"
#include "ledger/replay/replay.hpp"
#include "ledger/replay/snapshot_codec.hpp"
#include "ledger/views/candidate_evidence.hpp"
#include "ledger/views/canonical_main.hpp"
#include "support/fault.hpp"
#include "support/files.hpp"
#include "ledger/lock/history_lock.hpp"
#include "unix_fs/fault.hpp"
#include "support/event_reads.hpp"
#include "support/proved_body.hpp"
#include "support/snapshot_table.hpp"
#include "support/status_proof.hpp"

namespace quorl::ledger::test {
namespace {
namespace checkpoint_load_test {

namespace fs = std::filesystem;
namespace fault = unix_fs::fault;
namespace rc = replay_checkpoint;
namespace h = quorl::history;

// The records of a history with every family, then enough registrations
// that its first load writes a checkpoint.
constexpr int kPadding = 300;

void expect_same_snapshot(const LedgerSnapshot& a, const LedgerSnapshot& b) {
  EXPECT_EQ(a.events, b.events);
  EXPECT_EQ(a.order, b.order);
  EXPECT_EQ(a.frontier, b.frontier);
  EXPECT_EQ(a.actors, b.actors);
  EXPECT_EQ(a.changes, b.changes);
  EXPECT_EQ(a.runs, b.runs);
  EXPECT_EQ(a.leases, b.leases);
  EXPECT_EQ(a.intent_reservations, b.intent_reservations);
  EXPECT_EQ(a.evidence, b.evidence);
  EXPECT_EQ(a.rationales, b.rationales);
  EXPECT_EQ(a.context_manifests, b.context_manifests);
  EXPECT_EQ(a.selections, b.selections);
  EXPECT_EQ(a.integrations, b.integrations);
  EXPECT_EQ(a.relations, b.relations);
  EXPECT_EQ(a.tags, b.tags);
  EXPECT_EQ(a.workspaces, b.workspaces);
  EXPECT_EQ(a.checkpoint_captures, b.checkpoint_captures);
  EXPECT_EQ(a.workspace_restores, b.workspace_restores);
  EXPECT_EQ(a.actor_mutations, b.actor_mutations);
  EXPECT_EQ(a.repository_mutations, b.repository_mutations);
  EXPECT_EQ(a.conflict_resolution_events, b.conflict_resolution_events);
  EXPECT_EQ(a.canonical_main, b.canonical_main);
  EXPECT_EQ(a.event_set_fingerprint(), b.event_set_fingerprint());
  EXPECT_EQ(a.replay_indexes().leases_by_run, b.replay_indexes().leases_by_run);
  EXPECT_EQ(a.replay_indexes().unreleased_leases, b.replay_indexes().unreleased_leases);
  EXPECT_EQ(a.replay_indexes().evidence_by_run, b.replay_indexes().evidence_by_run);
  EXPECT_EQ(a.replay_indexes().acceptances, b.replay_indexes().acceptances);
  // The codec writes every member: equal bytes are equal snapshots.
  EXPECT_EQ(encode_snapshot_body(a), encode_snapshot_body(b));
}

// "ok", or the failure's code, message and Event.
std::string answer(const Result<LedgerSnapshot>& r) {
  if (r) return "ok";
  const auto* field = r.error().field("event_id");
  std::string event;
  if (field != nullptr)
    if (const auto& text = std::get<std::optional<error::Rendered>>(*field)) event = " @" + text->text;
  return std::string(r.error().code()) + ": " + r.error().message() + event;
}

using quorl::test::EventReads;

class CheckpointLoad : public testing::Test {
 protected:
  void SetUp() override {
    built_.emplace(build_full_history(lab_));
    for (int i = 0; i < kPadding; ++i) lab_.emit(h::ActorRegistered{lab_.actor("pad" + std::to_string(i))});
    lab_.store_events();
    // The first load replays every Event and writes the checkpoint.
    ASSERT_TRUE(load());
    ASSERT_TRUE(fs::exists(checkpoint_path()));
  }

  repository::Repository reopened() { return repository::Repository::open_root(lab_.repo().root).value(); }
  Result<LedgerSnapshot> load() { return load_history_locked(reopened()); }
  Result<LedgerSnapshot> written() { return load_written_history_locked(reopened()); }
  std::string checkpoint_path() { return lab_.repo().control_path + "/" + std::string(rc::kFileName); }
  std::string event_path(const id::ObjectId& event_id) { return lab_.repo().objects.object_path(event_id); }

  // Emits `count` registrations on the frontier and stores them.
  std::vector<id::ObjectId> extend(int count) {
    std::vector<id::ObjectId> added;
    for (int i = 0; i < count; ++i)
      added.push_back(lab_.emit(h::ActorRegistered{lab_.actor("more" + std::to_string(next_++))}));
    lab_.store_events();
    return added;
  }

  // The load's answer, and how many Event files it opened on the way.
  std::pair<Result<LedgerSnapshot>, std::size_t> load_counting_reads() {
    EventReads reads(lab_.events());
    Result<LedgerSnapshot> loaded = load();
    return {std::move(loaded), reads.opened()};
  }

  // The load's answer is the written load's, member by member or error by
  // error.
  // The header of the checkpoint in place holds the fingerprint of the set
  // of every Event, as the written load takes it.
  void expect_fingerprint_of_every_event(const rc::Parsed& parsed) {
    const digest::Digest& held = parsed.header.event_set_fingerprint;
    EXPECT_EQ(encoding::hex_lower(std::string_view(reinterpret_cast<const char*>(held.data()), held.size())),
              written().value().event_set_fingerprint());
  }

  void expect_written_answer() {
    const Result<LedgerSnapshot> full = written();
    const Result<LedgerSnapshot> loaded = load();
    ASSERT_EQ(answer(loaded), answer(full));
    if (full) expect_same_snapshot(*loaded, *full);
  }

  // In a child process: a load under the shared lock, as a reading command
  // makes one; exits with status 3 when it fails.
  void load_under_shared_lock_or_exit() {
    auto repo = reopened();
    auto lock = lock_repository_control_with(repo, false);
    if (!lock || !load_history_locked(repo)) _exit(3);
  }

  // Twenty processes load at once, each under the shared lock; each must succeed.
  void load_in_twenty_readers() {
    std::vector<pid_t> children;
    for (int i = 0; i < 20; ++i) {
      const pid_t child = fork();
      if (child == 0) {
        load_under_shared_lock_or_exit();
        _exit(0);
      }
      ASSERT_GT(child, 0);
      children.push_back(child);
    }
    for (const pid_t child : children) {
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  }

  std::string ancestry_path() { return lab_.repo().control_path + "/" + std::string(rc::kAncestryFileName); }

  // A chain of `length` Checkpoints above the history's base, and a Run of
  // the untouched Change started on that base and completed as a Candidate
  // at the chain's top: its replay walks the whole chain. The chain, base
  // first.
  std::vector<id::ObjectId> long_run(int length) {
    std::vector<id::ObjectId> chain{built_->b.base};
    for (int i = 0; i < length; ++i) chain.push_back(lab_.checkpoint("link " + std::to_string(i), {chain.back()}));
    const h::RunId run = lab_.run(built_->open_change, built_->b.actor, built_->b.base);
    lab_.emit(h::RunStarted{run});
    lab_.emit(h::RunCompletedCandidate{run, chain.back()});
    lab_.store_events();
    return chain;
  }

  HistoryLab lab_;
  std::optional<FullHistory> built_;
  int next_ = 0;
};

// Well past the walk that has a record written.
constexpr int kLongChain = static_cast<int>(rc::kRecordAncestryAfter) + 16;

// Files of the wide Checkpoint below: enough that its proofs are recorded.
constexpr int kWideFiles = static_cast<int>(kRecordBlobFramesAfter) + 36;

// A Checkpoint of kWideFiles files and a link beside them, each file's Blob
// its own, on which a Run of the untouched Change starts in the tail the
// replay checkpoint does not cover. Its regular files' Blobs.
struct WideRun {
  id::ObjectId checkpoint;
  std::vector<id::ObjectId> blobs;
  id::ObjectId link;
};

std::string frames_path(HistoryLab& lab) { return lab.repo().control_path + "/" + std::string(rc::kBlobFramesFileName); }

// The Checkpoint alone, stored and named by no Event; `tag` tells its Blobs
// from another's.
WideRun wide_checkpoint(HistoryLab& lab, const std::string& tag = "") {
  WideRun wide;
  std::vector<object::TreeEntry> entries;
  for (int i = 0; i < kWideFiles; ++i) {
    wide.blobs.push_back(
        lab.blob("wide file " + tag + std::to_string(i) + std::string(static_cast<std::size_t>(i), 'x')));
    entries.push_back(object::TreeEntry::make("f" + std::to_string(1000 + i), object::EntryKind::File, false,
                                              wide.blobs.back())
                          .value());
  }
  wide.link = lab.blob("f1000");
  entries.push_back(object::TreeEntry::make("link", object::EntryKind::Symlink, false, wide.link).value());
  wide.checkpoint = lab.checkpoint_of(lab.put(object::Tree::make(std::move(entries)).value()));
  return wide;
}

WideRun wide_run(HistoryLab& lab, const FullHistory& built) {
  WideRun wide = wide_checkpoint(lab);
  const h::RunId run = lab.run(built.open_change, built.b.actor, wide.checkpoint);
  lab.emit(h::RunStarted{run});
  lab.store_events();
  return wide;
}

// The Checkpoints of `chain` that only the walk reads: the Run's replay
// inspects its base and its result anyway, and the result's inspection
// reads its parent.
std::vector<id::ObjectId> inner(const std::vector<id::ObjectId>& chain) {
  return std::vector<id::ObjectId>(chain.begin() + 1, chain.end() - 2);
}

// A load whose walk of the Checkpoint graph read many Checkpoints leaves a
// record of the ancestry it proved; the next load, in another process (a
// repository opened afresh), takes the Checkpoints the record holds without
// reading them, and answers as the written load.
TEST_F(CheckpointLoad, AWalkOfManyCheckpointsIsRecordedAndSparesTheNextLoadItsReads) {
  const std::vector<id::ObjectId> chain = long_run(kLongChain);
  EventReads reads(inner(chain));
  ASSERT_TRUE(load());
  EXPECT_EQ(reads.opened(), inner(chain).size());
  const std::vector<rc::RecordedCheckpoint> recorded = rc::read_ancestry(lab_.repo().control_dir);
  std::set<id::Digest> digests;
  for (const rc::RecordedCheckpoint& checkpoint : recorded) digests.insert(checkpoint.digest);
  // The whole chain, its ends (read by an inspection) included.
  for (const id::ObjectId& checkpoint : chain) EXPECT_TRUE(digests.contains(checkpoint.digest));

  const Result<LedgerSnapshot> again = load();
  ASSERT_TRUE(again) << answer(again);
  EXPECT_EQ(reads.opened(), 0u);
  // Neither the written load nor a load that ignores the checkpoint takes
  // the record or writes one.
  fs::remove(ancestry_path());
  const Result<LedgerSnapshot> full = written();
  ASSERT_TRUE(full);
  EXPECT_EQ(reads.opened(), inner(chain).size());
  expect_same_snapshot(*again, *full);
  EXPECT_FALSE(fs::exists(ancestry_path()));
  set_replay_checkpoint_ignored(true);
  const Result<LedgerSnapshot> ignored = load();
  set_replay_checkpoint_ignored(false);
  ASSERT_TRUE(ignored);
  EXPECT_FALSE(fs::exists(ancestry_path()));
}

// A load that takes the record and then walks many Checkpoints it does not
// hold writes a new record; that record still holds every Checkpoint of the
// old one, the many no walk of that load asked for included, so the next
// load reads none of either chain. Each Run is based one Checkpoint below
// its result, so that its descent asks the record for its top alone.
TEST_F(CheckpointLoad, ARecordWrittenAfterTakingOneKeepsWhatItTook) {
  const auto chain_above = [&](const id::ObjectId& start, const std::string& name) {
    std::vector<id::ObjectId> chain{start};
    for (int i = 0; i < kLongChain; ++i) chain.push_back(lab_.checkpoint(name + std::to_string(i), {chain.back()}));
    const h::RunId run = lab_.run(built_->open_change, built_->b.actor, chain[chain.size() - 2]);
    lab_.emit(h::RunStarted{run});
    lab_.emit(h::RunCompletedCandidate{run, chain.back()});
    lab_.store_events();
    return chain;
  };
  // Read by the walks alone: the inspections read each Run's result, its
  // base and the base's parent.
  const auto walked = [](const std::vector<id::ObjectId>& chain) {
    return std::vector<id::ObjectId>(chain.begin() + 1, chain.end() - 3);
  };
  const std::vector<id::ObjectId> first = chain_above(built_->b.base, "lower ");
  ASSERT_TRUE(load());
  ASSERT_FALSE(rc::read_ancestry(lab_.repo().control_dir).empty());
  const std::vector<id::ObjectId> second = chain_above(first.back(), "upper ");
  {
    EventReads reads(walked(second));
    ASSERT_TRUE(load());
    EXPECT_EQ(reads.opened(), walked(second).size());
  }
  std::set<id::Digest> recorded;
  for (const rc::RecordedCheckpoint& checkpoint : rc::read_ancestry(lab_.repo().control_dir))
    recorded.insert(checkpoint.digest);
  for (const id::ObjectId& checkpoint : first) EXPECT_TRUE(recorded.contains(checkpoint.digest));
  for (const id::ObjectId& checkpoint : second) EXPECT_TRUE(recorded.contains(checkpoint.digest));

  std::vector<id::ObjectId> both = walked(first);
  for (const id::ObjectId& checkpoint : walked(second)) both.push_back(checkpoint);
  EventReads reads(both);
  const Result<LedgerSnapshot> again = load();
  ASSERT_TRUE(again) << answer(again);
  EXPECT_EQ(reads.opened(), 0u);
  expect_same_snapshot(*again, written().value());
}

// A record cannot make an ordinary load answer otherwise than the written
// load unless the objects themselves were changed behind their files'
// identity; so it is made here to lie, as such damage would: it claims the
// Run's result descends from its base, which is false. The load that
// starts from the replay checkpoint may take it (the damage contract); a
// written load in the same process, like every check, reads for itself.
TEST_F(CheckpointLoad, ARecordIsTakenOnlyByALoadThatStartsFromTheCheckpoint) {
  const id::ObjectId stranger = lab_.checkpoint("unrelated root");
  const id::ObjectId result = lab_.checkpoint("unrelated result", {stranger});
  const h::RunId run = lab_.run(built_->open_change, built_->b.actor, built_->b.base);
  lab_.emit(h::RunStarted{run});
  lab_.emit(h::RunCompletedCandidate{run, result});
  lab_.store_events();
  const Result<LedgerSnapshot> truth = written();
  ASSERT_FALSE(truth);
  ASSERT_EQ(answer(load()), answer(truth));

  // The lie: the unrelated root recorded as a child of the base, with the
  // identities its files really have.
  const auto identity_of = [&](const id::ObjectId& checkpoint) {
    struct stat st {};
    EXPECT_EQ(::stat(lab_.repo().objects.object_path(checkpoint).c_str(), &st), 0);
    return unix_fs::FileIdentity::of(st);
  };
  const id::ObjectId base = built_->b.base;
  std::vector<rc::RecordedCheckpoint> lie{{base.digest, identity_of(base), 0, {}},
                                          {stranger.digest, identity_of(stranger), 1, {base.digest}},
                                          {result.digest, identity_of(result), 2, {stranger.digest}}};
  std::sort(lie.begin(), lie.end(), [](const auto& a, const auto& b) { return a.digest < b.digest; });
  ASSERT_TRUE(rc::write_ancestry(lab_.repo().control_dir, rc::encode_ancestry(lie)));

  const repository::Repository repo = reopened();
  ASSERT_TRUE(load_history_locked(repo));
  EXPECT_EQ(answer(load_written_history_locked(repo)), answer(truth));
  const auto issues = validate_authoritative_history(repo, nullptr);
  ASSERT_TRUE(issues);
  EXPECT_EQ(issues->size(), 1u);
}

TEST_F(CheckpointLoad, ReadsOnlyTheNewChainAndAnswersAsTheWrittenLoad) {
  const std::vector<id::ObjectId> added = extend(3);
  {
    EventReads reads(lab_.events());
    const Result<LedgerSnapshot> loaded = load();
    ASSERT_TRUE(loaded) << answer(loaded);
    EXPECT_EQ(reads.opened(), added.size());
    const Result<LedgerSnapshot> full = written();
    ASSERT_TRUE(full);
    EXPECT_EQ(reads.opened(), lab_.events().size());
    expect_same_snapshot(*loaded, *full);
  }
  // Until a refresh, each load reads the same chain again.
  EventReads reads(lab_.events());
  ASSERT_TRUE(load());
  EXPECT_EQ(reads.opened(), added.size());
}

// A load that starts from the checkpoint keeps its Events' keys as the
// namespace listed them, and each append carries them across its replay
// with its own ID put in place, whether it extends the frontier or not:
// each time they are the map's keys, and the fingerprint and the facts of
// the index taken from them are those a walk of the map gives. The written
// load keeps none, and answers the same snapshot.
TEST_F(CheckpointLoad, TheKeysALoadKeepsAreCarriedAcrossAppendsAndAnswerAsTheMap) {
  extend(3);
  const auto expect_kept_keys = [](const LedgerSnapshot& snapshot, const id::ObjectId& appended) {
    std::vector<id::ObjectId> keys;
    for (const auto& [event_id, event] : snapshot.events) keys.push_back(event_id);
    ASSERT_NE(snapshot.kept_event_ids(), nullptr);
    EXPECT_EQ(*snapshot.kept_event_ids(), keys);
    EXPECT_EQ(snapshot.event_set_fingerprint(), event_set_fingerprint(snapshot.events));
    for (const id::ObjectId* left_out : {static_cast<const id::ObjectId*>(nullptr), &appended}) {
      const EventSetFacts kept = event_set_facts(snapshot, left_out);
      const EventSetFacts walked = event_set_facts(snapshot.events, left_out);
      EXPECT_EQ(kept.fingerprint, walked.fingerprint);
      EXPECT_EQ(kept.fingerprint_without, walked.fingerprint_without);
      EXPECT_EQ(kept.parent_count, walked.parent_count);
    }
  };
  Session session(lab_);
  expect_kept_keys(session.snapshot(), session.snapshot().order.back());
  const id::ObjectId first = session.snapshot().order.front();
  const id::ObjectId on_frontier = session.append(h::ActorRegistered{lab_.actor("kept on the frontier")}).value();
  expect_kept_keys(session.snapshot(), on_frontier);
  const id::ObjectId beside =
      session.append(h::ActorRegistered{lab_.actor("kept beside it")}, Emit().parents({first})).value();
  expect_kept_keys(session.snapshot(), beside);
  session.unlock();
  const Result<LedgerSnapshot> full = written();
  ASSERT_TRUE(full) << answer(full);
  EXPECT_EQ(full->kept_event_ids(), nullptr);
  expect_same_snapshot(session.snapshot(), *full);
}

// A snapshot loaded from the checkpoint, asked first for the fingerprint
// of its Events without one of them (what a write asks of the set before
// its Event), hashes it beside the fingerprint of them all and keeps that
// one: both are the plain hashes of the IDs, wherever the Event left out
// falls or when it is none of them, and asked again each answers the same.
TEST_F(CheckpointLoad, TheSetWithoutOneEventIsHashedBesideTheWholeSetItKeeps) {
  extend(3);
  std::vector<id::ObjectId> keys;
  {
    const LedgerSnapshot loaded = load().value();
    for (const auto& [event_id, event] : loaded.events) keys.push_back(event_id);
  }
  id::ObjectId absent{id::ObjectKind::Event, {}};
  absent.digest.fill(0xff);
  ASSERT_FALSE(std::binary_search(keys.begin(), keys.end(), absent));
  for (const id::ObjectId& left_out : {keys.front(), keys[keys.size() / 2], keys.back(), absent}) {
    SCOPED_TRACE(left_out.to_string());
    std::vector<id::ObjectId> without;
    std::copy_if(keys.begin(), keys.end(), std::back_inserter(without),
                 [&](const id::ObjectId& key) { return key != left_out; });
    const LedgerSnapshot snapshot = load().value();
    ASSERT_NE(snapshot.kept_event_ids(), nullptr);
    EXPECT_EQ(snapshot.event_set_fingerprint_without(left_out), event_set_fingerprint(without));
    EXPECT_EQ(snapshot.event_set_fingerprint(), event_set_fingerprint(keys));
    EXPECT_EQ(snapshot.event_set_fingerprint_without(left_out), event_set_fingerprint(without));
    EXPECT_EQ(snapshot.event_set_fingerprint(), event_set_fingerprint(snapshot.events));
  }
}

// The state right after one Event (what a keyed retry answers from): after
// an Event of the chain beyond the checkpoint, or its frontier, it starts
// from the checkpoint and reads no Event file; after an earlier Event, or
// with the checkpoint damaged, the closure is replayed. Each is the written
// replay of the cut.
TEST_F(CheckpointLoad, TheStateAfterAnEventOfTheChainStartsFromTheCheckpoint) {
  const LedgerSnapshot at_refresh = load().value();
  const id::ObjectId checkpoint_frontier = at_refresh.order.back();
  const id::ObjectId covered = at_refresh.order[at_refresh.order.size() - 2];
  const std::vector<id::ObjectId> added = extend(4);
  struct Case {
    std::string name;
    id::ObjectId cut;
    bool from_checkpoint;
    bool damaged = false;
  };
  const std::vector<Case> cases = {
      {"the first Event of the chain", added[0], true},
      {"an Event inside the chain", added[2], true},
      {"the frontier", added[3], true},
      {"the checkpoint's frontier", checkpoint_frontier, true},
      {"an Event the checkpoint covers", covered, false},
      {"an Event of the chain, the checkpoint damaged", added[1], false, true},
  };
  const std::string intact = quorl::test::read_file(checkpoint_path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LedgerSnapshot loaded = load().value();
    ASSERT_EQ(quorl::test::read_file(checkpoint_path()), intact);
    std::string bytes = intact;
    if (c.damaged) bytes[bytes.size() - 3] = static_cast<char>(bytes[bytes.size() - 3] ^ 1);
    fs::remove(checkpoint_path());
    quorl::test::write_file(checkpoint_path(), bytes);
    const Result<LedgerSnapshot> reference = snapshot_at_cut(lab_.repo(), lab_.events(), {c.cut});
    ASSERT_TRUE(reference) << answer(reference);
    {
      EventReads reads(lab_.events());
      const std::optional<LedgerSnapshot> started = snapshot_at_cut_from_checkpoint(reopened(), loaded, c.cut);
      EXPECT_EQ(reads.opened(), 0u);
      ASSERT_EQ(started.has_value(), c.from_checkpoint);
      if (started) expect_same_snapshot(*started, *reference);
    }
    const Result<LedgerSnapshot> after = load_snapshot_at_cut(reopened(), std::move(loaded), {c.cut});
    ASSERT_TRUE(after) << answer(after);
    expect_same_snapshot(*after, *reference);
  }
}

TEST_F(CheckpointLoad, RefreshesOnlyAfterMoreThan256UncoveredEvents) {
  const std::string first = quorl::test::read_file(checkpoint_path());
  extend(static_cast<int>(rc::kRefreshAfter));
  ASSERT_TRUE(load());
  EXPECT_EQ(quorl::test::read_file(checkpoint_path()), first);
  extend(1);
  ASSERT_TRUE(load());
  const std::string refreshed = quorl::test::read_file(checkpoint_path());
  ASSERT_NE(refreshed, first);
  EXPECT_EQ(quorl::test::mode_of(checkpoint_path()), 0600);
  const std::optional<rc::Parsed> parsed = rc::parse(refreshed);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->header.events.size(), lab_.events().size());
  expect_fingerprint_of_every_event(*parsed);
  // The refreshed checkpoint covers everything: the next load reads nothing.
  EventReads reads(lab_.events());
  expect_written_answer();
  EXPECT_EQ(reads.opened(), lab_.events().size());  // the written load's reads alone
}

// A refresh after a load from the checkpoint copies the covered Events as
// their bytes in the checkpoint in place: over a random tail (registrations,
// Changes and Runs) it writes the very file the encoding of every Event
// writes (QUORL_TEST_IGNORE_COPIED_EVENTS), and the next load answers as the
// written load. A covered Event's page damaged in place after the load
// (an Event the tail's replay never reads) fails where the copy reads it,
// and the refresh at the end of the command writes nothing.
TEST_F(CheckpointLoad, ARefreshCopiesTheCoveredEventsIntoTheFileAnEncodingOfEachWrites) {
  const std::string first = quorl::test::read_file(checkpoint_path());
  std::mt19937 random(20270101);
  for (int i = 0; i < static_cast<int>(rc::kRefreshAfter) + 40; ++i) {
    switch (random() % 3) {
      case 0:
        extend(1);
        break;
      case 1:
        lab_.emit(h::ChangeCreated{lab_.change(built_->b.actor, "tail " + std::to_string(i))});
        break;
      default:
        lab_.emit(h::RunStarted{lab_.run(built_->open_change, built_->b.actor, built_->b.base)});
    }
  }
  lab_.store_events();
  std::string encoded;
  {
    set_events_copy_ignored(true);
    const Result<LedgerSnapshot> loaded = load();
    set_events_copy_ignored(false);
    ASSERT_TRUE(loaded) << loaded.error().message();
    encoded = quorl::test::read_file(checkpoint_path());
  }
  ASSERT_NE(encoded, first);
  quorl::test::write_file(checkpoint_path(), first, 0600);
  ASSERT_TRUE(load());
  EXPECT_EQ(quorl::test::read_file(checkpoint_path()), encoded);
  expect_written_answer();

  // The checkpoint in place before again, one covered Event in the middle
  // of the history damaged in place once the load has opened it.
  quorl::test::write_file(checkpoint_path(), first, 0600);
  const LedgerSnapshot written_snapshot = written().value();
  const id::ObjectId& middle = written_snapshot.order[written_snapshot.order.size() / 3];
  const std::string middle_bytes = written_snapshot.events.at(middle).encode_canonical();
  const std::size_t at = first.find(middle_bytes);
  ASSERT_NE(at, std::string::npos);
  std::string damaged = first;
  damaged[at + middle_bytes.size() / 2] ^= 0x01;
  {
    const RefreshAfterCommand scope;
    const Result<LedgerSnapshot> loaded = load();
    ASSERT_TRUE(loaded) << loaded.error().message();
    // In place: the descriptor the load opened reads the same inode.
    std::FILE* file = std::fopen(checkpoint_path().c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fseek(file, static_cast<long>(at + middle_bytes.size() / 2), SEEK_SET), 0);
    ASSERT_EQ(std::fputc(static_cast<unsigned char>(damaged[at + middle_bytes.size() / 2]), file),
              static_cast<unsigned char>(damaged[at + middle_bytes.size() / 2]));
    ASSERT_EQ(std::fclose(file), 0);
  }
  EXPECT_EQ(quorl::test::read_file(checkpoint_path()), damaged);
}

// A reader refreshes after more than 256 uncovered Events; a writer once
// its tail is longer than a 32nd of the covered Events, never later than a
// reader: a small history keeps a checkpoint, a large one is rewritten at
// most once per 256 writes.
TEST(CheckpointRefreshRule, AReaderWaitsFor256UncoveredEventsAWriterForItsShareOfTheCovered) {
  struct Row {
    std::size_t covered;
    bool writer;
    std::size_t longest_kept;  // the longest tail left without a refresh
  };
  for (const Row& row : {Row{0, false, 256}, Row{300, false, 256}, Row{1'000'000, false, 256}, Row{0, true, 0},
                         Row{31, true, 0}, Row{32, true, 1}, Row{121, true, 3}, Row{330, true, 10},
                         Row{8191, true, 255}, Row{8192, true, 256}, Row{1'000'000, true, 256}}) {
    SCOPED_TRACE(std::to_string(row.covered) + (row.writer ? " writer" : " reader"));
    EXPECT_FALSE(rc::refresh_due(row.covered, row.longest_kept, row.writer));
    EXPECT_TRUE(rc::refresh_due(row.covered, row.longest_kept + 1, row.writer));
  }
}

// A tail past a write's share but under 256: a load keeps the checkpoint
// under either lock (a write may still be refused after its load, and a
// refusal writes nothing), while the refresh a stored write makes rewrites
// it to cover every Event, and the next load reads no Event.
TEST_F(CheckpointLoad, OnlyAStoredWriteRefreshesATailShorterThan256) {
  const std::string first = quorl::test::read_file(checkpoint_path());
  const std::size_t covered = rc::parse(first).value().header.events.size();
  const std::size_t share = covered / rc::kWriterTailShare;
  ASSERT_GT(share, 1u);
  ASSERT_LT(share + 1, rc::kRefreshAfter);
  extend(static_cast<int>(share) + 1);
  for (const bool exclusive : {false, true}) {
    const repository::Repository repo = reopened();
    const HistoryLock lock = lock_repository_control_with(repo, exclusive).value();
    const Result<LedgerSnapshot> loaded = load_history_locked(repo);
    ASSERT_TRUE(loaded) << answer(loaded);
    EXPECT_EQ(quorl::test::read_file(checkpoint_path()), first) << "exclusive " << exclusive;
  }
  {
    const repository::Repository repo = reopened();
    const HistoryLock lock = lock_repository_control_with(repo, true).value();
    const Result<LedgerSnapshot> loaded = load_history_locked(repo);
    ASSERT_TRUE(loaded) << answer(loaded);
    refresh_replay_checkpoint_after_write(repo, *loaded);
  }
  const std::optional<rc::Parsed> refreshed = rc::parse(quorl::test::read_file(checkpoint_path()));
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(refreshed->header.events.size(), lab_.events().size());
  EventReads reads(lab_.events());
  expect_written_answer();
  EXPECT_EQ(reads.opened(), lab_.events().size());  // the written load's reads alone
}

// A load due to refresh, made by a reader or a writer inside a command's
// RefreshAfterCommand scope, leaves the checkpoint as it was while it holds
// its lock; once the scope ends (after the lock went, and after Events
// another command stored meanwhile) the checkpoint is rewritten from the
// history as it is then, covering those Events too.
TEST_F(CheckpointLoad, ADueRefreshWaitsForTheEndOfTheCommandAndCoversWhatCameMeanwhile) {
  for (const bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "writer" : "reader");
    extend(static_cast<int>(rc::kRefreshAfter) + 1);
    const std::string before = quorl::test::read_file(checkpoint_path());
    {
      const RefreshAfterCommand scope;
      {
        const repository::Repository repo = reopened();
        const HistoryLock lock = lock_repository_control_with(repo, exclusive).value();
        const Result<LedgerSnapshot> loaded = load_history_locked(repo);
        ASSERT_TRUE(loaded) << answer(loaded);
        EXPECT_EQ(loaded->events.size(), lab_.events().size());
        EXPECT_EQ(quorl::test::read_file(checkpoint_path()), before);
      }
      extend(3);
      EXPECT_EQ(quorl::test::read_file(checkpoint_path()), before);
    }
    const std::optional<rc::Parsed> refreshed = rc::parse(quorl::test::read_file(checkpoint_path()));
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(refreshed->header.events.size(), lab_.events().size());
    expect_fingerprint_of_every_event(*refreshed);
    EventReads reads(lab_.events());
    expect_written_answer();
    EXPECT_EQ(reads.opened(), lab_.events().size());  // the written load's reads alone
  }
}

// A load inside a command's scope whose tail is longer than a deferred
// refresh takes (a stale checkpoint) rewrites the checkpoint under its own
// lock: left for later, the refresh would replay that whole tail a second
// time. A tail just within the bound is still left for the end of the scope.
TEST_F(CheckpointLoad, AStaleCheckpointIsRefreshedInPlaceEvenInACommand) {
  for (const std::size_t tail : {kLargestDeferredTail, kLargestDeferredTail + 1}) {
    SCOPED_TRACE(tail);
    extend(static_cast<int>(tail));
    const std::string before = quorl::test::read_file(checkpoint_path());
    const RefreshAfterCommand scope;
    {
      const repository::Repository repo = reopened();
      const HistoryLock lock = lock_repository_control_with(repo, false).value();
      ASSERT_TRUE(load_history_locked(repo));
    }
    const std::string now = quorl::test::read_file(checkpoint_path());
    if (tail <= kLargestDeferredTail) {
      EXPECT_EQ(now, before);
    } else {
      ASSERT_NE(now, before);
      EXPECT_EQ(rc::parse(now).value().header.events.size(), lab_.events().size());
    }
  }
}

// While another process holds the claim on the checkpoint in place (it is
// rewriting it), a due load leaves no refresh and the checkpoint stays;
// once the claim is let go, the next due load refreshes. A scope that ends
// with nothing left writes nothing, and a load outside any scope refreshes
// under its lock as it always did.
TEST_F(CheckpointLoad, ARefreshIsSkippedWhileAnotherClaimsTheCheckpoint) {
  extend(static_cast<int>(rc::kRefreshAfter) + 1);
  const std::string before = quorl::test::read_file(checkpoint_path());
  const auto load_in_command = [&] {
    const RefreshAfterCommand scope;
    const repository::Repository repo = reopened();
    const HistoryLock lock = lock_repository_control_with(repo, true).value();
    ASSERT_TRUE(load_history_locked(repo));
  };
  {
    // Another open description of the file: its lock is another process's.
    const unix_fs::File claim = lab_.repo().control_dir.open_regular(rc::kFileName).value();
    ASSERT_TRUE(claim.try_lock_exclusive().value());
    load_in_command();
    EXPECT_EQ(quorl::test::read_file(checkpoint_path()), before);
  }
  load_in_command();
  const std::string refreshed = quorl::test::read_file(checkpoint_path());
  ASSERT_NE(refreshed, before);
  EXPECT_EQ(rc::parse(refreshed).value().header.events.size(), lab_.events().size());
  { const RefreshAfterCommand idle; }
  EXPECT_EQ(quorl::test::read_file(checkpoint_path()), refreshed);
  extend(static_cast<int>(rc::kRefreshAfter) + 1);
  ASSERT_TRUE(load());
  EXPECT_EQ(rc::parse(quorl::test::read_file(checkpoint_path())).value().header.events.size(),
            lab_.events().size());
}

// A writer decodes the checkpoint while it waits for the history lock, and
// keeps that decoding only while the checkpoint's name still leads to the
// file it read. Here the file is swapped while the decoding is under way
// (the lock is taken once the decoding has begun, and the decoding goes on
// once the swap is made): replaced by a refresh's newer checkpoint, the
// load starts from that one; removed, from none; left alone, from the one
// read. Whichever it starts from, the load answers as the written load.
TEST_F(CheckpointLoad, ACheckpointSwappedWhileTheLockIsAwaitedIsNotTheOneTheLoadStartsFrom) {
  const std::string older = quorl::test::read_file(checkpoint_path());
  extend(static_cast<int>(rc::kRefreshAfter) + 1);
  ASSERT_TRUE(load());
  const std::string newer = quorl::test::read_file(checkpoint_path());
  ASSERT_NE(newer, older);
  const digest::Digest older_seal = rc::parse(older).value().seal;
  const digest::Digest newer_seal = rc::parse(newer).value().seal;
  // Puts `bytes` at the checkpoint's name as a file of its own, renamed in.
  const auto put = [&](const std::string& bytes) {
    quorl::test::write_file(checkpoint_path() + ".next", bytes, 0600);
    fs::rename(checkpoint_path() + ".next", checkpoint_path());
  };
  struct Row {
    const char* swap;
    std::function<void()> make;
    std::optional<digest::Digest> started_from;
  };
  const std::vector<Row> rows = {
      {"replaced by a newer one", [&] { put(newer); }, newer_seal},
      {"removed", [&] { fs::remove(checkpoint_path()); }, std::nullopt},
      {"left alone", [] {}, older_seal},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.swap);
    put(older);
    const repository::Repository repo = reopened();
    std::atomic<bool> begun{false}, swapped{false};
    const auto wait_for = [](const std::atomic<bool>& flag) {
      for (int i = 0; i < 10000 && !flag.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    std::optional<HistoryLock> lock;
    const auto locking = [&]() -> Result<void> {
      wait_for(begun);
      row.make();
      swapped.store(true);
      lock.emplace(QUORL_TRY(lock_repository_control_with(repo, true)));
      return ok();
    };
    const auto events_decoded = [&](const EventMap&) {
      begun.store(true);
      wait_for(swapped);
    };
    Result<WalkedNamespace> walked = walk_namespace_decoding_checkpoint(repo, std::nullopt, events_decoded, locking);
    ASSERT_TRUE(walked) << walked.error().message();
    ASSERT_TRUE(swapped.load());
    ASSERT_TRUE(lock);
    EXPECT_EQ(walked->decoded.has_value(), row.started_from.has_value());
    if (walked->decoded && row.started_from) {
      EXPECT_EQ(walked->decoded->seal, *row.started_from);
    }
    const Result<LedgerSnapshot> loaded =
        load_history_from_namespace(repo, std::move(walked->ns), std::move(walked->decoded));
    const Result<LedgerSnapshot> full = load_written_history_locked(repo);
    ASSERT_EQ(answer(loaded), answer(full));
    if (full) expect_same_snapshot(*loaded, *full);
  }
}

// A lock that cannot be taken is the load's answer, as when it is taken
// first; the decoding made meanwhile is let go.
TEST_F(CheckpointLoad, ALockThatFailsWhileTheCheckpointIsDecodedIsTheAnswer) {
  const repository::Repository repo = reopened();
  const auto refused = []() -> Result<void> { return fail(error::Error::io("lock repository history", "x", error::OsError::from_errno(EDEADLK))); };
  const Result<WalkedNamespace> walked = walk_namespace_decoding_checkpoint(repo, std::nullopt, {}, refused);
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error().message(), refused().error().message());
  const Result<LedgerSnapshot> loaded = load_history_locking(repo, refused);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), refused().error().message());
}

// A bounded walk over a checkpoint that covers more Events than its bound
// admits answers the walk's refusal without decoding the checkpoint beside
// it; a namespace within the bound is decoded after the walk, and one that
// lost Events below the bound answers as the written load.
TEST_F(CheckpointLoad, ACheckpointPastTheBoundIsDecodedOnlyOnceTheWalkAnswers) {
  const std::size_t events = lab_.events().size();
  ASSERT_GT(events, 2u);
  std::size_t decodings = 0;
  const auto counted = [&](const EventMap&) { ++decodings; };
  const Result<WalkedNamespace> refused =
      walk_namespace_decoding_checkpoint(reopened(), EventLimit{events - 1, "query_history_events"}, counted);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "QUERY_LIMIT_EXCEEDED");
  EXPECT_EQ(decodings, 0u);
  for (const std::size_t bound : {events, events + 1}) {
    decodings = 0;
    Result<WalkedNamespace> walked =
        walk_namespace_decoding_checkpoint(reopened(), EventLimit{bound, "query_history_events"}, counted);
    ASSERT_TRUE(walked) << walked.error().message();
    EXPECT_EQ(decodings, 1u);
    EXPECT_TRUE(walked->decoded.has_value());
  }
  // A covered Event's file gone: the checkpoint declares one more than the
  // bound admits and the namespace fits it; the load answers as the
  // written one.
  fs::remove(event_path(lab_.events().begin()->first));
  decodings = 0;
  Result<WalkedNamespace> short_of_one =
      walk_namespace_decoding_checkpoint(reopened(), EventLimit{events - 1, "query_history_events"}, counted);
  ASSERT_TRUE(short_of_one) << short_of_one.error().message();
  EXPECT_EQ(decodings, 1u);
  const Result<LedgerSnapshot> loaded =
      load_history_from_namespace(reopened(), std::move(short_of_one->ns), std::move(short_of_one->decoded));
  const Result<LedgerSnapshot> full = written();
  ASSERT_EQ(answer(loaded), answer(full));
  if (full) expect_same_snapshot(*loaded, *full);
}

// The refresh at the end of a command takes no lock, so it may meet the
// namespace between writes: an Event listed without its parent (here the
// parent's file is gone, as a walk that passed its shard before it was
// published would miss it) fails the start from the checkpoint, and then
// nothing is written and the written load is not taken (it would read
// every Event); the checkpoint left serves the next load as before.
TEST_F(CheckpointLoad, ARefreshAfterTheCommandThatMeetsAnUnclosedSetWritesNothing) {
  const std::vector<id::ObjectId> tail = extend(static_cast<int>(rc::kRefreshAfter) + 1);
  const std::string before = quorl::test::read_file(checkpoint_path());
  const std::string parent = event_path(tail[tail.size() / 2]);
  const std::string kept = quorl::test::read_file(parent);
  const auto mode = static_cast<mode_t>(quorl::test::mode_of(parent));
  std::optional<RefreshAfterCommand> scope(std::in_place);
  {
    const repository::Repository repo = reopened();
    const HistoryLock lock = lock_repository_control_with(repo, false).value();
    ASSERT_TRUE(load_history_locked(repo));
  }
  fs::remove(parent);
  EventReads reads(lab_.events());
  scope.reset();
  EXPECT_LE(reads.opened(), tail.size());
  EXPECT_EQ(quorl::test::read_file(checkpoint_path()), before);
  quorl::test::write_file(parent, kept, mode);
  expect_written_answer();
}

// A refresh carries the record of definitions over: an entry that no longer
// stands (its object file made anew, the same bytes under another inode)
// and is not among those checked stays as recorded, and a measure of that
// definition still reads its header, as without a record; the definitions
// the tail added are measured. Once a checked entry no longer stands, the
// next refresh measures every definition again.
TEST_F(CheckpointLoad, ARefreshCarriesTheRecordOfDefinitionsOverUnlessACheckedEntryFails) {
  const std::vector<rc::RecordedDefinition> before = rc::read_definitions(lab_.repo().control_dir);
  ASSERT_GE(before.size(), 2 * rc::kCarriedDefinitionChecks);
  const auto remake = [&](const id::ObjectId& object) {
    const std::string path = lab_.repo().objects.object_path(object);
    const std::string bytes = quorl::test::read_file(path);
    const auto mode = static_cast<mode_t>(quorl::test::mode_of(path));
    fs::remove(path);
    quorl::test::write_file(path, bytes, mode);
  };
  const auto standing = [&](const std::vector<rc::RecordedDefinition>& record) {
    std::vector<id::ObjectId> ids;
    std::vector<unix_fs::FileIdentity> identities;
    for (const rc::RecordedDefinition& entry : record) {
      ids.push_back(entry.id);
      identities.push_back(entry.identity);
    }
    return lab_.repo().objects.files_unchanged(ids, identities);
  };
  // Between two checked entries.
  const rc::RecordedDefinition unchecked = before[1];
  remake(unchecked.id);
  extend(static_cast<int>(rc::kRefreshAfter) + 1);
  ASSERT_TRUE(load());
  const std::vector<rc::RecordedDefinition> carried = rc::read_definitions(lab_.repo().control_dir);
  EXPECT_EQ(carried.size(), before.size() + rc::kRefreshAfter + 1);
  const std::vector<bool> carried_standing = standing(carried);
  for (std::size_t i = 0; i < carried.size(); ++i)
    EXPECT_EQ(carried_standing[i], carried[i].id != unchecked.id) << carried[i].id.to_string();
  EXPECT_EQ(*rc::find_definition(carried, unchecked.id), unchecked);
  const std::vector<Result<store::ObjectStore::MeasuredLength>> measured =
      measure_definitions(reopened(), {unchecked.id});
  const std::vector<Result<store::ObjectStore::MeasuredLength>> read =
      lab_.repo().objects.measure_canonical_lengths({unchecked.id});
  ASSERT_TRUE(measured[0] && read[0]);
  EXPECT_EQ(measured[0]->canonical_length, read[0]->canonical_length);
  EXPECT_EQ(measured[0]->identity, read[0]->identity);
  EXPECT_NE(measured[0]->identity, unchecked.identity);

  // The first entry is always among those checked.
  remake(carried[0].id);
  extend(static_cast<int>(rc::kRefreshAfter) + 1);
  ASSERT_TRUE(load());
  const std::vector<rc::RecordedDefinition> measured_again = rc::read_definitions(lab_.repo().control_dir);
  EXPECT_EQ(measured_again.size(), carried.size() + rc::kRefreshAfter + 1);
  for (const bool stands : standing(measured_again)) EXPECT_TRUE(stands);
}

// The record in place is read a window at a time and proved by the pass
// that finds what it lacks: an entry damaged where no sample looks (its
// length, the seal left as it was) is never carried into the new record,
// sealed anew. Every definition is measured again instead, as when a
// sample no longer stands.
TEST_F(CheckpointLoad, ARefreshNeverCarriesARecordOfDefinitionsThatItsPassDoesNotProve) {
  const std::string path = lab_.repo().control_path + "/" + std::string(rc::kDefinitionsFileName);
  const std::vector<rc::RecordedDefinition> before = rc::read_definitions(lab_.repo().control_dir);
  ASSERT_GE(before.size(), 2 * rc::kCarriedDefinitionChecks);
  // Entry 1 lies between the first two checked; its last byte is the low
  // byte of its length.
  std::string bytes = quorl::test::read_file(path);
  bytes[rc::kDefinitionsFixedLength + 2 * rc::kRecordedDefinitionLength - 1] ^= 1;
  quorl::test::write_file(path, bytes, 0600);
  ASSERT_TRUE(rc::read_definitions(lab_.repo().control_dir).empty());
  extend(static_cast<int>(rc::kRefreshAfter) + 1);
  ASSERT_TRUE(load());
  const std::vector<rc::RecordedDefinition> after = rc::read_definitions(lab_.repo().control_dir);
  ASSERT_EQ(after.size(), before.size() + rc::kRefreshAfter + 1);
  const rc::RecordedDefinition* damaged = rc::find_definition(after, before[1].id);
  ASSERT_NE(damaged, nullptr);
  EXPECT_EQ(*damaged, before[1]);
  for (const rc::RecordedDefinition& entry : before) EXPECT_EQ(*rc::find_definition(after, entry.id), entry);
}

// A refresh lays out the record of definitions from the record in place
// and the definitions its Events name: an entry for a definition no Event
// names is left out, one the record lacks is measured from its header, and
// every other is carried as it stands.
TEST_F(CheckpointLoad, ARefreshRecordsTheNamedDefinitionsFromTheRecordInPlaceAndTheirHeaders) {
  const std::vector<rc::RecordedDefinition> before = rc::read_definitions(lab_.repo().control_dir);
  ASSERT_GE(before.size(), 2 * rc::kCarriedDefinitionChecks);
  // Between the first two entries, and so never among those checked.
  rc::RecordedDefinition unnamed = before[0];
  ++unnamed.id.digest[31];
  ASSERT_LT(unnamed.id, before[1].id);
  std::vector<rc::RecordedDefinition> in_place = before;
  const rc::RecordedDefinition lacking = in_place[2];
  in_place.erase(in_place.begin() + 2);
  in_place.insert(in_place.begin() + 1, unnamed);
  ASSERT_TRUE(rc::write_definitions(lab_.repo().control_dir, rc::encode_definitions(in_place)));

  extend(static_cast<int>(rc::kRefreshAfter) + 1);
  ASSERT_TRUE(load());
  const std::vector<rc::RecordedDefinition> after = rc::read_definitions(lab_.repo().control_dir);
  EXPECT_EQ(after.size(), before.size() + rc::kRefreshAfter + 1);
  EXPECT_EQ(rc::find_definition(after, unnamed.id), nullptr);
  for (const rc::RecordedDefinition& entry : before) {
    const rc::RecordedDefinition* found = rc::find_definition(after, entry.id);
    ASSERT_NE(found, nullptr) << entry.id.to_string();
    // The lacking one measured anew: its file is the one recorded before.
    EXPECT_EQ(*found, entry) << entry.id.to_string();
  }
  EXPECT_EQ(*rc::find_definition(after, lacking.id), lacking);
}

// Every entry under `dir` with its size and modification time.
std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    entries.push_back(entry.path().string() + " " +
                      (entry.is_regular_file() ? std::to_string(entry.file_size()) : std::string("dir")) + " " +
                      std::to_string(entry.last_write_time().time_since_epoch().count()));
  std::sort(entries.begin(), entries.end());
  return entries;
}

// A history far below 256 Events: its writes keep a checkpoint (the first
// write covers every Event before it, and its own), a read that starts from it
// replays only the tail and answers as the written load, and a read writes
// nothing at all, before the first write or after one.
TEST(CheckpointLoadSmallHistory, WritesKeepACheckpointAndReadsWriteNothing) {
  HistoryLab lab;
  build_full_history(lab);
  lab.store_events();
  ASSERT_LT(lab.events().size(), rc::kRefreshAfter);
  const std::string control = lab.repo().control_path;
  const std::string checkpoint = control + "/" + std::string(rc::kFileName);
  const auto read_under_shared_lock = [&] {
    const repository::Repository repo = repository::Repository::open_root(lab.repo().root).value();
    const HistoryLock lock = lock_repository_control_with(repo, false).value();
    const Result<LedgerSnapshot> loaded = load_history_locked(repo);
    const Result<LedgerSnapshot> full = load_written_history_locked(repo);
    ASSERT_EQ(answer(loaded), answer(full));
    if (full) expect_same_snapshot(*loaded, *full);
  };
  std::vector<std::string> before = listing(control);
  read_under_shared_lock();
  EXPECT_EQ(listing(control), before);
  EXPECT_FALSE(fs::exists(checkpoint));

  const std::size_t written_before = lab.events().size();
  for (int i = 0; i < 3; ++i) {
    Session session(lab);
    ASSERT_TRUE(session.append(h::ActorRegistered{lab.actor("small" + std::to_string(i))},
                               Emit().key("small" + std::to_string(i))));
  }
  const std::optional<rc::Parsed> parsed = rc::parse(quorl::test::read_file(checkpoint));
  ASSERT_TRUE(parsed);
  EXPECT_GE(parsed->header.events.size(), written_before);
  const std::size_t covered = parsed->header.events.size();
  EXPECT_LE(lab.events().size() - covered, covered / rc::kWriterTailShare) << "a tail of at most a writer's share";
  before = listing(control);
  {
    EventReads reads(lab.events());
    read_under_shared_lock();
    // The tail, then every Event for the written load.
    EXPECT_EQ(reads.opened(), lab.events().size() - parsed->header.events.size() + lab.events().size());
  }
  EXPECT_EQ(listing(control), before);
}

// A history under a legacy cutoff, loaded from a checkpoint: the unwrapped
// Events the checkpoint covers are counted against the cutoff as the
// written load counts them, so a marker that commits to them holds, and one
// that does not fails alike.
TEST(CheckpointLoadLegacy, TheCoveredUnwrappedEventsAreCountedAgainstTheCutoff) {
  HistoryLab lab;
  lab.set_format(10);
  const HistoryLab::Basics b = lab.basics(true);
  lab.store_events();
  lab.set_format(14, {b.registration, b.creation, b.start});
  // Wrapped Events after them, enough for a checkpoint, stored one by one
  // (the legacy ones are stored already, as their format took them).
  for (int i = 0; i < 300; ++i) {
    const id::ObjectId wrapped = lab.emit(h::ChangeCreated{lab.change(b.actor)});
    ASSERT_TRUE(lab.repo().objects.put(object::Object(lab.events().at(wrapped))));
  }
  const auto reopened = [&] { return repository::Repository::open_root(lab.repo().root).value(); };
  // The first load replays every Event and writes the checkpoint.
  ASSERT_TRUE(load_history_locked(reopened()));
  ASSERT_TRUE(fs::exists(lab.repo().control_path + "/" + std::string(rc::kFileName)));
  {
    EventReads reads(lab.events());
    const Result<LedgerSnapshot> loaded = load_history_locked(reopened());
    EXPECT_EQ(reads.opened(), 0u) << "not started from the checkpoint";
    ASSERT_TRUE(loaded) << loaded.error().message();
  }
  lab.set_format(14, {b.registration, b.creation});
  const Result<LedgerSnapshot> loaded = load_history_locked(reopened());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(answer(loaded), answer(load_written_history_locked(reopened())));
}

// An inspection made on a loaded snapshot never writes the record of Blob
// frames: the load records once its replay is done and a write once its
// Event is stored, each with every frame proved so far.
TEST_F(CheckpointLoad, InspectionsAfterTheLoadRecordFramesOnlyWhenAsked) {
  const WideRun one = wide_checkpoint(lab_, "one ");
  const WideRun two = wide_checkpoint(lab_, "two ");
  Result<LedgerSnapshot> loaded = load();
  ASSERT_TRUE(loaded) << answer(loaded);
  ReplayVerificationCache& memo = loaded->verification_cache;
  ASSERT_TRUE(memo.inspect_checkpoint(lab_.repo(), one.checkpoint));
  EXPECT_FALSE(fs::exists(frames_path(lab_)));
  memo.record_proved_frames(lab_.repo());
  const std::string recorded = quorl::test::read_file(frames_path(lab_));
  EXPECT_EQ(rc::parse_blob_frames(recorded).value().size(), one.blobs.size());
  ASSERT_TRUE(memo.inspect_checkpoint(lab_.repo(), two.checkpoint));
  EXPECT_EQ(quorl::test::read_file(frames_path(lab_)), recorded);
  memo.record_proved_frames(lab_.repo());
  EXPECT_EQ(rc::read_blob_frames(lab_.repo().control_dir).size(), one.blobs.size() + two.blobs.size());

  // A write whose Event names a Checkpoint no record holds records its
  // frames once the Event is stored.
  fs::remove(frames_path(lab_));
  const WideRun three = wide_checkpoint(lab_, "three ");
  Session session(lab_);
  const h::RunId run = lab_.run(built_->open_change, built_->b.actor, three.checkpoint);
  ASSERT_TRUE(session.append(h::RunStarted{run}, Emit().key("wide three")));
  std::set<id::Digest> digests;
  for (const rc::RecordedBlobFrame& frame : rc::read_blob_frames(lab_.repo().control_dir)) digests.insert(frame.digest);
  for (const id::ObjectId& blob : three.blobs) EXPECT_TRUE(digests.contains(blob.digest));
}

TEST_F(CheckpointLoad, RecordsTheLengthEachCoveredEventsHeaderDeclares) {
  const std::string bytes = quorl::test::read_file(checkpoint_path());
  const rc::Parsed parsed = rc::parse(bytes).value();
  ASSERT_EQ(parsed.header.events.size(), lab_.events().size());
  auto covered = parsed.header.events.begin();
  for (const auto& [event_id, event] : lab_.events()) {
    EXPECT_EQ(covered->digest, event_id.digest);
    EXPECT_EQ(covered->canonical_length, lab_.repo().objects.canonical_payload_length(event_id).value());
    ++covered;
  }
}

// The body of an earlier layout that the present body `body` was, under
// the domain tag `domain` of its time: its table listing by their counts and
// first keys the chunks of the sections `keyed` lists (none for layout 7,
// the Changes, Runs, Evidence and Selections for layout 8), every other
// section's by its length alone.
std::string body_of_earlier_layout(std::string_view body, std::string_view domain, std::set<std::size_t> keyed,
                                   std::size_t kept = SIZE_MAX) {
  constexpr std::size_t kDomain = 25;
  const auto be = [&](std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | static_cast<std::uint8_t>(body[at + i]);
    return value;
  };
  const std::size_t sections = be(kDomain + 4, 4);
  kept = std::min(kept, sections);
  std::string out = std::string(domain) + std::string(body.substr(kDomain, 4));
  for (std::size_t i = 0; i < 4; ++i) out += static_cast<char>((kept >> (24 - 8 * i)) & 0xff);
  std::size_t at = kDomain + 8;
  // The bytes of the chunks of the sections left out, which end the body.
  std::uint64_t dropped = 0;
  for (std::size_t section = 0; section < sections; ++section) {
    const std::size_t chunks = be(at, 4);
    if (section < kept) out += body.substr(at, 4);
    at += 4;
    for (std::size_t k = 0; k < chunks; ++k) {
      const std::size_t from = at;
      if (section >= kept) dropped += be(at, 8);
      at += 8;
      if (quorl::test::snapshot_table_lists_keys(section))
        at += 4 + (be(at, 4) > 0 ? quorl::test::snapshot_table_key_length(section, body.substr(at + 4)).value() : 0);
      if (section < kept) out += body.substr(from, keyed.contains(section) ? at - from : 8);
    }
  }
  out += body.substr(at, body.size() - at - dropped);
  return out;
}

// A checkpoint of an earlier layout is no checkpoint: the written load
// answers and writes it again in the present layout. Layout 1 kept 80 bytes
// per covered Event (no lengths); layout 2 kept the body's sections as one
// sequence (no table of their lengths); layout 3 kept each member as one
// section (no chunks); layout 5 kept the covered Events as one list under
// the header's digest (no groups); layout 6 had no pages; layout 7 listed
// no record map's chunks by their counts and first keys, and took its body
// digest over the pages under the domain of layout 6's; layout 8 listed
// so only the Changes', Runs', Evidence's and Selections' chunks; layout 9
// kept no index of Evidence by Run; layout 10 none of the acceptances;
// layout 11 listed its Events with no directory and no IDs in ID order;
// layout 12 listed no record map's keys apart after its chunks; layout 13
// had no table of units, and its page digests were not keyed.
TEST_F(CheckpointLoad, ACheckpointOfAnEarlierLayoutIsWrittenAgain) {
  const std::string current = quorl::test::read_file(checkpoint_path());
  const rc::Parsed parsed = rc::parse(current).value();
  // `earlier` in place of the checkpoint: the written load answers, and the
  // checkpoint written in its place is the present one.
  const auto written_again = [&](const std::string& earlier) {
    fs::remove(checkpoint_path());
    quorl::test::write_file(checkpoint_path(), earlier);
    EventReads reads(lab_.events());
    expect_written_answer();
    EXPECT_EQ(reads.opened(), 2 * lab_.events().size());
    EXPECT_EQ(quorl::test::read_file(checkpoint_path()), current);
    ASSERT_TRUE(load());
    EXPECT_EQ(reads.opened(), 0u);
  };
  for (const auto& [layout, entry_length] :
       {std::pair<char, std::size_t>{1, 80}, {2, rc::kCoveredEventLength}, {3, rc::kCoveredEventLength},
        {5, rc::kCoveredEventLength}}) {
    SCOPED_TRACE(static_cast<int>(layout));
    std::string earlier = current.substr(0, rc::kFixedHeaderLength);
    earlier[11] = layout;
    for (std::size_t i = 0; i < parsed.header.events.size(); ++i)
      earlier += current.substr(rc::kHeaderLength + i * rc::kCoveredEventLength, entry_length);
    const digest::Digest sealed = digest::domain_hash("quorl:replay-checkpoint:header:v1", earlier);
    earlier += std::string(reinterpret_cast<const char*>(sealed.data()), sealed.size());
    earlier += parsed.body;
    written_again(earlier);
  }
  // Layouts 11 to 13: the present file under the earlier number, sealed
  // again.
  for (const char layout : {11, 12, 13}) {
    SCOPED_TRACE(static_cast<int>(layout));
    std::string earlier = current;
    earlier[11] = layout;
    const std::size_t sealed_at = rc::kHeaderLength - rc::kHeaderDigestLength;
    const digest::Digest sealed =
        digest::domain_hash("quorl:replay-checkpoint:header:v1", std::string_view(earlier).substr(0, sealed_at));
    earlier.replace(sealed_at, sealed.size(), std::string(reinterpret_cast<const char*>(sealed.data()), sealed.size()));
    written_again(earlier);
  }
  // Layout 6 was this one without the table of pages, its body digest over
  // every byte of the body: a whole file of it, as its writer made it.
  {
    SCOPED_TRACE(6);
    std::string earlier = current.substr(0, rc::kHeaderLength - rc::kHeaderDigestLength);
    earlier[11] = 6;
    const digest::Digest body = digest::domain_hash("quorl:replay-checkpoint:body:v1", parsed.body);
    earlier.replace(128, 32, std::string(reinterpret_cast<const char*>(body.data()), body.size()));
    const digest::Digest sealed = digest::domain_hash("quorl:replay-checkpoint:header:v1", earlier);
    earlier += std::string(reinterpret_cast<const char*>(sealed.data()), sealed.size());
    earlier += current.substr(rc::kHeaderLength, parsed.header.events.size() * rc::kCoveredEventLength);
    earlier += parsed.body;
    written_again(earlier);
  }
  for (const auto& [layout, domain, keyed, kept] :
       {std::tuple<char, std::string, std::set<std::size_t>, std::size_t>{7, "quorl:replay-snapshot:v5", {}, 26},
        {8, "quorl:replay-snapshot:v6", {3, 4, 7, 10}, 26},
        {9, "quorl:replay-snapshot:v7", {3, 4, 5, 7, 10, 17, 21}, 26},
        {10, "quorl:replay-snapshot:v8", {3, 4, 5, 7, 10, 17, 21, 26}, 27}}) {
    SCOPED_TRACE(static_cast<int>(layout));
    const std::string body = body_of_earlier_layout(parsed.body, domain, keyed, kept);
    ASSERT_LT(body.size(), parsed.body.size());
    const std::vector<digest::Digest> pages = rc::page_digests(body);
    digest::Hasher over_pages =
        digest::Hasher::with_domain(layout == 7 ? "quorl:replay-checkpoint:body:v1" : "quorl:replay-checkpoint:page-table:v1");
    std::string table;
    for (const digest::Digest& page : pages) {
      const std::string_view bytes(reinterpret_cast<const char*>(page.data()), page.size());
      over_pages.update(bytes);
      table += bytes;
    }
    const digest::Digest body_digest = over_pages.finish();
    std::string earlier = current.substr(0, rc::kHeaderLength - rc::kHeaderDigestLength);
    earlier[11] = layout;
    std::string length(8, '\0');
    for (std::size_t i = 0; i < 8; ++i) length[i] = static_cast<char>((body.size() >> (56 - 8 * i)) & 0xff);
    earlier.replace(120, 8, length);
    earlier.replace(128, 32, std::string(reinterpret_cast<const char*>(body_digest.data()), body_digest.size()));
    const digest::Digest sealed = digest::domain_hash("quorl:replay-checkpoint:header:v1", earlier);
    earlier += std::string(reinterpret_cast<const char*>(sealed.data()), sealed.size());
    earlier += current.substr(rc::kHeaderLength, parsed.header.events.size() * rc::kCoveredEventLength);
    earlier += table;
    earlier += body;
    written_again(earlier);
  }
}

// A refresh that meets a held Event whose page fails is skipped, as any
// refresh that cannot be made: nothing escapes it (a write that has stored
// its Event is never sent to run again by it) and the checkpoint stays as
// it was.
TEST_F(CheckpointLoad, ARefreshMeetingAFailingPageIsSkipped) {
  struct Failing final : HeldBytes {
    std::string read(std::uint64_t, std::uint32_t) const override { throw CheckpointPageUnproved(); }
  };
  const std::string before = quorl::test::read_file(checkpoint_path());
  const repository::Repository repo = reopened();
  LedgerSnapshot snapshot = load_written_history_locked(repo).value();
  std::vector<EventMap::PlacedEvent> placed;
  for (auto at = snapshot.events.begin(); at != snapshot.events.end(); ++at) placed.push_back({at.key(), 0, 1});
  snapshot.events = EventMap::of_placed(std::move(placed), std::make_shared<const Failing>());
  EXPECT_NO_THROW(refresh_replay_checkpoint(repo, event_namespace_with_limit(repo, std::nullopt).value(), snapshot));
  EXPECT_EQ(quorl::test::read_file(checkpoint_path()), before);
}

// A Candidate's view lists its Evidence from the index of Evidence by Run:
// a load from the checkpoint reads the one chunk of the index and the
// chunks of that Run's Evidence, not every chunk of the Evidence, and
// answers as the written load does.
TEST_F(CheckpointLoad, ACandidateViewReadsOnlyItsRunsEvidence) {
  const h::RunId busy = lab_.run(built_->open_change, built_->b.actor, built_->b.base);
  lab_.emit(h::RunStarted{busy});
  for (int i = 0; i < 600; ++i) lab_.emit(h::EvidenceAttached{lab_.evidence(built_->b.actor, busy, built_->b.base)});
  lab_.store_events();
  ASSERT_TRUE(load());
  const LedgerSnapshot replayed = written().value();
  const std::optional<CandidateView> expected = candidate_view(replayed, built_->r2).value();
  ASSERT_TRUE(expected);
  ASSERT_EQ(expected->evidence_ids.size(), 1u) << "the Evidence about its result";
  const std::size_t chunks = (replayed.evidence.size() + kSnapshotChunkEntries - 1) / kSnapshotChunkEntries;
  ASSERT_GE(chunks, 9u);
  const repository::Repository repo = reopened();
  std::optional<DecodedReplayCheckpoint> decoded = decode_replay_checkpoint(repo);
  ASSERT_TRUE(decoded);
  const LedgerSnapshot& snapshot = decoded->snapshot;
  ASSERT_EQ(snapshot.evidence.held_unread(), chunks);
  EXPECT_EQ(candidate_view(snapshot, built_->r2).value(), expected);
  // The Run's two Evidence lie in at most two chunks.
  EXPECT_GE(snapshot.evidence.held_unread(), chunks - 2);
}

// Canonical main takes each acceptance's target from its Event: a load from
// the checkpoint reads no chunk of the Selection records for it (their
// count is the table's), and it answers as the written load.
TEST_F(CheckpointLoad, CanonicalMainDecodesNoSelectionRecord) {
  id::ObjectId target = built_->r1_result;
  id::ObjectId previous = built_->selection;
  // `count` Changes more, each selected onto `main` in turn, stored.
  const auto accept_more = [&](int count, const std::string& prefix) {
    for (int i = 0; i < count; ++i) {
      const std::string name = prefix + std::to_string(i);
      const h::ChangeId change = lab_.change(built_->b.actor, name);
      lab_.emit(h::ChangeCreated{change});
      const h::RunId run = lab_.run(change, built_->b.actor, target);
      lab_.emit(h::RunStarted{run});
      const id::ObjectId result = candidate(lab_, run, target, name, false).first;
      const provenance::SelectionDecision d = decision(lab_, built_->b.actor, change, run, result, {run});
      previous = lab_.emit(select(lab_, d, result, previous));
      target = result;
    }
    lab_.store_events();
  };
  accept_more(150, "accepted ");
  ASSERT_TRUE(load());
  const LedgerSnapshot replayed = written().value();
  const CanonicalMainSnapshot expected = canonical_main_snapshot_from_history(replayed).value();
  ASSERT_EQ(expected.acceptance_checkpoints.size(), 151u);
  ASSERT_EQ(expected.acceptance_checkpoints.at(previous), target);
  const repository::Repository repo = reopened();
  std::optional<DecodedReplayCheckpoint> decoded = decode_replay_checkpoint(repo);
  ASSERT_TRUE(decoded);
  const LedgerSnapshot& snapshot = decoded->snapshot;
  const std::size_t chunks = snapshot.selections.held_undecoded();
  const std::size_t unread = snapshot.selections.held_unread();
  ASSERT_GE(chunks, 3u);
  EXPECT_EQ(canonical_main_snapshot_from_history(snapshot).value(), expected);
  EXPECT_EQ(snapshot.selections.held_undecoded(), chunks);
  EXPECT_EQ(snapshot.selections.held_unread(), unread);
  // The acceptances come from the replay's index of them, read from the
  // checkpoint, and answer as a visit of every Event does.
  EXPECT_EQ(snapshot.replay_indexes().acceptances.size(), 151u);
  EXPECT_EQ(snapshot.replay_indexes().acceptances, replayed.replay_indexes().acceptances);
  set_acceptance_index_ignored(true);
  const Result<CanonicalMainSnapshot> visited = canonical_main_snapshot_from_history(snapshot);
  const Result<CanonicalMainSnapshot> visited_written = canonical_main_snapshot_from_history(replayed);
  set_acceptance_index_ignored(false);
  EXPECT_EQ(visited.value(), expected);
  EXPECT_EQ(visited_written.value(), expected);

  // Acceptances replayed after the checkpoint go into its index beside the
  // chunks read from the file, and answer as the written load.
  accept_more(3, "after ");
  const LedgerSnapshot suffixed = load().value();
  const CanonicalMainSnapshot after = canonical_main_snapshot_from_history(written().value()).value();
  ASSERT_EQ(after.acceptance_checkpoints.size(), 154u);
  EXPECT_EQ(after.acceptance_checkpoints.at(previous), target);
  EXPECT_EQ(suffixed.replay_indexes().acceptances.size(), 154u);
  EXPECT_EQ(canonical_main_snapshot_from_history(suffixed).value(), after);
}

// The chunks of the maps the table lists by first keys are read where they
// are first reached, not at load: a chunk of the Changes, the Leases, the
// recorded mutations, the Leases by Run or the Evidence by Run damaged in
// place after the load opened the checkpoint (a byte of an entry flipped,
// its page swapped with the one before, the file cut short inside it) is
// refused there, by every reach into it and by the refresh that would copy
// it, which is skipped; the chunks read at load, and an entry of another
// chunk, answer as written.
TEST_F(CheckpointLoad, ARecordChunkDamagedAfterTheLoadIsRefusedWhereItIsFirstReached) {
  // Enough Changes (each with its recorded write) and Leases for chunks of
  // their own across several pages, the Leases all on one Run; the load
  // after them writes a checkpoint covering them.
  for (int i = 0; i < 1500; ++i) lab_.emit(h::ChangeCreated{lab_.change(built_->b.actor, "many " + std::to_string(i))});
  const h::RunId run = lab_.run(built_->open_change, built_->b.actor, built_->b.base);
  lab_.emit(h::RunStarted{run});
  for (int i = 0; i < 1500; ++i)
    lab_.emit(h::LeaseAcquired{lab_.lease(built_->b.actor, run, lease::LeaseMode::Advisory,
                                          "many/" + std::to_string(i), at(lab_.peek_time().seconds + 3600))});
  lab_.store_events();
  ASSERT_TRUE(load());
  const std::string intact = quorl::test::read_file(checkpoint_path());
  const rc::Parsed parsed = rc::parse(intact).value();
  const std::size_t body_at = intact.size() - parsed.body.size();
  const LedgerSnapshot replayed = written().value();
  ASSERT_GT(replayed.changes.size(), kSnapshotChunkEntries + 400);
  ASSERT_GT(replayed.leases.size(), kSnapshotChunkEntries + 400);
  ASSERT_GT(replayed.actor_mutations.size(), kSnapshotChunkEntries + 400);
  const auto chunks_of = [](std::size_t entries) { return (entries + kSnapshotChunkEntries - 1) / kSnapshotChunkEntries; };
  const std::vector<ActorMutations::Listed> mutations = replayed.actor_mutations.listed_in_order();
  const auto mutation_bytes = [&](std::size_t at) {
    canonical::Writer out;
    ActorMutations::put_listed(out, mutations.at(at));
    return std::move(out).take();
  };
  const auto& [middle_mutation, middle_record] = ActorMutations::entry_of(mutations.at(kSnapshotChunkEntries / 2));
  const auto& [last_mutation, last_record] = ActorMutations::entry_of(mutations.back());
  const std::vector<lease::LeaseId>& run_leases = replayed.replay_indexes().leases_by_run.at(run);
  struct Section {
    std::string name;
    // An entry of the chunk damaged, whose last byte lies in its own fields,
    // and one of the last chunk (none where the map is one chunk).
    std::string entry;
    std::string last;
    // The chunks held unread at load.
    std::size_t chunks = 0;
    std::function<std::size_t(const LedgerSnapshot&)> unread;
    // A reach into the damaged chunk, and whether one into the last
    // answers as written.
    std::function<void(const LedgerSnapshot&)> reach;
    std::function<bool(const LedgerSnapshot&)> other;
  };
  const auto middle_of = [](const auto& map) { return std::next(map.begin(), kSnapshotChunkEntries / 2); };
  const std::vector<Section> sections = {
      {"Changes", middle_of(replayed.changes)->second.change.encode_canonical(),
       replayed.changes.rbegin()->second.change.encode_canonical(), chunks_of(replayed.changes.size()),
       [](const LedgerSnapshot& s) { return s.changes.held_unread(); },
       [&](const LedgerSnapshot& s) { (void)s.changes.at(middle_of(replayed.changes)->first); },
       [&](const LedgerSnapshot& s) {
         return s.changes.at(replayed.changes.rbegin()->first) == replayed.changes.rbegin()->second;
       }},
      {"Leases", middle_of(replayed.leases)->second.lease.encode_canonical(),
       replayed.leases.rbegin()->second.lease.encode_canonical(), chunks_of(replayed.leases.size()),
       [](const LedgerSnapshot& s) { return s.leases.held_unread(); },
       [&](const LedgerSnapshot& s) { (void)s.leases.at(middle_of(replayed.leases)->first); },
       [&](const LedgerSnapshot& s) {
         return s.leases.at(replayed.leases.rbegin()->first) == replayed.leases.rbegin()->second;
       }},
      {"recorded mutations", mutation_bytes(kSnapshotChunkEntries / 2), mutation_bytes(mutations.size() - 1),
       chunks_of(mutations.size()), [](const LedgerSnapshot& s) { return s.actor_mutations.held_unread(); },
       [&](const LedgerSnapshot& s) { (void)s.actor_mutations.find(middle_mutation.first, middle_mutation.second); },
       [&](const LedgerSnapshot& s) {
         return s.actor_mutations.find(last_mutation.first, last_mutation.second) == std::optional(last_record);
       }},
      {"Leases by Run",
       [&] {
         // The Run's list: its key, its count, then its first Lease.
         canonical::Writer out;
         out.raw(run.digest());
         out.u32(static_cast<std::uint32_t>(run_leases.size()));
         out.raw(run_leases.front().digest());
         return std::move(out).take();
       }(),
       "", 1, [](const LedgerSnapshot& s) { return s.replay_indexes().leases_by_run.held_unread(); },
       [&](const LedgerSnapshot& s) { (void)s.replay_indexes().leases_by_run.find(run); }, nullptr},
      {"Evidence by Run",
       [&] {
         const std::vector<evidence::EvidenceId>& listed = replayed.replay_indexes().evidence_by_run.at(built_->r2);
         canonical::Writer out;
         out.raw(built_->r2.digest());
         out.u32(static_cast<std::uint32_t>(listed.size()));
         out.raw(listed.front().digest());
         return std::move(out).take();
       }(),
       "", 1, [](const LedgerSnapshot& s) { return s.replay_indexes().evidence_by_run.held_unread(); },
       [&](const LedgerSnapshot& s) { (void)s.replay_indexes().evidence_by_run.find(built_->r2); }, nullptr},
  };
  for (const Section& section : sections) {
    SCOPED_TRACE(section.name);
    const std::size_t entry_at = intact.find(section.entry);
    ASSERT_NE(entry_at, std::string::npos);
    ASSERT_EQ(intact.find(section.entry, entry_at + 1), std::string::npos) << "the entry is listed once";
    const std::size_t flipped = entry_at + section.entry.size() - 1;
    const std::size_t page_at = body_at + (flipped - body_at) / rc::kPageLength * rc::kPageLength;
    ASSERT_GE(page_at, body_at + rc::kPageLength);
    // The last chunk lies after the pages the damage reaches.
    if (section.other) {
      ASSERT_GE(intact.find(section.last), page_at + rc::kPageLength);
    }
    const std::vector<std::pair<std::string, std::function<std::string(std::string)>>> damages = {
        {"a byte of an entry flipped",
         [&](std::string b) {
           b[flipped] = static_cast<char>(b[flipped] ^ 0x01);
           return b;
         }},
        // The last page may be short: as much of it as there is swapped.
        {"its page swapped with the one before",
         [&](std::string b) {
           const auto length = static_cast<std::ptrdiff_t>(std::min<std::size_t>(rc::kPageLength, b.size() - page_at));
           std::swap_ranges(b.begin() + static_cast<std::ptrdiff_t>(page_at - rc::kPageLength),
                            b.begin() + static_cast<std::ptrdiff_t>(page_at - rc::kPageLength) + length,
                            b.begin() + static_cast<std::ptrdiff_t>(page_at));
           return b;
         }},
        {"the file cut short inside its page", [&](std::string b) { return b.substr(0, page_at + 9); }},
    };
    for (const auto& [name, damage] : damages) {
      SCOPED_TRACE(name);
      fs::remove(checkpoint_path());
      quorl::test::write_file(checkpoint_path(), intact);
      const repository::Repository repo = reopened();
      std::optional<DecodedReplayCheckpoint> decoded = decode_replay_checkpoint(repo);
      ASSERT_TRUE(decoded);
      const LedgerSnapshot& snapshot = decoded->snapshot;
      EXPECT_EQ(section.unread(snapshot), section.chunks);
      EXPECT_EQ(snapshot.changes.size(), replayed.changes.size());
      EXPECT_EQ(snapshot.leases.size(), replayed.leases.size());
      EXPECT_EQ(snapshot.actor_mutations.size(), replayed.actor_mutations.size());
      // Damaged in place: the descriptor the load opened sees it.
      quorl::test::write_file(checkpoint_path(), damage(intact));
      if (section.other && name != "the file cut short inside its page") {
        EXPECT_TRUE(section.other(snapshot));
      }
      for (int again = 0; again < 2; ++again) {
        EXPECT_THROW(section.reach(snapshot), CheckpointPageUnproved);
        EXPECT_THROW((void)encode_snapshot_body(snapshot), CheckpointPageUnproved);
      }
      EXPECT_TRUE(snapshot.actors == replayed.actors);
      const std::string left = quorl::test::read_file(checkpoint_path());
      EXPECT_NO_THROW(refresh_replay_checkpoint(repo, event_namespace_with_limit(repo, std::nullopt).value(), snapshot));
      EXPECT_EQ(quorl::test::read_file(checkpoint_path()), left) << "the refresh is skipped";
    }
  }
}

TEST_F(CheckpointLoad, WrittenLoadNeverReadsNorWritesTheCheckpoint) {
  fs::remove(checkpoint_path());
  EventReads reads(lab_.events());
  ASSERT_TRUE(written());
  EXPECT_EQ(reads.opened(), lab_.events().size());
  EXPECT_FALSE(fs::exists(checkpoint_path()));
  EXPECT_EQ(validate_authoritative_history(reopened()).value(), std::vector<HistoryValidationIssue>{});
  EXPECT_EQ(reads.opened(), lab_.events().size());
  EXPECT_FALSE(fs::exists(checkpoint_path()));
}

TEST_F(CheckpointLoad, IgnoredCheckpointForcesTheWrittenLoad) {
  extend(2);
  set_replay_checkpoint_ignored(true);
  EventReads reads(lab_.events());
  const std::string before = quorl::test::read_file(checkpoint_path());
  expect_written_answer();
  set_replay_checkpoint_ignored(false);
  EXPECT_EQ(reads.opened(), 2 * lab_.events().size());
  EXPECT_EQ(quorl::test::read_file(checkpoint_path()), before);
}

// Integration Runs applied cleanly and with Conflicts resolved, written by
// the keyed mutations: covered by a checkpoint, and replayed after one,
// they answer as the written load.
TEST(CheckpointLoadIntegration, CoveredAndReplayedIntegrationsAnswerAsTheWrittenLoad) {
  IntegrationRoad road;
  road.apply(road.integrate({road.one}).run.run_id);
  const IntegrationRunView clashing = road.apply(road.integrate({road.one, road.two}).run.run_id);
  road.resolve(clashing, road.alice);
  const std::size_t integrated = road.lab.events();
  // Enough Events after them that a load covers them all.
  for (int i = 0; i <= static_cast<int>(rc::kRefreshAfter); ++i) road.lab.actor("pad" + std::to_string(i));
  const std::string checkpoint = road.lab.repo().control_path + "/" + std::string(rc::kFileName);
  const std::size_t covered = rc::parse(quorl::test::read_file(checkpoint)).value().header.events.size();
  ASSERT_GT(covered, integrated);
  road.apply(road.integrate({road.three}).run.run_id);
  const HistoryLock lock = lock_repository_control_with(road.lab.repo(), false).value();
  const Result<LedgerSnapshot> full = load_written_history_locked(road.lab.repo());
  ASSERT_TRUE(full) << answer(full);
  EXPECT_GT(full->events.size(), covered);
  EXPECT_FALSE(full->integrations.empty());
  const Result<LedgerSnapshot> loaded = load_history_locked(road.lab.repo());
  ASSERT_TRUE(loaded) << answer(loaded);
  expect_same_snapshot(*loaded, *full);
}

// The file at `path` replaced by a copy of itself through a rename.
void replace_by_rename(const std::string& path) {
  fs::copy_file(path, path + ".new");
  fs::rename(path + ".new", path);
}

// The file at `path` written again with its own bytes, its mode and
// modification time put back: only its status-change time tells.
void rewrite_in_place_keeping_mtime(const std::string& path) {
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  const std::string bytes = quorl::test::read_file(path);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  quorl::test::write_file(path, bytes);
  fs::permissions(path, static_cast<fs::perms>(st.st_mode & 07777));
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Each change the checkpoint cannot prove: the load reads every Event (the
// written load) and answers as it does.
class CheckpointInvalidation;
struct Invalidation {
  std::string name;
  std::function<void(CheckpointInvalidation&)> change;
  // A change of an Event file alone, its shard's directory untouched and its
  // inode kept: what the record of shards and the inode numbers of a
  // listing may leave unseen (their damage contract), so the row is the
  // checkpoint's own proof, with every shard listed and every listed file
  // read by its status.
  bool file_alone = false;
  // By name: the bytes hold pointers, which would change ctest's test
  // names with every build.
  friend void PrintTo(const Invalidation& row, std::ostream* out) { *out << row.name; }
};

class CheckpointInvalidation : public CheckpointLoad, public testing::WithParamInterface<Invalidation> {
 public:
  using CheckpointLoad::checkpoint_path;
  using CheckpointLoad::event_path;
  using CheckpointLoad::extend;
  HistoryLab& lab() { return lab_; }
  const FullHistory& built() { return *built_; }
};

void rewrite_checkpoint(CheckpointInvalidation& t, const std::function<void(std::string&)>& edit) {
  std::string bytes = quorl::test::read_file(t.checkpoint_path());
  edit(bytes);
  fs::remove(t.checkpoint_path());
  quorl::test::write_file(t.checkpoint_path(), bytes);
}

void reseal(CheckpointInvalidation& t, const std::function<void(rc::Header&)>& edit) {
  rewrite_checkpoint(t, [&](std::string& bytes) {
    rc::Parsed parsed = rc::parse(bytes).value();
    const std::string body(parsed.body);
    edit(parsed.header);
    bytes = rc::encode_header(parsed.header) + body;
  });
}

const std::vector<Invalidation>& invalidations() {
  static const std::vector<Invalidation> cases = {
      {"covered_event_deleted",
       [](CheckpointInvalidation& t) { fs::remove(t.event_path(t.built().tag_event)); }},
      {"covered_event_replaced_by_rename",
       [](CheckpointInvalidation& t) { replace_by_rename(t.event_path(t.built().tag_event)); }},
      {"covered_event_rewritten_in_place_with_its_mtime_restored",
       [](CheckpointInvalidation& t) { rewrite_in_place_keeping_mtime(t.event_path(t.built().tag_event)); }, true},
      {"covered_event_chmod",
       [](CheckpointInvalidation& t) {
         const std::string path = t.event_path(t.built().tag_event);
         fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
       },
       true},
      {"new_event_beside_the_newest_and_earlier",
       [](CheckpointInvalidation& t) {
         // Before the newest Event, on its parents: it must sort before it.
         const id::ObjectId newest = t.lab().frontier().front();
         const history::Event& event = t.lab().events().at(newest);
         t.lab().emit(h::ActorRegistered{t.lab().actor("early")},
                      Emit().parents(event.parents()).when(at(event.timestamp().seconds - 1)));
         t.lab().store_events();
       }},
      {"new_event_with_no_parents",
       [](CheckpointInvalidation& t) {
         t.lab().emit(h::ActorRegistered{t.lab().actor("rootless")}, Emit().parents({}).when(at(1)));
         t.lab().store_events();
       }},
      {"two_concurrent_new_events",
       [](CheckpointInvalidation& t) {
         const std::vector<id::ObjectId> frontier = t.lab().frontier();
         t.lab().emit(h::ActorRegistered{t.lab().actor("left")}, Emit().parents(frontier));
         t.lab().emit(h::ActorRegistered{t.lab().actor("right")}, Emit().parents(frontier));
         t.lab().store_events();
       }},
      {"chain_after_concurrent_events",
       [](CheckpointInvalidation& t) {
         const std::vector<id::ObjectId> frontier = t.lab().frontier();
         t.lab().emit(h::ActorRegistered{t.lab().actor("left")}, Emit().parents(frontier));
         t.lab().emit(h::ActorRegistered{t.lab().actor("right")}, Emit().parents(frontier));
         t.extend(1);
       }},
      // The namespace itself refused while the checkpoint is sound: the
      // walk runs beside the checkpoint's decoding, and its failure is the
      // answer.
      {"stray_file_in_a_covered_shard",
       [](CheckpointInvalidation& t) {
         const std::string shard = fs::path(t.event_path(t.built().tag_event)).parent_path();
         quorl::test::write_file(shard + "/not-an-event", "stray");
       }},
      {"stray_shard_directory",
       [](CheckpointInvalidation& t) {
         fs::create_directory(fs::path(t.event_path(t.built().tag_event)).parent_path().parent_path() / "zz");
       }},
      {"format_migration", [](CheckpointInvalidation& t) { t.lab().set_format(13, {}); }},
      {"other_program_revision",
       [](CheckpointInvalidation& t) { reseal(t, [](rc::Header& header) { header.projection_tag[0] ^= 1; }); }},
      {"other_repository_format",
       [](CheckpointInvalidation& t) { reseal(t, [](rc::Header& header) { header.repository_format = 13; }); }},
      {"covered_identity_differs",
       [](CheckpointInvalidation& t) { reseal(t, [](rc::Header& header) { header.events[7].identity.size += 1; }); }},
      {"an_event_not_covered_by_the_body",
       [](CheckpointInvalidation& t) { reseal(t, [](rc::Header& header) { header.events.pop_back(); }); }},
      {"checkpoint_truncated",
       [](CheckpointInvalidation& t) { rewrite_checkpoint(t, [](std::string& b) { b.resize(b.size() - 1); }); }},
      {"checkpoint_body_bit_flipped",
       [](CheckpointInvalidation& t) { rewrite_checkpoint(t, [](std::string& b) { b[b.size() - 10] ^= 0x10; }); }},
      {"checkpoint_header_bit_flipped",
       [](CheckpointInvalidation& t) { rewrite_checkpoint(t, [](std::string& b) { b[200] ^= 0x01; }); }},
      // Only the header's own digest tells: every field it seals still holds.
      {"checkpoint_header_digest_bit_flipped",
       [](CheckpointInvalidation& t) {
         rewrite_checkpoint(t, [](std::string& b) { b[rc::kHeaderLength - rc::kHeaderDigestLength + 3] ^= 0x01; });
       }},
      // A group of covered Events, which the load reads for a shard it
      // lists (here every shard): only the group's digest tells.
      {"covered_group_bit_flipped",
       [](CheckpointInvalidation& t) { rewrite_checkpoint(t, [](std::string& b) { b[rc::kHeaderLength + 40] ^= 0x01; }); },
       true},
      {"checkpoint_zero_length", [](CheckpointInvalidation& t) { rewrite_checkpoint(t, [](std::string& b) { b.clear(); }); }},
      {"checkpoint_foreign",
       [](CheckpointInvalidation& t) {
         rewrite_checkpoint(t, [](std::string& b) { b = "SQLite format 3" + std::string(b.size(), '\0'); });
       }},
      {"corrupt_new_event",
       [](CheckpointInvalidation& t) {
         const std::vector<id::ObjectId> added = t.extend(2);
         quorl::test::write_file(t.event_path(added[0]), "not an object");
       }},
      {"invalid_new_event",
       [](CheckpointInvalidation& t) {
         // The same Actor registered twice.
         t.lab().emit(h::ActorRegistered{t.built().bob});
         t.lab().store_events();
       }},
      {"invalid_new_event_in_a_chain",
       [](CheckpointInvalidation& t) {
         t.extend(2);
         t.lab().emit(h::RunStarted{t.built().b.run});
         t.extend(1);
       }},
  };
  return cases;
}

TEST_P(CheckpointInvalidation, TakesTheWrittenLoadWithItsExactAnswer) {
  struct Listed {
    explicit Listed(bool on) {
      shard_record::set_ignored(on);
      set_listed_inodes_ignored(on);
    }
    ~Listed() {
      shard_record::set_ignored(false);
      set_listed_inodes_ignored(false);
    }
  } listed(GetParam().file_alone);
  GetParam().change(*this);
  const Result<LedgerSnapshot> full = written();
  const auto [loaded, opened] = load_counting_reads();
  ASSERT_EQ(answer(loaded), answer(full));
  if (full) {
    expect_same_snapshot(*loaded, *full);
    // The written load read every Event file.
    EXPECT_GE(opened, full->events.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, CheckpointInvalidation, testing::ValuesIn(invalidations()),
                         [](const testing::TestParamInfo<Invalidation>& info) { return info.param.name; });


// Damage that only a digest finds: a byte of a covered Event's bytes, and
// one of the last members in the body, each changed so that the body still
// decodes; a byte of a covered Event's canonical length in the header,
// which nothing else a load checks reads. None leaves a checkpoint to start
// from, and the load reads every Event and answers as the written load;
// the Event's, when its page is one the load does not read, is refused
// where the Event is first decoded instead.
TEST_F(CheckpointLoad, DamageOnlyADigestFindsLeavesNoCheckpointToStartFrom) {
  const std::string intact = quorl::test::read_file(checkpoint_path());
  const rc::Parsed parsed = rc::parse(intact).value();
  const std::size_t body_at = intact.size() - parsed.body.size();
  // The first byte of the body in [from, to) whose change still decodes.
  const auto decodable_change = [&](std::size_t from, std::size_t to) -> std::optional<std::size_t> {
    for (std::size_t at = from; at < to; ++at) {
      std::string body(parsed.body);
      body[at] = static_cast<char>(body[at] ^ 0x01);
      // Vouched for as the checkpoint's digest does: what decodes is what a
      // load would take, were that digest not proved.
      quorl::test::ProvedBody source(body, UINT64_MAX);
      DecodedEventIds ids;
      if (decode_snapshot_body(source, ids)) return body_at + at;
    }
    return std::nullopt;
  };
  const std::string event_bytes = lab_.events().at(lab_.frontier().front()).encode_canonical();
  const std::size_t event_at = parsed.body.find(event_bytes);
  ASSERT_NE(event_at, std::string_view::npos);
  const std::optional<std::size_t> in_event = decodable_change(event_at, event_at + event_bytes.size());
  // The replay indexes come last and are checked against the records: the
  // change is looked for in the members before them too.
  const std::optional<std::size_t> in_last_member =
      decodable_change(parsed.body.size() - std::min<std::size_t>(parsed.body.size(), 4096), parsed.body.size());
  ASSERT_TRUE(in_event && in_last_member);
  // A count in the table of groups, which the header's digest seals.
  const std::size_t in_length = rc::kFixedHeaderLength + 7;
  for (const std::size_t at : {*in_event, *in_last_member, in_length}) {
    SCOPED_TRACE("byte " + std::to_string(at));
    std::string damaged = intact;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
    fs::remove(checkpoint_path());
    quorl::test::write_file(checkpoint_path(), damaged);
    std::optional<DecodedReplayCheckpoint> decoded = decode_replay_checkpoint(reopened());
    if (at == *in_event && decoded) {
      // A page the load does not read (only Events' bytes lie in it) fails
      // where the Event is first decoded, and nothing is answered from it.
      EXPECT_THROW((void)decoded->snapshot.events.at(lab_.frontier().front()), CheckpointPageUnproved);
      continue;
    }
    EXPECT_FALSE(decoded);
    const Result<LedgerSnapshot> full = written();
    const auto [loaded, opened] = load_counting_reads();
    ASSERT_EQ(answer(loaded), answer(full));
    ASSERT_TRUE(full);
    expect_same_snapshot(*loaded, *full);
    EXPECT_GE(opened, full->events.size());
  }
}

// Each change that leaves a recorded Checkpoint unproven: the load reads
// what the record no longer proves and answers as the written load.
class RecordedAncestryInvalidation;
struct AncestryDamage {
  std::string name;
  std::function<void(RecordedAncestryInvalidation&)> change;
  // Whether only the damaged Checkpoint is read again, or the whole chain
  // (the record itself is no record).
  bool whole_chain = false;
  friend void PrintTo(const AncestryDamage& row, std::ostream* out) { *out << row.name; }
};

class RecordedAncestryInvalidation : public CheckpointLoad, public testing::WithParamInterface<AncestryDamage> {
 public:
  void SetUp() override {
    CheckpointLoad::SetUp();
    chain_ = long_run(kLongChain);
    ASSERT_TRUE(load());
    ASSERT_FALSE(rc::read_ancestry(lab_.repo().control_dir).empty());
  }
  // A Checkpoint in the middle of the chain, and its file.
  const id::ObjectId& damaged() { return chain_[chain_.size() / 2]; }
  std::string damaged_path() { return lab_.repo().objects.object_path(damaged()); }
  void rewrite_record(const std::function<void(std::string&)>& edit) {
    std::string bytes = quorl::test::read_file(ancestry_path());
    edit(bytes);
    fs::remove(ancestry_path());
    quorl::test::write_file(ancestry_path(), bytes);
  }
  using CheckpointLoad::ancestry_path;
  std::vector<id::ObjectId> chain_;
};

const std::vector<AncestryDamage>& ancestry_damages() {
  using T = RecordedAncestryInvalidation;
  static const std::vector<AncestryDamage> cases = {
      {"recorded_checkpoint_deleted", [](T& t) { fs::remove(t.damaged_path()); }},
      {"recorded_checkpoint_replaced_by_rename", [](T& t) { replace_by_rename(t.damaged_path()); }},
      {"recorded_checkpoint_rewritten_in_place_with_its_mtime_restored",
       [](T& t) { rewrite_in_place_keeping_mtime(t.damaged_path()); }},
      {"recorded_checkpoint_corrupted",
       [](T& t) {
         std::string bytes = quorl::test::read_file(t.damaged_path());
         bytes[bytes.size() - 1] ^= 0x01;
         fs::permissions(t.damaged_path(), fs::perms::owner_read | fs::perms::owner_write);
         quorl::test::write_file(t.damaged_path(), bytes);
       }},
      {"recorded_checkpoint_chmod",
       [](T& t) {
         fs::permissions(t.damaged_path(), fs::perms::owner_read | fs::perms::group_read);
       }},
      {"record_bit_flipped", [](T& t) { t.rewrite_record([](std::string& b) { b[40] ^= 0x01; }); }, true},
      {"record_truncated", [](T& t) { t.rewrite_record([](std::string& b) { b.resize(b.size() - 1); }); }, true},
      {"record_zero_length", [](T& t) { t.rewrite_record([](std::string& b) { b.clear(); }); }, true},
      {"record_foreign",
       [](T& t) { t.rewrite_record([](std::string& b) { b = "QZRPDEFS" + b.substr(8); }); }, true},
      {"record_a_symbolic_link",
       [](T& t) {
         fs::remove(t.ancestry_path());
         fs::create_symlink("replay-checkpoint", t.ancestry_path());
       },
       true},
  };
  return cases;
}

TEST_P(RecordedAncestryInvalidation, ReadsWhatItNoLongerProvesAndAnswersAsTheWrittenLoad) {
  GetParam().change(*this);
  const std::vector<id::ObjectId> reread = GetParam().whole_chain ? inner(chain_) : std::vector{damaged()};
  const Result<LedgerSnapshot> full = written();
  std::size_t opened = 0;
  Result<LedgerSnapshot> loaded = fail(error::Error::invalid_history(std::nullopt, "not loaded"));
  {
    EventReads reads(reread);
    loaded = load();
    opened = reads.opened();
  }
  ASSERT_EQ(answer(loaded), answer(full));
  if (full) expect_same_snapshot(*loaded, *full);
  EXPECT_GE(opened, reread.size());
}

INSTANTIATE_TEST_SUITE_P(Rows, RecordedAncestryInvalidation, testing::ValuesIn(ancestry_damages()),
                         [](const testing::TestParamInfo<AncestryDamage>& info) { return info.param.name; });

// A start from the checkpoint inspects the tail's Checkpoint knowing its
// regular files' Blobs by their status: it reads their headers, not their
// bytes, and records their frames; the next load, in a repository opened
// afresh, proves each by one statx and opens none. The link's Blob is read
// every time. The written load reads every Blob whole, and answers the same.
TEST_F(CheckpointLoad, ATailsCheckpointIsProvedByStatusAndItsFramesRecorded) {
  const WideRun wide = wide_run(lab_, *built_);
  {
    EventReads reads(wide.blobs);
    ASSERT_TRUE(load());
    EXPECT_EQ(reads.opened(), wide.blobs.size()) << "each header is read once";
  }
  const std::vector<rc::RecordedBlobFrame> recorded = rc::read_blob_frames(lab_.repo().control_dir);
  std::set<id::Digest> digests;
  for (const rc::RecordedBlobFrame& frame : recorded) {
    digests.insert(frame.digest);
    const id::ObjectId blob_id{id::ObjectKind::Blob, frame.digest};
    EXPECT_EQ(frame.frame_length, fs::file_size(event_path(blob_id)));
    EXPECT_EQ(frame.canonical_length, lab_.repo().objects.canonical_payload_length(blob_id).value());
  }
  for (const id::ObjectId& blob : wide.blobs) EXPECT_TRUE(digests.contains(blob.digest));
  EXPECT_FALSE(digests.contains(wide.link.digest)) << "a link's Blob is read, not proved";
  EXPECT_EQ(quorl::test::mode_of(frames_path(lab_)), 0600);
  {
    EventReads reads(wide.blobs);
    const Result<LedgerSnapshot> again = load();
    ASSERT_TRUE(again) << answer(again);
    EXPECT_EQ(reads.opened(), 0u);
  }
  {
    EventReads reads(wide.blobs);
    expect_written_answer();
    EXPECT_GE(reads.opened(), wide.blobs.size()) << "the written load reads each Blob";
  }
  // With the proof switched off, a start from the checkpoint reads every
  // Blob whole, takes no record and writes none.
  fs::remove(frames_path(lab_));
  {
    quorl::test::WithoutStatusProof off;
    EventReads reads(wide.blobs);
    expect_written_answer();
    EXPECT_GE(reads.opened(), 2 * wide.blobs.size()) << "both loads read each Blob";
    EXPECT_FALSE(fs::exists(frames_path(lab_)));
  }
}

// A record that cannot be proved whole, or whose frames are not the files'
// sizes, proves nothing: each Blob is proved by its header again, and the
// load answers as the written load.
TEST_F(CheckpointLoad, ARecordOfFramesItCannotProveIsIgnored) {
  const WideRun wide = wide_run(lab_, *built_);
  ASSERT_TRUE(load());
  const std::string intact = quorl::test::read_file(frames_path(lab_));
  std::vector<rc::RecordedBlobFrame> off_by_one = rc::parse_blob_frames(intact).value();
  for (rc::RecordedBlobFrame& frame : off_by_one) ++frame.frame_length;
  std::string flipped = intact;
  flipped[rc::kBlobFramesFixedLength + 40] ^= 0x01;
  const std::vector<std::pair<std::string, std::string>> damages = {
      {"flipped byte", flipped},
      {"truncated", intact.substr(0, intact.size() - 1)},
      {"frames one byte long", rc::encode_blob_frames(off_by_one)},
      {"empty file", ""},
  };
  for (const auto& [name, bytes] : damages) {
    SCOPED_TRACE(name);
    fs::remove(frames_path(lab_));
    quorl::test::write_file(frames_path(lab_), bytes, 0600);
    EventReads reads(wide.blobs);
    const Result<LedgerSnapshot> loaded = load();
    ASSERT_TRUE(loaded) << answer(loaded);
    EXPECT_EQ(reads.opened(), wide.blobs.size());
    const Result<LedgerSnapshot> full = written();
    ASSERT_TRUE(full);
    expect_same_snapshot(*loaded, *full);
  }
}

// Damage to a Blob of the tail's Checkpoint that its file's status shows
// (gone, truncated, grown, a Tree's frame in its place) fails the load
// exactly as the written load, with the record of frames or without it; a
// change of its bytes that keeps its size is the damage contract's: the
// load that starts from the checkpoint may pass, the written load (fsck,
// index rebuild) finds it.
TEST_F(CheckpointLoad, ADamagedBlobOfTheTailFailsAsTheWrittenLoadUnlessItsSizeIsKept) {
  const WideRun wide = wide_run(lab_, *built_);
  ASSERT_TRUE(load());
  ASSERT_TRUE(fs::exists(frames_path(lab_)));
  const std::string recorded = quorl::test::read_file(frames_path(lab_));
  const std::string path = event_path(wide.blobs[7]);
  const std::string original = quorl::test::read_file(path);
  const std::string tree_frame = quorl::test::read_file(event_path(lab_.tree({{"g", wide.blobs[0]}})));
  const auto rewrite = [](const std::string& at, const std::string& bytes) {
    fs::remove(at);
    quorl::test::write_file(at, bytes, 0600);
  };
  struct Damage {
    const char* name;
    std::function<void()> apply;
  };
  const std::vector<Damage> shown = {
      {"missing", [&] { fs::remove(path); }},
      {"truncated", [&] { rewrite(path, original.substr(0, original.size() - 5)); }},
      {"grown", [&] { rewrite(path, original + "x"); }},
      {"header only", [&] { rewrite(path, original.substr(0, 32)); }},
      {"a Tree's frame", [&] { rewrite(path, tree_frame); }},
  };
  for (const bool with_record : {true, false}) {
    for (const Damage& damage : shown) {
      SCOPED_TRACE(std::string(damage.name) + (with_record ? " with the record" : " without it"));
      if (with_record)
        rewrite(frames_path(lab_), recorded);
      else
        fs::remove(frames_path(lab_));
      damage.apply();
      const Result<LedgerSnapshot> full = written();
      ASSERT_FALSE(full);
      EXPECT_EQ(answer(load()), answer(full));
      rewrite(path, original);
    }
  }
  std::string same_size = original;
  same_size[same_size.size() - 40] ^= 0x01;
  rewrite(path, same_size);
  rewrite(frames_path(lab_), recorded);
  EXPECT_TRUE(load()) << "the proof by status spared the read";
  EXPECT_FALSE(written());
  {
    quorl::test::WithoutStatusProof off;
    EXPECT_FALSE(load());
  }
  rewrite(path, original);
  expect_written_answer();
}


// A refresh stopped or cut at every write step: the next load answers as
// the written load, and a later load still refreshes.
class CheckpointRefreshCrash : public CheckpointLoad, public testing::WithParamInterface<fault::Crash> {};

TEST_P(CheckpointRefreshCrash, NextLoadAnswersAsTheWrittenLoad) {
  const fault::Crash crash = GetParam();
  fault::DisarmOnExit disarm;
  extend(static_cast<int>(rc::kRefreshAfter) + 1);
  const std::string stale = quorl::test::read_file(checkpoint_path());
  const std::string control = lab_.repo().control_path;
  const auto restore_stale = [&] {
    fs::remove(checkpoint_path());
    quorl::test::write_file(checkpoint_path(), stale, 0600);
  };
  restore_stale();
  // The refresh made under the load's lock, and the one left for the end
  // of its command (made after the lock went, by a load of its own).
  for (const bool after_command : {false, true}) {
    SCOPED_TRACE(after_command ? "after the command" : "under the lock");
    bool completed = false;
    for (std::uint64_t n = 1; !completed && n < 64; ++n) {
      SCOPED_TRACE(std::string(fault::to_string(crash)) + " at step " + std::to_string(n));
      const fault::ChildEnd end = fault::run_crashed_at(crash, {control}, fault::Op::Any, n, [&] {
        std::optional<RefreshAfterCommand> scope;
        if (after_command) scope.emplace();
        load_under_shared_lock_or_exit();
      });
      ASSERT_NE(end, fault::ChildEnd::Other);
      completed = end == fault::ChildEnd::Completed;
      // Whatever the crash left, the checkpoint is a whole file of one load or
      // the other, or none, and the load answers as the written load.
      if (const std::optional<std::string> left = rc::read_file(lab_.repo().control_dir); left && !left->empty()) {
        const std::optional<rc::Parsed> parsed = rc::parse(*left);
        if (*left != stale) {
          ASSERT_TRUE(parsed);
          EXPECT_EQ(rc::body_digest(parsed->body), parsed->header.body_digest);
          if (completed && crash == fault::Crash::ProcessStop) {
            EXPECT_EQ(parsed->header.events.size(), lab_.events().size());
          }
        }
      }
      expect_written_answer();
      restore_stale();
    }
    EXPECT_TRUE(completed);
  }
  // Staging the crashes left is reclaimed by the next refresh.
  ASSERT_TRUE(load());
  std::size_t staging = 0;
  for (const auto& entry : fs::directory_iterator(control + "/tmp"))
    if (entry.path().filename().string().starts_with(rc::kStagingPrefix)) ++staging;
  EXPECT_EQ(staging, 0u);
}

// A write that refreshes the checkpoint, stopped or cut at every write
// step: whatever is left, the next load answers as the written load, and an
// acknowledged Event is kept. First with a tail just past a write's share of
// the covered Events, refreshed once the Event is stored (the cut between
// the Event's store and the checkpoint's rename among the steps), then with
// one past the loads' bound, refreshed by the write's load before its Event
// is stored.
TEST_P(CheckpointRefreshCrash, WriteAfterRefreshAnswersAsTheWrittenLoad) {
  const fault::Crash crash = GetParam();
  fault::DisarmOnExit disarm;
  const std::size_t covered = rc::parse(quorl::test::read_file(checkpoint_path())).value().header.events.size();
  const std::string control = lab_.repo().control_path;
  // The third round's write, on a history past the size whose writes
  // refresh, is made in a command whose load leaves its refresh to the end
  // of the command: made after the Event is stored and the lock let go, it
  // covers that Event too.
  const std::size_t tails[] = {covered / rc::kWriterTailShare + 1, rc::kRefreshAfter + 1, rc::kRefreshAfter + 1};
  for (std::size_t round = 0; round < std::size(tails); ++round) {
    const bool after_command = round == 2;
    SCOPED_TRACE("tail of " + std::to_string(tails[round]) + (after_command ? ", refreshed after the command" : ""));
    if (after_command) {
      // The Events the children of the rounds before stored, so that the
      // extension continues the history instead of forking it, and the
      // write's load starts from the checkpoint.
      const Result<LedgerSnapshot> stored = written();
      ASSERT_TRUE(stored);
      for (const auto& [event_id, event] : stored->events) lab_.events().emplace(event_id, event);
      // Past the size whose writes refresh the checkpoint themselves once
      // their Event is stored, with a checkpoint of all of it: only the
      // refresh at the end of the command can cover the write's Event.
      const std::size_t largest = rc::kRefreshAfter * rc::kWriterTailShare;
      if (lab_.events().size() <= largest) extend(static_cast<int>(largest + 1 - lab_.events().size()));
      ASSERT_TRUE(load());
    }
    extend(static_cast<int>(tails[round]));
    // Each write starts from the checkpoint before the extension.
    const std::string stale = quorl::test::read_file(checkpoint_path());
    bool completed = false;
    for (std::uint64_t n = 1; !completed && n < 96; ++n) {
      SCOPED_TRACE(std::string(fault::to_string(crash)) + " at step " + std::to_string(n));
      fs::remove(checkpoint_path());
      quorl::test::write_file(checkpoint_path(), stale, 0600);
      const std::string name = "crash" + std::to_string(round) + "-" + std::to_string(n);
      const fault::ChildEnd end = fault::run_crashed_at(crash, {control}, fault::Op::Any, n, [&] {
        // Later than any Event an earlier crash kept.
        const history::Timestamp when = at(lab_.peek_time().seconds + static_cast<std::int64_t>(n));
        std::optional<RefreshAfterCommand> scope;
        if (after_command) scope.emplace();
        Session session(lab_);
        auto appended = session.append(h::ActorRegistered{lab_.actor(name)}, Emit().when(when).key(name));
        if (!appended) {
          std::fprintf(stderr, "%s\n", appended.error().message().c_str());
          _exit(3);
        }
      });
      ASSERT_NE(end, fault::ChildEnd::Other);
      completed = end == fault::ChildEnd::Completed;
      if (completed) {
        // The acknowledged Event is on disk, whatever the cut; the refresh
        // after the store covered it too, the load's every Event before it.
        const Result<LedgerSnapshot> full = written();
        ASSERT_TRUE(full);
        bool registered = false;
        for (const auto& [actor_id, record] : full->actors) registered |= record.actor.name() == name;
        EXPECT_TRUE(registered);
        // A power cut may take back the rename of a derived file, never flushed.
        if (crash == fault::Crash::ProcessStop) {
          const std::size_t refreshed_before_store = round == 1 ? 1 : 0;
          EXPECT_EQ(rc::parse(quorl::test::read_file(checkpoint_path())).value().header.events.size() +
                        refreshed_before_store,
                    full->events.size());
        }
      }
      expect_written_answer();
    }
    EXPECT_TRUE(completed);
  }
}

// A load that writes the ancestry record, stopped or cut at every write
// step: whatever is left is the record whole or none, the next load
// answers as the written load, and a later load still records.
TEST_P(CheckpointRefreshCrash, AncestryRecordNextLoadAnswersAsTheWrittenLoad) {
  const fault::Crash crash = GetParam();
  fault::DisarmOnExit disarm;
  const std::vector<id::ObjectId> chain = long_run(kLongChain);
  const std::string control = lab_.repo().control_path;
  bool completed = false;
  for (std::uint64_t n = 1; !completed && n < 64; ++n) {
    SCOPED_TRACE(std::string(fault::to_string(crash)) + " at step " + std::to_string(n));
    fs::remove(ancestry_path());
    const fault::ChildEnd end =
        fault::run_crashed_at(crash, {control}, fault::Op::Any, n, [&] { load_under_shared_lock_or_exit(); });
    ASSERT_NE(end, fault::ChildEnd::Other);
    completed = end == fault::ChildEnd::Completed;
    if (fs::exists(ancestry_path())) {
      EXPECT_FALSE(rc::read_ancestry(lab_.repo().control_dir).empty());
    }
    expect_written_answer();
  }
  EXPECT_TRUE(completed);
  EventReads reads(inner(chain));
  ASSERT_TRUE(load());
  EXPECT_EQ(reads.opened(), 0u);
  for (const auto& entry : fs::directory_iterator(control + "/tmp"))
    EXPECT_FALSE(entry.path().filename().string().starts_with(rc::kAncestryStagingPrefix)) << entry.path();
}

// A load that records the frames it proved, stopped or cut at every write
// step: whatever is left is the record whole or none, the next load
// answers as the written load, and a later load still records.
TEST_P(CheckpointRefreshCrash, BlobFramesRecordNextLoadAnswersAsTheWrittenLoad) {
  const fault::Crash crash = GetParam();
  fault::DisarmOnExit disarm;
  const WideRun wide = wide_run(lab_, *built_);
  const std::string control = lab_.repo().control_path;
  bool completed = false;
  for (std::uint64_t n = 1; !completed && n < 64; ++n) {
    SCOPED_TRACE(std::string(fault::to_string(crash)) + " at step " + std::to_string(n));
    fs::remove(frames_path(lab_));
    const fault::ChildEnd end =
        fault::run_crashed_at(crash, {control}, fault::Op::Any, n, [&] { load_under_shared_lock_or_exit(); });
    ASSERT_NE(end, fault::ChildEnd::Other);
    completed = end == fault::ChildEnd::Completed;
    if (fs::exists(frames_path(lab_))) {
      EXPECT_EQ(rc::read_blob_frames(lab_.repo().control_dir).size(), wide.blobs.size());
    }
    expect_written_answer();
  }
  EXPECT_TRUE(completed);
  ASSERT_TRUE(load());
  EventReads reads(wide.blobs);
  ASSERT_TRUE(load());
  EXPECT_EQ(reads.opened(), 0u);
  for (const auto& entry : fs::directory_iterator(control + "/tmp"))
    EXPECT_FALSE(entry.path().filename().string().starts_with(rc::kBlobFramesStagingPrefix)) << entry.path();
}

INSTANTIATE_TEST_SUITE_P(Modes, CheckpointRefreshCrash,
                         testing::Values(fault::Crash::ProcessStop, fault::Crash::PowerCut),
                         [](const testing::TestParamInfo<fault::Crash>& info) {
                           return std::string(fault::to_string(info.param));
                         });

// A write to a history of a few Events refreshes the checkpoint once its
// Event is stored (the history is too small for any tail to wait), stopped
// or cut at every write step, those after the Event's store among them:
// whatever is left, the next load answers as the written load, and once a
// write completes the checkpoint covers every Event, its own too.
class SmallHistoryRefreshCrash : public testing::TestWithParam<fault::Crash> {};

TEST_P(SmallHistoryRefreshCrash, TheRefreshAfterAWriteLeavesWhatTheWrittenLoadAnswers) {
  const fault::Crash crash = GetParam();
  fault::DisarmOnExit disarm;
  HistoryLab lab;
  for (int i = 0; i < 4; ++i) lab.emit(h::ActorRegistered{lab.actor("few" + std::to_string(i))});
  lab.store_events();
  const std::string control = lab.repo().control_path;
  const std::string checkpoint = control + "/" + std::string(rc::kFileName);
  const auto reopened = [&] { return repository::Repository::open_root(lab.repo().root).value(); };
  const auto expect_written_answer = [&] {
    const Result<LedgerSnapshot> full = load_written_history_locked(reopened());
    const Result<LedgerSnapshot> loaded = load_history_locked(reopened());
    ASSERT_EQ(answer(loaded), answer(full));
    if (full) expect_same_snapshot(*loaded, *full);
  };
  // A checkpoint of every Event, so that the write's load has no tail.
  {
    const repository::Repository repo = reopened();
    refresh_replay_checkpoint(repo, event_namespace_with_limit(repo, std::nullopt).value(),
                              load_written_history_locked(repo).value());
  }
  const std::string stale = quorl::test::read_file(checkpoint);
  bool completed = false;
  for (std::uint64_t n = 1; !completed && n < 128; ++n) {
    SCOPED_TRACE(std::string(fault::to_string(crash)) + " at step " + std::to_string(n));
    fs::remove(checkpoint);
    quorl::test::write_file(checkpoint, stale, 0600);
    const std::string name = "crash" + std::to_string(n);
    const fault::ChildEnd end = fault::run_crashed_at(crash, {control}, fault::Op::Any, n, [&] {
      const history::Timestamp when = at(lab.peek_time().seconds + static_cast<std::int64_t>(n));
      Session session(lab);
      if (!session.append(h::ActorRegistered{lab.actor(name)}, Emit().when(when).key(name))) _exit(3);
    });
    ASSERT_NE(end, fault::ChildEnd::Other);
    completed = end == fault::ChildEnd::Completed;
    if (completed) {
      const Result<LedgerSnapshot> full = load_written_history_locked(reopened());
      ASSERT_TRUE(full);
      // A power cut may take back the rename of a derived file, never flushed.
      if (crash == fault::Crash::ProcessStop) {
        EXPECT_EQ(rc::parse(quorl::test::read_file(checkpoint)).value().header.events.size(), full->events.size());
      }
    }
    expect_written_answer();
  }
  EXPECT_TRUE(completed);
}

INSTANTIATE_TEST_SUITE_P(Modes, SmallHistoryRefreshCrash,
                         testing::Values(fault::Crash::ProcessStop, fault::Crash::PowerCut),
                         [](const testing::TestParamInfo<fault::Crash>& info) {
                           return std::string(fault::to_string(info.param));
                         });

// Twenty processes load at once under the shared lock, each refreshing the
// checkpoint: one whole checkpoint is left, and it answers as the written
// load.
TEST_F(CheckpointLoad, ReadersRacingToRefreshLeaveOneWholeCheckpoint) {
  extend(static_cast<int>(rc::kRefreshAfter) + 1);
  const std::string stale = quorl::test::read_file(checkpoint_path());
  load_in_twenty_readers();
  const std::string left = quorl::test::read_file(checkpoint_path());
  ASSERT_NE(left, stale);
  const std::optional<rc::Parsed> parsed = rc::parse(left);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(rc::body_digest(parsed->body), parsed->header.body_digest);
  EXPECT_EQ(parsed->header.events.size(), lab_.events().size());
  for (const auto& entry : fs::directory_iterator(lab_.repo().control_path + "/tmp"))
    EXPECT_FALSE(entry.path().filename().string().starts_with(rc::kStagingPrefix)) << entry.path();
  EventReads reads(lab_.events());
  ASSERT_TRUE(load());
  EXPECT_EQ(reads.opened(), 0u);
  expect_written_answer();
}

// Twenty processes walk the same long ancestry at once under the shared
// lock, each writing its record: one whole record is left, and the next
// load reads none of the Checkpoints it holds.
TEST_F(CheckpointLoad, ReadersRacingToRecordLeaveOneWholeRecord) {
  const std::vector<id::ObjectId> chain = long_run(kLongChain);
  load_in_twenty_readers();
  EXPECT_EQ(rc::read_ancestry(lab_.repo().control_dir).size(), chain.size());
  for (const auto& entry : fs::directory_iterator(lab_.repo().control_path + "/tmp"))
    EXPECT_FALSE(entry.path().filename().string().starts_with(rc::kAncestryStagingPrefix)) << entry.path();
  EventReads reads(inner(chain));
  ASSERT_TRUE(load());
  EXPECT_EQ(reads.opened(), 0u);
  expect_written_answer();
}

}  // namespace checkpoint_load_test
}  // namespace
}  // namespace quorl::ledger::test
