// The directory merge against the hand-worked table in
// tests/4-comparison/integration/golden/directory_merge.txt (its header explains the
// notation). Every case runs in computing mode, which must write nothing,
// and then in publishing mode, which must give the same identities and store
// the whole merged tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "checkpoint/object_graph.hpp"
#include "error/error.hpp"
#include "integration/merge/directory_merge.hpp"
#include "integration/merge/merge_fixture.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"
#include "test_paths.hpp"

namespace quorl::integration {
namespace {
namespace directory_merge_golden_test {

using checkpoint::test_support::ObjectGraph;
using checkpoint::test_support::numbered;
using id::ObjectKind;
using object::EntryKind;

// ---- Reading the table.

// \n, \t, \0, \\, \" and \xHH.
std::string unescape(std::string_view text) {
  // Each escape is decoded in one forward pass, so the output of one escape is never read again as
  // the start of another.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash that ends the text has nothing to escape and is kept as it is.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char c = text[++i];
    switch (c) {
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case '0': out.push_back('\0'); break;
      case 'x':
        // Here i stands on the 'x'. In \x41b the two digits after it give one byte, i moves to the
        // last digit, and the loop's own ++i goes on to 'b'.
        out += test::unhex(text.substr(i + 1, 2));
        i += 2;
        break;
      default: out.push_back(c); break;
    }
  }
  return out;
}

// One leaf of a tree written in the table: a file, an executable file, a
// link, or an empty directory ('d').
struct Leaf {
  char kind;
  // File contents or link target; empty for 'd'.
  std::string bytes;
};
// A tree as its leaves by full path.
using Flat = std::map<std::string, Leaf>;

struct Table;

// One source Run with the trees at its own base and result, in that order even when the case is a
// revert. The byte `run` also seeds the Run, Event and Checkpoint identities built for it.
struct SourceSpec {
  std::uint8_t run;
  Flat base;
  Flat result;
};

// An entry at a Conflict's path: a leaf, a directory with its leaves, or none.
struct EntrySpec {
  // '-' means no entry and becomes nullopt in exact(); otherwise one of the Leaf kinds.
  char kind = '-';
  std::string bytes;
  Flat directory;
};

struct ConflictSpec {
  ConflictKind kind;
  std::string path;
  EntrySpec destination;
  // Run byte, entry on the base side, entry on the result side.
  std::vector<std::tuple<std::uint8_t, EntrySpec, EntrySpec>> sources;
  // Six numbers per region, passed in this order to TextConflictRegion::make. The list is flat:
  // regions of several sources follow one another in source order.
  std::vector<std::array<std::uint64_t, 6>> regions;
};

struct DerivationSpec {
  std::string path;
  std::vector<std::uint8_t> runs;
  // True for "merged" in the table, false for "applied".
  bool merged;
};

// One case of the table. The defaults apply when a case leaves a line out: version 2, integrate,
// no wrapping, nothing charged in advance.
struct Case {
  std::string name;
  int line = 0;
  std::uint16_t version = 2;
  bool revert = false;
  // How many directories named "d" are put around every tree, and around every expected path.
  std::size_t wrap = 0;
  // Amount charged to the path budget before the merge begins.
  std::uint64_t precharge = 0;
  Flat destination;
  std::vector<SourceSpec> sources;
  Flat merged;
  std::vector<ConflictSpec> conflicts;
  std::vector<DerivationSpec> derivations;
  // When set, check() compares only this error and ignores the merged tree, Conflicts and
  // derivations.
  std::optional<std::string> error;
};

struct Table {
  std::map<std::string, std::string> blobs;
  std::vector<Case> cases;

  // A name with no blob line stands for itself plus a newline, so f:a is a file holding "a\n".
  std::string blob(const std::string& name) const {
    auto found = blobs.find(name);
    return found == blobs.end() ? name + "\n" : found->second;
  }
};

// Separators inside braces do not count: "a=f:x,b=d{c=f:y,e=f:z}" splits at ',' into two parts,
// not three. Splitting comes before unescaping, so a name that needs a literal separator or brace
// must write it as \xHH. Empty text gives one empty part, not none.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  int depth = 0;
  std::string current;
  for (char c : text) {
    if (c == '{') ++depth;
    if (c == '}') --depth;
    if (c == separator && depth == 0) {
      parts.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  parts.push_back(std::move(current));
  return parts;
}

// Declared early because directories nest: add_entry and add_tree_token call each other.
void add_tree_token(const Table& table, const std::string& prefix, std::string_view token, Flat& out);

// ENTRY at `path` into `out`.
void add_entry(const Table& table, const std::string& path, std::string_view entry, Flat& out) {
  if (entry.starts_with("d{")) {
    // A failed ASSERT returns from this function only; the caller goes on with nothing added for
    // this entry.
    ASSERT_TRUE(entry.ends_with("}")) << entry;
    // Drops "d{" and the closing "}": for "d{a=f:x}", 8 characters long, this keeps the 5
    // characters "a=f:x".
    std::string_view inner = entry.substr(2, entry.size() - 3);
    if (inner.empty()) {
      // A directory with contents is implied by its leaves' paths, but an empty one has none and
      // needs a leaf of its own. Testing for it here also keeps split() from yielding one empty
      // token.
      out[path] = {'d', ""};
      return;
    }
    for (const std::string& part : split(inner, ',')) add_tree_token(table, path + "/", part, out);
    return;
  }
  // The size is tested first, so the two index reads below stay in range, and at least one
  // character must follow the colon.
  ASSERT_TRUE(entry.size() > 2 && entry[1] == ':' && std::string_view("fxl").find(entry[0]) != std::string::npos)
      << "bad entry " << entry;
  out[path] = {entry[0], table.blob(unescape(entry.substr(2)))};
}

void add_tree_token(const Table& table, const std::string& prefix, std::string_view token, Flat& out) {
  // The first '=' ends the name, so a name containing one must escape it as \x3d; later ones
  // belong to the entry.
  const std::size_t equals = token.find('=');
  ASSERT_NE(equals, std::string::npos) << token;
  add_entry(table, prefix + unescape(token.substr(0, equals)), token.substr(equals + 1), out);
}

// `first` skips the key and, for base and result lines, the Run byte. If a path is given twice,
// the last one wins.
Flat parse_tree(const Table& table, const std::vector<std::string>& tokens, std::size_t first) {
  Flat flat;
  for (std::size_t i = first; i < tokens.size(); ++i) add_tree_token(table, "", tokens[i], flat);
  return flat;
}

// The entry is parsed at the empty path. A leaf therefore lands under "", while the leaves of a
// directory land under paths that begin with a slash.
EntrySpec parse_entry(const Table& table, std::string_view text) {
  EntrySpec spec;
  if (text == "-") return spec;
  Flat flat;
  add_entry(table, "", text, flat);
  if (text.starts_with("d{")) {
    spec.kind = 'd';
    for (auto& [path, leaf] : flat) {
      if (path == "") continue;  // d{}: an empty directory
      // "d{a=f:x}" was stored as "/a"; dropping the slash makes the path relative to the
      // directory, as tree_of() needs it.
      spec.directory[path.substr(1)] = leaf;
    }
    return spec;
  }
  // at() throws if add_entry rejected the text and stored nothing.
  spec.kind = flat.at("").kind;
  spec.bytes = flat.at("").bytes;
  return spec;
}

ConflictKind kind_named(std::string_view name) {
  // Tries each code from 1 to 12 and compares its as_str() name, so the table must use exactly
  // those names. A new kind with a higher code needs this bound raised.
  for (std::uint8_t code = 1; code <= 12; ++code) {
    const auto kind = static_cast<ConflictKind>(code);
    if (as_str(kind) == name) return kind;
  }
  ADD_FAILURE() << "unknown Conflict kind " << name;
  // ADD_FAILURE does not return, so a placeholder kind lets the rest of the table be read; the
  // test has already failed.
  return ConflictKind::AddAdd;
}

// Run bytes are hexadecimal: "10" is 0x10, the value generate() uses for its single source.
std::uint8_t run_byte(std::string_view hex) { return static_cast<std::uint8_t>(test::unhex(hex).at(0)); }

// Finds the Run or appends it, so base and result lines may come in either order, and a Run with
// only one of them has an empty tree for the other. Sources reach the merge in order of first
// mention. The reference is valid only until the next Run is appended.
SourceSpec& source_spec(Case& c, std::uint8_t run) {
  for (SourceSpec& s : c.sources)
    if (s.run == run) return s;
  c.sources.push_back({run, {}, {}});
  return c.sources.back();
}

void generate(Case& c, const std::vector<std::string>& args);

// Names are resolved to bytes while a line is parsed, so a blob line must come before the first
// line that uses it; otherwise the name falls back to its default contents.
Table read_table() {
  const std::string path = std::string(QUORL_SOURCE_DIR) + "/tests/4-comparison/integration/golden/directory_merge.txt";
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  Table table;
  Case* current = nullptr;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::istringstream words(line);
    // Words are cut at whitespace, so names with spaces have to be written with \x20.
    std::vector<std::string> t;
    for (std::string w; words >> w;) t.push_back(w);
    if (t.empty() || t[0].starts_with("#")) continue;
    const std::string& key = t[0];
    if (key == "blob") {
      // Taken from the raw line, between the first and last quote, so that spaces inside the
      // contents survive.
      const std::size_t open = line.find('"');
      table.blobs[t[1]] = unescape(std::string_view(line).substr(open + 1, line.rfind('"') - open - 1));
    } else if (key == "case") {
      table.cases.push_back({});
      // push_back may move the cases, so the pointer is taken afresh after each one.
      current = &table.cases.back();
      current->name = t.at(1);
      current->line = number;
    } else if (current == nullptr) {
      ADD_FAILURE() << "line " << number << " outside a case";
    } else if (key == "end") {
      current = nullptr;
    } else if (key == "version") {
      current->version = static_cast<std::uint16_t>(std::stoi(t.at(1)));
    } else if (key == "operation") {
      current->revert = t.at(1) == "revert";
    } else if (key == "wrap") {
      current->wrap = std::stoul(t.at(1));
    } else if (key == "precharge") {
      current->precharge = std::stoull(t.at(1));
    } else if (key == "dest") {
      current->destination = parse_tree(table, t, 1);
    } else if (key == "base") {
      source_spec(*current, run_byte(t.at(1))).base = parse_tree(table, t, 2);
    } else if (key == "result") {
      source_spec(*current, run_byte(t.at(1))).result = parse_tree(table, t, 2);
    } else if (key == "merged") {
      current->merged = parse_tree(table, t, 1);
    } else if (key == "conflict") {
      // The line reads: kind, path, dest=ENTRY, then any number of RUN=BASE>RESULT and regions=
      // words.
      ConflictSpec spec{kind_named(t.at(1)), unescape(t.at(2)), {}, {}, {}};
      EXPECT_TRUE(t.at(3).starts_with("dest=")) << line;
      spec.destination = parse_entry(table, t[3].substr(5));
      for (std::size_t i = 4; i < t.size(); ++i) {
        if (t[i].starts_with("regions=")) {
          // Regions are separated by ';' and their six numbers by '.', as in
          // 2.3.2.3.3.4;4.5.4.5.5.6.
          for (const std::string& region : split(t[i].substr(8), ';')) {
            std::array<std::uint64_t, 6> r{};
            const std::vector<std::string> fields = split(region, '.');
            EXPECT_EQ(fields.size(), 6u) << line;
            // EXPECT_EQ does not stop the loop, so the index is bounded by the fields really
            // present; absent ones stay 0.
            for (std::size_t f = 0; f < 6 && f < fields.size(); ++f) r[f] = std::stoull(fields[f]);
            spec.regions.push_back(r);
          }
          continue;
        }
        // In "10=->f:a" the Run is 10, the base side is "-" (no entry) and the result side is
        // "f:a". Only the first '=' counts, since directory entries contain more of them.
        const std::size_t equals = t[i].find('=');
        const std::vector<std::string> sides = split(t[i].substr(equals + 1), '>');
        EXPECT_EQ(sides.size(), 2u) << line;
        spec.sources.emplace_back(run_byte(t[i].substr(0, equals)), parse_entry(table, sides.at(0)),
                                  parse_entry(table, sides.at(1)));
      }
      current->conflicts.push_back(std::move(spec));
    } else if (key == "derive") {
      DerivationSpec spec{unescape(t.at(1)), {}, t.at(3) == "merged"};
      EXPECT_TRUE(t[3] == "merged" || t[3] == "applied") << line;
      for (const std::string& run : split(t.at(2), ',')) spec.runs.push_back(run_byte(run));
      current->derivations.push_back(std::move(spec));
    } else if (key == "error") {
      // Everything after the key and one separator, spaces included, because the whole text is
      // compared with the coded error.
      current->error = line.substr(line.find("error") + 6);
    } else if (key == "generate") {
      // Adds trees and expectations to the case being read, beside whatever its other lines give.
      generate(*current, t);
    } else {
      ADD_FAILURE() << "line " << number << ": unknown key " << key;
    }
  }
  return table;
}

// ---- Generated inputs.

void generate(Case& c, const std::vector<std::string>& t) {
  const std::string& rule = t.at(1);
  // Destination and source both add the same n names with different bytes and no base. Each gives
  // one AddAdd, expected in index order, and the merged tree keeps the destination's file.
  if (rule == "add_add_files") {
    const std::size_t n = std::stoul(t.at(2));
    SourceSpec& source = source_spec(c, 0x10);
    for (std::size_t i = 0; i < n; ++i) {
      const std::string name = numbered('c', i);
      c.destination[name] = {'f', "dest\n"};
      source.result[name] = {'f', "source\n"};
      c.merged[name] = {'f', "dest\n"};
      c.conflicts.push_back({ConflictKind::AddAdd, name, {'f', "dest\n", {}}, {}, {}});
      c.conflicts.back().sources.emplace_back(0x10, EntrySpec{}, EntrySpec{'f', "source\n", {}});
    }
    return;
  }
  if (rule == "region_sources") {
    const std::size_t sources = std::stoul(t.at(2));
    const std::size_t edits = std::stoul(t.at(3));
    const std::size_t extra = std::stoul(t.at(4));
    const std::size_t lines = 2 * (edits + extra) + 2;
    std::string base;
    std::vector<std::string> base_lines;
    for (std::size_t i = 0; i < lines; ++i) base_lines.push_back("b" + std::to_string(i) + "\n");
    auto replaced = [&](std::size_t count, auto line_of) {
      std::vector<std::string> out = base_lines;
      for (std::size_t j = 0; j < count; ++j) out[2 + 2 * j] = line_of(j);
      std::string text;
      for (const std::string& l : out) text += l;
      return text;
    };
    for (const std::string& l : base_lines) base += l;
    const std::string destination =
        replaced(edits + extra, [](std::size_t j) { return "d" + std::to_string(j) + "\n"; });
    c.destination["t"] = {'f', destination};
    // The expected merge is the destination's text as a whole, without the lines that sources
    // insert at the top.
    c.merged["t"] = {'f', destination};
    // Each source overlaps in `edits` places and the last one in `extra` more: 3 sources, 4 edits
    // and 1 extra make 13 regions. Reaching the limit exactly is still a TextOverlap; one more
    // turns it into a TextMergeLimit.
    const bool over = sources * edits + extra > kMaxTextRegions;
    ConflictSpec conflict{over ? ConflictKind::TextMergeLimit : ConflictKind::TextOverlap, "t",
                          {'f', destination, {}}, {}, {}};
    for (std::size_t k = 1; k <= sources; ++k) {
      const std::size_t changed = k == sources ? edits + extra : edits;
      std::string text;
      // Source k inserts k lines at the top, so its line numbers are shifted by a different amount
      // from every other source's.
      for (std::size_t i = 0; i < k; ++i) text += "s" + std::to_string(k) + "top" + std::to_string(i) + "\n";
      text += replaced(changed, [k](std::size_t j) { return "s" + std::to_string(k) + "_" + std::to_string(j) + "\n"; });
      SourceSpec& source = source_spec(c, static_cast<std::uint8_t>(k));
      source.base["t"] = {'f', base};
      source.result["t"] = {'f', text};
      conflict.sources.emplace_back(static_cast<std::uint8_t>(k), EntrySpec{'f', base, {}}, EntrySpec{'f', text, {}});
      // A TextMergeLimit is expected to carry its sources but no regions.
      if (over) continue;
      // Half-open line ranges, the last pair counted in the source's text and so shifted by k. For
      // j = 1 and k = 3 the region is 4-5, 4-5, 7-8.
      for (std::size_t j = 0; j < changed; ++j)
        conflict.regions.push_back({2 + 2 * j, 3 + 2 * j, 2 + 2 * j, 3 + 2 * j, 2 + 2 * j + k, 3 + 2 * j + k});
    }
    c.conflicts.push_back(std::move(conflict));
    return;
  }
  ADD_FAILURE() << "unknown rule " << rule;
}

// ---- Building trees.

// The entries of the directory `flat` describes (paths relative to it).
std::vector<checkpoint::test_support::Entry> entries_of(const ObjectGraph& graph, const Flat& flat, bool store);

// With `store` false only the identity is computed. Expected values are built that way, so they
// cannot put into the store an object that the merge itself failed to write.
id::ObjectId blob_of(const ObjectGraph& graph, const std::string& bytes, bool store) {
  return store ? graph.blob(bytes) : test::blob_id(bytes);
}

id::ObjectId tree_of(const ObjectGraph& graph, const Flat& flat, bool store) {
  const std::vector<checkpoint::test_support::Entry> entries = entries_of(graph, flat, store);
  return store ? graph.tree(entries) : object::Object(graph.make_tree(entries)).id();
}

std::vector<checkpoint::test_support::Entry> entries_of(const ObjectGraph& graph, const Flat& flat, bool store) {
  std::map<std::string, Flat> subdirectories;
  std::vector<checkpoint::test_support::Entry> entries;
  for (const auto& [path, leaf] : flat) {
    const std::size_t slash = path.find('/');
    if (slash != std::string::npos) {
      // Only the first component is cut off: "a/b/c" goes into subdirectory "a" as "b/c", and
      // tree_of() handles the rest by recursion.
      subdirectories[path.substr(0, slash)][path.substr(slash + 1)] = leaf;
      continue;
    }
    switch (leaf.kind) {
      case 'f': entries.push_back({path, EntryKind::File, blob_of(graph, leaf.bytes, store), false}); break;
      case 'x': entries.push_back({path, EntryKind::File, blob_of(graph, leaf.bytes, store), true}); break;
      case 'l': entries.push_back({path, EntryKind::Symlink, blob_of(graph, leaf.bytes, store), false}); break;
      // Indexing alone creates the empty subdirectory, and leaves it untouched if it already has
      // leaves.
      case 'd': subdirectories[path]; break;
    }
  }
  for (const auto& [name, inner] : subdirectories)
    entries.push_back({name, EntryKind::Directory, tree_of(graph, inner, store), false});
  // Directories were appended after all files and links; sorting brings both groups into one order
  // by name.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return entries;
}

// With wrap 2, "t" becomes "d/d/t".
std::string wrapped_path(std::size_t wrap, const std::string& path) {
  std::string prefix;
  for (std::size_t i = 0; i < wrap; ++i) prefix += "d/";
  return prefix + path;
}

// The tree of `flat`, stored and loaded, nested `wrap` directories "d" deep
// in memory (so that it may sit deeper than a stored Tree may be loaded).
Node load(const ObjectGraph& graph, const Flat& flat, std::size_t wrap) {
  auto loaded = load_tree_node(graph.repo(), tree_of(graph, flat, true), 0);
  EXPECT_TRUE(loaded) << loaded.error().message();
  Node node = std::move(*loaded);
  for (std::size_t i = 0; i < wrap; ++i) {
    Node::Children children;
    // The node is moved into its new parent, then replaced by that parent, so each turn adds one
    // level on the outside.
    children.emplace("d", std::move(node));
    node = store_directory_node(graph.repo(), std::move(children), PublicationMode::Computing).value();
  }
  return node;
}

// Mirrors load(): the same number of "d" directories around the tree, but worked out on identities
// alone.
id::ObjectId expected_root(const ObjectGraph& graph, const Flat& flat, std::size_t wrap) {
  id::ObjectId id = tree_of(graph, flat, false);
  for (std::size_t i = 0; i < wrap; ++i)
    id = object::Object(graph.make_tree({checkpoint::test_support::dir("d", id)})).id();
  return id;
}

// The identity is computed without storing. The default branch serves 'f' and 'x', which differ
// only in the executable flag.
std::optional<ExactEntry> exact(const ObjectGraph& graph, const EntrySpec& spec) {
  switch (spec.kind) {
    case '-': return std::nullopt;
    case 'd': return ExactEntry::make(EntryKind::Directory, false, tree_of(graph, spec.directory, false)).value();
    case 'l': return ExactEntry::make(EntryKind::Symlink, false, test::blob_id(spec.bytes)).value();
    default: return ExactEntry::make(EntryKind::File, spec.kind == 'x', test::blob_id(spec.bytes)).value();
  }
}

// Checkpoints of source Run n: its base is filled with n, its result with
// n | 0x80; a revert merges them the other way round.
id::ObjectId plan_base(std::uint8_t run) { return test::oid(ObjectKind::Checkpoint, run); }
// Run 0x10 has result 0x90. Run bytes must stay below 0x80, or base and result would get the same
// identity.
id::ObjectId plan_result(std::uint8_t run) { return test::oid(ObjectKind::Checkpoint, run | 0x80); }

std::vector<ConflictRecord> expected_conflicts(const ObjectGraph& graph, const Case& c) {
  std::vector<ConflictRecord> records;
  for (const ConflictSpec& spec : c.conflicts) {
    std::vector<ConflictSource> sources;
    for (const auto& [run, base, result] : spec.sources) {
      // In a revert the Checkpoints swap here but the entries do not: the table writes a
      // Conflict's two sides as the merge sees them, so its base side is what the Run resulted in.
      const id::ObjectId base_checkpoint = c.revert ? plan_result(run) : plan_base(run);
      const id::ObjectId result_checkpoint = c.revert ? plan_base(run) : plan_result(run);
      sources.push_back(ConflictSource::make(test::typed<history::RunId>(run), base_checkpoint, exact(graph, base),
                                             result_checkpoint, exact(graph, result))
                            .value());
    }
    std::vector<TextConflictRegion> regions;
    for (const auto& r : spec.regions) regions.push_back(TextConflictRegion::make(r[0], r[1], r[2], r[3], r[4], r[5]).value());
    auto record = ConflictRecord::make(spec.kind, wrapped_path(c.wrap, spec.path), {},
                                       exact(graph, spec.destination), std::move(sources), std::move(regions));
    EXPECT_TRUE(record) << c.name << ": " << record.error().message();
    // A record that cannot be built is left out after the failure is reported, and the size
    // comparison in check() then stops before indexing.
    if (record) records.push_back(std::move(*record));
  }
  return records;
}

std::vector<IntegrationDerivation> expected_derivations(const Case& c) {
  std::vector<IntegrationDerivation> derivations;
  for (const DerivationSpec& spec : c.derivations) {
    std::vector<history::RunId> runs;
    for (std::uint8_t run : spec.runs) runs.push_back(test::typed<history::RunId>(run));
    derivations.push_back({wrapped_path(c.wrap, spec.path), std::move(runs), spec.merged});
  }
  return derivations;
}

// Where the merge stands after one run of a case.
struct MergeRun {
  Result<Node> root;
  MergeState state;
};

// The loaded trees of one case, shared by both runs.
struct Inputs {
  Node destination;
  std::vector<SourceNode> sources;
};

Inputs load_inputs(const ObjectGraph& graph, const Case& c) {
  Inputs inputs{load(graph, c.destination, c.wrap), {}};
  for (const SourceSpec& s : c.sources) {
    const IntegrationSource source =
        IntegrationSource::make(test::typed<history::RunId>(s.run), test::oid(ObjectKind::Event, s.run),
                                plan_base(s.run), plan_result(s.run))
            .value();
    // For a revert the trees loaded below are swapped as well, so that each tree goes with the
    // Checkpoint it is paired with.
    const EffectiveCheckpoints effective =
        effective_checkpoints(c.revert ? IntegrationOperation::Revert : IntegrationOperation::Integrate, source);
    Node base = load(graph, c.revert ? s.result : s.base, c.wrap);
    Node result = load(graph, c.revert ? s.base : s.result, c.wrap);
    inputs.sources.push_back({std::move(base), std::move(result), source, effective.base, effective.source});
  }
  return inputs;
}

MergeRun run(const ObjectGraph& graph, const Case& c, const Inputs& inputs, PublicationMode mode) {
  // A new state for each run, so the second starts without the Conflicts, derivations and budget
  // use of the first.
  MergeState state(c.version);
  // Spends part of the budget up front, so that a case can come near its limit with small trees.
  EXPECT_TRUE(state.path_budget.charge(c.precharge));
  std::vector<SourceAtPath> roots;
  // The nodes are borrowed, not copied; both runs start from the same loaded trees.
  for (const SourceNode& s : inputs.sources) roots.push_back({&s, &s.base_node, &s.source_node});
  Result<Node> root = merge_directory(graph.repo(), inputs.destination, roots, state, mode);
  return {std::move(root), std::move(state)};
}

void check(const ObjectGraph& graph, const Case& c, const MergeRun& r) {
  if (c.error) {
    EXPECT_EQ(test::coded(r.root), *c.error);
    return;
  }
  ASSERT_TRUE(r.root) << r.root.error().message();
  EXPECT_EQ(r.root->entry.object_id(), expected_root(graph, c.merged, c.wrap)) << "merged root";
  // Conflicts are exactly what the table lists, in recording order.
  const std::vector<ConflictRecord> expected = expected_conflicts(graph, c);
  // Must stop on a mismatch, since the loop indexes both lists by the same i.
  ASSERT_EQ(r.state.conflicts.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(r.state.conflicts[i], expected[i]) << "Conflict " << i << ": expected " << as_str(expected[i].kind())
                                                 << " at " << expected[i].path() << ", got "
                                                 << as_str(r.state.conflicts[i].kind()) << " at "
                                                 << r.state.conflicts[i].path();
  }
  EXPECT_EQ(r.state.derivations, expected_derivations(c));
}

TEST(DirectoryMergeGolden, EveryCaseInBothModes) {
  const Table table = read_table();
  // With no cases the loop below would check nothing and the test would pass.
  ASSERT_FALSE(table.cases.empty());
  for (const Case& c : table.cases) {
    SCOPED_TRACE("case " + c.name + " (line " + std::to_string(c.line) + ")");
    // A new graph for each case, so objects stored by an earlier case cannot hide a missing write.
    ObjectGraph graph;
    const Inputs inputs = load_inputs(graph, c);

    // Counted after the inputs are loaded, because loading stores their trees and blobs.
    const std::size_t before = test_support::stored_objects(graph.repo());
    // Computing has to run first: once publishing has stored the merged objects, a stray write of
    // the same ones could leave the count unchanged.
    const MergeRun computed = run(graph, c, inputs, PublicationMode::Computing);
    EXPECT_EQ(test_support::stored_objects(graph.repo()), before) << "computing mode wrote objects";
    check(graph, c, computed);

    const MergeRun published = run(graph, c, inputs, PublicationMode::Publishing);
    check(graph, c, published);
    // A failed ASSERT inside check() does not end this test, so the root is tested again before it
    // is dereferenced.
    if (c.error || !published.root) continue;
    // Publishing stored every merged Tree and Blob: the merged root loads.
    auto loaded = load_tree_node(graph.repo(), published.root->entry.object_id(), 0);
    EXPECT_TRUE(loaded) << loaded.error().message();
  }
}

}  // namespace directory_merge_golden_test
}  // namespace
}  // namespace quorl::integration
