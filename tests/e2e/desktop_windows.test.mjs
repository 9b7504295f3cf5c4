// The real program on the virtual desktop: its 21 windows with the table's titles and sizes, only the main
// page loaded until a widget is first shown, a page's bridge round trip into the core, the grant's
// refusals, pages' console lines kept off the terminal, and web storage that survives a clean restart.
// Run inside tests/e2e/desktop-session (scripts/test does).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import {
  evaluate, invoke, launch, outcomes, pageFor, pageList, ready, sleep, started, stop, until, windowInfo, xdotool,
} from './support/program.mjs';

const WINDOWS = [
  ['Velorin by Quendarix', 1440, 900], ['Velorin Overlay', 360, 220], ['Velorin Widget', 348, 288],
  ['Velorin Widget', 328, 235], ['Velorin Widget', 285, 145], ['Velorin Widget', 260, 95],
  ['Velorin Inputs', 416, 96], ['Velorin Gear', 240, 150], ['Velorin Lap Times', 290, 165],
  ['Velorin Speed', 220, 125], ['Velorin Standings', 456, 404], ['Velorin Track Map', 398, 230],
  ['Velorin Tyres', 328, 270], ['Velorin Race Control', 318, 240], ['Velorin Pit Helper', 358, 280],
  ['Velorin Driver Dash', 398, 270], ['Velorin Weather', 338, 280], ['Velorin G-Force', 258, 292],
  ['Velorin Traffic', 338, 308], ['Velorin Pace', 323, 275], ['Velorin Garage Cover', 518, 285],
];

async function start() {
  const run = await launch({ debug: true });
  await started(run);
  return run;
}

const appPages = (port, count) => until('the pages', async () => {
  const app = (await pageList(port)).filter((entry) => entry.url.startsWith('velorin://app/'));
  return app.length >= count ? app : undefined;
}, 30000);

// The Race Finder's start-up read opens a member-site window of its own a moment later; it is not one of the
// table's windows.
const MEMBER_SITE_TITLES = ['Velorin Race Guide Fallback'];

function topLevelWindows() {
  return xdotool('search', '--class', 'velorin').split('\n').filter(Boolean).map(windowInfo)
    .filter((window) => window.title.startsWith('Velorin '))  // not the tray icon's own window, "Velorin"
    .filter((window) => !MEMBER_SITE_TITLES.includes(window.title));
}

test('the program starts with its windows and its pages reach the core', async () => {
  const run = await start();
  try {
    // The main window goes on screen once the window manager has said how big its frame is.
    const windows = await until('the main window mapped', () => {
      const all = topLevelWindows();
      return all.some((w) => w.mapped) ? all : undefined;
    });
    const seen = windows.map((w) => [w.title, w.width, w.height]).sort();
    assert.deepEqual(seen, [...WINDOWS].sort());
    assert.deepEqual(windows.filter((w) => w.mapped).map((w) => w.title), ['Velorin by Quendarix']);

    // Every widget window exists, hidden, but none has loaded its page.
    const list = await appPages(run.port, 1);
    const main = list.find((entry) => entry.url === 'velorin://app/index.html');
    assert.ok(main, 'the main page is served from the application origin');
    await ready(main);
    await sleep(1000);
    assert.deepEqual((await appPages(run.port, 1)).map((entry) => entry.url), ['velorin://app/index.html']);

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

    // A lone UTF-16 surrogate in a key or a value (a broken emoji pasted into a text) still gets an answer
    // from every kind of command: synchronous, asynchronous and on the blocking pool.
    const lone = [
      ['get_log_path', "{ x: '\\ud800' }"], ['get_log_path', "{ '\\udc00': 1 }"],
      ['set_widget_visible', "{ widget: 'fuel\\ud83d', visible: false }"],
      ['resolve_lmu_track', "{ track: '\\ude00Spa' }"], ['get_autostart', "{ ['k\\ud800']: '\\udc00' }"],
      ['hide_all_widgets', "{ ['\\ud83d']: ['\\ude00'] }"],
    ];
    const lonely = await evaluate(main, outcomes(lone.map(([command, args]) => `() => Promise.race([
      VelorinDesktop.core.invoke('${command}', ${args}),
      new Promise((resolve, reject) => setTimeout(() => reject(new Error('unanswered')), 10000))])`)));
    lonely.forEach((outcome, index) => {
      assert.doesNotMatch(String(outcome.error), /unanswered/, `${lone[index][0]} ${lone[index][1]}`);
    });

    assert.equal(await invoke(main, 'set_widget_visible', { widget: 'fuel', visible: true }), true);
    const widget = await ready(await pageFor(run.port, 'overlay-fuel.html'));
    const label = await evaluate(widget, outcomes(["() => VelorinDesktop.windowLabel"]));
    assert.deepEqual(label, [{ ok: 'overlay-fuel' }]);

    // A page's console lines, of every level and an uncaught error among them, stay in its developer
    // console: the terminal keeps the program's own lines only.
    for (const page of [main, widget]) {
      await evaluate(page, `(() => {
        for (const level of ['log', 'info', 'warn', 'error', 'debug']) console[level]('velorin-console-probe ' + level);
        setTimeout(() => { throw new Error('velorin-console-probe thrown'); });
        return true;
      })()`);
    }
    await sleep(1000);
    assert.doesNotMatch(run.stderr + run.stdout, /velorin-console-probe/);
    assert.match(run.stdout, /^Velorin \S+ started; log: /m);

    await evaluate(main, "localStorage.setItem('velorin-e2e-probe', 'kept'); true");
  } finally {
    const ended = await stop(run);
    assert.equal(ended.code, 0, 'a clean exit');
  }

  // Web storage survives the restart (the session keeps the same data folder).
  const again = await start();
  try {
    const main = await ready(await pageFor(again.port, 'index.html'));
    assert.equal(await invoke(main, 'set_widget_visible', { widget: 'gear', visible: true }), true);
    const widget = await ready(await pageFor(again.port, 'overlay-gear.html'));
    assert.equal(await evaluate(main, "localStorage.getItem('velorin-e2e-probe')"), 'kept');
    assert.equal(await evaluate(widget, "localStorage.getItem('velorin-e2e-probe')"), 'kept');
  } finally {
    const ended = await stop(again);
    assert.equal(ended.code, 0);
  }
});
