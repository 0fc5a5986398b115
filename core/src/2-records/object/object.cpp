/*
 * Builds, checks, encodes and decodes Trees and Checkpoints, whose identities are computed from
 * their canonical bytes. Both make() functions sort their input, while the decoders refuse input
 * that is not already in order, so that equal content has a single encoding. Child and parent
 * references are stored as bare digests; their object kinds are restored from the entry kind or
 * from their position.
 */
#include "object/object.hpp"

#include <algorithm>

#include "base/canonical.hpp"
#include "base/encoding.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"

namespace quorl::object {
namespace {

using id::ObjectId;
using id::ObjectKind;

// Both decoders report truncation and trailing bytes as the bare reason.
constexpr canonical::Dialect kDialect{canonical::Dialect::Variant::UnsupportedObjectFormat, "{}"};

// The fixed part of an encoded entry: name length, kind, flags, child digest.
constexpr std::uint64_t kEntryFixedBytes = 4 + 1 + 1 + 32;
// Root digest and parent count.
constexpr std::uint64_t kCheckpointFixedBytes = 32 + 4;

constexpr std::uint8_t kFlagExecutable = 0x01;

// Faults in content are reported through these two helpers, whereas truncation and trailing bytes
// found by the reader come as UnsupportedObjectFormat.
error::Error tree_error(std::string reason) { return error::Error::invalid_tree(std::move(reason)); }
error::Error checkpoint_error(std::string reason) {
  return error::Error::invalid_checkpoint(std::move(reason));
}

// Takes a 64-bit length so that it serves both a real name and a length merely declared in a
// payload.
error::Error name_too_long(std::uint64_t length) {
  return tree_error(format("entry name is {} bytes; maximum is {}", length, kMaxNameBytes));
}

error::Error executable_not_file(EntryKind kind) {
  return tree_error(format("{} entry cannot carry the executable flag", as_str(kind)));
}

// The object kind a child of `kind` must have.
ObjectKind child_kind(EntryKind kind) {
  // Files and symlinks both refer to Blobs. The encoding relies on this mapping, because it stores
  // no object kind for the child.
  return kind == EntryKind::Directory ? ObjectKind::Tree : ObjectKind::Blob;
}

}  // namespace

Result<EntryKind> entry_kind_from_code(std::uint8_t c) {
  // A range test suffices only while the codes from File to Symlink have no gap; a new kind must
  // extend the range and the switch in as_str().
  if (c < code(EntryKind::File) || c > code(EntryKind::Symlink))
    return fail(tree_error(format("unknown entry kind code {}", c)));
  return static_cast<EntryKind>(c);
}

std::string_view as_str(EntryKind kind) {
  switch (kind) {
    case EntryKind::File:
      return "file";
    case EntryKind::Directory:
      return "directory";
    case EntryKind::Symlink:
      return "symlink";
  }
  // Reached only by a value that is none of the enumerators.
  return "";
}

Result<void> validate_name(std::string_view name) {
  if (name.empty()) return fail(tree_error("entry name is empty"));
  if (name.size() > kMaxNameBytes) return fail(name_too_long(name.size()));
  if (name == "." || name == "..") return fail(tree_error("entry name cannot be `.` or `..`"));
  // The explicit length 2 is needed because the set begins with NUL; built from the bare literal,
  // the view would be empty and the search would find nothing.
  if (name.find_first_of(std::string_view("\0/", 2)) != std::string_view::npos)
    return fail(tree_error("entry name contains NUL or `/`"));
  return ok();
}

Result<TreeEntry> TreeEntry::make(std::string name, EntryKind kind, bool executable, ObjectId object) {
  QUORL_CHECK(validate_name(name));
  if (executable && kind != EntryKind::File) return fail(executable_not_file(kind));
  // The reference must agree with the entry kind, or decoding, which derives the one from the
  // other, would give back a different entry.
  const ObjectKind expected = child_kind(kind);
  if (object.kind != expected) {
    return fail(tree_error(format("{} entry references {}, expected {}", as_str(kind),
                                  id::as_str(object.kind), id::as_str(expected))));
  }
  return TreeEntry(std::move(name), kind, executable, object);
}

// Checks all names before any order, so a bad name is reported even when the entries are also
// unsorted. Zero or one entry is always in order.
Result<void> validate_sorted_entries(std::span<const TreeEntry> entries) {
  for (const TreeEntry& entry : entries) QUORL_CHECK(validate_name(entry.name()));
  for (std::size_t i = 1; i < entries.size(); ++i) {
    // The comparison is strict, so two entries of the same name fail here too. Bytes compare
    // unsigned: "B" (0x42) comes before "a" (0x61).
    if (!(entries[i - 1].name() < entries[i].name()))
      return fail(tree_error("entries are not strictly sorted by raw name bytes"));
  }
  return ok();
}

// ---- Tree ----

Result<Tree> Tree::make(std::vector<TreeEntry> entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TreeEntry& a, const TreeEntry& b) { return a.name() < b.name(); });
  // After the sort, only a bad or repeated name can still fail; a repeated name is refused with
  // the sorting message, not merged.
  QUORL_CHECK(validate_sorted_entries(entries));
  return Tree(std::move(entries));
}

std::string Tree::encode_canonical() const {
  // Starts at 4 for the entry count. One entry named "a" adds 38 + 1, giving 43 bytes.
  std::size_t size = 4;
  for (const TreeEntry& entry : entries_) size += kEntryFixedBytes + entry.name().size();
  canonical::Writer w;
  w.reserve(size);
  w.u32(static_cast<std::uint32_t>(entries_.size()));
  for (const TreeEntry& entry : entries_) {
    w.bytes(entry.name());
    w.u8(code(entry.kind()));
    w.u8(entry.executable() ? kFlagExecutable : 0);
    w.raw(entry.object().digest);
  }
  return std::move(w).take();
}

Result<Tree> Tree::decode_canonical(std::string_view payload) {
  canonical::Reader r(payload, kDialect);
  // Two entries need at least 4 + 2 * 38 = 80 bytes. The product below is taken in 64 bits, so no
  // 32-bit count can wrap it.
  const std::uint32_t count = QUORL_TRY(r.read_u32("Tree entry count"));
  // Every entry takes at least its fixed bytes, so this bounds the count by
  // the payload before anything is reserved or read.
  if (4 + kEntryFixedBytes * count > payload.size())
    return fail(tree_error("entry count cannot fit in the payload"));

  std::vector<TreeEntry> entries;
  entries.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t length = QUORL_TRY(r.read_u32("Tree entry name length"));
    // Judged before the name is read, so an excessive declared length is reported as such even if
    // the payload ends early.
    if (length > kMaxNameBytes) return fail(name_too_long(length));
    const std::string_view name = QUORL_TRY(r.read_exact(length, "Tree entry name"));
    QUORL_CHECK(validate_name(name));
    const std::uint8_t kind_code = QUORL_TRY(r.read_u8("Tree entry kind"));
    const EntryKind kind = QUORL_TRY(entry_kind_from_code(kind_code));
    const std::uint8_t flags = QUORL_TRY(r.read_u8("Tree entry flags"));
    // Only the lowest bit is defined, so every value above 1 has an unknown bit. The message shows
    // the whole byte: flags 3 gives "0x03".
    if (flags > kFlagExecutable) {
      const char byte = static_cast<char>(flags);
      return fail(tree_error(
          format("unknown Tree entry flag bits 0x{}", encoding::hex_lower(std::string_view(&byte, 1)))));
    }
    const bool executable = flags == kFlagExecutable;
    if (executable && kind != EntryKind::File) return fail(executable_not_file(kind));
    const id::Digest digest = QUORL_TRY(r.read_digest("Tree child digest"));
    // Uses the constructor directly, since the checks of TreeEntry::make() are already done: name
    // and flag were tested above, and the child's kind is derived from the entry kind and so
    // cannot disagree.
    entries.push_back(TreeEntry(std::string(name), kind, executable, ObjectId{child_kind(kind), digest}));
  }
  QUORL_CHECK(r.finish("Tree"));
  // Order is tested rather than repaired: sorting here would accept bytes that encode_canonical()
  // would not write again.
  QUORL_CHECK(validate_sorted_entries(entries));
  return Tree(std::move(entries));
}

ObjectId Tree::id() const { return ObjectId::for_payload(ObjectKind::Tree, encode_canonical()); }

// ---- Checkpoint ----

Result<Checkpoint> Checkpoint::make(ObjectId root, std::vector<ObjectId> parents) {
  if (root.kind != ObjectKind::Tree)
    return fail(checkpoint_error(format("root references {}, expected tree", id::as_str(root.kind))));
  // With every parent known to be a Checkpoint, the digest alone can order them below. An empty
  // list passes and gives a Checkpoint without parents.
  for (const ObjectId& parent : parents) {
    if (parent.kind != ObjectKind::Checkpoint)
      return fail(checkpoint_error(format("parent {} is not a Checkpoint", parent)));
  }
  std::stable_sort(parents.begin(), parents.end(),
                   [](const ObjectId& a, const ObjectId& b) { return a.digest < b.digest; });
  // Sorting has put equal parents side by side, so comparing neighbours finds every duplicate.
  // They are refused, not dropped.
  if (std::adjacent_find(parents.begin(), parents.end()) != parents.end())
    return fail(checkpoint_error("duplicate parent Checkpoint"));
  return Checkpoint(root, std::move(parents));
}

std::string Checkpoint::encode_canonical() const {
  canonical::Writer w;
  w.reserve(kCheckpointFixedBytes + 32 * parents_.size());
  w.raw(root_.digest);
  w.u32(static_cast<std::uint32_t>(parents_.size()));
  for (const ObjectId& parent : parents_) w.raw(parent.digest);
  return std::move(w).take();
}

Result<Checkpoint> Checkpoint::decode_canonical(std::string_view payload) {
  canonical::Reader r(payload, kDialect);
  const id::Digest root = QUORL_TRY(r.read_digest("Checkpoint root Tree digest"));
  const std::uint32_t count = QUORL_TRY(r.read_u32("Checkpoint parent count"));
  // The length is fixed by the count, so it is checked whole before any
  // parent is read or reserved.
  const std::uint64_t required = kCheckpointFixedBytes + std::uint64_t{32} * count;
  // Equality catches both missing and surplus bytes, which is why no finish() call follows. Two
  // parents require 36 + 64 = 100 bytes.
  if (required != payload.size()) {
    return fail(checkpoint_error(
        format("parent count requires {} payload bytes, found {}", required, payload.size())));
  }
  std::vector<ObjectId> parents;
  parents.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const id::Digest digest = QUORL_TRY(r.read_digest("Checkpoint parent digest"));
    // Strict ascent also rules out duplicates, so the result meets the same conditions as one from
    // make(). The first parent has nothing to be compared with.
    if (!parents.empty() && !(parents.back().digest < digest))
      return fail(checkpoint_error("parents are not strictly sorted by digest"));
    parents.push_back(ObjectId{ObjectKind::Checkpoint, digest});
  }
  return Checkpoint(ObjectId{ObjectKind::Tree, root}, std::move(parents));
}

ObjectId Checkpoint::id() const { return ObjectId::for_payload(ObjectKind::Checkpoint, encode_canonical()); }

}  // namespace quorl::object
