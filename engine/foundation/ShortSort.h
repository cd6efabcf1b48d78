// A stable sort that allocates nothing for the short lists a draw sorts (the
// lights that reach it); longer ranges go to std::stable_sort. The order is
// the one std::stable_sort gives.
#pragma once
#include <algorithm>
#include <iterator>
#include <utility>

namespace Corvane {

template <class It, class Less>
void StableSortShort(It first, It last, Less less) {
  constexpr std::ptrdiff_t kShort = 32;
  if (last - first > kShort) {
    std::stable_sort(first, last, less);
    return;
  }
  if (first == last) return;
  // Insertion: an element moves only past those strictly greater, so equal ones keep their order.
  for (It i = std::next(first); i != last; ++i) {
    auto value = std::move(*i);
    It j = i;
    for (; j != first && less(value, *std::prev(j)); --j) *j = std::move(*std::prev(j));
    *j = std::move(value);
  }
}

}  // namespace Corvane
