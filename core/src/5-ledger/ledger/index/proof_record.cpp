#include "ledger/index/proof_record.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/canonical.hpp"
#include "ledger/index/insert_statements.hpp"
#include "ledger/index/proof_values.hpp"
#include "ledger/load/replay_checkpoint.hpp"
#include "repository/paths.hpp"
#include "unix_fs/publish.hpp"

namespace quorl::ledger::index_proof {

namespace {

constexpr canonical::Dialect kDialect{canonical::Dialect::Variant::UnsupportedObjectFormat, "{}"};
constexpr std::size_t kValueLength = 32;
// The magic, the version and the head's length.
constexpr std::size_t kPreambleLength = 16;
// The shortest head: the preamble, the stamp, the identity, a namespace
// not proved and the head's digest.
constexpr std::size_t kShortestHead =
    kPreambleLength + index_stamp::kStampLength + replay_checkpoint::kIdentityLength + 1 + kValueLength;
// The shortest body after it: no tables, the lengths the image's and the
// Event set's values were taken at, the digest.
constexpr std::size_t kShortestBody = 4 + 2 * 8 + kValueLength;
// What a read of the head asks for first: the whole head at all but the
// largest histories, whose one listed shard's names may run past it.
constexpr std::size_t kHeadProbe = 64 * 1024;

std::string_view digest_bytes(const digest::Digest& digest) {
  return std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// The shards of a proved namespace; none when the bytes do not hold them in
// order.
std::optional<NamespaceProof> take_namespace(canonical::ReasonReader& in) {
  auto seconds = in.read_i64("seconds");
  auto nanoseconds = in.read_u32("nanoseconds");
  auto shards = in.read_u32("shards");
  if (!seconds || !nanoseconds || *nanoseconds > 999'999'999 || !shards || *shards > 256) return std::nullopt;
  NamespaceProof proof;
  proof.taken_at = {static_cast<time_t>(*seconds), static_cast<long>(*nanoseconds)};
  for (std::uint32_t s = 0; s < *shards; ++s) {
    auto name = in.read_u8("shard");
    auto identity = in.read_exact(replay_checkpoint::kIdentityLength, "identity");
    auto count = in.read_u64("count");
    auto listed = in.read_u8("listed");
    if (!name || !identity || !count || !listed || *listed > 1) return std::nullopt;
    if (!proof.shards.empty() && proof.shards.back().name >= *name) return std::nullopt;
    ShardProof shard{*name, replay_checkpoint::identity_from(*identity), *count, std::nullopt};
    if (*listed == 1) {
      if (*count > in.remaining() / kValueLength) return std::nullopt;
      std::vector<id::Digest> names(static_cast<std::size_t>(*count));
      for (id::Digest& digest : names) {
        auto bytes = in.read_exact(kValueLength, "name");
        if (!bytes) return std::nullopt;
        std::copy(bytes->begin(), bytes->end(), reinterpret_cast<char*>(digest.data()));
        if (digest[0] != *name) return std::nullopt;
      }
      if (!std::is_sorted(names.begin(), names.end()) ||
          std::adjacent_find(names.begin(), names.end()) != names.end())
        return std::nullopt;
      shard.names = std::move(names);
    }
    proof.shards.push_back(std::move(shard));
  }
  return proof;
}

}  // namespace

std::string encode(const Record& record) {
  canonical::Writer proved;
  const auto put_namespace = [&](const std::optional<NamespaceProof>& events) {
    proved.presence(events.has_value());
    if (!events) return;
    proved.i64(events->taken_at.tv_sec).u32(static_cast<std::uint32_t>(events->taken_at.tv_nsec));
    proved.u32(static_cast<std::uint32_t>(events->shards.size()));
    for (const ShardProof& shard : events->shards) {
      proved.u8(shard.name);
      replay_checkpoint::put_identity(proved, shard.identity);
      proved.u64(shard.count).presence(shard.names.has_value());
      if (shard.names)
        for (const id::Digest& name : *shard.names) proved.raw(name);
    }
  };
  put_namespace(record.events);
  if (kShortestHead - 1 + proved.size() > UINT32_MAX) {
    proved = {};
    put_namespace(std::nullopt);
  }
  const std::size_t head_length = kShortestHead - 1 + proved.size();
  canonical::Writer out;
  out.reserve(head_length + kShortestBody + 8 * record.table_rows.size());
  out.raw(kMagic).u32(kLayoutVersion).u32(static_cast<std::uint32_t>(head_length));
  out.raw(index_stamp::encode(record.stamp));
  replay_checkpoint::put_identity(out, record.identity);
  out.raw(proved.data());
  out.raw(digest::domain_hash(kHeadDomain, out.data()));
  out.u32(static_cast<std::uint32_t>(record.table_rows.size()));
  for (const std::uint64_t rows : record.table_rows) out.u64(rows);
  out.u64(record.subtrees.length).u64(record.event_set.length);
  out.raw(digest::domain_hash(kDomain, out.data()));
  return std::move(out).take();
}

namespace {

// The length of the head `bytes` begin with, from the preamble; none when
// the preamble is not this layout's or the length cannot be a head's.
std::optional<std::size_t> head_length(std::string_view bytes) {
  canonical::ReasonReader in(bytes.substr(0, std::min(bytes.size(), kPreambleLength)), kDialect);
  auto magic = in.read_exact(kMagic.size(), "magic");
  auto version = in.read_u32("layout version");
  auto length = in.read_u32("head length");
  if (!magic || *magic != kMagic || !version || *version != kLayoutVersion || !length || *length < kShortestHead)
    return std::nullopt;
  return std::size_t{*length};
}

// The head of `bytes` and where it ends.
std::optional<std::pair<Head, std::size_t>> take_head(std::string_view bytes) {
  const std::optional<std::size_t> length = head_length(bytes);
  if (!length || *length > bytes.size()) return std::nullopt;
  const std::string_view sealed = bytes.substr(0, *length - kValueLength);
  if (bytes.substr(sealed.size(), kValueLength) != digest_bytes(digest::domain_hash(kHeadDomain, sealed)))
    return std::nullopt;
  canonical::ReasonReader in(sealed.substr(kPreambleLength), kDialect);
  auto stamp_bytes = in.read_exact(index_stamp::kStampLength, "stamp");
  auto identity = in.read_exact(replay_checkpoint::kIdentityLength, "identity");
  if (!stamp_bytes || !identity) return std::nullopt;
  std::optional<index_stamp::Stamp> stamp = index_stamp::decode(*stamp_bytes);
  if (!stamp) return std::nullopt;
  Head head{*stamp, replay_checkpoint::identity_from(*identity), std::nullopt, {}};
  std::copy_n(bytes.data() + sealed.size(), kValueLength, reinterpret_cast<char*>(head.seal.data()));
  auto proved = in.read_u8("namespace");
  if (!proved || *proved > 1) return std::nullopt;
  if (*proved == 1) {
    head.events = take_namespace(in);
    if (!head.events) return std::nullopt;
  }
  if (in.remaining() != 0) return std::nullopt;
  return std::pair(std::move(head), *length);
}

}  // namespace

std::optional<Record> parse(std::string_view bytes) {
  if (bytes.size() < kValueLength) return std::nullopt;
  const std::string_view sealed = bytes.substr(0, bytes.size() - kValueLength);
  if (bytes.substr(sealed.size()) != digest_bytes(digest::domain_hash(kDomain, sealed))) return std::nullopt;
  std::optional<std::pair<Head, std::size_t>> head = take_head(sealed);
  if (!head) return std::nullopt;
  Record record{head->first.stamp, head->first.identity, {}, {}, std::move(head->first.events), {}};
  canonical::ReasonReader in(sealed.substr(head->second), kDialect);
  auto tables = in.read_u32("tables");
  if (!tables || *tables > in.remaining() / 8) return std::nullopt;
  record.table_rows.reserve(*tables);
  for (std::uint32_t t = 0; t < *tables; ++t) record.table_rows.push_back(*in.read_u64("rows"));
  auto image_length = in.read_u64("image length");
  auto event_set_length = in.read_u64("Event-set length");
  if (!image_length || !event_set_length || in.remaining() != 0) return std::nullopt;
  record.subtrees.length = *image_length;
  record.event_set.length = *event_set_length;
  return record;
}

std::optional<Head> parse_head(std::string_view bytes) {
  std::optional<std::pair<Head, std::size_t>> head = take_head(bytes);
  if (!head) return std::nullopt;
  return std::move(head->first);
}

bool stands_for(const Record& record, const index_stamp::Stamp& stamp, const struct stat& status) {
  return record.stamp == stamp && record.identity == unix_fs::FileIdentity::of(status) &&
         index_stamp::identifies(stamp, status) && record.subtrees.length == stamp.image_length &&
         record.table_rows.size() == index_writer::kTableInserts.size() &&
         index_stamp::values_make_up(record.subtrees, stamp.image_digest);
}

std::optional<Record> read(const unix_fs::DirFd& control_dir) {
  const std::optional<std::string> bytes = control_dir.read_whole_regular(kFileName);
  if (!bytes) return std::nullopt;
  std::optional<Record> record = parse(*bytes);
  if (!record) return std::nullopt;
  // Values that are not the record's own make up none of its digests, and
  // are taken by no one (proof_values.hpp).
  (void)read_values(control_dir, record->subtrees, record->event_set);
  return record;
}

std::optional<Head> read_head(const unix_fs::DirFd& control_dir) {
  auto opened = control_dir.open_regular_with_status(kFileName);
  if (!opened || opened->status.st_size < 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(opened->status.st_size);
  if (size < kShortestHead + kShortestBody) return std::nullopt;
  const auto probe = static_cast<std::size_t>(std::min<std::uint64_t>(size, kHeadProbe));
  auto bytes = opened->file.read_up_to(probe, probe);
  if (!bytes || bytes->size() != probe) return std::nullopt;
  const std::optional<std::size_t> length = head_length(*bytes);
  if (!length || *length > size - kShortestBody) return std::nullopt;
  if (*length > bytes->size()) {
    const std::size_t rest = *length - bytes->size();
    auto more = opened->file.read_up_to(rest, rest);
    if (!more || more->size() != rest) return std::nullopt;
    bytes->append(*more);
  }
  return parse_head(*bytes);
}

bool write(const unix_fs::DirFd& control_dir, const Record& record) {
  auto tmp = control_dir.open_dir(repository::kTmpDirName);
  if (!tmp) return false;
  // The values first, so that the record is written over values that are
  // its own. Values that could not be written make up neither this record's
  // digests nor the one's before it (proof_values.hpp), so the record is
  // written all the same: its head still proves the namespace to a read.
  // Not flushed: see "Durability" in the header.
  const bool values = write_values(control_dir, record.subtrees, record.event_set);
  return unix_fs::replace_derived_file(*tmp, kStagingPrefix, control_dir, kFileName, {encode(record)},
                                       replay_checkpoint::kFileMode, false) &&
         values;
}

}  // namespace quorl::ledger::index_proof
