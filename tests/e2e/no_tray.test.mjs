// A desktop without a system tray: the program warns in its log and stays reachable, minimising its main
// window where it would hide it (the start with --autostart, "Minimize to tray", a close request).
// Runs on a display of its own with a window manager and no tray; started inside tests/e2e/desktop-session.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  MAIN_TITLE, invoke, launch, pageFor, ready, startDisplay, started, stop, until, windowsNamed, xdotool,
} from './support/program.mjs';

// ICCCM state of a client window: "Normal", "Iconic" or "Withdrawn" (or none once unmapped by the program).
function wmState(id) {
  try {
    const text = execFileSync('xprop', ['-id', id, 'WM_STATE'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    return /window state: (\w+)/.exec(text)?.[1] ?? 'none';
  } catch {
    return 'none';
  }
}

test('without a tray the main window is minimised, never hidden, and the log warns', async (t) => {
  const { server, manager, env } = await startDisplay({ windowManager: true });
  t.after(() => { manager.kill('SIGKILL'); server.kill('SIGKILL'); });
  process.env.DISPLAY = env.DISPLAY;  // every helper below (xdotool, xprop, the program) uses this display

  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'velorin-no-tray-'));
  t.after(() => rmSync(dataDir, { recursive: true, force: true }));
  const run = await launch({ dataDir, args: ['--autostart'], debug: true });
  t.after(() => run.child.kill('SIGKILL'));
  const log = await started(run);
  assert.match(readFileSync(log, 'utf8'), /WARN.*The system tray is not available/);

  const main = await until('the main window', () => windowsNamed(MAIN_TITLE)[0]);
  await until('the autostarted main window minimised', () => wmState(main) === 'Iconic');

  const reveal = async (what) => {
    const second = await launch({ dataDir });
    assert.equal((await second.exited).code, 0);
    await until(`${what}: the main window shown again`, () => wmState(main) === 'Normal');
  };
  await reveal('after the start');
  const page = await ready(await pageFor(run.port, 'index.html'));
  assert.equal(await invoke(page, 'hide_to_tray'), null);
  await until('"Minimize to tray" minimised the main window', () => wmState(main) === 'Iconic');

  await reveal('after "Minimize to tray"');
  xdotool('windowactivate', '--sync', main);
  xdotool('key', 'alt+F4');  // the window manager's close request
  await until('the close request minimised the main window', () => wmState(main) === 'Iconic');

  const ended = await stop(run);
  assert.equal(ended.code, 0);
});
