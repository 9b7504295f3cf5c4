// Gear + RPM, Speed and Driver Dash widgets fed with recorded full and fast packets.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';
import { openWidget, recordedFullPacket, recordedFastPacket } from '../support/widget-page.mjs';

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

const SHIFT = { shift_first_rpm: 5000, shift_rpm: 7000, shift_blink_rpm: 7200, redline_rpm: 7500 };
const NO_SHIFT = { shift_first_rpm: null, shift_rpm: null, shift_blink_rpm: null, redline_rpm: null, shift_last_rpm: null };

test('gear widget: recorded packets, gear texts and the shift bar between first light and top shift point', async () => {
  const s = await openWidget(harness, 'overlay-gear.html');
  await s.full();
  assert.deepEqual(await s.texts(['gear', 'rpm', 'speed']), { gear: '4', rpm: '7640 RPM', speed: '220 km/h' });
  await s.fast();
  assert.deepEqual(await s.texts(['gear', 'rpm', 'speed']), { gear: '3', rpm: '6781 RPM', speed: '174 km/h' });

  const cases = [
    [{ gear: 0, rpm: 6000 }, SHIFT, 'N', '6000 RPM', '40%'],
    [{ gear: -1, rpm: 4800 }, SHIFT, 'R', '4800 RPM', '0%'],
    [{ gear: -2, rpm: 7600 }, SHIFT, '-2', '7600 RPM', '100%'],
    [{ gear: null, rpm: 1 }, NO_SHIFT, '—', '1 RPM', '100%'],
    [{ gear: 5, rpm: null }, SHIFT, '5', '0 RPM', '0%'],
  ];
  for (const [telemetry, driver, gear, rpm, fill] of cases) {
    await s.fast({ telemetry });
    await s.full({ telemetry, driver });
    assert.deepEqual([await s.text('gear'), await s.text('rpm'), await s.style('fill', 'width')], [gear, rpm, fill],
      JSON.stringify(telemetry));
  }
  await s.fast({ telemetry: { speed_mps: null, gear: 5 } });
  assert.equal(await s.text('speed'), '—');
  await s.full({ connected: false, telemetry: { gear: 2, speed_mps: 10 } });
  assert.equal(await s.text('gear'), '5', 'a disconnected packet leaves the last values');
  assert.deepEqual(s.errors, []);
});

test('gear widget: empty fast answers between connected full packets never blank gear, rpm and speed', async () => {
  const s = await openWidget(harness, 'overlay-gear.html');
  // What the fast snapshot command answers without a recent frame, and the direct reader without the game.
  const recorded = recordedFastPacket();
  const empty = (source) => ({ connected: false, source,
    telemetry: Object.fromEntries(Object.keys(recorded.telemetry).map((key) => [key, null])) });
  const drawn = { gear: '4', rpm: '7640 RPM', speed: '220 km/h' };
  for (const source of ['velorin-fast-snapshot', 'iracing-process', 'velorin-fast-snapshot']) {
    await s.send(recordedFullPacket());
    await s.sendFast(empty(source));
    assert.deepEqual(await s.texts(['gear', 'rpm', 'speed']), drawn, `after an empty ${source} answer`);
    await s.send(recordedFullPacket());
    assert.deepEqual(await s.texts(['gear', 'rpm', 'speed']), drawn, `full packet after an empty ${source} answer`);
  }
  // Values of a connected fast packet still overlay the full ones.
  await s.sendFast(recordedFastPacket());
  assert.deepEqual(await s.texts(['gear', 'rpm', 'speed']), { gear: '3', rpm: '6781 RPM', speed: '174 km/h' });
  assert.deepEqual(s.errors, []);
});

test('speed widget: whole speed in the chosen units, reverse for any negative gear', async () => {
  const s = await openWidget(harness, 'overlay-speed.html');
  const cases = [[10, -2, '36', 'R'], [0, 0, '0', 'N'], [null, null, '—', '—'], [55.5, 6, '200', '6']];
  for (const [speed, gear, spd, gearText] of cases) {
    await s.full({ telemetry: { speed_mps: speed, gear } });
    assert.deepEqual(await s.texts(['spd', 'gear']), { spd, gear: gearText });
  }
  const imperial = await openWidget(harness, 'overlay-speed.html', { storage: { 'velorin.units.v1': 'imperial' } });
  await imperial.full({ telemetry: { speed_mps: 10 } });
  assert.equal(await imperial.text('spd'), '22');
  assert.equal(await imperial.page.textContent('[data-speed-unit]'), 'mph');
});

test('gear and speed widgets: a frame that changes nothing they show touches no node', async () => {
  for (const page of ['overlay-gear.html', 'overlay-speed.html']) {
    const s = await openWidget(harness, page);
    // The full packet says what the fast one does, so the runtime's once-a-second snapshot read changes nothing
    // either, once the fast packet has gone stale on a slow machine.
    const fast = recordedFastPacket();
    await s.send(recordedFullPacket({ telemetry: fast.telemetry }));
    await s.sendFast(fast);
    await s.page.evaluate(() => {
      window.__mutations = 0;
      new MutationObserver((records) => { window.__mutations += records.length; })
        .observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    });
    // A newer frame with the same values, as the simulator sends while the car stands.
    await s.sendFast(recordedFastPacket());
    assert.equal(await s.page.evaluate(() => window.__mutations), 0, page);
    await s.sendFast(recordedFastPacket({ telemetry: { gear: 5 } }));
    assert.equal(await s.text('gear'), '5', page);
    assert.ok(await s.page.evaluate(() => window.__mutations) > 0, page);
  }
});

test('dash: shift lights from the indicator or from the shift-point chain', async () => {
  const s = await openWidget(harness, 'overlay-dash.html');
  const lit = () => s.page.evaluate(() => [...document.querySelectorAll('#lights .light')]
    .map((light) => (light.classList.contains('on') ? 1 : 0)).join(''));
  assert.equal(await s.page.locator('#lights .light').count(), 8);
  const cases = [
    [{ shift_indicator_pct: null, rpm: 6880 }, NO_SHIFT, '11110000'],
    [{ shift_indicator_pct: null, rpm: 8000 }, NO_SHIFT, '11111111'],
    [{ shift_indicator_pct: null, rpm: 5000 }, NO_SHIFT, '00000000'],
    [{ shift_indicator_pct: 0.8, rpm: 1000 }, NO_SHIFT, '11111100'],
    // first 7100, last 8250: 7675 rpm is exactly half way.
    [{ shift_indicator_pct: null, rpm: 7675 }, {}, '11110000'],
  ];
  for (const [telemetry, driver, expected] of cases) {
    await s.full({ telemetry, driver });
    assert.equal(await lit(), expected, JSON.stringify(telemetry));
  }
  assert.equal(await s.text('shift'), 'SHIFT 8250');
  await s.full({ driver: { shift_rpm: null } });
  assert.equal(await s.text('shift'), 'SHIFT AUTO');
  // The fast stream drives the lights between full packets.
  await s.fast({ telemetry: { shift_indicator_pct: 0.25 } });
  assert.equal(await lit(), '11000000');
});

test('dash: values, delta colours, names and warning chips', async () => {
  const s = await openWidget(harness, 'overlay-dash.html');
  await s.full();
  assert.deepEqual(await s.texts(['gear', 'speed', 'rpm', 'fuel', 'lap', 'inc', 'delta', 'car', 'session']), {
    gear: '4', speed: '220', rpm: '7640', fuel: '31.5 L', lap: '14', inc: '4', delta: '+0.21',
    car: 'PORSCHE 911 GT3 R (992)', session: 'Watkins Glen International',
  });

  for (const [delta, text, tone] of [[-0.25, '-0.25', 'vr-good'], [0, '+0.00', 'vr-good'], [0.5, '+0.50', 'vr-bad'], [null, '—', null]]) {
    await s.full({ telemetry: { delta_to_best: delta } });
    const classes = await s.classes('delta');
    assert.equal(await s.text('delta'), text);
    assert.deepEqual(classes.filter((c) => c === 'vr-good' || c === 'vr-bad'), tone ? [tone] : []);
  }

  const chips = () => s.page.evaluate(() => [...document.querySelectorAll('#warnings .vr-chip')]
    .map((chip) => `${chip.textContent}/${[...chip.classList].filter((c) => c !== 'vr-chip').join('')}`));
  await s.full({ telemetry: { engine_warnings: 0x05 } });
  assert.deepEqual(await chips(), ['WATER/warn', 'OIL PRESS/bad']);
  await s.page.evaluate(() => { document.querySelector('#warnings .vr-chip').dataset.kept = '1'; });
  await s.fast({ telemetry: { engine_warnings: 0x05 } });
  assert.equal(await s.page.evaluate(() => document.querySelector('#warnings .vr-chip').dataset.kept), '1',
    'the same bits leave the chips alone');
  await s.fast({ telemetry: { engine_warnings: 0x7f } });
  assert.deepEqual(await chips(), ['WATER/warn', 'FUEL PRESS/warn', 'OIL PRESS/bad', 'STALLED/bad', 'PIT LIMITER/blue',
    'REV LIMIT/warn', 'OIL TEMP/warn']);
  await s.fast({ telemetry: { engine_warnings: 0 } });
  assert.deepEqual(await chips(), []);

  // Car and track fall back; outside text goes in as text. (A disconnect first drops the fast values.)
  await s.full({ connected: false });
  await s.full({ driver: { car_screen_name: '', car_path: '<b>x</b>' }, track_display_name: null, track_name: null });
  assert.deepEqual(await s.texts(['car', 'session']), { car: '<B>X</B>', session: 'Velorin driver dash' });
  assert.equal(await s.page.locator('#car b').count(), 0);
  await s.full({ driver: null, telemetry: { lap: null, incidents: null, fuel_level: null, gear: -1 } });
  assert.deepEqual(await s.texts(['car', 'lap', 'inc', 'fuel', 'gear', 'shift']),
    { car: 'LIVE DASH', lap: '—', inc: '—', fuel: '—', gear: 'R', shift: 'SHIFT AUTO' });

  await s.full({ connected: false, telemetry: { gear: 2 } });
  assert.equal(await s.text('gear'), 'R');
  assert.deepEqual(s.errors, []);
});

test('dash: fuel in pounds for a mass unit in imperial units', async () => {
  const s = await openWidget(harness, 'overlay-dash.html', { storage: { 'velorin.units.v1': 'imperial' } });
  await s.full({ telemetry: { fuel_level: 10, fuel_unit: 'kg', speed_mps: 10 } });
  assert.deepEqual(await s.texts(['fuel', 'speed']), { fuel: '22.0 lb', speed: '22' });
  assert.equal(await s.page.textContent('[data-speed-unit]'), 'mph');
});
