// The program's life on the virtual desktop: one start line, a second start handing over to the first
// (which shows its main window even after an autostart), closing the main window hides it, and the
// tray's "Quit Velorin" ends the process with 0. Run inside tests/e2e/desktop-session (scripts/test does).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';

const buildDir = process.env.VELORIN_BUILD_DIR || 'build/ci';
const program = path.resolve(buildDir, 'src/velorin');
const MAIN_TITLE = 'Velorin by Quendarix';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(what, check, timeout = 20000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

function launch(dataDir, args, env = {}) {
  const child = spawn(program, args, {
    env: { ...process.env, LOCALAPPDATA: dataDir, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const run = { child, stdout: '', stderr: '' };
  child.stdout.on('data', (chunk) => { run.stdout += chunk; });
  child.stderr.on('data', (chunk) => { run.stderr += chunk; });
  run.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return run;
}

async function started(run) {
  await until('the start', () => run.stdout.includes('started; log:') || run.child.exitCode !== null, 30000);
  assert.match(run.stdout, /started; log: (.+)\n/, `no start; stderr: ${run.stderr}`);
  return run.stdout.match(/started; log: (.+)\n/)[1];
}

const xdotool = (...args) => {
  try {
    return execFileSync('xdotool', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
  } catch {
    return '';  // xdotool search answers 1 when nothing matches
  }
};
const visibleMainWindow = () => xdotool('search', '--onlyvisible', '--name', `^${MAIN_TITLE}$`);
const startLines = (logPath) =>
  readFileSync(logPath, 'utf8').split('\n').filter((line) => line.includes('Velorin 2.4.16 starting.'));

// The tray icon is the program's window that the tray embedded (named after the program, nothing more).
function trayIconWindow() {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  const icon = tree.match(/(0x[0-9a-f]+) "Velorin": \("velorin" "Velorin"\)/);
  return icon ? icon[1] : '';
}

async function quitThroughTray(run) {
  const icon = await until('the tray icon', trayIconWindow);
  xdotool('mousemove', '--window', icon, '10', '10');
  xdotool('click', '1');  // a left click opens the menu
  await sleep(500);
  xdotool('key', 'Up');   // the last item, "Quit Velorin"
  xdotool('key', 'Return');
  const timeout = sleep(20000).then(() => ({ code: 'timeout' }));
  return Promise.race([run.exited, timeout]);
}

test('one start line; a second start exits 0 and reveals the autostarted main window; quit ends with 0', async (t) => {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'velorin-startup-'));
  t.after(() => rmSync(dataDir, { recursive: true, force: true }));
  const first = launch(dataDir, ['--autostart']);
  t.after(() => first.child.kill('SIGKILL'));
  const logPath = await started(first);
  assert.equal(startLines(logPath).length, 1);
  await until('main hidden after the autostart', () => !visibleMainWindow());

  const second = launch(dataDir, ['--autostart']);
  const ended = await Promise.race([second.exited, sleep(20000).then(() => ({ code: 'timeout' }))]);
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

// Runs an expression in a page through the engine's debugging port and answers its value; a page that
// is still loading (its context replaced under the call) is asked again.
async function inPage(port, pageFile, expression) {
  for (let attempt = 0; ; attempt += 1) {
    try {
      return await inPageOnce(port, pageFile, expression);
    } catch (error) {
      if (attempt >= 20 || !/context was destroyed|Cannot find context/.test(String(error))) throw error;
      await sleep(500);
    }
  }
}

async function inPageOnce(port, pageFile, expression) {
  const list = await until('the page', async () => {
    try {
      const entries = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
      return entries.find((entry) => entry.type === 'page' && entry.url.endsWith(pageFile));
    } catch {
      return undefined;
    }
  }, 30000);
  const socket = new WebSocket(list.webSocketDebuggerUrl, { perMessageDeflate: false });
  await new Promise((resolve, reject) => { socket.once('open', resolve); socket.once('error', reject); });
  try {
    const reply = new Promise((resolve) => socket.on('message', (data) => {
      const message = JSON.parse(data);
      if (message.id === 1) resolve(message);
    }));
    socket.send(JSON.stringify({ id: 1, method: 'Runtime.evaluate',
                                 params: { expression, awaitPromise: true, returnByValue: true } }));
    const message = await reply;
    if (!message.result) throw new Error(JSON.stringify(message));
    const { result } = message;
    if (result.exceptionDetails) throw new Error(JSON.stringify(result.exceptionDetails));
    return result.result.value;
  } finally {
    socket.close();
  }
}

test('a page registers a global shortcut and gets its press and release from anywhere on the desktop', async (t) => {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'velorin-startup-'));
  t.after(() => rmSync(dataDir, { recursive: true, force: true }));
  const port = 9300 + Math.floor(Math.random() * 500);
  const run = launch(dataDir, [], { QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` });
  t.after(() => run.child.kill('SIGKILL'));
  await started(run);
  const page = 'overlay-gear.html';
  const registered = await inPage(port, page, `(async () => {
    while (!window.VelorinDesktop) await new Promise((resolve) => setTimeout(resolve, 50));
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
    const seen = await inPage(port, page, 'window.shortcutStates');
    return seen.length >= 4 ? seen : undefined;
  });
  assert.deepEqual(states, ['ctrl+shift+K Pressed', 'ctrl+shift+K Released', 'Alt+F9 Pressed', 'Alt+F9 Released']);

  const cleared = await inPage(port, page, `VelorinDesktop.globalShortcut.unregisterAll()
    .then(() => VelorinDesktop.globalShortcut.isRegistered('Ctrl+Shift+K'))`);
  assert.equal(cleared, false);
  run.child.kill('SIGTERM');
  assert.equal((await run.exited).code, 0);
});
