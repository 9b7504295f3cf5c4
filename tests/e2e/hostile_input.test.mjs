// What a hostile world can hand the real program: a session text that repeats one driver by YAML alias up
// to the size the SDK block allows, published beside a shown standings widget, and a pipe where the log
// file should be. The program must stay small and answering, keep the session, and never hang its start.
// Run inside tests/e2e/desktop-session (scripts/test does).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import {
  evaluate, invoke, launch, pageFor, pickGame, processKind, processTree, ready, sleep, started, startStandin, stop,
  uniqueNamespace, until, windowsNamed,
} from './support/program.mjs';

const RESIDENT_LIMIT_MB = 400;
const ANSWER_LIMIT_MS = 1000;
const PUBLISH_SECONDS = 20;

// One driver with a 1000-character name, then `aliases` more entries that repeat it by alias: 4 bytes an
// entry, so a million fit in the SDK block's 4 MiB.
function aliasBombText(aliases) {
  const head = 'WeekendInfo:\n TrackName: hostile\n TrackDisplayName: Hostile Ring\n TrackID: 9\n' +
    'DriverInfo:\n DriverCarIdx: 0\n Drivers: [&d {CarIdx: 0, UserName: ' + 'A'.repeat(1000) +
    ', CarNumber: "1", CarScreenName: Car, CarClassID: 1, IRating: 1500, LicString: A 4.00}';
  return `${head}${', *d'.repeat(aliases)}]\n`;
}

// Resident memory in megabytes: the program's own process (RSS and PSS), and its page processes together (PSS).
function memoryOf(root) {
  const field = (pid, file, name) => {
    try {
      const match = new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(readFileSync(`/proc/${pid}/${file}`, 'utf8'));
      return match ? Number(match[1]) / 1024 : 0;
    } catch {
      return 0;  // ended meanwhile
    }
  };
  let pages = 0;
  for (const { pid } of processTree(root).values()) {
    if (pid !== root && processKind(pid, root) === 'renderer') pages += field(pid, 'smaps_rollup', 'Pss');
  }
  return { rss: field(root, 'status', 'VmRSS'), pss: field(root, 'smaps_rollup', 'Pss'), pages };
}

test('an alias-bomb session text beside a shown standings widget: the program stays small, answering and connected',
  async (t) => {
    const namespace = uniqueNamespace();
    const dataDir = mkdtempSync(path.join(tmpdir(), 'velorin-hostile-'));
    t.after(() => rmSync(dataDir, { recursive: true, force: true }));
    const run = await launch({ debug: true, namespace, dataDir });
    t.after(() => run.child.kill('SIGKILL'));
    await started(run);
    const main = await ready(await pageFor(run.port, 'index.html'));
    // Chosen by hand: the detection would take any simulator that runs here.
    await pickGame(main, 'iracing');
    assert.equal((await invoke(main, 'set_overlay_game', { game: 'iracing', port: 20777 })).game, 'iracing');
    // Enabled as the Overlays view does it, so the program shows it again after the gap between two stand-ins.
    await evaluate(main, `(() => {
      localStorage.setItem('velorin.widgetPrefs.standings', JSON.stringify({ enabled: true }));
      localStorage.setItem('velorin.widgetEnabled.standings', '1');
      return true;
    })()`);
    assert.equal(await invoke(main, 'set_widget_visible', { widget: 'standings', visible: true }), true);

    for (const aliases of [20000, 1000000]) {
      const text = aliasBombText(aliases);
      assert.ok(text.length < 4 * 1024 * 1024, `${text.length} bytes fit the SDK block`);
      const file = path.join(dataDir, `bomb-${aliases}.yaml`);
      writeFileSync(file, text);
      const standin = await startStandin(['--rate', '60', '--session-file', file], { namespace });
      t.after(() => standin.child.kill('SIGKILL'));
      await until(`the session of ${aliases} aliases`, async () =>
        (await invoke(main, 'get_local_iracing_session')).track_name === 'hostile', 15000);
      await until('the standings widget shown',
        () => windowsNamed('Velorin Standings', { onlyVisible: true }).length > 0, 15000);

      // Sampled for the whole time, then judged, so the figures are told however it went.
      let peak = { rss: 0, pss: 0, pages: 0 };
      let slowest = 0;
      const lost = [];
      for (const end = Date.now() + PUBLISH_SECONDS * 1000; Date.now() < end;) {
        const asked = Date.now();
        assert.equal(await evaluate(main, '1 + 1'), 2);
        slowest = Math.max(slowest, Date.now() - asked);
        const session = await invoke(main, 'get_local_iracing_session');
        if (session.connected !== true) lost.push(session.message);
        const now = memoryOf(run.child.pid);
        peak = { rss: Math.max(peak.rss, now.rss), pss: Math.max(peak.pss, now.pss),
          pages: Math.max(peak.pages, now.pages) };
        await sleep(500);
      }
      console.log(`${aliases} aliases (${text.length} bytes): program peak RSS ${peak.rss.toFixed(0)} MB, ` +
        `PSS ${peak.pss.toFixed(0)} MB; page processes peak PSS ${peak.pages.toFixed(0)} MB; ` +
        `slowest trivial answer ${slowest} ms; ${lost.length} reads not connected`);
      assert.ok(peak.rss < RESIDENT_LIMIT_MB, `program resident ${peak.rss.toFixed(0)} MB with ${aliases} aliases`);
      assert.ok(slowest < ANSWER_LIMIT_MS, `the main page answered in ${slowest} ms with ${aliases} aliases`);
      assert.deepEqual(lost, [], `the session stayed connected with ${aliases} aliases`);
      const standings = await ready(await pageFor(run.port, 'overlay-standings.html'));
      assert.equal(await evaluate(standings, '1 + 1'), 2, 'the standings page answers');
      await stop(standin);
    }
    assert.equal((await stop(run)).code, 0);
  });

test('a pipe in place of the log file: the program starts without a log and says so', async (t) => {
  const dataDir = mkdtempSync(path.join(tmpdir(), 'velorin-hostile-log-'));
  t.after(() => rmSync(dataDir, { recursive: true, force: true }));
  const logs = path.join(dataDir, 'Quendarix', 'Velorin', 'logs');
  mkdirSync(logs, { recursive: true });
  execFileSync('mkfifo', [path.join(logs, 'velorin.log')]);
  const run = await launch({ debug: true, dataDir });
  t.after(() => run.child.kill('SIGKILL'));
  await started(run);
  await ready(await pageFor(run.port, 'index.html'));
  assert.match(run.stderr, /without a log.*velorin\.log.*not a regular file/, run.stderr);
  assert.equal((await stop(run)).code, 0);
});
