// G-force, radar and garage cover widgets fed with recorded full and fast packets.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';
import { openWidget } from '../support/widget-page.mjs';

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

const G = 9.80665;

test('g-force: values in g, the dot within the plot range, and the peak per source', async () => {
  const s = await openWidget(harness, 'overlay-gforce.html');
  const dot = () => s.page.evaluate(() => {
    const node = document.getElementById('dot');
    return [node.style.transform, getComputedStyle(node).visibility];
  });
  assert.deepEqual(await s.texts(['peak', 'lat', 'long', 'vert']), { peak: 'PEAK 0.00G', lat: '—', long: '—', vert: '—' });

  await s.full();
  assert.deepEqual(await s.texts(['lat', 'long', 'vert', 'peak']), { lat: '0.42g', long: '0.08g', vert: '0.98g', peak: 'PEAK 0.43G' });
  await s.fast({ telemetry: { lat_accel: G, long_accel: 0 } });
  assert.deepEqual(await s.texts(['lat', 'long', 'peak']), { lat: '1.00g', long: '0.00g', peak: 'PEAK 1.00G' });
  assert.deepEqual(await dot(), ['translate3d(29px, 0px, 0px)', 'visible']);
  // 3 g sideways and 1 g braking: the dot stops at the edge, the peak is not clamped.
  await s.fast({ telemetry: { lat_accel: 29.42, long_accel: -G } });
  assert.deepEqual(await s.texts(['lat', 'peak']), { lat: '3.00g', peak: 'PEAK 3.16G' });
  assert.deepEqual(await dot(), ['translate3d(58px, -29px, 0px)', 'visible']);
  await s.fast({ telemetry: { lat_accel: 0.5 * G, long_accel: 0 } });
  assert.equal(await s.text('peak'), 'PEAK 3.16G');
  // Full and fast packets of one game are one source.
  await s.full({ source: 'irsdk-shared-memory', telemetry: { lat_accel: 0, long_accel: 0 } });
  await s.fast({ source: 'irsdk-frame-event', telemetry: { lat_accel: 0, long_accel: 0 } });
  assert.equal(await s.text('peak'), 'PEAK 3.16G');

  // A missing long value hides the dot where it was and leaves the peak.
  await s.fast({ telemetry: { lat_accel: G, long_accel: -0.5 * G } });
  await s.fast({ telemetry: { lat_accel: 4 * G, long_accel: null } });
  assert.deepEqual(await s.texts(['lat', 'long', 'peak']), { lat: '4.00g', long: '—', peak: 'PEAK 3.16G' });
  assert.deepEqual(await dot(), ['translate3d(29px, -14.5px, 0px)', 'hidden']);

  // Another game starts a new peak with its first connected delivery.
  await s.full({ source: 'f1-2025-udp', connected: false });
  assert.equal(await s.text('peak'), 'PEAK 3.16G');
  await s.full({ source: 'f1-2025-udp', telemetry: { lat_accel: 0.5 * G, long_accel: 0, vert_accel: null } });
  assert.deepEqual(await s.texts(['peak', 'vert']), { peak: 'PEAK 0.50G', vert: '—' });
  assert.deepEqual(s.errors, []);
});

test('radar: side boxes for every spotter state', async () => {
  const s = await openWidget(harness, 'overlay-radar.html');
  const sides = () => s.page.evaluate(() => ['left', 'right'].map((id) => {
    const node = document.getElementById(id);
    return `${node.textContent}${node.classList.contains('hot') ? '*' : ''}`;
  }).join(' '));
  const cases = [
    [0, 'LEFT RIGHT'], [1, 'LEFT RIGHT'], [2, 'LEFT* RIGHT'], [3, 'LEFT RIGHT*'], [4, 'LEFT* RIGHT*'],
    [5, '2 LEFT* RIGHT'], [6, 'LEFT 2 RIGHT*'], [7, 'LEFT RIGHT'], [null, 'LEFT RIGHT'],
  ];
  for (const [value, expected] of cases) {
    await s.fast({ telemetry: { car_left_right: value } });
    assert.equal(await sides(), expected, String(value));
  }
  await s.fast({ telemetry: { car_left_right: 4 } });
  const lit = await s.page.evaluate(() => {
    const style = getComputedStyle(document.getElementById('left'));
    return [style.backgroundColor, style.color, style.transitionDuration];
  });
  assert.deepEqual(lit, ['rgb(245, 196, 0)', 'rgb(17, 17, 17)', '0s']);
  await s.full({ connected: false, telemetry: { car_left_right: 0 } });
  assert.equal(await sides(), 'LEFT* RIGHT*');
});

test('garage cover: visible only in the garage, with car, setup, fuel and track temperature', async () => {
  const s = await openWidget(harness, 'overlay-garage.html');
  const opacity = () => s.page.evaluate(() => getComputedStyle(document.getElementById('panel')).opacity);
  assert.deepEqual(await s.texts(['state', 'garage', 'session']), { state: 'WAITING', garage: 'GARAGE', session: 'Prepared for the next run' });
  assert.equal(await opacity(), '0.08');

  await s.full();
  assert.deepEqual(await s.texts(['state', 'garage', 'combo', 'setup', 'fuel', 'trackTemp', 'session']), {
    state: 'ON TRACK', garage: 'DRIVING', combo: 'Porsche 911 GT3 R (992) · Watkins Glen International',
    setup: 'baseline.sto', fuel: '31.5 L', trackTemp: '31.8 °C', session: 'Race',
  });
  // The garage state comes with the fast stream.
  await s.fast({ telemetry: { is_in_garage: true } });
  assert.deepEqual(await s.texts(['state', 'garage', 'session']), { state: 'IN GARAGE', garage: 'GARAGE', session: 'Prepared for the next run' });
  assert.ok((await s.classes('state')).includes('blue'));
  assert.equal(await opacity(), '1');
  // A disconnect in the garage leaves the cover shown.
  await s.full({ connected: false });
  assert.equal(await opacity(), '1');
  for (const value of [false, null]) {
    await s.full({ telemetry: { is_in_garage: value }, session_type: null });
    assert.deepEqual(await s.texts(['state', 'garage', 'session']), { state: 'ON TRACK', garage: 'DRIVING', session: 'On track' });
    assert.ok(!(await s.classes('state')).includes('blue'));
    assert.equal(await opacity(), '0.08');
  }

  const cases = [
    [{ driver: { car_screen_name: null, car_path: null } }, 'Watkins Glen International'],
    [{ driver: null, track_display_name: '', track_name: null }, 'iRacing'],
    [{ driver: { car_screen_name: '' }, track_display_name: null }, 'porsche992rgt3 · watkinsglen 2011 fullcourse'],
  ];
  for (const [packet, combo] of cases) {
    await s.full(packet);
    assert.equal(await s.text('combo'), combo);
  }
  const temps = [[{ track_temp: 0, track_temp_crew: 31.24 }, '0.0 °C'], [{ track_temp: null, track_temp_crew: 31.24 }, '31.2 °C'],
    [{ track_temp: null, track_temp_crew: null }, '—']];
  for (const [telemetry, text] of temps) {
    await s.full({ telemetry });
    assert.equal(await s.text('trackTemp'), text);
  }
  await s.full({ driver: { setup_name: '' }, telemetry: { fuel_level: null } });
  assert.deepEqual(await s.texts(['setup', 'fuel']), { setup: 'Current setup', fuel: '—' });
  assert.deepEqual(s.errors, []);
});
