/*
 * Turns the flat listing of `tmp` into restores grouped by token. `collect` classifies the names
 * and files them under their token or as journal staging, and both public functions start from its
 * result. The scan loads the journal of each group that is more than staging and checks it against
 * the names around it; the staging listing returns what the scan passes over. A null `candidates`
 * switches off the limits and the early test for several sources.
 */
#include "workspace/restore_residue.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>

#include "base/encoding.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "unix_fs/os_path.hpp"
#include "workspace/directories.hpp"

namespace quorl::workspace {

using error::Error;

namespace {

// A reserved name yields a token but no Workspace id, so these errors name no Workspace.
Error invalid(std::string reason) { return Error::invalid_workspace(std::nullopt, std::move(reason)); }

enum class ResidueKind { JournalStaging, Journal, Stage, Tombstone, Source };

struct Classified {
  ResidueKind kind;
  std::string token;  // empty for a journal staging file
};

// The kind and token of a reserved name; nothing for a name no restore
// reserves. A journal staging file also begins with the journal prefix, so
// it is recognised first; otherwise the first prefix a name begins with
// decides its form.
Result<std::optional<Classified>> classify(std::string_view name) {
  // A staging name with a wrong suffix is not ignored: it falls through to the journal prefix,
  // where its token would begin with `source-`, which is not hex, and is refused as malformed.
  if (name.starts_with(kRestoreJournalStagingPrefix) &&
      is_lower_hex_of_length(name.substr(kRestoreJournalStagingPrefix.size()), kRestoreRandomSuffixLength))
    return Classified{ResidueKind::JournalStaging, {}};
  constexpr std::pair<std::string_view, ResidueKind> kPrefixes[] = {
      {kRestoreJournalPrefix, ResidueKind::Journal},
      {kRestoreStagePrefix, ResidueKind::Stage},
      {kRestoreTombstonePrefix, ResidueKind::Tombstone},
      {kRestoreSourcePrefix, ResidueKind::Source},
  };
  for (const auto& [prefix, kind] : kPrefixes) {
    if (!name.starts_with(prefix)) continue;
    const std::string_view rest = name.substr(prefix.size());
    // `substr` cuts short without failing when `rest` is too small, and the length test on the
    // next line then refuses the token.
    const std::string_view token = rest.substr(0, kRestoreTokenLength);
    bool well_formed = is_lower_hex_of_length(token, kRestoreTokenLength);
    // The size is tested before the separator is indexed and the suffix cut off; the short-circuit
    // keeps both within `rest`.
    if (kind == ResidueKind::Source)
      well_formed = well_formed && rest.size() == kRestoreTokenLength + 1 + kRestoreRandomSuffixLength &&
                    rest[kRestoreTokenLength] == '-' &&
                    is_lower_hex_of_length(rest.substr(kRestoreTokenLength + 1), kRestoreRandomSuffixLength);
    else
      well_formed = well_formed && rest.size() == kRestoreTokenLength;
    if (!well_formed)
      return fail(invalid(format("malformed reserved Workspace restore entry `{}`", encoding::utf8_lossy(name))));
    return Classified{kind, std::string(token)};
  }
  return std::nullopt;
}

// The groups still mix real restores with staging-only tokens; each caller picks its share with
// `staging_only`.
struct Residue {
  std::map<std::string, RestoreResidueNames> groups;  // by token
  std::vector<std::string> journal_staging;
};

// A group that is nothing but source entries: a crash before its journal
// was published left it.
bool staging_only(const RestoreResidueNames& group) { return !group.journal && !group.stage && !group.tombstone; }

Result<Residue> collect(std::string_view control_path, const unix_fs::DirFd& tmp, const WorkspaceCandidates* candidates) {
  auto names = tmp.list_names_bounded(std::numeric_limits<std::size_t>::max());  // no bound: complete, sorted
  if (!names && unix_fs::is_resource_exhaustion(names.error()))
    return fail(Error::io("enumerate Workspace recovery state in", unix_fs::join_path(control_path, kTemporaryName),
                          std::move(names).error()));
  if (!names) return fail(invalid(format("cannot enumerate Workspace recovery state: {}", names.error().to_string())));

  Residue residue;
  for (std::string& name : *names) {
    const std::optional<Classified> classified = QUORL_TRY(classify(name));
    if (!classified) continue;
    if (classified->kind == ResidueKind::JournalStaging) {
      residue.journal_staging.push_back(std::move(name));
      continue;
    }
    auto found = residue.groups.find(classified->token);
    if (found == residue.groups.end()) {
      // Only a new token is measured against the limit; further names of a known token pass. With
      // a maximum of 2, the third token finds two groups and is reported as 3 against 2. Tokens
      // that turn out to be staging count too, journal staging files do not.
      if (candidates && residue.groups.size() >= candidates->maximum) {
        const std::size_t groups = residue.groups.size();
        // Adding one to the largest value would wrap to 0, so that value is reported as it is.
        const std::uint64_t reported = groups == std::numeric_limits<std::size_t>::max() ? groups : groups + 1;
        return fail(Error::query_limit_exceeded(candidates->bound_name, reported, candidates->maximum));
      }
      found = residue.groups.emplace(classified->token, RestoreResidueNames{}).first;
    }
    RestoreResidueNames& group = found->second;
    switch (classified->kind) {
      // Kind and token fix the whole name of a journal, stage or tombstone, and a directory holds
      // a name once, so none of these slots is overwritten. Sources differ in their random suffix
      // and need a vector.
      case ResidueKind::Journal: group.journal = std::move(name); break;
      case ResidueKind::Stage: group.stage = std::move(name); break;
      case ResidueKind::Tombstone: group.tombstone = std::move(name); break;
      case ResidueKind::Source:
        // The listing is sorted, and every journal name sorts before every
        // source name: a token's journal, if any, is already grouped. Extra
        // sources of a token without one are staging, removed later.
        if (candidates && group.journal && !group.sources.empty())
          return fail(invalid(format("Workspace restore residue for token {} has more than one source", found->first)));
        // Without candidates a second source beside a journal gets this far; the scan's binding
        // check refuses it, and the staging listing passes over the group.
        group.sources.push_back(std::move(name));
        break;
      case ResidueKind::JournalStaging: break;  // handled above
    }
  }
  return residue;
}

}  // namespace

// `candidates->set` is filled restore by restore, so after an error it may hold the Workspaces of
// the restores met before it.
Result<std::vector<LoadedRestoreOperation>> scan_restore_operations_with_candidates(std::string_view control_path,
                                                                                      const unix_fs::DirFd& tmp,
                                                                                      WorkspaceCandidates* candidates) {
  Residue residue = QUORL_TRY(collect(control_path, tmp, candidates));
  std::vector<LoadedRestoreOperation> operations;
  for (auto& [token, group] : residue.groups) {
    if (staging_only(group)) continue;
    if (!group.journal)
      return fail(invalid(format("Workspace restore residue for token {} exists without its journal", token)));
    // The Workspace is known only once the journal is decoded, so load errors carry an empty id.
    std::optional<LoadedRestoreJournal> loaded =
        QUORL_TRY(load_restore_journal(tmp, control_path, *group.journal, WorkspaceId{}));
    // The name was in the listing, so an absent file means it vanished since; that ends the scan
    // instead of dropping the restore silently.
    if (!loaded) return fail(invalid(format("enumerated Workspace restore journal for token {} disappeared", token)));
    const RestoreJournal& journal = loaded->journal;
    QUORL_CHECK(validate_restore_journal_names(journal, *group.journal));
    RestoreNames names = restore_names_from_token(token);
    // The names are derived again from the journal's Workspace, path and key and must equal those
    // of the token. A journal without an authority holds no key to derive them from and skips this
    // test.
    if (journal.authority &&
        restore_names(journal.workspace_id, journal.path, journal.authority->idempotency_key) != names)
      return fail(Error::invalid_workspace(journal.workspace_id,
                                           "restore journal name does not match its retained initiating key"));
    // No source at all is accepted, whatever the journal says; a single one must be the source the
    // journal names, and two or more are refused.
    const bool sources_bound =
        group.sources.empty() || (group.sources.size() == 1 && journal.source_name == group.sources.front());
    if (!sources_bound)
      return fail(Error::invalid_workspace(journal.workspace_id,
                                           "Workspace restore source residue is not bound by its journal"));
    if (candidates) {
      // Repeats collapse in the set, and it may already hold entries of the caller. With a maximum
      // of 2 and two other Workspaces present, a single restore passes the token limit but fails
      // here with 3.
      candidates->set.insert(journal.workspace_id);
      if (candidates->set.size() > candidates->maximum)
        return fail(Error::query_limit_exceeded(candidates->bound_name, candidates->set.size(), candidates->maximum));
    }
    // `journal` refers into `loaded`, so it must not be used after this move.
    operations.push_back(LoadedRestoreOperation{std::move(names), std::move(*loaded)});
  }
  std::stable_sort(operations.begin(), operations.end(),
                   [](const LoadedRestoreOperation& a, const LoadedRestoreOperation& b) {
                     return a.names.journal < b.names.journal;
                   });
  return operations;
}

Result<std::vector<std::string>> list_restore_staging_residue(std::string_view control_path,
                                                              const unix_fs::DirFd& tmp) {
  // No limit applies without candidates, but one malformed reserved name still fails the whole
  // listing.
  Residue residue = QUORL_TRY(collect(control_path, tmp, nullptr));
  std::vector<std::string> out = std::move(residue.journal_staging);
  for (auto& [token, group] : residue.groups)
    if (staging_only(group))
      for (std::string& source : group.sources) out.push_back(std::move(source));
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace quorl::workspace
