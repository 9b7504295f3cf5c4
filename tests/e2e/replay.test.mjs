// The replay view in the real program: a lap recorded from the iRacing stand-in's race is listed and plays,
// and laps read from a synthetic .ibt file through the import worker join the list.
// Run inside tests/e2e/desktop-session (scripts/test does).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { evaluate, launch, pageFor, ready, started, startStandin, uniqueNamespace, until, sleep } from './support/program.mjs';
import { writeIbt, drivingLaps, lapVariables } from '../../tools/ibt_writer/ibt-writer.mjs';

// The player (car 5) of the stand-in's race crosses the line at (n + 0.02) * 92.75 s; start 8 s before one.
const START_TIME = Math.round((3 + 0.02) * 92.75 - 8);

test('a recorded lap of the stand-in race replays, and an imported .ibt lap is listed', async (t) => {
  const namespace = uniqueNamespace();
  const run = await launch({ debug: true, namespace });
  t.after(() => run.child.kill('SIGKILL'));
  await started(run);
  const main = await ready(await pageFor(run.port, 'index.html'));

  // The companion layer's recorder records the race; the view lists what it saved.
  await evaluate(main, `(() => { window.__replayTest = { recorder: Companion.recorder }; return true; })()`);
  const standin = await startStandin(['--start-time', String(START_TIME)], { namespace });
  t.after(() => standin.child.kill('SIGKILL'));
  await until('a recorded lap', () => evaluate(main,
    '!!(window.__replayTest.recorder.active && window.__replayTest.recorder.active.lapRecords.some((lap) => lap.samples.length > 20))'), 45000);

  const listed = await evaluate(main, `(async () => {
    Companion.go('replay');
    await VelorinReplay.refresh();
    return { options: [...replayLapA.options].map((o) => o.value), status: replayStatus.textContent, play: replayPlay.disabled,
      clock: replayClock.textContent, readout: replayReadouts.children[0].textContent };
  })()`);
  assert.ok(listed.options.some((key) => key.startsWith('local:')), JSON.stringify(listed));
  assert.equal(listed.play, false, listed.status);

  await evaluate(main, 'replayPlay.click()');
  await sleep(1500);
  const playing = await evaluate(main, `({ clock: replayClock.textContent, button: replayPlay.textContent,
    top: replay2DStatus.textContent })`);
  assert.match(playing.clock, /^\d+:\d\d\.\d{3}$/);
  assert.notEqual(playing.clock, listed.clock, 'the clock moves');
  assert.match(playing.top, /^Recorded GPS paths/);
  // Before playing, the position is the start of the recorded lap, where the car has its measured sample (a
  // moment later it may fall into a gap the busy test machine left in the feed).
  assert.match(listed.readout, /^Lap A\d+:\d\d\.\d{3} · \d+ km\/h · Throttle \d+% · Brake \d+% · Gear /);

  // Two 20 s laps driving a small circle, imported through the view's file chooser and the worker. A short
  // jump half way round breaks each line, so no lap is fitted to artwork and nothing asks the member site.
  const ibt = writeIbt({
    ticks: 60, records: 60 * 41, variables: lapVariables(),
    value: drivingLaps({ ticks: 60, lapSeconds: 20, change: (name, k) => {
      const a = (2 * Math.PI * k) / (60 * 20);
      const jump = k % 1200 >= 600 && k % 1200 < 612 ? 0.01 : 0;
      if (name === 'Lat') return 50.4 + 0.002 * Math.sin(a) + jump;
      if (name === 'Lon') return 5.97 + 0.002 * Math.cos(a);
      return undefined;
    } }),
  });
  const dialog = await evaluate(main, `(async () => {
    const bytes = Uint8Array.from(atob(${JSON.stringify(Buffer.from(ibt).toString('base64'))}), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], 'synthetic.ibt'));
    replayFile.files = transfer.files;
    replayFile.dispatchEvent(new Event('change'));
    for (let i = 0; i < 200 && !replayImportDialog.open; i += 1) await new Promise((resolve) => setTimeout(resolve, 100));
    return { open: replayImportDialog.open, rows: [...replayImportList.querySelectorAll('label')].map((l) => l.textContent),
      status: replayStatus.textContent };
  })()`);
  assert.equal(dialog.open, true, dialog.status);
  // Lap 1 crosses into lap 2 with no gap in its samples: it is complete.
  assert.match(dialog.rows[0], /Lap 1 · 0:20\.010 · Complete · Positions recorded$/);

  const imported = await evaluate(main, `(async () => {
    replayImportList.querySelector('input').checked = true;
    replayImportSelected.click();
    for (let i = 0; i < 100 && !/added to your imported library/.test(replayStatus.textContent); i += 1) await new Promise((resolve) => setTimeout(resolve, 100));
    return { status: replayStatus.textContent, chosen: replayLapA.options[replayLapA.selectedIndex].textContent };
  })()`);
  assert.equal(imported.status, '1 lap added to your imported library.');
  assert.match(imported.chosen, /^Imported: Test Ring · Full Course \| GT3 Test Car \| Lap 1 · 0:20\.010$/);
});
