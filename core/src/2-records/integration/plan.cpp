/*
 * Builds, encodes and decodes Integration Plans and their sources, and supplies the source sorting
 * and parent derivation that Conflict Sets reuse. Each plan, decoded ones included, is built
 * through make(), which checks kinds and counts and sorts the sources, so the order in which a
 * caller lists them affects neither the bytes nor the id. Decoding then sets the stored version
 * and accepts the payload only if encoding the plan again gives the same bytes.
 */
#include "integration/plan.hpp"

#include <algorithm>

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "integration/ids.hpp"

namespace quorl::integration {
namespace {

constexpr std::string_view kPlanRecord = "Integration Plan";
// The sum of 2 for the version, 16 for the nonce, 5 * 32 for the digests, 1 for the operation and
// 4 for the source count. It must follow any change to the fields in encode_canonical().
constexpr std::size_t kPlanFixedBytes = 183;
// Four digests of 32 bytes each, as IntegrationSource::encode_to() writes them.
constexpr std::size_t kSourceBytes = 128;

bool by_candidate_digest(const IntegrationSource& a, const IntegrationSource& b) {
  return a.candidate_run_id().digest() < b.candidate_run_id().digest();
}

}  // namespace

std::string_view as_str(IntegrationOperation op) {
  switch (op) {
    case IntegrationOperation::Integrate:
      return "integrate";
    case IntegrationOperation::Transplant:
      return "transplant";
    // Leaves the switch for the final return, so the function returns a value on every path.
    case IntegrationOperation::Revert:
      break;
  }
  return "revert";
}

Result<IntegrationOperation> operation_from_code(std::uint8_t c, std::string_view record) {
  // A range test is enough only while the operation codes have no gaps. An operation added after
  // Revert also needs the upper bound moved, or its code is refused here.
  if (c < code(IntegrationOperation::Integrate) || c > code(IntegrationOperation::Revert))
    return fail(invalid_encoding(record, format("unknown integration operation code {}", c)));
  return static_cast<IntegrationOperation>(c);
}

Result<IntegrationSource> IntegrationSource::make(const history::RunId& candidate_run_id,
                                                  const id::ObjectId& completion_event_id,
                                                  const id::ObjectId& base_checkpoint_id,
                                                  const id::ObjectId& result_checkpoint_id) {
  // The kinds are checked here because encode_to() drops them, and derive_parent_checkpoint_ids()
  // later relies on the result being a Checkpoint.
  QUORL_CHECK(require_kind("source completion Event", completion_event_id, id::ObjectKind::Event));
  QUORL_CHECK(require_kind("source base Checkpoint", base_checkpoint_id, id::ObjectKind::Checkpoint));
  QUORL_CHECK(require_kind("source result Checkpoint", result_checkpoint_id, id::ObjectKind::Checkpoint));
  return IntegrationSource(candidate_run_id, completion_event_id, base_checkpoint_id,
                           result_checkpoint_id);
}

Result<IntegrationSource> IntegrationSource::decode_from(IntegrationReader& reader) {
  // The reads must follow the order in encode_to(). All four fields are plain 32-byte digests, so
  // a swapped pair would still decode, but into the wrong fields.
  const auto run = QUORL_TRY(reader.read_digest("source Candidate Run digest"));
  const auto completion = QUORL_TRY(reader.read_digest("source completion Event digest"));
  const auto base = QUORL_TRY(reader.read_digest("source base Checkpoint digest"));
  const auto result = QUORL_TRY(reader.read_digest("source result Checkpoint digest"));
  auto source = make(history::RunId::from_digest(run), {id::ObjectKind::Event, completion},
                     {id::ObjectKind::Checkpoint, base}, {id::ObjectKind::Checkpoint, result});
  if (!source) return fail(reader.wrap(source.error()));
  return source;
}

void IntegrationSource::encode_to(canonical::Writer& out) const {
  out.raw(candidate_run_id_.digest())
      .raw(completion_event_id_.digest)
      .raw(base_checkpoint_id_.digest)
      .raw(result_checkpoint_id_.digest);
}

// Sorts the caller's vector in place, and it stays sorted even when a duplicate is reported. The
// message is a parameter because Plans and Conflict Sets word this failure differently.
Result<void> sort_sources(std::vector<IntegrationSource>& sources, std::string_view duplicate_message) {
  std::stable_sort(sources.begin(), sources.end(), by_candidate_digest);
  const auto repeat = std::adjacent_find(
      sources.begin(), sources.end(), [](const IntegrationSource& a, const IntegrationSource& b) {
        // The Run alone decides. Two sources with one Run are duplicates even if their results
        // differ, while two Runs with the same result Checkpoint are both kept.
        return a.candidate_run_id() == b.candidate_run_id();
      });
  if (repeat != sources.end()) return fail(error::Error::invalid_argument(std::string(duplicate_message)));
  return ok();
}

// Gives the result Checkpoints and the destination in ascending digest order without repeats. For
// results 09 and 05 and destination 05 it collects 09, 05, 05, sorts them to 05, 05, 09 and
// returns 05, 09. The list has at least one entry, the destination, and at most one more than
// there are sources.
std::vector<id::ObjectId> derive_parent_checkpoint_ids(const id::ObjectId& destination_checkpoint_id,
                                                       std::span<const IntegrationSource> sources) {
  std::vector<id::ObjectId> parents;
  parents.reserve(sources.size() + 1);
  for (const IntegrationSource& s : sources) parents.push_back(s.result_checkpoint_id());
  parents.push_back(destination_checkpoint_id);
  std::stable_sort(parents.begin(), parents.end(),
                   [](const id::ObjectId& a, const id::ObjectId& b) { return a.digest < b.digest; });
  // unique() drops only neighbouring repeats, so it depends on the sort just above.
  parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
  return parents;
}

Result<IntegrationPlan> IntegrationPlan::make(const Nonce& nonce, const history::RunId& run_id,
                                              const history::ChangeId& change_id,
                                              const history::ActorId& actor_id,
                                              const id::ObjectId& destination_main_event_id,
                                              const id::ObjectId& destination_checkpoint_id,
                                              IntegrationOperation operation,
                                              std::vector<IntegrationSource> sources) {
  QUORL_CHECK(require_kind("destination main Event", destination_main_event_id, id::ObjectKind::Event));
  QUORL_CHECK(require_kind("destination Checkpoint", destination_checkpoint_id, id::ObjectKind::Checkpoint));
  if (sources.empty() || sources.size() > kMaxIntegrationSources) {
    return fail(error::Error::invalid_argument(
        format("Integration Plan requires 1 through {} sources", kMaxIntegrationSources)));
  }
  // Runs after the general bounds, so an empty list gets the 1 through {} message whatever the
  // operation. Two sources pass for Integrate but fail for Transplant and Revert.
  if (operation != IntegrationOperation::Integrate && sources.size() != 1) {
    return fail(
        error::Error::invalid_argument(format("{} requires exactly one source", as_str(operation))));
  }
  QUORL_CHECK(sort_sources(sources, "Integration Plan contains a duplicate source Candidate"));
  return IntegrationPlan(nonce, run_id, change_id, actor_id, destination_main_event_id,
                         destination_checkpoint_id, operation, std::move(sources));
}

// Applies the same checks as make() and changes only the version. That version is encoded, so the
// same arguments may give a plan with a different id from the one make() returns.
Result<IntegrationPlan> IntegrationPlan::make_v2(const Nonce& nonce, const history::RunId& run_id,
                                                 const history::ChangeId& change_id,
                                                 const history::ActorId& actor_id,
                                                 const id::ObjectId& destination_main_event_id,
                                                 const id::ObjectId& destination_checkpoint_id,
                                                 IntegrationOperation operation,
                                                 std::vector<IntegrationSource> sources) {
  IntegrationPlan plan = QUORL_TRY(make(nonce, run_id, change_id, actor_id, destination_main_event_id,
                                        destination_checkpoint_id, operation, std::move(sources)));
  plan.algorithm_version_ = 2;
  return plan;
}

std::string IntegrationPlan::encode_canonical() const {
  canonical::Writer w;
  // Reserves the exact final size: 183 + 128 = 311 bytes for one source, 439 for two.
  w.reserve(kPlanFixedBytes + kSourceBytes * sources_.size());
  // This order is the format, and decode_canonical() reads the fields back in the same sequence.
  // The count has to precede the sources, since nothing else marks where they end.
  w.u16(algorithm_version_)
      .raw(nonce_)
      .raw(run_id_.digest())
      .raw(change_id_.digest())
      .raw(actor_id_.digest())
      .raw(destination_main_event_id_.digest)
      .raw(destination_checkpoint_id_.digest)
      .u8(code(operation_))
      .u32(static_cast<std::uint32_t>(sources_.size()));
  for (const IntegrationSource& s : sources_) s.encode_to(w);
  return std::move(w).take();
}

// Covers every encoded field, so two plans that differ only in their nonce have different ids.
IntegrationPlanId IntegrationPlan::id() const { return IntegrationPlanId::for_payload(encode_canonical()); }

Result<IntegrationPlan> IntegrationPlan::decode_canonical(std::string_view bytes) {
  IntegrationReader reader(bytes, kPlanRecord);
  const std::uint16_t version = QUORL_TRY(reader.read_algorithm_version());
  const Nonce nonce = QUORL_TRY(reader.read_array<16>("Integration Plan nonce"));
  const auto run = QUORL_TRY(reader.read_digest("Integration Run digest"));
  const auto change = QUORL_TRY(reader.read_digest("Integration Change digest"));
  const auto actor = QUORL_TRY(reader.read_digest("Integration Actor digest"));
  const auto main_event = QUORL_TRY(reader.read_digest("destination main Event digest"));
  const auto destination = QUORL_TRY(reader.read_digest("destination Checkpoint digest"));
  const std::uint8_t op_code = QUORL_TRY(reader.read_u8("integration operation"));
  // The failure already names the record and is an encoding error, so it is passed on without
  // wrap().
  const IntegrationOperation operation = QUORL_TRY(operation_from_code(op_code, kPlanRecord));
  // Limits the count before the reserve and the loop rely on it.
  const std::uint32_t count =
      QUORL_TRY(reader.read_nonempty_count("Integration source", kMaxIntegrationSources));
  std::vector<IntegrationSource> sources;
  sources.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i)
    sources.push_back(QUORL_TRY(IntegrationSource::decode_from(reader)));
  QUORL_CHECK(reader.finish());

  // Used for every version, since the checks do not depend on it. Two sources with the same Run
  // are refused here, before the bytes are compared.
  auto plan = make(nonce, history::RunId::from_digest(run), history::ChangeId::from_digest(change),
                   history::ActorId::from_digest(actor), {id::ObjectKind::Event, main_event},
                   {id::ObjectKind::Checkpoint, destination}, operation, std::move(sources));
  if (!plan) return fail(reader.wrap(plan.error()));
  // Must come before the comparison below, because the version is the first field encoded and a
  // different one would make a well-formed payload look wrong.
  plan->algorithm_version_ = version;
  // make() sorts the sources, so a payload listing them out of order differs here.
  if (plan->encode_canonical() != bytes)
    return fail(invalid_encoding(kPlanRecord, "payload is not in canonical order"));
  return plan;
}

}  // namespace quorl::integration
