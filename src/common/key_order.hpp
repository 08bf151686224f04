// The order of a list by 64-bit keys, in time linear in its length.
//
// A comparison sort of 100,000 items costs 17 comparisons an item against 13
// at 10,000, each a branch the processor guesses wrong half the time; this
// one reads every key once for each byte in which the keys differ, however
// many there are.
//
//   auto order = common::order_by_key(times.size(), [&](size_t i) { return times[i]; });
//   for (const common::Keyed& k : order) use(items[k.index]);
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace common {

struct Keyed {
  uint64_t key;
  uint32_t index;
};

// The indexes 0 .. count - 1 ascending by `key_of(index)`, equal keys in
// index order, each beside its key. Fewer than 2^32 indexes.
template <typename KeyOf>
std::vector<Keyed> order_by_key(size_t count, KeyOf key_of) {
  std::vector<Keyed> order(count), scratch(count);
  // One count of each byte value at each byte of the key, all taken in the
  // pass that reads the keys.
  std::array<std::array<uint32_t, 256>, sizeof(uint64_t)> counts{};
  for (size_t i = 0; i < count; ++i) {
    const uint64_t key = key_of(i);
    order[i] = {key, static_cast<uint32_t>(i)};
    for (size_t b = 0; b < sizeof(uint64_t); ++b) ++counts[b][key >> (8 * b) & 0xff];
  }
  // Least significant byte first, each pass stable, so that the earlier
  // passes' order survives between equal bytes. A byte all keys share
  // would leave the order as it is.
  for (size_t b = 0; b < sizeof(uint64_t); ++b) {
    std::array<uint32_t, 256>& at = counts[b];
    if (std::ranges::find(at, count) != at.end()) continue;
    uint32_t next = 0;
    for (uint32_t& c : at) next += std::exchange(c, next);
    const unsigned shift = 8 * static_cast<unsigned>(b);
    for (const Keyed& k : order) scratch[at[k.key >> shift & 0xff]++] = k;
    order.swap(scratch);
  }
  return order;
}

// The same order, equal keys put in order by `before(a, b)` of their
// indexes instead: the keys decide most of it without a comparison.
template <typename KeyOf, typename Before>
std::vector<Keyed> order_by_key(size_t count, KeyOf key_of, Before before) {
  std::vector<Keyed> order = order_by_key(count, key_of);
  for (auto run = order.begin(); run != order.end();) {
    const auto end = std::find_if(run + 1, order.end(), [&](const Keyed& k) { return k.key != run->key; });
    if (end - run > 1) std::sort(run, end, [&](const Keyed& a, const Keyed& b) { return before(a.index, b.index); });
    run = end;
  }
  return order;
}

}  // namespace common
