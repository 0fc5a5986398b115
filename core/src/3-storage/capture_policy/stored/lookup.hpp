// Reading one Capture Policy by its identifier, with the errors a caller who
// asked for a Capture Policy expects.
#pragma once

#include "base/result.hpp"
#include "capture_policy/capture_policy.hpp"
#include "id/id.hpp"
#include "store/store.hpp"

namespace quorl::capture_policy {

// The Capture Policy stored under `id` in the repository's object store.
// A missing object is CapturePolicyNotFound, an object of another kind
// ObjectTypeMismatch; every other failure of the read (corruption, an
// unsupported format, a format that predates Capture Policies, I/O) is the
// store's own error.
Result<CapturePolicy> inspect_capture_policy(const store::ObjectStore& objects, const id::ObjectId& id);

}  // namespace quorl::capture_policy
