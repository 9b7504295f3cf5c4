// The Race Finder in the main window under a paused page clock and the fake bridge: the source order and
// saved copies, the gap and failure cards, one load at a time, the race list with its countdowns, modes,
// filters and selection, the detail panel, race alerts, and outside texts that stay text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';
import { openMain } from '../support/main-page.mjs';

// The page clock is paused and then set to NOW, a Wednesday noon in UTC.
const NOW = Date.UTC(2026, 2, 11, 12, 0, 10);
const MIN = 60000;
// The calendar address the fake core gives the page (tests/pages/support/fake-bridge.js).
const CALENDAR_URL = 'https://calendar.standin.test/season-calendar.json';

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

const at = (minutes) => new Date(NOW + minutes * MIN).toISOString();
const row = (fields = {}) => ({ seasonId: 1, seriesId: 2, series: 'GT Sprint', category: 'Sports Car', track: 'Spa',
  trackId: 163, cars: ['BMW M4 GT3'], allowedLicenses: [], eligible: true, startTime: at(30), endTime: null, week: 5,
  durationMins: 40, durationLaps: null, entryCount: 0, official: true, ...fields });
const week = (fields = {}) => ({ startDate: '2026-03-10', endDate: '2026-03-16', track: 'Okayama', week: 2,
  durationMins: 20, ...fields });
const calendar = (weeks = [week()], extra = {}) => ({ metadata: { season: '2026 Season 1' }, series: [
  { name: 'Mazda Cup', category: 'Sports Car', car: 'Global Mazda MX-5 Cup', licenseRange: 'Class D',
    raceFrequency: 'every 30 minutes', schedule: weeks, ...extra },
] });

// The main page with its clock paused at NOW; the start-up load has settled and every store is clean.
async function openFinder(options = {}) {
  const session = await openMain(harness, options);
  const { page } = session;
  await session.context.clock.install({ time: NOW - 600_000 });
  await page.reload();
  await page.waitForFunction(() => window.__velorinFake.invokes().some((call) => call.name === 'get_app_diagnostics'));
  // Real time keeps running until the pause; on a loaded machine that can pass a second or more.
  await page.clock.pauseAt(await page.evaluate(() => Date.now()) + 10_000);
  await page.clock.setSystemTime(NOW);
  await page.evaluate(() => window.__scheduleInFlight);
  await page.evaluate(() => go('race'));
  session.calendar = { status: 503, body: '' };
  session.calendarAsked = 0;
  await page.route(CALENDAR_URL, async (route) => {
    const answer = session.calendar;
    session.calendarAsked += 1;
    if (answer.hold) await answer.hold;
    await route.fulfill({ status: answer.status, contentType: 'application/json', body: answer.body });
  });
  return session;
}

async function prime(session, { responses = {}, storage = {}, calendarAnswer, license = 'C' } = {}) {
  const all = { get_iracing_race_guide: { __reject: 'guide down' }, get_public_week_planner: { __reject: 'planner down' },
    get_public_schedule: { __reject: 'schedule down' }, send_notification: null, ...responses };
  for (const [name, value] of Object.entries(all)) await session.respond(name, value);
  session.calendar = calendarAnswer || { status: 503, body: '' };
  await session.page.evaluate(([entries, letter]) => {
    localStorage.clear();
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    window.__raceSource = undefined;
    document.getElementById('raceLicense').value = letter;
  }, [storage, license]);
  await session.clearInvokes();
}

const finder = (page) => page.evaluate(() => {
  const card = document.querySelector('#queue .raceNotice');
  return {
    status: document.getElementById('scheduleStatus').textContent,
    loading: document.getElementById('queue').classList.contains('loading'),
    card: card ? [card.querySelector('.emptyIcon').textContent, card.querySelector('h4').textContent,
      card.querySelector('button').textContent] : null,
    rows: [...document.querySelectorAll('#queue .race .raceTitle')].map((title) => title.textContent),
  };
});

const logsOf = async (session) => (await session.invokesOf('write_client_log')).map((call) => call.args)
  .filter((line) => line.level !== 'info' && !/telemetry event listener/.test(line.message))
  .map((line) => line.level + ': ' + line.message);

test('the load falls through its sources in order and says which one it used', async () => {
  const session = await openFinder();
  const { page } = session;
  const fresh = (minutesAgo, rows) => JSON.stringify({ rows, savedAt: NOW - minutesAgo * MIN });
  const cases = [
    { name: 'an empty race guide loses to the planner',
      responses: { get_iracing_race_guide: [], get_public_week_planner: [row({ series: 'Planner Cup' })] },
      status: 'iRacing Race Guide · current-race fallback', rows: ['Planner Cup'], logs: [] },
    { name: 'a recent race-guide copy',
      storage: { 'velorin.raceGuideCache': fresh(5, [row({ series: 'Saved Cup' }), row({ startTime: at(-2) })]) },
      status: 'iRacing Race Guide · cached 5m ago', rows: ['Saved Cup'], savedAt: NOW - 5 * MIN,
      logs: ['warn: Current race sources failed: guide down | planner down'] },
    { name: 'a copy whose races all started is passed over',
      storage: { 'velorin.raceGuideCache': fresh(1, [row({ startTime: at(-1.1) })]) },
      responses: { get_iracing_race_guide: { __reject: 'guide down 2' }, get_public_schedule: calendar() },
      status: '2026 Season 1 · season fallback', rows: ['Mazda Cup'],
      logs: ['warn: Current race sources failed: guide down 2 | planner down'] },
    { name: 'a copy 12 hours old is passed over; the page fetches the calendar itself',
      storage: { 'velorin.raceGuideCache': fresh(720, [row()]) },
      responses: { get_iracing_race_guide: { __reject: 'guide down 3' } },
      calendarAnswer: { status: 200, body: JSON.stringify(calendar()) },
      status: '2026 Season 1 · web season fallback', rows: ['Mazda Cup'],
      logs: ['warn: Current race sources failed: guide down 3 | planner down',
        'warn: Schedule native fetch failed: schedule down'] },
    { name: 'the saved calendar is the last source, and a 503 is named',
      storage: { 'velorin.scheduleCache': JSON.stringify({ data: calendar(), savedAt: NOW - 3 * 3600000 }) },
      responses: { get_iracing_race_guide: { __reject: 'guide down 4' }, get_public_schedule: { __reject: 'schedule down 4' } },
      status: '2026 Season 1 · cached season · 3h ago', rows: ['Mazda Cup'],
      logs: ['warn: Current race sources failed: guide down 4 | planner down',
        'warn: Schedule native fetch failed: schedule down 4', 'warn: Schedule browser fetch failed: HTTP 503'] },
    { name: 'an active week without a matching race stops with an empty list',
      license: 'R',
      responses: { get_iracing_race_guide: { __reject: 'guide down 5' },
        get_public_schedule: calendar([week()], { licenseRange: 'Class A' }) },
      status: '2026 Season 1 · season fallback', rows: [],
      logs: ['warn: Current race sources failed: guide down 5 | planner down'] },
    { name: 'everything fails: one error line with every source',
      storage: { 'velorin.raceGuideCache': '{broken', 'velorin.scheduleCache': '[' },
      responses: { get_iracing_race_guide: { __reject: 'guide down 6' }, get_public_week_planner: null,
        get_public_schedule: { __reject: 'schedule down 6' } },
      status: 'Race list unavailable', rows: [],
      card: ['!', 'Could not load current iRacing races', 'Retry race list'],
      logs: ['warn: Current race sources failed: guide down 6 | public current-race fallback returned no Sports/Formula sessions',
        'warn: Schedule native fetch failed: schedule down 6', 'warn: Schedule browser fetch failed: HTTP 503',
        /^error: Race Guide unavailable: current race sources: guide down 6 \| public current-race fallback returned no Sports\/Formula sessions \| race guide cache: .*JSON.* \| native public: schedule down 6 \| web public: HTTP 503 \| public cache: .*JSON/] },
  ];
  for (const [index, entry] of cases.entries()) {
    await prime(session, entry);
    // Six seconds on per case, no timer run, so the log's 5 s repeat filter never hides a line.
    await page.clock.setSystemTime(NOW + index * 6000);
    await page.evaluate(() => loadSchedule());
    const shown = await finder(page);
    assert.equal(shown.status, entry.status, entry.name);
    assert.deepEqual(shown.rows, entry.rows, entry.name);
    assert.equal(shown.loading, false, entry.name);
    if (entry.card) assert.deepEqual(shown.card, entry.card, entry.name);
    const logs = await logsOf(session);
    assert.equal(logs.length, entry.logs.length, entry.name + ': ' + logs.join('\n'));
    entry.logs.forEach((line, index) => {
      if (line instanceof RegExp) assert.match(logs[index], line, entry.name);
      else assert.equal(logs[index], line, entry.name);
    });
    if (entry.savedAt !== undefined) {
      // The re-saved copy keeps its first save time.
      assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('velorin.raceGuideCache')).savedAt), entry.savedAt);
    }
  }
  // The retry button of the failure card loads again.
  await session.respond('get_iracing_race_guide', [row({ series: 'Back Again' })]);
  await page.click('#queue .raceNotice button');
  await page.evaluate(() => window.__scheduleInFlight);
  assert.deepEqual((await finder(page)).rows, ['Back Again']);
  assert.deepEqual(session.errors, []);
});

test('weeks that ended days ago show the transition card while the later sources run', async () => {
  const session = await openFinder();
  const { page } = session;
  let release;
  await prime(session, { responses: { get_public_schedule: calendar([week({ startDate: '2026-03-01', endDate: '2026-03-07' })]) } });
  session.calendar = { status: 503, body: '', hold: new Promise((resolve) => { release = resolve; }) };
  await page.evaluate(() => { window.__load = loadSchedule(); });
  await page.waitForFunction(() => document.querySelector('#queue .raceNotice'));
  const gap = await finder(page);
  assert.equal(gap.status, '2026 Season 1 · Week 13 / transition');
  assert.deepEqual(gap.card, ['13', 'Week 13 / season transition needs the live Race Guide', 'Retry live Race Guide']);
  assert.match(await page.textContent('#queue .raceNotice p'), /^The public feed ends .+\. Velorin tried both current-race sources first\./);
  // Calls during the load share it.
  assert.equal(await page.evaluate(() => loadSchedule() === window.__load && window.__scheduleInFlight === window.__load), true);
  release();
  await page.evaluate(() => window.__load);
  assert.deepEqual((await finder(page)).card, ['!', 'Could not load current iRacing races', 'Retry race list']);
  assert.equal((await session.invokesOf('get_public_schedule')).length, 1);
  assert.ok((await logsOf(session)).includes(
    `warn: Schedule source season fallback has no active Sports/Formula week for ${new Date(NOW).toISOString()}`));
  // The next call after the load starts a new one.
  assert.equal(await page.evaluate(() => loadSchedule() !== window.__load), true);
  await page.evaluate(() => window.__scheduleInFlight);
  assert.equal((await session.invokesOf('get_public_schedule')).length, 2);
});

// A calendar body for the page's own fetch that arrives a piece at a time on the page clock: `piece`
// every `every` ms, `pieces` of them. The fetch's signal errors the body as a browser's does.
const streamCalendar = (page, { piece, every, pieces }) => page.evaluate(([size, pause, count]) => {
  window.__calendarStream = { pulls: 0, cancelled: false };
  const state = window.__calendarStream;
  window.fetch = (url, options) => {
    let sent = 0;
    let failed = false;
    const body = new ReadableStream({
      start(controller) {
        options.signal.addEventListener('abort', () => {
          failed = true;
          controller.error(new DOMException('The user aborted a request.', 'AbortError'));
        });
      },
      pull(controller) {
        state.pulls += 1;
        return new Promise((resolve) => setTimeout(() => {
          if (!failed) {
            if (sent === count) controller.close();
            else controller.enqueue(new Uint8Array(size).fill(32));
            sent += 1;
          }
          resolve();
        }, pause));
      },
      cancel() { state.cancelled = true; },
    });
    return Promise.resolve(new Response(body, { status: 200 }));
  };
}, [piece, every, pieces]);

// A load that never settles would hang these tests; the runner's limit turns that into a failure.
test('a calendar fetch that never answers or only trickles settles at the limit, and Refresh then loads', { timeout: 180_000 }, async () => {
  const session = await openFinder();
  const { page } = session;
  const failureCard = ['!', 'Could not load current iRacing races', 'Retry race list'];
  const cases = [
    { name: 'a connection that goes silent', start: () => { session.calendar = { status: 200, body: '', hold: new Promise(() => {}) }; } },
    { name: 'a body that trickles', start: () => streamCalendar(page, { piece: 10, every: 1000, pieces: 1e6 }) },
  ];
  for (const [index, entry] of cases.entries()) {
    await prime(session);
    await page.clock.setSystemTime(NOW + index * 60_000);
    await entry.start();
    await page.evaluate(() => { window.__load = loadSchedule(); });
    await page.waitForFunction(() => window.__velorinFake.invokes().some((call) => call.name === 'get_public_schedule'));
    await page.clock.runFor(9_000);
    assert.equal((await finder(page)).status, 'Loading current races…', entry.name);
    await page.clock.runFor(1_000);
    await page.evaluate(() => window.__load);
    const shown = await finder(page);
    assert.deepEqual([shown.status, shown.loading, shown.card], ['Race list unavailable', false, failureCard], entry.name);
    assert.ok((await logsOf(session)).includes('warn: Schedule browser fetch failed: no answer within 10 s'), entry.name);

    await session.respond('get_iracing_race_guide', [row({ series: 'After The Stall' })]);
    await page.click('#refreshRaces');
    await page.evaluate(() => window.__scheduleInFlight);
    assert.deepEqual((await finder(page)).rows, ['After The Stall'], entry.name);
  }
  assert.equal(session.calendarAsked, 1);
  assert.deepEqual(session.errors, []);
});

test('the page reads the calendar in pieces and stops at the 16 MiB cap', { timeout: 180_000 }, async () => {
  const session = await openFinder();
  const { page } = session;
  await prime(session);
  // 64 pieces of 1 MiB are on offer; the read ends with the piece that passes the cap.
  await streamCalendar(page, { piece: 1024 * 1024, every: 10, pieces: 64 });
  await page.evaluate(() => { window.__load = loadSchedule(); });
  await page.waitForFunction(() => window.__velorinFake.invokes().some((call) => call.name === 'get_public_schedule'));
  await page.clock.runFor(1_000);
  await page.evaluate(() => window.__load);
  assert.equal((await finder(page)).status, 'Race list unavailable');
  assert.ok((await logsOf(session)).includes('warn: Schedule browser fetch failed: Schedule data exceeds 16 MiB'));
  const stream = await page.evaluate(() => window.__calendarStream);
  assert.equal(stream.cancelled, true);
  assert.ok(stream.pulls <= 20, String(stream.pulls));
  assert.deepEqual(session.errors, []);
});

test('a full storage is logged while the races read are still shown', async () => {
  const session = await openFinder();
  const { page } = session;
  await prime(session, { responses: { get_iracing_race_guide: [row({ series: 'Kept Cup' })] } });
  await page.evaluate(() => {
    const setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      if (String(key).endsWith('Cache')) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      return setItem.call(this, key, value);
    };
  });
  await page.evaluate(() => loadSchedule());
  assert.deepEqual((await finder(page)).rows, ['Kept Cup']);
  assert.equal((await finder(page)).status, 'iRacing Race Guide · iRacing live');
  assert.deepEqual(await logsOf(session), ['warn: Race Finder could not save velorin.raceGuideCache: The quota has been exceeded.']);
});

// What the list shows: headings as "# name", rows as "series | countdown | badge line", selected marked "*".
const listed = (page) => page.evaluate(() => [...document.querySelectorAll('#queue > *')].map((element) => {
  if (element.classList.contains('groupHeader')) return '# ' + element.textContent;
  if (!element.classList.contains('race')) return element.textContent;
  const part = (selector) => element.querySelector(selector).textContent;
  return (element.classList.contains('selected') ? '*' : '') + [part('.raceTitle'), part('[data-countdown]'),
    part('.badge') + (element.querySelector('.badge.warn') ? '!' : '') + ' ' + part('.badge + .small')].join(' | ');
}));
const detailTexts = (page) => page.evaluate(() => [...document.querySelectorAll('#raceDetail dt')]
  .map((term) => term.textContent + ': ' + term.nextElementSibling.textContent));

const owned = JSON.stringify({ cars: ['Owned Car'], tracks: ['Owned Track'], syncedAt: 1 });
const listRows = [
  row({ series: 'Now Cup', startTime: at(0) }),
  row({ series: 'Missing High', startTime: at(5), entryCount: 100 }),
  row({ series: 'Owned Low', startTime: at(300), track: 'Owned Track', cars: ['Owned Car'] }),
  row({ series: 'Hour Cup', startTime: at(59.5) }),
  row({ series: 'Late Cup', startTime: at(60.5) }),
];

test('the race list: recommended order, horizon, countdowns, modes, search and a selection that follows its race', async () => {
  const session = await openFinder();
  const { page } = session;
  await prime(session, { responses: { get_iracing_race_guide: listRows }, storage: { 'velorin.ownedContent': owned } });
  await page.evaluate(() => loadSchedule());
  // An owned race at 58 points leads a missing one at 99.
  assert.deepEqual(await listed(page), ['*Owned Low | 300 min | OWNED Track + car', 'Missing High | 5 min | MISSING! Content needed',
    'Now Cup | Now | MISSING! Content needed', 'Hour Cup | 60 min | MISSING! Content needed', 'Late Cup | 61 min | MISSING! Content needed']);
  assert.equal(await page.textContent('#raceCount'), '5 races');
  await page.selectOption('#raceHorizon', '60');
  assert.deepEqual((await listed(page)).map((line) => line.split(' | ')[0]), ['*Missing High', 'Now Cup', 'Hour Cup']);
  await page.selectOption('#raceHorizon', '360');
  await page.fill('#raceSearch', 'OWNED track');
  assert.deepEqual((await listed(page)).map((line) => line.split(' | ')[0]), ['*Owned Low']);
  assert.equal(await page.textContent('#raceCount'), '1 races');
  await page.fill('#raceSearch', '');

  await page.click('#queue .race:has-text("Hour Cup")');
  assert.equal(await page.textContent('#raceDetail h2'), 'Hour Cup');
  // A new list in another order keeps the race selected, not the position.
  await session.respond('get_iracing_race_guide', [listRows[3], listRows[0], listRows[4]]);
  await page.evaluate(() => loadSchedule());
  assert.deepEqual(await listed(page), ['Now Cup | Now | MISSING! Content needed', '*Hour Cup | 60 min | MISSING! Content needed',
    'Late Cup | 61 min | MISSING! Content needed']);

  // Countdowns tick every second and never go below zero; a started race stays a full minute, then
  // leaves at the next redraw. (The minute-long reload timer may fire meanwhile; it rebuilds the same list.)
  await page.clock.runFor(59_000);
  await page.evaluate(() => window.__scheduleInFlight);
  assert.deepEqual((await listed(page)).map((line) => line.split(' | ').slice(0, 2).join(' | ')),
    ['Now Cup | Now', '*Hour Cup | 59 min', 'Late Cup | 60 min']);
  await page.clock.setSystemTime(NOW + 61_000);
  await page.evaluate(() => renderRaces());
  assert.deepEqual((await listed(page)).map((line) => line.split(' | ')[0]), ['*Hour Cup', 'Late Cup']);

  await page.click('[data-race-mode="series"]');
  await session.respond('get_iracing_race_guide', [row({ series: 'B Cup', track: 'Zolder', startTime: at(40) }),
    row({ series: 'A Cup', track: 'Monza', startTime: at(50) }), row({ series: 'B Cup', track: 'Imola', startTime: at(20) })]);
  await page.evaluate(() => loadSchedule());
  assert.deepEqual((await listed(page)).map((line) => line.split(' | ')[0].replace('*', '')),
    ['# A Cup', 'A Cup', '# B Cup', 'B Cup', 'B Cup']);
  await page.click('[data-race-mode="track"]');
  assert.deepEqual((await listed(page)).filter((line) => line.startsWith('#')), ['# Imola', '# Monza', '# Zolder']);
  await page.click('[data-race-mode="all"]');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#queue .race .small')].map((e) => e.textContent)
    .filter((text) => ['Imola', 'Zolder', 'Monza'].includes(text))), ['Imola', 'Zolder', 'Monza']);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('[data-race-mode].active')].map((b) => b.dataset.raceMode)), ['all']);

  // Without a synced record every race is UNKNOWN, and Owned only hides them all.
  await page.evaluate(() => { localStorage.removeItem('velorin.ownedContent'); renderRaces(); });
  assert.ok((await listed(page)).every((line) => line.endsWith('UNKNOWN! Sync content')));
  await page.check('#ownedOnly');
  assert.deepEqual(await listed(page), ['No matching races. Adjust filters or refresh the schedule.']);
  assert.equal(await page.textContent('#raceDetail'), 'Select a race to view details.');
  assert.deepEqual(session.errors, []);
});

test('the detail panel: artwork for guide races, the last local session, the alert switch and the race guide link', async () => {
  const session = await openFinder();
  const { page } = session;
  await page.evaluate(() => {
    window.VelorinTrackLayout = { mount: (element, id) => { (window.__mounted = window.__mounted || []).push(id); element.textContent = 'map ' + id; } };
  });
  await prime(session, { responses: { get_iracing_race_guide: [row({ cars: ['BMW M4 GT3', 'Porsche 911 GT3 R (992)'], licenseText: 'Class D' })],
    open_external_url: { __reject: 'no browser' } }, storage: { 'velorin.ownedContent': JSON.stringify({ cars: ['BMW M4 GT3'], tracks: [], syncedAt: 5 }) } });
  await page.evaluate(() => VelorinRaceList.useSessions(() => [
    { track: 'Monza', car: 'BMW M4 GT3', start: Date.UTC(2026, 2, 9, 20), bestLap: 100, position: 1 },
    { track: 'spa', car: 'porsche 911 gt3 r 992', start: Date.UTC(2026, 2, 8, 18, 5), bestLap: 137.0004, position: 3 },
    { track: 'Spa', car: 'BMW M4 GT3', start: Date.UTC(2026, 2, 1, 18, 5), bestLap: 136 },
  ]));
  await page.evaluate(() => loadSchedule());
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#raceDetail .eyebrow')].map((e) => e.textContent)),
    ['SERIES DETAILS', 'TRACK', 'CARS', 'SCHEDULE', 'LAST RECORDED SESSION']);
  assert.deepEqual(await detailTexts(page), ['Starts in: 30 min · ' + await page.evaluate(() => window.__velorinRaces[0].startAt),
    'Race length: 40 min', 'License: Class D', 'Schedule: Listed start time', 'Track owned: No', 'Eligible car owned: Yes']);
  assert.deepEqual(await page.evaluate(() => window.__mounted), [163]);
  assert.match(await page.textContent('#raceDetail .raceLastSession'), /^Mar 8, .+ · 2:17\.000 best · P3 observed$/);

  await page.click('#raceDetail .raceAlertToggle');
  assert.deepEqual([await page.textContent('#raceDetail .raceAlertToggle'), await page.evaluate(() => localStorage.getItem('velorin.alerts'))], ['On', '1']);
  await page.click('#raceDetail .raceAlertToggle');
  assert.equal(await page.textContent('#raceDetail .raceAlertToggle'), 'Off');

  await page.click('#raceDetail .raceGuideLink');
  await page.waitForFunction(() => document.querySelector('#raceDetail .raceGuideLink').textContent === 'Could not open iRacing');
  assert.deepEqual((await session.invokesOf('open_external_url')).map((call) => call.args), [{ url: 'https://members.standin.test/' }]);
  assert.ok((await logsOf(session)).includes('warn: Open race guide: no browser'));

  // A calendar race has no artwork; its schedule line is the series' frequency, and no session matches.
  const mounts = await page.evaluate(() => window.__mounted.length);
  await prime(session, { responses: { get_public_schedule: calendar() } });
  await page.evaluate(() => loadSchedule());
  assert.equal(await page.evaluate(() => window.__mounted.length), mounts);
  assert.ok((await detailTexts(page)).includes('Schedule: every 30 minutes'));
  assert.equal(await page.textContent('#raceDetail .raceLastSession'), 'No matching local session. Official results have not been imported.');
  assert.deepEqual((await detailTexts(page)).slice(-2), ['Track owned: Unknown', 'Eligible car owned: Unknown']);
});

test('outside texts are drawn as text in the list, the detail panel and the cards', async () => {
  const session = await openFinder();
  const { page } = session;
  const evil = '<img src=x onerror=window.__pwned=1>';
  await prime(session, { responses: { get_iracing_race_guide: [row({ series: evil, track: evil, cars: [evil], licenseText: evil,
    durationMins: evil, week: evil })] } });
  await page.evaluate(() => loadSchedule());
  assert.equal(await page.textContent('#queue .raceTitle'), evil);
  assert.equal(await page.textContent('#raceDetail h2'), evil);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#queue img, #raceDetail img').length), 0);
  await prime(session, { responses: { get_public_schedule: { metadata: { season: evil }, series: [{ name: evil, category: 'Sports Car',
    car: evil, raceFrequency: 'every 30 minutes', schedule: [week({ startDate: '2026-01-01', endDate: '2026-01-07', track: evil })] }] } } });
  await page.evaluate(() => loadSchedule());
  assert.equal(await page.textContent('#scheduleStatus'), 'Race list unavailable');
  // Image loads and error handlers run on the real event loop, not the paused clock.
  await page.waitForTimeout(200);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.evaluate(() => document.querySelectorAll('img[src="x"]').length), 0);
});

test('race alerts: the best race within 15 minutes, once per race and day, also when the notice is refused', async () => {
  const session = await openFinder();
  const { page } = session;
  const notified = async () => (await session.invokesOf('send_notification')).map((call) => call.args.body);
  const rows = [row({ series: 'Zero Cup', startTime: at(0) }), row({ series: 'Ten Cup', startTime: at(10) }),
    row({ series: 'Twelve Cup', startTime: at(12) }), row({ series: 'Sixteen Cup', startTime: at(16) })];
  await prime(session, { responses: { get_iracing_race_guide: rows }, storage: { 'velorin.alerts': '1' } });
  await page.evaluate(() => loadSchedule());
  assert.deepEqual((await session.invokesOf('send_notification')).map((call) => call.args),
    [{ title: 'Velorin · GT3', body: 'Ten Cup at Spa starts in 10 min' }]);
  const startAt = await page.evaluate(() => window.__velorinRaces.find((race) => race.series === 'Ten Cup').startAt);
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('velorin.alertKeys'))), [`ten cup_2026-03-11_${startAt}`]);
  // Reloads and the 30 s check keep quiet while Ten Cup stays the first race in the window.
  await page.evaluate(() => loadSchedule());
  await page.clock.runFor(31_000);
  assert.deepEqual(await notified(), ['Ten Cup at Spa starts in 10 min']);

  const cases = [
    { name: '16 minutes is too early', rows: [row({ series: 'Late', startTime: at(16) })], expect: [] },
    { name: '15 minutes is announced', rows: [row({ series: 'Just', startTime: at(15) })], expect: ['Just at Spa starts in 15 min'] },
    { name: 'a refused notice is not retried', rows: [row({ series: 'Refused', startTime: at(3) })],
      refuse: true, expect: ['Refused at Spa starts in 3 min'] },
  ];
  for (const entry of cases) {
    const keys = Array.from({ length: 30 }, (_, index) => 'old_' + index);
    await prime(session, { responses: { get_iracing_race_guide: entry.rows, send_notification: entry.refuse ? { __reject: 'refused' } : null },
      storage: { 'velorin.alerts': '1', 'velorin.alertKeys': JSON.stringify(keys) } });
    await page.evaluate(() => loadSchedule());
    await page.evaluate(() => checkRaceAlerts());
    assert.deepEqual(await notified(), entry.expect, entry.name);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('velorin.alertKeys')));
    assert.deepEqual([stored.length, stored[0]], entry.expect.length ? [30, 'old_1'] : [30, 'old_0'], entry.name);
  }

  // Switching alerts on announces a race ten minutes away at once.
  await prime(session, { responses: { get_iracing_race_guide: [row({ series: 'Switch Cup', startTime: at(10) })] } });
  await page.evaluate(() => loadSchedule());
  assert.deepEqual(await notified(), []);
  await page.evaluate(() => go('settings'));
  await page.click('#settingsAlertsBtn');
  assert.deepEqual(await notified(), ['Switch Cup at Spa starts in 10 min']);
  // The check also runs on its own every 30 s.
  await prime(session, { responses: { get_iracing_race_guide: [row({ series: 'Timer Cup', startTime: at(12) })] } });
  await page.evaluate(() => loadSchedule());
  await page.evaluate(() => localStorage.setItem('velorin.alerts', '1'));
  await page.clock.runFor(30_000);
  assert.deepEqual(await notified(), ['Timer Cup at Spa starts in 12 min']);
});

test('filters: the licence is restored at start; choices rebuild from the kept source without fetching', async () => {
  const session = await openFinder({ storage: { 'velorin.licenseClass': 'A' } });
  const { page } = session;
  assert.equal(await page.inputValue('#raceLicense'), 'A');
  await prime(session, { license: 'A', responses: { get_iracing_race_guide: [
    row({ series: 'Formula Sprint', category: 'Formula Car', cars: ['Dallara F3'] }),
    row({ series: 'GT Sprint', cars: ['BMW M4 GT3', 'Audi R8 LMS'] }),
    row({ series: 'Open Wheel Cup', category: 'Formula Car', cars: ['Formula 1600'], licenseText: 'Class A' }),
  ] } });
  await page.evaluate(() => loadSchedule());
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#raceClass option')].map((o) => o.textContent)),
    ['All classes', 'FF1600', 'Formula C', 'GT3']);
  await session.clearInvokes();
  await page.selectOption('#raceDiscipline', 'Formula Car');
  assert.deepEqual((await listed(page)).map((line) => line.split(' | ')[0].replace('*', '')), ['Formula Sprint', 'Open Wheel Cup']);
  await page.selectOption('#raceClass', 'FF1600');
  assert.deepEqual((await listed(page)).map((line) => line.split(' | ')[0].replace('*', '')), ['Open Wheel Cup']);
  await page.selectOption('#raceLicense', 'B');
  assert.deepEqual(await listed(page), ['No matching races. Adjust filters or refresh the schedule.']);
  assert.equal(await page.evaluate(() => localStorage.getItem('velorin.licenseClass')), 'B');
  assert.deepEqual((await session.invokes()).map((call) => call.name).filter((name) => name !== 'write_client_log'), []);
});

test('outside the desktop shell the Race Finder asks for the desktop app', async () => {
  const session = await harness.open('index.html', { noBridge: true });
  await session.page.waitForLoadState('load');
  assert.deepEqual(await session.page.evaluate(() => [document.getElementById('scheduleStatus').textContent,
    document.getElementById('queue').textContent]), ['Windows desktop connection required',
    'Open the Windows desktop app to load your iRacing races.']);
});
