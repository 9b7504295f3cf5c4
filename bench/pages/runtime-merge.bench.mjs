// Page benchmark of the telemetry runtime: merge plus subscriber dispatch of one packet with 64 cars,
// in the current Debian chromium. Run on demand:  node bench/pages/runtime-merge.bench.mjs
// The bridge's own JSON handling is left out: packets are built in the page beforehand and handed to the
// runtime's registered listeners directly.
import { startHarness } from '../../tests/pages/support/harness.mjs';

const BATCH = 200;
const BATCHES = 150;

const harness = await startHarness();
try {
  const session = await harness.open('__test/field/overlay-standings.html', { responses: { write_client_log: null } });
  const results = await session.page.evaluate(async ({ batch, batches }) => {
    const telemetryKeys = [
      'fuel_unit', 'fuel_remaining_laps', 'steering_input', 'tyre_pressure_unit', 'tyre_compound_name', 'world_x',
      'world_y', 'world_z', 'lap_invalid', 'latitude', 'longitude', 'altitude', 'yaw_north', 'pitch', 'roll',
      'session_num', 'tick_count', 'session_time', 'session_time_remain', 'lap', 'lap_completed', 'lap_dist_pct',
      'lap_current_time', 'lap_last_time', 'lap_best_time', 'fuel_level', 'fuel_level_pct', 'fuel_use_per_hour',
      'speed_mps', 'gear', 'rpm', 'throttle', 'brake', 'brake_abs_active', 'clutch', 'clutch_raw', 'is_on_track',
      'steering_wheel_angle', 'steering_wheel_angle_max', 'position', 'class_position', 'incidents', 'on_pit_road',
      'is_in_garage', 'player_in_pit_stall', 'session_flags', 'session_state', 'session_laps_remain',
      'session_laps_total', 'pits_open', 'pitstop_active', 'pit_repair_left', 'pit_opt_repair_left', 'pit_sv_flags',
      'pit_sv_fuel', 'pit_sv_lfp', 'pit_sv_rfp', 'pit_sv_lrp', 'pit_sv_rrp', 'pit_sv_tire_compound',
      'player_tire_compound', 'tire_sets_available', 'tire_sets_used', 'left_tire_sets_available',
      'left_tire_sets_used', 'right_tire_sets_available', 'right_tire_sets_used', 'rear_tire_sets_available',
      'rear_tire_sets_used', 'air_temp', 'track_temp', 'track_temp_crew', 'precipitation', 'relative_humidity',
      'fog_level', 'wind_vel', 'wind_dir', 'skies', 'track_wetness', 'weather_declared_wet', 'lat_accel',
      'long_accel', 'vert_accel', 'engine_warnings', 'water_temp', 'oil_temp', 'oil_press', 'voltage',
      'shift_indicator_pct', 'delta_to_best', 'delta_to_best_ok', 'delta_to_optimal', 'delta_to_optimal_ok',
      'car_left_right', 'is_replay_playing', 'replay_frame_num', 'replay_frame_num_end',
    ];
    const fastKeys = telemetryKeys.filter((key, index) => index % 3 === 0).slice(0, 35);
    const car = (index) => ({
      car_idx: index, name: `Driver ${index}`, car_number: String(index), car_name: 'GT3', class_id: 1,
      class_name: 'GT3', class_color: '0xffaa00', irating: 2000 + index, license_string: 'A 3.00', position: index + 1,
      class_position: index + 1, lap: 5, lap_completed: 4, lap_dist_pct: index / 64, best_lap_time: 90 + index / 10,
      last_lap_time: 91, on_pit_road: false, tire_compound: 0, track_surface: 3,
    });
    const relative = (index) => ({
      car_idx: index, name: `Driver ${index}`, car_number: String(index), class_id: 1, class_name: 'GT3',
      class_color: '0xffaa00', irating: 2000, position: index + 1, class_position: index + 1,
      gap_seconds: index - 3, on_pit_road: false, ahead: index > 3,
    });
    let tick = 1;
    const fullPacket = (fieldData) => {
      const telemetry = { field_data_included: fieldData, tyre_pressures: [170, 171, 165, 166], tyre_temps: [80, 81, 78, 79] };
      for (const key of telemetryKeys) telemetry[key] = 1.5;
      telemetry.tick_count = tick++;
      telemetry.relative = fieldData ? Array.from({ length: 7 }, (_, i) => relative(i)) : [];
      telemetry.cars = fieldData ? Array.from({ length: 64 }, (_, i) => car(i)) : [];
      return {
        connected: true, source: 'irsdk-live', session_info_update: 3, track_id: 1, track_name: 'x',
        track_display_name: 'X', track_config_name: 'GP', track_length: '5.51 km', track_pit_speed_limit: '72.00 kph',
        track_weather_type: 'Static', track_direction: 'neutral', session_type: 'Race', session_id: 1,
        subsession_id: 2, session_num: 0, session_types: [[0, 'Race']],
        driver: { user_name: 'Me', user_id: 7, car_idx: 0 }, telemetry, replay_detected: false, message: '',
      };
    };
    const fastPacket = () => {
      const telemetry = {};
      for (const key of fastKeys) telemetry[key] = 2.5;
      telemetry.tick_count = tick++;
      return { connected: true, source: 'irsdk-frame-event', telemetry };
    };

    window.__velorinWidgetVisible = true;
    let sink = 0;
    // A typical field page: one frame-synced board, one direct fast dial, one hidden-only subscriber.
    window.VelorinRuntime.onTelemetry((p) => { sink += p.telemetry.cars.length; }, { frameSync: true });
    window.VelorinRuntime.onTelemetry((p) => { sink += p.telemetry.rpm; }, { fast: true });
    window.VelorinRuntime.onTelemetry((p) => { sink += p.connected ? 1 : 0; }, {});
    await new Promise((resolve) => setTimeout(resolve, 50));
    const listeners = window.__velorinFake.state.listeners;
    const fullListener = [...listeners.get('velorin://telemetry').values()][0];
    const fastListener = [...listeners.get('velorin://telemetry-fast').values()][0];

    const measure = (make, listener) => {
      const perPacket = [];
      for (let b = 0; b < batches; b += 1) {
        const packets = Array.from({ length: batch }, make);
        const started = performance.now();
        for (let i = 0; i < batch; i += 1) listener({ event: 'x', id: 1, payload: packets[i] });
        perPacket.push((performance.now() - started) / batch);
      }
      perPacket.sort((a, b) => a - b);
      return { medianMs: perPacket[Math.floor(perPacket.length / 2)], p90Ms: perPacket[Math.floor(perPacket.length * 0.9)] };
    };
    return {
      fullWith64Cars: measure(() => fullPacket(true), fullListener),
      lightCopyCarryingHeldCars: measure(() => fullPacket(false), fullListener),
      fastOverFullWith64Cars: measure(fastPacket, fastListener),
      sink: sink > 0,
    };
  }, { batch: BATCH, batches: BATCHES });
  const version = harness.browser.version();
  console.log(`chromium ${version}; ${BATCHES} batches of ${BATCH} packets; per packet:`);
  for (const [name, { medianMs, p90Ms }] of Object.entries(results)) {
    if (name === 'sink') continue;
    console.log(`  ${name.padEnd(28)} median ${(medianMs * 1000).toFixed(1)} us   p90 ${(p90Ms * 1000).toFixed(1)} us`);
  }
} finally {
  await harness.stop();
}
