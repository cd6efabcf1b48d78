// StableSortShort against std::stable_sort: the same order, equal keys in
// their first order, short and long ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/foundation/ShortSort.h"

using Corvane::StableSortShort;

TEST(ShortSort, GivesTheOrderOfStdStableSort) {
  struct Case {
    const char* name;
    std::vector<int> keys;
  } cases[] = {{"empty", {}},
               {"one", {7}},
               {"sorted", {1, 2, 3, 4}},
               {"reversed", {9, 7, 5, 3, 1}},
               {"equal keys", {2, 1, 2, 1, 2, 1, 0}},
               {"long", {}}};
  for (int i = 0; i < 100; ++i) cases[5].keys.push_back((i * 37) % 11);
  for (const Case& c : cases) {
    // Each key with its first place, so that a swap of equal keys shows.
    std::vector<std::pair<int, int>> ours, reference;
    for (size_t i = 0; i < c.keys.size(); ++i) ours.emplace_back(c.keys[i], int(i));
    reference = ours;
    const auto byKey = [](const std::pair<int, int>& a, const std::pair<int, int>& b) { return a.first < b.first; };
    StableSortShort(ours.begin(), ours.end(), byKey);
    std::stable_sort(reference.begin(), reference.end(), byKey);
    EXPECT_EQ(reference, ours) << c.name;
  }
}
