// What the corner notebook offers: owned cars from the synced record, the 14-day sync reminder on the
// dashboard, the owned-content sync progress, Le Mans Ultimate layouts and cars from the game's catalog,
// names from the session archive, and "Use current session".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';
import { openMain } from '../support/main-page.mjs';

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

const OWNED = 'velorin.ownedContent';
const DAY = 86400000;
const KEY_A = 'lmu:' + 'a1'.repeat(20);
const KEY_B = 'lmu:' + 'b2'.repeat(20);

const texts = (page) => page.evaluate(() => ({
  carFirst: document.getElementById('cn-car').options[0].textContent,
  carDisabled: document.getElementById('cn-car').disabled,
  searchDisabled: document.getElementById('cn-car-search').disabled,
  placeholder: document.getElementById('cn-car-search').placeholder,
  cars: [...document.getElementById('cn-car').options].slice(1).map((o) => o.value),
  help: document.getElementById('cn-car-help').textContent,
  card: document.getElementById('cn-home-sync-message').textContent,
  due: document.querySelector('.cn-sync-reminder').classList.contains('cn-sync-due'),
  heading: document.getElementById('cn-home-sync-heading').textContent,
  viewButton: document.getElementById('cn-sync').textContent,
  cardButton: document.getElementById('cn-home-sync').textContent,
  message: document.getElementById('cn-message').textContent,
  error: document.getElementById('cn-message').classList.contains('error'),
}));
// Another page changed the record: the sync result event makes the view read it again.
const setOwned = (page, record) => page.evaluate(([key, value]) => {
  if (value === null) localStorage.removeItem(key);
  else localStorage.setItem(key, value);
  window.dispatchEvent(new Event('velorin:ownership-changed'));
}, [OWNED, record === null ? null : JSON.stringify(record)]);

test('the car list and the reminder follow the synced record', async () => {
  const session = await openMain(harness);
  const { page } = session;
  assert.equal(await page.evaluate(() => {
    const head = document.querySelector('#view-dashboard > .head');
    const card = document.querySelector('#view-dashboard > .cn-sync-reminder');
    return Boolean(card) && Boolean(head.compareDocumentPosition(card) & Node.DOCUMENT_POSITION_FOLLOWING);
  }), true);
  let now = await texts(page);
  assert.deepEqual([now.carFirst, now.carDisabled, now.searchDisabled, now.placeholder, now.due], ['Sync iRacing to load your cars', true, true, 'Sync iRacing to load your cars', true]);
  assert.equal(now.card, '0 cars · 0 tracks synced. Sync iRacing to load your owned cars. Bought new cars? Use Sync iRacing to update your car selection.');
  assert.equal(now.help, 'No synced cars yet. ' + now.card);

  const cases = [
    [Date.now() - (14 * DAY - 3600000), 'Last synced 13 days ago.', false],
    [Date.now() - 14 * DAY - 1000, 'Your last sync was 14 days ago. Sync again to refresh your owned cars.', true],
    [Date.now() - DAY - 1000, 'Last synced yesterday.', false],
    [Date.now() - 1000, 'Last synced today.', false],
    [Date.now() + 60000, 'Sync iRacing to load your owned cars.', true],
    ['12', 'Sync iRacing to load your owned cars.', true],
  ];
  const cars = ['  BMW   M4 GT3 ', 'Mazda MX-5 Cup', 'bmw m4 gt3', 7, '', 'x'.repeat(101), 'Audi R8 LMS'];
  for (const [syncedAt, sentence, due] of cases) {
    await setOwned(page, { cars, tracks: ['Spa', ' spa ', 'Monza', ''], syncedAt });
    now = await texts(page);
    assert.equal(now.card, `5 cars · 2 tracks synced. ${sentence} Bought new cars? Use Sync iRacing to update your car selection.`, String(syncedAt));
    assert.equal(now.due, due, String(syncedAt));
  }
  assert.deepEqual([now.cars, now.carFirst, now.carDisabled, now.placeholder], [['Audi R8 LMS', 'BMW M4 GT3', 'Mazda MX-5 Cup'], 'Choose an owned car', false, 'Choose or search a car']);
  assert.match(now.help, /^3 synced cars\. 5 cars · 2 tracks synced\./);
  await setOwned(page, { cars: ['Audi R8 LMS'], tracks: ['Spa'], syncedAt: Date.now() - 1000 });
  assert.match((await texts(page)).help, /^1 synced car\. 1 car · 1 track synced\. /);

  // An unreadable record is no cars and no sync.
  await page.evaluate((key) => {
    localStorage.setItem(key, '{broken');
    window.dispatchEvent(new Event('velorin:ownership-changed'));
  }, OWNED);
  assert.deepEqual([(await texts(page)).cars, (await texts(page)).due], [[], true]);
  assert.deepEqual(session.errors, []);
  await session.close();
});

test('owned-content sync: the buttons press the main sync, show progress, failure and then success', async () => {
  const session = await openMain(harness, { storage: { [OWNED]: JSON.stringify({ cars: ['Mazda MX-5 Cup'], tracks: [], syncedAt: Date.now() }) } });
  const { page } = session;
  await page.evaluate(() => {
    let button = document.getElementById('syncOwnedBtn');
    if (!button) {
      button = document.createElement('button');
      button.id = 'syncOwnedBtn';
      document.body.appendChild(button);
    }
    window.__syncPresses = 0;
    button.addEventListener('click', (event) => {
      window.__syncPresses += 1;
      event.stopImmediatePropagation();
    }, { capture: true });
  });
  await page.click('#cn-home-sync');
  await page.click('.nav .tab[data-view="corners"]');
  await page.click('#cn-sync');
  assert.equal(await page.evaluate(() => window.__syncPresses), 2);

  const progress = (detail) => page.evaluate((d) => window.dispatchEvent(new CustomEvent('velorin:ownership-sync', { detail: d })), detail);
  await progress({ busy: true });
  let now = await texts(page);
  assert.deepEqual([now.viewButton, now.cardButton], ['Syncing iRacing…', 'Syncing iRacing…']);
  assert.equal(await page.evaluate(() => document.getElementById('cn-sync').disabled && document.getElementById('cn-home-sync').disabled), true);
  assert.match(now.message, /^Sign in in the iRacing window, then leave it open/);
  assert.match(now.card, /^Sign in in the iRacing window and leave it open while content imports\./);
  await progress({ busy: false, error: 'The window was closed.' });
  now = await texts(page);
  assert.deepEqual([now.viewButton, now.cardButton, now.error], ['Sync iRacing cars', 'Sync iRacing', true]);
  assert.equal(now.message, 'Car sync failed. Your previous list was kept. The window was closed.');
  assert.equal(now.card, 'Sync failed. Your previous car list was kept. Please try again. The window was closed.');
  await setOwned(page, { cars: ['Mazda MX-5 Cup', 'Ferrari 296 GT3'], tracks: [], syncedAt: Date.now() });
  now = await texts(page);
  assert.deepEqual([now.message, now.error, now.cars], ['iRacing sync complete. Your car list is up to date.', false, ['Ferrari 296 GT3', 'Mazda MX-5 Cup']]);
  assert.deepEqual(session.errors, []);
  await session.close();
});

test('Le Mans Ultimate mode offers the owned catalog layouts and cars, and keeps layouts that have notes', async () => {
  const catalog = {
    cars: [{ name: 'Porsche 963', owned: true }, { name: 'Ferrari 499P', owned: true }, { name: 'BMW M8', owned: false }],
    tracks: [{ key: KEY_A, name: 'Spa', layout: 'Endurance', owned: true }, { key: KEY_B, name: 'Monza', layout: 'GP', owned: false }],
  };
  const noted = { trackId: 'lmu:' + 'c3'.repeat(20), car: 'Porsche 963', track: 'Le Mans — 24h', corner: '3', braking: '',
    gear: '', line: '', exit: '', notes: '', status: 'none', updatedAt: 1 };
  const session = await openMain(harness, {
    storage: { 'velorin.corner-notes.v1': JSON.stringify({ format: 'velorin-corner-notes', version: 1, notes: [noted] }) },
    responses: { get_lmu_catalog: catalog },
  });
  const { page } = session;
  await page.click('.nav .tab[data-view="corners"]');
  assert.ok(await page.evaluate(() => document.getElementById('cn-track').options.length > 400));
  await page.evaluate(() => {
    window.VelorinGames.current = () => 'lmu';
    document.dispatchEvent(new Event('velorin:game'));
  });
  // The cars are listed first; the tracks after the archive's names are read.
  await page.waitForFunction(() => document.getElementById('cn-car').options.length === 3 &&
    document.getElementById('cn-track').options.length < 400);
  const options = await page.evaluate(() => [...document.getElementById('cn-track').options].map((o) => [o.value, o.textContent]));
  assert.deepEqual(options, [['', 'Choose a track layout'], [noted.trackId, 'Le Mans — 24h · #' + noted.trackId], [KEY_A, 'Spa — Endurance · #' + KEY_A]]);
  let now = await texts(page);
  assert.deepEqual([now.cars, now.viewButton, now.cardButton, now.heading, now.due], [['Ferrari 499P', 'Porsche 963'], 'Sync LMU content', 'Sync LMU', 'Keep your LMU content up to date', false]);
  assert.equal(now.card, '2 cars / 1 layout synced. Start LMU and sync after buying or updating content.');

  // As the core answers: a refresh that fails gives the kept catalog with its warning; a read of the
  // kept catalog after it gives no warning.
  await session.respond('get_lmu_catalog', { __sequence: [
    { ...catalog, warning: 'Le Mans Ultimate is not running; showing the stored catalog.' }, catalog] });
  await session.clearInvokes();
  await page.click('#cn-sync');
  await page.waitForFunction(() => document.getElementById('cn-message').textContent.startsWith('Le Mans Ultimate is not running'));
  // The lists are rebuilt from the sync's own answer, which is not asked for again.
  assert.deepEqual((await session.invokesOf('get_lmu_catalog')).map((call) => call.args), [{ refresh: true }]);
  now = await texts(page);
  assert.equal(now.error, false);
  assert.match(now.card, /^2 cars \/ 1 layout synced\. Start LMU and sync after buying or updating content\. Le Mans Ultimate is not running; showing the stored catalog\.$/);

  await session.reject('get_lmu_catalog', 'Invalid LMU track catalog');
  await page.click('#cn-sync');
  await page.waitForFunction(() => document.getElementById('cn-message').textContent === 'Invalid LMU track catalog');
  assert.equal((await texts(page)).error, true);
  assert.equal(await page.evaluate(() => document.getElementById('cn-sync').disabled), false);
  // The last catalog stays in use.
  assert.deepEqual((await texts(page)).cars, ['Ferrari 499P', 'Porsche 963']);
  await session.close();
});

test('names from the session archive, and "Use current session" with its refusals', async () => {
  const session = await openMain(harness, {
    storage: { [OWNED]: JSON.stringify({ cars: ['Mazda MX-5 Cup'], tracks: [], syncedAt: Date.now() }) },
    responses: { get_track_layout: { __reject: 'Track layout download failed.' } },
  });
  const { page } = session;
  // The archive stands in after the page's own store has loaded, which would otherwise replace it.
  await page.evaluate(() => {
    window.VelorinSessionStore = {
      list: async () => [
        { trackId: 777001, track: 'Club Circuit', config: 'Short' },
        { trackId: 777001, track: 'Club Circuit', config: '' },
        { trackId: 'lmu:' + 'd4'.repeat(20), track: 'LMU', config: '' },
        { trackId: 0, track: 'Nothing' },
      ],
    };
  });
  await page.click('.nav .tab[data-view="corners"]');
  await page.waitForFunction(() => [...document.getElementById('cn-track').options].some((o) => o.value === '777001'));
  const values = await page.evaluate(() => [...document.getElementById('cn-track').options].map((o) => [o.value, o.textContent]));
  assert.deepEqual(values.filter(([value]) => value === '777001'), [['777001', 'Club Circuit · #777001']]);
  assert.ok(values.every(([value]) => !value.startsWith('lmu:') && value !== '0'));

  // The view keeps at most one snapshot a second and drops the rest, so the snapshot is sent again once
  // that second has passed.
  const live = async (snapshot) => {
    // The runtime reads the snapshot command when no event came for 1.5 s, which a slow machine reaches
    // between the sends: it answers what was emitted, as the core's does.
    await session.respond('get_local_iracing_session', snapshot);
    await session.respond('get_local_iracing_session_relative', snapshot);
    for (let i = 0; i < 2; i += 1) {
      // The wait starts once the runtime has handed the packet over (at the next frames), so two
      // deliveries are always more than a second apart, however late a busy machine draws.
      await page.evaluate((s) => new Promise((resolve) => {
        window.__velorinFake.emit('velorin://telemetry', s);
        requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 1100)));
      }), snapshot);
    }
  };
  const use = async () => {
    await page.click('#cn-live');
    return texts(page);
  };
  const joined = { connected: true, source: 'irsdk-shared-memory', track_id: 8, track_display_name: 'Summit Point', track_config_name: 'Jefferson', driver: { car_screen_name: 'mazda  mx-5 cup' } };
  await live({ ...joined, connected: false });
  assert.equal((await use()).message, 'Join a session and sync content first, or choose the car and layout manually.');
  await live({ ...joined, driver: { car_screen_name: 'Ferrari 296 GT3' } });
  assert.equal((await use()).message, 'This session car is not in your synced list. Sync iRacing cars, then select the matching car.');
  await live({ ...joined, source: 'lmu', track_name: 'Le Mans' });
  assert.equal((await use()).message, 'Join a session and sync content first, or choose the car and layout manually.');
  assert.equal(await page.inputValue('#cn-track'), '');
  await live(joined);
  await use();
  assert.deepEqual([await page.inputValue('#cn-track-search'), await page.inputValue('#cn-car-search')], ['Summit Point · Jefferson · #8', 'Mazda MX-5 Cup']);
  await page.waitForFunction(() => document.getElementById('cn-map-status').textContent.startsWith('Map unavailable'));
  assert.equal(await page.evaluate(() => document.getElementById('cn-map-status').textContent), 'Map unavailable: Track layout download failed.. Saved notes remain available below.');
  assert.equal(await page.evaluate(() => document.getElementById('cn-retry').hidden), false);
  assert.deepEqual(session.errors, []);
  await session.close();
});

test('the iRacing track list holds one row per entry of the built-in index data, named from its folder', async () => {
  const { readFileSync } = await import('node:fs');
  const { repoRoot } = await import('../support/harness.mjs');
  const { catalogScript, trackName } = await import('../../../scripts/corner-track-catalog.mjs');
  const folders = JSON.parse(readFileSync(`${repoRoot}/data/iracing-track-folders.json`, 'utf8'));
  assert.equal(readFileSync(`${repoRoot}/desktop-ui/assets/corner-track-catalog.js`, 'utf8'), catalogScript(folders),
    'corner-track-catalog.js is regenerated from the data file (node scripts/corner-track-catalog.mjs)');
  assert.deepEqual([
    trackName('329', 'https://example.test/tracks_tsukuba/329-tsukuba-1kchicane/'),
    trackName('486', 'https://example.test/tracks_zandvoort/486-zandvoort-2023-gpchicane/'),
    trackName('12', 'https://example.test/x/12-o-reilly-raceway-park/'),
  ], ['Tsukuba 1Kchicane', 'Zandvoort 2023 Gpchicane', 'O Reilly Raceway Park']);
  const session = await openMain(harness);
  const rows = await session.page.evaluate(() => window.VelorinCornerTracks.map((row) => [row.id, row.name]));
  assert.deepEqual(rows.map(([id]) => id).sort((a, b) => a - b), Object.keys(folders).map(Number).sort((a, b) => a - b));
  assert.deepEqual(rows.map(([, name]) => name), rows.map(([, name]) => name).slice().sort((a, b) => (a < b ? -1 : a > b ? 1 : 0)));
  await session.close();
});
