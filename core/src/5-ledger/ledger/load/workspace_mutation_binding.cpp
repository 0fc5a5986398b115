/*
 * Finds a recorded Event by ID and reads the Run and Workspace from its semantic payload. bound_as
 * is tried for the three mutation payloads in turn, and gives a binding only when the asked type
 * and the stored payload agree. A missing Event and a disagreement both come back as invalid
 * history.
 */
#include "base/text_format.hpp"
#include "ledger/load/workspace_retry.hpp"
#include "ledger/replay/rules.hpp"

namespace quorl::ledger {

namespace {

// The binding of `payload` when `type` is T's and the payload is a T.
template <class T>
std::optional<WorkspaceMutationBinding> bound_as(const history::EventPayload& payload, history::EventType type) {
  if (type != T::kType) return std::nullopt;
  if (const T* effect = payload.get_if<T>()) return WorkspaceMutationBinding{effect->run_id, effect->workspace_id};
  return std::nullopt;
}

}  // namespace

Result<WorkspaceMutationBinding> workspace_mutation_binding(const EventMap& events, history::EventType type,
                                                            const id::ObjectId& event_id) {
  auto found = events.find(event_id);
  if (found == events.end()) return fail(invalid_history(event_id, "replayed Workspace mutation Event is missing"));
  const history::EventPayload& payload = semantic_payload(found->second);
  // For a `type` of WorkspacePathRestored, the first two attempts stop at the tag and only the
  // third looks at the payload.
  std::optional<WorkspaceMutationBinding> binding = bound_as<history::CapturePolicySet>(payload, type);
  if (!binding) binding = bound_as<history::WorkspaceCheckpointCaptured>(payload, type);
  if (!binding) binding = bound_as<history::WorkspacePathRestored>(payload, type);
  if (!binding)
    return fail(invalid_history(
        event_id, format("replayed mutation recorded as {} does not resolve to that Event type", history::as_str(type))));
  return *binding;
}

}  // namespace quorl::ledger
