// PositionTable: the place of each ObjectId in a list kept elsewhere.
//
// Replay asks "where is this Event?" and "was this record read ahead?" once
// or more per Event, over tables of a whole history. A node-based hash map
// pays a division, a bucket and a node (three cache misses) per question;
// this table pays one slot and then the key itself, which the caller already
// holds in its list.
//
// Layout: a power-of-two array of slots, each the position of a key in the
// caller's list and 32 bits of the key's hash. A key's first slot is its
// hash masked to the table; collisions take the next slot (linear probing),
// and the array is at most half full, so a search ends at an empty slot
// soon. The stored hash lets the table grow without asking for the keys
// again, and lets a search skip most other keys without reading them.
//
// Invariants: positions are below 2^32 - 1 (the empty mark); a key is held
// at most once; the table never removes a key. The caller keeps the list
// that positions point into, and passes a reader of it (`key_at`) to every
// search and insertion: the table never holds keys itself.
//
// The hash is the digest's leading eight bytes folded with its kind, as
// std::hash<ObjectId> folds them, then folded to 32 bits. Digests are BLAKE3
// output, so their bytes are already uniform.
#pragma once

#include <concepts>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "id/id.hpp"

namespace quorl::id {

class PositionTable {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  std::size_t size() const { return size_; }

  // Room for `count` keys without growing.
  void reserve(std::size_t count) {
    std::size_t slots = 16;
    while (slots < 2 * count) slots *= 2;
    if (slots > slots_.size()) rehash(slots);
  }

  // The position of `key`, when the table holds it. `key_at(position)` is
  // the key at a held position.
  template <std::invocable<std::uint32_t> KeyAt>
  std::optional<std::uint32_t> find(const ObjectId& key, const KeyAt& key_at) const {
    if (slots_.empty()) return std::nullopt;
    const std::uint32_t hash = hash_of(key);
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.position == kNone) return std::nullopt;
      if (slot.hash == hash && key_at(slot.position) == key) return slot.position;
    }
  }

  // Holds `key` at `position` unless the table already holds `key`, and
  // returns the position held for it: `position` when it was added. Only
  // held positions are read, so the caller may list `key` after it is added.
  template <std::invocable<std::uint32_t> KeyAt>
  std::uint32_t insert(const ObjectId& key, std::uint32_t position, const KeyAt& key_at) {
    if (2 * (size_ + 1) > slots_.size()) rehash(slots_.empty() ? 16 : 2 * slots_.size());
    const std::uint32_t hash = hash_of(key);
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.position == kNone) {
        slot = Slot{position, hash};
        ++size_;
        return position;
      }
      if (slot.hash == hash && key_at(slot.position) == key) return slot.position;
    }
  }

  // The same where the list is the keys themselves, by position.
  std::optional<std::uint32_t> find(const ObjectId& key, std::span<const ObjectId> keys) const {
    return find(key, [keys](std::uint32_t p) -> const ObjectId& { return keys[p]; });
  }
  std::uint32_t insert(const ObjectId& key, std::uint32_t position, std::span<const ObjectId> keys) {
    return insert(key, position, [keys](std::uint32_t p) -> const ObjectId& { return keys[p]; });
  }

 private:
  struct Slot {
    std::uint32_t position = kNone;
    std::uint32_t hash = 0;
  };

  static std::uint32_t hash_of(const ObjectId& key) {
    std::uint64_t h;
    std::memcpy(&h, key.digest.data(), sizeof h);
    h ^= code(key.kind);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
  }

  void rehash(std::size_t slots) {
    std::vector<Slot> old(slots, Slot{});
    old.swap(slots_);
    mask_ = slots - 1;
    for (const Slot& slot : old) {
      if (slot.position == kNone) continue;
      std::size_t i = slot.hash & mask_;
      while (slots_[i].position != kNone) i = (i + 1) & mask_;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

}  // namespace quorl::id
