// Several processes racing on one key: the namespace lock and no-replace
// publication let exactly one of them start the operation, and exactly one
// result be recorded.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "local_operation/fixture.hpp"

namespace quorl::local_operation {
namespace {
namespace concurrency_test {

using test::ControlFixture;
using test::kind;
using test::pending_of;

constexpr int kProcesses = 8;

// Forks `kProcesses` children that wait at a common barrier, then each runs
// `body(index)` and exits with its return value; answers the exit statuses.
std::vector<int> race(const std::function<int(int)>& body) {
  int barrier[2];
  if (::pipe(barrier) != 0) return {};
  std::fflush(nullptr);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(barrier[1]);
      char byte;
      (void)::read(barrier[0], &byte, 1);  // returns 0 when the parent closes its end
      ::_exit(body(i));
    }
    children.push_back(pid);
  }
  ::close(barrier[0]);
  ::close(barrier[1]);  // releases every child at once
  std::vector<int> statuses;
  for (pid_t pid : children) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  return statuses;
}

std::map<int, int> tally(const std::vector<int>& statuses) {
  std::map<int, int> out;
  for (int s : statuses) ++out[s];
  return out;
}

constexpr int kStarted = 10, kResumed = 11, kCompleted = 12, kConflict = 13, kFailed = 1;

TEST(LocalOperationConcurrency, ExactlyOnePreparerStartsAndOneResultIsRecorded) {
  for (std::uint32_t format : {13u, 14u}) {
    SCOPED_TRACE("format " + std::to_string(format));
    ControlFixture fx(format);

    auto prepared = race([&](int) {
      auto outcome = prepare_local_operation(fx.control(), "object.put", "shared-key", "request");
      if (!outcome) return kFailed;
      return kind(*outcome) == "started" ? kStarted : kResumed;
    });
    EXPECT_EQ(tally(prepared), (std::map<int, int>{{kStarted, 1}, {kResumed, kProcesses - 1}}));

    // Every holder of a token completes, each with its own result: the first
    // one recorded wins and every other is refused.
    const LocalOperationPending token =
        pending_of(prepare_local_operation(fx.control(), "object.put", "shared-key", "request").value());
    auto completed = race([&](int i) {
      auto done = complete_local_operation(fx.control(), token, "result " + std::to_string(i));
      if (done) return kCompleted;
      return done.error().code() == "IDEMPOTENCY_KEY_CONFLICT" ? kConflict : kFailed;
    });
    EXPECT_EQ(tally(completed), (std::map<int, int>{{kCompleted, 1}, {kConflict, kProcesses - 1}}));

    auto view = read_local_operation(fx.control(), token.operation_id).value();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->recovery_state, LocalOperationRecoveryState::None);
    EXPECT_TRUE(view->exact_result->starts_with("result "));
    EXPECT_TRUE(fx.tree(fx.path("tmp")).empty());
  }
}

}  // namespace concurrency_test
}  // namespace
}  // namespace quorl::local_operation
