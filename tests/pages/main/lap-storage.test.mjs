// The two page databases in Chromium: the session archive (pruning, the interrupted mark, the one-time
// migration, clearing, packed sample rows and the older unpacked form, a storage quota error) and the
// imported-lap library (content ids, limits, all or nothing).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { chromium } from 'playwright-core';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHarness, chromiumPath } from '../support/harness.mjs';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const lapFixture = JSON.parse(readFileSync(`${repoRoot}/tests/pages/fixtures/laps/iracing-lap.velorin-lap.json`, 'utf8'));

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

async function storagePage(storage = {}) {
  const session = await harness.open('__test/blank.html', { storage });
  for (const script of ['session-recorder.js', 'session-store.js', 'lap-file.js', 'lap-library.js']) {
    await session.page.addScriptTag({ url: `/assets/${script}` });
  }
  return session;
}

// A session with `laps` lap records of two rows each, started at `start`.
function sessionPage() {
  return `
    window.makeSession = (id, start, extra = {}) => ({
      id, sig: '[]', start, lastSeen: start + 1000, status: 'ended', simulator: 'iracing', track: 'Ring',
      lapRecords: [1, 2].map((number) => ({ number, time: 90, samples: [[0.1, 1], [0.2, 2]], quality: 'Complete',
        complete: true })),
      bookmarks: [], ...extra,
    });`;
}

test('prune keeps 100 sessions and the traces of the newest 10', async () => {
  const { page } = await storagePage();
  await page.evaluate(sessionPage());
  const small = await page.evaluate(async () => {
    for (let i = 0; i < 10; i += 1) await VelorinSessionStore.save(makeSession('s' + i, 1000 + i));
    await VelorinSessionStore.prune();
    return (await VelorinSessionStore.list()).map((s) => s.traceLaps);
  });
  assert.deepEqual(small, Array(10).fill(2), 'fewer than 11 sessions change nothing');

  const result = await page.evaluate(async () => {
    for (let i = 10; i < 101; i += 1) await VelorinSessionStore.save(makeSession('s' + i, 1000 + i));
    await VelorinSessionStore.prune();
    const list = await VelorinSessionStore.list();
    return {
      count: list.length,
      oldest: await VelorinSessionStore.get('s0'),
      newest: list[0].id,
      tenth: list[9].traceLaps,
      eleventh: { summary: list[10], record: await VelorinSessionStore.get(list[10].id) },
    };
  });
  assert.equal(result.count, 100);
  assert.equal(result.oldest, undefined, 'the oldest session left both stores');
  assert.equal(result.newest, 's100');
  assert.equal(result.tenth, 2);
  assert.equal(result.eleventh.summary.traceLaps, 0);
  assert.equal(result.eleventh.summary.lapCount, 2);
  assert.deepEqual(result.eleventh.record.lapRecords.map((l) => [l.number, l.time, l.quality, l.samples.length, l.complete]),
    [[1, 90, 'Trace retention limit', 0, true], [2, 90, 'Trace retention limit', 0, true]]);
});

test('start-up marks interrupted sessions, imports the older log once, and a second save replaces', async () => {
  const history = JSON.stringify([
    { id: 1700000200000, sig: 'b', start: 1700000200000, lastSeen: 1700000260000, end: 1700000260000, duration: 60,
      driver: 'Alex', car: 'GT3', track: 'Ring', type: 'Race', laps: 3, incidents: 2, bestLap: 91.2 },
    { id: 1700000100000, start: 1700000100000, track: 'Ring' },
  ]);
  const { page } = await storagePage({ 'velorin.history': history });
  await page.evaluate(sessionPage());
  const first = await page.evaluate(async () => {
    await VelorinSessionStore.save(makeSession('left', 10, { status: 'recording', lastSeen: 50 }));
    await VelorinSessionStore.save(makeSession('live', 20, { status: 'recording', lastSeen: 60 }));
    const listed = await VelorinSessionStore.startUp('live');
    return {
      listed: listed.map((s) => s.id),
      left: await VelorinSessionStore.get('left'),
      live: await VelorinSessionStore.get('live'),
      legacy: await VelorinSessionStore.get('legacy-1700000200000'),
      legacySummary: (await VelorinSessionStore.list()).find((s) => s.id === 'legacy-1700000200000'),
      flag: localStorage.getItem('velorin.historyMigrated.v1'),
    };
  });
  assert.deepEqual(first.listed, ['legacy-1700000200000', 'legacy-1700000100000', 'live', 'left']);
  assert.deepEqual([first.left.status, first.left.end], ['interrupted', 50]);
  assert.deepEqual([first.live.status, first.live.end], ['recording', undefined]);
  assert.deepEqual(first.legacy, {
    id: 'legacy-1700000200000', sig: 'b', start: 1700000200000, lastSeen: 1700000260000, end: 1700000260000,
    duration: 60, driver: 'Alex', car: 'GT3', track: 'Ring', type: 'Race', laps: 3, incidents: 2, bestLap: 91.2,
    status: 'imported summary', lapCount: 3, legacyLapCount: 3, lapRecords: [], bookmarks: [], position: null,
    result: null,
  });
  assert.deepEqual([first.legacySummary.lapCount, first.legacySummary.traceLaps, first.legacySummary.legacyLapCount],
    [0, 0, 3]);
  assert.equal(first.flag, '1');

  const again = await page.evaluate(async () => {
    localStorage.removeItem('velorin.historyMigrated.v1');
    await VelorinSessionStore.startUp('live');
    await VelorinSessionStore.save(makeSession('live', 20, { status: 'ended', lapRecords: [] }));
    const list = await VelorinSessionStore.list();
    return { count: list.length, live: list.find((s) => s.id === 'live') };
  });
  assert.equal(again.count, 4, 'the migration creates nothing new when the flag was lost');
  assert.deepEqual([again.live.status, again.live.lapCount], ['ended', 0]);

  const cleared = await page.evaluate(async () => {
    await VelorinSessionStore.save(makeSession('lmu', 30, { simulator: 'lmu' }));
    await VelorinSessionStore.save(makeSession('old', 5, { simulator: undefined }));
    await VelorinSessionStore.clearSimulator('iracing', 'live');
    return { ids: (await VelorinSessionStore.list()).map((s) => s.id), history: localStorage.getItem('velorin.history') };
  });
  assert.deepEqual(cleared, { ids: ['lmu', 'live'], history: null });
});

// The "sessions" store read directly, to see the form a record was written in.
function rawSessionsPage() {
  return `
    window.rawSessions = async (write) => {
      await VelorinSessionStore.list();
      const db = await new Promise((resolve) => { const r = indexedDB.open('velorin-companion', 1); r.onsuccess = () => resolve(r.result); });
      const t = db.transaction(['sessions', 'summaries'], write ? 'readwrite' : 'readonly');
      const done = new Promise((resolve) => { t.oncomplete = resolve; });
      const result = write ? write(t.objectStore('sessions'), t.objectStore('summaries')) : t.objectStore('sessions').getAll();
      await done;
      return result && 'result' in result ? result.result : result;
    };`;
}

test('sample rows are stored packed and read back exactly as saved; rows that do not pack stay rows', async () => {
  const { page } = await storagePage();
  await page.evaluate(sessionPage() + rawSessionsPage());
  const result = await page.evaluate(async () => {
    const row = (i) => [i / 3, -i * 1e-7, null, -0, 42.123456789012345 + i * 1e-13, -71.98765432109876, 1e300, -5e-324,
      i % 2 ? null : 7, Number.MAX_SAFE_INTEGER, 0.1 + 0.2, -Infinity, Infinity, null, null, null, i, -i, 2 ** -40, 3];
    const full = Array.from({ length: 500 }, (_, i) => row(i));
    const record = makeSession('packed', 100, { status: 'recording' });
    record.lapRecords = [
      { number: 1, time: 90.5, samples: full, quality: 'Complete', complete: true },
      { number: 2, time: 91, samples: [[0.1, 1, 2], [0.2, 3]], quality: 'Partial trace' },
      { number: 3, time: 92, samples: [[0.1, NaN], [0.2, 4]], quality: 'Partial trace' },
      { number: 4, time: 93, samples: [[0.1, 'x'], [0.2, undefined]], quality: 'Partial trace' },
      { number: 5, time: null, samples: [], quality: 'Trace retention limit' },
    ];
    const expected = structuredClone(record);
    await VelorinSessionStore.save(record, { owned: true });
    const out = { expected, first: await VelorinSessionStore.get('packed'), callerRows: Array.isArray(record.lapRecords[0].samples) };
    out.stored = (await rawSessions()).find((r) => r.id === 'packed').lapRecords
      .map((lap) => [lap.samples instanceof Blob ? 'packed' : 'rows', lap.packedWidth]);
    // A later checkpoint of the same rows after a lap time changed, and after rows were added to a lap.
    record.lapRecords = record.lapRecords.map((lap) => Object.assign({}, lap));
    record.lapRecords[0].time = 90.25;
    full.push(row(500));
    await VelorinSessionStore.save(record, { owned: true });
    out.second = await VelorinSessionStore.get('packed');
    out.secondExpected = structuredClone(record);
    out.summary = (await VelorinSessionStore.list()).find((s) => s.id === 'packed');
    // Writes keep their call order while a save packs: a remove called next wins, and a read sees both.
    const saving = VelorinSessionStore.save(makeSession('gone', 200, { lapRecords: [{ number: 1, samples: full.map((r) => r.slice()) }] }));
    const removing = VelorinSessionStore.remove('gone');
    out.gone = await VelorinSessionStore.get('gone');
    await Promise.all([saving, removing]);
    out.goneAfter = await VelorinSessionStore.get('gone');
    return out;
  });
  assert.deepEqual(result.first, result.expected);
  assert.equal(result.callerRows, true, 'the caller\'s record keeps its rows');
  assert.deepEqual(result.stored, [['packed', 20], ['rows', undefined], ['rows', undefined], ['rows', undefined], ['rows', undefined]]);
  assert.equal(Object.is(result.first.lapRecords[0].samples[0][3], -0), true);
  assert.deepEqual(result.second, result.secondExpected);
  assert.equal(result.second.lapRecords[0].samples.length, 501);
  assert.deepEqual([result.summary.lapCount, result.summary.traceLaps], [5, 4]);
  assert.deepEqual([result.gone, result.goneAfter], [undefined, undefined]);
});

test('records written with rows as arrays still read, and start-up rewrites them in the packed form', async () => {
  const { page } = await storagePage();
  await page.evaluate(sessionPage() + rawSessionsPage());
  const result = await page.evaluate(async () => {
    const old = makeSession('old', 10, { status: 'recording', lastSeen: 40 });
    old.lapRecords[0].samples = [[0, 0.5, null, -3.25], [0.5, 29, 1, 42.987654321098765]];
    await rawSessions((sessions, summaries) => {
      sessions.put(old);
      summaries.put(VelorinRecorder.summary(old));
    });
    const read = await VelorinSessionStore.get('old');
    await VelorinSessionStore.startUp(null);
    const raw = (await rawSessions()).find((r) => r.id === 'old');
    return { old, read, after: await VelorinSessionStore.get('old'), rawForm: raw.lapRecords.map((lap) => lap.packedWidth) };
  });
  assert.deepEqual(result.read, result.old);
  assert.deepEqual(result.rawForm, [4, 2]);
  assert.deepEqual(result.after, { ...result.old, status: 'interrupted', end: 40 });
});

// A trace the database cannot hand back (its blob file gone) or whose bytes do not fit its rows: each is
// reported with its session and lap, the other laps read, and neither start-up nor a save puts the
// record back stripped of it.
test('a stored trace that cannot be read is reported, and start-up leaves its record byte for byte as it was', async () => {
  const { page } = await storagePage();
  await page.evaluate(sessionPage() + rawSessionsPage());
  const result = await page.evaluate(async () => {
    const record = makeSession('broken', 10, { status: 'recording', lastSeen: 40 });
    record.lapRecords.push({ number: 3, time: 91, samples: [[0.1, 3], [0.2, 4]], quality: 'Complete', complete: true });
    await VelorinSessionStore.save(record, { owned: true });
    // Lap 2's bytes cut short; lap 3's blob refuses to be read.
    const lost = new Blob([new Float64Array([7, 7, 7, 7, 7])]);
    await rawSessions((sessions) => {
      const request = sessions.get('broken');
      request.onsuccess = () => {
        const stored = request.result;
        stored.lapRecords[1].samples = new Blob([new Float64Array([1, 2, 3])]);
        stored.lapRecords[2].samples = lost;
        sessions.put(stored);
      };
    });
    const readBytes = Blob.prototype.arrayBuffer;
    Blob.prototype.arrayBuffer = function arrayBuffer() {
      return this.size === lost.size
        ? Promise.reject(new DOMException('The requested file could not be read.', 'NotReadableError'))
        : readBytes.call(this);
    };
    const asStored = async () => {
      const stored = (await rawSessions()).find((r) => r.id === 'broken');
      const laps = [];
      for (const lap of stored.lapRecords) {
        laps.push({ ...lap, samples: Array.from(new Float64Array(await readBytes.call(lap.samples))) });
      }
      return { ...stored, lapRecords: laps };
    };
    const reports = [];
    VelorinSessionStore.onUnreadable(({ record: from, lap, message }) => reports.push([from.id, lap.number, message]));
    const before = await asStored();
    await VelorinSessionStore.startUp(null);
    const after = await asStored();
    const read = await VelorinSessionStore.get('broken');
    let saveError = null;
    try { await VelorinSessionStore.save(read); } catch (error) { saveError = error.message; }
    return {
      before, after, reports, saveError, afterSave: await asStored(),
      laps: read.lapRecords.map((lap) => [lap.number, lap.samples.length, lap.unreadable || null]),
      summary: (await VelorinSessionStore.list()).find((s) => s.id === 'broken'),
    };
  });
  assert.deepEqual(result.after, result.before);
  assert.deepEqual(result.afterSave, result.before);
  assert.equal(result.saveError, 'A lap of this session could not be read; the stored session was left as it is.');
  const damaged = 'The recorded trace is damaged: its size does not match its rows.';
  const unreadable = 'The recorded trace could not be read: The requested file could not be read.';
  assert.deepEqual(result.laps, [[1, 2, null], [2, 0, damaged], [3, 0, unreadable]]);
  // Reported at the start-up's read and at the later one.
  assert.deepEqual(result.reports, [['broken', 2, damaged], ['broken', 3, unreadable], ['broken', 2, damaged],
    ['broken', 3, unreadable]]);
  assert.deepEqual([result.summary.status, result.summary.traceLaps], ['recording', 3]);
});

// Chromium applies a quota override only to a profile on disk, not to the harness's in-memory contexts.
test('a storage quota error rejects the save and loses nothing stored before', async () => {
  const profile = mkdtempSync(path.join(tmpdir(), 'velorin-quota-'));
  const context = await chromium.launchPersistentContext(profile,
    { executablePath: chromiumPath(), headless: true, args: ['--no-sandbox', '--disable-gpu'] });
  try {
    const page = await context.newPage();
    await page.goto(`${harness.origin}/__test/blank.html`);
    for (const script of ['session-recorder.js', 'session-store.js']) await page.addScriptTag({ url: `/assets/${script}` });
    await page.evaluate(sessionPage());
    const cdp = await context.newCDPSession(page);
    await cdp.send('Storage.overrideQuotaForOrigin', { origin: harness.origin, quotaSize: 64 * 1024 });
    await page.evaluate(() => VelorinSessionStore.save(makeSession('kept', 1)));
    const outcome = await page.evaluate(async () => {
      const big = makeSession('big', 2);
      big.lapRecords[0].samples = Array.from({ length: 20000 }, (_, i) => [i / 20000, i, Math.random()]);
      let error = null;
      try { await VelorinSessionStore.save(big); } catch (e) { error = e.name; }
      return { error, ids: (await VelorinSessionStore.list()).map((s) => s.id), kept: await VelorinSessionStore.get('kept') };
    });
    assert.equal(outcome.error, 'QuotaExceededError');
    assert.deepEqual(outcome.ids, ['kept']);
    assert.equal(outcome.kept.lapRecords.length, 2);
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  }
});

test('the imported-lap library: content ids, duplicates, limits and all-or-nothing batches', async () => {
  const { page } = await storagePage();
  const result = await page.evaluate(async (fixture) => {
    const L = VelorinLapFile;
    const lap = (n) => { const d = structuredClone(fixture); d.lap.number = n; return d; };
    const out = {};
    const pretty = JSON.parse(JSON.stringify(fixture, null, 4));
    out.first = await VelorinLapLibrary.add([fixture]);
    out.again = await VelorinLapLibrary.add([pretty, fixture]);
    const text = L.serialize(L.validate(fixture));
    const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
    out.expectedId = Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
    out.entry = (await VelorinLapLibrary.list())[0];
    out.expectedSize = new TextEncoder().encode(text).length;
    const withDriver = Object.assign(structuredClone(fixture), { driver: 'Alex' });
    out.driver = await VelorinLapLibrary.add([withDriver, withDriver]);
    try { await VelorinLapLibrary.add([lap(100), lap(101), Object.assign(lap(102), { version: 2 })]); } catch (e) { out.invalid = e.message; }
    out.afterInvalid = (await VelorinLapLibrary.list()).length;
    const batch = [];
    for (let n = 200; n < 237; n += 1) batch.push(lap(n));
    out.filled = (await VelorinLapLibrary.add(batch)).length;
    try { await VelorinLapLibrary.add([lap(300), lap(301)]); } catch (e) { out.full = e.message; }
    out.fortieth = (await VelorinLapLibrary.add([lap(302)])).length;
    out.total = (await VelorinLapLibrary.list()).length;
    try { await VelorinLapLibrary.add([lap(303)]); } catch (e) { out.over = e.message; }
    await VelorinLapLibrary.remove(out.expectedId);
    await VelorinLapLibrary.remove('not-stored');
    out.afterRemove = (await VelorinLapLibrary.list()).length;
    return out;
  }, lapFixture);
  const FULL = 'The imported lap library is full (40 laps / 40 MB). Remove an imported lap first.';
  assert.equal(result.first.length, 1);
  assert.equal(result.first[0], result.expectedId);
  assert.deepEqual(result.again, [], 'an indented copy of a stored lap is the same lap');
  assert.equal(result.entry.size, result.expectedSize);
  assert.equal(result.driver.length, 1, 'the same lap with the driver is another entry, once per batch');
  assert.equal(result.invalid, 'This is not a supported Velorin lap file.');
  assert.equal(result.afterInvalid, 2);
  assert.equal(result.filled, 37);
  assert.equal(result.full, FULL);
  assert.equal(result.fortieth, 1);
  assert.equal(result.total, 40);
  assert.equal(result.over, FULL);
  assert.equal(result.afterRemove, 39);
});

test('the byte limit counts the stored sizes: exactly 40 MiB is accepted, one byte more is not', async () => {
  const { page } = await storagePage();
  const result = await page.evaluate(async (fixture) => {
    const size = new TextEncoder().encode(VelorinLapFile.serialize(VelorinLapFile.validate(fixture))).length;
    // A stored entry whose recorded size leaves room for exactly one more lap of this size.
    await VelorinLapLibrary.list();
    const db = await new Promise((resolve) => { const r = indexedDB.open('velorin-shared-laps', 1); r.onsuccess = () => resolve(r.result); });
    const put = (entry) => new Promise((resolve) => {
      const t = db.transaction('laps', 'readwrite');
      t.objectStore('laps').put(entry);
      t.oncomplete = resolve;
    });
    await put({ id: 'big', file: null, size: VelorinLapLibrary.MAX_TOTAL_BYTES - size + 1, at: 1 });
    const out = {};
    const other = Object.assign(structuredClone(fixture), { driver: 'Alex' });
    const otherSize = new TextEncoder().encode(VelorinLapFile.serialize(VelorinLapFile.validate(other))).length;
    try { await VelorinLapLibrary.add([fixture]); out.over = 'accepted'; } catch (e) { out.over = e.message; }
    await put({ id: 'big', file: null, size: VelorinLapLibrary.MAX_TOTAL_BYTES - otherSize, at: 1 });
    out.exact = (await VelorinLapLibrary.add([other])).length;
    out.ids = (await VelorinLapLibrary.list()).map((e) => e.id === 'big' ? 'big' : 'lap');
    return out;
  }, lapFixture);
  assert.equal(result.over, 'The imported lap library is full (40 laps / 40 MB). Remove an imported lap first.');
  assert.equal(result.exact, 1);
  assert.deepEqual(result.ids, ['lap', 'big']);
});
