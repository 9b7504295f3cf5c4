// The real program on the virtual desktop: its 21 windows with the table's titles and sizes, a page's
// bridge round trip into the core, the grant's refusals, and web storage that survives a clean restart.
// Run inside tests/e2e/desktop-session (scripts/test does).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createServer } from 'node:net';
import path from 'node:path';
import WebSocket from 'ws';

const buildDir = process.env.VELORIN_BUILD_DIR || 'build/ci';
const program = path.resolve(buildDir, 'src/velorin');

const WINDOWS = [
  ['Velorin by Quendarix', 1440, 900], ['Velorin Overlay', 360, 220], ['Velorin Widget', 348, 288],
  ['Velorin Widget', 328, 235], ['Velorin Widget', 285, 145], ['Velorin Widget', 260, 95],
  ['Velorin Inputs', 416, 96], ['Velorin Gear', 240, 150], ['Velorin Lap Times', 290, 165],
  ['Velorin Speed', 220, 125], ['Velorin Standings', 456, 404], ['Velorin Track Map', 398, 230],
  ['Velorin Tyres', 328, 270], ['Velorin Race Control', 318, 240], ['Velorin Pit Helper', 358, 280],
  ['Velorin Driver Dash', 398, 270], ['Velorin Weather', 338, 280], ['Velorin G-Force', 258, 292],
  ['Velorin Traffic', 338, 308], ['Velorin Pace', 323, 275], ['Velorin Garage Cover', 518, 285],
];

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const freePort = () => new Promise((resolve, reject) => {
  const server = createServer();
  server.listen(0, '127.0.0.1', () => {
    const { port } = server.address();
    server.close(() => resolve(port));
  });
  server.on('error', reject);
});

async function start() {
  const port = await freePort();
  const child = spawn(program, [], {
    env: { ...process.env, QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (chunk) => { output += chunk; });
  child.stderr.on('data', () => {});
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const deadline = Date.now() + 30000;
  while (!output.includes('started; log:')) {
    if (Date.now() > deadline) throw new Error(`no start line; output: ${output}`);
    await sleep(100);
  }
  return { child, port, exited, output: () => output };
}

async function stop(run) {
  run.child.kill('SIGTERM');
  const timeout = sleep(20000).then(() => ({ code: 'timeout' }));
  return Promise.race([run.exited, timeout]);
}

async function pages(port, count) {
  const deadline = Date.now() + 30000;
  for (;;) {
    try {
      const list = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
      const app = list.filter((entry) => entry.type === 'page' && entry.url.startsWith('velorin://app/'));
      if (app.length >= count) return app;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) throw new Error('the pages did not appear');
    await sleep(200);
  }
}

// Evaluates an expression in a page (awaiting a promise) and answers its value.
async function evaluate(page, expression) {
  const socket = new WebSocket(page.webSocketDebuggerUrl, { perMessageDeflate: false });
  await new Promise((resolve, reject) => { socket.once('open', resolve); socket.once('error', reject); });
  try {
    const answer = new Promise((resolve) => socket.on('message', (data) => {
      const message = JSON.parse(data);
      if (message.id === 1) resolve(message);
    }));
    socket.send(JSON.stringify({ id: 1, method: 'Runtime.evaluate',
                                 params: { expression, awaitPromise: true, returnByValue: true } }));
    const message = await answer;
    if (message.result.exceptionDetails) throw new Error(JSON.stringify(message.result.exceptionDetails));
    return message.result.result.value;
  } finally {
    socket.close();
  }
}

// Waits until the page's own document has loaded (a busy machine can take a while).
async function ready(page) {
  const deadline = Date.now() + 60000;
  for (;;) {
    const state = await evaluate(page, "location.origin + ' ' + document.readyState");
    if (state === 'velorin://app complete') return;
    if (Date.now() > deadline) throw new Error(`the page did not load: ${state}`);
    await sleep(250);
  }
}

// Waits until the page's bridge exists, then runs the calls and answers their outcomes.
const outcomes = (calls) => `(async () => {
  while (!window.VelorinDesktop) await new Promise((resolve) => setTimeout(resolve, 50));
  const results = [];
  for (const call of [${calls.join(', ')}]) {
    try { results.push({ ok: await call() }); } catch (error) { results.push({ error: String(error) }); }
  }
  return results;
})()`;

function topLevelWindows() {
  const ids = execFileSync('xdotool', ['search', '--class', 'velorin'], { encoding: 'utf8' }).trim().split('\n');
  return ids.map((id) => {
    const info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
    return {
      title: execFileSync('xdotool', ['getwindowname', id], { encoding: 'utf8' }).trim(),
      width: Number(/Width: (\d+)/.exec(info)[1]),
      height: Number(/Height: (\d+)/.exec(info)[1]),
      mapped: /Map State: IsViewable/.test(info),
    };
  }).filter((window) => window.title.startsWith('Velorin '));  // not the tray icon's own window, "Velorin"
}

test('the program starts with its windows and its pages reach the core', async () => {
  const run = await start();
  try {
    const windows = topLevelWindows();
    const seen = windows.map((w) => [w.title, w.width, w.height]).sort();
    assert.deepEqual(seen, [...WINDOWS].sort());
    assert.deepEqual(windows.filter((w) => w.mapped).map((w) => w.title), ['Velorin by Quendarix']);

    const list = await pages(run.port, 21);
    assert.equal(list.length, 21);
    const main = list.find((entry) => entry.url === 'velorin://app/index.html');
    assert.ok(main, 'the main page is served from the application origin');
    await ready(main);

    const results = await evaluate(main, outcomes([
      "() => VelorinDesktop.core.invoke('get_log_path')",
      "() => VelorinDesktop.core.invoke('get_log_path', 'not an object')",
      "() => VelorinDesktop.core.invoke('Get_log_path')",
      "() => VelorinDesktop.core.invoke('desktop:window|start_dragging', {})",
      "() => VelorinDesktop.core.invoke(null)",
      "() => VelorinDesktop.core.invoke('get_log_path', { contents: 'x'.repeat(40 * 1024 * 1024) })",
      "() => VelorinDesktop.app.getVersion()",
      "() => VelorinDesktop.windowLabel",
    ]));
    assert.equal(results[0].ok, path.join(process.env.LOCALAPPDATA, 'Quendarix', 'Velorin', 'logs', 'velorin.log'));
    assert.equal(results[1].ok, results[0].ok);
    assert.deepEqual(results.slice(2, 8), [
      { error: 'Command Get_log_path not found' },
      { error: 'Command desktop:window|start_dragging not allowed by ACL' },
      { error: 'Command null not found' },
      { error: 'Command call too large: its arguments exceed 32 MiB' },
      { ok: '2.4.16' },
      { ok: 'main' },
    ]);

    const widget = list.find((entry) => entry.url === 'velorin://app/overlay-fuel.html');
    await ready(widget);
    const label = await evaluate(widget, outcomes(["() => VelorinDesktop.windowLabel"]));
    assert.deepEqual(label, [{ ok: 'overlay-fuel' }]);

    await evaluate(main, "localStorage.setItem('velorin-e2e-probe', 'kept'); true");
  } finally {
    const ended = await stop(run);
    assert.equal(ended.code, 0, 'a clean exit');
  }

  // Web storage survives the restart (the session keeps the same data folder).
  const again = await start();
  try {
    const list = await pages(again.port, 21);
    const main = list.find((entry) => entry.url === 'velorin://app/index.html');
    const widget = list.find((entry) => entry.url === 'velorin://app/overlay-gear.html');
    await ready(main);
    await ready(widget);
    assert.equal(await evaluate(main, "localStorage.getItem('velorin-e2e-probe')"), 'kept');
    assert.equal(await evaluate(widget, "localStorage.getItem('velorin-e2e-probe')"), 'kept');
  } finally {
    const ended = await stop(again);
    assert.equal(ended.code, 0);
  }
});
