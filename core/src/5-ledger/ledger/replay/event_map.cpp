#include "ledger/replay/event_map.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "base/thread_pool.hpp"
#include "base/unfilled_string.hpp"

namespace quorl::ledger {

namespace {

std::atomic<bool> g_held_events_ignored{false};

// The Event of a held Event's bytes. They were proved to be what the
// writer encoded from an Event: answering from anything else would be a
// wrong answer, so the process stops when they do not decode.
history::Event decoded_or_stop(std::string_view bytes) {
  auto event = history::Event::decode_canonical(bytes);
  if (!event) {
    std::fprintf(stderr, "quorl: a held Event no longer decodes: %s\n", event.error().message().c_str());
    std::abort();
  }
  return std::move(*event);
}

}  // namespace

void EventMap::set_held_ignored(bool ignored) { g_held_events_ignored.store(ignored, std::memory_order_relaxed); }
bool EventMap::held_ignored() { return g_held_events_ignored.load(std::memory_order_relaxed); }

// ---- iterator ----

bool EventMap::const_iterator::on_held() const {
  if (held_ >= map_->held_count()) return false;
  return added_ == map_->added_.end() || map_->held_id(held_) < added_->first;
}

EventMap::const_iterator::reference EventMap::const_iterator::operator*() const {
  return on_held() ? map_->held_entry(held_) : *added_;
}

const id::ObjectId& EventMap::const_iterator::key() const {
  return on_held() ? map_->held_id(held_) : added_->first;
}

EventMap::const_iterator& EventMap::const_iterator::operator++() {
  if (on_held())
    ++held_;
  else
    ++added_;
  return *this;
}

EventMap::const_iterator& EventMap::const_iterator::operator--() {
  // The entry before is the larger of the held and the added one before.
  const bool held_before = held_ > 0;
  const bool added_before = added_ != map_->added_.begin();
  if (held_before && (!added_before || std::prev(added_)->first < map_->held_id(held_ - 1)))
    --held_;
  else
    --added_;
  return *this;
}

// ---- the map ----

EventMap::EventMap(const EventMap& other) {
  for (const value_type& entry : other) added_.emplace_hint(added_.end(), entry);
}

EventMap& EventMap::operator=(const EventMap& other) {
  if (this != &other) *this = EventMap(other);
  return *this;
}

EventMap::~EventMap() = default;

void EventMap::make_pages(Held& held) {
  const std::size_t pages = (held.count + kPage - 1) / kPage;
  held.pages = std::make_unique<std::atomic<Page*>[]>(pages);
  for (std::size_t i = 0; i < pages; ++i) held.pages[i].store(nullptr, std::memory_order_relaxed);
}

template <class Entry, class Place>
std::unique_ptr<EventMap::Held> EventMap::held_of(const std::vector<Entry>& ascending, Place place) {
  if (ascending.empty()) return nullptr;
  auto held = std::make_unique<Held>();
  held->slots = std::make_unique<Slot[]>(ascending.size());
  held->count = ascending.size();
  make_pages(*held);
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    held->slots[i].id = ascending[i].id;
    place(held->slots[i], ascending[i]);
  }
  return held;
}

EventMap EventMap::of_held(std::vector<HeldEvent> ascending, std::vector<std::unique_ptr<char[]>> buffers) {
  EventMap out;
  out.held_ = held_of(ascending, [](Slot& slot, const HeldEvent& event) {
    slot.bytes = event.bytes.data();
    slot.length = static_cast<std::uint32_t>(event.bytes.size());
  });
  if (out.held_) out.held_->buffers = std::move(buffers);
  return out;
}

EventMap EventMap::of_placed(std::vector<PlacedEvent> ascending, std::shared_ptr<const HeldBytes> bytes) {
  EventMap out;
  out.held_ = held_of(ascending, [](Slot& slot, const PlacedEvent& event) {
    slot.offset = event.offset;
    slot.length = event.length;
  });
  if (out.held_) out.held_->source = std::move(bytes);
  return out;
}

EventMap EventMap::of_listed(std::shared_ptr<const ListedEvents> listed, std::shared_ptr<const HeldBytes> bytes) {
  EventMap out;
  if (listed == nullptr || listed->size() == 0) return out;
  out.held_ = std::make_unique<Held>();
  out.held_->count = listed->size();
  out.held_->listed = std::move(listed);
  out.held_->source = std::move(bytes);
  make_pages(*out.held_);
  return out;
}

std::pair<std::size_t, bool> EventMap::held_position(const id::ObjectId& key) const {
  if (!held_) return {0, false};
  if (held_->listed) return held_->listed->lower_bound(key);
  const Slot* first = held_->slots.get();
  const Slot* last = first + held_->count;
  const Slot* at = std::lower_bound(first, last, key, [](const Slot& slot, const id::ObjectId& k) { return slot.id < k; });
  return {static_cast<std::size_t>(at - first), at != last && at->id == key};
}

history::Event EventMap::decode_rank(std::size_t at) const {
  // Bytes left where they lie are read now; a page that fails throws.
  std::string read;
  std::string_view bytes;
  if (held_->listed) {
    const ListedEvents& listed = *held_->listed;
    const ListedEvents::Span span = listed.span(listed.position_of_rank(at));
    read = held_->source->read(listed.base + span.offset, span.length);
    bytes = read;
  } else if (const Slot& slot = held_->slots[at]; slot.bytes != nullptr) {
    bytes = std::string_view(slot.bytes, slot.length);
  } else {
    if (held_->source != nullptr) read = held_->source->read(slot.offset, slot.length);
    bytes = read;
  }
  return decoded_or_stop(bytes);
}

const EventMap::value_type* EventMap::decoded_at(std::size_t at) const {
  const Page* page = held_->pages[at / kPage].load(std::memory_order_acquire);
  return page == nullptr ? nullptr : page->entries[at % kPage].load(std::memory_order_acquire);
}

void EventMap::set_decoded(std::size_t at, const value_type* entry) const {
  std::atomic<Page*>& slot = held_->pages[at / kPage];
  Page* page = slot.load(std::memory_order_relaxed);
  if (page == nullptr) {
    auto made = std::make_unique<Page>();
    for (std::atomic<const value_type*>& one : made->entries) one.store(nullptr, std::memory_order_relaxed);
    page = made.get();
    held_->owned_pages.push_back(std::move(made));
    slot.store(page, std::memory_order_release);
  }
  page->entries[at % kPage].store(entry, std::memory_order_release);
}

const EventMap::value_type& EventMap::held_entry(std::size_t at) const {
  if (const value_type* done = decoded_at(at)) return *done;
  history::Event event = decode_rank(at);
  std::lock_guard lock(held_->mutex);
  if (const value_type* done = decoded_at(at)) return *done;
  const value_type& placed = *held_->decoded.emplace(held_id(at), std::move(event)).first;
  set_decoded(at, &placed);
  return placed;
}

void EventMap::decode_held() const {
  if (!held_) return;
  const std::size_t count = held_->count;
  constexpr std::size_t kPerItem = 256;
  const std::size_t items = (count + kPerItem - 1) / kPerItem;
  // A listing's Events are taken by position, in the order their bytes lie;
  // any other's by rank. The i-th node made is the rank rank_of(i)'s.
  const ListedEvents* listed = held_->source != nullptr ? held_->listed.get() : nullptr;
  const auto rank_of = [&](std::size_t i) -> std::size_t { return listed ? listed->rank_at(i) : i; };
  // Each Event in a node of its own, made on the pool; a rank decoded
  // meanwhile keeps its entry, and the node made for it is dropped.
  std::vector<std::vector<node_type>> made(items);
  const auto make = [&](std::size_t item, std::size_t rank, const auto& decode) {
    if (decoded_at(rank) != nullptr) {
      made[item].emplace_back();
      return;
    }
    Map one;
    one.emplace(held_id(rank), decode());
    made[item].push_back(one.extract(one.begin()));
  };
  thread_pool::run(items, [&](std::size_t item) {
    const std::size_t end = std::min(count, (item + 1) * kPerItem);
    made[item].reserve(end - item * kPerItem);
    if (listed) {
      read_listed(item * kPerItem, end, [&](std::size_t position, std::string_view bytes) {
        make(item, listed->rank_at(position), [&] { return decoded_or_stop(bytes); });
      });
      return;
    }
    for (std::size_t i = item * kPerItem; i < end; ++i) make(item, i, [&] { return decode_rank(i); });
  });
  std::lock_guard lock(held_->mutex);
  for (std::size_t i = 0; i < count; ++i) {
    node_type& node = made[i / kPerItem][i % kPerItem];
    const std::size_t rank = rank_of(i);
    if (node.empty() || decoded_at(rank) != nullptr) continue;
    const auto placed = held_->decoded.insert(held_->decoded.end(), std::move(node));
    set_decoded(rank, &*placed);
  }
}

void EventMap::read_listed(std::size_t from, std::size_t to,
                           const std::function<void(std::size_t, std::string_view)>& each) const {
  if (from >= to) return;
  const ListedEvents& listed = *held_->listed;
  const ListedEvents::Span first = listed.span(from);
  const ListedEvents::Span last = listed.span(to - 1);
  const std::uint64_t begin = first.offset;
  const std::uint64_t end = std::uint64_t{last.offset} + last.length;
  bool contiguous = end >= begin;
  for (std::size_t p = from; contiguous && p < to; ++p)
    contiguous = listed.span(p).offset >= begin && std::uint64_t{listed.span(p).offset} + listed.span(p).length <= end;
  std::string run;
  if (contiguous) {
    run = base::unfilled_string(static_cast<std::size_t>(end - begin));
    held_->source->read_into(listed.base + begin, run.size(), run.data());
  }
  for (std::size_t p = from; p < to; ++p) {
    const ListedEvents::Span span = listed.span(p);
    if (contiguous) {
      each(p, std::string_view(run).substr(span.offset - begin, span.length));
    } else {
      const std::string read = held_->source->read(listed.base + span.offset, span.length);
      each(p, read);
    }
  }
}

std::size_t EventMap::canonical_length(const_iterator at) const {
  if (at.on_held() && held_->listed) {
    const ListedEvents& listed = *held_->listed;
    return listed.span(listed.position_of_rank(at.held_)).length;
  }
  return at->second.encode_canonical().size();
}

void EventMap::visit_each(const std::function<void(std::size_t, const value_type&)>& visit) const {
  const std::size_t held_items = (held_count() + kVisitedPerItem - 1) / kVisitedPerItem;
  std::vector<const value_type*> added;
  added.reserve(added_.size());
  for (const value_type& entry : added_) added.push_back(&entry);
  thread_pool::run(items(), [&](std::size_t item) {
    if (item >= held_items) {
      const std::size_t from = (item - held_items) * kVisitedPerItem;
      for (std::size_t i = from; i < std::min(added.size(), from + kVisitedPerItem); ++i) visit(item, *added[i]);
      return;
    }
    const std::size_t from = item * kVisitedPerItem;
    const std::size_t to = std::min(held_count(), from + kVisitedPerItem);
    if (!held_->listed || held_->source == nullptr) {
      for (std::size_t rank = from; rank < to; ++rank) visit(item, held_entry(rank));
      return;
    }
    // Positions in the causal order, whose bytes lie one after another:
    // read as one run, each Event decoded from it.
    const ListedEvents& listed = *held_->listed;
    read_listed(from, to, [&](std::size_t p, std::string_view bytes) {
      const value_type entry(listed.id_at(p), decoded_or_stop(bytes));
      visit(item, entry);
    });
  });
}

EventMap::const_iterator EventMap::wrap(Map::const_iterator added) const {
  if (!held_) return {this, 0, added};
  const std::size_t held = added == added_.end() ? held_count() : held_position(added->first).first;
  return {this, held, added};
}

EventMap::const_iterator EventMap::find(const id::ObjectId& key) const {
  if (!held_) return {this, 0, added_.find(key)};
  const auto [at, held] = held_position(key);
  if (held) return {this, at, added_.lower_bound(key)};
  const auto added = added_.find(key);
  return added == added_.end() ? end() : const_iterator(this, at, added);
}

EventMap::const_iterator EventMap::lower_bound(const id::ObjectId& key) const {
  return {this, held_position(key).first, added_.lower_bound(key)};
}

EventMap::const_iterator EventMap::upper_bound(const id::ObjectId& key) const {
  const auto [at, held] = held_position(key);
  return {this, held ? at + 1 : at, added_.upper_bound(key)};
}

const history::Event& EventMap::at(const id::ObjectId& key) const {
  const const_iterator found = find(key);
  if (found == end()) throw std::out_of_range("EventMap::at");
  return found->second;
}

EventMap::iterator EventMap::insert(const_iterator hint, const value_type& entry) {
  if (!held_) return wrap(added_.insert(hint.added_, entry));
  return insert(entry).first;
}

EventMap::iterator EventMap::insert(const_iterator hint, value_type&& entry) {
  if (!held_) return wrap(added_.insert(hint.added_, std::move(entry)));
  return insert(std::move(entry)).first;
}

EventMap::insert_return_type EventMap::insert(node_type&& node) {
  if (node.empty()) return {end(), false, {}};
  if (auto [at, held] = held_position(node.key()); held)
    return {const_iterator(this, at, added_.lower_bound(node.key())), false, std::move(node)};
  auto placed = added_.insert(std::move(node));
  return {wrap(placed.position), placed.inserted, std::move(placed.node)};
}

EventMap::iterator EventMap::insert(const_iterator hint, node_type&& node) {
  if (!held_) return wrap(added_.insert(hint.added_, std::move(node)));
  if (node.empty()) return end();
  return insert(std::move(node)).position;
}

void EventMap::decode_all() {
  if (!held_) return;
  decode_held();
  added_.merge(held_->decoded);
  held_.reset();
}

std::size_t EventMap::erase(const id::ObjectId& key) {
  decode_all();
  return added_.erase(key);
}

EventMap::iterator EventMap::erase(const_iterator at) {
  if (held_) {
    const id::ObjectId key = at.key();
    decode_all();
    return wrap(added_.erase(added_.find(key)));
  }
  return wrap(added_.erase(at.added_));
}

EventMap::node_type EventMap::extract(const id::ObjectId& key) {
  decode_all();
  return added_.extract(key);
}

EventMap::node_type EventMap::extract(const_iterator at) {
  if (held_) {
    const id::ObjectId key = at.key();
    decode_all();
    return added_.extract(key);
  }
  return added_.extract(at.added_);
}

std::pair<EventMap::iterator, bool> EventMap::insert_or_assign(const id::ObjectId& key, history::Event event) {
  decode_all();
  auto [placed, inserted] = added_.insert_or_assign(key, std::move(event));
  return {wrap(placed), inserted};
}

void EventMap::clear() {
  held_.reset();
  added_.clear();
}

bool operator==(const EventMap& a, const EventMap& b) {
  if (a.size() != b.size()) return false;
  return std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace quorl::ledger
