// The snapshot codec: a replayed snapshot written and read back is the
// snapshot a full replay of its Events leaves, member by member and in what
// it derives (the causal index, the replay indexes, the fingerprint); its
// bytes depend only on the Events; damaged, cut, foreign or inconsistent
// bytes are refused without a crash, and what is accepted is written back
// as the very same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/text_format.hpp"
#include "base/thread_pool.hpp"
#include "ledger/load/checkpoint_header.hpp"
#include "ledger/load/replay_checkpoint.hpp"
#include "ledger/replay/snapshot_codec.hpp"
#include "ledger/replay/snapshot_histories.hpp"
#include "ledger/scaled_history.hpp"
#include "support/bytes.hpp"
#include "support/files.hpp"
#include "support/proved_body.hpp"
#include "support/snapshot_table.hpp"

namespace quorl::ledger::test {
namespace {
namespace snapshot_codec_test {

constexpr std::string_view kRefused = "object format is unsupported: invalid replay snapshot: ";
constexpr std::size_t kDomainLength = 25;

std::uint64_t be_at(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

std::string be_bytes(std::uint64_t value, std::size_t width) {
  std::string out;
  for (std::size_t i = width; i-- > 0;) out += static_cast<char>((value >> (8 * i)) & 0xff);
  return out;
}

// The stored replay indexes ignored (rebuilt from the Events) for a scope,
// when `ignored`.
struct StoredIndexesIgnored {
  explicit StoredIndexesIgnored(bool ignored) { set_stored_replay_indexes_ignored(ignored); }
  ~StoredIndexesIgnored() { set_stored_replay_indexes_ignored(false); }
  StoredIndexesIgnored(const StoredIndexesIgnored&) = delete;
  StoredIndexesIgnored& operator=(const StoredIndexesIgnored&) = delete;
};

// The Events' IDs sorted at every decode instead of gathered along the
// stored positions by ID, for a scope, when `ignored`.
struct StoredIdOrderIgnored {
  explicit StoredIdOrderIgnored(bool ignored) { set_stored_id_order_ignored(ignored); }
  ~StoredIdOrderIgnored() { set_stored_id_order_ignored(false); }
  StoredIdOrderIgnored(const StoredIdOrderIgnored&) = delete;
  StoredIdOrderIgnored& operator=(const StoredIdOrderIgnored&) = delete;
};

struct EventStampsKept {
  explicit EventStampsKept(bool kept) { set_event_stamps_kept(kept); }
  ~EventStampsKept() { set_event_stamps_kept(false); }
  EventStampsKept(const EventStampsKept&) = delete;
  EventStampsKept& operator=(const EventStampsKept&) = delete;
};

// Every decode reads the Events' lists whole at load, for the tests of what
// that decoding checks and reads.
struct PagedListingIgnored {
  PagedListingIgnored() { set_paged_listing_ignored(true); }
  ~PagedListingIgnored() { set_paged_listing_ignored(false); }
  PagedListingIgnored(const PagedListingIgnored&) = delete;
  PagedListingIgnored& operator=(const PagedListingIgnored&) = delete;
};

struct EventsCopyIgnored {
  explicit EventsCopyIgnored(bool ignored) { set_events_copy_ignored(ignored); }
  ~EventsCopyIgnored() { set_events_copy_ignored(false); }
  EventsCopyIgnored(const EventsCopyIgnored&) = delete;
  EventsCopyIgnored& operator=(const EventsCopyIgnored&) = delete;
};

// The keys of `events`; with `unwrapped`, of those that are no Operation commit.
std::vector<id::ObjectId> keys_of(const EventMap& events, bool unwrapped = false) {
  std::vector<id::ObjectId> keys;
  for (const auto& [event_id, event] : events)
    if (!unwrapped || !event.payload().is_operation_committed()) keys.push_back(event_id);
  return keys;
}

// A body as its chunk size and each section's chunks (after the domain tag,
// a u32 chunk size, a u32 count of sections, then per section a u32 count
// of chunks and a u64 length per chunk, a record map's each followed by
// the chunk's count of entries and first key), and the body of those, each
// record map's entries of the table taken from its chunks' own first bytes.
struct Chunks {
  std::uint32_t entries = kSnapshotChunkEntries;
  std::vector<std::vector<std::string>> sections;
  // Where the chunks begin.
  std::size_t table_end = 0;
};

Chunks chunks_of(const std::string& body) {
  Chunks out;
  out.entries = static_cast<std::uint32_t>(be_at(body, kDomainLength, 4));
  const std::size_t count = be_at(body, kDomainLength + 4, 4);
  std::size_t at = kDomainLength + 8;
  std::vector<std::vector<std::uint64_t>> lengths(count);
  for (std::size_t section = 0; section < count; ++section) {
    const std::size_t chunks = be_at(body, at, 4);
    at += 4;
    for (std::size_t k = 0; k < chunks; ++k, at += 8) {
      lengths[section].push_back(be_at(body, at, 8));
      if (!quorl::test::snapshot_table_lists_keys(section)) continue;
      const std::size_t entries = be_at(body, at + 8, 4);
      at += 4 + (entries > 0 ? quorl::test::snapshot_table_key_length(section, body.substr(at + 12)).value() : 0);
    }
  }
  out.table_end = at;
  for (const std::vector<std::uint64_t>& section : lengths) {
    out.sections.emplace_back();
    for (const std::uint64_t length : section) {
      out.sections.back().push_back(body.substr(at, length));
      at += length;
    }
  }
  // The keys listed after the chunks are the chunks' own: body_of makes
  // them again.
  std::size_t listed = 0;
  for (std::size_t section = 0; section < out.sections.size(); ++section)
    for (const std::string& chunk : out.sections[section])
      if (const auto keys = snapshot_listed_keys(section, chunk)) listed += keys->size();
  EXPECT_EQ(at + listed, body.size());
  return out;
}

std::string body_of(const Chunks& chunks) {
  std::string out = "quorl:replay-snapshot:v11" + be_bytes(chunks.entries, 4) + be_bytes(chunks.sections.size(), 4);
  for (std::size_t section = 0; section < chunks.sections.size(); ++section) {
    out += be_bytes(chunks.sections[section].size(), 4);
    for (const std::string& chunk : chunks.sections[section]) {
      out += be_bytes(chunk.size(), 8);
      if (!quorl::test::snapshot_table_lists_keys(section)) continue;
      const std::size_t entries = chunk.size() >= 4 ? be_at(chunk, 0, 4) : 0;
      out += be_bytes(entries, 4);
      if (entries > 0) {
        const std::string first = chunk.size() > 4 ? chunk.substr(4) : std::string();
        // A chunk cut short lists as much of its key as it has.
        const std::size_t length = quorl::test::snapshot_table_key_length(section, first).value_or(36);
        std::string key = first.substr(0, length);
        key.resize(length, '\0');
        out += key;
      }
    }
  }
  for (const std::vector<std::string>& section : chunks.sections)
    for (const std::string& chunk : section) out += chunk;
  // Each listed section's keys as the chunks hold them; a chunk that does
  // not frame as many zero bytes as its count of keys takes.
  for (std::size_t section = 0; section < chunks.sections.size(); ++section) {
    if (!quorl::test::snapshot_table_lists_keys(section) || section == quorl::test::kMutationsSection) continue;
    for (const std::string& chunk : chunks.sections[section]) {
      if (const auto keys = snapshot_listed_keys(section, chunk)) {
        out += *keys;
      } else if (chunk.size() >= 4) {
        out += std::string(be_at(chunk, 0, 4) * quorl::test::snapshot_table_key_length(section, "").value_or(32), '\0');
      }
    }
  }
  return out;
}

// The sections of a body whose every section is one chunk, and the body of
// such sections.
std::vector<std::string> sections_of(const std::string& body) {
  std::vector<std::string> sections;
  for (std::vector<std::string>& section : chunks_of(body).sections) {
    EXPECT_EQ(section.size(), 1u);
    sections.push_back(section.front());
  }
  return sections;
}

std::string body_of(const std::vector<std::string>& sections) {
  Chunks chunks;
  for (const std::string& section : sections) chunks.sections.push_back({section});
  return body_of(chunks);
}

// Each case's body, damaged in several places, fails exactly as the body
// with only its first damage (in reading order) does.
template <class Case>
void expect_first_damage_reported(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<LedgerSnapshot> damaged = decode_snapshot_body(body_of(c.damaged));
    const Result<LedgerSnapshot> reference = decode_snapshot_body(body_of(c.first_damage));
    ASSERT_FALSE(damaged);
    ASSERT_FALSE(reference);
    EXPECT_EQ(damaged.error().message(), reference.error().message());
  }
}


// Every recorded write of `replayed` is found in `decoded` with its record,
// and each key next to one (a byte more or less, the next Actor's) is found
// in both alike: a lookup reads the one chunk that can hold its key.
void expect_same_lookups(const ActorMutations& decoded, const ActorMutations& replayed) {
  for (const ActorMutations::Listed& listed : replayed.listed_in_order()) {
    const auto [key, record] = ActorMutations::entry_of(listed);
    EXPECT_EQ(decoded.find(key.first, key.second), std::optional(record)) << key.second;
    digest::Digest next_actor = key.first.digest();
    next_actor[31] = static_cast<std::uint8_t>(next_actor[31] + 1);
    const std::vector<std::pair<history::ActorId, std::string>> near = {
        {key.first, key.second + "~"},
        {key.first, key.second.substr(0, key.second.size() - 1)},
        {key.first, ""},
        {history::ActorId::from_digest(next_actor), key.second},
    };
    for (const auto& [actor, text] : near)
      EXPECT_EQ(decoded.find(actor, text), replayed.find(actor, text)) << text;
  }
}

// The members, the derived state and the fingerprint of `decoded` against
// those of `replayed`.
void expect_same_snapshot(const LedgerSnapshot& decoded, const LedgerSnapshot& replayed) {
  EXPECT_TRUE(decoded.events == replayed.events);
  EXPECT_EQ(decoded.order, replayed.order);
  EXPECT_EQ(decoded.frontier, replayed.frontier);
  EXPECT_TRUE(decoded.actors == replayed.actors);
  EXPECT_TRUE(decoded.changes == replayed.changes);
  EXPECT_TRUE(decoded.runs == replayed.runs);
  EXPECT_TRUE(decoded.leases == replayed.leases);
  EXPECT_TRUE(decoded.intent_reservations == replayed.intent_reservations);
  EXPECT_TRUE(decoded.evidence == replayed.evidence);
  EXPECT_TRUE(decoded.rationales == replayed.rationales);
  EXPECT_TRUE(decoded.context_manifests == replayed.context_manifests);
  EXPECT_TRUE(decoded.selections == replayed.selections);
  EXPECT_TRUE(decoded.integrations == replayed.integrations);
  EXPECT_TRUE(decoded.relations == replayed.relations);
  EXPECT_TRUE(decoded.tags == replayed.tags);
  EXPECT_TRUE(decoded.workspaces == replayed.workspaces);
  EXPECT_TRUE(decoded.checkpoint_captures == replayed.checkpoint_captures);
  EXPECT_TRUE(decoded.workspace_restores == replayed.workspace_restores);
  EXPECT_TRUE(decoded.actor_mutations == replayed.actor_mutations);
  EXPECT_TRUE(decoded.repository_mutations == replayed.repository_mutations);
  EXPECT_TRUE(decoded.conflict_resolution_events == replayed.conflict_resolution_events);
  EXPECT_TRUE(decoded.canonical_main == replayed.canonical_main);
  EXPECT_EQ(decoded.event_set_fingerprint(), replayed.event_set_fingerprint());
  EXPECT_FALSE(decoded.event_set_fingerprint().empty());

  const ReplayIndexes& di = decoded.replay_indexes();
  const ReplayIndexes& ri = replayed.replay_indexes();
  EXPECT_TRUE(di.leases_by_run == ri.leases_by_run);
  EXPECT_TRUE(di.intents_by_run == ri.intents_by_run);
  EXPECT_TRUE(di.workspaces_by_run == ri.workspaces_by_run);
  EXPECT_TRUE(di.depends_on == ri.depends_on);
  EXPECT_TRUE(di.unreleased_leases == ri.unreleased_leases);
  EXPECT_TRUE(di.evidence_by_run == ri.evidence_by_run);
  EXPECT_TRUE(di.acceptances == ri.acceptances);

  const CausalIndex& dc = decoded.causal_index();
  const CausalIndex& rc = replayed.causal_index();
  ASSERT_EQ(dc.size(), rc.size());
  EXPECT_EQ(dc.frontier(), rc.frontier());
  for (std::uint32_t p = 0; p < dc.size(); ++p) {
    const id::ObjectId& event_id = rc.id_at(p);
    EXPECT_EQ(dc.id_at(p), event_id);
    EXPECT_EQ(dc.closed(p), rc.closed(p)) << p;
    EXPECT_EQ(dc.position(event_id), std::optional(p));
    for (std::uint32_t q = 0; q < dc.size(); ++q)
      EXPECT_EQ(dc.descends(event_id, rc.id_at(q)), rc.descends(event_id, rc.id_at(q))) << p << " " << q;
    const std::vector<id::ObjectId>& parents = decoded.events.at(event_id).parents();
    EXPECT_EQ(dc.antichain(parents), rc.antichain(parents));
  }
  // Entries found through the causal index, not searched for.
  const std::vector<const EventEntry*> entries = decoded.entries_in_order();
  ASSERT_EQ(entries.size(), decoded.order.size());
  for (std::size_t p = 0; p < entries.size(); ++p) {
    ASSERT_NE(entries[p], nullptr);
    EXPECT_EQ(entries[p]->first, decoded.order[p]);
    EXPECT_EQ(&entries[p]->second, &decoded.events.at(decoded.order[p]));
  }
}

LedgerSnapshot replayed(HistoryLab& lab) {
  Result<LedgerSnapshot> snapshot = lab.replay();
  if (!snapshot) ADD_FAILURE() << snapshot.error().message();
  return snapshot ? std::move(*snapshot) : LedgerSnapshot();
}

// One history: a fresh full replay of the same Events on every call.
struct History {
  std::string name;
  std::function<LedgerSnapshot()> replay;
};

// The semantic types of the Events of `s`, and whether any is wrapped, any bare.
struct Coverage {
  std::set<history::EventType> types;
  bool wrapped = false;
  bool bare = false;
  void add(const LedgerSnapshot& s) {
    for (const auto& [event_id, event] : s.events) {
      types.insert(event.event_type());
      (event.payload().get_if<history::OperationCommitted>() != nullptr ? wrapped : bare) = true;
    }
  }
};

TEST(SnapshotCodec, DecodingTheEncodingGivesTheFullReplayOfEveryHistory) {
  HistoryLab full_lab;
  build_full_history(full_lab);
  HistoryLab acceptance_lab;
  build_acceptance_history(acceptance_lab);
  IntegrationExplainLab integration_lab;
  build_integration_history(integration_lab);
  HistoryLab empty_lab;
  const std::vector<History> histories = {
      {"every family but Integration and Workspaces", [&] { return replayed(full_lab); }},
      {"an acceptance, Workspaces and concurrent Events", [&] { return replayed(acceptance_lab); }},
      {"Integration Runs and Workspace restores", [&] { return integration_lab.snapshot(); }},
      {"no Events", [&] { return replayed(empty_lab); }},
  };
  Coverage coverage;
  for (const bool rebuilt : {false, true})
  for (const History& history : histories) {
    SCOPED_TRACE(history.name);
    SCOPED_TRACE(rebuilt ? "indexes rebuilt" : "indexes stored");
    const StoredIndexesIgnored ignored(rebuilt);
    const LedgerSnapshot replayed = history.replay();
    coverage.add(replayed);
    const std::string body = encode_snapshot_body(replayed);
    // The bytes depend on the Events alone: the same snapshot twice, and
    // another replay of the same Events.
    EXPECT_EQ(encode_snapshot_body(replayed), body);
    EXPECT_EQ(encode_snapshot_body(history.replay()), body);

    DecodedEventIds ids;
    Result<LedgerSnapshot> decoded = decode_snapshot_body(body, ids);
    ASSERT_TRUE(decoded) << decoded.error().message();
    expect_same_snapshot(*decoded, replayed);
    EXPECT_EQ(encode_snapshot_body(*decoded), body);
    // The IDs handed back are the map's keys in its order, and fingerprint
    // the set as the map does; the unwrapped ones are those of the Events
    // that are no Operation commit.
    ASSERT_NE(ids.ascending, nullptr);
    EXPECT_EQ(ids.ascending->whole(), keys_of(decoded->events));
    EXPECT_EQ(ids.unwrapped, keys_of(decoded->events, true));
    EXPECT_EQ(event_id_set_fingerprint(ids.ascending->whole()), replayed.event_set_fingerprint());
    // The Events held where they lie in a proved body, not decoded: the
    // same lists.
    // The lists read in place a block at a time, and read whole at load:
    // the same order, the same IDs in ID order, the same unwrapped ones.
    for (const bool paged : {true, false}) {
      SCOPED_TRACE(paged ? "lists read in place" : "lists read whole");
      set_paged_listing_ignored(!paged);
      quorl::test::ProvedBody proved(body, replay_checkpoint::StreamedCheckpoint::kBodyWindow, true);
      DecodedEventIds held;
      const Result<LedgerSnapshot> decoded_held = decode_snapshot_body(proved, held);
      set_paged_listing_ignored(false);
      ASSERT_TRUE(decoded_held);
      ASSERT_NE(held.ascending, nullptr);
      EXPECT_EQ(held.ascending->paged(), paged && !rebuilt && !replayed.order.empty());
      EXPECT_EQ(held.ascending->whole(), ids.ascending->whole());
      EXPECT_EQ(decoded_held->order, replayed.order);
      EXPECT_EQ(keys_of(decoded_held->events), keys_of(replayed.events));
      EXPECT_EQ(decoded_held->frontier, replayed.frontier);
      EXPECT_EQ(decoded_held->causal_index().frontier(), replayed.causal_index().frontier());
      EXPECT_EQ(held.unwrapped, ids.unwrapped);
    }
  }
  // Together the histories hold every Event type, in both forms.
  for (const history::EventType type : history::kAllEventTypes)
    EXPECT_TRUE(coverage.types.contains(type)) << history::code(type);
  EXPECT_TRUE(coverage.wrapped);
  EXPECT_TRUE(coverage.bare);
}

// Containers written in chunks of any size join into exactly the containers
// one chunk of every entry gives: the same members in the same order, and
// the recorded mutations answering every lookup alike. Among them are
// containers of several chunks, of a single chunk, and empty ones (one
// chunk of none).
TEST(SnapshotCodec, ChunksOfAnySizeJoinIntoTheContainersOfOne) {
  HistoryLab lab;
  build_full_history(lab);
  const LedgerSnapshot replayed = lab.replay().value();
  const std::string whole = encode_snapshot_body(replayed);
  const LedgerSnapshot one = decode_snapshot_body(whole).value();
  constexpr std::size_t kMutations = 17;
  const std::size_t mutations = replayed.actor_mutations.size();
  ASSERT_GT(mutations, 3u);
  const std::string no_entries(4, '\0');
  for (const std::uint32_t entries : {1u, 2u, 3u, kSnapshotChunkEntries}) {
    SCOPED_TRACE(entries);
    const std::string body = encode_snapshot_body(replayed, entries);
    const Chunks chunks = chunks_of(body);
    ASSERT_EQ(chunks.sections.size(), 28u);
    EXPECT_EQ(chunks.entries, entries);
    EXPECT_EQ(chunks.sections[kMutations].size(), (mutations + entries - 1) / entries);
    bool several = false, single = false, empty = false;
    for (const std::vector<std::string>& section : chunks.sections) {
      several = several || section.size() > 1;
      single = single || (section.size() == 1 && section.front().size() > 4);
      empty = empty || (section.size() == 1 && section.front() == no_entries);
    }
    EXPECT_EQ(several, entries < mutations);
    EXPECT_TRUE(single);
    EXPECT_TRUE(empty);

    const Result<LedgerSnapshot> decoded = decode_snapshot_body(body);
    ASSERT_TRUE(decoded) << decoded.error().message();
    expect_same_snapshot(*decoded, replayed);
    expect_same_lookups(decoded->actor_mutations, replayed.actor_mutations);
    expect_same_lookups(decoded->actor_mutations, one.actor_mutations);
    EXPECT_EQ(encode_snapshot_body(*decoded, entries), body);
    EXPECT_EQ(encode_snapshot_body(*decoded), whole);
  }
}

// Chunks of another shape than the writer makes, or out of order across
// their boundaries, are refused.
TEST(SnapshotCodec, MisshapenChunksAreRefused) {
  HistoryLab lab;
  build_full_history(lab);
  const LedgerSnapshot replayed = lab.replay().value();
  constexpr std::size_t kActors = 2, kLeases = 5, kMutations = 17, kMain = 20;
  const Chunks single = chunks_of(encode_snapshot_body(replayed, 1));
  ASSERT_GE(single.sections[kActors].size(), 2u);
  ASSERT_GE(single.sections[kMutations].size(), 3u);
  // The first two chunks of section `s` as one, or exchanged.
  const auto merged = [&](std::size_t s) {
    Chunks c = single;
    std::vector<std::string>& chunks = c.sections[s];
    chunks[0] = be_bytes(2, 4) + chunks[0].substr(4) + chunks[1].substr(4);
    chunks.erase(chunks.begin() + 1);
    return c;
  };
  const auto exchanged = [&](std::size_t s) {
    Chunks c = single;
    std::swap(c.sections[s][0], c.sections[s][1]);
    return c;
  };
  struct Case {
    std::string name;
    Chunks chunks;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"a size other than the chunks'", single, "a chunk of 1 entries; expected 2"},
      {"two entries in a chunk of one", merged(kMutations), "a chunk of 2 entries; expected 1"},
      {"an empty chunk after the last", single, "a chunk of 0 entries; expected 1"},
      {"a map's chunks exchanged", exchanged(kActors), "map keys out of order"},
      {"the recorded mutations' chunks exchanged", exchanged(kMutations), "recorded mutations out of order"},
      {"the Events in two chunks", single, "section 0 in 2 chunks"},
      {"the canonical main in two chunks", single, "section 20 in 2 chunks"},
      {"a member of no chunks", single, "section 5 in 0 chunks"},
  };
  cases[0].chunks.entries = 2;
  cases[2].chunks.sections[kMutations].push_back(std::string(4, '\0'));
  cases[5].chunks.sections[0].push_back(std::string(4, '\0'));
  cases[6].chunks.sections[kMain].push_back(cases[6].chunks.sections[kMain].front());
  cases[7].chunks.sections[kLeases].clear();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<LedgerSnapshot> decoded = decode_snapshot_body(body_of(c.chunks));
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().message(), std::string(kRefused) + c.reason);
  }
}

// A table of recorded mutations whose first chunk begins with a key of a
// megabyte, before tens of thousands of chunks, is refused as out of order
// like any other; the decoder sizes nothing by the key's length times the
// count of chunks (some 50 GB here), which no allocation could give.
TEST(SnapshotCodec, ALongFirstKeyBeforeManyChunksIsRefusedWithoutSizingByTheirProduct) {
  HistoryLab lab;
  build_full_history(lab);
  const LedgerSnapshot replayed = lab.replay().value();
  constexpr std::size_t kMutations = 17;
  Chunks chunks = chunks_of(encode_snapshot_body(replayed, 1));
  std::vector<std::string>& section = chunks.sections[kMutations];
  ASSERT_GE(section.size(), 2u);
  // The first chunk's one entry: its count, the Actor's digest, the key's
  // length and bytes, then the record.
  const std::string first = section[0];
  const std::size_t key_length = be_at(first, 4 + 32, 4);
  const std::string long_key(std::size_t{1} << 20, 'a');
  section[0] = first.substr(0, 4 + 32) + be_bytes(long_key.size(), 4) + long_key + first.substr(4 + 32 + 4 + key_length);
  const std::string next = section[1];
  section.resize(1);
  section.insert(section.end(), 40000, next);
  const Result<LedgerSnapshot> decoded = decode_snapshot_body(body_of(chunks));
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().message(), std::string(kRefused) + "recorded mutations out of order");
}

// The chunks of a member are read side by side, but of two damaged ones the
// refusal names the one met first reading them in order.
TEST(SnapshotCodec, OfTwoDamagedChunksTheFirstIsReported) {
  HistoryLab lab;
  build_full_history(lab);
  const Chunks single = chunks_of(encode_snapshot_body(lab.replay().value(), 1));
  constexpr std::size_t kMutations = 17;
  ASSERT_GE(single.sections[kMutations].size(), 4u);
  const auto cut = [](Chunks c, std::size_t k) {
    c.sections[kMutations][k].pop_back();
    return c;
  };
  const auto exchanged = [](Chunks c, std::size_t k) {
    std::swap(c.sections[kMutations][k], c.sections[kMutations][k + 1]);
    return c;
  };
  struct Case {
    std::string name;
    Chunks damaged;
    Chunks first_damage;
  };
  const std::vector<Case> cases = {
      {"two chunks cut short", cut(cut(single, 3), 0), cut(single, 0)},
      {"a chunk cut short after two exchanged", cut(exchanged(single, 0), 3), exchanged(single, 0)},
      // The table lists each chunk's first key, and is read before any
      // chunk: the exchange is met there first.
      {"a chunk cut short before two exchanged", exchanged(cut(single, 0), 1), exchanged(single, 1)},
  };
  expect_first_damage_reported(cases);
}

// A decoded snapshot goes on like a replayed one: a suffix replayed onto it
// (the rules and the finishing checks reading its causal index and replay
// indexes) answers as a full replay of every Event, and leaves its snapshot.
TEST(SnapshotCodec, ASuffixReplayedOntoADecodedSnapshotAnswersAsTheFullReplay) {
  namespace h = quorl::history;
  using Add = std::function<void(const h::EventPayload&)>;
  struct Case {
    std::string name;
    std::function<void(HistoryLab&, const FullHistory&, const Add&)> build;
  };
  // A new Run of c1 holding a Lease and an Intent Reservation.
  auto held = [](HistoryLab& lab, const FullHistory& f, const Add& add) {
    const h::RunId run = lab.run(f.b.change, f.b.actor, f.b.base);
    add(h::RunStarted{run});
    const lease::LeaseId l =
        lab.lease(f.b.actor, run, lease::LeaseMode::Exclusive, "src/**", at(lab.peek_time().seconds + 600));
    add(h::LeaseAcquired{l});
    const intent::IntentReservationId i = lab.intent(run);
    add(h::IntentReserved{i});
    return std::tuple(run, l, i);
  };
  const std::vector<Case> cases = {
      {"a Run that releases what it holds, then fails",
       [&](HistoryLab& lab, const FullHistory& f, const Add& add) {
         const auto [run, l, i] = held(lab, f, add);
         add(h::LeaseRenewed{l, at(lab.peek_time().seconds + 900)});
         add(h::LeaseReleased{l});
         add(h::IntentReleased{i});
         add(h::RunFailed{run, std::nullopt, std::string("gave up")});
         add(h::RelationDeclared{declare(f.bob, relation::RelationKind::DependsOn,
                                         relation::RelationEndpoint::change(f.open_change),
                                         relation::RelationEndpoint::change(f.successor))});
       }},
      {"a Run that fails holding a Lease",
       [&](HistoryLab& lab, const FullHistory& f, const Add& add) {
         const auto [run, l, i] = held(lab, f, add);
         add(h::RunFailed{run, std::nullopt, std::nullopt});
       }},
      {"a Lease acquired over an active exclusive one",
       [&](HistoryLab& lab, const FullHistory& f, const Add& add) {
         held(lab, f, add);
         const h::RunId other = lab.run(f.b.change, f.b.actor, f.b.base);
         add(h::RunStarted{other});
         add(h::LeaseAcquired{
             lab.lease(f.b.actor, other, lease::LeaseMode::Advisory, "src/a", at(lab.peek_time().seconds + 60))});
       }},
      {"a depends_on edge that closes a cycle",
       [&](HistoryLab&, const FullHistory& f, const Add& add) {
         add(h::RelationDeclared{declare(f.bob, relation::RelationKind::DependsOn,
                                         relation::RelationEndpoint::change(f.b.change),
                                         relation::RelationEndpoint::change(f.successor))});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HistoryLab lab;
    const FullHistory f = build_full_history(lab);
    LedgerSnapshot decoded = decode_snapshot_body(encode_snapshot_body(lab.replay().value())).value();
    const std::size_t start = decoded.order.size();
    c.build(lab, f, [&](const h::EventPayload& payload) {
      const id::ObjectId event_id = lab.emit(payload);
      decoded.events.emplace(event_id, lab.events().at(event_id));
      decoded.order.push_back(event_id);
    });
    const Result<LedgerSnapshot> by_suffix = apply_replay_suffix(lab.repo(), std::move(decoded), start);
    const Result<LedgerSnapshot> by_full = lab.replay();
    ASSERT_EQ(reason_of(by_suffix), reason_of(by_full));
    EXPECT_EQ(event_of(by_suffix), event_of(by_full));
    if (by_full) expect_same_snapshot(*by_suffix, *by_full);
  }
}

// Every byte of a small body flipped, every cut and an extra byte: an
// error, or (a flip that leaves a valid value) a snapshot written back as
// exactly the bytes read.
TEST(SnapshotCodec, DamagedBodiesAreRefusedOrReadExactly) {
  HistoryLab lab;
  const Basics b = lab.basics();
  accept_main(lab, b);
  concurrent_actor(lab, "carol");
  const std::string body = encode_snapshot_body(lab.replay().value());
  for (std::size_t cut = 0; cut < body.size(); ++cut)
    EXPECT_FALSE(decode_snapshot_body(body.substr(0, cut))) << "cut at " << cut;
  EXPECT_FALSE(decode_snapshot_body(body + '\0'));
  std::size_t accepted = 0;
  for (std::size_t at = 0; at < body.size(); ++at) {
    for (const unsigned char mask : {0x01, 0x80}) {
      std::string damaged = body;
      damaged[at] = static_cast<char>(damaged[at] ^ mask);
      // Handed lists that are not empty: a refusal leaves them empty.
      DecodedEventIds ids{std::make_shared<const AscendingIds>(std::vector<id::ObjectId>(1)), std::vector<id::ObjectId>(1)};
      const Result<LedgerSnapshot> decoded = decode_snapshot_body(damaged, ids);
      if (!decoded) {
        EXPECT_TRUE(decoded.error().message().starts_with(kRefused)) << decoded.error().message();
        EXPECT_TRUE(ids.ascending == nullptr && ids.unwrapped.empty()) << "flip at " << at;
        continue;
      }
      ++accepted;
      // Written again in chunks of the size the bytes declare (a flip there
      // may leave every container within one chunk).
      const auto entries = static_cast<std::uint32_t>(be_at(damaged, kDomainLength, 4));
      EXPECT_TRUE(encode_snapshot_body(*decoded, entries) == damaged) << "flip at " << at;
      ASSERT_NE(ids.ascending, nullptr) << "flip at " << at;
      EXPECT_EQ(ids.ascending->whole(), keys_of(decoded->events)) << "flip at " << at;
      EXPECT_EQ(ids.unwrapped, keys_of(decoded->events, true)) << "flip at " << at;
    }
  }
  // Most flips land where the Events' IDs, the counts or the order catch them.
  EXPECT_LT(accepted, body.size());
}

// A body handed out by a source a window at a time, each copied into one
// buffer that is scribbled over before the next: what a reader of a file
// does. Fails at call `fail_at` (counted from 0), when given.
class CopiedBody final : public BodySource {
 public:
  CopiedBody(std::string_view body, std::uint64_t window, std::optional<std::size_t> fail_at = std::nullopt)
      : body_(body), window_(window), fail_at_(fail_at) {}
  std::uint64_t size() const override { return body_.size(); }
  std::uint64_t window() const override { return window_; }
  std::optional<std::string_view> next(std::size_t length) override {
    std::fill(buffer_.begin(), buffer_.end(), '\xa5');
    if (fail_at_ && calls_++ == *fail_at_) return std::nullopt;
    buffer_.assign(body_.substr(at_, length));
    at_ += buffer_.size();
    return buffer_;
  }
  std::size_t taken() const { return at_; }

 private:
  std::string_view body_;
  std::uint64_t window_;
  std::optional<std::size_t> fail_at_;
  std::size_t calls_ = 0;
  std::size_t at_ = 0;
  std::string buffer_;
};

// Taken window by window (each chunk a window of its own, or a few chunks
// to a window), every intact, cut or damaged body answers exactly as the
// body held whole, and nothing decoded keeps a view of a window; a source
// that fails at any call is a refusal, never a crash nor a partial value.
TEST(SnapshotCodec, ABodyTakenWindowByWindowAnswersAsTheBodyHeldWhole) {
  HistoryLab lab;
  const Basics b = lab.basics();
  accept_main(lab, b);
  concurrent_actor(lab, "carol");
  const std::string body = encode_snapshot_body(lab.replay().value(), 2);
  std::vector<std::string> bodies = {body, body.substr(0, body.size() - 1), body + '\0'};
  for (std::size_t at = 0; at < body.size(); at += 7) {
    bodies.push_back(body);
    bodies.back()[at] = static_cast<char>(bodies.back()[at] ^ 0x01);
  }
  for (const std::uint64_t window : {std::uint64_t{1}, std::uint64_t{64}}) {
    for (const std::string& bytes : bodies) {
      const Result<LedgerSnapshot> whole = decode_snapshot_body(bytes);
      CopiedBody copied(bytes, window);
      DecodedEventIds ids;
      const Result<LedgerSnapshot> windowed = decode_snapshot_body(copied, ids);
      ASSERT_EQ(bool(windowed), bool(whole)) << "window " << window;
      if (!whole) {
        EXPECT_EQ(windowed.error().message(), whole.error().message()) << "window " << window;
        continue;
      }
      EXPECT_EQ(copied.taken(), bytes.size());
      EXPECT_TRUE(encode_snapshot_body(*windowed, 2) == encode_snapshot_body(*whole, 2)) << "window " << window;
      expect_same_snapshot(*windowed, *whole);
      ASSERT_NE(ids.ascending, nullptr);
      EXPECT_EQ(ids.ascending->whole(), keys_of(windowed->events));
    }
  }
  for (std::size_t fail_at = 0;; ++fail_at) {
    CopiedBody failing(body, 64, fail_at);
    DecodedEventIds ids;
    const Result<LedgerSnapshot> decoded = decode_snapshot_body(failing, ids);
    if (decoded) {
      // Past the last call: every window was taken.
      EXPECT_EQ(failing.taken(), body.size());
      break;
    }
    EXPECT_TRUE(decoded.error().message().starts_with(kRefused)) << decoded.error().message();
    EXPECT_EQ(ids.ascending, nullptr) << "failed at call " << fail_at;
  }
}

// Events handed over before the other members are decoded: every damaged
// body answers as it does without the hand-over, and the Events are handed
// over once, exactly those of a body that decodes, whenever the Events
// section itself holds.
TEST(SnapshotCodec, EventsHandedOverEarlyChangeNoAnswer) {
  HistoryLab lab;
  const Basics b = lab.basics();
  accept_main(lab, b);
  const std::string body = encode_snapshot_body(lab.replay().value());
  const std::vector<std::string> sections = sections_of(body);
  const std::size_t events_end = chunks_of(body).table_end + sections.front().size();
  for (std::size_t at = 0; at < body.size(); ++at) {
    std::string damaged = body;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
    const Result<LedgerSnapshot> plain = decode_snapshot_body(damaged);
    DecodedEventIds ids;
    std::vector<std::vector<id::ObjectId>> handed;
    const Result<LedgerSnapshot> early =
        decode_snapshot_body(damaged, ids, [&](const EventMap& events) { handed.push_back(keys_of(events)); });
    ASSERT_EQ(bool(plain), bool(early)) << "flip at " << at;
    if (!plain) {
      EXPECT_EQ(early.error().message(), plain.error().message()) << "flip at " << at;
      // A flip past the Events section fails a member: the Events were
      // handed over all the same.
      if (at >= events_end) {
        EXPECT_EQ(handed.size(), 1u) << "flip at " << at;
      }
      continue;
    }
    EXPECT_EQ(encode_snapshot_body(*early), encode_snapshot_body(*plain)) << "flip at " << at;
    ASSERT_EQ(handed.size(), 1u) << "flip at " << at;
    EXPECT_EQ(handed.front(), keys_of(early->events)) << "flip at " << at;
  }
}

// The Events section as its entries: each Event's entry of the index (ID
// digest, length, wire code, Timestamp, count of parents), its parents'
// positions and its bytes; and the section of such entries, listed by ID
// as the writer lists them (ties by position), with the mark of the causal
// order given.
struct EventEntryBytes {
  std::string listed;
  std::string parents;
  std::string bytes;
};
constexpr std::size_t kListedLength = 32 + 4 + 1 + 12 + 4;
// The section's head: the count, the parents' total, the writer's mark of
// the causal order (kMarkAt), then the directory (per block of 2,048
// positions where its bytes and parents begin, per block of ranks its first
// ID, per Event shard its first rank), then the count and IDs of the Events
// that are no Operation commits.
constexpr std::size_t kMarkAt = 8;
constexpr std::uint8_t kOperationCommitted = 25;
std::size_t fixed_head_length_of(std::size_t count) {
  return 9 + (count + 2047) / 2048 * 12 + (count + 255) / 256 * 32 + 4 * 257 + 4;
}

std::vector<EventEntryBytes> event_entries_of(const std::string& events) {
  std::vector<EventEntryBytes> entries;
  const std::size_t count = be_at(events, 0, 4);
  const std::size_t head = fixed_head_length_of(count) + 32 * be_at(events, fixed_head_length_of(count) - 4, 4);
  const auto listed_at = [&](std::size_t i) { return head + kListedLength * i; };
  std::size_t parents_at = listed_at(count);
  std::size_t at = parents_at;
  for (std::size_t i = 0; i < count; ++i) at += 4 * be_at(events, listed_at(i) + kListedLength - 4, 4);
  at += (4 + 32) * count;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t length = be_at(events, listed_at(i) + 32, 4);
    const std::size_t parents = 4 * be_at(events, listed_at(i) + kListedLength - 4, 4);
    entries.push_back({events.substr(listed_at(i), kListedLength), events.substr(parents_at, parents),
                       events.substr(at, length)});
    parents_at += parents;
    at += length;
  }
  EXPECT_EQ(at, events.size());
  return entries;
}

std::string events_section_of(const std::vector<EventEntryBytes>& entries, char walk_mark = 1) {
  const std::size_t n = entries.size();
  std::vector<std::size_t> by_id(n);
  for (std::size_t i = 0; i < by_id.size(); ++i) by_id[i] = i;
  std::ranges::stable_sort(by_id, {}, [&](std::size_t i) { return entries[i].listed.substr(0, 32); });
  std::size_t parents = 0;
  for (const EventEntryBytes& entry : entries) parents += entry.parents.size() / 4;
  std::string out = be_bytes(n, 4) + be_bytes(parents, 4) + std::string(1, walk_mark);
  // The directory, as the writer makes it of these entries.
  std::size_t bytes = 0;
  std::size_t links = 0;
  for (std::size_t p = 0; p < n; ++p) {
    if (p % 2048 == 0) out += be_bytes(bytes, 8) + be_bytes(links, 4);
    bytes += entries[p].bytes.size();
    links += entries[p].parents.size() / 4;
  }
  for (std::size_t k = 0; k < n; k += 256) out += entries[by_id[k]].listed.substr(0, 32);
  std::array<std::size_t, 257> firsts{};
  std::size_t shard = 0;
  for (std::size_t k = 0; k < n; ++k)
    for (const auto byte = static_cast<std::uint8_t>(entries[by_id[k]].listed[0]); shard < byte;) firsts[++shard] = k;
  while (shard < 256) firsts[++shard] = n;
  for (const std::size_t first : firsts) out += be_bytes(first, 4);
  std::string unwrapped;
  for (const std::size_t position : by_id)
    if (static_cast<std::uint8_t>(entries[position].listed[36]) != kOperationCommitted)
      unwrapped += entries[position].listed.substr(0, 32);
  out += be_bytes(unwrapped.size() / 32, 4) + unwrapped;
  for (const EventEntryBytes& entry : entries) out += entry.listed;
  for (const EventEntryBytes& entry : entries) out += entry.parents;
  for (const std::size_t position : by_id) out += be_bytes(position, 4);
  for (const std::size_t position : by_id) out += entries[position].listed.substr(0, 32);
  for (const EventEntryBytes& entry : entries) out += entry.bytes;
  return out;
}

// The basic history replayed, its body, the body's sections and the entries
// of its Events section: where the tests of that section start.
struct BasicsBody {
  LedgerSnapshot replayed;
  std::string body;
  std::vector<std::string> sections;
  std::vector<EventEntryBytes> entries;
};

BasicsBody basics_body() {
  HistoryLab lab;
  lab.basics();
  BasicsBody out{lab.replay().value(), {}, {}, {}};
  out.body = encode_snapshot_body(out.replayed);
  out.sections = sections_of(out.body);
  out.entries = event_entries_of(out.sections.front());
  return out;
}

// Two damaged Events in one body: the refusal names the one met first in the
// body's sequence, whichever of the two sorts first by ID.
TEST(SnapshotCodec, OfTwoDamagedEventsTheFirstInSequenceIsReported) {
  const BasicsBody basics = basics_body();
  const std::vector<std::string>& sections = basics.sections;
  const std::vector<EventEntryBytes>& entries = basics.entries;
  // More entries after those of the body: each one's parents keep their
  // positions.
  const auto with = [&](std::vector<EventEntryBytes> extra) {
    std::vector<EventEntryBytes> all = entries;
    all.insert(all.end(), extra.begin(), extra.end());
    std::vector<std::string> damaged = sections;
    damaged.front() = events_section_of(all);
    return body_of(damaged);
  };
  const EventEntryBytes first = entries.front();
  const std::string_view first_digest = std::string_view(first.listed).substr(0, 32);
  // An entry whose bytes hash to its ID but are no Event, its ID below or
  // above that of the first Event.
  const auto unreadable = [&](bool below) {
    for (int salt = 0;; ++salt) {
      const std::string bytes = "no Event " + std::to_string(salt);
      const id::ObjectId event_id = id::ObjectId::for_payload(id::ObjectKind::Event, bytes);
      const std::string digest(event_id.digest.begin(), event_id.digest.end());
      if ((digest < first_digest) == below)
        return EventEntryBytes{digest + be_bytes(bytes.size(), 4) + std::string(kListedLength - 36, '\0'), "", bytes};
    }
  };
  // An entry whose ID is not that of its bytes.
  EventEntryBytes misnamed = first;
  misnamed.listed[0] = static_cast<char>(misnamed.listed[0] ^ 1);
  struct Case {
    std::string name;
    std::vector<EventEntryBytes> damaged;
    // The same body with only the damage met first.
    std::vector<EventEntryBytes> first_damage;
  };
  const std::vector<Case> cases = {
      {"a repeated Event, then an unreadable one that sorts before it",
       {first, unreadable(true)},
       {first}},
      {"an unreadable Event that sorts after a repeated one, then the repeat",
       {unreadable(false), first},
       {unreadable(false)}},
      {"an Event not of its ID, then a repeated one", {misnamed, first}, {misnamed}},
      {"a repeated Event, then one not of its ID", {first, misnamed}, {first}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<LedgerSnapshot> damaged = decode_snapshot_body(with(c.damaged));
    const Result<LedgerSnapshot> reference = decode_snapshot_body(with(c.first_damage));
    ASSERT_FALSE(damaged);
    ASSERT_FALSE(reference);
    EXPECT_EQ(damaged.error().message(), reference.error().message());
  }
}

// Where the positions by ID begin in the Events section of `entries`: past
// the head, the listed entries and their parents' positions; the IDs in ID
// order follow them.
std::size_t head_length_of(const std::vector<EventEntryBytes>& entries) {
  std::size_t unwrapped = 0;
  for (const EventEntryBytes& entry : entries)
    if (static_cast<std::uint8_t>(entry.listed[36]) != kOperationCommitted) ++unwrapped;
  return fixed_head_length_of(entries.size()) + 32 * unwrapped;
}
std::size_t by_id_at(const std::vector<EventEntryBytes>& entries) {
  std::size_t parents = 0;
  for (const EventEntryBytes& entry : entries) parents += entry.parents.size();
  return head_length_of(entries) + kListedLength * entries.size() + parents;
}

// `entries` followed by entries of bytes that are no Event, up to `count`
// in all: enough of them for a decoder to split its work, each of the least
// length the count of Events is judged by, listed with no parents. A held
// decoding frames them and never reads their bytes.
std::vector<EventEntryBytes> padded_entries(std::vector<EventEntryBytes> entries, std::size_t count) {
  for (std::size_t k = 0; entries.size() < count; ++k) {
    const std::string bytes = "no Event " + std::to_string(k) + std::string(40, '-');
    const id::ObjectId event_id = id::ObjectId::for_payload(id::ObjectKind::Event, bytes);
    const std::string digest(event_id.digest.begin(), event_id.digest.end());
    entries.push_back({digest + be_bytes(bytes.size(), 4) + std::string(kListedLength - 36, '\0'), "", bytes});
  }
  return entries;
}

// A body whose index of Events spans several of the parts the decoder
// frames at a time, read from a checkpoint file whose windows are read
// ahead of the framing: damaged inside a part or across two (an entry the
// framing refuses, under page digests that hold), or in a page that fails
// its digest (in the index, at a part's edge, in the positions, the Events
// or the members after them), or both, every body answers on two and four
// threads exactly as on one, where each window is read only when asked for;
// and where the pages hold, as the body handed out by a proved source.
TEST(SnapshotCodec, AnIndexReadAheadOfItsFramingFailsAsReadInSequence) {
  const PagedListingIgnored whole_lists;
  namespace rc = replay_checkpoint;
  const BasicsBody basics = basics_body();
  constexpr std::size_t kPart = std::size_t{1} << 16;  // entries framed at a time
  std::vector<EventEntryBytes> entries = padded_entries(basics.entries, kPart + kPart / 8);
  std::vector<std::string> sections = basics.sections;
  sections.front() = events_section_of(entries);
  const std::string intact = body_of(sections);
  const std::size_t events_at = chunks_of(intact).table_end;
  const std::size_t index_at = events_at + head_length_of(entries);
  const std::size_t by_id_from = events_at + by_id_at(entries);
  const std::size_t members_at = events_at + sections.front().size();
  // Where an entry's fields lie in the body.
  const auto entry_at = [&](std::size_t i) { return index_at + kListedLength * i; };
  const auto nanoseconds_at = [&](std::size_t i) { return entry_at(i) + 32 + 4 + 1 + 8; };
  struct Damage {
    std::size_t at;
    std::string bytes;
  };
  const auto out_of_range = [&](std::size_t i) { return Damage{nanoseconds_at(i), be_bytes(1'000'000'000, 4)}; };
  struct Case {
    std::string name;
    // Made before the page digests are taken, and after.
    std::vector<Damage> framed;
    std::vector<std::size_t> flipped;
    // The refusal every decoding gives, where a row names it.
    std::string refusal = {};
  };
  const std::string kNanoseconds =
      "invalid history object: invalid argument: Timestamp nanoseconds must be less than 1,000,000,000";
  const std::vector<Case> cases = {
      {"intact", {}, {}},
      {"an entry early in the first part", {out_of_range(3)}, {}},
      // Where the entries the framing takes at once meet.
      {"entry 2,047", {out_of_range(2047)}, {}, kNanoseconds},
      {"entry 2,048", {out_of_range(2048)}, {}, kNanoseconds},
      {"entry 4,095", {out_of_range(4095)}, {}, kNanoseconds},
      {"the last entry of the first part", {out_of_range(kPart - 1)}, {}},
      {"the first entry of the second part", {out_of_range(kPart)}, {}},
      {"the last entry", {out_of_range(entries.size() - 1)}, {}},
      {"entries in two parts", {out_of_range(kPart + 9), out_of_range(7)}, {}},
      {"a parent count past the bytes in the first part, an entry of the second",
       {{entry_at(5) + kListedLength - 4, be_bytes(0xffffff, 4)}, out_of_range(kPart + 5)},
       {}},
      {"a parent count past the bytes", {{entry_at(kPart + 2) + kListedLength - 4, be_bytes(0xffffff, 4)}}, {}},
      {"a position by ID", {{by_id_from + 4 * 3, be_bytes(0, 4)}}, {}},
      {"the mark of the walk", {{events_at + kMarkAt, std::string(1, '\x07')}}, {}},
      {"a page of the first part", {}, {entry_at(100)}},
      {"the page a part ends in", {}, {entry_at(kPart) - 1}},
      {"the page the second part starts in", {}, {entry_at(kPart)}},
      {"a page of the second part", {}, {entry_at(kPart + 4000)}},
      {"a page of the positions by ID", {}, {by_id_from + 4 * (entries.size() / 2)}},
      {"a page of the Events", {}, {members_at - 20}},
      {"the last page", {}, {intact.size() - 1}},
      {"an entry of the first part, then a page of the second",
       {out_of_range(11)},
       {entry_at(kPart + 3000)}},
      {"a page of the first part, then an entry of the second", {out_of_range(kPart + 1)}, {entry_at(20)}},
      {"two pages of two parts", {}, {entry_at(kPart + 30), entry_at(40)}},
      {"an entry of the first part, then a page of the positions by ID",
       {out_of_range(kPart - 2)},
       {by_id_from + 8}},
  };
  HistoryLab lab;
  const std::string path = lab.repo().control_path + "/" + std::string(rc::kFileName);
  // The answer: the refusal, or what was decoded and whether the body held.
  const auto answer = [&](const std::string& file) {
    quorl::test::write_file(path, file);
    std::unique_ptr<rc::StreamedCheckpoint> stream = rc::StreamedCheckpoint::open(lab.repo().control_dir);
    if (!stream) return std::string("not opened");
    DecodedEventIds ids;
    const Result<LedgerSnapshot> decoded = decode_snapshot_body(*stream, ids);
    if (!decoded) return "refused: " + decoded.error().message();
    return "decoded " + std::to_string(ids.ascending->size()) + " Events, " +
           std::to_string(ids.unwrapped.size()) + " unwrapped, body " + (stream->body_proved() ? "proved" : "not proved");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = intact;
    for (const Damage& damage : c.framed) body.replace(damage.at, damage.bytes.size(), damage.bytes);
    std::string file = rc::encode_header(header_over(body, 1)) + body;
    for (const std::size_t at : c.flipped) {
      char& byte = file[file.size() - body.size() + at];
      byte = static_cast<char>(byte ^ 0x08);
    }
    std::string alone;
    {
      const thread_pool::ScopedThreadCount one(1);
      alone = answer(file);
    }
    if (!c.refusal.empty()) {
      EXPECT_EQ(alone, "refused: " + std::string(kRefused) + c.refusal);
    }
    if (c.flipped.empty()) {
      quorl::test::ProvedBody proved(body, rc::StreamedCheckpoint::kBodyWindow, true);
      DecodedEventIds ids;
      const Result<LedgerSnapshot> decoded = decode_snapshot_body(proved, ids);
      EXPECT_EQ(decoded ? std::string("decoded") : "refused: " + decoded.error().message(),
                alone.starts_with("decoded") ? "decoded" : alone);
    } else {
      EXPECT_TRUE(alone.starts_with("refused: ")) << alone;
    }
    for (const std::size_t threads : {std::size_t{2}, std::size_t{4}}) {
      const thread_pool::ScopedThreadCount several(threads);
      EXPECT_EQ(answer(file), alone) << "on " << threads << " threads";
    }
  }
}

// Positions by ID that are not the order of the listed IDs: refused, with
// the IDs gathered along them or sorted (QUORL_TEST_IGNORE_STORED_ID_ORDER),
// held whole or from a proved source; the intact body answers alike both
// ways. Also a mark of the causal order other than the writer's.
TEST(SnapshotCodec, PositionsByIdOrAMarkNotTheWritersAreRefused) {
  const BasicsBody basics = basics_body();
  const auto& [replayed, body, sections, entries] = basics;
  ASSERT_GE(entries.size(), 3u);
  const std::size_t at = by_id_at(entries);
  // A history replayed whole is listed in its causal order, and so marked.
  ASSERT_EQ(sections.front()[kMarkAt], '\1');
  const auto position = [&](std::size_t k) { return sections.front().substr(at + 4 * k, 4); };
  struct Case {
    std::string name;
    std::function<void(std::string&)> edit;
    std::string reason;
  };
  const std::string kNotById = "the Events' positions by ID are not their order by ID";
  const std::string kNotMarked = "the mark of the Events' causal order is not the writer's";
  const std::vector<Case> cases = {
      {"two positions exchanged",
       [&](std::string& e) {
         e.replace(at, 4, position(1));
         e.replace(at + 4, 4, position(0));
       },
       kNotById},
      {"a position past the Events", [&](std::string& e) { e.replace(at, 4, be_bytes(entries.size(), 4)); }, kNotById},
      {"a position listed twice", [&](std::string& e) { e.replace(at + 4, 4, position(0)); }, kNotById},
      {"the order marked not walked", [&](std::string& e) { e[kMarkAt] = '\0'; }, kNotMarked},
      {"a mark of neither kind", [&](std::string& e) { e[kMarkAt] = '\2'; }, kNotMarked},
  };
  for (const bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "sorted" : "gathered");
    const StoredIdOrderIgnored sort(ignored);
    {
      const Result<LedgerSnapshot> decoded = decode_snapshot_body(body);
      ASSERT_TRUE(decoded) << decoded.error().message();
      expect_same_snapshot(*decoded, replayed);
      EXPECT_EQ(encode_snapshot_body(*decoded), body);
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::vector<std::string> damaged = sections;
      c.edit(damaged.front());
      const std::string bytes = body_of(damaged);
      const Result<LedgerSnapshot> decoded = decode_snapshot_body(bytes);
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().message(), std::string(kRefused) + c.reason);
      // The mark is the writer's word only where the digest proves it: a
      // proved source refuses a mark of neither kind, and walks an order
      // marked not walked, as a whole body does.
      quorl::test::ProvedBody proved(bytes, 64);
      DecodedEventIds ids;
      const Result<LedgerSnapshot> held = decode_snapshot_body(proved, ids);
      ASSERT_FALSE(held);
      EXPECT_EQ(held.error().message(), decoded.error().message());
    }
  }
}

// Held Events' IDs gathered in ID order on one, two and four threads: the
// same answer each time, for an intact list and for every place a damaged
// one goes wrong, wherever the threads' shares of the list begin and end
// (two positions exchanged, or one past the Events, at the first or last
// of a share, or inside one). The entries that are no Event carry no
// frontier, so even the intact body is refused, but only past the IDs'
// order: by the same refusal on every count of threads.
TEST(SnapshotCodec, HeldEventsGatheredOnSeveralThreadsAnswerAsOnOne) {
  const PagedListingIgnored whole_lists;
  const BasicsBody basics = basics_body();
  const std::vector<EventEntryBytes> entries = padded_entries(basics.entries, std::size_t{5} << 14);
  const std::size_t n = entries.size();
  std::vector<std::string> sections = basics.sections;
  sections.front() = events_section_of(entries);
  const std::string intact = body_of(sections);
  const std::size_t events_at = chunks_of(intact).table_end;
  const std::size_t by_id_from = events_at + by_id_at(entries);
  const auto answer = [](const std::string& body) {
    quorl::test::ProvedBody proved(body, replay_checkpoint::StreamedCheckpoint::kBodyWindow, true);
    DecodedEventIds ids;
    const Result<LedgerSnapshot> decoded = decode_snapshot_body(proved, ids);
    if (!decoded) return "refused: " + decoded.error().message();
    return "decoded " + std::to_string(ids.ascending->size()) + " Events";
  };
  // Every place a share of the list begins, for each count of threads.
  std::vector<std::size_t> edges;
  for (const std::size_t threads : {std::size_t{2}, std::size_t{4}})
    for (std::size_t share = 1; share < threads; ++share) edges.push_back(n / threads * share);
  struct Case {
    std::string name;
    std::vector<std::pair<std::size_t, std::string>> positions;  // (k, bytes) written at the k-th position
  };
  const auto position = [&](std::size_t k) { return intact.substr(by_id_from + 4 * k, 4); };
  std::vector<Case> cases = {{"intact", {}}, {"inside a share", {{7, position(8)}, {8, position(7)}}}};
  for (const std::size_t edge : edges) {
    cases.push_back({"exchanged across the edge at " + std::to_string(edge),
                     {{edge - 1, position(edge)}, {edge, position(edge - 1)}}});
    cases.push_back({"past the Events first in the share at " + std::to_string(edge), {{edge, be_bytes(n, 4)}}});
    cases.push_back({"past the Events last before the edge at " + std::to_string(edge), {{edge - 1, be_bytes(n, 4)}}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = intact;
    for (const auto& [k, bytes] : c.positions) body.replace(by_id_from + 4 * k, 4, bytes);
    std::string alone;
    {
      const thread_pool::ScopedThreadCount one(1);
      alone = answer(body);
    }
    EXPECT_EQ(alone, "refused: " + std::string(kRefused) +
                         (c.positions.empty() ? "the frontier is not the Events' frontier"
                                              : "the Events' positions by ID are not their order by ID"));
    for (const std::size_t threads : {std::size_t{2}, std::size_t{4}}) {
      const thread_pool::ScopedThreadCount several(threads);
      EXPECT_EQ(answer(body), alone) << "on " << threads << " threads";
    }
  }
}

// A snapshot decoded from a proved body, with Events added after the ones it
// held (as a load adds the tail it replays), encodes to the very bytes it
// encodes to with every Event decoded and encoded again
// (QUORL_TEST_IGNORE_COPIED_EVENTS): the held Events' entries and bytes are
// copied as two runs of the body, not read one by one, and the tail's
// entries, parents, positions by ID and the mark of the walk are made over
// every Event alike, whatever the tail: none, a chain, a merge reaching back
// into the held Events, a parent no Event lists, a Timestamp before every
// held one (the order then no longer the walk's), or more Events than one
// item of the pool takes.
TEST(SnapshotCodec, HeldEventsAreCopiedIntoANewBodyAsTheBytesTheirEncodingGives) {
  struct Tail {
    const char* name;
    std::function<std::vector<id::ObjectId>(HistoryLab&, const LedgerSnapshot&)> emit;
  };
  const auto registrations = [](HistoryLab& lab, int count) {
    std::vector<id::ObjectId> added;
    for (int i = 0; i < count; ++i)
      added.push_back(lab.emit(history::ActorRegistered{lab.actor("tail" + std::to_string(i))}));
    return added;
  };
  const std::vector<Tail> tails = {
      {"none", [](HistoryLab&, const LedgerSnapshot&) { return std::vector<id::ObjectId>{}; }},
      {"a chain", [&](HistoryLab& lab, const LedgerSnapshot&) { return registrations(lab, 5); }},
      {"a merge reaching back, then a parent no Event lists",
       [&](HistoryLab& lab, const LedgerSnapshot& held) {
         std::vector<id::ObjectId> added = registrations(lab, 2);
         added.push_back(lab.emit(history::ActorRegistered{lab.actor("merge")},
                                  Emit().parents({held.order[3], added.back()})));
         id::ObjectId missing{id::ObjectKind::Event, {}};
         missing.digest[0] = 0x5a;
         added.push_back(lab.emit(history::ActorRegistered{lab.actor("orphan")}, Emit().parents({missing})));
         return added;
       }},
      {"a Timestamp before every held one",
       [&](HistoryLab& lab, const LedgerSnapshot&) {
         std::vector<id::ObjectId> added = registrations(lab, 1);
         added.push_back(lab.emit(history::ActorRegistered{lab.actor("early")}, Emit().when(at(kEpoch - 1000))));
         return added;
       }},
      {"more than one item of the pool", [&](HistoryLab& lab, const LedgerSnapshot&) { return registrations(lab, 1500); }},
  };
  for (const Tail& tail : tails) {
    SCOPED_TRACE(tail.name);
    HistoryLab lab;
    build_full_history(lab);
    for (int i = 0; i < 600; ++i) lab.emit(history::ActorRegistered{lab.actor("pad" + std::to_string(i))});
    const LedgerSnapshot replayed = lab.replay().value();
    const std::string body = encode_snapshot_body(replayed);
    quorl::test::ProvedBody proved(body, 64, true);
    DecodedEventIds ids;
    Result<LedgerSnapshot> held = decode_snapshot_body(proved, ids);
    ASSERT_TRUE(held) << held.error().message();
    for (const id::ObjectId& event_id : tail.emit(lab, *held)) {
      held->events.emplace(event_id, lab.events().at(event_id));
      held->order.push_back(event_id);
    }
    const int before = proved.later()->reads.load();
    const std::string copied = encode_snapshot_body(*held);
    const int copy_reads = proved.later()->reads.load() - before;
    std::string encoded;
    {
      const EventsCopyIgnored ignored(true);
      encoded = encode_snapshot_body(*held);
    }
    const int encode_reads = proved.later()->reads.load() - before - copy_reads;
    EXPECT_EQ(copied, encoded);
    // The held Events copied from the two runs alone, or decoded every one
    // from the runs of positions their bytes lie in, never read one by one
    // (and the record chunks, which both read).
    EXPECT_LT(copy_reads, static_cast<int>(replayed.events.size()) / 4);
    EXPECT_LT(encode_reads, static_cast<int>(replayed.events.size()) / 4);
    if (held->order.size() == replayed.order.size()) {
      EXPECT_EQ(copied, body);
    }
  }
}

// From a source whose digest proves the bytes and that can read them again,
// the index's Timestamps are not kept as it is framed: a body the writer
// marked walked reads nothing back at load, and one the walk must be taken
// for reads them again from the proved pages, then answers as a body held
// whole (QUORL_TEST_IGNORE_DEFERRED_EVENT_STAMPS keeps them, and reads
// nothing); a page that no longer proves by then throws, as any held read
// does. A Timestamp past its second is refused at load either way, with
// the reader's own failure, wherever it lies in the index.
TEST(SnapshotCodec, TimestampsAreReadAgainOnlyForTheWalkOfTheCausalOrder) {
  const PagedListingIgnored whole_lists;
  const BasicsBody basics = basics_body();
  const auto& [replayed, body, sections, entries] = basics;
  ASSERT_GE(entries.size(), 3u);
  const std::size_t mark_at = kMarkAt;
  ASSERT_EQ(sections.front()[mark_at], '\1');
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "kept" : "read again");
    const EventStampsKept keep(kept);
    {
      quorl::test::ProvedBody proved(body, 64, true);
      DecodedEventIds ids;
      const Result<LedgerSnapshot> held = decode_snapshot_body(proved, ids);
      ASSERT_TRUE(held) << held.error().message();
      EXPECT_EQ(proved.later()->reads.load(), 0);
      EXPECT_EQ(encode_snapshot_body(*held), body);
      ASSERT_NE(ids.ascending, nullptr);
      EXPECT_EQ(ids.ascending->whole(), keys_of(replayed.events));
    }
    // The mark cleared: the walk is taken, and finds the order walked.
    std::vector<std::string> unmarked = sections;
    unmarked.front()[mark_at] = '\0';
    const std::string bytes = body_of(unmarked);
    const Result<LedgerSnapshot> whole = decode_snapshot_body(bytes);
    ASSERT_FALSE(whole);
    {
      quorl::test::ProvedBody proved(bytes, 64, true);
      DecodedEventIds ids;
      const Result<LedgerSnapshot> held = decode_snapshot_body(proved, ids);
      ASSERT_FALSE(held);
      EXPECT_EQ(held.error().message(), whole.error().message());
      if (kept) {
        EXPECT_EQ(proved.later()->reads.load(), 0);
      } else {
        EXPECT_GT(proved.later()->reads.load(), 0);
      }
    }
    {
      quorl::test::ProvedBody proved(bytes, 64, true);
      proved.later()->failing = true;
      DecodedEventIds ids;
      if (kept) {
        const Result<LedgerSnapshot> held = decode_snapshot_body(proved, ids);
        ASSERT_FALSE(held);
        EXPECT_EQ(held.error().message(), whole.error().message());
      } else {
        EXPECT_THROW((void)decode_snapshot_body(proved, ids), CheckpointPageUnproved);
      }
    }
    // Nanoseconds of one second in the first, a middle and the last entry.
    for (const std::size_t damaged : {std::size_t{0}, entries.size() / 2, entries.size() - 1}) {
      SCOPED_TRACE(damaged);
      std::vector<EventEntryBytes> edited = entries;
      edited[damaged].listed.replace(32 + 4 + 1 + 8, 4, be_bytes(1'000'000'000, 4));
      std::vector<std::string> with_stamp = sections;
      with_stamp.front() = events_section_of(edited);
      const std::string refused = body_of(with_stamp);
      const Result<LedgerSnapshot> decoded = decode_snapshot_body(refused);
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().message(),
                std::string(kRefused) +
                    "invalid history object: invalid argument: Timestamp nanoseconds must be less than 1,000,000,000");
      quorl::test::ProvedBody proved(refused, 64, true);
      DecodedEventIds ids;
      const Result<LedgerSnapshot> held = decode_snapshot_body(proved, ids);
      ASSERT_FALSE(held);
      EXPECT_EQ(held.error().message(), decoded.error().message());
    }
  }
}

// An entry of the index that does not say what its Event's bytes give (its
// wire code, its Timestamp, where its parents are listed) is refused, with
// the Event named, by a decoder whose source's digest does not prove the
// bytes; the bytes and every ID are left as written.
TEST(SnapshotCodec, IndexEntriesThatDisagreeWithTheirEventsAreRefused) {
  const BasicsBody basics = basics_body();
  const LedgerSnapshot& replayed = basics.replayed;
  const std::vector<std::string>& sections = basics.sections;
  const std::vector<EventEntryBytes>& entries = basics.entries;
  // The last Event, which extends the ones before it.
  const std::size_t last = entries.size() - 1;
  ASSERT_FALSE(entries[last].parents.empty());
  const std::size_t code_at = 36;
  const std::size_t seconds_low_at = 36 + 1 + 7;
  const std::size_t first_parent = be_at(entries[last].parents, 0, 4);
  struct Case {
    std::string name;
    std::function<void(EventEntryBytes&)> edit;
  };
  const std::vector<Case> cases = {
      {"another wire code",
       [&](EventEntryBytes& e) {
         e.listed[code_at] = static_cast<char>(static_cast<std::uint8_t>(e.listed[code_at]) == 25 ? 1 : 25);
       }},
      {"another Timestamp", [&](EventEntryBytes& e) { e.listed[seconds_low_at] ^= 1; }},
      {"a parent at another earlier position",
       [&](EventEntryBytes& e) { e.parents.replace(0, 4, be_bytes(first_parent == 0 ? 1 : 0, 4)); }},
      {"a listed parent written as unlisted", [&](EventEntryBytes& e) { e.parents.replace(0, 4, std::string(4, '\xff')); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<EventEntryBytes> damaged = entries;
    c.edit(damaged[last]);
    std::vector<std::string> body = sections;
    body.front() = events_section_of(damaged);
    const Result<LedgerSnapshot> decoded = decode_snapshot_body(body_of(body));
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().message(),
              std::string(kRefused) + format("Event {} does not match its entry of the index", replayed.order[last]));
  }
  // Untouched, the very entries decode.
  std::vector<std::string> body = sections;
  body.front() = events_section_of(entries);
  EXPECT_TRUE(decode_snapshot_body(body_of(body)));
}

// Sections are read side by side, but a body damaged in two of them is
// refused for the one that comes first, as reading them in order would.
TEST(SnapshotCodec, OfTwoDamagedSectionsTheFirstIsReported) {
  HistoryLab lab;
  build_full_history(lab);
  const std::vector<std::string> sections = sections_of(encode_snapshot_body(lab.replay().value()));
  ASSERT_EQ(sections.size(), 28u);
  // A section cut short by one byte: its value is left unfinished.
  const auto cut = [&](std::vector<std::string> s, std::size_t section) {
    s[section].pop_back();
    return s;
  };
  // A section with a byte added: its value is followed by a stray byte.
  const auto padded = [&](std::vector<std::string> s, std::size_t section) {
    s[section] += '\0';
    return s;
  };
  struct Case {
    std::string name;
    std::vector<std::string> damaged;
    std::vector<std::string> first_damage;
  };
  const std::vector<Case> cases = {
      {"the Events and the last member", cut(cut(sections, 20), 0), cut(sections, 0)},
      {"the Actors and the recorded mutations", padded(cut(sections, 17), 2), padded(sections, 2)},
      {"the frontier and the Events", cut(padded(sections, 0), 1), padded(sections, 0)},
      {"the Leases and their index by Run", padded(cut(sections, 5), 21), cut(sections, 5)},
      {"the canonical main and the unreleased Leases", cut(cut(sections, 25), 20), cut(sections, 20)},
  };
  expect_first_damage_reported(cases);
  // A table whose lengths do not add up to the bytes after it.
  std::string body = body_of(sections);
  for (const std::string& damaged : {body + '\0', body.substr(0, body.size() - 1)}) {
    const Result<LedgerSnapshot> decoded = decode_snapshot_body(damaged);
    ASSERT_FALSE(decoded);
    EXPECT_TRUE(decoded.error().message().starts_with(kRefused)) << decoded.error().message();
  }
}

// A body long enough to be read on several threads answers, for every
// damage, exactly as it does read on one: the same refusal, or the same
// snapshot.

LedgerSnapshot decoded_proved(std::string_view body) {
  quorl::test::ProvedBody source(body, 64, true);
  DecodedEventIds ids;
  Result<LedgerSnapshot> decoded = decode_snapshot_body(source, ids);
  if (!decoded) ADD_FAILURE() << decoded.error().message();
  return decoded ? std::move(*decoded) : LedgerSnapshot();
}

// The chunks of each held record map not yet decoded.
std::vector<std::size_t> undecoded(const LedgerSnapshot& s) {
  return {s.changes.held_undecoded(), s.runs.held_undecoded(),       s.leases.held_undecoded(),
          s.evidence.held_undecoded(), s.selections.held_undecoded(), s.replay_indexes().leases_by_run.held_undecoded()};
}

// The record maps of a proved body are held as their chunks and decoded a
// chunk at a time; held or decoded at load (a body not proved, or with
// QUORL_TEST_IGNORE_HELD_RECORDS), the snapshot answers alike, and the same
// records changed in place, inserted or erased in both encode to the same
// bytes.
TEST(SnapshotCodec, RecordsHeldAsTheirBytesAnswerAndEncodeAsDecodedOnes) {
  HistoryLab lab;
  const FullHistory f = build_full_history(lab);
  const LedgerSnapshot replayed = lab.replay().value();
  ASSERT_GT(replayed.changes.size(), 2u);
  ASSERT_GT(replayed.evidence.size(), 1u);
  ASSERT_FALSE(replayed.selections.empty());
  using Apply = std::function<void(LedgerSnapshot&)>;
  const history::Timestamp moved{7, 7};
  const std::vector<std::pair<const char*, Apply>> changes = {
      {"nothing", [](LedgerSnapshot&) {}},
      {"a record changed through a lookup", [&](LedgerSnapshot& s) { s.runs.find(f.r2)->second.started_at = moved; }},
      {"every Change changed by a walk",
       [&](LedgerSnapshot& s) {
         for (auto& [change_id, record] : s.changes) record.created_at = moved;
       }},
      {"the last Evidence changed through a reverse walk",
       [&](LedgerSnapshot& s) { s.evidence.rbegin()->second.attached_at = moved; }},
      {"a record copied under a new key and one erased",
       [&](LedgerSnapshot& s) {
         const EvidenceRecord copy = s.evidence.at(f.about_base);
         s.evidence.emplace(evidence::EvidenceId::from_digest(digest::Digest{}), copy);
         s.selections.erase(s.selections.begin());
       }},
      {"a Lease renewed through a lookup, another copied under a new key",
       [&](LedgerSnapshot& s) {
         s.leases.find(f.held_lease)->second.expires_at = moved;
         const LeaseRecord copy = s.leases.at(f.released_lease);
         s.leases.emplace(lease::LeaseId::from_digest(digest::Digest{}), copy);
       }},
      {"recorded writes added before, among and after the held ones, one in place of a held one",
       [&](LedgerSnapshot& s) {
         const auto listed = s.actor_mutations.listed_in_order();
         const auto [held_key, held_record] = ActorMutations::entry_of(listed.at(listed.size() / 2));
         MutationRecord other = held_record;
         other.event_type = static_cast<std::uint8_t>(other.event_type ^ 1);
         s.actor_mutations.insert_or_assign(held_key, other);
         s.actor_mutations.insert_or_assign({held_key.first, held_key.second + "!"}, held_record);
         s.actor_mutations.insert_or_assign({history::ActorId::from_digest(digest::Digest{}), "first"}, held_record);
         digest::Digest last;
         last.fill(0xff);
         s.actor_mutations.insert_or_assign({history::ActorId::from_digest(last), "last"}, held_record);
       }},
  };
  for (const std::uint32_t entries : {1u, 2u, kSnapshotChunkEntries}) {
    SCOPED_TRACE(entries);
    const std::string body = encode_snapshot_body(replayed, entries);
    {
      // Untouched, it is the snapshot the replay left, and writes the body
      // back; a lookup decodes the one chunk it reaches.
      const LedgerSnapshot held = decoded_proved(body);
      const std::vector<std::size_t> before = undecoded(held);
      EXPECT_GE(before.front(), 1u);
      EXPECT_TRUE(std::ranges::none_of(before, [](std::size_t n) { return n == 0; }));
      // The recorded mutations: a lookup reads the one chunk of its key.
      const std::size_t unread = held.actor_mutations.held_unread();
      EXPECT_EQ(unread, (replayed.actor_mutations.size() + entries - 1) / entries);
      const auto [key, recorded] = ActorMutations::entry_of(replayed.actor_mutations.listed_in_order().back());
      EXPECT_EQ(held.actor_mutations.find(key.first, key.second), std::optional(recorded));
      EXPECT_EQ(held.actor_mutations.held_unread(), unread - 1);
      EXPECT_EQ(encode_snapshot_body(held, entries), body);
      EXPECT_TRUE(held.changes.contains(f.b.change));
      EXPECT_EQ(undecoded(held), before);
      EXPECT_TRUE(held.changes.at(f.b.change) == replayed.changes.at(f.b.change));
      EXPECT_EQ(held.changes.held_undecoded(), before.front() - 1);
      expect_same_snapshot(held, replayed);
      EXPECT_EQ(encode_snapshot_body(held, entries), body);
    }
    set_held_records_ignored(true);
    LedgerSnapshot ignored = decoded_proved(body);
    set_held_records_ignored(false);
    EXPECT_EQ(undecoded(ignored), std::vector<std::size_t>(6, 0));
    EXPECT_EQ(ignored.actor_mutations.held_unread(), 0u);
    EXPECT_EQ(undecoded(decode_snapshot_body(body).value()), std::vector<std::size_t>(6, 0));
    EXPECT_EQ(decode_snapshot_body(body).value().actor_mutations.held_unread(), 0u);
    for (const auto& [name, apply] : changes) {
      SCOPED_TRACE(name);
      LedgerSnapshot held = decoded_proved(body);
      LedgerSnapshot eager = decode_snapshot_body(body).value();
      apply(held);
      apply(eager);
      EXPECT_EQ(encode_snapshot_body(held, entries), encode_snapshot_body(eager, entries));
      EXPECT_EQ(encode_snapshot_body(held), encode_snapshot_body(eager));
      EXPECT_TRUE(held.changes == eager.changes);
      EXPECT_TRUE(held.runs == eager.runs);
      EXPECT_TRUE(held.evidence == eager.evidence);
      EXPECT_TRUE(held.selections == eager.selections);
      EXPECT_TRUE(held.leases == eager.leases);
      EXPECT_TRUE(held.actor_mutations == eager.actor_mutations);
      EXPECT_TRUE(held.replay_indexes().leases_by_run == eager.replay_indexes().leases_by_run);
    }
  }
}

TEST(SnapshotCodec, ReadOnSeveralThreadsAnswersAsOnOne) {
  HistoryLab lab;
  build_scaled_history(lab, formats::kCurrent, 600);
  const LedgerSnapshot replayed = lab.replay().value();
  const std::string body = encode_snapshot_body(replayed);
  // Read plainly, or with the Events handed over before the other members:
  // the work and its waits are shared out differently, the answer is one.
  const auto answer_as = [](const std::string& bytes, bool handed_over) {
    DecodedEventIds ids;
    const Result<LedgerSnapshot> decoded =
        handed_over ? decode_snapshot_body(bytes, ids, [](const EventMap&) {}) : decode_snapshot_body(bytes);
    return decoded ? encode_snapshot_body(*decoded) : "refused: " + decoded.error().message();
  };
  const auto answer = [&](const std::string& bytes) { return answer_as(bytes, false); };
  std::vector<std::string> damaged = {body};
  for (std::size_t at = 0; at < body.size(); at += 977) {
    damaged.push_back(body);
    damaged.back()[at] = static_cast<char>(damaged.back()[at] ^ 0x10);
  }
  // The same in chunks of a few entries, whole and damaged: the members are
  // joined on whichever thread read their last chunk.
  const std::string chunked = encode_snapshot_body(replayed, 7);
  damaged.push_back(chunked);
  for (std::size_t at = 0; at < chunked.size(); at += 977) {
    damaged.push_back(chunked);
    damaged.back()[at] = static_cast<char>(damaged.back()[at] ^ 0x10);
  }
  // Two Events exchanged far apart: the sequence is no longer causal.
  {
    LedgerSnapshot s = lab.replay().value();
    std::swap(s.order.own()[10], s.order.own()[500]);
    damaged.push_back(encode_snapshot_body(s));
  }
  std::vector<std::string> one;
  {
    const thread_pool::ScopedThreadCount alone(1);
    for (const std::string& bytes : damaged) one.push_back(answer(bytes));
  }
  // Every case on four threads, a quarter of them on two and on eight.
  for (const std::size_t threads : {2, 4, 8}) {
    const thread_pool::ScopedThreadCount several(threads);
    const std::size_t stride = threads == 4 ? 1 : 4;
    for (const bool handed_over : {false, true})
      for (std::size_t i = 0; i < damaged.size(); i += stride)
        EXPECT_EQ(answer_as(damaged[i], handed_over), one[i])
            << "case " << i << " on " << threads << " threads" << (handed_over ? ", Events handed over" : "");
  }
  const thread_pool::ScopedThreadCount several(4);
  EXPECT_EQ(one.front(), body);
  EXPECT_EQ(answer(chunked), body);
  Result<LedgerSnapshot> decoded = decode_snapshot_body(body);
  ASSERT_TRUE(decoded);
  expect_same_snapshot(*decoded, replayed);
}

TEST(SnapshotCodec, ForeignBytesAreRefused) {
  HistoryLab lab;
  lab.basics();
  const std::string body = encode_snapshot_body(lab.replay().value());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"the domain of the earlier layout", "quorl:replay-snapshot:v3" + body.substr(24)},
      {"the domain of a still earlier layout", "quorl:replay-snapshot:v2" + body.substr(24)},
      {"the domain alone", body.substr(0, 24)},
      {"chunks of no entries", body.substr(0, 24) + be_bytes(0, 4) + body.substr(28)},
      {"a count of sections beyond the bytes", body.substr(0, 28) + std::string("\xff\xff\xff\xff", 4)},
      {"another count of sections", body.substr(0, 28) + be_bytes(20, 4) + body.substr(32)},
      {"a count of chunks beyond the bytes", body.substr(0, 32) + std::string("\xff\xff\xff\xff", 4)},
      {"text", "not a snapshot at all, only some text that is long enough"},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const Result<LedgerSnapshot> decoded = decode_snapshot_body(bytes);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().variant(), error::Variant::UnsupportedObjectFormat);
    EXPECT_TRUE(decoded.error().message().starts_with(kRefused)) << decoded.error().message();
  }
}

// Stored replay indexes that no replay leaves are refused; rebuilt from the
// Events instead (the stored ones ignored), every body whose damage only a
// check against the records finds decodes to the full replay, and what the
// codec refuses by its shape alone is refused alike. A history of each
// index kind: Leases (released after a renewal, and held), Intent
// Reservations, a depends_on Relation, Workspaces, Evidence, an acceptance.
TEST(SnapshotCodec, StoredIndexesThatNoReplayLeavesAreRefused) {
  HistoryLab full_lab;
  const FullHistory f = build_full_history(full_lab);
  HistoryLab workspace_lab;
  build_acceptance_history(workspace_lab);
  const LedgerSnapshot full = full_lab.replay().value();
  const LedgerSnapshot with_workspaces = workspace_lab.replay().value();
  const ReplayIndexes& fi = full.replay_indexes();
  ASSERT_EQ(fi.leases_by_run.size(), 2u);
  ASSERT_EQ(fi.intents_by_run.size(), 2u);
  ASSERT_EQ(fi.depends_on.size(), 1u);
  ASSERT_EQ(fi.unreleased_leases.size(), 1u);
  ASSERT_EQ(fi.evidence_by_run.size(), 1u);
  ASSERT_EQ(fi.evidence_by_run.begin()->second.size(), 2u);
  ASSERT_EQ(fi.acceptances.size(), 1u);
  ASSERT_EQ(fi.acceptances.begin()->first, f.selection);
  ASSERT_FALSE(with_workspaces.replay_indexes().workspaces_by_run.empty());

  const auto raw = [](const auto& bytes) { return std::string(bytes.begin(), bytes.end()); };
  const auto id_bytes = [&](const auto& id) { return raw(id.digest()); };
  const auto workspace_bytes = [&](const workspace::WorkspaceId& w) { return raw(w.bytes); };
  const auto lists = [](const auto& map, const auto& key, const auto& value) {
    std::string out = be_bytes(map.size(), 4);
    for (const auto& [k, values] : map) {
      out += key(k) + be_bytes(values.size(), 4);
      for (const auto& v : values) out += value(v);
    }
    return out;
  };
  const auto object_bytes = [&](const id::ObjectId& o) {
    return std::string(1, static_cast<char>(id::code(o.kind))) + raw(o.digest);
  };
  // The seven index sections, last in the body, as the writer lays them out.
  constexpr std::size_t kIndexes = 21;
  const auto with_indexes = [&](const LedgerSnapshot& s, const ReplayIndexes& x) {
    Chunks c = chunks_of(encode_snapshot_body(s));
    c.sections[kIndexes] = {lists(x.leases_by_run, id_bytes, id_bytes)};
    c.sections[kIndexes + 1] = {lists(x.intents_by_run, id_bytes, id_bytes)};
    c.sections[kIndexes + 2] = {lists(x.workspaces_by_run, id_bytes, workspace_bytes)};
    c.sections[kIndexes + 3] = {lists(x.depends_on, id_bytes, id_bytes)};
    std::string open = be_bytes(x.unreleased_leases.size(), 4);
    for (const auto& [deadline, lease] : x.unreleased_leases)
      open += be_bytes(static_cast<std::uint64_t>(deadline.seconds), 8) + be_bytes(deadline.nanoseconds, 4) +
              id_bytes(lease);
    c.sections[kIndexes + 4] = {open};
    c.sections[kIndexes + 5] = {lists(x.evidence_by_run, id_bytes, id_bytes)};
    std::string accepted = be_bytes(x.acceptances.size(), 4);
    for (const auto& [event, target] : x.acceptances)
      accepted += object_bytes(event) + object_bytes(target.target_checkpoint_id) + (target.selected ? "\x01" : std::string(1, '\0'));
    c.sections[kIndexes + 6] = {accepted};
    return c;
  };
  // The writer's own layout reads back, so every case below differs from
  // it only by its damage.
  ASSERT_EQ(body_of(with_indexes(full, fi)), encode_snapshot_body(full));
  ASSERT_EQ(body_of(with_indexes(with_workspaces, with_workspaces.replay_indexes())),
            encode_snapshot_body(with_workspaces));

  using Edit = std::function<void(ReplayIndexes&)>;
  const auto edited = [&](const LedgerSnapshot& s, const Edit& edit) {
    ReplayIndexes x = s.replay_indexes();
    edit(x);
    return with_indexes(s, x);
  };
  const auto first_run_leases = [](ReplayIndexes& x) -> std::vector<lease::LeaseId>& {
    return x.leases_by_run.begin()->second;
  };
  struct Case {
    std::string name;
    const LedgerSnapshot* snapshot;
    Chunks chunks;
    std::string reason;
    // Refused by the codec's shape alone, whether the stored indexes are
    // taken or not.
    bool by_shape = false;
  };
  std::vector<Case> cases = {
      {"a Lease listed twice", &full,
       edited(full, [&](ReplayIndexes& x) { first_run_leases(x).push_back(first_run_leases(x).front()); }),
       "the stored Leases by Run are not the records'"},
      {"a Lease missing", &full, edited(full, [&](ReplayIndexes& x) { x.leases_by_run.erase(x.leases_by_run.begin()); }),
       "the stored Leases by Run are not the records'"},
      {"two Leases filed under each other's Run", &full,
       edited(full,
              [&](ReplayIndexes& x) {
                std::swap(x.leases_by_run.begin()->second, std::next(x.leases_by_run.begin())->second);
              }),
       "the stored Leases by Run are not the records'"},
      {"a Lease the records lack", &full,
       edited(full,
              [&](ReplayIndexes& x) {
                digest::Digest d = first_run_leases(x).front().digest();
                d[31] ^= 1;
                first_run_leases(x).front() = lease::LeaseId::from_digest(d);
              }),
       "the stored Leases by Run are not the records'"},
      {"a Run with an empty list of Leases", &full,
       edited(full, [&](ReplayIndexes& x) { x.leases_by_run[history::RunId::from_digest(digest::Digest{})]; }),
       "an empty list of Leases by Run"},
      {"an unreleased Lease at another deadline", &full,
       edited(full,
              [&](ReplayIndexes& x) {
                auto [deadline, lease] = *x.unreleased_leases.begin();
                x.unreleased_leases.clear();
                deadline.nanoseconds ^= 1;
                x.unreleased_leases.emplace(deadline, lease);
              }),
       "the stored unreleased Leases are not the records'"},
      {"a released Lease among the unreleased", &full,
       edited(full, [&](ReplayIndexes& x) { x.unreleased_leases.emplace(history::Timestamp{}, f.released_lease); }),
       "the stored unreleased Leases are not the records'"},
      {"an Intent Reservation under another Run", &full,
       edited(full,
              [&](ReplayIndexes& x) {
                std::swap(x.intents_by_run.begin()->second, std::next(x.intents_by_run.begin())->second);
              }),
       "the stored Intent Reservations by Run are not the records'"},
      {"a depends_on antecedent listed twice", &full,
       edited(full,
              [&](ReplayIndexes& x) {
                auto& to = x.depends_on.begin()->second;
                to.push_back(to.front());
              }),
       "the stored depends_on antecedents are not the records'"},
      {"depends_on antecedents out of order", &full,
       edited(full,
              [&](ReplayIndexes& x) {
                x.depends_on.begin()->second.push_back(history::ChangeId::from_digest(digest::Digest{}));
              }),
       "depends_on antecedents out of order"},
      {"no depends_on antecedents", &full, edited(full, [&](ReplayIndexes& x) { x.depends_on.clear(); }),
       "the stored depends_on antecedents are not the records'"},
      {"a Workspace under a Run the records lack", &with_workspaces,
       edited(with_workspaces,
              [&](ReplayIndexes& x) {
                auto node = x.workspaces_by_run.extract(x.workspaces_by_run.begin());
                digest::Digest d = node.key().digest();
                d[31] ^= 1;
                x.workspaces_by_run.emplace(history::RunId::from_digest(d), std::move(node.mapped()));
              }),
       "the stored Workspaces by Run are not the records'"},
      {"a Workspace listed twice", &with_workspaces,
       edited(with_workspaces,
              [&](ReplayIndexes& x) {
                auto& listed = x.workspaces_by_run.begin()->second;
                listed.push_back(listed.front());
              }),
       "the stored Workspaces by Run are not the records'"},
      {"an Evidence listed twice", &full,
       edited(full,
              [&](ReplayIndexes& x) {
                auto& listed = x.evidence_by_run.begin()->second;
                listed.push_back(listed.front());
              }),
       "the stored Evidence by Run are not the records'"},
      {"an Evidence missing", &full,
       edited(full, [&](ReplayIndexes& x) { x.evidence_by_run.begin()->second.pop_back(); }),
       "the stored Evidence by Run are not the records'"},
      {"Evidence under a Run the records do not name", &full,
       edited(full,
              [&](ReplayIndexes& x) {
                auto node = x.evidence_by_run.begin();
                std::vector<evidence::EvidenceId> listed = node->second;
                digest::Digest d = node->first.digest();
                x.evidence_by_run.erase(node->first);
                d[31] ^= 1;
                x.evidence_by_run[history::RunId::from_digest(d)] = std::move(listed);
              }),
       "the stored Evidence by Run are not the records'"},
      {"a Run with an empty list of Evidence", &full,
       edited(full, [&](ReplayIndexes& x) { x.evidence_by_run[history::RunId::from_digest(digest::Digest{})]; }),
       "an empty list of Evidence by Run"},
      {"an acceptance with another target", &full,
       edited(full, [&](ReplayIndexes& x) { x.acceptances.begin()->second.target_checkpoint_id.digest[31] ^= 1; }),
       "the stored acceptances are not the records'"},
      {"an acceptance missing", &full, edited(full, [&](ReplayIndexes& x) { x.acceptances.clear(); }),
       "the stored acceptances are not the records'"},
      {"a change_selected acceptance listed as an older one", &full,
       edited(full, [&](ReplayIndexes& x) { x.acceptances.begin()->second.selected = false; }),
       "the stored acceptances are not the records'"},
      {"an acceptance of an Event the history lacks", &full,
       edited(full,
              [&](ReplayIndexes& x) {
                x.acceptances.insert_or_assign(id::ObjectId{id::ObjectKind::Event, digest::Digest{}},
                                               AcceptanceTarget{f.r1_result, false});
              }),
       "the stored acceptances are not the records'"},
      {"two Runs of Leases out of order", &full, with_indexes(full, fi), "map keys out of order", true},
      {"an unreleased Lease listed twice", &full, with_indexes(full, fi), "set entries out of order", true},
      {"a count of Leases past the bytes", &full, with_indexes(full, fi), "list count", true},
  };
  {
    // The two Runs' entries (each a Run, a count of one and a Lease) swapped.
    std::string& leases = cases[cases.size() - 3].chunks.sections[kIndexes].front();
    leases = leases.substr(0, 4) + leases.substr(4 + 68) + leases.substr(4, 68);
    std::string& open = cases[cases.size() - 2].chunks.sections[kIndexes + 4].front();
    open = be_bytes(2, 4) + open.substr(4) + open.substr(4);
    std::string& cut = cases.back().chunks.sections[kIndexes].front();
    cut.replace(4 + 32, 4, be_bytes(0xffffffff, 4));
  }
  for (const bool rebuilt : {false, true}) {
    const StoredIndexesIgnored ignored(rebuilt);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(rebuilt ? "indexes rebuilt" : "indexes stored");
      const Result<LedgerSnapshot> decoded = decode_snapshot_body(body_of(c.chunks));
      if (rebuilt && !c.by_shape) {
        ASSERT_TRUE(decoded) << decoded.error().message();
        expect_same_snapshot(*decoded, *c.snapshot);
        continue;
      }
      ASSERT_FALSE(decoded);
      EXPECT_TRUE(decoded.error().message().starts_with(std::string(kRefused) + c.reason))
          << decoded.error().message();
    }
  }
}

// Well-formed bytes of members that no replay leaves together.
TEST(SnapshotCodec, MembersThatDisagreeAreRefused) {
  namespace h = quorl::history;
  HistoryLab lab;
  const FullHistory f = build_full_history(lab);
  struct Case {
    std::string name;
    std::function<void(LedgerSnapshot&)> edit;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"two Events out of causal order",
       [](LedgerSnapshot& s) { std::swap(s.order.own()[3], s.order.own()[4]); }, "not listed in their causal order"},
      {"an Event listed twice", [](LedgerSnapshot& s) { s.order.push_back(s.order.front()); }, "listed twice"},
      // The copy stands right before its child, where a parent is looked
      // for first.
      {"an Event listed again just before its child",
       [](LedgerSnapshot& s) { s.order.insert(s.order.begin() + 2, s.order[1]); }, "listed twice"},
      {"a frontier short of an Event", [](LedgerSnapshot& s) { s.frontier.clear(); }, "frontier"},
      {"a frontier with an Event that has a child",
       [](LedgerSnapshot& s) { s.frontier.insert(s.frontier.begin(), s.order.front()); }, "frontier"},
      {"an acquired Lease without its record", [&](LedgerSnapshot& s) { s.leases.erase(f.held_lease); },
       "the stored Leases by Run are not the records'"},
      {"a reserved Intent Reservation without its record",
       [&](LedgerSnapshot& s) { s.intent_reservations.erase(f.ended_intent); },
       "the stored Intent Reservations by Run are not the records'"},
      {"an attached Evidence without its record", [&](LedgerSnapshot& s) { s.evidence.erase(f.about_base); },
       "the stored Evidence by Run are not the records'"},
      // Replayed onto the snapshot as a suffix, an Event concurrent with
      // most of history stays last in `order`; a full replay places it
      // early, by its Timestamp.
      {"a concurrent Event replayed as a suffix",
       [&](LedgerSnapshot& s) {
         const h::ChangeId early = lab.change(f.b.actor, "early");
         const h::Event event = lab.make_event(
             h::ChangeCreated{early}, Emit().bare().parents({f.b.registration}).when(at(kEpoch + 1, 500'000'000)));
         const std::size_t start = s.order.size();
         s.events.emplace(event.id(), event);
         s.order.push_back(event.id());
         s = apply_replay_suffix(lab.repo(), std::move(s), start).value();
       },
       "not listed in their causal order"},
      {"an Event whose parent is missing",
       [](LedgerSnapshot& s) {
         s.events.erase(s.order.front());
         s.order.erase(s.order.begin());
       },
       "Event references missing parent"},
      {"an Event listed before its only parent",
       [](LedgerSnapshot& s) {
         const id::ObjectId last = s.order.back();
         s.order.pop_back();
         s.order.insert(s.order.end() - 1, last);
       },
       "not listed in their causal order"},
      // Both are ready at once; the written order takes the earlier first.
      {"two concurrent Events listed latest first",
       [&](LedgerSnapshot& s) {
         const std::vector<id::ObjectId> parents = s.frontier;
         const h::Event sooner = lab.make_event(h::ChangeCreated{lab.change(f.b.actor, "sooner")},
                                                Emit().bare().parents(parents).when(at(kEpoch + 900'000, 1)));
         const h::Event later = lab.make_event(h::ChangeCreated{lab.change(f.b.actor, "later")},
                                               Emit().bare().parents(parents).when(at(kEpoch + 900'000, 2)));
         const std::size_t start = s.order.size();
         for (const h::Event* event : {&later, &sooner}) {
           s.events.emplace(event->id(), *event);
           s.order.push_back(event->id());
         }
         s = apply_replay_suffix(lab.repo(), std::move(s), start).value();
       },
       "not listed in their causal order"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LedgerSnapshot s = lab.replay().value();
    c.edit(s);
    const std::string body = encode_snapshot_body(s);
    const Result<LedgerSnapshot> decoded = decode_snapshot_body(body);
    ASSERT_FALSE(decoded);
    EXPECT_TRUE(decoded.error().message().starts_with(kRefused)) << decoded.error().message();
    EXPECT_NE(decoded.error().message().find(c.reason), std::string::npos) << decoded.error().message();
    // From a source whose digest proves the bytes, where the causal order
    // is walked only when the writer did not mark it walked: refused alike.
    {
      quorl::test::ProvedBody proved(body, 64);
      DecodedEventIds ids;
      const Result<LedgerSnapshot> held = decode_snapshot_body(proved, ids);
      ASSERT_FALSE(held);
      EXPECT_EQ(held.error().message(), decoded.error().message());
    }
    // The causal order's own failure is reported whole, as the order of
    // the Events' map finds it.
    if (const Result<std::vector<id::ObjectId>> order = topological_order(s.events); !order) {
      EXPECT_EQ(decoded.error().message(), std::string(kRefused) + order.error().message());
    }
  }
}

// Events whose Timestamps tie are taken in ID order, whichever was listed
// first, and a decoded body must list them so.
TEST(SnapshotCodec, ConcurrentEventsAtOneInstantAreReadOnlyInIdOrder) {
  namespace h = quorl::history;
  HistoryLab lab;
  const FullHistory f = build_full_history(lab);
  LedgerSnapshot s = lab.replay().value();
  const std::vector<id::ObjectId> parents = s.frontier;
  std::vector<h::Event> tied;
  for (const char* intent : {"one", "two", "three"})
    tied.push_back(lab.make_event(h::ChangeCreated{lab.change(f.b.actor, intent)},
                                  Emit().bare().parents(parents).when(at(kEpoch + 900'000))));
  std::ranges::sort(tied, {}, &h::Event::id);
  for (const bool ascending : {true, false}) {
    SCOPED_TRACE(ascending ? "ascending" : "descending");
    LedgerSnapshot extended = lab.replay().value();
    const std::size_t start = extended.order.size();
    std::vector<const h::Event*> listed;
    for (const h::Event& event : tied) listed.push_back(&event);
    if (!ascending) std::swap(listed[1], listed[2]);
    for (const h::Event* event : listed) {
      extended.events.emplace(event->id(), *event);
      extended.order.push_back(event->id());
    }
    extended = apply_replay_suffix(lab.repo(), std::move(extended), start).value();
    const Result<LedgerSnapshot> decoded = decode_snapshot_body(encode_snapshot_body(extended));
    if (ascending) {
      ASSERT_TRUE(decoded) << decoded.error().message();
      expect_same_snapshot(*decoded, extended);
    } else {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().message(),
                std::string(kRefused) + "the Events are not listed in their causal order");
    }
  }
}

}  // namespace snapshot_codec_test
}  // namespace
}  // namespace quorl::ledger::test
