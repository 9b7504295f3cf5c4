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
  const { held, skipped = [], unlisted = null, ...rest } = options;
  const mirror = { run: 'run-1', entries, skipped, unlisted };
  return openMain(harness, {
    ...rest,
    responses: { mirror_page_storage: null, ...(rest.responses || {}) },
    initScript: { content: `window.__velorinStorageMirror = ${JSON.stringify(mirror)};` +
      (held ? holdAnswers('mirror_page_storage') : '') },
  });
}

const letThrough = (page) => page.evaluate(() => window.__held.splice(0).forEach((pass) => pass()));
// Lets every held answer through, those of writes sent meanwhile too, until nothing is unconfirmed.
const drain = (page) => page.waitForFunction(() => {
  window.__held.splice(0).forEach((pass) => pass());
  return VelorinStorageMirror.unconfirmed() === 0;
});

// The page's clock under the test's hand from now on: a retry falls due only when the test runs the
// clock on, however slowly a busy machine runs the test.
async function pausedClock(page) {
  await page.clock.install();
  await page.clock.pauseAt(await page.evaluate(() => Date.now()) + 10_000);
}

const mirrorCalls = async (session) => (await session.invokesOf('mirror_page_storage'))
  .map(({ args }) => [args.key, args.present ? args.value : null]);

const ORDER = 'velorin.storageOrder.';
const NOTEBOOK = 'velorin.corner-notes.v1';
const notebookOf = (text) => JSON.stringify({ format: 'velorin-corner-notes', version: 1, notes: [{
  trackId: 8, car: 'Mazda MX-5 Cup', track: 'Lime Rock', corner: '5', braking: '', gear: '', line: '', exit: '',
  notes: text, status: 'none', updatedAt: 1000 }] });

// What the copy holds against what web storage holds, key by key: [copy value, copy order, stored value,
// stored order] and what web storage holds after the first load. A copy is put back only when its order
// is above the stored one; one of the first form (order 0) only where nothing is stored.
const startCases = [
  ['a newer copy is put back', 'velorin.uiDensity', ['comfortable', 20, 'compact', 10], 'comfortable'],
  ['a newer removal removes', 'velorin.customWheelImage', [null, 20, 'data:image/png;base64,AAAA', 10], null],
  ['an older copy is not put back', 'velorin.units.v1', ['imperial', 10, 'metric', 20], 'metric'],
  ['a copy of the same order is not put back', 'velorin.notes.mx5__spa', ['brake at 90', 15, 'brake at 100', 15], 'brake at 100'],
  ['an older removal removes nothing', 'velorin.lockWidgets', [null, 10, '1', 20], '1'],
  ['a copy of the first form fills what is missing', 'velorin.inputWheelStyle', ['round', 0, null, 0], 'round'],
  ['a copy of the first form replaces nothing', 'velorin.overlayCornerStyle', ['round', 0, 'sharp', 0], 'sharp'],
  ['a stored value without an order gives way to an ordered copy', 'velorin.removeBranding', ['1', 5, '0', 0], '1'],
  ['a damaged notebook copy never replaces a readable notebook', NOTEBOOK,
    [notebookOf('brake at 100').slice(0, -20), 30, notebookOf('brake at 90'), 20], notebookOf('brake at 90')],
  ['a damaged settings copy never replaces a readable record', 'velorin.widgetPos.gear',
    ['{"x":1,', 30, '{"x":5,"y":6}', 20], '{"x":5,"y":6}'],
  ['a newer readable record is put back', 'velorin.widgetPos.speed', ['{"x":1,"y":2}', 30, '{"x":3,"y":4}', 20],
    '{"x":1,"y":2}'],
  ['a newer typed note is put back over one that reads as JSON', 'velorin.notes.mx5__lime',
    ['brake at 100', 30, '[]', 20], 'brake at 100'],
  ['a removal web storage holds too stays removed', 'velorin.target.mx5__spa', [null, 20, null, 10], null],
  ['a removal of the first form web storage holds too stays removed', 'velorin.notes.mx5__monza', [null, 0, null, 0], null],
];

test('the first load of a run puts back only copies newer than what is stored, and copies what it lacks', async () => {
  const storage = { 'velorin.alerts': '1', 'velorin.scheduleCache': '{}' };
  const entries = [['velorin.not-mirrored', 'a key the page list does not name', 99]];
  for (const [, key, [copy, copyOrder, stored, storedOrder]] of startCases) {
    entries.push([key, copy, copyOrder]);
    if (stored !== null) storage[key] = stored;
    if (storedOrder) storage[ORDER + key] = String(storedOrder);
  }
  const session = await openMirrored(entries,
    { storage, responses: { keep_page_storage_aside: null, forget_page_storage_removal: true } });
  const { page } = session;
  const keys = startCases.map(([, key]) => key);
  const after = await page.evaluate((list) => list.map((key) => localStorage.getItem(key)), keys);
  startCases.forEach(([name, , , expected], index) => assert.deepEqual(after[index], expected, name));
  assert.equal(await page.evaluate(() => localStorage.getItem('velorin.not-mirrored')), null);
  // The page read the value put back, not the stale one.
  assert.equal(await page.evaluate(() => document.body.classList.contains('comfortable')), true);
  assert.equal(await page.evaluate(() => window.__velorinStorageMirror), undefined);
  await page.waitForFunction(() => VelorinStorageMirror.unconfirmed() === 0);

  // What was put back carries the copy's order; the stored values it replaced went aside to the core.
  assert.equal(await page.evaluate((key) => localStorage.getItem(key), ORDER + 'velorin.uiDensity'), '20');
  const aside = (await session.invokesOf('keep_page_storage_aside')).map(({ args }) => [args.key, args.value]);
  assert.deepEqual(aside.sort(), [
    [NOTEBOOK, notebookOf('brake at 100').slice(0, -20)],
    ['velorin.customWheelImage', 'data:image/png;base64,AAAA'],
    ['velorin.notes.mx5__lime', '[]'],
    ['velorin.removeBranding', '0'],
    ['velorin.uiDensity', 'compact'],
    ['velorin.widgetPos.gear', '{"x":1,'],
    ['velorin.widgetPos.speed', '{"x":3,"y":4}'],
  ]);
  // The copy is brought up to date where it lags or was refused, each above every order it had, and a
  // key it never had is copied; caches and keys the list does not name never are.
  const sent = new Map((await session.invokesOf('mirror_page_storage'))
    .map(({ args }) => [args.key, [args.present ? args.value : null, args.order]]));
  assert.deepEqual(sent.get('velorin.units.v1'), ['metric', 20]);
  assert.deepEqual(sent.get('velorin.lockWidgets'), ['1', 20]);
  assert.equal(sent.get('velorin.overlayCornerStyle')[0], 'sharp');
  assert.equal(sent.get(NOTEBOOK)[0], notebookOf('brake at 90'));
  for (const key of ['velorin.overlayCornerStyle', NOTEBOOK, 'velorin.widgetPos.gear', 'velorin.alerts']) {
    assert.ok(sent.get(key)[1] > 30, key);
  }
  assert.equal(sent.has('velorin.uiDensity'), false);
  assert.equal(sent.has('velorin.notes.mx5__spa'), false);
  assert.equal(sent.has('velorin.scheduleCache') || sent.has('velorin.not-mirrored'), false);
  // A removal that web storage as loaded holds too is on its disk: the core may let its file go. One that
  // web storage did not have yet (a crash came first) is kept until a later start finds it there.
  const forgotten = (await session.invokesOf('forget_page_storage_removal')).map(({ args }) => [args.key, args.order]);
  assert.deepEqual(forgotten.sort(), [['velorin.notes.mx5__monza', 0], ['velorin.target.mx5__spa', 20]]);
  assert.equal(sent.has('velorin.target.mx5__spa') || sent.has('velorin.notes.mx5__monza'), false);
  assert.equal(await page.evaluate((key) => localStorage.getItem(key), ORDER + 'velorin.target.mx5__spa'), '20');
  // The refused copies are said in the main window.
  assert.equal(await page.evaluate(() => document.getElementById('storageMirrorNotice').textContent),
    'Some settings could not be restored from their safety copy (velorin.corner-notes.v1, velorin.widgetPos.gear); ' +
    'what this PC had stored was kept.');

  // A reload later in the run keeps what is stored: the copy it is handed again is older.
  await page.evaluate(() => localStorage.setItem('velorin.uiDensity', 'compact'));
  await page.reload();
  await page.waitForFunction(() => window.VelorinStorageMirror && window.__velorinFake);
  assert.equal(await page.evaluate(() => localStorage.getItem('velorin.uiDensity')), 'compact');
  assert.deepEqual(session.errors, []);
});

test('every write carries an order above all before it, kept beside the value, and copies the core could not read are said', async () => {
  const later = Date.now() + 3600000;
  const session = await openMirrored([['velorin.units.v1', 'metric', later]], {
    storage: { 'velorin.units.v1': 'metric', [ORDER + 'velorin.units.v1']: String(later) },
    skipped: ['velorin.uiDensity'],
  });
  const { page } = session;
  await page.evaluate(() => {
    localStorage.setItem('velorin.lockWidgets', '1');
    localStorage.removeItem('velorin.lockWidgets');
  });
  await page.waitForFunction(() => VelorinStorageMirror.unconfirmed() === 0);
  const orders = (await session.invokesOf('mirror_page_storage')).filter(({ args }) => args.key === 'velorin.lockWidgets')
    .map(({ args }) => args.order);
  assert.equal(orders.length, 2);
  assert.ok(orders[0] > later && orders[1] > orders[0], 'a clock behind the copy never sends orders back: ' + orders);
  assert.equal(await page.evaluate((key) => localStorage.getItem(key), ORDER + 'velorin.lockWidgets'), String(orders[1]));
  assert.match(await page.evaluate(() => document.getElementById('storageMirrorNotice').textContent),
    /^Some settings could not be restored from their safety copy \(velorin\.uiDensity\)/);
});

test('writes reach the core one at a time, each waiting key once with its newest value, and caches never', async () => {
  const session = await openMirrored([], { held: true });
  const { page } = session;
  // What the page wrote at start goes first.
  await drain(page);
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
  await pausedClock(page);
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

test('a quit\'s wait ends once every write is answered; a refused copy is said until one is kept', async () => {
  const session = await openMirrored([], { held: true });
  const { page } = session;
  await drain(page);
  await page.evaluate(() => {
    window.__answers = [];
    localStorage.setItem('velorin.units.v1', 'imperial');
    VelorinStorageMirror.settled().then(() => window.__answers.push('settled'));
    VelorinStorageMirror.whenKept(['velorin.units.v1']).then((failure) => window.__answers.push('kept ' + failure));
  });
  await pause(50);
  assert.deepEqual(await page.evaluate(() => window.__answers), [], 'nothing answers while the write is held');
  await letThrough(page);
  await page.waitForFunction(() => window.__answers.length === 2);
  assert.deepEqual((await page.evaluate(() => window.__answers)).sort(), ['kept null', 'settled']);

  // Refused: the saved state and the notice say so at once, and a quit does not wait for the retries.
  await pausedClock(page);
  await session.reject('mirror_page_storage', 'No space left on device');
  await page.evaluate(() => {
    window.__answers = [];
    localStorage.setItem('velorin.units.v1', 'metric');
    VelorinStorageMirror.whenKept('velorin.units.v1').then((failure) => window.__answers.push('kept ' + failure));
    VelorinStorageMirror.settled().then(() => window.__answers.push('settled'));
  });
  await letThrough(page);
  await page.waitForFunction(() => window.__answers.length === 2);
  assert.deepEqual((await page.evaluate(() => window.__answers)).sort(), ['kept No space left on device', 'settled']);
  const notice = () => page.evaluate(() => {
    const element = document.getElementById('storageMirrorNotice');
    return element.hidden ? '' : element.textContent;
  });
  assert.match(await notice(), /could not keep a safety copy of your latest changes \(No space left on device\)/);

  // While the refused copy waits to be tried again, another write goes at once, and a quit waits for it.
  await session.respond('mirror_page_storage', null);
  await page.evaluate(() => {
    window.__answers = [];
    localStorage.setItem('velorin.lockWidgets', '1');
    VelorinStorageMirror.settled().then(() => window.__answers.push('settled'));
  });
  await page.waitForFunction(() => window.__held.length === 1);
  assert.deepEqual((await mirrorCalls(session)).at(-1), ['velorin.lockWidgets', '1']);
  await pause(50);
  assert.deepEqual(await page.evaluate(() => window.__answers), [], 'the quit waits for the write');
  await letThrough(page);
  await page.waitForFunction(() => window.__answers.length === 1);
  await page.clock.runFor(1000);
  await drain(page);
  assert.equal(await notice(), '');
});

test('a key refused at the core\'s bound on keys is said once in the main window, and tried again when it changes', async () => {
  const session = await openMirrored([]);
  const { page } = session;
  await page.waitForFunction(() => VelorinStorageMirror.unconfirmed() === 0);
  await session.clearInvokes();
  const refusal = 'Too many page storage keys to keep a copy of velorin.notes.mx5__spa';
  await session.reject('mirror_page_storage', refusal);
  await page.clock.install();
  const keys = ['velorin.notes.mx5__spa', 'velorin.notes.mx5__monza'];
  await page.evaluate((list) => {
    window.__answers = [];
    for (const key of list) localStorage.setItem(key, 'brake at 100');
    VelorinStorageMirror.whenKept(list[0]).then((failure) => window.__answers.push(failure));
  }, keys);
  await page.waitForFunction(() => window.__answers.length === 1);
  assert.deepEqual(await page.evaluate(() => window.__answers), [refusal]);
  await page.clock.runFor(5000);
  const calls = (await mirrorCalls(session)).filter(([key]) => keys.includes(key));
  assert.deepEqual(calls.map(([key]) => key), keys, 'each refused once, not tried again');
  const notice = () => page.evaluate(() => {
    const element = document.getElementById('storageMirrorNotice');
    return element.hidden ? '' : element.textContent;
  });
  assert.equal(await notice(), 'Velorin keeps a safety copy of at most 1024 settings and notes, and keeps that many: ' +
    'velorin.notes.mx5__spa and 1 more have none, so a crash could lose them. Clearing notes you no longer need makes room.');
  const warnings = (await session.invokesOf('write_client_log')).map(({ args }) => args.message)
    .filter((message) => message.includes(refusal));
  assert.deepEqual(warnings, ['Could not keep a copy of velorin.notes.mx5__spa: ' + refusal], 'logged once');

  // Once there is room, the keys' next changes are kept and the notice goes.
  await session.respond('mirror_page_storage', null);
  await page.evaluate((list) => { for (const key of list) localStorage.setItem(key, 'brake at 90'); }, keys);
  await page.waitForFunction(() => VelorinStorageMirror.unconfirmed() === 0);
  assert.equal(await notice(), '');
});

test('without the core\'s copy nothing is mirrored', async () => {
  const session = await openMain(harness, { responses: { mirror_page_storage: null } });
  await session.page.evaluate(() => localStorage.setItem('velorin.units.v1', 'imperial'));
  await pause(20);
  assert.deepEqual(await session.invokesOf('mirror_page_storage'), []);
  assert.equal(await session.page.evaluate(() => VelorinStorageMirror.mirrored('velorin.notes.mx5__spa')), true);
});
