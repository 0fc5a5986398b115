#include "store/batch.hpp"

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/text_format.hpp"
#include "base/thread_pool.hpp"
#include "error/error.hpp"
#include "store/object_frame.hpp"

namespace quorl::store {

using error::Error;

std::unique_ptr<WriteBatch> WriteBatch::start(const ObjectStore& store) {
  if (!store.tmp_.sync_filesystem_is_reliable()) return nullptr;
  // One flush reaches one file system: staging files and the names they are
  // given must both lie on the one flushed.
  auto tmp = store.tmp_.stat();
  auto objects = store.objects_.stat();
  if (!tmp || !objects || tmp->st_dev != objects->st_dev) return nullptr;
  return std::unique_ptr<WriteBatch>(new WriteBatch(store, tmp->st_dev));
}

WriteBatch::WriteBatch(const ObjectStore& store, dev_t device) : store_(store), device_(device) {}

WriteBatch::~WriteBatch() { abandon(); }

Result<StoredObject> WriteBatch::put(const object::Object& object) {
  QUORL_CHECK(store_.check_typed_write(object));
  return stage(object.kind(), object.canonical_payload());
}

Result<StoredObject> WriteBatch::put_canonical(id::ObjectKind kind, std::string payload) {
  QUORL_CHECK(ObjectStore::check_raw_write(kind));
  return stage(kind, std::move(payload));
}

Result<StoredObject> WriteBatch::put_prepared(ObjectStore::PreparedBlob prepared) {
  if (prepared.refused) return fail(std::move(*prepared.refused));
  const id::ObjectId id = *prepared.id_;
  return stage_prepared(id, std::move(prepared));
}

Result<StoredObject> WriteBatch::stage(id::ObjectKind kind, std::string payload) {
  const ObjectStore::WriteTarget target = QUORL_TRY(store_.target_for_write(kind, payload));
  ObjectStore::PreparedBlob prepared;
  prepared.id_ = target.id;
  prepared.payload = std::move(payload);
  // Staged before: nothing to look up or encode.
  if (!frame_lengths_.contains(target.id)) store_.prepare_write(prepared, target);
  return stage_prepared(target.id, std::move(prepared));
}

void WriteBatch::write_ahead(ObjectStore::PreparedBlob& prepared) {
  if (prepared.refused || prepared.lookup_failed || prepared.found || prepared.encode_failed || prepared.written ||
      prepared.write_failed)
    return;
  auto written = write_staging_file(std::move(prepared.frame), prepared.payload.size());
  if (!written) {
    prepared.write_failed = std::move(written).error();
    return;
  }
  // Only its length is read again, and that is kept with the file.
  std::string().swap(prepared.payload);
  {
    const std::lock_guard guard(ahead_lock_);
    ahead_.emplace(written->temp_name, written->entry);
  }
  prepared.written = std::move(*written);
}

Result<ObjectStore::PreparedBlob::Written> WriteBatch::write_staging_file(std::string frame,
                                                                          std::uint64_t canonical_length) const {
  const std::uint64_t frame_length = frame.size();
  auto [file, temp_name] = QUORL_TRY(store_.write_temporary_file(std::move(frame), false));
  auto status = file.stat();
  if (!status) {
    (void)store_.remove_temporary_file_if_same(temp_name, file);
    return fail(Error::io("inspect temporary object in", store_.tmp_path_, std::move(status).error()));
  }
  return ObjectStore::PreparedBlob::Written{std::move(temp_name), unix_fs::EntryId::of(*status), canonical_length,
                                            frame_length};
}

Result<StoredObject> WriteBatch::stage_prepared(const id::ObjectId& id, ObjectStore::PreparedBlob prepared) {
  store_.reclaim_abandoned_temporaries();
  // A staging file written ahead is this call's to stage or remove now.
  if (prepared.written) {
    const std::lock_guard guard(ahead_lock_);
    ahead_.erase(prepared.written->temp_name);
  }
  const std::uint64_t canonical_length = prepared.found     ? prepared.found->canonical_length
                                         : prepared.written ? prepared.written->canonical_length
                                                            : prepared.payload.size();
  // The same identity staged before is the same bytes: reading its
  // temporary file back would prove nothing more than the digest does. A
  // second file written ahead for it is removed (failing that, it is a
  // stray file in tmp, which nothing reads), and a failure to write one
  // does not matter.
  if (auto found = frame_lengths_.find(id); found != frame_lengths_.end()) {
    if (prepared.written) (void)store_.remove_temporary_name_if(prepared.written->temp_name, prepared.written->entry);
    return StoredObject{canonical_length, found->second, id, true};
  }
  if (prepared.lookup_failed) return fail(std::move(*prepared.lookup_failed));
  // Found stored, it needs no flush here: the commit's last flushes make
  // its shard and every namespace directory above it that nothing proves
  // durable durable before anything references it, unless its name is
  // known durable already. Each shard's path is looked at once per commit.
  if (prepared.found) {
    if (known_durable_ && known_durable_(id)) return *prepared.found;
    const ObjectStore::WriteTarget target = store_.target_of(id);
    std::string shard = shard_path(target);
    if (!unflushed_directories_.contains(shard)) {
      ObjectStore::DeferredFlush deferred{.device = device_, .directories = {}, .shards = {}};
      QUORL_CHECK(store_.make_found_durable(target, &deferred));
      keep_deferred(deferred);
      unflushed_directories_.insert(std::move(shard));
    }
    unflushed_ = true;
    return *prepared.found;
  }
  if (prepared.encode_failed) return fail(std::move(*prepared.encode_failed));
  if (prepared.write_failed) return fail(std::move(*prepared.write_failed));
  ObjectStore::PreparedBlob::Written written =
      prepared.written ? std::move(*prepared.written)
                       : QUORL_TRY(write_staging_file(std::move(prepared.frame), canonical_length));
  staged_.push_back(Staged{id, std::move(written.temp_name), written.entry, canonical_length});
  frame_lengths_.emplace(id, written.frame_length);
  unflushed_ = true;
  return StoredObject{canonical_length, written.frame_length, id, false};
}

std::string WriteBatch::shard_path(const ObjectStore::WriteTarget& target) {
  std::string path(id::as_str(target.id.kind));
  path += "/v1/b3/";
  path += target.shard;
  return path;
}

Result<void> WriteBatch::flush_staged_files(std::vector<char>& flushed) const {
  const std::size_t count = staged_.size();
  flushed.assign(count, 0);
  std::vector<std::optional<error::OsError>> failures(count);
  thread_pool::run_waiting(
      count,
      [&](std::size_t i) {
        // A file that cannot be opened now, or is no longer the one this
        // batch wrote, is left unflushed: its publication reopens it and
        // reports what it finds, flushing it first if it is the one.
        auto opened = store_.tmp_.open_regular_with_status(staged_[i].temp_name);
        if (!opened || unix_fs::EntryId::of(opened->status) != staged_[i].entry) return;
        if (auto r = opened->file.sync(); !r) failures[i] = std::move(r).error();
        else flushed[i] = 1;
      });
  for (auto& failure : failures)
    if (failure) return fail(Error::io("flush staged objects in", store_.tmp_path_, std::move(*failure)));
  return ok();
}

void WriteBatch::keep_unflushed(const Publication& publication) {
  unflushed_directories_.insert(publication.published_shards.begin(), publication.published_shards.end());
  keep_deferred(publication.deferred);
}

void WriteBatch::keep_deferred(const ObjectStore::DeferredFlush& deferred) {
  for (const ObjectStore::DeferredDirectory& directory : deferred.directories) {
    unflushed_directories_.insert(directory.relative_path);
    const std::size_t slash = directory.relative_path.rfind('/');
    unflushed_directories_.insert(slash == std::string::npos ? std::string()
                                                             : directory.relative_path.substr(0, slash));
    unremembered_.directories.push_back(directory);
  }
  unremembered_.shards.insert(unremembered_.shards.end(), deferred.shards.begin(), deferred.shards.end());
}

Result<void> WriteBatch::flush_directories(const Publication& publication) const {
  // Flushed once each, in no fixed order; the first failure in the order of
  // their paths is the one reported. Each is flushed through a handle: the
  // shard this commit published through, else one opened from the handle of
  // the directory above it. The directories above are opened once for the
  // whole commit, before the pool starts, so that a shard costs one open
  // rather than one per component of its path; one that cannot be opened
  // is the failure of every directory below it, as it would be of a walk
  // to each from `objects`.
  const std::vector<std::string> ordered(unflushed_directories_.begin(), unflushed_directories_.end());
  const auto parent_of = [](std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  };
  const auto name_of = [](std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
  };
  std::map<std::string, unix_fs::DirFd, std::less<>> held;
  std::map<std::string, error::OsError, std::less<>> unopened;
  held.emplace(std::string(), store_.objects_);
  for (const auto& [key, shard] : publication.shards)
    held.emplace(std::string(id::as_str(key.first)) + "/v1/b3/" + key.second, shard);
  for (const std::string& path : ordered) {
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      const std::string_view above = std::string_view(path).substr(0, slash);
      if (held.contains(above)) continue;
      if (unopened.contains(above)) break;
      auto opened = held.find(parent_of(above))->second.open_dir(name_of(above));
      if (!opened) {
        unopened.emplace(std::string(above), std::move(opened).error());
        break;
      }
      held.emplace(std::string(above), std::move(*opened));
    }
  }
  // Every directory above `path` is held, or one of them could not be opened.
  const auto handle_of = [&](std::string_view path) -> unix_fs::IoResult<unix_fs::DirFd> {
    if (const auto found = held.find(path); found != held.end()) return found->second;
    for (std::string_view above = parent_of(path); !above.empty(); above = parent_of(above))
      if (const auto failed = unopened.find(above); failed != unopened.end()) return std::unexpected(failed->second);
    return held.find(parent_of(path))->second.open_dir(name_of(path));
  };
  std::vector<std::optional<error::OsError>> failures(ordered.size());
  thread_pool::run_waiting(
      ordered.size(),
      [&](std::size_t i) {
        auto dir = handle_of(ordered[i]);
        if (!dir) {
          failures[i] = std::move(dir).error();
          return;
        }
        if (auto r = dir->sync(); !r) failures[i] = std::move(r).error();
      });
  for (auto& failure : failures)
    if (failure) return fail(Error::io("flush published objects in", store_.objects_path_, std::move(*failure)));
  return ok();
}

Result<CommittedBatch> WriteBatch::commit() {
  CommittedBatch committed;
  if (!unflushed_) return committed;
  std::vector<char> flushed;
  if (!staged_.empty()) QUORL_CHECK(flush_staged_files(flushed));
  Publication publication{
      .deferred = {.device = device_, .directories = {}, .shards = {}}, .shards = {}, .published_shards = {}, .lock = {}};
  // Each object is published on its own: after the first flush no name
  // depends on another, and nothing refers to any of them before commit
  // returns. So the pool publishes them in any order, and the answer is the
  // one of publishing in staged order: the first failure in that order, and
  // none of the objects after it counted. An object after the failure may
  // have reached its name meanwhile; it stays, unreferenced, as after any
  // failed capture. An object after a failure already seen is not begun.
  const std::size_t count = staged_.size();
  std::vector<std::optional<Result<StoredObject>>> results(count);
  std::atomic<std::size_t> first_failure = count;
  thread_pool::run(
      count,
      [&](std::size_t i) {
        if (i > first_failure.load(std::memory_order_relaxed)) return;
        Result<StoredObject> stored = publish_staged(staged_[i], flushed[i] != 0, publication);
        if (!stored) {
          std::size_t seen = first_failure.load(std::memory_order_relaxed);
          while (i < seen && !first_failure.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
          }
        }
        results[i] = std::move(stored);
      },
      kPublicationsPerThread);
  // What was published, and every namespace directory met, waits for a
  // flush of its directory, this commit's or, after a failure, a later one.
  keep_unflushed(publication);
  const std::size_t failed = first_failure.load();
  if (failed < count) {
    Error error = std::move(*results[failed]).error();
    // Forget every object that reached its name; the failed object's
    // temporary name is gone or is removed by abandon() with those not
    // reached.
    std::vector<Staged> left;
    for (std::size_t i = 0; i < count; ++i) {
      const bool published = results[i] && *results[i];  // every one before the failure
      if (published) frame_lengths_.erase(staged_[i].id);
      else left.push_back(std::move(staged_[i]));
    }
    staged_ = std::move(left);
    return fail(std::move(error));
  }
  for (const auto& stored : results) ++((*stored)->already_present ? committed.published_by_others : committed.published);
  drop_first(count);
  QUORL_CHECK(flush_directories(publication));
  unflushed_directories_.clear();
  unflushed_ = false;
  // Durable now: later writes through this store need not flush them again.
  store_.remember_flushed(unremembered_);
  unremembered_.directories.clear();
  unremembered_.shards.clear();
  return committed;
}

Result<unix_fs::DirFd> WriteBatch::shard_for(const ObjectStore::WriteTarget& target,
                                             Publication& publication) const {
  auto key = std::pair(target.id.kind, target.shard);
  const std::lock_guard guard(publication.lock);
  publication.published_shards.insert(shard_path(target));
  if (auto found = publication.shards.find(key); found != publication.shards.end()) return found->second;
  unix_fs::DirFd shard = QUORL_TRY(store_.ensure_shard(target, &publication.deferred));
  if (publication.shards.size() < kMaxOpenShards) publication.shards.emplace(std::move(key), shard);
  return shard;
}

Result<StoredObject> WriteBatch::publish_staged(const Staged& staged, bool flushed,
                                                Publication& publication) const {
  const ObjectStore::WriteTarget target = store_.target_of(staged.id);
  const unix_fs::DirFd shard = QUORL_TRY(shard_for(target, publication));
  auto opened = store_.tmp_.open_regular_with_status(staged.temp_name);
  if (!opened) return fail(Error::io("reopen temporary object in", store_.tmp_path_, std::move(opened).error()));
  // Only the file this batch wrote, and the first flush made durable, may be
  // published under the object's name.
  if (unix_fs::EntryId::of(opened->status) != staged.entry)
    return fail(Error::invalid_repository(
        store_.tmp_path_, format("temporary object {} was replaced before it was published", staged.temp_name)));
  if (!flushed) {
    if (auto r = opened->file.sync(); !r)
      return fail(Error::io("flush staged objects in", store_.tmp_path_, std::move(r).error()));
  }
  return store_.publish(opened->file, staged.temp_name, target, shard, false, [&](bool already_present) {
    return store_.verify_existing(staged.id, staged.canonical_length, std::nullopt, shard, target.name,
                                  already_present);
  });
}

void WriteBatch::drop_first(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) frame_lengths_.erase(staged_[i].id);
  staged_.erase(staged_.begin(), staged_.begin() + static_cast<std::ptrdiff_t>(count));
}

void WriteBatch::abandon() {
  for (const Staged& staged : staged_)
    (void)store_.remove_temporary_name_if(staged.temp_name, staged.entry);
  drop_first(staged_.size());
  std::unordered_map<std::string, unix_fs::EntryId> ahead;
  {
    const std::lock_guard guard(ahead_lock_);
    ahead.swap(ahead_);
  }
  for (const auto& [name, entry] : ahead) (void)store_.remove_temporary_name_if(name, entry);
}

}  // namespace quorl::store
