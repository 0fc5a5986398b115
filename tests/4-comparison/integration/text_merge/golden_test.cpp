// The text merge against tests/4-comparison/integration/golden/text_merge.txt: every row
// runs the merges it names and must give exactly the outcome written there.
// The file's head describes its format; big inputs are built from the rules
// their rows name.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/overloaded.hpp"
#include "checkpoint/object_graph.hpp"
#include "error/error.hpp"
#include "integration/merge/node.hpp"
#include "integration/merge/state.hpp"
#include "integration/text_merge/content_merge.hpp"
#include "integration/text_merge/text_merge.hpp"
#include "test_paths.hpp"

namespace quorl::integration {
namespace {
namespace golden_test {

// --- the row format ---

// Parses one bytes expression of the golden file.
class BytesParser {
 public:
  // Keeps a view and copies nothing, so the text must outlive the parser.
  explicit BytesParser(std::string_view text) : text_(text) {}

  // An expression is terms joined by '+', and a term is a quoted string or a rule with arguments
  // in brackets. at_ is the one cursor that the methods share, and it only moves forward. Text
  // left over after the expression is an error, so a typo cannot cut an input short unseen.
  std::string parse_all() {
    std::string out = expression();
    skip_spaces();
    if (at_ < text_.size()) fail("trailing text");
    return out;
  }

 private:
  // Being noreturn lets the value-returning methods end in fail without a return of their own. The
  // column counts from zero.
  [[noreturn]] void fail(std::string_view what) const {
    throw std::runtime_error(std::string(what) + " at column " + std::to_string(at_) + " of: " + std::string(text_));
  }
  void skip_spaces() {
    while (at_ < text_.size() && text_[at_] == ' ') ++at_;
  }
  // Consumes the character only when it matches, but the spaces before it are skipped in either
  // case.
  bool accept(char c) {
    skip_spaces();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  void expect(char c) {
    if (!accept(c)) fail(std::string("expected '") + c + "'");
  }

  // Concatenates the terms from left to right: "a" + repeat(3, "b") gives abbb.
  std::string expression() {
    std::string out = term();
    while (accept('+')) out += term();
    return out;
  }

  std::string term() {
    skip_spaces();
    if (at_ < text_.size() && text_[at_] == '"') return quoted();
    // Anything that does not open with a quote has to be a rule name followed by its bracket. The
    // arguments are then read one statement at a time, because each read moves the cursor and must
    // happen in written order.
    const std::string name = word();
    expect('(');
    if (name == "repeat") {
      const std::uint64_t count = number();
      expect(',');
      const std::string unit = expression();
      expect(')');
      // By doubling: every piece is a run of whole copies.
      std::string out;
      // This is the exact final size, so the appends below do not have to move a large buffer.
      out.reserve(count * unit.size());
      std::string piece = unit;
      // Walks the bits of count while piece doubles. For count 5 and unit "ab": bit 1 is set and
      // out gets one copy, bit 2 is clear, bit 4 is set and out gets four more, ten bytes in all.
      // A count of zero skips the loop and gives an empty string.
      for (std::uint64_t n = count; n != 0; n >>= 1) {
        if (n & 1) out += piece;
        // Not done on the last round, where the doubled piece would be unused and could need as
        // much memory again as the result.
        if (n > 1) piece += piece;
      }
      return out;
    }
    if (name == "numbered") {
      const std::string prefix = quoted_after_space();
      expect(',');
      const std::uint64_t from = number();
      expect(',');
      const std::uint64_t count = number();
      expect(')');
      return numbered(prefix, from, count);
    }
    if (name == "inserts") {
      const std::string base_prefix = quoted_after_space();
      expect(',');
      const std::uint64_t lines = number();
      expect(',');
      const std::string inserted_prefix = quoted_after_space();
      expect(',');
      const std::uint64_t first = number();
      expect(',');
      const std::uint64_t step = number();
      expect(',');
      const std::uint64_t count = number();
      expect(')');
      // A text of n lines has n + 1 places to insert: before each line, and after the last one.
      std::vector<bool> before(lines + 1, false);
      for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t position = first + i * step;
        // Has to come before the write below, which does no bounds check of its own. A position
        // equal to lines is valid and means the end of the text.
        if (position > lines) fail("insertion past the end");
        before[position] = true;
      }
      std::string out;
      // An inserted line carries the number of the base line it stands before. inserts("b", 3,
      // "x", 1, 2, 2) marks positions 1 and 3 and gives the lines b0, x1, b1, b2, x3.
      for (std::uint64_t p = 0; p <= lines; ++p) {
        if (before[p]) out += inserted_prefix + std::to_string(p) + "\n";
        if (p < lines) out += base_prefix + std::to_string(p) + "\n";
      }
      return out;
    }
    fail("unknown rule " + name);
  }

  // Each line ends in a newline, the last one too: numbered("L", 5, 2) gives "L5\nL6\n". A count
  // of zero gives an empty text.
  static std::string numbered(const std::string& prefix, std::uint64_t from, std::uint64_t count) {
    std::string out;
    for (std::uint64_t i = from; i < from + count; ++i) out += prefix + std::to_string(i) + "\n";
    return out;
  }

  // The cast is needed because isalpha is undefined for a negative char, and bytes above 0x7f may
  // be negative.
  std::string word() {
    const std::size_t start = at_;
    while (at_ < text_.size() && (std::isalpha(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_')) ++at_;
    if (at_ == start) fail("expected a term");
    return std::string(text_.substr(start, at_ - start));
  }

  // Underscores only separate digits, so 4_096 reads as 4096.
  std::uint64_t number() {
    skip_spaces();
    const std::size_t start = at_;
    std::uint64_t value = 0;
    while (at_ < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_')) {
      if (text_[at_] != '_') value = value * 10 + static_cast<std::uint64_t>(text_[at_] - '0');
      ++at_;
    }
    if (at_ == start) fail("expected a number");
    return value;
  }

  // quoted() wants the cursor on the opening quote and skips nothing itself, while an argument may
  // have spaces before it.
  std::string quoted_after_space() {
    skip_spaces();
    return quoted();
  }

  // Leaves the cursor just past the closing quote. The text may end inside the string or right
  // after a backslash, so each read of a character is preceded by its own length check.
  std::string quoted() {
    if (at_ >= text_.size() || text_[at_] != '"') fail("expected a string");
    ++at_;
    std::string out;
    for (;;) {
      if (at_ >= text_.size()) fail("unterminated string");
      const char c = text_[at_++];
      if (c == '"') return out;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (at_ >= text_.size()) fail("unterminated escape");
      const char e = text_[at_++];
      switch (e) {
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        // push_back adds the zero byte as ordinary content; the string's length is kept
        // separately, so the text does not end there.
        case '0': out.push_back('\0'); break;
        case '\\': out.push_back('\\'); break;
        case '"': out.push_back('"'); break;
        case 'x': {
          // substr would quietly return fewer characters at the end of the text, so the length is
          // checked first.
          if (at_ + 2 > text_.size()) fail("short \\x escape");
          // Two hex digits make one raw byte, so \xff can write content that is not valid UTF-8.
          out.push_back(static_cast<char>(std::stoi(std::string(text_.substr(at_, 2)), nullptr, 16)));
          at_ += 2;
          break;
        }
        default: fail("unknown escape");
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// What one merge of a row must give. Which fields are filled depends on outcome: merged uses
// bytes, kind uses kind, and a conflict or kind may collect regions from the lines after it. The
// others stay empty.
struct Expectation {
  std::string merge;    // v1, v2, content-v1, content-v2, common
  std::string outcome;  // merged, conflict, over_limit, kind
  std::string bytes;    // merged
  std::string kind;     // kind
  std::vector<TextConflictRegion> regions;
};

// One set of inputs with the outcome of each merge run on it. For the content and common merges
// the first side is the destination and the later ones are sources, so the order of the side lines
// matters.
struct Row {
  std::string name;
  std::string base;
  std::vector<std::string> sides;
  std::vector<Expectation> expectations;
};

// Reads line by line, with the last row in the list as the only state: base, side and outcome
// lines belong to the row line before them. An unknown line or outcome throws, so a misspelt
// expectation cannot drop out of the test unnoticed.
std::vector<Row> read_rows() {
  const std::string path = std::string(QUORL_SOURCE_DIR) + "/tests/4-comparison/integration/golden/text_merge.txt";
  // Binary mode keeps the platform from translating line endings.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::vector<Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // Without a space find gives npos, the head is then the whole line, and the rest has to be set
    // to empty by hand.
    const std::size_t space = line.find(' ');
    const std::string head = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (head == "row") {
      rows.push_back(Row{rest, {}, {}, {}});
      continue;
    }
    if (rows.empty()) throw std::runtime_error("line before the first row: " + line);
    // Fetched again for each line, because adding a row may move the vector's elements.
    Row& row = rows.back();
    if (head == "base") {
      row.base = BytesParser(rest).parse_all();
    } else if (head == "side") {
      row.sides.push_back(BytesParser(rest).parse_all());
    } else if (head == "v1" || head == "v2" || head == "content-v1" || head == "content-v2" || head == "common") {
      const std::size_t split = rest.find(' ');
      const std::string what = rest.substr(0, split);
      const std::string argument = split == std::string::npos ? "" : rest.substr(split + 1);
      if (what == "region") {
        // A region belongs to the outcome just before it and must repeat that outcome's merge
        // name, so regions cannot drift to another merge of the same row.
        if (row.expectations.empty() || row.expectations.back().merge != head) {
          throw std::runtime_error("region without its outcome in row " + row.name);
        }
        std::istringstream numbers(argument);
        std::uint64_t v[6];
        for (std::uint64_t& n : v) {
          if (!(numbers >> n)) throw std::runtime_error("short region in row " + row.name);
        }
        row.expectations.back().regions.push_back(TextConflictRegion::make(v[0], v[1], v[2], v[3], v[4], v[5]).value());
        continue;
      }
      Expectation e{head, what, {}, {}, {}};
      if (what == "merged") {
        e.bytes = BytesParser(argument).parse_all();
      } else if (what == "kind") {
        e.kind = argument;
      } else if (what != "conflict" && what != "over_limit") {
        throw std::runtime_error("unknown outcome " + what + " in row " + row.name);
      }
      row.expectations.push_back(std::move(e));
    } else {
      throw std::runtime_error("unknown line: " + line);
    }
  }
  return rows;
}

// --- outcomes as text, so that a failing row prints what it got ---

std::string region_text(const std::vector<TextConflictRegion>& regions) {
  std::string out;
  // Expected and actual regions are both written by this loop, so equal texts mean the same
  // regions in the same order. An empty list adds nothing.
  for (const TextConflictRegion& r : regions) {
    out += " (" + std::to_string(r.base_start()) + " " + std::to_string(r.base_end()) + " " +
           std::to_string(r.destination_start()) + " " + std::to_string(r.destination_end()) + " " +
           std::to_string(r.source_start()) + " " + std::to_string(r.source_end()) + ")";
  }
  return out;
}

// Merged bytes are named by their identity, so that a 64 MiB mismatch prints
// one line.
std::string merged_text(std::string_view bytes) {
  return "merged " + id::ObjectId::for_payload(id::ObjectKind::Blob, bytes).to_string() + " (" +
         std::to_string(bytes.size()) + " bytes)";
}

// The words here must stay the same as those of text_of and content_text, because the test
// compares the strings. over_limit has no details and is returned as it stands.
std::string expected_text(const Expectation& e) {
  if (e.outcome == "merged") return merged_text(e.bytes);
  if (e.outcome == "conflict") return "conflict" + region_text(e.regions);
  if (e.outcome == "kind") return "kind " + e.kind + region_text(e.regions);
  return e.outcome;
}

std::string text_of(const Result<TextMerge>& merge) {
  // No expected text starts with "error", so a failed merge cannot match any row.
  if (!merge) return "error " + merge.error().message();
  return std::visit(Overloaded{
                        [](const TextMerged& m) { return merged_text(m.bytes); },
                        [](const TextConflict& c) { return "conflict" + region_text(c.regions); },
                        [](const TextOverLimit&) { return std::string("over_limit"); },
                    },
                    *merge);
}

template <class Outcome>
std::string content_text(const Result<Outcome>& outcome, const repository::Repository& repo) {
  if (!outcome) return "error " + outcome.error().message();
  return std::visit(Overloaded{
                        [&](const ContentMerged& m) {
                          // All inputs are plain files and the flag passed is false, so a merged
                          // entry of another sort is wrong even when its bytes are right. The text
                          // returned matches no expectation.
                          if (m.entry.kind() != object::EntryKind::File || m.entry.executable()) {
                            return std::string("merged into an unexpected entry");
                          }
                          // The bytes come from the store and not from the outcome, so this must
                          // be given a published result.
                          Result<std::string> bytes = load_blob(repo, m.entry.object_id());
                          if (!bytes) return "merged, unreadable: " + bytes.error().message();
                          return merged_text(*bytes);
                        },
                        [](const ContentConflict& c) {
                          return "kind " + std::string(as_str(c.kind)) + region_text(c.regions);
                        },
                        [](const CommonBaseNotApplicable&) { return std::string("not applicable"); },
                    },
                    *outcome);
}

std::size_t blob_count(const repository::Repository& repo) {
  return repo.objects.list_ids(id::ObjectKind::Blob).value().size();
}

// The same merge in computing mode, then in publishing mode: the first
// writes nothing, both name the same entry, and the second's Blob holds the
// merged bytes (or nothing new is stored when the merge fails).
template <class Run>
std::string run_in_both_modes(const repository::Repository& repo, Run run) {
  // The caller has to store its input Blobs before this point, or they would be taken for writes
  // of the merge.
  const std::size_t before = blob_count(repo);
  // Computing goes first: after publishing, the merged Blob would already exist, and a stray write
  // of it would not raise the count.
  auto computed = run(PublicationMode::Computing);
  EXPECT_EQ(blob_count(repo), before) << "computing mode wrote a Blob";
  auto published = run(PublicationMode::Publishing);
  EXPECT_EQ(computed.has_value(), published.has_value());
  // Values can be compared only when both runs succeeded. A run that failed alone is already
  // reported by the check above.
  if (computed && published) {
    EXPECT_TRUE(*computed == *published) << "the modes disagree";
  }
  return content_text(published, repo);
}

class TextMergeGolden : public ::testing::Test {
 protected:
  checkpoint::test_support::ObjectGraph graph_;
};

TEST_F(TextMergeGolden, EveryRowGivesItsWrittenOutcome) {
  const std::vector<Row> rows = read_rows();
  // An empty list would let the loops below pass without checking anything.
  ASSERT_FALSE(rows.empty());
  const repository::Repository& repo = graph_.repo();
  for (const Row& row : rows) {
    for (const Expectation& e : row.expectations) {
      SCOPED_TRACE(row.name + " / " + e.merge);
      std::string got;
      if (e.merge == "v1") {
        // merge_text takes exactly two sides. An ASSERT leaves the whole test, so the indexing
        // below is not reached with fewer.
        ASSERT_EQ(row.sides.size(), 2u);
        got = text_of(merge_text(row.base, row.sides[0], row.sides[1]));
      } else if (e.merge == "v2") {
        // The views point into row.sides, which outlives the call. Unlike version 1, this merge
        // takes the sides as a list of any length.
        const std::vector<std::string_view> sides(row.sides.begin(), row.sides.end());
        got = text_of(merge_text_v2(row.base, sides));
      } else if (e.merge == "content-v1" || e.merge == "content-v2") {
        ASSERT_EQ(row.sides.size(), 2u);
        const MergeState state(e.merge == "content-v1" ? 1 : 2);
        auto file = [&](const std::string& bytes) {
          return ExactEntry::make(object::EntryKind::File, false, graph_.blob(bytes)).value();
        };
        const ExactEntry base = file(row.base);
        const ExactEntry destination = file(row.sides[0]);
        const ExactEntry source = file(row.sides[1]);
        got = run_in_both_modes(repo, [&](PublicationMode mode) {
          return merge_file_content(repo, state, base, destination, source, false, mode);
        });
      } else {
        // The remaining name is common, which needs a destination and at least two sources.
        ASSERT_GE(row.sides.size(), 3u);
        auto file = [&](const std::string& bytes) {
          return Node(ExactEntry::make(object::EntryKind::File, false, graph_.blob(bytes)).value());
        };
        const Node base = file(row.base);
        const Node destination = file(row.sides[0]);
        std::vector<Node> results;
        for (std::size_t i = 1; i < row.sides.size(); ++i) results.push_back(file(row.sides[i]));
        // Filled only once results is complete: the sources keep addresses of its elements, and a
        // later push_back could move them.
        std::vector<CommonBaseSource> sources;
        // Each source points at the same base Node, so the shared-base condition holds and the row
        // tests the merge itself.
        for (const Node& result : results) sources.push_back({&base, &result});
        got = run_in_both_modes(repo, [&](PublicationMode mode) {
          return merge_common_base_sources(repo, &destination, sources, mode);
        });
      }
      EXPECT_EQ(got, expected_text(e));
    }
  }
}

}  // namespace golden_test
}  // namespace
}  // namespace quorl::integration
