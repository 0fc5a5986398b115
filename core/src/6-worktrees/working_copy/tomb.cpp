#include "working_copy/tomb.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/text_format.hpp"
#include "base/thread_pool.hpp"
#include "checkpoint/source/preview.hpp"
#include "checkpoint/stat_cache/command_files.hpp"
#include "error/error.hpp"
#include "repository/paths.hpp"
#include "unix_fs/status.hpp"
#include "working_copy/cleanup.hpp"
#include "working_copy/files.hpp"
#include "working_copy/guards.hpp"
#include "working_copy/names.hpp"

namespace quorl::working_copy {

using error::Error;

namespace {

constexpr std::string_view kLimitsExceeded = "working-copy cleanup exceeds traversal limits";

// The files and links of a listed directory are captured ahead of the walk,
// a window of its names at a time, on a crew of the thread pool; the walk
// takes a capture only when the entry's status at its own first look is the
// one the capture saw before and after it read the entry, and otherwise
// reads the entry itself. A capture the walk never reaches, or cannot use,
// was only a read: every check, removal and failure stays the walk's own,
// in its order.
constexpr std::size_t kAheadWindow = 128;
constexpr std::size_t kEntriesPerThread = 4;

// A file or link captured ahead: its status, unchanged across the capture,
// and the Tree entry the capture made of it.
struct Ahead {
  struct stat status {};
  object::TreeEntry found;
};

// One listed directory whose leaves are read ahead: the slots of the names
// [0, started) are filled or left empty once `started` passes them.
struct ListedDirectory {
  unix_fs::DirFd dir;
  std::string path;
  std::vector<std::string> names;
  std::vector<bool> leaf;
  std::vector<std::optional<Ahead>> ahead;
  std::size_t started = 0;
};

// One entry still to be looked at, below the directory `parent`; `listed`,
// when the walk reads ahead, is that directory's listing, with this entry
// at `position`.
struct Visit {
  std::string name;
  object::TreeEntry expected;
  std::string parent_path;
  unix_fs::DirFd parent;
  std::uint64_t depth = 0;
  std::shared_ptr<ListedDirectory> listed{};
  std::size_t position = 0;
};

// A directory whose children have all been handled: proved unchanged
// (validation) or emptied and removed (purge).
struct DirectoryDone {
  std::string name;
  std::string path;
  unix_fs::DirFd parent;
  unix_fs::DirFd dir;
  struct stat status {};
};

using Frame = std::variant<Visit, DirectoryDone>;

Result<void> charge(std::uint64_t depth, std::uint64_t& budget, std::uint64_t limit) {
  if (depth > kCleanupDepthLimit || budget >= limit) return fail(invalid(std::string(kLimitsExceeded)));
  ++budget;
  return ok();
}

// The name in `parent` and the held `dir` are still one directory; Io
// `action` when either status cannot be taken.
Result<struct stat> require_same_directory(const unix_fs::DirFd& parent, std::string_view name,
                                           const unix_fs::DirFd& dir, std::string_view action,
                                           const std::string& path) {
  auto named = parent.lstat(name);
  if (!named) return fail(Error::io(action, path, named.error()));
  auto held = dir.stat();
  if (!held) return fail(Error::io(action, path, held.error()));
  if (!S_ISDIR(named->st_mode) || !S_ISDIR(held->st_mode) || !unix_fs::same_identity(*named, *held))
    return fail(Error::source_changed(path));
  return *held;
}

// The children of a directory entry that the listing `names` of `path` may
// hold, and the listing checked against them.
Result<EntryMap> expected_listing(const repository::Repository& repo, const object::TreeEntry& expected,
                                  const std::vector<std::string>& names, const std::string& path) {
  EntryMap children = QUORL_TRY(expected_directory_entries(repo, expected));
  for (const std::string& name : names)
    if (!children.contains(name))
      return fail(invalid(format("cleanup directory {} contains an unexpected entry", error::display_path(path))));
  return children;
}

// Pushes the children of a listed directory so that they are popped in
// ascending byte order; with a crew, their leaves are read ahead.
void push_children(std::vector<Frame>& stack, const EntryMap& children, const std::vector<std::string>& names,
                   const std::string& path, const unix_fs::DirFd& dir, std::uint64_t depth,
                   const thread_pool::Crew* crew) {
  std::shared_ptr<ListedDirectory> listed;
  if (crew != nullptr) {
    listed = std::make_shared<ListedDirectory>(ListedDirectory{dir, path, names, {}, {}, 0});
    for (const std::string& name : names)
      listed->leaf.push_back(children.find(name)->second.kind() != object::EntryKind::Directory);
    listed->ahead.resize(names.size());
  }
  for (std::size_t i = names.size(); i-- > 0;)
    stack.emplace_back(Visit{names[i], children.find(names[i])->second, path, dir, depth + 1, listed, i});
}

// The capture of a file or link of `listed` made by a helper: its status
// before and after the capture must agree, else nothing is kept.
std::optional<Ahead> capture_ahead(const repository::Repository& repo, const ListedDirectory& listed,
                                   const std::string& name) {
  auto before = listed.dir.lstat(name);
  if (!before || !(S_ISREG(before->st_mode) || S_ISLNK(before->st_mode))) return std::nullopt;
  auto found = checkpoint::preview_named_entry(repo, listed.dir, name, listed.path);
  if (!found || !*found) return std::nullopt;
  auto after = listed.dir.lstat(name);
  if (!after || !unix_fs::same_status(*before, *after)) return std::nullopt;
  return Ahead{*before, std::move(**found)};
}

// The read-ahead of the leaf `visit`, its window started first when the
// walk has reached its end; none without a crew or when it found nothing
// usable.
const Ahead* ahead_of(const repository::Repository& repo, const Visit& visit, thread_pool::Crew* crew) {
  if (crew == nullptr || !visit.listed) return nullptr;
  ListedDirectory& listed = *visit.listed;
  if (visit.position >= listed.started) {
    const std::size_t from = visit.position;
    const std::size_t count = std::min(kAheadWindow, listed.names.size() - from);
    listed.started = from + count;
    // The crew compares for this command: files its earlier steps read (the
    // root's entries before they were moved here) are known to it too.
    checkpoint::stat_cache::CommandFiles* const memo = checkpoint::stat_cache::CommandFilesScope::current();
    crew->run(
        count,
        [&](std::size_t i) {
          const checkpoint::stat_cache::CommandFilesScope::Joined joined(memo);
          if (listed.leaf[from + i]) listed.ahead[from + i] = capture_ahead(repo, listed, listed.names[from + i]);
        },
        kEntriesPerThread);
  }
  const std::optional<Ahead>& slot = listed.ahead[visit.position];
  return slot ? &*slot : nullptr;
}

// require_named_entry for the file or link `visit`, first seen with status
// `first`: answered by its read-ahead when that saw the same status, which
// is the answer a capture made now would give.
Result<bool> require_leaf(const repository::Repository& repo, const Visit& visit, const struct stat& first,
                          const std::string& path, thread_pool::Crew* crew) {
  const Ahead* ahead = ahead_of(repo, visit, crew);
  if (ahead != nullptr && unix_fs::same_status(first, ahead->status)) {
    if (ahead->found != visit.expected) return fail(Error::source_changed(path));
    return true;
  }
  return require_named_entry(repo, visit.parent, visit.name, visit.parent_path, visit.expected);
}

Result<void> validate_visit(const repository::Repository& repo, std::vector<Frame>& stack, const Visit& visit,
                            std::uint64_t& budget, std::uint64_t limit, thread_pool::Crew* crew) {
  QUORL_CHECK(charge(visit.depth, budget, limit));
  const std::string path = repository::join_path(visit.parent_path, visit.name);
  auto first = visit.parent.lstat(visit.name);
  if (!first) return fail(Error::io("inspect expected cleanup subset", path, first.error()));
  if (visit.expected.kind() != object::EntryKind::Directory) {
    if (!QUORL_TRY(require_leaf(repo, visit, *first, path, crew))) return fail(Error::source_changed(path));
    return ok();
  }
  if (!S_ISDIR(first->st_mode)) return fail(Error::source_changed(path));
  auto dir = visit.parent.open_dir_no_xdev(visit.name);
  if (!dir) return fail(Error::io("open expected cleanup subset directory", path, dir.error()));
  auto held = dir->stat();
  if (!held) return fail(Error::io("inspect expected cleanup subset directory", path, held.error()));
  if (!unix_fs::same_identity(*first, *held)) return fail(Error::source_changed(path));
  QUORL_TRY(require_same_directory(visit.parent, visit.name, *dir, "verify expected cleanup subset directory", path));
  auto names = dir->list_names_bounded(kNoBound);
  if (!names) return fail(Error::io("enumerate expected cleanup subset directory", path, names.error()));
  const EntryMap children = QUORL_TRY(expected_listing(repo, visit.expected, *names, path));
  stack.emplace_back(DirectoryDone{visit.name, path, visit.parent, *dir, *held});
  push_children(stack, children, *names, path, *dir, visit.depth, crew);
  return ok();
}

Result<void> verify_directory(const DirectoryDone& done) {
  auto now = done.dir.stat();
  if (!now) return fail(Error::io("reinspect expected cleanup subset directory", done.path, now.error()));
  if (!unix_fs::same_status(*now, done.status)) return fail(Error::source_changed(done.path));
  QUORL_TRY(require_same_directory(done.parent, done.name, done.dir, "reverify expected cleanup subset directory",
                                   done.path));
  return ok();
}

Result<void> purge_visit(const repository::Repository& repo, std::vector<Frame>& stack, const Visit& visit,
                         std::uint64_t& budget, std::uint64_t limit, thread_pool::Crew* crew) {
  QUORL_CHECK(charge(visit.depth, budget, limit));
  const std::string path = repository::join_path(visit.parent_path, visit.name);
  auto first = visit.parent.lstat(visit.name);
  if (!first) {
    if (first.error().is(ENOENT)) return ok();
    return fail(Error::io("inspect cleanup subset entry", path, first.error()));
  }
  if (visit.expected.kind() != object::EntryKind::Directory) {
    if (!QUORL_TRY(require_leaf(repo, visit, *first, path, crew))) return ok();
    // Nothing may have touched the entry between its first look, the proof
    // of its content and its removal.
    auto again = visit.parent.lstat(visit.name);
    if (!again) return fail(Error::io("reinspect cleanup subset entry", path, again.error()));
    if (!unix_fs::same_status(*first, *again)) return fail(Error::source_changed(path));
    if (auto removed = visit.parent.unlink_file(visit.name); !removed)
      return fail(Error::io("remove cleanup subset entry", path, removed.error()));
    return ok();
  }
  auto dir = visit.parent.open_dir_no_xdev(visit.name);
  if (!dir) return fail(Error::io("open cleanup subset directory", path, dir.error()));
  if (QUORL_TRY(fd_identity(*dir, path)) != FileIdentity::of(*first)) return fail(Error::source_changed(path));
  const struct stat held =
      QUORL_TRY(require_same_directory(visit.parent, visit.name, *dir, "verify cleanup subset directory", path));
  auto names = dir->list_names_bounded(kNoBound);
  if (!names) return fail(Error::io("enumerate cleanup subset directory", path, names.error()));
  const EntryMap children = QUORL_TRY(expected_listing(repo, visit.expected, *names, path));
  stack.emplace_back(DirectoryDone{visit.name, path, visit.parent, *dir, held});
  push_children(stack, children, *names, path, *dir, visit.depth, crew);
  return ok();
}

Result<void> remove_directory(const DirectoryDone& done, PurgeFlush flush) {
  return remove_emptied_directory(done.parent, done.name, done.dir, done.path, flush == PurgeFlush::EachDirectory,
                                  {.sync = "sync cleanup subset directory",
                                   .list = "recheck cleanup subset directory",
                                   .verify = "reverify cleanup subset directory",
                                   .remove = "remove cleanup subset directory"});
}

// Runs one walk from the entry `name` of `dir` until its stack is empty;
// `on_visit` is handed the crew that reads ahead, or none. Only a directory
// has leaves to read ahead: a file or link alone is walked without one.
template <class OnVisit, class OnDone>
Result<void> walk(const unix_fs::DirFd& dir, std::string_view dir_path, std::string_view name,
                  const object::TreeEntry& expected, OnVisit&& on_visit, OnDone&& on_done) {
  const auto run = [&](thread_pool::Crew* crew) -> Result<void> {
    std::vector<Frame> stack;
    stack.emplace_back(Visit{std::string(name), expected, std::string(dir_path), dir, 0});
    while (!stack.empty()) {
      Frame frame = std::move(stack.back());
      stack.pop_back();
      if (const Visit* visit = std::get_if<Visit>(&frame)) {
        QUORL_CHECK(on_visit(stack, *visit, crew));
      } else {
        QUORL_CHECK(on_done(std::get<DirectoryDone>(frame)));
      }
    }
    return ok();
  };
  if (expected.kind() != object::EntryKind::Directory) return run(nullptr);
  std::optional<Result<void>> answer;
  thread_pool::with_crew(0, [&](thread_pool::Crew& crew) { answer = run(&crew); });
  return std::move(*answer);
}

// The tomb's names, each of them displaced.
Result<std::vector<std::string>> list_tomb(const unix_fs::DirFd& tomb, std::string_view tomb_path,
                                           const EntryMap& displaced, std::string_view action) {
  auto names = tomb.list_names_bounded(kNoBound);
  if (!names) return fail(Error::io(action, std::string(tomb_path), names.error()));
  for (const std::string& name : *names)
    if (!displaced.contains(name)) return fail(invalid("working-copy tomb contains an unknown entry"));
  return std::move(*names);
}

// Validates one top-level tomb entry with a budget of its own. An entry
// larger than the budget is proven as far as the budget reaches: its removal
// proves the rest entry by entry and, where it too runs out, stops with the
// limit's error and is continued by the next call.
Result<void> validate_top_level(const repository::Repository& repo, const unix_fs::DirFd& tomb,
                                std::string_view tomb_path, std::string_view name, const object::TreeEntry& expected,
                                std::uint64_t limit) {
  std::uint64_t budget = 0;
  auto validated = validate_expected_subset_entry(repo, tomb, tomb_path, name, expected, budget, limit);
  if (!validated && budget >= limit && validated.error().variant() == error::Variant::InvalidWorkingCopy &&
      validated.error().message().ends_with(kLimitsExceeded))
    return ok();
  return validated;
}

// Whether a validation failure is about what the tomb holds, rather than
// about the repository's own objects.
bool is_unproven(const Error& error) {
  switch (error.variant()) {
    case error::Variant::SourceChanged:
    case error::Variant::InvalidWorkingCopy:
    case error::Variant::Io:
    case error::Variant::UnsupportedFileType:
      return true;
    default:
      return false;
  }
}

// The preserved directory of the operation in `tmp`, made when absent.
Result<unix_fs::DirFd> open_preserved(const unix_fs::DirFd& tmp, const std::string& name, const std::string& path) {
  auto dir = tmp.open_dir_no_xdev(name);
  if (!dir && dir.error().is(ENOENT)) {
    auto made = tmp.create_dir(name, kDirectoryMode);
    if (!made) return fail(Error::io("create preserved working-copy tomb entries", path, made.error()));
    if (auto synced = tmp.sync(); !synced)
      return fail(Error::io("sync preserved working-copy tomb entries", path, synced.error()));
    dir = std::move(made);
  }
  if (!dir) return fail(Error::io("open preserved working-copy tomb entries", path, dir.error()));
  QUORL_CHECK(require_directory_mode(*dir, path));
  auto same = tmp.entry_matches_dir(name, *dir);
  if (!same) return fail(Error::io("verify preserved working-copy tomb entries", path, same.error()));
  if (!*same) return fail(Error::source_changed(path));
  return std::move(*dir);
}

}  // namespace

Result<EntryMap> displaced_entries(const repository::Repository& repo, const WorkingCopyJournal& journal) {
  EntryMap before = QUORL_TRY(root_entry_map(repo, journal.before.applied_checkpoint));
  const EntryMap after = QUORL_TRY(root_entry_map(repo, journal.after.applied_checkpoint));
  std::erase_if(before, [&](const auto& item) {
    const auto kept = after.find(item.first);
    return kept != after.end() && kept->second == item.second;
  });
  return before;
}

Result<void> validate_expected_subset_entry(const repository::Repository& repo, const unix_fs::DirFd& dir,
                                            std::string_view dir_path, std::string_view name,
                                            const object::TreeEntry& expected, std::uint64_t& budget,
                                            std::uint64_t limit) {
  return walk(
      dir, dir_path, name, expected,
      [&](std::vector<Frame>& stack, const Visit& visit, thread_pool::Crew* crew) {
        return validate_visit(repo, stack, visit, budget, limit, crew);
      },
      [](const DirectoryDone& done) { return verify_directory(done); });
}

Result<void> validate_tomb_subset(const repository::Repository& repo, const unix_fs::DirFd& tomb,
                                  const WorkingCopyJournal& journal, std::string_view tomb_path,
                                  std::uint64_t limit) {
  const EntryMap displaced = QUORL_TRY(displaced_entries(repo, journal));
  const std::vector<std::string> names =
      QUORL_TRY(list_tomb(tomb, tomb_path, displaced, "enumerate final working-copy tomb"));
  for (const std::string& name : names)
    QUORL_CHECK(validate_top_level(repo, tomb, tomb_path, name, displaced.find(name)->second, limit));
  return ok();
}

Result<void> purge_expected_subset_entry_inner(const repository::Repository& repo, const unix_fs::DirFd& tomb,
                                               std::string_view tomb_path, std::string_view name,
                                               const object::TreeEntry& expected, std::uint64_t& budget,
                                               std::uint64_t limit, PurgeFlush flush) {
  return walk(
      tomb, tomb_path, name, expected,
      [&](std::vector<Frame>& stack, const Visit& visit, thread_pool::Crew* crew) {
        return purge_visit(repo, stack, visit, budget, limit, crew);
      },
      [flush](const DirectoryDone& done) { return remove_directory(done, flush); });
}

Result<void> purge_final_tomb(const repository::Repository& repo, const LoadedFinalCleanup& cleanup,
                              std::string_view operation_path, std::uint64_t limit) {
  if (!cleanup.tomb) return ok();
  const unix_fs::DirFd& tomb = *cleanup.tomb;
  const std::string tomb_path = repository::join_path(operation_path, kTombName);
  const EntryMap displaced = QUORL_TRY(displaced_entries(repo, cleanup.journal));
  const std::vector<std::string> names =
      QUORL_TRY(list_tomb(tomb, tomb_path, displaced, "enumerate retained working-copy tomb"));
  const PurgeFlush flush = tomb.sync_filesystem_is_reliable() ? PurgeFlush::TombOnly : PurgeFlush::EachDirectory;
  for (const std::string& name : names) {
    const object::TreeEntry& expected = displaced.find(name)->second;
    QUORL_CHECK(validate_top_level(repo, tomb, tomb_path, name, expected, limit));
    std::uint64_t budget = 0;
    QUORL_CHECK(purge_expected_subset_entry_inner(repo, tomb, tomb_path, name, expected, budget, limit, flush));
    // The entry's removal from the tomb; under TombOnly, with it every
    // removal below it (see PurgeFlush).
    auto synced = tomb.sync();
    if (!synced) return fail(Error::io("sync retained working-copy tomb", tomb_path, synced.error()));
  }
  return ok();
}

Result<PreservedTombEntries> preserve_unproven_tomb_entries(const repository::Repository& repo,
                                                            const unix_fs::DirFd& tmp, std::string_view tmp_path,
                                                            const unix_fs::DirFd& tomb, std::string_view tomb_path,
                                                            const WorkingCopyJournal& journal) {
  const EntryMap displaced = QUORL_TRY(displaced_entries(repo, journal));
  auto names = tomb.list_names_bounded(kNoBound);
  if (!names) return fail(Error::io("enumerate working-copy tomb for preservation", std::string(tomb_path),
                                    names.error()));
  PreservedTombEntries preserved;
  for (const std::string& name : *names) {
    const auto expected = displaced.find(name);
    if (expected != displaced.end()) {
      auto validated = validate_top_level(repo, tomb, tomb_path, name, expected->second, kCleanupEntryLimit);
      if (validated) continue;
      if (!is_unproven(validated.error())) return fail(std::move(validated.error()));
    }
    preserved.names.push_back(name);
  }
  if (preserved.names.empty()) return preserved;

  const std::string directory_name = operation_name_with_prefix(kPreservedPrefix, journal);
  preserved.directory_path = repository::join_path(tmp_path, directory_name);
  const unix_fs::DirFd directory = QUORL_TRY(open_preserved(tmp, directory_name, preserved.directory_path));
  for (const std::string& name : preserved.names) {
    const std::string path = repository::join_path(tomb_path, name);
    if (auto moved = tomb.rename_noreplace(name, directory, name); !moved)
      return fail(Error::io("preserve working-copy tomb entry", path, moved.error()));
    // The new name is made durable first: once it is, no crash can lose
    // the entry, and the tomb's sync then makes its old name go for good.
    if (auto synced = directory.sync(); !synced)
      return fail(Error::io("sync preserved working-copy tomb entries", preserved.directory_path, synced.error()));
    if (auto synced = tomb.sync(); !synced)
      return fail(Error::io("sync working-copy tomb after preservation", std::string(tomb_path), synced.error()));
  }
  return preserved;
}

Result<std::vector<std::string>> preserved_tomb_names(const unix_fs::DirFd& tmp, std::string_view tmp_path,
                                                      const WorkingCopyJournal& journal) {
  const std::string name = operation_name_with_prefix(kPreservedPrefix, journal);
  const std::string path = repository::join_path(tmp_path, name);
  auto dir = tmp.open_dir_no_xdev(name);
  if (!dir) {
    if (dir.error().is(ENOENT)) return std::vector<std::string>();
    return fail(Error::io("open preserved working-copy tomb entries", path, dir.error()));
  }
  auto names = dir->list_names_bounded(kNoBound);
  if (!names) return fail(Error::io("enumerate preserved working-copy tomb entries", path, names.error()));
  return std::move(*names);
}

}  // namespace quorl::working_copy
