/*
 * Encodes, parses, compares and replaces a 76-byte file that holds one checkpoint seal. record()
 * writes what encode() builds, and names() trusts the file only after parse() accepts it. Reads
 * and writes that fail come back as false or none, never as an error, so a caller needs no failure
 * path.
 */
#include "ledger/load/frontier_record.hpp"

#include <atomic>

#include "base/canonical.hpp"
#include "base/proved_cursor.hpp"
#include "ledger/load/replay_checkpoint.hpp"
#include "repository/paths.hpp"
#include "unix_fs/publish.hpp"

namespace quorl::ledger::frontier_record {

namespace {

constexpr std::string_view kDigestDomain = "quorl:replay-frontier:v1";
constexpr std::size_t kDigestLength = 32;

// Relaxed order is enough: the flag publishes no other data.
std::atomic<bool> g_ignored{false};

}  // namespace

std::string encode(const digest::Digest& seal) {
  canonical::Writer out;
  out.reserve(kLength);
  out.raw(kMagic).u32(kLayoutVersion).raw(seal);
  const digest::Digest sealed = digest::domain_hash(kDigestDomain, out.data());
  out.raw(sealed);
  return std::move(out).take();
}

std::optional<digest::Digest> parse(std::string_view bytes) {
  // The exact length is checked first, since the fixed offsets below rely on it.
  if (bytes.size() != kLength || !bytes.starts_with(kMagic)) return std::nullopt;
  // 76 - 32 = 44: the digest covers magic, version and seal, but not itself.
  const std::size_t sealed_length = kLength - kDigestLength;
  if (base::ProvedCursor(bytes.substr(sealed_length)).array<kDigestLength>() !=
      digest::domain_hash(kDigestDomain, bytes.substr(0, sealed_length)))
    return std::nullopt;
  base::ProvedCursor in(bytes.substr(kMagic.size()));
  if (in.be(4) != kLayoutVersion) return std::nullopt;
  // The cursor stands at offset 12 only because the version was read just before.
  return in.array<kDigestLength>();
}

bool names(const unix_fs::DirFd& control_dir, const digest::Digest& seal) {
  if (ignored()) return false;
  const std::optional<std::string> bytes = control_dir.read_whole_regular(kFileName);
  if (!bytes) return false;
  const std::optional<digest::Digest> named = parse(*bytes);
  return named && *named == seal;
}

// Does not consult the ignore switch, which only names() obeys.
bool record(const unix_fs::DirFd& control_dir, const digest::Digest& seal) {
  auto tmp = control_dir.open_dir(repository::kTmpDirName);
  if (!tmp) return false;
  return unix_fs::replace_derived_file(*tmp, kStagingPrefix, control_dir, kFileName, {encode(seal)},
                                       replay_checkpoint::kFileMode, false);
}

void set_ignored(bool ignore) { g_ignored.store(ignore, std::memory_order_relaxed); }
bool ignored() { return g_ignored.load(std::memory_order_relaxed); }

}  // namespace quorl::ledger::frontier_record
