// Comparisons of whole commands that take turns: every contender runs once
// untimed (the page cache warm for all), then each timed run of one
// contender is followed by one of the next, so that a machine slowing down
// or speeding up during the benchmark weighs on all of them alike.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "shell.hpp"

namespace quorl::bench {

// One side of a comparison: what is done before each run, untimed, and the
// command timed, both given the run's number (0 is the untimed warm-up).
struct Contender {
  std::string name;
  std::function<void(int)> prepare;
  std::function<std::string(int)> command;
  double seconds = 0;
};

// Runs every contender once untimed and then `repetitions` times, taking
// turns, each run after its preparation and a `sync`, and leaves each one's
// median in `seconds`.
inline void take_turns(std::vector<Contender>& contenders, int repetitions) {
  std::vector<std::vector<double>> seconds(contenders.size());
  for (int n = 0; n <= repetitions; ++n) {
    for (std::size_t c = 0; c < contenders.size(); ++c) {
      if (contenders[c].prepare) contenders[c].prepare(n);
      run("sync");
      const double s = timed(contenders[c].command(n));
      if (n > 0) seconds[c].push_back(s);
    }
  }
  for (std::size_t c = 0; c < contenders.size(); ++c) contenders[c].seconds = median(std::move(seconds[c]));
}

}  // namespace quorl::bench
