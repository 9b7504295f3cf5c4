// Replay model: projection of GPS and world laps into one plane, the joining rule, the guards and the moving
// state between samples.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadAssets } from '../support/script-context.mjs';
import { gpsLap, lmuLap, edit, WORLD } from '../support/replay-laps.mjs';

const { VelorinReplayModel: model } = loadAssets(['replay-model.js']);
const near = (actual, expected, tolerance, label) =>
  assert.ok(Math.abs(actual - expected) <= tolerance, `${label}: ${actual} is not within ${tolerance} of ${expected}`);

test('two GPS laps share A\'s origin: A starts at 0, B sits where it was driven, heights follow the altitude', () => {
  const a = gpsLap();
  // B drives the same circle 20 m further north and 2 s slower.
  const b = edit(gpsLap({ seconds: 62 }), (row) => { row[10] += 20 / 111195; });
  const built = model.build(a, b);
  assert.equal(built.coordinateSpace, 'gps');
  assert.equal(built.origin, null);
  assert.equal(built.elevation, true);
  const [pa, pb] = built.paths;
  assert.deepEqual([pa.points[0].x, pa.points[0].y, pa.points[0].z].map((v) => v + 0), [0, 0, 0]);
  near(pb.points[0].z, -20, 0.05, 'B north of A');
  near(pb.points[0].x, 0, 0.01, 'B start x');
  // A quarter lap on: 300 m west and 300 m north of the circle's east point, 5 m up.
  near(pa.points[150].x, -300, 0.5, 'quarter x');
  near(pa.points[150].z, -300, 0.5, 'quarter z');
  near(pa.points[150].y, 5, 0.01, 'quarter height');
  assert.ok(pa.points.slice(1).every((p) => p.joined) && !pa.points[0].joined);
  assert.equal(pa.distanceOrdered, true);
  assert.equal(built.duration, pb.end);
  near(built.bounds.minX, -600, 0.5, 'bounds west');
  near(built.bounds.minZ, -320, 0.5, 'bounds north, B included');
  assert.equal(pa.lap, a);
});

test('state interpolates between samples, keeps the earlier gear, and answers nothing outside the path', () => {
  const built = model.build(gpsLap());
  const path = built.paths[0];
  const [p10, p11] = [path.points[10], path.points[11]];
  const mid = model.state(path, 1.025);
  near(mid.x, p10.x + (p11.x - p10.x) * 0.25, 1e-9, 'x');
  near(mid.d, p10.d + (p11.d - p10.d) * 0.25, 1e-12, 'd');
  assert.equal(mid.row[7], p10.row[7]);
  assert.notEqual(p10.row[7], p11.row[7]);
  assert.deepEqual(mid.direction, { dx: p11.x - p10.x, dy: p11.y - p10.y, dz: p11.z - p10.z });
  // The same moment by distance.
  const byDistance = model.state(path, mid.d, 'distance');
  near(byDistance.t, 1.025, 1e-9, 't by distance');
  // The very first point points along the first segment.
  const second = path.points[1];
  assert.deepEqual(model.state(path, 0).direction, { dx: second.x - 0, dy: second.y - 0, dz: second.z - path.points[0].z });
  for (const value of [-0.1, path.end + 0.01, NaN, Infinity, '1']) assert.equal(model.state(path, value), null, String(value));
  assert.equal(model.state(null, 1), null);
  // A row column missing on one side is missing in the mix.
  const holed = model.build(edit(gpsLap(), (row, i) => { if (i === 11) row[8] = null; }));
  assert.equal(model.state(holed.paths[0], 1.05).row[8], null);
});

test('a world lap keeps the game\'s orientation and height, and may step back a little without a break', () => {
  const lap = edit(lmuLap(), (row, i) => { if (i === 200) row[0] -= 0.01; });
  const built = model.build(lap);
  assert.equal(built.coordinateSpace, 'lmu-world');
  assert.equal(built.elevation, true);
  assert.deepEqual(built.origin, [WORLD.x, WORLD.y, WORLD.z]);
  const path = built.paths[0];
  near(path.points[150].x, -300, 1e-6, 'quarter x');
  near(path.points[150].y, 3, 1e-6, 'quarter height');
  assert.equal(path.points[200].joined, true);
  assert.equal(path.distanceOrdered, false);
  assert.equal(model.state(path, 0.5, 'distance'), null);
  assert.ok(model.state(path, 20.05));
});

test('breaks: a gap, a missing position, a jump and a GPS step backwards; the car is hidden inside a break, which says why', () => {
  const cases = [
    { name: 'gap over 0.5 s', change: (row, i) => (i >= 100 && i < 106 ? null : undefined), at: 106, inside: 10.3, why: 'gap' },
    { name: 'missing position', change: (row, i) => { if (i === 100) row[10] = null; }, at: 101, inside: 10.05, why: 'gap' },
    { name: 'jump', change: (row, i) => { if (i >= 100) row[11] += 60 / 71000; }, at: 100, inside: 9.95, why: 'jump' },
    { name: 'backwards', change: (row, i) => { if (i === 100) row[0] -= 0.005; }, at: 100, inside: 9.95, why: 'distance' },
  ];
  for (const { name, change, at, inside, why } of cases) {
    const path = model.build(edit(gpsLap(), change)).paths[0];
    const first = path.points.findIndex((p) => !p.joined && p !== path.points[0]);
    assert.equal(path.points[first].t, at / 10, `${name}: break at ${at}`);
    assert.equal(path.points.filter((p) => !p.joined).length, 2, `${name}: one break`);
    assert.equal(path.points[first].broken, why, `${name}: its reason`);
    assert.equal(model.state(path, inside), null, `${name}: hidden inside`);
    assert.equal(model.breakAt(path, inside), why, `${name}: why it is hidden`);
    assert.equal(model.breakAt(path, 20.05), null, `${name}: a car on the line has no break`);
    // At the break's first point the car shows, facing along the next segment.
    const exact = model.state(path, path.points[first].t);
    const next = path.points[first + 1];
    assert.deepEqual(exact.direction, { dx: next.x - exact.x, dy: next.y - exact.y, dz: next.z - exact.z }, name);
    assert.equal(path.distanceOrdered, name !== 'backwards', name);
  }
  // A lap clock that stands still between two samples breaks the line too; by distance the car is hidden there.
  const stalled = model.build(edit(gpsLap(), (row, i) => { if (i === 100) row[1] = 9.9; })).paths[0];
  assert.equal(stalled.points[100].broken, 'time');
  const inside = (stalled.points[99].d + stalled.points[100].d) / 2;
  assert.equal(model.state(stalled, inside, 'distance'), null);
  assert.equal(model.breakAt(stalled, inside, 'distance'), 'time');
});

test('the joining bound grows with speed: a step a fast car could drive stays joined', () => {
  // 40 m between samples 0.2 s apart: beyond the 12 m floor without a speed, within reach at 100 m/s (43 m).
  const lap = (speed) => ({
    track: { simulator: 'lmu' },
    lap: { samples: [0, 1, 2].map((i) => [i * 0.01, i * 0.2, 0, 0, 0, 0, speed, 3, 0, 0, null, null, null, 0, 0, 0, i * 40, 0, 0]) },
  });
  assert.deepEqual(model.build(lap(100)).paths[0].points.map((p) => p.joined), [false, true, true]);
  assert.deepEqual(model.build(lap(null)).paths[0].points.map((p) => p.broken), ['gap', 'jump', 'jump']);
  for (const value of [-1, 0.5, NaN]) assert.equal(model.breakAt(model.build(lap(100)).paths[0], value), 'outside', String(value));
  assert.equal(model.breakAt(null, 1), 'outside');
});

test('guards and refusals, in the order they are checked', () => {
  const flat = edit(gpsLap(), (row) => { row[10] = 50.33; row[11] = 6.94; });
  const noPositions = edit(gpsLap(), (row) => { row[10] = null; row[11] = null; });
  const farAway = edit(gpsLap(), (row) => { row[10] += 2; });
  const cases = [
    { name: 'simulators differ', a: gpsLap(), b: lmuLap(), message: model.MESSAGES.simulator },
    { name: 'no positions at all', a: noPositions, b: null, message: model.MESSAGES.positions },
    { name: 'second lap 220 km away', a: gpsLap(), b: farAway, message: model.MESSAGES.far },
    { name: 'latitude out of range is no position', a: edit(noPositions, (row) => { row[10] = 95; row[11] = 6; }), b: null, message: model.MESSAGES.positions },
    { name: 'stationary', a: flat, b: null, message: model.MESSAGES.trace },
  ];
  for (const { name, a, b, message } of cases) assert.throws(() => model.build(a, b), { message }, name);
  // Positions only in B: A's entry is none and B carries the origin.
  const onlyB = model.build(noPositions, gpsLap());
  assert.equal(onlyB.paths[0], null);
  assert.deepEqual([onlyB.paths[1].points[0].x, onlyB.paths[1].points[0].z].map((v) => v + 0), [0, 0]);
});

test('a longitude step across 180 degrees is wrapped; one missing altitude makes the whole model flat', () => {
  const dateline = edit(gpsLap(), (row) => {
    // The start is just east of the date line and the circle runs west across it.
    row[11] += -179.999 - 6.94;
    if (row[11] < -180) row[11] += 360;
  });
  assert.ok(dateline.lap.samples.some((row) => row[11] < 0) && dateline.lap.samples.some((row) => row[11] > 0));
  const wrapped = model.build(dateline).paths[0];
  assert.ok(wrapped.points.slice(1).every((p) => p.joined));
  const flat = model.build(gpsLap(), edit(gpsLap(), (row, i) => { if (i === 7) row[12] = null; }));
  assert.equal(flat.elevation, false);
  assert.ok(flat.paths.every((path) => path.points.every((p) => p.y === 0)));
});

test('geo accepts finite latitude and longitude within range only', () => {
  const row = (lat, lon) => [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, lat, lon];
  const cases = [[row(50, 6), true], [row(-90, 180), true], [row(90.1, 0), false], [row(0, -180.5), false],
    [row(null, 6), false], [row(50, NaN), false], [[0, 1], false], [null, false]];
  for (const [value, expected] of cases) assert.equal(model.geo(value), expected, JSON.stringify(value));
});
