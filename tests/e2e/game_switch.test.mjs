// Switching games by hand with five widgets enabled: the iRacing, LMU and F1 stand-ins run side by side,
// and after each switch to a connected game every widget it offers is shown at its saved place, Inputs at
// that game's own width, and stays shown, without "Show enabled". Each switch's time to the last widget
// shown is written as a diagnostic.
// Run inside tests/e2e/desktop-session (scripts/test does).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  buildDir, evaluate, freePort, invoke, launch, pageFor, ready, sleep, spawnRecorded, started, startStandin, stop,
  uniqueNamespace,
  until, windowInfo, windowsNamed, xdotool,
} from './support/program.mjs';

const PLACES = { gear: [60, 700], laptimes: [300, 120], speed: [900, 800], inputs: [1200, 560], tyres: [1500, 300] };
const TITLES = {
  gear: 'Velorin Gear', laptimes: 'Velorin Lap Times', speed: 'Velorin Speed', inputs: 'Velorin Inputs',
  tyres: 'Velorin Tyres',
};
const WIDGETS = Object.keys(PLACES);
// The steering wheel part of Inputs, which only iRacing fills: 74 px and the 5 px gap before it.
const WHEEL_WIDTH = 79;

async function running(run, what) {
  await until(what, () => run.stdout.includes('ready') || run.child.exitCode !== null, 10000);
  assert.match(run.stdout, /ready/, `${what} did not start: ${run.stderr}`);
  return run;
}

// One look at the X server for all of them: a look per widget takes seconds on a busy machine.
const shownWidgets = () => {
  const titles = new Set(xdotool('search', '--onlyvisible', '--name', '^Velorin ', 'getwindowname', '%@').split('\n'));
  return WIDGETS.filter((widget) => titles.has(TITLES[widget]));
};

// Picks a game as the racer does: the app game in the rail for iRacing and LMU, the overlay game for F1.
async function pick(main, game) {
  await evaluate(main, `(() => {
    const field = document.getElementById(${JSON.stringify(game === 'f1' ? 'overlayGame' : 'appGameSelect')});
    field.value = ${JSON.stringify(game)};
    field.dispatchEvent(new Event('change'));
    return true;
  })()`);
}

// After a switch: every widget shown, and still shown 2 s later (a hide confirmed late for the former game
// would show here); answers the widgets' windows as the X server has them.
async function switchTo(t, main, game) {
  const from = Date.now();
  await pick(main, game);
  await until(`${game}: every widget shown (shown: ${shownWidgets().join(', ')})`,
    () => shownWidgets().length === WIDGETS.length, 10000);
  t.diagnostic(`${game}: all ${WIDGETS.length} widgets shown ${Date.now() - from} ms after the switch`);
  assert.equal(await evaluate(main, 'VelorinGames.current()'), game);
  await sleep(2000);
  assert.deepEqual(shownWidgets(), WIDGETS, `${game}: the widgets stay shown`);
  const windows = Object.fromEntries(WIDGETS.map((widget) =>
    [widget, windowInfo(windowsNamed(TITLES[widget], { onlyVisible: true })[0])]));
  for (const widget of WIDGETS) {
    const { x, y } = windows[widget];
    assert.deepEqual([x, y], PLACES[widget], `${game}: ${widget} at its place`);
  }
  return windows;
}

test('after a switch between iRacing, LMU and F1 every widget the game offers is shown at its place', async (t) => {
  const namespace = uniqueNamespace();
  const iracing = await startStandin(['--rate', '60'], { namespace });
  t.after(() => iracing.child.kill('SIGKILL'));
  const lmu = await running(spawnRecorded(path.join(buildDir, 'tools/lmu_standin/lmu-standin'),
    ['--as-game', '--rate', '60'], { VELORIN_OBJECT_NAMESPACE: namespace }), 'the LMU stand-in');
  t.after(() => lmu.child.kill('SIGKILL'));
  const port = await freePort();
  const f1 = await running(spawnRecorded(path.join(buildDir, 'tools/f1_standin/f1-standin'),
    ['--port', String(port), '--rate', '60']), 'the F1 stand-in');
  t.after(() => f1.child.kill('SIGKILL'));

  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'velorin-switch-'));
  t.after(() => rmSync(dataDir, { recursive: true, force: true }));
  const run = await launch({ dataDir, debug: true, namespace });
  t.after(() => run.child.kill('SIGKILL'));
  await started(run);
  const main = await ready(await pageFor(run.port, 'index.html'));
  await until('iRacing connected', async () => (await invoke(main, 'get_local_iracing_session')).connected);
  await evaluate(main, `(document.getElementById('overlayPort').value = ${JSON.stringify(String(port))}, true)`);

  // The racer's five widgets, switched on under iRacing and put at their places.
  for (const widget of WIDGETS) await evaluate(main, `applyWidget(${JSON.stringify(widget)}, true).then(() => true)`);
  await until('the widgets shown under iRacing', () => shownWidgets().length === WIDGETS.length, 30000);
  for (const [widget, [x, y]] of Object.entries(PLACES)) await invoke(main, 'set_widget_position', { widget, x, y });
  await evaluate(main, 'saveWidgetPositions().then(() => true)');

  // The switch back to iRacing lost the widgets about every second time: it is made three times.
  let underLmu;
  for (let round = 0; round < 3; round += 1) {
    underLmu = await switchTo(t, main, 'lmu');
    const underIracing = await switchTo(t, main, 'iracing');
    assert.equal(underIracing.inputs.width - underLmu.inputs.width, WHEEL_WIDTH,
      'Inputs takes the wheel back under iRacing');
  }
  const underF1 = await switchTo(t, main, 'f1');
  assert.equal(underF1.inputs.width, underLmu.inputs.width, 'Inputs without the wheel under F1');
  assert.equal((await stop(run)).code, 0);
  // Stopped, the stand-ins take their shared objects away.
  for (const standin of [iracing, lmu, f1]) await stop(standin);
});
