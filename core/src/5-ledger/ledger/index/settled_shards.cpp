/*
 * Turns a record of shards into sealed bytes and back, and moves those bytes to and from one file
 * in the control directory. Encoding writes the fixed part, the shards and then a digest over
 * both; parsing proves that digest before it reads any field behind the magic. The read and write
 * functions put the file system around that pair, and both first consult one process-wide flag. No
 * failure here is an error to the caller, who sees an empty optional or false.
 */
#include "ledger/index/settled_shards.hpp"

#include <atomic>

#include "base/canonical.hpp"
#include "base/proved_cursor.hpp"
#include "ledger/load/replay_checkpoint.hpp"
#include "repository/paths.hpp"
#include "unix_fs/publish.hpp"

namespace quorl::ledger::index_proof {

namespace {

constexpr std::size_t kDigestLength = 32;
constexpr std::uint32_t kNanosecondsPerSecond = 1'000'000'000;

// Relaxed access is enough for this flag, since no other data is published through it.
std::atomic<bool> g_ignored{false};

}  // namespace

void set_settled_shards_ignored(bool ignored) { g_ignored.store(ignored, std::memory_order_relaxed); }
bool settled_shards_ignored() { return g_ignored.load(std::memory_order_relaxed); }

// A timespec is a C struct without an equality of its own, so its two fields are compared one by
// one.
bool operator==(const SettledShard& a, const SettledShard& b) {
  return a.name == b.name && a.identity == b.identity && a.listed_at.tv_sec == b.listed_at.tv_sec &&
         a.listed_at.tv_nsec == b.listed_at.tv_nsec;
}

// The shards are written in the order given and not checked: a record whose names do not strictly
// ascend encodes, but parse_settled refuses it. Two shards take 48 + 2 * 61 + 32 = 202 bytes.
std::string encode_settled(const SettledShards& record) {
  canonical::Writer out;
  out.reserve(kSettledFixedLength + record.shards.size() * kSettledShardLength + kDigestLength);
  out.raw(kSettledMagic).u32(kSettledLayoutVersion).raw(record.head);
  out.u32(static_cast<std::uint32_t>(record.shards.size()));
  for (const SettledShard& shard : record.shards) {
    out.u8(shard.name);
    replay_checkpoint::put_identity(out, shard.identity);
    out.i64(shard.listed_at.tv_sec).u32(static_cast<std::uint32_t>(shard.listed_at.tv_nsec));
  }
  const digest::Digest sealed = digest::domain_hash(kSettledDomain, out.data());
  out.raw(sealed);
  return std::move(out).take();
}

std::optional<SettledShards> parse_settled(std::string_view bytes) {
  if (bytes.size() < kSettledFixedLength + kDigestLength || !bytes.starts_with(kSettledMagic)) return std::nullopt;
  const std::size_t sealed_length = bytes.size() - kDigestLength;
  if (base::ProvedCursor(bytes.substr(sealed_length)).array<kDigestLength>() !=
      digest::domain_hash(kSettledDomain, bytes.substr(0, sealed_length)))
    return std::nullopt;
  base::ProvedCursor in(bytes.substr(kSettledMagic.size()));
  if (in.be(4) != kSettledLayoutVersion) return std::nullopt;
  SettledShards record;
  record.head = in.array<kDigestLength>();
  // The count is proved against the bytes there before anything is sized by it.
  const std::uint64_t shards = in.be(4);
  // Equality, not a minimum, so trailing bytes are refused too. For 202 bytes the sealed part is
  // 170, and 170 - 48 = 122 holds exactly two shards. A 32-bit count times 61 cannot overflow 64
  // bits.
  if (sealed_length - kSettledFixedLength != shards * kSettledShardLength) return std::nullopt;
  record.shards.reserve(static_cast<std::size_t>(shards));
  for (std::uint64_t i = 0; i < shards; ++i) {
    SettledShard shard;
    shard.name = static_cast<std::uint8_t>(in.be(1));
    shard.identity = replay_checkpoint::identity_from(in.raw(replay_checkpoint::kIdentityLength));
    const auto seconds = static_cast<std::int64_t>(in.be(8));
    const auto nanoseconds = static_cast<std::uint32_t>(in.be(4));
    if (nanoseconds >= kNanosecondsPerSecond || shard.identity.mtime_nsec >= kNanosecondsPerSecond ||
        shard.identity.ctime_nsec >= kNanosecondsPerSecond)
      return std::nullopt;
    shard.listed_at.tv_sec = static_cast<time_t>(seconds);
    shard.listed_at.tv_nsec = static_cast<long>(nanoseconds);
    // Equal names fail as well as descending ones, so a shard cannot appear twice.
    if (!record.shards.empty() && !(record.shards.back().name < shard.name)) return std::nullopt;
    record.shards.push_back(shard);
  }
  return record;
}

std::optional<SettledShards> read_settled(const unix_fs::DirFd& control_dir) {
  if (settled_shards_ignored()) return std::nullopt;
  const std::optional<std::string> bytes = control_dir.read_whole_regular(kSettledFileName);
  if (!bytes) return std::nullopt;
  return parse_settled(*bytes);
}

bool write_settled(const unix_fs::DirFd& control_dir, const SettledShards& record) {
  if (settled_shards_ignored()) return false;
  auto tmp = control_dir.open_dir(repository::kTmpDirName);
  if (!tmp) return false;
  // Not flushed: what a power cut leaves is refused by the digest or stands.
  return unix_fs::replace_derived_file(*tmp, kSettledStagingPrefix, control_dir, kSettledFileName,
                                       {encode_settled(record)}, replay_checkpoint::kFileMode, false);
}

}  // namespace quorl::ledger::index_proof
