// The Conflict Set (object kind conflict-set): the immutable outcome of an
// Integration that could not settle every path. It names the Plan, the
// destination, the sources, the parents the resolved result will have, the
// provisional root Tree of the partly merged result and one Conflict record
// per unsettled path.
//
// Canonical bytes (integers big-endian, identities as 32 digest bytes):
//   algorithm version u16 | Plan | destination Checkpoint |
//   source count u32, each as in the Plan (128 bytes) |
//   parent count u32, each parent digest | provisional root Tree |
//   Conflict count u32, each Conflict record (conflict.hpp)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "integration/conflict.hpp"
#include "integration/plan.hpp"

namespace quorl::integration {

inline constexpr std::size_t kMaxConflicts = 4096;
// The destination and one result per source, all distinct at most.
inline constexpr std::size_t kMaxParentCheckpoints = kMaxIntegrationSources + 1;

// Invariants (established by make): the destination is a Checkpoint and the
// provisional root a Tree; 1 to 64 sources ascending by candidate Run digest,
// one per Run; the parents are exactly derive_parent_checkpoint_ids of the
// destination and sources; 1 to 4,096 Conflicts ascending by (path,
// fingerprint) with distinct fingerprints.
class ConflictSet {
 public:
  // Checks, in order: the destination's and the root's kinds; 1 to 64
  // sources, sorted, one per Run; the parents; 1 to 4,096 Conflicts, sorted,
  // no fingerprint twice. Every failure is InvalidArgument. The set has
  // algorithm version 1; the records keep theirs.
  static Result<ConflictSet> make(const IntegrationPlanId& integration_plan_id,
                                  const id::ObjectId& destination_checkpoint_id,
                                  std::vector<IntegrationSource> sources,
                                  std::vector<id::ObjectId> parent_checkpoint_ids,
                                  const id::ObjectId& provisional_root_tree_id,
                                  std::vector<ConflictRecord> conflicts);

  // Gives the set and every record `version` (1 or 2), recomputes every
  // fingerprint and sorts the records again. Checks nothing.
  ConflictSet with_algorithm_version(std::uint16_t version) &&;

  // Strict: accepts exactly the bytes encode_canonical() writes, else
  // UnsupportedObjectFormat "invalid Conflict Set object: {reason}".
  static Result<ConflictSet> decode_canonical(std::string_view bytes);

  std::string encode_canonical() const;
  // BLAKE3 over "quorl:conflict-set:v1", one zero byte and the canonical bytes.
  ConflictSetId id() const;

  std::uint16_t algorithm_version() const { return algorithm_version_; }
  const IntegrationPlanId& integration_plan_id() const { return integration_plan_id_; }
  const id::ObjectId& destination_checkpoint_id() const { return destination_checkpoint_id_; }
  const std::vector<IntegrationSource>& sources() const { return sources_; }
  const std::vector<id::ObjectId>& parent_checkpoint_ids() const { return parent_checkpoint_ids_; }
  const id::ObjectId& provisional_root_tree_id() const { return provisional_root_tree_id_; }
  const std::vector<ConflictRecord>& conflicts() const { return conflicts_; }

  friend bool operator==(const ConflictSet&, const ConflictSet&) = default;

 private:
  ConflictSet(const IntegrationPlanId& plan, const id::ObjectId& destination,
              std::vector<IntegrationSource> sources, std::vector<id::ObjectId> parents,
              const id::ObjectId& provisional_root, std::vector<ConflictRecord> conflicts)
      : integration_plan_id_(plan),
        destination_checkpoint_id_(destination),
        sources_(std::move(sources)),
        parent_checkpoint_ids_(std::move(parents)),
        provisional_root_tree_id_(provisional_root),
        conflicts_(std::move(conflicts)) {}

  std::uint16_t algorithm_version_ = 1;
  IntegrationPlanId integration_plan_id_;
  id::ObjectId destination_checkpoint_id_;
  std::vector<IntegrationSource> sources_;
  std::vector<id::ObjectId> parent_checkpoint_ids_;
  id::ObjectId provisional_root_tree_id_;
  std::vector<ConflictRecord> conflicts_;
};

}  // namespace quorl::integration
