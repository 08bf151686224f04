// Lists in time order by counts of nanoseconds, against a comparison sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "grouping/time_order.hpp"

namespace {

using grouping::Date;
using grouping::DateTime;
using grouping::kNanosPerDay;

// label is the tie-break and part of equality, so a wrong order among equal times fails the
// comparison.
struct Dated {
  DateTime time;
  int label = 0;
  bool operator==(const Dated&) const = default;
};

// The first argument counts days and the second counts nanoseconds into that day. Negative day
// counts are used for the cases before 1970.
DateTime on(int64_t days, int64_t nanos) { return DateTime{Date{days}, nanos}; }

// The key projection hands sort_by_time each element's time, and the second lambda orders equal
// times by label. The span sorts the local copy in place, and that copy is returned.
std::vector<Dated> by_time(std::vector<Dated> list) {
  grouping::sort_by_time(
      std::span(list), [](const Dated& d) -> const DateTime& { return d.time; },
      [](const Dated& a, const Dated& b) { return a.label < b.label; });
  return list;
}

// This reference order compares times first, then labels.
std::vector<Dated> compared(std::vector<Dated> list) {
  std::ranges::sort(list, [](const Dated& a, const Dated& b) {
    if (a.time != b.time) return a.time < b.time;
    return a.label < b.label;
  });
  return list;
}

TEST(GroupingTimeOrder, MatchesAComparisonSort) {
  // The most days one key holds: nanoseconds from the first midnight in 64
  // bits.
  const int64_t span = static_cast<int64_t>(UINT64_MAX / kNanosPerDay);
  // This is the last nanosecond of a day, used to place times at the very edge of a span.
  const int64_t last_nano = kNanosPerDay - 1;
  struct Case {
    const char* what;
    std::vector<Dated> list;
  };
  const std::vector<Case> cases{
      {"nothing", {}},
      {"one", {{on(3, 0), 1}}},
      {"equal times go by the tie-break, not by position",
       {{on(5, 100), 3}, {on(5, 100), 1}, {on(4, 0), 9}, {on(5, 100), 2}}},
      {"a nanosecond apart", {{on(0, 2), 1}, {on(0, 1), 2}, {on(0, 0), 3}}},
      {"before 1970", {{on(-1, 0), 1}, {on(-40000, last_nano), 2}, {on(0, 0), 3}, {on(-1, last_nano), 4}}},
      {"the last nanosecond of the widest span a key holds",
       {{on(100 + span - 1, last_nano), 1}, {on(100, 0), 2}, {on(100 + span - 1, last_nano - 1), 3}}},
      {"one day wider than a key holds",
       {{on(100 + span, last_nano), 1}, {on(100, 0), 2}, {on(100 + span - 1, last_nano), 3}}},
      {"the ends of the representable years",
       {{*DateTime::from_civil(Date::kMaxYear, 12, 31, 23, 59, 59), 1},
        {*DateTime::from_civil(Date::kMinYear, 1, 1, 0, 0, 0), 2},
        {on(0, 0), 3}}},
  };
  // Each case must order exactly as the reference comparison sort does, including the empty and
  // single-element lists.
  for (const Case& c : cases) EXPECT_EQ(by_time(c.list), compared(c.list)) << c.what;
}

TEST(GroupingTimeOrder, ALibraryOfTimesMatchesAComparisonSort) {
  // The fixed seed makes the random list the same on every run.
  std::mt19937_64 random(11);
  std::vector<Dated> list(20000);
  int label = 0;
  // Ten years of whole seconds, with many photos in one second.
  for (Dated& d : list)
    d = {on(18000 + static_cast<int64_t>(random() % 3650), static_cast<int64_t>(random() % 600) * 1'000'000'000),
         label++ % 7};
  EXPECT_EQ(by_time(list), compared(list));
}

}  // namespace
