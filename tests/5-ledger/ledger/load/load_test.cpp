// The Event namespace, the checks that it stayed in place, and the load of
// history through it: stray and misnamed entries are refused, directories
// swapped between enumeration and the end of the load are noticed, records
// read ahead hide no damage (in a whole load or at a cut), Checkpoints
// inspected ahead read what they share once, and the legacy Event cutoff of
// the format marker is held to.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "base/process_memory.hpp"
#include "base/thread_pool.hpp"
#include "checkpoint/source/capture.hpp"
#include "support/fault.hpp"
#include "ledger/full_history.hpp"
#include "ledger/history_lab.hpp"
#include "ledger/load/load.hpp"
#include "ledger/load/shard_record.hpp"
#include "ledger/replay/replay.hpp"
#include "unix_fs/fault.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::ledger::test {
namespace {
namespace load_test {

namespace fs = std::filesystem;
namespace fault = unix_fs::fault;
namespace h = quorl::history;
using repository::test_support::write_file;

// A lab with a short valid history stored as objects.
struct Stored {
  HistoryLab lab;
  HistoryLab::Basics basics = lab.basics();
  Stored() { lab.store_events(); }

  std::string event_dir() const { return lab.repo().objects.objects_path() + "/event"; }
  std::string b3() const { return event_dir() + "/v1/b3"; }
  // The shard directory of the registration Event, and its file.
  std::string shard() const { return b3() + "/" + id::encode_hex(basics.registration.digest).substr(0, 2); }
  std::string file() const { return lab.repo().objects.object_path(basics.registration); }
};

std::string outcome(const Result<LedgerSnapshot>& r) {
  if (r) return "ok";
  return r.error().message();
}

std::string history_error(std::string reason) { return "invalid authoritative history: " + std::move(reason); }

// `count` Actors, each registered by an Event of its own with no parents:
// enough records for a load to read them ahead.
std::vector<history::ActorId> register_actors(HistoryLab& lab, int count) {
  std::vector<history::ActorId> actors;
  for (int i = 0; i < count; ++i) {
    actors.push_back(lab.actor("a" + std::to_string(i)));
    lab.emit(h::ActorRegistered{actors.back()}, Emit().parents({}));
  }
  return actors;
}

// The written algorithm: every Event read, then the replay reads every
// record and inspects every Checkpoint itself.
Result<LedgerSnapshot> without_read_ahead(const repository::Repository& repo) {
  EventObjectNamespace ns = QUORL_TRY(event_namespace_with_limit(repo, std::nullopt));
  EventMap events = QUORL_TRY(read_namespace_events(repo, ns));
  return replay_events(repo, std::move(events), nullptr);
}

// One row of a damage table: what it does to the history a test built.
template <class Built>
struct DamageCase {
  std::string name;
  std::function<void(HistoryLab&, const Built&)> damage;
};

void corrupt(HistoryLab& lab, const id::ObjectId& id) { write_file(lab.repo().objects.object_path(id), "x"); }

// A snapshot replayed with what was read or proved before is the one
// replayed alone: the same outcome and, when intact, the same records.
void expect_same_replay(const Result<LedgerSnapshot>& ahead, const Result<LedgerSnapshot>& alone) {
  ASSERT_EQ(outcome(ahead), outcome(alone));
  if (!alone) return;
  EXPECT_EQ(ahead->order, alone->order);
  EXPECT_EQ(ahead->frontier, alone->frontier);
  EXPECT_EQ(ahead->actors, alone->actors);
  EXPECT_EQ(ahead->changes, alone->changes);
  EXPECT_EQ(ahead->runs, alone->runs);
  EXPECT_EQ(ahead->leases, alone->leases);
  EXPECT_EQ(ahead->intent_reservations, alone->intent_reservations);
  EXPECT_EQ(ahead->evidence, alone->evidence);
  EXPECT_EQ(ahead->rationales, alone->rationales);
  EXPECT_EQ(ahead->context_manifests, alone->context_manifests);
  EXPECT_EQ(ahead->selections, alone->selections);
  EXPECT_EQ(ahead->relations, alone->relations);
  EXPECT_EQ(ahead->tags, alone->tags);
  EXPECT_EQ(ahead->canonical_main, alone->canonical_main);
  EXPECT_EQ(ahead->event_set_fingerprint(), alone->event_set_fingerprint());
}

// The load, which reads ahead, answers as the written algorithm does, each
// in a freshly opened repository; only an intact history loads.
void expect_read_ahead_hides_no_damage(const HistoryLab& lab, bool intact) {
  const auto reading_ahead = repository::Repository::open_root(lab.repo().root).value();
  const auto reading_none = repository::Repository::open_root(lab.repo().root).value();
  const Result<LedgerSnapshot> alone = without_read_ahead(reading_none);
  EXPECT_EQ(outcome(alone) == "ok", intact) << outcome(alone);
  expect_same_replay(load_history_locked(reading_ahead), alone);
}

// Each damage of `cases` made to a history built afresh, then loaded on one
// thread and on several: the load hides none of it.
template <class Built>
void expect_read_ahead_hides_no_damage(const std::function<Built(HistoryLab&)>& build,
                                       const std::vector<DamageCase<Built>>& cases) {
  for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
    thread_pool::ScopedThreadCount pool(threads);
    for (const DamageCase<Built>& c : cases) {
      SCOPED_TRACE(c.name + " on " + std::to_string(threads) + " threads");
      HistoryLab lab;
      const Built b = build(lab);
      c.damage(lab, b);
      expect_read_ahead_hides_no_damage(lab, c.name == "nothing");
    }
  }
}

TEST(EventNamespace, RefusesWhatHistoryNeverHolds) {
  struct Case {
    std::string name;
    std::function<void(Stored&)> damage;
    std::function<std::string(Stored&)> expected;
  };
  auto fixed = [](std::string text) { return [text](Stored&) { return text; }; };
  const std::string hex62(62, 'a');
  const std::vector<Case> cases = {
      {"nothing wrong", [](Stored&) {}, fixed("ok")},
      {"a second entry in event", [](Stored& s) { write_file(s.event_dir() + "/x", ""); },
       fixed(history_error("Event schema namespace must contain only `v1`"))},
      {"event holding v2 only",
       [](Stored& s) { fs::rename(s.event_dir() + "/v1", s.event_dir() + "/v2"); },
       fixed(history_error("Event schema namespace must contain only `v1`"))},
      {"a second entry in v1", [](Stored& s) { fs::create_directory(s.event_dir() + "/v1/b4"); },
       fixed(history_error("Event hash namespace must contain only `b3`"))},
      {"upper-case shard", [](Stored& s) { fs::create_directory(s.b3() + "/AB"); },
       fixed(history_error("invalid Event shard name `AB`"))},
      {"one-digit shard", [](Stored& s) { fs::create_directory(s.b3() + "/a"); },
       fixed(history_error("invalid Event shard name `a`"))},
      {"three-digit shard", [](Stored& s) { fs::create_directory(s.b3() + "/abc"); },
       fixed(history_error("invalid Event shard name `abc`"))},
      {"257 fanout entries",
       [](Stored& s) {
         for (int i = 0; i < 257; ++i) {
           char name[3];
           std::snprintf(name, sizeof name, "%02x", i % 256);
           fs::create_directories(s.b3() + "/" + (i < 256 ? std::string(name) : std::string("zz")));
         }
       },
       fixed(history_error("Event hash namespace has more than 256 fanout entries"))},
      {"upper-case file name", [&hex62](Stored& s) { write_file(s.shard() + "/" + hex62.substr(1) + "A", ""); },
       [&hex62](Stored&) { return history_error("invalid Event object filename `" + hex62.substr(1) + "A`"); }},
      {"61 digits", [&hex62](Stored& s) { write_file(s.shard() + "/" + hex62.substr(1), ""); },
       [&hex62](Stored&) { return history_error("invalid Event object filename `" + hex62.substr(1) + "`"); }},
      {"63 digits", [&hex62](Stored& s) { write_file(s.shard() + "/" + hex62 + "a", ""); },
       [&hex62](Stored&) { return history_error("invalid Event object filename `" + hex62 + "a`"); }},
      {"a staging name", [](Stored& s) { write_file(s.shard() + "/.object-1-00", ""); },
       fixed(history_error("invalid Event object filename `.object-1-00`"))},
      {"a directory named as an Event", [&hex62](Stored& s) { fs::create_directory(s.shard() + "/" + hex62); },
       fixed(history_error("Event object path is not a regular file"))},
      {"a symbolic link named as an Event",
       [&hex62](Stored& s) { fs::create_symlink(s.file(), s.shard() + "/" + hex62); },
       fixed(history_error("Event object path is not a regular file"))},
      {"an empty shard", [](Stored& s) { fs::create_directory(s.b3() + "/00"); }, fixed("ok")},
      {"an Event file that is not a frame", [](Stored& s) { write_file(s.file(), "garbage"); },
       [](Stored& s) { return s.lab.repo().objects.read(s.basics.registration).error().message(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stored s;
    c.damage(s);
    EXPECT_EQ(outcome(load_history_locked(s.lab.repo())), c.expected(s));
  }
  // A link in place of `event` is refused by the open, whatever the kernel calls it.
  Stored s;
  fs::rename(s.event_dir(), s.event_dir() + ".real");
  fs::create_directory_symlink(s.event_dir() + ".real", s.event_dir());
  EXPECT_TRUE(outcome(load_history_locked(s.lab.repo())).starts_with(history_error("cannot open Event object namespace: ")));
}

TEST(EventNamespace, EmptyNamespacesAreAnEmptyHistory) {
  for (const std::string keep : {"", "event", "event/v1"}) {
    SCOPED_TRACE(keep);
    HistoryLab lab;
    if (!keep.empty()) fs::create_directories(lab.repo().objects.objects_path() + "/" + keep);
    auto loaded = load_history_locked(lab.repo());
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_TRUE(loaded->order.empty());
    EXPECT_TRUE(loaded->frontier.empty());
  }
}

TEST(EventNamespace, LimitRefusesBeforeReadingTheOverflowingShard) {
  Stored s;
  auto exact = event_namespace_with_limit(s.lab.repo(), EventLimit{3, "query_history_events"});
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->event_ids.size(), 3u);
  // A bad name in the overflowing (last) shard is never examined.
  const std::string last = id::encode_hex(exact->event_ids.back().digest).substr(0, 2);
  write_file(s.b3() + "/" + last + "/" + std::string(61, 'b') + "B", "");
  EXPECT_EQ(event_namespace_with_limit(s.lab.repo(), EventLimit{2, "query_history_events"}).error().message(),
            "query bound `query_history_events` is 3, maximum 2");

  // The walk stops at the first shard over what is left of the allowance:
  // with room for one Event, the shard after the second is never opened.
  std::vector<std::string> shards;
  for (const id::ObjectId& event_id : exact->event_ids) shards.push_back(id::encode_hex(event_id.digest).substr(0, 2));
  ASSERT_EQ(std::set<std::string>(shards.begin(), shards.end()).size(), 3u);
  std::vector<std::string> opened;
  fault::observe_reads([&](fault::ReadStep step, std::string_view name) {
    if (step == fault::ReadStep::OpenDir) opened.emplace_back(name);
  });
  auto refused = event_namespace_with_limit(s.lab.repo(), EventLimit{1, "query_history_events"});
  fault::observe_reads({});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "query bound `query_history_events` is 2, maximum 1");
  EXPECT_EQ(std::count(opened.begin(), opened.end(), shards[1]), 1);
  EXPECT_EQ(std::count(opened.begin(), opened.end(), shards[2]), 0);
}

// 300 parentless Actor registrations, stored: a history spread over most
// shards, so that the walk and the load run on the thread pool. Answers the
// Event IDs in ID order.
std::vector<id::ObjectId> store_spread_history(HistoryLab& lab) {
  for (int i = 0; i < 300; ++i) lab.emit(h::ActorRegistered{lab.actor("a" + std::to_string(i))}, Emit().parents({}));
  lab.store_events();
  std::vector<id::ObjectId> ids;
  for (const auto& [event_id, event] : lab.events()) ids.push_back(event_id);
  return ids;
}

// The walk lists and checks its shards together on the thread pool, under a
// limit too, where each shard is bounded by what the shards walked before it
// left. Whatever the limit, the damage and the order the shards finish in,
// it answers as the walk of one shard at a time: the same first failure, or
// the same Events with the same identities. One early shard holds many more
// files than the others, so that the shards after it finish first; one
// shard is removed as it is opened, as by a writer racing the walk.
TEST(EventNamespace, AWalkOnManyThreadsAnswersAsTheWalkOnOne) {
  HistoryLab lab;
  const std::vector<id::ObjectId> ids = store_spread_history(lab);
  const auto& objects = lab.repo().objects;
  auto path = [&](std::size_t i) { return objects.object_path(ids[i]); };
  auto shard_name = [&](std::size_t i) { return id::encode_hex(ids[i].digest).substr(0, 2); };
  auto shard = [&](std::size_t i) { return fs::path(path(i)).parent_path().string(); };
  ASSERT_NE(shard(40), shard(250));
  const std::string stray(62, 'f');
  // The walk reads names and file types only: empty files serve as Events.
  constexpr std::size_t kHeavy = 400;
  for (std::size_t k = 0; k < kHeavy; ++k) {
    const std::string digits = std::to_string(k);
    write_file(shard(10) + "/" + std::string(62 - digits.size(), 'e') + digits, "");
  }
  const std::size_t total = ids.size() + kHeavy;

  struct Damage {
    std::string name;
    std::function<void()> make;
    std::optional<std::size_t> raced;  // the Event whose shard vanishes as it is opened
  };
  const std::vector<Damage> damages = {
      {"nothing", [] {}, std::nullopt},
      {"an Event removed", [&] { fs::remove(path(150)); }, std::nullopt},
      {"a bad name early", [&] { write_file(shard(40) + "/" + stray.substr(1) + "F", ""); }, std::nullopt},
      {"a directory in place of an Event late", [&] { fs::create_directory(shard(250) + "/" + stray); },
       std::nullopt},
      {"a link in place of an Event early, a bad name late",
       [&] {
         fs::create_symlink(path(30), shard(30) + "/" + stray);
         write_file(shard(250) + "/" + stray.substr(1) + "F", "");
       },
       std::nullopt},
      {"a file in place of a shard",
       [&] {
         fs::remove_all(shard(120));
         write_file(shard(120), "");
       },
       std::nullopt},
      {"a shard removed as it is opened", [] {}, 120},
      {"a shard removed as it is opened, a bad name after it",
       [&] { write_file(shard(250) + "/" + stray.substr(1) + "F", ""); }, 120},
  };
  const std::vector<std::optional<std::uint64_t>> limits = {std::nullopt, 0, 1, 41, 150, 450, 699, 700, 1000};

  struct Outcome {
    std::string message;
    std::vector<id::ObjectId> ids;
    std::vector<std::optional<unix_fs::FileIdentity>> identities;
  };
  auto walk = [&](const Damage& d, const std::optional<std::uint64_t>& limit, std::size_t threads,
                  EventFileIdentities identities = EventFileIdentities::Read) {
    thread_pool::ScopedThreadCount pool(threads);
    bool raced = false;  // observers are called one at a time
    fault::observe_reads([&](fault::ReadStep step, std::string_view name) {
      if (step == fault::ReadStep::OpenDir && d.raced && name == shard_name(*d.raced) && !raced) {
        raced = true;
        fs::rename(shard(*d.raced), shard(*d.raced) + ".away");
      }
    });
    auto ns = event_namespace_with_limit(
        lab.repo(), limit ? std::optional<EventLimit>(EventLimit{*limit, "query_history_events"}) : std::nullopt,
        nullptr, identities);
    fault::observe_reads({});
    if (raced) fs::rename(shard(*d.raced) + ".away", shard(*d.raced));
    if (!ns) return Outcome{ns.error().message(), {}, {}};
    return Outcome{"ok", ns->event_ids.to_vector(), ns->event_identities};
  };

  const std::string b3 = objects.objects_path() + "/event/v1/b3";
  const std::string pristine = lab.repo().root + "/pristine-b3";
  fs::copy(b3, pristine, fs::copy_options::recursive);
  for (const Damage& d : damages) {
    fs::remove_all(b3);
    fs::copy(pristine, b3, fs::copy_options::recursive);
    d.make();
    for (const std::optional<std::uint64_t>& limit : limits) {
      SCOPED_TRACE(d.name + ", limit " + (limit ? std::to_string(*limit) : "none"));
      const Outcome one = walk(d, limit, 1);
      const Outcome many = walk(d, limit, thread_pool::kMaxThreads);
      EXPECT_EQ(many.message, one.message);
      EXPECT_EQ(many.ids, one.ids);
      EXPECT_EQ(many.identities, one.identities);
      // Without the files' identities the walk answers the same, and keeps
      // none that a proof could mistake for the files'.
      const Outcome bare = walk(d, limit, thread_pool::kMaxThreads, EventFileIdentities::Skipped);
      EXPECT_EQ(bare.message, one.message);
      EXPECT_EQ(bare.ids, one.ids);
      EXPECT_TRUE(bare.identities.empty());
      if (d.name == "nothing") {
        const bool fits = !limit || *limit >= total;
        EXPECT_EQ(one.message, fits ? "ok"
                                    : "query bound `query_history_events` is " + std::to_string(*limit + 1) +
                                          ", maximum " + std::to_string(*limit));
        if (fits) {
          EXPECT_EQ(one.ids.size(), total);
        }
      }
    }
  }
}

TEST(EventNamespace, RetainedDirectoriesAreProvedInPlace) {
  Stored s;
  EventObjectNamespace ns = event_namespace_with_limit(s.lab.repo(), std::nullopt).value();
  const unix_fs::DirFd& b3 = *ns.b3();
  const std::string shard_name = id::encode_hex(s.basics.registration.digest).substr(0, 2);
  const unix_fs::DirFd shard = b3.open_dir(shard_name).value();
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(ns.verify_attached());
    EXPECT_TRUE(ns.verify_shard(b3, shard_name, shard));
  }
  unix_fs::EntryId& recorded = ns.shard_identities.at(shard_name);
  recorded.inode += 1;
  EXPECT_EQ(ns.verify_shard(b3, shard_name, shard).error().message(),
            history_error("Event shard directory identity differs from enumeration"));
  recorded.inode -= 1;

  fs::rename(s.shard(), s.shard() + ".away");
  EXPECT_EQ(ns.verify_shard(b3, shard_name, shard).error().message(),
            history_error("cannot verify retained Event shard: No such file or directory (os error 2)"));
  fs::create_directory(s.shard());
  EXPECT_EQ(ns.verify_shard(b3, shard_name, shard).error().message(),
            history_error("Event shard directory identity changed after enumeration"));
}

TEST(EventNamespace, SwapsBetweenEnumerationAndLoadAreNoticed) {
  struct Case {
    std::string name;
    std::function<void(Stored&)> swap;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"event replaced",
       [](Stored& s) {
         fs::rename(s.event_dir(), s.event_dir() + ".old");
         fs::create_directory(s.event_dir());
       },
       "Event namespace directory identity changed after enumeration"},
      {"b3 replaced",
       [](Stored& s) {
         fs::rename(s.b3(), s.b3() + ".old");
         fs::create_directory(s.b3());
       },
       "Event namespace directory identity changed after enumeration"},
      {"v1 replaced by a link to itself",
       [](Stored& s) {
         const std::string v1 = s.event_dir() + "/v1";
         fs::rename(v1, v1 + ".real");
         fs::create_directory_symlink(v1 + ".real", v1);
       },
       "Event namespace directory identity changed after enumeration"},
      {"an Event file removed",
       [](Stored& s) { fs::remove(s.file()); },
       ""},
      {"a shard replaced by another of the same name",
       [](Stored& s) {
         fs::rename(s.shard(), s.shard() + ".old");
         fs::create_directory(s.shard());
         fs::copy(s.shard() + ".old", s.shard());
       },
       "Event shard directory identity differs from enumeration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stored s;
    EventObjectNamespace ns = event_namespace_with_limit(s.lab.repo(), std::nullopt).value();
    c.swap(s);
    const std::string expected = c.reason.empty() ? "object " + s.basics.registration.to_string() + " does not exist"
                                                  : history_error(c.reason);
    EXPECT_EQ(outcome(load_authoritative_history_from_namespace(s.lab.repo(), std::move(ns))), expected);
  }
}

TEST(EventNamespace, ASwapDuringTheLoadIsNoticed) {
  Stored s;
  EventObjectNamespace ns = event_namespace_with_limit(s.lab.repo(), std::nullopt).value();
  // The first Event file opened: b3 is moved away and replaced meanwhile.
  bool swapped = false;
  fault::observe_reads([&](fault::ReadStep step, std::string_view name) {
    if (swapped || step != fault::ReadStep::OpenRegular || name.size() != 62) return;
    swapped = true;
    fs::rename(s.b3(), s.b3() + ".old");
    fs::create_directory(s.b3());
  });
  auto loaded = load_authoritative_history_from_namespace(s.lab.repo(), std::move(ns));
  fault::observe_reads({});
  EXPECT_TRUE(swapped);
  EXPECT_EQ(outcome(loaded), history_error("Event namespace directory identity changed after enumeration"));
}

TEST(HistoryLoad, ManyEventsReadTogetherReportTheFirstFailureInOrder) {
  // The damage is written in place, no entry of a shard's directory
  // changed and each file's inode kept: what the record of shards and the
  // inode numbers of a listing may leave unseen (their damage contract).
  // The reads of the load are what this shows, so every shard is listed and
  // every listed file read by its status.
  struct ListEveryShard {
    ListEveryShard() {
      shard_record::set_ignored(true);
      set_listed_inodes_ignored(true);
    }
    ~ListEveryShard() {
      shard_record::set_ignored(false);
      set_listed_inodes_ignored(false);
    }
  } listed;
  HistoryLab lab;
  const std::vector<id::ObjectId> ids = store_spread_history(lab);
  const LedgerSnapshot whole = load_history_locked(lab.repo()).value();
  EXPECT_EQ(whole.actors.size(), 300u);
  EXPECT_EQ(whole.frontier.size(), 300u);

  write_file(lab.repo().objects.object_path(ids[250]), "garbage");
  write_file(lab.repo().objects.object_path(ids[40]), "garbage");
  EXPECT_EQ(outcome(load_history_locked(lab.repo())), lab.repo().objects.read(ids[40]).error().message());
}

// A history spread over most shards, so that the walk and the load run on
// the thread pool; damage at two places, the later one in enumeration order
// damaged first. Each case names the two Events by their place in ID order.
TEST(HistoryLoad, TheFirstFailureInEnumerationOrderIsReportedWhateverFailsLater) {
  HistoryLab lab;
  const std::vector<id::ObjectId> ids = store_spread_history(lab);
  const auto& objects = lab.repo().objects;
  auto path = [&](std::size_t i) { return objects.object_path(ids[i]); };
  auto shard = [&](std::size_t i) { return fs::path(path(i)).parent_path().string(); };
  ASSERT_NE(shard(40), shard(250));
  const std::string stray(62, 'f');
  auto garbage = [&](std::size_t i) { write_file(path(i), "garbage"); };
  auto corrupt_message = [&](std::size_t i) { return objects.read(ids[i]).error().message(); };
  auto replace_shard = [&](std::size_t i) {
    fs::rename(shard(i), shard(i) + ".old");
    fs::create_directory(shard(i));
    fs::copy(shard(i) + ".old", shard(i));
  };
  struct Case {
    std::string name;
    // Damage made before the enumeration, and between it and the load.
    std::function<void()> before;
    std::function<void()> between;
    std::function<std::string()> expected;
  };
  const std::vector<Case> cases = {
      {"a bad name, then a link in place of an Event",
       [&] {
         fs::create_symlink(path(250), shard(250) + "/" + stray);
         write_file(shard(40) + "/" + stray.substr(1) + "F", "");
       },
       [] {}, [&] { return history_error("invalid Event object filename `" + stray.substr(1) + "F`"); }},
      {"a directory in place of an Event, then a bad name",
       [&] {
         write_file(shard(250) + "/" + stray.substr(1) + "F", "");
         fs::create_directory(shard(40) + "/" + stray);
       },
       [] {}, [&] { return history_error("Event object path is not a regular file"); }},
      {"a missing Event, then a damaged one",
       [] {},
       [&] {
         garbage(250);
         fs::remove(path(40));
       },
       [&] { return "object " + ids[40].to_string() + " does not exist"; }},
      {"a damaged Event, then a replaced shard",
       [] {},
       [&] {
         replace_shard(250);
         garbage(40);
       },
       [&] { return corrupt_message(40); }},
      {"a replaced shard, then a damaged Event",
       [] {},
       [&] {
         garbage(250);
         replace_shard(40);
       },
       [&] { return history_error("Event shard directory identity differs from enumeration"); }},
  };
  const std::string b3 = lab.repo().objects.objects_path() + "/event/v1/b3";
  const std::string pristine = lab.repo().root + "/pristine-b3";
  fs::copy(b3, pristine, fs::copy_options::recursive);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(b3);
    fs::copy(pristine, b3, fs::copy_options::recursive);
    c.before();
    auto ns = event_namespace_with_limit(lab.repo(), std::nullopt);
    if (!ns) {
      EXPECT_EQ(ns.error().message(), c.expected());
      continue;
    }
    c.between();
    EXPECT_EQ(outcome(load_authoritative_history_from_namespace(lab.repo(), std::move(*ns))), c.expected());
  }
}

// What one process proved once (Checkpoint ancestries, records read ahead)
// never hides damage that a load in a fresh process would find: after a
// load that filled the memos, each damage is reported exactly as a load
// through a freshly opened repository (with memos of its own) reports it.
TEST(HistoryLoad, DamageAfterALoadIsFoundAsAFreshProcessFindsIt) {
  // Enough Actors for the records to be read ahead, and a Run whose base
  // Checkpoint has a parent.
  struct Built {
    std::vector<history::ActorId> actors;
    id::ObjectId change, parent, base, start;
  };
  auto build = [](HistoryLab& lab) {
    Built b;
    b.actors = register_actors(lab, 100);
    const history::ChangeId change = lab.change(b.actors[0]);
    b.change = change.id();
    lab.emit(h::ChangeCreated{change});
    b.parent = lab.checkpoint("parent");
    b.base = lab.checkpoint("base", {b.parent});
    b.start = lab.emit(h::RunStarted{lab.run(change, b.actors[0], b.base)});
    lab.store_events();
    return b;
  };
  using Case = DamageCase<Built>;
  const std::vector<Case> cases = {
      {"an Event file", [](HistoryLab& lab, const Built& b) { write_file(lab.repo().objects.object_path(b.start), "x"); }},
      {"the Run's base Checkpoint", [](HistoryLab& lab, const Built& b) { lab.remove(b.base); }},
      {"the base Checkpoint's parent", [](HistoryLab& lab, const Built& b) { lab.remove(b.parent); }},
      {"the created Change", [](HistoryLab& lab, const Built& b) { lab.remove(b.change); }},
      {"an Actor read ahead", [](HistoryLab& lab, const Built& b) { lab.remove(b.actors[50].id()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HistoryLab lab;
    const Built b = build(lab);
    ASSERT_EQ(outcome(load_history_locked(lab.repo())), "ok");
    c.damage(lab, b);
    const std::string found = outcome(load_history_locked(lab.repo()));
    const auto fresh = repository::Repository::open_root(lab.repo().root).value();
    const std::string expected = outcome(load_history_locked(fresh));
    EXPECT_NE(expected, "ok");
    EXPECT_EQ(found, expected);
  }
}

// Checkpoints inspected ahead are read once and lent to each other's
// inspections (a Checkpoint is often another's parent). A damaged or missing
// one is still reported exactly as the load that reads ahead nothing.
TEST(HistoryLoad, CheckpointsLentToEachOtherHideNoDamage) {
  // Enough Actors for the read-ahead, and three Runs whose bases are a
  // Checkpoint, its child and its grandchild, all inspected ahead.
  struct Built {
    id::ObjectId grandparent, parent, child;
  };
  auto build = [](HistoryLab& lab) {
    Built b;
    const std::vector<history::ActorId> actors = register_actors(lab, 100);
    const history::ChangeId change = lab.change(actors[0]);
    lab.emit(h::ChangeCreated{change});
    b.grandparent = lab.checkpoint("grandparent");
    b.parent = lab.checkpoint("parent", {b.grandparent});
    b.child = lab.checkpoint("child", {b.parent});
    for (const id::ObjectId& base : {b.grandparent, b.parent, b.child})
      lab.emit(h::RunStarted{lab.run(change, actors[0], base)});
    lab.store_events();
    return b;
  };
  using Case = DamageCase<Built>;
  const std::vector<Case> cases = {
      {"nothing", [](HistoryLab&, const Built&) {}},
      {"the grandparent removed", [](HistoryLab& lab, const Built& b) { lab.remove(b.grandparent); }},
      {"the parent removed", [](HistoryLab& lab, const Built& b) { lab.remove(b.parent); }},
      {"the parent corrupt", [&](HistoryLab& lab, const Built& b) { corrupt(lab, b.parent); }},
      {"the child corrupt", [&](HistoryLab& lab, const Built& b) { corrupt(lab, b.child); }},
      {"the grandparent corrupt", [&](HistoryLab& lab, const Built& b) { corrupt(lab, b.grandparent); }},
  };
  expect_read_ahead_hides_no_damage<Built>(build, cases);
}

// The Checkpoints inspected ahead share one memo per thread. Three Runs
// start on three Checkpoints of one tree larger than a small memo (17,000
// Blobs): each Blob is read once, where a memo bounded below the tree's size
// had the second and third inspections read again all it could not hold.
TEST(HistoryLoad, CheckpointsInspectedAheadReadEachSharedBlobOnce) {
  HistoryLab lab;
  const std::string source = lab.repo().root + "/source";
  std::set<std::string> blob_names;
  fs::create_directory(source);
  for (int d = 0; d < 17; ++d) {
    const std::string dir = source + "/d" + std::to_string(d);
    fs::create_directory(dir);
    for (int f = 0; f < 1000; ++f) {
      const std::string content = std::to_string(d * 1000 + f);
      write_file(dir + "/" + std::to_string(f), content);
      blob_names.insert(id::encode_hex(id::ObjectId::for_payload(id::ObjectKind::Blob, content).digest).substr(2));
    }
  }
  // Captured through the store's batch, so that 17,000 objects cost two flushes.
  const unix_fs::DirFd source_dir = unix_fs::DirFd::open_absolute(source).value();
  const checkpoint::CaptureOutcome captured =
      checkpoint::capture_checkpoint_from_directory(lab.repo(), source_dir, source, std::nullopt, {}).value();
  const std::vector<history::ActorId> actors = register_actors(lab, 100);
  const history::ChangeId change = lab.change(actors[0]);
  lab.emit(h::ChangeCreated{change});
  const id::ObjectId first = captured.checkpoint_id;
  const id::ObjectId second = lab.checkpoint_of(captured.root_tree_id, {first});
  const id::ObjectId third = lab.checkpoint_of(captured.root_tree_id, {second});
  for (const id::ObjectId& base : {first, second, third}) lab.emit(h::RunStarted{lab.run(change, actors[0], base)});
  lab.store_events();

  const auto fresh = repository::Repository::open_root(lab.repo().root).value();
  std::map<std::string, int> reads;
  {
    fault::StopObservingReads stop;
    fault::observe_reads([&](fault::ReadStep step, std::string_view name) {
      if (step == fault::ReadStep::OpenRegular && blob_names.contains(std::string(name))) ++reads[std::string(name)];
    });
    ASSERT_EQ(outcome(load_history_locked(fresh)), "ok");
  }
  EXPECT_EQ(reads.size(), blob_names.size());
  for (const auto& [name, count] : reads) {
    ASSERT_EQ(count, 1) << name;
  }
}

// Many Checkpoints inspected ahead in one batch share a sub-Tree and a Blob;
// the first is inspected alone and the memos of the other threads start
// from what it proved. Damage to the shared part, or to what only a late
// Checkpoint holds, is still reported as the load that reads ahead nothing.
TEST(HistoryLoad, MemosSeededFromTheFirstCheckpointHideNoDamage) {
  struct Built {
    id::ObjectId shared_blob, shared_tree, late_blob;
  };
  auto build = [](HistoryLab& lab) {
    Built b;
    const std::vector<history::ActorId> actors = register_actors(lab, 100);
    const history::ChangeId change = lab.change(actors[0]);
    lab.emit(h::ChangeCreated{change});
    b.shared_blob = lab.blob("shared by every Checkpoint");
    b.shared_tree = lab.tree({{"common", b.shared_blob}});
    std::vector<id::ObjectId> bases;
    for (int i = 0; i < 40; ++i) {
      const id::ObjectId own = lab.blob("own " + std::to_string(i));
      if (i == 37) b.late_blob = own;
      std::vector<object::TreeEntry> entries;
      entries.push_back(object::TreeEntry::make("lib", object::EntryKind::Directory, false, b.shared_tree).value());
      entries.push_back(object::TreeEntry::make("own", object::EntryKind::File, false, own).value());
      bases.push_back(lab.checkpoint_of(lab.put(object::Tree::make(std::move(entries)).value())));
    }
    for (const id::ObjectId& base : bases) lab.emit(h::RunStarted{lab.run(change, actors[0], base)});
    lab.store_events();
    return b;
  };
  using Case = DamageCase<Built>;
  const std::vector<Case> cases = {
      {"nothing", [](HistoryLab&, const Built&) {}},
      {"the shared Blob corrupt", [&](HistoryLab& lab, const Built& b) { corrupt(lab, b.shared_blob); }},
      {"the shared Tree removed", [](HistoryLab& lab, const Built& b) { lab.remove(b.shared_tree); }},
      {"a late Checkpoint's own Blob corrupt", [&](HistoryLab& lab, const Built& b) { corrupt(lab, b.late_blob); }},
  };
  expect_read_ahead_hides_no_damage<Built>(build, cases);
}

// Records are read ahead shard by shard on the pool. Whatever stands where a
// record, its shard or its kind's directories should be, the load answers as
// the replay that reads every record itself, on one thread and on several.
TEST(HistoryLoad, RecordsReadAheadHideNoDamage) {
  struct Built {
    std::vector<history::ActorId> actors;
    id::ObjectId change;
  };
  auto build = [](HistoryLab& lab) {
    Built b;
    b.actors = register_actors(lab, 200);
    const history::ChangeId change = lab.change(b.actors[0]);
    b.change = change.id();
    lab.emit(h::ChangeCreated{change});
    lab.store_events();
    return b;
  };
  auto shard_of = [](HistoryLab& lab, const id::ObjectId& id) {
    return fs::path(lab.repo().objects.object_path(id)).parent_path();
  };
  auto replace_by_file = [](const fs::path& dir) {
    fs::remove_all(dir);
    write_file(dir.string(), "not a directory");
  };
  using Case = DamageCase<Built>;
  const std::vector<Case> cases = {
      {"nothing", [](HistoryLab&, const Built&) {}},
      {"an Actor corrupt",
       [](HistoryLab& lab, const Built& b) { write_file(lab.repo().objects.object_path(b.actors[120].id()), "x"); }},
      {"an Actor removed", [](HistoryLab& lab, const Built& b) { lab.remove(b.actors[7].id()); }},
      {"an Actor's shard a file", [&](HistoryLab& lab, const Built& b) { replace_by_file(shard_of(lab, b.actors[60].id())); }},
      // Every object behind the link verifies: only the link itself is wrong.
      {"an Actor's shard a link to its own copy",
       [&](HistoryLab& lab, const Built& b) {
         const fs::path shard = shard_of(lab, b.actors[60].id());
         fs::rename(shard, lab.repo().root + "/moved-shard");
         fs::create_directory_symlink(lab.repo().root + "/moved-shard", shard);
       }},
      {"the Actors' hash directory a file",
       [&](HistoryLab& lab, const Built& b) { replace_by_file(shard_of(lab, b.actors[0].id()).parent_path()); }},
      {"the Change's kind directory missing",
       [&](HistoryLab& lab, const Built& b) { fs::remove_all(shard_of(lab, b.change).parent_path().parent_path()); }},
  };
  expect_read_ahead_hides_no_damage<Built>(build, cases);
}

// The last of `ids` (in the order they were made) that shares its shard with
// one of the first twenty: a late read from a shard directory the read-ahead
// opened for an early batch.
id::ObjectId late_in_an_early_shard(const std::vector<id::ObjectId>& ids) {
  for (std::size_t late = ids.size(); late-- > 20;)
    for (std::size_t early = 0; early < 20; ++early)
      if (ids[late].digest[0] == ids[early].digest[0]) return ids[late];
  ADD_FAILURE() << "no late ID shares a shard with an early one";
  return ids.back();
}

// A long history is read ahead in batches of its causal order while the
// replay runs, on threads of their own. Wherever the damage lies (in the
// first batch, read before the replay starts, or in a later one, read while
// the replay runs or after it has already failed), the load answers as the
// replay that reads everything itself, on one thread and on several, and an
// intact history gives the same snapshot.
TEST(HistoryLoad, HistoryReadAheadInBatchesHidesNoDamage) {
  struct Built {
    std::vector<history::ActorId> actors;
    id::ObjectId change;
    std::vector<id::ObjectId> bases, artifacts, evidence;
  };
  // 150 Actors, then a chain of 150 Runs, each on a Checkpoint whose parent
  // is the one before, each with Evidence and its artifact: over 450 Events,
  // several batches.
  auto build = [](HistoryLab& lab) {
    Built b;
    b.actors = register_actors(lab, 150);
    const history::ChangeId change = lab.change(b.actors[0]);
    b.change = change.id();
    lab.emit(h::ChangeCreated{change});
    for (int i = 0; i < 150; ++i) {
      const std::string n = std::to_string(i);
      b.bases.push_back(lab.checkpoint("base " + n, b.bases.empty() ? std::vector<id::ObjectId>{}
                                                                     : std::vector<id::ObjectId>{b.bases.back()}));
      const history::RunId run = lab.run(change, b.actors[i], b.bases.back());
      lab.emit(h::RunStarted{run});
      b.artifacts.push_back(lab.blob("artifact " + n));
      const evidence::EvidenceId evidence = lab.evidence(b.actors[i], run, b.bases.back(), b.artifacts.back());
      b.evidence.push_back(evidence.id());
      lab.emit(h::EvidenceAttached{evidence});
    }
    lab.store_events();
    return b;
  };
  using Case = DamageCase<Built>;
  const std::vector<Case> cases = {
      {"nothing", [](HistoryLab&, const Built&) {}},
      {"an Actor, replayed in one of the first two batches",
       [](HistoryLab& lab, const Built& b) { lab.remove(b.actors[3].id()); }},
      {"the Change", [](HistoryLab& lab, const Built& b) { lab.remove(b.change); }},
      {"an early base Checkpoint, parent of every later one",
       [](HistoryLab& lab, const Built& b) { lab.remove(b.bases[10]); }},
      {"the last base Checkpoint corrupt", [&](HistoryLab& lab, const Built& b) { corrupt(lab, b.bases.back()); }},
      {"a late artifact corrupt", [&](HistoryLab& lab, const Built& b) { corrupt(lab, b.artifacts[140]); }},
      {"a late Evidence removed", [](HistoryLab& lab, const Built& b) { lab.remove(b.evidence[120]); }},
      {"a late Evidence removed from a shard an early batch read",
       [](HistoryLab& lab, const Built& b) { lab.remove(late_in_an_early_shard(b.evidence)); }},
      {"two late records, the first in causal order reported",
       [&](HistoryLab& lab, const Built& b) {
         lab.remove(b.evidence[149]);
         corrupt(lab, b.artifacts[100]);
       }},
  };
  expect_read_ahead_hides_no_damage<Built>(build, cases);
}

// A keyed retry replays to its Event's cut with the records read ahead: the
// snapshot, or the failure, is the one of the cut replayed with no read-ahead,
// whether the damage lies inside the cut or beyond it, and in fresh
// processes each.
TEST(HistoryLoad, ACutReplayedWithReadAheadIsTheCutReplayedAlone) {
  struct Built {
    std::vector<history::ActorId> actors;
    std::vector<id::ObjectId> registrations;
    id::ObjectId change, start;
  };
  auto build = [](HistoryLab& lab) {
    Built b;
    for (int i = 0; i < 150; ++i) {
      b.actors.push_back(lab.actor("a" + std::to_string(i)));
      b.registrations.push_back(lab.emit(h::ActorRegistered{b.actors.back()}, Emit().parents({})));
    }
    const history::ChangeId change = lab.change(b.actors[0]);
    b.change = change.id();
    const id::ObjectId created = lab.emit(h::ChangeCreated{change}, Emit().parents({b.registrations[0]}));
    b.start = lab.emit(h::RunStarted{lab.run(change, b.actors[0], lab.checkpoint("base"))}, Emit().parents({created}));
    lab.store_events();
    return b;
  };
  // The cut: the Run's start and its closure, and 100 of the registrations,
  // enough for the records to be read ahead.
  auto cut_of = [](const Built& b) {
    std::vector<id::ObjectId> cut{b.start};
    cut.insert(cut.end(), b.registrations.begin() + 20, b.registrations.begin() + 120);
    return cut;
  };
  using Case = DamageCase<Built>;
  const std::vector<Case> cases = {
      {"nothing", [](HistoryLab&, const Built&) {}},
      {"an Actor inside the cut", [](HistoryLab& lab, const Built& b) { lab.remove(b.actors[70].id()); }},
      {"two Actors inside the cut, the later one corrupt",
       [](HistoryLab& lab, const Built& b) {
         write_file(lab.repo().objects.object_path(b.actors[110].id()), "x");
         lab.remove(b.actors[30].id());
       }},
      {"an Actor beyond the cut", [](HistoryLab& lab, const Built& b) { lab.remove(b.actors[130].id()); }},
      {"the created Change", [](HistoryLab& lab, const Built& b) { lab.remove(b.change); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HistoryLab lab;
    const Built b = build(lab);
    const EventMap events = load_history_locked(lab.repo()).value().events;
    c.damage(lab, b);
    const auto reading_ahead = repository::Repository::open_root(lab.repo().root).value();
    const auto reading_none = repository::Repository::open_root(lab.repo().root).value();
    const Result<LedgerSnapshot> alone = snapshot_at_cut(reading_none, events, cut_of(b));
    const Result<LedgerSnapshot> ahead = load_snapshot_at_cut(reading_ahead, events, cut_of(b));
    EXPECT_EQ(outcome(alone) == "ok", c.name == "nothing" || c.name == "an Actor beyond the cut") << outcome(alone);
    expect_same_replay(ahead, alone);
    if (alone) {
      EXPECT_EQ(alone->actors.size(), 101u);
    }
  }
}

// The closure a keyed retry replays to, taken out of its spent snapshot, is
// the causal closure of its Event, whether that Event was closed (its
// parents the whole frontier before it: found by position) or made beside
// another (found by the walk); an unknown Event fails as the walk does.
TEST(HistoryLoad, TheClosureTakenFromASpentSnapshotIsTheCausalClosure) {
  HistoryLab lab;
  HistoryLab::Basics b = lab.basics();
  const id::ObjectId left = lab.emit(h::ChangeCreated{lab.change(b.actor, "left")}, Emit().parents({b.start}));
  const id::ObjectId right = lab.emit(h::ChangeCreated{lab.change(b.actor, "right")}, Emit().parents({b.start}));
  const id::ObjectId joined = lab.emit(h::ChangeCreated{lab.change(b.actor, "joined")});
  lab.emit(h::ChangeCreated{lab.change(b.actor, "after")});
  lab.store_events();
  const EventMap& events = lab.events();
  std::vector<id::ObjectId> keys_of_events;
  for (const auto& [event_id, event] : events) keys_of_events.push_back(event_id);
  std::size_t closed = 0;
  for (const id::ObjectId& event_id : keys_of_events) {
    SCOPED_TRACE(event_id.to_string());
    LedgerSnapshot loaded = load_history_locked(lab.repo()).value();
    const CausalIndex& causal = loaded.causal_index();
    closed += causal.closed(*causal.position(event_id)) ? 1 : 0;
    const EventMap expected = causal_closure(events, {event_id}).value();
    const EventMap taken = take_causal_closure(std::move(loaded), {event_id}).value();
    std::vector<id::ObjectId> expected_ids, taken_ids;
    for (const auto& entry : expected) expected_ids.push_back(entry.first);
    for (const auto& entry : taken) taken_ids.push_back(entry.first);
    EXPECT_EQ(taken_ids, expected_ids);
  }
  EXPECT_GT(closed, 0u);
  EXPECT_LT(closed, events.size());  // `right` was made beside `left`
  EXPECT_TRUE(causal_closure(events, {right}).value().contains(b.start));
  EXPECT_FALSE(causal_closure(events, {right}).value().contains(left));
  EXPECT_TRUE(causal_closure(events, {joined}).value().contains(left));

  const id::ObjectId unknown = lab.checkpoint("not an Event");
  const Result<EventMap> walked = causal_closure(events, {unknown});
  const Result<EventMap> taken = take_causal_closure(load_history_locked(lab.repo()).value(), {unknown});
  ASSERT_FALSE(walked);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().debug(), walked.error().debug());
}

// A keyed retry replays to its Event's cut with what the whole load read and
// proved (its records, its Checkpoint inspections, its verified Blobs)
// rather than reading it again: for every Event of a history holding a
// record of every family, on one thread and on several, the snapshot is the
// one of the cut replayed alone, which holds no record beyond the cut.
TEST(HistoryLoad, ACutReplayedFromTheSpentLoadIsTheCutReplayedAlone) {
  HistoryLab lab;
  build_full_history(lab);
  lab.store_events();
  std::vector<id::ObjectId> event_ids;
  for (const auto& [event_id, event] : lab.events()) event_ids.push_back(event_id);
  for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
    thread_pool::ScopedThreadCount pool(threads);
    for (const id::ObjectId& event_id : event_ids) {
      SCOPED_TRACE(event_id.to_string() + " on " + std::to_string(threads) + " threads");
      const auto reusing = repository::Repository::open_root(lab.repo().root).value();
      const auto reading = repository::Repository::open_root(lab.repo().root).value();
      const Result<LedgerSnapshot> reused =
          load_snapshot_at_cut(reusing, load_history_locked(reusing).value(), {event_id});
      const Result<LedgerSnapshot> alone = snapshot_at_cut(reading, lab.events(), {event_id});
      ASSERT_TRUE(alone);
      expect_same_replay(reused, alone);
    }
  }
}

// In a prepared process (the program), a snapshot of a long history is
// freed on a thread of its own while the command goes on: loads made while
// earlier snapshots are still being freed give the same state, and a
// snapshot moved from first is dropped here. Under the sanitizers this shows
// that the handover frees each part once, and nothing the command still holds.
TEST(HistoryLoad, SnapshotsFreedInTheBackgroundLeaveTheCommandsStateWhole) {
  HistoryLab lab;
  for (int i = 0; i < 700; ++i) lab.emit(h::ActorRegistered{lab.actor("a" + std::to_string(i))}, Emit().parents({}));
  lab.store_events();
  const LedgerSnapshot first = load_history_locked(lab.repo()).value();
  process_memory::prepare_for_short_command();
  ASSERT_TRUE(process_memory::releases_in_background());
  for (int round = 0; round < 4; ++round) {
    LedgerSnapshot loaded = load_history_locked(lab.repo()).value();
    const LedgerSnapshot moved = std::move(loaded);  // `loaded` is dropped empty
    EXPECT_EQ(moved.actors, first.actors);
    EXPECT_EQ(moved.order, first.order);
    EXPECT_EQ(moved.event_set_fingerprint(), first.event_set_fingerprint());
  }
}

TEST(HistoryLoad, HoldsToTheLegacyEventCutoff) {
  HistoryLab lab;
  lab.set_format(10);
  HistoryLab::Basics b = lab.basics(true);
  lab.store_events();
  const std::vector<id::ObjectId> legacy = {b.registration, b.creation, b.start};

  lab.set_format(14, legacy);
  ASSERT_EQ(outcome(load_history_locked(lab.repo())), "ok");
  // Wrapped Events added later are not legacy.
  const id::ObjectId wrapped = lab.emit(h::ChangeCreated{lab.change(b.actor)});
  ASSERT_TRUE(lab.repo().objects.put(object::Object(lab.events().at(wrapped))));
  EXPECT_EQ(outcome(load_history_locked(lab.repo())), "ok");

  lab.set_format(14, {b.registration, b.creation});
  const auto found = repository::legacy_event_cutoff(legacy);
  const auto marker = repository::legacy_event_cutoff(std::vector{b.registration, b.creation});
  EXPECT_EQ(outcome(load_history_locked(lab.repo())),
            history_error("format-11-or-later legacy Event cutoff mismatch: marker commits to 2 Event(s) with digest " +
                          id::encode_hex(marker.digest) + ", but authority contains 3 unwrapped legacy Event(s) with "
                          "digest " +
                          id::encode_hex(found.digest)));
}

TEST(HistoryValidation, ReportsAViolationAsAFinding) {
  {
    HistoryLab lab;
    HistoryLab::Basics b = lab.basics();
    const id::ObjectId bad = lab.emit(h::ChangeCreated{lab.change(b.actor)}, Emit().digest(digest::Digest{}));
    lab.store_events();
    auto issues = validate_authoritative_history(lab.repo());
    ASSERT_TRUE(issues) << issues.error().message();
    EXPECT_EQ(*issues, (std::vector<HistoryValidationIssue>{
                           {"change_created Operation request digest does not match its semantic request", bad}}));
  }
  {
    // A damaged store is an error, not a finding.
    Stored s;
    write_file(s.file(), "garbage");
    auto damaged = validate_authoritative_history(s.lab.repo());
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().code(), "OBJECT_CORRUPT");
    // A valid history has no finding, under a lock the caller holds.
    Stored valid;
    auto lock = lock_repository_control_with(valid.lab.repo(), true).value();
    EXPECT_EQ(validate_authoritative_history_locked(valid.lab.repo(), lock).value().size(), 0u);
  }
  {
    // Format 1 has no history and takes no lock: this process's lock would
    // refuse a second one.
    HistoryLab lab;
    auto lock = lock_repository_control_with(lab.repo(), true).value();
    lab.set_format(1);
    EXPECT_EQ(validate_authoritative_history(lab.repo()).value().size(), 0u);
  }
}

}  // namespace load_test
}  // namespace
}  // namespace quorl::ledger::test
