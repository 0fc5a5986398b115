/*
 * Keeps each object in a file of its own, at a path made from the object's kind and the hex digest
 * of its canonical payload. Reads reach the shard directory through remembered descriptors, then
 * decode the file or just inspect its header. Writes hash the payload and accept an existing file
 * that verifies; otherwise they stage a frame under tmp, flush it, publish it without replacing
 * anything, read it back and flush the shard. The remembered shards and the set of flushed
 * directories sit behind shared pointers, so const methods update them too.
 */
#include "store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <utility>

#include "error.hpp"
#include "text_format.hpp"

namespace quorl::store {

using error::Error;

namespace {

// Adds a slash only where one is needed: "a" and "b" give "a/b", "a/" and "b" give the same, and
// an empty `dir` gives just "b".
std::string join(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// A failed open of one object file: missing is ObjectNotFound, anything else
// (a symbolic link, a directory, a special file, a permission error) is damage.
Error object_open_error(const id::ObjectId& id, const error::OsError& e) {
  // Callers branch on this variant: not-found lets a write go ahead or a remembered shard be
  // reopened, while damage stops both.
  if (e.is(ENOENT)) return Error::object_not_found(id);
  return Error::object_corrupt(id, format("cannot open object as a regular no-follow file: {}", e.to_string()));
}

// An object file with the status its open read.
Result<unix_fs::OpenedFile> open_object_file(const id::ObjectId& id, const unix_fs::DirFd& shard,
                                             std::string_view name) {
  auto opened = shard.open_regular_with_status(name);
  if (!opened) return fail(object_open_error(id, opened.error()));
  return std::move(*opened);
}

std::uint64_t size_of(const struct stat& status) { return static_cast<std::uint64_t>(status.st_size); }

std::string temporary_name() { return unix_fs::temporary_name(".object-"); }

}  // namespace

// Directories are remembered by device and inode, so a directory replaced
// under the same name is flushed again.
struct ObjectStore::SyncedDirectories {
  // ensure_directory inserts a key only after the directory and its parent were both flushed, so a
  // failed flush is tried again on the next call.
  std::set<std::pair<dev_t, ino_t>> done;
};

// Bounded, so that a process reading every kind of object never holds more
// than this many directory descriptors for them: room for every shard of two
// kinds, the Blobs and Trees a walk over source trees reads.
struct ObjectStore::OpenShards {
  // A shard name is two hex digits, so a kind has at most 256 shards and two kinds have 512. At
  // the limit further shards are still opened and read, but not remembered.
  static constexpr std::size_t kMaxOpen = 512;
  // The kind is part of the key because the same two digits can occur under every kind, each time
  // as a different directory.
  std::map<std::pair<id::ObjectKind, std::string>, unix_fs::DirFd, std::less<>> dirs;
};

ObjectStore::ObjectStore(std::string objects_path, std::string tmp_path, unix_fs::DirFd objects, unix_fs::DirFd tmp,
                         std::uint32_t format)
    : objects_path_(std::move(objects_path)),
      tmp_path_(std::move(tmp_path)),
      objects_(std::move(objects)),
      tmp_(std::move(tmp)),
      format_(format),
      synced_(std::make_shared<SyncedDirectories>()),
      shards_(std::make_shared<OpenShards>()) {}

// Both directories are opened relative to `control`; the joined paths are kept for error texts and
// object_path. Neither directory is created here, so a missing one is an error.
Result<ObjectStore> ObjectStore::from_control_dir(std::string_view control_path, const unix_fs::DirFd& control,
                                                  std::uint32_t format) {
  std::string objects_path = join(control_path, "objects");
  std::string tmp_path = join(control_path, "tmp");
  auto objects = control.open_dir("objects");
  if (!objects) return fail(Error::io("open object store", objects_path, std::move(objects).error()));
  auto tmp = control.open_dir("tmp");
  if (!tmp) return fail(Error::io("open temporary object directory", tmp_path, std::move(tmp).error()));
  return ObjectStore(std::move(objects_path), std::move(tmp_path), std::move(*objects), std::move(*tmp), format);
}

// A digest whose hex starts with "ab12" gives ".../v1/b3/ab/12...": two digits name the shard and
// the rest name the file.
std::string ObjectStore::object_path(const id::ObjectId& id) const {
  const std::string hex = id::encode_hex(id.digest);
  return format("{}/{}/v1/b3/{}/{}", objects_path_, id::as_str(id.kind), hex.substr(0, 2), hex.substr(2));
}

// Runs before the object's file is looked for, so a kind too new for this store yields an upgrade
// error and not a misleading not-found. With format 9, a minimum of 9 passes and a minimum of 10
// is refused.
Result<void> ObjectStore::require_kind_supported(id::ObjectKind kind) const {
  const std::uint32_t minimum = minimum_format(kind);
  if (format_ < minimum) return fail(Error::repository_upgrade_required(format_, minimum));
  return ok();
}

// Walks kind, "v1", "b3" and shard, opening each relative to the directory just opened; `path`
// only tells an error which level failed. A level that does not exist means the object was not
// stored, hence not-found, while any other failure is reported as corruption.
Result<unix_fs::DirFd> ObjectStore::open_object_namespace(const id::ObjectId& id, std::string_view shard) const {
  const std::string_view components[] = {id::as_str(id.kind), "v1", "b3", shard};
  std::string path = objects_path_;
  unix_fs::DirFd dir = objects_;
  for (std::string_view component : components) {
    path = join(path, component);
    auto next = dir.open_dir(component);
    if (!next) {
      if (next.error().is(ENOENT)) return fail(Error::object_not_found(id));
      return fail(Error::object_corrupt(
          id, format("cannot open object namespace {}: {}", error::display_path(path), next.error().to_string())));
    }
    dir = std::move(*next);
  }
  return dir;
}

// ---- Reading ----

Result<DecodedFile> ObjectStore::read_from_shard(std::uint32_t format, const id::ObjectId& id,
                                                 const unix_fs::DirFd& shard, std::string_view name,
                                                 std::string_view path) {
  unix_fs::OpenedFile opened = QUORL_TRY(open_object_file(id, shard, name));
  // No header was inspected beforehand, hence the null last argument; read_pinned passes the one
  // it admitted.
  return decode_file(format, id, opened.file, size_of(opened.status), path, nullptr);
}

// Sets `remembered` when the descriptor comes from the map and may therefore belong to a directory
// that has since been removed or replaced; read_in_shard retries only in that case. Failed opens
// are not remembered, so a shard created later is found.
Result<unix_fs::DirFd> ObjectStore::shard_for_reading(const id::ObjectId& id, std::string_view shard,
                                                      bool& remembered) const {
  const auto key = std::pair(id.kind, std::string(shard));
  if (auto found = shards_->dirs.find(key); found != shards_->dirs.end()) {
    remembered = true;
    return found->second;
  }
  remembered = false;
  unix_fs::DirFd dir = QUORL_TRY(open_object_namespace(id, shard));
  if (shards_->dirs.size() < OpenShards::kMaxOpen) shards_->dirs.emplace(key, dir);
  return dir;
}

// Calls `read_file` once, or twice when a remembered shard answers not-found: the directory may
// have been replaced under its name, so the path is walked again. Any other error, and any result
// from a freshly opened shard, is final. `read_file` must therefore tolerate being run again.
template <class ReadFile>
auto ObjectStore::read_in_shard(const id::ObjectId& id, ReadFile read_file) const
    -> std::invoke_result_t<ReadFile&, const unix_fs::DirFd&, std::string_view> {
  const std::string hex = id::encode_hex(id.digest);
  const std::string shard_name = hex.substr(0, 2);
  bool remembered = false;
  unix_fs::DirFd shard = QUORL_TRY(shard_for_reading(id, shard_name, remembered));
  auto result = read_file(shard, std::string_view(hex).substr(2));
  if (result || !remembered || result.error().variant() != error::Variant::ObjectNotFound) return result;
  // Without this, the next lookup would return the same stale descriptor and the second attempt
  // would miss the object again.
  shards_->dirs.erase(std::pair(id.kind, shard_name));
  shard = QUORL_TRY(shard_for_reading(id, shard_name, remembered));
  return read_file(shard, std::string_view(hex).substr(2));
}

Result<object::Object> ObjectStore::read(const id::ObjectId& id) const {
  QUORL_CHECK(require_kind_supported(id.kind));
  const std::string path = object_path(id);
  DecodedFile decoded = QUORL_TRY(read_in_shard(id, [&](const unix_fs::DirFd& shard, std::string_view name) {
    return read_from_shard(format_, id, shard, name, path);
  }));
  return std::move(decoded.object);
}

Result<object::Object> ObjectStore::read_of_kind(const id::ObjectId& id, id::ObjectKind expected) const {
  // A wrong kind in the id is refused before any file is opened; the check after the read compares
  // the kind that the decoded object itself reports.
  if (id.kind != expected) return fail(Error::object_type_mismatch(id, expected, id.kind));
  object::Object object = QUORL_TRY(read(id));
  if (object.kind() != expected) return fail(Error::object_type_mismatch(id, expected, object.kind()));
  return object;
}

// Reads through a shard descriptor the caller already holds, so the remembered shards and their
// retry play no part. With an empty `admit` this is a plain read. Otherwise `admit` sees the
// canonical length from the header first, and its error ends the call before the object is
// decoded.
Result<object::Object> ObjectStore::read_pinned(const id::ObjectId& id, const unix_fs::DirFd& shard,
                                                std::string_view name, std::string_view path,
                                                const AdmitCanonicalLength& admit) const {
  QUORL_CHECK(require_kind_supported(id.kind));
  if (!admit) {
    DecodedFile decoded = QUORL_TRY(read_from_shard(format_, id, shard, name, path));
    return std::move(decoded.object);
  }
  unix_fs::OpenedFile opened = QUORL_TRY(open_object_file(id, shard, name));
  unix_fs::File& file = opened.file;
  const AdmittedHeader admitted = QUORL_TRY(inspect_open_header(id, file, size_of(opened.status)));
  QUORL_CHECK(admit(admitted.canonical_length));
  // Inspecting the header uses this same descriptor and may have moved its offset, while the
  // decoding below needs the file from its start.
  if (::lseek(file.fd(), 0, SEEK_SET) != 0)
    return fail(Error::io("rewind admitted object", std::string(path), error::OsError::from_errno(errno)));
  // Admission may take a while: the file is measured again for the read.
  auto status = file.stat();
  if (!status) return fail(Error::io("inspect open object", std::string(path), std::move(status).error()));
  DecodedFile decoded = QUORL_TRY(decode_file(format_, id, file, size_of(*status), path, &admitted));
  // The name must still be the file that was read: a replacement while
  // reading would otherwise pass off another file's object under this name.
  auto same = shard.entry_matches_file(name, file);
  // Failing to compare the two counts as corruption just as a mismatch does, so the object is
  // returned only on a positive match.
  if (!same)
    return fail(
        Error::object_corrupt(id, format("cannot verify admitted object identity: {}", same.error().to_string())));
  if (!*same) return fail(Error::object_corrupt(id, "admitted object pathname changed while it was being read"));
  return std::move(decoded.object);
}

Result<std::string> ObjectStore::canonical_payload(const id::ObjectId& id) const {
  object::Object object = QUORL_TRY(read(id));
  return std::move(object).into_canonical_payload();
}

// Stops at the header: the payload is not decoded, so a successful answer does not show that the
// whole object is readable.
Result<std::uint64_t> ObjectStore::canonical_payload_length(const id::ObjectId& id) const {
  QUORL_CHECK(require_kind_supported(id.kind));
  const std::string path = object_path(id);
  const AdmittedHeader admitted =
      QUORL_TRY(read_in_shard(id, [&](const unix_fs::DirFd& shard, std::string_view name) -> Result<AdmittedHeader> {
        unix_fs::OpenedFile opened = QUORL_TRY(open_object_file(id, shard, name));
        return inspect_open_header(id, opened.file, size_of(opened.status));
      }));
  return admitted.canonical_length;
}

// ---- Writing ----

Result<StoredObject> ObjectStore::put(const object::Object& object) const {
  // From format 11 on, an Event passes only if its payload is an operation-committed one; under
  // format 10 this check lets every Event through. For objects of other kinds `event` is null and
  // the check is skipped.
  if (const auto* event = object.get<history::Event>();
      event && format_ >= 11 && !event->payload().is_operation_committed())
    return fail(
        Error::invalid_history(event->id(), "format-11 writers must publish one OperationCommitted wrapper Event"));
  QUORL_CHECK(require_object_supported(format_, object));
  return store_canonical(object.kind(), object.canonical_payload());
}

Result<StoredObject> ObjectStore::put_canonical(id::ObjectKind kind, std::string payload) const {
  // These bytes go to store_canonical without the checks `put` makes on a typed object, which is
  // why other kinds are turned away.
  if (kind != id::ObjectKind::Blob)
    return fail(Error::invalid_argument(
        format("raw canonical bytes are stored only as a Blob; a {} must be stored as its typed record",
               id::as_str(kind))));
  return store_canonical(kind, std::move(payload));
}

// The order of steps is what makes a returned object durable: the bytes are flushed before the
// name appears, and the shard is flushed before success is reported. Moving either flush later
// would let a crash leave a name with incomplete bytes, or lose an entry the caller already
// references.
Result<StoredObject> ObjectStore::store_canonical(id::ObjectKind kind, std::string payload) const {
  QUORL_CHECK(require_kind_supported(kind));
  // A payload of exactly the maximum length is accepted. The check precedes hashing, so an
  // oversized one costs no further work.
  if (payload.size() > max_canonical_length(kind))
    return fail(Error::payload_too_large(payload.size(), max_canonical_length(kind)));
  const id::ObjectId id = id::ObjectId::for_payload(kind, payload);
  const std::string path = object_path(id);
  const std::string hex = id::encode_hex(id.digest);
  const std::string shard_name = hex.substr(0, 2);
  const std::string name = hex.substr(2);

  auto sync_shard = [&](const unix_fs::DirFd& shard) -> Result<void> {
    if (auto r = shard.sync(); !r) return fail(Error::io("sync object shard", path, std::move(r).error()));
    return ok();
  };

  // An existing object is verified, never rewritten. Its shard is flushed all
  // the same: another writer may have published it without flushing yet, and
  // the caller is about to reference it.
  if (auto existing_shard = open_object_namespace(id, shard_name); existing_shard) {
    auto existing = verify_existing(id, payload, *existing_shard, name, true);
    if (existing) {
      QUORL_CHECK(sync_shard(*existing_shard));
      return existing;
    }
    // Only a missing file lets the write continue. A damaged file under this name is reported and
    // left in place, because publishing never replaces an entry.
    if (existing.error().variant() != error::Variant::ObjectNotFound) return existing;
  } else if (existing_shard.error().variant() != error::Variant::ObjectNotFound) {
    return fail(std::move(existing_shard).error());
  }

  // The lookup above only opens directories; this creates the missing levels from the top down.
  // Each level is flushed, together with its parent's entry for it, before the next is entered.
  std::string dir_path = join(objects_path_, id::as_str(kind));
  unix_fs::DirFd dir = QUORL_TRY(ensure_directory(objects_, id::as_str(kind), dir_path));
  for (std::string_view component :
       {std::string_view("v1"), std::string_view("b3"), std::string_view(shard_name)}) {
    dir_path = join(dir_path, component);
    dir = QUORL_TRY(ensure_directory(dir, component, dir_path));
  }
  const unix_fs::DirFd shard = std::move(dir);

  std::string frame = QUORL_TRY(encode_frame(id, payload));
  // Staging under tmp keeps a partly written frame from ever being visible under an object's name.
  auto [file, temp_name] = QUORL_TRY(create_temporary_file());
  // A temporary file that will not be published is removed; its own removal
  // failing leaves a stray file in tmp that nothing reads.
  auto abandon = [&](Error e) -> Result<StoredObject> {
    (void)remove_temporary_file_if_same(temp_name, file);
    return fail(std::move(e));
  };
  if (auto r = file.write_all(frame); !r)
    return abandon(Error::io("write temporary object in", tmp_path_, r.error()));
  // Swapping with an empty string frees the frame's buffer, which clear() need not do, before the
  // read-back below allocates its own.
  std::string().swap(frame);
  if (auto r = file.sync(); !r) return abandon(Error::io("sync temporary object in", tmp_path_, r.error()));

  // Refuses to replace an existing name, which turns a race between two writers into the
  // already-exists branch below.
  auto published = unix_fs::DirFd::publish_open_file_noreplace(file, shard, name);
  if (!published && published.error().already_exists()) {
    // Another writer published the same object first: keep theirs.
    QUORL_CHECK(remove_temporary_file_if_same(temp_name, file));
    // The other writer's file is compared with our payload before it is accepted, and is reported
    // as already present.
    StoredObject stored = QUORL_TRY(verify_existing(id, payload, shard, name, true));
    QUORL_CHECK(sync_shard(shard));
    return stored;
  }
  if (!published) return abandon(Error::io("publish object at", path, published.error()));

  // The published name is the inode flushed above, whose bytes have not
  // changed since: reading it back proves the name, and only the shard entry
  // still needs flushing.
  auto stored = verify_existing(id, payload, shard, name, false);
  // The object's name is already published here, and `abandon` removes only the tmp name. A later
  // store of the same payload finds the published file and verifies it.
  if (!stored) return abandon(std::move(stored).error());
  if (auto r = sync_shard(shard); !r) return abandon(std::move(r).error());
  // Publishing gave the staged file a second name, so its tmp name still exists and has to be
  // removed separately.
  QUORL_CHECK(remove_temporary_file_if_same(temp_name, file));
  return stored;
}

// Succeeds only if the file decodes and its payload equals `payload` byte for byte, so a matching
// digest alone is not enough. `already_present` goes into the result unchanged; the frame length
// comes from the file on disk, not from the frame this writer encoded.
Result<StoredObject> ObjectStore::verify_existing(const id::ObjectId& id, std::string_view payload,
                                                  const unix_fs::DirFd& shard, std::string_view name,
                                                  bool already_present) const {
  const std::string path = object_path(id);
  unix_fs::OpenedFile opened = QUORL_TRY(open_object_file(id, shard, name));
  DecodedFile decoded = QUORL_TRY(decode_file(format_, id, opened.file, size_of(opened.status), path, nullptr));
  if (std::move(decoded.object).into_canonical_payload() != payload)
    return fail(Error::object_corrupt(id, "same digest resolved to different canonical bytes (hash collision)"));
  return StoredObject{payload.size(), decoded.frame_length, id, already_present};
}

// Opens first and creates only on ENOENT. If another writer creates the directory in between, the
// create reports that it exists and a second open picks it up. Directories that were found are
// flushed like new ones, since whoever made them may not have flushed them yet.
Result<unix_fs::DirFd> ObjectStore::ensure_directory(const unix_fs::DirFd& parent, std::string_view name,
                                                     const std::string& path) const {
  auto dir = parent.open_dir(name);
  if (!dir && dir.error().is(ENOENT)) {
    dir = parent.create_dir(name, kNamespaceDirMode);
    if (!dir && dir.error().already_exists()) {
      dir = parent.open_dir(name);
      if (!dir) return fail(Error::io("open concurrently created object directory", path, std::move(dir).error()));
    } else if (!dir) {
      return fail(Error::io("create object directory", path, std::move(dir).error()));
    }
  } else if (!dir) {
    return fail(Error::io("open object directory", path, std::move(dir).error()));
  }
  // Both flushes once per directory and store: after them the directory and
  // its entry in the parent are durable, and stay so.
  auto st = dir->stat();
  // When the status is unavailable this empty pair is neither looked up nor inserted: both flushes
  // run and the directory is not remembered.
  const std::pair<dev_t, ino_t> key = st ? std::pair(st->st_dev, st->st_ino) : std::pair<dev_t, ino_t>();
  if (st && synced_->done.contains(key)) return std::move(*dir);
  if (auto r = dir->sync(); !r) return fail(Error::io("sync object directory", path, std::move(r).error()));
  if (auto r = parent.sync(); !r)
    return fail(Error::io("sync parent object directory", path, std::move(r).error()));
  if (st) synced_->done.insert(key);
  return std::move(*dir);
}

// Only a name collision leads to another attempt; any other error ends the loop at once. The name
// is returned beside the file because the cleanup needs both, one to find the entry and one to
// prove it is the same file.
Result<std::pair<unix_fs::File, std::string>> ObjectStore::create_temporary_file() const {
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    std::string name = temporary_name();
    auto file = tmp_.create_file(name, kObjectFileMode);
    if (file) return std::pair(std::move(*file), std::move(name));
    if (!file.error().already_exists())
      return fail(Error::io("create temporary object in", tmp_path_, std::move(file).error()));
  }
  return fail(Error::invalid_repository(tmp_path_, "could not allocate a unique temporary object name"));
}

// Unlinks the entry only if its device and inode match the open file. A missing entry or a
// different file counts as success, so a repeated cleanup does no harm.
Result<void> ObjectStore::remove_temporary_file_if_same(std::string_view name, const unix_fs::File& file) const {
  auto entry = tmp_.lstat(name);
  if (!entry && entry.error().is(ENOENT)) return ok();
  auto inspect_failed = [&](error::OsError e) {
    return fail(Error::io("inspect temporary object before cleanup in", tmp_path_, std::move(e)));
  };
  if (!entry) return inspect_failed(std::move(entry).error());
  auto target = file.stat();
  if (!target) return inspect_failed(std::move(target).error());
  // Another writer's file under a reused name is never removed.
  if (!S_ISREG(entry->st_mode) || entry->st_dev != target->st_dev || entry->st_ino != target->st_ino) return ok();
  // The removal is not flushed: a crash that undoes it leaves a staging file
  // in tmp that nothing reads, exactly as a crash before the removal would.
  if (auto r = tmp_.unlink_file(name); !r)
    return fail(Error::io("remove temporary object in", tmp_path_, std::move(r).error()));
  return ok();
}

}  // namespace quorl::store
