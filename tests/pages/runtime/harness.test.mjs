// The page harness itself: the fake bridge records invokes, answers, rejects and delivers events, answers
// the snapshot reads from the packets sent, and reports every command that nothing answered.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, unansweredError } from '../support/harness.mjs';

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

const read = (session, name) => session.page.evaluate((n) => window.VelorinDesktop.core.invoke(n, {}), name);

test('fake bridge records invokes and delivers events to listeners', async () => {
  const session = await harness.open('__test/blank.html', {
    responses: { get_log_path: '/tmp/velorin.log', open_log_folder: { __reject: 'no folder' } },
  });
  const answer = await session.page.evaluate(async () => {
    const got = [];
    await window.VelorinDesktop.event.listen('velorin://telemetry', (event) => got.push(event.payload));
    window.__got = got;
    const path = await window.VelorinDesktop.core.invoke('get_log_path', {});
    let refused = null;
    try { await window.VelorinDesktop.core.invoke('open_log_folder', {}); } catch (error) { refused = error; }
    return { path, refused };
  });
  assert.deepEqual(answer, { path: '/tmp/velorin.log', refused: 'no folder' });
  assert.equal(await session.emit('velorin://telemetry', { connected: false }), 1);
  assert.deepEqual(await session.page.evaluate(() => window.__got), [{ connected: false }]);
  assert.deepEqual((await session.invokes()).map((call) => call.name), ['get_log_path', 'open_log_folder']);
});

test('the snapshot reads answer the newest packet sent, else the core\'s idle answers, unless the test set one', async () => {
  const session = await harness.open('__test/blank.html');
  const idle = await read(session, 'get_local_iracing_session_relative');
  assert.deepEqual([idle.connected, idle.source, idle.telemetry], [false, 'iracing-process', null]);
  assert.deepEqual(await read(session, 'get_local_iracing_session'), idle);
  const emptyFast = await read(session, 'get_fast_telemetry_snapshot');
  assert.deepEqual([emptyFast.connected, emptyFast.source, Object.values(emptyFast.telemetry).every((v) => v === null)],
    [false, 'velorin-fast-snapshot', true]);
  assert.equal(Object.keys(emptyFast.telemetry).length, 36);

  const packet = { connected: true, source: 'irsdk-shared-memory', telemetry: { rpm: 1, field_data_included: true, cars: [{ car_idx: 1 }], relative: [{ car_idx: 1 }] } };
  await session.emit('velorin://telemetry', packet);
  await session.emit('velorin://telemetry-fast', { connected: true, telemetry: { tick_count: 9 } });
  await session.emit('velorin://telemetry', 'not a packet');
  assert.deepEqual(await read(session, 'get_local_iracing_session_relative'), packet);
  assert.deepEqual((await read(session, 'get_local_iracing_session')).telemetry,
    { rpm: 1, field_data_included: false, cars: [], relative: [] }, 'the session read carries no field lists');
  assert.deepEqual(await read(session, 'get_fast_telemetry_snapshot'), { connected: true, telemetry: { tick_count: 9 } });
  await session.emit('velorin://telemetry', { connected: false, source: 'irsdk-shared-memory' });
  assert.equal((await read(session, 'get_fast_telemetry_snapshot')).source, 'velorin-fast-snapshot', 'a disconnect empties the fast cache');
  await session.respond('get_local_iracing_session', { connected: false, source: 'set' });
  assert.equal((await read(session, 'get_local_iracing_session')).source, 'set');
});

test('while another overlay game is selected the snapshot reads answer its waiting feed', async () => {
  const session = await harness.open('__test/blank.html', {
    storage: { 'velorin.overlayGame.v1': JSON.stringify({ game: 'f1', port: 20777 }) },
    responses: { set_overlay_game: null },
  });
  await session.emit('velorin://telemetry-fast', { connected: true, telemetry: { tick_count: 9 } });
  assert.deepEqual([(await read(session, 'get_local_iracing_session_relative')).source, (await read(session, 'get_fast_telemetry_snapshot')).source],
    ['overlay-game-waiting', 'external-full-only']);
  await session.page.evaluate(() => window.VelorinDesktop.core.invoke('set_overlay_game', { game: 'iracing', port: 20777 }));
  assert.deepEqual([(await read(session, 'get_local_iracing_session_relative')).source, (await read(session, 'get_fast_telemetry_snapshot')).telemetry],
    ['iracing-process', { tick_count: 9 }]);
});

test('a command nothing answers is refused and reported once, naming the page', async () => {
  const session = await harness.open('__test/blank.html');
  const refused = await session.page.evaluate(async () => {
    const texts = [];
    for (const name of ['nope', 'nope', 'other']) {
      try { await window.VelorinDesktop.core.invoke(name, {}); } catch (error) { texts.push(error); }
    }
    return texts;
  });
  assert.deepEqual(refused, ['Command nope not found', 'Command nope not found', 'Command other not found']);
  await session.readPageList();
  const error = unansweredError([session]);
  assert.match(error.message, /answer them, or refuse them with \{ __reject \}:\n {2}__test\/blank\.html: nope\n {2}__test\/blank\.html: other$/);
  assert.equal(unansweredError([session]), null, 'a report is made once; this test passes');
});

test('a page can be opened without the bridge', async () => {
  const session = await harness.open('__test/blank.html', { noBridge: true });
  assert.equal(await session.page.evaluate(() => typeof window.VelorinDesktop), 'undefined');
});

test('outside addresses fail unless a test routes them; a reload takes the scripts from the cache', async () => {
  const session = await harness.open('__test/runtime-widget.html');
  const { page } = session;
  const fetched = (url) => page.evaluate((address) => fetch(address).then((r) => r.status, (e) => e.name), url);
  assert.deepEqual(await Promise.all(['https://calendar.standin.test/x.json', 'http://192.0.2.1/x'].map(fetched)), ['TypeError', 'TypeError']);
  await page.route('https://calendar.standin.test/x.json', (route) => route.fulfill({ status: 200, body: '{}' }));
  assert.equal(await fetched('https://calendar.standin.test/x.json'), 200);
  await page.unrouteAll();
  const sizes = () => page.evaluate(() => performance.getEntriesByType('resource')
    .filter((entry) => entry.name.endsWith('/assets/velorin-runtime.js')).map((entry) => entry.transferSize));
  await page.reload();
  assert.deepEqual(await sizes(), [0], 'the reload takes it from the cache');
});
