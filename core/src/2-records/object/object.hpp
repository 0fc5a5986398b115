// Tree and Checkpoint: the objects that record a source state.
//
// A Tree lists one directory: entries strictly ascending by raw name bytes
// (unsigned, a proper prefix first), each naming a child Blob or Tree. A
// Checkpoint names its root Tree and the Checkpoints it descends from, the
// parents strictly ascending by digest. Values exist only in their valid
// form: every way of making one (the validating factories, the decoders)
// checks the invariants first and builds nothing on failure.
//
// Canonical payloads (integers big-endian):
//   Tree:       u32 count, then per entry: u32 name length, name, u8 kind
//               code, u8 flags (1 = executable), 32-byte child digest.
//   Checkpoint: 32-byte root digest, u32 count n, n parent digests.
// Child kinds are not stored; the entry kind (or the field) fixes them. The
// decoders accept exactly what the encoders write, so every accepted payload
// encodes back to the same bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "id/id.hpp"

namespace quorl::object {

// The kind of a Tree entry; the value is its wire code.
enum class EntryKind : std::uint8_t {
  File = 1,
  Directory = 2,
  Symlink = 3,
};

inline constexpr std::uint8_t code(EntryKind kind) { return static_cast<std::uint8_t>(kind); }

// The entry kind of a wire code; InvalidTree "unknown entry kind code {}" otherwise.
Result<EntryKind> entry_kind_from_code(std::uint8_t code);
// "file", "directory" or "symlink": the kind's text in messages and JSON.
std::string_view as_str(EntryKind kind);

// The longest entry name, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;

// Checks one entry name: 1 to 255 bytes, not "." or "..", no NUL or '/'.
// Any other bytes are allowed; names need not be UTF-8.
Result<void> validate_name(std::string_view name);

// One directory entry. Invariants: the name passes validate_name; only a
// file is executable; a directory's child is a Tree, any other entry's child a
// Blob.
class TreeEntry {
 public:
  // Checks the name, then the executable flag, then the child's kind.
  static Result<TreeEntry> make(std::string name, EntryKind kind, bool executable, id::ObjectId object);

  const std::string& name() const { return name_; }
  EntryKind kind() const { return kind_; }
  bool executable() const { return executable_; }
  const id::ObjectId& object() const { return object_; }

  friend bool operator==(const TreeEntry&, const TreeEntry&) = default;

 private:
  friend class Tree;
  TreeEntry(std::string name, EntryKind kind, bool executable, id::ObjectId object)
      : name_(std::move(name)), kind_(kind), executable_(executable), object_(object) {}

  std::string name_;
  EntryKind kind_;
  bool executable_;
  id::ObjectId object_;
};

// Applies the name rules to every entry in order (the first failure wins),
// then requires each name to be strictly below the next.
Result<void> validate_sorted_entries(std::span<const TreeEntry> entries);

class Tree {
 public:
  // Sorts `entries` stably by raw name bytes, then validates them; two
  // entries with one name fail.
  static Result<Tree> make(std::vector<TreeEntry> entries);
  // The strict inverse of encode_canonical: UnsupportedObjectFormat for
  // truncated or trailing bytes, InvalidTree for invalid content.
  static Result<Tree> decode_canonical(std::string_view payload);

  const std::vector<TreeEntry>& entries() const { return entries_; }
  std::string encode_canonical() const;
  // The identity of the canonical payload.
  id::ObjectId id() const;

 private:
  explicit Tree(std::vector<TreeEntry> entries) : entries_(std::move(entries)) {}

  std::vector<TreeEntry> entries_;
};

class Checkpoint {
 public:
  // Checks the root's kind, then each parent's kind in the given order, then
  // sorts the parents stably by digest and refuses a repeated one.
  static Result<Checkpoint> make(id::ObjectId root, std::vector<id::ObjectId> parents);
  // The strict inverse of encode_canonical: UnsupportedObjectFormat for a
  // truncated payload, InvalidCheckpoint for a wrong length or unsorted parents.
  static Result<Checkpoint> decode_canonical(std::string_view payload);

  const id::ObjectId& root() const { return root_; }
  const std::vector<id::ObjectId>& parents() const { return parents_; }
  std::string encode_canonical() const;
  // The identity of the canonical payload.
  id::ObjectId id() const;

 private:
  Checkpoint(id::ObjectId root, std::vector<id::ObjectId> parents)
      : root_(root), parents_(std::move(parents)) {}

  id::ObjectId root_;
  std::vector<id::ObjectId> parents_;
};

}  // namespace quorl::object
