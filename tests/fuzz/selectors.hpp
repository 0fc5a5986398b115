// The first input byte of the fuzz targets that hold a table of decoders:
// which decoder reads the rest. Shared by the targets and the seed
// generator. Values are stored in committed seeds: append, never renumber.
#pragma once

#include <cstdint>

namespace quorl::fuzz {

enum class LocalStateDecoder : std::uint8_t {
  format_marker = 0,
  local_operation_record = 1,
  root_capture_request = 2,
  root_capture_result = 3,
  materialize_request = 4,
  materialize_result = 5,
  output_journal = 6,
  object_get_result = 7,
  repository_init_result = 8,
  repository_migration_record = 9,
  object_put_result = 10,
  index_rebuild_result = 11,
};

enum class CliArgumentDecoder : std::uint8_t {
  context_entry = 0,
  conflict_resolution = 1,
  intent_path_scope = 2,
  capture_scope = 3,
  object_id = 4,
  local_operation_id = 5,
  workspace_id = 6,
  conflict_fingerprint = 7,
  // The words of a command line, each ended by one zero byte.
  command_line = 8,
  // --resolution texts, each ended by one zero byte, judged against the
  // Conflict Set of conflict_set_fixture.hpp.
  conflict_resolution_declarations = 9,
  // The intent filters of `run context`, each ended by one zero byte and
  // opened by the byte of its option: 't' --target, 's' --path-scope, 'g'
  // --tag, 'o' --operation.
  run_context_filters = 10,
};

enum class IndexColumnDecoder : std::uint8_t {
  run_id = 0,
  actor_id = 1,
  change_id = 2,
  lease_id = 3,
  evidence_id = 4,
  intent_reservation_id = 5,
  // One byte, the kind code the column holds, then the text.
  object_id = 6,
  timestamp = 7,
  optional_timestamp = 8,
  run_mode = 9,
  run_status = 10,
  change_status = 11,
  event_type = 12,
  index_bool = 13,
};

enum class WorkingCopyDecoder : std::uint8_t {
  record = 0,
  receipt = 1,
  journal = 2,
  // The text form, as a caller gives it.
  operation_id = 3,
};

enum class WorkspaceDecoder : std::uint8_t {
  record = 0,
  // The text forms, as a caller gives them.
  workspace_id = 1,
  recovery_operation_id = 2,
  observation_fingerprint = 3,
  // A creation's receipt payload, read as its request and as its result.
  create_request = 4,
  create_result = 5,
};

enum class WorkspaceRemovalDecoder : std::uint8_t {
  request = 0,
  // The 37 bytes of the request the result answers, then the result.
  result = 1,
  marker = 2,
  // A name found in `tmp`: the operation a removal name carries.
  name = 3,
};

// The texts of a text merge follow, each ended by one zero byte.
enum class TextMergeVersion : std::uint8_t {
  // Base, destination, source.
  v1 = 0,
  // Base, then one or more sides.
  v2 = 1,
};

}  // namespace quorl::fuzz
