// The replay checkpoint file: the identities the namespace walk takes, the
// header's layout and every way a file fails to be a checkpoint, and the
// writing of the file by staging and rename.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_pool.hpp"
#include "ledger/full_history.hpp"
#include "ledger/history_lab.hpp"
#include "ledger/load/checkpoint_header.hpp"
#include "ledger/load/event_namespace.hpp"
#include "ledger/load/replay_checkpoint.hpp"
#include "ledger/replay/snapshot_codec.hpp"
#include "repository/paths.hpp"
#include "support/bytes.hpp"
#include "support/files.hpp"
#include "support/proved_body.hpp"

namespace quorl::ledger::test {
namespace {
namespace replay_checkpoint_test {

namespace fs = std::filesystem;
namespace rc = replay_checkpoint;
namespace h = quorl::history;

// True when the bytes would be taken for the checkpoint of `body`: they
// parse and their body proves its digest.
bool accepted(std::string_view bytes) {
  const std::optional<rc::Parsed> parsed = rc::parse(bytes);
  return parsed && rc::body_digest(parsed->body) == parsed->header.body_digest;
}

TEST(ReplayCheckpointFile, NamespaceWalkTakesEachEventFilesIdentity) {
  HistoryLab lab;
  lab.basics();
  for (int i = 0; i < 20; ++i) lab.emit(h::ActorRegistered{lab.actor("a" + std::to_string(i))});
  lab.store_events();
  const EventObjectNamespace ns = event_namespace_with_limit(lab.repo(), std::nullopt).value();
  ASSERT_EQ(ns.event_ids.size(), lab.events().size());
  ASSERT_EQ(ns.event_identities.size(), ns.event_ids.size());
  for (std::size_t i = 0; i < ns.event_ids.size(); ++i) {
    struct stat st {};
    ASSERT_EQ(::lstat(lab.repo().objects.object_path(ns.event_ids[i]).c_str(), &st), 0);
    ASSERT_TRUE(ns.event_identities[i].has_value());
    EXPECT_EQ(*ns.event_identities[i], unix_fs::FileIdentity::of(st)) << i;
  }
}

TEST(ReplayCheckpointFile, HeaderReadsBackExactlyAsWritten) {
  for (const std::uint8_t count : {0, 1, 3}) {
    const std::string body = count == 0 ? "" : "body of the snapshot";
    const rc::Header header = header_over(body, count);
    const std::string bytes = rc::encode_header(header) + body;
    ASSERT_EQ(bytes.size(), rc::kHeaderLength + count * rc::kCoveredEventLength +
                                rc::pages_of(body.size()) * rc::kPageDigestLength + body.size());
    const std::optional<rc::Parsed> parsed = rc::parse(bytes);
    ASSERT_TRUE(parsed) << int(count);
    EXPECT_EQ(parsed->header, header);
    EXPECT_EQ(parsed->body, body);
  }
}

// Every single flipped bit and every truncation of a file is refused by the
// header's checks or by the body's digest: nothing damaged is ever taken.
TEST(ReplayCheckpointFile, EveryFlippedBitAndTruncationIsRefused) {
  const std::string body = "body of the snapshot";
  const std::string bytes = rc::encode_header(header_over(body, 3)) + body;
  ASSERT_TRUE(accepted(bytes));
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string flipped = bytes;
      flipped[at] = static_cast<char>(flipped[at] ^ (1 << bit));
      EXPECT_FALSE(accepted(flipped)) << "byte " << at << " bit " << bit;
    }
  }
  for (std::size_t length = 0; length < bytes.size(); ++length)
    EXPECT_FALSE(rc::parse(bytes.substr(0, length))) << length;
  EXPECT_FALSE(rc::parse(bytes + '\0'));
}

TEST(ReplayCheckpointFile, OtherFilesAreNoCheckpoint) {
  const std::string body = "body";
  const std::string written = rc::encode_header(header_over(body, 2)) + body;
  rc::Header unordered = header_over(body, 2);
  std::swap(unordered.events[0], unordered.events[1]);
  rc::Header repeated = header_over(body, 2);
  repeated.events[1].digest = repeated.events[0].digest;
  rc::Header later_layout = header_over(body, 2);
  later_layout.layout_version = rc::kLayoutVersion + 1;
  std::string foreign = "SQLite format 3";
  foreign.resize(written.size(), '\0');
  // Claims more Events than the file could hold: refused before anything is
  // sized by the claim.
  std::string overclaimed = written;
  overclaimed[80] = '\x7f';
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"zero length", ""},
      {"foreign", foreign},
      {"another magic", "QZIXSTMP" + written.substr(8)},
      {"IDs out of order", rc::encode_header(unordered) + body},
      {"an ID twice", rc::encode_header(repeated) + body},
      {"another layout version", rc::encode_header(later_layout) + body},
      {"count beyond the file", overclaimed},
  };
  for (const auto& [name, bytes] : cases) EXPECT_FALSE(rc::parse(bytes)) << name;
}

// `count` recorded definitions in ascending ID order, of two kinds.
std::vector<rc::RecordedDefinition> definitions_of(std::uint8_t count) {
  std::vector<rc::RecordedDefinition> out;
  for (std::uint8_t i = 1; i <= count; ++i)
    out.push_back({{i % 2 == 0 ? id::ObjectKind::Run : id::ObjectKind::Actor, quorl::test::filled(i)},
                   {64769, 2000u + i, 300u + i, 1'700'000'000 + i, 7u * i, -5 - i, 999'999'999u},
                   200u + i});
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return out;
}

// The recorded definitions' bytes sealed as the writer seals them, whatever
// the entries: a refusal below is the entries' own, not the digest's.
std::string sealed(std::string bytes_before_digest) {
  const digest::Digest d = digest::domain_hash("quorl:replay-checkpoint:definitions:v1", bytes_before_digest);
  return bytes_before_digest + std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

TEST(ReplayCheckpointDefinitions, ReadBackExactlyAsWritten) {
  for (const std::uint8_t count : {0, 1, 4}) {
    const std::vector<rc::RecordedDefinition> written = definitions_of(count);
    const std::string bytes = rc::encode_definitions(written);
    ASSERT_EQ(bytes.size(),
              rc::kDefinitionsFixedLength + count * rc::kRecordedDefinitionLength + rc::kDefinitionsDigestLength);
    EXPECT_EQ(rc::parse_definitions(bytes), written) << int(count);
    // Read where it lies, in windows of every size, the same entries, each
    // sample too; laid out again from a pass, one entry decoded and the
    // rest as they lie, the same record.
    for (const std::size_t window : {std::size_t{1}, 2 * rc::kRecordedDefinitionLength, rc::kWriteWindow}) {
      SCOPED_TRACE(std::to_string(count) + " entries, windows of " + std::to_string(window));
      const std::optional<rc::DefinitionsInPlace> in_place = rc::DefinitionsInPlace::of(bytes, window);
      ASSERT_TRUE(in_place);
      ASSERT_EQ(in_place->size(), written.size());
      EXPECT_TRUE(in_place->proved());
      rc::DefinitionsEncoder again;
      rc::DefinitionsInPlace::Pass pass = in_place->pass();
      for (std::size_t i = 0; i < written.size(); ++i) {
        ASSERT_TRUE(pass.next()) << i;
        EXPECT_EQ(pass.at(), written[i]);
        EXPECT_EQ(pass.id(), written[i].id);
        EXPECT_EQ(in_place->sample(i), std::optional(written[i]));
        if (i == 1)
          again.add(pass.at());
        else
          again.add_entry(pass.entry());
      }
      EXPECT_FALSE(pass.next());
      EXPECT_TRUE(pass.proved());
      EXPECT_FALSE(in_place->sample(written.size()));
      EXPECT_EQ(std::move(again).finish(), bytes);
    }
  }
}

// Whether `bytes` are a record of definitions that a pass proves where it
// lies, in windows of one entry and of many.
bool proved_in_place(const std::string& bytes) {
  bool proved = false;
  for (const std::size_t window : {rc::kRecordedDefinitionLength, rc::kWriteWindow}) {
    const std::optional<rc::DefinitionsInPlace> in_place = rc::DefinitionsInPlace::of(bytes, window);
    const bool this_one = in_place && in_place->proved();
    EXPECT_TRUE(window == rc::kRecordedDefinitionLength || this_one == proved) << "windows disagree";
    proved = this_one;
  }
  return proved;
}

// Every flipped bit, every truncation and every other file is no record;
// so are entries out of order, repeated or of an unknown kind even when
// sealed with a digest that matches them.
TEST(ReplayCheckpointDefinitions, AnythingButWhatTheWriterWritesIsNoRecord) {
  const std::string bytes = rc::encode_definitions(definitions_of(3));
  ASSERT_TRUE(rc::parse_definitions(bytes));
  for (std::size_t at = 0; at < bytes.size(); ++at)
    for (int bit = 0; bit < 8; ++bit) {
      std::string flipped = bytes;
      flipped[at] = static_cast<char>(flipped[at] ^ (1 << bit));
      EXPECT_FALSE(rc::parse_definitions(flipped)) << "byte " << at << " bit " << bit;
      EXPECT_FALSE(proved_in_place(flipped)) << "byte " << at << " bit " << bit;
    }
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    EXPECT_FALSE(rc::parse_definitions(bytes.substr(0, length))) << length;
    EXPECT_FALSE(proved_in_place(bytes.substr(0, length))) << length;
  }
  EXPECT_FALSE(rc::parse_definitions(bytes + '\0'));
  EXPECT_FALSE(proved_in_place(bytes + '\0'));

  const std::string unsealed = bytes.substr(0, bytes.size() - rc::kDefinitionsDigestLength);
  const std::size_t first = rc::kDefinitionsFixedLength;
  const std::size_t second = first + rc::kRecordedDefinitionLength;
  std::string swapped = unsealed;
  swapped.replace(first, rc::kRecordedDefinitionLength, unsealed.substr(second, rc::kRecordedDefinitionLength));
  swapped.replace(second, rc::kRecordedDefinitionLength, unsealed.substr(first, rc::kRecordedDefinitionLength));
  std::string repeated = unsealed;
  repeated.replace(second, rc::kRecordedDefinitionLength, unsealed.substr(first, rc::kRecordedDefinitionLength));
  std::string unknown_kind = unsealed;
  unknown_kind[first] = '\xee';
  std::string overclaimed = unsealed;
  overclaimed[19] = '\x04';
  std::string later_layout = unsealed;
  later_layout[11] = '\x02';
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"zero length", ""},
      {"the checkpoint's magic", "QZRPCKPT" + bytes.substr(8)},
      {"IDs out of order", sealed(swapped)},
      {"an ID twice", sealed(repeated)},
      {"an unknown kind", sealed(unknown_kind)},
      {"a count beyond the entries", sealed(overclaimed)},
      {"another layout version", sealed(later_layout)},
      {"a part of an entry more", sealed(unsealed + "x")},
  };
  for (const auto& [name, refused] : cases) {
    EXPECT_FALSE(rc::parse_definitions(refused)) << name;
    EXPECT_FALSE(proved_in_place(refused)) << name;
  }
  ASSERT_TRUE(rc::parse_definitions(sealed(unsealed)));
  ASSERT_TRUE(proved_in_place(sealed(unsealed)));
}

// A recorded ancestry of a root, two children of it and their merge,
// ascending by digest, with one more root that nothing descends from.
std::vector<rc::RecordedCheckpoint> ancestry() {
  const auto identity = [](std::uint8_t i) {
    return unix_fs::FileIdentity{64769, 3000u + i, 400u + i, 1'700'000'000 + i, 5u * i, -3 - i, 7u * i};
  };
  using quorl::test::filled;
  return {{filled(1), identity(1), 0, {}},
          {filled(2), identity(2), 1, {filled(1)}},
          {filled(3), identity(3), 1, {filled(1)}},
          {filled(4), identity(4), 2, {filled(3), filled(2)}},
          {filled(5), identity(5), 0, {}}};
}

TEST(ReplayCheckpointAncestry, ReadBackExactlyAsWritten) {
  const std::vector<rc::RecordedCheckpoint> whole = ancestry();
  for (const std::vector<rc::RecordedCheckpoint>& written :
       {std::vector<rc::RecordedCheckpoint>{}, std::vector{whole[0]}, whole}) {
    const std::string bytes = rc::encode_ancestry(written);
    std::size_t parents = 0;
    for (const rc::RecordedCheckpoint& checkpoint : written) parents += checkpoint.parents.size();
    ASSERT_EQ(bytes.size(), rc::kAncestryFixedLength + written.size() * rc::kRecordedCheckpointLength + 32 * parents +
                                rc::kAncestryDigestLength);
    EXPECT_EQ(rc::parse_ancestry(bytes), written) << written.size();
  }
}

// Every flipped bit, every truncation and every other file is no record;
// so is a record sealed with a digest that matches it but holding anything
// a walk could not have proven: digests out of order or twice, a parent
// not recorded, a generation its parents do not give, a cycle.
TEST(ReplayCheckpointAncestry, AnythingButWhatTheWriterWritesIsNoRecord) {
  const std::string bytes = rc::encode_ancestry(ancestry());
  ASSERT_TRUE(rc::parse_ancestry(bytes));
  for (std::size_t at = 0; at < bytes.size(); ++at)
    for (int bit = 0; bit < 8; ++bit) {
      std::string flipped = bytes;
      flipped[at] = static_cast<char>(flipped[at] ^ (1 << bit));
      EXPECT_FALSE(rc::parse_ancestry(flipped)) << "byte " << at << " bit " << bit;
    }
  for (std::size_t length = 0; length < bytes.size(); ++length)
    EXPECT_FALSE(rc::parse_ancestry(bytes.substr(0, length))) << length;
  EXPECT_FALSE(rc::parse_ancestry(bytes + '\0'));

  using quorl::test::filled;
  const auto changed = [](auto change) {
    std::vector<rc::RecordedCheckpoint> checkpoints = ancestry();
    change(checkpoints);
    return rc::encode_ancestry(checkpoints);
  };
  const auto seal = [](std::string before_digest) {
    const digest::Digest d = digest::domain_hash("quorl:replay-checkpoint:ancestry:v1", before_digest);
    return before_digest + std::string(reinterpret_cast<const char*>(d.data()), d.size());
  };
  const std::string unsealed = bytes.substr(0, bytes.size() - rc::kAncestryDigestLength);
  std::string overclaimed = unsealed;
  overclaimed[19] = static_cast<char>(overclaimed[19] + 1);
  std::string later_layout = unsealed;
  later_layout[11] = '\x02';
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"zero length", ""},
      {"the definitions' magic", "QZRPDEFS" + bytes.substr(8)},
      {"another layout version", seal(later_layout)},
      {"a count beyond the entries", seal(overclaimed)},
      {"a part of an entry more", seal(unsealed + "x")},
      {"digests out of order", changed([](auto& c) { std::swap(c[1], c[2]); })},
      {"a digest twice", changed([](auto& c) { c[2].digest = c[1].digest; })},
      {"a parent not recorded", changed([](auto& c) { c[1].parents = {filled(9)}; })},
      {"a root of generation 1", changed([](auto& c) { c[4].generation = 1; })},
      {"a merge below one parent's generation", changed([](auto& c) { c[3].generation = 1; })},
      {"a merge above its parents' generation", changed([](auto& c) { c[3].generation = 3; })},
      {"its own parent", changed([](auto& c) {
         c[4].parents = {filled(5)};
         c[4].generation = 1;
       })},
      {"a cycle", changed([](auto& c) {
         c[0].parents = {filled(4)};
         c[0].generation = 3;
       })},
  };
  for (const auto& [name, refused] : cases) EXPECT_FALSE(rc::parse_ancestry(refused)) << name;
  ASSERT_TRUE(rc::parse_ancestry(seal(unsealed)));
}

TEST(ReplayCheckpointFile, ProjectionTagNamesThisProgramsReplay) {
  // Two programs agree on the tag only when their versions and replay
  // revisions do: it is a digest of both, and this program's is fixed.
  EXPECT_EQ(rc::projection_tag(), rc::projection_tag());
  EXPECT_NE(rc::projection_tag(), digest::Digest{});
}

class ReplayCheckpointWrite : public testing::Test {
 protected:
  HistoryLab lab_;
  const repository::Repository& repo() { return lab_.repo(); }
  std::string path() { return repo().control_path + "/" + std::string(rc::kFileName); }
  // A body of `length` bytes whose pages all differ, written as the
  // checkpoint in place under a header over it.
  std::string write_patterned_body(std::size_t length) {
    std::string body(length, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 37 + i / 999) & 0xff);
    quorl::test::write_file(path(), rc::encode_header(header_over(body, 3)) + body);
    return body;
  }
  std::string tmp() { return repo().control_path + "/" + std::string(repository::kTmpDirName); }
  std::vector<std::string> staging_files() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tmp()))
      if (entry.path().filename().string().starts_with(rc::kStagingPrefix)) names.push_back(entry.path().filename());
    return names;
  }
};

TEST_F(ReplayCheckpointWrite, PublishesWholeFilesOfMode0600AndLeavesNoStaging) {
  const std::string first = "first body";
  ASSERT_TRUE(rc::write_file(repo().control_dir, header_over(first, 2), first));
  EXPECT_EQ(rc::read_file(repo().control_dir), rc::encode_header(header_over(first, 2)) + first);
  EXPECT_EQ(quorl::test::mode_of(path()), 0600);
  const std::string second = "the second, longer body";
  ASSERT_TRUE(rc::write_file(repo().control_dir, header_over(second, 1), second));
  EXPECT_EQ(rc::read_file(repo().control_dir), rc::encode_header(header_over(second, 1)) + second);
  EXPECT_EQ(quorl::test::mode_of(path()), 0600);
  EXPECT_TRUE(staging_files().empty());
}

TEST_F(ReplayCheckpointWrite, FailedWriteLeavesTheCheckpointAndNoStaging) {
  const std::string body = "kept";
  ASSERT_TRUE(rc::write_file(repo().control_dir, header_over(body, 1), body));
  const std::string kept = quorl::test::read_file(path());
  // A directory in the checkpoint's place: the rename over it fails.
  fs::remove(path());
  fs::create_directory(path());
  EXPECT_FALSE(rc::write_file(repo().control_dir, header_over(body, 2), body));
  EXPECT_TRUE(staging_files().empty());
  EXPECT_TRUE(fs::is_directory(path()));
  EXPECT_FALSE(rc::read_file(repo().control_dir));
  fs::remove(path());
  quorl::test::write_file(path(), kept);
  // No `tmp` to stage in: nothing is written.
  fs::remove_all(tmp());
  EXPECT_FALSE(rc::write_file(repo().control_dir, header_over(body, 2), body));
  EXPECT_EQ(quorl::test::read_file(path()), kept);
}

// A sink that keeps the body it is handed, asking for windows of `size`
// bytes, and calls `on_begin` before it takes the body's length.
class KeptBody final : public BodySink {
 public:
  explicit KeptBody(std::size_t size, std::function<void()> on_begin = {}) : size_(size), on_begin_(std::move(on_begin)) {}
  bool begin(std::uint64_t length) override {
    if (on_begin_) on_begin_();
    length_ = length;
    return true;
  }
  bool write(std::string_view bytes) override {
    body.append(bytes);
    return true;
  }
  std::size_t window() const override { return size_; }
  std::uint64_t length() const { return length_; }
  std::string body;

 private:
  std::size_t size_;
  std::function<void()> on_begin_;
  std::uint64_t length_ = 0;
};

// A sink that hands everything on to `to`, calling `on_begin` first.
class BeforeBegin final : public BodySink {
 public:
  BeforeBegin(BodySink& to, std::function<void()> on_begin) : to_(to), on_begin_(std::move(on_begin)) {}
  bool begin(std::uint64_t length) override {
    on_begin_();
    return to_.begin(length);
  }
  bool write(std::string_view bytes) override { return to_.write(bytes); }
  std::size_t window() const override { return to_.window(); }

 private:
  BodySink& to_;
  std::function<void()> on_begin_;
};

// A checkpoint written a window at a time as its body is encoded is the
// very file written from the whole body: for a small history (most of its
// members empty), one with every record kind, and one decoded from a body
// of chunks of two entries (its Events held there, then a tail; its
// Changes held chunk by chunk, one chunk changed and so encoded from its
// entries beside the held ones copied as they lie), whose covered Events
// are copied in windows, each in windows of one page, of a length that is
// no whole number of pages, and of the default; and the header it hands
// back covers the body as cover_body does. The held chunks are copied as
// the bytes their records encode to (those of the same snapshot decoded
// whole), each read for its copy and let go after it; so are the held
// chunks of the recorded writes, some added beside them. Each chunk is
// encoded once for the table and again as its window is written: at every
// size of chunk, from one entry (windows of many chunks) to a whole member
// in one (chunks longer than a window, held chunks split and joined), and
// with windows of one byte and of a hundred, the bytes handed on are the
// whole body's.
TEST_F(ReplayCheckpointWrite, AStreamedWriteIsTheFileWrittenFromTheWholeBody) {
  HistoryLab small;
  small.basics();
  for (int i = 0; i < 3; ++i) small.emit(h::ActorRegistered{small.actor("s" + std::to_string(i))});
  HistoryLab full;
  (void)build_full_history(full);
  HistoryLab decoded;
  (void)build_full_history(decoded);
  for (int i = 0; i < 600; ++i) decoded.emit(h::ActorRegistered{decoded.actor("pad" + std::to_string(i))});
  const LedgerSnapshot padded = decoded.replay().value();
  const std::string padded_body = encode_snapshot_body(padded, 2);
  quorl::test::ProvedBody proved(padded_body, 64, true);
  DecodedEventIds ids;
  LedgerSnapshot held = decode_snapshot_body(proved, ids).value();
  ASSERT_NE(held.events.held_listing(), nullptr);
  // The same snapshot decoded whole, every record in memory: the bytes its
  // records are encoded to are those the held chunks are copied as.
  LedgerSnapshot twin = decode_snapshot_body(padded_body).value();
  ASSERT_EQ(twin.changes.held_undecoded(), 0u);
  for (int i = 0; i < 5; ++i) {
    const id::ObjectId added = decoded.emit(h::ActorRegistered{decoded.actor("tail" + std::to_string(i))});
    for (LedgerSnapshot* snapshot : {&held, &twin}) {
      snapshot->events.emplace(added, decoded.events().at(added));
      snapshot->order.push_back(added);
    }
  }
  // One chunk of the Changes reached for writing, the others held.
  ASSERT_GE(held.changes.size(), 3u);
  const auto middle = std::next(padded.changes.begin(), static_cast<std::ptrdiff_t>(padded.changes.size() / 2))->first;
  (void)held.changes.find(middle)->second;
  ASSERT_GT(held.changes.held_undecoded(), 1u);
  const std::size_t unread = held.changes.held_unread();
  ASSERT_GT(unread, 0u);
  // Recorded writes added beside the held ones: before every one, in place
  // of two neighbours (one of them first in its chunk of two), and between
  // two.
  const std::vector<ActorMutations::Listed> recorded = twin.actor_mutations.listed_in_order();
  ASSERT_GE(recorded.size(), 4u);
  const ActorMutations::Key shadowed = ActorMutations::entry_of(recorded[recorded.size() / 2]).first;
  const ActorMutations::Key next = ActorMutations::entry_of(recorded[recorded.size() / 2 + 1]).first;
  const std::pair<ActorMutations::Key, MutationRecord> later = ActorMutations::entry_of(recorded.back());
  for (LedgerSnapshot* snapshot : {&held, &twin}) {
    snapshot->actor_mutations.insert_or_assign({h::ActorId::from_digest(digest::Digest{}), "first"}, later.second);
    snapshot->actor_mutations.insert_or_assign(shadowed, later.second);
    snapshot->actor_mutations.insert_or_assign(next, later.second);
    snapshot->actor_mutations.insert_or_assign({shadowed.first, shadowed.second + "\x01"}, later.second);
  }
  // The twin's recorded writes every one an added entry (as a copy holds
  // them), so that its encoding copies no held bytes.
  ActorMutations every_one_added(twin.actor_mutations);
  twin.actor_mutations = std::move(every_one_added);
  ASSERT_EQ(twin.actor_mutations.held_unread(), 0u);
  const std::size_t unread_mutations = held.actor_mutations.held_unread();
  ASSERT_GT(unread_mutations, 1u);
  struct Case {
    const char* name;
    LedgerSnapshot snapshot;
    const LedgerSnapshot* twin = nullptr;
  };
  std::vector<Case> cases;
  cases.push_back({"a small history", small.replay().value()});
  cases.push_back({"every record kind", full.replay().value()});
  cases.push_back({"decoded from a body, then a tail", std::move(held), &twin});
  for (const Case& c : cases) {
    for (const std::uint32_t entries : {std::uint32_t{1}, std::uint32_t{3}, kSnapshotChunkEntries, std::uint32_t{1} << 20}) {
      const std::string body = encode_snapshot_body(c.snapshot, entries);
      if (c.twin != nullptr) {
        SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(entries));
        EXPECT_TRUE(body == encode_snapshot_body(*c.twin, entries));
        // The held chunks copied were let go: none is kept read.
        EXPECT_EQ(c.snapshot.changes.held_unread(), unread);
        EXPECT_EQ(c.snapshot.actor_mutations.held_unread(), unread_mutations);
      }
      for (const std::size_t window : {std::size_t{1}, std::size_t{100}}) {
        SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(entries) + ", kept in windows of " +
                     std::to_string(window));
        KeptBody kept(window);
        ASSERT_TRUE(encode_snapshot_body(c.snapshot, kept, entries));
        EXPECT_EQ(kept.length(), body.size());
        EXPECT_TRUE(kept.body == body);
      }
      const rc::Header whole = header_over(body, 3);
      digest::Digest whole_seal{};
      ASSERT_TRUE(rc::write_file(repo().control_dir, whole, body, &whole_seal));
      const std::string expected = quorl::test::read_file(path());
      // The seal handed back is the one the file's header holds, which a
      // record of shards written beside it must name to stand.
      EXPECT_EQ(whole_seal, rc::parse(expected).value().seal);
      for (const std::size_t window : {rc::kPageLength, rc::kPageLength * 3 / 2, rc::kWriteWindow}) {
        SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(entries) + ", windows of " +
                     std::to_string(window));
        if (window < rc::kWriteWindow && c.snapshot.order.size() > 100) {
          ASSERT_GT(body.size(), 2 * window) << "several windows";
        }
        fs::remove(path());
        rc::Header streamed = header_over("", 3);
        digest::Digest seal{};
        ASSERT_TRUE(rc::write_streamed(
            repo().control_dir, streamed,
            [&](BodySink& sink) { return encode_snapshot_body(c.snapshot, sink, entries); }, &seal, window));
        EXPECT_TRUE(quorl::test::read_file(path()) == expected);
        EXPECT_EQ(streamed, whole);
        EXPECT_EQ(seal, rc::parse(expected).value().seal);
        EXPECT_EQ(quorl::test::mode_of(path()), 0600);
        EXPECT_TRUE(staging_files().empty());
      }
    }
  }
}

// The groups and the table of pages before a streamed body go into their
// place a run at a time, never held whole: with many covered Events, one
// shard's group longer than a window and a table of several pages, every
// window gives the bytes the whole writer writes, and the seal it names.
TEST_F(ReplayCheckpointWrite, AStreamedHeaderLaidOutInRunsIsTheWholeWritersBytes) {
  std::string body(20 * rc::kPageLength + 7, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 53 + i / 777) & 0xff);
  rc::Header whole = header_over(body, 0);
  const auto covered = [&](std::uint8_t shard, std::uint32_t n) {
    id::Digest digest{};
    digest[0] = shard;
    digest[1] = static_cast<std::uint8_t>(n >> 8);
    digest[2] = static_cast<std::uint8_t>(n);
    whole.events.push_back({digest, {64769, 5000u + n, 10u + shard, 1'700'000'000 + n, n, -1, 7u}, 300u + n});
  };
  // Shard 00 alone longer than a window of one page; then shards of a few.
  const std::size_t long_group = rc::kPageLength / rc::kCoveredEventLength + 300;
  for (std::uint32_t n = 0; n < long_group; ++n) covered(0x00, n);
  for (std::uint8_t shard = 0x01; shard < 0xf0; ++shard)
    for (std::uint32_t n = 0; n < 4; ++n) covered(shard, n);
  digest::Digest whole_seal{};
  ASSERT_TRUE(rc::write_file(repo().control_dir, whole, body, &whole_seal));
  const std::string expected = quorl::test::read_file(path());
  ASSERT_TRUE(rc::parse(expected));
  for (const std::size_t window : {rc::kPageLength, rc::kPageLength * 3 / 2, rc::kWriteWindow}) {
    SCOPED_TRACE("windows of " + std::to_string(window));
    fs::remove(path());
    rc::Header streamed = whole;
    streamed.pages.clear();
    streamed.body_length = 0;
    streamed.body_digest = {};
    digest::Digest seal{};
    ASSERT_TRUE(rc::write_streamed(
        repo().control_dir, streamed,
        [&](BodySink& sink) {
          if (!sink.begin(body.size())) return false;
          for (std::size_t at = 0; at < body.size(); at += 10'000)
            if (!sink.write(std::string_view(body).substr(at, 10'000))) return false;
          return true;
        },
        &seal, window));
    EXPECT_TRUE(quorl::test::read_file(path()) == expected);
    EXPECT_EQ(streamed, whole);
    EXPECT_EQ(seal, whole_seal);
    EXPECT_TRUE(staging_files().empty());
  }
}

// A streamed write whose encoding fails, falls short of the length it
// began with, or throws leaves the checkpoint in place and no staging file;
// the throw passes on. So does a snapshot whose chunk, encoded again as its
// window is written, is not of the length its first encoding gave the
// table (here: `main` dropped once the table is made).
TEST_F(ReplayCheckpointWrite, AFailedStreamedWriteLeavesTheCheckpointAndNoStaging) {
  const std::string body = "kept";
  ASSERT_TRUE(rc::write_file(repo().control_dir, header_over(body, 1), body));
  const std::string kept = quorl::test::read_file(path());
  const std::string big(3 * rc::kPageLength + 5, 'b');
  HistoryLab full;
  (void)build_full_history(full);
  LedgerSnapshot changing = full.replay().value();
  ASSERT_TRUE(changing.canonical_main.has_value());
  {
    // The bytes a sink that takes all is handed stop at the changed chunk.
    LedgerSnapshot copy = full.replay().value();
    KeptBody taken(std::size_t{1}, [&] { copy.canonical_main.reset(); });
    EXPECT_FALSE(encode_snapshot_body(copy, taken));
    EXPECT_LT(taken.body.size(), taken.length());
  }
  struct Case {
    const char* name;
    std::function<bool(BodySink&)> encode;
    bool throws;
  };
  const std::vector<Case> cases = {
      {"refused after a window", [&](BodySink& sink) { return sink.begin(big.size() + 1) && sink.write(big) && false; },
       false},
      {"short of its length", [&](BodySink& sink) { return sink.begin(big.size() + 1) && sink.write(big); }, false},
      {"past its length", [&](BodySink& sink) { return sink.begin(big.size() - 1) && sink.write(big); }, false},
      {"begun twice", [&](BodySink& sink) { return sink.begin(1) && sink.begin(1) && sink.write("x"); }, false},
      {"a chunk of another length when written",
       [&](BodySink& sink) {
         BeforeBegin changed(sink, [&] { changing.canonical_main.reset(); });
         return encode_snapshot_body(changing, changed);
       },
       false},
      {"throws after a window",
       [&](BodySink& sink) -> bool {
         if (sink.begin(big.size() + 1) && sink.write(big)) throw std::runtime_error("page unproved");
         return false;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rc::Header header = header_over("", 2);
    const auto write = [&] { return rc::write_streamed(repo().control_dir, header, c.encode, nullptr, rc::kPageLength); };
    if (c.throws) {
      EXPECT_THROW((void)write(), std::runtime_error);
    } else {
      EXPECT_FALSE(write());
    }
    EXPECT_EQ(quorl::test::read_file(path()), kept);
    EXPECT_TRUE(staging_files().empty());
  }
}

TEST_F(ReplayCheckpointWrite, ReclaimsStagingOfWritersThatAreGone) {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const std::string gone = std::string(rc::kStagingPrefix) + std::to_string(child) + "-0123456789abcdef";
  const std::string mine = std::string(rc::kStagingPrefix) + std::to_string(getpid()) + "-0123456789abcdef";
  quorl::test::write_file(tmp() + "/" + gone, "half");
  quorl::test::write_file(tmp() + "/" + mine, "half");
  const std::string body = "body";
  ASSERT_TRUE(rc::write_file(repo().control_dir, header_over(body, 1), body));
  EXPECT_EQ(staging_files(), std::vector<std::string>{mine});
}

// Files of a few MiB are read a slice per thread: whatever the size around
// the slices' edges, and on one thread or several, the bytes read are the
// file's, each in its place.
TEST_F(ReplayCheckpointWrite, ReadsLargeFilesWholeAndInOrder) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, 4 * kMiB - 1, 4 * kMiB, 4 * kMiB + 1,
                                 6 * kMiB + 3, 9 * kMiB}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
    quorl::test::write_file(path(), bytes);
    for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
      const thread_pool::ScopedThreadCount count(threads);
      const std::optional<std::string> read = rc::read_file(repo().control_dir);
      ASSERT_TRUE(read) << size << " bytes on " << threads << " threads";
      EXPECT_TRUE(*read == bytes) << size << " bytes on " << threads << " threads";
    }
  }
}

// The checkpoint streamed from its file: the header read and proved as
// parse proves it when the file is opened, the body handed out front to back
// in windows of any length (one past slices of the reused buffer), and
// proved only when every byte was taken, nothing follows and the digest
// holds. A damaged header is not opened; a flipped byte in the first or the
// last window, a body cut or grown after the file was opened: never proved.
// A damaged group is the business of the groups (below), not the body's.
TEST_F(ReplayCheckpointWrite, AStreamedCheckpointIsProvedOnlyWhenEveryByteHolds) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  std::string body(5 * kMiB + 17, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
  const rc::Header header = header_over(body, 3);
  rc::Header fixed = header;
  fixed.events.clear();
  fixed.units.clear();
  const std::string intact = rc::encode_header(header) + body;
  const std::size_t body_at = intact.size() - body.size();
  const std::size_t units_at = body_at - rc::whole_pages_of(body.size()) * rc::kUnitEntryLength;
  const auto flipped = [&](std::size_t at) {
    std::string bytes = intact;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x04);
    return bytes;
  };
  struct Case {
    std::string name;
    std::string bytes;
    // Applied to the file once it is opened.
    std::function<void()> after_open;
    bool opened;
    bool body_proved;
  };
  const std::vector<Case> cases = {
      {"intact", intact, {}, true, true},
      {"body's first byte flipped", flipped(body_at), {}, true, false},
      {"body's last byte flipped", flipped(intact.size() - 1), {}, true, false},
      {"a count in the table flipped", flipped(rc::kFixedHeaderLength + rc::kGroupEntryLength + 7), {}, false, false},
      {"a group digest flipped", flipped(rc::kFixedHeaderLength + 2 * rc::kGroupEntryLength + 8), {}, false, false},
      {"header digest flipped", flipped(rc::kHeaderLength - 1), {}, false, false},
      {"covered Event flipped", flipped(rc::kHeaderLength + 40), {}, true, true},
      {"a page digest flipped", flipped(units_at - 1), {}, false, false},
      // A body read through proves its pages whole.
      {"a unit's value flipped", flipped(body_at - 1), {}, true, true},
      {"cut after opening", intact, [&] { fs::resize_file(path(), intact.size() - 1); }, true, false},
      {"grown after opening", intact, [&] { quorl::test::write_file(path(), intact + "x"); }, true, false},
  };
  for (const Case& c : cases) {
    for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
      SCOPED_TRACE(c.name + " on " + std::to_string(threads) + " threads");
      const thread_pool::ScopedThreadCount count(threads);
      quorl::test::write_file(path(), c.bytes);
      std::unique_ptr<rc::StreamedCheckpoint> stream = rc::StreamedCheckpoint::open(repo().control_dir);
      ASSERT_EQ(static_cast<bool>(stream), c.opened);
      if (!stream) continue;
      if (c.after_open) c.after_open();
      EXPECT_EQ(stream->parsed().header, fixed);
      EXPECT_EQ(stream->parsed().covered_count, 3u);
      ASSERT_EQ(stream->size(), body.size());
      std::string taken;
      bool whole = true;
      for (const std::size_t length : {std::size_t{5}, 3 * kMiB, std::size_t{0}, 2 * kMiB + 11, std::size_t{1}}) {
        const std::optional<std::string_view> window = stream->next(length);
        if (!window || window->size() != length) {
          whole = false;
          break;
        }
        taken += *window;
      }
      if (whole) {
        EXPECT_TRUE(taken == c.bytes.substr(body_at, body.size()));
        EXPECT_FALSE(stream->next(1)) << "past the body";
      }
      EXPECT_EQ(stream->body_proved(), c.body_proved);
    }
  }
  // A file too short for its header, or with a body of another length than
  // it declares, is not opened.
  for (const std::string& bytes : {intact.substr(0, rc::kHeaderLength - 1), intact.substr(0, intact.size() - 1),
                                   intact + "x"}) {
    quorl::test::write_file(path(), bytes);
    EXPECT_FALSE(rc::StreamedCheckpoint::open(repo().control_dir)) << bytes.size();
  }
}

// Windows read ahead on a hint answer as the windows read when asked: over
// an intact body, a byte flipped in a page (damaged before the file was
// opened, or in place once the hint was taken), or a body cut after
// opening, each call of a sequence (hints matching the next call, after a
// skip, across a page boundary and starting in the page the last window
// ended in; hints the next call does not take; a hint past the body) gives
// the bytes or the failure the same sequence without its hints gives, and
// the body is proved alike. On one thread, where nothing is read ahead, and
// on four.
TEST_F(ReplayCheckpointWrite, WindowsReadAheadAnswerAsWindowsReadWhenAsked) {
  constexpr std::size_t kPage = rc::kPageLength;
  std::string body(9 * kPage + 321, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
  const std::string intact = rc::encode_header(header_over(body, 3)) + body;
  const std::size_t body_at = intact.size() - body.size();
  const auto flipped = [&](std::size_t at) {
    std::string bytes = intact;
    bytes[body_at + at] = static_cast<char>(bytes[body_at + at] ^ 0x20);
    return bytes;
  };
  // A step: next(length), skip(length), or a hint of the bytes [at, at +
  // length) of the body (at = kHere for where the next call starts).
  enum class Step { Next, Skip, Hint };
  constexpr std::size_t kHere = SIZE_MAX;
  struct Call {
    Step step;
    std::size_t length;
    std::size_t at = kHere;
  };
  std::size_t where = 0;
  const std::vector<Call> calls = {
      {Step::Hint, 5},
      {Step::Next, 5},
      {Step::Hint, 2 * kPage + 11},  // starts in the page the last window ended in
      {Step::Next, 2 * kPage + 11},
      {Step::Hint, 100},
      {Step::Next, 99},  // not the hinted window
      {Step::Hint, kPage, 3 * kPage + 500},
      {Step::Skip, 3 * kPage + 500 - (5 + 2 * kPage + 11 + 99)},
      {Step::Next, kPage},
      {Step::Hint, 7},
      {Step::Next, 0},  // asks for nothing: the hint stands
      {Step::Next, 7},
      {Step::Hint, 2 * kPage},
      {Step::Hint, 2 * kPage + 1},  // a later hint replaces it
      {Step::Next, 2 * kPage + 1},
      {Step::Hint, kPage, body.size() - 10},  // past the body
      {Step::Hint, 2 * kPage},
      {Step::Next, 2 * kPage},
      {Step::Hint, body.size() - (3 * kPage + 500 + kPage + 7 + 2 * kPage + 1 + 2 * kPage)},
      {Step::Next, body.size() - (3 * kPage + 500 + kPage + 7 + 2 * kPage + 1 + 2 * kPage)},
  };
  constexpr std::size_t kNever = SIZE_MAX;
  struct Case {
    std::string name;
    std::string bytes;
    // Applied to the file once the step of that index was taken.
    std::size_t damaged_after;
    std::function<void()> damage;
  };
  const std::vector<Case> cases = {
      {"intact", intact, kNever, {}},
      {"a byte of the first page flipped", flipped(3), kNever, {}},
      {"a byte of page 2 flipped", flipped(2 * kPage + 5), kNever, {}},
      {"a byte of page 4 flipped", flipped(4 * kPage + 1), kNever, {}},
      {"a byte of the last page flipped", flipped(body.size() - 2), kNever, {}},
      {"page 6 damaged once its window was hinted", intact, 12,
       [&] { quorl::test::write_file(path(), flipped(6 * kPage + 9)); }},
      {"cut once the last window but one was hinted", intact, 16,
       [&] { fs::resize_file(path(), intact.size() - 3); }},
  };
  // Each call's answer, and whether the body was proved at the end.
  const auto answers = [&](const Case& c, bool hinted) {
    std::vector<std::string> out;
    quorl::test::write_file(path(), c.bytes);
    std::unique_ptr<rc::StreamedCheckpoint> stream = rc::StreamedCheckpoint::open(repo().control_dir);
    if (!stream) return std::vector<std::string>{"not opened"};
    where = 0;
    for (std::size_t k = 0; k < calls.size(); ++k) {
      const Call& call = calls[k];
      switch (call.step) {
        case Step::Hint:
          if (hinted) stream->read_ahead(call.at == kHere ? where : call.at, call.length);
          break;
        case Step::Skip:
          out.push_back(stream->skip(call.length) ? "skipped" : "not skipped");
          where += call.length;
          break;
        case Step::Next: {
          const std::optional<std::string_view> window = stream->next(call.length);
          out.push_back(window ? std::string(*window) : "failed");
          if (window) where += window->size();
          break;
        }
      }
      if (k == c.damaged_after) c.damage();
    }
    out.push_back(stream->body_proved() ? "proved" : "not proved");
    return out;
  };
  for (const Case& c : cases) {
    for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
      SCOPED_TRACE(c.name + " on " + std::to_string(threads) + " threads");
      const thread_pool::ScopedThreadCount count(threads);
      const std::vector<std::string> plain = answers(c, false);
      const std::vector<std::string> hinted = answers(c, true);
      ASSERT_EQ(hinted.size(), plain.size());
      for (std::size_t k = 0; k < plain.size(); ++k) EXPECT_TRUE(hinted[k] == plain[k]) << "answer " << k;
      if (c.name == "intact") {
        EXPECT_EQ(plain.back(), "proved");
        EXPECT_TRUE(plain.front() == body.substr(0, 5));
      }
    }
  }
}

// The body read later, a part at a time, as held Events are: each unit of
// a page that a read takes is proved where it is read, so damage made in
// place after the file was opened (a byte flipped, a page swapped with
// another of the same file, the file cut short) fails exactly the reads of
// the units it touched, and every other read answers the written bytes.
TEST_F(ReplayCheckpointWrite, HeldBytesAreProvedPageByPageWhereTheyAreRead) {
  constexpr std::size_t kPage = rc::kPageLength;
  std::string body(6 * kPage + 100, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
  const std::string intact = rc::encode_header(header_over(body, 3)) + body;
  const std::size_t body_at = intact.size() - body.size();
  struct Case {
    std::string name;
    std::function<std::string(std::string)> damage;
    std::vector<std::size_t> failing;  // pages whose first unit's reads fail
    bool boundary_fails = false;        // a read across pages 2 and 3
  };
  const std::vector<Case> cases = {
      {"intact", [](std::string b) { return b; }, {}},
      {"a byte of page 2 flipped",
       [&](std::string b) {
         b[body_at + 2 * kPage + 7] ^= 0x01;
         return b;
       },
       {2}},
      {"a byte of page 2's last unit flipped",
       [&](std::string b) {
         b[body_at + 3 * kPage - 5] ^= 0x01;
         return b;
       },
       {},
       true},
      {"pages 1 and 3 swapped",
       [&](std::string b) {
         std::swap_ranges(b.begin() + static_cast<std::ptrdiff_t>(body_at + kPage),
                          b.begin() + static_cast<std::ptrdiff_t>(body_at + 2 * kPage),
                          b.begin() + static_cast<std::ptrdiff_t>(body_at + 3 * kPage));
         return b;
       },
       {1, 3},
       true},
      {"cut inside page 5", [&](std::string b) { return b.substr(0, body_at + 5 * kPage + 9); }, {5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quorl::test::write_file(path(), intact);
    std::unique_ptr<rc::StreamedCheckpoint> stream = rc::StreamedCheckpoint::open(repo().control_dir);
    ASSERT_TRUE(stream);
    const std::shared_ptr<const HeldBytes> held = stream->held_bytes();
    ASSERT_TRUE(held);
    // Damaged in place: the open descriptor sees it.
    quorl::test::write_file(path(), c.damage(intact));
    const auto fails_at = [&](std::size_t page) {
      return std::find(c.failing.begin(), c.failing.end(), page) != c.failing.end();
    };
    // A range inside each page, and one across a boundary.
    for (std::size_t page = 0; page < 7; ++page) {
      SCOPED_TRACE("page " + std::to_string(page));
      const bool fails = fails_at(page);
      const std::uint64_t at = page * kPage + 3;
      const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(90, body.size() - at));
      if (fails) {
        EXPECT_THROW((void)held->read(at, length), CheckpointPageUnproved);
      } else {
        EXPECT_EQ(held->read(at, length), body.substr(at, length));
      }
    }
    if (c.boundary_fails) {
      EXPECT_THROW((void)held->read(3 * kPage - 10, 20), CheckpointPageUnproved);
    } else {
      EXPECT_EQ(held->read(3 * kPage - 10, 20), body.substr(3 * kPage - 10, 20));
    }
    EXPECT_THROW((void)held->read(body.size() - 5, 6), CheckpointPageUnproved) << "past the body";
  }
}

// Pages read in part are kept only until reads have taken their bytes: a
// body read through in pieces that straddle page boundaries (as record
// chunks and windows read it) ends with no page kept, and a range read over
// and over still answers its bytes, its page read again when let go.
TEST_F(ReplayCheckpointWrite, PagesReadInPartAreLetGoOnceTheirBytesAreTaken) {
  constexpr std::size_t kPage = rc::kPageLength;
  const std::string body = write_patterned_body(5 * kPage + 777);
  std::unique_ptr<rc::StreamedCheckpoint> stream = rc::StreamedCheckpoint::open(repo().control_dir);
  ASSERT_TRUE(stream);
  const auto paged = std::dynamic_pointer_cast<const rc::PagedBody>(stream->held_bytes());
  ASSERT_TRUE(paged);
  struct Case {
    std::string name;
    std::vector<std::size_t> lengths;  // read one after another, round and round
  };
  const std::vector<Case> cases = {
      {"small pieces", {1000, 17, 4093}},
      {"chunks of more than a page", {kPage + 5, 2 * kPage - 3, 11}},
      {"a page and a byte", {kPage + 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string read;
    for (std::size_t at = 0, k = 0; at < body.size(); ++k) {
      const std::size_t length = std::min(c.lengths[k % c.lengths.size()], body.size() - at);
      read += paged->read(at, static_cast<std::uint32_t>(length));
      at += length;
    }
    EXPECT_EQ(read, body);
    EXPECT_EQ(paged->kept_count(), 0U);
  }
  for (int i = 0; i < 5000; ++i)
    ASSERT_EQ(paged->read(2 * kPage - 20, 50), body.substr(2 * kPage - 20, 50)) << "read " << i;
  EXPECT_LE(paged->kept_count(), 2U);
}

// A body read through with each piece read twice running (as a record
// chunk split across two new chunks is copied for each) lets go of pages
// early and reads them again for the second read, which leaves them read
// in part: those are let go as the pages kept reach their bound, the one
// used longest ago first, and every read answers its bytes all the same.
TEST_F(ReplayCheckpointWrite, PagesKeptAreBoundedWhenPartsAreReadTwice) {
  constexpr std::size_t kPage = rc::kPageLength;
  const std::string body = write_patterned_body((rc::kKeptPages + 64) * kPage + 123);
  std::unique_ptr<rc::StreamedCheckpoint> stream = rc::StreamedCheckpoint::open(repo().control_dir);
  ASSERT_TRUE(stream);
  const auto paged = std::dynamic_pointer_cast<const rc::PagedBody>(stream->held_bytes());
  ASSERT_TRUE(paged);
  std::size_t most = 0;
  for (std::size_t at = 0; at < body.size();) {
    const std::size_t length = std::min<std::size_t>(10000, body.size() - at);
    for (int twice = 0; twice < 2; ++twice) {
      ASSERT_TRUE(paged->read(at, static_cast<std::uint32_t>(length)) == body.substr(at, length)) << at;
      most = std::max(most, paged->kept_count());
    }
    at += length;
  }
  EXPECT_GT(paged->kept_count(), 0U) << "pages left read in part";
  EXPECT_LE(most, rc::kKeptPages);
  // The first page, let go, is read and proved again.
  EXPECT_EQ(paged->read(10, 20), body.substr(10, 20));
}

// A read in part proves the units of its page it takes, and nothing else
// of the page: a few bytes one unit, a read across units both, the last
// page (shorter than a page, so without units) whole, and with the units
// ignored every page whole. A page whose entry of the table of units does
// not join to its digest (damaged, or another page's) is proved whole, and
// every read answers the written bytes all the same.
TEST_F(ReplayCheckpointWrite, AReadInPartProvesTheUnitsItTakes) {
  constexpr std::size_t kPage = rc::kPageLength;
  constexpr std::size_t kUnit = digest::kPageUnitBytes;
  const struct {
    const char* name;
    std::size_t at;
    std::size_t length;
    std::size_t proved;
  } reads[] = {
      {"inside a unit", kPage + 3 * kUnit + 10, 100, kUnit},
      {"across two units", kPage + 2 * kUnit - 10, 20, 2 * kUnit},
      {"across two pages", 2 * kPage - 10, 20, 2 * kUnit},
      {"a unit's last byte", 3 * kPage + kUnit - 1, 1, kUnit},
      {"inside the last page", 4 * kPage + 10, 50, 300},
  };
  const std::string body = write_patterned_body(4 * kPage + 300);
  const std::size_t units_at = quorl::test::read_file(path()).size() - body.size() - 4 * rc::kUnitEntryLength;
  const std::string intact = quorl::test::read_file(path());
  struct Table {
    const char* name;
    std::function<void(std::string&)> damage;
    bool ignored;
  };
  const std::vector<Table> tables = {
      {"intact", [](std::string&) {}, false},
      {"units ignored", [](std::string&) {}, true},
      {"an entry's byte flipped",
       [&](std::string& b) {
         for (std::size_t page = 0; page < 4; ++page) b[units_at + page * rc::kUnitEntryLength + 77] ^= 0x01;
       },
       false},
      {"each entry another page's",
       [&](std::string& b) {
         const std::string first = b.substr(units_at, rc::kUnitEntryLength);
         for (std::size_t page = 0; page < 3; ++page)
           b.replace(units_at + page * rc::kUnitEntryLength, rc::kUnitEntryLength,
                     b.substr(units_at + (page + 1) * rc::kUnitEntryLength, rc::kUnitEntryLength));
         b.replace(units_at + 3 * rc::kUnitEntryLength, rc::kUnitEntryLength, first);
       },
       false},
  };
  for (const Table& table : tables) {
    SCOPED_TRACE(table.name);
    std::string bytes = intact;
    table.damage(bytes);
    quorl::test::write_file(path(), bytes);
    rc::set_page_units_ignored(table.ignored);
    const bool whole = table.ignored || std::string_view(table.name) != "intact";
    for (const auto& read : reads) {
      SCOPED_TRACE(read.name);
      std::unique_ptr<rc::StreamedCheckpoint> stream = rc::StreamedCheckpoint::open(repo().control_dir);
      ASSERT_TRUE(stream);
      const auto paged = std::dynamic_pointer_cast<const rc::PagedBody>(stream->held_bytes());
      ASSERT_TRUE(paged);
      EXPECT_EQ(paged->read(read.at, static_cast<std::uint32_t>(read.length)), body.substr(read.at, read.length));
      const std::size_t pages = read.at / kPage == (read.at + read.length - 1) / kPage ? 1 : 2;
      EXPECT_EQ(paged->proved_bytes(), whole && read.proved != 300 ? pages * kPage : read.proved);
    }
  }
  rc::set_page_units_ignored(false);
}

// A page read whole after some of its units were proved (the units
// ignored from then on) is read into a buffer of its own: where the whole
// read fails on a byte damaged since, the units proved before still answer
// the bytes they were proved with.
TEST_F(ReplayCheckpointWrite, APageReadWholeNeverWritesOverUnitsProvedBefore) {
  constexpr std::size_t kPage = rc::kPageLength;
  constexpr std::size_t kUnit = digest::kPageUnitBytes;
  const std::string body = write_patterned_body(3 * kPage + 10);
  const std::size_t body_at = quorl::test::read_file(path()).size() - body.size();
  std::unique_ptr<rc::StreamedCheckpoint> stream = rc::StreamedCheckpoint::open(repo().control_dir);
  ASSERT_TRUE(stream);
  const std::shared_ptr<const HeldBytes> held = stream->held_bytes();
  EXPECT_EQ(held->read(kPage + 100, 50), body.substr(kPage + 100, 50));
  std::string bytes = quorl::test::read_file(path());
  bytes[body_at + kPage + 100] ^= 0x01;
  bytes[body_at + kPage + 3 * kUnit] ^= 0x01;
  quorl::test::write_file(path(), bytes);
  rc::set_page_units_ignored(true);
  EXPECT_THROW((void)held->read(kPage + 3 * kUnit, 10), CheckpointPageUnproved);
  rc::set_page_units_ignored(false);
  EXPECT_EQ(held->read(kPage + 90, 30), body.substr(kPage + 90, 30));
}

// Threads reading parts of the same pages at once (as the pool's threads
// hashing a list side by side do, each starting in the page the one before
// ends in) each answer the written bytes; one thread reads a page while the
// others wait for it, and where a unit of it fails every read that takes
// that unit is refused, none left waiting.
TEST_F(ReplayCheckpointWrite, PagesReadAtOnceByManyThreadsAnswerOrFailForEach) {
  constexpr std::size_t kPage = rc::kPageLength;
  const std::string body = write_patterned_body(4 * kPage + 300);
  const std::size_t body_at = quorl::test::read_file(path()).size() - body.size();
  constexpr std::size_t kThreads = 8;
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "page 2's first unit damaged" : "intact");
    std::unique_ptr<rc::StreamedCheckpoint> stream = rc::StreamedCheckpoint::open(repo().control_dir);
    ASSERT_TRUE(stream);
    const std::shared_ptr<const HeldBytes> held = stream->held_bytes();
    ASSERT_TRUE(held);
    if (damaged) {
      std::string bytes = quorl::test::read_file(path());
      bytes[body_at + 2 * kPage + 11] ^= 0x01;
      quorl::test::write_file(path(), bytes);
    }
    for (int round = 0; round < 20; ++round) {
      std::vector<std::string> read(kThreads);
      std::vector<char> refused(kThreads, 0);
      std::vector<std::thread> threads;
      for (std::size_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
          // Each thread a piece of its own across pages 1 to 3.
          const std::size_t at = kPage + t * (2 * kPage / kThreads);
          try {
            read[t] = held->read(at, static_cast<std::uint32_t>(kPage / 2));
          } catch (const CheckpointPageUnproved&) {
            refused[t] = 1;
          }
        });
      for (std::thread& thread : threads) thread.join();
      for (std::size_t t = 0; t < kThreads; ++t) {
        const std::size_t at = kPage + t * (2 * kPage / kThreads);
        // The damaged byte lies in page 2's first unit.
        const bool touches_damage = at < 2 * kPage + digest::kPageUnitBytes && at + kPage / 2 > 2 * kPage;
        if (damaged && touches_damage) {
          EXPECT_TRUE(refused[t]) << "thread " << t;
        } else {
          EXPECT_FALSE(refused[t]) << "thread " << t;
          EXPECT_EQ(read[t], body.substr(at, kPage / 2)) << "thread " << t;
        }
      }
    }
    // Put back for the next case's open.
    if (damaged) write_patterned_body(4 * kPage + 300);
  }
}

// The covered Events of a streamed checkpoint, a group at a time: a group
// is proved against its table digest and the body's IDs when it is read, so
// a damaged group fails where (and only where) it is read, and every other
// group answers as written; IDs that do not come to the table's counts are
// no groups at all.
TEST_F(ReplayCheckpointWrite, EachGroupIsProvedWhereItIsRead) {
  const std::string body = "body of the snapshot";
  const rc::Header header = header_over(body, 3);  // one Event in each of the shards 1, 2 and 3
  const std::string intact = rc::encode_header(header) + body;
  std::vector<id::ObjectId> ids;
  for (const rc::CoveredEvent& event : header.events) ids.push_back(id::ObjectId{id::ObjectKind::Event, event.digest});
  const auto group_at = [&](std::uint8_t shard) { return rc::kHeaderLength + (shard - 1) * rc::kCoveredEventLength; };
  struct Case {
    std::string name;
    std::size_t flipped_at;  // SIZE_MAX: nothing flipped
    std::uint8_t failing;    // the shard whose group fails; 0: none
  };
  const std::vector<Case> cases = {
      {"intact", SIZE_MAX, 0},
      {"an ID in the second group", group_at(2) + 31, 2},
      {"an identity in the first group", group_at(1) + 40, 1},
      {"a length in the last group", group_at(3) + 87, 3},
  };
  for (const Case& c : cases) {
    for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
      SCOPED_TRACE(c.name + " on " + std::to_string(threads) + " threads");
      const thread_pool::ScopedThreadCount count(threads);
      std::string bytes = intact;
      if (c.flipped_at != SIZE_MAX) bytes[c.flipped_at] = static_cast<char>(bytes[c.flipped_at] ^ 0x01);
      quorl::test::write_file(path(), bytes);
      std::unique_ptr<rc::StreamedCheckpoint> stream = rc::StreamedCheckpoint::open(repo().control_dir);
      ASSERT_TRUE(stream);
      const std::shared_ptr<const rc::CoveredGroups> groups = stream->covered_groups(ids);
      ASSERT_TRUE(groups);
      EXPECT_EQ(groups->ids(), ids);
      EXPECT_EQ(groups->seal(), stream->parsed().seal);
      for (std::uint8_t shard = 1; shard <= 3; ++shard) {
        SCOPED_TRACE("shard " + std::to_string(shard));
        EXPECT_EQ(groups->first(shard), shard - 1u);
        EXPECT_EQ(groups->count(shard), 1u);
        const std::vector<rc::CoveredEvent>* group = groups->group(shard);
        if (shard == c.failing) {
          EXPECT_FALSE(group);
          EXPECT_FALSE(groups->find(header.events[shard - 1].digest));
        } else {
          ASSERT_TRUE(group);
          EXPECT_EQ(*group, std::vector<rc::CoveredEvent>{header.events[shard - 1]});
          ASSERT_TRUE(groups->find(header.events[shard - 1].digest));
          EXPECT_EQ(*groups->find(header.events[shard - 1].digest), header.events[shard - 1]);
        }
      }
      EXPECT_TRUE(groups->group(0) && groups->group(0)->empty()) << "an empty shard's group";
      EXPECT_EQ(groups->read_all(), c.failing == 0);
      // Asked again, a group answers as it did.
      if (c.failing != 0) {
        EXPECT_FALSE(groups->group(c.failing));
      }
    }
  }
  // IDs the table does not count as they fall, or other IDs than the group
  // lists under the same counts.
  quorl::test::write_file(path(), intact);
  std::unique_ptr<rc::StreamedCheckpoint> stream = rc::StreamedCheckpoint::open(repo().control_dir);
  ASSERT_TRUE(stream);
  EXPECT_FALSE(stream->covered_groups({ids[0], ids[1]}));
  std::vector<id::ObjectId> moved = ids;
  moved[1].digest[0] = 4;
  std::swap(moved[1], moved[2]);
  EXPECT_FALSE(stream->covered_groups(moved));
  std::vector<id::ObjectId> other = ids;
  other[1].digest[31] ^= 1;
  const std::shared_ptr<const rc::CoveredGroups> groups = stream->covered_groups(other);
  ASSERT_TRUE(groups);
  EXPECT_TRUE(groups->group(1));
  EXPECT_FALSE(groups->group(2)) << "a group other than the body's Events of its shard";
}

// The count a header declares, read from the file's first bytes: what the
// writer wrote, whatever follows them; nothing for a start that is not a
// checkpoint's of this layout.
TEST_F(ReplayCheckpointWrite, CoveredCountIsReadFromTheFirstBytesAlone) {
  EXPECT_FALSE(rc::read_covered_count(repo().control_dir));
  const std::string body = "body";
  for (const std::uint8_t count : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{3}}) {
    ASSERT_TRUE(rc::write_file(repo().control_dir, header_over(body, count), body));
    EXPECT_EQ(rc::read_covered_count(repo().control_dir), count);
  }
  const std::string whole = rc::encode_header(header_over(body, 3)) + body;
  // Only the first 88 bytes count: a damaged rest, which the full read
  // refuses, still declares its count.
  quorl::test::write_file(path(), whole.substr(0, 88));
  EXPECT_EQ(rc::read_covered_count(repo().control_dir), 3u);
  std::string damaged_digest = whole;
  damaged_digest[100] ^= 1;
  quorl::test::write_file(path(), damaged_digest);
  EXPECT_EQ(rc::read_covered_count(repo().control_dir), 3u);
  EXPECT_FALSE(rc::read_file(repo().control_dir) && accepted(*rc::read_file(repo().control_dir)));
  std::string other_magic = whole;
  other_magic[0] = 'X';
  std::string other_layout = whole;
  other_layout[11] = static_cast<char>(rc::kLayoutVersion + 1);
  for (const std::string& refused : {whole.substr(0, 87), std::string(), other_magic, other_layout}) {
    quorl::test::write_file(path(), refused);
    EXPECT_FALSE(rc::read_covered_count(repo().control_dir)) << refused.size() << " bytes";
  }
  fs::remove(path());
  fs::create_symlink("format", path());
  EXPECT_FALSE(rc::read_covered_count(repo().control_dir));
}

TEST_F(ReplayCheckpointWrite, ReadsNothingWhereNoRegularFileIs) {
  EXPECT_FALSE(rc::read_file(repo().control_dir));
  fs::create_symlink("format", path());
  EXPECT_FALSE(rc::read_file(repo().control_dir));
}

// The recorded definitions are published and read back as the checkpoint
// is: whole, mode 0600, no staging left; a file that is not one reads as
// no record.
TEST_F(ReplayCheckpointWrite, RecordedDefinitionsArePublishedWholeAndReadBack) {
  const std::string definitions_path = repo().control_path + "/" + std::string(rc::kDefinitionsFileName);
  EXPECT_TRUE(rc::read_definitions(repo().control_dir).empty());
  ASSERT_TRUE(rc::write_definitions(repo().control_dir, rc::encode_definitions(definitions_of(4))));
  EXPECT_EQ(rc::read_definitions(repo().control_dir), definitions_of(4));
  EXPECT_EQ(fs::status(definitions_path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  for (const auto& entry : fs::directory_iterator(tmp()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(rc::kDefinitionsStagingPrefix)) << entry.path();
  std::string bytes = quorl::test::read_file(definitions_path);
  bytes[30] = static_cast<char>(bytes[30] ^ 1);
  quorl::test::write_file(definitions_path, bytes);
  EXPECT_TRUE(rc::read_definitions(repo().control_dir).empty());
  fs::remove(definitions_path);
  fs::create_symlink("format", definitions_path);
  EXPECT_TRUE(rc::read_definitions(repo().control_dir).empty());
}

// A record of definitions written straight into its staging file, a run at
// a time, is the file the whole writer writes for the same entries, given
// decoded or as a record in place holds them, in every window; a count it
// does not come to, or a layout that stops, leaves the record in place and
// no staging file.
TEST_F(ReplayCheckpointWrite, AStreamedRecordOfDefinitionsIsTheWholeWritersFile) {
  const std::string definitions_path = repo().control_path + "/" + std::string(rc::kDefinitionsFileName);
  const auto staging = [&] {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(tmp()))
      n += entry.path().filename().string().starts_with(rc::kDefinitionsStagingPrefix) ? 1 : 0;
    return n;
  };
  for (const std::uint8_t count : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{40}}) {
    const std::vector<rc::RecordedDefinition> entries = definitions_of(count);
    ASSERT_TRUE(rc::write_definitions(repo().control_dir, rc::encode_definitions(entries)));
    const std::string expected = quorl::test::read_file(definitions_path);
    std::vector<std::string> as_they_lie;
    {
      const std::optional<rc::DefinitionsInPlace> in_place = rc::DefinitionsInPlace::of(expected);
      ASSERT_TRUE(in_place);
      rc::DefinitionsInPlace::Pass pass = in_place->pass();
      while (pass.next()) as_they_lie.emplace_back(pass.entry());
      ASSERT_TRUE(pass.proved());
    }
    for (const std::size_t window : {std::size_t{1}, rc::kRecordedDefinitionLength * 3 + 5, rc::kWriteWindow}) {
      SCOPED_TRACE(std::to_string(count) + " entries, windows of " + std::to_string(window));
      fs::remove(definitions_path);
      ASSERT_TRUE(rc::write_definitions_streamed(
          repo().control_dir, entries.size(),
          [&](rc::DefinitionsSink& out) {
            for (std::size_t i = 0; i < entries.size(); ++i)
              if (i % 2 == 0)
                out.add(entries[i]);
              else
                out.add_entry(as_they_lie[i]);
            return true;
          },
          window));
      EXPECT_TRUE(quorl::test::read_file(definitions_path) == expected);
      EXPECT_EQ(staging(), 0u);
    }
  }
  const std::string kept = quorl::test::read_file(definitions_path);
  const std::vector<rc::RecordedDefinition> entries = definitions_of(5);
  const auto lay_out = [&](std::size_t n, bool result) {
    return [&entries, n, result](rc::DefinitionsSink& out) {
      for (std::size_t i = 0; i < n; ++i) out.add(entries[i]);
      return result;
    };
  };
  for (const auto& [name, count, layout] :
       std::vector<std::tuple<const char*, std::size_t, std::function<bool(rc::DefinitionsSink&)>>>{
           {"fewer entries than counted", 5, lay_out(4, true)},
           {"more entries than counted", 4, lay_out(5, true)},
           {"a layout that stops", 5, lay_out(5, false)}}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(rc::write_definitions_streamed(repo().control_dir, count, layout, rc::kRecordedDefinitionLength));
    EXPECT_TRUE(quorl::test::read_file(definitions_path) == kept);
    EXPECT_EQ(staging(), 0u);
  }
}

// The recorded ancestry is published and read back as the definitions are.
TEST_F(ReplayCheckpointWrite, RecordedAncestryIsPublishedWholeAndReadBack) {
  const std::string ancestry_path = repo().control_path + "/" + std::string(rc::kAncestryFileName);
  EXPECT_TRUE(rc::read_ancestry(repo().control_dir).empty());
  ASSERT_TRUE(rc::write_ancestry(repo().control_dir, rc::encode_ancestry(ancestry())));
  EXPECT_EQ(rc::read_ancestry(repo().control_dir), ancestry());
  EXPECT_EQ(fs::status(ancestry_path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  for (const auto& entry : fs::directory_iterator(tmp()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(rc::kAncestryStagingPrefix)) << entry.path();
  std::string bytes = quorl::test::read_file(ancestry_path);
  bytes[30] = static_cast<char>(bytes[30] ^ 1);
  quorl::test::write_file(ancestry_path, bytes);
  EXPECT_TRUE(rc::read_ancestry(repo().control_dir).empty());
  fs::remove(ancestry_path);
  fs::create_symlink("format", ancestry_path);
  EXPECT_TRUE(rc::read_ancestry(repo().control_dir).empty());
}

}  // namespace replay_checkpoint_test
}  // namespace
}  // namespace quorl::ledger::test
