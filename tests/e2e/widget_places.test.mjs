// The racer's widget layout survives: eleven widgets saved at their places (one on no current screen), then
// a clean quit and a start, a drag in move mode and a clean quit, a drag and a kill a second later, and a
// switch of the overlay game away and back; each time the X server has every widget at its saved place (a
// dragged one where it was put down), get_widget_position answers it (and never another place while the
// window is still on its way there), and leaving the Overlays view stores the same places.
// Run inside tests/e2e/desktop-session (scripts/test does; its screen is 1920 x 1080).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  evaluate, invoke, launch, pageFor, quitThroughTray, ready, sleep, started, startStandin, stop, uniqueNamespace,
  until, windowInfo, windowsNamed, xdotool,
} from './support/program.mjs';
import { gridPlaces, saveTwentyWidgets, startCalls, stopCalls } from './support/twenty-widgets.mjs';

// Widgets whose window titles are their own, at places that keep each inside the screen at its size.
const PLACES = {
  session: [1500, 40], gear: [60, 700], laptimes: [300, 120], speed: [900, 800], inputs: [1200, 560],
  standings: [1446, 658], trackmap: [700, 300], tyres: [1574, 330], flags: [120, 400], dash: [500, 560],
};
// Saved on a screen that is gone: shown at the screen's right edge, saved unchanged.
const OFF_SCREEN = { widget: 'weather', place: [2400, 500] };
const SAVED = { ...PLACES, [OFF_SCREEN.widget]: OFF_SCREEN.place };
const TITLES = {
  session: 'Velorin Overlay', gear: 'Velorin Gear', laptimes: 'Velorin Lap Times', speed: 'Velorin Speed',
  inputs: 'Velorin Inputs', standings: 'Velorin Standings', trackmap: 'Velorin Track Map', tyres: 'Velorin Tyres',
  flags: 'Velorin Race Control', dash: 'Velorin Driver Dash', weather: 'Velorin Weather',
};
const WIDGETS = Object.keys(SAVED);
const SCREEN_WIDTH = 1920;

const near = (a, b) => Math.abs(a[0] - b[0]) <= 1 && Math.abs(a[1] - b[1]) <= 1;

function shownWindows() {
  const ids = {};
  for (const widget of WIDGETS) {
    const [id] = windowsNamed(TITLES[widget], { onlyVisible: true });
    if (!id) return undefined;
    ids[widget] = id;
  }
  return ids;
}

// Where the X server has each widget, once nothing has moved for a second.
async function settledPlaces(ids) {
  const read = () => Object.fromEntries(WIDGETS.map((widget) => {
    const { x, y, width, height } = windowInfo(ids[widget]);
    return [widget, { x, y, width, height }];
  }));
  let last = read();
  return until('the widgets settled', async () => {
    await sleep(1000);
    const now = read();
    const same = JSON.stringify(now) === JSON.stringify(last);
    last = now;
    return same ? now : undefined;
  }, 30000);
}

// Samples get_widget_position for the widgets until stopped; every answer that is a place is kept.
function sampleAnswers(main) {
  const seen = Object.fromEntries(WIDGETS.map((widget) => [widget, []]));
  let running = true;
  const done = (async () => {
    while (running) {
      const answers = await evaluate(main, `Promise.all(${JSON.stringify(WIDGETS)}.map((widget) =>
        VelorinDesktop.core.invoke('get_widget_position', { widget }).catch(() => null)))`).catch(() => null);
      if (answers) WIDGETS.forEach((widget, index) => { if (answers[index]) seen[widget].push(answers[index]); });
      await sleep(50);
    }
  })();
  return async () => {
    running = false;
    await done;
    return seen;
  };
}

const storedPlaces = (main) => evaluate(main, `Object.fromEntries(${JSON.stringify(WIDGETS)}.map((widget) => {
  const text = localStorage.getItem('velorin.widgetPos.' + widget);
  return [widget, text === null ? null : JSON.parse(text)];
}))`);

const clickNav = (main, view) =>
  evaluate(main, `(document.querySelector('.nav .tab[data-view="${view}"]').click(), true)`);

// Leaving the Overlays view saves every place. The stored places are taken away first (an absent place is
// never sent), so what is stored afterwards is what that save wrote.
async function leaveOverlaysView(main) {
  await evaluate(main, `(${JSON.stringify(WIDGETS)}.forEach((widget) =>
    localStorage.removeItem('velorin.widgetPos.' + widget)), true)`);
  await clickNav(main, 'overlays');
  await clickNav(main, 'dashboard');
  return until('the places saved on leaving the Overlays view', async () => {
    const stored = await storedPlaces(main);
    return Object.values(stored).every(Boolean) ? stored : undefined;
  });
}

// What a racer sees after the widgets came back: each where it was saved, answered and saved again so.
async function checkLayout(main, what, sampled) {
  const ids = await until(`${what}: the widgets shown`, shownWindows, 60000);
  const stored = await leaveOverlaysView(main);
  const placed = await settledPlaces(ids);
  const answers = await sampled();
  const wrong = [];
  for (const widget of WIDGETS) {
    const { x, y, width } = placed[widget];
    const expected = widget === OFF_SCREEN.widget ? [SCREEN_WIDTH - width, OFF_SCREEN.place[1]] : SAVED[widget];
    if (!near([x, y], expected)) wrong.push(`${widget} shown at ${x},${y}, not ${expected}`);
    const answer = await invoke(main, 'get_widget_position', { widget });
    if (!near(answer, SAVED[widget])) wrong.push(`${widget} answered ${answer}, not ${SAVED[widget]}`);
    const strays = answers[widget].filter((seen) => !near(seen, SAVED[widget]));
    if (strays.length) wrong.push(`${widget} answered ${strays[0]} on its way (${strays.length} times)`);
    const saved = stored[widget];
    if (!near([saved.x, saved.y], SAVED[widget])) wrong.push(`${widget} saved as ${saved.x},${saved.y}`);
  }
  assert.deepEqual(wrong, [], `${what}: ${wrong.join('; ')}`);
}

async function startProgram(t, dataDir, namespace) {
  const run = await launch({ dataDir, debug: true, namespace });
  t.after(() => run.child.kill('SIGKILL'));
  await started(run);
  const main = await ready(await pageFor(run.port, 'index.html'));
  // Sampling starts before the connection watch shows the widgets.
  const sampled = sampleAnswers(main);
  await until('the stand-in connected', async () => (await invoke(main, 'get_local_iracing_session')).connected);
  return { run, main, sampled };
}

// Move mode, switched on as the Overlays view's switch does it; answers once every widget takes clicks.
async function enterMoveMode(main) {
  await clickNav(main, 'overlays');
  await evaluate(main, `(() => {
    document.getElementById('clickThrough').checked = false;
    return onClickThroughSwitch(false).then(() => true);
  })()`);
}

// Drags the widget by `by` with the pointer, pressed on the middle of the widget (its drag region), right
// after move mode came on; answers where the X server has it once it has settled.
async function dragWidget(main, widget, by) {
  const [id] = windowsNamed(TITLES[widget], { onlyVisible: true });
  await enterMoveMode(main);
  const from = windowInfo(id);
  const x = from.x + Math.round(from.width / 2);
  const y = from.y + Math.round(from.height / 2);
  xdotool('mousemove', String(x), String(y));
  xdotool('mousedown', '1');
  await sleep(300);
  const steps = 10;
  for (let step = 1; step <= steps; step += 1) {
    xdotool('mousemove', String(x + Math.round(by[0] * step / steps)), String(y + Math.round(by[1] * step / steps)));
    await sleep(40);
  }
  await sleep(100);
  xdotool('mouseup', '1');
  let last = windowInfo(id);
  const to = await until(`${widget} put down`, async () => {
    await sleep(300);
    const now = windowInfo(id);
    const same = now.x === last.x && now.y === last.y;
    last = now;
    return same && (now.x !== from.x || now.y !== from.y) ? now : undefined;
  }, 10000);
  // Moved by the pointer's path, not by its own place as well.
  const wanted = [from.x + by[0], from.y + by[1]];
  assert.ok(Math.abs(to.x - wanted[0]) <= 3 && Math.abs(to.y - wanted[1]) <= 3,
    `${widget} dragged from ${from.x},${from.y} by ${by} landed at ${to.x},${to.y}, not ${wanted}`);
  return [to.x, to.y];
}

// The drop is stored under the widget's key without any other save (the Overlays view stays open).
async function dropStored(main, widget, place) {
  await until(`${widget}'s drop stored`, async () => {
    const saved = (await storedPlaces(main))[widget];
    return saved && near([saved.x, saved.y], place);
  }, 5000);
}

async function chooseGame(main, game) {
  await evaluate(main, `(() => {
    const field = document.getElementById('overlayGame');
    field.value = ${JSON.stringify(game)};
    field.dispatchEvent(new Event('change'));
    return true;
  })()`);
  await until(`${game} chosen`, () => evaluate(main, `VelorinGames.current() === ${JSON.stringify(game)} && !VelorinGames.busy`));
}

test('the widgets come back at their saved places, a dragged one where it was put down, after a clean quit, ' +
     'a kill and a game switch',
async (t) => {
  const namespace = uniqueNamespace();
  const standin = await startStandin(['--rate', '60'], { namespace });
  t.after(() => standin.child.kill('SIGKILL'));
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'velorin-places-'));
  t.after(() => rmSync(dataDir, { recursive: true, force: true }));

  // The racer's layout: each widget switched on in the Overlays view and put at its place.
  let { run, main, sampled } = await startProgram(t, dataDir, namespace);
  await sampled();
  await clickNav(main, 'overlays');
  for (const widget of WIDGETS) await evaluate(main, `applyWidget(${JSON.stringify(widget)}, true).then(() => true)`);
  const ids = await until('the widgets shown', shownWindows, 60000);
  await settledPlaces(ids);
  for (const [widget, [x, y]] of Object.entries(SAVED)) {
    await invoke(main, 'set_widget_position', { widget, x, y });
  }
  const first = await leaveOverlaysView(main);
  for (const widget of WIDGETS) assert.deepEqual(first[widget], { x: SAVED[widget][0], y: SAVED[widget][1] }, widget);

  assert.deepEqual(await quitThroughTray(run), { code: 0, signal: null });
  ({ run, main, sampled } = await startProgram(t, dataDir, namespace));
  await checkLayout(main, 'after a clean quit', sampled);

  // Dragged right after move mode came on, then a quit from the tray with the Overlays view still open.
  SAVED.gear = await dragWidget(main, 'gear', [400, 50]);
  await dropStored(main, 'gear', SAVED.gear);
  assert.deepEqual(await quitThroughTray(run), { code: 0, signal: null });
  ({ run, main, sampled } = await startProgram(t, dataDir, namespace));
  await checkLayout(main, 'after a drag and a clean quit', sampled);

  // Dragged, and the program killed a second after the drop.
  SAVED.speed = await dragWidget(main, 'speed', [-300, -200]);
  await sleep(1000);
  run.child.kill('SIGKILL');
  await run.exited;
  ({ run, main, sampled } = await startProgram(t, dataDir, namespace));
  await checkLayout(main, 'after a drag and a kill', sampled);

  await chooseGame(main, 'lmu');
  await until('the widgets hidden for a game that is not running', () => WIDGETS.every((widget) =>
    windowsNamed(TITLES[widget], { onlyVisible: true }).length === 0), 20000);
  sampled = sampleAnswers(main);
  await chooseGame(main, 'iracing');
  await checkLayout(main, 'after a game switch', sampled);
  assert.equal((await stop(run)).code, 0);
});

// At a fractional scale factor Qt places windows in logical pixels, so one physical place in five cannot be
// reached (at 1.25, x = 1572 is shown at 1573). The place sent is still the answer and what is saved, and a
// widget shown at the screen's edge for a place on no current screen keeps its saved place. A size is the
// X server's once the window is on screen.
test('at a scale factor of 1.25 the widgets keep the places sent and read back the sizes they have', async (t) => {
  const namespace = uniqueNamespace();
  const standin = await startStandin(['--rate', '60'], { namespace });
  t.after(() => standin.child.kill('SIGKILL'));
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'velorin-places-scaled-'));
  t.after(() => rmSync(dataDir, { recursive: true, force: true }));
  const run = await launch({ dataDir, debug: true, namespace, env: { QT_SCALE_FACTOR: '1.25' } });
  t.after(() => run.child.kill('SIGKILL'));
  const logPath = await started(run);
  const main = await ready(await pageFor(run.port, 'index.html'));
  await until('the stand-in connected', async () => (await invoke(main, 'get_local_iracing_session')).connected);
  await clickNav(main, 'overlays');
  const scaled = ['tyres', 'standings', 'weather'];
  for (const widget of scaled) await evaluate(main, `applyWidget(${JSON.stringify(widget)}, true).then(() => true)`);
  await until('the widgets shown', () => scaled.every((widget) =>
    windowsNamed(TITLES[widget], { onlyVisible: true }).length > 0), 60000);
  // x and y of 2 modulo 5 cannot be reached at 1.25; the weather widget is shown at the screen's right edge.
  const sent = { tyres: [1572, 332], standings: [1447, 657], weather: [2400, 502] };
  for (const [widget, [x, y]] of Object.entries(sent)) await invoke(main, 'set_widget_position', { widget, x, y });
  // Past the window watch's re-sends, the answers are still the places sent.
  await sleep(1500);
  for (const [widget, place] of Object.entries(sent)) {
    assert.deepEqual(await invoke(main, 'get_widget_position', { widget }), place, widget);
    const { x, y } = windowInfo(windowsNamed(TITLES[widget], { onlyVisible: true })[0]);
    const expectedX = widget === 'weather' ? SCREEN_WIDTH - windowInfo(windowsNamed(TITLES[widget])[0]).width : place[0];
    assert.ok(Math.abs(x - expectedX) <= 1 && Math.abs(y - place[1]) <= 1, `${widget} shown at ${x},${y}`);
  }
  const storedText = `${JSON.stringify(scaled)}.map((widget) => localStorage.getItem('velorin.widgetPos.' + widget))`;
  await evaluate(main, `(${JSON.stringify(scaled)}.forEach((widget) =>
    localStorage.removeItem('velorin.widgetPos.' + widget)), true)`);
  await clickNav(main, 'dashboard');
  const stored = await until('the places saved', async () => {
    const texts = await evaluate(main, storedText);
    return texts.every(Boolean) ? texts.map((text) => JSON.parse(text)) : undefined;
  });
  assert.deepEqual(stored, scaled.map((widget) => ({ x: sent[widget][0], y: sent[widget][1] })));

  // Scaled to 332 x 209 physical pixels by the worked values (360 x 220 at 0.7 is 265 x 167 logical, 331.25 x
  // 208.75 at 1.25): the widget's window answers the size the X server gave it, as its inner and as its
  // outer size (a widget has no frame).
  const [tyres] = windowsNamed(TITLES.tyres, { onlyVisible: true });
  await invoke(main, 'set_widget_scale', { widget: 'tyres', baseWidth: 360, baseHeight: 220, scale: 0.7 });
  const server = await until('the tyres widget resized', () => {
    const info = windowInfo(tyres);
    return Math.abs(info.width - 332) <= 1 && Math.abs(info.height - 209) <= 1 ? info : undefined;
  });
  const page = await ready(await pageFor(run.port, 'overlay-tyres.html'));
  assert.deepEqual(await evaluate(page, 'VelorinDesktop.window.innerSize()'), { width: server.width, height: server.height });
  assert.deepEqual(await evaluate(page, 'VelorinDesktop.window.outerSize()'), { width: server.width, height: server.height });
  assert.doesNotMatch(readFileSync(logPath, 'utf8'), /the window manager keeps window/);
  assert.equal((await stop(run)).code, 0);
});

// Twenty widgets at a scale of 1.2 come back at the start as the stand-in connects, each at its saved place,
// and the main page keeps answering bridge calls meanwhile (how fast is bench/live-bench's restore figure).
test('twenty widgets saved at a scale of 1.2 all come back at their places at the start, the main page answering',
  async (t) => {
    const namespace = uniqueNamespace();
    const dataDir = mkdtempSync(path.join(os.tmpdir(), 'velorin-restore-'));
    t.after(() => rmSync(dataDir, { recursive: true, force: true }));
    let run = await launch({ dataDir, debug: true, namespace });
    t.after(() => run.child.kill('SIGKILL'));
    await started(run);
    let main = await ready(await pageFor(run.port, 'index.html'));
    const widgets = await evaluate(main, 'WIDGETS');
    // Overlapping, so that every widget at its size at 1.2 stays inside the screen.
    const saved = gridPlaces([250, 150]);
    await saveTwentyWidgets(main, saved);
    assert.equal((await stop(run)).code, 0);

    run = await launch({ dataDir, debug: true, namespace });
    await started(run);
    main = await ready(await pageFor(run.port, 'index.html'));
    await startCalls(main);
    const connecting = Date.now();
    const standin = await startStandin(['--rate', '60'], { namespace });
    t.after(() => standin.child.kill('SIGKILL'));
    const shown = () => xdotool('search', '--onlyvisible', '--name', '^Velorin ').split('\n').filter(Boolean).length;
    await until('the twenty widgets shown', () => shown() >= 21, 90000);  // and the main window
    const read = () => Promise.all(widgets.map((widget) => invoke(main, 'get_widget_position', { widget })));
    await until('every widget at its saved place', async () =>
      JSON.stringify(await read()) === JSON.stringify(saved.map(({ x, y }) => [x, y])), 30000)
      .catch(async (error) => { throw new Error(`${error.message}: read ${JSON.stringify(await read())}`); });
    const calls = await stopCalls(main);
    const during = calls.filter(([at]) => at >= connecting).map(([, took]) => took).sort((a, b) => a - b);
    assert.ok(during.length > 0, 'the main page answered bridge calls during the restore');
    t.diagnostic(`${during.length} bridge calls during the restore: median ${Math.round(during[during.length >> 1])} ms, ` +
      `the slowest ${Math.round(during.at(-1))} ms`);
    assert.equal((await stop(run)).code, 0);
  });
