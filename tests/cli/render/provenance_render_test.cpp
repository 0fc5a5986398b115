// The documents and texts of Rationale, Context Manifests and provenance
// subjects as exact bytes: every subject kind in both forms, the entry line
// with absent members, free text quoted, and the summary rows with and
// without their expansions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "render/provenance_json.hpp"
#include "render/provenance_text.hpp"
#include "support/bytes.hpp"

namespace quorl::cli {
namespace {
namespace provenance_render_test {

using nlohmann::json;
using provenance::ProvenanceSubject;

// Spells an id out by hand instead of calling to_string, so the tests also pin the textual form of
// ids. It matches an id made from a byte whose two hex digits are equal: 0x66 fills the id with 64
// sixes, which is text_of("change", '6').
std::string text_of(std::string_view kind, char digit) {
  return std::string(kind) + ":v1:b3:" + std::string(64, digit);
}

// The fill bytes in this file have two equal hex digits because text_of can repeat just one
// character. An id made from 0x12 could not be written with it.
const history::ActorId kActor = test::typed<history::ActorId>(0x11);
const id::ObjectId kCheckpoint = test::oid(id::ObjectKind::Checkpoint, 0x22);
const id::ObjectId kOther = test::oid(id::ObjectKind::Checkpoint, 0x33);
const id::ObjectId kBlob = test::oid(id::ObjectKind::Blob, 0x44);
const id::ObjectId kEvent = test::oid(id::ObjectKind::Event, 0x55);
const history::Timestamp kAt{17, 5};

// Callers choose nothing but the key, which is the member the summary test looks up.
history::MutationEnvelopeV1 envelope(std::string key) {
  return history::MutationEnvelopeV1::make(kActor, std::move(key), digest::Digest{}).value();
}

// Lets the tables give a digest as a plain pair of algorithm name and raw bytes. Both the digest
// and the entry go through their make functions, and value() relies on these accepting the input.
provenance::ContextEntry entry(std::string kind, std::optional<std::string> locator,
                               std::optional<std::pair<std::string, std::string>> digest,
                               std::optional<id::ObjectId> blob) {
  std::optional<provenance::ContextDigest> d;
  // Without a pair the optional stays empty, which is how an entry without a digest reaches make.
  if (digest) d = provenance::ContextDigest::make(digest->first, digest->second).value();
  return provenance::ContextEntry::make(std::move(kind), std::move(locator), std::move(d), blob).value();
}

// The JSON is compared as dumped text, so spacing and key order count. The dump is compact and
// sorts its keys, which is why the expected strings put change_id before kind but kind before
// run_id.
TEST(ProvenanceRender, EverySubjectKindInBothForms) {
  // Side, comparison checkpoint and byte range are the parts that the two source cases vary; path,
  // entry kind, executable flag and blob stay fixed. The path contains a space to show that the
  // text form prints it unchanged.
  const auto anchor = [](provenance::SourceAnchorSide side, std::optional<id::ObjectId> comparison,
                         std::optional<provenance::SourceByteRange> range) {
    return ProvenanceSubject::source(provenance::SourceAnchor::make(side, kCheckpoint, comparison, "src/a b.c",
                                                                    object::EntryKind::File, true, kBlob, range)
                                         .value());
  };
  const std::string cp = text_of("checkpoint", '2');
  const std::string blob = text_of("blob", '4');
  // The nine bytes of the path encode to twelve base64 characters without padding. The cases
  // splice in this object's dump, which works because a nested object dumps to the same compact
  // text as it does alone.
  const json path = {{"bytes_base64", "c3JjL2EgYi5j"}, {"display", "src/a b.c"}};
  // Run and candidate subjects have the same id and the same run_id key, so the kind is all that
  // separates them. A conflict set is spelled in three ways that must not be mixed up:
  // conflict_set as the JSON kind, conflict-set inside the id and "conflict set" in the text.
  const struct {
    ProvenanceSubject subject;
    std::string json;
    std::string text;
  } cases[] = {
      {ProvenanceSubject::change(test::typed<history::ChangeId>(0x66)),
       R"({"change_id":")" + text_of("change", '6') + R"(","kind":"change"})", "change " + text_of("change", '6')},
      {ProvenanceSubject::run(test::typed<history::RunId>(0x77)),
       R"({"kind":"run","run_id":")" + text_of("run", '7') + "\"}", "run " + text_of("run", '7')},
      {ProvenanceSubject::candidate(test::typed<history::RunId>(0x77)),
       R"({"kind":"candidate","run_id":")" + text_of("run", '7') + "\"}", "candidate " + text_of("run", '7')},
      {ProvenanceSubject::checkpoint(kCheckpoint), R"({"checkpoint_id":")" + cp + R"(","kind":"checkpoint"})",
       "checkpoint " + cp},
      {ProvenanceSubject::decision(kEvent), R"({"event_id":")" + text_of("event", '5') + R"(","kind":"decision"})",
       "decision " + text_of("event", '5')},
      {ProvenanceSubject::conflict_set(test::typed<integration::ConflictSetId>(0x88)),
       R"({"conflict_set_id":")" + text_of("conflict-set", '8') + R"(","kind":"conflict_set"})",
       "conflict set " + text_of("conflict-set", '8')},
      {anchor(provenance::SourceAnchorSide::Exact, std::nullopt, std::nullopt),
       R"({"anchor":{"byte_range":null,"checkpoint_id":")" + cp +
           R"(","comparison_checkpoint_id":null,"entry_kind":"file","executable":true,"object_id":")" + blob +
           R"(","path":)" + path.dump() + R"(,"side":"exact"},"kind":"source"})",
       "source exact " + cp + ":src/a b.c object=" + blob + " comparison=null range=null"},
      {anchor(provenance::SourceAnchorSide::After, kOther, provenance::SourceByteRange::make(3, 9).value()),
       R"({"anchor":{"byte_range":{"end":9,"start":3},"checkpoint_id":")" + cp +
           R"(","comparison_checkpoint_id":")" + text_of("checkpoint", '3') +
           R"(","entry_kind":"file","executable":true,"object_id":")" + blob + R"(","path":)" + path.dump() +
           R"(,"side":"after"},"kind":"source"})",
       "source after " + cp + ":src/a b.c object=" + blob + " comparison=" + text_of("checkpoint", '3') +
           " range=3..9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(provenance_subject_json(c.subject).dump(), c.json);
    EXPECT_EQ(display_provenance_subject(c.subject), c.text);
  }
}

TEST(ProvenanceRender, ContextEntriesWriteAbsentMembersAsNull) {
  // The first entry has a blob and no locator or digest, the second the reverse, so each optional
  // member is seen both absent and present. The digest bytes are built with an explicit length of
  // 3 because the literal starts with a zero byte and would otherwise end there as an empty
  // string. The bytes 0, 1 and 2 encode to AAEC.
  const struct {
    provenance::ContextEntry entry;
    std::string json;
    std::string text;
  } cases[] = {
      {entry("src", std::nullopt, std::nullopt, kBlob),
       R"({"blob_id":")" + text_of("blob", '4') + R"(","digest":null,"kind":"src","locator":null})",
       "kind=\"src\" locator=null digest=null blob=" + text_of("blob", '4')},
      {entry("doc", "say \"hi\"\\\n", std::pair<std::string, std::string>{"sha256", std::string("\0\1\2", 3)},
             std::nullopt),
       R"({"blob_id":null,"digest":{"algorithm":"sha256","value_base64":"AAEC"},"kind":"doc","locator":"say \"hi\"\\\n"})",
       "kind=\"doc\" locator=\"say \\\"hi\\\"\\\\\\n\" digest=sha256:AAEC blob=null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(context_entry_json(c.entry).dump(), c.json);
    // The text line quotes free text with the same escapes as JSON, so the line feed in the second
    // locator cannot break the line, and a bare null is an absent value.
    EXPECT_EQ(display_context_entry(c.entry), c.text);
  }
}

TEST(ProvenanceRender, SummaryRowsCarryOnlyWhatWasExpanded) {
  const auto subject = ProvenanceSubject::checkpoint(kCheckpoint);
  const auto rationale = test::typed<provenance::RationaleId>(0x99);
  // The text is 257 bytes, one more than the preview is expected to hold, and the false asks for
  // it not to be expanded. The row starts without a mutation as well.
  ledger::RationaleSummaryView row{rationale,
                                   kActor,
                                   subject,
                                   "tradeoff",
                                   ledger::SummaryText::from_str(std::string(257, 'x'), false),
                                   kAt,
                                   kEvent,
                                   std::nullopt};
  json bare = rationale_summary_json(row);
  EXPECT_FALSE(bare.contains("text"));
  EXPECT_FALSE(bare.contains("mutation"));
  // The length is that of the whole text although only a preview is carried, so a reader can tell
  // how much is missing: 257 bytes against a preview of 256 characters.
  EXPECT_EQ(bare["text_byte_length"], 257);
  EXPECT_EQ(bare["text_preview"], std::string(256, 'x'));
  EXPECT_EQ(bare["text_preview_truncated"], true);
  // The same text is now expanded and an envelope added, which makes both keys appear. In this
  // document an unexpanded member is left out rather than written as null.
  row.text = ledger::SummaryText::from_str(std::string(257, 'x'), true);
  row.mutation = envelope("k");
  const json full = rationale_summary_json(row);
  EXPECT_EQ(full["text"], std::string(257, 'x'));
  EXPECT_EQ(full["mutation"]["idempotency_key"], "k");
  // The line is taken from the fully expanded row and still shows neither the text nor the
  // mutation.
  EXPECT_EQ(display_rationale_projection_summary(row),
            text_of("rationale", '9') + " | \"tradeoff\" | actor=" + text_of("actor", '1') + " | subject=checkpoint " +
                text_of("checkpoint", '2'));

  const std::vector<provenance::ContextEntry> entries = {entry("a", "1", std::nullopt, std::nullopt),
                                                         entry("b", "2", std::nullopt, std::nullopt)};
  ledger::ContextManifestSummaryView manifest{test::typed<provenance::ContextManifestId>(0xaa),
                                              kActor,
                                              subject,
                                              ledger::SummaryCollection<provenance::ContextEntry>::of(entries, false),
                                              kAt,
                                              kEvent,
                                              std::nullopt};
  const json rows = context_manifest_summary_json(manifest);
  // Neither of the two entries is expanded, so items is empty and returned is 0, but total still
  // reports 2 and truncated is true.
  EXPECT_EQ(rows["entries"], json({{"items", json::array()}, {"returned", 0}, {"total", 2}, {"truncated", true}}));
  EXPECT_FALSE(rows.contains("mutation"));
  // The line counts the total and not the returned items, so it says entries=2 even though none
  // are carried.
  EXPECT_EQ(display_context_manifest_projection_summary(manifest),
            text_of("context-manifest", 'a') + " | actor=" + text_of("actor", '1') + " | subject=checkpoint " +
                text_of("checkpoint", '2') + " | entries=2");
}

}  // namespace provenance_render_test
}  // namespace
}  // namespace quorl::cli
