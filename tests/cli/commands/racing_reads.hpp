// Reads of the program racing one writer, each in its own process, released
// together (support/race.hpp): every read must answer with a success
// envelope, one line each, whatever the writer has done by then.
// Header-only, since the test build compiles only *_test.cpp files.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.hpp"
#include "support/race.hpp"

namespace quorl::cli::command_test {

// The first of `processes` children runs `write`; each other one runs
// `read` `reads` times. Each read succeeds, and `check` is given the data
// of every answer, reader by reader.
inline void expect_reads_racing_a_writer(int processes, const std::function<void()>& write, int reads,
                                         const std::function<test::ProcessResult()>& read,
                                         const std::function<void(const nlohmann::json&)>& check) {
  const std::vector<std::string> answers = test::race(processes, [&](int i) {
    std::string out;
    if (i == 0) {
      write();
      return out;
    }
    for (int n = 0; n < reads; ++n) {
      const test::ProcessResult r = read();
      out += r.out;
      if (r.exit_status != 0) out += "[exit " + std::to_string(r.exit_status) + "]\n";
    }
    return out;
  });
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(processes));
  EXPECT_EQ(answers[0], "");
  for (int i = 1; i < processes; ++i) {
    std::istringstream lines(answers[i]);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
      ++count;
      const nlohmann::json envelope = nlohmann::json::parse(line);
      ASSERT_EQ(envelope["ok"], true) << line;
      check(envelope["data"]);
    }
    EXPECT_EQ(count, reads);
  }
}

}  // namespace quorl::cli::command_test
