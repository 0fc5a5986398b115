// The Workspace document and text, the Workspace policy document and text,
// the status documents and texts of both versions and the diff document and
// text, as exact values: a path that needs escaping, a derived and a
// recorded policy, an empty policy's sections, a removed tracked path that
// reads "deleted" as a status and "removed" as a change, a status without a
// selection and one on its last page.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "render/workspace_json.hpp"
#include "render/workspace_text.hpp"

namespace quorl::cli {
namespace {
namespace workspace_render_test {

using nlohmann::json;

// The tests fill Workspace, policy, status and diff views with fixed values and compare the
// resulting JSON and text exactly; nothing is read from disk. Expected JSON is assembled with the
// small helpers state() and path(), while names holding a control byte are spelled out. Both
// status versions share the ids at the top, and the second one starts from status_document(). The
// constants depend on one another and are initialized from top to bottom, so one that uses another
// must stay below it.
const workspace::WorkspaceId kWorkspace = *workspace::WorkspaceId::parse("workspace:v1:0123456789abcdef0123456789abcdef");
const history::RunId kRun = history::RunId::for_payload("run");
// Two different payloads give two different checkpoint ids, so a renderer that exchanged base and
// last would fail in both the document and the text.
const id::ObjectId kBase = id::ObjectId::for_payload(id::ObjectKind::Checkpoint, "base");
const id::ObjectId kLast = id::ObjectId::for_payload(id::ObjectKind::Checkpoint, "last");

TEST(WorkspaceRender, TheWorkspaceNamesItsRootAndBothCheckpoints) {
  // The bell byte 0x07 is the one character to escape. The slash after it ends the hex escape; a
  // letter from a to f or a digit there would be taken into it.
  const std::string path = "/repo/.quorl/workspaces/w\x07/root";
  // The document keeps the path twice: bytes_base64 restores the exact bytes, while display is for
  // reading, with 0x07 turned into the four characters \x07.
  EXPECT_EQ(workspace_json(kWorkspace, kRun, path, kBase, kLast),
            json({{"base_checkpoint_id", kBase.to_string()},
                  {"last_checkpoint_id", kLast.to_string()},
                  {"path", {{"bytes_base64", encoding::base64_encode(path)}, {"display", "/repo/.quorl/workspaces/w\\x07/root"}}},
                  {"run_id", kRun.to_string()},
                  {"workspace_id", "workspace:v1:0123456789abcdef0123456789abcdef"}}));
  // Here the escaped path stands without quotes and with a single backslash, unlike in the
  // recovery line, where the path is quoted and its backslash doubled. The text ends without a
  // newline.
  EXPECT_EQ(display_workspace(kWorkspace, kRun, path, kBase, kLast),
            "Workspace workspace:v1:0123456789abcdef0123456789abcdef\nrun: " + kRun.to_string() +
                "\npath: /repo/.quorl/workspaces/w\\x07/root\nbase checkpoint: " + kBase.to_string() +
                "\nlast checkpoint: " + kLast.to_string());
}

TEST(WorkspaceRender, ThePolicyShowsWhetherItWasDerived) {
  // One scope of each sort is needed, because the document and the text mark the difference
  // between exact and prefix in their own ways.
  const capture_policy::CapturePolicy policy =
      capture_policy::CapturePolicy::make({"a", "b"}, {*capture_policy::ExcludedScope::exact("tmp"),
                                                       *capture_policy::ExcludedScope::prefix("build")})
          .value();
  // The second member is the derived flag; false stands for a recorded policy.
  const workspace::CurrentCapturePolicy recorded{policy, false};
  // The base64 texts are literals here instead of encoder calls, so these lines check the encoding
  // itself: "tmp" has three bytes and needs no padding, "build" has five and ends in one equals
  // sign.
  const json scopes = json::array({{{"kind", "exact"}, {"path", {{"bytes_base64", "dG1w"}, {"display", "tmp"}}}},
                                   {{"kind", "prefix"}, {"path", {{"bytes_base64", "YnVpbGQ="}, {"display", "build"}}}}});
  EXPECT_EQ(workspace_policy_json(kWorkspace, kRun, recorded),
            json({{"capture_policy_id", policy.id().to_string()},
                  {"derived", false},
                  {"excluded_scopes", scopes},
                  {"run_id", kRun.to_string()},
                  {"tracked_paths", json::array({{{"bytes_base64", "YQ=="}, {"display", "a"}},
                                                 {{"bytes_base64", "Yg=="}, {"display", "b"}}})},
                  {"workspace_id", kWorkspace.to_string()}}));
  EXPECT_EQ(display_workspace_policy(kWorkspace, kRun, recorded),
            "Workspace " + kWorkspace.to_string() + " | Run " + kRun.to_string() + " | Capture Policy " +
                policy.id().to_string() +
                " | derived=false\nTracked paths:\n  a\n  b\nExcluded scopes:\n  tmp\n  build/**");

  // A policy with no paths and no scopes is valid input, since value() is taken from it here. Both
  // headings remain, each followed by an indented "(none)", so an empty section cannot be mistaken
  // for one that was cut off.
  const capture_policy::CapturePolicy empty = capture_policy::CapturePolicy::make({}, {}).value();
  const workspace::CurrentCapturePolicy derived{empty, true};
  // The rest of the document was compared above, so this looks at the flag alone.
  EXPECT_EQ(workspace_policy_json(kWorkspace, kRun, derived)["derived"], true);
  EXPECT_EQ(display_workspace_policy(kWorkspace, kRun, derived),
            "Workspace " + kWorkspace.to_string() + " | Run " + kRun.to_string() + " | Capture Policy " +
                empty.id().to_string() + " | derived=true\nTracked paths:\n  (none)\nExcluded scopes:\n  (none)");
}

// The status and diff views need just the id of a policy, so the policy itself is dropped. Its
// tracked path "a" has no bearing on the entries used below.
const capture_policy::CapturePolicyId kPolicy = capture_policy::CapturePolicy::make({"a"}, {}).value().id();
const id::ObjectId kBlobA = id::ObjectId::for_payload(id::ObjectKind::Blob, "a");
const id::ObjectId kBlobB = id::ObjectId::for_payload(id::ObjectKind::Blob, "b");
// The two states differ in the blob and in the executable bit. Where one is "before" and the other
// "after", an exchange of the sides or of either member shows up.
const diff::EntryState kFileA{"file", false, kBlobA};
const diff::EntryState kFileB{"file", true, kBlobB};

// Builds the JSON expected for a present side of an entry. The kind is fixed to "file", which fits
// kFileA and kFileB; an absent side is written as nullptr by the tests instead.
json state(const id::ObjectId& blob, bool executable) {
  return {{"executable", executable}, {"kind", "file"}, {"object_id", blob.to_string()}};
}
// Display is the text unchanged, so this helper suits names that need no escaping. For a name with
// a control byte the expected object has to be written out, as is done for "new\x07" below.
json path(const std::string& text) { return {{"bytes_base64", encoding::base64_encode(text)}, {"display", text}}; }

TEST(WorkspaceRender, StatusVersionOneListsEveryEntryOfTheView) {
  // After the four ids come the tracked, untracked, excluded and changed lists, in that order. The
  // tracked entry "never" has neither side and does not occur among the changes; the lists are
  // rendered as given and not derived from each other.
  const workspace::WorkspaceStatusView view{
      kWorkspace,
      kRun,
      kBase,
      kPolicy,
      {{"a", "modified", kFileA, kFileB}, {"gone", "deleted", kFileA, std::nullopt}, {"never", "absent", {}, {}}},
      {{"new\x07", workspace::WorkspaceEntryKind::Directory}},
      {{"build/out", workspace::WorkspaceEntryKind::Symlink, "build", true},
       {"tmp", workspace::WorkspaceEntryKind::Unsupported, "tmp", false}},
      {{"a", diff::DiffKind::Modified, kFileA, kFileB}, {"gone", diff::DiffKind::Removed, kFileA, std::nullopt}}};
  // An excluded entry also tells which scope matched: "build/out" falls under the prefix "build",
  // whereas "tmp" is matched exactly and has prefix_scope false.
  EXPECT_EQ(workspace_status_json(view),
            json({{"baseline_checkpoint_id", kBase.to_string()},
                  {"capture_diff",
                   {{{"after", state(kBlobB, true)}, {"before", state(kBlobA, false)}, {"change", "modified"}, {"path", path("a")}},
                    {{"after", nullptr}, {"before", state(kBlobA, false)}, {"change", "removed"}, {"path", path("gone")}}}},
                  {"capture_policy_id", kPolicy.to_string()},
                  {"excluded",
                   {{{"kind", "symlink"}, {"matching_scope", path("build")}, {"path", path("build/out")}, {"prefix_scope", true}},
                    {{"kind", "unsupported"}, {"matching_scope", path("tmp")}, {"path", path("tmp")}, {"prefix_scope", false}}}},
                  {"run_id", kRun.to_string()},
                  {"tracked",
                   {{{"after", state(kBlobB, true)}, {"before", state(kBlobA, false)}, {"path", path("a")}, {"status", "modified"}},
                    {{"after", nullptr}, {"before", state(kBlobA, false)}, {"path", path("gone")}, {"status", "deleted"}},
                    {{"after", nullptr}, {"before", nullptr}, {"path", path("never")}, {"status", "absent"}}}},
                  {"untracked",
                   {{{"kind", "directory"},
                     {"path", {{"bytes_base64", encoding::base64_encode("new\x07")}, {"display", "new\\x07"}}}}}},
                  {"workspace_id", kWorkspace.to_string()}}));
  // The counts equal the lengths of the lists: 3, 1 and 2. Tracked lines start with the status
  // word, untracked ones with "?" and excluded ones with "!", the last two with their kind in
  // parentheses. The change list and the matching scopes have no place in this text.
  EXPECT_EQ(display_workspace_status(view),
            "Workspace " + kWorkspace.to_string() + " | baseline=" + kBase.to_string() + " | policy=" +
                kPolicy.to_string() +
                " | tracked=3 | untracked=1 | excluded=2\nmodified a\ndeleted gone\nabsent never\n? new\\x07 "
                "(directory)\n! build/out (symlink)\n! tmp (unsupported)");

  // The four lists are empty while the ids stay set.
  const workspace::WorkspaceStatusView empty{kWorkspace, kRun, kBase, kPolicy, {}, {}, {}, {}};
  const json document = workspace_status_json(empty);
  // An empty list has to be [] and not null, so that a reader can loop over it without a check.
  // The key is added to the message because the loop would not tell which one failed.
  for (const char* key : {"capture_diff", "excluded", "tracked", "untracked"})
    EXPECT_EQ(document[key], json::array()) << key;
  // With no entries the heading stands alone, without a trailing newline.
  EXPECT_EQ(display_workspace_status(empty), "Workspace " + kWorkspace.to_string() + " | baseline=" +
                                                 kBase.to_string() + " | policy=" + kPolicy.to_string() +
                                                 " | tracked=0 | untracked=0 | excluded=0");
}

// Gives each version two test its own copy, so one may add entries and a page without affecting
// the other. Both are left unset here, which is the state of a status asked for without a
// selection.
workspace::WorkspaceStatusDocument status_document() {
  // The counts fit together where they have to: 1 clean, 1 absent and 1 changed make 3 tracked,
  // and 3 + 4 + 5 make 12 in all. They are input to the renderer, with no entries behind them to
  // count.
  return workspace::WorkspaceStatusDocument{
      .workspace_id = kWorkspace,
      .run_id = kRun,
      .baseline_checkpoint_id = kBase,
      .capture_policy_id = kPolicy,
      .capture_state = workspace::WorkspaceCaptureState::Dirty,
      .observation_fingerprint =
          *workspace::WorkspaceObservationFingerprint::parse("workspace-observation:v1:b3:" + std::string(64, 'e')),
      .counts = {.tracked = 3, .tracked_clean = 1, .tracked_absent = 1, .tracked_changed = 1, .changed = 2,
                 .untracked = 4, .excluded = 5, .all = 12}};
}

// Shared by both version two tests. Four of the eight counts are in the text; the total and the
// split of the tracked paths are found in the JSON document alone.
const std::string kCountsLine = " | capture=dirty | baseline=" + kBase.to_string() + " | policy=" +
                                kPolicy.to_string() + " | tracked=3 | changed=2 | untracked=4 | excluded=5";

TEST(WorkspaceRender, StatusVersionTwoWithoutASelectionHasNeitherEntriesNorPage) {
  const workspace::WorkspaceStatusDocument document = status_document();
  // Entries and page are null here, where version one writes empty lists. This keeps "no entries
  // were asked for" apart from "none were found". The kind and version members let a reader
  // recognise the document before using the rest.
  EXPECT_EQ(workspace_status_v2_json(document),
            json({{"baseline_checkpoint_id", kBase.to_string()},
                  {"capture_policy_id", kPolicy.to_string()},
                  {"capture_state", "dirty"},
                  {"counts",
                   {{"all", 12}, {"changed", 2}, {"excluded", 5}, {"tracked", 3}, {"tracked_absent", 1},
                    {"tracked_changed", 1}, {"tracked_clean", 1}, {"untracked", 4}}},
                  {"document_kind", "quorl.workspace_status"},
                  {"document_version", 2},
                  {"entries", nullptr},
                  {"observation_fingerprint", "workspace-observation:v1:b3:" + std::string(64, 'e')},
                  {"page", nullptr},
                  {"run_id", kRun.to_string()},
                  {"workspace_id", kWorkspace.to_string()}}));
  // The text stops after the fingerprint: with no page there is no "Entries" line either.
  EXPECT_EQ(display_workspace_status_v2(document), "Workspace " + kWorkspace.to_string() + kCountsLine +
                                                       "\nObservation workspace-observation:v1:b3:" +
                                                       std::string(64, 'e'));
}

TEST(WorkspaceRender, StatusVersionTwoEntriesCarryTheirPathsAndTheirPage) {
  using workspace::WorkspaceEntryKind;
  using Classification = capture_policy::CapturePathClassification;
  workspace::WorkspaceStatusDocument document = status_document();
  // The members are given by position: classification, status text, change, before, after, kind on
  // disk, prefix flag, path, matching scope. Several neighbours are optionals, so a value put one
  // place off may still compile; count the places when adding an entry.
  document.entries = std::vector<workspace::WorkspaceStatusEntry>{
      // A tracked path deleted on disk: its status wins over the change.
      {Classification::Tracked, "deleted", diff::DiffKind::Removed, kFileA, std::nullopt, std::nullopt, std::nullopt,
       "gone", std::nullopt},
      // An excluded path under a prefix scope, untouched by a capture.
      {Classification::Excluded, std::nullopt, std::nullopt, std::nullopt, std::nullopt, WorkspaceEntryKind::File, true,
       "build/o\x07", "build"},
      // A removal without a status text reads "deleted" too.
      {Classification::Untracked, std::nullopt, diff::DiffKind::Removed, kFileB, std::nullopt, std::nullopt,
       std::nullopt, "old", std::nullopt},
  };
  // This is a last page: offset 6 plus 3 returned reaches the total of 9, so there is no next
  // offset and nothing is truncated. The three paths have 4 + 8 + 3 = 15 bytes, not 22, which
  // shows that raw_path_bytes is taken from the field and not added up again.
  document.page = workspace::WorkspaceStatusPage{.selection = workspace::WorkspaceStatusEntries::Changed,
                                                 .limit = 3,
                                                 .offset = 6,
                                                 .returned = 3,
                                                 .total = 9,
                                                 .next_offset = std::nullopt,
                                                 .truncated = false,
                                                 .raw_path_bytes = 22};
  const json out = workspace_status_v2_json(document);
  // The third entry keeps tracked_status null even though its text line reads "deleted"; the
  // document reports what the fields hold and leaves the wording to the text. A scope is given for
  // the excluded entry and null for the others.
  EXPECT_EQ(out["entries"],
            json({{{"after", nullptr}, {"before", state(kBlobA, false)}, {"capture_change", "removed"},
                   {"classification", "tracked"}, {"filesystem_kind", nullptr}, {"matching_scope", nullptr},
                   {"path", path("gone")}, {"prefix_scope", nullptr}, {"tracked_status", "deleted"}},
                  {{"after", nullptr}, {"before", nullptr}, {"capture_change", nullptr},
                   {"classification", "excluded"}, {"filesystem_kind", "file"}, {"matching_scope", path("build")},
                   {"path", {{"bytes_base64", encoding::base64_encode("build/o\x07")}, {"display", "build/o\\x07"}}},
                   {"prefix_scope", true}, {"tracked_status", nullptr}},
                  {{"after", nullptr}, {"before", state(kBlobB, true)}, {"capture_change", "removed"},
                   {"classification", "untracked"}, {"filesystem_kind", nullptr}, {"matching_scope", nullptr},
                   {"path", path("old")}, {"prefix_scope", nullptr}, {"tracked_status", nullptr}}}));
  // The selection is lowercase here and capitalised in the text. The byte limit of 262144 is not
  // set on the page above, so the renderer supplies it.
  EXPECT_EQ(out["page"], json({{"limit", 3},
                               {"maximum_raw_path_bytes", 262144},
                               {"next_offset", nullptr},
                               {"offset", 6},
                               {"raw_path_bytes", 22},
                               {"returned", 3},
                               {"selection", "changed"},
                               {"total", 9},
                               {"truncated", false}}));
  // An entry without a kind on disk prints live=absent. The capture column takes the status text
  // first, then the change, with a removal worded as "deleted"; with neither it reads "unchanged".
  EXPECT_EQ(display_workspace_status_v2(document),
            "Workspace " + kWorkspace.to_string() + kCountsLine + "\nObservation workspace-observation:v1:b3:" +
                std::string(64, 'e') +
                "\nEntries Changed | offset=6 | returned=3 | total=9 | next=null"
                "\ntracked gone | capture=deleted | live=absent"
                "\nexcluded build/o\\x07 | capture=unchanged | live=file"
                "\nuntracked old | capture=deleted | live=absent");
  // The new values need not agree with the rest of the page, as the renderer does no arithmetic on
  // them. What is checked is that a number takes the place of null and that the other selection
  // has its own name.
  document.page->next_offset = 7;
  document.page->selection = workspace::WorkspaceStatusEntries::All;
  // The newline at the end of the searched text proves that the entry lines still follow the
  // heading. npos would mean it was not found.
  EXPECT_NE(display_workspace_status_v2(document).find("\nEntries All | offset=6 | returned=3 | total=9 | next=7\n"),
            std::string::npos);
}

TEST(WorkspaceRender, TheDiffNamesWhatItComparedWith) {
  // The first change is called ExecutableChanged although the blobs differ too. The renderer takes
  // the kind from the view and does not work it out from the two states.
  workspace::WorkspaceDiffView view{kWorkspace, kRun, kBase, kPolicy,
                                    {{"a", diff::DiffKind::ExecutableChanged, kFileA, kFileB},
                                     {"n\x07", diff::DiffKind::Added, std::nullopt, kFileA},
                                     {"z", diff::DiffKind::Removed, kFileB, std::nullopt}}};
  // An added path has no "before" and a removed one no "after"; the missing side is null, not left
  // out.
  EXPECT_EQ(workspace_diff_json(view),
            json({{"capture_policy_id", kPolicy.to_string()},
                  {"changes",
                   {{{"after", state(kBlobB, true)}, {"before", state(kBlobA, false)}, {"change", "executable_changed"},
                     {"path", path("a")}},
                    {{"after", state(kBlobA, false)}, {"before", nullptr}, {"change", "added"},
                     {"path", {{"bytes_base64", encoding::base64_encode("n\x07")}, {"display", "n\\x07"}}}},
                    {{"after", nullptr}, {"before", state(kBlobB, true)}, {"change", "removed"}, {"path", path("z")}}}},
                  {"checkpoint_id", kBase.to_string()},
                  {"run_id", kRun.to_string()},
                  {"workspace_id", kWorkspace.to_string()}}));
  // The text names the checkpoint compared with and adds the policy in parentheses. It has no
  // newline of its own, so the same string serves for the empty diff below.
  const std::string header =
      "Workspace " + kWorkspace.to_string() + " against " + kBase.to_string() + " (policy " + kPolicy.to_string() + ")";
  // Each change is one letter and the escaped path: X for a changed executable bit, A for added, D
  // for removed.
  EXPECT_EQ(display_workspace_diff(view), header + "\nX a\nA n\\x07\nD z");
  // The same view is emptied and rendered again: the list turns into [], and the text shrinks to
  // its heading with no line after it.
  view.changes.clear();
  EXPECT_EQ(workspace_diff_json(view)["changes"], json::array());
  EXPECT_EQ(display_workspace_diff(view), header);
}

}  // namespace workspace_render_test
}  // namespace
}  // namespace quorl::cli
