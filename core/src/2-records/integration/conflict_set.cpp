/*
 * Builds, encodes and strictly decodes the record of an Integration's unsettled Conflicts. Callers
 * and the decoder both go through make(), which checks the fields and puts sources and Conflicts
 * into one fixed order, so equal content gives equal bytes and an equal id. Decoding parses the
 * fields, rebuilds the set through make(), restores the stored algorithm version and then compares
 * a fresh encoding with the input. The encoder therefore defines the format, and a change to its
 * field order must be mirrored in the decoder.
 */
#include "integration/conflict_set.hpp"

#include <algorithm>

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "integration/ids.hpp"

namespace quorl::integration {
namespace {

constexpr std::string_view kConflictSetRecord = "Conflict Set";


// The fingerprint breaks ties between Conflicts on the same path. Without it their order, and so
// the encoded bytes, would depend on the input order.
void sort_conflicts(std::vector<ConflictRecord>& conflicts) {
  std::sort(conflicts.begin(), conflicts.end(), [](const ConflictRecord& a, const ConflictRecord& b) {
    if (a.path() != b.path()) return a.path() < b.path();
    return a.fingerprint() < b.fingerprint();
  });
}

}  // namespace

Result<ConflictSet> ConflictSet::make(const IntegrationPlanId& integration_plan_id,
                                      const id::ObjectId& destination_checkpoint_id,
                                      std::vector<IntegrationSource> sources,
                                      std::vector<id::ObjectId> parent_checkpoint_ids,
                                      const id::ObjectId& provisional_root_tree_id,
                                      std::vector<ConflictRecord> conflicts) {
  // Both kinds are checked because the encoding keeps only digests. An identity of the wrong kind
  // would otherwise encode to the same bytes as a right one.
  QUORL_CHECK(require_kind("Conflict Set destination Checkpoint", destination_checkpoint_id,
                           id::ObjectKind::Checkpoint));
  QUORL_CHECK(require_kind("Conflict Set provisional root Tree", provisional_root_tree_id,
                           id::ObjectKind::Tree));
  if (sources.empty() || sources.size() > kMaxIntegrationSources)
    return fail(error::Error::invalid_argument(format("Conflict Set requires 1 through {} sources", kMaxIntegrationSources)));
  QUORL_CHECK(sort_sources(sources, "Conflict Set contains duplicate sources"));
  // The comparison covers order as well as content. With a destination digest of 05 and source
  // results 09 and 05, only the list 05, 09 passes; 09, 05 or 05, 05, 09 fails.
  if (parent_checkpoint_ids != derive_parent_checkpoint_ids(destination_checkpoint_id, sources))
    return fail(error::Error::invalid_argument("Conflict Set parents do not match the deterministic destination/source parent set"));
  if (conflicts.empty() || conflicts.size() > kMaxConflicts)
    return fail(error::Error::invalid_argument(format("Conflict Set requires 1 through {} conflicts", kMaxConflicts)));
  // Has to run before the search for repeats, which compares neighbours only.
  sort_conflicts(conflicts);
  // Equal fingerprints imply equal paths, so a repeat always lands next to its twin.
  const auto repeat = std::adjacent_find(
      conflicts.begin(), conflicts.end(),
      [](const ConflictRecord& a, const ConflictRecord& b) { return a.fingerprint() == b.fingerprint(); });
  if (repeat != conflicts.end()) return fail(error::Error::invalid_argument("Conflict Set contains a duplicate fingerprint"));
  return ConflictSet(integration_plan_id, destination_checkpoint_id, std::move(sources),
                     std::move(parent_checkpoint_ids), provisional_root_tree_id, std::move(conflicts));
}

// Consumes the set it is called on, so use the returned value and not the old one.
ConflictSet ConflictSet::with_algorithm_version(std::uint16_t version) && {
  algorithm_version_ = version;
  for (ConflictRecord& record : conflicts_) record = std::move(record).with_algorithm_version(version);
  // New fingerprints can reverse the order of records that share a path. Two that sorted as 10, 20
  // may become 7f, 33 and have to swap, or the encoding would no longer be canonical.
  sort_conflicts(conflicts_);
  return std::move(*this);
}

std::string ConflictSet::encode_canonical() const {
  canonical::Writer w;
  w.u16(algorithm_version_).raw(integration_plan_id_.digest()).raw(destination_checkpoint_id_.digest);
  // make() has bounded the sources, and further down the parents and Conflicts, so these casts to
  // 32 bits lose nothing.
  w.u32(static_cast<std::uint32_t>(sources_.size()));
  for (const IntegrationSource& s : sources_) s.encode_to(w);
  w.u32(static_cast<std::uint32_t>(parent_checkpoint_ids_.size()));
  for (const id::ObjectId& parent : parent_checkpoint_ids_) w.raw(parent.digest);
  w.raw(provisional_root_tree_id_.digest);
  w.u32(static_cast<std::uint32_t>(conflicts_.size()));
  for (const ConflictRecord& record : conflicts_) record.encode_to(w);
  return std::move(w).take();
}

// Hashes a fresh encoding on each call, so keep the result if it is needed often. The version is
// part of the bytes, so a set given another version gets another id.
ConflictSetId ConflictSet::id() const { return ConflictSetId::for_payload(encode_canonical()); }

Result<ConflictSet> ConflictSet::decode_canonical(std::string_view bytes) {
  IntegrationReader reader(bytes, kConflictSetRecord);
  // The version is kept because each Conflict record below is decoded according to it.
  const std::uint16_t version = QUORL_TRY(reader.read_algorithm_version());
  const auto plan = QUORL_TRY(reader.read_digest("Conflict Set Integration Plan digest"));
  const auto destination = QUORL_TRY(reader.read_digest("Conflict Set destination digest"));

  // The count is read against its limit before it sizes the reserve, so a corrupt count does not
  // turn into a huge allocation.
  const std::uint32_t source_count =
      QUORL_TRY(reader.read_nonempty_count("Conflict Set source", kMaxIntegrationSources));
  std::vector<IntegrationSource> sources;
  sources.reserve(source_count);
  for (std::uint32_t i = 0; i < source_count; ++i)
    sources.push_back(QUORL_TRY(IntegrationSource::decode_from(reader)));

  const std::uint32_t parent_count =
      QUORL_TRY(reader.read_nonempty_count("Conflict Set parent Checkpoint", kMaxParentCheckpoints));
  std::vector<id::ObjectId> parents;
  parents.reserve(parent_count);
  for (std::uint32_t i = 0; i < parent_count; ++i) {
    const auto digest = QUORL_TRY(reader.read_digest("Conflict Set parent Checkpoint digest"));
    // The bytes carry no kind, so it is filled in from the field's position, as for the
    // destination and the root below.
    parents.push_back({id::ObjectKind::Checkpoint, digest});
  }
  const auto root = QUORL_TRY(reader.read_digest("Conflict Set provisional root Tree digest"));

  const std::uint32_t conflict_count =
      QUORL_TRY(reader.read_nonempty_count("Conflict Set Conflict", kMaxConflicts));
  std::vector<ConflictRecord> conflicts;
  conflicts.reserve(conflict_count);
  for (std::uint32_t i = 0; i < conflict_count; ++i)
    conflicts.push_back(QUORL_TRY(ConflictRecord::decode_from(reader, version)));
  QUORL_CHECK(reader.finish());

  auto set = make(IntegrationPlanId::from_digest(plan), {id::ObjectKind::Checkpoint, destination},
                  std::move(sources), std::move(parents), {id::ObjectKind::Tree, root},
                  std::move(conflicts));
  // make() reports InvalidArgument, which suits a caller's mistake. Wrapping turns it into the
  // reader's error for a bad payload.
  if (!set) return fail(reader.wrap(set.error()));
  // make() yields version 1, so the stored version must go back in before the comparison.
  // Otherwise a version 2 payload, which starts 00 02, would be compared with bytes starting 00 01
  // and rejected.
  ConflictSet decoded = std::move(*set).with_algorithm_version(version);
  // make() sorts the sources and Conflicts and the records drop repeated
  // related paths and regions, so any other order or a repeat differs here.
  if (decoded.encode_canonical() != bytes)
    return fail(invalid_encoding(kConflictSetRecord, "payload is not in canonical order"));
  return decoded;
}

}  // namespace quorl::integration
