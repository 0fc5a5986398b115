// The judgement of --resolution declarations against a Conflict Set: the
// order of its checks (so that a command line with several faults reports
// the same one every time), each method's fields and the entry each
// declaration selects.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "args/conflict_resolutions.hpp"
#include "id/id.hpp"

namespace quorl::cli {
namespace {
namespace conflict_resolutions_test {

// The same kind and seed give the same id on each call, so a test can rebuild an expected id from
// its seed instead of keeping it.
id::ObjectId oid(id::ObjectKind kind, std::string_view seed) { return id::ObjectId::for_payload(kind, seed); }

// The Run ids differ only through their seeds. The constants from here on depend on oid alone, so
// their order of initialisation does not matter.
const history::RunId kRunA = history::RunId::from_digest(oid(id::ObjectKind::Run, "a").digest);
const history::RunId kRunB = history::RunId::from_digest(oid(id::ObjectKind::Run, "b").digest);
const history::RunId kRunC = history::RunId::from_digest(oid(id::ObjectKind::Run, "c").digest);
const integration::ConflictSetId kSet =
    integration::ConflictSetId::from_digest(oid(id::ObjectKind::ConflictSet, "set").digest);
const integration::ConflictResolutionId kEarlier =
    integration::ConflictResolutionId::from_digest(oid(id::ObjectKind::ConflictResolution, "earlier").digest);
const id::ObjectId kBase = oid(id::ObjectKind::Checkpoint, "base");

integration::ExactEntry file(std::string_view content) {
  // value() throws if make refuses the entry, so a broken fixture fails at once. These entries are
  // not executable, unlike the one in kCustomEntry.
  return integration::ExactEntry::make(object::EntryKind::File, false, oid(id::ObjectKind::Blob, content)).value();
}

integration::ConflictSource source(const history::RunId& run, std::string_view content) {
  // The content seeds both the source's Checkpoint and its entry, so sources with different
  // content differ in both. The base Checkpoint and base entry are shared by all sources.
  return integration::ConflictSource::make(run, kBase, file("base"), oid(id::ObjectKind::Checkpoint, content),
                                           file(content))
      .value();
}

// Three Conflicts: "a.txt" between Runs A and B, "b.txt" between A and C
// (absent from the destination), "c.txt" between B and C.
std::vector<integration::ConflictRecord> records() {
  // A destination of nullopt means that the path is absent there, which is a state of its own and
  // not an error.
  auto make = [](std::string path, std::optional<integration::ExactEntry> destination,
                 std::vector<integration::ConflictSource> sources) {
    return integration::ConflictRecord::make(integration::ConflictKind::AddAdd, std::move(path), {},
                                             std::move(destination), std::move(sources), {})
        .value();
  };
  // The tests address these records by index. Each Run is a source of exactly two of the three, so
  // a Run can be known to the set and still be wrong for one Conflict: Run C has no part in
  // "a.txt".
  return {make("a.txt", file("main-a"), {source(kRunA, "a1"), source(kRunB, "a2")}),
          make("b.txt", std::nullopt, {source(kRunA, "b1"), source(kRunC, "b2")}),
          make("c.txt", file("main-c"), {source(kRunB, "c1"), source(kRunC, "c2")})};
}

std::string declaration(const integration::ConflictRecord& record, std::string_view method,
                        std::string_view extra = "") {
  // The extra text goes in just before the closing brace, so it must be empty or begin with a
  // comma, as the results of field and kCustomEntry do.
  return R"({"fingerprint": ")" + record.fingerprint().to_string() + R"(", "method": ")" + std::string(method) +
         "\"" + std::string(extra) + "}";
}

std::string field(std::string_view key, const std::string& value) {
  // The value is not escaped, which is enough for ids and plain words. A quote or backslash in it
  // would break the JSON.
  return ", \"" + std::string(key) + "\": \"" + value + "\"";
}

const std::string kCustomEntry =
    R"(, "resolved_entry": {"kind": "file", "executable": true, "object_id": ")" +
    oid(id::ObjectKind::Blob, "custom").to_string() + R"("})";

// The reused Resolution recorded the entry "reused"; any other is unknown.
Result<std::optional<integration::ExactEntry>> reused(const integration::ConflictResolutionId& id) {
  // No Conflict holds the entry "reused", so a specification that carries it can only have got it
  // through this callback.
  if (id == kEarlier) return file("reused");
  return std::unexpected(error::Error::invalid_argument("no Conflict Resolution " + id.to_string()));
}

Result<std::vector<ledger::ConflictResolutionSpec>> judge(const std::vector<std::string>& texts) {
  const auto conflicts = records();
  // The records are built anew on each call. Their fingerprints match those a test takes from its
  // own records() because both come from the same inputs.
  return judge_conflict_resolution_arguments(kSet, conflicts, texts, reused);
}

TEST(ConflictResolutionArguments, EachMethodSelectsItsEntryInTheGivenOrder) {
  const auto r = records();
  const std::string rationale = oid(id::ObjectKind::Rationale, "why").to_string();
  // The declarations name records 2, 0 and 1 in that order. The results must follow the
  // declarations and not the set, so the first one belongs to "c.txt".
  const auto specs = judge({declaration(r[2], "reuse", field("reused_resolution_id", kEarlier.to_string())),
                            declaration(r[0], "source", field("source_run_id", kRunB.to_string()) +
                                                            R"(, "rationale_ids": [")" + rationale + "\"]"),
                            declaration(r[1], "current")});
  ASSERT_TRUE(specs) << specs.error().message();
  ASSERT_EQ(specs->size(), 3u);
  EXPECT_EQ((*specs)[0].fingerprint, r[2].fingerprint());
  EXPECT_EQ((*specs)[0].method, integration::ResolutionMethod::Reuse);
  EXPECT_EQ((*specs)[0].reused_resolution_id, kEarlier);
  EXPECT_EQ((*specs)[0].resolved_entry, file("reused"));
  EXPECT_EQ((*specs)[1].method, integration::ResolutionMethod::Source);
  EXPECT_EQ((*specs)[1].selected_source_run_id, kRunB);
  // Run B is the second source of "a.txt", so its entry is "a2". Taking the first source would
  // give "a1", and taking the destination "main-a".
  EXPECT_EQ((*specs)[1].resolved_entry, file("a2"));
  EXPECT_EQ((*specs)[1].rationale_ids.size(), 1u);
  // "current" takes the destination's entry, here none.
  EXPECT_EQ((*specs)[2].method, integration::ResolutionMethod::Current);
  // An empty entry is a valid outcome here: "b.txt" is absent from the destination, and keeping
  // the current state leaves it absent.
  EXPECT_EQ((*specs)[2].resolved_entry, std::nullopt);
  EXPECT_TRUE((*specs)[2].rationale_ids.empty());

  // "custom" without an entry resolves to no entry; with one, to exactly it.
  const auto custom = judge({declaration(r[0], "custom"), declaration(r[1], "custom", kCustomEntry),
                             declaration(r[2], "current")});
  ASSERT_TRUE(custom) << custom.error().message();
  EXPECT_EQ((*custom)[0].resolved_entry, std::nullopt);
  // The executable flag must survive along with the object id. An entry made by file("custom")
  // would have the same id but not compare equal.
  EXPECT_EQ((*custom)[1].resolved_entry,
            integration::ExactEntry::make(object::EntryKind::File, true, oid(id::ObjectKind::Blob, "custom")).value());
  EXPECT_EQ((*custom)[2].resolved_entry, file("main-c"));
}

TEST(ConflictResolutionArguments, RefusalsComeInTheirFixedOrder) {
  const auto r = records();
  const std::string a = r[0].fingerprint().to_string();
  const std::string b = r[1].fingerprint().to_string();
  // Sixty-four hex digits read as a well-formed fingerprint, so this one gets past parsing and
  // fails only because no record has it.
  const std::string stranger(64, 'e');
  const std::string current_b = declaration(r[1], "current");
  const std::string current_c = declaration(r[2], "current");
  struct Case {
    std::vector<std::string> texts;
    // This is a part of the message and not always the whole of it, since some messages end in
    // parser detail or in an id.
    std::string message;
  };
  // Most cases hold more than one fault or sit next to a rival check, and the message shows which
  // check wins. Reading comes first, then the count: b, c, c, b holds duplicates but is reported
  // as 4 declarations instead of 3. With the count right, b, b, c is a duplicate. A "source" with
  // an entry and no Run is refused for the entry, not for the missing Run. The "custom" case names
  // the reused Resolution first in its JSON, yet source_run_id is reported, so the order of checks
  // is fixed and not that of the text.
  const std::vector<Case> cases = {
      // The count is judged before any fingerprint, even a stranger's.
      {{declaration(r[0], "current"), R"({"fingerprint": ")" + stranger + R"(", "method": "current"})"},
       "Conflict Set " + kSet.to_string() + " requires exactly 3 resolution declarations, received 2"},
      {{current_b, current_c, current_c, current_b},
       "Conflict Set " + kSet.to_string() + " requires exactly 3 resolution declarations, received 4"},
      // A text that does not read fails even when the count is wrong too.
      {{current_b, "{\"fingerprint\": 1"}, "invalid Conflict Resolution JSON: "},
      {{current_b, current_c, declaration(r[0], "current", field("extra", "x"))},
       "invalid Conflict Resolution JSON: "},
      {{current_b, current_b, current_c}, "duplicate resolution for Conflict " + b},
      {{current_b, current_c, R"({"fingerprint": ")" + stranger + R"(", "method": "current"})"},
       "fingerprint " + stranger + " does not belong to Conflict Set " + kSet.to_string()},
      // The fields a method does not take come before its own requirement.
      {{current_b, current_c, declaration(r[0], "current", field("source_run_id", kRunA.to_string()))},
       "current resolution does not accept source_run_id"},
      {{current_b, current_c, declaration(r[0], "source", kCustomEntry)},
       "source resolution does not accept resolved_entry"},
      {{current_b, current_c,
        declaration(r[0], "custom", field("reused_resolution_id", kEarlier.to_string()) +
                                        field("source_run_id", kRunA.to_string()))},
       "custom resolution does not accept source_run_id"},
      {{current_b, current_c, declaration(r[0], "reuse", kCustomEntry)},
       "reuse resolution does not accept resolved_entry"},
      {{current_b, current_c, declaration(r[0], "current", field("reused_resolution_id", kEarlier.to_string()))},
       "current resolution does not accept reused_resolution_id"},
      {{current_b, current_c, declaration(r[0], "source")}, "source resolution for Conflict " + a +
                                                              " requires source_run_id"},
      // Run C is a source of two other Conflicts, not of this one.
      {{current_b, current_c, declaration(r[0], "source", field("source_run_id", kRunC.to_string()))},
       "Candidate " + kRunC.to_string() + " is not a source of Conflict " + a},
      {{current_b, current_c, declaration(r[0], "reuse")},
       "reuse resolution for Conflict " + a + " requires reused_resolution_id"},
      // The failures of building the entry and of the reused Resolution pass unchanged.
      {{current_b, current_c,
        declaration(r[0], "custom",
                    R"(, "resolved_entry": {"kind": "symlink", "executable": true, "object_id": ")" +
                        oid(id::ObjectKind::Blob, "x").to_string() + R"("})")},
       "symlink integration entry cannot be executable"},
      {{current_b, current_c,
        declaration(r[0], "reuse", field("reused_resolution_id", integration::ConflictResolutionId::from_digest(oid(id::ObjectKind::ConflictResolution, "other").digest).to_string()))},
       "no Conflict Resolution "},
  };
  for (const Case& c : cases) {
    const auto judged = judge(c.texts);
    // The assertion ends the test if a case is accepted, because error() may not be called on a
    // Result that holds a value.
    ASSERT_FALSE(judged) << c.message;
    EXPECT_EQ(judged.error().code(), "INVALID_ARGUMENT") << c.message;
    // The search accepts the fragment at any place, and a mismatch prints both texts so that the
    // check which answered instead can be seen.
    EXPECT_NE(judged.error().message().find(c.message), std::string::npos) << judged.error().message() << "\nwanted "
                                                                           << c.message;
  }
}

}  // namespace conflict_resolutions_test
}  // namespace
}  // namespace quorl::cli
