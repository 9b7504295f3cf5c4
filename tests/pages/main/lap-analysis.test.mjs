// Lap analysis over two measured laps with a known difference: lap A loses half a second between 50 % and
// 55 % of the lap and brakes later; plus the pair choice, the unmeasured ends and holes, onsets and lengths.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadAssets } from '../support/script-context.mjs';

const { VelorinAnalysis: A } = loadAssets(['session-recorder.js', 'lap-analysis.js']);

// A lap of rows every `step` from `from` to `to`; time(d) gives the lap time, brake(d) and speed(d) the channels.
function lap({ from = 0, to = 1, step = 0.005, time = (d) => 90 * d, brake = () => 0, throttle = () => 1,
  speed = () => 50, extra = {} } = {}) {
  const samples = [];
  for (let k = 0; from + k * step <= to + 1e-9; k += 1) {
    const d = Math.round((from + k * step) * 1e6) / 1e6;
    samples.push([d, time(d), throttle(d), brake(d), 0, 0, speed(d)]);
  }
  return { complete: true, time: time(to), pit: false, incidents: 0, samples, ...extra };
}

const lost = (d) => Math.min(1, Math.max(0, (d - 0.5) / 0.05)) * 0.5;
const lapB = lap({ brake: (d) => (d >= 0.3 ? 0.8 : 0), speed: (d) => (d > 0.3 && d < 0.35 ? 20 : 50) });
const lapA = lap({ time: (d) => 90 * d + lost(d), brake: (d) => (d >= 0.31 ? 0.8 : 0),
  speed: (d) => (d > 0.3 && d < 0.35 ? 18 : 50) });

test('the two fixture laps: the difference along the lap, the one losing section and the observations', () => {
  const close = (actual, expected, what) => assert.ok(Math.abs(actual - expected) < 1e-9, `${what}: ${actual}`);
  close(A.difference(lapA, lapB, 0.25), 0, 'before the loss');
  close(A.difference(lapA, lapB, 0.525), 0.25, 'half way through the loss');
  close(A.difference(lapA, lapB, 1), 0.5, 'at the line');
  assert.equal(A.difference(lapA, null, 0.5), null);

  const sections = A.sections(lapA, lapB);
  assert.equal(sections.length, 20);
  const losing = sections.filter((section) => Math.abs(section.loss) > 1e-9);
  assert.deepEqual(losing.map((section) => [section.index, section.start, section.end]), [[10, 0.5, 0.55]]);
  close(losing[0].loss, 0.5, 'the loss of section 10');

  const seen = A.observe(lapA, lapB, 0.25, 0.4, 5510);
  close(seen.minimumA, 18 * 3.6, 'minimum A');
  close(seen.minimumB, 20 * 3.6, 'minimum B');
  close(seen.brakeDifference, 0.01 * 5510, 'A brakes 1 % later');
  assert.equal(seen.throttleDifference, null, 'full throttle throughout: no pick-up');
  assert.equal(seen.distanceUnit, 'm');
  assert.equal(A.observe(lapA, lapB, 0.25, 0.4).distanceUnit, '% lap');
});

test('validity, cleanliness and ranking', () => {
  const cases = [
    [{ complete: true, time: 90, samples: [[0], [1]], incidents: 0 }, true, true],
    [{ complete: true, time: 90, samples: [[0], [1]], incidents: null }, true, false],
    [{ complete: true, time: 90, samples: [[0], [1]], incidents: 0, pit: true }, true, false],
    [{ complete: 'yes', time: 90, samples: [[0], [1]], incidents: 0 }, false, false],
    [{ complete: true, time: 0, samples: [[0], [1]], incidents: 0 }, false, false],
    [{ complete: true, time: 90, samples: [[0]], incidents: 0 }, false, false],
    [null, false, false],
  ];
  for (const [lapRecord, valid, clean] of cases) {
    assert.deepEqual([A.valid(lapRecord), A.clean(lapRecord)], [valid, clean], JSON.stringify(lapRecord));
  }
  const laps = [lap({ extra: { time: 91, incidents: 1 } }), lap({ extra: { time: 92 } }), lap({ extra: { time: 90, incidents: 2 } }),
    lap({ extra: { time: 92 } })];
  assert.deepEqual(A.ranked(laps).map((entry) => entry.i), [1, 3, 2, 0]);
});

test('the default pair: latest complete lap against the fastest clean other lap', () => {
  const timed = (times, extra = () => ({})) => times.map((time, i) => lap({ extra: { time, ...extra(i) } }));
  const five = timed([95, 94, 90, 93, 92]);
  const cases = [
    ['lap 3 fastest clean', [five, five], { a: 4, b: 2 }],
    ['lap 5 fastest clean: B is the next ranked', [timed([95, 94, 91, 93, 90]), null], { a: 4, b: 2 }],
    ['no clean lap: the fastest valid', [timed([95, 94, 90, 93, 92], (i) => ({ incidents: i === 2 ? 4 : 1 })), null], { a: 4, b: 2 }],
    ['a partial preferred lap with rows', [[...five, { complete: false, time: null, samples: [[0.2, 1]] }], null, 5], { a: 5, b: 2 }],
    ['a preferred lap without rows', [[...five, { complete: false, samples: [] }], null, 5], { a: 2, b: 4 }],
    ['two sessions may pair the same index', [five, five, null, false], { a: 4, b: 2 }],
    ['two sessions, the fastest of B', [timed([95, 94, 93, 93, 90]), five, null, false], { a: 4, b: 2 }],
    ['nothing recorded', [[], []], { a: null, b: null }],
  ];
  for (const [name, [lapsA, lapsB, preferred, same], expected] of cases) {
    assert.deepEqual(A.selectPair(lapsA, lapsB || lapsA, preferred, same), expected, name);
  }
  const single = timed([90]);
  assert.deepEqual(A.selectPair(single, single), { a: 0, b: null }, 'one lap compared with itself has no B');
});

test('sections are never extrapolated: late starts clip the first section, holes drop theirs', () => {
  const late = A.sections(lap({ from: 0.02 }), lap({ from: 0.04 }));
  assert.deepEqual([late[0].index, late[0].start, late[0].end], [0, 0.04, 0.05]);

  const withHole = lap();
  withHole.samples = withHole.samples.filter((row) => !(row[0] > 0.41 && row[0] < 0.45));
  const indices = A.sections(withHole, lapB).map((section) => section.index);
  assert.ok(!indices.includes(8), 'a hole of 0.04 inside 40-45 % removes that section');
  assert.ok(indices.includes(7) && indices.includes(9) && indices.length === 19);

  assert.deepEqual(A.sections({ ...lapA, complete: false }, lapB), []);
});

test('brake onset needs two rows close together, and differences scale by the track length', () => {
  const rise = (gap) => ({ samples: [[0.49, 0, 1, 0.04], [0.49 + gap, 0, 1, 0.06]] });
  assert.ok(Math.abs(A.observe(rise(0.01), rise(0.01), 0, 1).brakeDifference) === 0);
  assert.equal(A.observe(rise(0.05), rise(0.01), 0, 1).brakeDifference, null);
  const at = (d) => ({ samples: [[d - 0.01, 0, 1, 0], [d, 0, 1, 0.5]] });
  const metres = A.observe(at(0.5), at(0.498), 0, 1, 5510);
  assert.ok(Math.abs(metres.brakeDifference - 11.02) < 1e-9, String(metres.brakeDifference));
  const percent = A.observe(at(0.5), at(0.498), 0, 1, null);
  assert.ok(Math.abs(percent.brakeDifference - 0.2) < 1e-9);
  assert.equal(percent.distanceUnit, '% lap');
  // The stretch bounds whole row pairs.
  assert.equal(A.observe(at(0.5), at(0.498), 0.495, 1).brakeDifference, null);
});

test('track lengths read from the simulator text', () => {
  const cases = [['5.51 km', 5510], ['2.5 mi', 4023.36], ['2.5 MI', 4023.36], ['900 m', 900], [' 5.51km ', 5510],
    ['5,51 km', null], ['km', null], ['0 km', null], ['5.51 ft', null], [5.51, null], [null, null], ['1.2.3 km', null]];
  for (const [input, expected] of cases) {
    const metres = A.lengthMeters(input);
    if (expected === null) assert.equal(metres, null, String(input));
    else assert.ok(Math.abs(metres - expected) < 1e-9, `${input}: ${metres}`);
  }
});
