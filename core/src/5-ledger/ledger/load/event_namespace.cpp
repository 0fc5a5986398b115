#include "ledger/load/event_namespace.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include "base/encoding.hpp"
#include "base/text_format.hpp"
#include "base/thread_pool.hpp"
#include "checkpoint/stat_cache/stat_cache.hpp"
#include "error/error.hpp"
#include "repository/repository.hpp"
#include "store/enumeration.hpp"
#include "unix_fs/entry_inodes.hpp"
#include "unix_fs/os_path.hpp"
#include "unix_fs/status.hpp"

namespace quorl::ledger {

using error::Error;

namespace {

constexpr std::size_t kMaxShards = 256;
constexpr std::size_t kShardNameBytes = 2;
constexpr std::size_t kFileNameBytes = 62;
// Below this many shards per thread the calling thread walks them alone.
constexpr std::size_t kShardsPerThread = 16;

std::atomic<bool> g_listed_inodes_ignored{false};
std::atomic<bool> g_known_shard_names_ignored{false};

error::Error refuse(std::string reason) { return Error::invalid_history(std::nullopt, std::move(reason)); }

// A failed step of the walk: history that cannot be walked is refused
// ("cannot {action}: {OS error}"), except when the process or the system
// ran out of descriptors or memory. That says nothing about the history,
// and a retry may well succeed: it is an I/O failure naming the action and
// the path.
error::Error refuse_io(std::string_view action, std::string path, const error::OsError& e) {
  if (unix_fs::is_resource_exhaustion(e)) return Error::io(action, std::move(path), e);
  return refuse(format("cannot {}: {}", action, e.to_string()));
}

error::Error invalid_file_name(const std::string& name) {
  return refuse(format("invalid Event object filename `{}`", error::display_path(name)));
}

bool same_directory(const struct stat& a, const struct stat& b) {
  return S_ISDIR(a.st_mode) && S_ISDIR(b.st_mode) && unix_fs::same_identity(a, b);
}

// What the walk of one shard found: its files, and the first failure of the
// shard's checks in their order (the open, the identity and the listing;
// then a file; then the retention; then a name the decoder refuses, which
// the file checks leave none of). A walk stops at its first failure. A walk
// that passed every check names its Events by ID, in name order, and keeps
// no file names: the thread that walked the shard decodes them, so that the
// walk's one serial step only gathers them.
struct ShardWalk {
  bool walked = false;     // false for a shard the walk passed over
  // Taken from a prover: `listed` is its count, and nothing else is known.
  std::optional<ProvedShard> proved;
  unix_fs::FileIdentity status;  // of the shard directory
  std::size_t bound = 0;   // the most names the listing would take
  bool listing_failed = false;
  std::optional<Error> failure;
  std::vector<unix_fs::NumberedEntry> files;
  std::size_t listed = 0;  // the size of `files` as listed
  std::optional<Error> file_failure;
  Result<void> retained = ok();
  std::optional<Error> decode_failure;
  std::vector<id::ObjectId> ids;
  std::vector<std::optional<unix_fs::FileIdentity>> identities;
  std::vector<std::uint64_t> inodes;  // for a walk that defers the identities
};

// The ID of the Event file `file_name` of the shard `shard_name`; none if
// either is not hex of its length.
std::optional<id::ObjectId> event_id_of(std::string_view shard_name, std::string_view file_name) {
  id::ObjectId event_id{id::ObjectKind::Event, {}};
  if (encoding::hex_decode_exact_into(shard_name, event_id.digest.data(), 1) ||
      encoding::hex_decode_exact_into(file_name, event_id.digest.data() + 1, event_id.digest.size() - 1))
    return std::nullopt;
  return event_id;
}

// One file of a shard: a valid name, then a regular file. The type the
// listing reported stands for the status of the entry; only where the file
// system reported none is the entry's status read.
std::optional<Error> file_failure(const unix_fs::DirFd& shard, const std::string& shard_path,
                                  const unix_fs::NumberedEntry& file) {
  if (!store::is_lower_hex_name(file.name, kFileNameBytes)) return invalid_file_name(file.name);
  bool regular = file.type == unix_fs::EntryType::Regular;
  if (file.type == unix_fs::EntryType::Unknown) {
    auto status = shard.lstat(file.name);
    if (!status) return refuse_io("inspect Event object", unix_fs::join_path(shard_path, file.name), status.error());
    regular = S_ISREG(status->st_mode);
  }
  if (!regular) return refuse("Event object path is not a regular file");
  return std::nullopt;
}

// Opens, identifies and lists the shard `name` of `b3` (at most `bound` + 1
// names), checks its files while the listing is within `bound`, and proves
// it retained. The identity goes into the entry the caller made for it in
// `ns.shard_identities`.
ShardWalk walk_shard(EventObjectNamespace& ns, const unix_fs::DirFd& b3, const std::string& name, std::size_t bound,
                     EventFileIdentities identities) {
  ShardWalk walk;
  walk.walked = true;
  walk.bound = bound;
  const std::string path = ns.shard_path(name);
  auto shard = b3.open_dir(name);
  if (!shard) {
    walk.failure = refuse_io("open Event shard", path, shard.error());
    return walk;
  }
  auto identity = shard->stat();
  if (!identity) {
    walk.failure = refuse_io("inspect Event shard identity", path, identity.error());
    return walk;
  }
  ns.shard_identities.find(name)->second = unix_fs::EntryId::of(*identity);
  walk.status = unix_fs::FileIdentity::of(*identity);
  auto files = unix_fs::list_numbered_entries_bounded(*shard, bound);
  if (!files) {
    walk.listing_failed = true;
    walk.failure = refuse_io("enumerate Event shard", path, files.error());
    return walk;
  }
  walk.files = std::move(*files);
  walk.listed = walk.files.size();
  if (walk.files.size() > bound) return walk;
  const bool identify = identities == EventFileIdentities::Read;
  const bool number = identities == EventFileIdentities::Deferred;
  if (identify) walk.identities.reserve(walk.files.size());
  if (number) walk.inodes.reserve(walk.files.size());
  for (const unix_fs::NumberedEntry& file : walk.files) {
    if ((walk.file_failure = file_failure(*shard, path, file))) return walk;
    if (number) walk.inodes.push_back(file.inode);
    if (!identify) continue;
    // The identity is evidence for a checkpoint's proof only: a failure to
    // read it fails nothing here.
    auto identified = unix_fs::identify(*shard, file.name);
    walk.identities.push_back(identified && S_ISREG(identified->mode)
                                  ? std::optional<unix_fs::FileIdentity>(identified->identity)
                                  : std::nullopt);
  }
  walk.retained = ns.verify_shard(b3, name, *shard, &*identity);
  if (!walk.retained) return walk;
  walk.ids.reserve(walk.files.size());
  for (const unix_fs::NumberedEntry& file : walk.files) {
    const std::optional<id::ObjectId> event_id = event_id_of(name, file.name);
    if (!event_id) {
      walk.decode_failure = invalid_file_name(file.name);
      return walk;
    }
    walk.ids.push_back(*event_id);
  }
  walk.files = {};
  return walk;
}

// The shard `name` taken from `prover` when it proves it by the status one
// statx reads through `b3`; walked otherwise.
ShardWalk prove_or_walk_shard(EventObjectNamespace& ns, const unix_fs::DirFd& b3, const std::string& name,
                              std::size_t bound, const ShardProver* prover, EventFileIdentities identities) {
  if (prover != nullptr) {
    auto found = unix_fs::identify(b3, name);
    if (found && S_ISDIR(found->mode)) {
      std::optional<ProvedShard> proved = (*prover)(name, found->identity, ns.granularity);
      if (proved && proved->names &&
          (identities != EventFileIdentities::Skipped || g_known_shard_names_ignored.load(std::memory_order_relaxed)))
        proved.reset();
      if (proved) {
        ShardWalk walk;
        walk.walked = true;
        walk.bound = bound;
        walk.status = found->identity;
        ns.shard_identities.find(name)->second = unix_fs::EntryId{found->identity.device, found->identity.inode};
        if (!proved->names) {
          walk.listed = static_cast<std::size_t>(proved->count);
          walk.proved = proved;
          return walk;
        }
        // Names known as a listing would give them: taken for the listing.
        walk.listed = proved->names->size();
        if (walk.listed > bound) return walk;
        walk.ids.reserve(walk.listed);
        for (const id::Digest& digest : *proved->names) walk.ids.push_back(id::ObjectId{id::ObjectKind::Event, digest});
        return walk;
      }
    }
  }
  return walk_shard(ns, b3, name, bound, identities);
}

}  // namespace

void EventObjectNamespace::retain(const unix_fs::DirFd& parent, std::string_view name,
                                  const unix_fs::DirFd& directory, std::string path) {
  std::optional<struct stat> status;
  if (auto read = directory.stat()) status = *read;
  bindings.push_back(EventNamespaceBinding{parent, std::string(name), directory, status, std::move(path)});
}

std::string EventObjectNamespace::shard_path(std::string_view name) const {
  return unix_fs::join_path(bindings.empty() ? std::string() : bindings.back().path, name);
}

bool EventObjectNamespace::identified() const {
  std::size_t listed = 0;
  for (const auto& [name, state] : shard_states)
    if (!state.proved) listed += static_cast<std::size_t>(state.count);
  return event_identities.size() == listed;
}

const unix_fs::FileIdentity* EventObjectNamespace::identity_at(const ShardState& state, std::size_t i) const {
  return identity_at(state, i, event_ids[i]);
}

const unix_fs::FileIdentity* EventObjectNamespace::identity_at(const ShardState& state, std::size_t i,
                                                               const id::ObjectId& event_id) const {
  if (state.proved) {
    const auto found = std::lower_bound(added.begin(), added.end(), event_id,
                                        [](const AddedEvent& a, const id::ObjectId& key) { return a.id < key; });
    return found != added.end() && found->id == event_id ? &found->identity : nullptr;
  }
  const std::size_t at = state.identities_at + (i - state.at);
  if (at >= event_identities.size() || !event_identities[at]) return nullptr;
  return &*event_identities[at];
}

const unix_fs::DirFd* EventObjectNamespace::b3() const {
  if (bindings.size() < 3) return nullptr;
  return &bindings.back().directory;
}

void EventObjectNamespace::take_deferred_identities(const IdentityStandIn& stand_in) {
  if (!identities_deferred) return;
  std::vector<std::optional<unix_fs::FileIdentity>> identities(event_inodes.size());
  const unix_fs::DirFd* retained_b3 = b3();
  for (const auto& [name, state] : shard_states) {
    if (state.proved) continue;
    // Reopened for the first file the stand-in does not know, and proved to
    // be the directory listed: a status read through another directory
    // would prove nothing of the files listed.
    std::optional<unix_fs::DirFd> shard;
    bool reopened = false;
    for (std::size_t k = 0; k < static_cast<std::size_t>(state.count); ++k) {
      const std::size_t at = state.identities_at + k;
      const std::size_t i = state.at + k;
      if (at >= event_inodes.size() || i >= event_ids.size()) break;
      if (stand_in && event_inodes[at] != 0) {
        if (std::optional<unix_fs::FileIdentity> known = stand_in(event_ids[i], state.identity.device, event_inodes[at])) {
          identities[at] = *known;
          continue;
        }
      }
      if (!reopened) {
        reopened = true;
        if (retained_b3 != nullptr) {
          if (auto opened = retained_b3->open_dir(name)) {
            if (auto status = opened->stat(); status && verify_shard(*retained_b3, name, *opened, &*status))
              shard = std::move(*opened);
          }
        }
      }
      if (!shard) continue;
      // As at the listing: a failure to read it fails nothing, the file is
      // only not proved unchanged.
      auto identified = unix_fs::identify(*shard, id::encode_hex(event_ids[i].digest).substr(kShardNameBytes));
      if (identified && S_ISREG(identified->mode)) identities[at] = identified->identity;
    }
  }
  event_identities = std::move(identities);
  event_inodes = {};
  identities_deferred = false;
}

void set_listed_inodes_ignored(bool ignored) { g_listed_inodes_ignored.store(ignored, std::memory_order_relaxed); }
bool listed_inodes_ignored() { return g_listed_inodes_ignored.load(std::memory_order_relaxed); }
void set_known_shard_names_ignored(bool ignored) {
  g_known_shard_names_ignored.store(ignored, std::memory_order_relaxed);
}

Result<void> EventObjectNamespace::verify_attached() const {
  for (const EventNamespaceBinding& binding : bindings) {
    auto entry = binding.parent.lstat(binding.name);
    if (!entry) return fail(refuse_io("verify retained Event namespace", binding.path, entry.error()));
    auto open = binding.status ? unix_fs::IoResult<struct stat>(*binding.status) : binding.directory.stat();
    if (!open) return fail(refuse_io("verify retained Event namespace", binding.path, open.error()));
    if (!same_directory(*entry, *open)) return fail(refuse("Event namespace directory identity changed after enumeration"));
  }
  return ok();
}

Result<void> EventObjectNamespace::verify_shard(const unix_fs::DirFd& b3, std::string_view name,
                                                const unix_fs::DirFd& shard, const struct stat* shard_status) const {
  QUORL_CHECK(verify_attached());
  const std::string path = shard_path(name);
  auto entry = b3.lstat(name);
  if (!entry) return fail(refuse_io("verify retained Event shard", path, entry.error()));
  auto open = shard_status ? unix_fs::IoResult<struct stat>(*shard_status) : shard.stat();
  if (!open) return fail(refuse_io("verify retained Event shard", path, open.error()));
  if (!same_directory(*entry, *open)) return fail(refuse("Event shard directory identity changed after enumeration"));
  auto again = shard_status ? unix_fs::IoResult<struct stat>(*shard_status) : shard.stat();
  if (!again) return fail(refuse_io("inspect retained Event shard", path, again.error()));
  auto recorded = shard_identities.find(std::string(name));
  if (recorded == shard_identities.end() ||
      recorded->second != unix_fs::EntryId::of(*again))
    return fail(refuse("Event shard directory identity differs from enumeration"));
  return ok();
}

Result<bool> has_only_expected_component(const unix_fs::DirFd& dir, std::string path, std::string_view expected,
                                         std::string_view label) {
  auto names = dir.list_names_bounded(1);
  if (!names) return fail(refuse_io(format("enumerate {}", label), std::move(path), names.error()));
  if (names->empty()) return false;
  if (names->size() == 1 && names->front() == expected) return true;
  return fail(refuse(format("{} must contain only `{}`", label, expected)));
}

Result<EventObjectNamespace> event_namespace_with_limit(const repository::Repository& repo,
                                                        const std::optional<EventLimit>& limit,
                                                        const ShardProver* prover, EventFileIdentities identities) {
  if (identities == EventFileIdentities::Deferred && listed_inodes_ignored()) identities = EventFileIdentities::Read;
  EventObjectNamespace ns;
  ns.identities_deferred = identities == EventFileIdentities::Deferred;
  // Before any shard's status is read: what a listing shows is known as of
  // this time (the racy rule of a record of it).
  const struct timespec gathered_at = checkpoint::stat_cache::now();
  const unix_fs::DirFd& objects = repo.objects.objects_dir();
  const std::string event_path = unix_fs::join_path(repo.objects.objects_path(), "event");
  const std::string v1_path = unix_fs::join_path(event_path, "v1");
  const std::string b3_path = unix_fs::join_path(v1_path, "b3");

  auto event = objects.open_dir("event");
  if (!event) {
    if (event.error().is(ENOENT)) return ns;
    return fail(refuse_io("open Event object namespace", event_path, event.error()));
  }
  ns.retain(objects, "event", *event, event_path);
  if (!QUORL_TRY(has_only_expected_component(*event, event_path, "v1", "Event schema namespace"))) return ns;

  auto v1 = event->open_dir("v1");
  if (!v1) return fail(refuse_io("open Event v1 namespace", v1_path, v1.error()));
  ns.retain(*event, "v1", *v1, v1_path);
  if (!QUORL_TRY(has_only_expected_component(*v1, v1_path, "b3", "Event hash namespace"))) return ns;

  auto b3 = v1->open_dir("b3");
  if (!b3) return fail(refuse_io("open Event b3 namespace", b3_path, b3.error()));
  ns.retain(*v1, "b3", *b3, b3_path);
  ns.granularity = checkpoint::stat_cache::timestamp_granularity(*b3);

  auto shards = b3->list_names_bounded(kMaxShards);
  if (!shards) return fail(refuse_io("enumerate Event shards", b3_path, shards.error()));
  if (shards->size() > kMaxShards) return fail(refuse("Event hash namespace has more than 256 fanout entries"));

  // The walk checks, per shard in name order: the name, the open, the
  // identity, the listing, the limit, then per file its name and that it is a
  // regular file, then the shard's retention. The shards are listed and
  // checked together on the thread pool, and the results are then examined
  // in the walk's order, so the first failure reported is the sequential
  // walk's.
  //
  // Under a limit, a shard's listing stops past the allowance the sequential
  // walk leaves it: the maximum less the names of the shards before it. The
  // pool cannot know that sum, so each shard is listed within the maximum
  // less the names listed so far by the shards walked in any order, and no
  // shard is started once those pass the maximum, so that a history far
  // over the limit is not walked whole. Where the bound a shard was walked
  // with could make it answer otherwise than the sequential walk (a listing
  // cut short or failed under another bound, a shard passed over), the
  // examination walks it again as the sequential walk does.
  std::size_t walked = 0;  // the shards before the first invalid name
  while (walked < shards->size() && store::is_lower_hex_name((*shards)[walked], kShardNameBytes)) ++walked;
  for (std::size_t i = 0; i < walked; ++i) ns.shard_identities[(*shards)[i]];  // filled by each shard's walk
  std::vector<ShardWalk> walks(walked);
  std::uint64_t listed = 0;
  auto bound_after = [&](std::uint64_t names) -> std::size_t {
    if (!limit) return SIZE_MAX - 1;
    if (limit->maximum <= names) return 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(limit->maximum - names, SIZE_MAX - 1));
  };
  auto bound = [&] { return bound_after(listed); };
  std::atomic<std::uint64_t> seen{0};  // names listed by the shards walked so far
  // The Events are counted only by the walk: a namespace with every shard
  // present holds about a thousand or more and may have to come from the
  // device; one with fewer is small.
  const std::size_t expected_files = walked < kMaxShards ? walked : thread_pool::kFilesAtFullWidth;
  thread_pool::run(
      walked,
      [&](std::size_t i) {
        const std::uint64_t before = seen.load(std::memory_order_relaxed);
        if (limit && before > limit->maximum) return;
        walks[i] = prove_or_walk_shard(ns, *b3, (*shards)[i], bound_after(before), prover, identities);
        seen.fetch_add(walks[i].listed, std::memory_order_relaxed);
      },
      kShardsPerThread, thread_pool::reading_threads(expected_files));
  // Whether `walk` answers as the sequential walk of its shard within `b` names.
  auto as_sequential = [](const ShardWalk& walk, std::size_t b) {
    if (!walk.walked) return false;
    // A count stands for a listing under any bound: the walk lists at most
    // the bound and one more, and fails exactly when the count passes it.
    if (walk.proved) return true;
    if (walk.bound == b) return true;
    if (walk.listing_failed) return false;
    return walk.listed <= walk.bound || walk.bound >= b;
  };

  // Room for the Event files listed: a proved shard's Events come later,
  // into the list its completion builds.
  std::size_t files = 0;
  for (const ShardWalk& walk : walks)
    if (!walk.proved) files += walk.listed;
  if (limit) files = static_cast<std::size_t>(std::min<std::uint64_t>(files, limit->maximum));
  // With room for the one a write adds to the list a load hands it.
  std::vector<id::ObjectId>& event_ids = ns.event_ids.vector();
  event_ids.reserve(files + 1);
  if (identities == EventFileIdentities::Read) ns.event_identities.reserve(files);
  if (ns.identities_deferred) ns.event_inodes.reserve(files);
  for (std::size_t i = 0; i < walked; ++i) {
    ShardWalk& walk = walks[i];
    if (!as_sequential(walk, bound())) walk = walk_shard(ns, *b3, (*shards)[i], bound(), identities);
    if (walk.failure) return fail(std::move(*walk.failure));
    if (walk.listed > bound()) {
      const std::uint64_t actual = limit->maximum == UINT64_MAX ? UINT64_MAX : limit->maximum + 1;
      return fail(Error::query_limit_exceeded(limit->budget, actual, limit->maximum));
    }
    listed += walk.listed;
    if (walk.file_failure) return fail(std::move(*walk.file_failure));
    if (!walk.retained) return fail(std::move(walk.retained).error());
    if (walk.decode_failure) return fail(std::move(*walk.decode_failure));
    EventObjectNamespace::ShardState& state = ns.shard_states[(*shards)[i]];
    state.identity = walk.status;
    state.gathered_at = walk.proved ? walk.proved->gathered_at : gathered_at;
    state.count = walk.listed;
    state.proved = walk.proved.has_value();
    state.at = event_ids.size();
    state.identities_at = ns.identities_deferred ? ns.event_inodes.size() : ns.event_identities.size();
    ns.proved_pending |= state.proved;
    event_ids.insert(event_ids.end(), walk.ids.begin(), walk.ids.end());
    ns.event_identities.insert(ns.event_identities.end(), walk.identities.begin(), walk.identities.end());
    ns.event_inodes.insert(ns.event_inodes.end(), walk.inodes.begin(), walk.inodes.end());
  }
  if (walked < shards->size())
    return fail(refuse(format("invalid Event shard name `{}`", error::display_path((*shards)[walked]))));
  // Shards and the names in each are listed in byte order, so the IDs come
  // gathered in order; a pass that checks it is cheaper than a sort.
  if (!std::is_sorted(event_ids.begin(), event_ids.end())) {
    std::vector<std::size_t> by_id(event_ids.size());
    for (std::size_t i = 0; i < by_id.size(); ++i) by_id[i] = i;
    std::ranges::sort(by_id, {}, [&](std::size_t i) { return event_ids[i]; });
    std::vector<id::ObjectId> ids;
    std::vector<std::optional<unix_fs::FileIdentity>> sorted_identities;
    std::vector<std::uint64_t> sorted_inodes;
    const bool identified = ns.event_identities.size() == event_ids.size();
    const bool numbered = ns.event_inodes.size() == event_ids.size();
    ids.reserve(by_id.size());
    if (identified) sorted_identities.reserve(by_id.size());
    if (numbered) sorted_inodes.reserve(by_id.size());
    for (std::size_t i : by_id) {
      ids.push_back(event_ids[i]);
      if (identified) sorted_identities.push_back(ns.event_identities[i]);
      if (numbered) sorted_inodes.push_back(ns.event_inodes[i]);
    }
    event_ids = std::move(ids);
    ns.event_identities = std::move(sorted_identities);
    ns.event_inodes = std::move(sorted_inodes);
  }
  QUORL_CHECK(ns.verify_attached());
  return ns;
}

}  // namespace quorl::ledger
