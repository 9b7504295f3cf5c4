// Lap files for the replay tests and benchmarks: a driver going round a circle of known radius, as an iRacing
// lap with latitude and longitude or a Le Mans Ultimate lap in world coordinates.
//
//   gpsLap({ seconds: 60, hz: 10, radius: 300, wobble: 0 })   an iRacing lap document (not yet validated)
//   artworkSvg({ radius, wobble, scale })          an "active" artwork layer: the road edges 6 m either side
//                                                  of that lap's line, in artwork units of 1 / scale metres
//   lmuLap({ seconds: 60 })                         the same drive in world coordinates
//   edit(lap, (row, i) => ...)                      a copy whose rows went through the function (it may change
//                                                   the row it is given, return a new one, or null to drop it)
export const ORIGIN = { lat: 50.33, lon: 6.94, alt: 400 };
export const WORLD = { x: 1200, y: 30, z: -800 };
export const LMU_KEY = 'lmu:' + 'ab'.repeat(20);
const R = 6378137;

// The car starts at angle 0 on a circle centred one radius west of the start and drives anticlockwise; with
// wobble the radius is bent by two harmonics (a shape without symmetry, which map artwork can be fitted to).
export function trackPoint(angle, radius, wobble = 0, offset = 0) {
  const r = radius * (1 + wobble * (Math.cos(angle) - 1) / 2 + (wobble / 2) * Math.sin(2 * angle)) + offset;
  return { x: r * Math.cos(angle) - radius, z: -r * Math.sin(angle), angle };
}

function rowsOf({ seconds, hz, radius, wobble = 0 }, position) {
  const count = Math.round(seconds * hz);
  const speed = (2 * Math.PI * radius) / seconds;
  const rows = [];
  for (let i = 0; i < count; i += 1) {
    const p = trackPoint((2 * Math.PI * i) / count, radius, wobble);
    const t = i / hz;
    const throttle = (i % 50) < 35 ? 1 : 0;
    const brake = throttle ? 0 : 0.8;
    const row = [i / count, t, throttle, brake, 0, 0, speed, 3 + (i % 3), 6000, 0, null, null, null, 0, 0, 0];
    position(row, p, t);
    rows.push(row);
  }
  return rows;
}

export function gpsLap({ seconds = 60, hz = 10, radius = 300, wobble = 0, trackId = 262, number = 3, car = 'Stand-in GT3' } = {}) {
  const cosLat = Math.cos((ORIGIN.lat * Math.PI) / 180);
  const samples = rowsOf({ seconds, hz, radius, wobble }, (row, p) => {
    row[10] = ORIGIN.lat - (p.z / R) * (180 / Math.PI);
    row[11] = ORIGIN.lon + (p.x / (R * cosLat)) * (180 / Math.PI);
    row[12] = ORIGIN.alt + 5 * Math.sin(p.angle);
  });
  return {
    format: 'velorin-lap', version: 1,
    channels: ['lap_dist_pct', 'lap_current_time', 'throttle', 'brake', 'clutch', 'steering_wheel_angle', 'speed_mps',
      'gear', 'rpm', 'delta_to_best', 'latitude', 'longitude', 'altitude', 'yaw_north', 'pitch', 'roll'],
    track: { simulator: 'iracing', id: trackId, name: 'Stand-in Ring', config: 'Grand Prix', length: '1.88 km' },
    car: { name: car, id: 'standin' }, driver: 'Test Driver', source: 'velorin',
    lap: { number, time: seconds, complete: true, pit: false, samples },
  };
}

export function lmuLap({ seconds = 60, hz = 10, radius = 300, key = LMU_KEY, number = 2 } = {}) {
  const samples = rowsOf({ seconds, hz, radius }, (row, p) => {
    row.push(WORLD.x + p.x, WORLD.y + 3 * Math.sin(p.angle), WORLD.z + p.z, 0);
  });
  return {
    format: 'velorin-lap', version: 1,
    channels: ['lap_dist_pct', 'lap_current_time', 'throttle', 'brake', 'clutch', 'steering_wheel_angle', 'speed_mps',
      'gear', 'rpm', 'delta_to_best', 'latitude', 'longitude', 'altitude', 'yaw_north', 'pitch', 'roll',
      'world_x', 'world_y', 'world_z', 'steering_input'],
    track: { simulator: 'lmu', id: key, name: 'Stand-in Circuit', config: '', length: '' },
    car: { name: 'Stand-in Hypercar', id: 'hyper' }, driver: '', source: 'velorin',
    lap: { number, time: seconds, complete: true, pit: false, samples },
  };
}

export function edit(lap, change) {
  const copy = structuredClone(lap);
  copy.lap.samples = copy.lap.samples.map((row, i) => {
    const own = row.slice();
    const result = change(own, i);
    return result === undefined ? own : result;
  }).filter((row) => row !== null);
  return copy;
}

export function artworkSvg({ radius = 300, wobble = 0.3, scale = 2, count = 400 } = {}) {
  const edge = (offset) => Array.from({ length: count }, (_, i) => {
    const p = trackPoint((2 * Math.PI * i) / count, radius, wobble, offset);
    return (i ? 'L' : 'M') + ((p.x + 2 * radius) * scale).toFixed(2) + ',' + ((p.z + 2 * radius) * scale).toFixed(2);
  }).join(' ') + ' Z';
  return '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 2000 2000"><path d="' + edge(6) + ' ' + edge(-6) +
    '" fill="#888"/></svg>';
}

// A recorded session holding the given lap documents as its lap records (rows widened to the twenty
// channels the recorder writes).
export function sessionOf(id, start, laps, extra = {}) {
  const first = laps[0];
  const lmu = first.track.simulator === 'lmu';
  return {
    id, sig: '[]', start, lastSeen: start + 1000, status: 'ended', simulator: first.track.simulator,
    trackId: first.track.id, track: first.track.name, config: first.track.config, trackLength: first.track.length,
    car: first.car.name, carPath: first.car.id, driver: 'Recorded Driver',
    channels: ['lap_dist_pct', 'lap_current_time', 'throttle', 'brake', 'clutch', 'steering_wheel_angle', 'speed_mps',
      'gear', 'rpm', 'delta_to_best', 'latitude', 'longitude', 'altitude', 'yaw_north', 'pitch', 'roll',
      'world_x', 'world_y', 'world_z', 'steering_input'],
    lapRecords: laps.map((lap) => ({
      number: lap.lap.number, time: lap.lap.time, complete: lap.lap.complete, pit: lap.lap.pit, invalid: false,
      validityKnown: true, incidents: 0, quality: 'Complete',
      samples: lap.lap.samples.map((row) => (lmu ? row.slice() : row.concat([null, null, null, null]))),
    })),
    bookmarks: [],
    ...extra,
  };
}
