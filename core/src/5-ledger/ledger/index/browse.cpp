/*
 * Serves pages of Events, Runs, Changes, Evidence and selections out of the derived index,
 * trusting no row until it is proved from the repository's own records. A browse function turns
 * its filters into SQL conditions, names one navigation index and passes a lambda to
 * with_bounded_derived_index. That frame checks the request and the format, takes the lock, opens
 * the index and proves its head before it runs the lambda. The lambda calls derived_page_query,
 * which selects the keys of the page and hands each to a prove function. Any failed proof fails
 * the whole page, so a caller gets proved items or an error, not a partial page.
 */
#include "ledger/index/browse.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "base/formats.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/index/actor_change_rows.hpp"
#include "ledger/index/columns.hpp"
#include "ledger/index/derived_witness.hpp"
#include "ledger/index/evidence_rows.hpp"
#include "ledger/index/index_error.hpp"
#include "ledger/index/meta.hpp"
#include "ledger/index/open.hpp"
#include "ledger/index/page_keys.hpp"
#include "ledger/index/run_rows.hpp"
#include "ledger/index/schema.hpp"
#include "ledger/index/schema_check.hpp"
#include "ledger/lock/history_lock.hpp"
#include "ledger/replay/loaders.hpp"
#include "ledger/replay/rules.hpp"
#include "ledger/requests/request_digests.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

namespace {

namespace h = quorl::history;
using pagination::PageRequest;

// The lowest repository format each kind of page accepts; below it the frame answers with an
// upgrade error before it takes the lock. Selections are read from the events table like Events,
// but under a floor of their own.
constexpr std::uint32_t kEventsLowestFormat = formats::kHistory;
constexpr std::uint32_t kRunsLowestFormat = formats::kHistory;
constexpr std::uint32_t kChangesLowestFormat = formats::kHistory;
constexpr std::uint32_t kEvidenceLowestFormat = formats::kEvidence;
constexpr std::uint32_t kSelectionsLowestFormat = formats::kChangeDecisions;

// The limit is checked before the count, so a request wrong in both ways reports its limit. Both
// the frame and derived_page_query call this: the first refuses before any lock is taken, the
// second keeps the query from relying on its caller.
Result<void> check_request(const PageRequest& request) {
  QUORL_CHECK(pagination::check_limit(request));
  if (request.count) return fail(error::Error::invalid_argument("derived index browse does not support exact counts"));
  return {};
}

// Exactly 64 hex digits in either letter case; an empty text, 63 digits or a "g" anywhere is
// refused.
bool is_hex_fingerprint(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// The head Event of the index, proved; its witness is discarded.
Result<void> prove_head(const repository::Repository& repo, const sql::Connection& connection,
                        std::string_view event_count) {
  // The index is verified before the head is read, so a damaged one fails here and not as a wrong
  // head.
  QUORL_CHECK(verify_derived_navigation_index(connection, "events", "events_topo_head"));
  std::optional<std::string> head;
  {
    // The inner block ends the statement before the witness is read over the same connection. When
    // step finds no row, head stays empty.
    sql::Statement statement = QUORL_TRY(connection.prepare(kHeadStatement));
    if (QUORL_TRY(statement.step())) head = QUORL_TRY(statement.text(0));
  }
  // True when the count is written with nothing but "+" and "0": "0", "+0" and "000" are empty,
  // "10" is not because of its 1. An empty text would count as zero too, so the caller must have
  // passed it through is_derived_event_count first.
  const bool empty = event_count.find_first_not_of("+0") == std::string_view::npos;
  // The two flags must be opposite. They are equal when a head exists though the count is zero, or
  // when no head exists though the count is not; either way the index contradicts itself.
  if (head.has_value() == empty) return fail(connection.reason(std::string(kDerivedHeadDisagrees)));
  // With a zero count and no head there is no Event to prove, and an empty index is valid.
  if (!head) return {};
  const id::ObjectId head_id = QUORL_TRY(parse_object_id(connection.control_path(), *head, id::ObjectKind::Event));
  QUORL_TRY(read_derived_event_witness(repo, connection, head_id));
  return {};
}

// The frame every page shares: checks, the shared lock, the opened and
// checked index, then `query` on that connection.
template <class T, class Query>
Result<DerivedPage<T>> with_bounded_derived_index(const repository::Repository& repo, const PageRequest& request,
                                                  std::uint32_t lowest_format, Query&& query) {
  // The request and the format are judged first because neither needs the lock or the index.
  QUORL_CHECK(check_request(request));
  if (repo.format < lowest_format)
    return fail(error::Error::repository_upgrade_required(repo.format, lowest_format));
  // The lock is a named local, so it is held until the query has returned its page. The connection
  // is declared after it and is therefore destroyed before the lock is released.
  const HistoryLock lock = QUORL_TRY(lock_repository_control_with(repo, false));
  sql::Connection connection = QUORL_TRY(open_index_read_only(repo.control_path, lock.directory()));
  const std::string schema_version = QUORL_TRY(read_meta(connection, "schema_version"));
  const std::string event_count = QUORL_TRY(read_meta(connection, "event_count"));
  const std::string fingerprint = QUORL_TRY(read_meta(connection, "event_set_fingerprint"));
  // A wrong schema version, a malformed count and a malformed fingerprint share one rebuild
  // reason. This has to precede prove_head, which reads the count by its characters and expects at
  // most a leading "+" followed by digits.
  if (schema_version != kIndexSchemaVersionText || !is_derived_event_count(event_count) ||
      !is_hex_fingerprint(fingerprint))
    return fail(connection.reason(std::string(kDerivedBrowseRebuildReason)));
  QUORL_CHECK(prove_head(repo, connection, event_count));
  return query(connection);
}

// Where a derived page reads its keys and how it orders them.
struct PageTable {
  // These are views, not copies, so the text behind them must outlive the page query; the callers
  // here pass string literals.
  std::string_view table;
  std::string_view key;
  std::string_view seconds;
  std::string_view nanoseconds;
};

using Condition = RowCondition;

// The derived page query: the keys of at most limit + 1 rows through
// `index`, newest first, each proved by `prove` into an item (the row past
// the page too, though only its presence is kept), then the page.
template <class T, class Prove>
Result<DerivedPage<T>> derived_page_query(const sql::Connection& connection, const PageTable& table,
                                          std::string_view index, const std::vector<Condition>& conditions,
                                          const PageRequest& request, Prove&& prove) {
  // Repeats the frame's check so that the limit is known to be in range wherever this is called
  // from.
  QUORL_CHECK(check_request(request));
  // The index is named in the key query below, so it is verified first, against the table it
  // should belong to.
  QUORL_CHECK(verify_derived_navigation_index(connection, table.table, index));
  // The key comes last and settles ties: two rows with the same seconds and nanoseconds are
  // ordered by key, so the page order does not depend on how SQLite happens to visit them.
  const std::string_view columns[] = {table.seconds, table.nanoseconds, table.key};
  KeyPage keys = QUORL_TRY(select_page_keys(
      connection, KeyedRowOrder{.table = table.table, .key = table.key, .columns = columns, .descending = true,
                                .index = index},
      conditions, request));
  DerivedPage<T> out;
  // Assigns just the base part of the page, the facts found by the key selection; the items are
  // filled in below.
  static_cast<pagination::PageFacts&>(out) = keys.facts;
  // Items keep the order of the keys, newest first, and the first key that fails its proof ends
  // the loop and the page.
  for (const std::string& key : keys.keys) out.items.push_back(QUORL_TRY(prove(key)));
  // With a limit of 20 and 21 matching rows, 20 become items and the 21st is proved here and
  // dropped. If that row is bad, this page fails already, instead of announcing a following row
  // that cannot be served.
  if (keys.following) QUORL_TRY(prove(*keys.following));
  return out;
}

// ---- Events ----

Result<EventSummaryView> prove_event_row(const repository::Repository& repo, const sql::Connection& connection,
                                         std::string_view key) {
  // The key is text from the index, so it must parse as an Event ID before it is used to look
  // anything up.
  const id::ObjectId event_id = QUORL_TRY(parse_object_id(connection.control_path(), key, id::ObjectKind::Event));
  const DerivedEventWitness witness = QUORL_TRY(read_derived_event_witness(repo, connection, event_id));
  // Unlike the Run, Change and Evidence proofs, this compares no rebuilt row itself: the item is
  // filled wholly from the witness. The payload is left out, and payload_truncated says so to the
  // reader.
  EventSummaryView item{.event_id = event_id,
                        .event_type = witness.identity.event_type,
                        .timestamp = witness.event.timestamp(),
                        .parents = {},
                        .actor_id = witness.identity.actor_id,
                        .change_id = witness.identity.change_id,
                        .run_id = witness.identity.run_id,
                        .payload = std::nullopt,
                        .payload_truncated = true};
  // Parents are counted but not listed. An Event with two parents gives a total of 2 and truncated
  // true; one without parents gives 0 and false, since nothing was left out.
  item.parents.total = witness.event.parents().size();
  item.parents.truncated = item.parents.total > 0;
  return item;
}

// ---- Runs ----

bool names_run(const h::EventPayload& semantic, const h::RunId& run, bool terminal) {
  // The flag decides which payload types may match, so a start Event cannot pass as the end of the
  // same Run, nor an end as its start. Any other payload type names no Run and gives false.
  if (!terminal) {
    if (const auto* p = semantic.get_if<h::RunStarted>()) return p->run_id == run;
    if (const auto* p = semantic.get_if<h::IntegrationRunStarted>()) return p->run_id == run;
    return false;
  }
  if (const auto* p = semantic.get_if<h::RunCompleted>()) return p->run_id == run;
  if (const auto* p = semantic.get_if<h::RunFailed>()) return p->run_id == run;
  if (const auto* p = semantic.get_if<h::RunCompletedCandidate>()) return p->run_id == run;
  return false;
}

// Rebuilds the row from its start Event, its Run record and its terminal Event if it has one, then
// requires equality with the stored row. The Event IDs come from the row, so each Event must first
// be shown to name this Run.
Result<RunSummaryView> prove_run_row(const repository::Repository& repo, const sql::Connection& connection,
                                     std::string_view key) {
  const std::string& path = connection.control_path();
  const h::RunId run_id = QUORL_TRY(parse_run_id(path, key));
  const std::string run_text = run_id.to_string();
  const std::optional<RunView> row = QUORL_TRY(read_run_view(connection, run_id));
  // The key was selected from this same index under the same lock, so a missing row means the
  // index disagrees with itself; it is an error, not an empty result.
  if (!row) return fail(index_reason(path, format("derived Run {} disappeared during its page read", run_text)));

  const DerivedEventWitness start = QUORL_TRY(read_derived_event_witness(repo, connection, row->started_event_id));
  const h::EventPayload& start_payload = semantic_payload(start.event);
  // A genuine Event can still belong to another Run, so the payload must name this one before its
  // timestamp is used.
  if (!names_run(start_payload, run_id, false))
    return fail(index_reason(path, format("derived Run {} has an unrelated start Event", run_text)));
  const h::Run run = QUORL_TRY(load_run(RecordSource(repo), run_id, row->started_event_id));
  // Applies just to a RunStarted wrapped in a committed Operation. A start without the wrapper
  // carries no request digest to compare, and an IntegrationRunStarted is passed over by the
  // second test.
  if (const auto* wrapper = start.event.payload().get_if<h::OperationCommitted>();
      wrapper != nullptr && start_payload.get_if<h::RunStarted>() != nullptr) {
    // The digest is computed afresh from the Change, actor, base and mode of the Run record, so a
    // record that differs in any of these from the request that was committed does not match.
    const digest::Digest expected =
        QUORL_TRY(run_start_request_digest(run.change(), run.actor(), run.base(), run.mode()));
    // Both sides of this comparison come from the repository and not from the index, so the
    // failure is invalid history; rebuilding the index would not cure it.
    if (wrapper->operation.actor() != run.actor() || wrapper->operation.request_digest() != expected)
      return fail(error::Error::invalid_history(row->started_event_id,
                                                "Run start Operation does not match its immutable definition witness"));
  }

  // Begins as an active Run without an end. If the row has no terminal Event these values stand,
  // so a row that claims Completed, a finish time or a result without one fails the comparison
  // below.
  RunView rebuilt{.run_id = run_id,
                  .started_event_id = row->started_event_id,
                  .started_at = start.event.timestamp(),
                  .terminal_event_id = row->terminal_event_id,
                  .finished_at = std::nullopt,
                  .change_id = run.change(),
                  .actor_id = run.actor(),
                  .base_checkpoint_id = run.base(),
                  .mode = run.mode(),
                  .status = RunStatus::Active,
                  .result_checkpoint_id = std::nullopt,
                  .reason = std::nullopt,
                  .candidate = false};
  if (row->terminal_event_id) {
    const DerivedEventWitness terminal =
        QUORL_TRY(read_derived_event_witness(repo, connection, *row->terminal_event_id));
    const h::EventPayload& payload = semantic_payload(terminal.event);
    if (!names_run(payload, run_id, true))
      return fail(index_reason(path, format("derived Run {} has an unrelated terminal Event", run_text)));
    rebuilt.finished_at = terminal.event.timestamp();
    // The status follows from the payload type, not from the row. A row saying Completed whose
    // Event is a RunFailed is rebuilt as Failed and so refused. A completed candidate has the same
    // status as a plain completion and differs by its flag.
    if (const auto* p = payload.get_if<h::RunCompleted>()) {
      rebuilt.status = RunStatus::Completed;
      rebuilt.result_checkpoint_id = p->result_checkpoint_id;
    } else if (const auto* p = payload.get_if<h::RunCompletedCandidate>()) {
      rebuilt.status = RunStatus::Completed;
      rebuilt.result_checkpoint_id = p->result_checkpoint_id;
      rebuilt.candidate = true;
    } else if (const auto* p = payload.get_if<h::RunFailed>()) {
      rebuilt.status = RunStatus::Failed;
      rebuilt.result_checkpoint_id = p->result_checkpoint_id;
      rebuilt.reason = p->reason;
    }
  }
  if (rebuilt != *row) return fail(index_reason(path, format("derived Run {} row differs from its witnesses", run_text)));
  // The row equals the rebuilt view by now, so summarising either gives the same item.
  return run_list_summary(*row);
}

// ---- Changes ----

struct Decision {
  // What a decision Event says about a Change. The member order matters, because decision_of fills
  // this by position: status, actor, accepted candidate, successor, reason.
  ChangeStatus status = ChangeStatus::Open;
  std::optional<h::ActorId> actor;
  std::optional<h::RunId> accepted_candidate;
  std::optional<h::ChangeId> successor;
  std::optional<std::string> reason;
};

// Reads the decision out of the payload, whose type fixes the status and which optional members
// are set. The payload must concern `change`; an Event about another Change, or of a type that
// decides nothing, is refused as unrelated.
Result<Decision> decision_of(const repository::Repository& repo, const std::string& path, const h::ChangeId& change,
                             const std::string& change_text, const id::ObjectId& decision_event_id,
                             const h::EventPayload& payload) {
  // Built before the type is known because four of the returns below share it.
  const std::string unrelated = format("derived Change {} decision row references an unrelated Event", change_text);
  if (const auto* p = payload.get_if<h::ChangeAccepted>()) {
    if (p->change_id != change) return fail(index_reason(path, unrelated));
    // An acceptance carries a candidate Run but no reason; a rejection carries a reason, and a
    // superseding both a successor and a reason. Members left empty here must be empty in the row
    // too.
    return Decision{ChangeStatus::Accepted, p->decision_actor_id, p->candidate_run_id, std::nullopt, std::nullopt};
  }
  if (const auto* p = payload.get_if<h::ChangeRejected>()) {
    if (p->change_id != change) return fail(index_reason(path, unrelated));
    return Decision{ChangeStatus::Rejected, p->decision_actor_id, std::nullopt, std::nullopt, p->reason};
  }
  if (const auto* p = payload.get_if<h::ChangeSuperseded>()) {
    if (p->change_id != change) return fail(index_reason(path, unrelated));
    return Decision{ChangeStatus::Superseded, p->decision_actor_id, std::nullopt, p->successor_change_id, p->reason};
  }
  // For a selection the Change is checked on the decision record, not on the payload. The record
  // must also agree with the Event's mutation in actor and request digest.
  if (const auto* p = payload.get_if<h::ChangeSelected>()) {
    const provenance::SelectionDecision decision =
        QUORL_TRY(load_selection_decision(RecordSource(repo), p->selection_decision_id, decision_event_id));
    if (decision.change() != change || decision.actor() != p->mutation.actor() ||
        decision.request_digest() != p->mutation.request_digest())
      return fail(index_reason(path, format("derived Change {} decision differs from its immutable witness", change_text)));
    // A selection ends as Accepted, just like a ChangeAccepted, with the selected Run as the
    // accepted candidate.
    return Decision{ChangeStatus::Accepted, decision.actor(), decision.selected(), std::nullopt, std::nullopt};
  }
  return fail(index_reason(path, unrelated));
}

// Rebuilds the summary from the creation Event, the Change record and the decision Event if there
// is one, then compares it with the row. The creation is proved before the decision, so its
// failure is the one reported when both are bad.
Result<ChangeSummaryView> prove_change_row(const repository::Repository& repo, const sql::Connection& connection,
                                           std::string_view key) {
  const std::string& path = connection.control_path();
  const h::ChangeId change_id = QUORL_TRY(parse_change_id(path, key));
  const std::string change_text = change_id.to_string();
  const std::optional<ChangeSummaryView> row = QUORL_TRY(read_indexed_change_summary(connection, change_id));
  if (!row) return fail(index_reason(path, format("derived Change {} disappeared during its page read", change_text)));

  const DerivedEventWitness created = QUORL_TRY(read_derived_event_witness(repo, connection, row->created_event_id));
  const h::EventPayload& created_payload = semantic_payload(created.event);
  const auto* creation = created_payload.get_if<h::ChangeCreated>();
  // The null test must come first: an Event of another type gives no creation payload to read an
  // ID from.
  if (creation == nullptr || creation->change_id != change_id)
    return fail(index_reason(path, format("derived Change {} creation row references an unrelated Event", change_text)));
  const h::Change change = QUORL_TRY(load_change(RecordSource(repo), change_id, row->created_event_id));
  // A creation Event without the wrapper has no Operation to check. With it, the actor must be the
  // creator and the digest must follow from the record's creator and intent.
  if (const auto* wrapper = created.event.payload().get_if<h::OperationCommitted>()) {
    const digest::Digest expected = QUORL_TRY(change_creation_request_digest(change.creator(), change.intent()));
    if (wrapper->operation.actor() != change.creator() || wrapper->operation.request_digest() != expected)
      return fail(error::Error::invalid_history(
          row->created_event_id, "Change creation Operation differs from its immutable definition witness"));
  }

  Decision decision;
  std::optional<h::Timestamp> decided_at;
  // The decision Event alone supplies the deciding actor, time, candidate, successor and reason.
  // Without one they all stay empty, so a row that still fills a decision column, say an actor,
  // fails the comparison below.
  if (row->decision_event_id) {
    const DerivedEventWitness decided =
        QUORL_TRY(read_derived_event_witness(repo, connection, *row->decision_event_id));
    decision = QUORL_TRY(
        decision_of(repo, path, change_id, change_text, *row->decision_event_id, semantic_payload(decided.event)));
    decided_at = decided.event.timestamp();
  } else {
    // Accepted, Rejected and Superseded each need a decision Event. Open and Active do not, and
    // for these two the row's own status is carried into the rebuilt view.
    if (row->status != ChangeStatus::Open && row->status != ChangeStatus::Active)
      return fail(index_reason(
          path, format("derived Change {} has terminal status without a decision Event", change_text)));
    decision.status = row->status;
  }
  // The intent and the reason are cut to unexpanded summaries, the form in which the row was read;
  // comparing full texts with shortened ones would refuse good rows.
  const ChangeSummaryView rebuilt{.change_id = change_id,
                                  .created_event_id = row->created_event_id,
                                  .created_at = created.event.timestamp(),
                                  .created_by_actor_id = change.creator(),
                                  .intent = SummaryText::from_str(change.intent(), false),
                                  .status = decision.status,
                                  .decision_event_id = row->decision_event_id,
                                  .decided_at = decided_at,
                                  .decision_actor_id = decision.actor,
                                  .accepted_candidate_run_id = decision.accepted_candidate,
                                  .successor_change_id = decision.successor,
                                  .decision_reason = optional_summary_text(decision.reason, false)};
  if (rebuilt != *row)
    return fail(index_reason(path, format("derived Change {} row differs from its witnesses", change_text)));
  return *row;
}

// ---- Evidence ----

Result<EvidenceSummaryView> prove_evidence_row(const repository::Repository& repo, const sql::Connection& connection,
                                               std::string_view key) {
  const std::string& path = connection.control_path();
  const evidence::EvidenceId evidence_id = QUORL_TRY(parse_evidence_id(path, key));
  const std::string evidence_text = evidence_id.to_string();
  const std::optional<EvidenceView> row = QUORL_TRY(read_evidence_view(connection, evidence_id));
  if (!row)
    return fail(index_reason(path, format("derived Evidence {} disappeared during its page read", evidence_text)));

  // The attachment Event is named by the row, so it must prove to attach this very Evidence before
  // its timestamp is believed.
  const DerivedEventWitness attached =
      QUORL_TRY(read_derived_event_witness(repo, connection, row->attachment_event_id));
  const auto* attachment = semantic_payload(attached.event).get_if<h::EvidenceAttached>();
  if (attachment == nullptr || attachment->evidence_id != evidence_id)
    return fail(index_reason(path, format("derived Evidence {} has an unrelated attachment Event", evidence_text)));
  const RecordSource source(repo);
  const evidence::Evidence evidence = QUORL_TRY(load_evidence(source, evidence_id, row->attachment_event_id));
  // The Evidence record names its Run but the Change is taken from the Run, so the Run record is
  // loaded to prove the row's change_id.
  const h::Run run = QUORL_TRY(load_run(source, evidence.run(), row->attachment_event_id));
  // The producer must be the actor of the wrapping Operation, and the digest is computed from the
  // Evidence record itself. A mismatch lies in the history, not in the index, and is reported that
  // way.
  if (const auto* wrapper = attached.event.payload().get_if<h::OperationCommitted>()) {
    if (wrapper->operation.actor() != evidence.producer() ||
        wrapper->operation.request_digest() != evidence_attachment_request_digest(evidence))
      return fail(error::Error::invalid_history(row->attachment_event_id,
                                                "Evidence Operation does not match its immutable definition witness"));
  }
  // Built from the records except for attachment_event_id, which is copied from the row and was
  // proved above by the Event's payload.
  const EvidenceView rebuilt{.evidence_id = evidence.id(),
                             .producer_actor_id = evidence.producer(),
                             .change_id = run.change(),
                             .run_id = evidence.run(),
                             .checkpoint_id = evidence.checkpoint(),
                             .type = evidence.type(),
                             .result = evidence.result(),
                             .command = evidence.command(),
                             .artifact_id = evidence.artifact(),
                             .attached_at = attached.event.timestamp(),
                             .attachment_event_id = row->attachment_event_id};
  if (rebuilt != *row)
    return fail(index_reason(path, format("derived Evidence {} row differs from its witnesses", evidence_text)));
  return evidence_summary_of(*row, false);
}

// ---- Selections ----

Result<SelectionSummaryView> prove_selection_row(const repository::Repository& repo,
                                                 const sql::Connection& connection, std::string_view key) {
  const std::string& path = connection.control_path();
  // A selection has no table of its own here: its key is the ID of the Event that accepted or
  // selected.
  const id::ObjectId event_id = QUORL_TRY(parse_object_id(path, key, id::ObjectKind::Event));
  const DerivedEventWitness witness = QUORL_TRY(read_derived_event_witness(repo, connection, event_id));
  const h::EventPayload& payload = semantic_payload(witness.event);
  // A ChangeAccepted refers to no decision record, so its summary is made from the Event alone and
  // the function ends here.
  if (const auto* accepted = payload.get_if<h::ChangeAccepted>())
    return selection_summary_of(legacy_selection_view(event_id, witness.event.timestamp(), *accepted), {});
  const auto* selected = payload.get_if<h::ChangeSelected>();
  // The page's condition admits just the two acceptance types, so another type means the index
  // holds a wrong event_type for this Event.
  if (selected == nullptr)
    return fail(index_reason(path, format("derived Selection page returned non-acceptance Event {}", event_id.to_string())));
  const provenance::SelectionDecision decision =
      QUORL_TRY(load_selection_decision(RecordSource(repo), selected->selection_decision_id, event_id));
  // The Event and the decision record each state the target, actor and request digest. They must
  // agree, and the record must carry the ID the Event asked for, before the two are merged into
  // one view.
  if (decision.id() != selected->selection_decision_id.id() || decision.target() != selected->target_checkpoint_id ||
      decision.actor() != selected->mutation.actor() ||
      decision.request_digest() != selected->mutation.request_digest())
    return fail(error::Error::invalid_history(event_id, "Selection Event differs from its immutable decision witness"));
  return selection_summary_of(selection_view_of(event_id, witness.event.timestamp(), *selected, decision), {});
}

}  // namespace

// Accepts one optional "+" and then decimal digits that fit 64 unsigned bits. Leading zeros are
// allowed, so "+007" passes; an empty text, a lone "+", "++5" and "-1" do not.
bool is_derived_event_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap unnoticed. The maximum is
    // 18446744073709551615: after 1844674407370955161 a last digit 5 passes, because (max - 5) /
    // 10 equals that value, while a 6 lowers the bound by one and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

Result<DerivedPage<EventSummaryView>> browse_derived_events_page(const repository::Repository& repo,
                                                                 const EventPageFilters& filters,
                                                                 const PageRequest& request) {
  return with_bounded_derived_index<EventSummaryView>(
      repo, request, kEventsLowestFormat, [&](const sql::Connection& connection) {
        std::vector<Condition> conditions;
        // Filter values are bound to the "?" and not written into the SQL text.
        if (filters.actor) conditions.push_back({"actor_id = ?", filters.actor->to_string()});
        if (filters.change) conditions.push_back({"change_id = ?", filters.change->to_string()});
        if (filters.run) conditions.push_back({"run_id = ?", filters.run->to_string()});
        if (filters.event_type) conditions.push_back({"event_type = ?", std::string(h::as_str(*filters.event_type))});
        // One index serves the query, picked by the first filter present in this order. With both
        // a run and an actor, events_run_timestamp is used and the actor still narrows the rows as
        // a condition.
        const std::string_view index = filters.run          ? "events_run_timestamp"
                                       : filters.change     ? "events_change_timestamp"
                                       : filters.actor      ? "events_actor_timestamp"
                                       : filters.event_type ? "events_type_timestamp"
                                                            : "events_timestamp";
        // The lambdas capture by reference, which holds because the frame runs them before this
        // function returns.
        return derived_page_query<EventSummaryView>(
            connection, PageTable{"events", "event_id", "seconds", "nanoseconds"}, index, conditions, request,
            [&](std::string_view key) { return prove_event_row(repo, connection, key); });
      });
}

Result<DerivedPage<RunSummaryView>> browse_derived_runs_page(const repository::Repository& repo,
                                                             const RunPageFilters& filters,
                                                             const PageRequest& request) {
  return with_bounded_derived_index<RunSummaryView>(
      repo, request, kRunsLowestFormat, [&](const sql::Connection& connection) {
        std::vector<Condition> conditions;
        if (filters.change) conditions.push_back({"change_id = ?", filters.change->to_string()});
        if (filters.actor) conditions.push_back({"actor_id = ?", filters.actor->to_string()});
        if (filters.status) conditions.push_back({"status = ?", std::string(as_str(*filters.status))});
        if (filters.mode) conditions.push_back({"mode = ?", std::string(h::as_str(*filters.mode))});
        // The same scheme as for Events, but the Change comes first here and the actor second;
        // status and mode choose the index only when neither is given.
        const std::string_view index = filters.change   ? "runs_change"
                                       : filters.actor  ? "runs_actor"
                                       : filters.status ? "runs_status"
                                       : filters.mode   ? "runs_mode"
                                                        : "runs_started_timestamp";
        return derived_page_query<RunSummaryView>(
            connection, PageTable{"runs", "run_id", "started_seconds", "started_nanoseconds"}, index, conditions,
            request, [&](std::string_view key) { return prove_run_row(repo, connection, key); });
      });
}

Result<DerivedPage<ChangeSummaryView>> browse_derived_changes_page(const repository::Repository& repo,
                                                                   const PageRequest& request) {
  return with_bounded_derived_index<ChangeSummaryView>(
      repo, request, kChangesLowestFormat, [&](const sql::Connection& connection) {
        // This page takes no filters, so its conditions are empty and its index is fixed.
        return derived_page_query<ChangeSummaryView>(
            connection, PageTable{"changes", "change_id", "created_seconds", "created_nanoseconds"},
            "changes_created_timestamp", {}, request,
            [&](std::string_view key) { return prove_change_row(repo, connection, key); });
      });
}

Result<DerivedPage<EvidenceSummaryView>> browse_derived_evidence_page(const repository::Repository& repo,
                                                                      EvidenceFilter filter,
                                                                      const PageRequest& request) {
  return with_bounded_derived_index<EvidenceSummaryView>(
      repo, request, kEvidenceLowestFormat, [&](const sql::Connection& connection) {
        std::vector<Condition> conditions;
        if (filter.producer_actor_id)
          conditions.push_back({"producer_actor_id = ?", filter.producer_actor_id->to_string()});
        if (filter.change_id) conditions.push_back({"change_id = ?", filter.change_id->to_string()});
        if (filter.run_id) conditions.push_back({"run_id = ?", filter.run_id->to_string()});
        if (filter.checkpoint_id) conditions.push_back({"checkpoint_id = ?", filter.checkpoint_id->to_string()});
        // Type and result are already text in the filter and are bound as given, whereas the IDs
        // are turned into text first.
        if (filter.evidence_type) conditions.push_back({"evidence_type = ?", *filter.evidence_type});
        if (filter.result) conditions.push_back({"result = ?", *filter.result});
        const std::string_view index = evidence_navigation_index(filter);
        return derived_page_query<EvidenceSummaryView>(
            connection, PageTable{"evidence", "evidence_id", "attached_seconds", "attached_nanoseconds"}, index,
            conditions, request, [&](std::string_view key) { return prove_evidence_row(repo, connection, key); });
      });
}

Result<DerivedPage<SelectionSummaryView>> browse_derived_selections_page(const repository::Repository& repo,
                                                                         const SelectionPageFilters& filters,
                                                                         const PageRequest& request) {
  return with_bounded_derived_index<SelectionSummaryView>(
      repo, request, kSelectionsLowestFormat, [&](const sql::Connection& connection) {
        // The predicate of the partial navigation indexes: SQLite takes one
        // INDEXED BY only when the where text implies it.
        std::vector<Condition> conditions{{"event_type IN ('change_accepted', 'change_selected')", std::string(), false}};
        // These join the fixed event_type condition and do not replace it: without that one the
        // partial indexes named below could not be used. It has no "?", hence its empty value and
        // false flag.
        if (filters.change) conditions.push_back({"change_id = ?", filters.change->to_string()});
        if (filters.run) conditions.push_back({"run_id = ?", filters.run->to_string()});
        if (filters.actor) conditions.push_back({"actor_id = ?", filters.actor->to_string()});
        // Each of these is an index over selection Events, so the fixed condition fits whichever
        // is picked.
        const std::string_view index = filters.change  ? "events_selection_change_timestamp"
                                       : filters.run   ? "events_selection_run_timestamp"
                                       : filters.actor ? "events_selection_actor_timestamp"
                                                       : "events_selection_timestamp";
        return derived_page_query<SelectionSummaryView>(
            connection, PageTable{"events", "event_id", "seconds", "nanoseconds"}, index, conditions, request,
            [&](std::string_view key) { return prove_selection_row(repo, connection, key); });
      });
}

// Picks the index by the first match, IDs before type and result. The pair must be tested before
// its single members, or it could not be reached: type and result together give
// evidence_type_result, type alone evidence_type_timestamp, and either with a checkpoint
// evidence_checkpoint. An empty filter gets the index by attachment time.
std::string_view evidence_navigation_index(const EvidenceFilter& filter) {
  return filter.run_id                           ? "evidence_run"
         : filter.change_id                      ? "evidence_change"
         : filter.producer_actor_id              ? "evidence_producer"
         : filter.checkpoint_id                  ? "evidence_checkpoint"
         : filter.evidence_type && filter.result ? "evidence_type_result"
         : filter.evidence_type                  ? "evidence_type_timestamp"
         : filter.result                         ? "evidence_result_timestamp"
                                                 : "evidence_attached_timestamp";
}

}  // namespace quorl::ledger
