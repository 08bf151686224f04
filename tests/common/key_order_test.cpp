// The order by 64-bit keys against a stable comparison sort of the same keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "common/key_order.hpp"

namespace {

std::vector<uint32_t> indexes_of(const std::vector<uint64_t>& keys) {
  std::vector<uint32_t> out;
  for (const common::Keyed& k : common::order_by_key(keys.size(), [&](size_t i) { return keys[i]; })) {
    EXPECT_EQ(k.key, keys[k.index]);
    out.push_back(k.index);
  }
  return out;
}

std::vector<uint32_t> stable_order(const std::vector<uint64_t>& keys) {
  std::vector<uint32_t> out(keys.size());
  std::iota(out.begin(), out.end(), 0u);
  std::ranges::stable_sort(out, [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
  return out;
}

TEST(KeyOrder, MatchesAStableSort) {
  constexpr uint64_t kTop = uint64_t{1} << 63;
  struct Case {
    const char* what;
    std::vector<uint64_t> keys;
  };
  const std::vector<Case> cases{
      {"nothing", {}},
      {"one key", {42}},
      {"all equal keep their order", {7, 7, 7, 7}},
      {"keys apart in the top byte alone", {kTop | 5, 5, kTop, 0, kTop | 5}},
      {"keys apart in the lowest byte alone", {0x1234'0003, 0x1234'0001, 0x1234'0002, 0x1234'0001}},
      {"the extremes", {UINT64_MAX, 0, UINT64_MAX - 1, 1, UINT64_MAX, 0}},
      // A byte that carries into the next: 0x00ff below 0x0100.
      {"carries between bytes", {0x0100, 0x00ff, 0x01ff, 0x0000, 0x0101}},
  };
  for (const Case& c : cases) EXPECT_EQ(indexes_of(c.keys), stable_order(c.keys)) << c.what;
}

// Many equal keys among many bytes that differ: each pass must keep the
// order of the ones before it.
TEST(KeyOrder, RandomKeysWithRepeatsMatchAStableSort) {
  std::mt19937_64 random(7);
  for (const uint64_t range : {uint64_t{3}, uint64_t{1000}, UINT64_MAX}) {
    std::vector<uint64_t> keys(5000);
    for (uint64_t& k : keys) k = range == UINT64_MAX ? random() : random() % range << 40 | random() % range;
    EXPECT_EQ(indexes_of(keys), stable_order(keys)) << range;
  }
}

// Equal keys go by the tie-break, whatever their indexes' order.
TEST(KeyOrder, EqualKeysGoByTheTieBreak) {
  const std::vector<uint64_t> keys{2, 1, 2, 1, 2};
  std::vector<uint32_t> order;
  for (const common::Keyed& k : common::order_by_key(
           keys.size(), [&](size_t i) { return keys[i]; }, [](uint32_t a, uint32_t b) { return a > b; }))
    order.push_back(k.index);
  EXPECT_EQ(order, (std::vector<uint32_t>{3, 1, 4, 2, 0}));
}

}  // namespace
