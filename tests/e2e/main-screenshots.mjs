// Screenshots of the real program's main window at each width band, through the DevTools protocol of its
// web engine. Run on demand (not part of the test suite), inside the virtual desktop:
//
//   tests/e2e/desktop-session -- node tests/e2e/main-screenshots.mjs [output folder] [view ...]
//
// It starts the program of VELORIN_BUILD_DIR (default build/ci-desktop) with remote debugging on, finds the main
// page, lays it out at one width per band (1720, 1440, 1000, 800; 900 high) and writes
// main-<width>-<view>.png. With VELORIN_DEVTOOLS=host:port it uses an engine that is already running
// instead of starting the program.
import { spawn } from 'node:child_process';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const [outputArgument, ...viewArguments] = process.argv.slice(2);
const output = path.resolve(outputArgument || path.join(repoRoot, 'build/screenshots'));
const views = viewArguments.length ? viewArguments : ['dashboard', 'overlays', 'settings'];
const sizes = process.env.VELORIN_SHOT_SIZES
  ? process.env.VELORIN_SHOT_SIZES.split(',').map((size) => {
    const [width, height] = size.split('x').map(Number);
    return { width, height, name: `${width}x${height}` };
  })
  : [1720, 1440, 1000, 800].map((width) => ({ width, height: 900, name: String(width) }));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function startProgram(port) {
  const buildDir = path.resolve(repoRoot, process.env.VELORIN_BUILD_DIR || 'build/ci-desktop');
  const env = { ...process.env, QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` };
  if (process.getuid && process.getuid() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = '1';
  const child = spawn(path.join(buildDir, 'src/velorin'), [], { env, stdio: ['ignore', 'inherit', 'inherit'] });
  child.on('error', (error) => { console.error(`could not start the program: ${error.message}`); process.exit(1); });
  return child;
}

async function findMainPage(address) {
  for (let attempt = 0; attempt < 200; attempt += 1) {
    try {
      const pages = await (await fetch(`http://${address}/json/list`)).json();
      // The app's own start page: a member-site window whose load failed sits at an error page's "/".
      const main = pages.find((entry) => entry.type === 'page' && entry.url === 'velorin://app/index.html');
      if (main && main.webSocketDebuggerUrl) return main.webSocketDebuggerUrl;
    } catch {
      // The engine is not listening yet.
    }
    await sleep(100);
  }
  throw new Error('the main page did not appear on the DevTools endpoint');
}

function connect(url) {
  const socket = new WebSocket(url, { perMessageDeflate: false });
  let nextId = 1;
  const pending = new Map();
  socket.on('message', (data) => {
    const message = JSON.parse(String(data));
    const waiter = pending.get(message.id);
    if (!waiter) return;
    pending.delete(message.id);
    if (message.error) waiter.reject(new Error(message.error.message));
    else waiter.resolve(message.result);
  });
  const send = (method, params = {}) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    socket.send(JSON.stringify({ id, method, params }));
  });
  return new Promise((resolve, reject) => {
    socket.once('open', () => resolve({ send, close: () => socket.close() }));
    socket.once('error', reject);
  });
}

const port = 9333 + Math.floor(Math.random() * 500);
const program = process.env.VELORIN_DEVTOOLS ? null : startProgram(port);
try {
  await mkdir(output, { recursive: true });
  const devtools = await connect(await findMainPage(process.env.VELORIN_DEVTOOLS || `127.0.0.1:${port}`));
  const evaluate = async (expression) => {
    const answer = await devtools.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (answer.exceptionDetails) {
      const detail = answer.exceptionDetails;
      throw new Error(`${detail.text} ${detail.exception ? detail.exception.description : ""}`);
    }
    return answer.result.value;
  };
  const ready = "document.readyState === 'complete' && typeof go === 'function'";
  for (let attempt = 0; attempt < 300 && !(await evaluate(ready)); attempt += 1) await sleep(100);
  await evaluate('document.fonts.ready.then(() => true)');
  for (const { width, height, name } of sizes) {
    await devtools.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false });
    for (const view of views) {
      await evaluate(`go(${JSON.stringify(view)}), true`);
      await sleep(400);
      const shot = await devtools.send('Page.captureScreenshot', { format: 'png' });
      const file = path.join(output, `main-${name}-${view}.png`);
      await writeFile(file, Buffer.from(shot.data, 'base64'));
      console.log(file);
    }
  }
  await devtools.send('Emulation.clearDeviceMetricsOverride');
  devtools.close();
} finally {
  if (program) program.kill('SIGTERM');
}
