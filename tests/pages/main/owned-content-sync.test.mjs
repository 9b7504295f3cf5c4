// The Race Finder's "Sync with iRacing" button: the stored record, the counts in the status line, the
// events the other views listen to, and a failure that keeps the stored record.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';
import { answers } from '../support/main-page.mjs';

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

const OWNED = { tracks: ['Okayama', 'Spa'], cars: ['Mazda MX-5 Cup'], signed_in: true,
                source: 'iracing-licensed-content', profiles: { formula: null, sports: null } };

// The main page with a recorder of the sync events.
async function open(response, storage = {}) {
  const session = await harness.open('index.html', { responses: { ...answers, sync_iracing_ownership: response }, storage });
  await session.page.waitForLoadState('load');
  await session.page.evaluate(() => {
    window.__syncEvents = [];
    window.addEventListener('velorin:ownership-sync', (event) => window.__syncEvents.push(event.detail));
    window.addEventListener('velorin:ownership-changed', () => window.__syncEvents.push('changed'));
  });
  return session;
}

const state = (page) => page.evaluate(() => ({
  status: document.getElementById('ownedStatus').textContent,
  button: document.getElementById('syncOwnedBtn').textContent,
  disabled: document.getElementById('syncOwnedBtn').disabled,
  events: window.__syncEvents,
  stored: localStorage.getItem('velorin.ownedContent'),
}));

test('a sync stores both lists and shows their counts', async () => {
  const session = await open({ ...OWNED, cars: 'not a list' });
  const before = Date.now();
  await session.page.evaluate(() => document.getElementById('syncOwnedBtn').click());
  await session.page.waitForFunction(() => window.__syncEvents.some((detail) => detail && detail.busy === false));
  const after = await state(session.page);
  assert.equal(after.status, '0 cars \u00b7 2 tracks');
  assert.equal(after.button, 'Sync again');
  assert.equal(after.disabled, false);
  assert.deepEqual(after.events, [{ busy: true }, 'changed', { busy: false }]);
  const stored = JSON.parse(after.stored);
  assert.deepEqual(Object.keys(stored), ['cars', 'tracks', 'syncedAt']);
  assert.deepEqual([stored.cars, stored.tracks], [[], ['Okayama', 'Spa']]);
  assert.ok(stored.syncedAt >= before - 60000);
  assert.equal((await session.invokesOf('sync_iracing_ownership')).length, 1);
  await session.close();
});

test('a failure keeps the stored record and shows the text without its prefix', async () => {
  const kept = JSON.stringify({ cars: ['A'], tracks: ['B', 'C'], syncedAt: 1 });
  const session = await open({ __reject: 'Error: iRacing sign-in timed out. Try Sync again.' },
                             { 'velorin.ownedContent': kept });
  assert.equal((await state(session.page)).status, '1 car \u00b7 2 tracks');
  await session.page.evaluate(() => document.getElementById('syncOwnedBtn').click());
  await session.page.waitForFunction(() => window.__syncEvents.some((detail) => detail && detail.busy === false));
  const after = await state(session.page);
  assert.equal(after.status, 'iRacing sign-in timed out. Try Sync again.');
  assert.equal(after.button, 'Sync with iRacing');
  assert.equal(after.stored, kept);
  assert.deepEqual(after.events, [{ busy: true }, { error: 'Error: iRacing sign-in timed out. Try Sync again.' }, { busy: false }]);
  await session.close();
});

test('an unreadable stored record leaves the status at Not synced', async () => {
  const session = await open(OWNED, { 'velorin.ownedContent': '{broken' });
  assert.equal((await state(session.page)).status, 'Not synced');
  await session.close();
});

test('a record that cannot be written fails the sync and keeps the old record', async () => {
  const kept = JSON.stringify({ cars: ['A'], tracks: ['B'], syncedAt: 1 });
  const session = await open(OWNED, { 'velorin.ownedContent': kept });
  await session.page.evaluate(() => {
    const write = Storage.prototype.setItem;
    Storage.prototype.setItem = function setItem(key, value) {
      if (key === 'velorin.ownedContent') throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      return write.call(this, key, value);
    };
  });
  await session.page.evaluate(() => document.getElementById('syncOwnedBtn').click());
  await session.page.waitForFunction(() => window.__syncEvents.some((detail) => detail && detail.busy === false));
  const after = await state(session.page);
  const text = 'Could not save the synced content (The quota has been exceeded.). Your saved content has been kept.';
  assert.equal(after.status, text);
  assert.equal(after.button, 'Sync with iRacing');
  assert.equal(after.stored, kept);
  assert.deepEqual(after.events, [{ busy: true }, { error: text }, { busy: false }]);
  await session.close();
});
