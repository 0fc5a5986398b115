// The constructors of error::Error whose fields include Conflict fingerprints
// (declared in error.hpp). A fingerprint shows its text everywhere.
#include "error/error.hpp"
#include "id/error_field.hpp"
#include "integration/ids.hpp"

namespace quorl::error {
namespace {

Rendered value_of(const integration::ConflictFingerprint& fingerprint) {
  return {fingerprint.to_string()};
}

}  // namespace

Error Error::conflict_already_resolved(const integration::ConflictSetId& conflict_set_id, const integration::ConflictFingerprint& fingerprint, const integration::ConflictResolutionId& resolution_id) {
  return Error(Variant::ConflictAlreadyResolved, {id::error_field(conflict_set_id.id()), value_of(fingerprint), id::error_field(resolution_id.id())});
}

Error Error::conflict_fingerprint_mismatch(const integration::ConflictFingerprint& expected, const integration::ConflictFingerprint& actual) {
  return Error(Variant::ConflictFingerprintMismatch, {value_of(expected), value_of(actual)});
}

}  // namespace quorl::error
