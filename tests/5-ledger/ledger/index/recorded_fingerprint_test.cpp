// An append that takes the fingerprint of the Events before it from the
// proof record against one that hashes them. One history is written twice
// from the same start, in two repositories, every Event by the writer onto
// an index it updates in place: once as the program writes, where the
// namespace stands for the record and the record for the file, so the
// Events before are the stamp's; once with set_recorded_fingerprint_ignored
// (every ID hashed before and after). After each Event both indexes hold
// the same bytes and the same stamp (but for the file it names), whose
// fingerprint is the plain hash of
// the snapshot's Events, and the record the program leaves proves the
// namespace the next write starts from. Then the record is made to lie in
// the ways its checks must see, and an Event is stored behind the writer,
// and each write still leaves the hashed fingerprint.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ledger/append/append.hpp"
#include "ledger/append/verified_installer.hpp"
#include "ledger/index/delta.hpp"
#include "ledger/index/indexed_history.hpp"
#include "ledger/index/proof_record.hpp"
#include "ledger/index/proven_index.hpp"
#include "ledger/index/snapshot_index_fixture.hpp"

namespace quorl::ledger::test {
namespace {
namespace recorded_fingerprint_test {

namespace h = history;

struct Ignored {
  explicit Ignored(bool on) { index_writer::set_recorded_fingerprint_ignored(on); }
  ~Ignored() { index_writer::set_recorded_fingerprint_ignored(false); }
};

// What one write left: the digest of the index's bytes, whether it is the
// file it was before, its stamp, the plain fingerprint of the snapshot's
// Events, and whether the namespace stood for the record before the write.
struct Left {
  digest::Digest bytes;
  bool in_place = false;
  std::string stamp;
  std::string plain;
  bool recorded_before = false;
};

class Writer : public IndexedHistory {
 public:
  std::string record_file() const { return lab.repo().control_path + "/" + std::string(index_proof::kFileName); }

  std::string stamp() const {
    std::string value(256, '\0');
    const ssize_t n = ::getxattr(index_file().c_str(), "user.quorl.index-v1", value.data(), value.size());
    value.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return value;
  }

  // The record as found, changed by `edit`, written back whole.
  void rewrite_record(const std::function<void(index_proof::Record&)>& edit) {
    std::optional<index_proof::Record> record = index_proof::read(lock->directory());
    ASSERT_TRUE(record);
    edit(*record);
    std::remove(record_file().c_str());
    quorl::test::write_file(record_file(), index_proof::encode(*record), 0600);
  }

  void write(h::EventPayload semantic) {
    if (::testing::Test::HasFatalFailure()) return;
    h::Event event = lab.make_event(std::move(semantic));
    SCOPED_TRACE(std::string(h::as_str(event.event_type())));
    lab.events().emplace(event.id(), event);
    index_writer::read_installed_image_ahead(*lock);
    Left now;
    if (std::optional<index_proof::Record> record = index_proof::read(lock->directory()); record && record->events)
      now.recorded_before = index_proof::namespace_is_recorded(lab.repo(), *record->events, current.events.size());
    append(std::move(event), now.in_place);
    if (::testing::Test::HasFatalFailure() || !recording) return;
    now.bytes = index_stamp::image_hasher().update(quorl::test::read_file(index_file())).finish();
    now.stamp = stamp();
    now.plain = event_set_fingerprint(current.events);
    left.push_back(std::move(now));
  }

  // An Event another writer stored, which this one's snapshot then holds
  // and the index and its record do not.
  void store_behind() {
    h::Event event = lab.make_event(h::ActorRegistered{lab.actor("behind")});
    lab.events().emplace(event.id(), event);
    ASSERT_TRUE(lab.repo().objects.put(object::Object(event)));
    reload();
  }

  // The last Event of the history taken out and another stored in its
  // place, on the same parents, as a writer behind this one's back might:
  // as many Events as the stamp's, but not the stamp's.
  void replace_behind() {
    ASSERT_EQ(current.frontier.size(), 1u);
    const id::ObjectId last = current.frontier.front();
    const std::vector<id::ObjectId> parents = lab.events().at(last).parents();
    ASSERT_TRUE(std::filesystem::remove(lab.repo().objects.object_path(last)));
    lab.events().erase(last);
    h::Event other = lab.make_event(h::ActorRegistered{lab.actor("instead")}, Emit().parents(parents));
    lab.events().emplace(other.id(), other);
    ASSERT_TRUE(lab.repo().objects.put(object::Object(other)));
    reload();
  }

  // The snapshot loaded again, its keys kept as a load from the replay
  // checkpoint keeps them (the written load here, the Event taken out
  // being one the checkpoint covers).
  void reload() {
    current = load_history_locked(lab.repo()).value();
    (void)current.ascending_event_ids();
  }

  void grow() {
    recording = false;
    IndexedHistory::grow([&](const std::string& intent) { write(h::ChangeCreated{lab.change(f.bob, intent)}); });
    recording = true;
  }

  // Appends of several families: Actors, Changes created and rejected, a
  // Run started and completed as a Candidate with Evidence.
  void history(const std::string& tag) {
    write(h::ActorRegistered{lab.actor("late " + tag)});
    const h::ChangeId change = lab.change(f.bob, "recorded " + tag);
    write(h::ChangeCreated{change});
    const h::RunId run = lab.run(change, f.bob, f.b.base);
    write(h::RunStarted{run});
    const id::ObjectId result = lab.checkpoint("result " + tag, {f.b.base});
    write(h::RunCompletedCandidate{run, result});
    write(h::EvidenceAttached{lab.evidence(f.bob, run, result)});
    const h::ChangeId doomed = lab.change(f.bob, "doomed " + tag);
    write(h::ChangeCreated{doomed});
    write(h::ChangeRejected{f.bob, doomed, std::string("no")});
  }

  std::vector<Left> left;
  bool recording = true;
};

// The lies a record may tell that its checks must see, each made just
// before a write: a namespace of another count, one that keeps another
// shard's names, and values of the Event set that do not join to the
// stamp's fingerprint.
struct Lie {
  std::string name;
  std::function<void(index_proof::Record&)> edit;
};

const std::vector<Lie>& lies() {
  static const std::vector<Lie> rows = {
      {"a_shard_one_event_short", [](index_proof::Record& r) { r.events->shards.front().count -= 1; }},
      {"a_shard_without_its_names",
       [](index_proof::Record& r) {
         for (index_proof::ShardProof& shard : r.events->shards)
           if (shard.names) {
             shard.count = shard.names->size() - 1;
             shard.names->pop_back();
             return;
           }
       }},
      {"event_set_values_of_another_set",
       [](index_proof::Record& r) {
         r.event_set.length = 32 * 200'000;
         r.event_set.values.assign(32 * 7, 1);
         r.event_set.units.assign(32 * 98, 2);
       }},
  };
  return rows;
}

// The writes of one way: a history, one after each lie, one after an Event
// stored behind the writer and one after an Event replaced behind it (the
// Events before its own are then not the stamp's, though the record still
// stands for the file: the index is built whole).
void write_every_way(Writer& writer) {
  writer.grow();
  writer.history("a");
  for (const Lie& lie : lies()) {
    writer.rewrite_record(lie.edit);
    writer.history(lie.name);
  }
  writer.store_behind();
  writer.history("behind");
  writer.replace_behind();
  writer.history("instead");
}

TEST(RecordedFingerprint, EveryAppendLeavesTheIndexAndStampOfTheHashedFingerprints) {
  Writer recorded;
  write_every_way(recorded);
  ASSERT_FALSE(::testing::Test::HasFailure());
  Writer hashed;
  {
    Ignored ignore(true);
    write_every_way(hashed);
  }
  ASSERT_FALSE(::testing::Test::HasFailure());
  ASSERT_EQ(recorded.left.size(), hashed.left.size());
  const std::size_t per_history = recorded.left.size() / (3 + lies().size());
  const auto behind = [&](std::size_t i) { return i == recorded.left.size() - 2 * per_history || i == recorded.left.size() - per_history; };
  for (std::size_t i = 0; i < recorded.left.size(); ++i) {
    SCOPED_TRACE("write " + std::to_string(i));
    const Left& a = recorded.left[i];
    const Left& b = hashed.left[i];
    EXPECT_EQ(a.in_place, !behind(i)) << "updated in place, or replaced, where it should not be";
    EXPECT_EQ(b.in_place, !behind(i)) << "updated in place, or replaced, where it should not be";
    EXPECT_EQ(a.bytes, b.bytes) << "the two ways left different indexes";
    // The stamps alike but for the file each one names.
    std::optional<index_stamp::Stamp> stamp = index_stamp::decode(a.stamp);
    std::optional<index_stamp::Stamp> other = index_stamp::decode(b.stamp);
    ASSERT_TRUE(stamp && other);
    other->identity = stamp->identity;
    EXPECT_TRUE(*stamp == *other) << "the two ways stamped other Events or bytes";
    EXPECT_EQ(id::encode_hex(stamp->event_set_fingerprint), a.plain);
    // Two writes past a lie (the one after it leaves no namespace where
    // the lie was in the shards: its proof of them fails), the write started
    // from a namespace the record proved: the shortcut's ground.
    if (i % per_history >= 2) {
      EXPECT_TRUE(a.recorded_before) << "the namespace did not stand for the record";
    }
  }
}

}  // namespace recorded_fingerprint_test
}  // namespace
}  // namespace quorl::ledger::test
