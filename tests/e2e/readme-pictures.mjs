// The README's two pictures, from the real program drawing the iRacing stand-in's race. Run on demand (not
// part of the test suite), inside the virtual desktop:
//
//   tests/e2e/desktop-session -- node tests/e2e/readme-pictures.mjs [output folder]
//
// It writes main-window.png (the main window's page) and widgets.png (a few widgets over the desktop) into
// the folder, docs/ by default, with the program of VELORIN_BUILD_DIR (default build/ci-desktop).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  devtoolsCall, evaluate, invoke, launch, pageFor, pickGame, ready, repoRoot, sleep, started, startStandin, stop, uniqueNamespace,
  until, MAIN_TITLE, windowInfo, xdotool,
} from './support/program.mjs';

const output = path.resolve(process.argv[2] || path.join(repoRoot, 'docs'));

// Where each widget goes on the 1600x1000 desktop; the picture is the box around them.
const widgets = [
  { widget: 'relative', x: 40, y: 40 },
  { widget: 'standings', x: 40, y: 340 },
  { widget: 'trackmap', x: 540, y: 40 },
  { widget: 'inputs', x: 540, y: 300 },
  { widget: 'fuel', x: 980, y: 40 },
  { widget: 'gear', x: 980, y: 300 },
];

async function capture(page, file, clip) {
  const shot = await devtoolsCall(page, 'Page.captureScreenshot', { format: 'png', clip });
  writeFileSync(file, Buffer.from(shot.data, 'base64'));
}

// Eight-bit palettes keep the committed pictures small.
const shrink = (file, width) =>
  execFileSync('convert', [file, '-resize', `${width}x>`, '-colors', '255', `PNG8:${file}`]);

const dataDir = mkdtempSync(path.join(os.tmpdir(), 'velorin-pictures-'));
const namespace = uniqueNamespace();
const standin = await startStandin(['--start-time', '80'], { namespace });
// The engine's sandbox refuses root (the tests' runs set the same).
const env = process.getuid && process.getuid() === 0 ? { QTWEBENGINE_DISABLE_SANDBOX: '1' } : {};
const run = await launch({ dataDir, debug: true, namespace, env });
try {
  await started(run);
  const main = await ready(await pageFor(run.port, 'index.html'));
  await pickGame(main, 'iracing');
  // The stand-in's player crosses the line a few seconds in, so the dashboard has a best lap to show.
  await until('a best lap', () => evaluate(main, "document.getElementById('dashBest').textContent !== '—'"), 120000);
  await sleep(2000);
  // The top of the Overview: the track artwork below it needs the internet.
  const width = await evaluate(main, 'innerWidth');
  await capture(main, path.join(output, 'main-window.png'), { x: 0, y: 0, width, height: 490, scale: 1 });
  shrink(path.join(output, 'main-window.png'), 1100);

  for (const { widget, x, y } of widgets) {
    await invoke(main, 'set_widget_visible', { widget, visible: true });
    await invoke(main, 'set_widget_position', { widget, x, y });
  }
  await invoke(main, 'hide_to_tray');
  await sleep(4000);  // the widgets draw a few frames of the race
  const desktop = path.join(output, 'widgets.png');
  // Every widget window on screen (two of these six share the title "Velorin Widget").
  const boxes = xdotool('search', '--onlyvisible', '--name', '^Velorin')
    .split('\n').filter(Boolean).map(windowInfo).filter((box) => box.mapped && box.title !== MAIN_TITLE);
  if (boxes.length !== widgets.length) throw new Error(`${boxes.length} widgets on screen, not ${widgets.length}`);
  const left = Math.min(...boxes.map((box) => box.x)) - 20;
  const top = Math.min(...boxes.map((box) => box.y)) - 20;
  const right = Math.max(...boxes.map((box) => box.x + box.width)) + 20;
  const bottom = Math.max(...boxes.map((box) => box.y + box.height)) + 20;
  execFileSync('import', ['-window', 'root', '-crop', `${right - left}x${bottom - top}+${left}+${top}`, '+repage',
    desktop]);
  shrink(desktop, 1100);
  console.log(path.join(output, 'main-window.png'));
  console.log(desktop);
} finally {
  await stop(run);
  await stop(standin);
  rmSync(dataDir, { recursive: true, force: true });
}
