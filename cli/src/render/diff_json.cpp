/*
 * Builds the JSON of a diff from the inside out: lines into hunks, hunks into a patch, the patch
 * into a changed path, and changed paths into the report. Plain and detailed entries start from
 * the same three shared keys and then add their own. The form of a patch is chosen by visiting its
 * variant, and the kind is added afterwards. Raw bytes, whether paths, link targets or line
 * contents, go through the path helpers.
 */
#include "render/diff_json.hpp"

#include <variant>

#include <nlohmann/json.hpp>

#include "render/json_helpers.hpp"

namespace quorl::cli {
namespace {

using nlohmann::json;

// The keys every changed path shares, from the fields that a plain and a
// detailed entry both hold.
json change_fields_json(diff::DiffKind change, const std::optional<diff::EntryState>& before,
                        const std::optional<diff::EntryState>& after) {
  // The states are passed as optionals, so an added path can have a null before and a removed path
  // a null after without a separate case for each kind of change.
  return json{
      {"after", optional_state_json(after)},
      {"before", optional_state_json(before)},
      {"change", diff::as_str(change)},
  };
}

json binary_side_json(const std::optional<diff::BinaryPatchSide>& side) {
  if (!side) return nullptr;
  return json{
      {"bytes", side->bytes},
      {"contains_nul", side->contains_nul},
      {"object_id", side->object_id.to_string()},
      {"valid_utf8", side->valid_utf8},
  };
}

json optional_path_json(const std::optional<std::string>& bytes) {
  // Tests presence, not length: an empty target that is present still becomes a path object, and
  // only a missing one gives null.
  return bytes ? path_json(*bytes) : json(nullptr);
}

json patch_line_json(const diff::PatchLine& line) {
  // The content is not a path, but it may hold bytes that are not UTF-8, which nlohmann::json
  // refuses by default when it writes out a string. The path object carries them as base64
  // instead.
  return json{
      {"content", path_json(line.content)},
      {"has_newline", line.has_newline},
      {"operation", diff::as_str(line.operation)},
  };
}

json text_hunk_json(const diff::TextHunk& hunk) {
  json lines = json::array();
  for (const diff::PatchLine& line : hunk.lines) lines.push_back(patch_line_json(line));
  return json{
      {"after_lines", hunk.after_lines},
      {"after_start", hunk.after_start},
      {"before_lines", hunk.before_lines},
      {"before_start", hunk.before_start},
      {"lines", std::move(lines)},
  };
}

// The keys of each form besides "kind".
struct PatchFormJson {
  // std::visit needs a call that accepts each form of the variant, so a new form without a fitting
  // overload here stops the build instead of being dropped silently.
  json operator()(const diff::DiffPatch::Text& text) const {
    json hunks = json::array();
    for (const diff::TextHunk& hunk : text.hunks) hunks.push_back(text_hunk_json(hunk));
    return json{
        {"after_bytes", text.after_bytes},
        {"after_lines", text.after_lines},
        {"algorithm", diff::as_str(text.algorithm)},
        {"before_bytes", text.before_bytes},
        {"before_lines", text.before_lines},
        {"context_lines", text.context_lines},
        {"hunks", std::move(hunks)},
    };
  }
  json operator()(const diff::DiffPatch::Binary& binary) const {
    return json{{"after", binary_side_json(binary.after)}, {"before", binary_side_json(binary.before)}};
  }
  json operator()(const diff::DiffPatch::Symlink& link) const {
    return json{{"after_target", optional_path_json(link.after_target)},
                {"before_target", optional_path_json(link.before_target)}};
  }
  json operator()(const diff::DiffPatch::Metadata& metadata) const {
    return json{{"after_executable", metadata.after_executable}, {"before_executable", metadata.before_executable}};
  }
  json operator()(const diff::DiffPatch::NotApplicable& not_applicable) const {
    return json{{"reason", diff::as_str(not_applicable.reason)}};
  }
  json operator()(const diff::DiffPatch::TooLarge& too_large) const {
    // Begins as an empty array, so reasons is a list even if nothing is added to it.
    json reasons = json::array();
    for (const diff::PatchLimitReason reason : too_large.reasons) reasons.push_back(diff::as_str(reason));
    return json{
        {"after_bytes", too_large.after_bytes},
        {"after_lines", too_large.after_lines},
        {"before_bytes", too_large.before_bytes},
        {"before_lines", too_large.before_lines},
        {"comparison_cells", too_large.comparison_cells ? json(*too_large.comparison_cells) : json(nullptr)},
        {"maximum_bytes_per_side", too_large.maximum_bytes_per_side},
        {"maximum_comparison_cells", too_large.maximum_comparison_cells},
        {"maximum_lines_per_side", too_large.maximum_lines_per_side},
        {"reasons", std::move(reasons)},
    };
  }
};

}  // namespace

json entry_state_json(const diff::EntryState& state) {
  return json{
      {"executable", state.executable},
      {"kind", state.kind},
      {"object_id", state.object_id.to_string()},
  };
}

json diff_change_json(const diff::DiffEntry& entry) {
  return change_fields_json(entry.change, entry.before, entry.after);
}

json diff_entry_json(const diff::DiffEntry& entry) {
  // Extends the object without a path, so the two public forms cannot drift apart in their shared
  // keys.
  json out = diff_change_json(entry);
  out["path"] = path_json(entry.path);
  return out;
}

json diff_patch_json(const std::optional<diff::DiffPatch>& patch) {
  if (!patch) return nullptr;
  // Each overload returns an object, which the next line relies on to add a key. No overload sets
  // "kind" itself; one that did would have it overwritten.
  json out = std::visit(PatchFormJson{}, patch->form);
  out["kind"] = patch->kind();
  return out;
}

json detailed_diff_entry_json(const diff::DetailedDiffEntry& entry) {
  json out = change_fields_json(entry.change, entry.before, entry.after);
  // The key is set even without a patch, as null, so readers need not test whether it exists.
  out["patch"] = diff_patch_json(entry.patch);
  out["path"] = path_json(entry.path);
  return out;
}

json diff_report_json(const diff::DiffReport& report) {
  json changes = json::array();
  // Entries are appended in the order of the report; nothing is sorted or merged here.
  for (const diff::DetailedDiffEntry& entry : report.changes) changes.push_back(detailed_diff_entry_json(entry));
  return json{
      {"after_checkpoint_id", report.after_checkpoint_id.to_string()},
      {"before_checkpoint_id", report.before_checkpoint_id.to_string()},
      {"changes", std::move(changes)},
      {"patches_included", report.patches_included},
      {"path_filters", path_list_json(report.path_filters)},
  };
}

nlohmann::json optional_state_json(const std::optional<diff::EntryState>& state) {
  return state ? entry_state_json(*state) : nlohmann::json(nullptr);
}

}  // namespace quorl::cli
