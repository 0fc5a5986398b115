// The documents and texts of Actors, Changes, Runs and Evidence as exact
// bytes: every optional key present as null, the bounded-text keys of the
// summary rows and when each is written, and the human lines with every
// Actor-written text quoted.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "render/evidence_json.hpp"
#include "render/evidence_text.hpp"
#include "render/human_helpers.hpp"
#include "render/lifecycle_json.hpp"
#include "render/lifecycle_text.hpp"
#include "support/bytes.hpp"

namespace quorl::cli {
namespace {
namespace lifecycle_render_test {

using nlohmann::json;

// Builds Actor, Change, Run and Evidence views from fixed ids and times, then compares the JSON
// and the human text made from them with literals. Small factories give a starting view, and a
// test changes its own copy where a case needs it. Summary rows are first built through the
// ledger's summary types and then rendered, so those checks cover both steps. This function spells
// the expected form of an id, 64 equal hex digits, without calling to_string, which keeps the
// expected text independent of the id formatting it checks.
std::string text_of(std::string_view kind, char digit) {
  return std::string(kind) + ":v1:b3:" + std::string(64, digit);
}

// An id here repeats one byte with two equal hex digits, 0x11 giving 64 ones, and the bytes differ
// between ids, so a value printed under the wrong key is noticed.
const history::ActorId kActor = test::typed<history::ActorId>(0x11);
const history::ChangeId kChange = test::typed<history::ChangeId>(0x22);
const history::ChangeId kSuccessor = test::typed<history::ChangeId>(0x33);
const history::RunId kRun = test::typed<history::RunId>(0x44);
const id::ObjectId kEvent = test::oid(id::ObjectKind::Event, 0x55);
const id::ObjectId kLaterEvent = test::oid(id::ObjectKind::Event, 0x66);
const id::ObjectId kBase = test::oid(id::ObjectKind::Checkpoint, 0x77);
const id::ObjectId kResult = test::oid(id::ObjectKind::Checkpoint, 0x88);
const evidence::EvidenceId kEvidence = test::typed<evidence::EvidenceId>(0x99);
const id::ObjectId kBlob = test::oid(id::ObjectKind::Blob, 0xAA);

const std::string A = text_of("actor", '1');
const std::string C = text_of("change", '2');
const std::string S = text_of("change", '3');
const std::string R = text_of("run", '4');
const std::string E5 = text_of("event", '5');
const std::string E6 = text_of("event", '6');
const std::string B = text_of("checkpoint", '7');
const std::string P = text_of("checkpoint", '8');
const std::string V = "evidence:v1:b3:" + std::string(64, '9');
// Byte 0xAA prints as lower-case aa, and 32 bytes make 64 digits.
const std::string L = "blob:v1:b3:" + [] {
  std::string s;
  for (int i = 0; i < 32; ++i) s += "aa";
  return s;
}();

// The small nanosecond part shows the zero padding in text: 17 and 5 print as 17.000000005.
const history::Timestamp kAt{17, 5};
const history::Timestamp kLater{18, 0};

// An undecided Change with `intent`, created at kAt by kActor in kEvent.
ledger::ChangeView open_change(std::string intent) {
  // An open Change has none of the six decision fields set; decided_change starts from this view
  // and fills all but the accepted candidate.
  return {.change_id = kChange,
          .created_event_id = kEvent,
          .created_at = kAt,
          .created_by_actor_id = kActor,
          .intent = std::move(intent),
          .status = ledger::ChangeStatus::Open,
          .decision_event_id = std::nullopt,
          .decided_at = std::nullopt,
          .decision_actor_id = std::nullopt,
          .accepted_candidate_run_id = std::nullopt,
          .successor_change_id = std::nullopt,
          .decision_reason = std::nullopt,
          .run_ids = {}};
}

ledger::ChangeView decided_change() {
  ledger::ChangeView view = open_change("Say \"hi\"");
  view.status = ledger::ChangeStatus::Superseded;
  view.decision_event_id = kLaterEvent;
  view.decided_at = kLater;
  view.decision_actor_id = kActor;
  view.successor_change_id = kSuccessor;
  // The tab has to be escaped in both JSON and text. In bytes the reason is 6 + 1 + 2 = 9, the
  // length the summary rows report.
  view.decision_reason = "folded\tin";
  return view;
}

ledger::RunView failed_run() {
  ledger::RunView view{.run_id = kRun,
                       .started_event_id = kEvent,
                       .started_at = kAt,
                       .terminal_event_id = kLaterEvent,
                       .finished_at = kLater,
                       .change_id = kChange,
                       .actor_id = kActor,
                       .base_checkpoint_id = kBase,
                       .mode = history::RunMode::Speculative,
                       .status = ledger::RunStatus::Failed,
                       .result_checkpoint_id = std::nullopt,
                       .reason = "red \xe2\x80\xae build",
                       .candidate = false};
  return view;
}

ledger::EvidenceView plain_evidence() {
  // The two absent values are the command and the artifact; giving values by position ties this
  // line to the field order of the view.
  return {kEvidence, kActor, kChange, kRun, kResult, "test", "pass", std::nullopt, std::nullopt, kAt, kEvent};
}

TEST(LifecycleJson, ViewsPrintEveryKeyAbsentValuesAsNull) {
  // The system and the principal are absent while the model between them is set, so a shifted
  // field shows up in the output.
  const ledger::ActorView actor{kActor, kEvent, kAt, "agent", "bot", std::nullopt, "m-1", std::nullopt};
  EXPECT_EQ(history_json(actor).dump(),
            R"({"actor_id":")" + A +
                R"(","actor_type":"agent","model":"m-1","name":"bot","principal":null,)"
                R"("registered_at":{"nanoseconds":5,"seconds":17},"registration_event_id":")" +
                E5 + R"(","system":null})");

  EXPECT_EQ(history_json(open_change("x")).dump(),
            R"({"accepted_candidate_run_id":null,"change_id":")" + C +
                R"(","created_at":{"nanoseconds":5,"seconds":17},"created_by_actor_id":")" + A +
                R"(","created_event_id":")" + E5 +
                R"(","decided_at":null,"decision_actor_id":null,"decision_event_id":null,"decision_reason":null,)"
                R"("intent":"x","status":"open","successor_change_id":null})");
  EXPECT_EQ(history_json(decided_change()).dump(),
            R"({"accepted_candidate_run_id":null,"change_id":")" + C +
                R"(","created_at":{"nanoseconds":5,"seconds":17},"created_by_actor_id":")" + A +
                R"(","created_event_id":")" + E5 +
                R"(","decided_at":{"nanoseconds":0,"seconds":18},)"
                R"("decision_actor_id":")" +
                A + R"(","decision_event_id":")" + E6 +
                R"(","decision_reason":"folded\tin","intent":"Say \"hi\"","status":"superseded",)"
                R"("successor_change_id":")" +
                S + R"("})");

  // The bytes of U+202E sit in an ordinary literal between raw ones, because a raw string would
  // keep \xe2 as four characters. By default dump leaves valid non-ASCII text unescaped.
  EXPECT_EQ(history_json(failed_run()).dump(),
            R"({"actor_id":")" + A + R"(","base_checkpoint_id":")" + B + R"(","candidate":false,"change_id":")" + C +
                R"(","finished_at":{"nanoseconds":0,"seconds":18},"mode":"speculative",)"
                R"("reason":"red )"
                "\xe2\x80\xae"
                R"( build","result_checkpoint_id":null,"run_id":")" +
                R + R"(","started_at":{"nanoseconds":5,"seconds":17},"started_event_id":")" + E5 +
                R"(","status":"failed","terminal_event_id":")" + E6 + R"("})");
}

TEST(LifecycleJson, ChangeSummaryWritesTheDecisionReasonByItsRule) {
  const ledger::ChangeView undecided = open_change("x");
  // Copies the Change fields into a summary view. The expanded flag shapes the text values here
  // and is passed to the renderer again, so the loop below gives both calls the same value.
  const auto summary_of = [](const ledger::ChangeView& v, bool expanded) {
    return ledger::ChangeSummaryView{v.change_id,
                                     v.created_event_id,
                                     v.created_at,
                                     v.created_by_actor_id,
                                     ledger::SummaryText::from_str(v.intent, expanded),
                                     v.status,
                                     v.decision_event_id,
                                     v.decided_at,
                                     v.decision_actor_id,
                                     v.accepted_candidate_run_id,
                                     v.successor_change_id,
                                     ledger::optional_summary_text(v.decision_reason, expanded)};
  };
  // Four cases: undecided or decided, each plain or expanded. A null expected value stands for no
  // key at all, which differs from the second case, where the key is written and its value is
  // null.
  const struct {
    ledger::ChangeView view;
    bool expanded;
    std::vector<std::string> reason_keys;  // keys of the base "decision_reason", and their values
    json reason;
  } cases[] = {
      {undecided, false, {}, nullptr},
      {undecided, true, {"decision_reason"}, json({{"decision_reason", nullptr}})},
      {decided_change(),
       false,
       {"decision_reason_byte_length", "decision_reason_preview", "decision_reason_preview_truncated"},
       json({{"decision_reason_byte_length", 9},
             {"decision_reason_preview", "folded\tin"},
             {"decision_reason_preview_truncated", false}})},
      {decided_change(),
       true,
       {"decision_reason", "decision_reason_byte_length", "decision_reason_preview",
        "decision_reason_preview_truncated"},
       json({{"decision_reason", "folded\tin"},
             {"decision_reason_byte_length", 9},
             {"decision_reason_preview", "folded\tin"},
             {"decision_reason_preview_truncated", false}})},
  };
  for (const auto& c : cases) {
    const json row = change_summary_json(summary_of(c.view, c.expanded), c.expanded);
    // Gathers keys by prefix, not by full name, so an extra decision_reason key makes the
    // comparison fail as surely as a missing one.
    json reason = json::object();
    for (const auto& [key, value] : row.items())
      if (key.starts_with("decision_reason")) reason[key] = value;
    EXPECT_EQ(reason, c.reason.is_null() ? json::object() : c.reason) << row.dump();
    EXPECT_EQ(row.contains("intent"), c.expanded);
    EXPECT_EQ(row["intent_byte_length"], c.view.intent.size());
    EXPECT_FALSE(row.contains("run_ids"));
  }
}

TEST(LifecycleJson, RunSummaryIsTheWholeViewWhenCarriedElseBoundedReason) {
  ledger::RunView run = failed_run();
  // 300 bytes exceed the preview limit: the length reports 300, while the preview stops at 256 and
  // is marked as truncated.
  run.reason = std::string(300, 'r');
  ledger::RunSummaryView row = ledger::run_list_summary(run);
  const json summary = run_summary_json(row);
  EXPECT_EQ(summary["reason_byte_length"], 300);
  EXPECT_EQ(summary["reason_preview"], std::string(256, 'r'));
  EXPECT_EQ(summary["reason_preview_truncated"], true);
  EXPECT_FALSE(summary.contains("reason"));

  run.reason.reset();
  // Searches the whole printed row, so with no reason neither the key itself nor a bounded form of
  // it may appear, not even as null.
  EXPECT_EQ(run_summary_json(ledger::run_list_summary(run)).dump().find("reason"), std::string::npos);

  // The row was made from the Run with the 300-byte reason. Once a whole Run is carried, it must
  // win over that bounded text, and the output must equal the full document.
  row.run = failed_run();
  EXPECT_EQ(run_summary_json(row), history_json(failed_run()));
}

TEST(EvidenceJson, RecordAttachmentAndSummaryForms) {
  ledger::EvidenceView view = plain_evidence();
  const std::string plain = R"({"artifact_id":null,"attached_at":{"nanoseconds":5,"seconds":17},)"
                            R"("attachment_event_id":")" +
                            E5 + R"(","change_id":")" + C + R"(","checkpoint_id":")" + P +
                            R"(","command":null,"evidence_id":")" + V + R"(","producer_actor_id":")" + A +
                            R"(","result":"pass","run_id":")" + R + R"(","type":"test"})";
  EXPECT_EQ(evidence_json(view).dump(), plain);
  EXPECT_EQ(evidence_attachment_json(view, std::nullopt).dump(), R"({"artifact":null,"evidence":)" + plain + "}");

  view.artifact_id = kBlob;
  // Given by position: 5 canonical bytes, 69 stored bytes, the artifact id and the deduplicated
  // flag, as the expected text shows.
  const store::StoredObject stored{5, 69, kBlob, true};
  EXPECT_EQ(evidence_attachment_json(view, stored)["artifact"].dump(),
            R"({"artifact_id":")" + L + R"(","canonical_bytes":5,"deduplicated":true,"stored_bytes":69})");

  // The command: left out, null under the expansion, or bounded text.
  const auto command_keys = [](const json& row) {
    // Iterating a json object goes by sorted key, so the collected names have a fixed order and
    // can be compared as a list.
    std::vector<std::string> keys;
    for (const auto& [key, value] : row.items())
      if (key.starts_with("command")) keys.push_back(key);
    return keys;
  };
  EXPECT_EQ(command_keys(evidence_summary_json(ledger::evidence_summary_of(plain_evidence(), false), false)),
            std::vector<std::string>{});
  // Under the expansion, Evidence without a command says so by a null; without it the key is left
  // out, as the check above shows.
  const json none_expanded = evidence_summary_json(ledger::evidence_summary_of(plain_evidence(), true), true);
  EXPECT_EQ(command_keys(none_expanded), std::vector<std::string>{"command"});
  EXPECT_EQ(none_expanded["command"], nullptr);
  ledger::EvidenceView with_command = plain_evidence();
  // The command is 255 + 2 = 257 bytes. A cut at 256 would split the two-byte character, so the
  // preview goes back to 255 bytes, while the byte length still counts the whole command.
  with_command.command = std::string(255, 'c') + "\xc3\xa9";  // the 257th byte continues a character
  const json bounded = evidence_summary_json(ledger::evidence_summary_of(with_command, false), false);
  EXPECT_EQ(command_keys(bounded),
            (std::vector<std::string>{"command_byte_length", "command_preview", "command_preview_truncated"}));
  EXPECT_EQ(bounded["command_byte_length"], 257);
  EXPECT_EQ(bounded["command_preview"], std::string(255, 'c'));
  EXPECT_EQ(bounded["command_preview_truncated"], true);

  EXPECT_EQ(evidence_list_json({}, {}).dump(),
            R"({"evidence":[],"filters":{"change_id":null,"checkpoint_id":null,"producer_actor_id":null,)"
            R"("result":null,"run_id":null,"type":null}})");
}

TEST(LifecycleText, ShowsAndLinesQuoteWhatActorsWrote) {
  // The name holds a real line break, which must print as \n inside the quotes so that the field
  // keeps to one line.
  const ledger::ActorView actor{kActor, kEvent, kAt, "agent", "line\nbreak", std::nullopt, "m", std::nullopt};
  // Absent values print as a bare null, so an Actor who wrote the word null is still told apart by
  // the quotes.
  EXPECT_EQ(display_actor(actor), "Actor " + A +
                                      "\ntype: \"agent\"\nname: \"line\\nbreak\"\nsystem: null\nmodel: \"m\""
                                      "\nprincipal: null\nregistered: 17.000000005\nregistration event: " +
                                      E5);

  EXPECT_EQ(display_change(decided_change()),
            "Change " + C + "\nstatus: superseded\ncreator: " + A + "\ncreated: 17.000000005\ncreation event: " + E5 +
                "\nintent: \"Say \\\"hi\\\"\"\ndecided: 18.000000000\ndecision event: " + E6 + "\ndecision actor: " +
                A + "\naccepted candidate: null\nsuccessor change: " + S + "\ndecision reason: \"folded\\tin\"");
  EXPECT_EQ(display_change_summary(decided_change()), C + " | superseded | \"Say \\\"hi\\\"\"");

  const std::string run_text = "Run " + R + "\nstatus: failed\nmode: speculative\ncandidate: false\nchange: " + C +
                               "\nactor: " + A + "\nbase checkpoint: " + B +
                               "\nresult checkpoint: null\nreason: \"red \\u{202e} build\"\nstarted: 17.000000005"
                               "\nfinished: 18.000000000\nstart event: " +
                               E5 + "\nterminal event: " + E6;
  EXPECT_EQ(display_run(failed_run()), run_text);
  // One expected line serves two renderers, one given the full view and one the list summary. They
  // can agree because the reason is 13 bytes, well under 256, so its preview is the whole text.
  const std::string run_line = R + " | failed | speculative | candidate=false | change=" + C + " | actor=" + A +
                               " | result=null | reason=\"red \\u{202e} build\"";
  EXPECT_EQ(display_run_summary(failed_run()), run_line);
  EXPECT_EQ(display_run_projection_summary(ledger::run_list_summary(failed_run())), run_line);

  ledger::EvidenceView evidence = plain_evidence();
  // A quote inside the type shows that type and result are quoted separately, with the slash
  // between them outside the quotes.
  evidence.type = "te\"st";
  EXPECT_EQ(display_evidence_summary(evidence),
            V + " | \"te\\\"st\"/\"pass\" | checkpoint=" + P + " | run=" + R + " | producer=" + A + " | artifact=null");
  EXPECT_EQ(display_evidence_projection_summary(ledger::evidence_summary_of(evidence, false)),
            display_evidence_summary(evidence));
  EXPECT_EQ(display_evidence(plain_evidence()),
            "Evidence " + V + "\nproducer: " + A + "\nchange: " + C + "\nrun: " + R + "\ncheckpoint: " + P +
                "\ntype: \"test\"\nresult: \"pass\"\ncommand: null\nartifact: null\nattached: 17.000000005"
                "\nattachment event: " +
                E5);
}

TEST(LifecycleText, TimestampTextPadsNanosecondsToNineDigits) {
  const struct {
    history::Timestamp at;
    std::string text;
  } cases[] = {{{0, 0}, "0.000000000"}, {{1, 5}, "1.000000005"}, {{-3, 999999999}, "-3.999999999"}};
  // Seconds and nanoseconds are printed side by side with no arithmetic between them, so -3 and
  // 999999999 give -3.999999999.
  for (const auto& c : cases) EXPECT_EQ(timestamp_text(c.at), c.text);
}

}  // namespace lifecycle_render_test
}  // namespace
}  // namespace quorl::cli
