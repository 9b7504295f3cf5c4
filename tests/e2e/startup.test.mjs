// The program's life on the virtual desktop: one start line, a second start handing over to the first
// (which shows its main window even after an autostart), closing the main window hides it, and the
// tray's "Quit Velorin" ends the process with 0. Run inside tests/e2e/desktop-session (scripts/test does).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  ADD_NOTEBOOK_TURN,
  MAIN_TITLE, evaluate, exitedWithin, invoke, launch, pageFor, quitThroughTray, ready, sleep, started, stop, until, windowsNamed, within, xdotool,
} from './support/program.mjs';

const sendToSocket = (socketPath, text) => new Promise((resolve, reject) => {
  const socket = net.createConnection({ path: socketPath }, () => socket.end(text));
  socket.on('close', resolve);
  socket.on('error', reject);
});
const visibleMainWindow = () => windowsNamed(MAIN_TITLE, { onlyVisible: true }).join('\n');
const startLines = (logPath) =>
  readFileSync(logPath, 'utf8').split('\n').filter((line) => line.includes('Velorin 2.4.16 starting.'));

test('one start line; a second start exits 0 and reveals the autostarted main window; quit ends with 0', async (t) => {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'velorin-startup-'));
  t.after(() => rmSync(dataDir, { recursive: true, force: true }));
  const first = await launch({ dataDir, args: ['--autostart'] });
  t.after(() => first.child.kill('SIGKILL'));
  const logPath = await started(first);
  assert.equal(startLines(logPath).length, 1);
  await until('main hidden after the autostart', () => !visibleMainWindow());

  // Another process of this user sends a hand-over nested 100,000 deep: it is refused with a line in the
  // log, and the program goes on (the second start below still reaches it).
  const socketPath = path.join(dataDir, 'Quendarix', 'Velorin', 'com.quendarix.velorin.instance');
  await sendToSocket(socketPath, '{"args":' + '['.repeat(100000) + ']'.repeat(100000) + ',"cwd":"/"}');
  const refusal = '[WARN] A second start sent an unreadable hand-over; it was ignored.';
  await until('the refusal', () => readFileSync(logPath, 'utf8').includes(refusal) || first.child.exitCode !== null);
  assert.equal(first.child.signalCode, null, 'the program survives the hand-over');
  assert.equal(first.child.exitCode, null, 'the program survives the hand-over');

  const second = await launch({ dataDir, args: ['--autostart'] });
  const ended = await exitedWithin(second);
  assert.deepEqual(ended, { code: 0, signal: null }, second.stderr);
  assert.doesNotMatch(second.stdout, /started; log:/);
  await until('main shown by the second start', visibleMainWindow);
  assert.equal(startLines(logPath).length, 1, 'the second start writes no start line');

  // Closing the main window only hides it.
  const main = visibleMainWindow().split('\n')[0];
  xdotool('windowactivate', '--sync', main);
  xdotool('key', 'alt+F4');
  await until('main hidden by its close', () => !visibleMainWindow());
  await sleep(500);
  assert.equal(first.child.exitCode, null, 'closing the main window leaves the process running');

  assert.deepEqual(await quitThroughTray(first), { code: 0, signal: null });
});

test('two starts at once leave exactly one program, ten times over; the other exits 0 before the web engine starts', async (t) => {
  for (let round = 0; round < 10; round += 1) {
    const dataDir = mkdtempSync(path.join(os.tmpdir(), 'velorin-startup-'));
    t.after(() => rmSync(dataDir, { recursive: true, force: true }));
    const runs = await Promise.all([launch({ dataDir }), launch({ dataDir })]);
    t.after(() => runs.forEach((run) => run.child.kill('SIGKILL')));
    const firstEnd = await within(Promise.race(runs.map((run, i) => run.exited.then((end) => ({ i, end })))), 30000,
      { i: -1, end: { code: 'timeout' } });
    assert.deepEqual(firstEnd.end, { code: 0, signal: null }, `round ${round}: ${runs.map((r) => r.stderr).join('\n')}`);
    const survivor = runs[1 - firstEnd.i];
    const handedOver = runs[firstEnd.i];
    await started(survivor);
    assert.doesNotMatch(handedOver.stdout, /started; log:/);
    assert.doesNotMatch(handedOver.stderr, /qt\.webenginecontext/, 'the second start never started the web engine');
    await sleep(300);
    assert.equal(survivor.child.exitCode, null, `round ${round}: the survivor still runs`);
    assert.deepEqual(await stop(survivor), { code: 0, signal: null });
  }
});

test('a data folder too deep for a socket name claims the instance in the private runtime folder', async (t) => {
  const root = mkdtempSync(path.join(os.tmpdir(), 'velorin-startup-'));
  t.after(() => rmSync(root, { recursive: true, force: true }));
  const dataDir = path.join(root, 'a-folder-name-long-enough-to-push-the-socket-path-past-its-limit'.repeat(2));
  const runtime = path.join(root, 'runtime');
  mkdirSync(runtime, { mode: 0o700 });
  const env = { XDG_RUNTIME_DIR: runtime };
  const first = await launch({ dataDir, env });
  t.after(() => first.child.kill('SIGKILL'));
  await started(first);
  assert.ok(readdirSync(runtime).some((name) => name.endsWith('.instance')), 'the claim is in the runtime folder');
  const second = await launch({ dataDir, env });
  const ended = await exitedWithin(second);
  assert.deepEqual(ended, { code: 0, signal: null }, second.stderr);
  assert.deepEqual(await stop(first), { code: 0, signal: null });
});

test('a page registers a global shortcut and gets its press and release from anywhere on the desktop', async (t) => {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'velorin-startup-'));
  t.after(() => rmSync(dataDir, { recursive: true, force: true }));
  const run = await launch({ dataDir, debug: true });
  t.after(() => run.child.kill('SIGKILL'));
  await started(run);
  // A widget's page loads when its window is first shown.
  const main = await ready(await pageFor(run.port, 'index.html'));
  assert.equal(await invoke(main, 'set_widget_visible', { widget: 'gear', visible: true }), true);
  const page = await ready(await pageFor(run.port, 'overlay-gear.html'));
  const registered = await evaluate(page, `(async () => {
    const shortcut = VelorinDesktop.globalShortcut;
    window.shortcutStates = [];
    const outcome = (promise) => promise.then(() => 'ok', (error) => String(error));
    return {
      bad: await outcome(shortcut.register('Ctrl+Shift+Nope', () => {})),
      good: await outcome(shortcut.register(['ctrl+shift+K', 'Alt+F9'], (event) =>
        window.shortcutStates.push(event.shortcut + ' ' + event.state))),
      again: await outcome(shortcut.register('Ctrl+Shift+K', () => {})),
      known: await shortcut.isRegistered('Shift+Ctrl+K'),
    };
  })()`);
  assert.equal(registered.good, 'ok');
  assert.match(registered.bad, /Nope/);
  assert.match(registered.again, /already registered/);
  assert.equal(registered.known, true);

  xdotool('key', 'ctrl+shift+k');
  xdotool('key', 'alt+F9');
  const states = await until('the shortcut events', async () => {
    const seen = await evaluate(page, 'window.shortcutStates');
    return seen.length >= 4 ? seen : undefined;
  });
  assert.deepEqual(states, ['ctrl+shift+K Pressed', 'ctrl+shift+K Released', 'Alt+F9 Pressed', 'Alt+F9 Released']);

  const cleared = await evaluate(page, `VelorinDesktop.globalShortcut.unregisterAll()
    .then(() => VelorinDesktop.globalShortcut.isRegistered('Ctrl+Shift+K'))`);
  assert.equal(cleared, false);
  run.child.kill('SIGTERM');
  assert.equal((await run.exited).code, 0);
});

test('a notebook keystroke and a settings change made 1 s before kill -9 are there after a restart', async (t) => {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'velorin-startup-'));
  t.after(() => rmSync(dataDir, { recursive: true, force: true }));
  // Outside requests (artwork, the schedule) fail at once on a closed local port.
  const env = { VELORIN_TEST_CONNECT_TO: '::127.0.0.1:9' };
  const first = await launch({ dataDir, debug: true, env });
  t.after(() => first.child.kill('SIGKILL'));
  await started(first);
  let main = await ready(await pageFor(first.port, 'index.html'));
  await evaluate(main, `localStorage.setItem('velorin.ownedContent',
    JSON.stringify({ cars: ['Mazda MX-5 Cup'], tracks: [], syncedAt: Date.now() })); true`);
  // The notebook through its view: a layout and a car, a turn added, then one keystroke in its notes.
  await evaluate(main, `(() => {
    ${ADD_NOTEBOOK_TURN}
    return true;
  })()`);
  await until('the turn added', () => evaluate(main, "!document.getElementById('cn-edit').hidden"));
  await evaluate(main, `(() => {
    const field = document.getElementById('cn-notes');
    field.value += 'brake at the 100 board';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    const density = document.getElementById('uiDensity');
    density.value = 'comfortable';
    density.dispatchEvent(new Event('change'));
    return true;
  })()`);
  await sleep(1000);
  first.child.kill('SIGKILL');
  assert.equal((await first.exited).signal, 'SIGKILL');

  const second = await launch({ dataDir, debug: true, env });
  t.after(() => second.child.kill('SIGKILL'));
  // The web engine takes longer to start after it was killed; a loaded machine longer still.
  await until('the restart', () => second.stdout.includes('started; log:') || second.child.exitCode !== null, 90000);
  await started(second);
  main = await ready(await pageFor(second.port, 'index.html'));
  const kept = await evaluate(main, `({
    density: localStorage.getItem('velorin.uiDensity'),
    comfortable: document.body.classList.contains('comfortable'),
    notes: VelorinCornerStore.create(localStorage).list().map((note) => note.corner + ': ' + note.notes),
  })`);
  assert.deepEqual(kept, { density: 'comfortable', comfortable: true, notes: ['5: brake at the 100 board'] });
  assert.deepEqual(await stop(second), { code: 0, signal: null });
});
