// ledger::EventMap: the Events of a snapshot by ID, in ascending ID order,
// with the part of std::map's interface the ledger uses.
//
// A keyed write at a long history asks a few Events by ID (its parents, the
// Events its rules look back at) and walks none; yet a snapshot decoded from
// the replay checkpoint would otherwise decode every Event it lists into a
// tree node of its own, which costs more than the rest of the load. So such
// a snapshot keeps the Events as their canonical bytes and decodes one when
// it is first asked for.
//
// The map is two parts:
//   - held: Events handed over once, each its ID and its canonical bytes,
//     in ascending ID order, the bytes in buffers the map owns or left where
//     they lie (HeldBytes, read on first decode, held_bytes.hpp). A
//     checkpoint's Events are handed over as its listing (listed_events.hpp)
//     with nothing made per Event: a lookup is a binary search of the
//     listing's ascending IDs. A held Event is decoded the first time an
//     iterator to it is dereferenced (a lookup, a walk), into a tree node of
//     a table of decoded Events; its rank then points at that node for
//     good, through a page of pointers made when the first Event of its
//     page is decoded. Any number of threads
//     may look up and walk at once: the first decoder of an Event wins, a
//     lock guards the table, and a decoded entry is reached without it.
//     The key of a held Event is read without decoding it (key()).
//   - added: the Events inserted since, a std::map. An insert of an ID the
//     held part has finds that Event and changes nothing, as std::map's.
// Iteration merges the two in ID order. What takes Events out or replaces
// one (erase, extract, insert_or_assign) first decodes every held Event
// and moves the decoded nodes into the added map, whose nodes keep their
// addresses: an entry pointer handed out before stays valid, as in a
// std::map until its entry is erased.
//
// Trust: held bytes come only from a body whose digest the load proves
// before it uses anything decoded from it (bytes left where they lie: each
// page proved as it is read), a digest only a writer that encoded each
// Event from a decoded one under its own ID could have made; the snapshot
// is dropped with its map when that proof fails, and a page that fails
// after the load throws CheckpointPageUnproved out of the lookup. So decoding a
// held Event later meets bytes encode_canonical wrote and cannot fail; were
// it to (a broken build, memory damage), the process stops rather than
// answer from a wrong Event. Nothing of it is stored: the written load
// (fsck, `index rebuild`, QUORL_TEST_IGNORE_REPLAY_CHECKPOINT,
// QUORL_TEST_IGNORE_BODY_PROOF) decodes every Event as before, and
// QUORL_TEST_IGNORE_HELD_EVENTS (set_held_ignored) makes the checkpoint's
// decoder decode every Event at load too, so that a test compares the
// answers with and without the held bytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "history/event.hpp"
#include "ledger/replay/held_bytes.hpp"
#include "ledger/replay/listed_events.hpp"
#include "id/id.hpp"

namespace quorl::ledger {

class EventMap {
  using Map = std::map<id::ObjectId, history::Event>;

 public:
  using key_type = id::ObjectId;
  using mapped_type = history::Event;
  using value_type = Map::value_type;
  using size_type = std::size_t;
  using node_type = Map::node_type;

  class const_iterator {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = EventMap::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type*;
    using reference = const value_type&;

    const_iterator() = default;
    // The entry, its Event decoded first if it is held.
    reference operator*() const;
    pointer operator->() const { return &**this; }
    // The entry's ID, without decoding its Event.
    const id::ObjectId& key() const;
    const_iterator& operator++();
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    const_iterator& operator--();
    const_iterator operator--(int) {
      const_iterator before = *this;
      --*this;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.held_ == b.held_ && a.added_ == b.added_;
    }

   private:
    friend class EventMap;
    const_iterator(const EventMap* map, std::size_t held, Map::const_iterator added)
        : map_(map), held_(held), added_(added) {}
    // Whether the entry is the held one at held_ (else the added one).
    bool on_held() const;

    const EventMap* map_ = nullptr;
    // The next held and the next added entry; the entry is the smaller.
    std::size_t held_ = 0;
    Map::const_iterator added_;
  };
  using iterator = const_iterator;
  using reverse_iterator = std::reverse_iterator<const_iterator>;
  using const_reverse_iterator = reverse_iterator;

  struct insert_return_type {
    iterator position;
    bool inserted = false;
    node_type node;
  };

  // One Event handed over as its canonical bytes, which lie in a buffer
  // handed over with it.
  struct HeldEvent {
    id::ObjectId id;
    std::string_view bytes;
  };

  EventMap() = default;
  EventMap(std::initializer_list<value_type> entries) : added_(entries) {}
  EventMap(EventMap&&) noexcept = default;
  EventMap& operator=(EventMap&&) noexcept = default;
  // A copy holds every Event decoded.
  EventMap(const EventMap& other);
  EventMap& operator=(const EventMap& other);
  ~EventMap();

  // A map of exactly `ascending` (strictly ascending by ID), held as they
  // are, keeping `buffers`, in which every Event's bytes lie.
  static EventMap of_held(std::vector<HeldEvent> ascending, std::vector<std::unique_ptr<char[]>> buffers);
  // One Event handed over as the place of its canonical bytes in `bytes`.
  struct PlacedEvent {
    id::ObjectId id;
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
  };
  // A map of exactly `ascending` (strictly ascending by ID), each Event's
  // bytes read from `bytes` when it is first decoded.
  static EventMap of_placed(std::vector<PlacedEvent> ascending, std::shared_ptr<const HeldBytes> bytes);
  // A map of exactly the Events `listed` lists, each one's bytes read from
  // `bytes` (at the listing's base plus its span) when it is first decoded.
  static EventMap of_listed(std::shared_ptr<const ListedEvents> listed, std::shared_ptr<const HeldBytes> bytes);

  // Whether a load hands Events over held (QUORL_TEST_IGNORE_HELD_EVENTS
  // makes it decode every one instead).
  static void set_held_ignored(bool ignored);
  static bool held_ignored();

  std::size_t size() const { return held_count() + added_.size(); }
  bool empty() const { return size() == 0; }
  // The held Events not yet decoded are none of a map with nothing held.
  std::size_t held_count() const { return held_ ? held_->count : 0; }

  const_iterator begin() const { return {this, 0, added_.begin()}; }
  const_iterator end() const { return {this, held_count(), added_.end()}; }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  reverse_iterator rbegin() const { return reverse_iterator(end()); }
  reverse_iterator rend() const { return reverse_iterator(begin()); }

  const_iterator find(const id::ObjectId& key) const;
  const_iterator lower_bound(const id::ObjectId& key) const;
  const_iterator upper_bound(const id::ObjectId& key) const;
  bool contains(const id::ObjectId& key) const { return held_position(key).second || added_.contains(key); }
  std::size_t count(const id::ObjectId& key) const { return contains(key) ? 1 : 0; }
  // The Event of `key`; std::out_of_range when there is none.
  const history::Event& at(const id::ObjectId& key) const;

  template <class K, class... Args>
  std::pair<iterator, bool> emplace(K&& key, Args&&... args) {
    if (auto [at, held] = held_position(key); held) return {const_iterator(this, at, added_.lower_bound(key)), false};
    auto [placed, inserted] = added_.emplace(std::forward<K>(key), std::forward<Args>(args)...);
    return {wrap(placed), inserted};
  }
  template <class K, class... Args>
  std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
    if (auto [at, held] = held_position(key); held) return {const_iterator(this, at, added_.lower_bound(key)), false};
    auto [placed, inserted] = added_.try_emplace(std::forward<K>(key), std::forward<Args>(args)...);
    return {wrap(placed), inserted};
  }
  template <class... Args>
  iterator emplace_hint(const_iterator hint, Args&&... args) {
    if (!held_) return wrap(added_.emplace_hint(hint.added_, std::forward<Args>(args)...));
    value_type entry(std::forward<Args>(args)...);
    return emplace(entry.first, std::move(entry.second)).first;
  }
  std::pair<iterator, bool> insert(const value_type& entry) { return emplace(entry.first, entry.second); }
  std::pair<iterator, bool> insert(value_type&& entry) { return emplace(entry.first, std::move(entry.second)); }
  iterator insert(const_iterator hint, const value_type& entry);
  iterator insert(const_iterator hint, value_type&& entry);
  insert_return_type insert(node_type&& node);
  iterator insert(const_iterator hint, node_type&& node);

  // These decode every held Event first (above).
  std::size_t erase(const id::ObjectId& key);
  iterator erase(const_iterator at);
  node_type extract(const id::ObjectId& key);
  node_type extract(const_iterator at);
  std::pair<iterator, bool> insert_or_assign(const id::ObjectId& key, history::Event event);

  void clear();

  // Every held Event decoded now, on the thread pool, so that a walk of
  // every Event does not decode them one by one; answers nothing new. A
  // listing's Events are read in the order their bytes lie, a run at a
  // time, not by ID, which would read a page of the body for each one.
  void decode_held() const;

  // The checkpoint's listing the held Events are, and where their bytes are
  // read from, when they are one (of_listed); null otherwise. A writer of a
  // new body copies those bytes as they lie instead of decoding each Event
  // to encode it again: they are the bytes encode_canonical wrote.
  const ListedEvents* held_listing() const { return held_ ? held_->listed.get() : nullptr; }
  const HeldBytes* held_source() const { return held_ ? held_->source.get() : nullptr; }
  // The length of the canonical bytes of the entry at `at` (not end()): a
  // listed held Event's from where its bytes lie, without decoding it;
  // any other's from its encoding.
  std::size_t canonical_length(const_iterator at) const;
  // Calls `visit(item, entry)` once for every entry, on the pool, any
  // number at once, `item` below items() and one thread at a time per
  // item: a listed held Event not decoded yet is decoded for the call
  // alone, from a run of bytes read at once, and not kept, so that one walk
  // over every Event leaves none decoded that was not before (a refresh
  // that lists the definitions of a million Events holds none of them).
  static constexpr std::size_t kVisitedPerItem = 1024;
  std::size_t items() const {
    return (held_count() + kVisitedPerItem - 1) / kVisitedPerItem + (added_.size() + kVisitedPerItem - 1) / kVisitedPerItem;
  }
  void visit_each(const std::function<void(std::size_t, const value_type&)>& visit) const;

  friend bool operator==(const EventMap& a, const EventMap& b);

 private:
  struct Slot {
    id::ObjectId id;
    const char* bytes = nullptr;
    // Where the bytes lie in the held source, when they are not in memory.
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
  };
  // The decoded entries of a run of ranks, once there is one.
  static constexpr std::size_t kPage = 1024;
  struct Page {
    std::atomic<const value_type*> entries[kPage];
  };
  struct Held {
    // The Events by rank: a listing, or a slot each.
    std::shared_ptr<const ListedEvents> listed;
    std::unique_ptr<Slot[]> slots;
    std::size_t count = 0;
    std::vector<std::unique_ptr<char[]>> buffers;
    std::shared_ptr<const HeldBytes> source;
    // Per page of ranks, the decoded entries (null until one is decoded).
    std::unique_ptr<std::atomic<Page*>[]> pages;
    std::vector<std::unique_ptr<Page>> owned_pages;
    // The nodes of the decoded held Events, each one's rank pointing at it.
    std::mutex mutex;
    Map decoded;
  };

  // The held part of `ascending` (strictly ascending by ID): each slot's ID
  // taken from its entry, where its bytes lie put by `place(slot, entry)`;
  // none for no entries. Defined beside its two callers.
  template <class Entry, class Place>
  static std::unique_ptr<Held> held_of(const std::vector<Entry>& ascending, Place place);

  // The position of the first held Event not below `key`, and whether it
  // is `key`'s.
  std::pair<std::size_t, bool> held_position(const id::ObjectId& key) const;
  const id::ObjectId& held_id(std::size_t at) const {
    return held_->listed ? held_->listed->ascending(at) : held_->slots[at].id;
  }
  // Calls `each(position, bytes)` for each position of the listing in
  // [from, to) in order, with that Event's canonical bytes: read as one run
  // when they lie one after another, else one by one. A listed map with a
  // source only.
  void read_listed(std::size_t from, std::size_t to,
                   const std::function<void(std::size_t, std::string_view)>& each) const;
  // The held Event at `at`, decoded on the first call.
  const value_type& held_entry(std::size_t at) const;
  // The decoded entry of rank `at`, null while there is none.
  const value_type* decoded_at(std::size_t at) const;
  // Puts `entry` as the decoded entry of rank `at`, under the lock.
  void set_decoded(std::size_t at, const value_type* entry) const;
  // The Event of the held rank `at`; the process stops when its bytes do
  // not decode (above).
  history::Event decode_rank(std::size_t at) const;
  // Pages for `count` ranks, none made yet.
  static void make_pages(Held& held);
  // The iterator of an added entry.
  const_iterator wrap(Map::const_iterator added) const;
  // Every held Event decoded and moved into `added_`; nothing held after.
  void decode_all();

  std::unique_ptr<Held> held_;
  Map added_;
};

}  // namespace quorl::ledger
