// store::WriteBatch: many new objects made durable by flushes made many at
// once, each waiting only for this batch's own writes.
//
// The object store's own protocol (store.hpp) flushes every new frame before
// it publishes it and its shard directory after, one object at a time. A
// batch defers both to its commit, which flushes the staged files together
// and then each directory once; a flush of the whole file
// system would also wait for whatever else anyone left unwritten on it. It
// exists only where the file system is one of the local journalling ones
// (unix_fs::DirFd::sync_filesystem_is_reliable), with `tmp` and `objects`
// on that one file system; elsewhere callers write object by object.
//
// put() and put_canonical() check an object exactly as the store does (format
// gates, the canonical maximum, the typed checks) and compute its identity.
// An object already stored, or already staged in this batch, is verified and
// reported as already present. Any other is framed and written to an
// exclusively created temporary file in `tmp`, unflushed, and reported as
// newly written; the batch keeps its identity, its temporary name and that
// file's device and inode, not its bytes.
//
// commit() then:
//   1. flushes every staged file, many at once (thread_pool::run_waiting),
//      so that every staged frame is durable before any name points at it;
//      the first failure in staged order is the one reported, and nothing
//      is published after it. A staged file this step cannot reopen as the
//      one it wrote is left to step 2, which reports what it finds, or
//      flushes it first;
//   2. publishes each staged file: creates the namespace directories its
//      shard needs (once per shard), reopens the temporary file by name and
//      requires it to be the one it wrote, gives it its final name without
//      replacing anything (a name another writer took meanwhile is verified
//      and kept), reads the published object back, and removes the
//      temporary name. Large batches publish on a few threads, in no fixed
//      order; the answer is that of publishing in staged order: the first
//      failure in that order is reported, and objects staged after it may
//      have been published too;
//   3. flushes, many at once, each shard directory that received a name or
//      holds an object found already stored (whose writer may not have
//      flushed it; not one its caller knows durable, take_known_durable),
//      and each namespace directory found or made on the way to either
//      that neither its mark nor the store's memory proves durable, with
//      the directory that holds its entry, so that every published or found
//      name is durable before commit returns. The first failure in the
//      order of their paths is the one reported.
//
// Crash safety: a crash before the staged files are flushed leaves only
// unpublished temporary files in `tmp`, which nothing reads. After it, a
// name that survives a crash points to a complete, durable frame, though a
// Tree may survive without a child whose name did not. After the
// directories are flushed everything is durable. A batch stopped between
// its publications and those flushes leaves names a power cut may still
// take; a later writer that finds one of them makes its directories durable
// before it answers for it (store.hpp). Nothing may reference the
// batch's objects until commit has returned: a caller stores the object
// that references them (a Checkpoint) afterwards, through the store's own
// protocol.
//
// write_ahead() lets the threads that prepare Blobs write their staging
// files too, so that the thread which stages in order only records them:
// each prepared frame is written, a second copy of one identity included,
// so which files are written does not depend on which thread gets there
// first; put_prepared then stages the file, or removes it when the same
// identity was staged before, and reports a failure of its write where the
// write would have failed. Objects staged, their order, the answers and the
// errors are those of put_prepared alone.
//
// Abandoning a batch (abandon(), or its destructor) removes the temporary
// files it still holds, those written ahead and never staged included, each
// only while its name still leads to the file the batch wrote. Every
// file-system step counts through the file layer's fault seam as the
// store's own do.
//
// A file's flush reports a write-back failure of that file; no flush here
// reports, or waits for, what others wrote.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "id/id.hpp"
#include "store/store.hpp"

namespace quorl::store {

// What a commit published.
struct CommittedBatch {
  // Staged objects this commit gave their name.
  std::uint64_t published = 0;
  // Staged objects another writer published first: reported newly written
  // by put(), they were in fact already present.
  std::uint64_t published_by_others = 0;

  friend bool operator==(const CommittedBatch&, const CommittedBatch&) = default;
};

class WriteBatch {
 public:
  // A batch over `store`, or none where one flush of the file system holding
  // `tmp` and `objects` cannot be trusted (or they lie on two).
  static std::unique_ptr<WriteBatch> start(const ObjectStore& store);

  WriteBatch(const WriteBatch&) = delete;
  WriteBatch& operator=(const WriteBatch&) = delete;
  ~WriteBatch();

  // As ObjectStore::put and put_canonical, deferred: `already_present` as
  // the store would answer it, except for an object that another writer
  // publishes between this call and the commit (see CommittedBatch).
  Result<StoredObject> put(const object::Object& object);
  Result<StoredObject> put_canonical(id::ObjectKind kind, std::string payload);
  // put_canonical(Blob) of a payload prepared by ObjectStore::prepare_blob,
  // on any thread, against this batch's store.
  Result<StoredObject> put_prepared(ObjectStore::PreparedBlob prepared);
  // Writes the staging file of a prepared new Blob now, for a later
  // put_prepared of it through this batch (see above); prepared Blobs that
  // need no file (found stored, refused, failed) are left as they are. Safe
  // on several threads at once, beside put_prepared.
  void write_ahead(ObjectStore::PreparedBlob& prepared);

  // Publishes everything staged and makes it durable. After a failure the
  // batch holds the objects it had not reached yet, for abandon().
  Result<CommittedBatch> commit();
  // Removes the temporary files of every staged object; errors are ignored,
  // since a stray file in tmp is harmless.
  void abandon();

  // Objects staged and not yet published.
  std::size_t staged() const { return staged_.size(); }

  // Tells the batch which objects are durable already, whatever it does: an
  // object found stored for which `durable` answers true leaves its shard
  // directory to no flush of this batch's (the caller vouches that the
  // object's name was made durable before; capture.hpp). Asked on the
  // thread that stages, only for objects found stored.
  void take_known_durable(std::function<bool(const id::ObjectId&)> durable) { known_durable_ = std::move(durable); }

 private:
  struct Staged {
    id::ObjectId id;
    std::string temp_name;
    unix_fs::EntryId entry;
    std::uint64_t canonical_length = 0;
  };

  // The state of one commit: the namespace directories left to its last
  // flush, and the shard directories it has ensured, each ensured once.
  // Taken by the threads that publish, one at a time under `lock`.
  struct Publication {
    ObjectStore::DeferredFlush deferred;
    std::map<std::pair<id::ObjectKind, std::string>, unix_fs::DirFd> shards;
    // Every shard directory ensured, by its path below `objects`.
    std::set<std::string> published_shards;
    std::mutex lock;
  };
  // Shard directories a commit keeps open: every shard of two kinds, the
  // Blobs and Trees of a capture.
  static constexpr std::size_t kMaxOpenShards = 512;
  // Below this many objects per thread the committing thread publishes alone.
  static constexpr std::size_t kPublicationsPerThread = 16;

  WriteBatch(const ObjectStore& store, dev_t device);

  Result<StoredObject> stage(id::ObjectKind kind, std::string payload);
  Result<StoredObject> stage_prepared(const id::ObjectId& id, ObjectStore::PreparedBlob prepared);
  // Writes `frame` to an unflushed staging file.
  Result<ObjectStore::PreparedBlob::Written> write_staging_file(std::string frame,
                                                                std::uint64_t canonical_length) const;
  // Publishes one staged object; one the first flush did not reach
  // (`flushed` false) is flushed first.
  Result<StoredObject> publish_staged(const Staged& staged, bool flushed, Publication& publication) const;
  // The target's shard directory, ensured by the first object that needs it.
  Result<unix_fs::DirFd> shard_for(const ObjectStore::WriteTarget& target, Publication& publication) const;
  // The path of the target's shard directory below `objects`.
  static std::string shard_path(const ObjectStore::WriteTarget& target);
  // Flushes every staged file, a few at once; `flushed` tells which it
  // reached. The first failure in staged order is the one reported.
  Result<void> flush_staged_files(std::vector<char>& flushed) const;
  // Adds the directories `publication` changed or met to those to flush.
  void keep_unflushed(const Publication& publication);
  // Adds the directories left to this batch's flushes, each with the one
  // that holds its entry, to those to flush.
  void keep_deferred(const ObjectStore::DeferredFlush& deferred);
  // Flushes every directory below `objects` left to flush, the shards
  // `publication` holds through their handles.
  Result<void> flush_directories(const Publication& publication) const;
  // Forgets the first `count` staged objects (published, or abandoned).
  void drop_first(std::size_t count);

  ObjectStore store_;
  dev_t device_;
  std::vector<Staged> staged_;
  // The frame length of each staged identity.
  std::unordered_map<id::ObjectId, std::uint64_t> frame_lengths_;
  // Set once an object was staged or found stored: commit must flush.
  bool unflushed_ = false;
  // Directories a commit must flush, by path below `objects` ("" is
  // `objects` itself): the shards of objects found stored, those that
  // received names, and each namespace directory met with the directory
  // that holds its entry; kept until a commit has flushed them all.
  std::set<std::string> unflushed_directories_;
  // Namespace directories to remember as flushed once they are.
  ObjectStore::DeferredFlush unremembered_;
  // Objects found stored whose shards need no flush (take_known_durable).
  std::function<bool(const id::ObjectId&)> known_durable_;
  // Staging files written ahead and not yet staged or removed, by name.
  std::mutex ahead_lock_;
  std::unordered_map<std::string, unix_fs::EntryId> ahead_;
};

}  // namespace quorl::store
