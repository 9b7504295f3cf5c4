// Track artwork while the asset server cannot be reached: every place that shows artwork leads with the
// program's own sentence and keeps the network library's words only as the detail after it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';
import { openMain } from '../support/main-page.mjs';
import { record } from '../support/lap-stream.mjs';
import { gpsLap } from '../support/replay-laps.mjs';

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

const LEAD = 'Track artwork needs an internet connection.';
const DETAIL = 'Could not resolve host: assets.example';
// What the core answers when no layer request reached the asset server.
const offline = { get_track_layout: { __reject: `${LEAD} ${DETAIL}` } };

function lapRecord(number, time) {
  const samples = [];
  for (let k = 0; k <= 20; k += 1) samples.push([k / 20, (time * k) / 20, 1, 0, 0, 0, 50, 3, 6000, null]);
  return { number, time, incidents: 0, complete: true, pit: false, samples, quality: 'Complete' };
}

const archived = {
  id: 's-1', sig: '[]', start: Date.now() - 3600e3, lastSeen: Date.now() - 3000e3, end: Date.now() - 3000e3,
  status: 'ended', simulator: 'iracing', car: 'Porsche 911 GT3 R (992)', track: 'Watkins Glen International',
  config: 'Boot', type: 'Practice', trackId: 434, bestLap: 90, incidents: 0, lapRecords: [lapRecord(1, 90), lapRecord(2, 91)],
  bookmarks: [],
};

// The failure as a mounted artwork host shows it: the message line, the detail line, the retry button.
const shown = (page, selector) => page.evaluate((s) => {
  const root = document.querySelector(s);
  return root ? [...root.children].map((child) => child.textContent) : null;
}, selector);

test('the Overview, Live Companion, session detail and Lap Comparison lead with the offline sentence', async () => {
  const session = await openMain(harness, { responses: offline });
  const { page } = session;
  await page.evaluate((entry) => VelorinSessionStore.save(entry), archived);
  await page.reload();
  await page.waitForFunction(() => document.getElementById('historyCount').textContent === '1 session');
  const packet = record({ session_time: 500, lap_completed: 1, lap_dist_pct: 0.2 });
  await session.respond('get_local_iracing_session', packet);
  await session.respond('get_local_iracing_session_relative', packet);
  await session.emit('velorin://telemetry', packet);
  await page.evaluate(() => go('comparison'));
  await page.evaluate(() => go('history'));
  await page.click('#historyList [data-session="s-1"]');

  const expected = [LEAD, DETAIL, 'Retry map'];
  for (const host of ['#dashTrackPosition .trackMap', '#liveTrackPosition .trackMap', '#sessionDetail .trackMap', '#comparisonMap']) {
    await page.waitForFunction((s) => document.querySelector(s + ' button'), host);
    assert.deepEqual(await shown(page, host), expected, host);
  }
  // Another failure keeps its own text whole.
  await session.respond('get_track_layout', { __reject: 'Another track layout is loading. Retry shortly.' });
  await page.evaluate(() => go('comparison'));
  await page.click('#comparisonMap button');
  await page.waitForFunction(() => /Another/.test(document.querySelector('#comparisonMap').textContent));
  assert.deepEqual(await shown(page, '#comparisonMap'), ['Another track layout is loading. Retry shortly.', 'Retry map']);
  assert.deepEqual(session.errors, []);
});

test('the replay\'s top view and the corner notebook put their own sentence first, then the offline one', async () => {
  const session = await openMain(harness, {
    responses: offline,
    storage: { 'velorin.ownedContent': JSON.stringify({ cars: ['Mazda MX-5 Cup'], tracks: [], syncedAt: Date.now() }) },
  });
  const { page } = session;
  await page.evaluate((lap) => VelorinLapLibrary.add([lap]), gpsLap());
  await page.evaluate(() => Companion.go('replay'));
  await page.waitForFunction(() => /connection/.test(document.getElementById('replay2DStatus').textContent));
  assert.equal(await page.textContent('#replay2DStatus'), `Recorded GPS paths only. ${LEAD} ${DETAIL}`);

  await page.click('.nav .tab[data-view="corners"]');
  await page.fill('#cn-track-search', 'summit jefferson');
  await page.press('#cn-track-search', 'Enter');
  await page.waitForFunction(() => /connection/.test(document.getElementById('cn-map-status').textContent));
  assert.equal(await page.textContent('#cn-map-status'),
    `Map unavailable: ${LEAD} ${DETAIL}. Saved notes remain available below.`);
  assert.deepEqual(session.errors, []);
});
