// `object get` to a file: the recovery decisions behind
// get_object_to_path_idempotent (local_commands.hpp).
//
// One key moves through: no receipt, pending, stage published, output
// published, receipt completed, stage removed. A call decides from what it
// finds (receipt, stage, staged payload, output name):
//   pending, no stage, no output      builds the stage and carries on
//   pending, no stage, output         DestinationExists (unless completed meanwhile,
//                                     or a stage of the receipt appeared: a
//                                     concurrent call published the output)
//   pending, staged, no output        publishes, verifies, completes, cleans
//   pending, staged, output           SourceChanged: something took the name
//   pending, published, output        verifies the output, completes, cleans
//   pending, published, no output     OperationRecoveryRequired: it vanished
//   completed                         cleans what is left, returns the record
// Every decision is re-validated by a fresh prepare under the stage lock,
// and every step that touches the output re-checks the parent directory.
// Every call that reaches the receipt first reclaims the prepare directories
// that killed calls left beside the output.
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "local_commands/local_commands.hpp"
#include "local_commands/output_records.hpp"
#include "local_operation/record.hpp"
#include "repository/repository.hpp"

namespace quorl::local_commands {

// How publish_object_output ended: the completed receipt, and whether this
// call completed it (else another call did, found by a fresh prepare).
struct OutputPublication {
  local_operation::LocalOperationCompleted completed;
  bool by_this_call = false;
};

Result<OutputPublication> publish_object_output(const repository::Repository& repository, const ResolvedOutput& output,
                                                const ObjectGetRequest& request,
                                                const local_operation::LocalOperationPending& pending,
                                                std::string_view payload);

// Decodes a completed receipt against the request; a result that does not
// decode or does not match is InvalidRepository at its "local-operation/..."
// path.
Result<ObjectGetOutcome> object_get_output_outcome(const local_operation::LocalOperationCompleted& completed,
                                                   const ObjectGetRequest& request, bool replayed);

}  // namespace quorl::local_commands
