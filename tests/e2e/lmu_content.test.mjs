// Le Mans Ultimate content in the real program: the web interface stand-in serves the game's routes on a
// free port (the program reaches it through its test hook); a refresh builds and writes the catalog, and
// answers that would empty or break it, or no game at all, leave the stored catalog as it was.
// Run inside tests/e2e/desktop-session (scripts/test does).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  buildDir, freePort, invoke, launch, pageFor, ready, repoRoot, started, stop, until,
} from './support/program.mjs';

const webStandinPath = path.join(buildDir, 'tools/lmu_web_standin/lmu-web-standin');
const routesFile = path.join(repoRoot, 'tests/fixtures/lmu_web/routes.json');
const NO_RESPONSE =
  'Start LMU to sync its cars and maps (local WebUI port 6397). Existing cached maps remain available.';
const SPA = 'a1b2c3d4e5f60718293a4b5c6d7e8f9012345678';

async function startWebStandin(port) {
  const child = spawn(webStandinPath, ['--routes', routesFile, '--port', String(port)], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (chunk) => { stdout += chunk; });
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  await until('the web stand-in listening', () => stdout.includes('"port"') || child.exitCode !== null, 10000);
  assert.match(stdout, /"port":\d+/, `no web stand-in; stderr: ${stderr}`);
  return {
    child,
    requests: () => stdout.split('\n').filter((line) => line.includes('"path"')).map((line) => JSON.parse(line).path),
    routes: async (table) => {
      const answer = await fetch(`http://127.0.0.1:${port}/standin/routes`, { method: 'POST', body: JSON.stringify(table) });
      assert.equal(answer.status, 200, await answer.text());
    },
    stop: async () => { child.kill('SIGTERM'); await exited; },
  };
}

test('LMU catalog and track map: refresh, stored copy and the answers that must not replace it', async (t) => {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velorin-lmu-content-'));
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
  const assets = path.join(dataDir, 'Quendarix', 'Velorin', 'lmu-assets');
  const port = await freePort();
  const standin = await startWebStandin(port);
  t.after(() => standin.child.kill('SIGKILL'));
  const run = await launch({ dataDir, debug: true, env: { VELORIN_TEST_LMU_WEB_PORT: String(port) } });
  t.after(() => run.child.kill('SIGKILL'));
  await started(run);
  const main = await ready(await pageFor(run.port, 'index.html'));

  // A refresh builds the catalog from both lists and writes it compact, members sorted.
  const built = await invoke(main, 'get_lmu_catalog', { refresh: true });
  assert.equal(built.cached, false);
  assert.deepEqual(built.tracks.map((track) => track.key),
    ['lmu:3f2a9c0d4b1e8a7f6c5d4e3b2a1908f7e6d5c4b3', `lmu:${SPA}`]);
  assert.deepEqual(built.cars.map((car) => [car.key, car.owned, car.aliases.length]),
    [['lmu:car:maker lmh', true, 2], ['lmu:car:other gt3', false, 1]]);
  const stored = fs.readFileSync(path.join(assets, 'catalog.json'), 'utf8');
  assert.deepEqual(JSON.parse(stored), built);
  assert.ok(stored.startsWith('{"cached":false,"cars":[{"aliases":["Maker LMH #50","Maker LMH #51"],"key":'), stored);
  assert.deepEqual(standin.requests(), ['/rest/sessions/getTracksAll', '/rest/sessions/getAllVehicles']);

  // The track map is read once under the id as the game listed it (upper case), kept under the
  // lower-case key, and served from the file afterwards.
  const map = await invoke(main, 'get_lmu_track_map', { id: SPA, refresh: false });
  assert.equal(standin.requests().at(-1), `/rest/race/track/${SPA.toUpperCase()}/trackmap`);
  assert.equal(map.key, `lmu:${SPA}`);
  assert.equal(map.points.length, 40);
  assert.equal(map.pit.length, 5);
  assert.ok(fs.existsSync(path.join(assets, `map-${SPA}.json`)));
  await assert.rejects(invoke(main, 'get_lmu_track_map', { id: 'xyz', refresh: false }), /Invalid LMU layout ID/);

  // A body nested a million deep and an empty track list: the stored catalog stays, with a warning.
  const broken = [
    [{ nested_depth: 1000000 }, 'LMU returned an unreadable response'],
    [{ body: '[]' }, 'Invalid LMU track catalog'],
  ];
  for (const [route, warning] of broken) {
    await standin.routes({ '/rest/sessions/getTracksAll': route, '/rest/sessions/getAllVehicles': { body: '[]' } });
    const answer = await invoke(main, 'get_lmu_catalog', { refresh: true });
    assert.equal(answer.warning, warning);
    assert.equal(answer.cached, true);
    assert.deepEqual(answer.tracks, built.tracks);
    assert.equal(fs.readFileSync(path.join(assets, 'catalog.json'), 'utf8'), stored);
  }

  // No game: the stored catalog answers with the no-response warning, the kept map without one.
  await standin.stop();
  const offline = await invoke(main, 'get_lmu_catalog', { refresh: true });
  assert.equal(offline.warning, NO_RESPONSE);
  assert.deepEqual(offline.cars, built.cars);
  const kept = await invoke(main, 'get_lmu_catalog', { refresh: false });
  assert.equal(kept.cached, true);
  assert.equal(kept.warning, undefined);
  assert.deepEqual(await invoke(main, 'get_lmu_track_map', { id: SPA, refresh: true }), map);
  assert.equal(fs.readdirSync(assets).filter((name) => name.endsWith('.tmp')).length, 0);
  assert.equal((await stop(run)).code, 0);
});
