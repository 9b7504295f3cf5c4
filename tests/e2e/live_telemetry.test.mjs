// The whole road of a simulator frame in the real program: the iRacing stand-in publishes a 20-car race
// at 60 Hz, the telemetry threads read it, the widget pages draw it; the main page's connection watch
// shows the widgets chosen in the Overlays view and hides them when the simulator goes away.
// Run inside tests/e2e/desktop-session (scripts/test does).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import {
  MAIN_TITLE, evaluate, invoke, launch, pageFor, pageList, ready, sleep, started, startStandin, stop, uniqueNamespace,
  until, windowInfo, windowsNamed, xdotool,
} from './support/program.mjs';

const START_TIME = 200;  // seconds into the race: the player has run two laps, so lap times exist
const PLAYER = 5;
const LAP_SECONDS = 92;
const FIRST_NAMES = ['Ana', 'Ben', 'Chloé', 'Dario', 'Emma', 'Finn', 'Greta', 'Hugo', 'Ines', 'Jonas', 'Kai', 'Lena',
  'Mats', 'Nora', 'Omar', 'Pia'];
const LAST_NAMES = ['Arnaud', 'Berg', 'Costa', 'Dahl', 'Eriksen', 'Fischer', 'García', 'Hansen', 'Ito', 'Jensen',
  'Kovač', 'Lindqvist', 'Moreau'];

// The stand-in's race as a function of the session time (its generator's own rules).
const driverName = (car) => `${FIRST_NAMES[car % 16]} ${LAST_NAMES[(car * 7) % 13]}`;
const lapsRun = (car, time) => time / (LAP_SECONDS * (car % 3 === 0 ? 0.94 : 1) + 0.15 * car) - 0.004 * car;
function playerSpeed(time) {
  const run = lapsRun(PLAYER, time);
  const speed = 55 + 22 * Math.sin((run - Math.floor(run)) * 2 * Math.PI * 7);
  return { kmh: speed * 3.6, gear: Math.min(6, Math.max(1, Math.floor(speed / 13))) };
}
function nearestCar(time, cars = 20) {
  const player = lapsRun(PLAYER, time);
  const apart = (car) => {
    const delta = (lapsRun(car, time) - player) % 1;
    return Math.abs(delta > 0.5 ? delta - 1 : delta < -0.5 ? delta + 1 : delta);
  };
  const others = Array.from({ length: cars }, (_, index) => index + 1).filter((car) => car !== PLAYER);
  return driverName(others.reduce((best, car) => (apart(car) < apart(best) ? car : best)));
}

const visible = (title) => windowsNamed(title, { onlyVisible: true }).length > 0;

async function startProgram(t, namespace, options = {}) {
  const run = await launch({ debug: true, namespace, ...options });
  t.after(() => run.child.kill('SIGKILL'));
  await started(run);
  const main = await ready(await pageFor(run.port, 'index.html'));
  return { run, main };
}

// A real click on the element the selector finds in the main window (scrolled into view first), or on
// its closest ancestor matching `around` (a switch is clicked on its label).
async function clickInMain(main, selector, around) {
  const [mainWindow] = await until('the main window', () => windowsNamed(MAIN_TITLE, { onlyVisible: true }));
  const box = await evaluate(main, `(() => {
    let node = document.querySelector(${JSON.stringify(selector)});
    if (${JSON.stringify(around ?? '')}) node = node.closest(${JSON.stringify(around ?? '')});
    node.scrollIntoView({ block: 'center' });
    const rect = node.getBoundingClientRect();
    return [rect.left + rect.width / 2, rect.top + rect.height / 2];
  })()`);
  await sleep(200);
  const origin = windowInfo(mainWindow);
  xdotool('windowactivate', '--sync', mainWindow);
  xdotool('mousemove', String(Math.round(origin.x + box[0])), String(Math.round(origin.y + box[1])));
  xdotool('click', '1');
}

test('a widget enabled in the Overlays view appears when the simulator connects and hides when it goes away',
  async (t) => {
    const namespace = uniqueNamespace();
    const { run, main } = await startProgram(t, namespace);
    await clickInMain(main, '.tab[data-view="overlays"]');
    await until('the Overlays view', () => evaluate(main,
      "document.querySelector('.tab[data-view=\"overlays\"]').classList.contains('active')"));
    await clickInMain(main, '.overlayLibraryItem[data-overlay-select="speed"]');
    await clickInMain(main, '.overlayEnabled[data-widget="speed"]', 'label');
    await until('the speed switch on', () => evaluate(main,
      "document.querySelector('.overlayEnabled[data-widget=\"speed\"]').checked"));
    await sleep(1500);
    assert.equal(visible('Velorin Speed'), false, 'no widget shows while the simulator is away');

    const standin = await startStandin([], { namespace });
    t.after(() => standin.child.kill('SIGKILL'));
    await until('the speed widget shown on connect', () => visible('Velorin Speed'), 15000);
    assert.equal(visible('Velorin Gear'), false, 'a widget left off stays hidden');

    await stop(standin);
    await until('the speed widget hidden on disconnect', () => !visible('Velorin Speed'), 15000);
    assert.equal((await stop(run)).code, 0);
  });

test('three widgets draw the stand-in race live; stopping the simulator hides them', async (t) => {
  const namespace = uniqueNamespace();
  const standin = await startStandin(['--rate', '60', '--cars', '20', '--start-time', String(START_TIME)], { namespace });
  t.after(() => standin.child.kill('SIGKILL'));
  // A data folder of its own: a widget another test left enabled would show, and load, at the connect.
  const dataDir = mkdtempSync(path.join(tmpdir(), 'velorin-live-'));
  t.after(() => rmSync(dataDir, { recursive: true, force: true }));
  const { run, main } = await startProgram(t, namespace, { dataDir });
  // No widget has been shown yet, so no widget page is loaded; each loads, and draws, at its first show.
  assert.deepEqual((await pageList(run.port)).map((entry) => entry.url).filter((url) => url.includes('/overlay')), []);
  const widgets = { speed: 'Velorin Speed', relative: 'Velorin Widget', laptimes: 'Velorin Lap Times' };
  for (const widget of Object.keys(widgets)) {
    assert.equal(await invoke(main, 'set_widget_visible', { widget, visible: true }), true);
  }
  await until('the three widgets shown', () => visible('Velorin Speed') && visible('Velorin Lap Times') &&
    visible('Velorin Widget'));
  const sessionTime = async () => (await invoke(main, 'get_local_iracing_session')).telemetry.session_time;

  // The fast widget: speed and gear as drawn, against the race at the last frame the page got.
  const speed = await ready(await pageFor(run.port, 'overlay-speed.html'));
  await evaluate(speed, `VelorinDesktop.event.listen('velorin://telemetry-fast', (event) => {
    window.e2eLastFrame = event.payload.telemetry;
  }).then(() => true)`);
  const drawn = await until('speed and gear matching the race', async () => {
    const seen = await evaluate(speed, `({ speed: document.getElementById('spd').textContent,
      gear: document.getElementById('gear').textContent, time: window.e2eLastFrame?.session_time })`);
    if (typeof seen.time !== 'number') return undefined;
    const expected = playerSpeed(seen.time);
    return Math.abs(Number(seen.speed) - expected.kmh) <= 3 && seen.gear === String(expected.gear) ? seen : undefined;
  }, 15000);
  assert.ok(drawn.time > START_TIME && drawn.time < START_TIME + 120, `a live session time: ${drawn.time}`);

  // The field widget: the car drawn nearest to the player is the race's nearest car.
  const relative = await ready(await pageFor(run.port, 'overlay-relative.html'));
  const rows = await until('the relative rows', async () => {
    const list = await evaluate(relative, `[...document.querySelectorAll('#rows .vr-tr')].map((row) => ({
      me: row.classList.contains('me'), name: row.querySelector('.vr-driver').textContent,
      gap: Number(row.querySelector('.gap').textContent) }))`);
    return list.length >= 3 && list.some((row) => row.me) ? list : undefined;
  });
  const closest = rows.filter((row) => !row.me).reduce((a, b) => (Math.abs(b.gap) < Math.abs(a.gap) ? b : a));
  assert.equal(closest.name, nearestCar(await sessionTime()), JSON.stringify(rows));

  // The plain widget: the player's last and best laps, and a running current lap.
  const laps = await ready(await pageFor(run.port, 'overlay-laptimes.html'));
  const lapTexts = () => evaluate(laps, `['cur', 'last', 'best'].map((id) => document.getElementById(id).textContent)`);
  const [current, last, best] = await until('the lap times', async () => {
    const texts = await lapTexts();
    return texts[1] !== '—' ? texts : undefined;
  });
  assert.deepEqual([last, best], ['1:32.600', '1:32.400']);
  assert.match(current, /^\d:\d\d\.\d{3}$/);
  await until('the current lap running', async () => (await lapTexts())[0] !== current);

  await stop(standin);
  await until('the widgets hidden on disconnect', () => !visible('Velorin Speed') && !visible('Velorin Lap Times') &&
    !visible('Velorin Widget'), 15000);
  assert.equal((await stop(run)).code, 0);
});
