#include <map>
#include <string>
#include <utility>

#include "history/event.hpp"
#include "ledger/index/columns.hpp"
#include "ledger/index/index_error.hpp"
#include "ledger/lists/indexed.hpp"
#include "ledger/replay/rules.hpp"

namespace quorl::ledger {

namespace h = quorl::history;

// The index keeps no table of Tags: a Tag is all its creation Event says of
// it (its name, Actor and target, the Event's ID and Timestamp), so the
// rows of those Events, found by their semantic type, give each view as the
// replay builds it. The replay refuses a name bound twice, so a proven
// index's Tags are unique by name; a row that is not such an Event, or a
// name met twice, fails, and the caller answers by the written path.
Result<std::map<std::string, TagView>> indexed_tags(const sql::Connection& index) {
  const std::string& path = index.control_path();
  sql::Statement select =
      QUORL_TRY(index.prepare("SELECT event_id, event_bytes FROM events", " WHERE event_type = ?"));
  QUORL_CHECK(select.bind(1, sql::Value::text(std::string(h::as_str(h::EventType::TagCreated)))));
  std::map<std::string, TagView> tags;
  while (QUORL_TRY(select.step())) {
    const id::ObjectId event_id =
        QUORL_TRY(parse_object_id(path, QUORL_TRY(select.text_view(0)), id::ObjectKind::Event));
    const h::Event event = QUORL_TRY(parse_event(path, event_id, QUORL_TRY(select.bytes_view(1))));
    const auto* created = semantic_payload(event).get_if<h::TagCreated>();
    if (created == nullptr) return fail(index_reason(path, "a tag_created row holds another Event"));
    const tag::TagDefinitionV1& tag = created->tag;
    const bool placed =
        tags.emplace(tag.name(), TagView{tag.name(), event_id, event.timestamp(), tag.declaring_actor_id(),
                                         tag.target_main_event_id(), tag.target_checkpoint_id()})
            .second;
    if (!placed) return fail(index_reason(path, "a Tag name is bound by two rows"));
  }
  return tags;
}

}  // namespace quorl::ledger
