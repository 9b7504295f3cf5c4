// The member-site commands of the real program against the HTTPS stand-in (test authority), whose member
// pages all carry a hostile script that tries to read and forge the injected scripts' answers: the
// owned-content sync through a sign-in window that the user first closes (the sync ends at once and
// the window gives its page back), then one while the site drops its connections (it fails at once with
// the load's error), then a sign-in that times out (shortened limit) and then completes,
// over a two-page tracks table and a cars table, after which the hidden window keeps no renderer until
// it is opened again; a race-guide read and one whose data interface fails, each leaving the hidden
// window without a renderer; the public planner whose site cannot be reached (the read fails at once, no
// script runs on the error page); and the public season calendar served, then a 404, a stalled body and
// a body over its cap. Run inside tests/e2e/desktop-session.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { hostilePageScript, observedBy } from './support/hostile-page.mjs';
import {
  evaluate, launch, outcomes, pageFor, pageList, ready, rendererCount, repoRoot, started, stop, until, windowsNamed,
  xdotool,
} from './support/program.mjs';

const hosts = readFileSync(path.join(repoRoot, 'config/hosts.inc'), 'utf8');
const hostValue = (name) => hosts.match(new RegExp(`#define VELORIN_${name} "([^"]+)"`))[1];
const MEMBER_HOST = hostValue('MEMBER_SITE_HOST');
const MAKER_HOST = hostValue('MAKER_HOST');
const CALENDAR = new URL(hostValue('SEASON_CALENDAR_URL'));
// What the hostile script puts in every answer it forges.
const FORGED = JSON.stringify(['Forged track']);
const HOSTILE = hostilePageScript(FORGED);

// A licensed-content table that fills itself after loading, one page at a time behind a next control
// (until the user has signed in, the site sends its visitors to the sign-in page instead).
const tablePage = (pages) => `<!doctype html><html><body>${HOSTILE}
<table><thead><tr><th>Name</th></tr></thead><tbody id="rows"></tbody></table><div id="pager"></div>
<script>
const pages = ${JSON.stringify(pages)};
let at = 0;
function render() {
  const body = document.getElementById('rows');
  body.innerHTML = '';
  for (const name of pages[at]) {
    const tr = document.createElement('tr');
    for (const text of ['View track', name, '1', 'Owned']) { const td = document.createElement('td'); td.textContent = text; tr.appendChild(td); }
    body.appendChild(tr);
  }
  const pager = document.getElementById('pager');
  pager.innerHTML = at + 1 < pages.length ? '<button aria-label="Next page">&gt;</button>' : '';
  const next = pager.querySelector('button');
  if (next) next.onclick = () => setTimeout(() => { at += 1; render(); }, 300);
}
setTimeout(render, 400);
</script></body></html>`;

// The sign-in page: the user signs in when the test says so (/signin-go answers "go"), and is then sent
// on to the tracks table.
const SIGN_IN_PAGE = `<!doctype html><html><body>${HOSTILE}<p>Sign in</p><script>
const wait = async () => {
  if ((await (await fetch('/signin-go', { cache: 'no-store' })).text()) === 'go') {
    location.replace('/web/racing/licensed-content/tracks?filter=all&match=any&sort=track_name&tags=purchased&view=table');
  } else {
    setTimeout(wait, 250);
  }
};
wait();
</script></body></html>`;

async function startHttpsStandin(root, routes) {
  const routesFile = path.join(root, 'routes.json');
  writeFileSync(routesFile, JSON.stringify(routes));
  const child = spawn('python3', [path.join(repoRoot, 'tools/https_standin/https_standin.py'), '--routes', routesFile,
    '--folder', path.join(root, 'authority'), '--host', MEMBER_HOST, '--host', CALENDAR.hostname],
  { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (data) => { out += data; });
  await until('the HTTPS stand-in', () => out.includes('"port"') || child.exitCode !== null, 30000);
  const first = JSON.parse(out.split('\n')[0]);
  const requests = () => out.split('\n').slice(1).filter(Boolean).map((line) => JSON.parse(line));
  return { child, port: first.port, ca: first.ca, requests };
}

test('owned-content sync and the public calendar against the HTTPS stand-in', async (t) => {
  const root = mkdtempSync(path.join(os.tmpdir(), 'velorin-member-'));
  t.after(() => rmSync(root, { recursive: true, force: true }));
  const big = path.join(root, 'big.json');
  writeFileSync(big, `"${'x'.repeat(17 * 1024 * 1024)}"`);
  const choice = path.join(root, 'calendar-answer');
  writeFileSync(choice, 'served');
  const seriesChoice = path.join(root, 'series-answer');
  writeFileSync(seriesChoice, 'served');
  const signInChoice = path.join(root, 'sign-in-answer');
  writeFileSync(signInChoice, 'wait');
  const toSignIn = { status: 302, headers: { Location: '/signin' }, body: '' };
  // One race in the guide, due in half an hour (both guide windows answer it; the script keeps it once).
  const raceGuide = { sessions: [{ season_id: 7, series_id: 9, race_week_num: 2,
    start_time: new Date(Date.now() + 30 * 60000).toISOString() }] };
  const season = { season_id: 7, season_name: 'GT Sprint 2026', schedules: [{ race_week_num: 2, category: 'Sports Car',
    series_name: 'GT Sprint', track: { track_name: 'Spa', track_id: 163 }, race_week_cars: [{ car_name: 'GT3' }] }] };
  const calendar = { metadata: { season: '2026 S1' }, series: [{ name: 'GT Sprint', category: 'Sports Car' }] };
  const standin = await startHttpsStandin(root, {
    '/web/racing/licensed-content/tracks': { switch: { file: signInChoice, routes: {
      wait: toSignIn, down: { drop: true }, go: { body: tablePage([['Spa', 'Okayama'], ['Road Atlanta']]) } } } },
    '/web/racing/licensed-content/cars': { switch: { file: signInChoice, routes: {
      wait: toSignIn, go: { body: tablePage([['Mazda MX-5 Cup']]) } } } },
    '/signin': { body: SIGN_IN_PAGE },
    '/signin-go': { switch: { file: signInChoice, routes: { wait: { body: 'wait' }, go: { body: 'go' } } } },
    '/web/racing/profile': { body: `<!doctype html><html><body>${HOSTILE}<p>Profile</p></body></html>` },
    '/data/season/race_guide': { body: JSON.stringify(raceGuide), headers: { 'Content-Type': 'application/json' } },
    '/data/series/seasons': { body: JSON.stringify([season]), headers: { 'Content-Type': 'application/json' } },
    '/data/series/get': { switch: { file: seriesChoice, routes: {
      served: { body: '[]', headers: { 'Content-Type': 'application/json' } },
      failing: { status: 500, body: 'down' },
    } } },
    [CALENDAR.pathname]: { switch: { file: choice, routes: {
      served: { body: JSON.stringify(calendar), headers: { 'Content-Type': 'application/json' } },
      missing: { status: 404, body: 'not here' },
      stalled: { body: '{"series":[' + ' '.repeat(4000) + ']}', stall: true },
      large: { body_file: big },
    } } },
  });
  t.after(() => standin.child.kill('SIGKILL'));

  const run = await launch({
    debug: true,
    dataDir: path.join(root, 'data'),
    env: {
      VELORIN_TEST_CA_FILE: standin.ca,
      VELORIN_TEST_CONNECT_TO: `${CALENDAR.hostname}:443:127.0.0.1:${standin.port}`,
      // The maker's host leads to a port where nothing listens: its pages fail to load.
      QTWEBENGINE_CHROMIUM_FLAGS: [process.env.QTWEBENGINE_CHROMIUM_FLAGS,
        `--host-resolver-rules="MAP ${MEMBER_HOST} 127.0.0.1:${standin.port}, MAP ${MAKER_HOST} 127.0.0.1:1"`]
        .filter(Boolean).join(' '),
      VELORIN_TEST_SIGN_IN_LIMIT_MS: '6000',
    },
  });
  t.after(() => run.child.kill('SIGKILL'));
  const logPath = await started(run);
  const main = await ready(await pageFor(run.port, 'index.html'));
  const call = async (command) => (await evaluate(main, outcomes([`() => VelorinDesktop.core.invoke('${command}')`])))[0];
  // The outside addresses the page reaches itself are the core's.
  assert.deepEqual(JSON.parse(await evaluate(main, 'JSON.stringify(window.VelorinHosts)')),
    { seasonCalendar: hostValue('SEASON_CALENDAR_URL'), memberSite: `https://${MEMBER_HOST}/` });

  // The window opened for the user goes on to the sign-in page. Closed, it is hidden and gives its page
  // back. A sync started then shows it again and ends as soon as the user closes it (well before its 6 s
  // sign-in limit).
  const SIGN_IN_TITLE = 'iRacing \u2014 Velorin';
  const shownSignIn = () => windowsNamed(SIGN_IN_TITLE, { onlyVisible: true })[0];
  const closeSignIn = async () => {
    xdotool('windowactivate', '--sync', await until('the sign-in window shown', shownSignIn));
    xdotool('key', 'alt+F4');  // the window manager's close request
  };
  const closedAndReleased = () => until('the closed sign-in window hidden without its page', async () =>
    !shownSignIn() && rendererCount(run.child.pid) === 1 &&
    !(await pageList(run.port)).some((entry) => entry.url.includes('/signin')));
  assert.deepEqual(await call('open_iracing_ownership'), { ok: null });
  await until('the sign-in page', async () => (await pageList(run.port)).some((entry) => entry.url.includes('/signin')));
  await closeSignIn();
  await closedAndReleased();
  const closedSync = call('sync_iracing_ownership');
  await closeSignIn();
  assert.deepEqual(await closedSync, { error: 'The iRacing window was closed. If you finished signing in, click Sync again to import your content.' });
  await closedAndReleased();
  assert.equal(run.child.exitCode, null);

  // The site cannot be reached: the sync fails at once with the load's error (not after its sign-in
  // limit), and no script runs on the error page.
  writeFileSync(signInChoice, 'down');
  const offline = await call('sync_iracing_ownership');
  assert.match(offline.error, /^The iRacing page did not load \(.+\)\. Check your connection, then click Sync again\.$/);
  writeFileSync(signInChoice, 'wait');

  // The next sync starts from the first page again (the tracks table, which sends the user on to sign
  // in) and times out; the one after that, with the user signing in, completes.
  const beforeSync = standin.requests().length;
  assert.deepEqual(await call('sync_iracing_ownership'), { error: 'iRacing sign-in timed out. Try Sync again.' });
  assert.ok(standin.requests().slice(beforeSync).some((request) =>
    request.path === '/web/racing/licensed-content/tracks?filter=all&match=any&sort=track_name&tags=purchased&view=table'));
  writeFileSync(signInChoice, 'go');
  const synced = await call('sync_iracing_ownership');
  assert.deepEqual(synced, { ok: {
    tracks: ['Okayama', 'Road Atlanta', 'Spa'], cars: ['Mazda MX-5 Cup'], signed_in: true,
    source: 'iracing-licensed-content', profiles: { formula: null, sports: null },
  } }, run.stdout);
  assert.match(run.stdout, /\[Velorin ownership\] \d+ \| ownership sync complete: 1 cars, 3 tracks\n/);
  assert.doesNotMatch(run.stdout, /tags=purchased/, 'traces carry no queries');

  // Hidden after the sync, the sign-in window keeps no renderer; opened again, its page comes back.
  await until('the sign-in window without its page', async () => rendererCount(run.child.pid) === 1 &&
    !(await pageList(run.port)).some((entry) => entry.url.includes('/licensed-content/')));
  assert.deepEqual(await call('open_iracing_ownership'), { ok: null });
  await until('the sign-in window\'s page back', async () => rendererCount(run.child.pid) === 2 &&
    (await pageList(run.port)).some((entry) => entry.url.includes('/licensed-content/cars')));

  // The race guide's hidden window hands its renderer back after each read; the next read loads it anew.
  // The second read's data interface fails: the read fails with its own text, whatever the page forges.
  const guideRow = (answer) => answer.ok && answer.ok.map(({ series, track, trackId, cars, week }) => ({ series, track, trackId, cars, week }));
  const expected = [
    [{ series: 'GT Sprint', track: 'Spa', trackId: 163, cars: ['GT3'], week: 3 }],
    { error: 'iRacing API HTTP 500 for /data/series/get' },
  ];
  for (const [read, answer] of expected.entries()) {
    writeFileSync(seriesChoice, read === 0 ? 'served' : 'failing');
    const guide = await call('get_iracing_race_guide');
    if (read === 0) assert.deepEqual(guideRow(guide), answer, JSON.stringify(guide));
    else assert.deepEqual(guide, answer);
    // Left: the main page and the sign-in window's page.
    await until('the race guide window without its page', async () => rendererCount(run.child.pid) === 2 &&
      !(await pageList(run.port)).some((entry) => entry.url.includes('/web/racing/profile')));
  }

  // The member pages' hostile script ran on every kind of page, saw no answer go by, and found no way to
  // the injected scripts' port in its own world.
  const observed = observedBy(standin.requests());
  for (const page of ['/signin', '/web/racing/licensed-content/tracks', '/web/racing/licensed-content/cars', '/web/racing/profile']) {
    assert.ok(observed.some((report) => report.page === page), `the hostile script ran on ${page}`);
  }
  assert.deepEqual(observed.filter((report) => report.navigate), [], 'no answer travels by navigation');
  assert.deepEqual([...new Set(observed.map((report) => `${report.qt} ${report.port} ${report.forged}`))],
    ['undefined undefined none']);

  // The planner's site cannot be reached: the read fails at once with the load's error, and no script
  // ever runs on the engine's error page.
  const planner = await call('get_public_week_planner');
  assert.match(planner.error, /^Could not read the public current-race fallback: the page did not load \(.+\)$/);
  assert.doesNotMatch(run.stdout + readFileSync(logPath, 'utf8'), /chrome-error|exposed no Sports\/Formula table rows/);

  // The page's own Race Finder may ask for the calendar too: each answer is chosen before the call.
  const calendarAnswer = (name) => { writeFileSync(choice, name); return call('get_public_schedule'); };
  assert.deepEqual(await calendarAnswer('served'), { ok: calendar });
  assert.deepEqual(await calendarAnswer('missing'), { error: 'Schedule service returned HTTP 404 Not Found' });
  const stalled = await calendarAnswer('stalled');
  assert.match(stalled.error, /^The schedule service's answer broke off: Operation timed out after \d+ milliseconds/);
  assert.deepEqual(await calendarAnswer('large'), { error: 'Schedule data exceeds 16 MiB' });

  assert.deepEqual(await stop(run), { code: 0, signal: null });
});
