// The companion's views over recorded sessions in the page archive: Sessions (search, detail, the legacy
// note, overtaken loads, Clear history), Track History, the Lap Comparison (default pair, summary, sections,
// zoom, the time-difference curve, observations) and the Live Telemetry tiles.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';
import { openMain } from '../support/main-page.mjs';
import { record } from '../support/lap-stream.mjs';

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

const HOUR = 3600e3;
const NOW = Date.UTC(2026, 10, 3, 18, 0, 0);

// A complete lap of rows every 0.01: lap time 90 s plus `loss` spread over 50-55 %, a brake from `brake` on.
function lapRecord(number, { time = 90, loss = 0, brake = 0.3, incidents = 0, pit = false, complete = true, rows = true } = {}) {
  const samples = [];
  for (let k = 0; rows && k <= 100; k += 1) {
    const d = k / 100;
    const lost = Math.min(1, Math.max(0, (d - 0.5) / 0.05)) * loss;
    samples.push([d, (time - loss) * d + lost, d >= brake ? 0 : 1, d >= brake && d < brake + 0.05 ? 0.8 : 0, 0, 0,
      d > brake && d < brake + 0.05 ? 20 : 50, 3, 6000, null]);
  }
  return { number, time, incidents, validityKnown: false, invalid: false, complete, pit, samples,
    quality: complete ? (incidents ? 'Complete' : 'Complete') : 'Joined mid-lap' };
}

function sessionRecord(id, hoursAgo, fields = {}) {
  const start = NOW - hoursAgo * HOUR;
  return {
    id, sig: '[]', start, lastSeen: start + 600e3, end: start + 600e3, status: 'ended', simulator: 'iracing',
    car: 'Porsche 911 GT3 R (992)', track: 'Watkins Glen International', config: 'Boot', type: 'Practice', trackId: 434,
    trackLength: '5.43 km', bestLap: 90, incidents: 0, position: 4, lapRecords: [], bookmarks: [], ...fields,
  };
}

const glen = sessionRecord('s-glen', 2, {
  bestLap: 89.5, finishPosition: 3,
  lapRecords: [lapRecord(1, { complete: false, time: null }), lapRecord(2, { time: 90, brake: 0.3 }),
    lapRecord(3, { time: 89.5, brake: 0.3, loss: 0 }), lapRecord(4, { time: 90.5, loss: 1, brake: 0.31 })],
  bookmarks: [{ at: NOW, lap: 3, sessionTime: 125, replayFrame: 9, label: '<b>Turn 1</b>', note: 'late' }],
});
const older = sessionRecord('s-glen-old', 30, { bestLap: 90.2, lapRecords: [lapRecord(1, { time: 90.2 })] });
const oldest = sessionRecord('s-glen-first', 50, { bestLap: 90.5, lapRecords: [lapRecord(1, { time: 90.5 })] });
const montreal = sessionRecord('s-mtl', 5, { car: 'Ray FF1600', track: 'Circuit Gilles-Villeneuve', config: '', type: 'Race',
  trackId: null, bestLap: 101.25, lapRecords: [lapRecord(1, { time: 101.25 })] });
const lmu = sessionRecord('s-lmu', 1, { simulator: 'lmu', car: 'Oreca 07', track: 'Le Mans', trackId: 'lmu:' + 'a'.repeat(40) });
const legacy = { ...sessionRecord('legacy-17', 80, { status: 'imported summary', car: 'Skip Barber', track: 'Lime Rock' }),
  lapCount: 12, legacyLapCount: 12 };

// Opens the main page with these records in the archive (written, then the page loaded again).
async function withArchive(records, options = {}) {
  const session = await openMain(harness, { responses: { get_track_layout: { __reject: 'no artwork here' } }, ...options });
  await session.page.evaluate(async (list) => {
    for (const entry of list) await VelorinSessionStore.save(entry);
  }, records);
  await session.page.reload();
  await session.page.waitForFunction(() => document.getElementById('historyCount').textContent !== '0 sessions');
  return session;
}

// A pointer click at the element's centre, as a user makes it (a header over a row would take it).
const press = (page, selector) => page.click(selector);
const textOf = (page, selector) => page.evaluate((s) => [...document.querySelectorAll(s)].map((e) => e.textContent.trim()), selector);

test('Sessions: the visible game\'s sessions, searched without accents, a detail per row, the legacy note', async () => {
  const session = await withArchive([glen, older, oldest, montreal, lmu, legacy]);
  const { page } = session;
  await page.click('.nav .tab[data-view="history"]');
  assert.equal(await page.textContent('#historyCount'), '5 sessions', 'the LMU session is not listed');
  await page.fill('#historySearch', 'gilles villeneuve');
  assert.equal(await page.textContent('#historyCount'), '1 session');
  await page.fill('#historySearch', 'CIRCUIT GILLES-VILLENEUVE');
  assert.equal(await page.textContent('#historyCount'), '1 session');
  await page.fill('#historySearch', 'nowhere');
  assert.deepEqual(await textOf(page, '#historyList .empty'), ['No matching recorded sessions.']);
  assert.equal(await page.evaluate(() => document.getElementById('clearHistoryBtn').disabled), false);
  await page.fill('#historySearch', '');

  // Two quick opens: only the second one is shown.
  await page.evaluate(() => {
    document.querySelector('#historyList [data-session="s-mtl"]').click();
    document.querySelector('#historyList [data-session="s-glen"]').click();
  });
  await page.waitForFunction(() => document.querySelector('#sessionDetail h2'));
  const shown = await page.evaluate(() => ({
    title: document.querySelector('#sessionDetail h2').textContent,
    eyebrow: document.querySelector('#sessionDetail .eyebrow').textContent,
    tiles: [...document.querySelectorAll('#sessionDetail .sessionDetailMetrics .mini')].map((tile) => tile.textContent),
    laps: [...document.querySelectorAll('#sessionDetail .lapTable tbody tr')].map((row) => [...row.cells].slice(0, 4).map((c) => c.textContent)),
    bookmark: document.querySelector('#sessionDetail .bookmarkRow').textContent,
    markup: document.querySelector('#sessionDetail b b, #sessionDetail .bookmarkRow b b'),
  }));
  assert.equal(shown.title, 'Porsche 911 GT3 R (992) · Watkins Glen International');
  assert.equal(shown.eyebrow, 'SESSION DETAILS · ended');
  assert.deepEqual(shown.tiles, ['Best lap1:29.500', 'Improvement-0.500 s', 'Finish position (observed)P3', 'Optimal lapUnavailable']);
  assert.deepEqual(shown.laps[0], ['1', '—', '0x', 'Joined mid-lap · 101 samples']);
  assert.deepEqual(shown.laps[3], ['4', '1:30.500', '0x', 'Complete · 101 samples']);
  assert.match(shown.bookmark, /^Lap 32:05<b>Turn 1<\/b>late$/, 'a bookmark label is text, never markup');
  assert.equal(shown.markup, null);

  await press(page, '#historyList [data-session="legacy-17"]');
  await page.waitForFunction(() => /Skip Barber/.test(document.querySelector('#sessionDetail h2')?.textContent || ''));
  assert.deepEqual(await textOf(page, '#sessionDetail .empty'), [
    'This session has no individual lap recordings. Older versions stored summaries only.', 'No bookmarks in this session.']);
  const legacyRow = await page.evaluate(() => document.querySelector('#historyList [data-session="legacy-17"]').cells[2].textContent);
  assert.equal(legacyRow, '12');

  await page.evaluate(() => {
    const row = document.createElement('div');
    row.dataset.session = 's-missing';
    row.id = 'missingRow';
    document.getElementById('view-history').appendChild(row);
  });
  await page.$eval('#missingRow', (row) => row.click());
  await page.waitForFunction(() => document.querySelector('#sessionDetail .empty')?.textContent === 'Session is no longer available.');
  assert.deepEqual(session.errors, []);
});

test('Sessions with nothing recorded says so, and Clear history has nothing to clear', async () => {
  const session = await openMain(harness);
  const { page } = session;
  await page.click('.nav .tab[data-view="history"]');
  await page.waitForFunction(() => document.querySelector('#historyList .empty')?.textContent !== 'Loading session archive…');
  assert.deepEqual(await textOf(page, '#historyList .empty'), ['No sessions recorded yet.']);
  await page.fill('#historySearch', 'glen');
  assert.deepEqual(await textOf(page, '#historyList .empty'), ['No sessions recorded yet.']);
  assert.equal(await page.evaluate(() => document.getElementById('clearHistoryBtn').disabled), true);
  assert.deepEqual(session.errors, []);
});

test('Track History: one row per car, track and configuration with the gain since the first session', async () => {
  const { page } = await withArchive([glen, older, oldest, montreal]);
  await page.click('.nav .tab[data-view="tracks"]');
  const rows = await page.evaluate(() => [...document.querySelectorAll('#tracksContent tbody tr')]
    .map((row) => [...row.cells].slice(0, 5).map((cell) => cell.textContent)));
  assert.deepEqual(rows, [
    ['Watkins Glen InternationalBoot', 'Porsche 911 GT3 R (992)', '3', '1:29.500', '1.000 s'],
    ['Circuit Gilles-Villeneuve', 'Ray FF1600', '1', '1:41.250', '—'],
  ]);
  // Best laps 90.5, 89.9 and 90.2 s, oldest first: 0.600 s gained.
  const three = [sessionRecord('a', 30, { bestLap: 90.5 }), sessionRecord('b', 20, { bestLap: 89.9 }), sessionRecord('c', 10, { bestLap: 90.2 })];
  const second = await withArchive(three);
  await second.page.click('.nav .tab[data-view="tracks"]');
  assert.equal(await second.page.evaluate(() => document.querySelector('#tracksContent tbody tr').cells[4].textContent), '0.600 s');
  await press(second.page, '#tracksContent [data-session="c"]');
  await second.page.waitForFunction(() => document.getElementById('view-history').classList.contains('active'));
});

test('Lap Comparison: default pair, summary, sections, zoom and the 501-point difference curve', async () => {
  const session = await withArchive([glen, older, montreal]);
  const { page } = session;
  await page.click('.nav .tab[data-view="comparison"]');
  await page.waitForFunction(() => document.getElementById('compareLapA').value !== '');
  const state = () => page.evaluate(() => ({
    sessionsA: [...document.getElementById('compareSessionA').options].map((o) => o.value),
    sessionsB: [...document.getElementById('compareSessionB').options].map((o) => o.value),
    lapA: document.getElementById('compareLapA').value,
    lapB: document.getElementById('compareLapB').value,
    lapLabels: [...document.getElementById('compareLapA').options].map((o) => o.textContent),
    summary: [...document.querySelectorAll('#comparisonSummary .mini')].map((tile) => tile.textContent),
    sections: [...document.querySelectorAll('#comparisonSections .btn')].map((button) => button.textContent),
    notice: document.getElementById('comparisonNotice').textContent,
    observations: [...document.querySelectorAll('#comparisonObservations dd')].map((dd) => dd.textContent),
    deltaPoints: document.getElementById('comparisonDelta').dataset.points,
    range: [document.getElementById('compareFrom').value, document.getElementById('compareTo').value],
    speedTitle: document.querySelector('[data-linked-channel="4"] .sectionTitle').textContent,
    extraTitle: document.getElementById('comparisonTitle').textContent,
  }));
  const first = await state();
  assert.deepEqual(first.sessionsA, ['s-glen', 's-mtl', 's-glen-old']);
  assert.deepEqual(first.sessionsB, ['s-glen', 's-glen-old'], 'B offers the same car, track and configuration');
  assert.equal(first.lapA, '3', 'A: the latest complete lap');
  assert.equal(first.lapB, '2', 'B: the fastest clean lap other than A');
  assert.deepEqual(first.lapLabels, ['Select a recorded lap', 'Lap 1 · — · Joined mid-lap', 'Lap 2 · 1:30.000 · Complete',
    'Lap 3 · 1:29.500 · Complete', 'Lap 4 · 1:30.500 · Complete']);
  assert.equal(first.deltaPoints, '501');
  assert.equal(first.speedTitle, 'Speed · km/h');
  assert.equal(first.extraTitle, 'Additional channel · Throttle · %');

  // Lap 4 (loses a second at 50-55 %, brakes later) against lap 3.
  await page.selectOption('#compareLapB', '1');
  await page.selectOption('#compareLapA', '3');
  await page.selectOption('#compareLapB', '2');
  const pair = await state();
  assert.deepEqual(pair.summary, ['Lap A1:30.500', 'Lap B1:29.500', 'A minus B+1.000 s', 'Reference qualityClean complete']);
  assert.equal(pair.sections.length, 1);
  assert.match(pair.sections[0], /^Largest loss · 50–55% · \+1\.000 s$/);
  assert.match(pair.notice, /^A: Complete\. B: Complete\. Comparing complete traces\. B defaults/);
  assert.equal(pair.observations[0], '0.0–100.0% of lap');
  assert.equal(pair.observations[1], '72.0 km/h / 72.0 km/h');
  assert.equal(pair.observations[2], '54.3 m later in A', '1 % of 5.43 km');

  // Zoom: too narrow is refused; 40-60 % redraws over that range only.
  await page.fill('#compareFrom', '0');
  await page.fill('#compareTo', '0.5');
  await page.click('#compareZoom');
  assert.equal((await state()).notice, 'Choose a range from 0–100%, at least 1% wide.');
  await page.fill('#compareFrom', '40');
  await page.fill('#compareTo', '60');
  await page.click('#compareZoom');
  const zoomed = await state();
  assert.deepEqual(zoomed.range, ['40', '60']);
  assert.equal(zoomed.observations[0], '40.0–60.0% of lap');
  assert.equal(zoomed.deltaPoints, '501');
  await page.click('#comparisonSections .loss');
  assert.deepEqual((await state()).range, ['50', '55']);
  await page.click('#compareReset');
  assert.deepEqual((await state()).range, ['0', '100']);

  // One complete lap compared with itself.
  await page.selectOption('#compareSessionA', 's-mtl');
  await page.waitForFunction(() => document.getElementById('compareSessionB').value === 's-mtl');
  const single = await state();
  assert.equal(single.lapB, '');
  assert.match(single.notice, /Time comparison requires two different complete laps\./);
  assert.equal(single.summary[2], 'A minus B—');
  assert.equal(single.deltaPoints, '0');
  assert.deepEqual(session.errors, []);
});

test('Lap Comparison: a window resize repaints and keeps the sessions, laps, range and cursor', async () => {
  const session = await withArchive([glen, older]);
  const { page } = session;
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.click('.nav .tab[data-view="comparison"]');
  await page.waitForFunction(() => document.getElementById('compareLapA').value !== '');
  await page.selectOption('#compareSessionB', 's-glen-old');
  await page.waitForFunction(() => document.getElementById('compareLapB').options.length === 2);
  await page.selectOption('#compareLapA', '2');
  await page.selectOption('#compareLapB', '0');
  await page.fill('#compareFrom', '40');
  await page.fill('#compareTo', '60');
  await page.click('#compareZoom');
  const box = await page.locator('#comparisonDelta').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const chosen = () => page.evaluate(() => ({
    sessionB: document.getElementById('compareSessionB').value,
    lapA: document.getElementById('compareLapA').value,
    lapB: document.getElementById('compareLapB').value,
    range: [document.getElementById('compareFrom').value, document.getElementById('compareTo').value],
    readout: document.querySelector('[data-linked-channel="4"] .chartReadout').textContent,
    observed: document.querySelector('#comparisonObservations dd').textContent,
  }));
  const before = await chosen();
  const at = Number(/^(\d+\.\d)% · A /.exec(before.readout)?.[1]);
  assert.ok(at > 40 && at < 60, `the cursor is inside the zoomed range: ${before.readout}`);
  const width = await page.evaluate(() => document.getElementById('comparisonDelta').width);
  await page.setViewportSize({ width: 1200, height: 850 });
  await page.waitForFunction((old) => document.getElementById('comparisonDelta').width !== old, width);
  assert.deepEqual(await chosen(), { ...before, sessionB: 's-glen-old', lapA: '2', lapB: '0', range: ['40', '60'],
    observed: '40.0–60.0% of lap' });
  assert.deepEqual(session.errors, []);
});

// Every label drawn on a canvas, kept by the canvas's id (cleared by the test when it wants a fresh look).
function keepCanvasLabels() {
  const draw = CanvasRenderingContext2D.prototype.fillText;
  window.__labels = {};
  CanvasRenderingContext2D.prototype.fillText = function (label, ...rest) {
    (window.__labels[this.canvas.id] ||= []).push(String(label));
    return draw.call(this, label, ...rest);
  };
}

test('empty charts: one empty state and no axes, on the Overview and in the Lap Comparison', async () => {
  const session = await withArchive([montreal], { initScript: keepCanvasLabels });
  const { page } = session;
  // A live session without a timed lap: the trend's note is its one empty state.
  const packet = record({ session_time: 500, lap_completed: 0, lap_dist_pct: 0.2 });
  await session.respond('get_local_iracing_session', packet);
  await session.emit('velorin://telemetry', packet);
  await page.waitForFunction(() => document.getElementById('dashConnection').textContent === 'CONNECTED');
  await page.evaluate(() => { window.__labels = {}; go('dashboard'); });
  assert.deepEqual(await page.evaluate(() => ({
    chart: getComputedStyle(document.getElementById('lapTrend')).display,
    note: document.getElementById('trendEmpty').hidden ? null : document.getElementById('trendEmpty').textContent,
    labels: window.__labels.lapTrend || [],
  })), { chart: 'none', note: 'No timed laps recorded yet.', labels: [] });

  // One lap and no other to compare with: its traces draw; the difference chart has only its empty text.
  await page.evaluate(() => { window.__labels = {}; });
  await page.click('.nav .tab[data-view="comparison"]');
  await page.waitForFunction(() => document.getElementById('compareLapA').value !== '');
  assert.deepEqual(await page.evaluate(() => window.__labels.comparisonDelta), ['No measured samples available']);
  // No lap chosen: the notice alone, no chart at all.
  await page.evaluate(() => { window.__labels = {}; });
  await page.selectOption('#compareLapA', '');
  const empty = await page.evaluate(() => ({
    shown: [...document.querySelectorAll('#view-comparison .chartPanel, #comparisonSummary, #comparisonMapRow')]
      .filter((part) => part.getClientRects().length > 0).length,
    labels: Object.keys(window.__labels),
    notice: document.getElementById('comparisonNotice').textContent,
  }));
  assert.deepEqual(empty, { shown: 0, labels: [], notice: 'Record at least two complete laps for a useful comparison. ' +
    'You can also select a partial lap to inspect its inputs.' });
  assert.deepEqual(session.errors, []);
});

test('Analyze lap from a session detail opens the comparison on that lap with B chosen', async () => {
  const single = lapRecord(2);
  single.samples = single.samples.slice(0, 1);
  const bare = sessionRecord('s-bare', 3, { lapRecords: [lapRecord(1, { rows: false }), single] });
  const { page } = await withArchive([glen, bare]);
  await page.click('.nav .tab[data-view="history"]');
  await press(page, '#historyList [data-session="s-glen"]');
  await page.waitForSelector('#sessionDetail [data-compare-lap="0"]');
  await press(page, '#sessionDetail [data-compare-lap="1"]');
  await page.waitForFunction(() => document.getElementById('compareLapA').value === '1');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('view-comparison').classList.contains('active'),
    document.getElementById('compareSessionA').value, document.getElementById('compareLapB').value]), [true, 's-glen', '2']);

  // A lap recorded without a trace offers neither, and says why on each button.
  await page.click('.nav .tab[data-view="history"]');
  await press(page, '#historyList [data-session="s-bare"]');
  await page.waitForSelector('#sessionDetail [data-replay-lap="1"]');
  assert.deepEqual(await textOf(page, '#sessionDetail .lapTable tbody td:nth-child(4)'), ['Complete · 0 samples', 'Complete · 1 sample']);
  assert.deepEqual(await page.$$eval('#sessionDetail .lapTable button', (all) => all.map((b) => [b.textContent, b.disabled, b.title])), [
    ['Analyze lap', true, 'No trace was recorded for this lap.'], ['3D / Export', true, 'No trace was recorded for this lap.'],
    ['Analyze lap', false, ''], ['3D / Export', false, ''],
  ]);
});

test('a lap whose stored trace cannot be read shows its reason, and the notice names its session and lap', async () => {
  const short = lapRecord(2);
  short.samples = short.samples.slice(0, 40);
  const damaged = sessionRecord('s-damaged', 3, { lapRecords: [lapRecord(1), short] });
  const session = await withArchive([damaged]);
  const { page } = session;
  await page.evaluate(() => {
    const readBytes = Blob.prototype.arrayBuffer;
    // The 40 rows of lap 2 (10 values each): the database cannot hand them back.
    Blob.prototype.arrayBuffer = function arrayBuffer() {
      return this.size === 40 * 10 * 8 ? Promise.reject(new DOMException('The requested file could not be read.', 'NotReadableError'))
        : readBytes.call(this);
    };
  });
  await page.click('.nav .tab[data-view="history"]');
  await press(page, '#historyList [data-session="s-damaged"]');
  await page.waitForSelector('#sessionDetail [data-replay-lap="1"]');
  const reason = 'The recorded trace could not be read: The requested file could not be read.';
  assert.deepEqual(await textOf(page, '#sessionDetail .lapTable tbody td:nth-child(4)'), ['Complete · 101 samples', reason]);
  assert.deepEqual(await page.$$eval('#sessionDetail .lapTable tbody tr:nth-child(2) button', (all) => all.map((b) => [b.disabled, b.title])),
    [[true, reason], [true, reason]]);
  const notice = await page.evaluate(() => document.getElementById('storageNotice').textContent);
  assert.match(notice, /^A recorded lap could not be read; it is kept as it was stored: Porsche 911 GT3 R \(992\) · Watkins Glen International · .+, lap 2\. The recorded trace could not be read/);
  const logged = (await session.invokesOf('write_client_log')).map(({ args }) => args.message);
  assert.ok(logged.some((line) => line.startsWith('Session archive: Porsche 911 GT3 R (992) · Watkins Glen International') &&
    line.endsWith(', lap 2: ' + reason)), logged.join('\n'));
});

test('Clear history removes the visible game\'s sessions after the write chain, keeping the active recording', async () => {
  const session = await withArchive([glen, montreal, lmu]);
  const { page } = session;
  const packet = record({ session_time: 500, lap_completed: 1, lap_dist_pct: 0.2 });
  await session.respond('get_local_iracing_session', packet);
  await page.evaluate((live) => window.__velorinFake.emit('velorin://telemetry', live), packet);
  await page.waitForFunction(() => document.getElementById('historyCount').textContent === '3 sessions');
  page.once('dialog', (dialog) => dialog.accept());
  await page.click('.nav .tab[data-view="history"]');
  await page.click('#clearHistoryBtn');
  await page.waitForFunction(() => document.getElementById('historyCount').textContent === '1 session');
  const left = await page.evaluate(async () => ({
    ids: (await VelorinSessionStore.list()).map((entry) => entry.id).sort(),
    active: Companion.recorder.active.id,
  }));
  assert.deepEqual(left.ids, [left.active, 's-lmu'].sort());
});

test('Live Telemetry: one tile per channel from the live sample, the pedal trace of recent rows', async () => {
  const session = await openMain(harness);
  const { page } = session;
  await page.click('.nav .tab[data-view="telemetry"]');
  assert.match(await page.textContent('#telemetryContent'), /Waiting for iRacing/);
  const packets = [0, 1, 2, 3].map((i) => record({ session_time: 500 + i * 0.3, lap_completed: 1, lap_dist_pct: 0.2 + i * 0.01, throttle: 0.5,
      brake: 0.25, clutch_raw: 1, speed_mps: 50, gear: 4, rpm: 7200.4, lap_current_time: 12.3456, delta_to_best: -0.25,
      delta_to_best_ok: true, steering_wheel_angle: Math.PI / 4 }));
  // The main page's own poll asks the core between events: it sees the same session.
  await session.respond('get_local_iracing_session', packets[3]);
  // One packet per frame: the runtime hands over only the newest packet of a frame, and on a busy machine
  // several sent at once would share one.
  for (const packet of packets) {
    await page.evaluate((p) => new Promise((resolve) => {
      window.__velorinFake.emit('velorin://telemetry', p);
      requestAnimationFrame(() => requestAnimationFrame(resolve));
    }), packet);
  }
  await page.waitForTimeout(300);
  await page.evaluate(() => go('telemetry'));
  const tiles = await page.evaluate(() => [...document.querySelectorAll('#telemetryContent .liveChannelGrid .mini')]
    .map((tile) => tile.textContent));
  assert.deepEqual(tiles, ['Throttle50 %', 'Brake25 %', 'Clutch pedal0 %', 'Steering45 °', 'Speed180 km/h', 'Gear4', 'RPM7200 rpm',
    'Lap distance23 %', 'Lap time12.346 s', 'Delta to best-0.250 s']);
  assert.match(await page.textContent('#telemetryContent'), /Connected · local iRacing SDK/);
  assert.ok(Number(await page.evaluate(() => document.getElementById('telemetryPedals').dataset.points)) >= 6);
});

// Picks the unit system the way the Settings list does.
const chooseUnits = (page, system) => page.evaluate((value) => {
  const list = document.querySelector('#settingsBehavior [data-unit-selector]');
  list.value = value;
  list.dispatchEvent(new Event('change', { bubbles: true }));
}, system);
const telemetryTiles = (page) => page.evaluate(() => [...document.querySelectorAll('#telemetryContent .liveChannelGrid .mini')]
  .map((tile) => tile.textContent));

test('imperial units: the comparison speed title, the speed channel and minimum speeds in mph, live and at start', async () => {
  const session = await withArchive([glen, older]);
  const { page } = session;
  await page.click('.nav .tab[data-view="comparison"]');
  await page.waitForFunction(() => document.getElementById('compareLapA').value !== '');
  await page.selectOption('#compareChannel', '4');
  const titles = () => page.evaluate(() => ({
    speed: document.querySelector('[data-linked-channel="4"] .sectionTitle').textContent,
    extra: document.getElementById('comparisonTitle').textContent,
    minimum: document.querySelectorAll('#comparisonObservations dd')[1].textContent,
  }));
  assert.deepEqual(await titles(), { speed: 'Speed · km/h', extra: 'Additional channel · Speed · km/h', minimum: '72.0 km/h / 72.0 km/h' });
  await chooseUnits(page, 'imperial');
  assert.deepEqual(await titles(), { speed: 'Speed · mph', extra: 'Additional channel · Speed · mph', minimum: '44.7 mph / 44.7 mph' });

  const packet = record({ session_time: 500, lap_completed: 1, lap_dist_pct: 0.2, speed_mps: 50 });
  await session.respond('get_local_iracing_session', packet);
  await session.respond('get_local_iracing_session_relative', packet);
  await session.emit('velorin://telemetry', packet);
  await page.waitForFunction(() => document.getElementById('liveSpeed').textContent !== '—');
  await page.evaluate(() => go('telemetry'));
  assert.equal((await telemetryTiles(page))[4], 'Speed112 mph');
  assert.equal(await page.textContent('#liveSpeed'), '112 mph');
  await chooseUnits(page, 'metric');
  assert.equal((await telemetryTiles(page))[4], 'Speed180 km/h');
  assert.equal(await page.textContent('#liveSpeed'), '180 km/h');

  // The choice is stored: the next start builds the comparison in mph.
  await chooseUnits(page, 'imperial');
  await page.reload();
  await page.waitForFunction(() => document.getElementById('historyCount').textContent !== '0 sessions');
  await page.click('.nav .tab[data-view="comparison"]');
  await page.waitForFunction(() => document.getElementById('compareLapA').value !== '');
  await page.selectOption('#compareChannel', '4');
  assert.deepEqual(await titles(), { speed: 'Speed · mph', extra: 'Additional channel · Speed · mph', minimum: '44.7 mph / 44.7 mph' });
  assert.deepEqual(session.errors, []);
});

test('Le Mans Ultimate: the steering channel becomes steering input, and iRacing brings the wheel angle back', async () => {
  const session = await openMain(harness, {
    storage: { 'velorin.appGame.v1': 'lmu', 'velorin.overlayGame.v1': JSON.stringify({ game: 'lmu', port: 20777 }) },
    responses: { get_track_layout: { __reject: 'no artwork here' } },
  });
  const { page } = session;
  await page.waitForFunction(() => VelorinGames.current() === 'lmu');
  const packet = record({ session_time: 500, lap_completed: 1, lap_dist_pct: 0.2, steering_wheel_angle: Math.PI / 4,
    steering_input: -0.25 }, { source: 'lmu' });
  await session.respond('get_local_iracing_session', packet);
  await session.respond('get_local_iracing_session_relative', packet);
  await session.emit('velorin://telemetry', packet);
  await page.waitForFunction(() => document.getElementById('liveConnection').textContent === 'CONNECTED');
  const steering = async () => {
    await page.evaluate(() => {
      go('telemetry');
      const list = document.getElementById('compareChannel');
      list.value = '3';
      list.dispatchEvent(new Event('change'));
    });
    return page.evaluate(() => ({
      tile: document.querySelectorAll('#telemetryContent .liveChannelGrid .mini')[3].textContent,
      option: document.querySelector('#compareChannel option[value="3"]').textContent,
      title: document.getElementById('comparisonTitle').textContent,
    }));
  };
  assert.deepEqual(await steering(), { tile: 'Steering input-25 %', option: 'Steering input', title: 'Additional channel · Steering input · %' });
  // The recorded row carries both columns, so either reading is there when the game changes.
  assert.deepEqual(await page.evaluate(() => [Companion.recorder.recent.at(-1)[5], Companion.recorder.recent.at(-1)[19]]),
    [Math.PI / 4, -0.25]);

  await page.evaluate(() => VelorinGames.select('iracing'));
  await page.waitForFunction(() => VelorinGames.current() === 'iracing');
  const iracing = record({ session_time: 600, lap_completed: 1, lap_dist_pct: 0.3, steering_wheel_angle: Math.PI / 4 });
  await session.respond('get_local_iracing_session', iracing);
  await session.respond('get_local_iracing_session_relative', iracing);
  await session.emit('velorin://telemetry', iracing);
  await page.waitForFunction(() => document.getElementById('liveConnection').textContent === 'CONNECTED');
  assert.deepEqual(await steering(), { tile: 'Steering45 °', option: 'Steering', title: 'Additional channel · Steering · °' });
  assert.deepEqual(session.errors, []);
});
