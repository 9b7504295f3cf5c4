// The page telemetry runtime: merging fast values over full packets, field lists across light copies,
// external games, subscriber options and the command fallbacks, under a paused page clock.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';

const START = 1_000_000;
// Real time keeps running between installing the page clock and pausing it; on a loaded machine that
// gap can pass a second, and pausing in the past fails.
const CLOCK_SLACK = 10_000;
let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

// The core refuses both snapshot reads unless a test answers them: these tests drive the runtime by
// events, and each fallback answer would be one more delivery.
const refusedReads = {
  get_local_iracing_session_relative: { __reject: 'Velorin relative SDK cache lock failed' },
  get_fast_telemetry_snapshot: { __reject: 'Velorin fast SDK cache lock failed' },
};

// Opens a fixture with the page clock paused, and a recorder: window.__calls[name] collects the packets
// a subscription made with window.__subscribe(name, options) receives.
async function openPage(page = '__test/runtime-widget.html', options = {}) {
  const responses = { write_client_log: null, start_widget_drag: null, ...refusedReads, ...options.responses };
  const session = await harness.open(page, { ...options, responses });
  await session.page.clock.install({ time: START });
  await session.page.clock.pauseAt(START + CLOCK_SLACK);
  await session.page.evaluate(() => {
    window.__calls = {};
    window.__subscribe = (name, options) => {
      window.__calls[name] = [];
      return window.VelorinRuntime.onTelemetry((packet) => window.__calls[name].push(packet), options);
    };
  });
  session.calls = (name) => session.page.evaluate((n) => window.__calls[n], name);
  session.run = (ms) => session.page.clock.runFor(ms);
  session.logs = async () => (await session.invokesOf('write_client_log')).map((call) => call.args);
  return session;
}

const full = (telemetry = {}, extra = {}) => ({
  connected: true, source: 'irsdk-live', session_id: 1, subsession_id: 2, session_num: 0, track_id: 9,
  driver: { car_idx: 3, user_id: 44 }, message: '', telemetry, ...extra,
});
const fast = (telemetry = {}, extra = {}) => ({ connected: true, source: 'irsdk-frame-event', telemetry, ...extra });

test('fast values overlay the full packet only while fresh, and never reconnect a full delivery', async () => {
  const s = await openPage();
  await s.page.evaluate(() => window.__subscribe('all', { activeOnly: false, fast: true }));
  await s.emit('velorin://telemetry', full({ rpm: 1000, gear: 2, speed_mps: 10, tick_count: 1 }));
  await s.emit('velorin://telemetry-fast', fast({ rpm: 5000, gear: null, tick_count: 100 }));
  await s.run(250);
  await s.emit('velorin://telemetry', full({ rpm: 1100, gear: 2, speed_mps: 10, tick_count: 2 }));
  await s.run(100);
  await s.emit('velorin://telemetry', full({ rpm: 1200, gear: 3, speed_mps: 11, tick_count: 3 }));
  await s.emit('velorin://telemetry-fast', fast({ rpm: 6000, tick_count: 101 }));
  await s.emit('velorin://telemetry', full({ rpm: 1300 }, { connected: false }));

  const seen = (await s.calls('all')).map((p) => ({
    fast: p.__velorinFast, connected: p.connected, source: p.source, rpm: p.telemetry.rpm,
    gear: p.telemetry.gear, speed: p.telemetry.speed_mps,
  }));
  assert.deepEqual(seen, [
    { fast: false, connected: true, source: 'irsdk-live', rpm: 1000, gear: 2, speed: 10 },
    { fast: true, connected: true, source: 'irsdk-frame-event', rpm: 5000, gear: null, speed: 10 },
    // 250 ms after the fast packet: its values (a null included) still lie over the full ones.
    { fast: false, connected: true, source: 'irsdk-live', rpm: 5000, gear: null, speed: 10 },
    // 350 ms after: the full packet alone.
    { fast: false, connected: true, source: 'irsdk-live', rpm: 1200, gear: 3, speed: 11 },
    { fast: true, connected: true, source: 'irsdk-frame-event', rpm: 6000, gear: 3, speed: 11 },
    // A confirmed disconnect wins over the fresh fast packet that still says connected.
    { fast: false, connected: false, source: 'irsdk-live', rpm: 1300, gear: undefined, speed: undefined },
  ]);
  const status = await s.page.evaluate(() => window.VelorinRuntime.eventStatus());
  assert.equal(status.lastFastEventAt, 0, 'a disconnect forgets when fast events last arrived');
  assert.equal(status.fullListenReady && status.fastListenReady, true);
});

test('an empty fast answer taken before the connection never blanks the first connected full packets', async () => {
  const s = await openPage('__test/runtime-widget.html', {
    responses: { get_fast_telemetry_snapshot: fast({ rpm: null, gear: null }, { connected: false, source: 'velorin-fast-snapshot' }) },
  });
  await s.page.evaluate(() => window.__subscribe('all', { activeOnly: false, fast: true }));
  await s.run(20);
  await s.emit('velorin://telemetry', full({ rpm: 1000, gear: 2 }));
  const seen = (await s.calls('all')).map((p) => [p.__velorinFast, p.connected, p.telemetry.rpm, p.telemetry.gear]);
  assert.deepEqual(seen.at(0), [true, false, null, null], 'the empty answer is delivered while nothing is connected');
  assert.deepEqual(seen.at(-1), [false, true, 1000, 2]);
});

test('late fast packets are dropped, large backward jumps and missing tick counts are taken', async () => {
  const s = await openPage();
  await s.page.evaluate(() => window.__subscribe('fast', { activeOnly: false, fast: true }));
  const cases = [
    { telemetry: { tick_count: 50000 }, taken: true },
    { telemetry: { tick_count: 100 }, taken: true }, // 49,900 back: a reconnect
    { telemetry: { tick_count: 100 }, taken: false }, // repeat
    { telemetry: { tick_count: 520 }, taken: true },
    { telemetry: { tick_count: 500 }, taken: false }, // late
    { telemetry: { rpm: 1 }, taken: true }, // no tick_count key
    { telemetry: { tick_count: 7 }, taken: true }, // held packet had none
    { telemetry: { tick_count: null }, taken: true },
    { telemetry: undefined, taken: true },
  ];
  for (const [index, { telemetry, taken }] of cases.entries()) {
    const before = (await s.calls('fast')).length;
    const packet = fast(telemetry, { marker: index });
    if (telemetry === undefined) delete packet.telemetry;
    await s.emit('velorin://telemetry-fast', packet);
    const after = await s.calls('fast');
    assert.equal(after.length - before, taken ? 1 : 0, `case ${index}`);
  }
  await s.emit('velorin://telemetry-fast', 'not an object');
  assert.equal((await s.calls('fast')).length, 7);
});

test('field lists survive light copies of the same session for 1500 ms; empty lists clear them', async () => {
  const s = await openPage('__test/field/overlay-standings.html');
  await s.page.evaluate(() => window.__subscribe('field', { activeOnly: false }));
  const cars = [{ car_idx: 1 }, { car_idx: 2 }];
  const relative = [{ car_idx: 2 }];
  const light = (extra) => full({ field_data_included: false, cars: [], relative: [], rpm: 1 }, extra);
  await s.emit('velorin://telemetry', full({ field_data_included: true, cars, relative }));
  await s.run(1000);
  await s.emit('velorin://telemetry', light());
  await s.run(600);
  await s.emit('velorin://telemetry', light());
  await s.emit('velorin://telemetry', full({ field_data_included: true, cars, relative }));
  await s.emit('velorin://telemetry', light({ subsession_id: 99 }));
  await s.emit('velorin://telemetry', full({ field_data_included: true, cars, relative }));
  await s.emit('velorin://telemetry', full({ field_data_included: true, cars: [], relative: [] }));
  await s.emit('velorin://telemetry', light());

  const lists = (await s.calls('field')).map((p) => [p.telemetry.cars.length, p.telemetry.relative.length]);
  assert.deepEqual(lists, [[2, 1], [2, 1], [0, 0], [2, 1], [0, 0], [2, 1], [0, 0], [0, 0]]);
});

test('the full fallback polls after 1500 ms without packets, on field pages by the age of the field lists', async () => {
  for (const page of ['__test/runtime-widget.html', '__test/field/overlay-standings.html']) {
    const s = await openPage(page);
    await s.page.evaluate(() => { window.__velorinWidgetVisible = true; window.__subscribe('any', {}); });
    await s.run(0);
    assert.equal((await s.invokesOf('get_local_iracing_session_relative')).length, 1, `${page}: once at start`);
    await s.emit('velorin://telemetry', full({ field_data_included: true, cars: [{ car_idx: 1 }], relative: [] }));
    await s.clearInvokes();
    // Light copies every 200 ms for 3 s.
    for (let i = 0; i < 15; i += 1) {
      await s.run(200);
      await s.emit('velorin://telemetry', full({ field_data_included: false, cars: [], relative: [] }));
    }
    const polls = (await s.invokesOf('get_local_iracing_session_relative')).length;
    if (page.includes('standings')) assert.ok(polls >= 1, `${page}: field lists went stale, so it polls`);
    else assert.equal(polls, 0, `${page}: packets keep arriving, so it does not poll`);
  }
});

test('a full fallback answer is discarded when an event packet arrived meanwhile', async () => {
  const s = await openPage();
  await s.page.evaluate(() => {
    const core = window.VelorinDesktop.core;
    const original = core.invoke.bind(core);
    window.__answers = [];
    core.invoke = (name, args) => {
      if (name !== 'get_local_iracing_session_relative') return original(name, args);
      return new Promise((resolve) => window.__answers.push(resolve));
    };
    window.__velorinWidgetVisible = true;
    window.__subscribe('all', {});
  });
  await s.run(0);
  await s.emit('velorin://telemetry', full({ rpm: 1 }));
  await s.page.evaluate(() => window.__answers.shift()({ connected: true, source: 'stale', telemetry: { rpm: 0 } }));
  await s.run(3000);
  await s.page.evaluate(() => window.__answers.shift()({ connected: true, source: 'polled', telemetry: { rpm: 2 } }));
  assert.deepEqual((await s.calls('all')).map((p) => p.source), ['irsdk-live', 'polled']);
});

test('the fast fallback polls every 16 ms only while fast events are missing and a fast subscriber is active', async () => {
  const s = await openPage('__test/runtime-widget.html', {
    responses: { get_fast_telemetry_snapshot: fast({ tick_count: 1 }) },
  });
  const fastPolls = async () => (await s.invokesOf('get_fast_telemetry_snapshot')).length;
  await s.page.evaluate(() => { window.__velorinWidgetVisible = true; window.__subscribe('fast', { fast: true }); });
  await s.run(160);
  assert.ok((await fastPolls()) >= 9, 'polls while no fast event arrives');

  for (let tick = 10; tick < 20; tick += 1) {
    await s.emit('velorin://telemetry-fast', fast({ tick_count: tick }));
    if (tick === 10) await s.clearInvokes();
    await s.run(16);
  }
  assert.equal(await fastPolls(), 0, 'healthy events stop the poll');
  await s.run(200);
  assert.ok((await fastPolls()) >= 4, 'polls again 120 ms after the last event');

  await s.page.evaluate(() => { window.__velorinWidgetVisible = false; });
  await s.run(20);
  await s.clearInvokes();
  await s.run(2000);
  assert.deepEqual(await s.invokes(), [], 'a hidden widget with only active subscriptions polls nothing');
});

test('fallbacks report failures, and failed listeners leave the polls in charge', async () => {
  const s = await openPage('__test/runtime-widget.html', {
    failListen: ['velorin://telemetry', 'velorin://telemetry-fast'],
    responses: { get_local_iracing_session_relative: { __reject: 'no session' } },
  });
  await s.page.evaluate(() => { window.__velorinWidgetVisible = true; window.__subscribe('fast', { fast: true }); });
  await s.run(100);
  const messages = (await s.logs()).map((entry) => `${entry.level} ${entry.message}`);
  assert.deepEqual(messages, [
    'warn Full telemetry event listener unavailable; using snapshot fallback: listen refused',
    'warn FAST telemetry event listener unavailable; using 16ms newest-snapshot fallback: listen refused',
    'warn Telemetry fallback read failed: no session',
    // Failing every 16 ms, but written once per 5 s.
    'warn Fast telemetry snapshot fallback failed: Velorin fast SDK cache lock failed',
  ]);
  assert.deepEqual(await s.page.evaluate(() => window.VelorinRuntime.eventStatus()),
    { fullListenReady: false, fastListenReady: false, lastFastEventAt: 0, latestFullAt: 0 });
});

test('other games: nulls become absent keys, the notice covers the page while offline, fast packets are ignored', async () => {
  const s = await openPage();
  await s.page.evaluate(() => window.__subscribe('all', { activeOnly: false, fast: true }));
  const offlineState = () => s.page.evaluate(() => {
    const notice = document.getElementById('gameConnectionNotice');
    return {
      attribute: document.body.getAttribute('data-game-offline'),
      notice: notice ? notice.textContent : null,
      noticeShown: notice ? getComputedStyle(notice).display === 'grid' : false,
      panelVisible: getComputedStyle(document.getElementById('panel')).visibility === 'visible',
    };
  });

  await s.emit('velorin://telemetry', full({ rpm: 1 }));
  assert.deepEqual(await offlineState(), { attribute: 'false', notice: null, noticeShown: false, panelVisible: true });

  await s.emit('velorin://telemetry', {
    connected: false, source: 'f1-2025-udp', message: '<b>Start F1 25</b>', driver: null, telemetry: null,
  });
  assert.deepEqual(await offlineState(),
    { attribute: 'true', notice: '<b>Start F1 25</b>', noticeShown: true, panelVisible: false });
  await s.emit('velorin://telemetry', { connected: false, source: 'f1-2025-udp', message: '' });
  assert.equal((await offlineState()).notice, 'Waiting for telemetry');

  await s.emit('velorin://telemetry', full({
    speed_mps: null, rpm: 7000, tick_count: 5,
    cars: [{ car_idx: 1, best_lap_time: null }], relative: [{ car_idx: 1, gap: null }],
  }, { source: 'f1-2025-udp', driver: { user_name: null, car_idx: 0 }, message: 'F1 25 connected' }));
  assert.deepEqual(await offlineState(),
    { attribute: 'false', notice: 'F1 25 connected', noticeShown: false, panelVisible: true });
  const last = (await s.calls('all')).at(-1);
  assert.equal('speed_mps' in last.telemetry, false);
  assert.deepEqual(last.driver, { car_idx: 0 });
  assert.deepEqual(last.telemetry.cars, [{ car_idx: 1 }]);
  assert.deepEqual(last.telemetry.relative, [{ car_idx: 1, gap: null }]);

  const count = (await s.calls('all')).length;
  await s.emit('velorin://telemetry-fast', fast({ tick_count: 9 }));
  await s.emit('velorin://telemetry', full({ rpm: 2 }));
  await s.emit('velorin://telemetry-fast', fast({ tick_count: 10 }, { source: 'external-full-only' }));
  const tail = (await s.calls('all')).slice(count).map((p) => p.__velorinFast);
  assert.deepEqual(tail, [false], 'only the iRacing full packet was delivered');
});

test('external frame sync coalesces only packets of other games', async () => {
  const s = await openPage();
  await s.page.evaluate(() => window.__subscribe('ext', { activeOnly: false, externalFrameSync: true }));
  await s.run(20);
  for (const n of [1, 2]) await s.emit('velorin://telemetry', full({ n }));
  for (const n of [3, 4, 5]) await s.emit('velorin://telemetry', full({ n }, { source: 'assetto-corsa' }));
  const ns = async () => (await s.calls('ext')).map((p) => p.telemetry.n);
  assert.deepEqual(await ns(), [1, 2]);
  await s.run(20);
  assert.deepEqual(await ns(), [1, 2, 5]);
});

test('reports are cut to 8000 characters and throttled per level and text', async () => {
  const s = await openPage();
  await s.page.evaluate(() => {
    const long = 'x'.repeat(8000);
    window.VelorinRuntime.report('warn', long + 'a'.repeat(2000));
    window.VelorinRuntime.report('warn', long + 'b');
    window.VelorinRuntime.report('error', long);
    window.VelorinRuntime.report('info');
  });
  const logs = await s.logs();
  assert.deepEqual(logs.map((entry) => [entry.level, entry.message.length]), [['warn', 8000], ['error', 8000], ['info', 0]]);
});

test('Le Mans Ultimate keeps the fast poll running and its full-only answers are ignored', async () => {
  const s = await openPage('__test/runtime-widget.html', {
    responses: { get_fast_telemetry_snapshot: fast({}, { connected: false, source: 'external-full-only' }) },
  });
  await s.page.evaluate(() => { window.__velorinWidgetVisible = true; window.__subscribe('fast', { fast: true }); });
  await s.emit('velorin://telemetry', full({ rpm: 1 }, { source: 'lmu' }));
  await s.clearInvokes();
  await s.run(320);
  assert.ok((await s.invokesOf('get_fast_telemetry_snapshot')).length >= 18);
  assert.deepEqual((await s.calls('fast')).map((p) => p.__velorinFast), [false]);

  await s.emit('velorin://telemetry', full({ rpm: 1 }, { source: 'assetto-corsa' }));
  await s.clearInvokes();
  await s.run(320);
  assert.equal((await s.invokesOf('get_fast_telemetry_snapshot')).length, 0, 'an external game stops the fast poll');
});

test('subscriptions: interval limit, frame coalescing, visibility, late subscribers and failing handlers', async () => {
  const s = await openPage();
  await s.page.evaluate(() => {
    window.__subscribe('limited', { activeOnly: false, minInterval: '100' });
    window.__subscribe('framed', { activeOnly: false, frameSync: true });
    window.__subscribe('shownOnly', {});
    window.VelorinRuntime.onTelemetry(() => { throw new Error('draw failed'); }, { activeOnly: false });
    window.__subscribe('afterFailure', { activeOnly: false });
  });
  for (let n = 0; n < 6; n += 1) {
    await s.emit('velorin://telemetry', full({ n }));
    await s.run(50);
  }
  await s.emit('velorin://telemetry', full({ n: 6 }, { connected: false }));
  const ns = async (name) => (await s.calls(name)).map((p) => p.telemetry.n);
  assert.deepEqual(await ns('limited'), [0, 2, 4, 6], 'every second packet; a disconnect passes at once');
  assert.deepEqual(await ns('shownOnly'), [], 'hidden widget');
  assert.deepEqual(await ns('afterFailure'), [0, 1, 2, 3, 4, 5, 6], 'a failing handler does not stop the others');
  await s.emit('velorin://telemetry', full({ n: 7 }));
  await s.emit('velorin://telemetry', full({ n: 8 }));
  assert.deepEqual((await ns('limited')).slice(4), [7], 'so does the reconnect, and the interval holds after it');

  // Three packets inside one display frame give one call with the third.
  await s.run(20);
  await s.page.evaluate(() => { window.__calls.framed = []; });
  for (const n of [17, 18, 19]) await s.emit('velorin://telemetry', full({ n }));
  assert.deepEqual(await ns('framed'), []);
  await s.run(20);
  assert.deepEqual(await ns('framed'), [19]);

  // A late subscriber gets the last packet at once, even while hidden.
  await s.page.evaluate(() => window.__subscribe('late', {}));
  assert.deepEqual(await ns('late'), [19]);

  const failures = (await s.logs()).filter((entry) => entry.message.startsWith('Telemetry handler failed: '));
  assert.equal(failures.length, 1, 'the same failure is written once per 5 s');
  assert.equal(failures[0].level, 'error');
  assert.match(failures[0].message, /Error: draw failed\n\s+at /);
  await s.run(5000);
  await s.emit('velorin://telemetry', full({ n: 10 }));
  assert.equal((await s.logs()).filter((entry) => entry.message.startsWith('Telemetry handler failed')).length, 2);
});

test('removing a subscription cancels its pending frame', async () => {
  const s = await openPage();
  await s.page.evaluate(() => { window.__stop = window.__subscribe('framed', { activeOnly: false, frameSync: true }); });
  await s.emit('velorin://telemetry', full({ n: 1 }));
  await s.page.evaluate(() => window.__stop());
  await s.run(50);
  assert.deepEqual(await s.calls('framed'), []);
});

test('in the main window only subscriptions with activeOnly false receive packets, and no notice appears', async () => {
  const s = await openPage('__test/runtime-main.html', {
    responses: { get_local_iracing_session_relative: { connected: false, source: 'iracing-process', message: 'x' } },
  });
  await s.page.evaluate(() => { window.__subscribe('active', {}); window.__subscribe('always', { activeOnly: false }); });
  await s.run(0);
  assert.equal((await s.invokesOf('get_local_iracing_session_relative')).length, 1, 'the fallback runs here');
  await s.emit('velorin://telemetry', { connected: false, source: 'overlay-game-waiting', message: 'Waiting for selected game' });
  assert.equal((await s.calls('active')).length, 0);
  assert.deepEqual((await s.calls('always')).map((p) => p.source), ['iracing-process', 'overlay-game-waiting']);
  assert.deepEqual(await s.page.evaluate(() => [
    document.getElementById('gameConnectionNotice'), document.body.getAttribute('data-game-offline'),
  ]), [null, null]);
  await s.page.evaluate(() => window.VelorinUnits.set('imperial'));
  assert.equal((await s.calls('always')).length, 2, 'the main window does not redraw on a units change');
});

test('without the bridge nothing is listened to and nothing fails', async () => {
  const s = await harness.open('__test/runtime-widget.html', { noBridge: true });
  const result = await s.page.evaluate(async () => {
    window.__velorinWidgetVisible = true;
    window.VelorinRuntime.onTelemetry(() => {}, { fast: true });
    window.VelorinRuntime.report('info', 'x');
    await new Promise((resolve) => setTimeout(resolve, 50));
    return [window.VelorinRuntime.invoke('anything', {}), window.VelorinRuntime.eventStatus().fullListenReady];
  });
  assert.deepEqual(result, [undefined, false]);
  assert.deepEqual(s.errors, []);
});
