// The companion layer in the real program: with the iRacing stand-in's race running, the top bar and the
// Overview say connected and name the session; the race is recorded lap by lap, and after the stand-in has
// gone the session with its two laps is listed in Sessions and drawn in the Lap Comparison.
// Run inside tests/e2e/desktop-session (scripts/test does).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { evaluate, launch, pageFor, ready, started, startStandin, stop, uniqueNamespace, until } from './support/program.mjs';

// The player of the stand-in's race crosses the line at (n + 0.02) * 92.75 s; start 6 s before one, so the
// recording holds the end of one lap and then a whole lap.
const START_TIME = Math.round((3 + 0.02) * 92.75 - 6);

const text = (id) => `(document.getElementById(${JSON.stringify(id)}) || {}).textContent`;

test('a stand-in race shows as connected, and its two recorded laps reach Sessions and the Lap Comparison', { timeout: 240000 }, async (t) => {
  const dataDir = mkdtempSync(path.join(tmpdir(), 'velorin-companion-'));
  t.after(() => rmSync(dataDir, { recursive: true, force: true }));
  const namespace = uniqueNamespace();
  const run = await launch({ debug: true, namespace, dataDir });
  t.after(() => run.child.kill('SIGKILL'));
  await started(run);
  const main = await ready(await pageFor(run.port, 'index.html'));
  assert.equal(await evaluate(main, text('workspaceStatus')), 'Waiting for iRacing');

  const standin = await startStandin(['--start-time', String(START_TIME)], { namespace });
  t.after(() => standin.child.kill('SIGKILL'));
  await until('the connected top bar', async () => (await evaluate(main, text('workspaceStatus'))) === 'iRacing connected', 30000);
  // The pill follows the main page's own session poll, which can come a moment after the first packets.
  await until('the live pill', async () => (await evaluate(main, text('sdkPill'))) === 'iRacing live', 30000);
  // The Overview draws from the live feed, which on a busy machine can reach the page after the poll.
  await until('the connected Overview', async () => (await evaluate(main, text('dashConnection'))) === 'CONNECTED', 30000);
  const live = await evaluate(main, `({
    pill: ${text('sdkPill')}, chip: ${text('dashConnection')}, combo: ${text('dashCombo')}, label: ${text('dashSessionLabel')},
    title: ${text('liveComboTitle')},
  })`);
  assert.equal(live.pill, 'iRacing live');
  assert.equal(live.chip, 'CONNECTED');
  assert.equal(live.label, 'CURRENT SESSION');
  assert.match(live.combo, / · /, 'car and track of the session');
  assert.notEqual(live.title, 'Waiting for iRacing');

  await until('two recorded laps', () => evaluate(main,
    '!!(Companion.recorder.active && Companion.recorder.active.lapRecords.length >= 2)'), 150000);
  const sessionId = await evaluate(main, 'Companion.recorder.active.id');

  // The race is over: the simulator goes away and the recording ends.
  await stop(standin);
  await until('the recording to end', () => evaluate(main, 'Companion.recorder.active === null'), 20000);
  await evaluate(main, `(async () => { await Companion.flush(); go('history'); return true; })()`);
  await until('the session in Sessions', () => evaluate(main,
    `!!document.querySelector('#historyList [data-session=${JSON.stringify(sessionId)}]')`), 10000);
  await evaluate(main, `document.querySelector('#historyList [data-session=${JSON.stringify(sessionId)}]').click(), true`);
  await until('the lap table', () => evaluate(main, `document.querySelectorAll('#sessionDetail .lapTable tbody tr').length >= 2`), 10000);
  const detail = await evaluate(main, `({
    eyebrow: document.querySelector('#sessionDetail .eyebrow').textContent,
    laps: [...document.querySelectorAll('#sessionDetail .lapTable tbody tr')].map((row) => row.cells[3].textContent),
  })`);
  assert.equal(detail.eyebrow, 'SESSION DETAILS · ended');
  assert.equal(detail.laps.length, 2);
  assert.match(detail.laps[0], /^Joined mid-lap · \d+ samples$/);
  // A whole lap; on a busy machine a stall of the feed over a second marks it "Recording gap" instead.
  assert.match(detail.laps[1], /^(Complete|Recording gap) · \d+ samples$/);

  // "Analyze lap" on the whole lap; the end of the first lap is lap B.
  await evaluate(main, `document.querySelector('#sessionDetail [data-compare-lap="1"]').click(), true`);
  await until('the comparison', () => evaluate(main, `document.getElementById('compareLapA').value === '1'`), 10000);
  const drawn = await evaluate(main, `(() => {
    const select = document.getElementById('compareLapB');
    select.value = '0';
    select.dispatchEvent(new Event('change'));
    return {
      view: document.getElementById('view-comparison').classList.contains('active'),
      summary: [...document.querySelectorAll('#comparisonSummary .mini')].map((tile) => tile.textContent),
      charts: [...document.querySelectorAll('[data-linked-channel] canvas')].map((canvas) => Number(canvas.dataset.points)),
    };
  })()`);
  assert.equal(drawn.view, true);
  assert.match(drawn.summary[0], /^Lap A\d:\d\d\.\d{3}$/);
  assert.equal(drawn.charts.length, 3);
  assert.ok(drawn.charts.every((points) => points > 100), `points drawn per chart: ${drawn.charts}`);
});
