/*
 * Turns the receipt files of a namespace into views, one at a time for a known identifier or all
 * together in a walk. A walk lists the root, sends flat names straight to the per-record check and
 * "v2" through its shards, and there each name is parsed, located, loaded, counted and handed to
 * the visitor. The counters are shared by the whole walk and judged against the format's bounds
 * only at the end. A visitor therefore sees operations before the last directory proof and the
 * bounds have passed, so what it gathered counts only if the walk as a whole succeeds.
 */
#include "local_operation/walk.hpp"

#include <limits>
#include <unordered_set>
#include <vector>

#include "base/encoding.hpp"
#include "base/formats.hpp"
#include "error/error.hpp"

namespace quorl::local_operation {

using error::Error;

namespace {

// The last format without receipts of ordinary commands, and the last with
// the flat receipt layout.
constexpr std::uint32_t kLastOldFormat = formats::kOperationCommitted - 1;
// With receipts starting at format 11 and shards at 14, these two are 10 and 13.
constexpr std::uint32_t kLastLegacyFormat = formats::kShardedReceipts - 1;

Error namespace_error(const ControlDirectory& control, std::string reason) {
  return Error::invalid_repository(control.namespace_path(), std::move(reason));
}

// "0a" is a shard name; "0A" and "0ab" are not. Lowercase matters because the name is later
// compared byte for byte with the start of an identifier's hex form.
bool is_shard_name(std::string_view name) { return name.size() == 2 && encoding::is_lower_hex(name); }

// Entry reading with the walk's I/O texts for one kind of directory.
struct DirectoryTexts {
  // Action reported when the listing cannot be started.
  std::string_view enumerate;
  // Action reported when fetching one of the entries fails.
  std::string_view read;
};

constexpr DirectoryTexts kRootTexts{"enumerate local-operation directory", "read local-operation directory entry"};
constexpr DirectoryTexts kShardRootTexts{"enumerate local-operation shards", "read local-operation shard entry"};
constexpr DirectoryTexts kShardTexts{"enumerate local-operation shard", "read local-operation shard record"};

// Every entry name of `dir`, in directory order.
Result<std::vector<std::string>> list_entries(const LockedNamespace& dir, const DirectoryTexts& texts) {
  // The whole listing is read before an entry is acted on. A read error discards the names
  // gathered so far, so a caller never takes a partial listing for a full one.
  auto reader = dir.dir.entries();
  if (!reader) return fail(Error::io(texts.enumerate, dir.path, std::move(reader).error()));
  std::vector<std::string> names;
  for (;;) {
    auto name = reader->next();
    if (!name) return fail(Error::io(texts.read, dir.path, std::move(name).error()));
    // An empty optional, as opposed to an error, marks the end of the directory.
    if (!*name) return names;
    names.push_back(std::move(**name));
  }
}

// What the walk has listed of the root and of the shard it is in. Under the
// namespace lock nothing else changes either directory, so the listings
// answer which records an operation has there, as asking for each name would:
// a record met in its shard needs no second look at the root for a legacy
// twin, nor the shard reopened from the root to find its partner, which cost
// some twenty calls per record and made every walk (each Workspace create and
// removal runs one) grow with the receipts the repository has kept.
struct Listed {
  // Built once per sharded walk from the listing the caller took of the root.
  std::unordered_set<std::string> root;
  // Replaced as the walk enters each shard, so it answers only for the shard being read.
  std::unordered_set<std::string> shard;
};

std::unordered_set<std::string> name_set(const std::vector<std::string>& names) {
  return std::unordered_set<std::string>(names.begin(), names.end());
}

// Builds both names the identifier could have and looks them up in the listing, without touching
// the disk. The parenthesised conditional picks which of the two optionals receives the name.
RecordNames listed_names(const std::unordered_set<std::string>& listed, const LocalOperationId& id) {
  RecordNames names;
  for (auto state : {LocalOperationRecordState::Pending, LocalOperationRecordState::Completed}) {
    std::string name = record_name(state, id);
    if (listed.contains(name)) (state == LocalOperationRecordState::Pending ? names.pending : names.completed) = name;
  }
  return names;
}

// The view of one operation's records in `directory`; `listed` when a walk
// met them there and proves the directory itself (load_listed_record_file).
Result<std::optional<LocalOperationView>> view_of(std::string_view control_path, const LockedNamespace& directory,
                                                  const RecordNames& names, const LocalOperationId& id, bool listed) {
  // The listed loader leaves out the directory proof around each record, so passing true obliges
  // the caller to verify the directory after the last load.
  const auto load = [&](const std::string& name, LocalOperationRecordState state) {
    return listed ? load_listed_record_file(directory, name, state, id)
                  : load_record_file(directory, name, state, id);
  };
  std::optional<LocalOperationRecord> pending;
  std::optional<LocalOperationRecord> completed;
  if (names.pending) pending = QUORL_TRY(load(*names.pending, LocalOperationRecordState::Pending)).record;
  if (names.completed) completed = QUORL_TRY(load(*names.completed, LocalOperationRecordState::Completed)).record;
  // No names gives an empty view rather than an error; the walk turns that into a source change,
  // while a lookup by identifier may simply find nothing.
  if (!pending && !completed) return std::optional<LocalOperationView>();
  // Assumes both records and corrects for a missing one: completed alone becomes None, pending
  // alone becomes Required, and the pair stays PublishedCleanup.
  auto state = LocalOperationRecoveryState::PublishedCleanup;
  if (!pending) {
    state = LocalOperationRecoveryState::None;
  } else if (!completed) {
    state = LocalOperationRecoveryState::Required;
  } else {
    // Must come before the view is built, because the view takes its fields from the completed
    // record alone and would hide a pending record that differs.
    QUORL_CHECK(require_matching_pending_and_completed(control_path, *pending, *completed));
  }
  return std::optional<LocalOperationView>(record_view(pending, completed, state));
}

// Checks one record name met in `walked` and visits its operation, unless the
// operation is visited at its other name. `visitor` is null for the legacy
// check, which only counts.
// `listed` is given for a name met in a shard (`walked`, as walk_shards
// opened it), and null for a name of the root.
Result<void> visit_record_name(const ControlDirectory& control, const LockedNamespace& root,
                               const LockedNamespace& walked, std::string_view name,
                               std::optional<std::string_view> shard, const Listed* listed,
                               LegacyNamespaceCounts& counts, const LocalOperationVisitor* visitor) {
  const std::string entry_path = join_raw(walked.path, name);
  auto parsed = parse_record_name(name);
  // A name that does not parse as a record name ends the walk, so a foreign file in the namespace
  // is an error.
  if (!parsed) return fail(Error::invalid_repository(entry_path, std::move(parsed).error()));
  const auto [state, id] = *parsed;
  // An identifier starting with 3f belongs in shard "3f" only. The listed branch below relies on
  // this having been checked.
  if (shard && id.hex().substr(0, 2) != *shard) {
    return fail(namespace_error(control, "local-operation record is in the wrong shard"));
  }
  std::optional<LocatedRecords> located;
  if (listed != nullptr) {
    // The shard is the id's own (checked above), so this is where
    // locate_records would find it.
    if (listed_names(listed->root, id).any()) {
      return fail(Error::invalid_repository(control.namespace_path(),
                                            "one local-operation key occurs in both legacy and sharded layouts"));
    }
    located = LocatedRecords{walked, listed_names(listed->shard, id)};
  } else {
    // Names of the root are looked up on disk, which also finds a twin of the same identifier in
    // its shard.
    located = QUORL_TRY(locate_records(control, root, id));
  }
  // The name was listed a moment ago; if it cannot be found now, the
  // namespace changed under the lock, which is reported rather than skipped.
  const bool present = located && (state == LocalOperationRecordState::Pending ? located->names.pending
                                                                                : located->names.completed);
  if (!present) return fail(Error::source_changed(entry_path));
  if (located->directory.path != walked.path) {
    return fail(namespace_error(control, "local-operation record location is not canonical"));
  }
  // With both files present the operation is visited at its pending name only. Whichever of the
  // two the directory lists first, it is counted once and the visitor is called once.
  if (state == LocalOperationRecordState::Completed && located->names.pending) return ok();

  auto view = QUORL_TRY(view_of(control.path, located->directory, located->names, id, listed != nullptr));
  if (!view) return fail(Error::source_changed(entry_path));
  // Tested before the increment, since an unsigned counter would wrap to zero and slip under the
  // bounds.
  if (counts.operations == std::numeric_limits<std::uint64_t>::max()) {
    return fail(namespace_error(control, "local-operation count overflow"));
  }
  ++counts.operations;
  const bool migration = view->command_family == kMigrationFamily;
  // Up to format 10 the one thing allowed here is a migration with a pending record and no
  // completed one; a migration already published is refused too.
  if (control.format <= kLastOldFormat &&
      (!migration || view->recovery_state != LocalOperationRecoveryState::Required)) {
    return fail(namespace_error(control, "old-format local-operation namespace permits only a pending repository migration"));
  }
  // A migration awaiting cleanup counts as pending, but only one still required can count as a
  // capacity migration. The two counters can therefore differ, and the bound check compares both.
  if (migration && view->recovery_state != LocalOperationRecoveryState::None) {
    ++counts.pending_migrations;
    if (view->recovery_state == LocalOperationRecoveryState::Required && control.format <= kLastLegacyFormat &&
        is_local_receipt_capacity_migration(control, view->canonical_request)) {
      ++counts.capacity_migrations;
    }
  }
  // The view is moved out, so this has to stay the last use of it. The counters already include
  // the operation even if the visitor fails.
  if (visitor) return (*visitor)(std::move(*view));
  return ok();
}

// Needs the totals of a finished walk. From format 14 on neither check applies.
Result<void> apply_bounds(const ControlDirectory& control, const LegacyNamespaceCounts& counts) {
  if (control.format <= kLastOldFormat && counts.operations >= 2) {
    return fail(namespace_error(control, "old-format migration namespace contains more than one operation"));
  }
  const std::uint64_t bound = control.legacy_operation_bound;
  // With the default bound, 65,536 operations pass. 65,537 pass only if exactly one migration is
  // pending and it is the capacity migration, and 65,538 fail in every case.
  const bool capacity_exception = counts.operations == bound + 1 &&
                                  counts.capacity_migrations == 1 && counts.pending_migrations == 1;
  if (control.format <= kLastLegacyFormat && counts.operations > bound && !capacity_exception) {
    return fail(namespace_error(
        control, "legacy local-operation namespace exceeds its operation bound without the unique pending format-14 migration"));
  }
  return ok();
}

Error sharded_layout_needs_format_14(const ControlDirectory& control) {
  return namespace_error(control, "sharded local-operation layout requires repository format 14");
}

Result<void> walk_shards(const ControlDirectory& control, const LockedNamespace& root,
                         const std::vector<std::string>& root_names, LegacyNamespaceCounts& counts,
                         const LocalOperationVisitor& visitor) {
  // Refused before "v2" is opened, so below format 14 nothing inside it is read.
  if (control.format < kShardedFormat) return fail(sharded_layout_needs_format_14(control));
  auto v2 = QUORL_TRY(open_record_directory(root, kShardRootName, false));
  // The name came from the root's listing, so its absence now means the directory changed during
  // the walk.
  if (!v2) return fail(Error::source_changed(join_raw(root.path, kShardRootName)));
  Listed listed{name_set(root_names), {}};
  for (const std::string& shard_name : QUORL_TRY(list_entries(*v2, kShardRootTexts))) {
    if (!is_shard_name(shard_name)) {
      return fail(namespace_error(control, "local-operation shard names must be two lowercase hexadecimal digits"));
    }
    auto shard = QUORL_TRY(open_record_directory(*v2, shard_name, false));
    if (!shard) return fail(Error::source_changed(join_raw(v2->path, shard_name)));
    const std::vector<std::string> names = QUORL_TRY(list_entries(*shard, kShardTexts));
    // Has to be replaced before the shard's names are visited, or partners would be looked up in
    // the previous shard's listing.
    listed.shard = name_set(names);
    for (const std::string& name : names)
      QUORL_CHECK(visit_record_name(control, root, *shard, name, shard_name, &listed, counts, &visitor));
    // This is the closing proof that the listed loads above depend on; without it a shard swapped
    // during the reads would go unnoticed.
    QUORL_CHECK(verify_record_directory(*shard));
  }
  return verify_record_directory(*v2);
}

}  // namespace

std::string_view recovery_state_name(LocalOperationRecoveryState state) {
  switch (state) {
    case LocalOperationRecoveryState::None: return "none";
    case LocalOperationRecoveryState::Required: return "required";
    case LocalOperationRecoveryState::PublishedCleanup: return "published_cleanup";
    case LocalOperationRecoveryState::Blocked: return "blocked";
  }
  // Reached only for a value outside the four enumerators.
  return "none";
}

// Tries each state against its printed name, so the spellings live in one place. The match is
// exact, and an unknown name gives none. A new state must be added to this list as well as to the
// switch.
std::optional<LocalOperationRecoveryState> parse_recovery_state(std::string_view name) {
  for (auto state : {LocalOperationRecoveryState::None, LocalOperationRecoveryState::Required,
                     LocalOperationRecoveryState::PublishedCleanup, LocalOperationRecoveryState::Blocked}) {
    if (recovery_state_name(state) == name) return state;
  }
  return std::nullopt;
}

bool is_local_receipt_capacity_migration(const ControlDirectory& control, std::string_view request) {
  // The format is tested first, so the callback is not consulted outside formats 11 to 13.
  if (control.format < kFirstReceiptFormat || control.format > kLastLegacyFormat) return false;
  // An unset callback answers false here; calling an empty std::function would throw.
  return control.is_capacity_migration && control.is_capacity_migration(request);
}

// At least one record must be present, since without a completed one the pending record is
// dereferenced unchecked. The state is stored as given and not compared with the records.
LocalOperationView record_view(const std::optional<LocalOperationRecord>& pending,
                               const std::optional<LocalOperationRecord>& completed,
                               LocalOperationRecoveryState state) {
  const LocalOperationRecord& source = completed ? *completed : *pending;
  std::optional<std::string> result;
  if (completed) result = completed->exact_result();
  // The order must follow the members of LocalOperationView: several neighbours are strings, and
  // swapping them would still compile.
  return {source.operation_id(),    source.command_family(), source.idempotency_key(),
          source.canonical_request(), source.request_digest(), std::move(result),
          state};
}

// The states are compared as well, so passing the two records in the wrong order is reported as a
// disagreement. The error names the namespace directory, not either record file.
Result<void> require_matching_pending_and_completed(std::string_view control_path,
                                                    const LocalOperationRecord& pending,
                                                    const LocalOperationRecord& completed) {
  const bool agree = pending.state() == LocalOperationRecordState::Pending &&
                     completed.state() == LocalOperationRecordState::Completed &&
                     pending.operation_id() == completed.operation_id() &&
                     pending.command_family() == completed.command_family() &&
                     pending.idempotency_key() == completed.idempotency_key() &&
                     pending.request_digest() == completed.request_digest() &&
                     pending.canonical_request() == completed.canonical_request();
  if (!agree) {
    return fail(Error::invalid_repository(join_raw(control_path, kNamespaceName),
                                          "pending and completed local-operation records disagree"));
  }
  return ok();
}

Result<std::optional<LocalOperationView>> view_for_names(std::string_view control_path,
                                                         const LockedNamespace& directory,
                                                         const RecordNames& names, const LocalOperationId& id) {
  // No walk vouches for the directory here, so the loader that proves it around each record is
  // used.
  return view_of(control_path, directory, names, id, false);
}

Result<std::optional<LocalOperationView>> view_for_operation_id(const ControlDirectory& control,
                                                                const LockedNamespace& root,
                                                                const LocalOperationId& id) {
  auto located = QUORL_TRY(locate_records(control, root, id));
  // An identifier with no records is an ordinary empty answer.
  if (!located) return std::optional<LocalOperationView>();
  return view_for_names(control.path, located->directory, located->names, id);
}

Result<void> visit_namespace(const ControlDirectory& control, const LockedNamespace& root,
                             LegacyNamespaceCounts& counts, const LocalOperationVisitor& visitor) {
  const std::vector<std::string> names = QUORL_TRY(list_entries(root, kRootTexts));
  for (const std::string& name : names) {
    // Has to be recognised before the record check, which would try to parse "v2" as a record
    // name. Flat records are visited in every format, since format 14 may still hold some.
    if (name == kShardRootName)
      QUORL_CHECK(walk_shards(control, root, names, counts, visitor));
    else
      QUORL_CHECK(visit_record_name(control, root, root, name, std::nullopt, nullptr, counts, &visitor));
  }
  QUORL_CHECK(verify_record_directory(root));
  return apply_bounds(control, counts);
}

Result<std::optional<LegacyNamespaceCounts>> validate_legacy_namespace(const ControlDirectory& control,
                                                                       const LockedNamespace& root) {
  // An empty result means the check does not apply, which differs from counts of zero for an empty
  // legacy namespace.
  if (control.format >= kShardedFormat) return std::optional<LegacyNamespaceCounts>();
  LegacyNamespaceCounts counts;
  for (const std::string& name : QUORL_TRY(list_entries(root, kRootTexts))) {
    if (name == kShardRootName) return fail(sharded_layout_needs_format_14(control));
    // The null visitor changes only the last step: each record is still loaded, matched with its
    // partner and counted.
    QUORL_CHECK(visit_record_name(control, root, root, name, std::nullopt, nullptr, counts, nullptr));
  }
  QUORL_CHECK(verify_record_directory(root));
  QUORL_CHECK(apply_bounds(control, counts));
  return std::optional<LegacyNamespaceCounts>(counts);
}

}  // namespace quorl::local_operation
