// Appends made with the syncs of files and directories deferred (a
// benchmark writing a scratch history it makes durable once at its end)
// store exactly what appends that sync each step store, and take the same
// counted steps.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ledger/append/writer.hpp"
#include "support/files.hpp"
#include "unix_fs/fault.hpp"

namespace quorl::ledger::test {
namespace {
namespace deferred_syncs_test {

namespace h = quorl::history;
namespace fault = unix_fs::fault;

struct Written {
  std::map<std::string, std::string> objects;  // each object file's bytes, by its path under `objects`
  std::vector<std::uint64_t> steps;            // file syncs, directory syncs, every step
};

// A few Events of several kinds, with their records, written into a fresh
// repository with syncs deferred or not.
Written write_history(bool deferred) {
  HistoryLab lab;
  struct Undefer {
    ~Undefer() { (void)fault::defer_syncs(false); }
  } undefer;
  EXPECT_EQ(fault::defer_syncs(deferred), deferred);
  fault::reset_counts();
  {
    Session s(lab);
    const h::ActorId actor = lab.actor("alice");
    EXPECT_TRUE(s.append(h::ActorRegistered{actor}));
    for (const char* intent : {"one", "two", "three"}) {
      const h::ChangeId change = lab.change(actor, intent);
      EXPECT_TRUE(s.append(h::ChangeCreated{change}));
    }
  }
  Written out;
  out.steps = {fault::calls(fault::Op::SyncFile), fault::calls(fault::Op::SyncDir), fault::calls(fault::Op::Any)};
  const std::filesystem::path objects = lab.repo().control_path + "/objects";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(objects))
    if (entry.is_regular_file())
      out.objects[std::filesystem::relative(entry.path(), objects).string()] = quorl::test::read_file(entry.path());
  return out;
}

TEST(AppendDeferredSyncs, StoreTheSameObjectsAndEventsInTheSameSteps) {
  const Written synced = write_history(false);
  const Written deferred = write_history(true);
  ASSERT_FALSE(fault::syncs_deferred());
  EXPECT_GT(synced.steps[0], 0u);
  EXPECT_GT(synced.steps[1], 0u);
  EXPECT_EQ(deferred.steps, synced.steps);
  EXPECT_GE(synced.objects.size(), 8u) << "an Actor, three Changes and their four Events";
  EXPECT_EQ(deferred.objects, synced.objects);
}

}  // namespace deferred_syncs_test
}  // namespace
}  // namespace quorl::ledger::test
