// The .ibt reader over small synthetic files: refusals, lap grouping, lap times, stride sampling, the caps
// and the session information.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { writeIbt, lapVariables, drivingLaps, sessionInfo, HEADER_OFFSETS } from '../../../tools/ibt_writer/ibt-writer.mjs';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
await import(`${repoRoot}/desktop-ui/assets/lap-file.js`);
await import(`${repoRoot}/desktop-ui/assets/ibt-reader.js`);
const IBT = globalThis.VelorinIBT;

const blob = (bytes) => new Blob([bytes]);
const read = (options) => IBT.read(blob(writeIbt(options)));
// Three laps of 5 s at 60 Hz from the start line, and a little of a fourth.
const laps = (extra = {}) => ({ ticks: 60, records: 60 * 16, value: drivingLaps({ ticks: 60, lapSeconds: 5, ...extra }) });

test('refusals name what is wrong, in the order they are checked', async () => {
  const good = writeIbt(laps());
  const patched = (changes) => {
    const bytes = good.slice();
    const view = new DataView(bytes.buffer);
    for (const [field, value] of Object.entries(changes)) view.setInt32(HEADER_OFFSETS[field], value, true);
    return bytes;
  };
  const cases = [
    ['143 bytes', good.slice(0, 143), 'Choose a completed .ibt file smaller than 1 GB.'],
    ['version 4, ticks also bad', patched({ version: 4, ticks: 0 }), 'Unsupported iRacing telemetry format.'],
    ['ticks 1001', patched({ ticks: 1001 }), 'Invalid or unfinished .ibt header. Finish the session before importing.'],
    ['no records', patched({ records: 0 }), 'Invalid or unfinished .ibt header. Finish the session before importing.'],
    ['data inside the header', patched({ dataOffset: 100 }), 'Invalid or unfinished .ibt header. Finish the session before importing.'],
    ['records still being written', patched({ records: 60 * 16 + 1 }),
      'The .ibt recording is incomplete. Finish recording, then import it again.'],
    ['truncated file', good.slice(0, good.length - 1),
      'The .ibt recording is incomplete. Finish recording, then import it again.'],
    ['session text past the end', patched({ yamlOffset: good.length - 10 }), 'The telemetry file is truncated or has invalid offsets.'],
    ['variable headers past the end', patched({ varsOffset: 0x7ffffff0 }), 'The telemetry file is truncated or has invalid offsets.'],
    ['negative offset', patched({ yamlOffset: -5 }), 'The telemetry file is truncated or has invalid offsets.'],
    ['no track name', writeIbt({ ...laps(), session: sessionInfo({ trackDisplayName: '', trackName: '' }) }),
      'Track identity is missing from the recording.'],
    ['a variable past the record', writeIbt({ ...laps(), variableHeader: (v) => (v.name === 'Roll' ? { position: 10000 } : {}) }),
      'Invalid telemetry channel header.'],
    ['type 6', writeIbt({ ...laps(), variableHeader: (v) => (v.name === 'Gear' ? { type: 6 } : {}) }),
      'Invalid telemetry channel header.'],
    ['a name twice', writeIbt({ ...laps(), variableHeader: (v) => (v.name === 'Brake' ? { name: 'Throttle' } : {}) }),
      'Duplicate telemetry channel.'],
    ['no lap distance', writeIbt({ ...laps(), variables: lapVariables().filter((v) => v.name !== 'LapDistPct') }),
      'Recording is missing LapDistPct.'],
    ['one sample only', writeIbt({ ticks: 60, records: 3, value: drivingLaps() }), 'No usable recorded laps were found.'],
  ];
  for (const [name, bytes, message] of cases) {
    await assert.rejects(IBT.read(blob(bytes)), { message }, name);
  }
  await assert.rejects(IBT.read(null), { message: 'Choose a completed .ibt file smaller than 1 GB.' });
  // A file of exactly 1 GiB passes the size check (and fails later on its header); one byte more does not.
  const sized = (size) => ({ size, slice: (a, b) => blob(good.slice(a, b)) });
  await assert.rejects(IBT.read(sized(IBT.MAX_FILE + 1)), { message: 'Choose a completed .ibt file smaller than 1 GB.' });
  assert.equal((await IBT.read(sized(IBT.MAX_FILE))).length, 4);
});

test('laps are grouped by lap and session, timed by the first fresh last-lap time, sampled at most 20 Hz', async () => {
  const progress = [];
  const result = await IBT.read(blob(writeIbt({ ...laps({ lastLapDelay: 4 }) })), (p) => progress.push(p));
  const ms = (time) => (time === null ? null : Math.round(time * 1000) / 1000);
  assert.deepEqual(result.map((lap) => [lap.lap.number, ms(lap.lap.time), lap.lap.complete]),
    [[1, 5.01, true], [2, 5.02, true], [3, 5.03, true], [4, null, false]],
    'the stale last-lap time at the boundary is not the lap time; the last lap never has one');
  assert.equal(result.notice, '');
  assert.deepEqual(progress, [100]);
  const first = result[0];
  assert.equal(first.source, 'iracing-ibt');
  assert.equal(first.driver, '');
  assert.equal(first.lap.incidents, null);
  assert.deepEqual(first.track, { simulator: 'iracing', id: 434, name: 'Test Ring', config: 'Full Course', length: '5.43 km' });
  assert.deepEqual(first.car, { name: 'GT3 Test Car', id: 'gt3test' });
  assert.equal(first.lap.samples.length, 100, 'every third record of a 60 Hz file');
  assert.deepEqual(first.lap.samples[1].slice(0, 10).map((v) => (v === null ? null : Math.round(v * 1000) / 1000)),
    [0.01, 0.05, 0.8, 0.1, 0, 0, 50, 4, 7000, -0.2]);

  const rates = [[1, 1], [360, 18], [20, 1], [21, 2]];
  for (const [ticks, stride] of rates) {
    const file = await read({ ticks, records: ticks * 12, value: drivingLaps({ ticks, lapSeconds: 5 }) });
    assert.equal(file[0].lap.samples.length, Math.ceil((ticks * 5) / stride), `${ticks} Hz`);
  }

  const cases = [
    ['session number changes mid-lap', (name, k) => (name === 'SessionNum' && k >= 700 ? 1 : undefined),
      [[1, true], [2, true], [3, false], [3, false], [4, false]]],
    ['lap time drops while the lap stays', (name, k, v) => (name === 'LapCurrentLapTime' && k >= 420 && k < 600 ? v - 1 : undefined),
      [[1, true], [2, false], [2, false], [3, true], [4, false]]],
    ['off track once', (name, k) => (name === 'IsOnTrack' && k === 330 ? 0 : undefined),
      [[1, true], [2, false], [3, true], [4, false]]],
    ['pit road', (name, k) => (name === 'OnPitRoad' && k === 331 ? 1 : undefined),
      [[1, true], [2, true], [3, true], [4, false]]],
  ];
  for (const [name, change, expected] of cases) {
    const file = await read(laps({ change }));
    assert.deepEqual(file.map((lap) => [lap.lap.number, lap.lap.complete]), expected, name);
    if (name === 'pit road') assert.equal(file[1].lap.pit, true);
  }

  const odd = await read(laps({ change: (name, k, v) => {
    if (name === 'Speed' && k === 3) return 200;
    if (name === 'LapDeltaToSessionBestLap_OK' && k === 3) return 0;
    if (name === 'Throttle' && k === 6) return NaN;
    return undefined;
  } }));
  assert.deepEqual([odd[0].lap.samples[1][6], odd[0].lap.samples[1][9], odd[0].lap.samples[2][2]], [null, null, null]);
});

test('files over the caps import the laps that fit and say how many were left out', async () => {
  // 82 laps of 0.5 s at 60 Hz: ten samples each.
  const many = await read({ ticks: 60, records: 30 * 82 + 10, value: drivingLaps({ ticks: 60, lapSeconds: 0.5 }) });
  assert.equal(many.length, 80);
  assert.match(many.notice, /^3 laps were left out: the recording exceeds the analysis limit/);

  // One lap of 1,250 s at 20 Hz holds 25,000 samples: over the lap cap, and nothing else fits.
  await assert.rejects(read({ ticks: 20, records: 25001, value: drivingLaps({ ticks: 20, lapSeconds: 1250 }) }),
    { message: 'Recording exceeds the analysis limit. Use a shorter .ibt recording.' });
  // Ten laps of 23,000 samples, then more: the file cap of 240,000 keeps ten.
  const long = await read({ ticks: 20, records: 20 * 1150 * 11 + 20, variables: lapVariables().slice(0, 8),
    value: drivingLaps({ ticks: 20, lapSeconds: 1150 }) });
  assert.equal(long.length, 10);
  assert.match(long.notice, /^2 laps were left out/);
});

test('a lap whose lap clock passes 2 hours is left out and counted; the other laps import', async () => {
  // Lap 2 (records 300-599) runs its clock from 7,198 s: it passes 7,200 s partway.
  const pastTwoHours = (name, k, v) => (name === 'LapCurrentLapTime' && k >= 300 && k < 600 ? v + 7198 : undefined);
  const file = await read(laps({ change: pastTwoHours }));
  assert.deepEqual(file.map((lap) => [lap.lap.number, lap.lap.complete]), [[1, true], [3, true], [4, false]]);
  assert.equal(file.notice, '1 lap was left out: its lap clock passes 2 hours (7,200 s).');
  // With the lap cap as well, both reasons are counted in the one notice.
  const both = await read({ ticks: 60, records: 30 * 82 + 10, value: drivingLaps({ ticks: 60, lapSeconds: 0.5,
    change: (name, k, v) => (name === 'LapCurrentLapTime' && k >= 30 && k < 60 ? v + 7200 : undefined) }) });
  assert.equal(both.length, 80);
  assert.equal(both.notice, '3 laps were left out: the recording exceeds the analysis limit (80 laps, 24,000 samples ' +
    'per lap, 240,000 in all); 1 lap ran past 2 hours (7,200 s) on the lap clock.');
  // A file of that lap alone has nothing to import, and says why.
  await assert.rejects(read({ ticks: 60, records: 200, value: drivingLaps({ ticks: 60, lapSeconds: 5,
    change: (name, k, v) => (name === 'LapCurrentLapTime' ? v + 7199 : undefined) }) }),
  { message: 'No usable recorded laps were found. 1 lap was left out: its lap clock passes 2 hours (7,200 s).' });
});

test('session information: the player block, quotes and Windows-1252 text', async () => {
  const text = [
    'WeekendInfo:', ' TrackName: "ring"', " TrackDisplayName: 'Caf\u00e9 Ring'", ' TrackID: 12x', 'DriverInfo:',
    ' DriverCarIdx: 1', ' Drivers:', ' - CarIdx: 11', '   CarScreenName: Wrong', ' -  CarIdx : 1', '   CarPath: mycar',
    ' - CarIdx: 2', '   CarScreenName: Other',
  ].join('\n');
  assert.deepEqual(IBT.metadata(text), {
    track: { id: null, name: 'Caf\u00e9 Ring', config: '', length: '' }, car: { name: 'mycar', id: 'mycar' },
  });
  assert.deepEqual(IBT.metadata('TrackName: x').car, { name: 'Unknown car', id: '' });
  const bytes = new Uint8Array([...new TextEncoder().encode(' TrackDisplayName: Caf'), 0xe9, 0x0a, 0x00, 0x41]);
  const file = await IBT.read(blob(writeIbt({ ...laps(), sessionBytes: bytes })));
  assert.equal(file[0].track.name, 'Caf\u00e9');
});
