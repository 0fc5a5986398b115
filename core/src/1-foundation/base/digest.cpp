#include "base/digest.hpp"

#include "base/digest_streamed.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "base/canonical.hpp"
#include "base/thread_pool.hpp"

// The library's multi-input kernel and single-block compression. They are
// not in its public header, but they are what its own hasher is made of, and
// the tests compare every digest made with them against that hasher.
extern "C" {
#include <blake3_impl.h>
}

namespace quorl::digest {

namespace {

// ---- One-shot hashing of a domain and a payload ----
//
// BLAKE3 cuts a message into 1024-byte chunks, each compressed block by block
// (64 bytes), and joins the chunks' chaining values pairwise into a
// left-balanced binary tree whose root is compressed with the ROOT flag; a
// message of one chunk is its own root. The library's incremental hasher
// compresses whole chunks side by side (one chunk per SIMD lane) only once
// the chunks it is given are aligned to a power-of-two subtree. Fed a short
// domain and then a payload of a few KiB, every chunk boundary lies inside
// the payload at an odd place, so every chunk of a typical source file was
// compressed one block at a time: at 4 KiB, about a third of the speed of
// the same message given whole.
//
// `tree_hash` lays the chunks out itself: the first chunk (domain, 0x00 and
// the payload's first bytes) is copied into a buffer of its own, every later
// whole chunk is read where it lies in the payload, and all whole chunks go
// through the multi-input kernel at once; a last, partial chunk is
// compressed block by block, as the library does. The tree is then reduced a
// level at a time: neighbours are paired left to right (each pair is one
// 64-byte parent block, which the array already holds in order) and a level's
// odd last value is carried up unchanged, which builds exactly the
// left-balanced tree. The last pair is the root. The digest is the library's,
// bit for bit.
//
// Messages of one chunk have nothing to do side by side, and past
// `kMaxTreeChunks` the library's own hasher is aligned after its first
// chunks and as fast; both take the hasher.
constexpr std::size_t kMaxTreeChunks = 256;

// The kernel compresses inputs 16, 8 or 4 side by side and what is left one
// at a time, so two or three chunks left over cost two or three times what
// four side by side do. Whole chunks are handed over with the last group
// filled up to the next width with copies of the first chunk, whose values
// are thrown away.
constexpr std::size_t kKernelWidth = 16;
static_assert(kMaxTreeChunks % kKernelWidth == 0, "a filled group must stay within the arrays");
std::size_t filled_to_kernel_width(std::size_t count) {
  const std::size_t left = count % kKernelWidth;
  if (left == 0) return count;
  return count - left + (left <= 4 ? 4 : left <= 8 ? 8 : kKernelWidth);
}

void compress_partial_chunk(const std::uint8_t* bytes, std::size_t length, std::uint64_t chunk_index,
                            std::uint8_t* cv_out) {
  std::uint32_t cv[8];
  std::memcpy(cv, IV, sizeof cv);
  std::uint8_t flags = CHUNK_START;
  while (length > BLAKE3_BLOCK_LEN) {
    blake3_compress_in_place(cv, bytes, BLAKE3_BLOCK_LEN, chunk_index, flags);
    flags = 0;
    bytes += BLAKE3_BLOCK_LEN;
    length -= BLAKE3_BLOCK_LEN;
  }
  std::uint8_t last[BLAKE3_BLOCK_LEN] = {};
  std::memcpy(last, bytes, length);
  blake3_compress_in_place(cv, last, static_cast<std::uint8_t>(length), chunk_index, flags | CHUNK_END);
  store_cv_words(cv_out, cv);
}

// The digest of `domain`, 0x00 and `payload`, whose length together is more
// than one chunk and at most kMaxTreeChunks chunks; `domain` and its zero
// byte fit in the first chunk.
Digest tree_hash(std::string_view domain, std::string_view payload) {
  const std::size_t prefix = domain.size() + 1;
  const std::size_t length = prefix + payload.size();
  const std::size_t chunks = (length + BLAKE3_CHUNK_LEN - 1) / BLAKE3_CHUNK_LEN;
  const std::size_t last_length = length - (chunks - 1) * BLAKE3_CHUNK_LEN;
  const std::size_t whole = last_length == BLAKE3_CHUNK_LEN ? chunks : chunks - 1;

  alignas(64) std::uint8_t first[BLAKE3_CHUNK_LEN];
  std::memcpy(first, domain.data(), domain.size());
  first[domain.size()] = 0;
  std::memcpy(first + prefix, payload.data(), BLAKE3_CHUNK_LEN - prefix);
  const std::uint8_t* inputs[kMaxTreeChunks];
  inputs[0] = first;
  const auto* rest = reinterpret_cast<const std::uint8_t*>(payload.data()) + (BLAKE3_CHUNK_LEN - prefix);
  for (std::size_t i = 1; i < chunks; ++i) inputs[i] = rest + (i - 1) * BLAKE3_CHUNK_LEN;
  const std::uint8_t* const partial = inputs[chunks - 1];
  const std::size_t filled = filled_to_kernel_width(whole);
  for (std::size_t i = whole; i < filled; ++i) inputs[i] = first;

  // The chaining values of one level, in order; a pair of neighbours is one
  // parent block. Past the level's end: the values of the filling.
  alignas(64) std::uint8_t cvs[kMaxTreeChunks * BLAKE3_OUT_LEN];
  blake3_hash_many(inputs, filled, BLAKE3_CHUNK_LEN / BLAKE3_BLOCK_LEN, IV, 0, true, 0, CHUNK_START, CHUNK_END, cvs);
  if (whole < chunks) compress_partial_chunk(partial, last_length, chunks - 1, cvs + whole * BLAKE3_OUT_LEN);

  std::size_t count = chunks;
  alignas(64) std::uint8_t parents[kMaxTreeChunks / 2 * BLAKE3_OUT_LEN];
  while (count > 2) {
    const std::size_t pairs = count / 2;
    for (std::size_t i = 0; i < pairs; ++i) inputs[i] = cvs + i * BLAKE3_BLOCK_LEN;
    blake3_hash_many(inputs, pairs, 1, IV, 0, false, PARENT, 0, 0, parents);
    std::memcpy(cvs, parents, pairs * BLAKE3_OUT_LEN);
    if (count % 2 == 1) std::memcpy(cvs + pairs * BLAKE3_OUT_LEN, cvs + (count - 1) * BLAKE3_OUT_LEN, BLAKE3_OUT_LEN);
    count = pairs + count % 2;
  }
  std::uint32_t root[8];
  std::memcpy(root, IV, sizeof root);
  blake3_compress_in_place(root, cvs, BLAKE3_BLOCK_LEN, 0, PARENT | ROOT);
  Digest out;
  store_cv_words(out.data(), root);
  return out;
}

// ---- Large messages, a subtree per item of the thread pool ----
//
// In the left-balanced tree, every left subtree holds a power of two of
// chunks, so a message of more than one block of kBlockChunks chunks is
// made of whole blocks, each a complete subtree starting at a multiple of
// kBlockChunks, and a last block of the chunks left, itself a subtree
// whose tree is the left-balanced tree of those chunks. The blocks' values
// are joined as chunks' values are, neighbours paired left to right and an
// odd last one carried up, the last pair compressed as the root. Each block
// is fetched and hashed by one item of the pool; the digest is the
// library's, bit for bit.
constexpr std::size_t kBlockChunks = 1024;
constexpr std::size_t kBlockBytes = kBlockChunks * BLAKE3_CHUNK_LEN;
// From this many blocks on, the pool hashes them side by side; below it a
// thread starts later than the library's hasher finishes.
constexpr std::size_t kParallelBlocks = 4;

// Joins `count` chaining values in `cvs`, in order, pairwise (an odd last
// one carried up) until `left` or fewer are left; returns how many are.
std::size_t join_values(std::uint8_t* cvs, std::size_t count, std::size_t left) {
  std::vector<const std::uint8_t*> inputs(count / 2);
  std::vector<std::uint8_t> parents(count / 2 * BLAKE3_OUT_LEN);
  while (count > left) {
    const std::size_t pairs = count / 2;
    for (std::size_t i = 0; i < pairs; ++i) inputs[i] = cvs + i * BLAKE3_BLOCK_LEN;
    blake3_hash_many(inputs.data(), pairs, 1, IV, 0, false, PARENT, 0, 0, parents.data());
    std::memcpy(cvs, parents.data(), pairs * BLAKE3_OUT_LEN);
    if (count % 2 == 1) std::memcpy(cvs + pairs * BLAKE3_OUT_LEN, cvs + (count - 1) * BLAKE3_OUT_LEN, BLAKE3_OUT_LEN);
    count = pairs + count % 2;
  }
  return count;
}

// A kept digest remembers the values of runs of this many chunks (64 KiB),
// so that a change of a few pages hashes again a few runs, not whole blocks.
constexpr std::size_t kUnitChunks = 64;
constexpr std::size_t kUnitBytes = kUnitChunks * BLAKE3_CHUNK_LEN;
constexpr std::size_t kUnitsPerBlock = kBlockChunks / kUnitChunks;
static_assert(kUnitsPerBlock == kRunsPerBlock);

// The chaining value (not a root) of the subtree of the `count` chunks that
// `inputs` point at, the first numbered `first_chunk`, each whole but the
// last, which is `last_length` bytes long. With `units`, the values of its
// runs of kUnitChunks chunks (the last one shorter) are written there first:
// pairing neighbours level by level, an odd last one carried up, the
// values after six levels are exactly those runs' subtrees.
void subtree_value(const std::uint8_t* const* inputs, std::size_t count, std::size_t last_length,
                   std::uint64_t first_chunk, std::uint8_t* out, std::uint8_t* units = nullptr) {
  const std::size_t whole = last_length == BLAKE3_CHUNK_LEN ? count : count - 1;
  std::vector<std::uint8_t> cvs(count * BLAKE3_OUT_LEN);
  blake3_hash_many(inputs, whole, BLAKE3_CHUNK_LEN / BLAKE3_BLOCK_LEN, IV, first_chunk, true, 0, CHUNK_START,
                   CHUNK_END, cvs.data());
  if (whole < count)
    compress_partial_chunk(inputs[count - 1], last_length, first_chunk + count - 1, cvs.data() + whole * BLAKE3_OUT_LEN);
  std::size_t left = count;
  if (units != nullptr) {
    left = join_values(cvs.data(), count, (count + kUnitChunks - 1) / kUnitChunks);
    std::memcpy(units, cvs.data(), left * BLAKE3_OUT_LEN);
  }
  join_values(cvs.data(), left, 1);
  std::memcpy(out, cvs.data(), BLAKE3_OUT_LEN);
}

// The chaining value of the `bytes` bytes from offset `start` (a multiple
// of a run of chunks) of the message of `domain`, 0x00 and a payload (the
// message at least two blocks long and `domain` shorter than a chunk) into
// `out`, and with `units` the values of its runs of kUnitChunks chunks;
// false when its span could not be had.
bool span_value(std::string_view domain, std::uint64_t start, std::size_t bytes, const PayloadSpans& spans,
                std::uint8_t* out, std::uint8_t* units) {
  const std::size_t prefix = domain.size() + 1;
  // The span's bytes of the payload: the first span's begin after the
  // domain and its zero byte.
  const std::uint64_t offset = start == 0 ? 0 : start - prefix;
  const std::size_t wanted = start == 0 ? bytes - prefix : bytes;
  const auto buffer = std::make_unique_for_overwrite<char[]>(wanted);
  const auto* payload = reinterpret_cast<const std::uint8_t*>(spans(offset, wanted, buffer.get()));
  if (payload == nullptr) return false;
  const std::size_t count = (bytes + BLAKE3_CHUNK_LEN - 1) / BLAKE3_CHUNK_LEN;
  std::vector<const std::uint8_t*> inputs(count);
  alignas(64) std::uint8_t first[BLAKE3_CHUNK_LEN];
  if (start == 0) {
    std::memcpy(first, domain.data(), domain.size());
    first[domain.size()] = 0;
    std::memcpy(first + prefix, payload, BLAKE3_CHUNK_LEN - prefix);
    inputs[0] = first;
    for (std::size_t i = 1; i < count; ++i) inputs[i] = payload + (BLAKE3_CHUNK_LEN - prefix) + (i - 1) * BLAKE3_CHUNK_LEN;
  } else {
    for (std::size_t i = 0; i < count; ++i) inputs[i] = payload + i * BLAKE3_CHUNK_LEN;
  }
  subtree_value(inputs.data(), count, bytes - (count - 1) * BLAKE3_CHUNK_LEN, start / BLAKE3_CHUNK_LEN, out, units);
  return true;
}

// The bytes of the message of `domain` and a payload of `length` bytes
// from `start` on, at most `most`.
std::size_t span_bytes(std::string_view domain, std::uint64_t length, std::uint64_t start, std::size_t most) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(most, domain.size() + 1 + length - start));
}

// Block `b` as span_value gives it.
bool block_value(std::string_view domain, std::uint64_t length, std::size_t b, const PayloadSpans& spans,
                 std::uint8_t* out, std::uint8_t* units) {
  const std::uint64_t start = std::uint64_t{b} * kBlockBytes;
  return span_value(domain, start, span_bytes(domain, length, start, kBlockBytes), spans, out, units);
}

std::size_t unit_count(std::string_view domain, std::uint64_t length) {
  return static_cast<std::size_t>((domain.size() + 1 + length + kUnitBytes - 1) / kUnitBytes);
}

std::size_t block_count(std::string_view domain, std::uint64_t length) {
  return static_cast<std::size_t>((domain.size() + 1 + length + kBlockBytes - 1) / kBlockBytes);
}

// The value of block `b` joined from the run values `units` (of `runs`
// runs) into `out`.
void join_block(const std::uint8_t* units, std::size_t runs, std::size_t b, std::uint8_t* out) {
  const std::size_t first = b * kUnitsPerBlock;
  const std::size_t count = std::min(kUnitsPerBlock, runs - first);
  std::uint8_t values[kUnitsPerBlock * BLAKE3_OUT_LEN];
  std::memcpy(values, units + first * BLAKE3_OUT_LEN, count * BLAKE3_OUT_LEN);
  join_values(values, count, 1);
  std::memcpy(out, values, BLAKE3_OUT_LEN);
}

// The root of the blocks' chaining values `cvs` (two or more), joined on a
// copy.
Digest root_of(std::vector<std::uint8_t> cvs) {
  join_values(cvs.data(), cvs.size() / BLAKE3_OUT_LEN, 2);
  std::uint32_t root[8];
  std::memcpy(root, IV, sizeof root);
  blake3_compress_in_place(root, cvs.data(), BLAKE3_BLOCK_LEN, 0, PARENT | ROOT);
  Digest out;
  store_cv_words(out.data(), root);
  return out;
}

// The digest of `domain`, 0x00 and a payload of `length` bytes, the message
// at least kParallelBlocks blocks long and `domain` shorter than a chunk,
// every block hashed side by side on the pool into `cvs`, and with `units`
// (of the message's run count) the values of every run of chunks kept.
std::optional<Digest> blocks_hash_into(std::string_view domain, std::uint64_t length, const PayloadSpans& spans,
                                       std::vector<std::uint8_t>& cvs, std::uint8_t* units) {
  const std::size_t blocks = block_count(domain, length);
  std::vector<char> failed(blocks, 0);
  thread_pool::run(blocks, [&](std::size_t b) {
    std::uint8_t* runs = units != nullptr ? units + b * kUnitsPerBlock * BLAKE3_OUT_LEN : nullptr;
    if (!block_value(domain, length, b, spans, cvs.data() + b * BLAKE3_OUT_LEN, runs)) failed[b] = 1;
  });
  if (std::ranges::find(failed, 1) != failed.end()) return std::nullopt;
  return root_of(cvs);
}

std::optional<Digest> blocks_hash(std::string_view domain, std::uint64_t length, const PayloadSpans& spans) {
  std::vector<std::uint8_t> cvs(block_count(domain, length) * BLAKE3_OUT_LEN);
  return blocks_hash_into(domain, length, spans, cvs, nullptr);
}

bool in_blocks(std::string_view domain, std::uint64_t length) {
  return domain.size() < BLAKE3_CHUNK_LEN && domain.size() + 1 + length >= kParallelBlocks * kBlockBytes;
}

// The payload bytes [from, to) that `spans` hands over, fed to `hasher` at
// most `step` bytes at a time through `buffer`; false when a span could
// not be had.
bool feed(Hasher& hasher, const PayloadSpans& spans, std::uint64_t from, std::uint64_t to, char* buffer,
          std::size_t step) {
  while (from < to) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(step, to - from));
    const char* bytes = spans(from, wanted, buffer);
    if (bytes == nullptr) return false;
    hasher.update(bytes, wanted);
    from += wanted;
  }
  return true;
}

template <std::size_t N>
Hasher& update_big_endian(Hasher& h, std::uint64_t v) {
  const auto bytes = canonical::big_endian<N>(v);
  return h.update(bytes.data(), bytes.size());
}

}  // namespace

Hasher& Hasher::u16(std::uint16_t v) { return update_big_endian<2>(*this, v); }
Hasher& Hasher::u32(std::uint32_t v) { return update_big_endian<4>(*this, v); }
Hasher& Hasher::u64(std::uint64_t v) { return update_big_endian<8>(*this, v); }

// A payload of several MiB given whole is hashed by subtrees on the pool
// too (a replay checkpoint's body).
Digest domain_hash(std::string_view domain, std::string_view payload) {
  if (in_blocks(domain, payload.size()))
    return *blocks_hash(domain, payload.size(), [&](std::uint64_t offset, std::size_t, char*) {
      return payload.data() + offset;
    });
  const std::size_t length = domain.size() + 1 + payload.size();
  if (length > BLAKE3_CHUNK_LEN && domain.size() < BLAKE3_CHUNK_LEN && length <= kMaxTreeChunks * BLAKE3_CHUNK_LEN)
    return tree_hash(domain, payload);
  return Hasher::with_domain(domain).update(payload).finish();
}

namespace {

constexpr std::size_t kPageUnitChunks = kPageUnitBytes / BLAKE3_CHUNK_LEN;
static_assert(kPageBytes == kPageUnits * kPageUnitBytes && kPageUnitChunks == 8 && kPageUnits == 8,
              "a page is a whole tree of whole units");

struct KeyWords {
  std::uint32_t words[8];
  explicit KeyWords(const Digest& key) { load_key_words(key.data(), words); }
};

// `count` (a power of two) values at `cvs` joined pairwise under `key`,
// level by level, until `left` are left (the root's join, with its flag, is
// the caller's).
void join_levels(const KeyWords& key, std::uint8_t* cvs, std::size_t count, std::size_t left) {
  const std::uint8_t* inputs[kPageBytes / BLAKE3_CHUNK_LEN / 2];
  alignas(64) std::uint8_t parents[kPageBytes / BLAKE3_CHUNK_LEN / 2 * BLAKE3_OUT_LEN];
  while (count > left) {
    const std::size_t pairs = count / 2;
    for (std::size_t i = 0; i < pairs; ++i) inputs[i] = cvs + i * BLAKE3_BLOCK_LEN;
    blake3_hash_many(inputs, pairs, 1, key.words, 0, false, KEYED_HASH | PARENT, 0, 0, parents);
    std::memcpy(cvs, parents, pairs * BLAKE3_OUT_LEN);
    count = pairs;
  }
}

// The two values at `cvs` joined under `key`, with `flags` besides.
Digest join_two(const KeyWords& key, const std::uint8_t* cvs, std::uint8_t flags) {
  std::uint32_t out[8];
  std::memcpy(out, key.words, sizeof out);
  blake3_compress_in_place(out, cvs, BLAKE3_BLOCK_LEN, 0, KEYED_HASH | PARENT | flags);
  Digest digest;
  store_cv_words(digest.data(), out);
  return digest;
}

}  // namespace

Digest keyed_hash(const Digest& key, std::string_view bytes) {
  blake3_hasher hasher;
  blake3_hasher_init_keyed(&hasher, key.data());
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  Digest out;
  blake3_hasher_finalize(&hasher, out.data(), out.size());
  return out;
}

Digest keyed_page_digest(const Digest& key, const char* page, PageUnits& units) {
  const KeyWords words(key);
  constexpr std::size_t kChunks = kPageBytes / BLAKE3_CHUNK_LEN;
  const std::uint8_t* inputs[kChunks];
  for (std::size_t i = 0; i < kChunks; ++i) inputs[i] = reinterpret_cast<const std::uint8_t*>(page) + i * BLAKE3_CHUNK_LEN;
  alignas(64) std::uint8_t cvs[kChunks * BLAKE3_OUT_LEN];
  blake3_hash_many(inputs, kChunks, BLAKE3_CHUNK_LEN / BLAKE3_BLOCK_LEN, words.words, 0, true, KEYED_HASH, CHUNK_START,
                   CHUNK_END, cvs);
  join_levels(words, cvs, kChunks, kPageUnits);
  for (std::size_t u = 0; u < kPageUnits; ++u) std::memcpy(units[u].data(), cvs + u * BLAKE3_OUT_LEN, BLAKE3_OUT_LEN);
  join_levels(words, cvs, kPageUnits, 2);
  return join_two(words, cvs, ROOT);
}

Digest keyed_unit_value(const Digest& key, std::size_t unit, const char* bytes) {
  const KeyWords words(key);
  const std::uint8_t* inputs[kPageUnitChunks];
  for (std::size_t i = 0; i < kPageUnitChunks; ++i) inputs[i] = reinterpret_cast<const std::uint8_t*>(bytes) + i * BLAKE3_CHUNK_LEN;
  alignas(64) std::uint8_t cvs[kPageUnitChunks * BLAKE3_OUT_LEN];
  blake3_hash_many(inputs, kPageUnitChunks, BLAKE3_CHUNK_LEN / BLAKE3_BLOCK_LEN, words.words, unit * kPageUnitChunks, true,
                   KEYED_HASH, CHUNK_START, CHUNK_END, cvs);
  join_levels(words, cvs, kPageUnitChunks, 2);
  return join_two(words, cvs, 0);
}

Digest keyed_units_root(const Digest& key, const PageUnits& units) {
  const KeyWords words(key);
  alignas(64) std::uint8_t cvs[kPageUnits * BLAKE3_OUT_LEN];
  for (std::size_t u = 0; u < kPageUnits; ++u) std::memcpy(cvs + u * BLAKE3_OUT_LEN, units[u].data(), BLAKE3_OUT_LEN);
  join_levels(words, cvs, kPageUnits, 2);
  return join_two(words, cvs, ROOT);
}

namespace {

// The chaining value of the `length` message bytes at `bytes`, which begin
// at message offset `start` (a multiple of a run of chunks), into `out`.
void message_value(const char* bytes, std::size_t length, std::uint64_t start, std::uint8_t* out) {
  const std::size_t count = (length + BLAKE3_CHUNK_LEN - 1) / BLAKE3_CHUNK_LEN;
  std::vector<const std::uint8_t*> inputs(count);
  for (std::size_t i = 0; i < count; ++i) inputs[i] = reinterpret_cast<const std::uint8_t*>(bytes) + i * BLAKE3_CHUNK_LEN;
  subtree_value(inputs.data(), count, length - (count - 1) * BLAKE3_CHUNK_LEN, start / BLAKE3_CHUNK_LEN, out);
}

// Whether `values` are whole for a payload of their length hashed by
// subtrees: a value for every block and room for every run, with a mark
// for every block when not every run's value is held.
bool whole_values(std::string_view domain, const SubtreeValues& values) {
  return in_blocks(domain, values.length) &&
         values.values.size() == block_count(domain, values.length) * BLAKE3_OUT_LEN &&
         values.units.size() == unit_count(domain, values.length) * BLAKE3_OUT_LEN &&
         (values.held.empty() || values.held.size() == values.values.size() / BLAKE3_OUT_LEN);
}

// The digest of a payload of `length` bytes whose runs' values are `units`,
// the runs `todo` (ascending) made again and every other one `before`'s:
// each block a run of `todo` lies in joined again from its runs' values
// (every one of them held), the others taken from `before`. The values
// replace `before`; where it held a few blocks, it holds the blocks joined
// again too.
Digest joined_digest(std::string_view domain, SubtreeValues& before, std::uint64_t length, ValueBytes units,
                     const std::vector<std::size_t>& todo) {
  const std::size_t blocks = block_count(domain, length);
  const std::size_t runs = units.size() / BLAKE3_OUT_LEN;
  std::vector<std::uint8_t> cvs(blocks * BLAKE3_OUT_LEN);
  std::memcpy(cvs.data(), before.values.data(), std::min(cvs.size(), before.values.size()));
  std::vector<char> joined(blocks, 0);
  for (const std::size_t u : todo) {
    const std::size_t b = u / kUnitsPerBlock;
    if (joined[b] != 0) continue;
    joined[b] = 1;
    join_block(units.data(), runs, b, cvs.data() + b * BLAKE3_OUT_LEN);
  }
  const Digest digest = root_of(cvs);
  if (!before.held.empty()) {
    before.held.resize(blocks, 1);
    for (std::size_t b = 0; b < blocks; ++b)
      if (joined[b] != 0) before.held[b] = 1;
  }
  before.length = length;
  before.values = std::move(cvs);
  before.units = std::move(units);
  return digest;
}

}  // namespace

std::optional<Digest> domain_hash_streamed(std::string_view domain, std::uint64_t length, const PayloadSpans& spans,
                                           SubtreeValues& kept) {
  kept = SubtreeValues{};
  if (!in_blocks(domain, length)) return domain_hash_streamed(domain, length, spans);
  std::vector<std::uint8_t> cvs(block_count(domain, length) * BLAKE3_OUT_LEN);
  // Every run's value is written by the hash.
  ValueBytes units(unit_count(domain, length) * BLAKE3_OUT_LEN);
  std::optional<Digest> digest = blocks_hash_into(domain, length, spans, cvs, units.data());
  if (digest) {
    kept.length = length;
    kept.values = std::move(cvs);
    kept.units = std::move(units);
  }
  return digest;
}

bool hold_block(std::string_view domain, SubtreeValues& values, std::size_t block) {
  if (values.held.empty()) return true;
  if (block >= values.held.size() || !whole_values(domain, values)) return false;
  if (values.held[block] != 0) return true;
  const std::size_t runs = values.units.size() / BLAKE3_OUT_LEN;
  const std::size_t first = block * kUnitsPerBlock;
  const std::size_t count = std::min(kUnitsPerBlock, runs - first);
  std::uint8_t* into = values.units.data() + first * BLAKE3_OUT_LEN;
  if (!values.fetch || !values.fetch(first, count, into)) return false;
  std::uint8_t joined[BLAKE3_OUT_LEN];
  join_block(values.units.data(), runs, block, joined);
  if (std::memcmp(joined, values.values.data() + block * BLAKE3_OUT_LEN, BLAKE3_OUT_LEN) != 0) return false;
  values.held[block] = 1;
  return true;
}

std::optional<Digest> domain_hash_rehashed(std::string_view domain, SubtreeValues& before, std::uint64_t length,
                                           std::span<const ChangedRange> changed, const PayloadSpans& spans) {
  if (!whole_values(domain, before) || !in_blocks(domain, length))
    return domain_hash_streamed(domain, length, spans, before);
  const std::size_t runs = unit_count(domain, length);
  const std::uint64_t prefix = domain.size() + 1;
  std::vector<char> marked(runs, 0);
  auto mark = [&](std::uint64_t from, std::uint64_t to) {  // message bytes [from, to)
    if (from >= to) return;
    const std::uint64_t last = std::min<std::uint64_t>((to - 1) / kUnitBytes, runs - 1);
    for (std::uint64_t u = from / kUnitBytes; u <= last; ++u) marked[static_cast<std::size_t>(u)] = 1;
  };
  const std::uint64_t message = prefix + length;
  // Grown: the runs from the one the first new byte falls in. Shrunk: the
  // run the new last byte falls in, which ends there now.
  if (length > before.length) mark(prefix + before.length, message);
  if (length < before.length) mark(prefix + length - 1, message);
  for (const ChangedRange& range : changed) {
    if (range.offset >= length) continue;
    const std::uint64_t end = range.length >= length - range.offset ? length : range.offset + range.length;
    mark(prefix + range.offset, prefix + end);
  }
  // Each block a run hashed again lies in is joined again from all its
  // runs: those of a block not held yet are held (and proved) first.
  // (A block the payload grew into past its old runs has them too.)
  const std::size_t old_runs = before.units.size() / BLAKE3_OUT_LEN;
  for (std::size_t u = 0; u < std::min(runs, old_runs); u += kUnitsPerBlock) {
    const std::size_t end = std::min(u + kUnitsPerBlock, runs);
    if (std::find(marked.begin() + static_cast<std::ptrdiff_t>(u), marked.begin() + static_cast<std::ptrdiff_t>(end), 1) ==
        marked.begin() + static_cast<std::ptrdiff_t>(end))
      continue;
    if (!hold_block(domain, before, u / kUnitsPerBlock)) {
      before = SubtreeValues{};
      return std::nullopt;
    }
  }
  // The runs' values are made in place of `before`'s, which the result
  // replaces (and a failure empties) in any case. Room for runs after the
  // old ones is left unset: every one of them is hashed again.
  ValueBytes units = std::move(before.units);
  units.resize(runs * BLAKE3_OUT_LEN);
  std::vector<std::size_t> todo;
  for (std::size_t u = 0; u < runs; ++u)
    if (marked[u] != 0) todo.push_back(u);
  std::vector<char> failed(todo.size(), 0);
  thread_pool::run(todo.size(), [&](std::size_t i) {
    const std::uint64_t start = std::uint64_t{todo[i]} * kUnitBytes;
    if (!span_value(domain, start, span_bytes(domain, length, start, kUnitBytes), spans,
                    units.data() + todo[i] * BLAKE3_OUT_LEN, nullptr))
      failed[i] = 1;
  });
  if (std::ranges::find(failed, 1) != failed.end()) {
    before = SubtreeValues{};
    return std::nullopt;
  }
  return joined_digest(domain, before, length, std::move(units), todo);
}

std::optional<Digest> domain_hash_inserted(std::string_view domain, SubtreeValues& before, std::uint64_t at,
                                           std::string_view inserted, const PayloadSpans& old_spans) {
  const std::uint64_t width = inserted.size();
  if (!whole_values(domain, before) || !before.held.empty() || at > before.length || width == 0 || width >= kUnitBytes ||
      !in_blocks(domain, before.length + width))
    return std::nullopt;
  const std::uint64_t prefix = domain.size() + 1;
  const std::uint64_t old_message = prefix + before.length;
  const std::uint64_t message = old_message + width;
  const std::uint64_t place = prefix + at;  // where the inserted bytes begin in the message
  const std::size_t old_runs = before.units.size() / BLAKE3_OUT_LEN;
  const std::size_t runs = unit_count(domain, before.length + width);
  const auto first = static_cast<std::size_t>(place / kUnitBytes);
  // The runs before `first` are copied, every other one hashed again.
  ValueBytes units(runs * BLAKE3_OUT_LEN);
  std::memcpy(units.data(), before.units.data(), first * BLAKE3_OUT_LEN);
  std::vector<std::size_t> todo(runs - first);
  for (std::size_t u = first; u < runs; ++u) todo[u - first] = u;
  std::vector<char> failed(todo.size(), 0);
  thread_pool::run(todo.size(), [&](std::size_t i) {
    const std::size_t u = todo[i];
    const std::uint64_t start = std::uint64_t{u} * kUnitBytes;
    // The old message bytes [low, high): the old run `u` (which this item
    // proves against its kept value) and the bytes run `u` now takes from
    // before it, at most `width` of them.
    const std::uint64_t low = start > width ? start - width : 0;
    const std::uint64_t high = std::min(old_message, start + kUnitBytes);
    const auto buffer = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(high - low));
    char* const old = buffer.get();
    // The message's leading domain and zero byte are no payload's.
    std::uint64_t from = low;
    for (; from < prefix && from < high; ++from)
      old[from - low] = from < domain.size() ? domain[static_cast<std::size_t>(from)] : '\0';
    if (from < high) {
      const char* payload = old_spans(from - prefix, static_cast<std::size_t>(high - from), old + (from - low));
      if (payload == nullptr) {
        failed[i] = 1;
        return;
      }
      if (payload != old + (from - low)) std::memcpy(old + (from - low), payload, static_cast<std::size_t>(high - from));
    }
    if (u < old_runs) {
      std::uint8_t value[BLAKE3_OUT_LEN];
      message_value(old + (start - low), static_cast<std::size_t>(std::min(kUnitBytes, old_message - start)), start,
                    value);
      if (std::memcmp(value, before.units.data() + u * BLAKE3_OUT_LEN, BLAKE3_OUT_LEN) != 0) {
        failed[i] = 1;
        return;
      }
    }
    // Run `u` of the message now: the old bytes before the inserted ones,
    // the inserted ones, and the old bytes after them, each moved by `width`.
    // A run wholly past the inserted bytes is the old bytes from `width`
    // before its start, which lie in the buffer as they are.
    const std::uint64_t end = std::min(message, start + kUnitBytes);
    if (start >= place + width) {
      message_value(old + (start - width - low), static_cast<std::size_t>(end - start), start,
                    units.data() + u * BLAKE3_OUT_LEN);
      return;
    }
    const auto made = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(end - start));
    for (std::uint64_t m = start; m < end;) {
      std::uint64_t stop = 0;
      if (m < place) {
        stop = std::min(end, place);
        std::memcpy(made.get() + (m - start), old + (m - low), static_cast<std::size_t>(stop - m));
      } else if (m < place + width) {
        stop = std::min(end, place + width);
        std::memcpy(made.get() + (m - start), inserted.data() + (m - place), static_cast<std::size_t>(stop - m));
      } else {
        stop = end;
        std::memcpy(made.get() + (m - start), old + (m - width - low), static_cast<std::size_t>(stop - m));
      }
      m = stop;
    }
    message_value(made.get(), static_cast<std::size_t>(end - start), start, units.data() + u * BLAKE3_OUT_LEN);
  });
  if (std::ranges::find(failed, 1) != failed.end()) return std::nullopt;
  return joined_digest(domain, before, before.length + width, std::move(units), todo);
}


bool values_make_up(std::string_view domain, const SubtreeValues& values, const Digest& digest) {
  if (!whole_values(domain, values)) return false;
  const std::size_t blocks = values.values.size() / BLAKE3_OUT_LEN;
  const std::size_t runs = values.units.size() / BLAKE3_OUT_LEN;
  if (!values.held.empty()) {
    for (std::size_t b = 0; b < blocks; ++b) {
      if (values.held[b] == 0) continue;
      std::uint8_t joined[BLAKE3_OUT_LEN];
      join_block(values.units.data(), runs, b, joined);
      if (std::memcmp(joined, values.values.data() + b * BLAKE3_OUT_LEN, BLAKE3_OUT_LEN) != 0) return false;
    }
    return root_of(values.values) == digest;
  }
  // The blocks of a whole run count joined side by side, a batch of them at
  // once: their runs pair within each block at every level (the count is a
  // power of two), so joining the batch's runs until one value a block is
  // left gives each block's value, as join_block gives it one at a time.
  static_assert((kUnitsPerBlock & (kUnitsPerBlock - 1)) == 0);
  constexpr std::size_t kBatchBlocks = 128;
  const std::size_t whole = std::min(blocks, runs / kUnitsPerBlock);
  std::vector<std::uint8_t> batch_values(std::min(whole, kBatchBlocks) * kUnitsPerBlock * BLAKE3_OUT_LEN);
  for (std::size_t from = 0; from < whole; from += kBatchBlocks) {
    const std::size_t batch = std::min(kBatchBlocks, whole - from);
    std::memcpy(batch_values.data(), values.units.data() + from * kUnitsPerBlock * BLAKE3_OUT_LEN,
                batch * kUnitsPerBlock * BLAKE3_OUT_LEN);
    join_values(batch_values.data(), batch * kUnitsPerBlock, batch);
    if (std::memcmp(batch_values.data(), values.values.data() + from * BLAKE3_OUT_LEN, batch * BLAKE3_OUT_LEN) != 0)
      return false;
  }
  for (std::size_t b = whole; b < blocks; ++b) {
    std::uint8_t joined[BLAKE3_OUT_LEN];
    join_block(values.units.data(), runs, b, joined);
    if (std::memcmp(joined, values.values.data() + b * BLAKE3_OUT_LEN, BLAKE3_OUT_LEN) != 0) return false;
  }
  return root_of(values.values) == digest;
}

RunGuard::RunGuard(std::string_view domain, SubtreeValues& kept)
    : domain_(domain), kept_(kept), intact_(whole_values(domain, kept)) {
  if (intact_) proved_.assign(kept.units.size() / BLAKE3_OUT_LEN, 0);
}

bool RunGuard::hold(std::size_t block, const PayloadSpans& spans) {
  if (hold_block(domain_, kept_, block)) return true;
  // The values fetched do not stand for the block, or could not be had:
  // its runs as the payload holds them now, if they make up its value.
  const std::size_t runs = kept_.units.size() / BLAKE3_OUT_LEN;
  const std::size_t first = block * kUnitsPerBlock;
  std::uint8_t made[kUnitsPerBlock * BLAKE3_OUT_LEN];
  std::uint8_t value[BLAKE3_OUT_LEN];
  if (!block_value(domain_, kept_.length, block, spans, value, made) ||
      std::memcmp(value, kept_.values.data() + block * BLAKE3_OUT_LEN, BLAKE3_OUT_LEN) != 0)
    return false;
  std::memcpy(kept_.units.data() + first * BLAKE3_OUT_LEN, made, std::min(kUnitsPerBlock, runs - first) * BLAKE3_OUT_LEN);
  kept_.held[block] = 1;
  return true;
}

bool RunGuard::prove(std::size_t run, const PayloadSpans& spans) {
  if (run >= proved_.size() || proved_[run] != 0) return true;
  proved_[run] = 1;
  if (!hold(run / kUnitsPerBlock, spans)) return false;
  const std::uint64_t start = std::uint64_t{run} * kUnitBytes;
  std::uint8_t value[BLAKE3_OUT_LEN];
  if (!span_value(domain_, start, span_bytes(domain_, kept_.length, start, kUnitBytes), spans, value, nullptr))
    return false;
  return std::memcmp(value, kept_.units.data() + run * BLAKE3_OUT_LEN, BLAKE3_OUT_LEN) == 0;
}

bool RunGuard::before_change(ChangedRange range, const PayloadSpans& spans) {
  if (!intact_) return false;
  const std::uint64_t prefix = domain_.size() + 1;
  const std::uint64_t old_end = kept_.length;
  const std::uint64_t end = range.length >= UINT64_MAX - range.offset ? UINT64_MAX : range.offset + range.length;
  std::vector<std::size_t> runs;
  // The runs of the old bytes the range covers.
  if (range.offset < old_end && end > range.offset) {
    const std::uint64_t last = std::min(end, old_end) - 1;
    for (std::uint64_t u = (prefix + range.offset) / kUnitBytes; u <= (prefix + last) / kUnitBytes; ++u)
      runs.push_back(static_cast<std::size_t>(u));
  }
  if (end >= old_end) {
    // Past the old end the run it lies in grows; to it, the run before the
    // range ends where the range begins.
    runs.push_back(static_cast<std::size_t>((prefix + old_end) / kUnitBytes));
    if (range.offset > 0 && range.offset <= old_end)
      runs.push_back(static_cast<std::size_t>((prefix + range.offset - 1) / kUnitBytes));
  }
  for (const std::size_t run : runs)
    if (!prove(run, spans)) intact_ = false;
  return intact_;
}

std::optional<Digest> domain_hash_streamed(std::string_view domain, std::uint64_t length, const PayloadSpans& spans) {
  if (in_blocks(domain, length)) return blocks_hash(domain, length, spans);
  Hasher hasher = Hasher::with_domain(domain);
  const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, length));
  const auto buffer = std::make_unique_for_overwrite<char[]>(step);
  if (!feed(hasher, spans, 0, length, buffer.get(), step)) return std::nullopt;
  return hasher.finish();
}

PayloadSpans spans_without(const PayloadSpans& spans, std::uint64_t cut, std::uint64_t cut_length) {
  return [&spans, cut, cut_length](std::uint64_t offset, std::size_t length, char* buffer) -> const char* {
    if (offset >= cut) return spans(offset + cut_length, length, buffer);
    if (length <= cut - offset) return spans(offset, length, buffer);
    // A span across the cut: the bytes before it and those after it, side
    // by side in `buffer`.
    const auto before = static_cast<std::size_t>(cut - offset);
    const char* head = spans(offset, before, buffer);
    if (head == nullptr) return nullptr;
    if (head != buffer) std::memcpy(buffer, head, before);
    const char* tail = spans(cut + cut_length, length - before, buffer + before);
    if (tail == nullptr) return nullptr;
    if (tail != buffer + before) std::memcpy(buffer + before, tail, length - before);
    return buffer;
  };
}

std::optional<CutDigests> domain_hash_streamed_with_cut(std::string_view domain, std::uint64_t length,
                                                        const PayloadSpans& spans, std::uint64_t cut,
                                                        std::uint64_t cut_length) {
  cut = std::min(cut, length);
  cut_length = std::min(cut_length, length - cut);
  const std::uint64_t cut_total = length - cut_length;
  const PayloadSpans without = spans_without(spans, cut, cut_length);
  if (in_blocks(domain, length) && in_blocks(domain, cut_total)) {
    // The blocks wholly before the cut are the same bytes at the same
    // places in both messages, so the same subtrees: hashed once. Every
    // other block of either message is one item of the pool.
    const std::size_t blocks = block_count(domain, length);
    const std::size_t cut_blocks = block_count(domain, cut_total);
    const std::size_t shared =
        std::min(static_cast<std::size_t>((domain.size() + 1 + cut) / kBlockBytes), cut_blocks);
    std::vector<std::uint8_t> cvs(blocks * BLAKE3_OUT_LEN);
    std::vector<std::uint8_t> cut_cvs(cut_blocks * BLAKE3_OUT_LEN);
    const std::size_t items = blocks + cut_blocks - shared;
    std::vector<char> failed(items, 0);
    thread_pool::run(items, [&](std::size_t i) {
      const std::size_t b = i < blocks ? i : shared + (i - blocks);
      const bool had = i < blocks
                           ? block_value(domain, length, b, spans, cvs.data() + b * BLAKE3_OUT_LEN, nullptr)
                           : block_value(domain, cut_total, b, without, cut_cvs.data() + b * BLAKE3_OUT_LEN, nullptr);
      if (!had) failed[i] = 1;
    });
    if (std::ranges::find(failed, 1) != failed.end()) return std::nullopt;
    std::memcpy(cut_cvs.data(), cvs.data(), shared * BLAKE3_OUT_LEN);
    return CutDigests{root_of(std::move(cvs)), root_of(std::move(cut_cvs))};
  }
  if (in_blocks(domain, length) || in_blocks(domain, cut_total)) {
    // A cut across the length where subtrees start: the two are hashed
    // each alone.
    const std::optional<Digest> whole = domain_hash_streamed(domain, length, spans);
    const std::optional<Digest> shorter = domain_hash_streamed(domain, cut_total, without);
    if (!whole || !shorter) return std::nullopt;
    return CutDigests{*whole, *shorter};
  }
  // One hasher up to the cut, copied there: the state of the bytes before
  // it, which begin both messages.
  const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, std::max<std::uint64_t>(length, 1)));
  const auto buffer = std::make_unique_for_overwrite<char[]>(step);
  Hasher hasher = Hasher::with_domain(domain);
  if (!feed(hasher, spans, 0, cut, buffer.get(), step)) return std::nullopt;
  Hasher cut_hasher = hasher;
  if (!feed(hasher, spans, cut, length, buffer.get(), step) ||
      !feed(cut_hasher, spans, cut + cut_length, length, buffer.get(), step))
    return std::nullopt;
  return CutDigests{hasher.finish(), cut_hasher.finish()};
}

}  // namespace quorl::digest
