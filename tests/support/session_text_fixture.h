#pragma once
// A realistic session-information text for a field of any size, shaped like the simulator's own
// (one-space indentation, every driver entry with its full set of keys), for tests, benchmarks and the
// simulator stand-in.

#include <cstddef>
#include <cstdint>
#include <string>

namespace velorin::testing {

struct SessionTextOptions {
  int cars = 20;              // racing cars, car indexes 1..cars
  int player_car_idx = 5;
  bool pace_car = true;       // car index 0
  int spectators = 0;         // after the cars
  std::int32_t subsession_id = 61234567;
};

std::string make_session_text(const SessionTextOptions& options = {});

// A hostile text: one driver (car index 0, a name of `name_chars` letters), then `aliases` more entries of
// the driver list that repeat it by YAML alias, four bytes each ("*d, ", flow style): a million fit in the
// SDK block's 4 MiB. The weekend names the track "hostile".
std::string make_alias_bomb_text(std::size_t aliases, std::size_t name_chars = 1000);

// The driver name the text gives a racing car index (names with accents included).
std::string fixture_driver_name(int car_idx);
// "0x" colours: even car indexes run in the first class, odd in the second.
std::string fixture_class_color(int car_idx);
std::string fixture_class_name(int car_idx);
int fixture_class_id(int car_idx);
int fixture_irating(int car_idx);

}  // namespace velorin::testing
