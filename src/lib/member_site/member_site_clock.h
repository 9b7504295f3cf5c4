#pragma once
// The clock and the sleeps of the member-site reads, so tests can run the waits on a fake clock.

#include <chrono>
#include <functional>
#include <thread>

namespace velorin {

struct MemberSiteClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::chrono::system_clock::time_point()> wall;

  static MemberSiteClock real() {
    return {[] { return std::chrono::steady_clock::now(); },
            [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
            [] { return std::chrono::system_clock::now(); }};
  }
};

}  // namespace velorin
