// ledger::HeldMap<K, V>: a record map of a snapshot, in ascending key order,
// with the part of std::map's interface the ledger uses.
//
// A keyed write at a long history reads and changes a handful of records,
// yet a snapshot decoded from the replay checkpoint would otherwise read and
// decode every record it lists, which costs much of the load. So such a
// snapshot keeps each map as the chunks of its section of the body, each
// known at load by its entry of the body's table alone (where it lies, its
// count of entries and its first key), and reads a chunk the first time
// anything reaches into it.
//
// The map is a sequence of segments, each an ordered run of the keys:
//   - A map built in memory (a replay, a test) is one segment, a std::map.
//   - A map handed over placed (of_placed) has a segment per chunk of the
//     body, of which the load knows only the table's entry. The first time
//     anything needs the chunk's keys (a lookup of a key in its range other
//     than its first, a walk into it, an insert among its keys, the
//     encoder), its bytes are read through the held bytes, each page proved
//     (held_bytes.hpp), and checked: its count of entries and first key the
//     table's, its keys ascending and below the next segment's first, each
//     value's framing whole. The segment then holds the chunk's bytes (a u32
//     count, then each entry's key and value), its keys and where each
//     entry's bytes begin, as a map handed over held (of_held) does from
//     the start.
//   - The first time an entry of a held segment is reached, the whole chunk
//     is decoded into a std::map of its own; the segment then reads that
//     map for good.
//   - A placed chunk may come with the place of its keys alone (the body
//     lists every key of such a map apart, after its chunks): whether the
//     chunk holds a key it does not begin with is then answered from
//     those keys, read and proved on first use instead of the chunk (a
//     few KiB, where a chunk of large records is a hundred or more), and
//     checked as the chunk's own would be (the table's count and first
//     key, ascending, below the next segment's first). A new record's key
//     is looked up once for every Event past the checkpoint that adds
//     one, so this is what such a lookup costs. When the chunk is read
//     later its keys must be those keys, or the read throws as a page
//     failing its digest does. QUORL_TEST_IGNORE_LISTED_KEYS
//     (set_listed_keys_ignored) reads the chunk instead.
//   - An insert under a key a held segment's chunk does not hold (its keys
//     read and checked, nothing decoded) goes in a std::map beside the
//     chunk, which a lookup of that key answers from: a write that adds a
//     record (a replay of the Events after the checkpoint adds one Change
//     per Event, in as many chunks) decodes no chunk of the records around
//     it. When the chunk is decoded, those entries are moved into its map
//     node by node, each keeping its address, and every iterator to one
//     then walks the decoded map.
// Any number of threads may look up and walk at once: the first reader of a
// chunk reads and decodes it under the segment's lock, and a segment read
// or decoded is reached without it.
// Segment i holds the keys from the first key its chunk had at load up to,
// not including, the first key of segment i + 1 (the first segment, every
// key below): an insert goes into the segment of its key's range, so the
// segments stay in key order and every node keeps its address as in a
// std::map until its entry is erased. Nothing is read for size() (each
// chunk's count is known), nor for a lookup of a key below every segment's
// range or of a segment's first key; a lookup of any other key reads the
// one chunk of its range.
//
// The replay changes records in place (`it->second.x = ...`, `map[k] =
// ...`): every non-const access to a segment's entry (dereferencing a
// non-const iterator, operator[], a non-const at(), an insert, an erase)
// marks the segment changed. The encoder copies the bytes of each entry of
// a held or placed segment that is not changed exactly as they lie (reading
// a placed one's chunk first), which are the bytes decoding it and encoding
// it again would give, and encodes the rest (pieces()).
//
// Trust: placed chunks come only from a body whose table the load proved
// with the header, and whose pages are each proved as they are read; only
// the writer that encoded each chunk from a decoded map could have made
// them. So a chunk read later meets bytes the encoder wrote, and its checks
// and its decoding cannot fail unless that writer was broken. Were they to
// fail all the same, nothing decoded from the chunk is used: the read
// throws CheckpointPageUnproved, as a page failing its digest does, and the
// command is run again with the checkpoint ignored (held_bytes.hpp).
// Nothing of it is stored: the written load decodes every record as before,
// and QUORL_TEST_IGNORE_HELD_RECORDS (set_held_records_ignored) makes the
// checkpoint's decoder decode every map at load too, so that a test
// compares the answers with and without the chunks read on first use.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ledger/replay/held_bytes.hpp"

namespace quorl::ledger {

namespace held_map_detail {
inline std::atomic<bool> g_ignored{false};
inline std::atomic<bool> g_listed_keys_ignored{false};
}  // namespace held_map_detail

// Whether a load hands record maps over held (QUORL_TEST_IGNORE_HELD_RECORDS
// makes it decode every one instead).
inline void set_held_records_ignored(bool ignored) {
  held_map_detail::g_ignored.store(ignored, std::memory_order_relaxed);
}
inline bool held_records_ignored() { return held_map_detail::g_ignored.load(std::memory_order_relaxed); }

// Whether a lookup reads a placed chunk's keys from where they are listed
// apart (QUORL_TEST_IGNORE_LISTED_KEYS makes it read the chunk instead).
inline void set_listed_keys_ignored(bool ignored) {
  held_map_detail::g_listed_keys_ignored.store(ignored, std::memory_order_relaxed);
}
inline bool listed_keys_ignored() { return held_map_detail::g_listed_keys_ignored.load(std::memory_order_relaxed); }

template <class K, class V>
class HeldMap {
 public:
  using Map = std::map<K, V>;
  using key_type = K;
  using mapped_type = V;
  using value_type = typename Map::value_type;
  using size_type = std::size_t;

  // One chunk read: its bytes (a u32 count, then `keys.size()` entries),
  // its keys in ascending order, and where each entry's bytes begin, then
  // where the last ends (one more offset than keys).
  struct HeldChunk {
    std::string bytes;
    std::vector<K> keys;
    std::vector<std::uint32_t> offsets;

    std::string_view view() const { return bytes; }
    // The bytes of the entries [from, to).
    std::string_view entries(std::size_t from, std::size_t to) const {
      return view().substr(offsets[from], offsets[to] - offsets[from]);
    }
  };
  // One chunk as the table lists it: where its bytes lie among the held
  // bytes, its count of entries and its first key.
  // Where its keys alone lie, when they are listed apart (kUnlisted
  // otherwise): `count` keys one after another.
  static constexpr std::uint64_t kUnlisted = UINT64_MAX;
  struct PlacedChunk {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    std::uint32_t count = 0;
    K first{};
    std::uint64_t keys_at = kUnlisted;
  };
  // A placed chunk's bytes made into a HeldChunk when they are the chunk
  // the table lists (`count` entries, the first `first`, every key below
  // `below` when there is one, each value whole); false otherwise.
  using Checker = bool (*)(std::string bytes, std::uint32_t count, const K& first, const K* below, HeldChunk& out);
  // The map of a read chunk's bytes; none when they do not decode.
  using Decoder = std::optional<Map> (*)(std::string_view bytes);
  // The bytes of `count` listed keys made into `out`; false when they are
  // not that many keys, whole.
  using KeyLister = bool (*)(std::string_view bytes, std::uint32_t count, std::vector<K>& out);

 private:
  struct Segment {
    // Placed: where the chunk lies and its count of entries, until it is
    // read. A segment not placed is read from the start.
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    std::uint32_t count = 0;
    std::uint64_t keys_at = kUnlisted;
    bool is_held = false;
    bool beside = false;
    // Whether a non-const access reached the segment since it was handed
    // over.
    bool changed = false;
    // Each of the three below is set once, under the segment's lock
    // (first_use_lock), and owned by the segment from then on.
    // The listed keys, once read (while the chunk is not).
    mutable std::atomic<const std::vector<K>*> listed{nullptr};
    // The chunk's bytes, once read.
    mutable std::atomic<const HeldChunk*> read{nullptr};
    // The decoded entries, once there are (from the start for a segment
    // not held).
    mutable std::atomic<Map*> decoded{nullptr};
    // The entries inserted beside a chunk not decoded yet, under keys it
    // does not hold; made by the first such insert (`beside` set then, by
    // the one thread that writes), emptied into the decoded map when it is
    // decoded.
    mutable std::unique_ptr<Map> added;

    Segment() = default;
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;
    ~Segment() {
      delete listed.load(std::memory_order_relaxed);
      delete read.load(std::memory_order_relaxed);
      delete decoded.load(std::memory_order_relaxed);
    }
    std::mutex& mutex() const { return first_use_lock(this); }
  };
  struct Parts {
    std::unique_ptr<Segment[]> segments;
    std::size_t count = 0;
    // The first key of each segment, as it was at load.
    std::vector<K> firsts;
    std::shared_ptr<const HeldBytes> bytes;
    Checker check = nullptr;
    Decoder decode = nullptr;
    KeyLister list_keys = nullptr;
    // The bytes of one listed key.
    std::uint32_t key_bytes = 0;
    std::size_t size = 0;

    // The chunk of held segment `at`, read and checked on first use; throws
    // CheckpointPageUnproved when it cannot be (above).
    const HeldChunk& chunk(std::size_t at) const {
      const Segment& segment = segments[at];
      if (const HeldChunk* done = segment.read.load(std::memory_order_acquire)) return *done;
      std::lock_guard lock(segment.mutex());
      return chunk_locked(at);
    }
    const HeldChunk& chunk_locked(std::size_t at) const {
      const Segment& segment = segments[at];
      if (const HeldChunk* done = segment.read.load(std::memory_order_relaxed)) return *done;
      const HeldChunk* made = read_chunk(at).release();
      segment.read.store(made, std::memory_order_release);
      return *made;
    }
    // The chunk of held segment `at` read and checked, kept by no one yet;
    // throws CheckpointPageUnproved when it cannot be.
    std::unique_ptr<HeldChunk> read_chunk(std::size_t at) const {
      const Segment& segment = segments[at];
      auto made = std::make_unique<HeldChunk>();
      const K* below = at + 1 < count ? &firsts[at + 1] : nullptr;
      if (!check(bytes->read(segment.offset, segment.length), segment.count, firsts[at], below, *made))
        throw CheckpointPageUnproved();
      if (const std::vector<K>* listed = segment.listed.load(std::memory_order_acquire);
          listed != nullptr && *listed != made->keys)
        throw CheckpointPageUnproved();
      return made;
    }
    // The keys of held segment `at`'s chunk as they are listed apart, read
    // and checked on first use; null when they are not listed (or the
    // switch is set). Throws CheckpointPageUnproved when they cannot be
    // read, or are not the keys the table tells of.
    const std::vector<K>* listed_keys(std::size_t at) const {
      const Segment& segment = segments[at];
      if (segment.keys_at == kUnlisted || list_keys == nullptr || listed_keys_ignored()) return nullptr;
      if (const std::vector<K>* done = segment.listed.load(std::memory_order_acquire)) return done;
      std::lock_guard lock(segment.mutex());
      if (const std::vector<K>* done = segment.listed.load(std::memory_order_relaxed)) return done;
      auto keys = std::make_unique<std::vector<K>>();
      keys->reserve(segment.count);
      const std::uint64_t length = std::uint64_t{segment.count} * key_bytes;
      if (length > UINT32_MAX ||
          !list_keys(bytes->read(segment.keys_at, static_cast<std::uint32_t>(length)), segment.count, *keys) ||
          keys->size() != segment.count || keys->empty() || !(keys->front() == firsts[at]) ||
          std::ranges::adjacent_find(*keys, [](const K& a, const K& b) { return !(a < b); }) != keys->end() ||
          (at + 1 < count && !(keys->back() < firsts[at + 1])))
        throw CheckpointPageUnproved();
      const std::vector<K>* made = keys.release();
      segment.listed.store(made, std::memory_order_release);
      return made;
    }
    Map& map(std::size_t at) const {
      const Segment& segment = segments[at];
      if (Map* done = segment.decoded.load(std::memory_order_acquire)) return *done;
      std::lock_guard lock(segment.mutex());
      if (Map* done = segment.decoded.load(std::memory_order_relaxed)) return *done;
      std::optional<Map> map = decode(chunk_locked(at).view());
      if (!map) throw CheckpointPageUnproved();
      // The entries inserted beside it, under keys it does not hold: every
      // node moves, and iterators to them now walk this map.
      if (segment.added) map->merge(*segment.added);
      Map* made = new Map(std::move(*map));
      segment.decoded.store(made, std::memory_order_release);
      return *made;
    }
    // The decoded map of segment `at`, or null while it is held.
    Map* decoded(std::size_t at) const { return segments[at].decoded.load(std::memory_order_acquire); }
    bool segment_empty(std::size_t at) const {
      const Map* done = decoded(at);
      return done != nullptr ? done->empty() : segments[at].count == 0 && !segments[at].beside;
    }
    // The segment of `key`'s range.
    std::size_t route(const K& key) const {
      if (count == 1) return 0;
      return static_cast<std::size_t>(std::upper_bound(firsts.begin() + 1, firsts.end(), key) - (firsts.begin() + 1));
    }
    // Whether segment `at` has `key`, decoding nothing and reading its
    // chunk only when the table cannot tell.
    bool has(std::size_t at, const K& key) const {
      if (const Map* done = decoded(at)) return done->contains(key);
      if (added_entry(at, key)) return true;
      // Decoded since by another reader: the entries beside it are there.
      if (const Map* done = decoded(at)) return done->contains(key);
      const Segment& segment = segments[at];
      if (segment.count == 0 || key < firsts[at]) return false;
      if (!(firsts[at] < key)) return true;
      const HeldChunk* read = segment.read.load(std::memory_order_acquire);
      const std::vector<K>* listed = read == nullptr ? listed_keys(at) : nullptr;
      const std::vector<K>& keys = listed != nullptr ? *listed : read != nullptr ? read->keys : chunk(at).keys;
      return std::binary_search(keys.begin(), keys.end(), key);
    }
    // The entry of `key` inserted beside segment `at`'s chunk while it is
    // not decoded; none otherwise (the decoded map then holds it, if any
    // does). Under the segment's lock, which its decoding takes to move them.
    std::optional<typename Map::iterator> added_entry(std::size_t at, const K& key) const {
      const Segment& segment = segments[at];
      if (!segment.beside) return std::nullopt;
      std::lock_guard lock(segment.mutex());
      if (decoded(at) != nullptr) return std::nullopt;
      const auto found = segment.added->find(key);
      if (found == segment.added->end()) return std::nullopt;
      return found;
    }
    // The map an insert under `key` goes into: segment `at`'s decoded map;
    // while its chunk is not decoded, the entries beside it, unless the
    // chunk holds `key` (then decoded, to answer with its entry). A writer
    // alone inserts, with no reader beside it.
    Map& insert_into(std::size_t at, const K& key) {
      if (Map* done = decoded(at)) return *done;
      Segment& segment = segments[at];
      if (segment.beside && segment.added->contains(key)) return *segment.added;
      if (has(at, key)) return map(at);
      if (!segment.beside) {
        segment.added = std::make_unique<Map>();
        segment.beside = true;
      }
      return *segment.added;
    }
  };

  template <bool kConst>
  class Iterator {
    using Entry = std::conditional_t<kConst, const typename Map::value_type, typename Map::value_type>;

   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = typename Map::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = Entry*;
    using reference = Entry&;

    Iterator() = default;
    // A non-const iterator converts to a const one.
    template <bool kOther>
      requires(kConst && !kOther)
    Iterator(const Iterator<kOther>& other) : parts_(other.parts_), at_(other.at_), in_(other.in_) {}

    reference operator*() const {
      if constexpr (!kConst) parts_->segments[at_].changed = true;
      return *in_;
    }
    pointer operator->() const { return &**this; }
    Iterator& operator++() {
      // The segment's map first: an entry inserted beside its chunk moves
      // into it as it is decoded, and is walked on from there.
      Map& map = parts_->map(at_);
      if (++in_ == map.end()) settle_forward(at_ + 1);
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    Iterator& operator--() {
      if (at_ < parts_->count && in_ != parts_->map(at_).begin()) {
        --in_;
        return *this;
      }
      std::size_t at = at_;
      while (at > 0 && parts_->segment_empty(at - 1)) --at;
      // Before the first entry: no entry, as for std::map.
      if (at == 0) return *this;
      at_ = at - 1;
      in_ = std::prev(parts_->map(at_).end());
      return *this;
    }
    Iterator operator--(int) {
      Iterator before = *this;
      --*this;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) {
      return a.at_ == b.at_ && (a.parts_ == nullptr || a.at_ == a.parts_->count || a.in_ == b.in_);
    }

   private:
    friend class HeldMap;
    template <bool>
    friend class Iterator;
    Iterator(const Parts* parts, std::size_t at, typename Map::iterator in) : parts_(parts), at_(at), in_(in) {}
    // At the first entry of the first segment from `at` that has one, or
    // the end.
    void settle_forward(std::size_t at) {
      while (at < parts_->count && parts_->segment_empty(at)) ++at;
      at_ = at;
      in_ = at < parts_->count ? parts_->map(at).begin() : typename Map::iterator();
    }

    const Parts* parts_ = nullptr;
    // The segment, parts_->count at the end; an entry of its map otherwise.
    std::size_t at_ = 0;
    typename Map::iterator in_;
  };

 public:
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  HeldMap() : parts_(plain()) {}
  explicit HeldMap(Map entries) : parts_(plain(std::move(entries))) {}
  HeldMap(std::initializer_list<value_type> entries) : HeldMap(Map(entries)) {}
  // A moved-from map is empty.
  HeldMap(HeldMap&& other) : parts_(std::exchange(other.parts_, plain())) {}
  HeldMap& operator=(HeldMap&& other) {
    if (this != &other) parts_ = std::exchange(other.parts_, plain());
    return *this;
  }
  // A copy holds every entry decoded.
  HeldMap(const HeldMap& other) : HeldMap(Map(other.begin(), other.end())) {}
  HeldMap& operator=(const HeldMap& other) {
    if (this != &other) *this = HeldMap(other);
    return *this;
  }

  // A map of exactly the entries of `chunks`, each non-empty unless it is
  // the only one, keys ascending within and across chunks, held as they
  // are; `decode` makes a chunk's map when it is first reached.
  static HeldMap of_held(std::vector<HeldChunk> chunks, Decoder decode) {
    HeldMap out;
    if (chunks.empty()) return out;
    auto parts = std::make_unique<Parts>();
    parts->count = chunks.size();
    parts->segments = std::make_unique<Segment[]>(chunks.size());
    parts->decode = decode;
    parts->firsts.reserve(chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      Segment& segment = parts->segments[i];
      parts->firsts.push_back(chunks[i].keys.empty() ? K{} : chunks[i].keys.front());
      segment.count = static_cast<std::uint32_t>(chunks[i].keys.size());
      parts->size += segment.count;
      segment.read.store(new HeldChunk(std::move(chunks[i])), std::memory_order_relaxed);
      segment.is_held = true;
    }
    out.parts_ = std::move(parts);
    return out;
  }
  // A map of exactly the entries the chunks `placed` list, each non-empty,
  // first keys ascending, read from `bytes` and checked by `check` when
  // first reached, decoded by `decode`; nothing is read here. The keys of
  // a chunk placed with `keys_at` are made by `list_keys` from the
  // `key_bytes` bytes of each.
  static HeldMap of_placed(std::vector<PlacedChunk> placed, std::shared_ptr<const HeldBytes> bytes, Checker check,
                           Decoder decode, KeyLister list_keys = nullptr, std::uint32_t key_bytes = 0) {
    HeldMap out;
    if (placed.empty()) return out;
    auto parts = std::make_unique<Parts>();
    parts->count = placed.size();
    parts->segments = std::make_unique<Segment[]>(placed.size());
    parts->bytes = std::move(bytes);
    parts->check = check;
    parts->decode = decode;
    parts->list_keys = list_keys;
    parts->key_bytes = key_bytes;
    parts->firsts.reserve(placed.size());
    for (std::size_t i = 0; i < placed.size(); ++i) {
      Segment& segment = parts->segments[i];
      segment.offset = placed[i].offset;
      segment.keys_at = placed[i].keys_at;
      segment.length = placed[i].length;
      segment.count = placed[i].count;
      segment.is_held = true;
      parts->size += segment.count;
      parts->firsts.push_back(std::move(placed[i].first));
    }
    out.parts_ = std::move(parts);
    return out;
  }

  std::size_t size() const { return parts_->size; }
  bool empty() const { return size() == 0; }
  // The segments whose chunk is not decoded yet, and those whose chunk is
  // not even read.
  std::size_t held_undecoded() const {
    std::size_t count = 0;
    for (std::size_t i = 0; i < parts_->count; ++i) count += parts_->decoded(i) == nullptr ? 1 : 0;
    return count;
  }
  std::size_t held_unread() const {
    std::size_t count = 0;
    for (std::size_t i = 0; i < parts_->count; ++i)
      count += parts_->segments[i].read.load(std::memory_order_acquire) == nullptr && parts_->decoded(i) == nullptr;
    return count;
  }

  iterator begin() { return first<false>(); }
  const_iterator begin() const { return first<true>(); }
  const_iterator cbegin() const { return begin(); }
  iterator end() { return {parts_.get(), parts_->count, {}}; }
  const_iterator end() const { return {parts_.get(), parts_->count, {}}; }
  const_iterator cend() const { return end(); }
  reverse_iterator rbegin() { return reverse_iterator(end()); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  reverse_iterator rend() { return reverse_iterator(begin()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

  iterator find(const K& key) { return found<false>(key); }
  const_iterator find(const K& key) const { return found<true>(key); }
  bool contains(const K& key) const { return parts_->has(parts_->route(key), key); }
  std::size_t count(const K& key) const { return contains(key) ? 1 : 0; }
  iterator lower_bound(const K& key) { return bound<false>(key, false); }
  const_iterator lower_bound(const K& key) const { return bound<true>(key, false); }
  iterator upper_bound(const K& key) { return bound<false>(key, true); }
  const_iterator upper_bound(const K& key) const { return bound<true>(key, true); }

  // The value of `key`; std::out_of_range when there is none.
  V& at(const K& key) {
    const iterator it = find(key);
    if (it == end()) throw std::out_of_range("HeldMap::at");
    return it->second;
  }
  const V& at(const K& key) const {
    const const_iterator it = find(key);
    if (it == end()) throw std::out_of_range("HeldMap::at");
    return it->second;
  }
  V& operator[](const K& key) { return try_emplace(key).first->second; }

  template <class Key, class... Args>
  std::pair<iterator, bool> try_emplace(Key&& key, Args&&... args) {
    const std::size_t at = parts_->route(key);
    Map& map = parts_->insert_into(at, key);
    auto [placed, inserted] = map.try_emplace(std::forward<Key>(key), std::forward<Args>(args)...);
    return {placed_at(at, placed, inserted), inserted};
  }
  template <class Key, class... Args>
  std::pair<iterator, bool> emplace(Key&& key, Args&&... args) {
    const std::size_t at = parts_->route(key);
    Map& map = parts_->insert_into(at, key);
    auto [placed, inserted] = map.emplace(std::forward<Key>(key), std::forward<Args>(args)...);
    return {placed_at(at, placed, inserted), inserted};
  }
  std::pair<iterator, bool> insert(const value_type& entry) { return emplace(entry.first, entry.second); }
  std::pair<iterator, bool> insert(value_type&& entry) { return emplace(entry.first, std::move(entry.second)); }
  template <class Value>
  std::pair<iterator, bool> insert_or_assign(const K& key, Value&& value) {
    const std::size_t at = parts_->route(key);
    Map& map = parts_->insert_into(at, key);
    auto [placed, inserted] = map.insert_or_assign(key, std::forward<Value>(value));
    parts_->segments[at].changed = true;
    return {placed_at(at, placed, inserted), inserted};
  }

  std::size_t erase(const K& key) {
    const std::size_t at = parts_->route(key);
    if (!parts_->has(at, key)) return 0;
    parts_->map(at).erase(key);
    parts_->segments[at].changed = true;
    --parts_->size;
    return 1;
  }
  iterator erase(const_iterator position) {
    const std::size_t at = position.at_;
    Map& map = parts_->map(at);
    auto next = map.erase(position.in_);
    parts_->segments[at].changed = true;
    --parts_->size;
    iterator out(parts_.get(), at, next);
    if (next == map.end()) out.settle_forward(at + 1);
    return out;
  }
  iterator erase(iterator position) { return erase(const_iterator(position)); }

  void clear() { parts_ = plain(); }

  // Every held chunk decoded now, `run(count, item)` calling `item(i)` for
  // each i below `count` on any threads at once (a thread pool), so that a
  // walk of every entry does not decode them one by one; answers nothing
  // new.
  template <class Run>
  void decode_held(Run&& run) const {
    const Parts* parts = parts_.get();
    run(parts->count, [parts](std::size_t i) { (void)parts->map(i); });
  }

  // Each segment in key order as the encoder writes it: one held and not
  // changed by its chunk (whose entry bytes are copied as they are, read
  // first when it was not), anything else by its decoded entries.
  struct Piece {
    const HeldChunk* held = nullptr;
    const Map* entries = nullptr;
    std::size_t size = 0;
    // The segment it is, for unkept() (below).
    std::size_t segment = 0;
  };
  std::vector<Piece> pieces() const {
    std::vector<Piece> out = pieces_unread();
    for (Piece& piece : out)
      if (piece.held == nullptr && piece.entries == nullptr) piece.held = &parts_->chunk(piece.segment);
    return out;
  }
  // pieces(), reading no chunk: a held piece whose chunk is not read yet
  // has neither `held` nor `entries`, and its bytes are had from unkept().
  std::vector<Piece> pieces_unread() const {
    std::vector<Piece> out;
    out.reserve(parts_->count);
    for (std::size_t i = 0; i < parts_->count; ++i) {
      const Segment& segment = parts_->segments[i];
      if (segment.is_held && !segment.changed) {
        if (segment.count != 0) out.push_back({segment.read.load(std::memory_order_acquire), nullptr, segment.count, i});
      } else if (const Map& map = parts_->map(i); !map.empty()) {
        out.push_back({nullptr, &map, map.size(), i});
      }
    }
    return out;
  }
  // Segment `at`'s chunk read and checked as its first use reads it, and
  // handed over instead of kept: an encoder that copies every chunk of a
  // long map once need not hold them all, and the map reads one again on
  // demand. Throws CheckpointPageUnproved when it cannot be read (above);
  // one thread or many.
  std::unique_ptr<const HeldChunk> unkept(std::size_t at) const { return parts_->read_chunk(at); }

  friend bool operator==(const HeldMap& a, const HeldMap& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }
  friend bool operator==(const HeldMap& a, const Map& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  static std::unique_ptr<Parts> plain(Map entries = {}) {
    auto parts = std::make_unique<Parts>();
    parts->count = 1;
    parts->segments = std::make_unique<Segment[]>(1);
    parts->size = entries.size();
    parts->segments[0].decoded.store(new Map(std::move(entries)), std::memory_order_relaxed);
    return parts;
  }

  template <bool kConst>
  Iterator<kConst> first() const {
    Iterator<kConst> out(parts_.get(), 0, {});
    out.settle_forward(0);
    return out;
  }
  template <bool kConst>
  Iterator<kConst> found(const K& key) const {
    const std::size_t at = parts_->route(key);
    if (const auto added = parts_->added_entry(at, key)) return {parts_.get(), at, *added};
    if (!parts_->has(at, key)) return {parts_.get(), parts_->count, {}};
    return {parts_.get(), at, parts_->map(at).find(key)};
  }
  template <bool kConst>
  Iterator<kConst> bound(const K& key, bool above) const {
    const std::size_t at = parts_->route(key);
    Map& map = parts_->map(at);
    Iterator<kConst> out(parts_.get(), at, above ? map.upper_bound(key) : map.lower_bound(key));
    if (out.in_ == map.end()) out.settle_forward(at + 1);
    return out;
  }
  iterator placed_at(std::size_t at, typename Map::iterator placed, bool inserted) {
    if (inserted) {
      ++parts_->size;
      parts_->segments[at].changed = true;
    }
    return {parts_.get(), at, placed};
  }

  std::unique_ptr<Parts> parts_;
};

}  // namespace quorl::ledger
