// Pit helper and race control widgets: full packets plus the fast stream.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';
import { openWidget, loadPacket, lightCopy, withValues, fastPacket } from '../support/widget-page.mjs';

let harness;
const full = loadPacket('packet-full.json');
const idle = loadPacket('packet-idle.json');
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

const PIT_IDS = ['pitState', 'fuel', 'limit', 'stall', 'active', 'repair', 'opt', 'status'];
const pitExtras = (widget) => widget.page.evaluate(() => ({
  chips: [...document.querySelectorAll('#svc .vr-chip')].map((chip) => `${chip.textContent}${chip.classList.contains('blue') ? '*' : ''}`),
  bars: [document.getElementById('repairBar').style.width, document.getElementById('optBar').style.width],
  state: document.getElementById('pitState').className,
}));

test('pit widget shows the service plan from a full packet and a light copy', async () => {
  const widget = await openWidget(harness, 'overlay-pit.html');
  await widget.send(idle);
  assert.deepEqual(await widget.texts(PIT_IDS), {
    pitState: 'ON TRACK', fuel: '—', limit: '—', stall: '—', active: '—', repair: '—', opt: '—', status: 'Waiting for pit telemetry',
  });
  const expected = {
    pitState: 'ON TRACK', fuel: '48.5 L', limit: '72 km/h', stall: 'NO', active: 'NO', repair: '0:00', opt: '0:00',
    status: 'Service plan ready',
  };
  for (const packet of [full, lightCopy(full)]) {
    await widget.send(packet);
    assert.deepEqual(await widget.texts(PIT_IDS), expected);
    assert.deepEqual(await pitExtras(widget), {
      chips: ['LF*', 'RF*', 'LR*', 'RR*', 'FUEL*'], bars: ['0%', '0%'], state: 'vr-chip',
    });
  }
});

test('pit widget follows the stop from fast packets', async () => {
  const widget = await openWidget(harness, 'overlay-pit.html');
  await widget.send(withValues(full, { telemetry: { pit_sv_flags: 0x13, pit_repair_left: 45, pit_opt_repair_left: 90 } }));
  assert.deepEqual(await pitExtras(widget), { chips: ['LF*', 'RF*', 'FUEL*'], bars: ['50%', '100%'], state: 'vr-chip' });
  assert.deepEqual(await widget.texts(['repair', 'opt']), { repair: '0:45', opt: '1:30' });

  let tick = full.telemetry.tick_count;
  await widget.sendFast(fastPacket(++tick, { on_pit_road: true }));
  assert.deepEqual(await widget.texts(['pitState', 'status']), { pitState: 'PIT LANE', status: 'Pit lane' });
  assert.equal((await pitExtras(widget)).state, 'vr-chip warn');
  // The speed limit only comes with full packets and stays while fast ones arrive.
  assert.equal(await widget.text('limit'), '72 km/h');

  await widget.sendFast(fastPacket(++tick, { on_pit_road: true, player_in_pit_stall: true, pitstop_active: true, pits_open: false,
    pit_repair_left: -3, pit_opt_repair_left: 'soon' }));
  assert.deepEqual(await widget.texts(['pitState', 'stall', 'active', 'status', 'repair', 'opt']), {
    pitState: 'IN STALL', stall: 'YES', active: 'YES', status: 'Pit lane closed by race control', repair: '0:00', opt: '0:00',
  });
  assert.deepEqual(await pitExtras(widget), { chips: ['LF*', 'RF*', 'FUEL*'], bars: ['0%', '0%'], state: 'vr-chip blue' });

  await widget.sendFast(fastPacket(++tick, { player_in_pit_stall: true, pits_open: true }));
  assert.equal(await widget.text('status'), 'Pit service telemetry active');

  await widget.page.waitForTimeout(320);
  await widget.send(withValues(full, { telemetry: { pit_sv_flags: 0, pit_sv_fuel: null }, track_pit_speed_limit: '60.00 kph' }));
  assert.deepEqual((await pitExtras(widget)).chips, ['NO SERVICE SELECTED']);
  assert.deepEqual(await widget.texts(['fuel', 'limit', 'pitState']), { fuel: '—', limit: '60 km/h', pitState: 'ON TRACK' });
  await widget.send(withValues(full, { track_pit_speed_limit: null }));
  assert.equal(await widget.text('limit'), '—');
});

test('pit widget shows the speed limit and fuel in imperial units and redraws on a change of units', async () => {
  const widget = await openWidget(harness, 'overlay-pit.html', { storage: { 'velorin.units.v1': 'imperial' } });
  await widget.send(withValues(full, { track_pit_speed_limit: '60.00 kph', telemetry: { pit_sv_fuel: 10 } }));
  assert.deepEqual(await widget.texts(['limit', 'fuel']), { limit: '37 mph', fuel: '2.6 US gal' });
  // A change of units redraws the last packet at once.
  await widget.page.evaluate(() => window.VelorinUnits.set('metric'));
  assert.deepEqual(await widget.texts(['limit', 'fuel']), { limit: '60 km/h', fuel: '10.0 L' });
});

const FLAG_IDS = ['state', 'main', 'pits', 'laps', 'inc', 'pos', 'session'];
const flagExtras = (widget) => widget.page.evaluate(() => ({
  box: document.getElementById('flag').className,
  chips: [...document.querySelectorAll('#chips .vr-chip')].map((chip) => chip.className.replace('vr-chip', '').trim()
    ? `${chip.textContent}:${chip.className.replace('vr-chip', '').trim()}` : chip.textContent),
  pits: document.getElementById('pits').className,
}));

test('race control widget shows flags and session state from a full packet and a light copy', async () => {
  const widget = await openWidget(harness, 'overlay-flags.html');
  await widget.send(idle);
  assert.deepEqual(await widget.texts(FLAG_IDS), {
    state: '—', main: 'GREEN', pits: 'PITS OPEN', laps: '—', inc: '—', pos: '—', session: 'iRacing race control',
  });
  for (const packet of [full, lightCopy(full)]) {
    await widget.send(packet);
    assert.deepEqual(await widget.texts(FLAG_IDS), {
      state: 'RACING', main: 'GREEN', pits: 'PITS OPEN', laps: '32767', inc: '4', pos: 'P9', session: 'Race',
    });
    assert.deepEqual(await flagExtras(widget), { box: 'vr-cell flag good', chips: [], pits: 'vr-chip good' });
  }
});

test('race control widget picks the main flag and the further flags from the session flags', async () => {
  const widget = await openWidget(harness, 'overlay-flags.html');
  const eight = 0x20000 | 0x10000 | 0x100000 | 0x10 | 0x8000 | 0x100 | 0x1 | 0x2;
  const cases = [
    [0x10008, 'BLACK', 'vr-cell flag bad', ['YELLOW:warn']],
    [0x4, 'GREEN', 'vr-cell flag good', []],
    [0, 'NO FLAG', 'vr-cell flag', []],
    [null, '—', 'vr-cell flag', []],
    [0x40000, 'GREEN', 'vr-cell flag good', []],
    [0xC000 | 0x20, 'CAUTION', 'vr-cell flag warn', ['BLUE:blue']],
    [eight, 'DSQ', 'vr-cell flag bad', ['BLACK:bad', 'REPAIR:bad', 'RED:bad', 'CAUTION:warn', 'YELLOW:warn']],
  ];
  let tick = full.telemetry.tick_count;
  for (const [flags, main, box, chips] of cases) {
    // Flags arrive on the fast stream as well as with full packets.
    await widget.sendFast(fastPacket(++tick, { session_flags: flags }));
    assert.equal(await widget.text('main'), main, `flags ${flags}`);
    const extras = await flagExtras(widget);
    assert.deepEqual([extras.box, extras.chips], [box, chips], `flags ${flags}`);
  }
});

test('race control widget reads pits, laps, incidents and position with their fallbacks', async () => {
  const widget = await openWidget(harness, 'overlay-flags.html');
  const cases = [
    [{ pits_open: null, session_laps_remain: -1, incidents: null, position: 0, session_state: 9 },
      { pits: 'PITS —', laps: '—', inc: '—', pos: '—', state: '—' }, 'vr-chip good'],
    [{ pits_open: false, session_laps_remain: 12.6, incidents: 0, position: 3, session_state: 5 },
      { pits: 'PITS CLOSED', laps: '13', inc: '0', pos: 'P3', state: 'CHECKERED' }, 'vr-chip bad'],
  ];
  for (const [telemetry, expected, pitsClass] of cases) {
    await widget.send(withValues(full, { telemetry, session_type: '' }));
    assert.deepEqual(await widget.texts([...Object.keys(expected), 'session']), { ...expected, session: 'Live race control' });
    assert.equal((await flagExtras(widget)).pits, pitsClass);
  }
});
