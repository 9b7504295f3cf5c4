// Session, lap times and fuel widgets: what each page draws from live packets.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';
import { openWidget, loadPacket, lightCopy, withValues } from '../support/widget-page.mjs';

let harness;
const full = loadPacket('packet-full.json');
const idle = loadPacket('packet-idle.json');
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

const opacity = (widget) => widget.page.evaluate(() => document.documentElement.style.getPropertyValue('--op'));

const SESSION_IDS = ['combo', 'pos', 'lap', 'fuel', 'best', 'inc', 'remain', 'classPos'];
const SESSION_FULL = {
  combo: 'Porsche 911 GT3 R (992) · Watkins Glen International', pos: 'P9', lap: '14', fuel: '31.5 L',
  best: '1:40.662', inc: '4', remain: '21:07', classPos: 'Class P9',
};

test('session widget shows the player session from a full packet and from a light copy', async () => {
  const widget = await openWidget(harness, 'overlay.html', { interval: 80, label: 'overlay' });
  await widget.send(idle);
  assert.deepEqual(await widget.texts(SESSION_IDS), {
    combo: 'Waiting for iRacing…', pos: '—', lap: '—', fuel: '—', best: '—', inc: '—', remain: '—', classPos: 'Class —',
  });
  await widget.send(full);
  assert.deepEqual(await widget.texts(SESSION_IDS), SESSION_FULL);
  assert.equal(await opacity(widget), '0.93');
  await widget.send(lightCopy(full));
  assert.deepEqual(await widget.texts(SESSION_IDS), SESSION_FULL);
  // A disconnect keeps what was shown.
  await widget.send(idle);
  assert.deepEqual(await widget.texts(SESSION_IDS), SESSION_FULL);
  assert.deepEqual(widget.errors, []);
});

test('session widget falls back through car and track names and hides unset values', async () => {
  const widget = await openWidget(harness, 'overlay.html', { interval: 80, label: 'overlay' });
  const cases = [
    [{ driver: { car_screen_name: null } }, { combo: 'porsche992rgt3 · Watkins Glen International' }],
    [{ driver: { car_screen_name: null, car_path: null }, track_display_name: null },
      { combo: 'iRacing · watkinsglen 2011 fullcourse' }],
    [{ driver: { car_screen_name: '', car_path: '' }, track_display_name: '', track_name: null }, { combo: 'iRacing · Session' }],
    [{ telemetry: { position: 0, class_position: 0, incidents: null, lap: 12 } },
      { pos: '—', classPos: 'Class —', inc: '—', lap: '12' }],
    [{ telemetry: { lap: null, fuel_level: null, lap_best_time: 0, session_time_remain: 3723.9 } },
      { lap: '—', fuel: '—', best: '—', remain: '1:02:03' }],
    [{ telemetry: { fuel_level: 10, fuel_unit: 'kg' } }, { fuel: '10.0 kg' }],
  ];
  for (const [change, expected] of cases) {
    await widget.send(withValues(full, change));
    assert.deepEqual(await widget.texts(Object.keys(expected)), expected, JSON.stringify(change));
  }
});

test('session widget shows imperial fuel', async () => {
  const widget = await openWidget(harness, 'overlay.html', { label: 'overlay', storage: { 'velorin.units.v1': 'imperial' } });
  await widget.send(full);
  assert.equal(await widget.text('fuel'), '8.3 US gal');
});

test('lap times widget shows current, last and best lap', async () => {
  const widget = await openWidget(harness, 'overlay-laptimes.html', { interval: 33 });
  const ids = ['cur', 'last', 'best', 'lap'];
  await widget.send(idle);
  assert.deepEqual(await widget.texts(ids), { cur: '—', last: '—', best: '—', lap: 'Lap —' });
  const expected = { cur: '0:57.318', last: '1:41.874', best: '1:40.662', lap: 'Lap 14' };
  await widget.send(full);
  assert.deepEqual(await widget.texts(ids), expected);
  await widget.send(lightCopy(full));
  assert.deepEqual(await widget.texts(ids), expected);
  // Times are rounded to the millisecond before minutes and seconds are split.
  await widget.send(withValues(full, { telemetry: { lap_current_time: 59.9996, lap_last_time: 0, lap_best_time: 95.1234, lap: null } }));
  assert.deepEqual(await widget.texts(ids), { cur: '1:00.000', last: '—', best: '1:35.123', lap: 'Lap —' });
});

const FUEL_IDS = ['status', 'fuel', 'laps', 'avg', 'hour', 'time', 'tankPct', 'sample'];

test('fuel widget shows level, use and tank before any lap is learned', async () => {
  const widget = await openWidget(harness, 'overlay-fuel.html', { interval: 100 });
  await widget.send(idle);
  assert.deepEqual(await widget.texts(FUEL_IDS), {
    status: 'LEARNING', fuel: '—', laps: '—', avg: '—', hour: '—', time: '—', tankPct: '—', sample: 'No completed-lap samples',
  });
  const expected = {
    status: 'LEARNING', fuel: '31.5 L', laps: '—', avg: '—', hour: '101.9 L', time: '—', tankPct: '35%',
    sample: 'No completed-lap samples',
  };
  await widget.send(full);
  assert.deepEqual(await widget.texts(FUEL_IDS), expected);
  await widget.send(lightCopy(full));
  assert.deepEqual(await widget.texts(FUEL_IDS), expected);
  assert.equal(await widget.page.evaluate(() => document.getElementById('bar').style.width), '34.9667%');
  assert.equal(await opacity(widget), '0.94');
});

// One packet of a stint: completed laps and the fuel level at that moment.
const lapPacket = (completed, level, extra = {}) => withValues(full, {
  ...extra, telemetry: { lap_completed: completed, fuel_level: level, ...(extra.telemetry || {}) },
});
// Laps left as the widget writes them.
const S = (level, perLap) => (level / perLap).toFixed(1);

test('fuel widget learns use per lap and ignores refuelling and noise', async () => {
  const widget = await openWidget(harness, 'overlay-fuel.html', { interval: 100 });
  await widget.send(lapPacket(3, 42.1));
  await widget.send(lapPacket(4, 40.0));
  await widget.send(lapPacket(5, 37.6));
  assert.deepEqual(await widget.texts(['status', 'avg', 'laps', 'sample', 'time']), {
    status: 'LIVE', avg: '2.40 L', laps: '15.7', sample: '1 lap sample', time: '26:17',
  });
  assert.equal(await widget.className('status'), 'vr-chip good');
  // Refuelled: no sample, and the next one starts from the new level.
  await widget.send(lapPacket(6, 60.0));
  await widget.send(lapPacket(7, 57.0));
  assert.deepEqual(await widget.texts(['avg', 'sample']), { avg: '2.70 L', sample: '2 lap samples' });
  // A use of 0.04 is noise.
  await widget.send(lapPacket(8, 56.96));
  assert.equal(await widget.text('sample'), '2 lap samples');
  // Several laps at once count as one sample.
  await widget.send(lapPacket(10, 52.96));
  assert.deepEqual(await widget.texts(['avg', 'sample']), { avg: '3.13 L', sample: '3 lap samples' });
});

test('fuel widget takes no sample from a lap it did not see begin: at its start, after a reset, another game or ' +
     'combination, a lap count going back or a replay', async () => {
  const widget = await openWidget(harness, 'overlay-fuel.html', { interval: 100 });
  const learned = () => widget.texts(['status', 'sample', 'avg', 'laps']);
  const nothing = { status: 'LEARNING', sample: 'No completed-lap samples', avg: '—', laps: '—' };
  // Switched on with 0.35 L of the running lap left to burn: that part is not a lap's use.
  await widget.send(lapPacket(6, 40.0));
  await widget.send(lapPacket(7, 39.65));
  assert.deepEqual(await learned(), nothing);
  await widget.send(lapPacket(8, 36.87));
  assert.deepEqual(await learned(), { status: 'LIVE', sample: '1 lap sample', avg: '2.78 L', laps: '13.3' });

  // Each start-over is followed by the lap under way (no sample) and one whole lap (its sample alone).
  const starts = [
    ['a new session', { session_id: 281734999 }],
    ['another game', { session_id: 281734999, source: 'lmu-shared-memory' }],
    ['another car', { session_id: 281734999, source: 'lmu-shared-memory', driver: { car_path: 'bmwm4gt3' } }],
  ];
  let lap = 8;
  let level = 36.87;
  for (const [what, change] of starts) {
    await widget.send(lapPacket(lap, level - 0.3, change));
    await widget.send(lapPacket(lap + 1, level - 0.5, change));
    assert.deepEqual(await learned(), nothing, what);
    await widget.send(lapPacket(lap + 2, level - 3.0, change));
    assert.deepEqual(await learned(), { status: 'LIVE', sample: '1 lap sample', avg: '2.50 L', laps: S(level - 3.0, 2.5) },
      what);
    lap += 2;
    level -= 3.0;
  }
  const last = starts.at(-1)[1];
  // The lap count going back (a reset of the session) starts over at the count it went back to.
  await widget.send(lapPacket(2, 20.0, last));
  await widget.send(lapPacket(3, 19.0, last));
  assert.deepEqual(await learned(), nothing, 'the lap count going back');
  await widget.send(lapPacket(4, 16.6, last));
  assert.deepEqual(await learned(), { status: 'LIVE', sample: '1 lap sample', avg: '2.40 L', laps: '6.9' });
  // A replay teaches nothing, and the first live lap after it was not seen from its line.
  const replay = { ...last, telemetry: { is_replay_playing: true } };
  await widget.send(lapPacket(5, 14.0, replay));
  assert.equal(await widget.text('status'), 'REPLAY');
  await widget.send(lapPacket(5, 13.5, last));
  await widget.send(lapPacket(6, 12.0, last));
  assert.deepEqual(await learned(), nothing, 'after a replay');
  await widget.send(lapPacket(7, 10.0, last));
  assert.deepEqual(await learned(), { status: 'LIVE', sample: '1 lap sample', avg: '2.00 L', laps: '5.0' });
});

test('fuel widget keeps the eight newest samples', async () => {
  const widget = await openWidget(harness, 'overlay-fuel.html', { interval: 100 });
  let level = 80;
  await widget.send(lapPacket(0, level));
  await widget.send(lapPacket(1, level -= 1));
  // Nine whole laps: the first uses 10 L, the rest 2 L; only the newest eight stay.
  for (let lap = 2; lap <= 10; lap += 1) {
    level -= lap === 2 ? 10 : 2;
    await widget.send(lapPacket(lap, level));
  }
  assert.deepEqual(await widget.texts(['status', 'sample', 'avg']), { status: 'LIVE', sample: '8 lap samples', avg: '2.00 L' });
  assert.equal(await widget.className('status'), 'vr-chip good');
  await widget.send(lapPacket(10, level, { session_id: 281734999 }));
  assert.deepEqual(await widget.texts(['status', 'sample']), { status: 'LEARNING', sample: 'No completed-lap samples' });
  assert.equal(await widget.className('status'), 'vr-chip');
});

test('fuel widget keeps learning when a level reading is missing at a lap crossing', async () => {
  const widget = await openWidget(harness, 'overlay-fuel.html', { interval: 100 });
  await widget.send(lapPacket(1, 42.0));
  await widget.send(lapPacket(2, null));
  await widget.send(lapPacket(3, 40.0));
  await widget.send(lapPacket(4, 37.5));
  assert.deepEqual(await widget.texts(['sample', 'avg']), { sample: '1 lap sample', avg: '2.50 L' });
});

// Both hero values whole and inside their cells, at every unit and the widest values a stint can give.
test('fuel widget fits both hero values in their cells at every unit', async () => {
  const cases = [
    ['metric', 'L', '999.9 L'], ['imperial', 'L', '264.1 US gal'], ['metric', 'kg', '999.9 kg'],
    ['imperial', 'kg', '2204.4 lb'], ['imperial', 'L', '23.6 US gal', 89.3],
  ];
  for (const [system, unit, fuel, level = 999.9] of cases) {
    const widget = await openWidget(harness, 'overlay-fuel.html', { interval: 100, storage: { 'velorin.units.v1': system } });
    const at = (completed, value) => lapPacket(completed, value, { telemetry: { fuel_unit: unit } });
    // A sample of 0.1 a lap, the least the widget learns: the most laps a tank can give.
    await widget.send(at(1, level + 1));
    await widget.send(at(2, level + 0.1));
    await widget.send(at(3, level));
    const laps = S(level, 0.1);
    assert.deepEqual(await widget.texts(['fuel', 'laps']), { fuel, laps }, `${system} ${unit}`);
    const fit = await widget.page.evaluate(() => {
      const frame = document.querySelector('.vr').getBoundingClientRect();
      return ['fuel', 'laps', 'avg', 'hour', 'time'].map((id) => {
        const value = document.getElementById(id);
        const cell = value.parentElement.getBoundingClientRect();
        return { id, whole: value.scrollWidth <= value.clientWidth, inCell: cell.right <= frame.right && cell.left >= frame.left,
          readable: parseFloat(getComputedStyle(value).fontSize) >= 9 };
      });
    });
    for (const each of fit) assert.deepEqual(each, { id: each.id, whole: true, inCell: true, readable: true }, `${system} ${unit}`);
    await widget.close();
  }
});

test('fuel widget tank percentage falls back to the fraction and estimates time from the estimated lap', async () => {
  const widget = await openWidget(harness, 'overlay-fuel.html', { interval: 100 });
  await widget.send(withValues(full, { driver: { fuel_max_ltr: 0 }, telemetry: { fuel_level_pct: 0.42 } }));
  assert.equal(await widget.text('tankPct'), '42%');
  await widget.send(withValues(full, { driver: { fuel_max_ltr: null }, telemetry: { fuel_level_pct: null } }));
  assert.equal(await widget.text('tankPct'), '—');
  assert.equal(await widget.page.evaluate(() => document.getElementById('bar').style.width), '0%');

  const noBest = { driver: { est_lap_time: 120 }, telemetry: { lap_best_time: 0 } };
  await widget.send(lapPacket(0, 41, noBest));
  await widget.send(lapPacket(1, 40, noBest));
  await widget.send(lapPacket(2, 36, noBest));
  // 36 L at 4 L a lap is 9 laps of 120 s.
  assert.deepEqual(await widget.texts(['laps', 'time']), { laps: '9.0', time: '18:00' });
  await widget.send(withValues(full, { telemetry: { fuel_level: 10, fuel_unit: 'kg', fuel_use_per_hour: null } }));
  assert.deepEqual(await widget.texts(['fuel', 'hour']), { fuel: '10.0 kg', hour: '—' });
});
