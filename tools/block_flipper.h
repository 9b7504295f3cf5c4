#pragma once
// The stand-ins' --flip: a simulator that crashes or re-creates its block over and over. Between two
// frames the block is cut, left so for a moment, and written whole again, turn after turn, so readers
// meet it both cut and whole, and cut under their reads.

#include <chrono>
#include <thread>

namespace velorin::standin {

template <class Cut, class Grow>
bool flip_block_until(std::chrono::steady_clock::time_point deadline, Cut cut, Grow grow) {
  using namespace std::chrono_literals;
  while (std::chrono::steady_clock::now() + 2ms < deadline) {
    if (!cut()) return false;
    std::this_thread::sleep_for(1ms);
    if (!grow()) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

}  // namespace velorin::standin
