// The race-guide and week-planner page scripts in Chromium: the race guide against fixture answers of the
// member site's data interface (with the link indirection), the planner against a fixture planner page
// that fills its table after loading.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from '../support/harness.mjs';
import { MAKER_HOST, MEMBER_HOST, pageScript, remoteSite } from '../support/member-site.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const NOW = Date.parse('2026-03-10T12:00:00Z');  // a Tuesday
const at = (minutes) => new Date(NOW + minutes * 60000).toISOString();

const json = (value) => ({ body: JSON.stringify(value), contentType: 'application/json' });

function memberData({ failSeries = false } = {}) {
  const season = {
    season_id: 10, season_name: 'GT Season', official: true,
    car_types: [{ car_name: 'Fallback car' }],
    schedules: [
      { race_week_num: 3, category: ' Sports Car ', series_name: 'IMSA Series',
        track: { track_name: 'Road Atlanta', config_name: 'Full Course', track_id: 127 },
        race_week_cars: [{ car_name: 'BMW M4 GT3' }, { car_name_abbreviated: 'Porsche' }, { car_name: ' ' }],
        race_time_limit: 45, race_lap_limit: 0 },
    ],
  };
  const formula = {
    season_id: 11, official: false,
    schedules: [{ race_week_num: 0, track: { track_name: 'Spa Grand Prix', config_name: 'grand prix', track_id: 0 },
                  race_lap_limit: 12 }],
  };
  const oval = { season_id: 12, schedules: [{ race_week_num: 0, category: 'Oval', track: { track_name: 'Daytona' } }] };
  const series = [
    { series_id: 1, series_name: 'Series one', category: 'Formula Car',
      allowed_licenses: [{ min_license_level: 5, max_license_level: 20, group_name: 'Class D' },
                         { min_license_level: 'x', max_license_level: 4 }] },
    { series_id: 2, series_name: 'Formula series', category: 'Formula Car', eligible: false },
    { series_id: 3, category: 'Oval' },
  ];
  const first = { sessions: [
    { season_id: 10, series_id: 1, race_week_num: 3, start_time: at(-4), end_time: 'end-a', entry_count: 20 },
    { season_id: 10, series_id: 1, race_week_num: 3, start_time: at(-6) },          // started too long ago
    { season_id: 11, series_id: 2, race_week_num: 0, start_time: at(30) },
    { season_id: 12, series_id: 3, race_week_num: 0, start_time: at(40) },          // not a car category
    { season_id: 10, series_id: 1, race_week_num: 3, start_time: 'not a time' },
  ] };
  const second = { sessions: [
    { season_id: 11, series_id: 2, race_week_num: 0, start_time: at(30) },          // both windows list it
    { season_id: 10, series_id: 1, race_week_num: 3, start_time: at(365) },
    { season_id: 10, series_id: 1, race_week_num: 3, start_time: at(366) },         // too far ahead
  ] };
  return (url) => {
    if (url.hostname === 'linked.example') return json(url.pathname === '/seasons' ? [season, formula, oval] : null);
    if (url.hostname !== MEMBER_HOST) return null;
    if (url.pathname === '/web/racing/profile') return { body: '<!doctype html><p>Profile</p>' };
    if (url.pathname === '/data/season/race_guide') {
      return json(Date.parse(url.searchParams.get('from')) > NOW + 3600000 ? second : first);
    }
    if (url.pathname === '/data/series/seasons') return json({ link: 'https://linked.example/seasons' });
    if (url.pathname === '/data/series/get') return failSeries ? { status: 401, body: '{}' } : json(series);
    return null;
  };
}

async function raceGuide(serve) {
  const site = await remoteSite(browser, serve);
  await site.page.clock.setFixedTime(NOW);
  await site.page.goto(`https://${MEMBER_HOST}/web/racing/profile`);
  await site.page.evaluate(pageScript('race_guide_script', { REQUEST: 'nonce-1' }));
  const answer = await site.answered();
  const requests = site.requests;
  await site.close();
  return { answer, requests };
}

test('the race guide answers the car sessions of the window, once each, in start order', async () => {
  const { answer, requests } = await raceGuide(memberData());
  assert.equal(answer.answer, 'raceguide');
  assert.equal(answer.query.request, 'nonce-1');
  const rows = JSON.parse(answer.query.payload);
  assert.deepEqual(rows.map((row) => row.startTime), [at(-4), at(30), at(365)]);
  assert.deepEqual(rows[0], {
    seasonId: 10, seriesId: 1, series: 'IMSA Series', category: 'Sports Car', track: 'Road Atlanta - Full Course',
    trackId: 127, cars: ['BMW M4 GT3', 'Porsche'], allowedLicenses: [{ min: 5, max: 20, group: 'Class D' }],
    eligible: true, startTime: at(-4), endTime: 'end-a', week: 4, durationMins: 45, durationLaps: null,
    entryCount: 20, official: true,
  });
  assert.deepEqual(rows[1], {
    seasonId: 11, seriesId: 2, series: 'Formula series', category: 'Formula Car', track: 'Spa Grand Prix', trackId: null,
    cars: [], allowedLicenses: [], eligible: false, startTime: at(30), endTime: null, week: 1, durationMins: null,
    durationLaps: 12, entryCount: 0, official: false,
  });
  const guide = requests.filter((r) => r.url.includes('/data/season/race_guide'));
  assert.equal(guide.length, 2);
  assert.ok(guide[0].url.includes('include_end_after_from=true'));
});

test('a failed data request ends the race guide with its message', async () => {
  const { answer } = await raceGuide(memberData({ failSeries: true }));
  assert.equal(answer.query.error, 'iRacing API HTTP 401 for /data/series/get');
  assert.equal(answer.query.payload, undefined);
});

// The planner page fills its table a moment after loading, as the real one does.
function plannerPage({ week = 'Season 2026 Week 7 schedule', rows, headers }) {
  return `<!doctype html><html><body><h2>${week}</h2><div id="slot"></div><script>
setTimeout(() => {
  document.getElementById('slot').innerHTML = ${JSON.stringify(`<table><thead><tr>${headers.map((h) => `<th>${h}</th>`).join('')}</tr></thead><tbody>${
    rows.map((row) => `<tr>${row.map((cell) => `<td>${cell}</td>`).join('')}</tr>`).join('')}</tbody></table>`)};
}, 900);
</script></body></html>`;
}

async function planner(fixture, time = NOW) {
  const site = await remoteSite(browser, (url) => (url.hostname === MAKER_HOST ? { body: fixture } : null));
  await site.page.clock.setFixedTime(time);
  await site.page.goto(`https://${MAKER_HOST}/`);
  await site.page.evaluate(pageScript('week_planner_script', { REQUEST: 'nonce-2' }));
  const answer = await site.answered();
  await site.close();
  return answer;
}

const HEADERS = ['Class', 'Licence', 'Type', 'Series', 'Track', 'Car', 'Length', 'Official', 'Next Race'];

test('the planner scrapes the car rows with their next starts', async () => {
  const answer = await planner(plannerPage({ headers: HEADERS, rows: [
    ['B', 'Class B 3.0', 'Sports Car', 'GT Sprint', 'Spa', 'BMW M4, Porsche 911 / Audi R8', '40 m', 'Unofficial', '8:15 PM, Tue, GMT'],
    ['D', '', 'Formula Car', 'F4', 'Okayama', 'Dallara F3', '12 L', 'Official', '2026-03-10T12:30:00Z'],
    ['D', '', 'Formula Car', 'F4', 'Okayama', 'Dallara F3', '12 L', 'Official', '2026-03-10T12:30:00Z'],
    ['R', '', 'Oval', 'Trucks', 'Daytona', 'Truck', '30 m', 'Official', '9:00 PM UTC'],
    ['R', '', 'Sports Car', 'MX-5', 'Lime Rock', 'Mazda', '20 minutes', 'Fun race', '-'],
    ['R', '', 'Sports Car', 'MX-5', 'Lime Rock', 'Mazda', '20 minutes', 'Fun race', '11:58 AM Tue UTC'],
  ] }));
  assert.equal(answer.answer, 'weekplanner');
  assert.equal(answer.query.request, 'nonce-2');
  const rows = JSON.parse(answer.query.payload);
  assert.deepEqual(rows.map((row) => [row.series, row.startTime]), [
    ['F4', '2026-03-10T12:30:00.000Z'],
    ['GT Sprint', '2026-03-10T20:15:00.000Z'],
    ['MX-5', '2026-03-17T11:58:00.000Z'],
  ]);
  assert.deepEqual(rows[1], {
    seasonId: null, seriesId: null, series: 'GT Sprint', category: 'Sports Car', track: 'Spa',
    cars: ['BMW M4', 'Porsche 911', 'Audi R8'], allowedLicenses: [], licenseText: 'Class B 3.0', eligible: true,
    startTime: '2026-03-10T20:15:00.000Z', endTime: null, week: 7, durationMins: 40, durationLaps: null, entryCount: 0,
    official: false, source: 'public-week-planner',
  });
  assert.equal(rows[0].durationLaps, 12);
  assert.equal(rows[0].licenseText, 'D', 'the class cell when the licence cell is empty');
  assert.deepEqual([rows[2].durationMins, rows[2].durationLaps, rows[2].official], [null, null, false]);
});

test('a start just past moves a week on only after a minute; no week in the text gives 13', async () => {
  const page = plannerPage({ week: 'Schedule', headers: ['Type', 'Series', 'Track', 'Next race'], rows: [
    ['Sports Car', 'GT', 'Spa', 'Tue 8:15 PM GMT'],
  ] });
  const onTime = await planner(page, Date.parse('2026-03-10T20:16:00Z'));
  assert.deepEqual(JSON.parse(onTime.query.payload).map((r) => [r.startTime, r.week]), [['2026-03-10T20:15:00.000Z', 13]]);
  const late = await planner(page, Date.parse('2026-03-10T20:16:01Z'));
  assert.equal(JSON.parse(late.query.payload)[0].startTime, '2026-03-17T20:15:00.000Z');
});

test('a planner page without usable rows fails after its tries', async () => {
  const answer = await planner(plannerPage({ headers: ['Type', 'Series', 'Track'], rows: [['Sports Car', 'GT', 'Spa']] }));
  assert.equal(answer.query.error, 'Public current-race fallback loaded but exposed no Sports/Formula table rows.');
});
