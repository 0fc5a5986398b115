// The selector digest: the compact form of the normalised selector written
// out by hand for a table of selectors, and its BLAKE3 digest recomputed by
// b3sum; documents that differ only in form digest alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_query/selector.hpp"
#include "selector/document.hpp"
#include "support/process.hpp"

namespace quorl::selector {
namespace {
namespace digest_test {

// Builds a well-formed typed ID whose digest is one hex digit repeated 64 times, so IDs of one
// kind sort by that digit.
std::string hex_id(std::string_view kind, char digit) { return std::string(kind) + ":v1:b3:" + std::string(64, digit); }

// Hashes a fixed prefix, one zero byte and the compact text. The text is the last and only
// variable part, so it needs no length in front, unlike the fields of the cursor digest.
std::string b3sum_digest(std::string_view compact) {
  std::string input = "quorl:selector-cursor:v1";
  input.push_back('\0');
  input.append(compact);
  test::RunOptions options;
  options.stdin_bytes = input;
  const test::ProcessResult result = test::run_program("/usr/bin/b3sum", {"--no-names"}, options);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  // Keeps the 64 hex characters and drops the line end that b3sum prints after them.
  return result.out.substr(0, 64);
}

// A failed parse is recorded with the document and its error, and a default selector is returned,
// so the caller can go on without touching an empty result.
agent_query::AgentSelectorV1 must_parse(const std::string& text) {
  auto parsed = parse_selector(text);
  // The error is read only when there is no value, since a successful result holds none.
  EXPECT_TRUE(parsed.has_value()) << text << "\n" << (parsed ? "" : parsed.error().message());
  return parsed ? parsed->selector : agent_query::AgentSelectorV1{};
}

TEST(SelectorDigest, CompactFormAndDigestAgreeWithAnIndependentHash) {
  // run_a sorts before run_b. The run case lists b, a, b and expects a, b, which shows both the
  // sorting and the removal of repeats.
  const std::string run_a = hex_id("run", 'a');
  const std::string run_b = hex_id("run", 'b');
  const std::string actor = hex_id("actor", '1');
  const std::string ckpt = hex_id("checkpoint", 'c');
  const std::string event = hex_id("event", 'e');
  const std::string change = hex_id("change", '0');
  // The compact form differs from the document in more than whitespace. Kinds take other names
  // ("change" becomes "changes"), absent lists become [], an absent single value becomes null, and
  // both view IDs are written as "id". Members appear in a fixed order whatever the document's
  // order was, and a path gains a display text beside its base64.
  struct Case {
    std::string name;
    std::string document;
    std::string compact;
  } cases[] = {
      {"canonical example",
       R"({"language":"quorl.selector","version":2,"at":{"kind":"current"},"select":{"kind":"canonical","name":"main"}})",
       R"({"version":2,"entity":{"entity":"canonical","filter":{"history":false}},"relations":[]})"},
      {"empty change",
       R"({"language":"quorl.selector","version":1,"at":{"kind":"current"},"select":{"kind":"change"}})",
       R"({"version":1,"entity":{"entity":"changes","filter":{"change_ids":[],"creator_actor_ids":[],"statuses":[]}},"relations":[]})"},
      {"run with every filter",
       R"({"language":"quorl.selector","version":1,"at":{"kind":"current"},"relations":["produced","belongs_to_change"],)"
       R"("select":{"kind":"run","run_ids":[")" + run_b + R"(",")" + run_a + R"(",")" + run_b + R"("],)"
       R"("actor_ids":[")" + actor + R"("],"statuses":["failed","active","failed"],"modes":["speculative","normal"],)"
       R"("candidate_statuses":["unselected"],"exact_evidence_types":["x",""],"exact_evidence_results":["pass"],)"
       R"("changed_path":{"bytes_base64":"YSJiXGM="}}})",
       R"({"version":1,"entity":{"entity":"runs","filter":{"run_ids":[")" + run_a + R"(",")" + run_b +
           R"("],"change_ids":[],"actor_ids":[")" + actor +
           R"("],"statuses":["active","failed"],"modes":["normal","speculative"],"candidate_statuses":["unselected"],)"
           R"("exact_evidence_types":["","x"],"exact_evidence_results":["pass"],)"
           R"("changed_path":{"display":"a\"b\\c","bytes_base64":"YSJiXGM="}}},"relations":["belongs_to_change","produced"]})"},
      {"checkpoint defaults",
       R"({"language":"quorl.selector","version":1,"at":{"kind":"current"},"select":{"kind":"checkpoint","ancestor_of":")" +
           event + R"("}})",
       R"({"version":1,"entity":{"entity":"checkpoints","filter":{"checkpoint_ids":[],"run_ids":[],)"
       R"("visibility":"history_visible","ancestor_of":")" + event +
           R"(","descendant_of":null,"contains_path":null}},"relations":[]})"},
      {"events of version 2",
       R"({"language":"quorl.selector","version":2,"at":{"kind":"current"},"select":{"kind":"event","event_types":["tag_created","run_started"],"change_ids":[")" +
           change + R"("]}})",
       R"({"version":2,"entity":{"entity":"events","filter":{"event_ids":[],"actor_ids":[],"change_ids":[")" + change +
           R"("],"run_ids":[],"event_types":["run_started","tag_created"],"ancestor_of":null,"descendant_of":null}},"relations":[]})"},
      {"path at a checkpoint",
       R"({"language":"quorl.selector","version":1,"at":{"kind":"current"},"select":{"kind":"path","states":["unchanged","added"],"view":{"kind":"at","checkpoint_id":")" +
           ckpt + R"("},"path":{"bytes_base64":"c3JjL23DpC5j"}}})",
       R"({"version":1,"entity":{"entity":"paths","filter":{"path":{"display":"src/mä.c","bytes_base64":"c3JjL23DpC5j"},)"
       R"("view":{"kind":"at_checkpoint","id":")" + ckpt + R"("},"states":["added","unchanged"]}},"relations":[]})"},
      {"path of a run",
       R"({"language":"quorl.selector","version":1,"at":{"kind":"current"},"select":{"kind":"path","path":{"bytes_base64":""},"view":{"kind":"run","run_id":")" +
           run_a + R"("}}})",
       R"({"version":1,"entity":{"entity":"paths","filter":{"path":{"display":"","bytes_base64":""},"view":{"kind":"run","id":")" +
           run_a + R"("},"states":[]}},"relations":[]})"},
      {"decisions",
       R"({"language":"quorl.selector","version":1,"at":{"kind":"current"},"select":{"kind":"decision","decision_actor_ids":[")" +
           actor + R"("]}})",
       R"({"version":1,"entity":{"entity":"decisions","filter":{"acceptance_event_ids":[],"change_ids":[],"candidate_run_ids":[],"decision_actor_ids":[")" +
           actor + R"("]}},"relations":[]})"},
  };
  // Checks the hand-written table itself: the first compact text must be 87 bytes, so an
  // accidental edit to it shows up before the library's output is compared.
  EXPECT_EQ(cases[0].compact.size(), 87u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const agent_query::AgentSelectorV1 selector = must_parse(c.document);
    // The text is compared before the digest, so a wrong compact form can be told from a wrong
    // prefix or hash: in the second case this check passes and the next one fails.
    EXPECT_EQ(agent_query::compact_json(selector), c.compact);
    // b3sum gets the hand-written text, not the output of compact_json, so a mistake in the
    // serialiser cannot cancel itself out.
    EXPECT_EQ(selector_digest(selector), b3sum_digest(c.compact));
  }
}

TEST(SelectorDigest, EqualForDocumentsThatDifferOnlyInForm) {
  const std::string run_a = hex_id("run", 'a');
  const std::string run_b = hex_id("run", 'b');
  // The plainest spelling: lists already sorted and free of repeats, escapes and nulls. Each
  // variant below must come down to the selector this one gives.
  const std::string reference =
      R"({"language":"quorl.selector","version":1,"at":{"kind":"current"},"select":{"kind":"run","run_ids":[")" + run_a +
      R"(",")" + run_b + R"("],"statuses":["active","failed"]},"relations":["produced","retry_of"]})";
  // In the array form, position replaces the member name. After "run" come the nine run filters in
  // the order of the compact form: run_ids, change_ids, actor_ids, statuses, then modes to
  // changed_path, with null for each one left out.
  const std::vector<std::string> variants = {
      // Members reordered, "kind" last, whitespace everywhere.
      " {\n \"relations\" : [\"retry_of\", \"produced\"],\t\"select\": {\"statuses\": [\"failed\", \"active\"], \"run_ids\": [\"" +
          run_b + "\", \"" + run_a + "\"], \"kind\": \"run\"}, \"at\": {\"kind\": \"current\"}, \"version\": 1,"
          " \"language\": \"quorl.selector\"} ",
      // Keys and values re-escaped, values repeated.
      R"({"language":"quorl\u002eselector","version":1,"at":{"kind":"\u0063urrent"},"select":{"kind":"run","run_ids":[")" +
          run_a + R"(",")" + run_b + R"(",")" + run_a + R"("],"\u0073tatuses":["failed","active","failed","act\u0069ve"]},"relations":["produced","retry_of"]})",
      // Ignored members of the at-view; nulls for absent filters.
      R"({"language":"quorl.selector","version":1,"at":{"kind":"current","since":[1,2]},"select":{"kind":"run","run_ids":[")" +
          run_a + R"(",")" + run_b + R"("],"statuses":["active","failed"],"modes":null,"changed_path":null},"relations":["produced","retry_of"]})",
      // The array forms.
      R"(["quorl.selector",1,["current"],["run",[")" + run_a + R"(",")" + run_b +
          R"("],null,null,["active","failed"],null,null,null,null,null],["retry_of","produced"]])",
  };
  // Computed once from the reference, so the variants are compared with it and not with one
  // another.
  const std::string expected = selector_digest(must_parse(reference));
  for (const std::string& variant : variants) EXPECT_EQ(selector_digest(must_parse(variant)), expected) << variant;

  // The same select part under the other version, or one more relation,
  // digests otherwise.
  std::string version_two = reference;
  // The 11 is the length of `"version":1` with its quotes. If the reference text changed so that
  // find missed, replace would throw std::out_of_range instead of leaving the document unedited.
  version_two.replace(version_two.find("\"version\":1"), 11, "\"version\":2");
  // The version is written into the compact text, so it alone is enough to change the digest.
  EXPECT_NE(selector_digest(must_parse(version_two)), expected);
  std::string more = reference;
  // Puts a third name after the 10 characters of `"retry_of"`, so the relations become produced,
  // retry_of and reverts.
  more.replace(more.find("\"retry_of\""), 10, "\"retry_of\",\"reverts\"");
  EXPECT_NE(selector_digest(must_parse(more)), expected);
}

TEST(SelectorDigest, CheckpointVisibilityWrittenOrLeftOutIsOneSelector) {
  // Stops inside the open select object: "}}" then closes the select part and the document, and a
  // further member can be added before it.
  const std::string head = R"({"language":"quorl.selector","version":1,"at":{"kind":"current"},"select":{"kind":"checkpoint")";
  // The default is filled in before hashing, so leaving visibility out and writing history_visible
  // give one digest.
  EXPECT_EQ(selector_digest(must_parse(head + "}}")),
            selector_digest(must_parse(head + R"(,"visibility":"history_visible"}})")));
  // Any change of that default would make old and new digests of the short form differ; the
  // explicit other value must stay distinct from it.
  EXPECT_NE(selector_digest(must_parse(head + "}}")),
            selector_digest(must_parse(head + R"(,"visibility":"all_retained"}})")));
}

}  // namespace digest_test
}  // namespace
}  // namespace quorl::selector
