// Tyres and weather widgets.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';
import { openWidget, loadPacket, lightCopy, withValues } from '../support/widget-page.mjs';

let harness;
const full = loadPacket('packet-full.json');
const idle = loadPacket('packet-idle.json');
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

const TYRE_IDS = ['kicker', 'compound', 'lfc', 'lfp', 'rfc', 'rfp', 'lrc', 'lrp', 'rrc', 'rrp', 'sets', 'used', 'pitComp', 'wet'];
const tyreState = (widget) => widget.page.evaluate(() => ({
  changed: ['lf', 'rf', 'lr', 'rr'].filter((id) => document.getElementById(id).classList.contains('change')),
  blueChips: ['lfc', 'rfc', 'lrc', 'rrc'].filter((id) => document.getElementById(id).classList.contains('blue')),
  setsHidden: document.getElementById('setsRow').classList.contains('vr-hidden'),
  note: document.getElementById('note').textContent,
  hints: [...document.querySelectorAll('.tyre .hint')].map((node) => node.textContent),
}));

test('tyres widget shows the iRacing pit service plan from a full packet and a light copy', async () => {
  const widget = await openWidget(harness, 'overlay-tyres.html', { interval: 100 });
  await widget.send(idle);
  assert.deepEqual(await widget.texts(['compound', 'lfc', 'lfp', 'sets', 'wet']),
    { compound: '—', lfc: 'KEEP', lfp: '—', sets: '—', wet: 'Track —' });
  // The recorded practice session has unlimited sets (iRacing's 255) and compound index 0, for which iRacing
  // sends no name: neither is a number to show.
  const expected = {
    kicker: 'COMPOUND + PIT SERVICE', compound: '—', lfc: 'CHANGE', lfp: '172 kPa', rfc: 'CHANGE', rfp: '172 kPa',
    lrc: 'CHANGE', lrp: '165 kPa', rrc: 'CHANGE', rrp: '165 kPa', sets: '—', used: '1', pitComp: '—', wet: 'Track Dry',
  };
  for (const packet of [full, lightCopy(full)]) {
    await widget.send(packet);
    assert.deepEqual(await widget.texts(TYRE_IDS), expected);
  }
  assert.deepEqual(await tyreState(widget), {
    changed: ['lf', 'rf', 'lr', 'rr'], blueChips: ['lfc', 'rfc', 'lrc', 'rrc'], setsHidden: false,
    note: 'Velorin shows tyre data exposed live by iRacing.', hints: Array(4).fill('requested pit pressure'),
  });

  await widget.send(withValues(full, { telemetry: {
    pit_sv_flags: 5, pit_sv_rfp: 0, pit_sv_lrp: null, player_tire_compound: 2, pit_sv_tire_compound: null,
    tire_sets_available: 3, left_tire_sets_available: null, right_tire_sets_available: 1, rear_tire_sets_available: 2,
    tire_sets_used: null, left_tire_sets_used: null, right_tire_sets_used: null, rear_tire_sets_used: null, track_wetness: 9,
  } }));
  assert.deepEqual(await widget.texts(TYRE_IDS), {
    kicker: 'COMPOUND + PIT SERVICE', compound: '—', lfc: 'CHANGE', lfp: '172 kPa', rfc: 'KEEP', rfp: '—',
    lrc: 'CHANGE', lrp: '—', rrc: 'KEEP', rrp: '165 kPa', sets: '3', used: '—', pitComp: '—', wet: 'Track Wetness 9',
  });
  assert.deepEqual((await tyreState(widget)).changed, ['lf', 'lr']);
  await widget.send(withValues(full, { telemetry: { pit_sv_flags: null } }));
  assert.deepEqual((await tyreState(widget)).changed, []);

  // Sets left: the largest count, never the unlimited marker; a compound only by its name.
  const sets = (all, left, right, rear) => ({ tire_sets_available: all, left_tire_sets_available: left,
    right_tire_sets_available: right, rear_tire_sets_available: rear });
  const cases = [
    [sets(255, 255, 255, 255), '—'], [sets(255, 4, 3, null), '4'], [sets(0, null, null, null), '0'],
    [sets('255', null, null, null), '—'],
  ];
  for (const [values, shown] of cases) {
    await widget.send(withValues(full, { telemetry: values }));
    assert.equal(await widget.text('sets'), shown, JSON.stringify(values));
  }
  await widget.send(withValues(full, { telemetry: { tyre_compound_name: 'Wet', player_tire_compound: 1, pit_sv_tire_compound: 1 } }));
  assert.deepEqual(await widget.texts(['compound', 'pitComp']), { compound: 'Wet', pitComp: '—' });
});

test('tyres widget shows requested pressures in psi in imperial units', async () => {
  const widget = await openWidget(harness, 'overlay-tyres.html', { storage: { 'velorin.units.v1': 'imperial' } });
  await widget.send(full);
  assert.deepEqual(await widget.texts(['lfp', 'lrp']), { lfp: '24.9 psi', lrp: '23.9 psi' });
});

test('tyres widget shows live pressures and temperatures for F1 and back to the pit plan for iRacing', async () => {
  const widget = await openWidget(harness, 'overlay-tyres.html', { interval: 100 });
  const f1 = withValues(full, {
    source: 'f1-2025-udp',
    telemetry: { tyre_temps: [95, 96, 101, 99.6], tyre_pressures: [23.1, 23.0, 21.4, 21.6], tyre_pressure_unit: null,
      tyre_compound_name: 'Soft' },
  });
  await widget.send(f1);
  assert.deepEqual(await widget.texts(TYRE_IDS), {
    kicker: 'LIVE PRESSURE + CORE TEMPERATURE', compound: 'Soft', lfc: '95 °C', lfp: '159.3 kPa', rfc: '96 °C',
    rfp: '158.6 kPa', lrc: '101 °C', lrp: '147.5 kPa', rrc: '100 °C', rrp: '148.9 kPa', sets: '—', used: '—', pitComp: '—',
    wet: 'Tyres: FL / FR / RL / RR',
  });
  assert.deepEqual(await tyreState(widget), {
    changed: [], blueChips: [], setsHidden: true,
    note: 'Live pressure and core temperature reported by the game. — means unavailable.',
    hints: Array(4).fill('live tyre pressure'),
  });
  await widget.send(withValues(f1, { telemetry: { tyre_temps: [null, 90], tyre_pressures: [180], tyre_pressure_unit: 'kPa', tyre_compound_name: '' } }));
  assert.deepEqual(await widget.texts(['compound', 'lfc', 'lfp', 'rfc', 'rfp', 'rrc']),
    { compound: '—', lfc: '—', lfp: '180.0 kPa', rfc: '90 °C', rfp: '—', rrc: '—' });

  await widget.send(full);
  assert.equal(await widget.text('kicker'), 'COMPOUND + PIT SERVICE');
  assert.equal(await widget.text('lfc'), 'CHANGE');
  assert.deepEqual(await tyreState(widget), {
    changed: ['lf', 'rf', 'lr', 'rr'], blueChips: ['lfc', 'rfc', 'lrc', 'rrc'], setsHidden: false,
    note: 'Velorin shows tyre data exposed live by iRacing.', hints: Array(4).fill('requested pit pressure'),
  });
});

test('tyres widget draws the live tyres an LMU frame carries', async () => {
  const widget = await openWidget(harness, 'overlay-tyres.html', { interval: 100 });
  await widget.send(withValues(full, {
    source: 'lmu',
    telemetry: { tyre_temps: [82.4, 83, null, 79.6], tyre_pressures: [171.2, 170.8, null, 168],
      tyre_pressure_unit: 'kPa', tyre_compound_name: null },
  }));
  assert.deepEqual(await widget.texts(TYRE_IDS), {
    kicker: 'LIVE PRESSURE + CORE TEMPERATURE', compound: '—', lfc: '82 °C', lfp: '171.2 kPa', rfc: '83 °C',
    rfp: '170.8 kPa', lrc: '—', lrp: '—', rrc: '80 °C', rrp: '168.0 kPa', sets: '—', used: '—', pitComp: '—',
    wet: 'Tyres: FL / FR / RL / RR',
  });
  assert.equal((await tyreState(widget)).setsHidden, true);
});

const WEATHER_IDS = ['mode', 'declared', 'air', 'trackTemp', 'hum', 'rain', 'fog', 'wetness', 'wind', 'skies'];
const arrow = (widget) => widget.page.evaluate(() => document.getElementById('arrow').style.transform);

test('weather widget shows the conditions from a full packet and a light copy', async () => {
  const widget = await openWidget(harness, 'overlay-weather.html', { interval: 180 });
  await widget.send(idle);
  assert.deepEqual(await widget.texts(WEATHER_IDS), {
    mode: 'LIVE CONDITIONS', declared: 'DRY DECLARED', air: '—', trackTemp: '—', hum: '—', rain: '—', fog: '—',
    wetness: '—', wind: '—', skies: 'Skies —',
  });
  const expected = {
    mode: 'REALISTIC', declared: 'DRY DECLARED', air: '22.4 °C', trackTemp: '31.8 °C', hum: '55%', rain: '0%', fog: '0%',
    wetness: 'Dry', wind: '12 km/h', skies: 'Partly cloudy',
  };
  for (const packet of [full, lightCopy(full)]) {
    await widget.send(packet);
    assert.deepEqual(await widget.texts(WEATHER_IDS), expected);
  }
  assert.equal(await arrow(widget), 'rotate(134.645deg)');
});

test('weather widget reads fractions and percentages, the declared state and the wind', async () => {
  const widget = await openWidget(harness, 'overlay-weather.html', { interval: 180 });
  await widget.send(withValues(full, {
    track_weather_type: 'Generated weather with a very long model name',
    telemetry: { relative_humidity: null, precipitation: 37, fog_level: 1.2, weather_declared_wet: null, wind_vel: 5,
      wind_dir: Math.PI / 2, track_temp: null, track_temp_crew: 31.5, skies: 3, track_wetness: 5 },
  }));
  assert.deepEqual(await widget.texts(WEATHER_IDS), {
    mode: 'GENERATED WEATHER WITH A VERY LO', declared: 'LIVE', air: '22.4 °C', trackTemp: '31.5 °C', hum: '—', rain: '37%',
    fog: '120%', wetness: 'Moderately wet', wind: '18 km/h', skies: 'Overcast',
  });
  assert.equal(await arrow(widget), 'rotate(90deg)');
  assert.equal(await widget.className('declared'), 'vr-chip');

  await widget.send(withValues(full, { telemetry: { weather_declared_wet: true, wind_dir: null, relative_humidity: -0.2, air_temp: null } }));
  assert.deepEqual(await widget.texts(['declared', 'hum', 'air']), { declared: 'WET DECLARED', hum: '0%', air: '—' });
  assert.equal(await widget.className('declared'), 'vr-chip blue');
  assert.equal(await arrow(widget), 'rotate(90deg)');

  await widget.send(withValues(full, { telemetry: { weather_declared_wet: false } }));
  assert.equal(await widget.text('declared'), 'DRY DECLARED');
  assert.equal(await widget.className('declared'), 'vr-chip');
});

test('weather widget shows imperial temperatures and wind', async () => {
  const widget = await openWidget(harness, 'overlay-weather.html', { storage: { 'velorin.units.v1': 'imperial' } });
  await widget.send(withValues(full, { telemetry: { air_temp: 25, wind_vel: 10 } }));
  assert.deepEqual(await widget.texts(['air', 'wind']), { air: '77.0 °F', wind: '22 mph' });
});
