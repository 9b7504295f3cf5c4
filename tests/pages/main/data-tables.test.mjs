// Every data table of the main window shows its first row: a pointer at the centre of row 1, or of one of
// its buttons, lands on that row and not on the table's header, at the smallest and a common window size.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';
import { openMain } from '../support/main-page.mjs';

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

const HOUR = 3600e3;

function lap(number, time) {
  const samples = [];
  for (let k = 0; k <= 20; k += 1) samples.push([k / 20, (time * k) / 20, 1, 0, 0, 0, 50, 3, 6000, null]);
  return { number, time, incidents: 0, complete: true, pit: false, samples, quality: 'Complete' };
}

function session(id, hoursAgo, lapRecords) {
  const start = Date.now() - hoursAgo * HOUR;
  return {
    id, sig: '[]', start, lastSeen: start + 600e3, end: start + 600e3, status: 'ended', simulator: 'iracing',
    car: 'Porsche 911 GT3 R (992)', track: 'Watkins Glen International', config: 'Boot', type: 'Practice', trackId: 434,
    bestLap: 90, incidents: 0, position: 4, lapRecords, bookmarks: [],
  };
}

// For row 1 of the table and each of its buttons, brought into view as a user would scroll to it: whether
// the element under the pointer at its centre belongs to it.
function firstRowReachable(page, table) {
  return page.evaluate((selector) => {
    const row = document.querySelector(selector + ' tbody tr');
    if (!row) return null;
    return [row, ...row.querySelectorAll('button')].map((target) => {
      target.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' });
      const box = target.getBoundingClientRect();
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      const name = target === row ? 'row' : target.textContent;
      // A miss names what lies there instead, which is what a failing run needs to show.
      return hit !== null && target.contains(hit) ? name + ':true' : name + ':under ' + (hit ? hit.outerHTML.slice(0, 80) : 'nothing');
    });
  }, table);
}

test('row 1 of every data table, and its buttons, lie under the pointer at 900x620 and 1440x900', async () => {
  const s = await openMain(harness, { responses: { get_track_layout: { __reject: 'no artwork here' } } });
  const { page } = s;
  await page.evaluate(async (records) => {
    for (const record of records) await VelorinSessionStore.save(record);
  }, [session('newest', 1, [lap(1, 90), lap(2, 89.5)]), session('older', 20, [lap(1, 91)])]);
  await page.reload();
  await page.waitForFunction(() => document.getElementById('historyCount').textContent === '2 sessions');

  const tables = [
    ['dashboard', '#dashRecent', ['row:true']],
    ['history', '#historyList', ['row:true']],
    ['history', '#sessionDetail .lapTable', ['row:true', 'Analyze lap:true', '3D / Export:true']],
    ['tracks', '#tracksContent', ['row:true', 'Open latest:true']],
  ];
  for (const [width, height] of [[900, 620], [1440, 900]]) {
    await page.setViewportSize({ width, height });
    for (const [view, table, expected] of tables) {
      await page.evaluate((key) => go(key), view);
      if (table.startsWith('#sessionDetail')) {
        await page.evaluate(() => document.querySelector('#historyList [data-session="newest"]').click());
        await page.waitForSelector('#sessionDetail .lapTable tbody tr');
      }
      assert.deepEqual(await firstRowReachable(page, table), expected, `${table} at ${width}x${height}`);
    }
  }
  assert.deepEqual(s.errors, []);
});
