#include "render/checkpoint_text.hpp"

#include "base/text_format.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {

std::string display_checkpoint_inspection(const checkpoint::CheckpointInspection& inspection) {
  const checkpoint::MaterializeStats& stats = inspection.stats;
  return quorl::format("Checkpoint {}\nroot tree: {}\nparents: {}\nfiles: {}  directories: {}  symlinks: {}  bytes: {}",
                       inspection.checkpoint_id, inspection.root_tree_id,
                       inspection.parents.size(), stats.regular_files, stats.directories, stats.symlinks,
                       stats.file_bytes);
}

std::string display_materialization(const id::ObjectId& checkpoint_id, std::string_view destination) {
  return quorl::format("Materialized {} at {}", checkpoint_id, display_repository_path(destination));
}

}  // namespace quorl::cli
