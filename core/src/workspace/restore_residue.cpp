/*
 * Turns a flat directory listing into one group of names per restore token. Each name is
 * classified by prefix and checked for its exact form, then filed under its token; names without a
 * reserved prefix are skipped. Only after the whole listing is grouped is each group checked for
 * its journal, because a stage or source may be listed before or after it.
 */
#include "workspace/restore_residue.hpp"

#include <cstdint>
#include <map>

#include "base/encoding.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "unix_fs/os_path.hpp"
#include "workspace/ids.hpp"

namespace quorl::workspace {

using error::Error;

namespace {

Error invalid(std::string reason) { return Error::invalid_workspace(std::nullopt, std::move(reason)); }

// Uppercase digits are refused, so one token has a single spelling and cannot split into two
// groups.
bool is_lower_hex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

enum class ResidueKind { Journal, Stage, Tombstone, Source };

struct Classified {
  ResidueKind kind;
  std::string token;
};

// The kind and token of a reserved name; nothing for a name no restore
// reserves. The first prefix a name begins with decides its form.
Result<std::optional<Classified>> classify(std::string_view name) {
  constexpr std::pair<std::string_view, ResidueKind> kPrefixes[] = {
      {kRestoreJournalPrefix, ResidueKind::Journal},
      {kRestoreStagePrefix, ResidueKind::Stage},
      {kRestoreTombstonePrefix, ResidueKind::Tombstone},
      {kRestoreSourcePrefix, ResidueKind::Source},
  };
  for (const auto& [prefix, kind] : kPrefixes) {
    if (!name.starts_with(prefix)) continue;
    const std::string_view rest = name.substr(prefix.size());
    // A short remainder gives a short token, which the length test in is_lower_hex refuses.
    const std::string_view token = rest.substr(0, kRestoreTokenLength);
    bool well_formed = is_lower_hex(token, kRestoreTokenLength);
    // The remainder must be 24 + 1 + 32 = 57 characters. The size test stands first so that the
    // index and the substr after it stay in range.
    if (kind == ResidueKind::Source)
      well_formed = well_formed && rest.size() == kRestoreTokenLength + 1 + kRestoreSourceSuffixLength &&
                    rest[kRestoreTokenLength] == '-' &&
                    is_lower_hex(rest.substr(kRestoreTokenLength + 1), kRestoreSourceSuffixLength);
    else
      well_formed = well_formed && rest.size() == kRestoreTokenLength;
    if (!well_formed) return fail(invalid(format("malformed reserved Workspace restore entry `{}`", encoding::utf8_lossy(name))));
    return Classified{kind, std::string(token)};
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<RestoreResidueNames>> scan_restore_residue(const unix_fs::DirFd& tmp, std::string_view tmp_path) {
  auto names = tmp.list_names_bounded(SIZE_MAX);  // no bound: the whole listing, sorted
  // Tested before the general failure, so running out of descriptors or memory stays an I/O error
  // with its cause and is not reported as an invalid Workspace.
  if (!names && unix_fs::is_resource_exhaustion(names.error()))
    return fail(Error::io("enumerate Workspace recovery state in", std::string(tmp_path), std::move(names).error()));
  if (!names) return fail(invalid(format("cannot enumerate Workspace recovery state: {}", names.error().to_string())));

  // The map's ordering gives the token order of the result.
  std::map<std::string, RestoreResidueNames> groups;
  for (std::string& name : *names) {
    const std::optional<Classified> classified = QUORL_TRY(classify(name));
    if (!classified) continue;
    RestoreResidueNames& group = groups[classified->token];
    group.token = classified->token;
    switch (classified->kind) {
      // Prefix and token make up the whole name, so a listing cannot hold two journals for one
      // token; only sources, with their own suffix, can repeat.
      case ResidueKind::Journal: group.journal = std::move(name); break;
      case ResidueKind::Stage: group.stage = std::move(name); break;
      case ResidueKind::Tombstone: group.tombstone = std::move(name); break;
      case ResidueKind::Source: group.sources.push_back(std::move(name)); break;
    }
  }

  std::vector<RestoreResidueNames> out;
  out.reserve(groups.size());
  for (auto& [token, group] : groups) {
    if (!group.journal)
      return fail(invalid(format("Workspace restore residue for token {} exists without its journal", token)));
    out.push_back(std::move(group));
  }
  return out;
}

}  // namespace quorl::workspace
