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
};

}  // namespace quorl::fuzz
