// The Live Companion view: the fuel learner and calculator, the practice target, Remaining, the per car +
// track notebook and target, the checklist, replays and bookmarks.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';
import { openMain } from '../support/main-page.mjs';
import { record } from '../support/lap-stream.mjs';

// Types into a field of a tab that may not be the one shown.
const type = (page, id, value) => page.evaluate(([field, text]) => {
  const element = document.getElementById(field);
  element.value = text;
  element.dispatchEvent(new Event('input', { bubbles: true }));
}, [id, value]);

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

// Fuel readings per packet: [completed laps, fuel, extra telemetry]; answers the learned samples.
function learn(page, readings) {
  return page.evaluate((list) => {
    resetLiveData();
    for (const [lap, fuel, extra] of list) Companion.learnFuel({ lap_completed: lap, fuel_level: fuel, ...(extra || {}) });
    return fuelSamples.map((used) => Math.round(used * 1000) / 1000);
  }, readings);
}

test('the fuel learner takes whole clean laps only, keeps six, and starts again when the lap count goes back', async () => {
  const { page } = await openMain(harness);
  const cases = [
    ['joined mid-lap: the first whole lap gives the first sample', [[3, 50], [3, 49], [4, 48], [5, 45.5]], [2.5]],
    ['a refuel inside a lap leaves it out', [[0, 60], [1, 57], [1, 56], [1, 70], [2, 67], [3, 64]], [3]],
    ['a pit-road lap leaves it out', [[0, 60], [1, 57], [1, 56, { on_pit_road: true }], [2, 54], [3, 51]], [3]],
    ['seven clean laps: the last six', [[0, 60], [1, 58], [2, 55], [3, 53], [4, 51], [5, 49], [6, 47], [7, 45], [8, 43]],
      [2, 2, 2, 2, 2, 2]],
    ['a lap count going back forgets the samples', [[0, 60], [1, 57], [2, 54], [1, 53], [2, 50]], []],
    ['a skipped lap count gives no sample', [[0, 60], [1, 57], [3, 51], [4, 48]], [3]],
    ['implausible use is no sample', [[0, 60], [1, 59.97], [2, 1], [3, 0.5]], [0.5]],
  ];
  for (const [name, readings, expected] of cases) assert.deepEqual(await learn(page, readings), expected, name);
  assert.deepEqual(await learn(page, [[0, 60], [1, 'x']]), [], 'a missing fuel reading is skipped');
});

test('the fuel calculator, the practice target and Remaining from live packets', async () => {
  const session = await openMain(harness);
  const { page } = session;
  const show = async (packet, setup) => {
    await session.respond('get_local_iracing_session', packet);
    return page.evaluate(([p, before]) => {
      // A first packet sets the session the fuel samples belong to.
      updateLive(p);
      if (before) new Function(before)();
      updateLive(p);
      return Object.fromEntries(['fuelPerLap', 'fuelLaps', 'fuelNeeded', 'targetDelta', 'targetHint', 'liveRemain', 'liveLap', 'livePos']
        .map((id) => [id, document.getElementById(id).textContent]).concat([['bar', document.getElementById('targetProgress').style.width]]));
    }, [packet, setup]);
  };
  // Two samples of 2.5 L: 20 L left is 8 laps; 10 target laps need 25 L plus the 1 L margin.
  const fuel = await show(record({ fuel_level: 20, lap_best_time: 101, lap: 4, position: 3 }),
    'fuelSamples = [2.5, 2.5]; document.getElementById("targetLap").value = "1:40.000";');
  assert.equal(fuel.fuelPerLap, '2.50 L');
  assert.equal(fuel.fuelLaps, '8.0');
  assert.equal(fuel.fuelNeeded, '26.0 L');
  assert.equal(fuel.targetDelta, '+1.000s to target');
  assert.equal(fuel.bar, '80%');
  assert.equal(fuel.targetHint, 'Best: 1:41.000 · Target: 1:40.000');
  assert.deepEqual([fuel.liveLap, fuel.livePos], ['4', 'P3']);
  const beaten = await show(record({ lap_best_time: 99.5 }), 'document.getElementById("targetLap").value = "1:40";');
  assert.equal(beaten.targetDelta, '-0.500s to target');
  assert.equal(beaten.targetHint, 'Target beaten.');
  const none = await show(record({ lap_best_time: 99.5 }), 'document.getElementById("targetLap").value = "fast";');
  assert.equal(none.targetDelta, '— to target');
  assert.equal(none.targetHint, 'Set a target for this car and track.');

  // Remaining is the companion's: laps left in a lap race, the time when laps are unlimited, else nothing.
  const remaining = async (telemetry) => {
    await page.evaluate((p) => window.__velorinFake.emit('velorin://telemetry', p), record(telemetry));
    await page.waitForTimeout(300);
    await page.evaluate((p) => window.__velorinFake.emit('velorin://telemetry', p), record({ ...telemetry, session_time: 2000 }));
    return page.textContent('#liveRemain');
  };
  assert.equal(await remaining({ session_laps_remain: 12, session_time_remain: 900 }), '12 laps');
  assert.equal(await remaining({ session_laps_remain: 32767, session_time_remain: 1805 }), '30:05');
  assert.equal(await remaining({ session_laps_remain: 32767, session_time_remain: 604800 }), '—');
});

test('the safety margin keeps its litres through changes of units, and the calculator counts them', async () => {
  const { page } = await openMain(harness);
  const units = (system) => page.evaluate((value) => {
    const select = document.querySelector('[data-unit-selector]');
    select.value = value;
    select.dispatchEvent(new Event('change', { bubbles: true }));
  }, system);
  // The margin shown, and the fuel ten laps of 2.5 L need with it.
  const margin = () => page.evaluate(() => {
    fuelSamples = [2.5];
    document.getElementById('targetLaps').value = '10';
    updateFuelTool();
    return [document.getElementById('fuelMargin').value, document.getElementById('fuelNeeded').textContent];
  });
  assert.deepEqual(await margin(), ['1.0', '26.0 L']);
  const trips = [
    ['imperial', ['0.2642', '6.9 US gal']], ['metric', ['1', '26.0 L']], ['imperial', ['0.2642', '6.9 US gal']],
    ['metric', ['1', '26.0 L']],
  ];
  for (const [system, expected] of trips) {
    await units(system);
    assert.deepEqual(await margin(), expected, system);
  }
  // A margin typed in gallons is kept as its litres.
  await units('imperial');
  await type(page, 'fuelMargin', '0.5');
  await units('metric');
  assert.deepEqual(await margin(), ['1.8927', '26.9 L']);
  await units('imperial');
  assert.deepEqual(await margin(), ['0.5', '7.1 US gal']);
  await type(page, 'fuelMargin', '');
  await units('metric');
  assert.deepEqual(await margin(), ['', '25.0 L']);
});

test('each car + track keeps its own notebook and target; a new combination clears the checklist', async () => {
  const session = await openMain(harness);
  const { page } = session;
  const gt3 = record({ lap_best_time: 101 });
  const mx5 = record({ lap_best_time: 101 }, { driver: { car_path: 'mx5 mx52016', car_screen_name: 'Global Mazda MX-5 Cup' } });
  await session.respond('get_local_iracing_session', gt3);
  await page.evaluate((p) => { window.__velorinFake.emit('velorin://telemetry', p); updateLive(p); }, gt3);
  await page.waitForFunction(() => !document.getElementById('comboNotes').disabled);
  await type(page, 'comboNotes', 'Bias 54 <b>%</b>');
  await type(page, 'targetLap', '1:40.5');
  await page.evaluate(() => { document.querySelector('#checklist [data-check="fuel"]').checked = true; });

  await session.respond('get_local_iracing_session', mx5);
  await page.evaluate((p) => { window.__velorinFake.emit('velorin://telemetry', p); updateLive(p); }, mx5);
  assert.deepEqual(await page.evaluate(() => [document.getElementById('notesCombo').textContent,
    document.getElementById('comboNotes').value, document.getElementById('targetLap').value,
    document.querySelector('#checklist [data-check="fuel"]').checked]),
  ['Global Mazda MX-5 Cup · Watkins Glen International', '', '', false]);

  await session.respond('get_local_iracing_session', gt3);
  assert.deepEqual(await page.evaluate((p) => {
    updateLive(p);
    return [document.getElementById('comboNotes').value, document.getElementById('targetLap').value,
      localStorage.getItem('velorin.notes.porsche 911 gt3 r 992__watkins glen international')];
  }, gt3), ['Bias 54 <b>%</b>', '1:40.5', 'Bias 54 <b>%</b>']);
});

test('bookmarks mark the live recording; during a replay the tools are locked and no fuel is learned', async () => {
  const session = await openMain(harness);
  const { page } = session;
  await page.evaluate(() => go('live'));
  const live = record({ session_time: 700, lap_completed: 2, lap: 3, lap_dist_pct: 0.3 });
  // The core answers its snapshot commands with the packet it emits: the runtime reads the snapshot when no
  // event came for a while (a slow machine), and a disconnected answer there would end the session.
  await session.respond('get_local_iracing_session', live);
  await session.respond('get_local_iracing_session_relative', live);
  await page.evaluate((p) => window.__velorinFake.emit('velorin://telemetry', p), live);
  await page.waitForFunction(() => !document.getElementById('bookmarkBtn').disabled);
  assert.equal(await page.textContent('#bookmarkList'), 'Mark a moment during a live session. Bookmarks are saved with that session.');
  await type(page, 'bookmarkLabel', '<i>Turn 1</i> lock-up');
  await type(page, 'bookmarkNote', 'brake earlier');
  await page.click('#bookmarkBtn');
  const marked = await page.evaluate(() => ({
    list: document.querySelector('#bookmarkList .bookmarkRow').textContent,
    fields: [document.getElementById('bookmarkLabel').value, document.getElementById('bookmarkNote').value],
    stored: Companion.recorder.active.bookmarks.map((mark) => mark.label),
    markup: document.querySelector('#bookmarkList i'),
  }));
  assert.equal(marked.list, 'Lap 311:40<i>Turn 1</i> lock-upbrake earlier');
  assert.deepEqual(marked.fields, ['', '']);
  assert.deepEqual(marked.stored, ['<i>Turn 1</i> lock-up']);
  assert.equal(marked.markup, null);

  const replay = record({ session_time: 701, lap_completed: 2, fuel_level: 10, is_replay_playing: true }, { replay_detected: true });
  await session.respond('get_local_iracing_session', replay);
  await session.respond('get_local_iracing_session_relative', replay);
  const samples = await page.evaluate((p) => {
    fuelSamples = [];
    window.__velorinFake.emit('velorin://telemetry', p);
    updateLive(p);
    const next = structuredClone(p);
    next.telemetry.lap_completed = 3;
    next.telemetry.fuel_level = 7;
    updateLive(next);
    return fuelSamples.length;
  }, replay);
  // Past the companion's re-render interval, the next replay packet redraws the view.
  await page.waitForTimeout(300);
  const locked = await page.evaluate((p) => {
    window.__velorinFake.emit('velorin://telemetry', p);
    return {
      disabled: ['comboNotes', 'targetLap', 'bookmarkBtn'].map((id) => document.getElementById(id).disabled),
      chip: document.getElementById('liveConnection').textContent,
      pill: document.getElementById('sdkPill').textContent,
      recording: document.getElementById('recordingStatus').textContent,
      samples: fuelSamples.length,
    };
  }, replay);
  assert.equal(samples, 0);
  assert.deepEqual(locked.disabled, [true, true, true]);
  assert.equal(locked.chip, 'REPLAY');
  assert.equal(locked.pill, 'iRacing replay');
  assert.equal(locked.recording, 'Replay · recording paused');
  assert.equal(locked.samples, 0);
});

test('with Le Mans Ultimate connected the banner, track position, session info and Remaining follow the game; the iRacing tools stay reset', async () => {
  const session = await openMain(harness, {
    storage: { 'velorin.appGame.v1': 'lmu', 'velorin.overlayGame.v1': JSON.stringify({ game: 'lmu', port: 20777 }) },
    responses: { get_track_layout: { __reject: 'no artwork here' } },
  });
  const { page } = session;
  await page.waitForFunction(() => VelorinGames.current() === 'lmu');
  const shown = () => page.evaluate(() => ({
    ...Object.fromEntries(['liveComboTitle', 'liveComboMeta', 'liveConnection', 'diagTelemetry', 'liveRemain', 'livePos',
      'liveFuel', 'liveBest', 'liveSpeed', 'fuelPerLap', 'notesCombo', 'targetDelta', 'workspaceStatus']
      .map((id) => [id, document.getElementById(id).textContent])),
    heading: document.querySelector('#liveTrackPosition h4').textContent,
    progress: document.querySelector('#liveTrackPosition .trackProgressValue').textContent,
    info: [...document.querySelectorAll('#liveSessionInfo dt')].map((dt) => dt.textContent + ' ' + dt.nextElementSibling.textContent),
  }));
  const idle = await shown();
  assert.deepEqual([idle.liveComboTitle, idle.diagTelemetry, idle.heading, idle.liveConnection],
    ['Waiting for LMU', 'Waiting for LMU', 'Waiting for LMU', 'OFFLINE']);

  const packet = record({ session_time: 600, lap_completed: 4, lap_dist_pct: 0.25, session_laps_remain: 7, fuel_level: 40,
    position: 2, lap_best_time: 210.5, speed_mps: 70 }, {
    source: 'lmu', track_display_name: 'Circuit de la Sarthe', track_config_name: 'Le Mans', session_type: 'Practice',
    track_length: '13.626 km', driver: { car_screen_name: 'Oreca 07', user_name: 'Alex Reiner' },
  });
  await session.respond('get_local_iracing_session', packet);
  await session.respond('get_local_iracing_session_relative', packet);
  await session.emit('velorin://telemetry', packet);
  await page.waitForFunction(() => document.getElementById('liveConnection').textContent === 'CONNECTED');
  const live = await shown();
  assert.equal(live.liveComboTitle, 'Oreca 07');
  assert.equal(live.liveComboMeta, 'Circuit de la Sarthe · Le Mans · Practice');
  assert.equal(live.diagTelemetry, 'Connected · local SDK');
  assert.equal(live.heading, 'Circuit de la Sarthe');
  assert.equal(live.progress, '25.0%');
  assert.deepEqual(live.info.slice(0, 2), ['Session Practice', 'Track length 13.626 km']);
  assert.equal(live.info[4], 'Elapsed 10:00');
  assert.equal(live.liveRemain, '7 laps');
  // The per-packet tools are iRacing's: they keep what the reset left.
  assert.deepEqual([live.livePos, live.liveFuel, live.liveBest, live.liveSpeed, live.fuelPerLap, live.notesCombo, live.targetDelta],
    ['—', '—', '—', '—', 'Waiting', 'No active car + track', '— to target']);
  assert.notEqual(live.workspaceStatus, 'iRacing connected');
  // ... and the view says so rather than showing a connected session with blank tiles.
  assert.deepEqual(await page.evaluate(() => [liveGameNote.hidden, liveGameNote.textContent]), [false,
    'With Le Mans Ultimate this view shows the session, track position, session info and time remaining. ' +
    'The other tiles, the fuel calculator and the practice target serve iRacing only.']);
  assert.equal(await page.evaluate(() => Companion.recorder.active && Companion.recorder.active.simulator), 'lmu');
  // The artwork of the game's layout key, not an iRacing track id; while none is on show the note does not
  // speak of it.
  assert.equal(await page.evaluate(() => document.querySelector('#liveTrackPosition [data-map-id]').dataset.mapId), packet.track_name);
  assert.equal(await page.textContent('#liveTrackPosition .trackNote'),
    'Measured lap progress is shown below. Position on the track and official sector timing are not mapped.');
  await page.evaluate(() => go('telemetry'));
  assert.match(await page.textContent('#telemetryContent'), /Connected · Le Mans Ultimate/);
});

test('with a widgets-only overlay game the companion views say so instead of waiting for iRacing', async () => {
  const session = await openMain(harness, {
    storage: { 'velorin.overlayGame.v1': JSON.stringify({ game: 'ac', port: 20777 }) },
    responses: { set_overlay_game: { game: 'ac', port: 20777, message: '' } },
  });
  const { page } = session;
  await page.waitForFunction(() => VelorinGames.current() === 'ac' && !VelorinGames.busy);
  await page.evaluate(() => go('telemetry'));
  const shown = await page.evaluate(() => ({
    live: [liveComboTitle.textContent, liveComboMeta.textContent, liveConnection.textContent],
    overview: [dashCombo.textContent, dashSessionMeta.textContent, dashConnection.textContent],
    track: [document.querySelector('#liveTrackPosition h4').textContent,
      document.querySelector('#liveTrackPosition .trackNote').textContent],
    telemetry: document.querySelector('#telemetryContent .telemetryBanner .small').textContent,
  }));
  const text = 'Assetto Corsa feeds the widgets only. Sessions, live values and recording follow iRacing and Le Mans ' +
    'Ultimate: choose one of them as the overlay game to use them.';
  assert.deepEqual(shown, {
    live: ['Assetto Corsa · widgets only', text, 'WIDGETS ONLY'],
    overview: ['Assetto Corsa · widgets only', text, 'WIDGETS ONLY'],
    track: ['Assetto Corsa · widgets only', 'Track layouts follow iRacing and Le Mans Ultimate sessions.'],
    telemetry: text,
  });
  assert.deepEqual(session.errors, []);
});

test('the track card speaks of the official artwork only once it is on show', async () => {
  const svg = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><path d="M1 1L9 9"/></svg>';
  const session = await openMain(harness, {
    responses: { get_track_layout: { trackId: 434, layers: [{ name: 'active', svg }] } },
  });
  const { page } = session;
  const packet = record({ session_time: 600, lap_completed: 4, lap_dist_pct: 0.25 }, { track_id: 434 });
  await session.respond('get_local_iracing_session', packet);
  await session.emit('velorin://telemetry', packet);
  await page.waitForFunction(() => document.querySelector('#liveTrackPosition .trackMapLayers img'));
  assert.equal(await page.textContent('#liveTrackPosition .trackNote'),
    'Official configuration artwork; measured lap progress is shown below it. Position on the outline and official ' +
    'sector timing are not mapped.');
  assert.deepEqual(session.errors, []);
});
