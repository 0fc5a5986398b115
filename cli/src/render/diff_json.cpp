#include "render/diff_json.hpp"

#include <nlohmann/json.hpp>

#include "render/json_helpers.hpp"

namespace quorl::cli {
namespace {

using nlohmann::json;

json optional_state_json(const std::optional<diff::EntryState>& state) {
  return state ? entry_state_json(*state) : json(nullptr);
}

}  // namespace

json entry_state_json(const diff::EntryState& state) {
  return json{
      {"executable", state.executable},
      {"kind", state.kind},
      {"object_id", state.object_id.to_string()},
  };
}

json diff_change_json(const diff::DiffEntry& entry) {
  return json{
      {"after", optional_state_json(entry.after)},
      {"before", optional_state_json(entry.before)},
      {"change", diff::as_str(entry.change)},
  };
}

json diff_entry_json(const diff::DiffEntry& entry) {
  json out = diff_change_json(entry);
  out["path"] = path_json(entry.path);
  return out;
}

json path_list_json(std::span<const std::string> paths) {
  json out = json::array();
  for (const std::string& path : paths) out.push_back(path_json(path));
  return out;
}

}  // namespace quorl::cli
