/*
 * Builds, fingerprints, encodes and decodes conflict records. ConflictRecord::make() checks the
 * lists and puts them in one sorted form before the fingerprint is computed, so callers may pass
 * them in any order. Decoding reads the fields in the order encode_to() writes them, passes them
 * through the same make() functions, sets the algorithm version and only then compares the stored
 * fingerprint with the recomputed one. The version is not among a record's bytes: the caller of
 * decode_from() supplies it, and it alters the fingerprint through the tags it selects.
 */
#include "integration/conflict.hpp"

#include <algorithm>

#include "base/digest.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "integration/raw_path.hpp"

namespace quorl::integration {
namespace {

constexpr std::string_view kFingerprintDomain = "quorl:conflict-fingerprint:v1";


// Sorts ascending and drops repeats.
template <class T>
void sort_unique(std::vector<T>& items) {
  // The sort has to come first, since std::unique drops only neighbouring repeats: {b, a, b}
  // becomes {a, b, b}, then {a, b}.
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
}

// The u32-length-prefixed form of `bytes`, as the fingerprint hashes it.
void hash_bytes(digest::Hasher& h, std::string_view bytes) {
  // The length keeps neighbouring strings apart: without it "ab" then "c" would feed the hash the
  // same bytes as "a" then "bc".
  h.u32(static_cast<std::uint32_t>(bytes.size())).update(bytes);
}

}  // namespace

// There is no default case, so a compiler that checks enum switches can report a new enumerator
// left out here. The last kind breaks out to the final return, which also gives every path a
// value.
std::string_view as_str(ConflictKind kind) {
  switch (kind) {
    case ConflictKind::AddAdd:
      return "add_add";
    case ConflictKind::DeleteModify:
      return "delete_modify";
    case ConflictKind::FileDirectory:
      return "file_directory";
    case ConflictKind::TypeChange:
      return "type_change";
    case ConflictKind::SymlinkTarget:
      return "symlink_target";
    case ConflictKind::InvalidUtf8Content:
      return "invalid_utf8_content";
    case ConflictKind::BinaryContent:
      return "binary_content";
    case ConflictKind::TextMergeLimit:
      return "text_merge_limit";
    case ConflictKind::TextOverlap:
      return "text_overlap";
    case ConflictKind::ExecutableMode:
      return "executable_mode";
    case ConflictKind::RenameAmbiguity:
      return "rename_ambiguity";
    case ConflictKind::MultipleSourceDisagreement:
      break;
  }
  return "multiple_source_disagreement";
}

// ---- ConflictSource ----

Result<ConflictSource> ConflictSource::make(const history::RunId& candidate_run_id,
                                            const id::ObjectId& base_checkpoint_id,
                                            std::optional<ExactEntry> base_entry,
                                            const id::ObjectId& result_checkpoint_id,
                                            std::optional<ExactEntry> result_entry) {
  // The kinds are checked here because encode_to() writes the digests alone; a base or result of
  // another kind would come back from decoding as a Checkpoint.
  QUORL_CHECK(require_kind("conflict base Checkpoint", base_checkpoint_id, id::ObjectKind::Checkpoint));
  QUORL_CHECK(require_kind("conflict source Checkpoint", result_checkpoint_id, id::ObjectKind::Checkpoint));
  return ConflictSource(candidate_run_id, base_checkpoint_id, std::move(base_entry), result_checkpoint_id,
                        std::move(result_entry));
}

Result<ConflictSource> ConflictSource::decode_from(IntegrationReader& reader) {
  const auto run = QUORL_TRY(reader.read_digest("conflict source Run digest"));
  const auto base = QUORL_TRY(reader.read_digest("conflict base Checkpoint digest"));
  auto base_entry = QUORL_TRY(decode_optional_entry(reader));
  const auto result = QUORL_TRY(reader.read_digest("conflict result Checkpoint digest"));
  auto result_entry = QUORL_TRY(decode_optional_entry(reader));
  // The payload holds no kinds, so both identities are rebuilt as Checkpoints, the one kind make()
  // accepts.
  auto source = make(history::RunId::from_digest(run), {id::ObjectKind::Checkpoint, base},
                     std::move(base_entry), {id::ObjectKind::Checkpoint, result}, std::move(result_entry));
  if (!source) return fail(reader.wrap(source.error()));
  return source;
}

void ConflictSource::encode_to(canonical::Writer& out) const {
  out.raw(candidate_run_id_.digest()).raw(base_checkpoint_id_.digest);
  encode_optional_entry(out, base_entry_);
  out.raw(result_checkpoint_id_.digest);
  encode_optional_entry(out, result_entry_);
}

// ---- TextConflictRegion ----

Result<TextConflictRegion> TextConflictRegion::make(std::uint64_t base_start, std::uint64_t base_end,
                                                    std::uint64_t destination_start,
                                                    std::uint64_t destination_end,
                                                    std::uint64_t source_start, std::uint64_t source_end) {
  // Each range is judged by itself. Start 5 with end 5 is an empty range and passes, as for a side
  // that has no lines there; start 5 with end 4 is refused.
  if (base_end < base_start || destination_end < destination_start || source_end < source_start)
    return fail(error::Error::invalid_argument("text conflict region has a reversed half-open range"));
  return TextConflictRegion(base_start, base_end, destination_start, destination_end, source_start,
                            source_end);
}

Result<TextConflictRegion> TextConflictRegion::decode_from(IntegrationReader& reader) {
  const std::uint64_t bs = QUORL_TRY(reader.read_u64("text conflict base start"));
  const std::uint64_t be = QUORL_TRY(reader.read_u64("text conflict base end"));
  const std::uint64_t ds = QUORL_TRY(reader.read_u64("text conflict destination start"));
  const std::uint64_t de = QUORL_TRY(reader.read_u64("text conflict destination end"));
  const std::uint64_t ss = QUORL_TRY(reader.read_u64("text conflict source start"));
  const std::uint64_t se = QUORL_TRY(reader.read_u64("text conflict source end"));
  // The reads above take any u64, so make() is what refuses a reversed range, and its error is
  // then wrapped by the reader.
  auto region = make(bs, be, ds, de, ss, se);
  if (!region) return fail(reader.wrap(region.error()));
  return region;
}

void TextConflictRegion::encode_to(canonical::Writer& out) const {
  out.u64(base_start_).u64(base_end_).u64(destination_start_).u64(destination_end_).u64(source_start_).u64(
      source_end_);
}

// ---- ConflictRecord ----

Result<ConflictRecord> ConflictRecord::make(ConflictKind kind, std::string path,
                                            std::vector<std::string> related_paths,
                                            std::optional<ExactEntry> destination_entry,
                                            std::vector<ConflictSource> sources,
                                            std::vector<TextConflictRegion> text_regions) {
  QUORL_CHECK(validate_raw_path(path, "conflict path"));
  // The limit applies to the list as given, before repeats are dropped: 65 copies of one path are
  // refused although they would sort down to one.
  if (related_paths.size() > kMaxRelatedPaths) {
    return fail(error::Error::invalid_argument(format("Conflict has {} related paths; maximum is {}", related_paths.size(),
                               kMaxRelatedPaths)));
  }
  for (const std::string& related : related_paths)
    QUORL_CHECK(validate_raw_path(related, "related conflict path"));
  sort_unique(related_paths);
  // Binary search relies on the sort just above, so this check cannot move before it.
  if (std::binary_search(related_paths.begin(), related_paths.end(), path))
    return fail(error::Error::invalid_argument("Conflict related paths must not repeat the primary path"));

  if (sources.empty() || sources.size() > kMaxConflictSources)
    return fail(error::Error::invalid_argument(format("Conflict requires 1 through {} sources", kMaxConflictSources)));
  // Sorting by Run digest gives the sources one order and brings entries of the same Run together,
  // which the neighbour search below depends on.
  std::stable_sort(sources.begin(), sources.end(), [](const ConflictSource& a, const ConflictSource& b) {
    return a.candidate_run_id().digest() < b.candidate_run_id().digest();
  });
  const auto repeat = std::adjacent_find(
      sources.begin(), sources.end(), [](const ConflictSource& a, const ConflictSource& b) {
        return a.candidate_run_id() == b.candidate_run_id();
      });
  // A repeated Run is an error even when both entries are equal, unlike a repeated related path,
  // which is dropped.
  if (repeat != sources.end()) return fail(error::Error::invalid_argument("Conflict contains a duplicate source Candidate"));

  // Counted before repeats are dropped, as with the related paths.
  if (text_regions.size() > kMaxTextRegions) {
    return fail(error::Error::invalid_argument(format("Conflict has {} text regions; maximum is {}", text_regions.size(),
                               kMaxTextRegions)));
  }
  sort_unique(text_regions);
  if (kind != ConflictKind::TextOverlap && !text_regions.empty())
    return fail(error::Error::invalid_argument("only a text-overlap Conflict can carry text regions"));

  ConflictRecord record(kind, std::move(path), std::move(related_paths), std::move(destination_entry),
                        std::move(sources), std::move(text_regions));
  // Computed last, from the sorted lists, so the caller's order and dropped repeats leave no trace
  // in it. It uses the v1 tags, as a new record has version 1.
  record.fingerprint_ = record.compute_fingerprint();
  return record;
}

ConflictFingerprint ConflictRecord::compute_fingerprint() const {
  // The version number itself is not hashed; it only picks the two tags, and any value other than
  // 1 picks the v2 pair.
  const bool v1 = algorithm_version_ == 1;
  auto h = digest::Hasher::with_domain(kFingerprintDomain);
  hash_bytes(h, v1 ? "tree_integrate_v1" : "tree_integrate_v2");
  hash_bytes(h, v1 ? "line_merge_v1" : "line_merge_v2");
  h.u8(code(kind_));
  hash_bytes(h, path_);
  // Each list is preceded by its count, which marks where it ends and the next part begins.
  h.u32(static_cast<std::uint32_t>(related_paths_.size()));
  for (const std::string& related : related_paths_) hash_bytes(h, related);

  canonical::Writer destination;
  encode_optional_entry(destination, destination_entry_);
  h.update(destination.data());

  // Only the entry pairs enter, sorted, so neither the sources' order nor
  // which Runs and Checkpoints they are changes the fingerprint.
  std::vector<std::string> pairs;
  pairs.reserve(sources_.size());
  for (const ConflictSource& s : sources_) {
    canonical::Writer pair;
    encode_optional_entry(pair, s.base_entry());
    encode_optional_entry(pair, s.result_entry());
    pairs.push_back(std::move(pair).take());
  }
  // Sorted as encoded bytes. Equal pairs are kept, so two sources with the same entries count as 2
  // and give a different hash input from one such source.
  std::sort(pairs.begin(), pairs.end());
  h.u32(static_cast<std::uint32_t>(pairs.size()));
  for (const std::string& pair : pairs) h.update(pair);

  h.u32(static_cast<std::uint32_t>(text_regions_.size()));
  // These need no sort here, because make() has already put them in ascending order.
  for (const TextConflictRegion& r : text_regions_) {
    h.u64(r.base_start()).u64(r.base_end()).u64(r.destination_start()).u64(r.destination_end());
    h.u64(r.source_start()).u64(r.source_end());
  }
  return ConflictFingerprint{h.finish()};
}

// Consumes the record, so it is called on a temporary or a moved value. The version must be set
// before the hash is computed, since compute_fingerprint() reads it from the field.
ConflictRecord ConflictRecord::with_algorithm_version(std::uint16_t version) && {
  algorithm_version_ = version;
  fingerprint_ = compute_fingerprint();
  return std::move(*this);
}

Result<ConflictRecord> ConflictRecord::decode_from(IntegrationReader& reader,
                                                   std::uint16_t algorithm_version) {
  // Written first, so it is read first and held until the whole record has been rebuilt.
  const auto stored = QUORL_TRY(reader.read_digest("Conflict fingerprint"));
  const std::uint8_t kind_code = QUORL_TRY(reader.read_u8("Conflict kind"));
  // Codes 1 through 12 pass; 0 and 13 are refused. The cast to ConflictKind further down relies on
  // this check.
  if (kind_code < code(ConflictKind::AddAdd) || kind_code > code(ConflictKind::MultipleSourceDisagreement))
    return fail(reader.error(format("unknown Conflict kind code {}", kind_code)));
  std::string path = QUORL_TRY(reader.read_bytes("Conflict path"));

  // The count is read against its maximum before the reserve, so a payload cannot ask for room for
  // more than 64 paths.
  const std::uint32_t related_count = QUORL_TRY(reader.read_count("related Conflict path", kMaxRelatedPaths));
  std::vector<std::string> related;
  related.reserve(related_count);
  for (std::uint32_t i = 0; i < related_count; ++i)
    related.push_back(QUORL_TRY(reader.read_bytes("related Conflict path")));

  auto destination = QUORL_TRY(decode_optional_entry(reader));

  const std::uint32_t source_count =
      QUORL_TRY(reader.read_nonempty_count("Conflict source", kMaxConflictSources));
  std::vector<ConflictSource> sources;
  sources.reserve(source_count);
  for (std::uint32_t i = 0; i < source_count; ++i)
    sources.push_back(QUORL_TRY(ConflictSource::decode_from(reader)));

  const std::uint32_t region_count = QUORL_TRY(reader.read_count("text Conflict region", kMaxTextRegions));
  std::vector<TextConflictRegion> regions;
  regions.reserve(region_count);
  for (std::uint32_t i = 0; i < region_count; ++i)
    regions.push_back(QUORL_TRY(TextConflictRegion::decode_from(reader)));

  auto made = make(static_cast<ConflictKind>(kind_code), std::move(path), std::move(related),
                   std::move(destination), std::move(sources), std::move(regions));
  if (!made) return fail(reader.wrap(made.error()));
  // make() leaves a version 1 fingerprint, so the version has to be applied before the comparison;
  // otherwise a version 2 record would be compared with a hash made from v1 tags.
  ConflictRecord record = std::move(*made).with_algorithm_version(algorithm_version);
  if (record.fingerprint_.bytes != stored)
    return fail(reader.error("Conflict fingerprint does not match canonical inputs"));
  return record;
}

// This order is the one decode_from() reads, so the two must change together. The lists go out as
// make() sorted them, and its limits of 64, 64 and 4,096 let the counts fit in a u32.
void ConflictRecord::encode_to(canonical::Writer& out) const {
  out.raw(fingerprint_.bytes).u8(code(kind_)).bytes(path_);
  out.u32(static_cast<std::uint32_t>(related_paths_.size()));
  for (const std::string& related : related_paths_) out.bytes(related);
  encode_optional_entry(out, destination_entry_);
  out.u32(static_cast<std::uint32_t>(sources_.size()));
  for (const ConflictSource& s : sources_) s.encode_to(out);
  out.u32(static_cast<std::uint32_t>(text_regions_.size()));
  for (const TextConflictRegion& r : text_regions_) r.encode_to(out);
}

}  // namespace quorl::integration
