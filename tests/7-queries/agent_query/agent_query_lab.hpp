// Helpers shared by the agent query tests: failures as "CODE: message",
// the store's own error for an object, damage done to a stored object file,
// and a stored history with the cuts a cursor may carry over it; the
// replay checkpoint written or ignored. Header-only, since the test build
// compiles only *_test.cpp files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "ledger/history_lab.hpp"
#include "ledger/load/event_namespace.hpp"
#include "ledger/load/load.hpp"
#include "ledger/load/replay_checkpoint.hpp"
#include "ledger/replay/replay.hpp"
#include "object/typed/typed_object.hpp"
#include "repository/repository.hpp"

namespace quorl::agent_query::test {

template <class T>
std::string failure_of(const Result<T>& r) {
  if (r) return "ok";
  return std::string(r.error().code()) + ": " + r.error().message();
}

template <class T>
T must(Result<T> r) {
  if (!r) {
    ADD_FAILURE() << r.error().message();
    std::abort();
  }
  return std::move(*r);
}

// What the store answers for reading `object_id`, as failure_of writes it.
inline std::string store_failure(const repository::Repository& repo, const id::ObjectId& object_id) {
  return failure_of(repo.objects.read(object_id));
}

// Ignores the replay checkpoint for its lifetime when asked to.
class IgnoredCheckpoint {
 public:
  explicit IgnoredCheckpoint(bool ignored) { ledger::set_replay_checkpoint_ignored(ignored); }
  ~IgnoredCheckpoint() { ledger::set_replay_checkpoint_ignored(false); }
  IgnoredCheckpoint(const IgnoredCheckpoint&) = delete;
  IgnoredCheckpoint& operator=(const IgnoredCheckpoint&) = delete;
};

inline std::string checkpoint_path(const repository::Repository& repo) {
  return repo.control_path + "/" + std::string(ledger::replay_checkpoint::kFileName);
}

// The replay checkpoint of every Event stored now, replayed by the written load.
inline void write_checkpoint(const repository::Repository& repo) {
  const ledger::EventObjectNamespace ns = must(ledger::event_namespace_with_limit(repo, std::nullopt));
  ledger::refresh_replay_checkpoint(repo, ns, must(ledger::load_written_history_locked(repo)));
  EXPECT_TRUE(std::filesystem::exists(checkpoint_path(repo)));
}

// Damage done to one stored object file.
enum class Damage { Truncated, OtherKind };

// Cuts the file of `victim` to half its length, or replaces it with the
// file of `donor`, an object of another kind.
inline void damage_object(const repository::Repository& repo, const id::ObjectId& victim, Damage damage,
                          const id::ObjectId& donor) {
  namespace fs = std::filesystem;
  const fs::path path = repo.objects.object_path(victim);
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  switch (damage) {
    case Damage::Truncated:
      fs::resize_file(path, fs::file_size(path) / 2);
      return;
    case Damage::OtherKind:
      fs::copy_file(repo.objects.object_path(donor), path, fs::copy_options::overwrite_existing);
      return;
  }
}

inline const std::string kCursor = "QUERY_CURSOR_INVALID: invalid query cursor: ";
inline const std::string kNotFrontier = kCursor + "causal cut must be a sorted minimal Event frontier";
inline const std::string kOtherClosure = kCursor + "causal-cut fingerprint does not match the retained Event closure";

// A stored history ending in two concurrent tips, `low` < `high`; a second
// Run starts on `started_on`, whose parent `elder` no record names.
struct Road {
  ledger::test::HistoryLab lab;
  ledger::test::HistoryLab::Basics b = lab.basics();
  id::ObjectId elder = lab.checkpoint("elder");
  id::ObjectId started_on = lab.checkpoint("started on", {elder});
  history::RunId second_run = lab.run(b.change, b.actor, started_on);
  id::ObjectId second_start = lab.emit(history::RunStarted{second_run});
  std::vector<id::ObjectId> tips = concurrent_tips();
  id::ObjectId low = tips[0];
  id::ObjectId high = tips[1];

  Road() { lab.store_events(); }

  std::vector<id::ObjectId> concurrent_tips() {
    const std::vector<id::ObjectId> below = lab.frontier();
    std::vector<id::ObjectId> out{lab.emit(history::ActorRegistered{lab.actor("x")}, ledger::test::Emit().parents(below)),
                                  lab.emit(history::ActorRegistered{lab.actor("y")}, ledger::test::Emit().parents(below))};
    std::sort(out.begin(), out.end());
    return out;
  }
  // One more Event on the frontier, stored.
  void write_more() {
    lab.emit(history::ActorRegistered{lab.actor("later")});
    lab.store_events();
  }
  const repository::Repository& repo() const { return lab.repo(); }
  // The fingerprint of the closure of `cut` in the lab's Events.
  std::string closure_fingerprint(const std::vector<id::ObjectId>& cut) {
    return ledger::event_set_fingerprint(ledger::causal_closure(lab.events(), cut).value());
  }
};

// One cut a cursor may carry, and what a load answers for it.
struct CutRow {
  std::string name;
  std::vector<id::ObjectId> cut;
  std::string fingerprint;
  std::string failure;
};

// The cuts of `road` every loader checks alike: its frontier and the empty
// cut pass; unsorted, repeated and ancestor-holding cuts fail the frontier
// check (their closure is right); unknown Events (the last of several
// named) and fingerprints of another closure or in another case fail.
inline std::vector<CutRow> cut_rows(Road& road) {
  const std::string whole = road.closure_fingerprint(road.tips);
  const id::ObjectId unknown = id::ObjectId::for_payload(id::ObjectKind::Event, "never written");
  const id::ObjectId other_unknown = id::ObjectId::for_payload(id::ObjectKind::Event, "never written either");
  std::vector<id::ObjectId> with_ancestor{road.b.start, road.low, road.high};
  std::sort(with_ancestor.begin(), with_ancestor.end());
  std::string upper = whole;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  EXPECT_NE(upper, whole);
  return {
      {"the frontier", road.tips, whole, "ok"},
      {"descending", {road.high, road.low}, whole, kNotFrontier},
      {"one tip twice", {road.low, road.low, road.high}, whole, kNotFrontier},
      {"a tip and its ancestor", with_ancestor, whole, kNotFrontier},
      {"an unknown Event", {road.low, unknown, road.high}, whole,
       kCursor + "causal-cut Event " + unknown.to_string() + " is not retained"},
      {"two unknown Events: the last is named", {unknown, road.low, other_unknown}, whole,
       kCursor + "causal-cut Event " + other_unknown.to_string() + " is not retained"},
      {"upper-case fingerprint", road.tips, upper, kOtherClosure},
      {"the fingerprint of another closure", {road.low}, whole, kOtherClosure},
      {"a fingerprint one character short", road.tips, whole.substr(1), kOtherClosure},
      {"an empty cut", {}, ledger::event_set_fingerprint(ledger::EventMap{}), "ok"},
      {"an empty cut with another fingerprint", {}, whole, kOtherClosure},
  };
}

}  // namespace quorl::agent_query::test
