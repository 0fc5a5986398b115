// The selector document of `query select`: its reader and the conversion of
// its select part into the normalised selector, which any caller fills.
//
// Input: the selector text itself.
//
// Properties: every refusal's message renders, with one of the two codes a
// selector can fail with, and a text over 65,536 bytes is always refused; an
// accepted selector keeps its invariants (version 1 or 2, every list sorted
// without repeats and at most 64 long, relations unique in name order); its
// digest is 64 lower-case hex digits; written back as a selector document
// (built from its compact form) it reads again to the same selector with the
// same digest.
#include <algorithm>
#include <string>
#include <utility>

#include "agent_query/selector.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer_ordered.hpp"
#include "error/error.hpp"
#include "fuzz/target.hpp"
#include "selector/document.hpp"

namespace {
namespace selector_document_target {

using namespace quorl;

constexpr std::string_view kTarget = "selector_document";

template <class T>
bool normalised(const std::vector<T>& values) {
  return values.size() <= 64 && std::adjacent_find(values.begin(), values.end(), [](const T& a, const T& b) {
                                  return !(a < b);
                                }) == values.end();
}

// Token lists are ordered by their texts, not by their values.
template <class T>
bool normalised_tokens(const std::vector<T>& values) {
  std::vector<std::string_view> texts;
  for (const T& value : values) texts.push_back(as_str(value));
  return normalised(texts);
}

bool invariants(const agent_query::AgentSelectorV1& s) {
  using namespace agent_query;
  if (s.version != 1 && s.version != 2) return false;
  if (!normalised_tokens(s.relations)) return false;
  return std::visit(
      [](const auto& f) {
        using F = std::remove_cvref_t<decltype(f)>;
        if constexpr (std::is_same_v<F, ChangeSelectorV1>)
          return normalised(f.change_ids) && normalised(f.creator_actor_ids) && normalised_tokens(f.statuses);
        else if constexpr (std::is_same_v<F, RunSelectorV1>)
          return normalised(f.run_ids) && normalised(f.change_ids) && normalised(f.actor_ids) &&
                 normalised_tokens(f.statuses) && normalised_tokens(f.candidate_statuses) &&
                 normalised(f.exact_evidence_types) && normalised(f.exact_evidence_results);
        else if constexpr (std::is_same_v<F, CheckpointSelectorV1>)
          return normalised(f.checkpoint_ids) && normalised(f.run_ids);
        else if constexpr (std::is_same_v<F, EventSelectorV1>)
          return normalised(f.event_ids) && normalised(f.actor_ids) && normalised(f.change_ids) &&
                 normalised(f.run_ids);
        else if constexpr (std::is_same_v<F, CandidateSelectorV1>)
          return normalised(f.run_ids) && normalised(f.change_ids) && normalised(f.actor_ids) &&
                 normalised_tokens(f.statuses) && normalised(f.exact_evidence_types) &&
                 normalised(f.exact_evidence_results);
        else if constexpr (std::is_same_v<F, EvidenceSelectorV1>)
          return normalised(f.evidence_ids) && normalised(f.producer_actor_ids) && normalised(f.change_ids) &&
                 normalised(f.run_ids) && normalised(f.checkpoint_ids) && normalised(f.evidence_types) &&
                 normalised(f.results);
        else if constexpr (std::is_same_v<F, DecisionSelectorV1>)
          return normalised(f.acceptance_event_ids) && normalised(f.change_ids) && normalised(f.candidate_run_ids) &&
                 normalised(f.decision_actor_ids);
        else if constexpr (std::is_same_v<F, PathSelectorV1>)
          return normalised_tokens(f.states);
        else
          return true;
      },
      s.entity);
}

// The select member of a document, rebuilt from a filter of the compact
// form: empty lists left out (as null), paths without their display, views
// in the document's spelling, the canonical name restored.
json::Value select_member(std::string_view entity, const json::Value& filter) {
  static constexpr std::pair<std::string_view, std::string_view> kKinds[] = {
      {"changes", "change"},   {"runs", "run"},           {"checkpoints", "checkpoint"},
      {"events", "event"},     {"candidates", "candidate"}, {"evidence", "evidence"},
      {"decisions", "decision"}, {"paths", "path"},       {"canonical", "canonical"}};
  std::string_view kind;
  for (const auto& [name, select] : kKinds)
    if (name == entity) kind = select;
  json::Value::Object members{{"kind", json::Value::make_string(std::string(kind))}};
  for (const json::Member& member : filter.as_object()) {
    const json::Value& value = member.value;
    if (value.type() == json::Type::array && value.as_array().empty()) continue;
    if (const json::Value* bytes = value.find("bytes_base64")) {
      members.push_back({member.key, json::Value::make_object({{"bytes_base64", *bytes}})});
    } else if (member.key == "view") {
      const std::string& view = value.find("kind")->as_string();
      json::Value::Object written;
      if (view == "at_checkpoint")
        written = {{"kind", json::Value::make_string("at")}, {"checkpoint_id", *value.find("id")}};
      else if (view == "run")
        written = {{"kind", json::Value::make_string("run")}, {"run_id", *value.find("id")}};
      else
        written = {{"kind", json::Value::make_string(view)}};
      members.push_back({member.key, json::Value::make_object(std::move(written))});
    } else {
      members.push_back(member);
    }
  }
  if (kind == "canonical") members.push_back({"name", json::Value::make_string("main")});
  return json::Value::make_object(std::move(members));
}

}  // namespace selector_document_target
}  // namespace

QUORL_FUZZ_TARGET(selector_document) {
  using namespace selector_document_target;
  const std::string_view text = fuzz::as_text(data, size);
  const auto parsed = selector::parse_selector(text);
  if (!parsed) {
    (void)parsed.error().message();
    const std::string_view code = parsed.error().code();
    QUORL_FUZZ_REQUIRE(kTarget, code == "INVALID_ARGUMENT" || code == "UNSUPPORTED_QUERY_VERSION",
                       "a selector was refused with an unexpected code");
    return 0;
  }
  fuzz::accepted();
  QUORL_FUZZ_REQUIRE(kTarget, text.size() <= selector::kMaxSelectorBytes, "accepted a selector over its bound");
  const agent_query::AgentSelectorV1& selector = parsed->selector;
  QUORL_FUZZ_REQUIRE(kTarget, !parsed->pinned, "the current at-view pinned a snapshot");
  QUORL_FUZZ_REQUIRE(kTarget, invariants(selector), "an accepted selector is not normalised");
  const std::string digest = selector::selector_digest(selector);
  QUORL_FUZZ_REQUIRE(kTarget,
                     digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) {
                       return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                     }),
                     "the digest is not 64 lower-case hex digits");

  const auto compact = json::parse(agent_query::compact_json(selector));
  QUORL_FUZZ_REQUIRE(kTarget, compact.has_value(), "the compact form is not JSON");
  const json::Value& entity = *compact->find("entity");
  json::OrderedWriter document;
  document.begin_object()
      .key("language")
      .string("quorl.selector")
      .key("version")
      .unsigned_integer(selector.version)
      .key("at")
      .begin_object()
      .key("kind")
      .string("current")
      .end_object()
      .key("select")
      .value(select_member(entity.find("entity")->as_string(), *entity.find("filter")))
      .key("relations")
      .value(*compact->find("relations"))
      .end_object();
  const auto again = selector::parse_selector(document.text());
  QUORL_FUZZ_REQUIRE(kTarget, again.has_value() && again->selector == selector,
                     "the selector written back reads as another selector");
  QUORL_FUZZ_REQUIRE(kTarget, selector::selector_digest(again->selector) == digest,
                     "the selector written back digests otherwise");
  return 0;
}
