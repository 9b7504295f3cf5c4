// The Race Finder in the main window under a paused page clock and the fake bridge: the source order and
// saved copies, the gap and failure cards, one load at a time, the race list with its countdowns, modes,
// filters and selection, the detail panel, race alerts, and outside texts that stay text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';
import { openMain } from '../support/main-page.mjs';

const T0 = Date.UTC(2026, 2, 11, 12, 0, 0);
// Real time keeps running between installing the page clock and pausing it; on a loaded machine that
// gap can pass a second, and pausing in the past fails.
const SLACK = 10_000;
const NOW = T0 + SLACK;
const MIN = 60000;
const CALENDAR_URL = 'https://raw.githubusercontent.com/quendarix/velorin-season-calendar/main/season-calendar.json';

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
  await session.context.clock.install({ time: T0 });
  await page.reload();
  await page.waitForFunction(() => window.__velorinFake.invokes().some((call) => call.name === 'get_app_diagnostics'));
  await page.clock.pauseAt(NOW);
  await page.evaluate(() => window.__scheduleInFlight);
  await page.evaluate(() => go('race'));
  session.calendar = { status: 503, body: '' };
  await page.route(CALENDAR_URL, async (route) => {
    const answer = session.calendar;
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
