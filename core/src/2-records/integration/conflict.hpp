// Conflict records: one path an Integration could not settle, with what each
// side holds there and, for overlapping text, the regions that clash. Each
// record carries a fingerprint computed from its content, by which Conflict
// Resolutions name it.
//
// One record's canonical bytes (inside a Conflict Set; integers big-endian):
//   fingerprint 32 | kind u8 | path (u32 length, bytes) |
//   related path count u32, each (u32 length, bytes) | destination entry |
//   source count u32, each: candidate Run 32 | base Checkpoint 32 | base entry |
//                           result Checkpoint 32 | result entry |
//   region count u32, each six u64
// Entries use the optional-entry encoding of entry.hpp.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/canonical.hpp"
#include "base/result.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "integration/entry.hpp"
#include "integration/ids.hpp"
#include "integration/reader.hpp"

namespace quorl::integration {

inline constexpr std::size_t kMaxRelatedPaths = 64;
inline constexpr std::size_t kMaxConflictSources = 64;
inline constexpr std::size_t kMaxTextRegions = 4096;

// The wire code is the enumerator's value.
enum class ConflictKind : std::uint8_t {
  AddAdd = 1,
  DeleteModify = 2,
  FileDirectory = 3,
  TypeChange = 4,
  SymlinkTarget = 5,
  InvalidUtf8Content = 6,
  BinaryContent = 7,
  TextMergeLimit = 8,
  TextOverlap = 9,
  ExecutableMode = 10,
  RenameAmbiguity = 11,
  MultipleSourceDisagreement = 12,
};

inline constexpr std::uint8_t code(ConflictKind kind) { return static_cast<std::uint8_t>(kind); }
// "add_add", "delete_modify", ...: the text and JSON name.
std::string_view as_str(ConflictKind kind);

// One source's side of a Conflict: the path's entry in the source's
// effective base and in its effective result, with their Checkpoints.
class ConflictSource {
 public:
  // InvalidArgument "{label} {id} has kind {kind}, expected checkpoint" for
  // the base ("conflict base Checkpoint"), then the result ("conflict source
  // Checkpoint").
  static Result<ConflictSource> make(const history::RunId& candidate_run_id,
                                     const id::ObjectId& base_checkpoint_id,
                                     std::optional<ExactEntry> base_entry,
                                     const id::ObjectId& result_checkpoint_id,
                                     std::optional<ExactEntry> result_entry);
  static Result<ConflictSource> decode_from(IntegrationReader& reader);
  void encode_to(canonical::Writer& out) const;

  const history::RunId& candidate_run_id() const { return candidate_run_id_; }
  const id::ObjectId& base_checkpoint_id() const { return base_checkpoint_id_; }
  const std::optional<ExactEntry>& base_entry() const { return base_entry_; }
  const id::ObjectId& result_checkpoint_id() const { return result_checkpoint_id_; }
  const std::optional<ExactEntry>& result_entry() const { return result_entry_; }

  friend bool operator==(const ConflictSource&, const ConflictSource&) = default;

 private:
  ConflictSource(const history::RunId& run, const id::ObjectId& base, std::optional<ExactEntry> base_entry,
                 const id::ObjectId& result, std::optional<ExactEntry> result_entry)
      : candidate_run_id_(run),
        base_checkpoint_id_(base),
        base_entry_(std::move(base_entry)),
        result_checkpoint_id_(result),
        result_entry_(std::move(result_entry)) {}

  history::RunId candidate_run_id_;
  id::ObjectId base_checkpoint_id_;
  std::optional<ExactEntry> base_entry_;
  id::ObjectId result_checkpoint_id_;
  std::optional<ExactEntry> result_entry_;
};

// One overlapping region of a text conflict: three half-open line ranges.
// Regions order by the six fields in declaration order.
class TextConflictRegion {
 public:
  // InvalidArgument "text conflict region has a reversed half-open range"
  // when any end lies below its start; empty ranges are fine.
  static Result<TextConflictRegion> make(std::uint64_t base_start, std::uint64_t base_end,
                                         std::uint64_t destination_start, std::uint64_t destination_end,
                                         std::uint64_t source_start, std::uint64_t source_end);
  static Result<TextConflictRegion> decode_from(IntegrationReader& reader);
  // The six fields as u64, 48 bytes.
  void encode_to(canonical::Writer& out) const;

  std::uint64_t base_start() const { return base_start_; }
  std::uint64_t base_end() const { return base_end_; }
  std::uint64_t destination_start() const { return destination_start_; }
  std::uint64_t destination_end() const { return destination_end_; }
  std::uint64_t source_start() const { return source_start_; }
  std::uint64_t source_end() const { return source_end_; }

  friend auto operator<=>(const TextConflictRegion&, const TextConflictRegion&) = default;
  friend bool operator==(const TextConflictRegion&, const TextConflictRegion&) = default;

 private:
  TextConflictRegion(std::uint64_t bs, std::uint64_t be, std::uint64_t ds, std::uint64_t de,
                     std::uint64_t ss, std::uint64_t se)
      : base_start_(bs), base_end_(be), destination_start_(ds), destination_end_(de),
        source_start_(ss), source_end_(se) {}

  // Declaration order is the ordering of regions.
  std::uint64_t base_start_;
  std::uint64_t base_end_;
  std::uint64_t destination_start_;
  std::uint64_t destination_end_;
  std::uint64_t source_start_;
  std::uint64_t source_end_;
};

// One Conflict. Invariants (established by make): the path and every related
// path are valid raw paths; related paths strictly ascending, at most 64,
// never the primary path; 1 to 64 sources ascending by candidate Run digest,
// one per Run; regions strictly ascending, at most 4,096, and only on a
// text_overlap Conflict; the fingerprint is that of the record's content under
// its algorithm version.
class ConflictRecord {
 public:
  // Checks, in order: the path; at most 64 related paths, each valid; then
  // sorts them, dropping repeats silently, and refuses the primary path among
  // them; 1 to 64 sources, sorted, one per Run; at most 4,096 regions, sorted
  // with repeats dropped, and none unless text_overlap. Every failure is
  // InvalidArgument. The record has algorithm version 1.
  static Result<ConflictRecord> make(ConflictKind kind, std::string path,
                                     std::vector<std::string> related_paths,
                                     std::optional<ExactEntry> destination_entry,
                                     std::vector<ConflictSource> sources,
                                     std::vector<TextConflictRegion> text_regions);
  // Reads one record of a Conflict Set payload, builds it through make()
  // (its failure wrapped), gives it `algorithm_version` and refuses it unless
  // the stored fingerprint is the recomputed one.
  static Result<ConflictRecord> decode_from(IntegrationReader& reader, std::uint16_t algorithm_version);
  void encode_to(canonical::Writer& out) const;

  // The fingerprint of the record's content as it stands: BLAKE3 over
  // "quorl:conflict-fingerprint:v1", one zero byte and the version tags,
  // kind, paths, destination entry, the sorted per-source entry pairs and the
  // regions. Which Runs and Checkpoints the sources are does not enter it.
  ConflictFingerprint compute_fingerprint() const;

  // The record under `version` (1 or 2), its fingerprint recomputed.
  ConflictRecord with_algorithm_version(std::uint16_t version) &&;

  const ConflictFingerprint& fingerprint() const { return fingerprint_; }
  ConflictKind kind() const { return kind_; }
  const std::string& path() const { return path_; }
  const std::vector<std::string>& related_paths() const { return related_paths_; }
  const std::optional<ExactEntry>& destination_entry() const { return destination_entry_; }
  const std::vector<ConflictSource>& sources() const { return sources_; }
  const std::vector<TextConflictRegion>& text_regions() const { return text_regions_; }
  std::uint16_t algorithm_version() const { return algorithm_version_; }

  friend bool operator==(const ConflictRecord&, const ConflictRecord&) = default;

 private:
  ConflictRecord(ConflictKind kind, std::string path, std::vector<std::string> related_paths,
                 std::optional<ExactEntry> destination_entry, std::vector<ConflictSource> sources,
                 std::vector<TextConflictRegion> text_regions)
      : kind_(kind),
        path_(std::move(path)),
        related_paths_(std::move(related_paths)),
        destination_entry_(std::move(destination_entry)),
        sources_(std::move(sources)),
        text_regions_(std::move(text_regions)) {}

  ConflictFingerprint fingerprint_{};
  ConflictKind kind_;
  std::string path_;
  std::vector<std::string> related_paths_;
  std::optional<ExactEntry> destination_entry_;
  std::vector<ConflictSource> sources_;
  std::vector<TextConflictRegion> text_regions_;
  std::uint16_t algorithm_version_ = 1;
};

}  // namespace quorl::integration
