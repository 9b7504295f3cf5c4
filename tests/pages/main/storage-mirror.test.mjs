// The write-through copy of the user's own web-storage keys: what the core kept is put back at the first
// load of a run, every later write of a mirrored key reaches the core one at a time with its newest value,
// and caches of outside reads never do.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';
import { holdAnswers, openMain, pause } from '../support/main-page.mjs';

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

// The main page with the core's copy handed over the way its start-up script does it.
// With `held`, the core holds each answer of the mirror until the test lets it through (window.__held).
function openMirrored(entries, options = {}) {
  const { held, ...rest } = options;
  const mirror = { run: 'run-1', entries };
  return openMain(harness, {
    ...rest,
    responses: { mirror_page_storage: null, ...(rest.responses || {}) },
    initScript: { content: `window.__velorinStorageMirror = ${JSON.stringify(mirror)};` +
      (held ? holdAnswers('mirror_page_storage') : '') },
  });
}

const letThrough = (page) => page.evaluate(() => window.__held.splice(0).forEach((pass) => pass()));

const mirrorCalls = async (session) => (await session.invokesOf('mirror_page_storage'))
  .map(({ args }) => [args.key, args.present ? args.value : null]);

test('the first load of a run puts back what the copy holds, and copies what it lacks', async () => {
  const session = await openMirrored([
    ['velorin.uiDensity', 'comfortable'],
    ['velorin.customWheelImage', null],
    ['velorin.corner-notes.v1', '{"format":"velorin-corner-notes","version":1,"notes":[]}'],
    ['velorin.not-mirrored', 'a key the page list does not name'],
  ], {
    storage: {
      'velorin.uiDensity': 'compact', 'velorin.customWheelImage': 'data:image/png;base64,AAAA', 'velorin.alerts': '1',
      'velorin.scheduleCache': '{}',
    },
  });
  const { page } = session;
  const stored = await page.evaluate(() => ['velorin.uiDensity', 'velorin.customWheelImage', 'velorin.corner-notes.v1',
    'velorin.not-mirrored', 'velorin.alerts'].map((key) => localStorage.getItem(key)));
  assert.deepEqual(stored, ['comfortable', null, '{"format":"velorin-corner-notes","version":1,"notes":[]}', null, '1']);
  // The page read the value put back, not the stale one.
  assert.equal(await page.evaluate(() => document.body.classList.contains('comfortable')), true);
  assert.equal(await page.evaluate(() => window.__velorinStorageMirror), undefined);
  const calls = await mirrorCalls(session);
  assert.deepEqual(calls.filter(([key]) => key === 'velorin.alerts'), [['velorin.alerts', '1']]);
  assert.deepEqual(calls.filter(([key]) => ['velorin.scheduleCache', 'velorin.not-mirrored'].includes(key)), []);

  // A reload later in the run keeps what is stored: the copy it is handed again is older.
  await page.evaluate(() => localStorage.setItem('velorin.uiDensity', 'compact'));
  await page.reload();
  await page.waitForFunction(() => window.VelorinStorageMirror && window.__velorinFake);
  assert.equal(await page.evaluate(() => localStorage.getItem('velorin.uiDensity')), 'compact');
  assert.deepEqual(session.errors, []);
});

test('writes reach the core one at a time, each waiting key once with its newest value, and caches never', async () => {
  const session = await openMirrored([], { held: true });
  const { page } = session;
  // What the page wrote at start goes first.
  await page.waitForFunction(() => {
    window.__held.splice(0).forEach((pass) => pass());
    return VelorinStorageMirror.unconfirmed() === 0;
  });
  await session.clearInvokes();
  await page.evaluate(() => {
    localStorage.setItem('velorin.units.v1', 'imperial');
    localStorage.setItem('velorin.widgetPos.gear', '{"x":1,"y":2}');
    localStorage.setItem('velorin.units.v1', 'metric');
    localStorage.removeItem('velorin.widgetPos.gear');
    localStorage.setItem('velorin.scheduleCache', '{"data":1}');
    localStorage.setItem('velorin.widgetPos.', 'a prefix alone is no key');
    sessionStorage.setItem('velorin.units.v1', 'session storage is not copied');
  });
  assert.deepEqual(await mirrorCalls(session), [['velorin.units.v1', 'imperial']]);
  assert.equal(await page.evaluate(() => VelorinStorageMirror.unconfirmed()), 3);
  for (const sent of [2, 3]) {
    await letThrough(page);
    await page.waitForFunction((count) => window.__velorinFake.invokes()
      .filter((call) => call.name === 'mirror_page_storage').length >= count, sent);
  }
  await letThrough(page);
  // Waiting keys go in the order of their last change.
  assert.deepEqual(await mirrorCalls(session), [
    ['velorin.units.v1', 'imperial'], ['velorin.units.v1', 'metric'], ['velorin.widgetPos.gear', null],
  ]);
  await page.waitForFunction(() => VelorinStorageMirror.unconfirmed() === 0);

  // A refused write is tried again after a second, twice, then given up with a line in the log.
  await session.clearInvokes();
  await session.reject('mirror_page_storage', 'No space left on device');
  await page.clock.install();
  await page.evaluate(() => localStorage.setItem('velorin.lockWidgets', '0'));
  for (let attempt = 0; attempt < 3; attempt += 1) {
    await letThrough(page);
    await page.clock.runFor(1000);
  }
  assert.deepEqual((await mirrorCalls(session)).map(([key]) => key), Array(3).fill('velorin.lockWidgets'));
  const warnings = (await session.invokesOf('write_client_log')).map(({ args }) => args.message);
  assert.ok(warnings.includes('Could not keep a copy of velorin.lockWidgets: No space left on device'), warnings.join('\n'));
  // A write that web storage refuses (its quota) is not sent at all.
  const quota = await page.evaluate(() => {
    try {
      localStorage.setItem('velorin.customWheelImage', 'x'.repeat(12 * 1024 * 1024));
      return 'stored';
    } catch (error) {
      return error.name;
    }
  });
  assert.equal(quota, 'QuotaExceededError');
  assert.equal((await mirrorCalls(session)).filter(([key]) => key === 'velorin.customWheelImage').length, 0);
});

test('without the core\'s copy nothing is mirrored', async () => {
  const session = await openMain(harness, { responses: { mirror_page_storage: null } });
  await session.page.evaluate(() => localStorage.setItem('velorin.units.v1', 'imperial'));
  await pause(20);
  assert.deepEqual(await session.invokesOf('mirror_page_storage'), []);
  assert.equal(await session.page.evaluate(() => VelorinStorageMirror.mirrored('velorin.notes.mx5__spa')), true);
});
