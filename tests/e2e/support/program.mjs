// Driving the real program on the virtual desktop: starting it (and the iRacing stand-in), reaching its
// pages through the web engine's debugging port, reading its processes and the X11 windows. Shared by the
// end-to-end tests and the live benchmark.
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { readFileSync, readdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const buildDir = path.resolve(repoRoot, process.env.VELORIN_BUILD_DIR || 'build/ci-desktop');
export const programPath = path.join(buildDir, 'src/velorin');
export const standinPath = path.join(buildDir, 'tools/irsdk_standin/irsdk-standin');
export const acStandinPath = path.join(buildDir, 'tools/ac_standin/ac-standin');
export const MAIN_TITLE = 'Velorin by Quendarix';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The promise's value, or `late` once ms have passed. The timer is cleared when the promise settles: a
// timer left running would keep the test file's process alive until it fired.
export function within(promise, ms, late) {
  let timer;
  const timeout = new Promise((resolve) => { timer = setTimeout(() => resolve(late), ms); });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// How the process ended, or { code: 'timeout' } when it is still running after ms.
export const exitedWithin = (run, ms = 20000) => within(run.exited, ms, { code: 'timeout' });

export async function until(what, check, timeout = 20000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

export const freePort = () => new Promise((resolve, reject) => {
  const server = createServer();
  server.listen(0, '127.0.0.1', () => {
    const { port } = server.address();
    server.close(() => resolve(port));
  });
  server.on('error', reject);
});

export function spawnRecorded(file, args, env) {
  const child = spawn(file, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  const run = { child, stdout: '', stderr: '' };
  child.stdout.on('data', (chunk) => { run.stdout += chunk; });
  child.stderr.on('data', (chunk) => { run.stderr += chunk; });
  run.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return run;
}

// The tests expect the desktop of tests/e2e/desktop-session: an X display with a window manager and a
// tray, and a D-Bus session. It is checked once, at the first start on that display (a test with an X
// server of its own is left alone), so a run outside the session names what is missing at once.
const sessionDisplay = process.env.DISPLAY;
let sessionCheck;

function output(command, args) {
  try {
    return execFileSync(command, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], timeout: 5000 });
  } catch {
    return null;
  }
}

function desktopSessionGaps() {
  if (!process.env.DISPLAY || output('xdpyinfo', []) === null) return ['an X display (DISPLAY)'];
  const gaps = [];
  if (!/window id #/.test(output('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']) || '')) gaps.push('a window manager (openbox)');
  if (!/"trayer"/.test(output('xwininfo', ['-root', '-children']) || '')) gaps.push('a system tray (trayer)');
  if (!process.env.DBUS_SESSION_BUS_ADDRESS) gaps.push('a D-Bus session (DBUS_SESSION_BUS_ADDRESS)');
  return gaps;
}

async function checkDesktopSession(display = process.env.DISPLAY) {
  if (display !== sessionDisplay) return;
  sessionCheck ??= (async () => {
    // The session starts its window manager and tray beside the tests: they may still be coming up.
    const deadline = Date.now() + 10000;
    for (;;) {
      const gaps = desktopSessionGaps();
      if (!gaps.length || Date.now() > deadline || !process.env.DISPLAY) return gaps;
      await sleep(200);
    }
  })();
  const gaps = await sessionCheck;
  if (gaps.length) {
    throw new Error(`not on the test desktop: missing ${gaps.join(', ')}; run the end-to-end tests under tests/e2e/desktop-session`);
  }
}

let namespaces = 0;
// The desktop session names its run (tests/e2e/desktop-session), so that it can clear what a test file
// that was killed left behind; a file run on its own draws a tag of its own.
const runTag = /^[0-9a-f]{8}$/.test(process.env.VELORIN_E2E_RUN_TAG || '') ? process.env.VELORIN_E2E_RUN_TAG
  : randomBytes(4).toString('hex');
const SHARED_OBJECTS = '/dev/shm';
const ownPrefix = `velorin-e2e-${runTag}-${process.pid}-`;
// The simulator objects of this file's stand-ins (blocks and their semaphores, "sem." in front): a stand-in
// killed in a test's cleanup cannot remove them itself, so they go when the file's process ends, however
// its tests ended.
function removeSharedObjects() {
  let names = [];
  try {
    names = readdirSync(SHARED_OBJECTS);
  } catch {
    return;
  }
  for (const name of names) {
    if (name.startsWith(ownPrefix) || name.startsWith(`sem.${ownPrefix}`)) {
      rmSync(path.join(SHARED_OBJECTS, name), { force: true });
    }
  }
}
// A name for the simulator's shared objects that no other run on this machine uses, so a test's
// stand-in is seen only by that test's program. Runs side by side in process namespaces of their own
// can share a pid, hence the run's tag.
export function uniqueNamespace() {
  if (namespaces === 0) process.on('exit', removeSharedObjects);
  return `${ownPrefix}${++namespaces}`;
}

// Page statements that open the corner notebook and add turn 5 of track 8 for the MX-5 (which the owned
// content must hold), for a test to type into its notes.
export const ADD_NOTEBOOK_TURN = `document.querySelector('.nav .tab[data-view="corners"]').click();
    const choose = (id, value) => {
      const select = document.getElementById(id);
      select.value = value;
      select.dispatchEvent(new Event('change'));
    };
    choose('cn-track', '8');
    choose('cn-car', 'Mazda MX-5 Cup');
    document.getElementById('cn-number').value = '5';
    document.getElementById('cn-add').click();`;

// Starts the program. `dataDir` (when given) becomes its LOCALAPPDATA; `debug: true` opens the web
// engine's debugging port on a free port (run.port); `namespace` is the simulator objects' namespace.
export async function launch({ dataDir, args = [], env = {}, debug = false, namespace } = {}) {
  await checkDesktopSession(env.DISPLAY);
  assertNothingHeld('before the program starts (an earlier test left it pressed)', env);
  const extra = { ...env };
  if (dataDir) extra.LOCALAPPDATA = dataDir;
  if (namespace) extra.VELORIN_OBJECT_NAMESPACE = namespace;
  let port;
  if (debug) {
    port = await freePort();
    extra.QTWEBENGINE_REMOTE_DEBUGGING = `127.0.0.1:${port}`;
  }
  const run = spawnRecorded(programPath, args, extra);
  run.port = port;
  return run;
}

// The log's last line: why the program ended, once it has.
export const lastLogLine = (logPath) => readFileSync(logPath, 'utf8').trimEnd().split('\n').pop();

// Waits for the start line and answers the log file's path.
export async function started(run) {
  await until('the start', () => run.stdout.includes('started; log:') || run.child.exitCode !== null, 30000);
  assert.match(run.stdout, /started; log: (.+)\n/, `no start; stderr: ${run.stderr}`);
  return run.stdout.match(/started; log: (.+)\n/)[1];
}

export async function stop(run, signal = 'SIGTERM') {
  if (run.child.exitCode !== null || run.child.signalCode !== null) return run.exited;
  run.child.kill(signal);
  return exitedWithin(run);
}

// Starts the iRacing stand-in under the simulator's process name and waits for its first frame.
export async function startStandin(args = [], { namespace } = {}) {
  const run = spawnRecorded(standinPath, ['--as-simulator', ...args],
                            namespace ? { VELORIN_OBJECT_NAMESPACE: namespace } : {});
  await until('the stand-in', () => run.stdout.includes('ready') || run.child.exitCode !== null, 10000);
  assert.match(run.stdout, /ready/, `the stand-in did not start: ${run.stderr}`);
  return run;
}

// Starts the Assetto Corsa stand-in under the game's process name and waits for its first pages.
export async function startAcStandin(args = [], { namespace } = {}) {
  const run = spawnRecorded(acStandinPath, ['--as-game', ...args],
                            namespace ? { VELORIN_OBJECT_NAMESPACE: namespace } : {});
  await until('the Assetto Corsa stand-in', () => run.stdout.includes('ready') || run.child.exitCode !== null, 10000);
  assert.match(run.stdout, /ready/, `the Assetto Corsa stand-in did not start: ${run.stderr}`);
  return run;
}

// ---- pages, through the debugging port ----

export async function pageList(port) {
  try {
    const entries = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
    return entries.filter((entry) => entry.type === 'page');
  } catch {
    return [];  // not listening yet
  }
}

// The page whose address ends with `file` ("index.html", "overlay-gear.html").
export const pageFor = (port, file) =>
  until(`the page ${file}`, async () => (await pageList(port)).find((entry) => entry.url.endsWith(`/${file}`)), 30000);

// One DevTools protocol call on a page's own connection; answers the call's whole reply.
export async function devtoolsCall(page, method, params = {}) {
  const socket = new WebSocket(page.webSocketDebuggerUrl, { perMessageDeflate: false });
  await new Promise((resolve, reject) => { socket.once('open', resolve); socket.once('error', reject); });
  try {
    const reply = new Promise((resolve) => socket.on('message', (data) => {
      const message = JSON.parse(data);
      if (message.id === 1) resolve(message);
    }));
    socket.send(JSON.stringify({ id: 1, method, params }));
    const message = await reply;
    if (!message.result) throw new Error(JSON.stringify(message));
    return message.result;
  } finally {
    socket.close();
  }
}

// Runtime.evaluate's value; `extra` adds to its parameters (userGesture).
export async function evaluateOnce(page, expression, extra = {}) {
  const result = await devtoolsCall(page, 'Runtime.evaluate',
                                    { expression, awaitPromise: true, returnByValue: true, ...extra });
  if (result.exceptionDetails) throw new Error(JSON.stringify(result.exceptionDetails));
  return result.result.value;
}

// Evaluates an expression in a page (awaiting a promise) and answers its value; a page still loading
// (its context replaced under the call) is asked again.
export async function evaluate(page, expression) {
  for (let attempt = 0; ; attempt += 1) {
    try {
      return await evaluateOnce(page, expression);
    } catch (error) {
      if (attempt >= 20 || !/context was destroyed|Cannot find context/.test(String(error))) throw error;
      await sleep(500);
    }
  }
}

// The main page's script that turns automatic game detection off, as its checkbox does.
const DETECTION_OFF = `const auto = document.getElementById('appGameAuto');
  if (auto && auto.checked) {
    auto.checked = false;
    auto.dispatchEvent(new Event('change'));
  }`;

// Waits until the page's own document has loaded and its bridge exists.
// The main page also applies its stored game at start, which hides every widget: a test that shows one
// before that has landed would see it hidden again on a slow machine. Its automatic game detection is
// turned off, as a user may: a simulator stand-in of another test running on this machine would be
// detected, and the switch to its game hides every widget a test has shown.
export async function ready(page) {
  await until(`${page.url} loaded`, async () =>
    (await evaluate(page, "location.origin + ' ' + document.readyState + ' ' + !!window.VelorinDesktop + ' ' + " +
      "!(window.VelorinGames && VelorinGames.busy) + ' ' + !(window.VelorinSimulator && VelorinSimulator.busy)")) ===
      'velorin://app complete true true true', 60000);
  await evaluate(page, `(() => { if (window.VelorinSimulator) { ${DETECTION_OFF} } return true; })()`);
  return page;
}

// An expression that runs the calls (functions as source text) in order and answers their outcomes.
export const outcomes = (calls) => `(async () => {
  const results = [];
  for (const call of [${calls.join(', ')}]) {
    try { results.push({ ok: await call() }); } catch (error) { results.push({ error: String(error) }); }
  }
  return results;
})()`;

// One core call from a page; its failure text is thrown.
export async function invoke(page, command, args = {}) {
  const [result] = await evaluate(page, outcomes([
    `() => VelorinDesktop.core.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`]));
  if ('error' in result) throw new Error(`${command}: ${result.error}`);
  return result.ok;
}

// Picks the game by hand in the main window's rail, as a user would: automatic detection is off from then
// on, so another simulator running on this machine (another test's stand-in) never changes the test's game.
// Each switch hides every widget, so a test shows its widgets once this has answered.
export function pickGame(main, game) {
  const id = JSON.stringify(game);
  return until(`${game} picked by hand`, () => evaluate(main, `(async () => {
    if (VelorinSimulator.busy || VelorinGames.busy) return false;
    ${DETECTION_OFF}
    if (VelorinGames.current() !== ${id}) await VelorinSimulator.choose(${id}, false);
    return VelorinGames.current() === ${id} && !VelorinSimulator.busy && !VelorinGames.busy;
  })()`), 30000);
}

// ---- processes ----

function readStat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    // The command name may hold spaces and parentheses; the fields after it are plain numbers.
    const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { pid, ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]), start: fields[19] };
  } catch {
    return null;  // ended meanwhile
  }
}

// The process and all its descendants, keyed by pid and start time (a pid may be reused).
export function processTree(root) {
  const stats = readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map(Number).map(readStat).filter(Boolean);
  const children = new Map();
  for (const stat of stats) {
    if (!children.has(stat.ppid)) children.set(stat.ppid, []);
    children.get(stat.ppid).push(stat);
  }
  const tree = new Map();
  const pending = stats.filter((stat) => stat.pid === root);
  while (pending.length) {
    const stat = pending.pop();
    tree.set(`${stat.pid}/${stat.start}`, stat);
    pending.push(...(children.get(stat.pid) || []));
  }
  return tree;
}

// "program" for the program itself, else the web engine's process type (renderer, zygote, utility...).
export function processKind(pid, root) {
  if (pid === root) return 'program';
  try {
    // The web engine rewrites its processes' command lines as one text with spaces.
    const type = /(?:^|[\0 ])--type=([^\0 ]+)/.exec(readFileSync(`/proc/${pid}/cmdline`, 'utf8'));
    return type ? type[1] : 'other';
  } catch {
    return 'other';
  }
}

// The renderer processes among the program's descendants (one ending meanwhile is not counted).
export const rendererCount = (root) =>
  [...processTree(root).values()].filter(({ pid }) => processKind(pid, root) === 'renderer').length;

// ---- X11 ----

// The keys and buttons the test desktop's injected input holds down ("key 9", "button 1"). A press whose
// release never reached the server stays down, and a held key repeats into every later window: a held
// Escape closed each tray menu and message window the moment it opened, in every later test on that desktop.
export function heldInputs(env = {}) {
  const held = [];
  for (const [device, kind] of [['Virtual core XTEST keyboard', 'key'], ['Virtual core XTEST pointer', 'button']]) {
    const state = execFileSync('xinput', ['query-state', device],
                               { env: { ...process.env, ...env }, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
    for (const [, code] of state.matchAll(new RegExp(`${kind}\\[(\\d+)\\]=down`, 'g'))) held.push(`${kind} ${code}`);
  }
  return held;
}

export function assertNothingHeld(when, env = {}) {
  const held = heldInputs(env);
  assert.deepEqual(held, [], `the test desktop holds ${held.join(', ')} down ${when}`);
}

// Commands after which the desktop holds nothing down (a key's press and release, a click), unless a test
// holds a key or button on purpose meanwhile (a Ctrl held over wheel steps).
const RELEASING = new Set(['key', 'keyup', 'click', 'mouseup', 'type']);
let heldOnPurpose = 0;

export function xdotool(...args) {
  // A key sent to one window (`--window`) can travel as an event of its own that the server's key state never
  // sees, so its press may stay down there: the tests send keys to the focused window instead, and say at once
  // if a press stayed down.
  assert.ok(!(args[0] === 'key' && args.includes('--window')), 'send keys to the focused window, not with --window');
  let answer = '';
  try {
    answer = execFileSync('xdotool', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
  } catch {
    // xdotool search answers 1 when nothing matches
  }
  if (args[0] === 'keydown' || args[0] === 'mousedown') heldOnPurpose += 1;
  if (args[0] === 'keyup' || args[0] === 'mouseup') heldOnPurpose = Math.max(0, heldOnPurpose - 1);
  if (RELEASING.has(args[0]) && heldOnPurpose === 0) assertNothingHeld(`after xdotool ${args.join(' ')}`);
  return answer;
}

export const windowsNamed = (title, { onlyVisible = false } = {}) =>
  xdotool('search', ...(onlyVisible ? ['--onlyvisible'] : []), '--name', `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`)
    .split('\n').filter(Boolean);

export function windowInfo(id) {
  const info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
  const number = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(info)[1]);
  return {
    id,
    title: xdotool('getwindowname', id),
    x: number('Absolute upper-left X'),
    y: number('Absolute upper-left Y'),
    width: number('Width'),
    height: number('Height'),
    mapped: /Map State: IsViewable/.test(info),
  };
}

// The X11 window id of the client window that holds the keyboard focus.
export const focusedWindow = () => Number(xdotool('getwindowfocus'));

export function windowState(id) {
  const text = execFileSync('xprop', ['-id', id, '_NET_WM_STATE'], { encoding: 'utf8' });
  return text.split('=')[1]?.split(',').map((atom) => atom.trim()).filter(Boolean) ?? [];
}

// Top-level client windows in stacking order, bottom first (from the window manager's list).
export function stackingOrder() {
  const text = execFileSync('xprop', ['-root', '_NET_CLIENT_LIST_STACKING'], { encoding: 'utf8' });
  return (text.split('#')[1] || '').split(',').map((id) => Number(id.trim())).filter(Number.isFinite);
}

// The tray icon is the program's window that the tray embedded (named after the program, nothing more).
export function trayIconWindow() {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  const icon = tree.match(/(0x[0-9a-f]+) "Velorin": \("velorin" "Velorin"\)/);
  return icon ? icon[1] : '';
}

// Quits through the tray menu's last item, "Quit Velorin", and answers how the process ended.
// The tray menu once it is on screen: a window of the program's name straight under the root (the icon's
// window sits inside the tray).
function trayMenuWindow() {
  const tree = execFileSync('xwininfo', ['-root', '-children'], { encoding: 'utf8' });
  for (const [, id] of tree.matchAll(/(0x[0-9a-f]+) "Velorin": \("velorin" "Velorin"\)/g)) {
    if (windowInfo(id).mapped) return id;
  }
  return '';
}

export async function quitThroughTray(run) {
  const icon = await until('the tray icon', trayIconWindow);
  // The log of a data folder holds the runs before this one too: only what this run adds from now on counts.
  const logPath = run.stdout.match(/started; log: (.+)\n/)?.[1];
  const logged = () => (logPath === undefined ? '' : readFileSync(logPath, 'utf8'));
  const from = logged().length;
  const chosen = () => run.child.exitCode !== null || run.child.signalCode !== null ||
    logged().slice(from).includes('Quit chosen in the tray');
  // A busy program can take a while to open its menu and to take input there: the last item is clicked
  // once the menu is on screen, and the icon clicked again only if no menu came up.
  for (let attempt = 0; attempt < 3 && !chosen(); attempt += 1) {
    xdotool('mousemove', '--window', icon, '10', '10');
    xdotool('click', '1');  // a left click opens the menu
    const menu = await until('the tray menu', trayMenuWindow, 15000).catch(() => '');
    if (!menu) continue;
    const { x, y, width, height } = windowInfo(menu);
    await sleep(200);
    xdotool('mousemove', String(x + Math.floor(width / 2)), String(y + height - 12));
    xdotool('click', '1');
    await until('the quit taken', chosen, 20000).catch(() => {});
    break;
  }
  return exitedWithin(run);
}

// An X server of the test's own (with openbox when asked), for a test that ends it or needs a desktop
// without the session's tray. The server picks a free display itself and names it once it accepts
// connections. Answers { display, server, manager, env }: env holds DISPLAY for the program and the X
// tools; the caller ends the server and the manager.
export async function startDisplay({ size = '1600x1000', windowManager = false } = {}) {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${size}x24`, '-nolisten', 'tcp'],
                       { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  let manager = null;
  try {
    let named = '';
    server.stdio[3].on('data', (chunk) => { named += chunk; });
    await until('the X server', () => named.includes('\n') || server.exitCode !== null, 10000);
    assert.ok(named.includes('\n'), 'Xvfb did not start');
    const display = `:${named.trim()}`;
    const env = { DISPLAY: display };
    if (windowManager) {
      manager = spawn('openbox', [], { env: { ...process.env, ...env }, stdio: 'ignore' });
      // openbox announces itself on the root window once it manages the screen.
      await until('the window manager', () => {
        try {
          return /_NET_SUPPORTING_WM_CHECK\(WINDOW\)/.test(execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'],
            { env: { ...process.env, ...env }, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }));
        } catch {
          return false;
        }
      }, 10000);
    }
    return { display, server, manager, env };
  } catch (error) {
    // The caller never gets them to end: left running, they would keep the test's process alive.
    manager?.kill('SIGKILL');
    server.kill('SIGKILL');
    throw error;
  }
}
