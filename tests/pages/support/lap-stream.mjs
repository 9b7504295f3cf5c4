// Telemetry record streams for the recorder: a driver going round a track at a steady pace, one record per
// step of session time, built on the shape of the recorded iRacing packet fixture (or a Le Mans Ultimate one).
//
//   const stream = lapStream({ laps: 2, lapSeconds: 20 });   // records and their wall-clock times
//   for (const { record, now } of stream) recorder.ingest(record, now);
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const packet = JSON.parse(readFileSync(path.join(here, '../fixtures/packet-full.json'), 'utf8'));

export const LMU_KEY = 'lmu:' + '3f'.repeat(20);

// One record: the fixture's identity with the given telemetry over a quiet base.
export function record(telemetry = {}, top = {}, bare = false) {
  const lmu = top.source === 'lmu';
  return {
    connected: true,
    source: packet.source,
    replay_detected: false,
    session_id: packet.session_id,
    subsession_id: packet.subsession_id,
    session_num: packet.session_num,
    session_type: packet.session_type,
    track_id: lmu ? null : packet.track_id,
    track_name: lmu ? LMU_KEY : packet.track_name,
    track_display_name: packet.track_display_name,
    track_config_name: packet.track_config_name,
    track_length: packet.track_length,
    driver: { ...packet.driver },
    ...top,
    telemetry: {
      ...(bare ? {} : packet.telemetry),
      lap_invalid: false, on_pit_road: false, is_in_garage: false, is_on_track: true, is_replay_playing: false,
      incidents: 0, session_state: 4,
      ...telemetry,
    },
  };
}

// Laps of `lapSeconds` driven from the start line (or from `startDistance`), `step` seconds of session time
// per record; `lastLapDelay` records into a lap the simulator still shows the previous last-lap time, as some
// frames do. `shape(telemetry, i)` may change each record; `bare` leaves out the fixture's other telemetry
// (long streams).
export function lapStream({
  laps = 2, lapSeconds = 20, step = 0.1, clock = 100, startDistance = 0, startLaps = 0, wallStart = 1_700_000_000_000,
  lastLapDelay = 0, top = {}, shape, bare = false,
} = {}) {
  const out = [];
  const total = Math.round((laps - startDistance) * lapSeconds / step);
  let previousLaps = null;
  let boundaryAt = 0;
  let lastLap = -1;
  for (let i = 0; i <= total; i += 1) {
    const driven = (startDistance * lapSeconds + i * step) / lapSeconds + 1e-9;
    const whole = Math.floor(driven);
    const lapsDone = startLaps + whole;
    const current = (driven - whole) * lapSeconds;
    if (previousLaps !== null && lapsDone !== previousLaps) boundaryAt = i;
    previousLaps = lapsDone;
    if (whole > 0 && i - boundaryAt >= lastLapDelay) lastLap = lapSeconds;
    const telemetry = {
      session_time: clock + i * step,
      lap_completed: lapsDone,
      lap: lapsDone + 1,
      lap_dist_pct: Math.min(1, current / lapSeconds),
      lap_current_time: current,
      lap_last_time: lastLap,
      lap_best_time: lastLap,
      speed_mps: 60,
      throttle: 1,
      brake: 0,
      clutch_raw: 1,
    };
    if (shape) shape(telemetry, i);
    out.push({ record: record(telemetry, top, bare), now: wallStart + Math.round(i * step * 1000) });
  }
  return out;
}
