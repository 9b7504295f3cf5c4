// What the content pages need from the web engine, probed on the app origin of the real program through
// the debugging port: module import of an app asset, app assets read through the bridge's helper (fetch()
// cannot use the app scheme in this engine), IndexedDB across a restart, SubtleCrypto, Blob images, SVG
// geometry from DOMParser, a file input answered by the framework's chooser and a Blob download saved where
// the chooser says, a classic and a module worker loaded from app assets (the module worker is a probe-only
// asset of test-hook builds). Test hooks answer both choosers. A member-site window served by the HTTPS
// stand-in finds no bridge and cannot navigate to the app origin. The same restart shows that the session
// archive and the corner notebook written through the page keep their data. Run inside
// tests/e2e/desktop-session.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ADD_NOTEBOOK_TURN, evaluate, evaluateOnce, launch, outcomes, pageFor, pageList, ready, repoRoot, sleep, started, stop, until } from './support/program.mjs';

const hosts = readFileSync(path.join(repoRoot, 'config/hosts.inc'), 'utf8');
const MEMBER_HOST = hosts.match(/#define VELORIN_MEMBER_SITE_HOST "([^"]+)"/)[1];

// A member-site page that reaches for the bridge as an app page would; what it got stays in `probed`.
const MEMBER_PAGE = `<!doctype html><html><body><p>Licensed content</p><script>
window.probed = (() => {
  try { VelorinDesktop.core.invoke('check_app_update'); return 'called the bridge'; } catch (error) { return error.name; }
})();
</script></body></html>`;

async function startMemberSite(root) {
  const routesFile = path.join(root, 'routes.json');
  writeFileSync(routesFile, JSON.stringify({ '*': { body: MEMBER_PAGE } }));
  const child = spawn('python3', [path.join(repoRoot, 'tools/https_standin/https_standin.py'), '--routes', routesFile,
    '--folder', path.join(root, 'authority'), '--host', MEMBER_HOST], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (data) => { out += data; });
  child.stderr.on('data', () => {});
  await until('the HTTPS stand-in', () => out.includes('"port"') || child.exitCode !== null, 30000);
  return { child, ...JSON.parse(out.split('\n')[0]) };
}

// Runtime.evaluate as a user gesture: file choosers open only from one.
const withGesture = (page, expression) => evaluateOnce(page, expression, { userGesture: true });

const PROBE = `(async () => {
  const outcome = async (run) => { try { return { ok: await run() }; } catch (error) { return { error: String(error && error.message || error) }; } };
  return {
    importThree: await outcome(async () => typeof (await import('./assets/vendor/three.module.min.js')).Vector3),
    fetchAsset: await outcome(async () => (await fetch('assets/vendor/THREE-LICENSE.txt')).status),
    readAsset: await outcome(async () => (await VelorinDesktop.assets.read('assets/vendor/THREE-LICENSE.txt')).slice(0, 20)),
    readBytes: await outcome(async () => (await VelorinDesktop.assets.read('assets/velorin-icon.png', 'arraybuffer')).byteLength > 8),
    digest: await outcome(async () => [...new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode('abc')))]
      .slice(0, 4).map((b) => b.toString(16).padStart(2, '0')).join('')),
    blobImage: await outcome(() => new Promise((resolve, reject) => {
      const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="7" height="5"><rect width="7" height="5"/></svg>';
      const image = new Image();
      image.onload = () => resolve(image.naturalWidth + 'x' + image.naturalHeight);
      image.onerror = () => reject(new Error('the Blob image did not load'));
      image.src = URL.createObjectURL(new Blob([svg], { type: 'image/svg+xml' }));
    })),
    classicWorker: await outcome(() => new Promise((resolve, reject) => {
      const worker = new Worker('assets/track-map-worker.js');
      const timer = setTimeout(() => reject(new Error('the worker never answered')), 15000);
      worker.onmessage = (event) => { clearTimeout(timer); worker.terminate(); resolve(Object.keys(event.data).join(',')); };
      worker.onerror = (event) => { clearTimeout(timer); reject(new Error(event.message || 'the worker did not load')); };
      worker.postMessage({ contours: [], points: [] });
    })),
    moduleWorker: await outcome(() => new Promise((resolve, reject) => {
      const worker = new Worker('assets/probe/module-worker.js', { type: 'module' });
      const timer = setTimeout(() => reject(new Error('the module worker never answered')), 15000);
      worker.onmessage = (event) => { clearTimeout(timer); worker.terminate(); resolve(event.data.length); };
      worker.onerror = (event) => { clearTimeout(timer); reject(new Error(event.message || 'the module worker did not load')); };
      worker.postMessage([3, 4, 12]);
    })),
    svgLength: await outcome(() => {
      const parsed = new DOMParser().parseFromString('<svg xmlns="http://www.w3.org/2000/svg"><path d="M0 0 L30 40"/></svg>', 'image/svg+xml');
      const svg = document.importNode(parsed.documentElement, true);
      document.body.appendChild(svg);
      const length = svg.querySelector('path').getTotalLength();
      svg.remove();
      return Math.round(length);
    }),
  };
})()`;

test('the app origin has the engine features the content pages use', async (t) => {
  const root = mkdtempSync(path.join(os.tmpdir(), 'velorin-engine-'));
  t.after(() => rmSync(root, { recursive: true, force: true }));
  const dataDir = path.join(root, 'data');
  const saveFolder = path.join(root, 'saved');
  mkdirSync(saveFolder);
  const chosen = path.join(root, 'chosen.txt');
  writeFileSync(chosen, 'picked by the chooser');
  const site = await startMemberSite(root);
  t.after(() => site.child.kill('SIGKILL'));
  const env = {
    VELORIN_TEST_SAVE_FOLDER: saveFolder, VELORIN_TEST_CHOOSE_FILE: chosen, VELORIN_TEST_CA_FILE: site.ca,
    QTWEBENGINE_CHROMIUM_FLAGS: [process.env.QTWEBENGINE_CHROMIUM_FLAGS,
      `--host-resolver-rules="MAP ${MEMBER_HOST} 127.0.0.1:${site.port}"`].filter(Boolean).join(' '),
  };

  const first = await launch({ dataDir, env, debug: true });
  t.after(() => first.child.kill('SIGKILL'));
  await started(first);
  const page = await ready(await pageFor(first.port, 'index.html'));
  const probe = await evaluate(page, PROBE);
  assert.deepEqual(probe.importThree, { ok: 'function' });
  assert.ok(probe.fetchAsset.error, 'fetch() still cannot read the app scheme: pages use assets.read');
  assert.deepEqual(probe.readAsset, { ok: readFileSync(path.join(repoRoot, 'node_modules/three/LICENSE'), 'utf8').slice(0, 20) });
  assert.deepEqual(probe.readBytes, { ok: true });
  assert.deepEqual(probe.digest, { ok: 'ba7816bf' });
  assert.deepEqual(probe.blobImage, { ok: '7x5' });
  assert.deepEqual(probe.svgLength, { ok: 50 });
  assert.ok(probe.classicWorker.ok, 'a worker loaded from an app asset answers: ' + JSON.stringify(probe.classicWorker));
  assert.deepEqual(probe.moduleWorker, { ok: 13 }, 'a module worker loaded from an app asset imports and answers');

  // A member-site window: the page finds no bridge, and its navigation to the app origin is cancelled.
  const [opened] = await evaluate(page, outcomes(["() => VelorinDesktop.core.invoke('open_iracing_ownership')"]));
  assert.deepEqual(opened, { ok: null });
  // The ownership window's page by its path: the Race Finder's start-up read opens member-site windows of
  // its own, whose pages it lets go once read.
  let remote;
  await until('the member-site page', async () => {
    remote = (await pageList(first.port)).find((entry) => entry.url.startsWith(`https://${MEMBER_HOST}/web/racing/licensed-content/`));
    return remote && (await evaluate(remote, "document.readyState === 'complete' && typeof probed === 'string'"));
  });
  assert.deepEqual(await evaluate(remote, "({ probed, bridge: typeof VelorinDesktop, transport: typeof qt })"),
    { probed: 'ReferenceError', bridge: 'undefined', transport: 'undefined' });
  await evaluate(remote, "location = 'velorin://app/index.html'; true");
  await sleep(1500);
  const afterwards = await pageList(first.port);
  assert.ok(afterwards.some((entry) => entry.id === remote.id && entry.url.startsWith(`https://${MEMBER_HOST}/`)),
    JSON.stringify(afterwards.map((entry) => entry.url)));
  assert.equal(afterwards.filter((entry) => entry.url.endsWith('/index.html')).length, 1, 'still one app page');
  assert.equal(await evaluate(remote, 'probed'), 'ReferenceError', 'the member-site page was not replaced');

  const picked = await withGesture(page, `new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.onchange = async () => resolve(input.files.length + ' ' + await input.files[0].text());
    input.click();
  })`);
  assert.equal(picked, '1 picked by the chooser');

  await withGesture(page, `(() => {
    const link = document.createElement('a');
    link.download = 'laps-export.json';
    link.href = URL.createObjectURL(new Blob(['{"laps":[]}'], { type: 'application/json' }));
    document.body.appendChild(link);
    link.click();
    link.remove();
  })()`);
  const saved = path.join(saveFolder, 'laps-export.json');
  await until('the download saved', () => existsSync(saved) && readFileSync(saved, 'utf8') === '{"laps":[]}');

  const stored = await evaluate(page, `new Promise((resolve, reject) => {
    const open = indexedDB.open('engine-probe', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('kept');
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const write = open.result.transaction('kept', 'readwrite');
      write.objectStore('kept').put({ lap: 83.123 }, 'best');
      write.oncomplete = () => { open.result.close(); resolve('stored'); };
    };
  })`);
  assert.equal(stored, 'stored');
  // Two archived sessions, one finished with a lap trace and one still recording when the program quits,
  // and a corner note, all written through the page's own stores.
  const archived = await evaluate(page, `(async () => {
    const lap = (number) => ({ number, time: 92.5 + number, samples: [[0.01, 0.2, 1], [0.5, 46, 0.4], [0.99, 92, 0.9]],
      quality: 'Complete', complete: true });
    await VelorinSessionStore.save({ id: 'e2e-ended', sig: '[]', start: 1700000000000, lastSeen: 1700000600000,
      end: 1700000600000, status: 'ended', simulator: 'iracing', track: 'Summit Point', lapRecords: [lap(1), lap(2)], bookmarks: [] });
    await VelorinSessionStore.save({ id: 'e2e-recording', sig: '[]', start: 1700001000000, lastSeen: 1700001300000,
      status: 'recording', simulator: 'iracing', track: 'Summit Point', lapRecords: [lap(1)], bookmarks: [] });
    VelorinCornerStore.create(localStorage).save({ trackId: 8, car: 'Mazda MX-5 Cup', track: 'Summit Jefferson',
      corner: '5A', braking: '100 m board', gear: '3rd', line: '', exit: '', notes: 'Late apex', status: 'practice',
      updatedAt: 1700000000000 });
    return (await VelorinSessionStore.list()).map((s) => s.id + ' ' + s.status + ' ' + s.traceLaps);
  })()`);
  assert.deepEqual(archived, ['e2e-recording recording 1', 'e2e-ended ended 2']);
  // Typing in the notebook view is written to storage at once; the line says so once its copy is on disk too.
  await evaluate(page, `(() => {
    localStorage.setItem('velorin.ownedContent', JSON.stringify({ cars: ['Mazda MX-5 Cup'], tracks: [], syncedAt: Date.now() }));
    window.dispatchEvent(new Event('velorin:ownership-changed'));
    ${ADD_NOTEBOOK_TURN}
    const field = document.getElementById('cn-notes');
    field.value = 'Brake at the 100 m board';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    return true;
  })()`);
  await until('the saved line', async () =>
    (await evaluate(page, "document.getElementById('cn-saved').textContent")) === 'Saved on this PC');
  await until('the typed note written', async () =>
    (await evaluate(page, "localStorage.getItem('velorin.corner-notes.v1')")).includes('Brake at the 100 m board'));
  assert.deepEqual(await stop(first), { code: 0, signal: null });

  const second = await launch({ dataDir, env, debug: true });
  t.after(() => second.child.kill('SIGKILL'));
  await started(second);
  const again = await ready(await pageFor(second.port, 'index.html'));
  const kept = await evaluate(again, `new Promise((resolve, reject) => {
    const open = indexedDB.open('engine-probe', 1);
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const read = open.result.transaction('kept').objectStore('kept').get('best');
      read.onsuccess = () => resolve(read.result);
    };
  })`);
  assert.deepEqual(kept, { lap: 83.123 });

  // The start-up procedure (run again here; it changes nothing the second time) marks the session left
  // recording as interrupted and keeps the finished one whole.
  const restored = await evaluate(again, `(async () => {
    await VelorinSessionStore.startUp(null);
    const ended = await VelorinSessionStore.get('e2e-ended');
    const interrupted = await VelorinSessionStore.get('e2e-recording');
    return {
      list: (await VelorinSessionStore.list()).map((s) => s.id + ' ' + s.status),
      endedLaps: ended.lapRecords.map((l) => [l.number, l.time, l.samples.length]),
      endedSample: ended.lapRecords[1].samples[1],
      interrupted: [interrupted.status, interrupted.end, interrupted.lapRecords.length],
      notes: VelorinCornerStore.create(localStorage).list().map((n) => [n.corner, n.braking, n.notes, n.status]),
    };
  })()`);
  assert.deepEqual(restored, {
    list: ['e2e-recording interrupted', 'e2e-ended ended'],
    endedLaps: [[1, 93.5, 3], [2, 94.5, 3]],
    endedSample: [0.5, 46, 0.4],
    interrupted: ['interrupted', 1700001300000, 1],
    notes: [['5A', '100 m board', 'Late apex', 'practice'], ['5', '', 'Brake at the 100 m board', 'none']],
  });
  assert.deepEqual(await stop(second), { code: 0, signal: null });
});
