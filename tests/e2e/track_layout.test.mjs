// Track artwork in the real program, with the HTTPS stand-in playing iRacing's public asset server and
// member site: a configuration of the built-in index loads its six layers, cleaned, and is cached; with
// the stand-in stopped the second call is served from the cache; a configuration the index does not know
// is looked up through the hidden member-site window (the stand-in's profile page and data interface),
// whose page tries to read and forge the lookup's answer.
// Run inside tests/e2e/desktop-session (scripts/test does).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { hostilePageScript, observedBy } from './support/hostile-page.mjs';
import { invoke, launch, pageFor, ready, repoRoot, started, stop, until } from './support/program.mjs';

const ASSET_HOST = 'members-assets.iracing.com';
const MEMBER_HOST = 'members-ng.iracing.com';
const LAYERS = ['background', 'inactive', 'active', 'pitroad', 'start-finish', 'turns'];
const BRISTOL = '/public/track-maps/tracks_bristol/101-bristol/';
const CUSTOM = '/public/track-maps/tracks_custom/900001-custom/';
const UNKNOWN_ID = 900001;

const svg = (name) => `<svg xmlns="http://www.w3.org/2000/svg" id="${name}"><path d="M0 0L10 10"/></svg>`;
const svgRoute = (body) => ({ headers: { 'Content-Type': 'image/svg+xml' }, body });

function routes() {
  const table = {};
  for (const name of LAYERS) table[`${BRISTOL}${name}.svg`] = svgRoute(svg(name));
  table[`${BRISTOL}active.svg`] = svgRoute(
    '<svg xmlns="http://www.w3.org/2000/svg" id="active" onload="alert(1)"><script>alert(2)</script><path d="M1 1"/></svg>');
  table[`${CUSTOM}outline.svg`] = svgRoute(svg('active'));
  table[`${CUSTOM}numbers.svg`] = svgRoute(svg('turns'));
  const hostile = hostilePageScript(JSON.stringify({ base: `https://${ASSET_HOST}${BRISTOL}`, layers: { active: 'x.svg' } }));
  table['/web/racing/profile'] = { body: `<!DOCTYPE html><html><head><title>Profile</title></head><body>${hostile}member</body></html>` };
  table['/data/track/assets'] = {
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({
      [UNKNOWN_ID]: {
        track_map: `https://${ASSET_HOST}${CUSTOM}`,
        track_map_layers: { active: 'outline.svg', turns: 'numbers.svg', extra: 'x.svg' },
      },
    }),
  };
  return table;
}

async function startHttpsStandin(folder) {
  const routesFile = path.join(folder, 'routes.json');
  writeFileSync(routesFile, JSON.stringify(routes()));
  const child = spawn('python3', [path.join(repoRoot, 'tools/https_standin/https_standin.py'), '--routes', routesFile,
    '--folder', path.join(folder, 'authority'), '--host', ASSET_HOST, '--host', MEMBER_HOST],
  { stdio: ['ignore', 'pipe', 'pipe'] });
  const run = { child, stdout: '', stderr: '' };
  child.stdout.on('data', (chunk) => { run.stdout += chunk; });
  child.stderr.on('data', (chunk) => { run.stderr += chunk; });
  run.exited = new Promise((resolve) => child.on('exit', resolve));
  await until('the HTTPS stand-in', () => run.stdout.includes('\n') || child.exitCode !== null, 20000);
  const first = JSON.parse(run.stdout.split('\n')[0]);
  run.port = first.port;
  run.ca = first.ca;
  run.requests = () => run.stdout.split('\n').slice(1).filter(Boolean).map((line) => JSON.parse(line));
  return run;
}

test('track artwork: index configurations are fetched, cleaned and cached; unknown ones go through the member site', async (t) => {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'velorin-artwork-'));
  t.after(() => rmSync(dataDir, { recursive: true, force: true }));
  const standin = await startHttpsStandin(dataDir);
  t.after(() => standin.child.kill('SIGKILL'));
  const { port } = standin;
  const run = await launch({
    dataDir,
    debug: true,
    env: {
      VELORIN_TEST_CA_FILE: standin.ca,
      VELORIN_TEST_CONNECT_TO: `${ASSET_HOST}:443:127.0.0.1:${port},${MEMBER_HOST}:443:127.0.0.1:${port}`,
      // With switches of our own the engine no longer turns its sandbox off for root by itself.
      ...(process.getuid && process.getuid() === 0 ? { QTWEBENGINE_DISABLE_SANDBOX: '1' } : {}),
      QTWEBENGINE_CHROMIUM_FLAGS: `${process.env.QTWEBENGINE_CHROMIUM_FLAGS || ''} `
        + `--host-resolver-rules="MAP ${MEMBER_HOST} 127.0.0.1:${port}, MAP ${ASSET_HOST} 127.0.0.1:${port}"`,
    },
  });
  t.after(() => run.child.kill('SIGKILL'));
  await started(run);
  const main = await ready(await pageFor(run.port, 'index.html'));

  const layout = await invoke(main, 'get_track_layout', { trackId: 101 });
  assert.equal(layout.trackId, 101);
  assert.equal(layout.source, 'iRacing track assets');
  assert.deepEqual(layout.layers.map((layer) => layer.name), LAYERS);
  const active = layout.layers[2].svg;
  assert.match(active, /<path d="M1 1"\/>/);
  assert.doesNotMatch(active, /script|onload|alert/);
  // The main window's own member-site reads (the Race Finder at start) reach the same stand-in; only the
  // asset requests count here.
  const layerPaths = standin.requests().map((request) => request.path).filter((path) => path.startsWith('/public/'));
  assert.deepEqual(layerPaths, LAYERS.map((name) => `${BRISTOL}${name}.svg`));

  const cacheFile = path.join(dataDir, 'com.quendarix.velorin', 'track-layouts-v1', '101.json');
  assert.ok(existsSync(cacheFile));
  assert.deepEqual(JSON.parse(readFileSync(cacheFile, 'utf8')), layout);
  assert.equal(readFileSync(cacheFile, 'utf8'), JSON.stringify(layout));

  // The Race Finder's own member-site window may sit on the same page; the lookup window adds one more.
  const profilePages = async () => (await (await fetch(`http://127.0.0.1:${run.port}/json/list`)).json())
    .filter((entry) => entry.url.includes('/web/racing/profile')).length;
  const profilePagesBefore = await profilePages();
  const memberLayout = await invoke(main, 'get_track_layout', { trackId: UNKNOWN_ID });
  assert.deepEqual(memberLayout.layers.map((layer) => layer.name), ['active', 'turns']);
  assert.match(memberLayout.layers[0].svg, /id="active"/);
  const paths = standin.requests().map((request) => `${request.host.split(':')[0]}${request.path}`);
  assert.ok(paths.includes(`${MEMBER_HOST}/web/racing/profile`), paths.join('\n'));
  assert.ok(paths.includes(`${MEMBER_HOST}/data/track/assets`), paths.join('\n'));
  assert.ok(paths.includes(`${ASSET_HOST}${CUSTOM}outline.svg`), paths.join('\n'));
  assert.ok(existsSync(path.join(dataDir, 'com.quendarix.velorin', 'track-layouts-v1', `${UNKNOWN_ID}.json`)));
  await until('the lookup window gone', async () => (await profilePages()) <= profilePagesBefore);
  // The profile page's hostile script saw no answer go by and found no way to the lookup's port.
  const observed = observedBy(standin.requests());
  assert.ok(observed.length > 0, 'the hostile script ran');
  assert.deepEqual(observed.filter((report) => report.navigate || report.qt !== 'undefined' || report.port !== 'undefined'), []);

  standin.child.kill('SIGTERM');
  await standin.exited;
  assert.deepEqual(await invoke(main, 'get_track_layout', { trackId: 101 }), layout);
  assert.deepEqual(await invoke(main, 'get_track_layout', { trackId: UNKNOWN_ID }), memberLayout);
  // With the asset server out of reach, an uncached configuration says so first, the client's words after.
  await assert.rejects(invoke(main, 'get_track_layout', { trackId: 11 }),
    /get_track_layout: Track artwork needs an internet connection\. .+/);
  await assert.rejects(invoke(main, 'get_track_layout', { trackId: 0 }), /No configuration TrackID was recorded/);

  const exit = await stop(run);
  assert.equal(exit.code, 0, run.stderr);
});
