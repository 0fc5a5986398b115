// The content merge of a file inside an Integration: the order in which
// contents are read and judged in each version, the flag it is given, and
// when several sources that share a base can be merged at all. The merged
// texts themselves are the golden rows' (golden_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/overloaded.hpp"
#include "checkpoint/object_graph.hpp"
#include "error/error.hpp"
#include "integration/merge/node.hpp"
#include "integration/merge/state.hpp"
#include "integration/text_merge/content_merge.hpp"
#include "integration/text_merge/text_merge.hpp"

namespace quorl::integration {
namespace {
namespace content_merge_test {

// Made on first use: every test process runs the initialisers of every
// test file, and most of them never need these 4 MiB.
const std::string& oversized_bytes() {
  // One byte over the limit is the smallest content the size rule must refuse. Plain 'a' is valid
  // UTF-8 without zero bytes, so nothing but the size can be the reason.
  static const std::string bytes(kMaxTextMergeInputBytes + 1, 'a');
  return bytes;
}

// Turns contents into stored entries and merge results into short strings, so that a table row can
// state its whole expectation as text. Google Test builds a new fixture for each test, so a Blob
// stored by one test is not there in the next.
class ContentMerge : public ::testing::Test {
 protected:
  ExactEntry file(const std::string& bytes, bool executable = false) const {
    return ExactEntry::make(object::EntryKind::File, executable, graph_.blob(bytes)).value();
  }
  // A file entry whose Blob is not in the store.
  static ExactEntry missing_file(const std::string& bytes) {
    // The id is computed from the bytes without going through graph_. A test that also passes the
    // same bytes to file() would store the Blob, and the entry would no longer be missing.
    return ExactEntry::make(object::EntryKind::File, false, id::ObjectId::for_payload(id::ObjectKind::Blob, bytes))
        .value();
  }

  // "merged <bytes> [executable]", "<kind> <regions>" or "CODE: message".
  template <class Outcome>
  std::string outcome(const Result<Outcome>& result) const {
    // Failures keep both code and message, so a case can tell a missing object from any other
    // error.
    if (!result) return std::string(result.error().code()) + ": " + result.error().message();
    // One visitor serves the results of both merge functions, which is why the method is a
    // template.
    return std::visit(Overloaded{
                          [&](const ContentMerged& m) {
                            // The bytes are read back from the store, so this works only for a
                            // merge made in publishing mode; both merge helpers of the fixtures
                            // ask for that mode.
                            return "merged " + load_blob(graph_.repo(), m.entry.object_id()).value() +
                                   (m.entry.executable() ? " executable" : "");
                          },
                          [](const ContentConflict& c) {
                            // Only the number of regions is shown. For instance "text_merge_limit
                            // 0" is a conflict of that kind without any region.
                            return std::string(as_str(c.kind)) + " " + std::to_string(c.regions.size());
                          },
                          [](const CommonBaseNotApplicable&) { return std::string("not applicable"); },
                      },
                      *result);
  }

  std::string merge(std::uint16_t version, const ExactEntry& base, const ExactEntry& destination,
                    const ExactEntry& source, bool executable = false) const {
    // The state carries the version, and with it the order of reading and judging that the tests
    // compare.
    const MergeState state(version);
    return outcome(merge_file_content(graph_.repo(), state, base, destination, source, executable,
                                      PublicationMode::Publishing));
  }

  std::string missing_object(const ExactEntry& entry) const {
    // The expected text comes from a real read of the same entry, so the cases need not spell out
    // the store's message. The Blob must be absent, because error() is taken without a check.
    const Result<std::string> read = load_blob(graph_.repo(), entry.object_id());
    return std::string(read.error().code()) + ": " + read.error().message();
  }

  checkpoint::test_support::ObjectGraph graph_;
};

// Each of the first four cases holds two problems, and the one reported shows which was met first.
// With an oversized base and a missing destination, version 1 goes on reading and reports the
// missing object, while version 2 stops at the base with "text_merge_limit 0".
TEST_F(ContentMerge, Version2RefusesAnOversizedContentBeforeReadingTheNext) {
  const ExactEntry missing = missing_file("never stored");
  // rfind with position 0 is a prefix test. It proves that the Blob is really absent before the
  // expected texts below are built from that error.
  ASSERT_EQ(missing_object(missing).rfind("OBJECT_NOT_FOUND", 0), 0u) << missing_object(missing);
  struct Case {
    std::string name;
    ExactEntry base;
    ExactEntry destination;
    ExactEntry source;
    std::string v1;
    std::string v2;
  };
  // The last two cases are the controls, where both versions agree. A missing base is met before
  // the oversized destination is reached, and in the final case the missing source is the only
  // problem.
  const std::vector<Case> cases = {
      {"oversized base, destination missing", file(oversized_bytes()), missing, file("s\n"), missing_object(missing),
       "text_merge_limit 0"},
      {"oversized destination, source missing", file("b\n"), file(oversized_bytes()), missing, missing_object(missing),
       "text_merge_limit 0"},
      // Version 1 judges the contents first and meets the size inside the
      // text merge; version 2 meets the size on loading.
      {"invalid base, oversized source", file("\xff\n"), file("d\n"), file(oversized_bytes()), "invalid_utf8_content 0",
       "text_merge_limit 0"},
      {"zero byte in the base, oversized destination", file(std::string("\0\n", 2)), file(oversized_bytes()),
       file("s\n"), "binary_content 0", "text_merge_limit 0"},
      {"base missing", missing, file(oversized_bytes()), file("s\n"), missing_object(missing), missing_object(missing)},
      {"source missing", file("b\n"), file("d\n"), missing, missing_object(missing), missing_object(missing)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(merge(1, c.base, c.destination, c.source), c.v1);
    EXPECT_EQ(merge(2, c.base, c.destination, c.source), c.v2);
  }
}

// The same three entries are merged twice and only the last argument differs. The result follows
// that argument, so deciding the flag is the caller's task and not something the content merge
// derives from the entries.
TEST_F(ContentMerge, TheMergedFileTakesTheFlagItIsGiven) {
  for (std::uint16_t version : {1, 2}) {
    SCOPED_TRACE(version);
    const ExactEntry base = file("a\nb\n", true);
    // Destination and source change neighbouring lines, a to A and b to B, and the merge still has
    // to be clean in both versions.
    const ExactEntry destination = file("A\nb\n", true);
    const ExactEntry source = file("a\nB\n", false);
    EXPECT_EQ(merge(version, base, destination, source, true), "merged A\nB\n executable");
    EXPECT_EQ(merge(version, base, destination, source, false), "merged A\nB\n");
  }
}

TEST_F(ContentMerge, ComputingModeNamesTheBlobPublishingModeStores) {
  const ExactEntry base = file("a\nb\n");
  const ExactEntry destination = file("A\nb\n");
  const ExactEntry source = file("a\nB\n");
  // Derived from the merged bytes alone, so the id that the merge names is checked against an
  // independent value.
  const id::ObjectId expected = id::ObjectId::for_payload(id::ObjectKind::Blob, "A\nB\n");
  const MergeState state(2);
  // Computing runs before publishing because the check between them needs a store that does not
  // hold the merged Blob yet. None of the three inputs has the bytes "A\nB\n", so setup has not
  // stored it either.
  const Result<ContentMergeOutcome> computed =
      merge_file_content(graph_.repo(), state, base, destination, source, false, PublicationMode::Computing);
  ASSERT_TRUE(computed) << computed.error().message();
  EXPECT_EQ(std::get<ContentMerged>(*computed).entry.object_id(), expected);
  // Computing named the id above, yet reading it must still fail: this is the proof that nothing
  // was written.
  const Result<std::string> before = load_blob(graph_.repo(), expected);
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().code(), "OBJECT_NOT_FOUND");
  const Result<ContentMergeOutcome> published =
      merge_file_content(graph_.repo(), state, base, destination, source, false, PublicationMode::Publishing);
  ASSERT_TRUE(published) << published.error().message();
  EXPECT_EQ(*published, *computed);
  EXPECT_EQ(load_blob(graph_.repo(), expected).value(), "A\nB\n");
}

// Adds Nodes on top of the entries. A source is a pair of pointers, its base and its result, and a
// null pointer stands for an absent path.
class CommonBase : public ContentMerge {
 protected:
  Node file_node(const std::string& bytes, bool executable = false) const { return Node(file(bytes, executable)); }
  Node link_node(const std::string& target) const {
    return Node(ExactEntry::make(object::EntryKind::Symlink, false, graph_.blob(target)).value());
  }
  // An empty tree is enough, since the cases depend only on the kind being a directory.
  Node directory_node() const {
    return Node(ExactEntry::make(object::EntryKind::Directory, false, graph_.tree({})).value());
  }

  // Destination and sources are passed as pointers, so the caller's Nodes have to live until the
  // call returns.
  std::string merge_common(const Node* destination, const std::vector<CommonBaseSource>& sources) const {
    return outcome(merge_common_base_sources(graph_.repo(), destination, sources, PublicationMode::Publishing));
  }
};

// The first case meets every condition and merges three separate line changes. Each later case
// takes one condition away and must give "not applicable", which is neither a conflict nor an
// error.
TEST_F(CommonBase, AppliesOnlyToOneDestinationFileAndOneSharedBaseFile) {
  const Node base = file_node("a\nb\nc\n");
  const Node base_executable = file_node("a\nb\nc\n", true);
  const Node other_base = file_node("a\nb\nx\n");
  const Node destination = file_node("A\nb\nc\n");
  const Node first = file_node("a\nB\nc\n");
  const Node second = file_node("a\nb\nC\n");
  // The link's target has the same bytes as the base file, so only the kind can rule it out.
  const Node link = link_node("a\nb\nc\n");
  const Node directory = directory_node();
  struct Case {
    std::string name;
    const Node* destination;
    std::vector<CommonBaseSource> sources;
    std::string outcome;
  };
  // The table points at the Nodes above, which must outlive it. Where the first base is a link,
  // both sources share that link, so the refusal comes from its kind and not from differing bases.
  // The executable base has the same content as the plain one, which shows that equal bytes alone
  // do not make a shared base.
  const std::vector<Case> cases = {
      {"all files from one base", &destination, {{&base, &first}, {&base, &second}}, "merged A\nB\nC\n"},
      {"destination absent", nullptr, {{&base, &first}, {&base, &second}}, "not applicable"},
      {"destination a symbolic link", &link, {{&base, &first}, {&base, &second}}, "not applicable"},
      {"destination a directory", &directory, {{&base, &first}, {&base, &second}}, "not applicable"},
      {"no sources", &destination, {}, "not applicable"},
      {"first base absent", &destination, {{nullptr, &first}, {&base, &second}}, "not applicable"},
      {"first base a symbolic link", &destination, {{&link, &first}, {&link, &second}}, "not applicable"},
      {"second base absent", &destination, {{&base, &first}, {nullptr, &second}}, "not applicable"},
      {"bases with different flags", &destination, {{&base, &first}, {&base_executable, &second}},
       "not applicable"},
      {"bases with different content", &destination, {{&base, &first}, {&other_base, &second}}, "not applicable"},
      {"a result absent", &destination, {{&base, &first}, {&base, nullptr}}, "not applicable"},
      {"a result a directory", &destination, {{&base, &directory}, {&base, &second}}, "not applicable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(merge_common(c.destination, c.sources), c.outcome);
  }
}

// A source that changes the flag can only turn it into the opposite of the base's, so two sources
// that both change it cannot disagree. In {true, true, true, false, false} the second source
// cleared it, so the merged file is not executable. In {true, false, true, true, false} no source
// changed it, and the destination's own false stays.
TEST_F(CommonBase, TheFlagIsTheDestinationsUnlessASourceChangedIt) {
  struct Case {
    bool base;
    bool destination;
    bool first;
    bool second;
    bool merged;
  };
  const std::vector<Case> cases = {
      {false, false, false, false, false},
      {false, true, false, false, true},
      {false, false, true, false, true},
      {false, false, false, true, true},
      {true, true, true, false, false},
      {true, false, true, true, false},
      {true, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.base << c.destination << c.first << c.second);
    // The contents are the same for each case and always merge cleanly, which leaves the flag as
    // the only thing that varies.
    const Node base = file_node("a\nb\nc\n", c.base);
    const Node destination = file_node("A\nb\nc\n", c.destination);
    const Node first = file_node("a\nB\nc\n", c.first);
    const Node second = file_node("a\nb\nC\n", c.second);
    EXPECT_EQ(merge_common(&destination, {{&base, &first}, {&base, &second}}),
              std::string("merged A\nB\nC\n") + (c.merged ? " executable" : ""));
  }
}

// The first two cases hold the same two sources in opposite order, and the outcome changes with
// it: the first problem met ends the reading. The third shows that UTF-8 is judged only after the
// contents are loaded, because the invalid first source does not hide the oversized second one.
TEST_F(CommonBase, ContentsAreReadInOrderAndAnOversizedOneStopsTheReading) {
  const Node base = file_node("a\nb\nc\n");
  const Node destination = file_node("A\nb\nc\n");
  const Node oversized = file_node(oversized_bytes());
  const Node invalid = file_node("a\n\xff\n");
  const Node missing(missing_file("never stored"));
  struct Case {
    std::string name;
    std::vector<CommonBaseSource> sources;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"oversized before missing", {{&base, &oversized}, {&base, &missing}}, "text_merge_limit 0"},
      {"missing before oversized", {{&base, &missing}, {&base, &oversized}}, missing_object(missing.entry)},
      {"oversized before invalid UTF-8 is judged", {{&base, &invalid}, {&base, &oversized}}, "text_merge_limit 0"},
      {"invalid UTF-8", {{&base, &invalid}, {&base, &destination}}, "invalid_utf8_content 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(merge_common(&destination, c.sources), c.outcome);
  }
}

}  // namespace content_merge_test
}  // namespace
}  // namespace quorl::integration
