// Main window frame: start-up state, view switching, the dock and the page without the bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';
import { answers as mainAnswers } from '../support/main-page.mjs';

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

const answers = { ...mainAnswers, hide_to_tray: null };

async function openMain(options = {}) {
  const session = await harness.open('index.html', { responses: answers, ...options });
  await session.page.waitForLoadState('load');
  return session;
}

// The live companion writes its own connection text into the diagnostics card's Telemetry field; the
// card's own reading is checked with the companion left out.
function openMainWithoutCompanion(options = {}) {
  return openMain({ ...options, beforeLoad: (context) => standIn(context, 'companion.js', '') });
}

// Serves a stand-in body for one page script.
function standIn(context, script, body) {
  return context.route(`**/assets/${script}`, (route) => route.fulfill({ contentType: 'text/javascript', body }));
}

// What the frame shows: the active view(s), the marked entries, the location label and the body's key.
function frameState(page) {
  return page.evaluate(() => ({
    views: [...document.querySelectorAll('.shell > .view.active')].map((view) => view.id),
    entries: [...document.querySelectorAll('.nav .tab.active')].map((entry) => entry.dataset.view),
    current: [...document.querySelectorAll('.nav .tab[aria-current="page"]')].map((entry) => entry.dataset.view),
    location: document.getElementById('workspaceLocation').textContent,
    workspace: document.body.dataset.workspace,
  }));
}

test('a fresh start shows the Overview, the waiting texts and the grouped navigation', async () => {
  const session = await openMain();
  const { page } = session;
  assert.equal(await page.title(), 'Velorin — Quendarix');
  assert.deepEqual(await frameState(page), {
    views: ['view-dashboard'], entries: ['dashboard'], current: ['dashboard'], location: 'Overview', workspace: 'dashboard',
  });
  const texts = await page.evaluate(() => ({
    pill: document.getElementById('sdkPill').textContent,
    pillClass: document.getElementById('sdkPill').className,
    status: document.getElementById('workspaceStatus').textContent,
    firstInBar: document.getElementById('workspaceBar').firstElementChild.id,
    rail: [...document.querySelector('.nav .tabs').children].map((node) =>
      (node.classList.contains('navGroup') ? '# ' + node.textContent : node.lastChild.textContent).trim()),
    headings: [...document.querySelectorAll('.shell > .view')].map((view) => view.querySelector('.head h3').textContent),
    // The drawn icon's path, else the character the entry holds in its place.
    icons: [...document.querySelectorAll('.nav .tab')].map((entry) => {
      const path = entry.querySelector('.navIcon svg path');
      return entry.dataset.view + ' ' + (path ? path.getAttribute('d') : entry.querySelector('.navIcon').textContent);
    }),
    dockShown: document.getElementById('desktopDock').classList.contains('show'),
  }));
  assert.equal(texts.pill, 'Waiting for iRacing');
  assert.equal(texts.pillClass, 'pill waiting');
  assert.equal(texts.status, 'Waiting for iRacing');
  assert.equal(texts.firstInBar, 'workspaceLocation');
  assert.deepEqual(texts.rail, ['# RACE', 'Overview', 'Race Finder', '# LIVE', 'Live Companion', 'Live Telemetry',
    '# ANALYZE', 'Sessions', 'Lap Comparison', '3D Replay (Beta)', 'Track History', 'Corner Notes', '# CONFIGURE',
    'Overlays', 'Settings']);
  assert.deepEqual(texts.headings, ['Overview', 'Race Finder', 'Live Companion', 'Live Telemetry', 'Sessions',
    'Lap Comparison', 'Track History', 'Overlays', 'Settings', '3D Replay (Beta)', 'Corner Notes']);
  assert.deepEqual(texts.icons, [
    'dashboard M3 3h7v7H3z M14 3h7v7h-7z M3 14h7v7H3z M14 14h7v7h-7z',
    'race M20 20l-5-5 M17 10a7 7 0 1 1-14 0 7 7 0 0 1 14 0',
    'live M8 5a10 10 0 0 0 0 14 M16 5a10 10 0 0 1 0 14 M10 8a5 5 0 0 0 0 8 M14 8a5 5 0 0 1 0 8 M12 11v10',
    'telemetry M3 3v18h18 M7 16V9 M12 16V5 M17 16v-7',
    'history M3 11a9 9 0 1 1 2 7 M3 5v6h6 M12 7v6l4 2',
    'comparison M3 8h18 M3 16h18 M8 5L5 8l3 3 M16 13l3 3-3 3',
    'replay \u25c7',
    'tracks M6 4h10l4 5v6l-6 5H5l-3-6z',
    'corners ',
    'overlays M3 4h18v13H3z M8 21h8 M12 17v4',
    'settings M4 7h16 M4 17h16 M8 3v8 M16 13v8',
  ]);
  assert.equal(texts.dockShown, true);
  assert.deepEqual(session.errors, []);
});

test('start-up sends the stored settings, fills the diagnostics card and logs that it is ready', async () => {
  const session = await openMainWithoutCompanion({ storage: { 'velorin.autoHideWidgets': '0', 'velorin.replaySupport': '1' } });
  const { page } = session;
  await page.waitForFunction(() => document.getElementById('diagVersion').textContent !== '—');
  const calls = await session.invokes();
  const args = (name) => calls.filter((call) => call.name === name).map((call) => call.args);
  assert.deepEqual(args('set_auto_hide_widgets'), [{ enabled: false }]);
  assert.deepEqual(args('set_replay_support'), [{ enabled: true }]);
  // The telemetry runtime notes its listeners too; the page itself logs only that it is ready.
  assert.deepEqual(args('write_client_log').filter((line) => !/telemetry event listener active/.test(line.message)),
    [{ level: 'info', message: 'Velorin desktop UI initialized.' }]);
  assert.deepEqual(await page.evaluate(() => ['diagVersion', 'diagTelemetry', 'diagLogPath']
    .map((id) => document.getElementById(id).textContent)), ['2.4.16', 'Shared stream', 'C:\\logs\\velorin.log']);
  assert.equal(await page.evaluate(() => document.getElementById('autoHideWidgets').checked), false);
});

test('the diagnostics card labels the transport modes and keeps its texts when the read fails', async () => {
  const cases = [
    [{ telemetryMode: 'irsdk-data-valid-event' }, ['—', 'iRacing frame-synced low-latency stream', 'Local log unavailable']],
    [{ telemetryMode: 'irsdk-authorized-events-plus-latest-snapshot', version: '3.0.0' },
      ['3.0.0', 'irsdk-authorized-events-plus-latest-snapshot', 'Local log unavailable']],
    [{}, ['—', '—', 'Local log unavailable']],
    [{ version: '<b>9</b>', logPath: '<img src=x>' }, ['<b>9</b>', '—', '<img src=x>']],
    [{ __reject: 'no diagnostics' }, ['—', '—', 'Available after startup']],
  ];
  for (const [answer, expected] of cases) {
    const session = await openMainWithoutCompanion({ responses: { ...answers, get_app_diagnostics: answer } });
    await session.page.waitForFunction(() => document.querySelectorAll('.navGroup').length > 0);
    await session.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
    assert.deepEqual(await session.page.evaluate(() => ['diagVersion', 'diagTelemetry', 'diagLogPath']
      .map((id) => document.getElementById(id).textContent)), expected, JSON.stringify(answer));
    assert.equal(await session.page.evaluate(() => document.querySelector('#settingsDiagnostics b, #settingsDiagnostics img')), null);
    await session.close();
  }
});

test('every navigation entry and every data-go element switches to its view', async () => {
  const session = await openMain();
  const { page } = session;
  await page.evaluate(() => {
    window.__views = [];
    document.addEventListener('velorin:view', (event) => window.__views.push(event.detail.view));
  });
  const names = { dashboard: 'Overview', race: 'Race Finder', live: 'Live Companion', telemetry: 'Live Telemetry',
    history: 'Sessions', comparison: 'Lap Comparison', tracks: 'Track History', overlays: 'Overlays', settings: 'Settings' };
  for (const [key, name] of Object.entries(names)) {
    await page.click(`.nav .tab[data-view="${key}"]`);
    assert.deepEqual(await frameState(page),
      { views: ['view-' + key], entries: [key], current: [key], location: name, workspace: key });
  }
  // A data-go element behaves as the entry of its view, event included.
  await page.evaluate(() => { window.__views = []; });
  await page.evaluate(() => {
    const link = document.createElement('a');
    link.dataset.go = 'race';
    link.id = 'goRace';
    link.textContent = 'Find a race';
    document.getElementById('view-settings').appendChild(link);
  });
  await page.click('#goRace');
  assert.deepEqual(await frameState(page),
    { views: ['view-race'], entries: ['race'], current: ['race'], location: 'Race Finder', workspace: 'race' });
  assert.deepEqual(await page.evaluate(() => window.__views), ['race']);
});

test('a view key that no view has shows no view and marks no entry', async () => {
  const session = await openMain();
  await session.page.evaluate(() => go('nowhere'));
  assert.deepEqual(await frameState(session.page),
    { views: [], entries: [], current: [], location: 'Velorin', workspace: 'nowhere' });
});

test('leaving the Overlays view locks and saves the widgets only when Lock is on', async () => {
  const cases = [
    { name: 'lock on, to another view', storage: {}, path: ['overlays', 'race'], expect: ['lock', 'sync', 'save'] },
    { name: 'lock off', storage: { 'velorin.lockWidgets': '0' }, path: ['overlays', 'race'], expect: [] },
    { name: 'overlays to overlays', storage: {}, path: ['overlays', 'overlays'], expect: [] },
    { name: 'without the bridge', storage: {}, path: ['overlays', 'race'], expect: [], noBridge: true },
  ];
  for (const entry of cases) {
    const session = await openMain({ storage: entry.storage, noBridge: entry.noBridge });
    const { page } = session;
    const calls = await page.evaluate(async (path) => {
      window.applyClickThrough = async (locked) => { window.__calls.push(locked ? 'lock' : 'unlock'); };
      window.syncOverlayPage = async () => { window.__calls.push('sync'); };
      window.saveWidgetPositions = async () => { window.__calls.push('save'); };
      go(path[0]);
      await new Promise((resolve) => setTimeout(resolve, 20));
      window.__calls = [];
      go(path[1]);
      await new Promise((resolve) => setTimeout(resolve, 20));
      return window.__calls.filter((call) => call !== 'sync' || path[1] !== 'overlays');
    }, entry.path);
    assert.deepEqual(calls.sort(), entry.expect.slice().sort(), entry.name);
    await session.close();
  }
});

test('a failed lock is logged and the view switches all the same', async () => {
  const session = await openMain();
  const { page } = session;
  await page.evaluate(() => {
    window.applyClickThrough = () => Promise.reject('widget bridge down');
    go('overlays');
  });
  await session.clearInvokes();
  await page.evaluate(() => go('settings'));
  await page.waitForFunction(() => window.__velorinFake.invokes().some((call) => call.name === 'write_client_log'));
  assert.deepEqual((await session.invokesOf('write_client_log')).map((call) => call.args),
    [{ level: 'warn', message: 'Lock widgets: widget bridge down' }]);
  assert.deepEqual((await frameState(page)).views, ['view-settings']);
});

test('Minimize to tray sends hide_to_tray; a failure leaves the page as it is', async () => {
  for (const answer of [null, { __reject: 'no tray' }]) {
    const session = await openMain({ responses: { ...answers, hide_to_tray: answer } });
    await session.page.click('#trayBtn');
    assert.equal((await session.invokesOf('hide_to_tray')).length, 1);
    assert.deepEqual(session.errors, []);
    await session.close();
  }
});

test('without the bridge the dock stays hidden, views still switch and nothing is sent', async () => {
  const session = await openMain({ noBridge: true });
  const { page } = session;
  assert.equal(await page.isVisible('#desktopDock'), false);
  assert.equal(await page.evaluate(() => document.getElementById('desktopDock').getBoundingClientRect().height), 0);
  await page.click('.nav .tab[data-view="telemetry"]');
  assert.deepEqual((await frameState(page)).views, ['view-telemetry']);
  await page.evaluate(() => VelorinDiagnostics.log('error', 'nobody listens'));
  assert.deepEqual(await session.invokes(), []);
  assert.deepEqual(session.errors, []);
});

test('without the live companion the density list still applies and stores the choice', async () => {
  const session = await openMain({ noBridge: true, storage: { 'velorin.uiDensity': 'comfortable' } });
  const { page } = session;
  assert.deepEqual(await page.evaluate(() => [document.body.classList.contains('comfortable'),
    document.getElementById('uiDensity').value]), [true, 'comfortable']);
  await page.click('.nav .tab[data-view="settings"]');
  await page.selectOption('#uiDensity', 'compact');
  assert.deepEqual(await page.evaluate(() => [document.body.classList.contains('comfortable'),
    localStorage.getItem('velorin.uiDensity')]), [false, 'compact']);
});

test('with the live companion loaded the frame leaves navigation and data-go to it', async () => {
  // A stand-in for the companion module: its own view switch and its own click delegation.
  const session = await openMain({ beforeLoad: (context) => standIn(context, 'companion.js',
    `const Companion = { go(view) { go(view); } };
      window.addEventListener('load', () => {
        for (const entry of document.querySelectorAll('.nav .tab[data-view]')) entry.onclick = () => Companion.go(entry.dataset.view);
        document.addEventListener('click', (event) => {
          const target = event.target.closest('[data-go]');
          if (target) Companion.go(target.dataset.go);
        });
      });`) });
  const { page } = session;
  await page.evaluate(() => {
    window.__views = [];
    document.addEventListener('velorin:view', (event) => window.__views.push(event.detail.view));
  });
  await page.click('#view-dashboard [data-go="live"]');
  await page.click('.nav .tab[data-view="race"]');
  assert.deepEqual(await page.evaluate(() => window.__views), ['live', 'race']);
  assert.deepEqual((await frameState(page)).views, ['view-race']);
});

test('start-up runs the later modules\' steps in order and keeps polling', async () => {
  // Stand-ins for the functions later modules provide, each noting when it runs.
  const session = await openMain({ beforeLoad: (context) => standIn(context, 'overlay-games.js',
    `window.__order = [];
      const note = (what) => window.__order.push(what);
      function migrateLegacyDefaultHotkeys() { note('migrate'); }
      function fillHotkeyInputs() { note('fill'); }
      function setupHotkeyRecorder() { note('recorder'); }
      function refreshStartupState() { note('startup'); }
      function syncOverlayPage() { note('sync'); return Promise.resolve(); }
      function applyInputLayoutSize(send) { note('inputs:' + send); }
      function poll() { note('poll'); return Promise.resolve(); }
      async function registerHotkeys() { note('hotkeys'); }
      function loadSchedule() { note('schedule'); }
      window.addEventListener('load', () => note('next load handler'));`) });
  const { page } = session;
  await page.waitForFunction(() => window.__order.includes('schedule'));
  const order = await page.evaluate(() => window.__order.filter((step, index, all) => step !== 'poll' || all.indexOf('poll') === index));
  // The steps up to the auto-hide send run before the next load handler; the rest follows the answers.
  assert.deepEqual(order.filter((step) => step !== 'next load handler'),
    ['migrate', 'fill', 'recorder', 'startup', 'sync', 'inputs:false', 'poll', 'hotkeys', 'schedule']);
  assert.ok(order.indexOf('next load handler') > order.indexOf('inputs:false'));
  const calls = (await session.invokes()).map((call) => call.name);
  assert.ok(calls.indexOf('set_auto_hide_widgets') < calls.indexOf('write_client_log'));
  // It keeps polling: two more polls come.
  const before = await page.evaluate(() => window.__order.filter((step) => step === 'poll').length);
  await page.waitForFunction((count) => window.__order.filter((step) => step === 'poll').length >= count + 2, before);
});
