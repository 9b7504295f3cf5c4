/*
 * Turns a frame number into race datagrams by pure calculation: the frame becomes a session time,
 * the time becomes laps driven per car, and the packet methods derive speeds, positions and lap
 * times from that. Nothing is stored between calls, since the options and the car count are fixed
 * at construction, so frames can be asked for in any order or repeated. frame_datagrams applies
 * the sending schedule and the session end, while the packet methods and full_set can be called
 * for any frame.
 */
#include "f1_session_scenario.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velorin::f1_standin {
namespace {

constexpr double TRACK_LENGTH_M = 5000;

}  // namespace

// cars_ is computed from options_, not from the moved-from parameter, so options_ must stay
// declared before cars_ in the class.
F1SessionScenario::F1SessionScenario(SessionOptions options)
    : options_(std::move(options)), cars_(std::clamp(options_.cars, 1, f1_car_count(options_.format))) {
  // session_time divides by the rate, so zero or less falls back to 60.
  if (options_.rate <= 0) options_.rate = 60;
}

HeaderFields F1SessionScenario::header(std::uint32_t frame) const {
  return {.format = options_.format,
          .version = 1,
          .session_uid = options_.session_uid,
          .session_time = static_cast<float>(session_time(frame)),
          .frame = frame,
          .player = options_.player};
}

// The player laps in exactly lap_seconds; other cars are 0 to 4 % slower, scattered by index. With
// 80 s laps, car 3 gets 21 % 11 = 10, so 83.2 s.
double F1SessionScenario::car_lap_seconds(int car) const {
  return car == options_.player ? options_.lap_seconds : options_.lap_seconds * (1.0 + 0.004 * ((car * 7) % 11));
}

// Clamped at zero, so a car stands still until its grid offset is used up. The offset applies to
// the player's index too.
double F1SessionScenario::car_distance_laps(int car, double time) const {
  // The grid: car k starts k x 1 % of a lap behind the leader.
  return std::max(0.0, time / car_lap_seconds(car) - 0.01 * car);
}

// Strictly after the end time: with 10 s at 60 Hz, frame 600 is still live and frame 601 is
// finished.
bool F1SessionScenario::finished(std::uint32_t frame) const {
  return options_.scenario == ScenarioKind::session_end && session_time(frame) > options_.end_after_seconds;
}

// The pause is the tail of each cycle: with 10 s cycles and 4 s pauses, seconds 6 up to 10 are
// paused.
bool F1SessionScenario::paused_at(std::uint32_t frame) const {
  if (options_.scenario != ScenarioKind::pause) return false;
  const double in_cycle = std::fmod(session_time(frame), options_.cycle_seconds);
  return in_cycle >= options_.cycle_seconds - options_.pause_seconds;
}

CarTelemetry F1SessionScenario::player_telemetry(std::uint32_t frame) const {
  const double laps = car_distance_laps(options_.player, session_time(frame));
  const double phase = (laps - std::floor(laps)) * 2 * std::numbers::pi;
  CarTelemetry car;
  // Six speed waves a lap, between 60 and 300 km/h.
  car.speed_kmh = options_.hold_speed_kmh.value_or(180 + 120 * std::sin(6 * phase));
  car.gear = static_cast<std::int8_t>(options_.hold_gear.value_or(std::clamp(1 + static_cast<int>(car.speed_kmh / 40), 1, 8)));
  // Position within a 40 km/h gear band. At 180 km/h the gear is 5 and this is 0.5, giving 9500
  // rpm and 50 % lights. A held gear leaves both following the speed.
  const double in_gear = std::fmod(car.speed_kmh, 40) / 40;
  car.rpm = static_cast<std::uint16_t>(7000 + 5000 * in_gear);
  car.rev_lights_pct = static_cast<std::uint8_t>(100 * in_gear);
  // Follows the slope of the speed wave, so throttle goes with acceleration and brake with
  // slowing. Both are slightly on between -0.6 and -0.4. A held speed does not change them.
  const double slope = std::cos(6 * phase);
  car.throttle = static_cast<float>(std::clamp(0.6 + slope, 0.0, 1.0));
  car.brake = static_cast<float>(std::clamp(-slope - 0.4, 0.0, 1.0));
  car.steer = static_cast<float>(0.8 * std::sin(3 * phase));
  car.clutch_pct = 0;
  car.tyre_inner_temps = {98, 99, 95, 96};
  car.tyre_pressures_psi = {21.5f, 21.6f, 23.0f, 23.1f};
  return car;
}

F1Datagram F1SessionScenario::car_telemetry(std::uint32_t frame) const {
  F1Datagram packet(CAR_TELEMETRY_ID, header(frame));
  for (int car = 0; car < f1_car_count(options_.format); ++car) {
    CarTelemetry values = player_telemetry(frame);
    // Only the speed differs from the player's; gear, rpm and inputs are copies.
    if (car != options_.player) values.speed_kmh = 200 + car;
    write_car_telemetry(packet, car, values);
  }
  return packet;
}

F1Datagram F1SessionScenario::car_status(std::uint32_t frame) const {
  F1Datagram packet(CAR_STATUS_ID, header(frame));
  const double time = session_time(frame);
  for (int car = 0; car < f1_car_count(options_.format); ++car) {
    CarStatus status;
    // Burns 1.6 kg per player lap from 100 kg, the same for every car: after one lap 98.4 kg is
    // left, enough for 61.5 laps.
    status.fuel_kg = static_cast<float>(std::max(0.0, 100.0 - time / options_.lap_seconds * 1.6));
    status.fuel_laps = static_cast<float>(status.fuel_kg / 1.6);
    status.pit_limiter = 0;
    status.visual_compound = car % 2 == 0 ? 16 : 17;
    status.flag = 1;
    write_car_status(packet, car, status);
  }
  return packet;
}

F1Datagram F1SessionScenario::lap_data(std::uint32_t frame) const {
  F1Datagram packet(LAP_DATA_ID, header(frame));
  const double time = session_time(frame);
  // Positions by distance driven, leader first.
  std::vector<int> order;
  // The player is ranked even with an index beyond the active cars. Slots left out stay zero, and
  // result status 0 means no car.
  for (int car = 0; car < f1_car_count(options_.format); ++car)
    if (car < cars_ || car == options_.player) order.push_back(car);
  // Stable, so cars still tied at zero distance keep their index order.
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return car_distance_laps(a, time) > car_distance_laps(b, time); });
  for (std::size_t rank = 0; rank < order.size(); ++rank) {
    const int car = order[rank];
    const double laps = car_distance_laps(car, time);
    const double completed = std::floor(laps);
    LapData lap;
    lap.position = static_cast<std::uint8_t>(rank + 1);
    lap.lap = static_cast<std::uint8_t>(std::min(255.0, completed + 1));
    // For car 0 at 100 s with 80 s laps, laps is 1.25: lap 2, 20000 ms into it, last lap 80000 ms,
    // 1250 m along.
    lap.current_lap_ms = static_cast<std::uint32_t>((laps - completed) * car_lap_seconds(car) * 1000);
    lap.last_lap_ms = completed >= 1 ? static_cast<std::uint32_t>(car_lap_seconds(car) * 1000) : 0;
    lap.lap_distance_m = static_cast<float>((laps - completed) * TRACK_LENGTH_M);
    lap.result_status = 2;
    lap.driver_status = 4;
    write_lap_data(packet, car, lap);
  }
  return packet;
}

F1Datagram F1SessionScenario::session(std::uint32_t frame) const {
  F1Datagram packet(SESSION_ID, header(frame));
  SessionData data;
  data.track_length_m = static_cast<std::uint16_t>(TRACK_LENGTH_M);
  data.time_left_s = static_cast<std::uint16_t>(std::max(0.0, 3600 - session_time(frame)));
  // Only the flag changes in a pause; session time and the cars run on.
  data.game_paused = paused_at(frame) ? 1 : 0;
  write_session(packet, data);
  return packet;
}

F1Datagram F1SessionScenario::participants(std::uint32_t frame) const {
  F1Datagram packet(PARTICIPANTS_ID, header(frame));
  packet.put_u8(29, static_cast<std::uint8_t>(cars_));
  for (int car = 0; car < f1_car_count(options_.format); ++car) {
    if (car == options_.player)
      write_participant(packet, car, 7, options_.player_name);
    else if (car < cars_)
      write_participant(packet, car, static_cast<std::uint8_t>(10 + car), "Driver " + std::to_string(car + 1));
  }
  return packet;
}

F1Datagram F1SessionScenario::motion(std::uint32_t frame) const {
  F1Datagram packet(MOTION_ID, header(frame));
  const double laps = car_distance_laps(options_.player, session_time(frame));
  const double phase = (laps - std::floor(laps)) * 2 * std::numbers::pi;
  // Every car gets the player's accelerations.
  for (int car = 0; car < f1_car_count(options_.format); ++car)
    write_motion(packet, car, {.lateral_g = 3.5 * std::sin(3 * phase), .longitudinal_g = -2.0 * std::cos(6 * phase), .vertical_g = 0.1});
  return packet;
}

F1Datagram F1SessionScenario::session_history(std::uint32_t frame) const {
  F1Datagram packet(SESSION_HISTORY_ID, header(frame));
  const double laps = car_distance_laps(options_.player, session_time(frame));
  std::vector<HistoryLap> history;
  // 99 completed laps plus the one being driven make the 100 a history packet can hold.
  const int completed = static_cast<int>(std::min(99.0, std::floor(laps)));
  for (int lap = 0; lap < completed; ++lap)
    history.push_back({static_cast<std::uint32_t>(options_.lap_seconds * 1000 + 250 * ((lap * 3) % 5)), 0x0F});
  history.push_back({0, 0});  // the lap being driven
  std::uint8_t best = 0;
  // Stops before the last entry, whose zero time would otherwise win. Ties keep the earlier lap:
  // times repeat every five laps, so lap 6 does not replace lap 1.
  for (std::size_t lap = 0; lap + 1 < history.size(); ++lap)
    if (best == 0 || history[lap].lap_time_ms < history[best - 1].lap_time_ms) best = static_cast<std::uint8_t>(lap + 1);
  write_session_history(packet, options_.player, history, best);
  return packet;
}

F1Datagram F1SessionScenario::event(std::uint32_t frame, std::string_view code) const { return make_event(header(frame), code); }

std::vector<F1Datagram> F1SessionScenario::frame_datagrams(std::uint32_t frame) const {
  std::vector<F1Datagram> datagrams;
  if (finished(frame)) return datagrams;
  // On the last live frame the event replaces all other packets, so a caller that skips this frame
  // never gets it.
  if (options_.scenario == ScenarioKind::session_end && finished(frame + 1)) {
    datagrams.push_back(event(frame, "SEND"));
    return datagrams;
  }
  const auto every = [&](double seconds) {
    // Whole frames, at least 1 because the modulo cannot take zero. At 60 Hz, 0.5 s is every 30th
    // frame.
    const auto period = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(seconds * options_.rate)));
    return frame % period == 0;
  };
  if (every(5)) datagrams.push_back(participants(frame));
  if (every(0.5)) datagrams.push_back(session(frame));
  if (every(1)) datagrams.push_back(session_history(frame));
  datagrams.push_back(motion(frame));
  datagrams.push_back(lap_data(frame));
  datagrams.push_back(car_telemetry(frame));
  datagrams.push_back(car_status(frame));
  return datagrams;
}

// Ignores the schedule and the session end.
std::vector<F1Datagram> F1SessionScenario::full_set(std::uint32_t frame) const {
  std::vector<F1Datagram> datagrams;
  datagrams.push_back(participants(frame));
  datagrams.push_back(session(frame));
  datagrams.push_back(session_history(frame));
  datagrams.push_back(motion(frame));
  datagrams.push_back(lap_data(frame));
  datagrams.push_back(car_telemetry(frame));
  datagrams.push_back(car_status(frame));
  datagrams.push_back(event(frame, "NOTE"));
  return datagrams;
}

}  // namespace velorin::f1_standin
