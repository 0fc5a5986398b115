// The body of a replay checkpoint: a replayed snapshot as bytes, read from a
// file beside the index that any process of the user may have damaged.
//
// Input: the body's bytes. Each input is decoded as it came and again with
// every Event's ID made the identity of the bytes that follow it, its
// listed wire code and Timestamp those of its bytes, and the positions by
// ID and the mark of the causal order made those of the new IDs, so that
// mutations reach the Events' fields behind their IDs.
//
// Properties: an accepted body satisfies the snapshot's invariants (the
// decoder proves them) and is written back, in chunks of the size it
// declares, as exactly the bytes it was read from; anything else is an
// error, never a crash. Taken a window at a time, each copied into one
// buffer scribbled over before the next (as a file is read), a body gets
// the very same answer; handed out by a source that proves its bytes, a body
// accepted whole is accepted, with the records held, as the same snapshot,
// handing on the same keys and naming the same Event at each position,
// whether the index's Timestamps are kept as it is framed or read again
// where the walk of the causal order needs them; with its mark of the
// causal order cleared, it is refused alike either way.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/canonical.hpp"
#include "fuzz/target.hpp"
#include "id/id.hpp"
#include "history/event_type.hpp"
#include "history/reader.hpp"
#include "ledger/replay/causal_order.hpp"
#include "ledger/replay/snapshot_codec.hpp"
#include "support/proved_body.hpp"
#include "support/snapshot_table.hpp"

namespace {
namespace replay_snapshot_target {

using namespace quorl;

constexpr std::string_view kDomain = "quorl:replay-snapshot:v11";

std::uint32_t u32_at(std::string_view bytes, std::size_t from) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[from + i]);
  return v;
}

// Where the Events section begins in `bytes` (its count of Events), past
// the domain tag, the chunk size, the count of sections and the table of
// each section's chunks; none when the table does not fit.
std::optional<std::size_t> events_at(std::string_view out) {
  std::size_t at = kDomain.size() + 4;
  if (out.size() < at + 4) return std::nullopt;
  const std::uint32_t sections = u32_at(out, at);
  at += 4;
  for (std::uint32_t section = 0; section < sections; ++section) {
    if (out.size() - at < 4) return std::nullopt;
    const std::uint32_t chunks = u32_at(out, at);
    at += 4;
    if (!quorl::test::snapshot_table_lists_keys(section)) {
      if ((out.size() - at) / 8 < chunks) return std::nullopt;
      at += 8 * std::size_t{chunks};
      continue;
    }
    // A record map's chunk: its length, its count of entries, then its
    // first key when it has any.
    for (std::uint32_t k = 0; k < chunks; ++k) {
      if (out.size() - at < 12) return std::nullopt;
      std::size_t entry = 12;
      if (u32_at(out, at + 8) > 0) {
        const std::optional<std::size_t> key =
            quorl::test::snapshot_table_key_length(section, std::string_view(out).substr(at + 12));
        if (!key || (out.size() - at - 12) < *key) return std::nullopt;
        entry += *key;
      }
      if (out.size() - at < entry) return std::nullopt;
      at += entry;
    }
  }
  return at;
}

// `bytes` with each Event's ID replaced by the identity of its bytes, and
// its listed wire code and Timestamp by those its bytes begin with, as far
// as the Events can be walked, then the positions by ID and the mark of the
// causal order as the writer would list them for those entries; nothing
// when no entry changed. The Events are the first chunk, after the domain
// tag, the chunk size, the count of sections and the table of each
// section's chunks.
std::optional<std::string> with_event_ids(std::string_view bytes) {
  std::string out(bytes);
  const std::optional<std::size_t> found = events_at(out);
  if (!found) return std::nullopt;
  std::size_t at = *found;
  if (out.size() < at + 4) return std::nullopt;
  const std::uint32_t count = u32_at(out, at);
  // The count, the parents' total, the mark of the causal order and the
  // directory (per block of 2,048 positions where its bytes and parents
  // begin, per block of 256 ranks its first ID, per shard its first rank);
  // then the index of the Events (digest, length, wire code, Timestamp and
  // count of parents each), their parents' positions, their positions by
  // ID and their IDs in that order, then their bytes.
  const std::size_t blocks = (std::size_t{count} + 2047) / 2048;
  const std::size_t id_blocks = (std::size_t{count} + 255) / 256;
  const std::size_t mark = at + 8;
  const std::size_t fences_at = at + 9 + 12 * blocks;
  const std::size_t shards_at = fences_at + 32 * id_blocks;
  const std::size_t unwrapped_at = shards_at + 4 * 257;
  if (out.size() < unwrapped_at + 4) return std::nullopt;
  const std::uint32_t unwrapped = u32_at(out, unwrapped_at);
  at = unwrapped_at + 4 + 32 * std::size_t{unwrapped};
  if (out.size() < at) return std::nullopt;
  constexpr std::size_t kEntry = 32 + 4 + 1 + 12 + 4;
  constexpr std::size_t kStampAt = 1 + 16;
  const std::size_t listed = std::min<std::size_t>(count, (out.size() - at) / kEntry);
  std::uint64_t parents = 0;
  for (std::size_t i = 0; i < listed; ++i) parents += u32_at(out, at + kEntry * i + kEntry - 4);
  if ((out.size() - at - kEntry * listed) / 4 < parents) return std::nullopt;
  const std::size_t parents_at = at + kEntry * listed;
  const std::size_t by_id_at = parents_at + 4 * parents;
  if (listed != count || (out.size() - by_id_at) / 36 < count) return std::nullopt;
  const std::size_t ascending_at = by_id_at + 4 * std::size_t{count};
  std::size_t bytes_at = ascending_at + 32 * std::size_t{count};
  bool changed = false;
  for (std::size_t i = 0; i < listed; ++i) {
    const std::size_t entry = at + kEntry * i;
    const std::uint32_t length = u32_at(out, entry + 32);
    if (out.size() - bytes_at < length) break;
    const std::string_view event = std::string_view(out).substr(bytes_at, length);
    const id::ObjectId identity = id::ObjectId::for_payload(id::ObjectKind::Event, event);
    std::string fields(reinterpret_cast<const char*>(identity.digest.data()), identity.digest.size());
    fields += out.substr(entry + 32, 4);
    if (length >= kStampAt + 12) {
      fields += event.substr(0, 1);
      fields += event.substr(kStampAt, 12);
    } else {
      fields += out.substr(entry + 36, 13);
    }
    changed = changed || out.compare(entry, fields.size(), fields) != 0;
    out.replace(entry, fields.size(), fields);
    bytes_at += length;
  }
  if (!changed) return std::nullopt;
  // The positions by ID of the new IDs (ties by position), and the mark of
  // the walk over the new Timestamps and ranks.
  std::vector<std::uint32_t> by_id(count);
  for (std::uint32_t i = 0; i < count; ++i) by_id[i] = i;
  const auto id_at = [&](std::uint32_t i) { return std::string_view(out).substr(at + kEntry * i, 32); };
  std::ranges::stable_sort(by_id, {}, id_at);
  std::vector<std::uint32_t> ranks(count);
  std::vector<history::Timestamp> stamps;
  std::vector<std::uint32_t> offsets{0};
  std::vector<std::uint32_t> positions;
  bool once = true;
  for (std::uint32_t rank = 0; rank < count; ++rank) {
    ranks[by_id[rank]] = rank;
    once = once && (rank == 0 || id_at(by_id[rank - 1]) != id_at(by_id[rank]));
    const std::string position{static_cast<char>(by_id[rank] >> 24), static_cast<char>(by_id[rank] >> 16),
                               static_cast<char>(by_id[rank] >> 8), static_cast<char>(by_id[rank])};
    out.replace(by_id_at + 4 * rank, 4, position);
    out.replace(ascending_at + 32 * rank, 32, id_at(by_id[rank]));
    if (rank % 256 == 0) out.replace(fences_at + 32 * (rank / 256), 32, id_at(by_id[rank]));
  }
  // Each shard's first rank among the new IDs.
  {
    std::size_t shard = 0;
    const auto put_first = [&](std::size_t s, std::uint32_t rank) {
      const std::string first{static_cast<char>(rank >> 24), static_cast<char>(rank >> 16),
                              static_cast<char>(rank >> 8), static_cast<char>(rank)};
      out.replace(shards_at + 4 * s, 4, first);
    };
    put_first(0, 0);
    for (std::uint32_t rank = 0; rank < count; ++rank) {
      const auto byte = static_cast<std::uint8_t>(id_at(by_id[rank])[0]);
      while (shard < byte) put_first(++shard, rank);
    }
    while (shard < 256) put_first(++shard, count);
  }
  // The new IDs of the Events that are no Operation commits, where as many
  // as the head lists.
  {
    std::string listed;
    for (std::uint32_t rank = 0; rank < count; ++rank)
      if (static_cast<std::uint8_t>(out[at + kEntry * by_id[rank] + 36]) != history::kOperationCommittedWireCode)
        listed += id_at(by_id[rank]);
    if (listed.size() == 32 * std::size_t{unwrapped}) out.replace(unwrapped_at + 4, listed.size(), listed);
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    history::HistoryReader in(std::string_view(out).substr(at + kEntry * i + 37, 12));
    auto stamp = history::Timestamp::decode_from(in, "seconds", "nanoseconds");
    if (!stamp) return out;
    stamps.push_back(*stamp);
    const std::uint32_t parent_count = u32_at(out, at + kEntry * i + kEntry - 4);
    for (std::uint32_t k = 0; k < parent_count; ++k) positions.push_back(u32_at(out, parents_at + 4 * positions.size()));
    offsets.push_back(static_cast<std::uint32_t>(positions.size()));
  }
  out[mark] = once && ledger::is_walk_order(offsets, positions, stamps, ranks) ? 1 : 0;
  return out;
}

// Where the mark of the causal order lies in an accepted body `bytes`.
std::size_t mark_at(std::string_view bytes) { return *events_at(bytes) + 8; }

// A body handed out a window at a time, each copied into one buffer that is
// scribbled over before the next.
class CopiedBody final : public ledger::BodySource {
 public:
  CopiedBody(std::string_view body, std::uint64_t window) : body_(body), window_(window) {}
  std::uint64_t size() const override { return body_.size(); }
  std::uint64_t window() const override { return window_; }
  std::optional<std::string_view> next(std::size_t length) override {
    std::fill(buffer_.begin(), buffer_.end(), '\xa5');
    buffer_.assign(body_.substr(at_, length));
    at_ += buffer_.size();
    return buffer_;
  }

 private:
  std::string_view body_;
  std::uint64_t window_;
  std::size_t at_ = 0;
  std::string buffer_;
};

void check(std::string_view bytes) {
  const Result<ledger::LedgerSnapshot> decoded = ledger::decode_snapshot_body(bytes);
  if (decoded) {
    // Read as a proved body, as the replay checkpoint's is once its digest
    // holds: its Events and record maps are left where they lie and read on
    // first use, and whatever the whole decode accepts is accepted alike and
    // written back as the same bytes, from the held chunks as they lie.
    // Only such bodies are read so: a proved digest covers nothing but bytes
    // the encoder wrote, and a held Event whose bytes do not decode stops
    // the process by design rather than answer from a wrong Event.
    quorl::test::ProvedBody proved(bytes, 1 + bytes.size() % 61, true);
    ledger::DecodedEventIds ids;
    const Result<ledger::LedgerSnapshot> held = ledger::decode_snapshot_body(proved, ids);
    QUORL_FUZZ_REQUIRE("replay_snapshot", bool(held), "a body accepted whole is refused as a proved one");
    // Its causal index, answering from the body's lists until a question
    // needs every Event indexed, answers as the one a whole decode builds.
    const ledger::CausalIndex& listed = held->causal_index();
    const ledger::CausalIndex& built = decoded->causal_index();
    QUORL_FUZZ_REQUIRE("replay_snapshot",
                       listed.size() == built.size() && listed.parent_links() == built.parent_links() &&
                           listed.frontier() == built.frontier(),
                       "a proved body's causal index holds other Events than a whole decode's");
    for (const id::ObjectId& event_id : decoded->order)
      QUORL_FUZZ_REQUIRE("replay_snapshot", listed.position(event_id) == built.position(event_id),
                         "a proved body's causal index places an Event otherwise than a whole decode's");
    // The keys it hands on are the map's, and its listing names each
    // position's Event as the whole decode's order does.
    std::vector<id::ObjectId> keys = decoded->order.to_vector();
    std::ranges::sort(keys);
    QUORL_FUZZ_REQUIRE("replay_snapshot", ids.ascending != nullptr && *ids.ascending == keys,
                       "a proved body hands on other keys than its Events'");
    for (std::uint32_t p = 0; p < decoded->order.size(); ++p)
      QUORL_FUZZ_REQUIRE("replay_snapshot", listed.id_at(p) == decoded->order[p],
                         "a proved body's listing names another Event at a position");
    // With every Timestamp kept as the index is framed, the same snapshot.
    ledger::set_event_stamps_kept(true);
    quorl::test::ProvedBody kept_body(bytes, 1 + bytes.size() % 53, true);
    ledger::DecodedEventIds kept_ids;
    const Result<ledger::LedgerSnapshot> kept = ledger::decode_snapshot_body(kept_body, kept_ids);
    ledger::set_event_stamps_kept(false);
    QUORL_FUZZ_REQUIRE("replay_snapshot",
                       kept && ledger::encode_snapshot_body(*kept, u32_at(bytes, kDomain.size())) == bytes &&
                           kept->causal_index().frontier() == listed.frontier(),
                       "a proved body decodes otherwise with its Timestamps kept at framing");
    // Its mark of the causal order cleared: the walk is taken, over the
    // Timestamps kept or read again, and refuses the body alike.
    std::string unmarked(bytes);
    const std::size_t mark = mark_at(bytes);
    QUORL_FUZZ_REQUIRE("replay_snapshot", unmarked[mark] == 1, "an accepted body is not marked walked");
    unmarked[mark] = 0;
    std::optional<std::string> refusals[2];
    for (const bool stamps_kept : {false, true}) {
      ledger::set_event_stamps_kept(stamps_kept);
      quorl::test::ProvedBody source(unmarked, 1 + bytes.size() % 41, true);
      ledger::DecodedEventIds unmarked_ids;
      const Result<ledger::LedgerSnapshot> walked = ledger::decode_snapshot_body(source, unmarked_ids);
      ledger::set_event_stamps_kept(false);
      QUORL_FUZZ_REQUIRE("replay_snapshot", !walked, "a body whose walked order is marked not walked is accepted");
      refusals[stamps_kept ? 1 : 0] = walked.error().message();
    }
    QUORL_FUZZ_REQUIRE("replay_snapshot", refusals[0] == refusals[1],
                       "a body marked not walked is refused otherwise with its Timestamps kept at framing");
    QUORL_FUZZ_REQUIRE("replay_snapshot",
                       ledger::encode_snapshot_body(*held, u32_at(bytes, kDomain.size())) == bytes,
                       "a proved body with its records held is written as other bytes");
    QUORL_FUZZ_REQUIRE("replay_snapshot",
                       held->changes == decoded->changes && held->runs == decoded->runs &&
                           held->evidence == decoded->evidence && held->selections == decoded->selections,
                       "records held as their bytes answer otherwise than decoded ones");
  }
  {
    CopiedBody windows(bytes, 1 + bytes.size() % 97);
    ledger::DecodedEventIds ids;
    const Result<ledger::LedgerSnapshot> windowed = ledger::decode_snapshot_body(windows, ids);
    QUORL_FUZZ_REQUIRE("replay_snapshot", bool(windowed) == bool(decoded),
                       "a body taken window by window is accepted otherwise than held whole");
    if (decoded) {
      QUORL_FUZZ_REQUIRE("replay_snapshot",
                         ledger::encode_snapshot_body(*windowed, u32_at(bytes, kDomain.size())) == bytes,
                         "a body taken window by window decodes to another snapshot");
    } else {
      QUORL_FUZZ_REQUIRE("replay_snapshot", windowed.error().message() == decoded.error().message(),
                         "a body taken window by window is refused otherwise than held whole");
    }
  }
  if (!decoded) return;
  fuzz::accepted();
  // Written again in chunks of the size the bytes declare.
  const std::uint32_t chunk_entries = u32_at(bytes, kDomain.size());
  QUORL_FUZZ_REQUIRE("replay_snapshot", ledger::encode_snapshot_body(*decoded, chunk_entries) == bytes,
                     "an accepted snapshot body is written as other bytes");
  QUORL_FUZZ_REQUIRE("replay_snapshot", decoded->causal_index().size() == decoded->order.size(),
                     "a decoded snapshot's causal index does not hold its Events");
  // Each listed Event is found by its ID, as the Event its bytes give.
  for (const id::ObjectId& event_id : decoded->order) {
    const auto found = decoded->events.find(event_id);
    QUORL_FUZZ_REQUIRE("replay_snapshot", found != decoded->events.end() && found->second.id() == event_id,
                       "a listed Event of an accepted body is not found under its ID");
  }
  // Each recorded write is read where it lies when asked for by its key.
  for (const ledger::ActorMutations::Listed& listed : decoded->actor_mutations.listed_in_order()) {
    const auto [key, record] = ledger::ActorMutations::entry_of(listed);
    QUORL_FUZZ_REQUIRE("replay_snapshot", decoded->actor_mutations.find(key.first, key.second) == std::optional(record),
                       "a recorded write of an accepted body is not found under its key");
  }
}

}  // namespace replay_snapshot_target
}  // namespace

QUORL_FUZZ_TARGET(replay_snapshot) {
  using namespace replay_snapshot_target;
  const std::string_view bytes = fuzz::as_text(data, size);
  check(bytes);
  if (const std::optional<std::string> repaired = with_event_ids(bytes)) check(*repaired);
  return 0;
}
