// The companion layer of the main page: the time formats, the connection texts of the frame and the Overview
// for a live iRacing session, the recorder's saves into the archive through one write chain (with its error
// report), the archive start-up and flush.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';
import { openMain, pause } from '../support/main-page.mjs';
import { lapStream, record } from '../support/lap-stream.mjs';

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

// Emits telemetry records in one go, as the core would over time.
function feed(page, records) {
  return page.evaluate((list) => {
    for (const item of list) window.__velorinFake.emit('velorin://telemetry', item);
  }, records.map((entry) => entry.record || entry));
}

test('time formats and the typed lap-time reader', async () => {
  const { page } = await openMain(harness);
  const cases = await page.evaluate(() => ({
    time: [0, 59.99, 61, 3599, 3600, 3725.5, -1, NaN, Infinity, '12', null].map(fmtTime),
    lap: [67.25, 0.5, 59.9996, 600.0004, 0, -3, NaN, '67'].map(fmtLap),
    parse: ['1:47.5', ' 107.5 ', '1:40.000', '0:05', '90', '1:', ':30', '1:2:3', '1,5', 'abc', '', 107].map(parseLap),
  }));
  assert.deepEqual(cases.time, ['0:00', '0:59', '1:01', '59:59', '1:00:00', '1:02:05', '—', '—', '—', '—', '—']);
  assert.deepEqual(cases.lap, ['1:07.250', '0:00.500', '1:00.000', '10:00.000', '—', '—', '—', '—']);
  assert.deepEqual(cases.parse, [107.5, 107.5, 100, 5, 90, null, null, null, null, null, null, null]);
});

test('a live iRacing session shows connected in the top bar, the Overview and the live view, and resets on disconnect', async () => {
  const session = await openMain(harness);
  const { page } = session;
  const shown = () => page.evaluate(() => Object.fromEntries(['workspaceStatus', 'sdkPill', 'dashConnection', 'dashCombo',
    'dashSessionMeta', 'dashSessionLabel', 'liveComboTitle', 'liveComboMeta', 'liveConnection', 'diagTelemetry', 'liveBest',
    'liveFuel'].map((id) => [id, document.getElementById(id).textContent])));
  assert.equal((await shown()).workspaceStatus, 'Waiting for iRacing');

  // The main page's own poll asks the core between events: it sees the same session.
  const packet = record({ session_time: 1000, lap_completed: 3, lap_dist_pct: 0.4, fuel_level: 31.47, lap_best_time: 100.662 });
  await session.respond('get_local_iracing_session', packet);
  await feed(page, [packet]);
  await page.waitForFunction(() => document.getElementById('sdkPill').textContent === 'iRacing live');
  const live = await shown();
  assert.deepEqual(live, {
    workspaceStatus: 'iRacing connected', sdkPill: 'iRacing live', dashConnection: 'CONNECTED',
    dashCombo: 'Porsche 911 GT3 R (992) · Watkins Glen International', dashSessionMeta: 'Race · Boot',
    dashSessionLabel: 'CURRENT SESSION', liveComboTitle: 'Porsche 911 GT3 R (992)',
    liveComboMeta: 'Watkins Glen International · Boot · Race', liveConnection: 'CONNECTED',
    diagTelemetry: 'Connected · local SDK', liveBest: '1:40.662', liveFuel: '31.5 L',
  });
  assert.equal(await page.evaluate(() => document.getElementById('view-dashboard').dataset.sessionState), 'live');

  await session.respond('get_local_iracing_session', { connected: false, source: 'irsdk-shared-memory' });
  await feed(page, [{ connected: false, source: 'irsdk-shared-memory' }]);
  await page.waitForFunction(() => document.getElementById('workspaceStatus').textContent === 'Waiting for iRacing');
  const after = await shown();
  assert.equal(after.liveConnection, 'OFFLINE');
  assert.equal(after.liveBest, '—');
  // The session just recorded is now the Overview's last recorded session.
  assert.equal(after.dashConnection, 'SESSION ENDED');
  assert.equal(after.dashSessionLabel, 'LAST RECORDED SESSION');
  assert.deepEqual(session.errors, []);
});

test('an F1 payload during a live iRacing session closes the live view at once and is never recorded', async () => {
  const { page } = await openMain(harness);
  await feed(page, [record({ session_time: 1000, lap_completed: 3, lap_dist_pct: 0.4 })]);
  await page.waitForFunction(() => document.getElementById('liveConnection').textContent === 'CONNECTED');
  const before = await page.evaluate(() => Companion.recorder.active.id);
  await feed(page, [record({ session_time: 1001 }, { source: 'f1-2025-udp', track_display_name: 'Monza' })]);
  const state = await page.evaluate(() => ({
    chip: document.getElementById('liveConnection').textContent,
    track: Companion.recorder.active && Companion.recorder.active.track,
    id: Companion.recorder.active && Companion.recorder.active.id,
  }));
  assert.equal(state.chip, 'OFFLINE');
  assert.notEqual(state.track, 'Monza');
  assert.ok(state.id === null || state.id === before);
});

test('recorded laps reach the archive through the write chain; flush waits for it; a failing write is reported and the chain goes on', async () => {
  const session = await openMain(harness);
  const { page } = session;
  await feed(page, lapStream({ laps: 2, lapSeconds: 20 }));
  const flushed = await page.evaluate(async () => {
    await Companion.flush();
    const list = await VelorinSessionStore.list();
    const record = await VelorinSessionStore.get(Companion.recorder.active.id);
    return { count: list.length, status: list[0].status, laps: record.lapRecords.length, rows: record.lapRecords[0].samples.length };
  });
  assert.equal(flushed.count, 1);
  assert.equal(flushed.status, 'recording');
  assert.equal(flushed.laps, 2);
  assert.ok(flushed.rows > 150, `${flushed.rows} rows in the first lap`);

  // The store refuses one save: the notice and the log line say so, the next save still lands.
  await page.evaluate(() => {
    const real = VelorinSessionStore.save;
    window.__saves = 0;
    window.__realSave = real;
    Object.defineProperty(window, 'VelorinSessionStore', { value: Object.freeze({ ...VelorinSessionStore,
      save(record) {
        window.__saves += 1;
        return window.__saves === 1 ? Promise.reject(new Error('QuotaExceededError: disk full')) : real(record);
      } }), configurable: true, writable: true });
  });
  await session.clearInvokes();
  const result = await page.evaluate(async () => {
    Companion.recorder.active.bookmarks.push({ label: 'first' });
    await Companion.flush();
    Companion.recorder.active.bookmarks.push({ label: 'second' });
    await Companion.flush();
    const stored = await VelorinSessionStore.get(Companion.recorder.active.id);
    const notice = document.getElementById('storageNotice');
    return { hidden: notice.hidden, notice: notice.textContent, marks: stored.bookmarks.length };
  });
  assert.equal(result.hidden, false);
  assert.equal(result.notice, 'Session archive could not be saved. Free disk space and restart Velorin. ' +
    'Existing recordings have not been cleared. QuotaExceededError: disk full');
  assert.equal(result.marks, 2, 'the save after the failure wrote the whole record');
  const logged = (await session.invokesOf('write_client_log')).map((call) => call.args);
  assert.deepEqual(logged, [{ level: 'error', message: 'Session archive: QuotaExceededError: disk full' }]);
});

test('the archive start-up marks an earlier run\'s checkpoint interrupted and lists it; the Overview shows it as the last session', async () => {
  const session = await openMain(harness);
  const { page } = session;
  // An earlier run left a checkpoint; the page is then loaded again.
  await page.evaluate(() => VelorinSessionStore.save({
    id: 'session-old', sig: '[]', start: Date.now() - 3600e3, lastSeen: Date.now() - 3000e3, status: 'recording',
    simulator: 'iracing', car: 'Ray FF1600', track: 'Lime Rock Park', config: 'Classic', type: 'Practice', bestLap: 58.123,
    incidents: 2, lapRecords: [{ number: 1, time: 58.123, samples: [[0, 0], [0.5, 29]], complete: true }], bookmarks: [],
  }));
  await page.reload();
  await page.waitForFunction(() => document.getElementById('dashConnection').textContent === 'SESSION ENDED');
  const shown = await page.evaluate(async () => ({
    stored: await VelorinSessionStore.get('session-old'),
    combo: document.getElementById('dashCombo').textContent,
    best: document.getElementById('dashBest').textContent,
    laps: document.getElementById('dashLaps').textContent,
    duration: document.getElementById('dashDuration').textContent,
    state: document.getElementById('view-dashboard').dataset.sessionState,
    recent: document.getElementById('dashRecent').textContent,
    welcome: document.getElementById('dashWelcome').hidden,
  }));
  assert.equal(shown.stored.status, 'interrupted');
  assert.equal(shown.stored.end, shown.stored.lastSeen);
  assert.equal(shown.combo, 'Ray FF1600 · Lime Rock Park');
  assert.equal(shown.best, '0:58.123');
  assert.equal(shown.laps, '1');
  assert.equal(shown.duration, '10:00');
  assert.equal(shown.state, 'recorded');
  assert.equal(shown.recent, 'Your latest session is shown above. Earlier sessions will appear here.');
  assert.equal(shown.welcome, true);
});

test('an Overview with no sessions and no connection shows only the welcome block', async () => {
  const { page } = await openMain(harness);
  await page.waitForFunction(() => document.getElementById('dashRecent').textContent !== 'Loading session archive…');
  const shown = await page.evaluate(() => ({
    welcome: document.getElementById('dashWelcome').hidden,
    metrics: document.querySelector('.dashboardMetrics').hidden,
    grid: document.querySelector('.dashboardGrid').hidden,
    chip: document.getElementById('dashConnection').textContent,
    combo: document.getElementById('dashCombo').textContent,
  }));
  assert.deepEqual(shown, { welcome: false, metrics: true, grid: true, chip: 'OFFLINE', combo: 'Waiting for iRacing' });
  await pause(10);
});
