// A simulator that keeps cutting its shared-memory block to one page (Assetto Corsa: its pages to
// nothing) and writing it whole again, as one that crashes or re-creates its block does, while the
// program reads it with widgets shown: for the iRacing, LMU and Assetto Corsa blocks in turn, the program
// lives through it, its log names the cut block once, and once the block stays whole the widgets draw
// the game again. Run inside tests/e2e/desktop-session (scripts/test does).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  acStandinPath, buildDir, evaluate, launch, pageFor, pickGame, ready, sleep, spawnRecorded, standinPath, started, stop,
  uniqueNamespace, until, windowsNamed,
} from './support/program.mjs';

const FLIP_SECONDS = 30;
const lmuStandinPath = path.join(buildDir, 'tools/lmu_standin/lmu-standin');
const visible = (title) => windowsNamed(title, { onlyVisible: true }).length > 0;
const noteOf = (block) => `Shared memory "${block}" ended before the data a read of it needed`;

const games = [
  {
    name: 'iRacing', game: 'iracing', program: standinPath, args: ['--as-simulator', '--rate', '60', '--flip', '4096'],
    blocks: ['Local\\IRSDKMemMapFileName'], widgets: ['gear', 'speed', 'relative'],
    drawn: (seen) => /^[1-6]$/.test(seen.gear) && /km\/h$/.test(seen.speed),
  },
  {
    name: 'LMU', game: 'lmu', program: lmuStandinPath, args: ['--as-game', '--rate', '60', '--flip', '4096'],
    blocks: ['LMU_Data'], widgets: ['gear', 'speed'],
    drawn: (seen) => seen.gear === '3' && seen.speed === '180 km/h',
  },
  {
    name: 'Assetto Corsa', game: 'ac', program: acStandinPath, args: ['--as-game', '--rate', '60', '--flip', '0'],
    blocks: ['Local\\acpmf_physics', 'Local\\acpmf_graphics', 'Local\\acpmf_static'], widgets: ['gear', 'speed'],
    drawn: (seen) => /^[2-6]$/.test(seen.gear) && /km\/h$/.test(seen.speed),
  },
];

for (const game of games) {
  test(`${game.name}: a block cut and written whole again for ${FLIP_SECONDS} s under the readers`, async (t) => {
    const namespace = uniqueNamespace();
    const dataDir = mkdtempSync(path.join(os.tmpdir(), 'velorin-flips-'));
    t.after(() => rmSync(dataDir, { recursive: true, force: true }));
    const run = await launch({ dataDir, debug: true, namespace });
    t.after(() => run.child.kill('SIGKILL'));
    const logPath = await started(run);
    const main = await ready(await pageFor(run.port, 'index.html'));

    const standin = spawnRecorded(game.program, [...game.args, '--flip-seconds', String(FLIP_SECONDS)],
                                  { VELORIN_OBJECT_NAMESPACE: namespace });
    t.after(() => standin.child.kill('SIGKILL'));
    await until(`the ${game.name} stand-in`, () => standin.stdout.includes('ready') || standin.child.exitCode !== null,
      10000);
    assert.match(standin.stdout, /ready/, standin.stderr);
    const flipsEnd = Date.now() + FLIP_SECONDS * 1000;

    // Each switch hides every widget: the widgets are enabled once the game is picked, as a user would, and
    // the page shows them whenever the game is usable.
    await pickGame(main, game.game);
    assert.equal(await evaluate(main, `(() => {
      document.querySelector('.nav .tab[data-view="overlays"]').click();
      return ${JSON.stringify(game.widgets)}.every((widget) => {
        const box = document.querySelector('.overlayEnabled[data-widget="' + widget + '"]');
        if (!box.checked) box.click();
        return box.checked;
      });
    })()`), true);

    // The readers meet the block cut, whole and cut under their reads for the whole time.
    while (Date.now() < flipsEnd) {
      assert.equal(run.child.exitCode, null, `the program ended: ${run.stderr.slice(-2000)}`);
      assert.equal(run.child.signalCode, null, `the program ended by ${run.child.signalCode}: ${run.stderr.slice(-2000)}`);
      await sleep(500);
    }
    assert.equal(standin.child.exitCode, null, standin.stderr);

    // Whole again: the widgets are shown and draw the game.
    await until('the gear widget shown again', () => visible('Velorin Gear'), 20000);
    const gear = await ready(await pageFor(run.port, 'overlay-gear.html'));
    const seen = await until('the game drawn again', async () => {
      const drawn = await evaluate(gear, `({ gear: document.getElementById('gear').textContent,
        speed: document.getElementById('speed').textContent })`);
      return game.drawn(drawn) ? drawn : undefined;
    }, 20000);
    assert.ok(seen);
    assert.equal(run.child.exitCode, null);

    // The log names the cut block, once however often a read found it short.
    const log = readFileSync(logPath, 'utf8');
    const lines = game.blocks.map((block) => log.split('\n').filter((line) => line.includes(noteOf(block))).length);
    assert.ok(lines.every((count) => count <= 1), `${lines}\n${log.slice(-4000)}`);
    assert.ok(lines.some((count) => count === 1), `no block named\n${log.slice(-4000)}`);

    await stop(standin);
    assert.equal((await stop(run)).code, 0);
  });
}
