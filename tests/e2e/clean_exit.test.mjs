// Quitting never crashes: with the iRacing stand-in publishing and widgets shown, the tray's "Quit
// Velorin" ends the program with 0, start after start, while its worker threads are still busy, and the
// log's last line says so.
// Run inside tests/e2e/desktop-session (scripts/test does).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  evaluate, invoke, lastLogLine, launch, pageFor, quitThroughTray, ready, startStandin, uniqueNamespace, until,
  windowsNamed,
} from './support/program.mjs';

// Twenty rounds on request (VELORIN_E2E_QUIT_SOAK=1); the default run keeps to a few so the suite stays short.
const ROUNDS = process.env.VELORIN_E2E_QUIT_SOAK === '1' ? 20 : 6;
const visible = (title) => windowsNamed(title, { onlyVisible: true }).length > 0;

test(`quit from the tray while telemetry flows and widgets are shown, ${ROUNDS} times: exit code 0 each time`,
  async (t) => {
    const namespace = uniqueNamespace();
    const standin = await startStandin(['--rate', '60'], { namespace });
    t.after(() => standin.child.kill('SIGKILL'));
    const dataDir = mkdtempSync(path.join(os.tmpdir(), 'velorin-exit-'));
    t.after(() => rmSync(dataDir, { recursive: true, force: true }));

    for (let round = 1; round <= ROUNDS; round += 1) {
      const run = await launch({ dataDir, debug: true, namespace });
      t.after(() => run.child.kill('SIGKILL'));
      // A loaded machine can take longer than the usual start wait; the exit is what this test is about.
      await until(`round ${round}: the start`, () => run.stdout.includes('started; log:') || run.child.exitCode !== null,
        90000);
      assert.match(run.stdout, /started; log:/, `round ${round}: ${run.stderr}`);
      const main = await ready(await pageFor(run.port, 'index.html'));
      await until('the stand-in connected', async () => (await invoke(main, 'get_local_iracing_session')).connected);
      for (const widget of ['speed', 'gear']) {
        assert.equal(await invoke(main, 'set_widget_visible', { widget, visible: true }), true);
      }
      await until('the widgets shown', () => visible('Velorin Speed') && visible('Velorin Gear'));
      // Calls still running on the command pool when the quit comes answer into a shutdown under way.
      await evaluate(main, "setInterval(() => VelorinDesktop.core.invoke('get_local_iracing_session').catch(() => {}), 5); true");
      const log = run.stdout.match(/started; log: (.+)\n/)[1];
      const ended = await quitThroughTray(run);
      assert.deepEqual(ended, { code: 0, signal: null }, `round ${round}: the log ends "${lastLogLine(log)}"; ${run.stderr}`);
      assert.doesNotMatch(run.stderr, /AddressSanitizer|runtime error:|terminate called/, `round ${round}`);
      assert.match(lastLogLine(log), /\[INFO\] Quit chosen in the tray; quitting\.$/, `round ${round}`);
      t.diagnostic(`round ${round}: exit code 0`);
    }
  });
