// A laboratory for histories: a fresh repository, writers for the record
// objects Events name, and an Event map built by hand, one Event at a time,
// so that a test can make exactly the history (valid, concurrent, broken in
// one place) that shows a rule. The map replays in memory or is stored as
// objects for the load. Header-only, since the test build compiles only
// *_test.cpp files.
//
// Defaults keep histories valid: every Event's parents are the current
// frontier, Timestamps advance one second per Event, and a wrapped Event
// carries the native request digest of its effect.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "history/event.hpp"
#include "ledger/replay/replay.hpp"
#include "ledger/requests/request_digests.hpp"
#include "object/object.hpp"
#include "object/typed/typed_object.hpp"
#include "operation/operation.hpp"
#include "repository/format.hpp"
#include "repository/repo_fixture.hpp"
#include "repository/repository.hpp"
#include "store/batch.hpp"
#include "support/temp_dir.hpp"

namespace quorl::ledger::test {

// A scratch directory for one lab, below the tests' scratch parent
// (support/temp_dir.hpp): the labs store many small objects.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = quorl::test::scratch_parent() + "/quorl-ledger-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = std::move(pattern);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline constexpr std::int64_t kEpoch = 1'700'000'000;

inline history::Timestamp at(std::int64_t seconds, std::uint32_t nanoseconds = 0) {
  return history::Timestamp{seconds, nanoseconds};
}

// "invalid authoritative history: {reason}", or "ok".
template <class T>
std::string reason_of(const Result<T>& r) {
  if (r) return "ok";
  const auto* reason = r.error().field("reason");
  if (r.error().variant() == error::Variant::InvalidHistory && reason != nullptr)
    return std::get<std::string>(*reason);
  return std::string(r.error().code()) + ": " + r.error().message();
}

// The Event an InvalidHistory names, if any.
template <class T>
std::optional<id::ObjectId> event_of(const Result<T>& r) {
  if (r || r.error().variant() != error::Variant::InvalidHistory) return std::nullopt;
  const auto& text = std::get<std::optional<error::Rendered>>(*r.error().field("event_id"));
  if (!text) return std::nullopt;
  return id::ObjectId::parse(text->text).value();
}

// The marker of `format`, committing formats 11 to 14 to `legacy` Events.
inline std::string format_marker(std::uint32_t format, const std::vector<id::ObjectId>& legacy = {}) {
  std::string marker = std::string(repository::kFormatMagic) + "\n" + std::to_string(format) + "\n";
  if (format < repository::kFirstCutoffFormat) return marker;
  const repository::LegacyEventCutoff cutoff = repository::legacy_event_cutoff(legacy);
  marker.push_back(static_cast<char>(repository::kCutoffVersion));
  for (int shift = 56; shift >= 0; shift -= 8) marker.push_back(static_cast<char>(cutoff.event_count >> shift));
  marker.append(reinterpret_cast<const char*>(cutoff.digest.data()), cutoff.digest.size());
  return marker;
}

// How one Event is made; the defaults give a valid next Event.
struct Emit {
  // Parents; the current frontier when absent.
  std::optional<std::vector<id::ObjectId>> parents_;
  // The Timestamp; one second after the previous Event when absent.
  std::optional<history::Timestamp> at_;
  // Unwrapped (the legacy form) instead of inside an OperationCommitted.
  bool bare_ = false;
  // The operation envelope of a wrapped Event: its Actor (the effect's
  // when absent), key (a fresh one when empty), digest (the native one when
  // absent) and compensated Event.
  std::optional<history::ActorId> actor_;
  std::string key_;
  std::optional<digest::Digest> digest_;
  std::optional<id::ObjectId> compensated_;

  Emit& parents(std::vector<id::ObjectId> v) { parents_ = std::move(v); return *this; }
  Emit& when(const history::Timestamp& v) { at_ = v; return *this; }
  Emit& bare(bool v = true) { bare_ = v; return *this; }
  Emit& actor(const history::ActorId& v) { actor_ = v; return *this; }
  Emit& key(std::string v) { key_ = std::move(v); return *this; }
  Emit& digest(const digest::Digest& v) { digest_ = v; return *this; }
  Emit& compensates(const id::ObjectId& v) { compensated_ = v; return *this; }
};

class HistoryLab {
 public:
  HistoryLab()
      : repo_(repository::Repository::open_root(repository::test_support::make_repository(dir_.path() + "/repo"))
                  .value()) {}

  const repository::Repository& repo() const { return repo_; }
  EventMap& events() { return events_; }

  // Reopens the repository with another format marker (formats 11 to 14
  // commit to the given legacy Events).
  void set_format(std::uint32_t format, const std::vector<id::ObjectId>& legacy = {}) {
    repository::test_support::write_file(repo_.control_path + "/format", format_marker(format, legacy));
    repo_ = repository::Repository::open_root(repo_.root).value();
  }

  // ---- Records ----

  history::Nonce nonce() {
    history::Nonce n{};
    const std::uint64_t v = ++nonces_;
    for (int i = 0; i < 8; ++i) n[15 - i] = static_cast<std::uint8_t>(v >> (8 * i));
    return n;
  }

  template <class T>
  id::ObjectId put(const T& record) {
    auto stored = batch_ ? batch_->put(object::Object(record)) : repo_.objects.put(object::Object(record));
    EXPECT_TRUE(stored) << stored.error().message();
    return object::Object(record).id();
  }

  // Between these two, put() stages each object in one store batch instead
  // of storing it there and then, and the commit publishes them all: a lab
  // of a hundred thousand records writes them in a fraction of the time.
  // Nothing may read a staged object before the commit.
  void start_batch() {
    batch_ = store::WriteBatch::start(repo_.objects);
    ASSERT_NE(batch_, nullptr) << "no batch on the file system of " << repo_.root;
  }
  void commit_batch() {
    ASSERT_NE(batch_, nullptr);
    auto committed = batch_->commit();
    EXPECT_TRUE(committed) << committed.error().message();
    batch_.reset();
  }

  history::Actor make_actor(std::string name) {
    return history::Actor::make(nonce(), "agent", std::move(name), std::nullopt, std::nullopt, std::nullopt).value();
  }
  history::ActorId actor(std::string name = "actor") {
    history::Actor a = make_actor(std::move(name));
    put(a);
    actors_.emplace(a.id(), a);
    return a.id();
  }
  history::ChangeId change(const history::ActorId& creator, std::string intent = "objective") {
    history::Change c = history::Change::make(nonce(), creator, std::move(intent)).value();
    put(c);
    changes_.emplace(c.id(), c);
    return c.id();
  }
  history::RunId run(const history::ChangeId& change, const history::ActorId& actor, const id::ObjectId& base) {
    history::Run r = history::Run::make(nonce(), change, actor, base, history::RunMode::Normal).value();
    put(r);
    runs_.emplace(r.id(), r);
    return r.id();
  }
  id::ObjectId blob(std::string bytes) { return put(object::Blob{std::move(bytes)}); }
  // A Tree of files, each named and holding its Blob.
  id::ObjectId tree(const std::vector<std::pair<std::string, id::ObjectId>>& files) {
    std::vector<object::TreeEntry> entries;
    for (const auto& [name, content] : files)
      entries.push_back(object::TreeEntry::make(name, object::EntryKind::File, false, content).value());
    return put(object::Tree::make(std::move(entries)).value());
  }
  id::ObjectId checkpoint_of(const id::ObjectId& root, std::vector<id::ObjectId> parents = {}) {
    return put(object::Checkpoint::make(root, std::move(parents)).value());
  }
  // A Checkpoint of one file "f" holding `content`, with `parents`.
  id::ObjectId checkpoint(const std::string& content, std::vector<id::ObjectId> parents = {}) {
    return checkpoint_of(tree({{"f", blob(content)}}), std::move(parents));
  }
  // Takes an object out of the store, so that reading it fails.
  void remove(const id::ObjectId& object_id) {
    ASSERT_TRUE(std::filesystem::remove(repo_.objects.object_path(object_id))) << object_id.to_string();
  }
  lease::LeaseId lease(const history::ActorId& actor, const history::RunId& run, lease::LeaseMode mode,
                       const std::string& scope, const history::Timestamp& expiry) {
    lease::Lease l = lease::Lease::make(nonce(), actor, run, mode, lease::LeaseScope::parse_pattern(scope).value(),
                                        expiry)
                         .value();
    put(l);
    leases_.emplace(l.id(), l);
    return l.id();
  }
  intent::IntentReservationId intent(const history::RunId& run, std::vector<std::string> targets = {"target"},
                                     std::vector<lease::LeaseScope> scopes = {}) {
    intent::IntentReservation i =
        intent::IntentReservation::make(nonce(), run, "edit", "summary", std::move(targets), std::move(scopes), {})
            .value();
    put(i);
    intents_.emplace(i.id(), i);
    return i.id();
  }
  evidence::EvidenceId evidence(const history::ActorId& producer, const history::RunId& run,
                                const id::ObjectId& checkpoint, std::optional<id::ObjectId> artifact = std::nullopt,
                                std::string result = "pass") {
    evidence::Evidence e = evidence::Evidence::make(nonce(), checkpoint, run, producer, "test", std::move(result),
                                                    std::nullopt, artifact)
                               .value();
    put(e);
    evidence_.emplace(e.id(), e);
    return e.id();
  }

  // ---- Events ----

  history::Timestamp next_time() { return time_of(++clock_); }
  // The Timestamp the next emitted Event takes by default.
  history::Timestamp peek_time() const { return time_of(clock_ + 1); }
  // The default Timestamp of the n-th Event (from 1) becomes `rule(n)`
  // instead of one second after the one before: Timestamps that repeat, or
  // run against causality.
  void set_clock(std::function<history::Timestamp(std::uint64_t)> rule) { clock_rule_ = std::move(rule); }

  // The Events no Event of the map names as a parent, in ID order.
  std::vector<id::ObjectId> frontier() const {
    refresh_frontier();
    return {frontier_.begin(), frontier_.end()};
  }

  history::Event make_event(history::EventPayload semantic, const Emit& options = Emit()) {
    const history::Timestamp when = options.at_ ? *options.at_ : next_time();
    std::vector<id::ObjectId> parents = options.parents_ ? *options.parents_ : frontier();
    history::EventPayload payload = std::move(semantic);
    if (!options.bare_) {
      if (payload.mutation_envelope() != nullptr) {
        const history::MutationEnvelopeV1& m = *payload.mutation_envelope();
        payload = history::OperationCommitted{
            history::OperationEnvelopeV1::make(m.actor(), m.idempotency_key(), m.request_digest(), options.compensated_)
                .value(),
            std::move(payload)};
      } else {
        const history::ActorId actor = options.actor_ ? *options.actor_ : effect_actor(payload);
        const digest::Digest d =
            options.digest_ ? *options.digest_ : native_digest(payload, when, options.compensated_);
        payload = history::OperationCommitted{
            history::OperationEnvelopeV1::make(actor, options.key_.empty() ? fresh_key() : options.key_, d,
                                               options.compensated_)
                .value(),
            std::move(payload)};
      }
    }
    auto event = history::Event::make(nonce(), when, std::move(parents), std::move(payload));
    EXPECT_TRUE(event) << event.error().message();
    return std::move(*event);
  }

  id::ObjectId emit(history::EventPayload semantic, const Emit& options = Emit()) {
    history::Event event = make_event(std::move(semantic), options);
    const id::ObjectId event_id = event.id();
    events_.emplace(event_id, std::move(event));
    return event_id;
  }

  std::string fresh_key() { return "key-" + std::to_string(++keys_); }

  // A mutation envelope for payloads of types 16 to 24.
  history::MutationEnvelopeV1 mutation(const history::ActorId& actor, const digest::Digest& d, std::string key = {}) {
    return history::MutationEnvelopeV1::make(actor, key.empty() ? fresh_key() : std::move(key), d).value();
  }

  Result<LedgerSnapshot> replay() { return replay_events(repo_, events_); }

  // Stores every Event of the map as an object.
  void store_events() {
    for (const auto& [event_id, event] : events_) {
      auto stored = repo_.objects.put(object::Object(event));
      ASSERT_TRUE(stored) << stored.error().message();
    }
  }

  // ---- A common beginning: Actor, Change, Run on a base Checkpoint ----

  struct Basics {
    history::ActorId actor;
    id::ObjectId registration;
    history::ChangeId change;
    id::ObjectId creation;
    id::ObjectId base;
    history::RunId run;
    id::ObjectId start;
  };
  Basics basics(bool bare = false) {
    const history::ActorId a = actor("alice");
    const id::ObjectId registration = emit(history::ActorRegistered{a}, Emit().bare(bare));
    const history::ChangeId c = change(a);
    const id::ObjectId creation = emit(history::ChangeCreated{c}, Emit().bare(bare));
    const id::ObjectId base = checkpoint("base");
    const history::RunId r = run(c, a, base);
    const id::ObjectId start = emit(history::RunStarted{r}, Emit().bare(bare));
    return Basics{a, registration, c, creation, base, r, start};
  }

  // The Actor a wrapper's envelope names for an effect, from the records.
  history::ActorId effect_actor(const history::EventPayload& p) const {
    if (const auto* e = p.get_if<history::ActorRegistered>()) return e->actor_id;
    if (const auto* e = p.get_if<history::ChangeCreated>()) return changes_.at(e->change_id).creator();
    if (const auto* e = p.get_if<history::RunStarted>()) return runs_.at(e->run_id).actor();
    if (const auto* e = p.get_if<history::RunCompleted>()) return runs_.at(e->run_id).actor();
    if (const auto* e = p.get_if<history::RunFailed>()) return runs_.at(e->run_id).actor();
    if (const auto* e = p.get_if<history::RunCompletedCandidate>()) return runs_.at(e->run_id).actor();
    if (const auto* e = p.get_if<history::LeaseAcquired>()) return leases_.at(e->lease_id).actor();
    if (const auto* e = p.get_if<history::LeaseRenewed>()) return leases_.at(e->lease_id).actor();
    if (const auto* e = p.get_if<history::LeaseReleased>()) return leases_.at(e->lease_id).actor();
    if (const auto* e = p.get_if<history::IntentReserved>())
      return runs_.at(intents_.at(e->intent_reservation_id).run()).actor();
    if (const auto* e = p.get_if<history::IntentReleased>())
      return runs_.at(intents_.at(e->intent_reservation_id).run()).actor();
    if (const auto* e = p.get_if<history::EvidenceAttached>()) return evidence_.at(e->evidence_id).producer();
    if (const auto* e = p.get_if<history::ChangeAccepted>()) return e->decision_actor_id;
    if (const auto* e = p.get_if<history::ChangeRejected>()) return e->decision_actor_id;
    if (const auto* e = p.get_if<history::ChangeSuperseded>()) return e->decision_actor_id;
    if (const auto* e = p.get_if<history::RelationDeclared>()) return e->relation.declaring_actor_id();
    if (const auto* e = p.get_if<history::TagCreated>()) return e->tag.declaring_actor_id();
    ADD_FAILURE() << "no effect Actor for " << history::as_str(p.event_type());
    return actors_.begin()->first;
  }

  // The native request digest the replay recomputes for an effect.
  digest::Digest native_digest(const history::EventPayload& p, const history::Timestamp& when,
                               const std::optional<id::ObjectId>& compensated) const {
    using history::EventType;
    auto c = [](EventType t) { return history::code(t); };
    if (const auto* e = p.get_if<history::ActorRegistered>()) {
      const history::Actor& a = actors_.at(e->actor_id);
      return actor_registration_request_digest(a.actor_type(), a.name(), a.system(), a.model(), a.principal()).value();
    }
    if (const auto* e = p.get_if<history::ChangeCreated>()) {
      const history::Change& ch = changes_.at(e->change_id);
      return change_creation_request_digest(ch.creator(), ch.intent()).value();
    }
    if (const auto* e = p.get_if<history::RunStarted>()) {
      const history::Run& r = runs_.at(e->run_id);
      return run_start_request_digest(r.change(), r.actor(), r.base(), r.mode()).value();
    }
    if (const auto* e = p.get_if<history::RunCompleted>())
      return run_terminal_request_digest(c(EventType::RunCompleted), e->run_id, e->result_checkpoint_id, std::nullopt);
    if (const auto* e = p.get_if<history::RunFailed>())
      return run_terminal_request_digest(c(EventType::RunFailed), e->run_id, e->result_checkpoint_id, e->reason);
    if (const auto* e = p.get_if<history::RunCompletedCandidate>())
      return run_terminal_request_digest(c(EventType::RunCompletedCandidate), e->run_id, e->result_checkpoint_id,
                                         std::nullopt);
    if (const auto* e = p.get_if<history::LeaseAcquired>()) {
      const lease::Lease& l = leases_.at(e->lease_id);
      return lease_acquisition_request_digest(
          l.run(), l.mode(), l.scope(), static_cast<std::uint32_t>(l.initial_expiry().seconds - when.seconds));
    }
    if (const auto* e = p.get_if<history::LeaseRenewed>())
      return lease_renewal_request_digest(e->lease_id, static_cast<std::uint32_t>(e->expires_at.seconds - when.seconds));
    if (const auto* e = p.get_if<history::LeaseReleased>())
      return operation::OperationRequestHasher(c(EventType::LeaseReleased))
          .object(e->lease_id.id())
          .optional_object(compensated)
          .finish();
    if (const auto* e = p.get_if<history::IntentReserved>())
      return canonical_operation_request_digest(
          c(EventType::IntentReserved),
          std::string_view(intents_.at(e->intent_reservation_id).encode_canonical()).substr(16));
    if (const auto* e = p.get_if<history::IntentReleased>())
      return operation::OperationRequestHasher(c(EventType::IntentReleased))
          .object(e->intent_reservation_id.id())
          .optional_object(compensated)
          .finish();
    if (const auto* e = p.get_if<history::EvidenceAttached>())
      return canonical_operation_request_digest(
          c(EventType::EvidenceAttached), std::string_view(evidence_.at(e->evidence_id).encode_canonical()).substr(16));
    if (const auto* e = p.get_if<history::ChangeAccepted>())
      return operation::OperationRequestHasher(c(EventType::ChangeAccepted))
          .digest(e->decision_actor_id.digest())
          .digest(e->change_id.digest())
          .digest(e->candidate_run_id.digest())
          .object(e->target_checkpoint_id)
          .optional_object(e->previous_main_event_id)
          .finish();
    if (const auto* e = p.get_if<history::ChangeRejected>())
      return change_decision_request_digest(c(EventType::ChangeRejected), e->decision_actor_id, e->change_id,
                                            std::nullopt, e->reason);
    if (const auto* e = p.get_if<history::ChangeSuperseded>())
      return change_decision_request_digest(c(EventType::ChangeSuperseded), e->decision_actor_id, e->change_id,
                                            e->successor_change_id, e->reason);
    if (const auto* e = p.get_if<history::RelationDeclared>()) return operation::relation_declaration_request_digest(e->relation);
    if (const auto* e = p.get_if<history::TagCreated>()) return operation::tag_creation_request_digest(e->tag);
    ADD_FAILURE() << "no native digest for " << history::as_str(p.event_type());
    return {};
  }

 private:
  // Brings the frontier up to date with the map. A lab emits thousands of
  // Events one after another, each onto the frontier, so the frontier is
  // kept with what it was found from (each Event's parents, by ID) and
  // advanced by the Events added to the map since; any other change to the
  // map (an Event taken out or replaced, as tests that break a history do)
  // finds it anew from every Event.
  void refresh_frontier() const {
    std::vector<EventMap::const_iterator> added;
    bool unchanged = true;
    auto seen = frontier_seen_.begin();
    for (auto it = events_.begin(); it != events_.end() && unchanged; ++it) {
      if (seen != frontier_seen_.end() && seen->first == it->first) {
        unchanged = seen->second == it->second.parents();
        ++seen;
      } else if (seen != frontier_seen_.end() && seen->first < it->first) {
        unchanged = false;
      } else {
        added.push_back(it);
      }
    }
    if (!unchanged || seen != frontier_seen_.end()) {
      frontier_seen_.clear();
      frontier_named_.clear();
      frontier_.clear();
      added.clear();
      for (auto it = events_.begin(); it != events_.end(); ++it) added.push_back(it);
    }
    for (const EventMap::const_iterator& it : added) {
      const std::vector<id::ObjectId>& parents = it->second.parents();
      frontier_seen_.emplace(it->first, parents);
      for (const id::ObjectId& parent : parents) {
        frontier_named_.insert(parent);
        frontier_.erase(parent);
      }
    }
    for (const EventMap::const_iterator& it : added)
      if (!frontier_named_.contains(it->first)) frontier_.insert(it->first);
  }

  ScratchDir dir_;
  repository::Repository repo_;
  std::unique_ptr<store::WriteBatch> batch_;
  EventMap events_;
  // What frontier() was last found from, and what it found: each Event's
  // parents, every ID any of them names, and the Events none names.
  mutable std::map<id::ObjectId, std::vector<id::ObjectId>> frontier_seen_;
  mutable std::set<id::ObjectId> frontier_named_;
  mutable std::set<id::ObjectId> frontier_;
  std::map<history::ActorId, history::Actor> actors_;
  std::map<history::ChangeId, history::Change> changes_;
  std::map<history::RunId, history::Run> runs_;
  std::map<lease::LeaseId, lease::Lease> leases_;
  std::map<intent::IntentReservationId, intent::IntentReservation> intents_;
  std::map<evidence::EvidenceId, evidence::Evidence> evidence_;
  std::uint64_t nonces_ = 0;
  std::uint64_t keys_ = 0;
  std::uint64_t clock_ = 0;
  std::function<history::Timestamp(std::uint64_t)> clock_rule_;

  history::Timestamp time_of(std::uint64_t n) const {
    return clock_rule_ ? clock_rule_(n) : at(kEpoch + static_cast<std::int64_t>(n));
  }
};

// What the replay of one hand-built history answers: the InvalidHistory
// reason (its start only, with `prefix`) or "ok", and the Event it names.
struct ReplayExpect {
  std::string reason;
  std::optional<id::ObjectId> event = std::nullopt;
  bool prefix = false;
};

// One row of a table of replay rules: its history, built on a fresh lab.
struct ReplayRow {
  std::string name;
  std::function<ReplayExpect(HistoryLab&)> build;
};

// Builds each row's history and replays it: the answer each row expects.
inline void expect_each_replay(const std::vector<ReplayRow>& rows) {
  for (const ReplayRow& row : rows) {
    SCOPED_TRACE(row.name);
    HistoryLab lab;
    const ReplayExpect expect = row.build(lab);
    auto replayed = lab.replay();
    if (expect.prefix)
      EXPECT_EQ(reason_of(replayed).substr(0, expect.reason.size()), expect.reason) << reason_of(replayed);
    else
      EXPECT_EQ(reason_of(replayed), expect.reason);
    if (expect.event) {
      EXPECT_EQ(event_of(replayed), expect.event);
    }
  }
}

}  // namespace quorl::ledger::test
