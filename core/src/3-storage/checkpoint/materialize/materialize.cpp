#include "checkpoint/materialize/materialize.hpp"

#include <algorithm>
#include <deque>
#include <exception>
#include <limits>
#include <optional>
#include <utility>
#include <variant>

#include "base/thread_pool.hpp"
#include "base/text_format.hpp"
#include "checkpoint/materialize/destination.hpp"
#include "checkpoint/source/ordered_jobs.hpp"
#include "checkpoint/source/stat.hpp"
#include "checkpoint/stat_cache/stat_cache.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "checkpoint/tree/symlink_target.hpp"
#include "checkpoint/tree/tree_read.hpp"
#include "error/error.hpp"
#include "repository/repository.hpp"
#include "unix_fs/os_path.hpp"

namespace quorl::checkpoint {

namespace {

using error::Error;
using object::EntryKind;

// The action texts of one file write: a materialised tree and a restored
// entry name their steps differently.
struct FileActions {
  std::string_view write;
  std::string_view sync;
};
constexpr FileActions kMaterializedFile{"write materialized file", "sync materialized file"};
constexpr FileActions kRestoredFile{"write restored file", "sync restored file"};

// How a walk makes what it writes durable: entry by entry as it goes, or
// many entries at once (see FlushQueue).
enum class Durability : bool { EachEntry, Together };

// The files and directories a walk wrote, flushed together: whenever
// capacity_ wait (each held open), they are handed to a helper thread that
// flushes them together (thread_pool::run_waiting) while the walk goes on
// writing the next ones; the walk waits for a batch's flush only once the
// next batch is full, so at most two batches are held. finish() flushes the
// rest and waits for all of it. The flushes wait for the device, the walk
// for its processor: side by side, neither waits for the other's kind of
// work. A flush waits only for the entry's own writes, never for what other
// programs left unwritten on the file system. A failed flush does not stop
// the walk (a failure of the walk itself is reported first); the first in
// the order the entries were added is the one kept. Where one thread is all
// a call may use, or no helper is to be had, a batch is flushed by the walk
// itself before it goes on.
class FlushQueue {
 public:
  FlushQueue() = default;
  FlushQueue(const FlushQueue&) = delete;
  FlushQueue& operator=(const FlushQueue&) = delete;
  // A walk that failed still waits for the flush under way: the helper
  // holds the batch's descriptors and this queue's slots.
  ~FlushQueue() { helper_.join(); }

  void add(unix_fs::File file) {
    waiting_.emplace_back(std::move(file));
    if (waiting_.size() >= capacity_) hand_over();
  }
  void add(unix_fs::DirFd dir) {
    waiting_.emplace_back(std::move(dir));
    if (waiting_.size() >= capacity_) hand_over();
  }
  // Flushes everything still waiting and waits for the flush under way:
  // the first failure of all, if any.
  std::optional<error::OsError> finish() {
    take_waiting();
    flush_batch();
    settle();
    return std::move(failure_);
  }

 private:
  // Descriptors held waiting in one batch; the batch being flushed and the
  // next one together are a part of what the process may hold, so that the
  // walk's own directories and the readers keep room.
  static constexpr std::size_t kWaiting = 256;

  using Entry = std::variant<unix_fs::File, unix_fs::DirFd>;

  // The waiting batch becomes the one flushed, once the one before it is
  // done.
  void take_waiting() {
    settle();
    flushing_ = std::move(waiting_);
    waiting_.clear();
  }

  // The waiting batch flushed on a helper while the walk goes on.
  void hand_over() {
    take_waiting();
    if (thread_pool::available_threads() > 1) {
      helper_ = thread_pool::try_start_helper([this] {
        try {
          flush_batch();
        } catch (...) {
          thrown_ = std::current_exception();
        }
      });
      if (helper_.joinable()) return;
    }
    flush_batch();
  }

  void flush_batch() {
    failures_.resize(flushing_.size());
    thread_pool::run_waiting(flushing_.size(), [&](std::size_t i) {
      auto synced = std::visit([](auto& entry) { return entry.sync(); }, flushing_[i]);
      if (!synced) failures_[i] = std::move(synced).error();
    });
  }

  // Waits for the batch being flushed, closes it and keeps its first failure
  // unless an earlier batch failed.
  void settle() {
    helper_.join();
    flushing_.clear();  // closes them
    if (!failure_)
      for (auto& failure : failures_)
        if (failure) {
          failure_ = std::move(failure);
          break;
        }
    failures_.clear();
    if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
  }

  const std::size_t capacity_ = std::clamp<std::size_t>(unix_fs::descriptor_limit() / 16, 1, kWaiting);
  std::vector<Entry> waiting_;
  std::vector<Entry> flushing_;
  std::vector<std::optional<error::OsError>> failures_;
  std::exception_ptr thrown_;
  std::optional<error::OsError> failure_;
  thread_pool::Helper helper_;
};

// set_file_mode, answering the status it read back.
Result<struct stat> set_file_mode_status(const unix_fs::File& file, std::string_view path, std::uint32_t mode) {
  if (auto r = unix_fs::DirFd::set_file_mode(file, mode); !r)
    return fail(Error::io("set materialized file mode", std::string(path), std::move(r).error()));
  auto status = file.stat();
  if (!status) return fail(Error::io("verify materialized file mode", std::string(path), std::move(status).error()));
  const std::uint32_t stored = status->st_mode & 0777;
  if (!S_ISREG(status->st_mode) || stored != mode)
    return fail(Error::invalid_path(std::string(path), format("destination filesystem stored mode {}, expected {}",
                                                              octal_mode(stored), octal_mode(mode))));
  return *status;
}

Result<struct stat> set_directory_mode_status(const unix_fs::DirFd& dir, std::string_view path, std::uint32_t mode) {
  if (auto r = dir.set_mode(mode & ~static_cast<std::uint32_t>(S_IFMT)); !r)
    return fail(Error::io("set materialized directory mode", std::string(path), std::move(r).error()));
  auto status = dir.stat();
  if (!status)
    return fail(Error::io("verify materialized directory mode", std::string(path), std::move(status).error()));
  if (!S_ISDIR(status->st_mode) || (status->st_mode & 0777) != mode)
    return fail(Error::invalid_path(
        std::string(path), format("destination filesystem did not preserve directory mode {}", octal_mode(mode))));
  return *status;
}

// create_symlink, answering the status of the link it read back.
Result<struct stat> create_symlink_status(const unix_fs::DirFd& dir, std::string_view name, std::string_view target,
                                          std::string_view path) {
  QUORL_CHECK(validate_symlink_target(target));
  if (auto r = dir.create_symlink(target, name); !r)
    return fail(map_materialize_create_error(path, std::move(r).error()));
  auto status = dir.lstat(name);
  if (!status)
    return fail(Error::io("inspect materialized symbolic link", std::string(path), std::move(status).error()));
  auto stored = dir.read_link(name);
  if (!stored)
    return fail(Error::io("verify materialized symbolic link", std::string(path), std::move(stored).error()));
  if (!S_ISLNK(status->st_mode) || *stored != target)
    return fail(Error::invalid_path(std::string(path), "destination filesystem changed symbolic link target bytes"));
  return *status;
}

// Writes a freshly created file and sets its final mode; syncs it too
// unless it is to be flushed with others (`together`).
Result<struct stat> fill_file(unix_fs::File& file, std::string_view bytes, bool executable, std::string_view path,
                              const FileActions& actions, const FlushQueue* together) {
  if (auto r = file.write_all(bytes); !r)
    return fail(Error::io(actions.write, std::string(path), std::move(r).error()));
  const struct stat status = QUORL_TRY(set_file_mode_status(file, path, file_mode(executable)));
  if (together == nullptr) {
    if (auto r = file.sync(); !r) return fail(Error::io(actions.sync, std::string(path), std::move(r).error()));
  }
  return status;
}

// Creates `name` in `dir` as the file entry `entry`, its Blob's bytes
// `blob` already read (and nothing created when that read failed), and
// answers its status once its mode is set. With `together`, the written
// file is handed to it to be flushed.
Result<struct stat> write_read_file(const unix_fs::DirFd& dir, std::string_view name, const object::TreeEntry& entry,
                             Result<std::string> blob, std::string_view path, const FileActions& actions,
                             FlushQueue* together, CreatedEntries* created) {
  const std::string bytes = QUORL_TRY(std::move(blob));
  auto file = dir.create_file(name, kCreatedFileMode);
  if (!file) return fail(map_materialize_create_error(path, std::move(file).error()));
  auto filled = fill_file(*file, bytes, entry.executable(), path, actions, together);
  if (created != nullptr) {
    if (filled) {
      created->add(*filled);
    } else if (auto status = file->stat()) {
      created->add(*status);
    }
  }
  if (!filled) return fail(std::move(filled).error());
  if (together != nullptr) together->add(std::move(*file));
  return *filled;
}

Result<void> write_symlink(const unix_fs::DirFd& dir, std::string_view name, Result<std::string> blob,
                           std::string_view path, CreatedEntries* created) {
  const std::string target = QUORL_TRY(std::move(blob));
  const struct stat status = QUORL_TRY(create_symlink_status(dir, name, target, path));
  if (created != nullptr) created->add(status);
  return ok();
}

// The complete directory holds exactly the Tree's names, byte for byte.
Result<void> verify_materialized_names(const unix_fs::DirFd& dir, const std::string& display_path,
                                       const StoredTree& tree) {
  // One name more than the Tree holds is enough to know it differs.
  auto names = dir.list_names_bounded(tree.entries().size());
  if (!names) return fail(Error::io("verify materialized directory entries", display_path, std::move(names).error()));
  const bool same = std::equal(names->begin(), names->end(), tree.entries().begin(), tree.entries().end(),
                               [](const std::string& name, const object::TreeEntry& e) { return name == e.name(); });
  if (!same)
    return fail(Error::invalid_path(display_path, "destination filesystem did not preserve entry names exactly"));
  return ok();
}

// One directory of the walk: its Tree and display path from when the walk
// plans it, its handle from when it is created until it is complete.
struct Directory {
  std::optional<unix_fs::DirFd> dir;
  std::string display_path;
  std::optional<StoredTree> tree;  // none once complete
  std::uint64_t depth = 0;
  std::size_t next = 0;  // the next entry to plan
};

// One step of the walk, in the order a sequential walk takes them:
//   File      create one regular file in `directory`
//   Enter     create the subdirectory `child` in `directory`; `planned` is
//             the failure to read its Tree (or its depth), met right after
//   Complete  the symbolic links of `directory`, then its name check, its
//             mode and its sync
struct BuildStep {
  enum class Kind : std::uint8_t { File, Enter, Complete } kind;
  std::size_t directory = 0;
  const object::TreeEntry* entry = nullptr;  // File, Enter
  std::string path;                          // File, Enter
  std::size_t child = 0;                     // Enter
  std::optional<error::Error> planned;       // Enter
};

// What the pool reads for a step ahead of its turn: the Blob of a file, the
// targets of a directory's symbolic links.
struct StepReads {
  std::optional<Result<std::string>> blob;
  bool valid_symlink_target = false;  // of the Blob's bytes, when gathered
  std::uint64_t frame_length = 0;     // of the Blob's file, when gathered
  std::vector<Result<std::string>> links;
};

// A stored Tree written into a directory. The walk plans its steps in order,
// reading the Trees as it goes, a batch at a time; helper threads then read
// and verify the Blobs of a batch while the calling thread takes the steps
// in order, and that thread alone changes the file system. So the
// steps, their file-system calls and the first failure are exactly those of
// a walk on one thread; only the reading runs ahead, at most a window of
// steps ahead of the step being taken, which bounds the bytes held.
class Materialization {
 public:
  Materialization(const repository::Repository& repo, Durability durability, CreatedEntries* created,
                  stat_cache::Gathering* gathered, std::string_view gathered_under)
      : repo_(repo), created_(created), gathered_(gathered) {
    if (!gathered_under.empty()) unix_fs::join_path_into(gathered_prefix_, gathered_under, "");
    if (durability == Durability::Together) together_.emplace();
  }

  // With Durability::Together, after a walk that succeeded: flushes what
  // still waits, and answers the first flush that failed, if any.
  std::optional<error::OsError> finish_flushes() {
    if (!together_) return std::nullopt;
    return together_->finish();
  }

  Result<void> run(const unix_fs::DirFd& dir, std::string_view display_path, const id::ObjectId& tree_id,
                   std::uint64_t depth) {
    const std::size_t root = QUORL_TRY(plan_directory(tree_id, std::string(display_path), depth));
    unix_fs::join_path_into(root_prefix_, display_path, "");
    directories_[root].dir = dir;
    stack_.push_back(root);
    std::vector<BuildStep> batch;
    while (!stack_.empty() && !planning_failed_) {
      batch.clear();
      while (batch.size() < kBatchSteps && !stack_.empty() && !planning_failed_) plan_next(batch);
      auto taken = take(batch);
      if (!taken) {
        record_open_directories(root);
        return taken;
      }
    }
    return ok();
  }

 private:
  static constexpr std::size_t kBatchSteps = 4096;
  // How far reading may run ahead of the step being taken, per thread.
  static constexpr std::size_t kWindowPerThread = 4;

  Result<std::size_t> plan_directory(const id::ObjectId& tree_id, std::string display_path, std::uint64_t depth) {
    if (depth > kMaxTreeDepth) return fail(tree_depth_exceeded());
    StoredTree tree = QUORL_TRY(read_tree(repo_, tree_id));
    directories_.push_back(Directory{std::nullopt, std::move(display_path), std::move(tree), depth, 0});
    return directories_.size() - 1;
  }

  // Plans the next step of the directory on top of the stack.
  void plan_next(std::vector<BuildStep>& batch) {
    const std::size_t index = stack_.back();
    Directory& directory = directories_[index];
    const auto& entries = directory.tree->entries();
    while (directory.next < entries.size() && entries[directory.next].kind() == EntryKind::Symlink) ++directory.next;
    if (directory.next == entries.size()) {
      batch.push_back(BuildStep{BuildStep::Kind::Complete, index, nullptr, {}, 0, std::nullopt});
      stack_.pop_back();
      return;
    }
    const object::TreeEntry& entry = entries[directory.next++];
    std::string path;
    unix_fs::join_path_into(path, directory.display_path, entry.name());
    if (entry.kind() == EntryKind::File) {
      batch.push_back(BuildStep{BuildStep::Kind::File, index, &entry, std::move(path), 0, std::nullopt});
      return;
    }
    const std::uint64_t depth = directory.depth + 1;  // `directory` may move below
    auto child = plan_directory(entry.object(), path, depth);
    if (!child) {
      batch.push_back(BuildStep{BuildStep::Kind::Enter, index, &entry, std::move(path), 0, std::move(child).error()});
      planning_failed_ = true;
      return;
    }
    batch.push_back(BuildStep{BuildStep::Kind::Enter, index, &entry, std::move(path), *child, std::nullopt});
    stack_.push_back(*child);
  }

  // Takes the steps of `batch` in order on this thread, their reads queued
  // on the jobs a window ahead of the step being taken.
  Result<void> take(const std::vector<BuildStep>& batch) {
    const std::size_t window = kWindowPerThread * jobs_.threads();
    // A deque: queued jobs keep their references while more are added.
    std::deque<StepReads> reads;
    std::size_t queued = 0;
    for (std::size_t k = 0; k < batch.size(); ++k) {
      for (; queued < batch.size() && queued < k + window; ++queued) {
        StepReads& step_reads = reads.emplace_back();
        jobs_.submit([this, &step = batch[queued], &step_reads] { read_ahead(step, step_reads); });
      }
      jobs_.take_oldest();
      StepReads step_reads = std::move(reads.front());
      reads.pop_front();
      auto taken = take_step(batch[k], step_reads);
      if (!taken) {
        // The reads still queued refer to `reads`: let them finish first.
        while (jobs_.pending() != 0) jobs_.take_oldest();
        return taken;
      }
    }
    return ok();
  }

  void read_ahead(const BuildStep& step, StepReads& reads) const {
    switch (step.kind) {
      case BuildStep::Kind::File:
        if (gathered_ == nullptr) {
          reads.blob.emplace(read_blob(repo_.objects, step.entry->object()));
          break;
        }
        // The frame's size goes with the file's entry: a later status proves
        // the Blob stored by one status of its file.
        if (auto framed = read_framed_blob(repo_.objects, step.entry->object())) {
          reads.frame_length = framed->frame_length;
          reads.valid_symlink_target = blob_facts_of(framed->bytes).valid_symlink_target;
          reads.blob.emplace(std::move(framed->bytes));
        } else {
          reads.blob.emplace(fail(std::move(framed).error()));
        }
        break;
      case BuildStep::Kind::Enter:
        break;
      case BuildStep::Kind::Complete:
        for (const object::TreeEntry& entry : directories_[step.directory].tree->entries())
          if (entry.kind() == EntryKind::Symlink) reads.links.push_back(read_blob(repo_.objects, entry.object()));
        break;
    }
  }

  Result<void> take_step(const BuildStep& step, StepReads& reads) {
    Directory& directory = directories_[step.directory];
    switch (step.kind) {
      case BuildStep::Kind::File: {
        const struct stat written =
            QUORL_TRY(write_read_file(*directory.dir, step.entry->name(), *step.entry, std::move(*reads.blob),
                                      step.path, kMaterializedFile, together(), created_));
        if (gathered_ != nullptr)
          gathered_->add(stat_cache::Entry::of(gathered_prefix_ + step.path.substr(root_prefix_.size()), written,
                                               step.entry->object().digest, reads.frame_length,
                                               reads.valid_symlink_target));
        return ok();
      }
      case BuildStep::Kind::Enter: {
        auto sub = directory.dir->create_dir(step.entry->name(), kCreatedDirectoryMode);
        if (!sub) return fail(map_materialize_create_error(step.path, std::move(sub).error()));
        if (step.planned) {
          if (created_ != nullptr)
            if (auto status = sub->stat()) created_->add(*status);
          return fail(*step.planned);
        }
        directories_[step.child].dir = std::move(*sub);
        return ok();
      }
      case BuildStep::Kind::Complete:
        return complete(step.directory, reads.links);
    }
    return ok();
  }

  Result<void> complete(std::size_t index, std::vector<Result<std::string>>& links) {
    Directory& directory = directories_[index];
    std::string path;
    std::size_t link = 0;
    for (const object::TreeEntry& entry : directory.tree->entries()) {
      if (entry.kind() != EntryKind::Symlink) continue;
      unix_fs::join_path_into(path, directory.display_path, entry.name());
      QUORL_CHECK(write_symlink(*directory.dir, entry.name(), std::move(links[link++]), path, created_));
    }
    QUORL_CHECK(verify_materialized_names(*directory.dir, directory.display_path, *directory.tree));
    if (index != 0) {
      const struct stat status =
          QUORL_TRY(set_directory_mode_status(*directory.dir, directory.display_path, kDirectoryMode));
      if (created_ != nullptr) created_->add(status);
      if (together_) {
        together_->add(std::move(*directory.dir));
      } else if (auto r = directory.dir->sync(); !r) {
        return fail(Error::io("sync materialized directory", directory.display_path, std::move(r).error()));
      }
    }
    directory.dir.reset();  // closes it
    directory.tree.reset();
    return ok();
  }

  // After a failure: the directories still open were created by this walk
  // (all but the first, the caller's).
  void record_open_directories(std::size_t root) {
    if (created_ == nullptr) return;
    for (std::size_t i = 0; i < directories_.size(); ++i)
      if (i != root && directories_[i].dir)
        if (auto status = directories_[i].dir->stat()) created_->add(*status);
  }

  FlushQueue* together() { return together_ ? &*together_ : nullptr; }

  const repository::Repository& repo_;
  CreatedEntries* const created_;
  stat_cache::Gathering* const gathered_;
  // The display path of the first directory with its separator: what the
  // display path of an entry below it starts with.
  std::string root_prefix_;
  // What a gathered path starts with: the path the first directory will
  // stand at in its root, with its separator; empty for the root itself.
  std::string gathered_prefix_;
  std::optional<FlushQueue> together_;
  OrderedJobs jobs_{0};
  // Every directory planned, by index; a complete one keeps an empty slot.
  std::deque<Directory> directories_;
  std::vector<std::size_t> stack_;  // the directories being planned
  bool planning_failed_ = false;
};

Result<void> materialize_tree_logged(const repository::Repository& repo, const id::ObjectId& tree_id,
                                     const unix_fs::DirFd& dir, std::string_view display_path, std::uint64_t depth,
                                     CreatedEntries* created, stat_cache::Gathering* gathered,
                                     std::string_view gathered_under = {}) {
  const Durability durability = dir.sync_filesystem_is_reliable() ? Durability::Together : Durability::EachEntry;
  Materialization materialization(repo, durability, created, gathered, gathered_under);
  QUORL_CHECK(materialization.run(dir, display_path, tree_id, depth));
  // Every entry is written; only now is all of it durable.
  if (auto failed = materialization.finish_flushes())
    return fail(Error::io("flush materialized tree", std::string(display_path), std::move(*failed)));
  return ok();
}

}  // namespace

void CreatedEntries::add(const struct stat& status) {
  keys_.push_back(key(status));
  sorted_ = false;
}

bool CreatedEntries::contains(const struct stat& status) const {
  if (!sorted_) {
    std::sort(keys_.begin(), keys_.end());
    sorted_ = true;
  }
  return std::binary_search(keys_.begin(), keys_.end(), key(status));
}

Result<void> materialize_tree(const repository::Repository& repo, const id::ObjectId& tree_id,
                              const unix_fs::DirFd& dir, std::string_view display_path, std::uint64_t depth) {
  return materialize_tree_logged(repo, tree_id, dir, display_path, depth, nullptr, nullptr);
}

Result<void> materialize_tree(const repository::Repository& repo, const id::ObjectId& tree_id,
                              const unix_fs::DirFd& dir, std::string_view display_path, std::uint64_t depth,
                              CreatedEntries& created) {
  return materialize_tree_logged(repo, tree_id, dir, display_path, depth, &created, nullptr);
}

Result<MaterializeStats> materialize_checkpoint_into_directory(const repository::Repository& repo,
                                                               const id::ObjectId& checkpoint_id,
                                                               const unix_fs::DirFd& root,
                                                               std::string_view display_path,
                                                               stat_cache::Gathering* gathered) {
  const CheckpointInspection inspection = QUORL_TRY(inspect_checkpoint(repo, checkpoint_id));
  const std::string shown(display_path);
  // Any one name is enough to refuse the root.
  auto names = root.list_names_bounded(0);
  if (!names) return fail(Error::io("inspect empty Workspace root", shown, std::move(names).error()));
  if (!names->empty()) return fail(Error::invalid_path(shown, "Workspace root must be empty before materialization"));
  QUORL_CHECK(materialize_tree_logged(repo, inspection.root_tree_id, root, display_path, 0, nullptr, gathered));
  if (gathered != nullptr) gathered->written_through();
  QUORL_CHECK(set_directory_mode(root, display_path, kDirectoryMode));
  if (auto r = root.sync(); !r) return fail(Error::io("sync Workspace root", shown, std::move(r).error()));
  return inspection.stats;
}

Result<void> materialize_checkpoint_entry_as(const repository::Repository& repo, const object::TreeEntry& entry,
                                             const unix_fs::DirFd& parent, std::string_view parent_display_path,
                                             std::string_view name, stat_cache::Gathering* gathered,
                                             std::string_view gathered_as) {
  QUORL_CHECK(object::validate_name(name));
  std::string path;
  unix_fs::join_path_into(path, parent_display_path, name);
  switch (entry.kind()) {
    case EntryKind::File:
      // One file: its own sync is the cheapest way to make it durable.
      QUORL_CHECK(write_read_file(parent, name, entry, read_blob(repo.objects, entry.object()), path, kRestoredFile,
                                  nullptr, nullptr));
      break;
    case EntryKind::Directory: {
      auto dir = parent.create_dir(name, kCreatedDirectoryMode);
      if (!dir) return fail(map_materialize_create_error(path, std::move(dir).error()));
      // The depth limit counts from the restored directory.
      QUORL_CHECK(materialize_tree_logged(repo, entry.object(), *dir, path, 0, nullptr, gathered, gathered_as));
      QUORL_CHECK(set_directory_mode(*dir, path, kDirectoryMode));
      if (auto r = dir->sync(); !r) return fail(Error::io("sync restored directory", path, std::move(r).error()));
      break;
    }
    case EntryKind::Symlink:
      QUORL_CHECK(write_symlink(parent, name, read_blob(repo.objects, entry.object()), path, nullptr));
      break;
  }
  if (auto r = parent.sync(); !r)
    return fail(Error::io("sync restored entry parent", std::string(parent_display_path), std::move(r).error()));
  return ok();
}

Result<void> set_file_mode(const unix_fs::File& file, std::string_view display_path, std::uint32_t mode) {
  QUORL_CHECK(set_file_mode_status(file, display_path, mode));
  return ok();
}

Result<void> set_directory_mode(const unix_fs::DirFd& dir, std::string_view display_path, std::uint32_t mode) {
  QUORL_CHECK(set_directory_mode_status(dir, display_path, mode));
  return ok();
}

Result<void> create_symlink(const unix_fs::DirFd& dir, std::string_view name, std::string_view target,
                            std::string_view display_path) {
  QUORL_CHECK(create_symlink_status(dir, name, target, display_path));
  return ok();
}

}  // namespace quorl::checkpoint
