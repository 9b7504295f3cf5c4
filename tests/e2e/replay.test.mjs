// The replay view in the real program: a lap recorded from the iRacing stand-in's race is listed, draws its
// line and plays to its end, also one of 25 s laps, and laps read from a synthetic .ibt file through the
// import worker join the list.
// Run inside tests/e2e/desktop-session (scripts/test does).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  evaluate, launch, pageFor, ready, started, startStandin, stop, uniqueNamespace, until, sleep,
} from './support/program.mjs';
import { writeIbt, drivingLaps, lapVariables } from '../../tools/ibt_writer/ibt-writer.mjs';

// The player (car 5) of the stand-in's race crosses the line at (n + 0.02) * 92.75 s; start 8 s before one.
const START_TIME = Math.round((3 + 0.02) * 92.75 - 8);

// Pixels of lap A's colour on the top view: its dot and letter are under a hundred, a drawn line several hundred.
const LINE_PIXELS = `(() => {
  const canvas = document.querySelector('#replay2DCanvas canvas');
  const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
  let count = 0;
  for (let i = 0; i < data.length; i += 4) {
    if (Math.abs(data[i] - 0x58) < 24 && Math.abs(data[i + 1] - 0xaa) < 24 && data[i + 2] > 220) count += 1;
  }
  return count;
})()`;

// Plays lap A at double speed from its start to its end; answers the readouts that said why the car was not
// shown, once each.
async function playToEnd(main) {
  await evaluate(main, `(() => {
    replaySpeed.value = '2';
    replaySpeed.dispatchEvent(new Event('change'));
    replayScrub.value = '0';
    replayScrub.dispatchEvent(new Event('input'));
    replayPlay.click();
    return replayPlay.textContent;
  })()`);
  const missing = new Set();
  await until('the lap played to its end', async () => {
    const now = await evaluate(main, `({ button: replayPlay.textContent, scrub: replayScrub.value,
      readout: replayReadouts.children[0].textContent })`);
    if (!/^Lap A\d+:\d\d\.\d{3} · /.test(now.readout)) missing.add(now.readout);
    return now.button === 'Play' && now.scrub === '1000';
  }, 90000);
  return [...missing];
}

// The program with its debugging port, ended with the test; answers its main page.
async function startProgram(t, namespace) {
  const run = await launch({ debug: true, namespace });
  t.after(() => run.child.kill('SIGKILL'));
  await started(run);
  return ready(await pageFor(run.port, 'index.html'));
}

// The recorder's laps once one of them is complete (lap A's default in the replay view).
const completeLap = (main) => until('a complete recorded lap', () => evaluate(main, `!!(Companion.recorder.active &&
  Companion.recorder.active.lapRecords.some((lap) => lap.complete && lap.samples.length > 20))`), 120000);

test('a recorded lap of the stand-in race replays with its line, and an imported .ibt lap is listed', async (t) => {
  const namespace = uniqueNamespace();
  const main = await startProgram(t, namespace);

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
  const drawn = await evaluate(main, LINE_PIXELS);
  t.diagnostic(`lap A's colour on the top view: ${drawn} pixels`);
  assert.ok(drawn > 300, `lap A's line is drawn (${drawn} pixels of its colour)`);
  const missing = await playToEnd(main);
  assert.deepEqual(missing.filter((text) => /Line broken/.test(text)), [], 'every step of the lap is drivable');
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
  await stop(standin);
});

// Laps of 25 s: the stand-in's track is as long as its speed covers in a lap, so the recorded positions join
// into a line, which the view draws and plays to its end.
test('a recorded 25 s lap draws its line and plays to the end', async (t) => {
  const namespace = uniqueNamespace();
  const main = await startProgram(t, namespace);
  // Crossings at (n + 0.02) * 25.75 s: start 4 s before one, so the lap after it is complete.
  const standin = await startStandin(['--lap-seconds', '25', '--start-time', String(Math.round(2.02 * 25.75 - 4))],
    { namespace });
  t.after(() => standin.child.kill('SIGKILL'));
  await completeLap(main);
  const listed = await evaluate(main, `(async () => {
    Companion.go('replay');
    await VelorinReplay.refresh();
    await new Promise((resolve) => setTimeout(resolve, 500));
    return { chosen: replayLapA.options[replayLapA.selectedIndex].textContent, status: replayStatus.textContent };
  })()`);
  assert.match(listed.chosen, /^Recorded: .* \| Lap \d+ · 0:2\d\.\d{3} \|/, JSON.stringify(listed));
  const drawn = await evaluate(main, LINE_PIXELS);
  t.diagnostic(`lap A's colour on the top view: ${drawn} pixels`);
  assert.ok(drawn > 300, `lap A's line is drawn (${drawn} pixels of its colour)`);
  const missing = await playToEnd(main);
  assert.deepEqual(missing.filter((text) => /Line broken/.test(text)), [], 'every step of the lap is drivable');
  assert.match(await evaluate(main, 'replayClock.textContent'), /^0:2\d\.\d{3}$/);
  await stop(standin);
});
