// Lap files: the nine ordered messages, normalisation, completeness, recorded laps, comparability and names.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

await import(`${repoRoot}/desktop-ui/assets/lap-file.js`);
const L = globalThis.VelorinLapFile;
const fixture = JSON.parse(readFileSync(`${repoRoot}/tests/pages/fixtures/laps/iracing-lap.velorin-lap.json`, 'utf8'));
const fresh = () => structuredClone(fixture);
const SAMPLES = 'The lap must contain 2\u201324,000 samples.';

// A lap whose trace covers the whole lap: n rows, distance steps of 0.98 / (n - 1) and 0.1 s apart.
function denseLap(n, simulator = 'iracing') {
  const lap = fresh();
  lap.track.simulator = simulator;
  lap.channels = simulator === 'lmu' ? L.allChannels.slice() : L.channels.slice();
  lap.lap.samples = Array.from({ length: n }, (_, i) => {
    const row = lap.channels.map(() => null);
    row[0] = 0.01 + (0.98 * i) / (n - 1);
    row[1] = 0.1 * (i + 1);
    return row;
  });
  lap.lap.time = 0.1 * n;
  return lap;
}

test('each check fails with its own message, the first that applies winning', () => {
  const cases = [
    ['version 2', (d) => { d.version = 2; }, 'This is not a supported Velorin lap file.'],
    ['format in other case, channels also broken', (d) => { d.format = 'Velorin-Lap'; d.channels = 5; },
      'This is not a supported Velorin lap file.'],
    ['no document', () => null, 'This is not a supported Velorin lap file.'],
    ['speed_mps twice', (d) => { d.channels[3] = 'speed_mps'; }, 'Invalid lap channels.'],
    ['65 channel names', (d) => { d.channels = Array.from({ length: 65 }, (_, i) => 'c' + i); },
      'Invalid lap channels.'],
    ['no track name', (d) => { d.track.name = ''; d.lap.samples = []; }, 'The lap is missing its track identity.'],
    ['track name not a text', (d) => { d.track.name = 7; }, 'The lap is missing its track identity.'],
    ['one row', (d) => { d.lap.samples.length = 1; }, SAMPLES],
    ['24,001 rows', (d) => { d.lap.samples = Array(24001).fill([]); }, SAMPLES],
    ['no lap', (d) => { delete d.lap; }, SAMPLES],
    ['no lap time channel', (d) => { d.channels[1] = 'lap_time'; }, 'Lap timing and distance channels are required.'],
    ['short row', (d) => { d.lap.samples[2].pop(); }, 'Invalid sample dimensions.'],
    ['row not a list', (d) => { d.lap.samples[2] = {}; }, 'Invalid sample dimensions.'],
    ['a text entry', (d) => { d.lap.samples[1][2] = '0.5'; }, 'Invalid throttle measurement.'],
    ['speed out of range', (d) => { d.lap.samples[1][6] = 180.5; }, 'Invalid speed_mps measurement.'],
    ['negative distance', (d) => { d.lap.samples[0][0] = -0.01; }, 'Invalid lap_dist_pct measurement.'],
    ['lap time repeats', (d) => { d.lap.samples[2][1] = d.lap.samples[1][1]; },
      'Samples must advance in lap time and distance.'],
    ['distance missing', (d) => { d.lap.samples[2][0] = null; }, 'Samples must advance in lap time and distance.'],
    ['iRacing distance steps back', (d) => { d.lap.samples[1][0] = 0.5; d.lap.samples[2][0] = 0.49; },
      'Samples must advance in lap time and distance.'],
    ['lap time shorter than the trace', (d) => { d.lap.samples[4][1] = 86.0; d.lap.time = 85.2; }, 'Invalid lap duration.'],
    ['lap time zero', (d) => { d.lap.time = 0; }, 'Invalid lap duration.'],
    ['lap time over two hours', (d) => { d.lap.time = 7200.5; }, 'Invalid lap duration.'],
  ];
  for (const [name, change, message] of cases) {
    const document = fresh();
    const changed = change(document);
    assert.throws(() => L.validate(changed === undefined ? document : changed), { message }, name);
  }
});

test('a valid lap normalises to the canonical document and leaves its input alone', () => {
  const input = fresh();
  input.extra = 'dropped';
  input.channels.push('tyre_temp');
  for (const row of input.lap.samples) row.push(81);
  // Reorder the columns: the result still has the canonical order.
  input.channels = [input.channels[1], input.channels[0], ...input.channels.slice(2)];
  for (const row of input.lap.samples) [row[0], row[1]] = [row[1], row[0]];
  input.lap.samples[4][0] = 86.0;
  input.lap.time = 85.6;
  input.track.name = 'Test\u0007Ring';
  input.car.name = '';
  input.source = 'elsewhere';
  const before = JSON.stringify(input);

  const lap = L.validate(input);
  assert.equal(JSON.stringify(input), before);
  assert.deepEqual(Object.keys(lap), ['format', 'version', 'channels', 'track', 'car', 'driver', 'source', 'lap']);
  assert.deepEqual(Object.keys(lap.lap),
    ['number', 'time', 'complete', 'pit', 'invalid', 'validityKnown', 'incidents', 'samples']);
  assert.deepEqual(lap.channels, L.channels);
  assert.equal(lap.lap.samples[0].length, 16);
  assert.equal(lap.lap.samples[0][0], 0.01);
  assert.equal(lap.lap.samples[0][1], 0.1);
  assert.equal(lap.lap.time, 85.6);
  assert.equal(lap.track.name, 'Test Ring');
  assert.equal(lap.car.name, 'Unknown car');
  assert.equal(lap.source, 'velorin');
  assert.equal(lap.extra, undefined);
});

test('boundaries of the row count, ids, texts and the text limit', () => {
  assert.equal(L.validate(denseLap(2)).lap.samples.length, 2);
  assert.equal(L.validate(denseLap(24000)).lap.samples.length, 24000);

  const ids = [
    ['lmu:' + 'ab'.repeat(20), 'lmu:' + 'ab'.repeat(20)],
    ['lmu:' + 'AB'.repeat(20), null],
    [0, null], [1.5, null], [-3, null], ['434', null], [2 ** 53 - 1, 2 ** 53 - 1], [2 ** 53, null],
  ];
  for (const [id, expected] of ids) {
    const document = fresh();
    document.track.id = id;
    assert.equal(L.validate(document).track.id, expected, String(id));
  }

  const long = fresh();
  long.track.name = 'x'.repeat(200);
  long.driver = 'a'.repeat(159) + '\u{1F3C1}';
  long.car.id = 12;
  const lap = L.validate(long);
  assert.equal(lap.track.name.length, 160);
  assert.equal(lap.driver, 'a'.repeat(159), 'a cut never leaves half a character');
  assert.equal(lap.car.id, '');

  const huge = ' '.repeat(L.MAX_BYTES - 1) + '{';
  assert.throws(() => L.parse(huge + ' '), { message: 'Lap file is too large (12 MB maximum).' });
  assert.throws(() => L.parse(huge), SyntaxError);
  assert.throws(() => L.parse({}), { message: 'Lap file is too large (12 MB maximum).' });
  const pretty = JSON.stringify(fixture, null, 8);
  assert.deepEqual(L.parse(pretty), L.validate(fixture));
});

test('a lap is complete only when its trace covers the lap without holes', () => {
  const cases = [
    ['dense iRacing lap', denseLap(60), true],
    ['claimed with a text', denseLap(60), false, (d) => { d.lap.complete = 'true'; }],
    ['first row at 0.03', denseLap(60), false, (d) => { d.lap.samples[0][0] = 0.03; d.lap.samples[1][0] = 0.04; }],
    ['last row at 0.97', denseLap(60), false, (d) => { d.lap.samples[58][0] = 0.96; d.lap.samples[59][0] = 0.97; }],
    ['two rows 0.6 s apart', denseLap(60), false,
      (d) => { for (let i = 30; i < 60; i += 1) d.lap.samples[i][1] += 0.5; d.lap.time += 0.5; }],
    ['sparse fixture', fresh(), false],
  ];
  for (const [name, document, expected, change] of cases) {
    if (change) change(document);
    assert.equal(L.validate(document).lap.complete, expected, name);
  }

  const lmu = denseLap(60, 'lmu');
  lmu.track.id = 'lmu:' + '0'.repeat(40);
  lmu.lap.samples[30][0] = lmu.lap.samples[29][0] - 0.01;
  const lap = L.validate(lmu);
  assert.equal(lap.channels.length, 20);
  assert.equal(lap.lap.complete, false, 'a Le Mans Ultimate lap may step back but is then never complete');
  lmu.track.simulator = 'iracing';
  assert.throws(() => L.validate(lmu), { message: 'Samples must advance in lap time and distance.' });
});

test('fromSession keeps a recorded lap whose trace has glitches', () => {
  const session = {
    simulator: 'iracing', trackId: 434, track: 'Test Ring', config: '', trackLength: '5.43 km',
    car: 'GT3 Test Car', carPath: 'gt3test', driver: 'Alex', channels: L.allChannels.slice(),
  };
  const row = (distance, time, speed = 50) => {
    const r = L.allChannels.map(() => null);
    r[0] = distance;
    r[1] = time;
    r[6] = speed;
    r[16] = 1000;
    return r;
  };
  const lap = {
    number: 3, time: 1.0, complete: true, pit: false, invalid: false, validityKnown: false, incidents: 0,
    quality: 'Complete',
    samples: [row(0.01, 0.1), row(0.2, 0.3, 200), row(0.19, 0.4), row(0.3, 0.4), row(0.5, 0.6, NaN), row(0.99, 0.9)],
  };
  const document = L.fromSession(session, lap);
  assert.equal(document.driver, '');
  assert.equal(document.lap.time, 1.0);
  assert.deepEqual(document.lap.samples.map((r) => [r[0], r[1], r[6]]),
    [[0.01, 0.1, 50], [0.2, 0.3, null], [0.3, 0.4, 50], [0.5, 0.6, null], [0.99, 0.9, 50]]);
  assert.equal(document.lap.samples[0].length, 16, 'an iRacing lap carries the sixteen base channels');
  assert.equal(L.fromSession(session, lap, true).driver, 'Alex');

  const lmu = L.fromSession({ ...session, simulator: 'lmu', trackId: 'lmu:' + 'a'.repeat(40) },
    { ...lap, time: 0.2 });
  assert.equal(lmu.lap.time, null, 'a lap time shorter than its trace is dropped, the lap is kept');
  assert.equal(lmu.lap.samples[0][16], 1000);

  const narrow = { ...lap, samples: [[0.1, 1, 0, 0, 0, 0, 0, 0, 0, 0], [0.2, 2, 0, 0, 0, 0, 0, 0, 0, 0]], time: null };
  assert.equal(L.fromSession({ ...session, channels: undefined }, narrow).lap.samples.length, 2);
  assert.throws(() => L.fromSession(session, { ...lap, samples: [row(0.1, 1)] }), { message: SAMPLES });
});

test('compatible and filename', () => {
  const lap = (track, car = 'Car') => ({ track: { simulator: 'iracing', id: null, config: '', ...track }, car: { name: car } });
  const cases = [
    [lap({ id: 1, config: 'GP' }), lap({ id: 1, config: 'National' }), false, 'Choose laps from the same track layout.'],
    [lap({ name: ' Test Ring ' }), lap({ name: 'test ring' }), true, 'Conditions, fuel and setup may differ.'],
    [lap({ name: 'A', id: 2 }), lap({ name: 'B', id: 2 }, 'Other'), true,
      'Different cars: this is not a like-for-like performance comparison.'],
    [lap({ id: 2 }), lap({ id: 2, simulator: 'lmu' }), false, 'Choose laps from the same track layout.'],
    [lap({ name: 'A', config: 'GP' }), lap({ name: 'A' }), false, 'Choose laps from the same track layout.'],
    [lap({ name: 'A' }), null, true, ''],
  ];
  for (const [a, b, ok, warning] of cases) assert.deepEqual(L.compatible(a, b), { ok, warning });

  const named = (name, number) => L.filename({ track: { name }, lap: { number } });
  assert.equal(named('Test Ring 2', 7), 'Velorin-Test_Ring_2-Lap-7.velorin-lap.json');
  assert.equal(named('Nürburgring v1.2', 3), 'Velorin-N_rburgring_v1_2-Lap-3.velorin-lap.json');
  assert.equal(named('\u{1F3C1}', 1), 'Velorin-_-Lap-1.velorin-lap.json');
  assert.equal(named('x'.repeat(150), 12).length, 127);
});
