// Session recorder over telemetry streams: lap boundaries and qualities, session ends, resets, Le Mans
// Ultimate lap times and distances, the caps, bookmarks and the pure helpers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { lapStream, record, LMU_KEY } from '../support/lap-stream.mjs';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
await import(`${repoRoot}/desktop-ui/assets/session-recorder.js`);
await import(`${repoRoot}/desktop-ui/assets/lap-file.js`);
const R = globalThis.VelorinRecorder;
const L = globalThis.VelorinLapFile;

// A recorder with the copies of everything it saved.
function recording({ keep = true } = {}) {
  const saves = [];
  const recorder = new R.Recorder((session) => saves.push(keep ? structuredClone(session) : session.status));
  const feed = (stream) => { for (const { record: r, now } of stream) recorder.ingest(r, now); return stream; };
  return { recorder, saves, feed, laps: () => recorder.active.lapRecords };
}

const lmuTop = { source: 'lmu' };

test('laps from the start line: the first is joined mid-lap, the second is complete and becomes a lap file', () => {
  const { recorder, feed, laps, saves } = recording();
  feed(lapStream({ laps: 2.5, lapSeconds: 20, lastLapDelay: 3 }));
  const [first, second] = laps();
  assert.deepEqual([first.number, first.quality, second.number, second.quality], [1, 'Joined mid-lap', 2, 'Complete']);
  assert.equal(second.complete, true);
  assert.ok(Math.abs(second.time - 20) < 1e-6, 'the late last-lap time replaces the stale one');
  assert.equal(second.samples.length, 200, 'one row per 0.1 s of session time');
  assert.equal(second.incidents, 0);
  const session = recorder.active;
  assert.equal(session.simulator, 'iracing');
  assert.equal(session.trackId, 434);
  assert.equal(session.track, 'Watkins Glen International');
  assert.equal(session.car, 'Porsche 911 GT3 R (992)');
  assert.equal(session.status, 'recording');
  assert.match(session.id, /^session-\d+-[0-9a-z]{1,6}$/);
  assert.ok(saves.length >= 4, 'start, two boundaries and the reconciled time are saved');

  const file = L.fromSession(session, second);
  assert.equal(file.lap.complete, true);
  assert.deepEqual(L.parse(L.serialize(file)), file);
});

test('a missed boundary, a spin that steps back and a pit stop each mark their lap', () => {
  const jump = recording();
  jump.feed(lapStream({ laps: 2.3, startLaps: 4, lapSeconds: 10,
    shape: (t) => { t.lap_completed = t.lap_completed >= 5 ? t.lap_completed + 1 : 4; } }));
  const [missed, after] = jump.laps();
  assert.deepEqual([missed.number, missed.time, missed.quality], [6, null, 'Missed lap boundary']);
  assert.equal(after.quality, 'Joined mid-lap');

  const cases = [
    // [case, change, quality, complete]: pit and invalid laps still cover the whole lap.
    ['spin steps the distance back', (t, i) => { if (i >= 300 && i < 310) t.lap_dist_pct -= 0.05; }, 'Recording gap', false],
    ['pit road', (t, i) => { if (i === 320) t.on_pit_road = true; }, 'Pit lap', true],
    ['invalid', (t, i) => { if (i === 320) t.lap_invalid = true; }, 'Invalid lap', true],
    ['off track', (t, i) => { if (i >= 320 && i < 330) t.is_on_track = false; }, 'Pit lap', true],
    ['clock jumps 2 s', (t, i) => { if (i >= 320) t.session_time += 2; }, 'Recording gap', false],
  ];
  for (const [name, shape, quality, complete] of cases) {
    const run = recording();
    run.feed(lapStream({ laps: 2.2, lapSeconds: 20, shape }));
    assert.equal(run.laps()[1].quality, quality, name);
    assert.equal(run.laps()[1].complete, complete, name);
  }

  const offTrack = recording();
  offTrack.feed(lapStream({ laps: 0.5, lapSeconds: 20, shape: (t, i) => { if (i >= 50) t.is_on_track = false; } }));
  assert.equal(offTrack.recorder.samples.length, 50, 'rows off track are not stored in the lap');
  assert.equal(offTrack.recorder.recent.length, 101, '... but enter recent');
});

test('records that are not live end the session after three seconds, with the last live time', () => {
  const notLive = [
    ['replay', record({}, { replay_detected: true })],
    ['replay playing', record({ is_replay_playing: true })],
    ['F1', record({}, { source: 'f1-2025-udp' })],
    ['Assetto Corsa', record({}, { source: 'assetto-corsa' })],
    ['disconnected', { connected: false }],
  ];
  for (const [name, offline] of notLive) {
    const { recorder, feed } = recording();
    const stream = feed(lapStream({ laps: 0.2, lapSeconds: 20 }));
    const lastLive = stream[stream.length - 1].now;
    // Counted from the first record that is not live.
    for (let ms = 100; ms <= 3000; ms += 100) recorder.ingest(offline, lastLive + ms);
    assert.equal(recorder.active && recorder.active.status, 'recording', name);
    const saves = [];
    recorder.saveCallback = (session) => saves.push(structuredClone(session));
    recorder.ingest(offline, lastLive + 3100);
    assert.equal(recorder.active, null, name);
    assert.deepEqual([saves[0].status, saves[0].end], ['ended', lastLive], name);
  }
  const { recorder } = recording();
  assert.equal(recorder.mark('x', '', record({}, { replay_detected: true })), false);
});

test('a reset or a new signature starts a new session; small clock steps back only force a sample', () => {
  const cases = [
    ['clock back 1.5 s', (t, i) => { if (i >= 100) t.session_time -= 1.5; }, 'session changed'],
    ['clock back 0.5 s', (t, i) => { if (i >= 100) t.session_time -= 0.5; }, null],
    ['new session number', null, 'session changed', (r, i) => { if (i >= 100) r.session_num = 3; }],
    ['lap count back', (t, i) => { if (i >= 100) t.lap_completed = -1; }, 'session changed'],
    ['iRacing current lap time drops 2 s', (t, i) => { if (i >= 100) t.lap_current_time -= 2; }, null],
    ['LMU current lap time drops 2 s', (t, i) => { if (i >= 100) t.lap_current_time -= 2; }, 'session changed', null, lmuTop],
  ];
  for (const [name, shape, ended, change, top = {}] of cases) {
    const saves = [];
    const recorder = new R.Recorder((session) => saves.push(structuredClone(session)));
    const stream = lapStream({ laps: 1.5, lapSeconds: 20, shape: shape || undefined, top });
    stream.forEach(({ record: r, now }, i) => {
      if (change) change(r, i);
      if (i === 100) recorder.lastSample = -Infinity;
      recorder.ingest(r, now);
    });
    const ids = new Set(saves.map((s) => s.id));
    const endings = saves.filter((s) => s.status !== 'recording');
    if (ended) {
      assert.equal(ids.size, 2, name);
      assert.equal(endings[0].status, ended, name);
      assert.equal(endings[0].end, stream[99].now, name);
    } else {
      assert.equal(ids.size, 1, name);
      assert.equal(endings.length, 0, name);
    }
  }
  // A clock that runs back under 1 s takes a sample at once.
  const { recorder } = recording();
  recorder.ingest(record({ session_time: 10, lap_completed: 0, lap_dist_pct: 0.1, lap_current_time: 1 }), 1);
  recorder.ingest(record({ session_time: 9.6, lap_completed: 0, lap_dist_pct: 0.11, lap_current_time: 1.1 }), 2);
  assert.equal(recorder.samples.length, 2);
});

test('a row per main-window record, whose session clock steps by five to seven 60 Hz frames', () => {
  for (const [frames, rows] of [[[6, 6, 6, 6], 5], [[6, 5, 7, 5, 7], 6], [[6, 4, 8], 3]]) {
    const { recorder } = recording();
    let clock = 10;
    const steps = [0, ...frames];
    steps.forEach((step, i) => {
      clock += step / 60;
      recorder.ingest(record({ session_time: clock, lap_completed: 0, lap_dist_pct: 0.1 + i * 0.001, lap_current_time: clock - 9 }), i);
    });
    assert.equal(recorder.samples.length, rows, frames.join(' '));
  }
});

test('Le Mans Ultimate: lap times rebuilt from the clock, and no rows until the new lap distance arrives', () => {
  // The simulator's last-lap time for lap 2 is 20.7 or 20.3 while the rebuilt time is 20.
  for (const [simulatorTime, expected] of [[20.7, 20], [20.3, 20.3]]) {
    const { feed, laps } = recording();
    feed(lapStream({ laps: 2.2, lapSeconds: 20, top: lmuTop,
      shape: (t) => { if (t.lap_completed === 2) t.lap_last_time = simulatorTime; } }));
    assert.ok(Math.abs(laps()[1].time - expected) < 1e-6, `${simulatorTime}: ${laps()[1].time}`);
    assert.equal(laps()[1].validityKnown, true);
  }
  const iracing = recording();
  iracing.feed(lapStream({ laps: 2.2, lapSeconds: 20,
    shape: (t) => { if (t.lap_completed === 2) t.lap_last_time = 20.7; } }));
  assert.equal(iracing.laps()[1].time, 20.7);

  // The scoring distance still reads 0.99 for five records after the boundary.
  const late = recording();
  let seen = 0;
  late.feed(lapStream({ laps: 1.5, lapSeconds: 20, top: lmuTop, shape: (t) => {
    if (t.lap_completed === 1 && seen < 5) { seen += 1; t.lap_dist_pct = 0.99; }
  } }));
  const rows = late.recorder.samples;
  assert.ok(rows[0][0] < 0.03 && rows[0][1] < 1, `first row ${rows[0]}`);
  assert.equal(late.recorder.firstDistance, rows[0][0]);
  assert.equal(late.laps()[0].samples.at(-1)[0] > 0.97, true);
  assert.equal(rows.length, 101 - 5);
});

test('caps: 12,000 rows per lap, 120,000 per session, 200 recent rows, 200 bookmarks', () => {
  // A lap of 13,000 candidate rows after a short first lap.
  const long = recording({ keep: false });
  long.feed(lapStream({ laps: 2.002, startDistance: 0.999, lapSeconds: 1300, bare: true }));
  const lap = long.laps()[1];
  assert.deepEqual([lap.samples.length, lap.quality, lap.complete], [12000, 'Recording gap', false]);
  assert.equal(long.recorder.recent.length, 200);

  const session = recording({ keep: false });
  // Eleven laps of 11,000 rows each: 121,000 rows, so the oldest lap loses its trace.
  session.feed(lapStream({ laps: 11.05, lapSeconds: 1100, bare: true }));
  const laps = session.laps();
  assert.equal(laps.length, 11);
  assert.deepEqual([laps[0].samples.length, laps[0].quality, laps[0].complete, laps[0].number],
    [0, 'Trace retention limit', false, 1]);
  assert.ok(Math.abs(laps[1].time - 1100) < 1e-6);
  assert.equal(laps[1].samples.length, 11000);

  const { recorder, feed } = recording();
  feed(lapStream({ laps: 0.1 }));
  const live = record({ session_time: 200, lap: 3, replay_frame_num: 77 });
  assert.equal(recorder.mark('', '', live, 5), true);
  assert.deepEqual(recorder.active.bookmarks[0], { at: 5, lap: 3, sessionTime: 200, replayFrame: 77, label: 'Moment', note: '' });
  for (let i = 0; i < 200; i += 1) recorder.mark('B' + i, 'n'.repeat(600), live, 10 + i);
  assert.equal(recorder.active.bookmarks.length, 200);
  assert.equal(recorder.active.bookmarks[0].label, 'B199');
  assert.equal(recorder.active.bookmarks.at(-1).label, 'B0');
  assert.equal(recorder.active.bookmarks[0].note.length, 500);
});

test('checkpoints every 15 s of wall-clock time, and finish keeps the lap in progress out', () => {
  const { recorder, feed, saves } = recording();
  feed(lapStream({ laps: 0.9, lapSeconds: 40 }));
  assert.deepEqual(saves.map((s) => s.lastSeen - saves[0].start), [0, 15000, 30000]);
  recorder.finish('game changed', 42);
  assert.deepEqual([saves.at(-1).status, saves.at(-1).end, saves.at(-1).lapRecords.length], ['game changed', 42, 0]);
  assert.equal(recorder.active, null);
});

test('summary, improvement, atDistance and the sample row', () => {
  const usable = (time, extra = {}) => ({ time, complete: true, pit: false, invalid: false, incidents: 0, ...extra });
  const cases = [
    [[usable(92.0), usable(91.2), usable(91.5)], 0.8],
    [[usable(92.0)], null],
    [[usable(92.0), usable(90, { pit: true }), usable(91.9)], 0.1],
    [[usable(92.0), usable(90, { incidents: 1 })], null],
    [[usable(92.0, { incidents: null, validityKnown: true }), usable(91, { incidents: null, validityKnown: true })], 1],
    [[usable(92.0, { incidents: null }), usable(91, { incidents: null })], null],
  ];
  for (const [laps, expected] of cases) {
    const result = R.improvement(laps);
    if (expected === null) assert.equal(result, null);
    else assert.ok(Math.abs(result - expected) < 1e-9, `${result}`);
  }

  const rows = [[0.1, 1], [0.12, 3], [0.16, 5], [0.17, null], [0.18, 9]];
  assert.equal(R.atDistance(rows, 0.11, 1), 2);
  assert.equal(R.atDistance(rows, 0.12, 1), 3);
  assert.equal(R.atDistance(rows, 0.14, 1), null, 'rows 0.04 apart');
  assert.equal(R.atDistance(rows, 0.175, 1), null, 'no value on one side');

  const row = R.sample({ clutch_raw: 0.25, delta_to_best: -0.4, delta_to_best_ok: false, speed_mps: '5', gear: 3 });
  assert.equal(row.length, 20);
  assert.deepEqual([row[4], row[9], row[6], row[7]], [0.75, null, null, 3]);

  const summary = R.summary({ id: 'a', lapRecords: [{ samples: [] }, { samples: [[1]] }] });
  assert.deepEqual(summary, { id: 'a', lapCount: 2, traceLaps: 1 });
  assert.equal(R.summary(null), null);
});

test('Le Mans Ultimate sessions carry the layout key and twenty channels into the lap file', () => {
  const { recorder, feed, laps } = recording();
  feed(lapStream({ laps: 2.1, lapSeconds: 20, top: lmuTop,
    shape: (t, i) => { t.world_x = 100 + i; t.world_z = -5; t.steering_input = 0.1; } }));
  assert.equal(recorder.active.trackId, LMU_KEY);
  const file = L.fromSession(recorder.active, laps()[1]);
  assert.equal(file.track.id, LMU_KEY);
  assert.equal(file.channels.length, 20);
  assert.equal(file.lap.samples[0][19], 0.1);
  assert.equal(file.lap.validityKnown, true);
});
