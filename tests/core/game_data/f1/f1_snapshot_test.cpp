/*
 * Feeds hand-made UDP datagrams through the F1 intake and checks the telemetry snapshot built from
 * them, in the 2025 and 2026 packet formats. Fixture holds the field values and writes them into
 * datagrams; accept_f1_datagram stores these in an F1FeedState, and build_f1_snapshot turns that
 * state into the result under test. The table tests copy the fixture, change a field and look at
 * what it moves. No clock is read: receive instants and the builder's `now` are offsets from T0,
 * so age limits can be checked to the nanosecond. Two tests at the end go round the fixture, one
 * with raw bytes and one with a scripted session.
 */
#include "game_data/f1/f1_snapshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "f1_packet_writer.h"
#include "f1_session_scenario.h"

namespace velorin::game_data::f1 {
namespace {

using namespace std::chrono_literals;
using namespace f1_standin;

// A NaN never equals itself, so the tests look for an empty optional instead of comparing results
// with it.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
// Neither the first nor the last car record, so a reader that picks the wrong one does not find
// the player's values. Fallback names count from 1, which makes this index "Car 4".
constexpr std::uint8_t PLAYER = 3;
// Far enough from a default ReceiveTime that tests can subtract seconds, as in `T0 - 5s`, and
// still be above it.
const ReceiveTime T0 = ReceiveTime{} + 1000s;

// One datagram of every kind for a player on car index 3, with values that differ per wheel and field,
// received at T0. Each test changes what it pins and adds it again.
struct Fixture {
  // First and without a default, so `Fixture{2026}` sets the format and leaves the other members
  // at the values below.
  std::uint16_t format;
  // 288 km/h is 80 m/s (288 / 3.6). The floats are fractions that binary holds exactly, so they
  // can be compared with EXPECT_EQ after widening to double. The four wheels all differ, which
  // makes a wrong wheel order visible.
  CarTelemetry telemetry{.speed_kmh = 288,
                         .throttle = 0.75f,
                         .steer = -0.25f,
                         .brake = 0.5f,
                         .clutch_pct = 40,
                         .gear = 7,
                         .rpm = 11500,
                         .rev_lights_pct = 80,
                         .tyre_inner_temps = {91, 92, 93, 94},
                         .tyre_pressures_psi = {21.0f, 21.5f, 23.0f, 23.5f}};
  // 55 of 110 kg gives a fill level of 0.5.
  CarStatus status{.pit_limiter = 0, .fuel_kg = 55, .fuel_capacity_kg = 110, .fuel_laps = 12.5f, .max_rpm = 13000,
                   .visual_compound = 17, .flag = 1, .network_paused = 0};
  // 1250 m on the session's 5000 m track gives a lap fraction of 0.25, a value that needs both
  // packets. Result status 2 makes the record count as a car, and driver status 4 counts as out of
  // the garage, where 0 counts as in it.
  LapData lap{.last_lap_ms = 83456, .current_lap_ms = 12345, .lap_distance_m = 1250, .position = 4, .lap = 3,
              .pit_status = 0, .driver_status = 4, .result_status = 2};
  // The negative track temperature would come out as a large positive number if the field were
  // read as unsigned.
  SessionData session{.weather = 3, .track_temp_c = -5, .air_temp_c = 21, .total_laps = 50, .track_length_m = 5000,
                      .time_left_s = 1800, .pit_speed_limit_kmh = 80, .game_paused = 0, .spectating = 0};
  Acceleration accel{.lateral_g = 2.0, .longitudinal_g = -1.5, .vertical_g = 0.25};
  // best_lap counts from 1, so 2 picks the second entry: 85000 ms, or 85.0 s. The third entry is a
  // lap without a time or flags.
  std::vector<HistoryLap> history{{90000, 0x0F}, {85000, 0x0F}, {0, 0}};
  std::uint8_t best_lap = 2;
  // The packets written here share this one frame number; a test that needs a later one raises it
  // itself.
  std::uint32_t frame = 100;
  std::uint64_t session_uid = 0x5EED0000CAFEULL;
  // Hook for further car records in the lap data packet. By default it adds none, which leaves the
  // player as the one car in the list.
  std::function<void(F1Datagram&)> other_cars = [](F1Datagram&) {};

  // Made anew on each call, so a change to `frame` or `session_uid` reaches the datagrams written
  // after it. 62.5 is exact in a float, so the session time can be compared for equality.
  HeaderFields header() const { return {.format = format, .session_uid = session_uid, .session_time = 62.5f, .frame = frame, .player = PLAYER}; }

  F1Datagram car_telemetry() const {
    F1Datagram packet(CAR_TELEMETRY_ID, header());
    write_car_telemetry(packet, PLAYER, telemetry);
    return packet;
  }
  // Writes the current member values into a datagram of the given kind. An id without a case gets
  // the header and no fields. Inside the body the local datagram hides the method's own name.
  F1Datagram packet(std::uint8_t id) const {
    F1Datagram packet(id, header());
    switch (id) {
      case CAR_TELEMETRY_ID: return car_telemetry();
      case CAR_STATUS_ID: write_car_status(packet, PLAYER, status); break;
      case LAP_DATA_ID:
        write_lap_data(packet, PLAYER, lap);
        // Runs after the player's record is written, so a hook that writes to the player's index
        // would overwrite it.
        other_cars(packet);
        break;
      case SESSION_ID: write_session(packet, session); break;
      case MOTION_ID: write_motion(packet, PLAYER, accel); break;
      case SESSION_HISTORY_ID: write_session_history(packet, PLAYER, history, best_lap); break;
      case PARTICIPANTS_ID: write_participant(packet, PLAYER, 33, "Player One"); break;
    }
    return packet;
  }

  // All taken at T0, then each slot's receive instant moved to `received` (a gap of more than 3 s at intake
  // would start a new session).
  F1FeedState state(std::function<ReceiveTime(std::uint8_t)> received = [](std::uint8_t) { return T0; }) const {
    F1FeedState state = new_f1_feed_state();
    // These are the seven kinds packet() can write. A kind added there has to be added here too,
    // or the snapshots are built without it.
    for (std::uint8_t id : {PARTICIPANTS_ID, SESSION_ID, LAP_DATA_ID, CAR_STATUS_ID, MOTION_ID, SESSION_HISTORY_ID, CAR_TELEMETRY_ID}) {
      // EXPECT and not ASSERT, because googletest's ASSERT macros leave with a plain `return`,
      // which does not compile in a function that returns a value.
      EXPECT_TRUE(accept_f1_datagram(state, packet(id).bytes(), T0)) << int(id);
      // The state keeps one packet per id, and the builder works out the packet's age from this
      // instant, so moving it ages the packet without another intake.
      state.packets[id]->received_at = received(id);
    }
    return state;
  }

  // Fills a state for this call alone, so no result depends on an earlier build. With the default
  // `now` the packets have age zero. The state is a named variable because the builder also stores
  // its result in it.
  TelemetrySnapshot build(ReceiveTime now = T0) const {
    F1FeedState filled = state();
    return build_f1_snapshot(filled, now);
  }
};

// Lets a test read fields without asking for telemetry first: a snapshot that has none yields a
// default object, and a check for a value then fails normally. The reference points into the
// snapshot, so a temporary from build() is good for one statement only; tests that need the values
// longer copy them.
const TelemetryValues& values_of(const TelemetrySnapshot& snapshot) {
  static const TelemetryValues none;
  return snapshot.telemetry ? *snapshot.telemetry : none;
}

// Runs its tests once per packet format. googletest makes a new object for each run, so a test may
// change `fixture` without touching another; the tables copy it so that their rows start from the
// same values.
class F1Snapshot : public testing::TestWithParam<std::uint16_t> {
 protected:
  Fixture fixture{GetParam()};
};

// The generator puts the year at the end of the test name, as in
// BothFormats/F1Snapshot.NoParticipantsYet/2026.
INSTANTIATE_TEST_SUITE_P(BothFormats, F1Snapshot, testing::Values(2025, 2026),
                         [](const auto& info) { return std::to_string(info.param); });

// Pins the way from packet fields to snapshot fields while everything is fresh. Results of a
// scaling that binary cannot hold exactly are compared with EXPECT_DOUBLE_EQ, which allows a few
// units in the last place; the others must match exactly.
TEST_P(F1Snapshot, FullSnapshotFromEveryPacket) {
  F1FeedState state = fixture.state();
  // One second after receipt is inside both age limits, two seconds for car data and five for
  // session and history.
  const TelemetrySnapshot snapshot = build_f1_snapshot(state, T0 + 1s);
  const std::string format = std::to_string(GetParam());
  EXPECT_EQ(snapshot.source, GetParam() == 2025 ? "f1-2025-udp" : "f1-2026-udp");
  EXPECT_TRUE(snapshot.connected);
  EXPECT_EQ(snapshot.message, "F1 overlay telemetry connected");
  // The header's unsigned 64-bit uid becomes a signed id. This one is below 2^63 and keeps its
  // value; HeaderValuesOfTheCarTelemetryDatagram has one that does not.
  EXPECT_EQ(snapshot.session_id, 0x5EED0000CAFELL);
  EXPECT_FALSE(snapshot.replay_detected);
  EXPECT_FALSE(snapshot.session_info_update);
  EXPECT_FALSE(snapshot.track_name);
  EXPECT_TRUE(snapshot.session_types.empty());
  EXPECT_EQ(snapshot.track_weather_type, "Light rain");
  EXPECT_EQ(snapshot.track_pit_speed_limit, "80 km/h");

  ASSERT_TRUE(snapshot.driver);
  EXPECT_EQ(snapshot.driver->user_name, "Player One");
  EXPECT_EQ(snapshot.driver->car_path, "f1-" + format);
  EXPECT_EQ(snapshot.driver->car_screen_name, "F1 " + format);
  EXPECT_EQ(snapshot.driver->car_idx, PLAYER);
  EXPECT_FALSE(snapshot.driver->rating_reliable);
  // Both limits come from max_rpm in the car status packet, so they are equal here and are lost
  // together with that packet.
  EXPECT_EQ(snapshot.driver->shift_rpm, 13000);
  EXPECT_EQ(snapshot.driver->redline_rpm, 13000);
  EXPECT_FALSE(snapshot.driver->irating);

  const TelemetryValues& t = values_of(snapshot);
  // Has to hold before the `*` reads below: without telemetry `t` is the default object, and
  // dereferencing its empty optionals is undefined.
  ASSERT_TRUE(snapshot.telemetry);
  EXPECT_FALSE(t.field_data_included);
  EXPECT_EQ(t.tick_count, 100);
  EXPECT_EQ(t.session_time, 62.5);
  EXPECT_DOUBLE_EQ(*t.speed_mps, 80.0);
  EXPECT_EQ(t.throttle, 0.75);
  EXPECT_EQ(t.steering_input, -0.25);
  EXPECT_EQ(t.brake, 0.5);
  // The packet gives the clutch as a percentage: 40 becomes 0.4, and the raw value is the
  // complement, 1 - 0.4 = 0.6.
  EXPECT_DOUBLE_EQ(*t.clutch, 0.4);
  EXPECT_DOUBLE_EQ(*t.clutch_raw, 0.6);
  EXPECT_EQ(t.gear, 7);
  EXPECT_EQ(t.rpm, 11500);
  EXPECT_DOUBLE_EQ(*t.shift_indicator_pct, 0.8);
  // Game order RL RR FL FR; snapshot order FL FR RL RR.
  EXPECT_EQ(t.tyre_temps, (std::vector<std::optional<double>>{93, 94, 91, 92}));
  EXPECT_EQ(t.tyre_pressures, (std::vector<std::optional<double>>{23.0, 23.5, 21.0, 21.5}));
  EXPECT_EQ(t.tyre_pressure_unit, "psi");
  EXPECT_EQ(t.fuel_unit, "kg");

  EXPECT_EQ(t.track_temp, -5);
  EXPECT_EQ(t.air_temp, 21);
  EXPECT_EQ(t.session_laps_total, 50);
  EXPECT_EQ(t.session_time_remain, 1800);

  // Zero and not empty, since the car status packet is there and its pit limiter is off. With the
  // limiter on the value is 16.
  EXPECT_EQ(t.engine_warnings, 0u);
  EXPECT_EQ(t.fuel_level, 55);
  EXPECT_DOUBLE_EQ(*t.fuel_level_pct, 0.5);
  EXPECT_EQ(t.fuel_remaining_laps, 12.5);
  EXPECT_EQ(t.tyre_compound_name, "Medium");
  // The packet's flag code is translated to a bit value, here 1 to 4. CarStatusConversions covers
  // the other codes.
  EXPECT_EQ(t.session_flags, 4u);

  EXPECT_EQ(t.lap, 3);
  // Completed laps are the current lap less one, 3 - 1 = 2.
  EXPECT_EQ(t.lap_completed, 2);
  EXPECT_EQ(t.position, 4);
  EXPECT_DOUBLE_EQ(*t.lap_last_time, 83.456);
  EXPECT_DOUBLE_EQ(*t.lap_current_time, 12.345);
  // Compared with `false`, because EXPECT_FALSE would also pass on an empty optional.
  EXPECT_EQ(t.on_pit_road, false);
  EXPECT_EQ(t.is_in_garage, false);
  EXPECT_DOUBLE_EQ(*t.lap_dist_pct, 0.25);
  EXPECT_DOUBLE_EQ(*t.lap_best_time, 85.0);

  // The packet's values are in g and the snapshot's in m/s². With standard gravity, 9.80665, 2 g
  // becomes 19.6133.
  EXPECT_DOUBLE_EQ(*t.lat_accel, 2.0 * 9.80665);
  EXPECT_DOUBLE_EQ(*t.long_accel, -1.5 * 9.80665);
  EXPECT_DOUBLE_EQ(*t.vert_accel, 0.25 * 9.80665);

  // These stay empty even with all seven packets present.
  EXPECT_FALSE(t.world_x);
  EXPECT_FALSE(t.incidents);
  EXPECT_TRUE(t.relative.empty());
  ASSERT_EQ(t.cars.size(), 1u);  // the other records are empty slots (result status 0)
  EXPECT_EQ(t.cars[0].car_idx, PLAYER);
  EXPECT_EQ(t.cars[0].name, "Player One");
  EXPECT_EQ(t.cars[0].car_number, "33");
  EXPECT_EQ(t.cars[0].last_lap_time, t.lap_last_time);
  // The player's best lap goes to lap_best_time alone; the car entry does not repeat it.
  EXPECT_FALSE(t.cars[0].best_lap_time);

  // The builder keeps what it returned as the state's snapshot.
  EXPECT_EQ(state.snapshot.message, snapshot.message);
  EXPECT_EQ(values_of(state.snapshot).speed_mps, t.speed_mps);
}

// A packet counts while its age is below its limit and is dropped at the limit itself: 5 s for
// session and history, 2 s for car status, lap data and motion. An old packet takes away the
// fields that depend on it and leaves the snapshot connected.
TEST_P(F1Snapshot, FreshnessLimitsAreStrict) {
  struct Case {
    std::uint8_t id;
    // In nanoseconds, so that a row can sit one step below the limit, as `5s - 1ns` does.
    std::chrono::nanoseconds age;
    bool used;
  };
  const Case cases[] = {
      {SESSION_ID, 4900ms, true},       {SESSION_ID, 5s - 1ns, true},       {SESSION_ID, 5s, false},
      {CAR_STATUS_ID, 1999999999ns, true}, {CAR_STATUS_ID, 2s, false},
      {LAP_DATA_ID, 1900ms, true},      {LAP_DATA_ID, 2s, false},
      {MOTION_ID, 1900ms, true},        {MOTION_ID, 2s, false},
      {SESSION_HISTORY_ID, 4900ms, true}, {SESSION_HISTORY_ID, 5s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "id " << int(c.id) << " age " << c.age.count() << " ns");
    // Only the packet under test is old; telemetry is received at `now`.
    const ReceiveTime now = T0 + 10s;
    F1FeedState state = fixture.state([&](std::uint8_t id) { return id == c.id ? now - c.age : now; });
    const TelemetrySnapshot snapshot = build_f1_snapshot(state, now);
    const TelemetryValues& t = values_of(snapshot);
    // The connection hangs on the age of car telemetry, not on the packets tested here. ASSERT
    // also protects the driver access in the car status case.
    ASSERT_TRUE(snapshot.connected);
    switch (c.id) {
      case SESSION_ID:
        EXPECT_EQ(snapshot.track_weather_type.has_value(), c.used);
        EXPECT_EQ(snapshot.track_pit_speed_limit.has_value(), c.used);
        EXPECT_EQ(t.air_temp.has_value(), c.used);
        EXPECT_EQ(t.track_temp.has_value(), c.used);
        EXPECT_EQ(t.session_laps_total.has_value(), c.used);
        EXPECT_EQ(t.session_time_remain.has_value(), c.used);
        // Needs two packets: lap data for the distance and the session packet for the track
        // length. An old session packet therefore removes it although the lap data is fresh.
        EXPECT_EQ(t.lap_dist_pct.has_value(), c.used);
        EXPECT_TRUE(t.lap);  // lap data itself is fresh
        break;
      case CAR_STATUS_ID:
        EXPECT_EQ(t.fuel_level.has_value(), c.used);
        EXPECT_EQ(t.tyre_compound_name.has_value(), c.used);
        EXPECT_EQ(snapshot.driver->shift_rpm.has_value(), c.used);
        break;
      case LAP_DATA_ID:
        EXPECT_EQ(t.lap.has_value(), c.used);
        // The car list is made from the lap data records, so it goes when they are too old,
        // whatever the participants packet holds.
        EXPECT_EQ(t.cars.empty(), !c.used);
        break;
      case MOTION_ID: EXPECT_EQ(t.lat_accel.has_value(), c.used); break;
      case SESSION_HISTORY_ID: EXPECT_EQ(t.lap_best_time.has_value(), c.used); break;
    }
  }
}

// Car telemetry decides whether there is a live snapshot at all. Once it is 2 s old, the source
// still names the format and a message says what is missing, but telemetry, driver, session id and
// weather are left out.
TEST_P(F1Snapshot, StaleCarTelemetryGivesTheWaitingSnapshot) {
  struct Case {
    std::chrono::milliseconds age;
    bool waiting;
  };
  for (const auto& [age, waiting] : {Case{1900ms, false}, Case{1999ms, false}, Case{2000ms, true}, Case{60000ms, true}}) {
    SCOPED_TRACE(age.count());
    const TelemetrySnapshot snapshot = fixture.build(T0 + age);
    EXPECT_EQ(snapshot.source, GetParam() == 2025 ? "f1-2025-udp" : "f1-2026-udp");
    EXPECT_EQ(snapshot.message, waiting ? "Waiting for fresh F1 car telemetry" : "F1 overlay telemetry connected");
    EXPECT_EQ(snapshot.connected, !waiting);
    EXPECT_EQ(snapshot.telemetry.has_value(), !waiting);
    EXPECT_EQ(snapshot.driver.has_value(), !waiting);
    EXPECT_EQ(snapshot.session_id.has_value(), !waiting);
    // At 2000 ms the session packet is still inside its own 5 s, so the weather is missing because
    // of the waiting state and not through its own age. For the connected rows this check holds by
    // itself.
    EXPECT_FALSE(snapshot.track_weather_type.has_value() && waiting);
  }
  // A receive instant after `now` counts as age zero.
  EXPECT_TRUE(fixture.build(T0 - 5s).connected);
}

// Takes one state through nothing received, a session packet, live, ended and live again. Until
// car telemetry has come in after the start or after the end event, the snapshot carries the
// intake's own message and the source f1-udp, which names no format.
TEST_P(F1Snapshot, IntakeStatusUntilCarTelemetryAfterResetOrSessionEnd) {
  F1FeedState state = new_f1_feed_state(20999);
  EXPECT_EQ(build_f1_snapshot(state, T0).message, "Waiting for F1 UDP on port 20999");
  ASSERT_TRUE(accept_f1_datagram(state, fixture.packet(SESSION_ID).bytes(), T0));
  // One packet has been accepted by now, yet the message still says waiting: a session packet
  // alone does not make the feed live.
  TelemetrySnapshot snapshot = build_f1_snapshot(state, T0);
  EXPECT_EQ(snapshot.source, "f1-udp");
  EXPECT_EQ(snapshot.message, "Waiting for F1 UDP on port 20999");
  EXPECT_FALSE(snapshot.connected);

  ASSERT_TRUE(accept_f1_datagram(state, fixture.car_telemetry().bytes(), T0));
  EXPECT_TRUE(build_f1_snapshot(state, T0).connected);

  HeaderFields end = fixture.header();
  end.frame += 1;
  ASSERT_TRUE(accept_f1_datagram(state, make_event(end, "SEND").bytes(), T0 + 1s));
  // Its frame number is 100, below the event's 101, and it is still accepted after the session
  // end. It must not replace the ended message, as it is not car telemetry.
  ASSERT_TRUE(accept_f1_datagram(state, fixture.packet(SESSION_ID).bytes(), T0 + 1s));
  snapshot = build_f1_snapshot(state, T0 + 1s);
  EXPECT_EQ(snapshot.source, "f1-udp");
  EXPECT_EQ(snapshot.message, "F1 session ended");
  EXPECT_FALSE(snapshot.telemetry);
  // The message has no age limit: 29 s after the event it is still there.
  EXPECT_EQ(build_f1_snapshot(state, T0 + 30s).message, "F1 session ended");

  ASSERT_TRUE(accept_f1_datagram(state, fixture.car_telemetry().bytes(), T0 + 2s));
  EXPECT_EQ(build_f1_snapshot(state, T0 + 2s).message, "F1 overlay telemetry connected");
}

// Each row changes one kind of value and checks what comes out. Throttle, brake and steering
// outside their range are left out, not clamped; the clutch is capped at 100 %, and the rev lights
// are not capped.
TEST_P(F1Snapshot, CarTelemetryConversions) {
  struct Case {
    const char* what;
    std::function<void(CarTelemetry&)> change;
    std::function<void(const TelemetryValues&)> check;
  };
  const Case cases[] = {
      {"throttle 1.01", [](CarTelemetry& c) { c.throttle = 1.01f; }, [](const TelemetryValues& t) { EXPECT_FALSE(t.throttle); }},
      {"throttle NaN", [](CarTelemetry& c) { c.throttle = NaN; }, [](const TelemetryValues& t) { EXPECT_FALSE(t.throttle); }},
      {"throttle 1", [](CarTelemetry& c) { c.throttle = 1; }, [](const TelemetryValues& t) { EXPECT_EQ(t.throttle, 1.0); }},
      {"brake -0.01", [](CarTelemetry& c) { c.brake = -0.01f; }, [](const TelemetryValues& t) { EXPECT_FALSE(t.brake); }},
      {"brake 0", [](CarTelemetry& c) { c.brake = 0; }, [](const TelemetryValues& t) { EXPECT_EQ(t.brake, 0.0); }},
      {"steering -1", [](CarTelemetry& c) { c.steer = -1; }, [](const TelemetryValues& t) { EXPECT_EQ(t.steering_input, -1.0); }},
      {"steering -1.01", [](CarTelemetry& c) { c.steer = -1.01f; }, [](const TelemetryValues& t) { EXPECT_FALSE(t.steering_input); }},
      {"steering infinite", [](CarTelemetry& c) { c.steer = INFINITY; }, [](const TelemetryValues& t) { EXPECT_FALSE(t.steering_input); }},
      {"clutch 100", [](CarTelemetry& c) { c.clutch_pct = 100; },
       [](const TelemetryValues& t) { EXPECT_EQ(t.clutch, 1.0); EXPECT_EQ(t.clutch_raw, 0.0); }},
      {"clutch 150", [](CarTelemetry& c) { c.clutch_pct = 150; },
       [](const TelemetryValues& t) { EXPECT_EQ(t.clutch, 1.0); EXPECT_EQ(t.clutch_raw, 0.0); }},
      {"clutch 0", [](CarTelemetry& c) { c.clutch_pct = 0; },
       [](const TelemetryValues& t) { EXPECT_EQ(t.clutch, 0.0); EXPECT_EQ(t.clutch_raw, 1.0); }},
      {"reverse", [](CarTelemetry& c) { c.gear = -1; }, [](const TelemetryValues& t) { EXPECT_EQ(t.gear, -1); }},
      {"neutral", [](CarTelemetry& c) { c.gear = 0; }, [](const TelemetryValues& t) { EXPECT_EQ(t.gear, 0); }},
      {"speed 0", [](CarTelemetry& c) { c.speed_kmh = 0; }, [](const TelemetryValues& t) { EXPECT_EQ(t.speed_mps, 0.0); }},
      {"speed 65535", [](CarTelemetry& c) { c.speed_kmh = 65535; },
       [](const TelemetryValues& t) { EXPECT_DOUBLE_EQ(*t.speed_mps, 65535 / 3.6); }},
      {"rpm 65535", [](CarTelemetry& c) { c.rpm = 65535; }, [](const TelemetryValues& t) { EXPECT_EQ(t.rpm, 65535.0); }},
      {"rev lights 150 not clamped", [](CarTelemetry& c) { c.rev_lights_pct = 150; },
       [](const TelemetryValues& t) { EXPECT_DOUBLE_EQ(*t.shift_indicator_pct, 1.5); }},
      {"pressures out of range keep their place",
       [](CarTelemetry& c) { c.tyre_pressures_psi = {NaN, 1000.0f, -0.5f, 1000.5f}; },
       [](const TelemetryValues& t) {
         // Written as RL RR FL FR and read back as FL FR RL RR, the values arrive as -0.5, 1000.5,
         // NaN and 1000. The upper limit of 1000 is itself allowed. A rejected wheel leaves an
         // empty place, or the later ones would move to the wrong wheel.
         EXPECT_EQ(t.tyre_pressures, (std::vector<std::optional<double>>{std::nullopt, std::nullopt, std::nullopt, 1000.0}));
       }},
      {"tyre temps 0 and 255", [](CarTelemetry& c) { c.tyre_inner_temps = {0, 255, 1, 2}; },
       [](const TelemetryValues& t) { EXPECT_EQ(t.tyre_temps, (std::vector<std::optional<double>>{1, 2, 0, 255})); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture changed = fixture;
    c.change(changed.telemetry);
    // The temporary snapshot lives to the end of this statement, so the reference from values_of
    // stays valid while the check runs.
    c.check(values_of(changed.build()));
  }
}

// The packet's counters are unsigned and the snapshot's signed, with the bits kept. Frame
// 4294967295 has all 32 bits set and becomes -1; uid 0x8000000000000001 becomes the smallest
// 64-bit value plus one.
TEST_P(F1Snapshot, HeaderValuesOfTheCarTelemetryDatagram) {
  Fixture changed = fixture;
  changed.frame = 4294967295u;
  changed.session_uid = 0x8000000000000001ULL;
  TelemetrySnapshot snapshot = changed.build();
  EXPECT_EQ(values_of(snapshot).tick_count, -1);
  EXPECT_EQ(snapshot.session_id, std::numeric_limits<std::int64_t>::min() + 1);

  F1FeedState state = fixture.state();
  F1Datagram telemetry = fixture.car_telemetry();
  telemetry.set_session_time(NaN);
  // Carries the same frame number as the packet already held and still replaces it; otherwise the
  // earlier 62.5 would show.
  ASSERT_TRUE(accept_f1_datagram(state, telemetry.bytes(), T0));
  EXPECT_FALSE(values_of(build_f1_snapshot(state, T0)).session_time);
}

// Covers the session packet's conversions and then the pause, which either the session or the car
// status packet can report.
TEST_P(F1Snapshot, SessionConversionsAndPause) {
  // A code past the end of the table, such as 200, takes the last name.
  const std::pair<std::uint8_t, const char*> weather[] = {
      {0, "Clear"}, {1, "Light cloud"}, {2, "Overcast"}, {3, "Light rain"}, {4, "Heavy rain"}, {5, "Storm"}, {200, "Storm"}};
  for (const auto& [code, name] : weather) {
    Fixture changed = fixture;
    changed.session.weather = code;
    EXPECT_EQ(changed.build().track_weather_type, name) << int(code);
  }

  // Three fields at their edges. A track length of 0 would mean dividing by zero, so the lap
  // fraction is left out; 255 and -128 are the ends of the unsigned and signed byte ranges and
  // pass unchanged.
  Fixture changed = fixture;
  changed.session.track_length_m = 0;
  changed.session.pit_speed_limit_kmh = 255;
  changed.session.track_temp_c = -128;
  TelemetrySnapshot snapshot = changed.build();
  EXPECT_FALSE(values_of(snapshot).lap_dist_pct);
  EXPECT_EQ(snapshot.track_pit_speed_limit, "255 km/h");
  EXPECT_EQ(values_of(snapshot).track_temp, -128);

  // Brings back the track length of 5000. With the 0 from above, the fraction would be missing
  // whatever the distance was.
  changed = fixture;
  changed.lap.lap_distance_m = NaN;
  EXPECT_FALSE(values_of(changed.build()).lap_dist_pct);
  changed.lap.lap_distance_m = 7500;  // no range limit
  // 7500 / 5000 = 1.5, so users of this fraction can meet values above 1.
  EXPECT_DOUBLE_EQ(*values_of(changed.build()).lap_dist_pct, 1.5);

  struct Pause {
    const char* what;
    std::function<void(Fixture&)> change;
  };
  // Any one of these is enough for a pause. The spectating row uses 2, so that field is not merely
  // compared with 1.
  const Pause pauses[] = {
      {"game paused", [](Fixture& f) { f.session.game_paused = 1; }},
      {"spectating", [](Fixture& f) { f.session.spectating = 2; }},
      {"network paused", [](Fixture& f) { f.status.network_paused = 1; }},
  };
  for (const auto& pause : pauses) {
    SCOPED_TRACE(pause.what);
    Fixture paused = fixture;
    pause.change(paused);
    snapshot = paused.build();
    // A pause clears the connected flag but keeps the data, unlike the waiting snapshot, which
    // drops it.
    EXPECT_FALSE(snapshot.connected);
    EXPECT_EQ(snapshot.message, "F1 paused or spectating");
    EXPECT_EQ(values_of(snapshot).gear, 7);
    EXPECT_TRUE(values_of(snapshot).fuel_level);
    EXPECT_TRUE(snapshot.track_weather_type);
  }

  // A stale session packet's pause no longer counts.
  Fixture paused = fixture;
  paused.session.game_paused = 1;
  // Only the session packet is aged, to exactly its 5 s limit; car telemetry stays at age zero and
  // keeps the feed connected.
  F1FeedState state = paused.state([](std::uint8_t id) { return id == SESSION_ID ? T0 - 5s : T0; });
  EXPECT_TRUE(build_f1_snapshot(state, T0).connected);
}

// Fuel and capacity are judged apart: a capacity out of range costs only the fill level, while
// unusable fuel costs the amount as well. Remaining laps may be negative. An unknown compound
// still gets a name, "Compound".
TEST_P(F1Snapshot, CarStatusConversions) {
  struct Case {
    const char* what;
    std::function<void(CarStatus&)> change;
    std::function<void(const TelemetryValues&)> check;
  };
  // Flag 0 gives 0, while an unknown code such as 4 leaves the flags empty, so "none" and
  // "unknown" stay apart. The pit limiter counts as on for 200 as well as 1. With capacity 0.01
  // the level is 55 / 0.01 = 5500, compared with a tolerance because 0.01f is not exact.
  const Case cases[] = {
      {"capacity 0", [](CarStatus& s) { s.fuel_capacity_kg = 0; },
       [](const TelemetryValues& t) { EXPECT_FALSE(t.fuel_level_pct); EXPECT_EQ(t.fuel_level, 55); }},
      {"capacity 0.01", [](CarStatus& s) { s.fuel_capacity_kg = 0.01f; },
       [](const TelemetryValues& t) { EXPECT_NEAR(*t.fuel_level_pct, 5500, 0.01); }},
      {"capacity 1001", [](CarStatus& s) { s.fuel_capacity_kg = 1001; }, [](const TelemetryValues& t) { EXPECT_FALSE(t.fuel_level_pct); }},
      {"fuel NaN", [](CarStatus& s) { s.fuel_kg = NaN; },
       [](const TelemetryValues& t) { EXPECT_FALSE(t.fuel_level); EXPECT_FALSE(t.fuel_level_pct); }},
      {"fuel 1000.5", [](CarStatus& s) { s.fuel_kg = 1000.5f; }, [](const TelemetryValues& t) { EXPECT_FALSE(t.fuel_level); }},
      {"fuel laps negative", [](CarStatus& s) { s.fuel_laps = -2; }, [](const TelemetryValues& t) { EXPECT_EQ(t.fuel_remaining_laps, -2); }},
      {"fuel laps NaN", [](CarStatus& s) { s.fuel_laps = NaN; }, [](const TelemetryValues& t) { EXPECT_FALSE(t.fuel_remaining_laps); }},
      {"pit limiter", [](CarStatus& s) { s.pit_limiter = 1; }, [](const TelemetryValues& t) { EXPECT_EQ(t.engine_warnings, 16u); }},
      {"pit limiter 200", [](CarStatus& s) { s.pit_limiter = 200; }, [](const TelemetryValues& t) { EXPECT_EQ(t.engine_warnings, 16u); }},
      {"flag none", [](CarStatus& s) { s.flag = 0; }, [](const TelemetryValues& t) { EXPECT_EQ(t.session_flags, 0u); }},
      {"flag blue", [](CarStatus& s) { s.flag = 2; }, [](const TelemetryValues& t) { EXPECT_EQ(t.session_flags, 32u); }},
      {"flag yellow", [](CarStatus& s) { s.flag = 3; }, [](const TelemetryValues& t) { EXPECT_EQ(t.session_flags, 8u); }},
      {"flag 4", [](CarStatus& s) { s.flag = 4; }, [](const TelemetryValues& t) { EXPECT_FALSE(t.session_flags); }},
      {"flag 255", [](CarStatus& s) { s.flag = 255; }, [](const TelemetryValues& t) { EXPECT_FALSE(t.session_flags); }},
      {"intermediate", [](CarStatus& s) { s.visual_compound = 7; }, [](const TelemetryValues& t) { EXPECT_EQ(t.tyre_compound_name, "Intermediate"); }},
      {"wet", [](CarStatus& s) { s.visual_compound = 8; }, [](const TelemetryValues& t) { EXPECT_EQ(t.tyre_compound_name, "Wet"); }},
      {"soft", [](CarStatus& s) { s.visual_compound = 16; }, [](const TelemetryValues& t) { EXPECT_EQ(t.tyre_compound_name, "Soft"); }},
      {"hard", [](CarStatus& s) { s.visual_compound = 18; }, [](const TelemetryValues& t) { EXPECT_EQ(t.tyre_compound_name, "Hard"); }},
      {"compound 19", [](CarStatus& s) { s.visual_compound = 19; }, [](const TelemetryValues& t) { EXPECT_EQ(t.tyre_compound_name, "Compound"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture changed = fixture;
    c.change(changed.status);
    c.check(values_of(changed.build()));
  }
}

// Tests the range of a last lap time first, then the car list. A time counts from 1 ms to just
// under 24 hours: 86399999 ms gives 86399.999 s, while 0 and 86400000 give nothing.
TEST_P(F1Snapshot, LapDataCarListAndLapTimeWindow) {
  struct Case {
    std::uint32_t last_lap_ms;
    std::optional<double> seconds;
  };
  for (const auto& c : {Case{0, std::nullopt}, Case{1, 0.001}, Case{86399999, 86399.999}, Case{86400000, std::nullopt},
                        Case{4294967295u, std::nullopt}}) {
    SCOPED_TRACE(c.last_lap_ms);
    Fixture changed = fixture;
    changed.lap.last_lap_ms = c.last_lap_ms;
    // A copy and not a reference, because the snapshot returned by build() is gone after this
    // statement.
    const TelemetryValues t = values_of(changed.build());
    EXPECT_EQ(t.lap_last_time, c.seconds);
    ASSERT_EQ(t.cars.size(), 1u);
    // The car entry follows the same range as the player's own field.
    EXPECT_EQ(t.cars[0].last_lap_time, c.seconds);
  }

  Fixture field = fixture;
  field.lap.lap = 0;
  field.lap.pit_status = 1;
  field.lap.driver_status = 0;
  // The number of car records depends on the format, so the last index is worked out from it.
  const int last = f1_car_count(GetParam()) - 1;
  // Result statuses 3 and 7 count as cars and 1 does not. With the player's own 2, three of the
  // four written records remain.
  field.other_cars = [last](F1Datagram& packet) {
    write_lap_data(packet, 0, {.last_lap_ms = 0, .position = 2, .lap = 5, .result_status = 3});
    write_lap_data(packet, 1, {.position = 9, .lap = 4, .result_status = 1});  // not a car: left out
    write_lap_data(packet, last, {.position = 1, .lap = 255, .pit_status = 2, .result_status = 7});
  };
  const TelemetryValues t = values_of(field.build());
  EXPECT_EQ(t.lap, 0);
  // Lap 0 gives 0 completed laps, not -1.
  EXPECT_EQ(t.lap_completed, 0);
  EXPECT_EQ(t.on_pit_road, true);
  EXPECT_EQ(t.is_in_garage, true);
  // Entries follow the car index and not the race order: the positions here run 2, 4, 1.
  ASSERT_EQ(t.cars.size(), 3u);
  EXPECT_EQ(t.cars[0].car_idx, 0);
  EXPECT_EQ(t.cars[0].name, "Car 1");  // no participants record for it
  // The participants packet is there, but its record for this car is blank, which gives "0". With
  // no such packet at all the number is an empty text, as NoParticipantsYet checks.
  EXPECT_EQ(t.cars[0].car_number, "0");
  EXPECT_EQ(t.cars[0].position, 2);
  EXPECT_EQ(t.cars[0].lap_completed, 4);
  EXPECT_FALSE(t.cars[0].last_lap_time);
  EXPECT_FALSE(t.cars[0].on_pit_road);
  EXPECT_EQ(t.cars[1].car_idx, PLAYER);
  EXPECT_EQ(t.cars[2].car_idx, last);
  EXPECT_EQ(t.cars[2].name, "Car " + std::to_string(last + 1));
  EXPECT_EQ(t.cars[2].lap, 255);
  EXPECT_EQ(t.cars[2].lap_completed, 254);
  EXPECT_TRUE(t.cars[2].on_pit_road);
  EXPECT_FALSE(t.cars[2].class_id);
}

// Result status 1 takes the player off the car list, and the lap values go too although the packet
// is fresh. Speed comes from the car telemetry packet and stays.
TEST_P(F1Snapshot, PlayerLeftOutOfTheFieldHasNoLapValues) {
  Fixture changed = fixture;
  changed.lap.result_status = 1;
  const TelemetryValues t = values_of(changed.build());
  EXPECT_TRUE(t.cars.empty());
  EXPECT_FALSE(t.lap);
  EXPECT_FALSE(t.position);
  EXPECT_FALSE(t.lap_last_time);
  EXPECT_FALSE(t.lap_current_time);
  EXPECT_FALSE(t.lap_dist_pct);
  EXPECT_TRUE(t.speed_mps);
}

// With just lap data and car telemetry the snapshot is already live: the driver is there with an
// empty name, and the car is named after its index, 3 + 1.
TEST_P(F1Snapshot, NoParticipantsYet) {
  F1FeedState state = new_f1_feed_state();
  for (std::uint8_t id : {LAP_DATA_ID, CAR_TELEMETRY_ID}) ASSERT_TRUE(accept_f1_datagram(state, fixture.packet(id).bytes(), T0));
  const TelemetrySnapshot snapshot = build_f1_snapshot(state, T0);
  EXPECT_EQ(snapshot.driver->user_name, "");
  ASSERT_EQ(values_of(snapshot).cars.size(), 1u);
  EXPECT_EQ(values_of(snapshot).cars[0].name, "Car 4");
  EXPECT_EQ(values_of(snapshot).cars[0].car_number, "");
  EXPECT_FALSE(snapshot.track_weather_type);
  EXPECT_FALSE(values_of(snapshot).lap_dist_pct);  // no session packet: no track length
}

// The packet names its best lap by number from 1, with 0 for none. Its time is used if the number
// is within the laps sent and the lowest flag bit of that lap is set: 0x01 passes, while 0x0E has
// the other three bits and fails.
TEST_P(F1Snapshot, BestLapFromTheHistory) {
  struct Case {
    const char* what;
    std::uint8_t best;
    std::uint8_t flags;
    std::optional<double> seconds;
  };
  const Case cases[] = {
      {"lap 2", 2, 0x0F, 85.0}, {"lap 1", 1, 0x01, 90.0}, {"none", 0, 0x0F, std::nullopt},
      {"beyond the laps", 4, 0x0F, std::nullopt}, {"above 100", 101, 0x0F, std::nullopt},
      {"invalid lap", 2, 0x0E, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture changed = fixture;
    changed.best_lap = c.best;
    // The same flags go to all laps, so a row need not know which entry its best lap points to.
    for (auto& lap : changed.history) lap.valid_flags = c.flags;
    EXPECT_EQ(values_of(changed.build()).lap_best_time, c.seconds);
  }
  Fixture full = fixture;
  // The best time sits in the last of 100 laps, so a reader that is one off at the upper end gives
  // 70.0 or nothing.
  full.history.assign(100, {70000, 1});
  full.history[99].lap_time_ms = 65000;
  full.best_lap = 100;
  EXPECT_EQ(values_of(full.build()).lap_best_time, 65.0);
}

// Runs outside the parameterised suite because the two formats get different inputs. The zero must
// arrive as a value and not as an empty field.
TEST(F1SnapshotMotion, AccelerationUnitsPerFormat) {
  Fixture f2026{2026};
  f2026.accel = {.lateral_g = -1.0, .longitudinal_g = 32.767, .vertical_g = 0};
  TelemetryValues t = values_of(f2026.build());
  EXPECT_DOUBLE_EQ(*t.lat_accel, -9.80665);
  EXPECT_DOUBLE_EQ(*t.long_accel, 32.767 * 9.80665);
  EXPECT_EQ(t.vert_accel, 0.0);

  Fixture f2025{2025};
  F1FeedState state = f2025.state();
  F1Datagram motion = f2025.packet(MOTION_ID);
  motion.set_frame(f2025.frame + 1);
  // Overwrites one float in the player's motion record. The checks below show that it is the
  // longitudinal value and that the lateral one survives, so each axis is accepted or dropped by
  // itself.
  motion.put_f32(motion.car_record(PLAYER) + 40, NaN);
  ASSERT_TRUE(accept_f1_datagram(state, motion.bytes(), T0));
  t = values_of(build_f1_snapshot(state, T0));
  EXPECT_DOUBLE_EQ(*t.lat_accel, 2.0 * 9.80665);
  EXPECT_FALSE(t.long_accel);
}

// Calls the wheel readers on plain bytes. An order names, for each place in the result, the wheel
// to take from the packet, so {2, 3, 0, 1} puts wheel 2 first.
TEST(F1WheelReaders, OrderAndWindow) {
  std::vector<std::byte> bytes(64);
  const float floats[4] = {1.5f, NaN, 1000.0f, -1.0f};
  std::memcpy(bytes.data() + 8, floats, sizeof floats);
  const std::size_t order[] = {2, 3, 0, 1};
  // Wheel 2 holds 1000 and wheel 0 holds 1.5; wheel 3, with -1, and wheel 1, with NaN, leave empty
  // places.
  EXPECT_EQ(read_wheel_floats(order, bytes, 8), (std::vector<std::optional<double>>{1000.0, std::nullopt, 1.5, std::nullopt}));
  const std::size_t one[] = {0};
  // A float at offset 62 would need bytes 62 to 65 of a 64-byte buffer.
  EXPECT_EQ(read_wheel_floats(one, bytes, 62), (std::vector<std::optional<double>>{std::nullopt}));  // past the end
  // The byte reader adds 34 to the offset it is given, while the float reader uses its offset as
  // it is. Byte 10 + 34 + 2 = 46 is therefore wheel 2, the first in this order. The floats above
  // end at byte 23, so the other wheels read 0.
  bytes[10 + 34 + 2] = std::byte{77};
  EXPECT_EQ(read_wheel_bytes(order, bytes, 10), (std::vector<std::optional<double>>{77, 0, 0, 0}));
}

// Plays a long run of datagrams through one state and builds once at the end, so the lap and best
// lap results rest on many replaced packets and not on a single set.
TEST(F1SnapshotScenario, StandInSessionBuildsInBothFormats) {
  for (std::uint16_t format : {2025, 2026}) {
    SCOPED_TRACE(format);
    // 216 km/h is 60 m/s, and laps of 10 s put the end of the third at 30 s.
    F1SessionScenario session({.format = format, .player = 5, .lap_seconds = 10, .hold_speed_kmh = 216, .hold_gear = 6});
    F1FeedState state = new_f1_feed_state();
    const std::uint32_t frames = 35 * 60;  // three laps and most of a fourth
    // Receive instants move on by 16 ms per frame, far below the gap of more than 3 s that would
    // start a new session.
    for (std::uint32_t frame = 0; frame < frames; ++frame)
      for (const auto& datagram : session.frame_datagrams(frame))
        ASSERT_TRUE(accept_f1_datagram(state, datagram.bytes(), T0 + frame * 16ms)) << frame;
    const TelemetrySnapshot snapshot = build_f1_snapshot(state, T0 + frames * 16ms);
    const TelemetryValues& t = values_of(snapshot);
    EXPECT_TRUE(snapshot.connected);
    EXPECT_EQ(snapshot.driver->user_name, "Alex Standin");
    EXPECT_DOUBLE_EQ(*t.speed_mps, 60.0);
    EXPECT_EQ(t.gear, 6);
    EXPECT_EQ(t.cars.size(), 20u);
    EXPECT_EQ(t.lap_completed, 3);
    EXPECT_EQ(t.lap_best_time, 10.0);
    EXPECT_EQ(t.lap_last_time, 10.0);
  }
}

}  // namespace
}  // namespace velorin::game_data::f1
