// Application updates against a local stand-in of the maker's web site: no update, an update shown and
// installed through a recording launcher (path, arguments and digest checked, the program exits 0), and
// the download failures (a digest mismatch, a declared length other than the published size, a truncated
// body, a stalled body, a redirect), each with its text and nothing started. Run inside
// tests/e2e/desktop-session (scripts/test does).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { evaluate, exitedWithin, launch, outcomes, pageFor, ready, repoRoot, started, stop, until } from './support/program.mjs';

const HOST = 'www.quendarix.com';
const SIMULATOR_TEXT = 'Close your simulator before installing the update.';

// The HTTPS stand-in with a routes file the test rewrites between answers.
async function startSite(folder) {
  const routesFile = path.join(folder, 'routes.json');
  writeFileSync(routesFile, '{}');
  const child = spawn('python3', [path.join(repoRoot, 'tools/https_standin/https_standin.py'), '--routes', routesFile,
    '--folder', path.join(folder, 'authority'), '--host', HOST], { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (chunk) => { output += chunk; });
  child.stderr.on('data', () => {});  // broken connections are reported there; the pipe must not fill
  await until('the HTTPS stand-in', () => output.includes('\n'), 60000);
  const { port, ca } = JSON.parse(output.split('\n')[0]);
  return {
    port, ca, child,
    serve: (routes) => { writeFileSync(routesFile, JSON.stringify(routes)); },
    requests: () => output.split('\n').slice(1).filter(Boolean).map((line) => JSON.parse(line)),
  };
}

function release(version, installer, digest = createHash('sha256').update(installer).digest('hex')) {
  return JSON.stringify({
    version, url: `https://${HOST}/downloads/Velorin-${version}-x64-Setup.exe`, sha256: digest, size: installer.length,
    notes: 'Faster start',
  });
}

const call = async (page, command, args = {}) => (await evaluate(page, outcomes([
  `() => VelorinDesktop.core.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`])))[0];

const install = (page, version) => call(page, 'install_app_update', { version });

test('checks and installs through the stand-in; bad downloads never start', async (t) => {
  const folder = mkdtempSync(path.join(os.tmpdir(), 'velorin-updates-'));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const site = await startSite(folder);
  t.after(() => site.child.kill('SIGKILL'));
  const installerFile = path.join(folder, 'installer.exe');
  const installer = Buffer.concat([Buffer.from('MZ'), Buffer.alloc(400_000, 7)]);
  writeFileSync(installerFile, installer);
  const record = path.join(folder, 'started.txt');
  // Other runs on this machine may hold simulator stand-ins: the guard sees the processes this file names.
  const processes = path.join(folder, 'processes.txt');
  writeFileSync(processes, 'bash\nvelorin\n');
  const dataDir = path.join(folder, 'data');
  const installerRoute = `/downloads/Velorin-2.5.0-x64-Setup.exe`;
  site.serve({ '/downloads/velorin-update.json': { status: 204 } });

  const run = await launch({
    dataDir, debug: true, env: {
      VELORIN_TEST_CA_FILE: site.ca,
      VELORIN_TEST_CONNECT_TO: `${HOST}:443:127.0.0.1:${site.port}`,
      VELORIN_TEST_INSTALLER_LAUNCHER: path.join(repoRoot, 'tests/e2e/support/record-installer.sh'),
      VELORIN_TEST_INSTALLER_RECORD: record,
      VELORIN_TEST_UPDATE_CLIENT_LIMIT_MS: '3000',
      VELORIN_TEST_PROCESS_LIST_FILE: processes,
    },
  });
  t.after(() => run.child.kill('SIGKILL'));
  await started(run);
  const page = await ready(await pageFor(run.port, 'index.html'));
  const updatesFolder = path.join(dataDir, 'com.quendarix.velorin', 'updates');
  const attempts = () => (existsSync(updatesFolder) ? readdirSync(updatesFolder) : []);

  // Nothing published, then the running version itself.
  assert.deepEqual(await call(page, 'check_app_update'), { ok: { configured: true, available: false } });
  site.serve({ '/downloads/velorin-update.json': { body: release('2.4.16', installer) } });
  assert.deepEqual(await call(page, 'check_app_update'), { ok: { configured: true, available: false } });
  const asked = site.requests().filter((request) => request.path.startsWith('/downloads/velorin-update.json?check='));
  assert.ok(asked.length >= 2 && asked.every((request) => request.host === HOST), JSON.stringify(asked));

  // A newer release is offered; each bad download fails with its text, starts nothing and leaves no folder.
  const manifest = { body: release('2.5.0', installer) };
  site.serve({ '/downloads/velorin-update.json': manifest });
  assert.deepEqual(await call(page, 'check_app_update'),
    { ok: { configured: true, available: true, version: '2.5.0', notes: 'Faster start' } });
  const failures = [
    [{ body: release('2.5.0', installer, 'ab'.repeat(32)) }, { body_file: installerFile },
      /^Installer integrity check failed\. Please retry the download\.$/],
    [{ body: JSON.stringify({ ...JSON.parse(manifest.body), size: installer.length + 1 }) }, { body_file: installerFile },
      /^Installer size differs from the published update\.$/],
    // The stand-in sends half the body and closes: the client's own read failure names what was missing.
    [manifest, { body_file: installerFile, truncate: true }, new RegExp("^The update service's answer broke off: " +
      `transfer closed with ${installer.length - Math.floor(installer.length / 2)} bytes remaining to read$`)],
    [manifest, { body_file: installerFile, stall: true }, /^The update service's answer broke off: .*[Tt]imed? ?out/],
    [manifest, { status: 302, headers: { Location: `https://${HOST}/elsewhere.exe` } },
      /^Installer download returned 302 Found\.$/],
  ];
  for (const [manifestRoute, installerAnswer, text] of failures) {
    site.serve({ '/downloads/velorin-update.json': manifestRoute, [installerRoute]: installerAnswer });
    const outcome = await install(page, '2.5.0');
    assert.ok(outcome.error, JSON.stringify(installerAnswer));
    assert.match(outcome.error, text, JSON.stringify(installerAnswer));
    assert.deepEqual(attempts(), [], outcome.error);
    assert.equal(existsSync(record), false, outcome.error);
  }
  assert.equal(site.requests().filter((request) => request.path === '/elsewhere.exe').length, 0, 'no redirect followed');

  // A running simulator stops the install before anything is fetched.
  writeFileSync(processes, 'bash\niRacingSim64DX11.exe\n');
  const fetched = site.requests().length;
  assert.deepEqual(await install(page, '2.5.0'), { error: SIMULATOR_TEXT });
  assert.equal(site.requests().length, fetched);
  writeFileSync(processes, 'bash\nvelorin\n');

  // The verified installer starts by its full path with its arguments, and the program exits 0.
  site.serve({ '/downloads/velorin-update.json': manifest, [installerRoute]: { body_file: installerFile } });
  // The program may end before its answer reaches the page, so the call is not awaited here.
  await evaluate(page, "void VelorinDesktop.core.invoke('install_app_update', { version: '2.5.0' }); true");
  const ended = await exitedWithin(run);
  assert.deepEqual(ended, { code: 0, signal: null }, run.stderr);
  await until('the launcher record', () => existsSync(record) && readFileSync(record, 'utf8').split('\n').length >= 4, 5000);
  const [program, first, second, digest] = readFileSync(record, 'utf8').split('\n');
  const [attempt] = attempts();
  assert.match(attempt, /^2\.5\.0-\d+$/);
  assert.equal(program, path.join(updatesFolder, attempt, 'Velorin-Setup.exe'));
  assert.deepEqual([first, second, digest], ['/UPDATE', '/R', createHash('sha256').update(installer).digest('hex')]);
  await stop(run);
});
