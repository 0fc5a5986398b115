// The bounded history load reads its Events shard by shard on the thread
// pool and replays with the records read ahead; it must answer exactly as
// the load made one Event after another on one thread, charging each
// header as it is met and replaying with nothing read ahead: the same
// snapshot and record, and on damage or an exhausted byte budget the same
// first failure, whatever fails later. All of it holds again when the load
// starts from a replay checkpoint over every Event, or over the Events
// before a chain of new ones it then reads: the byte budget charged from
// the recorded lengths runs out where the one-by-one read runs out.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "agent_query/agent_query_lab.hpp"
#include "agent_query/bounded_load.hpp"
#include "base/text_format.hpp"
#include "base/thread_pool.hpp"
#include "error/error.hpp"
#include "ledger/load/event_namespace.hpp"
#include "ledger/load/shard_record.hpp"
#include "ledger/replay/causal_order.hpp"
#include "ledger/replay/snapshot_codec.hpp"
#include "ledger/scaled_history.hpp"
#include "unix_fs/fault.hpp"
#include "unix_fs/unix_fs.hpp"
#include "support/event_reads.hpp"
#include "support/repository_copy.hpp"
#include "support/temp_dir.hpp"

namespace quorl::agent_query::test {
namespace {
namespace bounded_load_pool_test {

namespace fs = std::filesystem;
namespace h = quorl::history;
using error::Error;
using ledger::test::HistoryLab;
using quorl::test::EventReads;

// The load written plainly, as the reference: each shard reopened through
// the retained `b3` and proved before and after its Events are read, one
// Event after another with its declared length charged before its payload
// is decoded, then the whole graph ordered, narrowed to the closure of
// `cut` when one is given, and replayed from the first position.
Result<std::pair<ledger::LedgerSnapshot, std::uint64_t>> one_by_one(const repository::Repository& repo,
                                                                    const std::vector<id::ObjectId>& cut,
                                                                    std::uint64_t byte_budget) {
  ledger::EventObjectNamespace ns = QUORL_TRY(ledger::event_namespace_with_limit(repo, std::nullopt));
  QUORL_CHECK(ns.verify_attached());
  ledger::EventMap events;
  std::uint64_t bytes = 0;
  if (!ns.event_ids.empty()) {
    const unix_fs::DirFd& b3 = *ns.b3();
    std::optional<unix_fs::DirFd> shard;
    std::string shard_name;
    const store::AdmitCanonicalLength charge = [&](std::uint64_t length) -> Result<void> {
      bytes = length > std::numeric_limits<std::uint64_t>::max() - bytes ? std::numeric_limits<std::uint64_t>::max()
                                                                         : bytes + length;
      if (bytes > byte_budget) return fail(Error::query_limit_exceeded(kGraphCanonicalBytesBound, bytes, byte_budget));
      return {};
    };
    for (const id::ObjectId& event_id : ns.event_ids) {
      const std::string hex = id::encode_hex(event_id.digest);
      if (!shard || hex.compare(0, 2, shard_name) != 0) {
        if (shard) QUORL_CHECK(ns.verify_shard(b3, shard_name, *shard));
        shard.reset();
        QUORL_CHECK(ns.verify_attached());
        shard_name = hex.substr(0, 2);
        auto opened = b3.open_dir(shard_name);
        if (!opened)
          return fail(Error::invalid_history(
              event_id, format("cannot reopen enumerated Event shard: {}", opened.error().to_string())));
        shard.emplace(std::move(*opened));
        QUORL_CHECK(ns.verify_shard(b3, shard_name, *shard));
      }
      object::Object object = QUORL_TRY(repo.objects.read_pinned(
          event_id, *shard, std::string_view(hex).substr(2), repo.objects.object_path(event_id), charge));
      const id::ObjectKind kind = object.kind();
      std::optional<history::Event> event = std::move(object).take<history::Event>();
      if (!event)
        return fail(Error::invalid_history(event_id, format("Event namespace resolved to {}", id::as_str(kind))));
      events.emplace_hint(events.end(), event_id, std::move(*event));
    }
    QUORL_CHECK(ns.verify_shard(b3, shard_name, *shard));
    QUORL_CHECK(ns.verify_attached());
  }
  std::vector<id::ObjectId> legacy;
  for (const auto& [event_id, event] : events)
    if (!event.payload().is_operation_committed()) legacy.push_back(event_id);
  QUORL_CHECK(repo.validate_legacy_event_cutoff(legacy));
  std::vector<id::ObjectId> order = QUORL_TRY(ledger::topological_order(events));
  if (!cut.empty()) {
    events = QUORL_TRY(ledger::causal_closure(events, cut));
    std::erase_if(order, [&](const id::ObjectId& event_id) { return !events.contains(event_id); });
  }
  QUORL_CHECK(admit_query_replay_definitions(repo, events));
  ledger::LedgerSnapshot start;
  start.events = std::move(events);
  start.order = std::move(order);
  ledger::LedgerSnapshot snapshot = QUORL_TRY(ledger::apply_replay_suffix(repo, std::move(start), 0));
  return std::pair<ledger::LedgerSnapshot, std::uint64_t>(std::move(snapshot), bytes);
}

// The snapshot a cursor at `cut` carries (none for no cut), its
// fingerprint that of the cut's closure from the Events as stored.
std::optional<AgentQuerySnapshot> frozen_at(const repository::Repository& repo, const std::vector<id::ObjectId>& cut) {
  if (cut.empty()) return std::nullopt;
  ledger::EventObjectNamespace ns = must(ledger::event_namespace_with_limit(repo, std::nullopt));
  AgentQuerySnapshot frozen{cut, {}, {}};
  ledger::EventMap all;
  for (const id::ObjectId& event_id : ns.event_ids)
    if (auto object = repo.objects.read(event_id))
      if (auto event = std::move(*object).take<history::Event>()) all.emplace(event_id, std::move(*event));
  auto closure = ledger::causal_closure(all, cut);
  if (closure) frozen.event_set_fingerprint = ledger::event_set_fingerprint(*closure);
  return frozen;
}

// The bounded load of a freshly opened repository, under `cut` when one
// is given.
Result<std::pair<ledger::LedgerSnapshot, AgentQueryHistoryValidation>> pooled(const std::string& root,
                                                                              const std::vector<id::ObjectId>& cut,
                                                                              std::uint64_t byte_budget) {
  const auto repo = repository::Repository::open_root(root).value();
  return load_agent_query_history_v2(repo, frozen_at(repo, cut), GraphBounds{1'000'000, byte_budget});
}

void expect_same_answer(const std::string& root, const std::vector<id::ObjectId>& cut, std::uint64_t byte_budget) {
  const auto reference_repo = repository::Repository::open_root(root).value();
  const auto reference = one_by_one(reference_repo, cut, byte_budget);
  const auto answer = pooled(root, cut, byte_budget);
  ASSERT_EQ(failure_of(answer), failure_of(reference));
  if (!reference) return;
  const ledger::LedgerSnapshot& a = answer->first;
  const ledger::LedgerSnapshot& r = reference->first;
  EXPECT_EQ(a.order, r.order);
  EXPECT_EQ(a.frontier, r.frontier);
  EXPECT_EQ(a.actors, r.actors);
  EXPECT_EQ(a.changes, r.changes);
  EXPECT_EQ(a.runs, r.runs);
  EXPECT_EQ(a.leases, r.leases);
  EXPECT_EQ(a.intent_reservations, r.intent_reservations);
  EXPECT_EQ(a.evidence, r.evidence);
  EXPECT_EQ(a.rationales, r.rationales);
  EXPECT_EQ(a.context_manifests, r.context_manifests);
  EXPECT_EQ(a.selections, r.selections);
  EXPECT_EQ(a.relations, r.relations);
  EXPECT_EQ(a.tags, r.tags);
  EXPECT_EQ(a.canonical_main, r.canonical_main);
  EXPECT_EQ(a.event_set_fingerprint(), r.event_set_fingerprint());
  EXPECT_EQ(answer->second.current_graph_canonical_bytes, reference->second);
  EXPECT_EQ(answer->second.replayed_events, r.events.size());
}

// Where the load may start: the replay checkpoint ignored, a checkpoint
// over every Event, or one over the Events before the later registrations,
// which the load then reads as a chain of new Events.
enum class Start { Ignored, WholeCheckpoint, PrefixCheckpoint };

std::string name_of(Start start) {
  switch (start) {
    case Start::Ignored: return "the checkpoint ignored";
    case Start::WholeCheckpoint: return "a checkpoint over every Event";
    case Start::PrefixCheckpoint: return "a checkpoint before the later registrations";
  }
  return {};
}

// A history of every Event type over most shards, with registrations
// after canonical `main` so that a cut at `main` leaves them out.
struct Built {
  ledger::test::ScaledHistory scaled;
  // Every Event in ID order, and the canonical bytes of the first i.
  std::vector<id::ObjectId> ids;
  std::vector<std::uint64_t> prefix{0};
  // The later registrations in the order they were made: a chain.
  std::vector<id::ObjectId> later;

  bool is_later(std::size_t position) const {
    return std::find(later.begin(), later.end(), ids[position]) != later.end();
  }
  // The first position from the middle of `ids` on whose Event is (or is
  // not) a later registration.
  std::size_t middle(bool of_later) const {
    std::size_t i = ids.size() / 2;
    while (is_later(i) != of_later) ++i;
    return i;
  }
  // A budget the Event at `position` is the first to exceed.
  std::uint64_t spent_at(std::size_t position) const { return prefix[position + 1] - 1; }
};

Built build(HistoryLab& lab, Start start = Start::Ignored) {
  Built b{ledger::test::build_scaled_history(lab, 14, 150), {}, {0}, {}};
  if (start == Start::PrefixCheckpoint) write_checkpoint(lab.repo());
  for (int i = 0; i < 120; ++i) {
    const id::ObjectId later = lab.emit(h::ActorRegistered{lab.actor("later" + std::to_string(i))});
    EXPECT_EQ(failure_of(lab.repo().objects.put(object::Object(lab.events().at(later)))), "ok");
    b.later.push_back(later);
  }
  if (start == Start::WholeCheckpoint) write_checkpoint(lab.repo());
  for (const auto& [event_id, event] : lab.events()) {
    b.ids.push_back(event_id);
    b.prefix.push_back(b.prefix.back() + lab.repo().objects.canonical_payload_length(event_id).value());
  }
  return b;
}

// The history `build` makes, built once for every case of a sweep: a copy
// of the scaled history is kept aside before the later registrations are
// stored, and each case gets a copy of that with the later registrations
// and the checkpoint of its start stored as `build` stores them. The lab is
// deterministic and `build` stores no Event for a checkpoint, so each copy
// holds the Events, IDs and lengths of `built`. A checkpoint is written in
// the copy itself, since it records the identity of each Event file there.
struct Template {
  HistoryLab lab;
  Built built{ledger::test::build_scaled_history(lab, 14, 150), {}, {0}, {}};
  quorl::test::TempDir dir{"quorl-pool-load-template"};
  std::string root = dir.path() + "/repo";
  // What each copy stores after the history: each later registration's
  // Actor record, then its Event.
  std::vector<object::Object> later_objects;

  Template() {
    quorl::test::copy_repository_tree(lab.repo().root, root);
    for (int i = 0; i < 120; ++i) {
      const h::ActorId actor = lab.actor("later" + std::to_string(i));
      const id::ObjectId later = lab.emit(h::ActorRegistered{actor});
      EXPECT_EQ(failure_of(lab.repo().objects.put(object::Object(lab.events().at(later)))), "ok");
      built.later.push_back(later);
      later_objects.push_back(must(lab.repo().objects.read(actor.id())));
      later_objects.push_back(object::Object(lab.events().at(later)));
    }
    for (const auto& [event_id, event] : lab.events()) {
      built.ids.push_back(event_id);
      built.prefix.push_back(built.prefix.back() + lab.repo().objects.canonical_payload_length(event_id).value());
    }
  }
};

// A repository of its own for one case, from `from` for `start`. Its
// object files are hard links to the template's: damage done in place
// first gives the file an inode of its own (owned).
struct CaseCopy {
  quorl::test::TempDir dir{"quorl-pool-load"};
  repository::Repository repo;

  CaseCopy(const Template& from, Start start) : repo(copied(from.root, dir.path() + "/repo")) {
    if (start == Start::PrefixCheckpoint) write_checkpoint(repo);
    for (const object::Object& later : from.later_objects) EXPECT_EQ(failure_of(repo.objects.put(later)), "ok");
    if (start == Start::WholeCheckpoint) write_checkpoint(repo);
  }

  static repository::Repository copied(const std::string& from, const std::string& to) {
    quorl::test::copy_repository_tree(from, to);
    return repository::Repository::open_root(to).value();
  }
};

// Replaces the file of `victim` with a copy of its bytes and mode, so that
// a change made to it in place reaches no other link of the file.
void owned(const repository::Repository& repo, const id::ObjectId& victim) {
  const std::string path = repo.objects.object_path(victim);
  fs::copy_file(path, path + ".owned");
  fs::rename(path + ".owned", path);
}

void flip_last_byte(const repository::Repository& repo, const id::ObjectId& victim) {
  owned(repo, victim);
  const std::string path = repo.objects.object_path(victim);
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekg(-1, std::ios::end);
  const char last = static_cast<char>(file.get());
  file.seekp(-1, std::ios::end);
  file.put(static_cast<char>(last ^ 0x01));
}

void garbage(const repository::Repository& repo, const id::ObjectId& victim) {
  owned(repo, victim);
  const std::string path = repo.objects.object_path(victim);
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  std::ofstream(path, std::ios::trunc) << "garbage";
}

TEST(BoundedHistoryLoadOnThePool, AnswersAsTheLoadOneEventAfterAnother) {
  // The damage is written in place, to the bytes of a file the case's copy
  // owns: what the record of shards may leave unseen (its damage contract).
  // The reads of the load are what this shows, so every shard is listed.
  struct ListEveryShard {
    ListEveryShard() { ledger::shard_record::set_ignored(true); }
    ~ListEveryShard() { ledger::shard_record::set_ignored(false); }
  } listed;
  struct Case {
    std::string name;
    // Damage done; the byte budget given, from the history's prefix sums.
    std::function<void(const repository::Repository&, const Built&)> damage;
    std::function<std::uint64_t(const Built&)> budget;
  };
  const auto unlimited = [](const Built&) { return std::uint64_t{536'870'912}; };
  const auto nothing = [](const repository::Repository&, const Built&) {};
  const std::vector<Case> cases = {
      {"nothing", nothing, unlimited},
      {"every byte allowed exactly", nothing, [](const Built& b) { return b.prefix.back(); }},
      {"one byte short of the whole graph", nothing, [](const Built& b) { return b.prefix.back() - 1; }},
      {"a budget spent early in the first shards", nothing, [](const Built& b) { return b.prefix[5] - 1; }},
      {"a budget spent in the middle", nothing, [](const Built& b) { return b.prefix[b.ids.size() / 2]; }},
      {"two damaged Events, the later in ID order damaged first",
       [](const repository::Repository& repo, const Built& b) {
         garbage(repo, b.ids[b.ids.size() - 10]);
         garbage(repo, b.ids[40]);
       },
       unlimited},
      {"a missing Event and a damaged one after it",
       [](const repository::Repository& repo, const Built& b) {
         garbage(repo, b.ids[200]);
         fs::remove(repo.objects.object_path(b.ids[60]));
       },
       unlimited},
      {"a damaged Event after the budget is spent",
       [](const repository::Repository& repo, const Built& b) { garbage(repo, b.ids[200]); },
       [](const Built& b) { return b.prefix[100]; }},
      {"a damaged Event before the budget is spent",
       [](const repository::Repository& repo, const Built& b) { garbage(repo, b.ids[30]); },
       [](const Built& b) { return b.prefix[100]; }},
      {"a damaged payload behind the header that spends the budget",
       [](const repository::Repository& repo, const Built& b) { flip_last_byte(repo, b.ids[80]); },
       [](const Built& b) { return b.prefix[80]; }},
      {"a damaged payload behind a header within the budget",
       [](const repository::Repository& repo, const Built& b) { flip_last_byte(repo, b.ids[80]); },
       [](const Built& b) { return b.prefix[81]; }},
      {"a record in place of an Event",
       [](const repository::Repository& repo, const Built& b) {
         owned(repo, b.ids[150]);
         damage_object(repo, b.ids[150], Damage::OtherKind, b.scaled.lead.id());
       },
       unlimited},
      {"a damaged record the replay reads",
       [](const repository::Repository& repo, const Built& b) {
         owned(repo, b.scaled.lead.id());
         damage_object(repo, b.scaled.lead.id(), Damage::Truncated, b.scaled.lead.id());
       },
       unlimited},
      // The definitions' headers are read shard by shard through shared
      // handles: a record gone, or its whole shard unreadable, is reported
      // as reading that record alone reports it.
      {"a missing record the replay reads",
       [](const repository::Repository& repo, const Built& b) { fs::remove(repo.objects.object_path(b.scaled.lead.id())); },
       unlimited},
      {"the shard of a record the replay reads replaced by a file",
       [](const repository::Repository& repo, const Built& b) {
         const fs::path shard = fs::path(repo.objects.object_path(b.scaled.lead.id())).parent_path();
         fs::remove_all(shard);
         std::ofstream(shard) << "x";
       },
       unlimited},
      // Later registrations and earlier Events interleave in ID order: a
      // checkpoint before them has its recorded lengths charged between
      // the lengths read from their files.
      {"a budget spent at a later registration", nothing, [](const Built& b) { return b.spent_at(b.middle(true)); }},
      {"a budget spent at an earlier Event amid the later registrations", nothing,
       [](const Built& b) { return b.spent_at(b.middle(false)); }},
      {"a damaged later registration", [](const repository::Repository& repo, const Built& b) { garbage(repo, b.later[60]); },
       unlimited},
      {"a damaged later registration after the budget is spent",
       [](const repository::Repository& repo, const Built& b) {
         std::size_t after = b.middle(false);
         while (!b.is_later(after)) ++after;
         garbage(repo, b.ids[after]);
       },
       [](const Built& b) { return b.spent_at(b.middle(false)); }},
      {"a damaged later registration before the budget is spent",
       [](const repository::Repository& repo, const Built& b) {
         std::size_t before = b.middle(false);
         while (!b.is_later(before)) --before;
         garbage(repo, b.ids[before]);
       },
       [](const Built& b) { return b.spent_at(b.middle(false)); }},
  };
  const Template history;
  const Built& b = history.built;
  const std::string template_objects = quorl::test::object_files_state(history.root);
  for (const Start start : {Start::Ignored, Start::WholeCheckpoint, Start::PrefixCheckpoint}) {
    IgnoredCheckpoint ignored(start == Start::Ignored);
    {
      // A copy starts its load where the history it stands for starts: the
      // Event files a checkpoint covers are not opened.
      SCOPED_TRACE(name_of(start));
      const CaseCopy copy(history, start);
      EventReads reads(b.ids);
      EXPECT_EQ(failure_of(pooled(copy.repo.root, {}, unlimited(b))), "ok");
      EXPECT_EQ(reads.opened(), start == Start::WholeCheckpoint    ? 0u
                                : start == Start::PrefixCheckpoint ? b.later.size()
                                                                   : b.ids.size());
    }
    for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
      thread_pool::ScopedThreadCount pool(threads);
      for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " on " + std::to_string(threads) + " threads, " + name_of(start));
        const CaseCopy copy(history, start);
        c.damage(copy.repo, b);
        const std::string& root = copy.repo.root;
        expect_same_answer(root, {}, c.budget(b));
        if (c.name == "nothing") {
          EXPECT_EQ(failure_of(pooled(root, {}, c.budget(b))), "ok");
        }
        // Under a cut that leaves the later registrations out, and under
        // one that keeps half of them.
        expect_same_answer(root, {b.scaled.main_event}, c.budget(b));
        expect_same_answer(root, {b.later[60]}, c.budget(b));
      }
    }
  }
  EXPECT_EQ(quorl::test::object_files_state(history.root), template_objects) << "a case damaged the template";
}


// Started from a checkpoint, the load opens only the Event files it does
// not cover, and its snapshot and record are the written load's to the
// byte; a written load of the whole graph leaves a checkpoint behind.
TEST(BoundedHistoryLoadFromTheReplayCheckpoint, ReadsOnlyTheNewChainAndRecordsAsTheWrittenLoad) {
  for (const Start start : {Start::WholeCheckpoint, Start::PrefixCheckpoint}) {
    SCOPED_TRACE(name_of(start));
    HistoryLab lab;
    const Built b = build(lab, start);
    // A cut the start serves: the frontier of a checkpoint over every
    // Event, or a new Event of the chain the other one leaves.
    const id::ObjectId cut_at = start == Start::WholeCheckpoint ? b.later.back() : b.later[60];
    for (const std::vector<id::ObjectId>& cut : {std::vector<id::ObjectId>{}, std::vector<id::ObjectId>{cut_at}}) {
      auto written = [&] {
        IgnoredCheckpoint ignored(true);
        return must(pooled(lab.repo().root, cut, b.prefix.back()));
      }();
      const std::optional<AgentQuerySnapshot> frozen = frozen_at(lab.repo(), cut);
      EventReads reads(b.ids);
      const auto started = must(load_agent_query_history_v2(repository::Repository::open_root(lab.repo().root).value(),
                                                            frozen, GraphBounds{1'000'000, b.prefix.back()}));
      EXPECT_EQ(reads.opened(), start == Start::WholeCheckpoint ? 0u : b.later.size());
      EXPECT_EQ(started.second, written.second);
      EXPECT_EQ(ledger::encode_snapshot_body(started.first), ledger::encode_snapshot_body(written.first));
    }
  }
  HistoryLab lab;
  const Built b = build(lab);
  ASSERT_FALSE(fs::exists(checkpoint_path(lab.repo())));
  ASSERT_TRUE(pooled(lab.repo().root, {}, b.prefix.back()));
  ASSERT_TRUE(fs::exists(checkpoint_path(lab.repo())));
  EventReads reads(b.ids);
  ASSERT_TRUE(pooled(lab.repo().root, {}, b.prefix.back()));
  EXPECT_EQ(reads.opened(), 0u);
}

// Started from a checkpoint, the load takes the fingerprint from the
// namespace's ID list instead of walking the Event map: after a chain of
// none, one or many new Events, and under a cut at the checkpoint's
// frontier, inside the chain or at its end, it is the one computed from the
// snapshot's Events, the written load's, and the cut's.
TEST(BoundedHistoryLoadFromTheReplayCheckpoint, KeepsTheFingerprintOfTheEventsItHolds) {
  for (const std::size_t chain : {std::size_t{0}, std::size_t{1}, std::size_t{40}}) {
    HistoryLab lab;
    ledger::test::build_scaled_history(lab, 14, 60);
    write_checkpoint(lab.repo());
    const std::vector<id::ObjectId> covered_frontier = lab.frontier();
    std::vector<id::ObjectId> later;
    for (std::size_t i = 0; i < chain; ++i) {
      later.push_back(lab.emit(h::ActorRegistered{lab.actor("later" + std::to_string(i))}));
      ASSERT_EQ(failure_of(lab.repo().objects.put(object::Object(lab.events().at(later.back())))), "ok");
    }
    std::vector<id::ObjectId> ids;
    for (const auto& [event_id, event] : lab.events()) ids.push_back(event_id);
    std::vector<std::vector<id::ObjectId>> cuts = {{}, covered_frontier};
    if (chain > 0) cuts.push_back({later[chain / 2]});
    if (chain > 1) cuts.push_back({later.back()});
    for (const std::vector<id::ObjectId>& cut : cuts) {
      SCOPED_TRACE(std::to_string(chain) + " new Events, a cut of " + std::to_string(cut.size()) + " tips");
      const auto written = [&] {
        IgnoredCheckpoint ignored(true);
        return must(pooled(lab.repo().root, cut, 536'870'912));
      }();
      const std::optional<AgentQuerySnapshot> frozen = frozen_at(lab.repo(), cut);
      EventReads reads(ids);
      const auto started = must(load_agent_query_history_v2(repository::Repository::open_root(lab.repo().root).value(),
                                                            frozen, GraphBounds{1'000'000, 536'870'912}));
      EXPECT_EQ(reads.opened(), chain);
      const std::string& kept = started.first.event_set_fingerprint();
      EXPECT_EQ(kept, ledger::event_set_fingerprint(started.first.events));
      EXPECT_EQ(kept, written.first.event_set_fingerprint());
      if (frozen) {
        EXPECT_EQ(kept, frozen->event_set_fingerprint);
      }
    }
  }
}

}  // namespace bounded_load_pool_test
}  // namespace
}  // namespace quorl::agent_query::test
