/*
 * Carries a published restore journal to its end by looking at what the directories hold, choosing
 * one rename from that, making it, and looking again. The replacement goes from its source name to
 * the stage name in `tmp` and then to the target, while the entry it replaces goes from the target
 * to the tombstone name. No progress is recorded anywhere: the position is read back from which
 * names exist, so a first run and a resumed one follow the same path. An entry counts as found
 * only when both its identity and its fingerprint match, and a state outside the decision table is
 * refused without a move. Renames never replace an entry, and each is synced before the next
 * inspection.
 */
#include "workspace/restore/roll_forward.hpp"

#include <cerrno>
#include <variant>

#include "base/encoding.hpp"
#include "base/path_split.hpp"
#include "error/error.hpp"
#include "repository/repository.hpp"
#include "unix_fs/os_path.hpp"
#include "workspace/directories.hpp"
#include "workspace/restore_journal/journal_file.hpp"
#include "workspace/tree_fingerprint/tree_fingerprint.hpp"

namespace quorl::workspace {

using error::Error;

namespace {


// The lossy conversion is fit for messages only; file operations take the raw name and a directory
// handle.
std::string in_dir(std::string_view display, std::string_view name) {
  return unix_fs::join_path(display, encoding::utf8_lossy(name));
}

// `name` of `dir` holds the staged entry whose restored fingerprint is
// `expected` (see restore_desired_entry_present).
Result<bool> staged_entry_present(const unix_fs::DirFd& dir, std::string_view name, std::string_view display,
                                  const RestoreIdentity& staged, const digest::Digest& expected) {
  // Only ENOENT means "not here"; any other failure must stop the roll-forward, since reading it
  // as absence could select the wrong move.
  auto status = dir.lstat(name);
  if (!status) {
    if (status.error().is(ENOENT)) return false;
    return fail(Error::io("inspect restored entry", std::string(display), std::move(status).error()));
  }
  const EntryFingerprint found = QUORL_TRY(fingerprint_named_entry(dir, name, display));
  // Both halves are needed: the digest alone would accept an equal copy that someone else put
  // there, and the identity alone would accept the staged entry after its content was altered.
  if (found.identity != staged || found.digest != expected) return fail(Error::source_changed(std::string(display)));
  return true;
}

// The names of one roll-forward with their display paths, the parent
// handle, and the fingerprint the desired entry has once restored (read from
// the store once per call: stored objects do not change).
struct RestoreSite {
  // The reference members borrow from the caller, so the repository, `tmp`, names and journal must
  // outlive the site; the parent handle and the display strings are its own.
  const repository::Repository& repo;
  const unix_fs::DirFd& tmp;
  std::string tmp_display;
  WorkspacePathParent parent;
  std::string target_display;
  const RestoreNames& names;
  const RestoreJournal& journal;
  std::optional<digest::Digest> desired_fingerprint;  // with a desired entry

  std::string tmp_entry(std::string_view name) const { return in_dir(tmp_display, name); }
  // Dereferences two optionals unchecked, so it may be called only once the journal is known to
  // have a staged identity and a desired entry. `inspect` establishes that before its first call,
  // and `make_move` gets here only through states `inspect` reported.
  Result<bool> desired_at(const unix_fs::DirFd& dir, std::string_view name, std::string_view display) const {
    return staged_entry_present(dir, name, display, *journal.staged_identity, *desired_fingerprint);
  }
};

// The parent walk, then the parent proved to be the directory the journal
// recorded; the desired entry's fingerprint from the store unless `known`.
Result<RestoreSite> open_site(const repository::Repository& repo, const unix_fs::DirFd& tmp,
                              const LoadedWorkspace& loaded, const RestoreNames& names,
                              const RestoreJournal& journal, const std::optional<digest::Digest>& known) {
  WorkspacePathParent parent = QUORL_TRY(open_workspace_path_parent(loaded, journal.path));
  auto status = parent.dir.stat();
  if (!status) return fail(Error::io("inspect restore journal parent", parent.display, std::move(status).error()));
  const RestoreIdentity identity = QUORL_TRY(restore_identity(*status, parent.display));
  // The walk proves only that some directory is at this path now. One swapped in since the journal
  // was written would have the right name but the wrong identity, and moving entries into it would
  // change a directory the journal never covered.
  if (identity != journal.parent_identity) return fail(Error::source_changed(parent.display));
  std::string target_display = in_dir(loaded.path, journal.path);
  std::optional<digest::Digest> desired_fingerprint;
  if (journal.desired_entry)
    desired_fingerprint = known ? *known : QUORL_TRY(expected_entry_fingerprint(repo, *journal.desired_entry));
  return RestoreSite{.repo = repo,
                     .tmp = tmp,
                     .tmp_display = unix_fs::join_path(repo.control_path, kTemporaryName),
                     .parent = std::move(parent),
                     .target_display = std::move(target_display),
                     .names = names,
                     .journal = journal,
                     .desired_fingerprint = desired_fingerprint};
}

Error invalid(const RestoreJournal& journal, std::string_view reason) {
  return Error::invalid_workspace(journal.workspace_id, std::string(reason));
}

// A true flag means that the entry was verified, not merely that the name exists: a name holding
// something else fails the inspection instead of reading as false.
struct Inspection {
  bool source = false;
  bool stage = false;
  bool tombstone = false;
  RestoreTargetClass target = RestoreTargetClass::Absent;
};

// What stands at the target (see classify_restore_target), the desired
// entry's fingerprint given.
Result<RestoreTargetClass> classify_at(const unix_fs::DirFd& parent, std::string_view name, std::string_view display,
                                       const RestoreJournal& journal,
                                       const std::optional<digest::Digest>& desired_fingerprint) {
  auto status = parent.lstat(name);
  if (!status) {
    if (status.error().is(ENOENT)) return RestoreTargetClass::Absent;
    return fail(Error::io("inspect Workspace restore target", std::string(display), std::move(status).error()));
  }
  const RestoreIdentity identity = QUORL_TRY(restore_identity(*status, display));
  // The identity picks which recorded entry this claims to be, and the fingerprint must then
  // confirm it. An entry that has the staged identity but changed content is therefore an error
  // and is not tried against the original.
  if (journal.staged_identity && journal.desired_entry && identity == *journal.staged_identity) {
    QUORL_CHECK(staged_entry_present(parent, name, display, *journal.staged_identity, *desired_fingerprint));
    return RestoreTargetClass::Desired;
  }
  if (journal.original_entry && identity == journal.original_entry->identity) {
    QUORL_CHECK(restore_original_entry_present(parent, name, display, *journal.original_entry));
    return RestoreTargetClass::Original;
  }
  // Something stands here that the journal knows nothing of, such as a file created after the
  // restore began. It is refused, so it is neither tombstoned nor taken for the result.
  return fail(Error::source_changed(std::string(display)));
}

Result<RestoreTargetClass> classify_target(const RestoreSite& site) {
  return classify_at(site.parent.dir, site.parent.name, site.target_display, site.journal, site.desired_fingerprint);
}

// Only reads, and holds the journal to one of two shapes: source name, staged identity and desired
// entry all present (a replacement), or all missing (a deletion). A mixture is refused before any
// of the optionals is dereferenced.
Result<Inspection> inspect(const RestoreSite& site) {
  const RestoreJournal& journal = site.journal;
  Inspection found;
  if (journal.source_name) {
    if (!journal.staged_identity || !journal.desired_entry)
      return fail(invalid(journal, "restore journal source state is inconsistent"));
    found.source =
        QUORL_TRY(site.desired_at(site.tmp, *journal.source_name, site.tmp_entry(*journal.source_name)));
    found.stage = QUORL_TRY(site.desired_at(site.tmp, site.names.stage, site.tmp_entry(site.names.stage)));
    // The source becomes the stage by a rename, which leaves one name or the other, so no move
    // made here produces both.
    if (found.source && found.stage)
      return fail(invalid(journal, "restore source and staging names both exist"));
  } else {
    if (journal.staged_identity || journal.desired_entry)
      return fail(invalid(journal, "restore journal source state is inconsistent"));
    // A deletion stages nothing, so an entry under its stage name cannot belong to this journal.
    QUORL_CHECK(require_restore_name_absent(site.tmp, site.names.stage, site.tmp_entry(site.names.stage)));
  }
  if (journal.original_entry)
    found.tombstone = QUORL_TRY(restore_original_entry_present(site.tmp, site.names.tombstone,
                                                               site.tmp_entry(site.names.tombstone),
                                                               *journal.original_entry));
  else
    QUORL_CHECK(require_restore_name_absent(site.tmp, site.names.tombstone, site.tmp_entry(site.names.tombstone)));
  found.target = QUORL_TRY(classify_target(site));
  return found;
}

// The two tombstone moves make the same rename and differ only in the text of a failure.
// PublishStage stays within `tmp`; the others cross between `tmp` and the Workspace parent.
enum class Move : std::uint8_t { PublishStage, TombstoneTarget, PublishRestored, TombstoneDeleted };
struct Finished {};
// What the state table says of one inspection: the next move, the end, or
// the text of a state no sequence of moves produces.
using Decision = std::variant<Move, Finished, std::string_view>;

// Touches no file, so one inspection gives one answer. Replacing an existing entry takes three
// moves: source with Original gives PublishStage, stage with Original gives TombstoneTarget, stage
// and tombstone with Absent gives PublishRestored, and tombstone with Desired is finished. With no
// original the tombstone step drops out, leaving two moves; deleting an existing entry takes one.
Decision decide(const RestoreJournal& journal, const Inspection& found) {
  const bool original = journal.original_entry.has_value();
  const RestoreTargetClass target = found.target;
  using enum RestoreTargetClass;
  if (!journal.desired_entry) {
    if (!found.tombstone && original) {
      if (target == Original) return Move::TombstoneDeleted;
      return "restore deletion target changed before tombstoning";
    }
    // Reached once the original is tombstoned, or when the journal recorded no original. In the
    // second case deleting a path that holds nothing finishes without a move.
    if (target == Absent) return Finished{};
    return "restore deletion journal has an inconsistent namespace";
  }
  if (found.source) {
    // While the source name exists the Workspace is still untouched, so the target must be just as
    // the journal recorded it: the original, or nothing.
    if (!found.tombstone && target == (original ? Original : Absent)) return Move::PublishStage;
    return "restore source exists in an impossible namespace state";
  }
  if (found.stage) {
    // The original has to leave first, because the publishing rename refuses an occupied target.
    if (!found.tombstone && original) {
      if (target == Original) return Move::TombstoneTarget;
      return "restore original target changed before tombstoning";
    }
    if (found.tombstone) {
      if (target == Absent) return Move::PublishRestored;
      return "restore tombstone and target namespace is inconsistent";
    }
    if (target == Absent) return Move::PublishRestored;
    return "restore target appeared after absent-target preflight";
  }
  // With source and stage both gone, the entry must be at the target, and a tombstone must exist
  // exactly when there was an original. Desired at the target without the expected tombstone is
  // refused, not taken as finished.
  if (found.tombstone == original && target == Desired) return Finished{};
  return "restored entry is missing from every journal-bound namespace";
}

// One rename without replacement, the moved entry re-identified at its new
// name, and the syncs that make it durable.
Result<void> make_move(const RestoreSite& site, Move move) {
  const RestoreJournal& journal = site.journal;
  const unix_fs::DirFd& parent = site.parent.dir;
  const std::string& target = site.parent.name;
  switch (move) {
    case Move::PublishStage: {
      const std::string stage_display = site.tmp_entry(site.names.stage);
      auto renamed = site.tmp.rename_noreplace(*journal.source_name, site.tmp, site.names.stage);
      if (!renamed)
        return fail(Error::io("publish Workspace restore staging entry", stage_display, std::move(renamed).error()));
      // The entry could have been exchanged between inspection and rename, so it is checked again
      // under its new name. A mismatch stops here and leaves the entry where the rename put it.
      QUORL_CHECK(site.desired_at(site.tmp, site.names.stage, stage_display));
      // Both names are in `tmp`, so one directory sync covers the whole rename.
      auto synced = site.tmp.sync();
      if (!synced)
        return fail(Error::io("sync Workspace restore staging rename", site.tmp_display, std::move(synced).error()));
      return {};
    }
    case Move::TombstoneTarget:
    case Move::TombstoneDeleted: {
      // The original is moved aside, not deleted, and stays in `tmp` when the roll-forward ends. A
      // rename cannot cross file systems, so `tmp` and the parent must share one.
      auto renamed = parent.rename_noreplace(target, site.tmp, site.names.tombstone);
      if (!renamed)
        return fail(Error::io(move == Move::TombstoneTarget ? "tombstone Workspace restore target"
                                                             : "tombstone deleted Workspace path",
                              site.target_display, std::move(renamed).error()));
      QUORL_CHECK(restore_original_entry_present(site.tmp, site.names.tombstone,
                                                 site.tmp_entry(site.names.tombstone), *journal.original_entry));
      return sync_restore_rename(parent, site.parent.display, site.tmp, site.tmp_display, RestoreMoveInto::Tmp);
    }
    case Move::PublishRestored: {
      auto renamed = site.tmp.rename_noreplace(site.names.stage, parent, target);
      if (!renamed)
        return fail(Error::io("publish restored Workspace entry", site.target_display, std::move(renamed).error()));
      QUORL_CHECK(site.desired_at(parent, target, site.target_display));
      return sync_restore_rename(parent, site.parent.display, site.tmp, site.tmp_display, RestoreMoveInto::Parent);
    }
  }
  return {};
}

// An empty state is the successful answer of a deletion: the path now holds nothing.
std::optional<diff::EntryState> finished_state(const RestoreJournal& journal) {
  if (!journal.desired_entry) return std::nullopt;
  return entry_state(*journal.desired_entry);
}

}  // namespace

diff::EntryState entry_state(const object::TreeEntry& desired) { return diff::EntryState::from_entry(desired); }

// For "a/b/c.txt" the name is "c.txt" and the walk opens "a", then "b" below it; for "c.txt" the
// parent is the Workspace root itself. The last component is not opened, so it may be absent.
Result<WorkspacePathParent> open_workspace_path_parent(const LoadedWorkspace& loaded, std::string_view path) {
  std::string_view name = path;
  std::string_view parent_path;
  if (const std::size_t slash = path.rfind('/'); slash != std::string_view::npos) {
    name = path.substr(slash + 1);
    parent_path = path.substr(0, slash);
  }
  WorkspacePathParent parent{.dir = loaded.root, .display = loaded.path, .name = std::string(name)};
  for (const std::string_view component : path_split::pieces(parent_path)) {
    // Extended before the open, so a failure names the component that could not be entered and not
    // the whole path.
    parent.display = in_dir(parent.display, component);
    auto opened = parent.dir.open_dir_no_xdev(component);
    if (!opened) {
      // These causes mean the requested path does not fit the Workspace, so the caller gets
      // InvalidPath; the rest, such as a permission failure, stay Io errors.
      const error::OsError& cause = opened.error();
      if (cause.is(ENOENT) || cause.is(ENOTDIR) || cause.kind == error::OsError::Kind::InvalidData)
        return fail(Error::invalid_path(parent.display, "Workspace restore parent is absent or not a directory"));
      return fail(Error::io("open Workspace restore parent", parent.display, std::move(opened).error()));
    }
    parent.dir = std::move(*opened);
  }
  return parent;
}

Result<bool> restore_desired_entry_present(const repository::Repository& repo, const unix_fs::DirFd& dir,
                                           std::string_view name, std::string_view display,
                                           const RestoreIdentity& staged, const object::TreeEntry& desired) {
  return staged_entry_present(dir, name, display, staged, QUORL_TRY(expected_entry_fingerprint(repo, desired)));
}

// Serves the target and the tombstone alike, since the same entry is expected before and after its
// rename.
Result<bool> restore_original_entry_present(const unix_fs::DirFd& dir, std::string_view name,
                                            std::string_view display, const RestoreOriginalEntry& original) {
  auto status = dir.lstat(name);
  if (!status) {
    if (status.error().is(ENOENT)) return false;
    return fail(Error::io("inspect restore tombstone", std::string(display), std::move(status).error()));
  }
  const EntryFingerprint found = QUORL_TRY(fingerprint_named_entry(dir, name, display));
  // The fingerprint was recorded in the journal, so an original edited after that is refused here
  // and the edit is not moved away as if it were the old content.
  if (found.identity != original.identity || found.digest != original.fingerprint)
    return fail(Error::source_changed(std::string(display)));
  return true;
}

// For callers without an open site; it computes the desired fingerprint from the store on each
// call.
Result<RestoreTargetClass> classify_restore_target(const repository::Repository& repo, const unix_fs::DirFd& parent,
                                                   std::string_view name, std::string_view display,
                                                   const RestoreJournal& journal) {
  std::optional<digest::Digest> desired_fingerprint;
  if (journal.desired_entry) desired_fingerprint = QUORL_TRY(expected_entry_fingerprint(repo, *journal.desired_entry));
  return classify_at(parent, name, display, journal, desired_fingerprint);
}

// Syncs the directory that received the entry before the one that lost it. In the other order a
// crash between the two could keep the removal but not the arrival, leaving the entry under
// neither name.
Result<void> sync_restore_rename(const unix_fs::DirFd& parent, std::string_view parent_display,
                                 const unix_fs::DirFd& tmp, std::string_view tmp_display, RestoreMoveInto into) {
  const auto sync_parent = [&]() -> Result<void> {
    auto synced = parent.sync();
    if (!synced)
      return fail(Error::io("sync Workspace restore parent", std::string(parent_display), std::move(synced).error()));
    return {};
  };
  const auto sync_tmp = [&]() -> Result<void> {
    auto synced = tmp.sync();
    if (!synced)
      return fail(Error::io("sync Workspace restore temporary directory", std::string(tmp_display),
                            std::move(synced).error()));
    return {};
  };
  if (into == RestoreMoveInto::Tmp) QUORL_CHECK(sync_tmp());
  QUORL_CHECK(sync_parent());
  if (into == RestoreMoveInto::Parent) QUORL_CHECK(sync_tmp());
  return {};
}

Result<std::optional<diff::EntryState>> resume_restore_journal(
    const repository::Repository& repo, const unix_fs::DirFd& tmp, const LoadedWorkspace& loaded,
    const RestoreNames& names, const RestoreJournal& journal,
    const std::optional<digest::Digest>& desired_fingerprint) {
  const RestoreSite site = QUORL_TRY(open_site(repo, tmp, loaded, names, journal, desired_fingerprint));
  // Whatever an earlier attempt renamed is made durable before it counts,
  // the side its last move went into first. Only the last move can still be
  // unsynced: the entry went into the Workspace when the stage is gone and
  // the target is there (the publication), else into `tmp` (the tombstone)
  // or nowhere across the two (a move within `tmp`, when either order
  // holds).
  const auto stage = tmp.lstat(names.stage);
  // A failure other than ENOENT counts as "not gone". That affects only the sync order here,
  // because the loop inspects the names afresh.
  const bool stage_gone = !stage && stage.error().is(ENOENT);
  const bool target_there = site.parent.dir.lstat(site.parent.name).has_value();
  QUORL_CHECK(sync_restore_rename(site.parent.dir, site.parent.display, tmp, site.tmp_display,
                                  stage_gone && target_there ? RestoreMoveInto::Parent : RestoreMoveInto::Tmp));
  for (int moves = 0;; ++moves) {
    const Inspection found = QUORL_TRY(inspect(site));
    const Decision decision = decide(journal, found);
    if (std::holds_alternative<Finished>(decision)) return finished_state(journal);
    if (const auto* refusal = std::get_if<std::string_view>(&decision)) return fail(invalid(journal, *refusal));
    // Tested after the end and the refusals, so with a limit of n the state left by the nth move
    // is still inspected and may finish; only a further move is refused.
    if (moves == kMaxRestoreTransitions)
      return fail(invalid(journal, "restore journal exceeded its bounded transition count"));
    QUORL_CHECK(make_move(site, std::get<Move>(decision)));
  }
}

// Runs the roll-forward's inspection and decision once and makes no move. A state that is finished
// or has a next move passes; a refusal gets one general text, while failures of the inspection
// itself keep their own.
Result<void> validate_pending_restore_state(const repository::Repository& repo, const unix_fs::DirFd& tmp,
                                            const LoadedWorkspace& loaded, const RestoreNames& names,
                                            const RestoreJournal& journal) {
  const RestoreSite site = QUORL_TRY(open_site(repo, tmp, loaded, names, journal, std::nullopt));
  const Inspection found = QUORL_TRY(inspect(site));
  if (std::holds_alternative<std::string_view>(decide(journal, found)))
    return fail(invalid(journal, "Workspace restore journal names are in an impossible transition state"));
  return {};
}

}  // namespace quorl::workspace
