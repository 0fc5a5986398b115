#include "render/agent_query_json.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "history/json.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {

using nlohmann::json;

json query_snapshot_json(const agent_query::AgentQuerySnapshot& snapshot) {
  return json{{"causal_cut", id_texts_json(snapshot.causal_cut)},
              {"event_set_fingerprint", snapshot.event_set_fingerprint},
              {"evaluated_at", snapshot.evaluated_at}};
}

json claim_classification_json(const agent_query::ClaimClassification& c) {
  json algorithm = nullptr;
  if (c.algorithm) algorithm = json{{"name", c.algorithm->name}, {"version", c.algorithm->version}};
  return json{{"algorithm", std::move(algorithm)},
              {"authority", std::string(agent_query::as_str(c.authority))},
              {"epistemic", std::string(agent_query::as_str(c.epistemic))},
              {"supporting_event_ids", id_texts_json(c.supporting_event_ids)},
              {"supporting_object_ids", id_texts_json(c.supporting_object_ids)}};
}

json field_classifications_json(const std::vector<agent_query::FieldClassification>& fields) {
  return array_of(fields, [](const agent_query::FieldClassification& f) {
    return json{{"classification", claim_classification_json(f.classification)}, {"field", f.field}};
  });
}

}  // namespace quorl::cli
