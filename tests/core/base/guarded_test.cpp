/*
 * Checks that an exception leaving a callback run under the lock poisons it, and that updates from
 * several threads are not lost. The first test poisons one vector and then tries each way in; the
 * second has eight threads increment one counter.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/guarded.h"

namespace velorin {
namespace {

TEST(Guarded, HolderThatThrowsPoisonsTheLock) {
  base::Guarded<std::vector<int>> values;
  values.with([](auto& v) { v.push_back(1); });
  EXPECT_THROW(values.with([](auto& v) {
    v.push_back(2);
    throw std::runtime_error("half-way");
  }),
               std::runtime_error);
  EXPECT_TRUE(values.is_poisoned());
  EXPECT_THROW(values.with([](auto&) {}), base::PoisonedLock);
  // try_with reports the poisoned state through its result, where with throws.
  EXPECT_FALSE(values.try_with([](auto&) {}));
  // The value is still reachable for a caller that decides it is usable.
  EXPECT_EQ(values.with_even_if_poisoned([](auto& v) { return v.size(); }), 2u);
}

TEST(Guarded, ConcurrentHoldersSeeEveryUpdate) {
  base::Guarded<long> counter(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) counter.with([](long& c) { ++c; });
    });
  for (auto& thread : threads) thread.join();
  // 8 threads times 10000 increments; a lost update would leave less than 80000.
  EXPECT_EQ(counter.with([](long& c) { return c; }), 80000);
}

}  // namespace
}  // namespace velorin
