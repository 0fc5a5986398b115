// The report of the bounded graph replay with which a query or a run
// context loaded and checked the history below its requested causal cut.
//
// The block is one closed object, the same JSON wherever it is embedded: a
// root property "history_validation" of the query result (version 2,
// optional there) and of the run context (version 3, required). Its four
// maxima are constants, the replay limits the capabilities document
// publishes, so a report of any other limit does not validate.
#pragma once

#include "schemas/blocks.hpp"

namespace quorl::schemas {

// The closed "history_validation" object; the embedding schema decides
// whether its root requires it.
Json history_validation_schema();

}  // namespace quorl::schemas
