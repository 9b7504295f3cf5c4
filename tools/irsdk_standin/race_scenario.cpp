#include "race_scenario.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <numeric>
#include <sstream>
#include <vector>

namespace velorin::irsdk_standin {
namespace {

constexpr const char* FIRST_NAMES[] = {"Ana", "Ben", "Chloé", "Dario", "Emma", "Finn", "Greta", "Hugo",
                                       "Ines", "Jonas", "Kai", "Lena", "Mats", "Nora", "Omar", "Pia"};
constexpr const char* LAST_NAMES[] = {"Arnaud", "Berg", "Costa", "Dahl", "Eriksen", "Fischer", "García",
                                      "Hansen", "Ito", "Jensen", "Kovač", "Lindqvist", "Moreau"};

bool is_prototype(int car_idx) { return car_idx % 3 == 0; }  // every third car is the faster class

constexpr double PI = 3.141592653589793;
constexpr double EARTH_RADIUS_M = 6378137.0;
constexpr double MEAN_SPEED_MPS = 55.0;  // the mean of the player's speed over a lap (the wave averages out)
constexpr double START_LAT = 50.4372;
constexpr double START_LON = 5.9714;

std::string kilometres(double metres) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(2) << metres / 1000;
  return text.str();
}

}  // namespace

RaceScenario::RaceScenario(RaceScenarioOptions options) : options_(options) {}

std::string RaceScenario::driver_name(int car_idx) const {
  if (car_idx == 0) return "Pace Car";
  return std::string(FIRST_NAMES[car_idx % 16]) + " " + LAST_NAMES[(car_idx * 7) % 13];
}

double RaceScenario::pace(int car_idx) const {
  return options_.lap_seconds * (is_prototype(car_idx) ? 0.94 : 1.0) + 0.15 * car_idx;
}

double RaceScenario::progress(int car_idx, double session_time) const {
  return session_time / pace(car_idx) - 0.004 * car_idx;  // grid order at the start
}

// The track is as long as the player drives in a lap at the mean of its speed, so its positions, its speed
// and its lap time agree whatever --lap-seconds says (a replay joins only positions that speed can reach).
double RaceScenario::track_length_m() const { return MEAN_SPEED_MPS * pace(options_.player_car_idx); }

std::string RaceScenario::session_info_text() const {
  std::ostringstream text;
  text << "---\n"
          "WeekendInfo:\n"
          " TrackName: spa 2024 up\n"
          " TrackID: 524\n"
       << " TrackLength: " << kilometres(track_length_m()) << " km\n"
       << " TrackDisplayName: Circuit de Spa-Francorchamps\n"
          " TrackConfigName: Grand Prix Pits\n"
          " TrackPitSpeedLimit: 60.00 kph\n"
          " TrackWeatherType: Realistic\n"
          " TrackDirection: neutral\n"
          " SessionID: 81234567\n"
          " SubSessionID: 71234567\n"
          " EventType: Race\n"
          "SessionInfo:\n"
          " Sessions:\n"
          " - SessionNum: 0\n   SessionType: Practice\n"
          " - SessionNum: 1\n   SessionType: Lone Qualify\n"
          " - SessionNum: 2\n   SessionType: Race\n"
          "DriverInfo:\n"
       << " DriverCarIdx: " << options_.player_car_idx << "\n"
       << " DriverCarSLFirstRPM: 6800.000\n"
          " DriverCarSLShiftRPM: 7600.000\n"
          " DriverCarSLLastRPM: 7900.000\n"
          " DriverCarSLBlinkRPM: 8100.000\n"
          " DriverCarRedLine: 8250.000\n"
          " DriverCarFuelMaxLtr: 120.000\n"
          " DriverCarEstLapTime: "
       << options_.lap_seconds << "\n"
       << " DriverSetupName: baseline.sto\n"
          " Drivers:\n";
  for (int car = 0; car <= options_.cars; ++car) {
    const bool pace_car = car == 0;
    const bool prototype = !pace_car && is_prototype(car);
    text << " - CarIdx: " << car << "\n"
         << "   UserName: " << driver_name(car) << "\n"
         << "   UserID: " << (pace_car ? -1 : 100000 + car * 37) << "\n"
         << "   CarNumber: \"" << (pace_car ? 0 : car + 10) << "\"\n"
         << "   CarNumberRaw: " << (pace_car ? 0 : car + 10) << "\n"
         << "   CarPath: " << (pace_car ? "safety pcporsche911cup" : prototype ? "dallarap217" : "bmwm4gt3") << "\n"
         << "   CarScreenName: " << (pace_car ? "safety pcporsche911cup" : prototype ? "Dallara P217" : "BMW M4 GT3") << "\n"
         << "   CarScreenNameShort: " << (pace_car ? "Pace Car" : prototype ? "P217" : "M4 GT3") << "\n"
         << "   CarClassID: " << (pace_car ? 11 : prototype ? 2523 : 4083) << "\n"
         << "   CarClassShortName: " << (pace_car ? "" : prototype ? "LMP2" : "GT3") << "\n"
         << "   CarClassColor: " << (prototype ? "0x33ccff" : "0xffda59") << "\n"
         << "   IRating: " << (pace_car ? 0 : 1350 + car * 97) << "\n"
         << "   LicLevel: " << (pace_car ? 1 : 13 + car % 8) << "\n"
         << "   LicSubLevel: " << (pace_car ? 1 : 250 + car * 11) << "\n"
         << "   LicString: " << (pace_car ? "R 0.01" : car % 2 ? "A 3.12" : "B 2.48") << "\n"
         << "   IsSpectator: 0\n"
         << "   CarIsPaceCar: " << (pace_car ? 1 : 0) << "\n";
  }
  text << "...\n";
  return text.str();
}

void RaceScenario::write_frame(SdkBlockWriter& writer, double t) const {
  using T = SdkVarType;
  const int player = options_.player_car_idx;
  const double player_progress = progress(player, t);
  const double dist = player_progress - std::floor(player_progress);
  const double wave = std::sin(dist * 2.0 * 3.141592653589793 * 7.0);  // seven corners a lap
  const double speed = 55.0 + 22.0 * wave;
  const int gear = std::clamp(static_cast<int>(speed / 13.0), 1, 6);

  // Race order by laps run; class positions within each class.
  const int n = options_.cars;
  std::vector<int> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 1);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return progress(a, t) > progress(b, t); });
  const int length = options_.array_length;
  std::vector<double> position(length, 0), class_position(length, 0), lap(length, -1), lap_completed(length, -1),
      lap_dist(length, -1), on_pit(length, 0), best(length, -1), last(length, -1), est(length, 0), f2(length, 0),
      tire(length, -1), surface(length, -1);
  const double leader = progress(order.front(), t);
  int class_counts[2] = {0, 0};
  for (int rank = 0; rank < n; ++rank) {
    const int car = order[static_cast<std::size_t>(rank)];
    if (car >= length) continue;
    const double p = progress(car, t);
    const double car_pace = pace(car);
    position[car] = rank + 1;
    class_position[car] = ++class_counts[is_prototype(car) ? 0 : 1];
    lap[car] = std::floor(p) + 1;
    lap_completed[car] = std::floor(p);
    lap_dist[car] = p - std::floor(p);
    on_pit[car] = (car == n) ? 1 : 0;  // the last car sits on pit road
    if (p >= 1.0) {
      best[car] = car_pace - 0.3;
      last[car] = car_pace + 0.2 * std::sin(std::floor(p));
    }
    est[car] = lap_dist[car] * options_.lap_seconds;
    f2[car] = (leader - p) * options_.lap_seconds;
    tire[car] = 0;
    surface[car] = on_pit[car] != 0 ? 1 : 3;  // pit stall lane or on track
  }
  if (length > 0) {  // the pace car waits in the pit lane
    lap_dist[0] = 0.02;
    on_pit[0] = 1;
    surface[0] = 1;
    est[0] = 0.02 * options_.lap_seconds;
  }

  writer.set_value("SessionTime", T::float64, t);
  writer.set_value("SessionTimeRemain", T::float64, std::max(0.0, 2700.0 - t));
  writer.set_value("SessionNum", T::integer, 2);
  writer.set_value("SessionState", T::integer, 4);
  writer.set_value("SessionFlags", T::bit_field, 0x10040000);
  writer.set_value("SessionLapsRemain", T::integer, 30 - std::floor(leader));
  writer.set_value("SessionLapsRemainEx", T::integer, 30 - std::floor(leader));
  writer.set_value("SessionLapsTotal", T::integer, 30);
  writer.set_value("Lap", T::integer, std::floor(player_progress) + 1);
  writer.set_value("LapCompleted", T::integer, std::floor(player_progress));
  writer.set_value("LapDistPct", T::float32, dist);
  writer.set_value("LapCurrentLapTime", T::float32, dist * options_.lap_seconds);
  writer.set_value("LapLastLapTime", T::float32, player_progress >= 1 ? options_.lap_seconds + 0.6 : -1);
  writer.set_value("LapBestLapTime", T::float32, player_progress >= 1 ? options_.lap_seconds + 0.4 : -1);
  writer.set_value("Speed", T::float32, speed);
  writer.set_value("RPM", T::float32, 4500.0 + 3000.0 * (speed - 13.0 * gear) / 13.0 + 500.0);
  writer.set_value("Gear", T::integer, options_.replay ? 0 : gear);
  writer.set_value("Throttle", T::float32, wave > 0 ? 1.0 : 0.2);
  writer.set_value("Brake", T::float32, wave < -0.6 ? 0.8 : 0.0);
  writer.set_value("BrakeABSactive", T::boolean, wave < -0.9 ? 1 : 0);
  writer.set_value("Clutch", T::float32, 1.0);
  writer.set_value("ClutchRaw", T::float32, 0.0);
  writer.set_value("SteeringWheelAngle", T::float32, 0.6 * std::cos(dist * 43.98));
  writer.set_value("SteeringWheelAngleMax", T::float32, 7.85);
  writer.set_value("IsOnTrack", T::boolean, options_.replay ? 0 : 1);
  writer.set_value("IsInGarage", T::boolean, 0);
  writer.set_value("OnPitRoad", T::boolean, 0);
  writer.set_value("PlayerCarInPitStall", T::boolean, 0);
  writer.set_value("PlayerCarPosition", T::integer, player < length ? position[player] : 0);
  writer.set_value("PlayerCarClassPosition", T::integer, player < length ? class_position[player] : 0);
  writer.set_value("PlayerCarMyIncidentCount", T::integer, std::floor(t / 600.0));
  writer.set_value("PlayerCarTeamIncidentCount", T::integer, std::floor(t / 600.0));
  writer.set_value("FuelLevel", T::float32, std::max(5.0, 110.0 - t * 0.03));
  writer.set_value("FuelLevelPct", T::float32, std::max(5.0, 110.0 - t * 0.03) / 120.0);
  writer.set_value("FuelUsePerHour", T::float32, 108.0);
  writer.set_value("PitsOpen", T::boolean, 1);
  writer.set_value("PitstopActive", T::boolean, 0);
  writer.set_value("PitRepairLeft", T::float32, 0);
  writer.set_value("PitOptRepairLeft", T::float32, 0);
  writer.set_value("PitSvFlags", T::bit_field, 0x1F);
  writer.set_value("PitSvFuel", T::float32, 40);
  writer.set_value("PitSvLFP", T::float32, 165.5);
  writer.set_value("PitSvRFP", T::float32, 165.5);
  writer.set_value("PitSvLRP", T::float32, 160.0);
  writer.set_value("PitSvRRP", T::float32, 160.0);
  writer.set_value("PitSvTireCompound", T::integer, 0);
  writer.set_value("PlayerTireCompound", T::integer, 0);
  for (const char* name : {"TireSetsAvailable", "LeftTireSetsAvailable", "RightTireSetsAvailable", "RearTireSetsAvailable"})
    writer.set_value(name, T::integer, 255);
  for (const char* name : {"TireSetsUsed", "LeftTireSetsUsed", "RightTireSetsUsed", "RearTireSetsUsed"})
    writer.set_value(name, T::integer, 0);
  writer.set_value("AirTemp", T::float32, 21.5);
  writer.set_value("TrackTemp", T::float32, 31.0);
  writer.set_value("TrackTempCrew", T::float32, 30.2);
  writer.set_value("Precipitation", T::float32, 0);
  writer.set_value("RelativeHumidity", T::float32, 0.55);
  writer.set_value("FogLevel", T::float32, 0);
  writer.set_value("WindVel", T::float32, 2.4);
  writer.set_value("WindDir", T::float32, 1.2);
  writer.set_value("Skies", T::integer, 1);
  writer.set_value("TrackWetness", T::integer, 1);
  writer.set_value("WeatherDeclaredWet", T::boolean, 0);
  writer.set_value("LatAccel", T::float32, 9.81 * 1.8 * std::cos(dist * 43.98));
  writer.set_value("LongAccel", T::float32, 9.81 * (wave > 0 ? 0.4 : -1.2));
  writer.set_value("VertAccel", T::float32, 9.81);
  writer.set_value("EngineWarnings", T::bit_field, 0);
  writer.set_value("WaterTemp", T::float32, 88.0);
  writer.set_value("OilTemp", T::float32, 96.0);
  writer.set_value("OilPress", T::float32, 5.2);
  writer.set_value("Voltage", T::float32, 13.8);
  writer.set_value("ShiftIndicatorPct", T::float32, std::clamp((speed - 13.0 * gear) / 13.0, 0.0, 1.0));
  writer.set_value("LapDeltaToBestLap", T::float32, 0.35 * std::sin(dist * 6.28));
  writer.set_value("LapDeltaToBestLap_OK", T::boolean, player_progress >= 1 ? 1 : 0);
  writer.set_value("LapDeltaToOptimalLap", T::float32, 0.55 * std::sin(dist * 6.28));
  writer.set_value("LapDeltaToOptimalLap_OK", T::boolean, player_progress >= 1 ? 1 : 0);
  writer.set_value("CarLeftRight", T::integer, 1);
  writer.set_value("IsReplayPlaying", T::boolean, options_.replay ? 1 : 0);
  writer.set_value("ReplayFrameNum", T::integer, std::floor(t * 60.0));
  writer.set_value("ReplayFrameNumEnd", T::integer, options_.replay ? 600 : 0);
  // A circle of the track's length, with a hill at each corner no steeper than about 8 %.
  const double radius = track_length_m() / (2 * PI);
  const double degrees_per_m = 180 / (PI * EARTH_RADIUS_M);
  writer.set_value("Lat", T::float64, START_LAT + radius * degrees_per_m * std::sin(dist * 2 * PI));
  writer.set_value("Lon", T::float64,
                   START_LON + radius * degrees_per_m / std::cos(START_LAT * PI / 180) * std::cos(dist * 2 * PI));
  writer.set_value("Alt", T::float32, 420.0 + track_length_m() * 0.0018 * wave);
  writer.set_value("YawNorth", T::float32, dist * 6.28 - 3.14);
  writer.set_value("Pitch", T::float32, 0.01 * wave);
  writer.set_value("Roll", T::float32, 0.02 * wave);

  writer.set_variable("CarIdxPosition", T::integer, length, position);
  writer.set_variable("CarIdxClassPosition", T::integer, length, class_position);
  writer.set_variable("CarIdxLap", T::integer, length, lap);
  writer.set_variable("CarIdxLapCompleted", T::integer, length, lap_completed);
  writer.set_variable("CarIdxLapDistPct", T::float32, length, lap_dist);
  writer.set_variable("CarIdxOnPitRoad", T::boolean, length, on_pit);
  writer.set_variable("CarIdxBestLapTime", T::float32, length, best);
  writer.set_variable("CarIdxLastLapTime", T::float32, length, last);
  writer.set_variable("CarIdxEstTime", T::float32, length, est);
  writer.set_variable("CarIdxF2Time", T::float32, length, f2);
  writer.set_variable("CarIdxTireCompound", T::integer, length, tire);
  writer.set_variable("CarIdxTrackSurface", T::integer, length, surface);
}

}  // namespace velorin::irsdk_standin
