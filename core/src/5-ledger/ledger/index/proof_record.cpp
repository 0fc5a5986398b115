#include "ledger/index/proof_record.hpp"

#include <algorithm>

#include "base/canonical.hpp"
#include "ledger/index/insert_statements.hpp"
#include "ledger/load/replay_checkpoint.hpp"
#include "repository/paths.hpp"
#include "unix_fs/publish.hpp"

namespace quorl::ledger::index_proof {

namespace {

constexpr canonical::Dialect kDialect{canonical::Dialect::Variant::UnsupportedObjectFormat, "{}"};
constexpr std::size_t kValueLength = 32;

void put_values(canonical::Writer& out, const std::vector<std::uint8_t>& values) {
  out.u32(static_cast<std::uint32_t>(values.size() / kValueLength));
  out.raw(std::string_view(reinterpret_cast<const char*>(values.data()), values.size()));
}

// A count of values and their bytes; none when the bytes left cannot hold
// them.
std::optional<std::vector<std::uint8_t>> take_values(canonical::ReasonReader& in) {
  auto count = in.read_u32("values");
  if (!count || *count > in.remaining() / kValueLength) return std::nullopt;
  auto bytes = in.read_exact(std::size_t{*count} * kValueLength, "values");
  if (!bytes) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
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
  canonical::Writer out;
  out.reserve(300 + 8 * record.table_rows.size() + record.subtrees.values.size() + record.subtrees.units.size());
  out.raw(kMagic).u32(kLayoutVersion).raw(index_stamp::encode(record.stamp));
  replay_checkpoint::put_identity(out, record.identity);
  out.u32(static_cast<std::uint32_t>(record.table_rows.size()));
  for (const std::uint64_t rows : record.table_rows) out.u64(rows);
  out.u64(record.subtrees.length);
  put_values(out, record.subtrees.values);
  put_values(out, record.subtrees.units);
  out.presence(record.events.has_value());
  if (record.events) {
    out.i64(record.events->taken_at.tv_sec).u32(static_cast<std::uint32_t>(record.events->taken_at.tv_nsec));
    out.u32(static_cast<std::uint32_t>(record.events->shards.size()));
    for (const ShardProof& shard : record.events->shards) {
      out.u8(shard.name);
      replay_checkpoint::put_identity(out, shard.identity);
      out.u64(shard.count).presence(shard.names.has_value());
      if (shard.names)
        for (const id::Digest& name : *shard.names) out.raw(name);
    }
  }
  const digest::Digest sealed = digest::domain_hash(kDomain, out.data());
  out.raw(sealed);
  return std::move(out).take();
}

std::optional<Record> parse(std::string_view bytes) {
  if (bytes.size() < kValueLength) return std::nullopt;
  const std::string_view sealed = bytes.substr(0, bytes.size() - kValueLength);
  const digest::Digest seal = digest::domain_hash(kDomain, sealed);
  if (bytes.substr(sealed.size()) != std::string_view(reinterpret_cast<const char*>(seal.data()), seal.size()))
    return std::nullopt;
  canonical::ReasonReader in(sealed, kDialect);
  auto magic = in.read_exact(kMagic.size(), "magic");
  auto version = in.read_u32("layout version");
  if (!magic || *magic != kMagic || !version || *version != kLayoutVersion) return std::nullopt;
  auto stamp_bytes = in.read_exact(index_stamp::kStampLength, "stamp");
  auto identity = in.read_exact(replay_checkpoint::kIdentityLength, "identity");
  if (!stamp_bytes || !identity) return std::nullopt;
  std::optional<index_stamp::Stamp> stamp = index_stamp::decode(*stamp_bytes);
  if (!stamp) return std::nullopt;
  Record record{*stamp, replay_checkpoint::identity_from(*identity), {}, {}, std::nullopt};
  auto tables = in.read_u32("tables");
  if (!tables || *tables > in.remaining() / 8) return std::nullopt;
  record.table_rows.reserve(*tables);
  for (std::uint32_t t = 0; t < *tables; ++t) record.table_rows.push_back(*in.read_u64("rows"));
  auto length = in.read_u64("image length");
  if (!length) return std::nullopt;
  record.subtrees.length = *length;
  auto values = take_values(in);
  if (!values) return std::nullopt;
  auto units = take_values(in);
  if (!units) return std::nullopt;
  record.subtrees.values = std::move(*values);
  record.subtrees.units = std::move(*units);
  auto proved = in.read_u8("namespace");
  if (!proved || *proved > 1) return std::nullopt;
  if (*proved == 1) {
    record.events = take_namespace(in);
    if (!record.events) return std::nullopt;
  }
  if (in.remaining() != 0) return std::nullopt;
  return record;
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
  return parse(*bytes);
}

bool write(const unix_fs::DirFd& control_dir, const Record& record) {
  auto tmp = control_dir.open_dir(repository::kTmpDirName);
  if (!tmp) return false;
  // Not flushed: see "Durability" in the header.
  return unix_fs::replace_derived_file(*tmp, kStagingPrefix, control_dir, kFileName, {encode(record)},
                                       replay_checkpoint::kFileMode, false);
}

}  // namespace quorl::ledger::index_proof
