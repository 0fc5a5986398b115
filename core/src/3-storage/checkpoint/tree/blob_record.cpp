/*
 * Encodes and parses a digest-sealed table of Blob facts, and runs one command's session over it.
 * The first serves call made while the session is taken binds it to one repository and loads that
 * table. From then on unchanged hands out facts for files whose identity still matches, note_read
 * collects facts of Blobs read whole, and publish merges both into a new file.
 */
#include "checkpoint/tree/blob_record.hpp"

#include <algorithm>
#include <atomic>
#include <map>

#include "base/canonical.hpp"
#include "base/digest.hpp"
#include "base/proved_cursor.hpp"
#include "checkpoint/tree/symlink_target.hpp"
#include "repository/paths.hpp"
#include "repository/repository.hpp"
#include "store/store.hpp"
#include "unix_fs/publish.hpp"

namespace quorl::checkpoint::blob_record {

namespace {

constexpr std::string_view kDomain = "quorl:blob-facts:v1";
// The smallest frame: its header and trailer around an empty payload.
constexpr std::uint64_t kSmallestFrame = 64;

// Relaxed order is enough because the flag guards no other data.
std::atomic<bool> record_ignored{false};

// Shared by parse and note_read, so publish never writes an entry that would make parse refuse the
// whole record.
bool admissible(const Entry& entry) {
  if (entry.identity.size < kSmallestFrame) return false;
  return !entry.valid_symlink_target || (entry.length >= 1 && entry.length <= kMaxSymlinkTargetBytes);
}

}  // namespace

std::string encode(const std::vector<Entry>& entries) {
  canonical::Writer out;
  out.reserve(kFixedLength + entries.size() * kEntryLength + kDigestLength);
  out.raw(kMagic).u32(kLayoutVersion).u64(entries.size());
  for (const Entry& entry : entries) {
    out.raw(entry.digest);
    unix_fs::put_identity(out, entry.identity);
    out.u64(entry.length).u8(entry.valid_symlink_target ? 1 : 0);
  }
  const digest::Digest sealed = digest::domain_hash(kDomain, out.data());
  out.raw(sealed);
  return std::move(out).take();
}

std::optional<std::vector<Entry>> parse(std::string_view bytes) {
  // The size test also keeps the subtraction for room below from wrapping; the smallest record,
  // with no entries, is 20 + 32 = 52 bytes.
  if (bytes.size() < kFixedLength + kDigestLength || !bytes.starts_with(kMagic)) return std::nullopt;
  base::ProvedCursor in(bytes.substr(kMagic.size()));
  if (in.u32() != kLayoutVersion) return std::nullopt;
  const std::uint64_t count = in.u64();
  // The count is checked against the bytes there before anything is sized by it.
  const std::size_t room = bytes.size() - kFixedLength - kDigestLength;
  // Dividing the room avoids multiplying an unchecked count, which could overflow. A 230-byte
  // record leaves 178 bytes, so only a count of 2 passes.
  if (room % kEntryLength != 0 || count != room / kEntryLength) return std::nullopt;
  const std::size_t sealed_length = kFixedLength + static_cast<std::size_t>(count) * kEntryLength;
  base::ProvedCursor sealed(bytes.substr(sealed_length));
  // A matching digest shows the bytes are intact, not that the entries keep the rules, so flag,
  // size and order are still checked below.
  if (sealed.array<32>() != digest::domain_hash(kDomain, bytes.substr(0, sealed_length))) return std::nullopt;
  std::vector<Entry> entries;
  entries.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    Entry entry;
    entry.digest = in.array<32>();
    entry.identity = unix_fs::identity_from(in.raw(unix_fs::kIdentityLength));
    entry.length = in.u64();
    const std::uint64_t flag = in.be(1);
    if (flag > 1) return std::nullopt;
    entry.valid_symlink_target = flag == 1;
    if (!admissible(entry)) return std::nullopt;
    // Strict order also refuses duplicate digests.
    if (!entries.empty() && !(entries.back().digest < entry.digest)) return std::nullopt;
    entries.push_back(entry);
  }
  return entries;
}

void set_ignored(bool ignored) { record_ignored.store(ignored, std::memory_order_relaxed); }
bool ignored() { return record_ignored.load(std::memory_order_relaxed); }

bool Session::serves(const repository::Repository& repo) {
  if (!taken_) return false;
  if (attached_) return control_.has_value() && store_ == repo.objects.instance_id();
  // Set before the ignore test, so the choice is made once: a session ignored here keeps control_
  // empty, serves nothing later, and its note_read and publish do nothing.
  attached_ = true;
  if (ignored()) return false;
  store_ = repo.objects.instance_id();
  control_ = repo.control_dir;
  const std::optional<std::string> bytes = control_->read_whole_regular(kFileName);
  // A missing or unreadable record still serves, with no entries, so that new reads can build one.
  if (!bytes) return true;
  std::optional<std::vector<Entry>> entries = parse(*bytes);
  if (!entries) return true;
  recorded_.reserve(entries->size());
  for (const Entry& entry : *entries) recorded_.emplace(id::ObjectId{id::ObjectKind::Blob, entry.digest}, entry);
  return true;
}

std::vector<std::optional<Recorded>> Session::unchanged(const store::ObjectStore& objects,
                                                        const std::vector<id::ObjectId>& ids) {
  std::vector<unix_fs::FileIdentity> identities;
  identities.reserve(ids.size());
  // Pass only ids that holds accepts, each once: at throws for an id without an entry, and the
  // loop below erases entries as it goes.
  for (const id::ObjectId& id : ids) identities.push_back(recorded_.at(id).identity);
  const std::vector<bool> same = objects.files_unchanged(ids, identities);
  std::vector<std::optional<Recorded>> out(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto found = recorded_.find(ids[i]);
    if (!same[i]) {
      // The file is not the one the entry was read from: the Blob is read
      // whole, and a later record keeps what that read shows, or nothing.
      dropped_.insert(ids[i]);
      // Once erased, the Blob is accepted by note_read again, which skips those still recorded.
      recorded_.erase(found);
      continue;
    }
    const Entry& entry = found->second;
    out[i] = Recorded{entry.length, entry.valid_symlink_target, entry.identity.size};
  }
  return out;
}

void Session::note_read(const id::ObjectId& id, const unix_fs::FileIdentity& identity, std::uint64_t length,
                        bool valid_symlink_target) {
  if (!control_ || id.kind != id::ObjectKind::Blob || recorded_.contains(id)) return;
  Entry entry{id.digest, identity, length, valid_symlink_target};
  if (admissible(entry)) fresh_.insert_or_assign(id, entry);
}

void Session::publish() const {
  // After 31 new reads the old file stays as it is, dropped entries included; a later session
  // compares their identities again.
  if (!control_ || fresh_.size() < kRecordAfter) return;
  // Ordered by digest, the new reads first to the bound, then what still
  // stands of the old record.
  std::map<id::Digest, Entry> kept;
  for (const auto& [id, entry] : fresh_) {
    if (kept.size() == kMaxEntries) break;
    kept.emplace(entry.digest, entry);
  }
  // With 200,000 new entries, at most 62,144 old ones fit, picked in the hash map's unspecified
  // order.
  for (const auto& [id, entry] : recorded_) {
    if (kept.size() == kMaxEntries) break;
    if (!dropped_.contains(id)) kept.emplace(entry.digest, entry);
  }
  std::vector<Entry> entries;
  entries.reserve(kept.size());
  // The map's order is the ascending digest order parse demands.
  for (auto& [digest, entry] : kept) entries.push_back(entry);
  const std::string bytes = encode(entries);
  auto tmp = control_->open_dir(repository::kTmpDirName);
  if (!tmp) return;
  (void)unix_fs::replace_derived_file(*tmp, kStagingPrefix, *control_, kFileName, {bytes}, kFileMode, false);
}

}  // namespace quorl::checkpoint::blob_record
