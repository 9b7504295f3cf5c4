/*
 * Checks that `get_lmu_status` answers with the stored monitor state, serialized exactly as
 * `serialize_lmu_status` writes it. The first test pins the initial text, and the second stores a
 * full cycle and asks again, also after the state's lock was poisoned. Both go through the one
 * state behind `lmu_monitor_state()`, so the test of the initial text has to run before anything
 * records a cycle.
 */
#include "lib/lmu/lmu_registration.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "lmu/lmu_status.h"
#include "lmu_block_writer.h"

namespace velorin {
namespace {

// Waits for the command's callback through a future, so the answer is complete on return.
base::Result<Json> ask(Dispatcher& dispatcher, const std::string& command) {
  std::promise<base::Result<Json>> answer;
  auto future = answer.get_future();
  EXPECT_TRUE(dispatcher.invoke({command, Json::object(), "main", nullptr},
                                [&](base::Result<Json> result) { answer.set_value(std::move(result)); }));
  return future.get();
}

// The bridge writes the answer out with the desktop's JSON writer: what the page receives.
std::string answered_text(Dispatcher& dispatcher) {
  auto answer = ask(dispatcher, "get_lmu_status");
  EXPECT_TRUE(answer) << (answer ? "" : answer.error());
  return answer ? answer->dump() : std::string();
}

// Runs first in this executable: nothing has stored a cycle yet.
TEST(LmuCommands, AStatusBeforeTheFirstCycleIsTheInitialTextByteForByte) {
  Dispatcher dispatcher({1, 1});
  register_lmu_commands(dispatcher);
  EXPECT_EQ(answered_text(dispatcher),
            R"({"state":"waiting","message":"Start Le Mans Ultimate on this Windows PC.","runningGames":[],)"
            R"("mappingOpen":false,"gameVersion":null,"location":null,"fresh":false,"ageMs":null,"sample":null,)"
            R"("reads":0,"rejected":0,"receivedHz":0.0,"capture":{"active":false,"path":null,"samples":0,)"
            R"("bytes":0,"seconds":0,"error":null}})");
}

TEST(LmuCommands, TheStoredCycleIsAnsweredAsWrittenAlsoThroughAPoisonedLock) {
  Dispatcher dispatcher({1, 1});
  register_lmu_commands(dispatcher);
  lmu_standin::LmuBlockWriter writer;
  writer.advance(12.3456);
  lmu::LmuStatus cycle = lmu::new_lmu_monitor_state();
  cycle.state = lmu::LMU_STATE_MONITOR;
  cycle.message = lmu::LMU_MESSAGE_MONITOR;  // its dash stays the UTF-8 bytes
  cycle.running_games = {"iracing", "lmu"};
  cycle.mapping_open = true;
  // The lowest 32-bit value, written as a subtraction because 2147483648 does not fit an `int`
  // before the minus sign is applied.
  cycle.game_version = -2147483647 - 1;
  cycle.location = 255;
  cycle.fresh = true;
  cycle.age_ms = 16;
  // The sample is read and validated from the writer's block rather than filled in by hand, so its
  // fields are ones the validation lets through.
  cycle.sample = lmu::validate_lmu_snapshot(*lmu::read_lmu_snapshot_from(writer.view()))->sample;
  cycle.reads = 41;
  cycle.rejected = 2;
  cycle.received_hz = 59.75;
  lmu::record_lmu_capture_frame(cycle);
  const std::string written = lmu::serialize_lmu_status(lmu::build_lmu_status());
  EXPECT_EQ(answered_text(dispatcher), written);
  EXPECT_NE(written.find("\xE2\x80\x94"), std::string::npos);

  // An exception leaving `with` poisons the lock; the next answer must still be the last stored
  // cycle.
  EXPECT_THROW(lmu::lmu_monitor_state().with([](lmu::LmuMonitorState&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(answered_text(dispatcher), written);
  // The state outlives this test, so the poison is cleared for whatever runs later in the process.
  lmu::lmu_monitor_state().clear_poison();
}

}  // namespace
}  // namespace velorin
