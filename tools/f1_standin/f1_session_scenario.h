#pragma once
// A generated F1 race session, as the game would send it frame by frame: every car on track lapping
// at its own pace, the player's inputs, tyres, fuel and accelerations, the session packet, the field's
// names and numbers and the player's lap history. Deterministic: the same options and frame give the
// same bytes.
//
//   F1SessionScenario session({.format = 2026, .scenario = ScenarioKind::laps});
//   for (std::uint32_t frame = 0;; ++frame)
//     for (const F1Datagram& datagram : session.frame_datagrams(frame)) send(datagram.bytes());
//
// Scenarios: laps (racing only), pause (the game pauses for pause_seconds every cycle_seconds), session
// end (the session-ended event after end_after_seconds, then nothing).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "f1_packet_writer.h"

namespace velorin::f1_standin {

enum class ScenarioKind { laps, pause, session_end };

struct SessionOptions {
  std::uint16_t format = 2025;
  std::uint8_t player = 0;
  int cars = 20;  // active cars, at most the format's count
  std::uint64_t session_uid = 0x5EED0000CAFEULL;
  ScenarioKind scenario = ScenarioKind::laps;
  double rate = 60;  // frames a second
  double lap_seconds = 80;
  double cycle_seconds = 10;  // pause: one pause per cycle
  double pause_seconds = 4;
  double end_after_seconds = 10;  // session end
  std::string player_name = "Alex Standin";
  std::optional<double> hold_speed_kmh = std::nullopt;  // a fixed speed and gear instead of the lap's profile
  std::optional<int> hold_gear = std::nullopt;
};

class F1SessionScenario {
 public:
  explicit F1SessionScenario(SessionOptions options);

  const SessionOptions& options() const { return options_; }
  double session_time(std::uint32_t frame) const { return frame / options_.rate; }

  // The datagrams the game sends at this frame: per-car packets every frame, the session packet twice a
  // second, the history once a second, participants every five seconds (and on frame 0); for the
  // session-end scenario the event at its time and nothing after it.
  std::vector<F1Datagram> frame_datagrams(std::uint32_t frame) const;

  // One datagram of every kind the reader keeps (and an event that is not the session end).
  std::vector<F1Datagram> full_set(std::uint32_t frame) const;

  bool finished(std::uint32_t frame) const;
  bool paused_at(std::uint32_t frame) const;

  // What the player's car shows at a frame, for checks.
  CarTelemetry player_telemetry(std::uint32_t frame) const;

  F1Datagram motion(std::uint32_t frame) const;
  F1Datagram session(std::uint32_t frame) const;
  F1Datagram lap_data(std::uint32_t frame) const;
  F1Datagram participants(std::uint32_t frame) const;
  F1Datagram car_telemetry(std::uint32_t frame) const;
  F1Datagram car_status(std::uint32_t frame) const;
  F1Datagram session_history(std::uint32_t frame) const;
  F1Datagram event(std::uint32_t frame, std::string_view code) const;

 private:
  HeaderFields header(std::uint32_t frame) const;
  double car_lap_seconds(int car) const;
  double car_distance_laps(int car, double time) const;  // laps driven since the start, fractional

  SessionOptions options_;
  int cars_;
};

}  // namespace velorin::f1_standin
