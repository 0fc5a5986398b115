/*
 * Turns a finished regression search projection into one JSON document and one summary line. Both
 * entry points read only the projection they are given, so the counts, limits and digest come out
 * as stored and nothing is recomputed here. The small helpers above the main function fix the
 * shape of a revision, an observation and an absent value, and the document is assembled from them
 * in a single expression.
 */
#include "render/regression_json.hpp"

#include <nlohmann/json.hpp>

#include "base/text_format.hpp"
#include "origin/budget.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {

using nlohmann::json;

namespace {

// The good and bad ends, the boundary and the counterexample all go through this helper, so a key
// added here appears in six places of the document.
json revision_json(const regression::RegressionRevision& r) {
  return json{{"acceptance_event_id", r.acceptance_event_id.to_string()},
              {"checkpoint_id", r.checkpoint_id.to_string()}};
}

// Both arms of the evidence conditional are wrapped in json because a string and nullptr have no
// common type.
json observation_json(const regression::NormalizedRegressionObservation& o) {
  return json{{"acceptance_event_id", o.acceptance_event_id.to_string()},
              {"checkpoint_id", o.checkpoint_id.to_string()},
              {"outcome", regression::as_str(o.outcome)},
              {"evidence_id", o.evidence_id ? json(o.evidence_id->to_string()) : json(nullptr)},
              {"authority", regression::as_str(o.authority)}};
}

// Calls `render` only when a value is present, so renderers may take a plain reference. `render`
// should return json, which gives both arms of the conditional the same type; that is why the
// reason lambda wraps its name in json(...).
template <class T, class Render>
json optional_rendered(const std::optional<T>& value, Render render) {
  return value ? render(*value) : json(nullptr);
}

}  // namespace

// The top-level authority is a constant, while each observation carries its own. "reason", "next",
// "boundary" and "counterexample" are rendered independently of each other and of the state: a
// projection holding only a boundary prints that object and null for the other three.
json regression_search_json(const regression::RegressionSearchProjection& p) {
  const regression::RegressionSearchCounts& c = p.counts;
  const regression::RegressionSearchLimits& l = p.limits;
  return json{
      {"document_kind", kRegressionSearchDocumentKind},
      {"version", 1},
      {"projection_version", p.projection_version},
      {"authority", origin::kDerivedAuthority},
      {"algorithm", p.algorithm},
      {"state", regression::as_str(p.state)},
      {"reason", optional_rendered(p.reason, [](regression::RegressionIndeterminateReason r) { return json(regression::as_str(r)); })},
      {"good", revision_json(p.good)},
      {"bad", revision_json(p.bad)},
      {"next", optional_rendered(p.next,
                             [](const regression::RegressionNextRevision& n) {
                               // Not built with revision_json, because this record adds
                               // "materialization_required" to the two identities.
                               return json{{"acceptance_event_id", n.acceptance_event_id.to_string()},
                                           {"checkpoint_id", n.checkpoint_id.to_string()},
                                           {"materialization_required", n.materialization_required}};
                             })},
      {"boundary", optional_rendered(p.boundary,
                                 [](const regression::RegressionBoundary& b) {
                                   return json{{"last_passing", revision_json(b.last_passing)},
                                               {"first_failing", revision_json(b.first_failing)}};
                                 })},
      {"counterexample", optional_rendered(p.counterexample,
                                       [](const regression::RegressionCounterexample& x) {
                                         return json{{"earlier_failing", revision_json(x.earlier_failing)},
                                                     {"later_passing", revision_json(x.later_passing)}};
                                       })},
      {"observations", array_of(p.observations, observation_json)},
      {"counts",
       json{{"history_events_loaded", c.history_events_loaded},
            {"revisions", c.revisions},
            {"provided_observations", c.provided_observations},
            {"remaining_untested", c.remaining_untested},
            {"skipped_or_inconclusive", c.skipped_or_inconclusive},
            {"equivalent_checkpoint_revisions", c.equivalent_checkpoint_revisions}}},
      {"limits",
       json{{"maximum_history_events", l.maximum_history_events},
            {"maximum_acceptances", l.maximum_acceptances},
            {"maximum_observations", l.maximum_observations}}},
      {"state_digest", p.state_digest},
      {"executes_tests", p.executes_tests},
      {"writes_performed", p.writes_performed},
  };
}

// Uses display_name, where the JSON document uses as_str for the same state; the digest is the
// same stored text in both.
std::string display_regression_search(const regression::RegressionSearchProjection& p) {
  return format("{}: {}", regression::display_name(p.state), p.state_digest);
}

}  // namespace quorl::cli
