/*
 * Reads one stored object and returns it as a Capture Policy, turning a missing object or another
 * kind into an error that fits the request.
 */
#include "capture_policy/stored/lookup.hpp"

#include "error/error.hpp"

namespace quorl::capture_policy {

Result<CapturePolicy> inspect_capture_policy(const store::ObjectStore& objects, const id::ObjectId& id) {
  auto object = objects.read(id);
  if (!object) {
    if (object.error().variant() == error::Variant::ObjectNotFound)
      return fail(error::Error::capture_policy_not_found(id));
    return fail(std::move(object).error());
  }
  // The pointer refers into the local `object`, so the policy is returned by value.
  if (const auto* policy = object->get<CapturePolicy>()) return *policy;
  return fail(error::Error::object_type_mismatch(id, id::ObjectKind::CapturePolicy, object->kind()));
}

}  // namespace quorl::capture_policy
