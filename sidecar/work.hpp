// Worker threads for the items of one request, with a bound in time for each
// item. A library stuck in a loop cannot be stopped from outside its thread,
// so an item past its bound is answered as an error and its thread is given
// up: a fresh thread takes its place, and the process starts itself again
// once the reply is out (see main.cpp), so nothing stuck outlives a request.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "common/json.hpp"

namespace sidecar_program {

// A bound on the items running at once over several requests in progress
// together: a request that starts while another ends waits for free cores
// rather than sharing them.
class ItemSlots {
 public:
  explicit ItemSlots(size_t count) : free_(std::max<size_t>(1, count)) {}
  void take();
  void give_back();

 private:
  std::mutex m_;
  std::condition_variable freed_;
  size_t free_;
};

struct ItemOutcome {
  common::json::Value value;
  bool timed_out = false;
};

// Runs work(i) for each item on threads of their own, at most `at_most` at
// a time, and waits until each has finished or spent `limit` since it
// started. `work` must own or share whatever it reads: a given-up item may go
// on running after this returns. With `slots`, each item also holds one of
// them while it runs (its bound counts from when it got it), and a given-up
// item's is handed back at once.
std::vector<ItemOutcome> run_items(size_t count, std::function<common::json::Value(size_t)> work,
                                   std::chrono::milliseconds limit, size_t at_most = SIZE_MAX,
                                   ItemSlots* slots = nullptr);

// Threads given up since the process started.
size_t abandoned_threads();

}  // namespace sidecar_program
