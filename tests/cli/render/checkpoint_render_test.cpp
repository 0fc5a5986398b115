// The checkpoint documents and texts: capture outcomes with and without a
// parent, inspections of root and merge Checkpoints, materialisations with
// printable and unprintable destinations, each as its exact JSON text.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "render/checkpoint_json.hpp"
#include "render/checkpoint_text.hpp"
#include "support/bytes.hpp"

namespace quorl::cli {
namespace {
namespace checkpoint_render_test {

// The byte fills the whole digest: 0x11 becomes 64 digits '1' in the text form below. Distinct
// bytes make a swapped ID visible.
const id::ObjectId kCheckpoint = test::oid(id::ObjectKind::Checkpoint, 0x11);
const id::ObjectId kParent = test::oid(id::ObjectKind::Checkpoint, 0x22);
const id::ObjectId kOtherParent = test::oid(id::ObjectKind::Checkpoint, 0x33);
const id::ObjectId kTree = test::oid(id::ObjectKind::Tree, 0xAB);

// Spelled out by hand and not taken from to_string, so these tests also pin the text form of an
// ID.
const std::string k11 = "checkpoint:v1:b3:" + std::string(64, '1');
const std::string k22 = "checkpoint:v1:b3:" + std::string(64, '2');
const std::string k33 = "checkpoint:v1:b3:" + std::string(64, '3');
// The byte 0xAB repeated 32 times, which also pins lower-case hex digits.
const std::string kAb = "tree:v1:b3:" + [] {
  std::string s;
  for (int i = 0; i < 32; ++i) s += "ab";
  return s;
}();

TEST(CheckpointJson, CaptureOutcomeWithAndWithoutParent) {
  // This is 18446744073709551615. A double cannot hold it exactly, so a detour through floating
  // point would change the printed digits.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const struct {
    // The stats are given as regular files, directories, symlinks, file bytes, objects written,
    // objects reused. The second case uses a different value for each, so two swapped fields
    // cannot cancel out.
    checkpoint::CaptureOutcome outcome;
    std::string json;
  } cases[] = {
      {{{0, 1, 0, 0, 0, 0}, std::nullopt, kCheckpoint, kTree},
       R"({"checkpoint_id":")" + k11 + R"(","parent":null,"root_tree_id":")" + kAb +
           R"(","stats":{"directories":1,"file_bytes":0,"objects_reused":0,"objects_written":0,)"
           R"("regular_files":0,"symlinks":0}})"},
      // Each count lands under its own key; a saturated byte count stays exact.
      {{{1, 2, 3, kMax, 5, 6}, kParent, kCheckpoint, kTree},
       R"({"checkpoint_id":")" + k11 + R"(","parent":")" + k22 + R"(","root_tree_id":")" + kAb +
           R"(","stats":{"directories":2,"file_bytes":18446744073709551615,"objects_reused":6,)"
           R"("objects_written":5,"regular_files":1,"symlinks":3}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(capture_outcome_json(c.outcome).dump(), c.json);
}

TEST(CheckpointJson, InspectionKeepsParentsInStoredOrder) {
  const struct {
    // The merge case lists parent 33 before 22, so sorting by ID would fail it. The JSON names the
    // parents, while the text gives just their number.
    checkpoint::CheckpointInspection inspection;
    std::string json;
    std::string text;
  } cases[] = {
      {{kCheckpoint, kTree, {}, {0, 1, 0, 0}},
       R"({"checkpoint_id":")" + k11 + R"(","parents":[],"root_tree_id":")" + kAb +
           R"(","stats":{"directories":1,"file_bytes":0,"regular_files":0,"symlinks":0}})",
       "Checkpoint " + k11 + "\nroot tree: " + kAb + "\nparents: 0\nfiles: 0  directories: 1  symlinks: 0  bytes: 0"},
      // The renderer never reorders: stored order is what is printed.
      {{kCheckpoint, kTree, {kOtherParent, kParent}, {7, 3, 2, 4096}},
       R"({"checkpoint_id":")" + k11 + R"(","parents":[")" + k33 + R"(",")" + k22 + R"("],"root_tree_id":")" +
           kAb + R"(","stats":{"directories":3,"file_bytes":4096,"regular_files":7,"symlinks":2}})",
       "Checkpoint " + k11 + "\nroot tree: " + kAb +
           "\nparents: 2\nfiles: 7  directories: 3  symlinks: 2  bytes: 4096"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checkpoint_inspection_json(c.inspection).dump(), c.json);
    // The text has no final newline.
    EXPECT_EQ(display_checkpoint_inspection(c.inspection), c.text);
  }
}

TEST(CheckpointJson, MaterializationCarriesTheDestinationAsAPathObject) {
  const struct {
    // The Base64 form keeps the exact bytes, and the display form replaces each unprintable byte
    // with a backslash, an x and two hex digits. JSON then doubles that backslash, so 0xFF reads
    // \\xff in the JSON column; in the text column the doubling is C++ escaping and one backslash
    // is printed.
    std::string destination;
    std::string json_destination;
    std::string text;
  } cases[] = {
      {"/tmp/out", R"({"bytes_base64":"L3RtcC9vdXQ=","display":"/tmp/out"})", "Materialized " + k11 + " at /tmp/out"},
      // Bytes that are not UTF-8, and a line feed, never reach a reader raw.
      {"/tmp/o\xff\n", R"({"bytes_base64":"L3RtcC9v/wo=","display":"/tmp/o\\xff\\x0a"})",
       "Materialized " + k11 + " at /tmp/o\\xff\\x0a"},
  };
  for (const auto& c : cases) {
    // The stats are the same for both destinations: 2 files, 1 directory, 1 symlink, 10 bytes.
    // They appear in the JSON but not in the text.
    EXPECT_EQ(materialization_json(kCheckpoint, c.destination, {2, 1, 1, 10}).dump(),
              R"({"checkpoint_id":")" + k11 + R"(","destination":)" + c.json_destination +
                  R"(,"stats":{"directories":1,"file_bytes":10,"regular_files":2,"symlinks":1}})");
    EXPECT_EQ(display_materialization(kCheckpoint, c.destination), c.text);
  }
}

}  // namespace checkpoint_render_test
}  // namespace
}  // namespace quorl::cli
