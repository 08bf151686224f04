// Lists put in time order by their times' counts of nanoseconds rather than
// by comparing them: a library's items and samples come by the hundred
// thousand, and a comparison sort's cost grows faster than their number.
//
//   sort_by_time(std::span(entries), [](const Entry& e) -> const DateTime& { return e.local; }, entry_before);
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "common/key_order.hpp"
#include "grouping/datetime.hpp"

namespace grouping {

// Sorts `list` ascending by `time_of` of each element; `before`, a total
// order that agrees with the times, decides between equal times.
template <typename T, typename TimeOf, typename Before>
void sort_by_time(std::span<T> list, TimeOf time_of, Before before) {
  if (list.size() < 2) return;
  int64_t first = std::numeric_limits<int64_t>::max(), last = std::numeric_limits<int64_t>::min();
  for (const T& x : list) {
    first = std::min(first, time_of(x).date.days);
    last = std::max(last, time_of(x).date.days);
  }
  // The nanoseconds from the first day's midnight hold a time in 64 bits
  // across 584 years; a list that spans more (a clock set to year 1 beside
  // this year's photos) is compared instead.
  constexpr int64_t kDaysInKey = static_cast<int64_t>(std::numeric_limits<uint64_t>::max() / kNanosPerDay);
  if (last - first >= kDaysInKey) {
    std::sort(list.begin(), list.end(), [&](const T& a, const T& b) {
      if (time_of(a) != time_of(b)) return time_of(a) < time_of(b);
      return before(a, b);
    });
    return;
  }
  const std::vector<common::Keyed> order = common::order_by_key(
      list.size(),
      [&](size_t i) {
        const DateTime& t = time_of(list[i]);
        return static_cast<uint64_t>(t.date.days - first) * static_cast<uint64_t>(kNanosPerDay) +
               static_cast<uint64_t>(t.nanos);
      },
      [&](uint32_t a, uint32_t b) { return before(list[a], list[b]); });
  std::vector<T> sorted;
  sorted.reserve(list.size());
  for (const common::Keyed& k : order) sorted.push_back(list[k.index]);
  std::ranges::move(sorted, list.begin());
}

}  // namespace grouping
