// The Race Finder's pure rules, run from the main page script in a bare script context: car classes,
// licences, owned content, cadence and next start, the two builders with their scores, coverage and ages.
process.env.TZ = 'UTC';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { repoRoot } from '../support/harness.mjs';

const source = readFileSync(path.join(repoRoot, 'desktop-ui/assets/desktop-app.js'), 'utf8');
const NOW = Date.UTC(2026, 2, 11, 12, 0, 0); // Wednesday 11 March 2026, 12:00 UTC
const MIN = 60000;

// A script context with the page's globals stubbed: form fields by id, a storage, a fixed clock.
function pageScript({ fields = {}, storage = {}, session, hosts } = {}) {
  const store = new Map(Object.entries(storage));
  const noop = () => {};
  const context = vm.createContext({
    console,
    window: { addEventListener: noop, VelorinHosts: hosts },
    document: { addEventListener: noop, getElementById: (id) => fields[id] || null, querySelectorAll: () => [] },
    localStorage: { getItem: (key) => (store.has(key) ? store.get(key) : null), setItem: (key, value) => store.set(key, String(value)) },
  });
  vm.runInContext(source, context);
  vm.runInContext(`Date.now = () => ${NOW};`, context);
  if (session) vm.runInContext(`currentSession = ${JSON.stringify(session)};`, context);
  const run = (code) => vm.runInContext(code, context);
  // Values cross the context boundary as JSON, so deepEqual compares plain data.
  return { call: (name, ...args) => JSON.parse(JSON.stringify(run(name)(...args)) ?? 'null'), run };
}

test('car classes follow the rule order per car, with the anchored rules refusing near names', () => {
  const { call } = pageScript();
  const cases = [
    [{ name: 'Porsche Cup', car: 'Porsche 911 GT3 Cup (992)' }, ['Porsche Cup', 'GT3']],
    [{ name: 'Formula 1600 Trophy', car: 'Formula 1600' }, ['FF1600']],
    [{ name: 'Formula Cup', car: '' }, ['Other']],
    [{ name: 'Formula C Series', car: '' }, ['Formula C']],
    [{ name: 'Formula 1 Series', car: '' }, ['F1']],
    [{ name: 'GP', car: 'Mercedes-AMG W13 E Performance' }, ['F1']],
    [{ name: 'GP', car: 'W130 Prototype' }, ['W130 Prototype']],
    [{ name: 'Club', car: 'Radical SR10, Radical SR8' }, ['Radical']],
    [{ name: 'Mixed', car: 'Dallara F3, Global Mazda MX-5 Cup' }, ['Formula C', 'MX-5']],
    [{ name: 'Lights', car: 'Super Formula Lights 324' }, ['Super Formula Lights']],
    [{ name: 'Super Formula', car: 'Super Formula SF23' }, ['Super Formula']],
    [{ name: 'Ford GT4 Challenge', car: 'Mystery Car, Other One' }, ['GT4']],
    [{ name: 'Odd Series', car: 'Mystery Car, Other One' }, ['Mystery Car']],
    [{ name: 'Crème Brûlée Cup', car: 'Škoda Fabia' }, ['Škoda Fabia']],
  ];
  for (const [shape, expected] of cases) assert.deepEqual(call('inferCarClasses', shape), expected, JSON.stringify(shape));
});

test('licence rules for calendar ranges and race-guide rows', () => {
  const { call } = pageScript();
  const ranges = [
    ['Class D through Class A', 'D', true],
    ['Class D through Class A', 'R', false],
    ['Class A then Class D', 'B', false],
    ['rookie 4.0', 'R', true],
    ['CLASS  b', 'C', false],
    ['Classic cars for all', 'R', true],
    ['', 'R', true],
  ];
  for (const [range, letter, expected] of ranges) {
    assert.equal(call('eligibleByLicense', range, letter), expected, `${range} / ${letter}`);
  }
  const rows = [
    [{ licenseText: 'Class B' }, 'C', false],
    [{ licenseText: 'Rookie' }, 'R', true],
    [{ licenseText: 'D 4.0 or better' }, 'd', true],
    [{ licenseText: 'Open' }, '', true],
    [{ allowedLicenses: [{ min: 10, max: 22 }, { min: 6, max: 22 }] }, 'D', true],
    [{ allowedLicenses: [{ min: 10, max: 22 }, { min: 6, max: 22 }] }, 'R', false],
    [{ allowedLicenses: [{ min: 10 }] }, 'X', false],
    [{ allowedLicenses: [{ min: 'ten' }] }, 'R', true],
  ];
  for (const [row, letter, expected] of rows) {
    assert.equal(call('liveLicenseEligible', row, letter), expected, `${JSON.stringify(row)} / ${letter}`);
  }
});

test('owned content matches normalised names either way, and an empty owned list owns nothing', () => {
  const { call } = pageScript();
  const cases = [
    ['ownedMatch', ['Watkins Glen International', ['watkins glen']], true],
    ['ownedMatch', ['Spa', ['Circuit de Spa-Francorchamps']], true],
    ['ownedMatch', ['Nürburgring', ['Nurburgring Grand-Prix-Strecke']], true],
    ['ownedMatch', ['Monza', ['Imola', '']], false],
    ['ownedMatch', ['', []], true],
    ['carOwned', ['Global Mazda MX-5 Cup, Toyota GR86', ['Toyota GR86']], true],
    ['carOwned', ['Toyota GR86', []], false],
    ['carOwned', ['', ['Toyota GR86']], true],
    ['trackOwned', ['Monza', []], false],
  ];
  for (const [name, args, expected] of cases) assert.equal(call(name, ...args), expected, `${name} ${JSON.stringify(args)}`);
});

test('cadence, minute of the hour and the next start of a calendar week', () => {
  const { call } = pageScript();
  const week = { startDate: '2026-03-10', raceDateTime: '2026-03-11T18:00:00Z' };
  const cases = [
    // frequency, expected next start from NOW (12:00 UTC)
    ['every 2 hours', Date.UTC(2026, 2, 11, 12, 0)],
    ['Every 2 hours at :30', Date.UTC(2026, 2, 11, 12, 30)],
    ['Races :15 and :45 past each hour', Date.UTC(2026, 2, 11, 12, 15)],
    ['Races at :00 and :35', Date.UTC(2026, 2, 11, 18, 0)],
    ['Every hour at 20 minutes past', Date.UTC(2026, 2, 11, 12, 20)],
    ['every 45 minutes', Date.UTC(2026, 2, 11, 12, 0)],
    ['every 50 minutes', Date.UTC(2026, 2, 11, 12, 40)],
    ['every 0 minutes', Date.UTC(2026, 2, 11, 18, 0)],
    ['Saturday only', Date.UTC(2026, 2, 11, 18, 0)],
  ];
  for (const [frequency, expected] of cases) {
    assert.equal(call('nextScheduledRace', week, frequency, NOW), expected, frequency);
  }
  assert.deepEqual([':15 and :45', ':05, :25 and :45', 'at 7 past', 'at :99'].map((text) => [call('cadenceMs', text) / MIN,
    call('recurrenceMinute', text)]), [[30, 15], [20, 5], [0, 7], [0, 59]]);
  // A week whose start date does not parse falls back to the listed start, and without one there is none.
  assert.equal(call('nextScheduledRace', { startDate: 'soon', raceDateTime: 'later' }, 'every 2 hours', NOW), null);
});

// A small season: each series tests one rule of the calendar builder.
const week = (fields = {}) => ({ startDate: '2026-03-10', endDate: '2026-03-16', track: 'Okayama Full Course', week: 2,
  durationMins: 20, ...fields });
const calendar = {
  metadata: { season: '2026 Season 1' },
  series: [
    { name: 'Formula Vee Sprint', category: 'Formula Car', car: 'Ray FF1600, Formula Vee', licenseRange: 'Rookie',
      raceFrequency: 'every 2 hours', schedule: [week({ durationMins: null, durationLaps: 12 })] },
    { name: 'GT Endurance', category: 'Sports Car', car: 'Mercedes-AMG GT3 2020', licenseRange: 'Class B',
      raceFrequency: 'every 2 hours', schedule: [week()] },
    { name: 'Ended Cup', category: 'Sports Car', car: 'Toyota GR86', licenseRange: 'Class D',
      raceFrequency: 'every 2 hours', schedule: [week({ startDate: '2026-03-03', endDate: '2026-03-10' })] },
    { name: 'Far Off Series', category: 'Sports Car', car: 'Toyota GR86', licenseRange: 'Class D',
      raceFrequency: 'weekly', schedule: [week({ raceDateTime: '2026-03-11T18:01:00Z' })] },
    { name: 'Sunday Special', category: 'Sports Car', car: 'Global Mazda MX-5 Cup', licenseRange: 'Class D',
      raceFrequency: 'weekly', schedule: [week({ raceDateTime: '2026-03-11T17:00:00Z', track: 'Lime Rock Park' })] },
    { name: 'Dirt Oval', category: 'Dirt Oval', car: 'Late Model', raceFrequency: 'every 30 minutes', schedule: [week()] },
  ],
};

test('the calendar builder keeps races of the current week within six hours that the filters allow', () => {
  const built = pageScript({ storage: { 'velorin.ownedContent': JSON.stringify({ cars: ['Global Mazda MX-5 Cup'],
    tracks: ['Lime Rock'], syncedAt: 1 }) } }).call('buildScheduleRaces', calendar);
  // The owned MX-5 race at 300 minutes leads only on ties; scores decide first.
  assert.deepEqual(built.map((race) => [race.series, race.startMinutes, race.score, race.duration, race.carClass]), [
    ['Formula Vee Sprint', 0, 96, '12 laps', 'FF1600 · Formula Vee'],
    ['Sunday Special', 300, 58, '20 min', 'MX-5'],
  ]);
  // A calendar race has no trackId at all (a race-guide row's is a number or null).
  assert.deepEqual(Object.keys(built[1]), ['series', 'track', 'cars', 'carClass', 'discipline', 'license',
    'startTimestamp', 'startMinutes', 'startAt', 'duration', 'week', 'frequency', 'score']);
  assert.deepEqual([built[1].track, built[1].week, built[1].license, built[1].frequency],
    ['Lime Rock Park', 2, 'Class D', 'weekly']);
  assert.match(built[1].startAt, /^(17|05):00/);

  const fields = (values) => Object.fromEntries(Object.entries(values).map(([id, value]) => [id, { value }]));
  const names = (values) => pageScript({ fields: fields(values) }).call('buildScheduleRaces', calendar).map((race) => race.series);
  assert.deepEqual(names({ raceLicense: 'B' }), ['Formula Vee Sprint', 'GT Endurance', 'Sunday Special']);
  assert.deepEqual(names({ raceLicense: 'A', raceDiscipline: 'Formula Car' }), ['Formula Vee Sprint']);
  assert.deepEqual(names({ raceLicense: 'A', raceClass: 'GT3' }), ['GT Endurance']);
  // The current car and track (its display name first) add their bonuses; equal races keep calendar order.
  const current = pageScript({ fields: fields({ raceLicense: 'A' }), session: { connected: true,
    track_display_name: 'Okayama', track_name: 'lime rock', driver: { car_screen_name: 'Mercedes-AMG GT3 2020' } } });
  assert.deepEqual(current.call('buildScheduleRaces', calendar).map((race) => [race.series, race.score]),
    [['Formula Vee Sprint', 99], ['GT Endurance', 99], ['Sunday Special', 58]]);
});

test('the race-guide builder scores rows, counts entries and reads their fields', () => {
  const at = (minutes) => new Date(NOW + minutes * MIN - 30000).toISOString();
  const row = (fields) => ({ seasonId: 1, seriesId: 2, series: 'GT Sprint', category: 'Sports Car', track: 'Spa', trackId: 163,
    cars: ['BMW M4 GT3', 'Porsche 911 GT3 R (992)'], allowedLicenses: [], eligible: true, startTime: at(30), endTime: null,
    week: 5, durationMins: 40, durationLaps: null, entryCount: 0, official: true, ...fields });
  const rows = [
    row({ series: 'Busy Sprint', startTime: at(0), entryCount: 95 }),
    row({ series: 'Far Sprint', startTime: at(360), week: 0, durationMins: 0, durationLaps: 8 }),
    row({ series: 'Too Far', startTime: at(361) }),
    row({ series: 'Past', startTime: new Date(NOW - 61000).toISOString() }),
    row({ series: 'Broken time', startTime: 'tomorrow' }),
    row({ series: 'Class A only', licenseText: 'A' }),
    row({ series: 'Planner row', trackId: undefined, cars: ['Ligier JS P320'], licenseText: 'Class D', source: 'public-week-planner' }),
  ];
  const { call } = pageScript({ session: { connected: true, track_name: 'spa', driver: { car_path: 'bmwm4gt3', car_screen_name: 'BMW M4 GT3' } } });
  const built = call('buildLiveGuideRaces', rows);
  assert.deepEqual(built.map((race) => [race.series, race.startMinutes, race.score, race.week, race.duration, race.trackId]), [
    // 94 + 4 (soon) + 4 (entries) + 5 (car) + 3 (track) = 110, capped.
    ['Busy Sprint', 0, 99, 5, '40 min', 163],
    ['Planner row', 30, 94, 5, '40 min', null],
    ['Far Sprint', 360, 66, null, '8 laps', 163],
  ]);
  assert.deepEqual([built[0].cars, built[0].carClass, built[0].license, built[1].license, built[1].carClass],
    ['BMW M4 GT3, Porsche 911 GT3 R (992)', 'GT3', null, 'Class D', 'LMP3']);
  // Without the bonuses a race six hours away is at the floor of 58.
  assert.equal(pageScript().call('buildLiveGuideRaces', [row({ startTime: at(360) })])[0].score, 58);
  assert.deepEqual(pageScript().call('buildLiveGuideRaces', 'not a list'), []);
});

test('coverage of the calendar weeks and the age of a saved copy', () => {
  const { call } = pageScript();
  const season = (endDate) => ({ series: [{ category: 'Sports Car', schedule: [{ startDate: '2026-02-01', endDate }, { startDate: 'x' }] },
    { category: 'Oval', schedule: [{ startDate: '2026-01-01', endDate: '2026-12-31' }] }] });
  const cases = [
    ['2026-03-11', { active: true, min: Date.UTC(2026, 1, 1), max: Date.UTC(2026, 2, 12) - 1, transition: false }],
    ['2026-03-08', { active: false, min: Date.UTC(2026, 1, 1), max: Date.UTC(2026, 2, 9) - 1, transition: true }],
    ['2026-03-02', { active: false, min: Date.UTC(2026, 1, 1), max: Date.UTC(2026, 2, 3) - 1, transition: false }],
  ];
  for (const [endDate, expected] of cases) assert.deepEqual(call('scheduleCoverage', season(endDate), NOW), expected, endDate);
  assert.deepEqual(call('scheduleCoverage', { series: [] }, NOW), { active: false, min: null, max: null, transition: false });
  // Date-only calendar values are UTC days wherever the user lives.
  process.env.TZ = 'Pacific/Auckland';
  try {
    assert.deepEqual(call('scheduleCoverage', season('2026-03-11'), NOW), cases[0][1]);
  } finally {
    process.env.TZ = 'UTC';
  }
  const ages = [[NOW + 5000, 'just now'], [NOW - 9999, 'just now'], [NOW - 10000, '10s ago'], [NOW - 59999, '59s ago'],
    [NOW - 60000, '1m ago'], [NOW - 3599999, '59m ago'], [NOW - 7300000, '2h ago'], [undefined, '492564h ago']];
  assert.deepEqual(ages.map(([savedAt]) => call('savedCopyAge', savedAt, NOW)), ages.map(([, text]) => text));
});

test('the page takes its outside addresses from the core, and has none without it', () => {
  const hosts = { seasonCalendar: 'https://calendar.example.test/c.json', memberSite: 'https://members.example.test/' };
  const given = pageScript({ hosts });
  assert.equal(given.run('PUBLIC_SCHEDULE_BROWSER_URL'), hosts.seasonCalendar);
  assert.equal(given.run('RACE_GUIDE_SITE_URL'), hosts.memberSite);
  const bare = pageScript();
  assert.equal(bare.run('PUBLIC_SCHEDULE_BROWSER_URL'), '');
  assert.equal(bare.run('RACE_GUIDE_SITE_URL'), '');
});
