// Losing the display (a log-out, a display server that crashes) ends the program in order: exit code 1,
// never a signal, and the log's last line says why, while the iRacing stand-in publishes and widgets are
// shown. Each round runs on an X server of its own, which the test ends under the program.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  exitedWithin, invoke, lastLogLine, launch, pageFor, ready, startDisplay, startStandin, started, uniqueNamespace, until,
} from './support/program.mjs';

const ROUNDS = 5;

test(`the display ending under a live program ends it with 1 and says why, ${ROUNDS} times`, async (t) => {
  const namespace = uniqueNamespace();
  const standin = await startStandin(['--rate', '60'], { namespace });
  t.after(() => standin.child.kill('SIGKILL'));
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'velorin-lost-display-'));
  t.after(() => rmSync(dataDir, { recursive: true, force: true }));

  for (let round = 1; round <= ROUNDS; round += 1) {
    const { server, env } = await startDisplay();
    t.after(() => server.kill('SIGKILL'));
    const run = await launch({ dataDir, debug: true, namespace, env });
    t.after(() => run.child.kill('SIGKILL'));
    const log = await started(run);
    const main = await ready(await pageFor(run.port, 'index.html'));
    await until('the stand-in connected', async () => (await invoke(main, 'get_local_iracing_session')).connected);
    for (const widget of ['speed', 'relative']) {
      assert.equal(await invoke(main, 'set_widget_visible', { widget, visible: true }), true);
    }
    // Shown: a widget's page is made when its window first shows.
    await pageFor(run.port, 'overlay-speed.html');
    await pageFor(run.port, 'overlay-relative.html');

    // A crashed server and one that is told to end close the connection alike; both are tried.
    server.kill(round % 2 ? 'SIGKILL' : 'SIGTERM');
    const ended = await exitedWithin(run, 30000);
    assert.deepEqual(ended, { code: 1, signal: null }, `round ${round}: ${run.stderr}`);
    assert.match(lastLogLine(log), /\[WARN\] Display connection lost; quitting\.$/, `round ${round}`);
    t.diagnostic(`round ${round}: exit code 1`);
  }
});
