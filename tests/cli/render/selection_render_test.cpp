// The documents and texts of Selections and Candidates as exact bytes: the
// three field states with and without reasons, the legacy acceptance as the
// core projects it, the bounded summary forms and when "mutation" is
// written, and the human lines with criteria quoted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/document_shapes.hpp"
#include "render/candidate_json.hpp"
#include "render/candidate_text.hpp"
#include "render/selection_json.hpp"
#include "render/selection_text.hpp"
#include "support/bytes.hpp"

namespace quorl::cli {
namespace {
namespace selection_render_test {

using nlohmann::json;

// Builds the expected text of an ID by hand, without calling to_string(), so a change to the ID
// format makes these tests fail. For example, kind "run" and digit '3' give "run:v1:b3:" followed
// by 64 threes.
std::string text_of(std::string_view kind, char digit) {
  return std::string(kind) + ":v1:b3:" + std::string(64, digit);
}

// Each fill byte repeats one hex digit, so an ID prints as a single character 64 times: 0x11
// becomes all ones. The digits differ between constants, which lets a misplaced field show up even
// where two IDs have the same kind, such as kTarget and kBase.
const history::ActorId kActor = test::typed<history::ActorId>(0x11);
const history::ChangeId kChange = test::typed<history::ChangeId>(0x22);
const history::RunId kRun = test::typed<history::RunId>(0x33);
const history::RunId kOtherRun = test::typed<history::RunId>(0x44);
const id::ObjectId kEvent = test::oid(id::ObjectKind::Event, 0x55);
const id::ObjectId kPrevious = test::oid(id::ObjectKind::Event, 0x66);
const id::ObjectId kTarget = test::oid(id::ObjectKind::Checkpoint, 0x77);
const id::ObjectId kBase = test::oid(id::ObjectKind::Checkpoint, 0x88);
const evidence::EvidenceId kEvidence = test::typed<evidence::EvidenceId>(0x99);
const provenance::SelectionDecisionId kDecision = test::typed<provenance::SelectionDecisionId>(0xbb);

// Expected texts for the constants above, matched by digit: A belongs to kActor, R3 and R4 to the
// two runs, E5 and E6 to the two events. A fill byte changed above needs the same change here.
const std::string A = text_of("actor", '1');
const std::string C = text_of("change", '2');
const std::string R3 = text_of("run", '3');
const std::string R4 = text_of("run", '4');
const std::string E5 = text_of("event", '5');
const std::string E6 = text_of("event", '6');
const std::string T = text_of("checkpoint", '7');
const std::string B = text_of("checkpoint", '8');
const std::string V = text_of("evidence", '9');
const std::string D = text_of("selection-decision", 'b');

// The five nanoseconds show zero padding in the text form, 17.000000005, and stay a plain 5 in
// JSON.
const history::Timestamp kAt{17, 5};

// Goes through the ledger's own projection of an old acceptance event and does not fill a view by
// hand, so the reasons and states checked below are the ones the core really produces.
ledger::SelectionDecisionView legacy_view() {
  return ledger::legacy_selection_view(kEvent, kAt, history::ChangeAccepted{kActor, kChange, kRun, kTarget, std::nullopt});
}

// Wraps items as a field in the recorded state with no reason. Inside this template T names the
// element type and hides the checkpoint text T defined above.
template <class T>
ledger::SelectionFieldView<T> recorded(std::vector<T> items) {
  return {.items = std::move(items), .reason = std::nullopt, .state = ledger::SelectionFieldState::Recorded};
}

// A recorded decision: two observed Candidates, criteria with a comma and a
// quote, no Rationale stated.
ledger::SelectionDecisionView recorded_view() {
  // Starting from the legacy view keeps the event, time, actor, change, run and target identical
  // in both fixtures. The eight assignments that follow replace the remaining members, which is
  // why one expected line prefix can serve both views later.
  ledger::SelectionDecisionView view = legacy_view();
  view.selection_decision_id = kDecision;
  view.previous_main_event_id = kPrevious;
  view.observed_candidates = recorded<history::RunId>({kRun, kOtherRun});
  view.evaluated_candidates = recorded<history::RunId>({kRun});
  view.criteria = recorded<std::string>({"tests-pass", "a,b \"c\""});
  view.evidence = recorded<evidence::EvidenceId>({kEvidence});
  // Replacing the whole field also clears the legacy reason. The result is a field that is not
  // recorded and has no reason, a combination the legacy view does not have.
  view.rationales = {.items = {}, .reason = std::nullopt, .state = ledger::SelectionFieldState::NotRecorded};
  // The quotes inside the key exercise escaping in JSON and in the text form. The digest is filled
  // with 0xcc and so prints as 64 times the letter c.
  view.mutation = history::MutationEnvelopeV1::make(kActor, "say \"hi\"", test::filled(0xcc)).value();
  return view;
}

TEST(SelectionJson, LegacyAcceptanceStatesWhatHistoryNeverHeld) {
  // Four fields share this text: criteria, evaluated candidates, evidence and rationales. The
  // observed candidates differ in both state and reason, being "unavailable" because the causal
  // cut was not retained.
  const std::string legacy_field = R"({"items":[],"reason":"legacy ChangeAccepted Event did not record this field","state":"not_recorded"})";
  // dump() without an indent writes no whitespace and sorts the keys, so the comparison covers
  // exact bytes, including nulls for the decision, the previous main event and the mutation.
  EXPECT_EQ(selection_json(legacy_view()).dump(),
            R"({"acceptance_event_id":")" + E5 + R"(","accepted_at":{"nanoseconds":5,"seconds":17},"change_id":")" + C +
                R"(","criteria":)" + legacy_field + R"(,"decision_actor_id":")" + A + R"(","evaluated_candidates":)" +
                legacy_field + R"(,"evidence":)" + legacy_field +
                R"(,"mutation":null,"observed_candidates":{"items":[],"reason":"legacy ChangeAccepted Event did not retain this causal cut","state":"unavailable"},)"
                R"("previous_main_event_id":null,"rationales":)" +
                legacy_field + R"(,"selected_candidate_run_id":")" + R3 +
                R"(","selection_decision_id":null,"target_checkpoint_id":")" + T + R"("})");
}

TEST(SelectionJson, RecordedDecisionKeepsEachValueAndItsOrder) {
  const json doc = selection_json(recorded_view());
  // Array order is significant in JSON, so this fails if the two runs were sorted differently or
  // merged.
  EXPECT_EQ(doc["observed_candidates"].dump(), R"({"items":[")" + R3 + R"(",")" + R4 + R"("],"reason":null,"state":"recorded"})");
  // The second criterion contains a comma and quotes and must stay one array element; only the
  // quotes are escaped.
  EXPECT_EQ(doc["criteria"].dump(), R"({"items":["tests-pass","a,b \"c\""],"reason":null,"state":"recorded"})");
  EXPECT_EQ(doc["evidence"]["items"], json::array({V}));
  EXPECT_EQ(doc["rationales"].dump(), R"({"items":[],"reason":null,"state":"not_recorded"})");
  EXPECT_EQ(doc["selection_decision_id"], D);
  EXPECT_EQ(doc["previous_main_event_id"], E6);
  EXPECT_EQ(doc["mutation"].dump(), R"({"actor_id":")" + A + R"(","idempotency_key":"say \"hi\"","request_digest_hex":")" +
                                        std::string(64, 'c') + R"(","version":1})");
  // The legacy document above spells out the same number of members, so recording a decision fills
  // in values without adding keys.
  EXPECT_EQ(doc.size(), 14u);
}

TEST(SelectionJson, SummaryBoundsEachFieldAndWritesMutationOnlyWhenExpanded) {
  const ledger::SelectionDecisionView view = recorded_view();
  // An empty set of expansions leaves all fields closed: the items are dropped but state, reason
  // and total survive. Two observed candidates give returned 0, total 2 and truncated true,
  // whereas the empty rationales give 0 of 0, which is not truncated.
  const ledger::SelectionSummaryView closed = ledger::selection_summary_of(view, {});
  const json row = selection_summary_json(closed, false);
  // When the flag is false the key is missing altogether. That differs from null, which means the
  // mutation was asked for and there is none.
  EXPECT_FALSE(row.contains("mutation"));
  EXPECT_EQ(row["observed_candidates"].dump(),
            R"({"items":[],"reason":null,"returned":0,"state":"recorded","total":2,"truncated":true})");
  EXPECT_EQ(row["rationales"].dump(),
            R"({"items":[],"reason":null,"returned":0,"state":"not_recorded","total":0,"truncated":false})");
  EXPECT_EQ(row["acceptance_event_id"], E5);

  // Fields are opened one by one. The mutation needs both this expansion, which carries the value
  // into the summary, and the true argument below, which has the member written.
  const ledger::SelectionSummaryView open = ledger::selection_summary_of(
      view, {.observed_candidates = true, .criteria = true, .mutation = true});
  const json expanded = selection_summary_json(open, true);
  EXPECT_EQ(expanded["observed_candidates"].dump(),
            R"({"items":[")" + R3 + R"(",")" + R4 + R"("],"reason":null,"returned":2,"state":"recorded","total":2,"truncated":false})");
  EXPECT_EQ(expanded["criteria"]["items"], json::array({"tests-pass", "a,b \"c\""}));
  EXPECT_EQ(expanded["mutation"], selection_json(view)["mutation"]);

  // Asking for the mutation of a legacy acceptance, which never had one, gives a null member and
  // not a missing key.
  const json legacy = selection_summary_json(ledger::selection_summary_of(legacy_view(), {.mutation = true}), true);
  EXPECT_TRUE(legacy["mutation"].is_null());
  EXPECT_EQ(legacy["observed_candidates"]["state"], "unavailable");
  // The reason passes through the bounded form unchanged, so a closed row still explains why its
  // list is empty.
  EXPECT_EQ(legacy["observed_candidates"]["reason"], "legacy ChangeAccepted Event did not retain this causal cut");
}

TEST(SelectionJson, ListEchoesItsFilterWithNullsForWhatWasNotGiven) {
  // An empty list with an empty filter still writes both members, with the three filter keys set
  // to null.
  EXPECT_EQ(selection_list_json({}, {}).dump(),
            R"({"filters":{"candidate_run_id":null,"change_id":null,"decision_actor_id":null},"selections":[]})");
  const std::vector<ledger::SelectionDecisionView> views{legacy_view(), recorded_view()};
  const json doc = selection_list_json(views, {.change_id = kChange, .candidate_run_id = std::nullopt, .decision_actor_id = kActor});
  EXPECT_EQ(doc["filters"].dump(), R"({"candidate_run_id":null,"change_id":")" + C + R"(","decision_actor_id":")" + A + R"("})");
  // Fatal because the const array is indexed at 1 on the next line.
  ASSERT_EQ(doc["selections"].size(), 2u);
  EXPECT_EQ(doc["selections"][1], selection_json(views[1]));
}

TEST(SelectionText, ShowsEveryLineWithCriteriaAndKeyQuoted) {
  // Criteria are quoted so that the comma inside "a,b" cannot be mistaken for the comma between
  // two elements; IDs need no quotes and are joined bare. The backslashes are doubled for C++, so
  // the printed criterion reads "a,b \"c\"". A field without a reason has nothing after its
  // closing bracket.
  EXPECT_EQ(display_selection(recorded_view()),
            "Selection " + E5 + "\ndecision object: " + D + "\naccepted: 17.000000005\nactor: " + A + "\nchange: " + C +
                "\nselected candidate: " + R3 + "\ntarget checkpoint: " + T + "\nprevious main event: " + E6 +
                "\nobserved candidates: recorded [" + R3 + "," + R4 + "]\nevaluated candidates: recorded [" + R3 +
                "]\ncriteria: recorded [\"tests-pass\",\"a,b \\\"c\\\"\"]\nused Evidence: recorded [" + V +
                "]\nused Rationale: not_recorded []\nidempotency key: \"say \\\"hi\\\"\"");
  const std::string legacy = display_selection(legacy_view());
  // The newline on both sides of the searched text pins the complete line, so trailing words after
  // null would fail. A field with a reason shows it in parentheses after the empty brackets.
  EXPECT_NE(legacy.find("\ndecision object: null\n"), std::string::npos);
  EXPECT_NE(legacy.find("\nprevious main event: null\n"), std::string::npos);
  EXPECT_NE(legacy.find("\nobserved candidates: unavailable [] (legacy ChangeAccepted Event did not retain this causal cut)\n"),
            std::string::npos);
  EXPECT_NE(legacy.find("\ncriteria: not_recorded [] (legacy ChangeAccepted Event did not record this field)\n"),
            std::string::npos);
  // The last line has no newline after it; the caller has to end the output.
  EXPECT_TRUE(legacy.ends_with("\nidempotency key: null"));
}

TEST(SelectionText, ListLineOfBothFormsEndsWithTheRationaleState) {
  // This prefix fits both fixtures because they share event, change, run and actor; the rationale
  // state is the one part that varies.
  const std::string line = E5 + " | change=" + C + " | candidate=" + R3 + " | actor=" + A + " | rationale=";
  EXPECT_EQ(display_selection_summary(recorded_view()), line + "not_recorded");
  // The projection is fully closed here, yet the line comes out the same, since the state is kept
  // when the items are withheld.
  EXPECT_EQ(display_selection_projection_summary(ledger::selection_summary_of(legacy_view(), {})), line + "not_recorded");
  ledger::SelectionDecisionView with_rationale = recorded_view();
  // The ID itself does not appear in the line; a recorded field is enough to change the ending.
  with_rationale.rationales = recorded<provenance::RationaleId>({test::typed<provenance::RationaleId>(0xdd)});
  EXPECT_EQ(display_selection_summary(with_rationale), line + "recorded");
}

// The undecided baseline: no decision event, not canonical, no evidence. Tests copy it and change
// just the members they are about.
ledger::CandidateView proposed_candidate() {
  return {.run_id = kRun,
          .candidate_event_id = kEvent,
          .completed_at = kAt,
          .change_id = kChange,
          .actor_id = kActor,
          .base_checkpoint_id = kBase,
          .result_checkpoint_id = kTarget,
          .mode = history::RunMode::Normal,
          .status = ledger::CandidateStatus::Proposed,
          .decision_event_id = std::nullopt,
          .canonical = false,
          .evidence_ids = {}};
}

TEST(CandidateJson, DocumentWritesTwelveKeysWithDecisionNullWhileUndecided) {
  // Compared as exact bytes with sorted keys, so an absent decision has to be written as null and
  // absent evidence as an empty array. Base and result checkpoint differ in their digit, 8 against
  // 7, to reveal a swap.
  EXPECT_EQ(candidate_json(proposed_candidate()).dump(),
            R"({"actor_id":")" + A + R"(","base_checkpoint_id":")" + B + R"(","candidate_event_id":")" + E5 +
                R"(","canonical":false,"change_id":")" + C +
                R"(","completed_at":{"nanoseconds":5,"seconds":17},"decision_event_id":null,"evidence_ids":[],)"
                R"("mode":"normal","result_checkpoint_id":")" +
                T + R"(","run_id":")" + R3 + R"(","status":"proposed"})");

  // Changes the enum texts and fills the two members that were empty above, so the non-null forms
  // are covered as well.
  ledger::CandidateView unselected = proposed_candidate();
  unselected.mode = history::RunMode::Speculative;
  unselected.status = ledger::CandidateStatus::Unselected;
  unselected.decision_event_id = kPrevious;
  unselected.evidence_ids = {kEvidence};
  const json doc = candidate_json(unselected);
  EXPECT_EQ(doc["mode"], "speculative");
  EXPECT_EQ(doc["status"], "unselected");
  EXPECT_EQ(doc["decision_event_id"], E6);
  EXPECT_EQ(doc["evidence_ids"], json::array({V}));
}

TEST(CandidateJson, SummaryBoundsTheEvidenceAndOtherwiseMatchesTheDocument) {
  ledger::CandidateView view = proposed_candidate();
  // Each case pairs an evidence list and the expansion flag with the exact bounded text. Three
  // copies of the same ID give total 3, which shows that duplicates are counted and not merged;
  // closed, that is 0 returned of 3 and therefore truncated.
  const struct {
    std::vector<evidence::EvidenceId> evidence;
    bool expanded;
    std::string bounded;
  } cases[] = {
      {{}, false, R"({"items":[],"returned":0,"total":0,"truncated":false})"},
      {{kEvidence, kEvidence, kEvidence}, false, R"({"items":[],"returned":0,"total":3,"truncated":true})"},
      {{kEvidence}, true, R"({"items":[")" + V + R"("],"returned":1,"total":1,"truncated":false})"},
  };
  // The view is reused across the cases, with its evidence overwritten at the start of each pass.
  for (const auto& c : cases) {
    view.evidence_ids = c.evidence;
    json row = candidate_summary_json(ledger::candidate_summary_of(view, c.expanded));
    EXPECT_EQ(row["evidence_ids"].dump(), c.bounded);
    json doc = candidate_json(view);
    // Evidence is the one member whose form differs, a wrapper in the summary and a plain array in
    // the document. With it removed from both, the rest must be equal, so a member added to one
    // renderer has to be added to the other.
    row.erase("evidence_ids");
    doc.erase("evidence_ids");
    EXPECT_EQ(row, doc);
  }
}

TEST(CandidateJson, ListEchoesItsFilter) {
  EXPECT_EQ(candidate_list_json({}, {}).dump(),
            R"({"candidates":[],"filters":{"actor_id":null,"change_id":null,"status":null}})");
  const std::vector<ledger::CandidateView> views{proposed_candidate()};
  // The filter asks for accepted candidates while the list holds a proposed one, and it is still
  // written. The renderer echoes the filter and does not apply it; selecting the candidates is up
  // to the caller.
  const json doc = candidate_list_json(views, {.status = ledger::CandidateStatus::Accepted, .change_id = std::nullopt, .actor_id = kActor});
  EXPECT_EQ(doc["filters"].dump(), R"({"actor_id":")" + A + R"(","change_id":null,"status":"accepted"})");
  EXPECT_EQ(doc["candidates"][0], candidate_json(views[0]));
}

TEST(CandidateText, ListLineCountsEvidenceListedOrNot) {
  ledger::CandidateView view = proposed_candidate();
  // Two equal IDs count as 2, in line with the summary's total.
  view.evidence_ids = {kEvidence, kEvidence};
  const std::string open = R3 + " | proposed | canonical=false | change=" + C + " | actor=" + A + " | checkpoint=" + T +
                           " | decision=null | evidence=2";
  EXPECT_EQ(display_candidate_summary(view), open);
  // With the expansion off the summary lists no evidence, so the number in the line has to come
  // from the total and not from the items present.
  EXPECT_EQ(display_candidate_projection_summary(ledger::candidate_summary_of(view, false)), open);

  // The same line once decided: the decision event replaces null and the canonical flag turns
  // true, while the evidence count stays at 2.
  view.status = ledger::CandidateStatus::Accepted;
  view.canonical = true;
  view.decision_event_id = kPrevious;
  EXPECT_EQ(display_candidate_summary(view), R3 + " | accepted | canonical=true | change=" + C + " | actor=" + A +
                                                 " | checkpoint=" + T + " | decision=" + E6 + " | evidence=2");
}

TEST(SelectionAndCandidateJson, EveryDocumentHasItsShape) {
  namespace shapes = quorl::test::shapes;
  using quorl::test::shape::matches;
  // Checks structure where the tests above check values, with a view that is mostly null and one
  // that is filled in, so nullable members meet the shape in both forms.
  for (const ledger::SelectionDecisionView& view : {legacy_view(), recorded_view()}) {
    EXPECT_TRUE(matches(selection_json(view), shapes::selection_view()));
    for (const bool mutation : {false, true}) {
      // The first five flags alternate, which mixes open and closed fields in one document. The
      // last one follows the loop and must agree with the flag given to the renderer and to the
      // shape, since it decides whether the "mutation" key may exist.
      const ledger::SelectionExpansions expand{true, false, true, false, true, mutation};
      EXPECT_TRUE(matches(selection_summary_json(ledger::selection_summary_of(view, expand), mutation),
                          shapes::selection_summary(mutation)));
    }
  }
  const std::vector<ledger::SelectionDecisionView> selections{legacy_view(), recorded_view()};
  EXPECT_TRUE(matches(selection_list_json(selections, {.change_id = kChange}), shapes::selection_list(false)));
  EXPECT_TRUE(matches(selection_list_json({}, {}), shapes::selection_list(false)));

  // Gives the shape a candidate with a decision event and evidence, next to the proposed one that
  // has neither.
  ledger::CandidateView decided = proposed_candidate();
  decided.status = ledger::CandidateStatus::Accepted;
  decided.decision_event_id = kPrevious;
  decided.evidence_ids = {kEvidence};
  for (const ledger::CandidateView& view : {proposed_candidate(), decided}) {
    EXPECT_TRUE(matches(candidate_json(view), shapes::candidate_view()));
    for (const bool expand : {false, true})
      EXPECT_TRUE(matches(candidate_summary_json(ledger::candidate_summary_of(view, expand)), shapes::candidate_summary()));
  }
  // The accepted candidate is listed under a "proposed" filter, which is fine here because the
  // filter is echoed without being applied.
  const std::vector<ledger::CandidateView> candidates{proposed_candidate(), decided};
  EXPECT_TRUE(matches(candidate_list_json(candidates, {.status = ledger::CandidateStatus::Proposed}),
                      shapes::candidate_list(false)));
}

}  // namespace selection_render_test
}  // namespace
}  // namespace quorl::cli
