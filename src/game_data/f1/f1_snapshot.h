#pragma once
// F1 snapshot builder: turns the datagrams kept by the intake (f1_intake.h) into one TelemetrySnapshot
// with the keys the widgets know from the iRacing reader. Car telemetry is required; session, car
// status, lap data, motion and session history add their keys only while fresh. Rebuilt whole on every
// call, nothing cached. Runs on the game-feed thread only (see F1FeedState).

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "game_data/f1/f1_intake.h"
#include "game_data/telemetry_snapshot.h"

namespace velorin::game_data::f1 {

inline constexpr const char* F1_WAITING_TELEMETRY_MESSAGE = "Waiting for fresh F1 car telemetry";
inline constexpr const char* F1_CONNECTED_MESSAGE = "F1 overlay telemetry connected";
inline constexpr const char* F1_PAUSED_MESSAGE = "F1 paused or spectating";

// The packets' wheel order is RL, RR, FL, FR; the snapshot's lists run FL, FR, RL, RR.
inline constexpr std::size_t SNAPSHOT_WHEEL_ORDER[4] = {2, 3, 0, 1};

// Replaces state.snapshot with the snapshot built at `now` and returns a copy of it.
TelemetrySnapshot build_f1_snapshot(F1FeedState& state, ReceiveTime now);

// One value per listed slot, in the listed order: the float32 at base_offset + 4 x slot, present when it
// is finite and 0 to 1000 (also for the Assetto Corsa pages).
std::vector<std::optional<double>> read_wheel_floats(std::span<const std::size_t> wheel_order, ByteView bytes,
                                                     std::size_t base_offset);

// One value per listed slot: the byte at record_offset + 34 + slot (the car-telemetry tyre inner
// temperatures).
std::vector<std::optional<double>> read_wheel_bytes(std::span<const std::size_t> wheel_order, ByteView bytes,
                                                    std::size_t record_offset);

}  // namespace velorin::game_data::f1
