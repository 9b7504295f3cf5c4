// Two laps a fraction of a millisecond apart, as a racer sees them: the session detail, the comparison's
// summary and sections, and the time-difference chart's axis read as plain zeros, never "-0.000".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';
import { openMain } from '../support/main-page.mjs';

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

// A complete lap every 0.01 of distance; `noise` bends the time by at most that many seconds.
function lapRecord(number, time, noise = 0) {
  const samples = [];
  for (let k = 0; k <= 100; k += 1) {
    const d = k / 100;
    samples.push([d, time * d + noise * Math.sin(k), 1, 0, 0, 0, 50, 3, 6000, null]);
  }
  return { number, time, incidents: 0, validityKnown: false, invalid: false, complete: true, pit: false, samples, quality: 'Complete' };
}

const session = {
  id: 's-1', sig: '[]', start: Date.now() - 3600e3, lastSeen: Date.now() - 3000e3, end: Date.now() - 3000e3,
  status: 'ended', simulator: 'iracing', car: 'Ray FF1600', track: 'Lime Rock Park', config: '', type: 'Practice',
  trackId: null, bestLap: 90, incidents: 0, bookmarks: [],
  lapRecords: [lapRecord(1, 90.0003, 0.0002), lapRecord(2, 90), lapRecord(3, 90.0001, 0.0001)],
};

test('differences that round to zero carry no sign and the difference axis reads distinct ticks', async () => {
  const s = await openMain(harness);
  const { page } = s;
  await page.evaluate((record) => VelorinSessionStore.save(record), session);
  // Every label drawn on a canvas, kept by the canvas's id.
  await page.addInitScript(() => {
    const draw = CanvasRenderingContext2D.prototype.fillText;
    window.__labels = {};
    CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {
      (window.__labels[this.canvas.id] ||= []).push(String(text));
      return draw.call(this, text, ...rest);
    };
  });
  await page.reload();
  await page.waitForFunction(() => document.getElementById('historyCount').textContent === '1 session');

  await page.click('.nav .tab[data-view="history"]');
  await page.click('#historyList [data-session="s-1"]');
  await page.waitForSelector('#sessionDetail .sessionDetailMetrics');
  const tiles = await page.$$eval('#sessionDetail .sessionDetailMetrics .mini', (all) => all.map((tile) => tile.textContent));
  assert.equal(tiles[1], 'Improvement0.000 s');

  await page.click('.nav .tab[data-view="comparison"]');
  await page.selectOption('#compareLapA', '0');
  await page.evaluate(() => { window.__labels = {}; });
  await page.selectOption('#compareLapB', '2');
  const view = await page.evaluate(() => ({
    summary: [...document.querySelectorAll('#comparisonSummary .mini')].map((tile) => tile.textContent)[2],
    sections: document.getElementById('comparisonSections').textContent,
    axis: (window.__labels.comparisonDelta || []).filter((label) => /^-?[0-9.]+$/.test(label)).slice(0, 5),
  }));
  assert.equal(view.summary, 'A minus B0.000 s');
  assert.equal(view.sections, 'No measured section differences available.');
  assert.equal(view.axis.length, 5, view.axis.join(' '));
  assert.equal(new Set(view.axis).size, 5, view.axis.join(' '));
  assert.ok(view.axis.every((label) => !/^-0(\.0+)?$/.test(label)), view.axis.join(' '));
  assert.deepEqual(s.errors, []);
});
