#pragma once
// A generated race for the SDK stand-in: a pace car (car index 0) and a field of cars in two classes,
// lapping at slightly different paces, with the player somewhere in the field. Everything is a pure
// function of the session time, so a test can rebuild the frame that another process published from its
// "SessionTime" alone.
//
//   RaceScenario race;                          // 20 cars, player at car index 5
//   SdkBlockWriter writer;
//   writer.set_session_info(race.session_info_text());
//   race.write_frame(writer, 125.0);            // every player variable and every CarIdx array
//   writer.publish_frame();

#include <string>

#include "sdk_block_writer.h"

namespace velorin::irsdk_standin {

struct RaceScenarioOptions {
  int cars = 20;                 // racing cars, at car indexes 1..cars (0 is the pace car)
  int player_car_idx = 5;
  double lap_seconds = 92.0;     // the leader's pace
  int array_length = 64;         // elements of each CarIdx array, as the simulator publishes them
  bool replay = false;           // IsReplayPlaying set and the player off track
};

class RaceScenario {
 public:
  explicit RaceScenario(RaceScenarioOptions options = {});

  const RaceScenarioOptions& options() const { return options_; }

  // The session-information YAML: weekend, sessions (practice, qualify, race) and the driver list.
  std::string session_info_text() const;

  // Sets every variable the readers use to its value `session_time` seconds into the race.
  void write_frame(SdkBlockWriter& writer, double session_time) const;

  // The driver name of a car index, as the session text lists it.
  std::string driver_name(int car_idx) const;

 private:
  double pace(int car_idx) const;                            // seconds a lap
  double progress(int car_idx, double session_time) const;  // laps run, fractional
  double track_length_m() const;
  RaceScenarioOptions options_;
};

}  // namespace velorin::irsdk_standin
