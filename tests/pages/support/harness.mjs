// Page test harness: serves desktop-ui/ (plus the npm-provided assets) on 127.0.0.1 and drives Debian's
// chromium through playwright-core, with the fake VelorinDesktop bridge injected before page scripts.
//
//   const h = await startHarness();             // once per test file (before)
//   const s = await h.open('index.html', { responses: { get_autostart: false }, windowLabel: 'main' });
//   await s.emit('velorin://telemetry', snapshot);
//   const calls = await s.invokes();
//   await h.stop();                             // after
//
// Under the test runner the pages a test opened close when it ends, and a test whose pages asked a command
// that nothing answered fails, naming the page and the command (a test that means to see a refusal answers
// { __reject: text }).
import { createServer } from 'node:http';
import { createServer as createSocketServer } from 'node:net';
import { readFile, stat } from 'node:fs/promises';
import { readFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { beforeEach, afterEach } from 'node:test';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../../..');
const pagesRoot = path.join(repoRoot, 'desktop-ui');
const fixturesRoot = path.join(repoRoot, 'tests/pages/fixtures');
const npmAssets = JSON.parse(readFileSync(path.join(repoRoot, 'config/npm-assets.json'), 'utf8')).assets;
const fakeBridgeSource = readFileSync(path.join(here, 'fake-bridge.js'), 'utf8');
const readFixture = (name) => JSON.parse(readFileSync(path.join(fixturesRoot, name), 'utf8'));
// The core's snapshot answers while it holds no packet: the simulator is not running, and the fast
// snapshot's keys are all empty.
const snapshots = {
  idle: readFixture('packet-idle.json'),
  emptyFast: {
    connected: false, source: 'velorin-fast-snapshot',
    telemetry: Object.fromEntries(Object.keys(readFixture('packet-fast.json').telemetry).map((key) => [key, null])),
  },
};

const harnesses = new Set();
let testRunning = false;

// The commands asked and not answered since the last look, as one error, or null.
export function unansweredError(sessions) {
  const asked = sessions.flatMap((session) => session.takeUnanswered());
  if (!asked.length) return null;
  return new Error('The fake core answers nothing to these commands; answer them, or refuse them with { __reject }:\n  ' +
    [...new Set(asked)].join('\n  '));
}

if (process.env.NODE_TEST_CONTEXT || /\.test\.mjs$/.test(process.argv[1] || '')) {
  beforeEach(() => { testRunning = true; });
  afterEach(async () => {
    testRunning = false;
    const live = [...harnesses].flatMap((harness) => harness.sessions);
    await Promise.all(live.map((session) => session.readPageList()));
    const failure = unansweredError(live);
    await Promise.all(live.filter((session) => session.perTest).map((session) => session.close().catch(() => {})));
    for (const harness of harnesses) harness.sessions = harness.sessions.filter((session) => !session.perTest);
    if (failure) throw failure;
  });
}

const contentTypes = {
  '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css',
  '.txt': 'text/plain', '.png': 'image/png', '.svg': 'image/svg+xml', '.otf': 'application/font-sfnt',
  '.json': 'application/json',
};

export function chromiumPath() {
  for (const candidate of [process.env.VELORIN_CHROMIUM, '/usr/bin/chromium', '/usr/bin/chromium-browser']) {
    if (candidate && existsSync(candidate)) return candidate;
  }
  throw new Error('No chromium found; run scripts/setup');
}

async function resolveAsset(urlPath) {
  const key = decodeURIComponent(urlPath.split('?')[0]);
  if (npmAssets[key]) return path.join(repoRoot, 'node_modules', npmAssets[key]);
  // Test-only pages live beside the tests, never in the asset set.
  const root = key.startsWith('/__test/') ? fixturesRoot : pagesRoot;
  const file = path.normalize(path.join(root, key.replace(/^\/__test\//, '/')));
  if (!file.startsWith(root)) return null;
  try {
    if ((await stat(file)).isFile()) return file;
  } catch {}
  return null;
}

export async function startServer() {
  const server = createServer(async (request, response) => {
    const file = await resolveAsset(new URL(request.url, 'http://127.0.0.1').pathname);
    if (!file) {
      response.writeHead(404, { 'content-type': 'text/plain' });
      response.end('not found');
      return;
    }
    const body = await readFile(file);
    response.writeHead(200, {
      'content-type': contentTypes[path.extname(file)] || 'application/octet-stream',
      // Cached within a browser context, so a reload does not fetch and compile every script again.
      'cache-control': 'max-age=3600',
    });
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

// Tests never reach the internet: the browser sends every request for an outside address to a proxy that
// closes each connection at once (the harness's own 127.0.0.1 pages bypass proxies), unless a test routes
// it itself. A catch-all route would do the same but turns the browser cache off.
let closingProxy = null;
function closingProxyPort() {
  closingProxy ||= new Promise((resolve, reject) => {
    const sink = createSocketServer((socket) => socket.destroy());
    sink.unref();
    sink.once('error', reject);
    sink.listen(0, '127.0.0.1', () => resolve(sink.address().port));
  });
  return closingProxy;
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage',
      `--proxy-server=http://127.0.0.1:${await closingProxyPort()}`],
  });
}

export async function startHarness() {
  const { server, origin } = await startServer();
  const browser = await launchBrowser();
  const harness = {
    origin,
    browser,
    sessions: [],
    // Opens a page of desktop-ui/ with the fake bridge (or none, with { noBridge: true }); initScript is a
    // function run in the page before its own scripts, beforeLoad(context) a set-up of the context (a route)
    // that the first load already needs.
    async open(pagePath, options = {}) {
      const {
        viewport = { width: 1440, height: 900 }, storage = {}, reducedMotion = 'no-preference', initScript, beforeLoad,
        ...config
      } = options;
      const context = await browser.newContext({ viewport, reducedMotion });
      // "page: command" of every command nothing answered -> whether a look returned it already.
      const asked = new Map();
      const note = (url, name) => {
        const key = `${new URL(url).pathname.slice(1)}: ${name}`;
        if (!asked.has(key)) asked.set(key, false);
      };
      await context.exposeBinding('__velorinUnanswered', (source, name) => note(source.page.url(), String(name)));
      await context.addInitScript(({ config, storage }) => {
        window.__velorinFakeConfig = config;
        if (!sessionStorage.getItem('__velorinSeeded')) {
          for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
          sessionStorage.setItem('__velorinSeeded', '1');
        }
      }, { config: { snapshots, ...config }, storage });
      await context.addInitScript(fakeBridgeSource);
      // A test's own set-up that must run before the page's scripts (a recorder, a stand-in).
      if (initScript) await context.addInitScript(initScript);
      if (beforeLoad) await beforeLoad(context);
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (error) => errors.push(String(error && error.stack || error)));
      await page.goto(`${origin}/${pagePath}`);
      const session = {
        page,
        context,
        errors,
        invokes: () => page.evaluate(() => window.__velorinFake.invokes()),
        invokesOf: async (name) => (await session.invokes()).filter((call) => call.name === name),
        clearInvokes: () => page.evaluate(() => window.__velorinFake.clearInvokes()),
        respond: (name, value) => page.evaluate(([n, v]) => window.__velorinFake.respond(n, v), [name, value]),
        reject: (name, message) => page.evaluate(([n, m]) => window.__velorinFake.respond(n, { __reject: m }), [name, message]),
        emit: (name, payload) => page.evaluate(([n, p]) => window.__velorinFake.emit(n, p), [name, payload]),
        listenerCount: (name) => page.evaluate((n) => window.__velorinFake.listenerCount(n), name),
        press: (accelerator, state) => page.evaluate(([a, s]) => window.__velorinFake.press(a, s), [accelerator, state]),
        shortcuts: () => page.evaluate(() => window.__velorinFake.shortcuts()),
        close: () => context.close(),
        perTest: testRunning,
        // "page: command" of the commands nothing answered that no earlier look returned.
        takeUnanswered() {
          const fresh = [...asked].filter(([, seen]) => !seen).map(([key]) => key);
          for (const key of fresh) asked.set(key, true);
          return fresh;
        },
        // The page's own list holds what a report still on its way has not brought yet.
        async readPageList() {
          const names = await page.evaluate(() => window.__velorinFake && window.__velorinFake.unanswered()).catch(() => null);
          for (const name of names || []) note(page.url(), name);
        },
      };
      harness.sessions.push(session);
      return session;
    },
    async stop() {
      harnesses.delete(harness);
      await Promise.all(harness.sessions.map((session) => session.readPageList()));
      const failure = unansweredError(harness.sessions);
      for (const session of harness.sessions) await session.context.close().catch(() => {});
      await browser.close().catch(() => {});
      await new Promise((resolve) => server.close(resolve));
      if (failure) throw failure;
    },
  };
  harnesses.add(harness);
  return harness;
}
