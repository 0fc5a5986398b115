/*
 * Walks the object store's `event/v1/b3` directories and turns the file names under the shards
 * into a sorted list of Event IDs, without reading the files' contents. Each level is opened
 * through the descriptor of the level above and retained, so that a later check can compare what a
 * name leads to now with the directory that was enumerated. Shards are listed one by one, the
 * files' statuses are gathered on the thread pool, and a last pass judges the results in listing
 * order. Callers run the same attachment checks again around their own reads.
 */
#include "ledger/load/event_namespace.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "base/text_format.hpp"
#include "base/thread_pool.hpp"
#include "error/error.hpp"
#include "repository/repository.hpp"
#include "store/enumeration.hpp"
#include "unix_fs/status.hpp"

namespace quorl::ledger {

using error::Error;

namespace {

constexpr std::size_t kMaxShards = 256;
constexpr std::size_t kShardNameBytes = 2;
// An Event's digest is 32 bytes, or 64 hex digits: the first 2 name the shard and the other 62 the
// file, so 2 digits also allow at most 16 * 16 = 256 shards.
constexpr std::size_t kFileNameBytes = 62;
// Below this many statuses per thread the calling thread reads them alone.
constexpr std::size_t kStatusesPerThread = 128;

error::Error refuse(std::string reason) { return Error::invalid_history(std::nullopt, std::move(reason)); }

// An I/O failure of the walk, the OS error's message in `reason_template`.
error::Error refuse_io(std::string_view reason_template, const error::OsError& e) {
  return refuse(format(reason_template, e.to_string()));
}

// The entry's status comes from `lstat`, so a symbolic link put in a directory's place fails
// `S_ISDIR` even when it points to the same directory.
bool same_directory(const struct stat& a, const struct stat& b) {
  return S_ISDIR(a.st_mode) && S_ISDIR(b.st_mode) && unix_fs::same_identity(a, b);
}

}  // namespace

void EventObjectNamespace::retain(const unix_fs::DirFd& parent, std::string_view name,
                                  const unix_fs::DirFd& directory) {
  bindings.push_back(EventNamespaceBinding{parent, std::string(name), directory});
}

// Levels are retained in the order `event`, `v1`, `b3`, so fewer than three bindings mean the walk
// ended at an absent or empty level, and null is returned. The pointer leads into `bindings` and
// is valid only while that vector is unchanged.
const unix_fs::DirFd* EventObjectNamespace::b3() const {
  if (bindings.size() < 3) return nullptr;
  return &bindings.back().directory;
}

// An open descriptor keeps working after its directory is renamed or replaced, so each name is
// looked up again in its parent and compared with the open directory. With no bindings this
// succeeds.
Result<void> EventObjectNamespace::verify_attached() const {
  for (const EventNamespaceBinding& binding : bindings) {
    auto entry = binding.parent.lstat(binding.name);
    if (!entry) return fail(refuse_io("cannot verify retained Event namespace: {}", entry.error()));
    auto open = binding.directory.stat();
    if (!open) return fail(refuse_io("cannot verify retained Event namespace: {}", open.error()));
    if (!same_directory(*entry, *open)) return fail(refuse("Event namespace directory identity changed after enumeration"));
  }
  return ok();
}

Result<void> EventObjectNamespace::verify_shard(const unix_fs::DirFd& b3, std::string_view name,
                                                const unix_fs::DirFd& shard) const {
  QUORL_CHECK(verify_attached());
  auto entry = b3.lstat(name);
  if (!entry) return fail(refuse_io("cannot verify retained Event shard: {}", entry.error()));
  auto open = shard.stat();
  if (!open) return fail(refuse_io("cannot verify retained Event shard: {}", open.error()));
  if (!same_directory(*entry, *open)) return fail(refuse("Event shard directory identity changed after enumeration"));
  auto again = shard.stat();
  if (!again) return fail(refuse_io("cannot inspect retained Event shard: {}", again.error()));
  // The comparison above only shows that the name and the descriptor agree now. A caller that
  // reopened the shard by name after it was replaced would pass it, and only the identity recorded
  // during enumeration tells the two directories apart.
  auto recorded = shard_identities.find(std::string(name));
  if (recorded == shard_identities.end() ||
      recorded->second != unix_fs::EntryId::of(*again))
    return fail(refuse("Event shard directory identity differs from enumeration"));
  return ok();
}

// False means the directory is empty, which callers treat as a history without Events; a different
// or additional name is an error.
Result<bool> has_only_expected_component(const unix_fs::DirFd& dir, std::string_view expected,
                                         std::string_view label) {
  auto names = dir.list_names_bounded(1);
  if (!names) return fail(refuse(format("cannot enumerate {}: {}", label, names.error().to_string())));
  if (names->empty()) return false;
  if (names->size() == 1 && names->front() == expected) return true;
  return fail(refuse(format("{} must contain only `{}`", label, expected)));
}

Result<EventObjectNamespace> event_namespace_with_limit(const repository::Repository& repo,
                                                        const std::optional<EventLimit>& limit) {
  EventObjectNamespace ns;
  const unix_fs::DirFd& objects = repo.objects.objects_dir();

  auto event = objects.open_dir("event");
  if (!event) {
    // Only `event` may be missing. `v1` and `b3` are opened just after a listing showed them, so
    // their absence by then is a failure.
    if (event.error().is(ENOENT)) return ns;
    return fail(refuse_io("cannot open Event object namespace: {}", event.error()));
  }
  ns.retain(objects, "event", *event);
  if (!QUORL_TRY(has_only_expected_component(*event, "v1", "Event schema namespace"))) return ns;

  auto v1 = event->open_dir("v1");
  if (!v1) return fail(refuse_io("cannot open Event v1 namespace: {}", v1.error()));
  ns.retain(*event, "v1", *v1);
  if (!QUORL_TRY(has_only_expected_component(*v1, "b3", "Event hash namespace"))) return ns;

  auto b3 = v1->open_dir("b3");
  if (!b3) return fail(refuse_io("cannot open Event b3 namespace: {}", b3.error()));
  ns.retain(*v1, "b3", *b3);

  auto shards = b3->list_names_bounded(kMaxShards);
  if (!shards) return fail(refuse_io("cannot enumerate Event shards: {}", shards.error()));
  if (shards->size() > kMaxShards) return fail(refuse("Event hash namespace has more than 256 fanout entries"));

  // The sequential walk checks, per shard in name order: the name, the open,
  // the identity, the listing, then per file its name and its status, then
  // the shard's retention. The statuses of all files are read together on
  // the thread pool; the checks are then made in the walk's order, so the
  // first failure reported is the walk's.
  struct Shard {
    std::string name;
    unix_fs::DirFd dir;
    std::vector<std::string> files;
    std::size_t valid = 0;  // files before the first invalid name
  };
  std::vector<Shard> listed;
  std::optional<Error> stopped;  // the failure that ended the listing
  std::size_t collected = 0;
  for (const std::string& shard_name : *shards) {
    auto list = [&]() -> Result<void> {
      if (!store::is_lower_hex_name(shard_name, kShardNameBytes))
        return fail(refuse(format("invalid Event shard name `{}`", error::display_path(shard_name))));
      auto shard = b3->open_dir(shard_name);
      if (!shard) return fail(refuse_io("cannot open Event shard: {}", shard.error()));
      auto identity = shard->stat();
      if (!identity) return fail(refuse_io("cannot inspect Event shard identity: {}", identity.error()));
      ns.shard_identities[shard_name] = unix_fs::EntryId::of(*identity);
      std::size_t bound = SIZE_MAX - 1;
      // What is left of the limit: with a maximum of 10 and 7 files collected, the bound is 3, and
      // a shard listing more than 3 fails with an actual count of 11. That figure is the maximum
      // plus one, not a full count, and stays at `UINT64_MAX` instead of wrapping.
      if (limit) bound = limit->maximum > collected ? limit->maximum - collected : 0;
      auto files = shard->list_names_bounded(bound);
      if (!files) return fail(refuse_io("cannot enumerate Event shard: {}", files.error()));
      if (limit && files->size() > bound) {
        const std::uint64_t actual = limit->maximum == UINT64_MAX ? UINT64_MAX : limit->maximum + 1;
        return fail(Error::query_limit_exceeded(limit->budget, actual, limit->maximum));
      }
      Shard entry{shard_name, std::move(*shard), std::move(*files), 0};
      while (entry.valid < entry.files.size() && store::is_lower_hex_name(entry.files[entry.valid], kFileNameBytes))
        ++entry.valid;
      collected += entry.files.size();
      listed.push_back(std::move(entry));
      return ok();
    };
    // The failure is held back, not returned, because a file in a shard listed earlier may still
    // fail its status check, and that failure comes first in the walk's order.
    if (auto r = list(); !r) {
      stopped = std::move(r).error();
      break;
    }
    if (listed.back().valid < listed.back().files.size()) break;  // an invalid name ends the walk there
  }

  // These pointers lead into `listed` and its `files` vectors, so neither may grow or be moved
  // from here on.
  std::vector<std::pair<const Shard*, const std::string*>> files;
  for (const Shard& shard : listed)
    for (std::size_t i = 0; i < shard.valid; ++i) files.emplace_back(&shard, &shard.files[i]);
  // One slot per file, each written by the single call that has its index, so the threads need no
  // lock.
  std::vector<std::optional<unix_fs::IoResult<struct stat>>> statuses(files.size());
  thread_pool::run(
      files.size(), [&](std::size_t i) { statuses[i] = files[i].first->dir.lstat(*files[i].second); },
      kStatusesPerThread);

  // `next` must advance exactly as `files` was filled, shard by shard over the valid names, or a
  // status would be matched with the wrong file.
  std::size_t next = 0;
  for (const Shard& shard : listed) {
    for (std::size_t i = 0; i < shard.valid; ++i, ++next) {
      const unix_fs::IoResult<struct stat>& status = *statuses[next];
      if (!status) return fail(refuse_io("cannot inspect Event object: {}", status.error()));
      if (!S_ISREG(status->st_mode)) return fail(refuse("Event object path is not a regular file"));
      // The checks above leave nothing the decoder can refuse.
      auto digest = id::decode_hex_32(shard.name + shard.files[i]);
      ns.event_ids.push_back(id::ObjectId{id::ObjectKind::Event, *digest});
    }
    // Reported only after the valid files before it have passed, as a sequential walk would meet
    // it.
    if (shard.valid < shard.files.size())
      return fail(
          refuse(format("invalid Event object filename `{}`", error::display_path(shard.files[shard.valid]))));
    QUORL_CHECK(ns.verify_shard(*b3, shard.name, shard.dir));
  }
  if (stopped) return fail(std::move(*stopped));
  // Loading relies on this order: it cuts the IDs into runs that share a first byte, and merges
  // them with a checkpoint's covered Events in a single pass.
  std::sort(ns.event_ids.begin(), ns.event_ids.end());
  QUORL_CHECK(ns.verify_attached());
  return ns;
}

}  // namespace quorl::ledger
