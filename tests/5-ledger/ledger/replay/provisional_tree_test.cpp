// The walk of a recorded Conflict Set's provisional Trees: its depth bound,
// its verdict on Trees shared by many directories (read once, yet refused
// wherever an occurrence lies too deep), the same verdict on Trees the
// replay verified before (not walked again), and the first unreadable
// object in entry order.
#include <gtest/gtest.h>

#include "ledger/history_lab.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "ledger/replay/integration_checks.hpp"

namespace quorl::ledger::test {
namespace {
namespace provisional_tree_test {

using object::EntryKind;
using object::TreeEntry;

constexpr std::string_view kTooDeep = "Integration provisional Tree exceeds maximum depth";

struct Trees {
  HistoryLab lab;
  id::ObjectId event{id::ObjectKind::Event, {}};
  id::ObjectId leaf = lab.tree({{"file", lab.blob("leaf")}});

  id::ObjectId directory(const std::vector<std::pair<std::string, id::ObjectId>>& children) {
    std::vector<TreeEntry> entries;
    for (const auto& [name, child] : children)
      entries.push_back(TreeEntry::make(name, child.kind == id::ObjectKind::Tree ? EntryKind::Directory : EntryKind::File,
                                        false, child)
                            .value());
    return lab.put(object::Tree::make(std::move(entries)).value());
  }
  // `tree` under `levels` more directories.
  id::ObjectId wrapped(id::ObjectId tree, int levels) {
    for (int i = 0; i < levels; ++i) tree = directory({{"d", tree}});
    return tree;
  }
  // A Tree whose every level names the one below twice: 2^levels paths.
  id::ObjectId doubled(int levels) {
    id::ObjectId tree = leaf;
    for (int i = 0; i < levels; ++i) tree = directory({{"a", tree}, {"b", tree}});
    return tree;
  }
  std::string walk(const id::ObjectId& root, const checkpoint::TreeVerificationCache* verified = nullptr) {
    return reason_of(validate_provisional_tree(lab.repo(), root, event, verified));
  }
};

TEST(ProvisionalTree, TheDeepestTreeMayLie1024LevelsBelowTheRoot) {
  Trees t;
  EXPECT_EQ(t.walk(t.wrapped(t.leaf, 1024)), "ok");
  EXPECT_EQ(t.walk(t.wrapped(t.leaf, 1025)), kTooDeep);
}

// Walked once per occurrence, this graph would take 2^1024 steps.
TEST(ProvisionalTree, ASharedTreeIsReadOnceAndKeepsTheDepthVerdict) {
  Trees t;
  EXPECT_EQ(t.walk(t.doubled(1024)), "ok");
  EXPECT_EQ(t.walk(t.doubled(1025)), kTooDeep);
}

// A subtree 1,000 levels high, once one level below the root and once under
// `levels` more directories: the deeper occurrence decides, whichever of the
// two is walked first.
TEST(ProvisionalTree, ASharedTreeSeenDeeperLaterIsRefusedThere) {
  struct Row {
    int levels;
    bool deep_first;
    std::string reason;
  };
  const std::vector<Row> rows = {
      {23, false, "ok"}, {24, false, std::string(kTooDeep)}, {23, true, "ok"}, {24, true, std::string(kTooDeep)}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.levels) + (row.deep_first ? " deep first" : " shallow first"));
    Trees t;
    const id::ObjectId shared = t.wrapped(t.leaf, 1000);
    const id::ObjectId deep = t.wrapped(shared, row.levels);
    const id::ObjectId root = row.deep_first ? t.directory({{"a", deep}, {"b", shared}})
                                             : t.directory({{"a", shared}, {"b", deep}});
    EXPECT_EQ(t.walk(root), row.reason);
  }
}

// A subtree 1,000 levels high that the replay verified (and so remembers
// with its height) is refused exactly where a walk would refuse it, and is
// not read again: its leaf may even have gone from the store since.
TEST(ProvisionalTree, ATreeVerifiedBeforeKeepsTheDepthVerdictUnread) {
  struct Row {
    int levels;
    bool remembered;
    std::string reason;
  };
  const std::vector<Row> rows = {
      {23, false, "ok"}, {24, false, std::string(kTooDeep)}, {23, true, "ok"}, {24, true, std::string(kTooDeep)}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.levels) + (row.remembered ? " remembered" : " walked"));
    Trees t;
    const id::ObjectId shared = t.wrapped(t.leaf, 1000);
    checkpoint::TreeVerificationCache verified = checkpoint::command_verification_cache();
    ASSERT_TRUE(checkpoint::preflight_tree(t.lab.repo(), shared, false, std::nullopt, false, &verified).has_value());
    ASSERT_EQ(verified.verified_trees.at(shared).height, 1000u);
    const id::ObjectId root = t.directory({{"a", t.wrapped(shared, row.levels)}, {"b", t.lab.blob("b")}});
    EXPECT_EQ(t.walk(root, row.remembered ? &verified : nullptr), row.reason);
  }
  Trees t;
  const id::ObjectId shared = t.wrapped(t.leaf, 3);
  checkpoint::TreeVerificationCache verified = checkpoint::command_verification_cache();
  ASSERT_TRUE(checkpoint::preflight_tree(t.lab.repo(), shared, false, std::nullopt, false, &verified).has_value());
  const id::ObjectId root = t.directory({{"a", shared}});
  t.lab.remove(t.leaf);
  EXPECT_EQ(t.walk(root, &verified), "ok");
  EXPECT_EQ(t.walk(root).substr(0, 45), "Integration provisional Tree cannot be read: ");
}

TEST(ProvisionalTree, TheFirstUnreadableObjectInEntryOrderIsReported) {
  struct Row {
    std::string name;
    bool tree_first;
    std::string reason;
  };
  const std::vector<Row> rows = {
      {"a missing directory before a missing file", true, "Integration provisional Tree cannot be read: "},
      {"a missing file before a missing directory", false, "Integration provisional Blob cannot be read: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Trees t;
    const id::ObjectId gone_tree = t.directory({{"x", t.lab.blob("x")}});
    const id::ObjectId gone_blob = t.lab.blob("gone");
    // Both missing; the shared leaf beside them reads fine.
    const id::ObjectId root = row.tree_first
                                  ? t.directory({{"a", gone_tree}, {"b", gone_blob}, {"c", t.leaf}})
                                  : t.directory({{"a", gone_blob}, {"b", gone_tree}, {"c", t.leaf}});
    t.lab.remove(gone_tree);
    t.lab.remove(gone_blob);
    const std::string reason = t.walk(root);
    EXPECT_EQ(reason.substr(0, row.reason.size()), row.reason) << reason;
  }
  Trees t;
  t.lab.remove(t.leaf);
  const std::string reason = t.walk(t.leaf);
  EXPECT_EQ(reason.substr(0, 45), "Integration provisional Tree cannot be read: ") << reason;
}

}  // namespace provisional_tree_test
}  // namespace
}  // namespace quorl::ledger::test
