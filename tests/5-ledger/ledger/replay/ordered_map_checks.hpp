// What each of the ledger's ordered maps (the Events map, the held record
// map) must answer for one key, whatever part of it is held as bytes: the
// lookup, the count, at(), the neighbours of what it finds and both bounds,
// each as the std::map `all` of the same entries answers them.
#pragma once

#include <gtest/gtest.h>

#include <iterator>
#include <stdexcept>
#include <utility>

namespace quorl::ledger::test {

template <class Map, class Reference, class Key>
void expect_lookup_answers_as(const Map& map, const Reference& all, const Key& probe) {
  const auto expected = all.find(probe);
  EXPECT_EQ(map.contains(probe), expected != all.end());
  EXPECT_EQ(map.count(probe), all.count(probe));
  const auto found = map.find(probe);
  if (expected == all.end()) {
    EXPECT_TRUE(found == map.end());
    EXPECT_THROW((void)map.at(probe), std::out_of_range);
  } else {
    ASSERT_FALSE(found == map.end());
    EXPECT_EQ(*found, *expected);
    EXPECT_EQ(map.at(probe), expected->second);
    // The iterator found walks on from there in order.
    EXPECT_EQ(std::distance(found, map.end()), std::distance(expected, all.end()));
    if (expected != all.begin()) {
      EXPECT_EQ(std::prev(found)->first, std::prev(expected)->first);
    }
  }
  for (const auto& [got, want] : {std::pair(map.lower_bound(probe), all.lower_bound(probe)),
                                  std::pair(map.upper_bound(probe), all.upper_bound(probe))}) {
    EXPECT_EQ(got == map.end(), want == all.end());
    if (want != all.end() && got != map.end()) {
      EXPECT_EQ(got->first, want->first);
    }
    EXPECT_EQ(std::distance(got, map.end()), std::distance(want, all.end()));
  }
}

}  // namespace quorl::ledger::test
