// The Integration Plan (object kind integration-plan): what one Integration
// Run composes. It names the derived Run with its Change and Actor, the
// canonical `main` Event and Checkpoint the integration starts from, the
// operation and the ordered sources, and the algorithm version it was made for.
//
// Canonical bytes, 183 + 128 per source (integers big-endian, identities as
// their 32 digest bytes, the field fixing the kind):
//   version u16 | nonce 16 | Run | Change | Actor | destination main Event |
//   destination Checkpoint | operation u8 | source count u32 |
//   per source: candidate Run | completion Event | base Checkpoint | result Checkpoint
// Sources are held sorted by the candidate Run's digest, so the bytes and the
// identity do not depend on the order they were given in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/canonical.hpp"
#include "base/result.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "integration/reader.hpp"

namespace quorl::integration {

// The most sources an Integration takes.
inline constexpr std::size_t kMaxIntegrationSources = 64;

// The wire code is the enumerator's value.
enum class IntegrationOperation : std::uint8_t { Integrate = 1, Transplant = 2, Revert = 3 };

inline constexpr std::uint8_t code(IntegrationOperation op) { return static_cast<std::uint8_t>(op); }
// "integrate", "transplant" or "revert": the display and JSON text.
std::string_view as_str(IntegrationOperation op);
// The operation of a wire code; otherwise invalid_encoding(record,
// "unknown integration operation code {code}").
Result<IntegrationOperation> operation_from_code(std::uint8_t code, std::string_view record);

// One source of an Integration. Invariant: the completion is an Event and both
// Checkpoints are Checkpoints.
class IntegrationSource {
 public:
  // Checks the completion Event, then the base, then the result Checkpoint;
  // InvalidArgument "{label} {id} has kind {kind}, expected {kind}".
  static Result<IntegrationSource> make(const history::RunId& candidate_run_id,
                                        const id::ObjectId& completion_event_id,
                                        const id::ObjectId& base_checkpoint_id,
                                        const id::ObjectId& result_checkpoint_id);
  // Four digests, built through make(); its failure is wrapped.
  static Result<IntegrationSource> decode_from(IntegrationReader& reader);
  // The four digests, 128 bytes.
  void encode_to(canonical::Writer& out) const;

  const history::RunId& candidate_run_id() const { return candidate_run_id_; }
  const id::ObjectId& completion_event_id() const { return completion_event_id_; }
  const id::ObjectId& base_checkpoint_id() const { return base_checkpoint_id_; }
  const id::ObjectId& result_checkpoint_id() const { return result_checkpoint_id_; }

  friend bool operator==(const IntegrationSource&, const IntegrationSource&) = default;

 private:
  IntegrationSource(const history::RunId& candidate, const id::ObjectId& completion,
                    const id::ObjectId& base, const id::ObjectId& result)
      : candidate_run_id_(candidate),
        completion_event_id_(completion),
        base_checkpoint_id_(base),
        result_checkpoint_id_(result) {}

  history::RunId candidate_run_id_;
  id::ObjectId completion_event_id_;
  id::ObjectId base_checkpoint_id_;
  id::ObjectId result_checkpoint_id_;
};

// Sorts `sources` stably by candidate Run digest and refuses two neighbours
// with one candidate Run with InvalidArgument `duplicate_message`. Plans and
// Conflict Sets share the rule but word the refusal differently.
Result<void> sort_sources(std::vector<IntegrationSource>& sources, std::string_view duplicate_message);

// The parent Checkpoints of an Integration result: the distinct Checkpoints
// among every source's result and the destination, ascending by digest.
std::vector<id::ObjectId> derive_parent_checkpoint_ids(const id::ObjectId& destination_checkpoint_id,
                                                       std::span<const IntegrationSource> sources);

class IntegrationPlan {
 public:
  // Validates in order: the destination Event's kind, the destination
  // Checkpoint's kind, 1 to 64 sources, exactly one source unless
  // integrating; then sorts the sources and refuses a repeated candidate Run.
  // Every failure is InvalidArgument. The Plan has algorithm version 1.
  static Result<IntegrationPlan> make(const Nonce& nonce, const history::RunId& run_id,
                                      const history::ChangeId& change_id,
                                      const history::ActorId& actor_id,
                                      const id::ObjectId& destination_main_event_id,
                                      const id::ObjectId& destination_checkpoint_id,
                                      IntegrationOperation operation,
                                      std::vector<IntegrationSource> sources);
  // make(), then algorithm version 2: how every new Plan is made.
  static Result<IntegrationPlan> make_v2(const Nonce& nonce, const history::RunId& run_id,
                                         const history::ChangeId& change_id,
                                         const history::ActorId& actor_id,
                                         const id::ObjectId& destination_main_event_id,
                                         const id::ObjectId& destination_checkpoint_id,
                                         IntegrationOperation operation,
                                         std::vector<IntegrationSource> sources);

  // Strict: accepts exactly the bytes encode_canonical() writes, else
  // UnsupportedObjectFormat "invalid Integration Plan object: {reason}". The
  // decoded Plan keeps the algorithm version it was stored with.
  static Result<IntegrationPlan> decode_canonical(std::string_view bytes);

  std::string encode_canonical() const;
  // BLAKE3 over "quorl:integration-plan:v1", one zero byte and the canonical bytes.
  IntegrationPlanId id() const;

  std::uint16_t algorithm_version() const { return algorithm_version_; }
  const Nonce& nonce() const { return nonce_; }
  const history::RunId& run_id() const { return run_id_; }
  const history::ChangeId& change_id() const { return change_id_; }
  const history::ActorId& actor_id() const { return actor_id_; }
  const id::ObjectId& destination_main_event_id() const { return destination_main_event_id_; }
  const id::ObjectId& destination_checkpoint_id() const { return destination_checkpoint_id_; }
  IntegrationOperation operation() const { return operation_; }
  const std::vector<IntegrationSource>& sources() const { return sources_; }

  friend bool operator==(const IntegrationPlan&, const IntegrationPlan&) = default;

 private:
  IntegrationPlan(const Nonce& nonce, const history::RunId& run_id, const history::ChangeId& change_id,
                  const history::ActorId& actor_id, const id::ObjectId& destination_main_event_id,
                  const id::ObjectId& destination_checkpoint_id, IntegrationOperation operation,
                  std::vector<IntegrationSource> sources)
      : nonce_(nonce),
        run_id_(run_id),
        change_id_(change_id),
        actor_id_(actor_id),
        destination_main_event_id_(destination_main_event_id),
        destination_checkpoint_id_(destination_checkpoint_id),
        operation_(operation),
        sources_(std::move(sources)) {}

  std::uint16_t algorithm_version_ = 1;
  Nonce nonce_;
  history::RunId run_id_;
  history::ChangeId change_id_;
  history::ActorId actor_id_;
  id::ObjectId destination_main_event_id_;
  id::ObjectId destination_checkpoint_id_;
  IntegrationOperation operation_;
  std::vector<IntegrationSource> sources_;
};

}  // namespace quorl::integration
