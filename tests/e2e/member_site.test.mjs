// The member-site commands of the real program against the HTTPS stand-in (test authority): the
// owned-content sync through a sign-in that first times out (shortened limit) and then completes, over a
// two-page tracks table and a cars table, after which the hidden window keeps no renderer until it is
// opened again; two race-guide reads, each leaving the hidden window without a renderer; and the public
// season calendar served, then a 404, a stalled body and a body over its cap. Run inside
// tests/e2e/desktop-session.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  evaluate, launch, outcomes, pageFor, pageList, ready, rendererCount, repoRoot, started, stop, until,
} from './support/program.mjs';

const hosts = readFileSync(path.join(repoRoot, 'config/hosts.inc'), 'utf8');
const hostValue = (name) => hosts.match(new RegExp(`#define VELORIN_${name} "([^"]+)"`))[1];
const MEMBER_HOST = hostValue('MEMBER_SITE_HOST');
const CALENDAR = new URL(hostValue('SEASON_CALENDAR_URL'));

// A licensed-content table that fills itself after loading, one page at a time behind a next control;
// unsigned visitors go to the sign-in page first.
const tablePage = (pages) => `<!doctype html><html><body>
<script>if (!localStorage.getItem('signedIn')) location.replace('/signin');</script>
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

// The sign-in completes 9 s after the page loads: later than the first (shortened, 6 s) sign-in wait.
const SIGN_IN_PAGE = `<!doctype html><html><body><p>Sign in</p><script>
setTimeout(() => {
  localStorage.setItem('signedIn', '1');
  location.replace('/web/racing/licensed-content/tracks?filter=all&match=any&sort=track_name&tags=purchased&view=table');
}, 9000);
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
  return { child, port: first.port, ca: first.ca };
}

test('owned-content sync and the public calendar against the HTTPS stand-in', async (t) => {
  const root = mkdtempSync(path.join(os.tmpdir(), 'velorin-member-'));
  t.after(() => rmSync(root, { recursive: true, force: true }));
  const big = path.join(root, 'big.json');
  writeFileSync(big, `"${'x'.repeat(17 * 1024 * 1024)}"`);
  const choice = path.join(root, 'calendar-answer');
  writeFileSync(choice, 'served');
  // One race in the guide, due in half an hour (both guide windows answer it; the script keeps it once).
  const raceGuide = { sessions: [{ season_id: 7, series_id: 9, race_week_num: 2,
    start_time: new Date(Date.now() + 30 * 60000).toISOString() }] };
  const season = { season_id: 7, season_name: 'GT Sprint 2026', schedules: [{ race_week_num: 2, category: 'Sports Car',
    series_name: 'GT Sprint', track: { track_name: 'Spa', track_id: 163 }, race_week_cars: [{ car_name: 'GT3' }] }] };
  const calendar = { metadata: { season: '2026 S1' }, series: [{ name: 'GT Sprint', category: 'Sports Car' }] };
  const standin = await startHttpsStandin(root, {
    '/web/racing/licensed-content/tracks': { body: tablePage([['Spa', 'Okayama'], ['Road Atlanta']]) },
    '/web/racing/licensed-content/cars': { body: tablePage([['Mazda MX-5 Cup']]) },
    '/signin': { body: SIGN_IN_PAGE },
    '/web/racing/profile': { body: '<!doctype html><html><body><p>Profile</p></body></html>' },
    '/data/season/race_guide': { body: JSON.stringify(raceGuide), headers: { 'Content-Type': 'application/json' } },
    '/data/series/seasons': { body: JSON.stringify([season]), headers: { 'Content-Type': 'application/json' } },
    '/data/series/get': { body: '[]', headers: { 'Content-Type': 'application/json' } },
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
      QTWEBENGINE_CHROMIUM_FLAGS: [process.env.QTWEBENGINE_CHROMIUM_FLAGS,
        `--host-resolver-rules="MAP ${MEMBER_HOST} 127.0.0.1:${standin.port}"`].filter(Boolean).join(" "),
      VELORIN_TEST_SIGN_IN_LIMIT_MS: '6000',
    },
  });
  t.after(() => run.child.kill('SIGKILL'));
  await started(run);
  const main = await ready(await pageFor(run.port, 'index.html'));
  const call = async (command) => (await evaluate(main, outcomes([`() => VelorinDesktop.core.invoke('${command}')`])))[0];
  // The outside addresses the page reaches itself are the core's.
  assert.deepEqual(JSON.parse(await evaluate(main, 'JSON.stringify(window.VelorinHosts)')),
    { seasonCalendar: hostValue('SEASON_CALENDAR_URL'), memberSite: `https://${MEMBER_HOST}/` });

  // The window opened for the user goes on to the sign-in page; a sync started there times out first.
  assert.deepEqual(await call('open_iracing_ownership'), { ok: null });
  await until('the sign-in page', async () => (await pageList(run.port)).some((entry) => entry.url.includes('/signin')));
  assert.deepEqual(await call('sync_iracing_ownership'), { error: 'iRacing sign-in timed out. Try Sync again.' });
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
  const guideRow = (answer) => answer.ok && answer.ok.map(({ series, track, trackId, cars, week }) => ({ series, track, trackId, cars, week }));
  const expectedRow = [{ series: 'GT Sprint', track: 'Spa', trackId: 163, cars: ['GT3'], week: 3 }];
  for (let read = 0; read < 2; read += 1) {
    const guide = await call('get_iracing_race_guide');
    assert.deepEqual(guideRow(guide), expectedRow, JSON.stringify(guide));
    // Left: the main page and the sign-in window's page.
    await until('the race guide window without its page', async () => rendererCount(run.child.pid) === 2 &&
      !(await pageList(run.port)).some((entry) => entry.url.includes('/web/racing/profile')));
  }

  // The page's own Race Finder may ask for the calendar too: each answer is chosen before the call.
  const calendarAnswer = (name) => { writeFileSync(choice, name); return call('get_public_schedule'); };
  assert.deepEqual(await calendarAnswer('served'), { ok: calendar });
  assert.deepEqual(await calendarAnswer('missing'), { error: 'Schedule service returned HTTP 404 Not Found' });
  const stalled = await calendarAnswer('stalled');
  assert.match(stalled.error, /^Operation timed out after \d+ milliseconds/);
  const tooLarge = await calendarAnswer('large');
  assert.ok(tooLarge.error && !tooLarge.error.startsWith('Schedule data was invalid'), JSON.stringify(tooLarge));

  assert.deepEqual(await stop(run), { code: 0, signal: null });
});
