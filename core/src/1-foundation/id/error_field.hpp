// Identities as error fields (error::Rendered): the canonical text, from
// which the debug form is derived when it is shown. That is all an error keeps
// of them. The constructors of error::Error that take identities, kinds or
// typed record identifiers are defined in errors.cpp with these; the
// Workspace, Integration and lease modules define theirs the same way.
#pragma once

#include <optional>

#include "error/error.hpp"
#include "id/id.hpp"

namespace quorl::id {

// "event:v1:b3:...", debug form "ObjectId { kind: Event, digest: [...] }"
error::Rendered error_field(const ObjectId& id);
std::optional<error::Rendered> error_field(const std::optional<ObjectId>& id);
// "intent", debug form "IntentReservation"
error::Rendered error_field(ObjectKind kind);

}  // namespace quorl::id
