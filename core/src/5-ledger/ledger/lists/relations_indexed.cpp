/*
 * Serves one page of Relations from the SQL index, for an optional filter on subject, antecedent,
 * basis, kind and declaring Actor. The page limit and the history size are checked first, so a
 * refused request reads no Relation row. The filter then becomes SQL conditions, and indexed_page
 * picks the page's rows by a text key made of basis Event and source position. Each key is parsed
 * back into those two parts to read the full view, so the key expression and its parser must
 * change together.
 */
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/index/columns.hpp"
#include "ledger/index/index_error.hpp"
#include "ledger/index/meta.hpp"
#include "ledger/index/relation_rows.hpp"
#include "ledger/lists/indexed.hpp"
#include "ledger/lists/indexed_page.hpp"

namespace quorl::ledger {

namespace {

// The Relation order: (recorded Timestamp, basis Event, source position,
// ...); a basis Event records each Relation at its own position, so the
// first four columns already order the rows totally.
constexpr std::string_view kRelationOrder[] = {"recorded_seconds", "recorded_nanoseconds", "basis_event_id",
                                               "source_position"};
// The key of a row: its basis Event and source position, as "<event> <position>".
constexpr std::string_view kRelationKey = "basis_event_id || ' ' || source_position";

std::vector<RowCondition> relation_conditions(const RelationFilter& filter) {
  std::vector<RowCondition> conditions;
  // An endpoint takes two conditions, its kind and its ID, and a row must meet both. Every
  // condition carries the one value for its own placeholder, so conditions can be added or
  // reordered without renumbering.
  if (filter.subject) {
    conditions.push_back({"subject_kind = ?", std::string(endpoint_kind(*filter.subject))});
    conditions.push_back({"subject_id = ?", filter.subject->id().to_string()});
  }
  if (filter.antecedent) {
    conditions.push_back({"antecedent_kind = ?", std::string(endpoint_kind(*filter.antecedent))});
    conditions.push_back({"antecedent_id = ?", filter.antecedent->id().to_string()});
  }
  // This is the basis column, compared with the enum's text; it is separate from basis_event_id,
  // which orders and keys the rows.
  if (filter.basis) conditions.push_back({"basis = ?", std::string(as_str(*filter.basis))});
  if (filter.kind) conditions.push_back({"relation_kind = ?", std::string(relation::as_str(*filter.kind))});
  if (filter.declaring_actor_id)
    conditions.push_back({"declaring_actor_id = ?", filter.declaring_actor_id->to_string()});
  return conditions;
}

Result<RelationView> relation_of_key(const sql::Connection& index, std::string_view key) {
  const std::string& path = index.control_path();
  // For a key "<event> 3" the part before the last space is the Event ID and "3" is the position.
  const std::size_t space = key.rfind(' ');
  if (space == std::string_view::npos) return fail(index_reason(path, "Relation page key is not canonical"));
  const id::ObjectId basis = QUORL_TRY(parse_object_id(path, key.substr(0, space), id::ObjectKind::Event));
  const std::string_view digits = key.substr(space + 1);
  std::uint32_t position = 0;
  const auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), position);
  // Both tests are needed. Empty digits leave end at the end of the text and only failure reports
  // them, as it does for a position too large for 32 bits; "3x" parses as 3 without failure and
  // only end, stopping at the x, reveals the rest.
  if (failure != std::errc() || end != digits.data() + digits.size())
    return fail(index_reason(path, "Relation page key is not canonical"));
  std::optional<RelationView> view = QUORL_TRY(read_relation_view_at(index, basis, position));
  if (!view) return fail(index_reason(path, format("Relation of Event {} disappeared during its page read", basis)));
  return std::move(*view);
}

}  // namespace

Result<RelationPage> indexed_relations_page(const sql::Connection& index, const RelationFilter& filter,
                                            const pagination::ListPageRequest& request) {
  QUORL_CHECK(pagination::check_limit(request));
  // The strict page loads a bounded history; the same bound refuses the same
  // histories here, before any row is read.
  const std::string count_text = QUORL_TRY(read_meta(index, "event_count"));
  std::uint64_t events = 0;
  const auto [end, failure] = std::from_chars(count_text.data(), count_text.data() + count_text.size(), events);
  if (failure != std::errc() || end != count_text.data() + count_text.size())
    return fail(index_reason(index.control_path(), "index event count is not canonical"));
  // A history of exactly kRelationQueryEvents Events passes. Any larger one is refused, and the
  // error carries the limit plus one, not the real count.
  if (events > kRelationQueryEvents)
    return fail(
        error::Error::query_limit_exceeded(kRelationQueryBudget, kRelationQueryEvents + 1, kRelationQueryEvents));
  // The request is const, so a copy is changed: the page is asked for its count whether or not the
  // caller wanted one.
  pagination::ListPageRequest counted = request;
  counted.count = true;
  RelationPage out;
  out.page = QUORL_TRY(indexed_page<RelationView>(
      index, KeyedRowOrder{.table = "relations", .key = kRelationKey, .columns = kRelationOrder},
      relation_conditions(filter), counted, [&](std::string_view key) { return relation_of_key(index, key); }));
  out.history_events_loaded = events;
  return out;
}

}  // namespace quorl::ledger
