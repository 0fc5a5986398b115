// The constructor of error::Error whose fields include a lease scope
// (declared in error.hpp).
#include "error/error.hpp"
#include "id/error_field.hpp"
#include "id/typed_id.hpp"
#include "lease/scope.hpp"

namespace quorl::error {
namespace {

Scope value_of(const lease::LeaseScope& scope) {
  return {std::string(lease::as_str(scope.kind)), scope.path, scope.debug()};
}

}  // namespace

Error Error::lease_conflict(const lease::LeaseId& lease_id, const history::RunId& run_id, const lease::LeaseScope& scope) {
  return Error(Variant::LeaseConflict, {id::error_field(lease_id.id()), id::error_field(run_id.id()), value_of(scope)});
}

}  // namespace quorl::error
