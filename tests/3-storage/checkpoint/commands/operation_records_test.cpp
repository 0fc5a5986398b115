// The receipt records of the keyed checkpoint commands: exact bytes written
// by hand, every truncation point, magics, versions, presence tags, trailing
// bytes, and the checks a decoded record must pass. The Checkpoint digests
// below were computed independently:
//   printf 'quorl:checkpoint:v1\0' + root + count + parents | b3sum --no-names
#include "checkpoint/commands/operation_records.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "support/bytes.hpp"
#include "support/result.hpp"

namespace quorl::checkpoint {
namespace {
namespace operation_records_test {

using quorl::test::be32;
using quorl::test::be64;
using quorl::test::oid;
using quorl::test::outcome;
using quorl::test::raw;
using quorl::test::unhex;
using id::ObjectKind;

// Root Tree 0x11 * 32 without a parent, and with the parent 0x22 * 32.
constexpr std::string_view kOrphanCheckpointHex = "c813cdab890b73c95ca6c3e4015bde4f3d55afd247b29ea4d3a50eb4e19ab923";
constexpr std::string_view kChildCheckpointHex = "8a4aeff808ce54927545b7f4068263ec32723afed889926bf1d94c77ae9137c4";

// The hex carries no kind, so it is set here. The digits must decode to exactly the digest's
// length: the copy is bounded by the decoded string and not by the array it fills.
id::ObjectId checkpoint_from_hex(std::string_view hex) {
  id::ObjectId out{ObjectKind::Checkpoint, {}};
  const std::string bytes = unhex(hex);
  std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(out.digest.data()));
  return out;
}

// The four counts are all different, so an encoder or decoder that swapped two of them would fail
// the byte comparison. The Checkpoint ID belongs to this root without a parent; changing either
// one alone makes the request invalid.
RootCaptureRequest orphan_request() {
  return {.stats = {.regular_files = 1, .directories = 2, .symlinks = 3, .file_bytes = 4},
          .root_tree_id = oid(ObjectKind::Tree, 0x11),
          .checkpoint_id = checkpoint_from_hex(kOrphanCheckpointHex),
          .parent = std::nullopt};
}

// Parent and Checkpoint ID have to change together, because the ID is derived from the root and
// the parents. The root and the counts stay those of the orphan request.
RootCaptureRequest child_request() {
  RootCaptureRequest request = orphan_request();
  request.parent = oid(ObjectKind::Checkpoint, 0x22);
  request.checkpoint_id = checkpoint_from_hex(kChildCheckpointHex);
  return request;
}

// Copies everything a result shares with its request, so the two agree by construction, and adds
// the object counts, which only a result carries.
CaptureOutcome outcome_of(const RootCaptureRequest& request, std::uint64_t written, std::uint64_t reused) {
  return {.stats = {.regular_files = request.stats.regular_files,
                    .directories = request.stats.directories,
                    .symlinks = request.stats.symlinks,
                    .file_bytes = request.stats.file_bytes,
                    .objects_written = written,
                    .objects_reused = reused},
          .parent = request.parent,
          .checkpoint_id = request.checkpoint_id,
          .root_tree_id = request.root_tree_id};
}

// Regular files, directories, symlinks and file bytes, in that order, 32 bytes in all. It must
// stay above the records that use it, since these strings are initialized in order of definition.
const std::string kCounts = be64(1) + be64(2) + be64(3) + be64(4);
// Offsets used by the tests below: magic at 0, version at 8, parent presence at 9, root Tree at
// 10, Checkpoint at 42, counts at 74.
const std::string kOrphanRequestBytes =
    "QUORLCRQ" + unhex("01 00") + raw(0x11) + unhex(kOrphanCheckpointHex) + kCounts;
// With presence 1 the parent's 32 bytes come first, at offset 10, which moves the root Tree to 42
// and the Checkpoint to 74.
const std::string kChildRequestBytes =
    "QUORLCRQ" + unhex("01 01") + raw(0x22) + raw(0x11) + unhex(kChildCheckpointHex) + kCounts;
// A result is laid out like its request, with a magic that differs only in its last letter,
// followed by the written and reused object counts.
const std::string kOrphanResultBytes =
    "QUORLCRO" + unhex("01 00") + raw(0x11) + unhex(kOrphanCheckpointHex) + kCounts + be64(5) + be64(6);
const std::string kChildResultBytes = "QUORLCRO" + unhex("01 01") + raw(0x22) + raw(0x11) +
                                      unhex(kChildCheckpointHex) + kCounts + be64(5) + be64(6);

constexpr std::string_view kDestination = "/out/dest1";  // 10 bytes

// Device and inode are different values of more than one byte, so a swap of the two or a wrong
// byte order shows in the encoded record. The mode is a parameter because it selects the record's
// version.
MaterializeRequest materialize_request(std::uint32_t mode) {
  return {.checkpoint_id = oid(ObjectKind::Checkpoint, 0x33),
          .parent_device = 0x0102,
          .parent_inode = 0x0a0b0c,
          .root_mode = mode,
          .destination = std::string(kDestination)};
}

MaterializeResult materialize_result() {
  return {.checkpoint_id = oid(ObjectKind::Checkpoint, 0x33),
          .stats = {.regular_files = 1, .directories = 2, .symlinks = 3, .file_bytes = 4},
          .destination = std::string(kDestination)};
}

// The record has no mode field: version 2 alone says 0700. The destination is preceded by its
// length in four bytes.
const std::string kPrivateMaterializeRequestBytes =
    "QUORLMRQ" + unhex("02") + raw(0x33) + be64(0x0102) + be64(0x0a0b0c) + be32(10) + std::string(kDestination);
// The result repeats the Checkpoint and the destination but carries no device, inode or mode, and
// its version is 1 whatever mode was requested.
const std::string kMaterializeResultBytes =
    "QUORLMRO" + unhex("01") + raw(0x33) + kCounts + be32(10) + std::string(kDestination);

// Folds success and failure into one string, so that tables can compare either with a single
// EXPECT_EQ. Every success reads "decoded"; the decoded value itself is not looked at.
template <class T>
std::string message(const ReasonResult<T>& decoded) {
  return decoded ? "decoded" : decoded.error();
}

TEST(CheckpointRecords, EncodeExactlyTheBytesOfTheLayout) {
  EXPECT_EQ(encode_root_capture_request(orphan_request()).value(), kOrphanRequestBytes);
  EXPECT_EQ(encode_root_capture_request(child_request()).value(), kChildRequestBytes);
  EXPECT_EQ(encode_root_capture_result(outcome_of(orphan_request(), 5, 6)), kOrphanResultBytes);
  EXPECT_EQ(encode_root_capture_result(outcome_of(child_request(), 5, 6)), kChildResultBytes);
  EXPECT_EQ(encode_materialize_request(materialize_request(0700)).value(), kPrivateMaterializeRequestBytes);
  EXPECT_EQ(encode_materialize_result(materialize_result()).value(), kMaterializeResultBytes);

  // The sizes check the expected strings themselves. An orphan request is 8 + 1 + 1 + 32 + 32 + 32
  // = 106 bytes; a parent adds 32, and the two object counts of a result add 16.
  EXPECT_EQ(kOrphanRequestBytes.size(), 106u);
  EXPECT_EQ(kChildRequestBytes.size(), 138u);
  EXPECT_EQ(kOrphanResultBytes.size(), 122u);
  EXPECT_EQ(kChildResultBytes.size(), 154u);
  EXPECT_EQ(kPrivateMaterializeRequestBytes.size(), 71u);
  EXPECT_EQ(kMaterializeResultBytes.size(), 87u);
}

// The input is the handwritten bytes and not the encoders' output, so the same mistake made in an
// encoder and its decoder cannot cancel out.
TEST(CheckpointRecords, DecodeWhatTheEncodersWrite) {
  EXPECT_EQ(decode_root_capture_request(kOrphanRequestBytes).value(), orphan_request());
  EXPECT_EQ(decode_root_capture_request(kChildRequestBytes).value(), child_request());
  EXPECT_EQ(decode_root_capture_result(kOrphanResultBytes).value(), outcome_of(orphan_request(), 5, 6));
  EXPECT_EQ(decode_root_capture_result(kChildResultBytes).value(), outcome_of(child_request(), 5, 6));
  EXPECT_EQ(decode_materialize_request(kPrivateMaterializeRequestBytes).value(), materialize_request(0700));
  EXPECT_EQ(decode_materialize_result(kMaterializeResultBytes).value(), materialize_result());
}

TEST(CheckpointRecords, TheMaterializeVersionIsTheRootMode) {
  const std::string shared = encode_materialize_request(materialize_request(0755)).value();
  // substr(9) drops the 8 bytes of magic and the version byte. Everything after them must be the
  // same for both modes.
  EXPECT_EQ(shared, "QUORLMRQ" + unhex("01") + kPrivateMaterializeRequestBytes.substr(9));
  EXPECT_EQ(decode_materialize_request(shared).value().root_mode, 0755u);
  EXPECT_EQ(decode_materialize_request(kPrivateMaterializeRequestBytes).value().root_mode, 0700u);
  // Only the two exact modes have a version. 040755 is 0755 with the directory type bit added, as
  // a stat would report it; it is refused and not masked down to 0755.
  for (std::uint32_t mode : {0u, 0644u, 0777u, 040755u})
    EXPECT_EQ(outcome(encode_materialize_request(materialize_request(mode)), "INVALID_ARGUMENT"),
              "invalid argument: unsupported materialization root mode")
        << mode;
}

TEST(CheckpointRecords, ObjectCountsOfAResultAreKeptAsWritten) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The request describes six entries, yet the largest 64-bit count and a zero both survive the
  // round trip: object counts are not compared with the entry counts.
  const CaptureOutcome odd = outcome_of(orphan_request(), kMax, 0);
  EXPECT_EQ(decode_root_capture_result(encode_root_capture_result(odd)).value(), odd);
}

// One field of a layout: its width and the label a truncation inside it names.
struct Field {
  std::size_t width;
  std::string label;
};

// The two names are separate because a request's messages use both: "root-capture request version"
// but "root-capture parent presence". For a result the caller passes the same text twice. The
// order must be that of the bytes, since offsets are summed from the widths.
std::vector<Field> request_layout(bool parent, std::string_view record, std::string_view prefix) {
  const std::string p(prefix);
  const std::string r(record);
  std::vector<Field> fields = {{8, r}, {1, r + " version"}, {1, p + " parent presence"}};
  if (parent) fields.push_back({32, p + " parent"});
  fields.insert(fields.end(), {{32, p + " root Tree"},
                               {32, p + " Checkpoint"},
                               {8, r + " regular-file count"},
                               {8, r + " directory count"},
                               {8, r + " symlink count"},
                               {8, r + " file-byte count"}});
  return fields;
}

// The field widths must add up to the size of the bytes, and the name must be the one the decoder
// uses in its trailing-bytes message.
struct Layout {
  std::string name;
  std::string bytes;
  std::vector<Field> fields;
  std::function<std::string(std::string_view)> decode;
};

std::vector<Layout> layouts() {
  auto request = [](std::string_view b) { return message(decode_root_capture_request(b)); };
  auto result = [](std::string_view b) { return message(decode_root_capture_result(b)); };
  // Takes the fields by value, so the shared request layout is extended in a copy.
  auto with_objects = [](std::vector<Field> fields) {
    fields.push_back({8, "root-capture result written-object count"});
    fields.push_back({8, "root-capture result reused-object count"});
    return fields;
  };
  // Inside this function the name hides the helper function materialize_request. The last width,
  // 10, is the length of kDestination and must change with it.
  const std::vector<Field> materialize_request = {{8, "materialize request"},
                                                  {1, "materialize request version"},
                                                  {32, "materialize Checkpoint"},
                                                  {8, "materialize parent device"},
                                                  {8, "materialize parent inode"},
                                                  {4, "materialize destination length"},
                                                  {10, "materialize destination"}};
  const std::vector<Field> materialize_result = {{8, "materialize result"},
                                                 {1, "materialize result version"},
                                                 {32, "materialize result Checkpoint"},
                                                 {8, "materialize result regular-file count"},
                                                 {8, "materialize result directory count"},
                                                 {8, "materialize result symlink count"},
                                                 {8, "materialize result file-byte count"},
                                                 {4, "materialize result destination length"},
                                                 {10, "materialize result destination"}};
  // Records with and without a parent are both listed, under one name, because the presence byte
  // shifts every field after it while the messages stay the same.
  return {
      {"root-capture request", kOrphanRequestBytes, request_layout(false, "root-capture request", "root-capture"),
       request},
      {"root-capture request", kChildRequestBytes, request_layout(true, "root-capture request", "root-capture"),
       request},
      {"root-capture result", kOrphanResultBytes,
       with_objects(request_layout(false, "root-capture result", "root-capture result")), result},
      {"root-capture result", kChildResultBytes,
       with_objects(request_layout(true, "root-capture result", "root-capture result")), result},
      {"materialize request", kPrivateMaterializeRequestBytes, materialize_request,
       [](std::string_view b) { return message(decode_materialize_request(b)); }},
      {"materialize result", kMaterializeResultBytes, materialize_result,
       [](std::string_view b) { return message(decode_materialize_result(b)); }},
  };
}

TEST(CheckpointRecords, EveryTruncationNamesTheFieldItCuts) {
  for (const Layout& layout : layouts()) {
    std::size_t start = 0;
    for (const Field& field : layout.fields) {
      // A cut at a field's start leaves none of it, and the last cut leaves all but one byte. In
      // the orphan request cuts 10 to 41 name the root Tree and cut 42 already names the
      // Checkpoint. Together the loops try each proper prefix once, the empty one included.
      for (std::size_t cut = start; cut < start + field.width; ++cut)
        EXPECT_EQ(layout.decode(layout.bytes.substr(0, cut)), "truncated " + field.label)
            << layout.name << " cut at " << cut;
      start += field.width;
    }
    // Without this check a field missing from the end of a table would leave the tail of the
    // record untested.
    EXPECT_EQ(start, layout.bytes.size()) << layout.name;
    EXPECT_EQ(layout.decode(layout.bytes), "decoded") << layout.name;
    // Even a single zero byte after a complete record is refused, so padding is not tolerated.
    EXPECT_EQ(layout.decode(layout.bytes + '\0'), "trailing bytes after " + layout.name) << layout.name;
  }
}

TEST(CheckpointRecords, MagicVersionAndPresenceAreExact) {
  // Changes a copy, so the shared records stay intact. Index 7 is the last byte of the magic, 8
  // the version and 9 the presence tag.
  auto with_byte = [](std::string bytes, std::size_t at, char value) {
    bytes[at] = value;
    return bytes;
  };
  struct Case {
    std::string name;
    std::string decoded;
    std::string expected;
  };
  // The eight-byte input shows that the magic is judged before the version is read: it gives a
  // magic error and not a truncation. Each record type is also offered another type's magic. The
  // presence byte 0xff must be reported as 255, so it has to be read as unsigned.
  const std::vector<Case> cases = {
      {"request magic", message(decode_root_capture_request(with_byte(kOrphanRequestBytes, 7, 'O'))),
       "invalid root-capture request magic"},
      {"request magic alone", message(decode_root_capture_request("QUORLCRO")), "invalid root-capture request magic"},
      {"result magic", message(decode_root_capture_result(kOrphanRequestBytes)), "invalid root-capture result magic"},
      {"materialize request magic", message(decode_materialize_request(kMaterializeResultBytes)),
       "invalid materialize request magic"},
      {"materialize result magic", message(decode_materialize_result(kPrivateMaterializeRequestBytes)),
       "invalid materialize result magic"},
      {"request version 2", message(decode_root_capture_request(with_byte(kOrphanRequestBytes, 8, 2))),
       "unsupported root-capture request version 2"},
      {"request version 0", message(decode_root_capture_request(with_byte(kOrphanRequestBytes, 8, 0))),
       "unsupported root-capture request version 0"},
      {"result version 2", message(decode_root_capture_result(with_byte(kOrphanResultBytes, 8, 2))),
       "unsupported root-capture result version 2"},
      {"materialize request version 3",
       message(decode_materialize_request(with_byte(kPrivateMaterializeRequestBytes, 8, 3))),
       "unsupported materialize request version 3"},
      {"materialize request version 0",
       message(decode_materialize_request(with_byte(kPrivateMaterializeRequestBytes, 8, 0))),
       "unsupported materialize request version 0"},
      {"materialize result version 2", message(decode_materialize_result(with_byte(kMaterializeResultBytes, 8, 2))),
       "unsupported materialize result version 2"},
      {"request presence 2", message(decode_root_capture_request(with_byte(kOrphanRequestBytes, 9, 2))),
       "invalid root-capture parent presence tag 2"},
      {"result presence 255",
       message(decode_root_capture_result(with_byte(kChildResultBytes, 9, static_cast<char>(0xff)))),
       "invalid root-capture result parent presence tag 255"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.decoded, c.expected) << c.name;
}

TEST(CheckpointRecords, ARootCaptureMustNameTheCheckpointOfItsRootAndParent) {
  const std::string not_derived = "root-capture request Checkpoint ID is not derived from its root and parent";
  const std::string wrong_kind = "root-capture request carries an object of the wrong kind";
  struct Case {
    std::string name;
    RootCaptureRequest request;
    std::string expected;
  };
  // Each variant below starts from a valid request and breaks one thing, so the expected message
  // can have only that cause.
  RootCaptureRequest other_checkpoint = orphan_request();
  other_checkpoint.checkpoint_id = checkpoint_from_hex(kChildCheckpointHex);
  RootCaptureRequest lost_parent = child_request();
  lost_parent.parent.reset();
  RootCaptureRequest added_parent = orphan_request();
  added_parent.parent = oid(ObjectKind::Checkpoint, 0x22);
  // The wrong-kind variants change the kind and keep the digest bytes, so a comparison of digests
  // alone would not notice them.
  RootCaptureRequest blob_root = orphan_request();
  blob_root.root_tree_id.kind = ObjectKind::Blob;
  RootCaptureRequest tree_checkpoint = orphan_request();
  tree_checkpoint.checkpoint_id.kind = ObjectKind::Tree;
  // Starts from the child request because the kind is set through the optional parent, which must
  // hold a value.
  RootCaptureRequest event_parent = child_request();
  event_parent.parent->kind = ObjectKind::Event;
  const std::vector<Case> cases = {
      {"checkpoint of another parent", other_checkpoint, not_derived},
      {"parent dropped", lost_parent, not_derived},
      {"parent added", added_parent, not_derived},
      {"root of another kind", blob_root, wrong_kind},
      {"checkpoint of another kind", tree_checkpoint, wrong_kind},
      {"parent of another kind", event_parent, wrong_kind},
  };
  for (const Case& c : cases) {
    // The inner check returns the bare reason, while the encoder reports the same reason as
    // INVALID_ARGUMENT behind a prefix. Both are checked so that the texts stay in step.
    auto valid = validate_root_capture_request_inner(c.request);
    EXPECT_EQ(valid ? "ok" : valid.error(), c.expected) << c.name;
    EXPECT_EQ(outcome(encode_root_capture_request(c.request), "INVALID_ARGUMENT"), "invalid argument: " + c.expected)
        << c.name;
  }
  // The decoders apply the same rule to what they read: the counts are not
  // part of it.
  std::string swapped = kOrphanRequestBytes;
  // Offset 42 holds the Checkpoint in a record without a parent: 8 + 1 + 1 + 32.
  swapped.replace(42, 32, unhex(kChildCheckpointHex));
  EXPECT_EQ(message(decode_root_capture_request(swapped)), not_derived);
  std::string result = kChildResultBytes;
  // Here the same offset holds the root Tree, because the parent takes bytes 10 to 41. The
  // expected message still says "request", since a result is held to the request's rule.
  result.replace(42, 32, raw(0x12));
  EXPECT_EQ(message(decode_root_capture_result(result)), not_derived);
  RootCaptureRequest other_counts = orphan_request();
  other_counts.stats.file_bytes = 99;
  EXPECT_EQ(outcome(encode_root_capture_request(other_counts)), "ok");
}

TEST(CheckpointRecords, RecordedDestinationsMustBeValid) {
  // The length is taken from the destination itself, so each record is well formed and only the
  // rule about its content can fail.
  auto request_with = [](std::string destination) {
    return "QUORLMRQ" + unhex("02") + raw(0x33) + be64(1) + be64(2) + be32(static_cast<std::uint32_t>(destination.size())) +
           destination;
  };
  auto result_with = [](std::string destination) {
    return "QUORLMRO" + unhex("01") + raw(0x33) + kCounts + be32(static_cast<std::uint32_t>(destination.size())) +
           destination;
  };
  struct Case {
    std::string destination;
    std::string expected;
  };
  // An empty destination has length 0 and is refused as not absolute, not as truncated. A final
  // ".." does not count as a component. The last two cases sit on either side of the limit, which
  // applies to the final component without its slash.
  const std::vector<Case> cases = {
      {"", "recorded materialization destination is not absolute"},
      {"out/dest", "recorded materialization destination is not absolute"},
      {"/", "recorded materialization destination has no final component"},
      {"/out/..", "recorded materialization destination has no final component"},
      {"/out/" + std::string(256, 'd'), "destination final component exceeds 255 bytes"},
      {"/out/" + std::string(255, 'd'), "decoded"},
  };
  // Both record types must give the same text for the same destination.
  for (const Case& c : cases) {
    EXPECT_EQ(message(decode_materialize_request(request_with(c.destination))), c.expected) << c.destination;
    EXPECT_EQ(message(decode_materialize_result(result_with(c.destination))), c.expected) << c.destination;
  }
}

TEST(CheckpointWireReader, PositionArithmeticNeverWraps) {
  CheckpointWireReader in("ab");
  ASSERT_TRUE(in.read_exact(1, "first"));
  // The position is 1, and 1 plus the largest 64-bit value wraps to 0. A plain check of the end
  // against the size would let this read through.
  auto huge = in.read_exact(std::numeric_limits<std::uint64_t>::max(), "huge field");
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "huge field length overflows");
  // This end, 1 + 2 = 3, does not wrap but lies past the two bytes, so it is a truncation and not
  // an overflow.
  auto beyond = in.read_exact(2, "second");
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error(), "truncated second");
  // Neither failed read moved the position: one byte is still left over here, and the next read
  // can take it. Only then does finish succeed.
  EXPECT_EQ(in.finish("pair").error(), "trailing bytes after pair");
  ASSERT_TRUE(in.read_exact(1, "second"));
  EXPECT_TRUE(in.finish("pair"));
}

}  // namespace operation_records_test
}  // namespace
}  // namespace quorl::checkpoint
